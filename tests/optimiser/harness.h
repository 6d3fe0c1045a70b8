// A sandbox for running the program and the optimiser: a temporary tree with
// drives C: and D:, a bin folder holding the stand-in archivers, and runs of
// the built program with its output, status and the stand-ins' log.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "zipmerge/zip_listing.h"

struct RunResult {
    int status;          // exit status, or 128 + signal
    std::string output;  // standard output and error (the plain screen log)
};

struct Sandbox {
    std::string root;  // the temporary directory
    std::string c;     // host directory of drive C:, the start directory
    std::string d;     // host directory of drive D:
    std::string bin;   // the stand-in archivers
    std::string log;   // the stand-ins' log

    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Puts the built archivers in bin in place of the stand-ins.
    void use_real_archivers() const;

    // Drive table: C, D and Z (the host root).
    std::string drives() const;
    // The stand-ins' log lines, and the methods of the trials in order ("EX").
    std::vector<std::string> log_lines() const;
    std::vector<std::string> trial_methods() const;
    // How many processes run the programs in bin now.
    int running_archivers() const;

    // Runs bin/tightwrap in `cwd` (default: c) with stand-ins first on the
    // PATH and `env` ("NAME=value") added; a PATH or TIGHTWRAP_DRIVES in
    // `env` replaces the sandbox's.
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& cwd = "") const;
    // Starts it without waiting; returns the child's pid.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::string& cwd = "") const;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names in a directory (not . and ..), sorted.
std::vector<std::string> list_dir(const std::string& path);
// Runs a shell command line of our own (fixed text and sandbox paths).
int shell(const std::string& command);
// Info-ZIP's verdict and listing. Info-ZIP reads no Reduce entries: it skips
// them (status 81), which passes when every entry it did read tested good;
// those entries are read by pkunzip.exe in the tests that make them.
bool unzip_test(const std::string& zip);
// 7-Zip's verdict, with the same allowance for Reduce entries.
bool sevenzip_test(const std::string& zip);
std::vector<std::string> zip_names(const std::string& zip);
// The checked listing of the ZIP at a host path (read through drive Z:, which
// this process's drive table is set to); fails the test when unreadable.
std::vector<ZipEntryInfo> listing(const std::string& zip);
std::string unzip_member(const std::string& zip, const std::string& name);
