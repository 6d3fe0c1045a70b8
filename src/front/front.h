// The front end: option scan, arity check and name resolution.
#pragma once

#include "front/messages.h"

// Reads TIGHTWRAP_JOBS, scans the option words of argv into run_settings
// (removing them), checks the number of positional arguments, finds the
// archivers, resolves the names and clears the screen. Ends through
// fatal_exit on any error.
void run_front_end(int& argc, char** argv);

// The most archiver runs that go at once, whatever TIGHTWRAP_JOBS asks for.
constexpr int max_trial_jobs = 256;

// Sets run_settings.trial_jobs from TIGHTWRAP_JOBS: a whole number of at
// least 1 (above max_trial_jobs counts as that many); unset or empty, the
// number of processors the program may run on. Returns nullptr, or the
// message to end with when the value is no such number.
const FatalMessage* read_trial_jobs();

// The option scan and the arity check: sets the fields of run_settings that
// the option letters name and removes every option word from argv (the later
// entries and the terminating null move down; argc follows). Returns nullptr
// when one or two positional arguments are left, else the message to end with.
const FatalMessage* scan_arguments(int& argc, char** argv);

// The resolution after the scan: finds the archivers, records start_dir,
// splits and defaults the ZIP name and the filespec (nullptr: none), tests
// both and composes merged_path, writing the paths of front/paths.h. Returns
// nullptr, or the message of the first step that fails. Does not touch the
// screen.
const FatalMessage* resolve_names(const char* zip_name, const char* filespec);
