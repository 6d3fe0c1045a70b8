// Shared by the merge tests: a temporary drive, archives built entry by entry
// (stored data, exact fields), Info-ZIP made archives and the outside checkers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztest {

struct TestEntry {
    std::string name;
    std::string data;
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    uint16_t date = 0x1D21;  // 1994-09-01
    uint16_t time = 0x6000;  // 12:00:00
    uint16_t method = 0;     // stored, so outside tools can test the data
    uint16_t flags = 0;
    uint32_t external_attributes = 0x20;
    // Layouts of today's writers. A data descriptor of 12, 16, 20 or 24
    // bytes after the data sets flag bit 3 and leaves zeros for CRC and
    // sizes in the local header. A Zip64 block (put before the extra field
    // above) marks the local sizes, or the central sizes and offset.
    int descriptor_size = 0;
    bool zip64_local = false;
    bool zip64_central = false;
};

// A well-formed archive of the entries in order, with an archive comment;
// with `zip64_end`, a Zip64 end record and locator stand before the end
// record, whose counts, size and offset then hold their markers.
std::string build_zip(const std::vector<TestEntry>& entries,
                      const std::string& archive_comment = "", bool zip64_end = false);

// A temporary directory mapped as drive C: (Z: stays the host root); removed
// with its contents at the end of the test.
struct TempDrive {
    std::string dir;  // host directory, no trailing slash
    TempDrive();
    ~TempDrive();
    std::string host(const std::string& name) const { return dir + "/" + name; }
    static std::string dos(const std::string& name) { return "C:\\" + name; }
};

void write_bytes(const std::string& host_path, const std::string& bytes);
std::string read_bytes(const std::string& host_path);

// Runs a shell command; its exit status (-1 when it did not run).
int run_shell(const std::string& command);
bool have_tool(const char* name);

// Info-ZIP unzip -t, zipinfo -v and 7-Zip's 7zz t must all accept the archive.
// Returns "" or a description of the tools that refused it.
std::string outside_tools_refuse(const std::string& host_path);

// Where the central directory of a well-formed archive starts (from its
// end record, which must be the last 22 bytes plus its comment).
std::size_t central_start_of(const std::string& archive, std::size_t comment_length = 0);
}  // namespace ztest
