// Black-box runs of the archiver programs in a temporary directory of their
// own, and the file helpers the archiver tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ziprecords/records.h"

namespace harness {

// A fresh directory under /tmp that becomes the current directory and drive
// C:; removed with everything in it at the end of the test.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

struct RunResult {
    int code;
    std::string output;  // standard output and standard error as they came
};

// Runs a program of the build (pkzip.exe, ...) with a DOS command tail. Its
// output is a plain pipe, wherever the tests run; with `console` it counts
// as shown on a console, as when the optimiser runs it on a terminal.
RunResult run_archiver(const std::string& program, const std::string& tail, bool console = false);
// Runs a host program (unzip, 7zz) by its host path with a command tail.
RunResult run_host(const std::string& host_program, const std::string& tail, bool console = false);
// Runs a program of the build with its standard output and standard error
// on a terminal (a pseudo-terminal), with UTF-8 arguments as a shell gives.
RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args);

std::vector<uint8_t> read_bytes(const std::string& host_path);
void write_bytes(const std::string& host_path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& host_path, const std::string& text);
bool exists(const std::string& host_path);
// Names in a host directory, sorted.
std::vector<std::string> list_dir(const std::string& host_path);

// Deterministic test inputs.
std::vector<uint8_t> random_bytes(std::size_t count, uint32_t seed);
std::vector<uint8_t> english_text(std::size_t count);

// A hand-built archive: entries as given, local headers and central headers
// agreeing, each entry's data as given (already compressed).
struct HandEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> data;
    uint32_t crc32 = 0;
    uint32_t uncompressed_size = 0;
    uint32_t descriptor_size = 0;  // 0, or a data descriptor of 12 or 16 bytes (bit 3, zeros in the local header)
    // When set, the headers hold 0xFFFFFFFF for both sizes and a ZIP64 extra
    // field holds them, the uncompressed one as given here.
    bool zip64_sizes = false;
    uint64_t zip64_uncompressed_size = 0;
    std::string extra;  // more extra field, in both headers
};
HandEntry stored_entry(const std::string& name, const std::vector<uint8_t>& content);
std::vector<uint8_t> build_archive(const std::vector<HandEntry>& entries);

struct ParsedEntry {
    zip::CentralHeader central;
};
// The central directory of an archive file; fails the test when unreadable.
std::vector<zip::CentralHeader> central_headers(const std::string& host_path);

}  // namespace harness
