/*
 * Builds and parses ZIP archives in memory, and gives tests a way to move bytes to disk and run
 * outside programs on them. wrap_in_zip appends the local headers and streams first and notes
 * where each began, because the central headers written next must point back to those offsets, and
 * the end record in turn points to the central headers. read_zip_entries follows that chain from
 * the other end: end record, central header, local header, stream. The entries it returns are
 * views into the caller's bytes, so the archive buffer must outlive them.
 */
#include "zip_wrap.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace codec_test {

namespace {

// Low byte first, as ZIP fields are stored; the casts keep bits 0 to 15 and drop the rest.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 0x04034B50 goes out as 50 4B 03 04, the "PK" signature.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The hour sits above 6 bits of minutes and 5 bits of half-seconds, giving 0x6000.
constexpr uint16_t dos_time = 12 << 11;                      // 12:00:00
// Years count from 1980: 10 << 9 | 8 << 5 | 1 is 0x1501.
constexpr uint16_t dos_date = (1990 - 1980) << 9 | 8 << 5 | 1;  // 1990-08-01

}  // namespace

std::vector<uint8_t> wrap_in_zip(std::span<const ZipEntry> entries) {
    std::vector<uint8_t> out;
    std::vector<uint32_t> local_offsets;
    for (const ZipEntry& e : entries) {
        // Taken before the signature is appended, so it is the offset of the header itself, which
        // the central header stores below.
        local_offsets.push_back(static_cast<uint32_t>(out.size()));
        put32(out, 0x04034B50);
        put16(out, e.version_needed);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, dos_time);
        put16(out, dos_date);
        put32(out, e.crc);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, e.uncompressed_size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        // No extra field, so the stream starts directly behind the name.
        put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        put32(out, 0x02014B50);
        put16(out, 0x000B);  // made by DOS, 1.1
        put16(out, e.version_needed);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, dos_time);
        put16(out, dos_date);
        put32(out, e.crc);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, e.uncompressed_size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);     // extra
        put16(out, 0);     // comment
        put16(out, 0);     // disk
        put16(out, 0);     // internal attributes
        put32(out, 0x20);  // archive bit
        put32(out, local_offsets[i]);
        out.insert(out.end(), e.name.begin(), e.name.end());
    }
    // Measured before the end record is appended, so it covers the central headers alone.
    const uint32_t central_size = static_cast<uint32_t>(out.size()) - central_offset;
    put32(out, 0x06054B50);
    // Both disk numbers are zero: the archive is a single volume.
    put16(out, 0);
    put16(out, 0);
    // The same count twice: entries on this disk, then entries in all.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, central_size);
    put32(out, central_offset);
    // A zero comment length makes the end record exactly 22 bytes.
    put16(out, 0);
    return out;
}

std::vector<uint8_t> wrap_in_zip(const ZipEntry& entry) {
    return wrap_in_zip(std::span<const ZipEntry>(&entry, 1));
}

namespace {

// Does no bounds check: the caller must know that at + 1 is inside the span.
uint32_t get16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}
uint32_t get32(std::span<const uint8_t> b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

}  // namespace

std::vector<FoundEntry> read_zip_entries(std::span<const uint8_t> a) {
    std::vector<FoundEntry> entries;
    // 22 bytes is an end record without a comment; anything shorter would also make the
    // subtraction below wrap around.
    if (a.size() < 22) return {};
    // The end record: the last signature that leaves room for its comment.
    std::size_t end = a.size() - 22;
    while (true) {
        // The comment length must reach exactly to the end of the bytes, so signature bytes that
        // happen to stand inside a comment are normally passed over.
        if (get32(a, end) == 0x06054B50 && end + 22 + get16(a, end + 20) == a.size()) break;
        // Tested before the decrement because `end` is unsigned and would wrap below zero.
        if (end == 0) return {};
        --end;
    }
    std::size_t count = get16(a, end + 10);
    std::size_t at = get32(a, end + 16);
    for (std::size_t i = 0; i < count; ++i) {
        // The size test comes first so that get32 stays in range. One bad entry gives up the whole
        // archive, including entries already gathered.
        if (at + 46 > end || get32(a, at) != 0x02014B50) return {};
        FoundEntry e;
        e.flags = static_cast<uint16_t>(get16(a, at + 8));
        e.method = static_cast<uint16_t>(get16(a, at + 10));
        e.crc = get32(a, at + 16);
        std::size_t compressed = get32(a, at + 20);
        e.uncompressed_size = get32(a, at + 24);
        std::size_t name_size = get16(a, at + 28);
        // Name, extra field and comment follow the 46 fixed bytes; their sum leads to the next
        // central header.
        std::size_t skip = name_size + get16(a, at + 30) + get16(a, at + 32);
        std::size_t local = get32(a, at + 42);
        if (at + 46 + skip > end) return {};
        e.name.assign(reinterpret_cast<const char*>(a.data() + at + 46), name_size);
        if (local + 30 > a.size() || get32(a, local) != 0x04034B50) return {};
        // Uses the local header's own name and extra lengths, which may differ from those in the
        // central header.
        std::size_t data = local + 30 + get16(a, local + 26) + get16(a, local + 28);
        // Comparing with the bytes that remain avoids a sum of offset and size.
        if (data > a.size() || compressed > a.size() - data) return {};
        e.data = a.subspan(data, compressed);
        entries.push_back(e);
        at += 46 + skip;
    }
    return entries;
}

// A failed open leaves the stream in a failed state, so the write does nothing and the result is
// false.
bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// A file that cannot be opened and an empty file both give an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

CommandResult run_command(const std::string& program, const std::vector<std::string>& args) {
    CommandResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return result;
    }
    if (pid == 0) {
        // Both outputs share one pipe, so their text arrives in the order it was written.
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // With no input behind it, a program that prompts reads end of file instead of waiting.
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp failed. _exit keeps the child from flushing stdio buffers
        // copied from the parent; the caller sees exit code 127.
        _exit(127);
    }
    // While the parent held this end open, the read loop would never see end of file.
    close(pipe_fds[1]);
    char buffer[4096];
    // Drained before waitpid: a child blocked on a full pipe would never exit.
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    // A child ended by a signal fails WIFEXITED, so exit_code keeps its -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

bool have_program(const std::string& program) {
    // The name travels as $0 rather than as part of the script, so the shell does not interpret
    // characters in it.
    CommandResult r = run_command("sh", {"-c", "command -v \"$0\" >/dev/null", program});
    return r.exit_code == 0;
}

std::string make_temp_dir() {
    // An array, not a literal pointer, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/tightwrap-codecs-XXXXXX";
    char* dir = mkdtemp(pattern);
    return dir ? std::string(dir) : std::string();
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    // The empty path of a failed make_temp_dir is skipped, and the error_code form reports errors
    // without throwing.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace codec_test
