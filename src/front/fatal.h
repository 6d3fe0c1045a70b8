// The one failure path of the program, and the program's exit path.
#pragma once

#include <cstdint>

// Shows the banner, sounds the alert, shows the message highlighted with an
// empty line after it and the usage text, then ends the program with `code`
// through the exit path. Never returns.
[[noreturn]] void fatal_exit(const char* message, int16_t code);

// Registers a handler for the exit path; handlers run in the reverse order of
// their registration.
void register_exit_handler(void (*handler)());

// Ends the program with `status`: runs the registered exit handlers (each
// taken off the list before it runs, so a handler that ends the program again
// leaves the others to run), finishes the screen and exits with the low eight
// bits of `status`; a nonzero status whose low byte is 0 exits with 255, so
// that no failure reads as success. Never returns.
[[noreturn]] void program_exit(int status);
