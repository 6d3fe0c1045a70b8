// DOS process services: starting a program and the DOS form of the
// environment.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace dos {

// Receives a child's standard output and standard error as they arrive.
using OutputSink = std::function<void(std::string_view bytes)>;

// The longest command tail DOS passes to a program.
constexpr std::size_t max_command_tail = 125;

// The file a path leads to: its device and inode, links followed.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or directory a DOS path leads to. Returns 0, or 1
// when it leads to none.
int file_identity(const char* dos_path, FileIdentity& identity);

// Starts the program at `program` (a DOS path) in the current directory with
// the command tail `tail` (as DOS gives it: usually beginning with a blank),
// split on blanks into its arguments (turned from CP437 into UTF-8), with the
// environment and the drive table exported, and waits for it. Its standard
// output and standard error go to `sink` as they arrive; its standard input
// is empty. Returns the completion code: termination type * 256 + exit code,
// where a normal exit is type 0 and an end by a signal is type 1 with the
// signal's number as the exit code; -1 when it cannot be started (a tail over
// 125 characters, no such file, or not a program for this host such as a DOS
// "MZ" file or one without execute permission), in which case nothing runs
// and a one-line reason goes to the sink. The child's environment also says
// whether its output shows on a console (stdout_is_console in device.h).
// When an interrupt comes in while it runs (see signals.h), the program is
// stopped and waited for, and its completion code is that of its end.
//
// With `expected`, the program runs only while its path still leads to that
// file (a program found on the PATH, which a file or folder that appeared
// since must not replace); otherwise it cannot be started. The file is
// checked once it is open, and a binary is run from that open file, so the
// check and the run see the same file; a script ("#!") is run by its path
// right after the check.
int run_program(const char* program, const char* tail, const OutputSink& sink,
                const FileIdentity* expected = nullptr);

// A program started by start_program: its process, which leads a process
// group of its own, and the read end of its output pipe.
struct ChildRun {
    int pid = -1;
    int output_fd = -1;  // -1 once the output has ended
    bool ended = false;  // waited for; completion_code holds its end
    int completion_code = -1;
};

// Starts a program as run_program does (`expected` as there), but in the
// directory `dir` (a DOS path; nullptr or "" for the current one), and
// returns at once. Returns 0 with `child` running, or -1 when it cannot be
// started (then nothing runs, a one-line reason goes to `reason_sink` and
// `child` is ended with code -1).
int start_program(const char* program, const char* tail, const char* dir, ChildRun& child,
                  const OutputSink& reason_sink, const FileIdentity* expected = nullptr);

// Waits until one of the `children` that have not ended has output or ends,
// or an interrupt is pending. Hands every output that arrived to
// `on_output(index, bytes)`, and marks each child whose output has ended and
// whose process has ended as ended, with its completion code. Returns at once
// when every child has ended.
void wait_for_programs(std::span<ChildRun* const> children,
                       const std::function<void(std::size_t, std::string_view)>& on_output);

// Stops a started program: kills its process group, waits for it and closes
// its output, which is dropped. Does nothing for a child that has ended.
void stop_program(ChildRun& child);

// The number of processors this process may run on (at least 1).
int usable_cores();

// A variable of the DOS form of the environment: PATH is the host PATH with
// each entry turned into a DOS path, joined with semicolons; other variables
// as on the host. Returns true and the value, or false when it is unset.
bool get_env(const char* name, std::string& value);

}  // namespace dos
