// DOS process services: starting a program and the DOS form of the
// environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dos {

// Receives a child's standard output and standard error as they arrive.
using OutputSink = std::function<void(std::string_view bytes)>;

// The longest command tail DOS passes to a program.
constexpr std::size_t max_command_tail = 125;

// Starts the program at `program` (a DOS path) in the current directory with
// the command tail `tail` (as DOS gives it: usually beginning with a blank),
// split on blanks into its arguments, with the environment and the drive table
// exported, and waits for it. Its standard output and standard error go to
// `sink` as they arrive; its standard input is empty. Returns the completion
// code: termination type * 256 + exit code, where a normal exit is type 0 and
// an end by a signal is type 1 with the signal's number as the exit code; -1
// when it cannot be started (a tail over 125 characters, no such file, or not
// a program for this host such as a DOS "MZ" file or one without execute
// permission), in which case nothing runs and a one-line reason goes to the
// sink. The child's environment also says whether its output shows on a
// console (stdout_is_console in device.h).
int run_program(const char* program, const char* tail, const OutputSink& sink);

// A variable of the DOS form of the environment: PATH is the host PATH with
// each entry turned into a DOS path, joined with semicolons; other variables
// as on the host. Returns true and the value, or false when it is unset.
bool get_env(const char* name, std::string& value);

}  // namespace dos
