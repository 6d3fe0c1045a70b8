/*
 * Builds ZIP archives in memory and gives tests a temporary drive, raw file access and the exit
 * statuses of outside programs. An archive grows in one string: local headers with their data,
 * then the central directory, then the end records, with positions noted on the way for the later
 * records to point back to. A TempDrive must exist before a test uses a C: path, because its
 * constructor sets the drive table. The file and shell helpers take host paths instead, which
 * `TempDrive::host` gives for the same files.
 */
#include "zip_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dos/drives.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/records.h"

namespace ztest {

using namespace zip;

namespace {

// Appends any 32-bit value in ZIP byte order; build_zip also writes the CRC of a data descriptor
// with it.
void put_signature(std::string& out, uint32_t signature) {
    uint8_t bytes[4];
    put_u32(bytes, signature);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

// The length comes from the array type, so a header buffer goes out whole and a bare pointer does
// not compile.
template <std::size_t N>
void put_fixed(std::string& out, const uint8_t (&bytes)[N]) {
    out.append(reinterpret_cast<const char*>(bytes), N);
}

}  // namespace

namespace {

// The low byte comes first, so the first four bytes are also the 32-bit form of a value that fits;
// build_zip relies on this for narrow descriptors.
std::string u64_bytes(uint64_t value) {
    uint8_t bytes[8];
    put_u64(bytes, value);
    return std::string(reinterpret_cast<const char*>(bytes), 8);
}

// The length field counts the values only, not the 4 bytes of id and length: three values give a
// length of 24 in a block of 28 bytes. The caller must pass the values in the order the format
// fixes: uncompressed size, compressed size, offset.
std::string zip64_block(std::initializer_list<uint64_t> values) {
    uint8_t head[4];
    put_u16(head, zip64_extra_id);
    put_u16(head + 2, static_cast<uint16_t>(8 * values.size()));
    std::string block(reinterpret_cast<const char*>(head), 4);
    for (uint64_t v : values) block += u64_bytes(v);
    return block;
}

}  // namespace

std::string build_zip(const std::vector<TestEntry>& entries, const std::string& archive_comment,
                      bool zip64_end) {
    std::string out;
    std::vector<uint32_t> offsets;
    for (const TestEntry& e : entries) {
        // Taken before anything of the entry is appended, so it is the position of the local
        // signature that the central header needs.
        offsets.push_back(static_cast<uint32_t>(out.size()));
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const uint32_t size = static_cast<uint32_t>(e.data.size());
        const bool descriptor = e.descriptor_size != 0;
        LocalHeader h{};
        h.version_needed = e.zip64_local ? 45 : 10;
        h.flags = static_cast<uint16_t>(e.flags | (descriptor ? flag_descriptor : 0));
        h.method = e.method;
        h.time = e.time;
        h.date = e.date;
        h.crc32 = descriptor ? 0 : crc;
        h.compressed_size = h.uncompressed_size = descriptor ? 0 : size;
        std::string extra = e.local_extra;
        // The block must copy the sizes before the markers overwrite them. With a descriptor they
        // are already zero, so the block then holds two zeros.
        if (e.zip64_local) {
            extra = zip64_block({h.uncompressed_size, h.compressed_size}) + extra;
            h.compressed_size = h.uncompressed_size = marker32;
        }
        // Lengths are taken only now, as a Zip64 block adds 20 bytes to the extra field.
        h.name_length = static_cast<uint16_t>(e.name.size());
        h.extra_length = static_cast<uint16_t>(extra.size());
        uint8_t fixed[local_fixed_size];
        write_fixed(h, fixed);
        put_signature(out, local_signature);
        put_fixed(out, fixed);
        out += e.name + extra + e.data;
        if (descriptor) {
            // The size picks the form: CRC and two 4-byte sizes make 12, CRC and two 8-byte sizes
            // make 20, and a signature adds 4 to either.
            const bool wide = e.descriptor_size >= 20;
            if (e.descriptor_size == 16 || e.descriptor_size == 24)
                put_signature(out, descriptor_signature);
            put_signature(out, crc);
            out += wide ? u64_bytes(size) + u64_bytes(size)
                        : u64_bytes(size).substr(0, 4) + u64_bytes(size).substr(0, 4);
        }
    }
    uint32_t central_start = static_cast<uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        CentralHeader h{};
        h.version_made_by = 20;
        h.version_needed = e.zip64_local || e.zip64_central ? 45 : 10;
        h.flags = static_cast<uint16_t>(e.flags | (e.descriptor_size != 0 ? flag_descriptor : 0));
        h.method = e.method;
        h.time = e.time;
        h.date = e.date;
        // The central header carries the real CRC and sizes even when a descriptor left zeros in
        // the local one.
        h.crc32 = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        h.compressed_size = static_cast<uint32_t>(e.data.size());
        h.uncompressed_size = h.compressed_size;
        h.local_offset = offsets[i];
        std::string extra = e.central_extra;
        if (e.zip64_central) {
            // Here all three fields are marked, so the block needs all three values, read before
            // the markers replace them.
            extra = zip64_block({h.uncompressed_size, h.compressed_size, h.local_offset}) + extra;
            h.compressed_size = h.uncompressed_size = h.local_offset = marker32;
        }
        h.name_length = static_cast<uint16_t>(e.name.size());
        h.extra_length = static_cast<uint16_t>(extra.size());
        h.comment_length = static_cast<uint16_t>(e.comment.size());
        h.external_attributes = e.external_attributes;
        uint8_t fixed[central_fixed_size];
        write_fixed(h, fixed);
        put_signature(out, central_signature);
        put_fixed(out, fixed);
        out += e.name + extra + e.comment;
    }
    // Measured before the Zip64 records are appended, since they are not part of the central
    // directory.
    const uint32_t central_size = static_cast<uint32_t>(out.size()) - central_start;
    EndRecord end{};
    end.disk_entries = static_cast<uint16_t>(entries.size());
    end.total_entries = end.disk_entries;
    end.central_size = central_size;
    end.central_offset = central_start;
    end.comment_length = static_cast<uint16_t>(archive_comment.size());
    if (zip64_end) {
        // The locator written below points back to this position.
        const uint64_t zip64_start = out.size();
        put_signature(out, zip64_end_signature);
        // The record's size leaves out its signature and this field itself: 4 bytes of versions, 8
        // of disk numbers and four 8-byte values make 44.
        out += u64_bytes(44);
        // The explicit length keeps the zero bytes; without it the string would end at the first
        // one.
        out += std::string("\x2d\x00\x2d\x00", 4) + std::string(8, '\0');  // versions, disks
        out += u64_bytes(entries.size()) + u64_bytes(entries.size()) + u64_bytes(central_size) +
               u64_bytes(central_start);
        put_signature(out, zip64_locator_signature);
        out += std::string(4, '\0') + u64_bytes(zip64_start) + std::string("\x01\x00\x00\x00", 4);
        end.disk_entries = end.total_entries = marker16;
        end.central_size = end.central_offset = marker32;
    }
    uint8_t fixed[end_fixed_size];
    write_fixed(end, fixed);
    put_signature(out, end_signature);
    put_fixed(out, fixed);
    return out + archive_comment;
}

// mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
TempDrive::TempDrive() {
    char pattern[] = "/tmp/zipmerge_test_XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = made;
    if (dos::set_drive_table("C=" + dir + ";Z=/") != 0) throw std::runtime_error("drive table");
}

// The error_code form is used because an exception must not leave a destructor; a failed removal
// is ignored.
TempDrive::~TempDrive() {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

// A failed open leaves the stream in a failed state too, so the one check after the write covers
// both.
void write_bytes(const std::string& host_path, const std::string& bytes) {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + host_path);
}

// A file that cannot be opened reads as an empty string, without an exception.
std::string read_bytes(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell ended by a signal also gives -1. A command the shell cannot find is an ordinary exit
// status, 127.
int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool have_tool(const char* name) {
    return run_shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Every tool runs even after one has refused, so the result names them all. A tool that is not
// installed counts as refusing, so callers check have_tool first. The path must hold no single
// quote.
std::string outside_tools_refuse(const std::string& host_path) {
    std::string refused;
    const std::string quoted = "'" + host_path + "'";
    if (run_shell("unzip -tqq " + quoted + " >/dev/null 2>&1") != 0) refused += "unzip -t; ";
    if (run_shell("zipinfo -v " + quoted + " >/dev/null 2>&1") != 0) refused += "zipinfo -v; ";
    if (run_shell("7zz t " + quoted + " >/dev/null 2>&1") != 0) refused += "7zz t; ";
    return refused;
}

// With 200 bytes and a comment of 3 the end record starts at 175, and the offset is read at 191.
// `comment_length` must be exact. An archive built with `zip64_end` yields the marker here, not a
// position.
std::size_t central_start_of(const std::string& archive, std::size_t comment_length) {
    std::size_t end = archive.size() - comment_length - 22;
    return get_u32(reinterpret_cast<const uint8_t*>(archive.data()) + end + 16);
}

}  // namespace ztest
