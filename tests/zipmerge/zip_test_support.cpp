#include "zip_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "dos/drives.h"
#include "ziprecords/records.h"

namespace ztest {

using namespace zip;

namespace {

void put_signature(std::string& out, uint32_t signature) {
    uint8_t bytes[4];
    put_u32(bytes, signature);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

template <std::size_t N>
void put_fixed(std::string& out, const uint8_t (&bytes)[N]) {
    out.append(reinterpret_cast<const char*>(bytes), N);
}

}  // namespace

std::string build_zip(const std::vector<TestEntry>& entries, const std::string& archive_comment) {
    std::string out;
    std::vector<uint32_t> offsets;
    for (const TestEntry& e : entries) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        LocalHeader h{};
        h.version_needed = 10;
        h.flags = e.flags;
        h.method = e.method;
        h.time = e.time;
        h.date = e.date;
        h.crc32 = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        h.compressed_size = static_cast<uint32_t>(e.data.size());
        h.uncompressed_size = h.compressed_size;
        h.name_length = static_cast<uint16_t>(e.name.size());
        h.extra_length = static_cast<uint16_t>(e.local_extra.size());
        uint8_t fixed[local_fixed_size];
        write_fixed(h, fixed);
        put_signature(out, local_signature);
        put_fixed(out, fixed);
        out += e.name + e.local_extra + e.data;
    }
    uint32_t central_start = static_cast<uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        CentralHeader h{};
        h.version_made_by = 20;
        h.version_needed = 10;
        h.flags = e.flags;
        h.method = e.method;
        h.time = e.time;
        h.date = e.date;
        h.crc32 = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        h.compressed_size = static_cast<uint32_t>(e.data.size());
        h.uncompressed_size = h.compressed_size;
        h.name_length = static_cast<uint16_t>(e.name.size());
        h.extra_length = static_cast<uint16_t>(e.central_extra.size());
        h.comment_length = static_cast<uint16_t>(e.comment.size());
        h.external_attributes = e.external_attributes;
        h.local_offset = offsets[i];
        uint8_t fixed[central_fixed_size];
        write_fixed(h, fixed);
        put_signature(out, central_signature);
        put_fixed(out, fixed);
        out += e.name + e.central_extra + e.comment;
    }
    EndRecord end{};
    end.disk_entries = static_cast<uint16_t>(entries.size());
    end.total_entries = end.disk_entries;
    end.central_size = static_cast<uint32_t>(out.size()) - central_start;
    end.central_offset = central_start;
    end.comment_length = static_cast<uint16_t>(archive_comment.size());
    uint8_t fixed[end_fixed_size];
    write_fixed(end, fixed);
    put_signature(out, end_signature);
    put_fixed(out, fixed);
    return out + archive_comment;
}

TempDrive::TempDrive() {
    char pattern[] = "/tmp/zipmerge_test_XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = made;
    if (dos::set_drive_table("C=" + dir + ";Z=/") != 0) throw std::runtime_error("drive table");
}

TempDrive::~TempDrive() {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

void write_bytes(const std::string& host_path, const std::string& bytes) {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + host_path);
}

std::string read_bytes(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool have_tool(const char* name) {
    return run_shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::string outside_tools_refuse(const std::string& host_path) {
    std::string refused;
    const std::string quoted = "'" + host_path + "'";
    if (run_shell("unzip -tqq " + quoted + " >/dev/null 2>&1") != 0) refused += "unzip -t; ";
    if (run_shell("zipinfo -v " + quoted + " >/dev/null 2>&1") != 0) refused += "zipinfo -v; ";
    if (run_shell("7zz t " + quoted + " >/dev/null 2>&1") != 0) refused += "7zz t; ";
    return refused;
}

std::size_t central_start_of(const std::string& archive, std::size_t comment_length) {
    std::size_t end = archive.size() - comment_length - 22;
    return get_u32(reinterpret_cast<const uint8_t*>(archive.data()) + end + 16);
}

}  // namespace ztest
