// How the archiver benchmarks run our programs: through the DOS host layer,
// as the optimiser does, with the time each run takes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "dos/drives.h"
#include "dos/process.h"

namespace bench_support {

// The DOS path of `program`: a name in the bin folder, or a host path.
inline std::string program_dos_path(const std::string& program) {
    std::string host = program[0] == '/' ? program : std::string(TIGHTWRAP_BIN_DIR) + "/" + program;
    std::string dos_path;
    dos::dos_path_of_host(host, dos_path);
    return dos_path;
}

// Runs a program with a command tail; returns the seconds it took, negative
// when it failed.
inline double timed_run(const std::string& program, const std::string& tail) {
    auto start = std::chrono::steady_clock::now();
    int code = dos::run_program(program_dos_path(program).c_str(), tail.c_str(), [](std::string_view) {});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code == 0 ? seconds : -seconds;
}

}  // namespace bench_support
