/*
 * Gives each archiver test a directory of its own, runs programs there and collects their exit
 * code and output, and builds or reads archives in memory. A WorkDir comes first, since it sets
 * the current directory and the drive table that run_host needs to turn a host path into a DOS
 * one. Output arrives through a callback from dos::run_program or, in run_on_terminal, from the
 * master side of a pseudo-terminal. The generators give the same bytes on each run, so a failure
 * can be repeated.
 */
#include "archiver_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codecs/stream.h"
#include "dos/device.h"
#include "dos/drives.h"
#include "dos/process.h"
#include "ziprecords/directory.h"
#include "ziprecords/extra_field.h"

namespace harness {

namespace fs = std::filesystem;

WorkDir::WorkDir() {
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/tw_archivers_XXXXXX";
    char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
    previous_ = fs::current_path().string();
    fs::current_path(path_);
    // The children inherit this table: C: is the work directory.
    setenv("TIGHTWRAP_DRIVES", ("C=" + path_ + ";Z=/").c_str(), 1);
    // The environment reaches only child processes; this call gives the same table to the dos
    // functions that run inside the test itself.
    dos::set_drive_table("C=" + path_ + ";Z=/");
}

WorkDir::~WorkDir() {
    // Leave the directory before it is deleted, so that the process is not left without a valid
    // current directory.
    fs::current_path(previous_);
    std::error_code ignored;
    for (auto& p : fs::recursive_directory_iterator(path_, ignored)) {
        // A directory without owner permissions could not be emptied by remove_all, so they are
        // added back first.
        fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
    // A test that returns early from a failed ASSERT may leave this set, and the next test's
    // programs would inherit it.
    unsetenv("TIGHTWRAP_TEST_FAIL");
}

RunResult run_host(const std::string& host_program, const std::string& tail, bool console) {
    std::string dos_program;
    EXPECT_EQ(dos::dos_path_of_host(host_program, dos_program), 0) << host_program;
    RunResult result{0, ""};
    // The child's output counts as a console's when this process's does.
    dos::set_stdout_for_test([](std::string_view) {}, console, 25, 80);
    result.code = dos::run_program(dos_program.c_str(), tail.c_str(),
                                   [&](std::string_view bytes) { result.output.append(bytes); });
    // Put back an empty sink and no console, so one run's console setting does not carry over to
    // later ones.
    dos::set_stdout_for_test({}, false, 25, 80);
    return result;
}

RunResult run_archiver(const std::string& program, const std::string& tail, bool console) {
    return run_host(std::string(TIGHTWRAP_BIN_DIR) + "/" + program, tail, console);
}

RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args) {
    RunResult result{-1, ""};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    // Copied at once, because ptsname may return a static buffer that a later call overwrites.
    const std::string terminal = ptsname(master);
    std::string path = std::string(TIGHTWRAP_BIN_DIR) + "/" + program;
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `texts`, so that vector must be complete by now:
    // growing it could move them.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int slave = open(terminal.c_str(), O_RDWR);
        int none = open("/dev/null", O_RDONLY);
        if (slave < 0 || none < 0) _exit(126);
        // Only output goes to the terminal; input is /dev/null, so a program that asks a question
        // gets end of file instead of waiting.
        dup2(none, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers it
        // shares with the test process.
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        // Read to the end before waitpid: a child that fills the terminal's buffer would otherwise
        // block while the parent waits for it. On Linux the read fails with EIO once the last
        // slave descriptor is closed, so an error is the normal end here.
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the terminal is closed once the program has ended
        }
    }
    int status = 0;
    // A program ended by a signal has no exit status, and the code stays -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    close(master);
    return result;
}

std::vector<uint8_t> read_bytes(const std::string& host_path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(host_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& host_path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(host_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& host_path, const std::string& text) {
    write_bytes(host_path, std::vector<uint8_t>(text.begin(), text.end()));
}

// symlink_status does not follow links, so a link whose target is gone still exists here.
bool exists(const std::string& host_path) { return fs::exists(fs::symlink_status(host_path)); }

std::vector<std::string> list_dir(const std::string& host_path) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(host_path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> random_bytes(std::size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    // The shifts below would keep a state of 0 at 0 for good; the 1 added lets seed 0 start from
    // 1, which the first round turns into 8193 and then 270369.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::vector<uint8_t> english_text(std::size_t count) {
    static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "a ", "lazy ",
                                  "dog, ", "and ", "then ", "runs ", "home.\r\n", "It ", "was ", "late "};
    std::vector<uint8_t> text;
    uint32_t state = 12345;
    while (text.size() < count) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the word is picked from
        // the higher ones.
        const char* word = words[(state >> 16) % 16];
        text.insert(text.end(), word, word + std::char_traits<char>::length(word));
    }
    // The last word may run past `count` and is cut here.
    text.resize(count);
    return text;
}

HandEntry stored_entry(const std::string& name, const std::vector<uint8_t>& content) {
    HandEntry entry;
    entry.name = name;
    entry.data = content;
    entry.crc32 = codec::crc32_update(0, content.data(), content.size());
    entry.uncompressed_size = static_cast<uint32_t>(content.size());
    return entry;
}

std::vector<uint8_t> build_archive(const std::vector<HandEntry>& entries) {
    std::vector<uint8_t> out;
    std::vector<zip::CentralHeader> central;
    for (const HandEntry& e : entries) {
        zip::CentralHeader c;
        c.version_made_by = 20;
        c.flags = e.flags;
        c.method = e.method;
        // A DOS date packs years since 1980, month and day; month and day count from 1, so 0 would
        // be no valid date.
        c.date = (10 << 9) | (1 << 5) | 1;
        c.crc32 = e.crc32;
        c.compressed_size = static_cast<uint32_t>(e.data.size());
        c.uncompressed_size = e.uncompressed_size;
        c.name = e.name;
        // Taken before the local header is appended, so it is the position of its signature: 0 for
        // the first entry.
        c.local_offset = static_cast<uint32_t>(out.size());
        if (e.zip64_sizes) {
            c.compressed_size = c.uncompressed_size = 0xFFFFFFFF;
            std::vector<uint8_t> block;
            zip::append_u16(block, zip::zip64_extra_id);
            // The length counts the two 8-byte sizes but not the 4 bytes of id and length. Zip64
            // puts the uncompressed size first.
            zip::append_u16(block, 16);
            zip::append_u64(block, e.zip64_uncompressed_size);
            zip::append_u64(block, e.data.size());
            c.extra.assign(block.begin(), block.end());
        }
        c.extra += e.extra;
        zip::LocalHeader local;
        local.flags = c.flags;
        local.method = c.method;
        local.date = c.date;
        // descriptor_size does not set bit 3; the caller puts flag_descriptor in the entry's flags
        // as well.
        if (e.descriptor_size == 0) {
            local.crc32 = c.crc32;
            local.compressed_size = c.compressed_size;
            local.uncompressed_size = c.uncompressed_size;
        }
        local.name = c.name;
        local.extra = e.extra;
        zip::append_record(out, local);
        out.insert(out.end(), e.data.begin(), e.data.end());
        // 16 bytes are the 4 of the signature and three 4-byte fields; 12 are the fields alone.
        if (e.descriptor_size == 16) {
            zip::append_u32(out, zip::descriptor_signature);
        }
        if (e.descriptor_size != 0) {
            zip::append_u32(out, c.crc32);
            zip::append_u32(out, c.compressed_size);
            zip::append_u32(out, c.uncompressed_size);
        }
        central.push_back(c);
    }
    zip::EndRecord end;
    end.central_offset = static_cast<uint32_t>(out.size());
    for (const auto& c : central) {
        zip::append_record(out, c);
    }
    // What has been added since central_offset was taken is the central directory, so this must
    // come before the end record is appended.
    end.central_size = static_cast<uint32_t>(out.size() - end.central_offset);
    end.disk_entries = end.total_entries = static_cast<uint16_t>(central.size());
    zip::append_record(out, end);
    return out;
}

std::vector<zip::CentralHeader> central_headers(const std::string& host_path) {
    std::vector<uint8_t> bytes = read_bytes(host_path);
    zip::MemoryReader reader(bytes);
    zip::Directory directory;
    std::string why;
    // EXPECT does not stop the function: the failure is recorded and whatever entries were read
    // are still returned.
    EXPECT_EQ(zip::read_directory(reader, directory, why), zip::ReadResult::ok) << why;
    std::vector<zip::CentralHeader> headers;
    for (const auto& e : directory.entries) {
        headers.push_back(e.central);
    }
    return headers;
}

}  // namespace harness
