// Test helpers: a minimal one-entry ZIP around a compressed stream, so that
// outside tools (Info-ZIP unzip, 7-Zip) can check what a codec wrote, and a
// way to run such a tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace codec_test {

struct ZipEntry {
    std::string name = "DATA";
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t version_needed = 10;
    uint32_t crc = 0;
    uint32_t uncompressed_size = 0;
    std::span<const uint8_t> data;  // the compressed stream, exactly
};

// The bytes of a ZIP archive holding `entries` in order: their local
// headers and streams, their central headers and the end record (DOS host,
// date 1990-08-01 12:00). The one-entry form holds `entry` alone.
std::vector<uint8_t> wrap_in_zip(std::span<const ZipEntry> entries);
std::vector<uint8_t> wrap_in_zip(const ZipEntry& entry);

// An entry found in an archive's central directory, its stream located
// through its local header.
struct FoundEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t uncompressed_size = 0;
    std::span<const uint8_t> data;
};

// The entries of the ZIP archive `archive` (read through its central
// directory, every offset and size checked). Empty when the archive is
// malformed.
std::vector<FoundEntry> read_zip_entries(std::span<const uint8_t> archive);

// Writes `bytes` to `path`; false on failure.
bool write_file(const std::string& path, std::span<const uint8_t> bytes);
// Reads all of `path`; empty on failure.
std::vector<uint8_t> read_file(const std::string& path);

struct CommandResult {
    int exit_code = -1;  // -1 when the command could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs `program` with `args` (no shell, so nothing in them is interpreted)
// and collects its output.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args);

// True when `program` can be found on the PATH.
bool have_program(const std::string& program);

// A new empty directory under /tmp; removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);

}  // namespace codec_test
