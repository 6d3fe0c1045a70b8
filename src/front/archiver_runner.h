// Running an archiver program (pkzip.exe, pkzip09.exe, pkunzip.exe) with its
// output shown in the current text window, or started to run beside others.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "dos/process.h"

// Joins `args` into a DOS command tail in `out` (`out_size` bytes): a blank,
// then the strings separated by single blanks, an empty string keeping its
// place (two blanks in a row). Returns 0, or -1 when the tail would be longer
// than 125 characters or not fit in `out` (then `out` holds "").
int build_command_tail(std::initializer_list<const char*> args, char* out, std::size_t out_size);

// Runs the program at `program_path` (a DOS path, such as pkzip_path) with the
// command tail built from `args`, in the current directory, and waits for it.
// Its output goes through the console into the current text window. A path
// that find_on_path gave runs only while it leads to the file found there.
// Returns the completion code: termination type * 256 + exit code (0 only for
// a normal end with exit code 0), or -1 when the program cannot be started, a
// tail over 125 characters included.
int run_archiver(const char* program_path, std::initializer_list<const char*> args);

// Starts the program with the command tail built from `args` in the
// directory `dir` (a DOS path) and returns at once (dos::start_program); a
// path that find_on_path gave, only while it leads to the file found there.
// Returns 0 with `child` running, or -1 when it cannot be started; the reason
// then goes to `reason_sink`, as a failed run's output would.
int start_archiver(const char* program_path, std::initializer_list<const char*> args,
                   const char* dir, dos::ChildRun& child, const dos::OutputSink& reason_sink);
