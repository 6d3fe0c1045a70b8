// The front end: option scan, arity check and name resolution.
#pragma once

// Scans the option words of argv into run_settings (removing them), checks
// the number of positional arguments, finds the archivers, resolves the names
// and clears the screen. Ends through fatal_exit on any error.
void run_front_end(int& argc, char** argv);
