// Merges a one-entry archive into a target of 200 MB (in the classic layout,
// and with data descriptors, whose central directory the merge reads first)
// and into one of 10,000 entries, and prints the merge's throughput beside that of a plain copy of
// the same target file through the same file services, with the peak
// resident memory of each merge (measured in a child process of its own).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/files.h"
#include "zipmerge/merge.h"
#include "ziprecords/records.h"

namespace {

using namespace zip;

struct Built {
    std::vector<uint32_t> offsets, sizes, crcs;
    std::vector<std::string> names;
};

void put(std::ofstream& out, const uint8_t* bytes, std::size_t size) {
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void put_signature(std::ofstream& out, uint32_t signature) {
    uint8_t bytes[4];
    put_u32(bytes, signature);
    put(out, bytes, 4);
}

// Writes an archive of `count` stored entries of `entry_size` pseudo-random
// bytes each, one entry in memory at a time; with `descriptors`, each entry's
// CRC and sizes follow its data in a data descriptor, as a writer to a pipe
// leaves them.
void write_archive(const std::string& path, int count, std::size_t entry_size,
                   const std::string& prefix, bool descriptors = false) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(12345);
    std::vector<uint8_t> data(entry_size);
    Built built;
    uint64_t position = 0;
    for (int i = 0; i < count; ++i) {
        for (auto& byte : data) byte = static_cast<uint8_t>(random());
        std::string name = prefix + std::to_string(i) + ".DAT";
        LocalHeader h{};
        h.version_needed = 10;
        h.date = 0x3A94;
        h.crc32 = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        h.compressed_size = h.uncompressed_size = static_cast<uint32_t>(entry_size);
        h.name_length = static_cast<uint16_t>(name.size());
        built.offsets.push_back(static_cast<uint32_t>(position));
        built.sizes.push_back(h.compressed_size);
        built.crcs.push_back(h.crc32);
        built.names.push_back(name);
        if (descriptors) {
            h.flags = flag_descriptor;
            h.crc32 = h.compressed_size = h.uncompressed_size = 0;
        }
        uint8_t fixed[local_fixed_size];
        write_fixed(h, fixed);
        put_signature(out, local_signature);
        put(out, fixed, sizeof fixed);
        put(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
        put(out, data.data(), data.size());
        position += 30 + name.size() + data.size();
        if (descriptors) {
            uint8_t descriptor[16];
            put_u32(descriptor, descriptor_signature);
            put_u32(descriptor + 4, built.crcs.back());
            put_u32(descriptor + 8, built.sizes.back());
            put_u32(descriptor + 12, built.sizes.back());
            put(out, descriptor, sizeof descriptor);
            position += sizeof descriptor;
        }
    }
    uint64_t central_start = position;
    for (std::size_t i = 0; i < built.names.size(); ++i) {
        CentralHeader h{};
        h.version_made_by = 20;
        h.version_needed = 10;
        h.flags = descriptors ? flag_descriptor : 0;
        h.date = 0x3A94;
        h.crc32 = built.crcs[i];
        h.compressed_size = h.uncompressed_size = built.sizes[i];
        h.name_length = static_cast<uint16_t>(built.names[i].size());
        h.external_attributes = 0x20;
        h.local_offset = built.offsets[i];
        uint8_t fixed[central_fixed_size];
        write_fixed(h, fixed);
        put_signature(out, central_signature);
        put(out, fixed, sizeof fixed);
        put(out, reinterpret_cast<const uint8_t*>(built.names[i].data()), built.names[i].size());
        position += 46 + built.names[i].size();
    }
    EndRecord end{};
    end.disk_entries = end.total_entries = static_cast<uint16_t>(count);
    end.central_size = static_cast<uint32_t>(position - central_start);
    end.central_offset = static_cast<uint32_t>(central_start);
    uint8_t fixed[end_fixed_size];
    write_fixed(end, fixed);
    put_signature(out, end_signature);
    put(out, fixed, sizeof fixed);
}

// Writes an archive in a child process, so that the buffers of writing it do
// not stay in this process, whose memory the merges' children start from.
void write_archive_apart(const std::string& path, int count, std::size_t entry_size,
                         const std::string& prefix, bool descriptors = false) {
    pid_t child = fork();
    if (child == 0) {
        write_archive(path, count, entry_size, prefix, descriptors);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A plain copy through the same host file services and buffer size.
double copy_seconds(const char* from, const char* to) {
    auto start = std::chrono::steady_clock::now();
    dos::FileHandle in, out;
    if (dos::open_file(from, dos::OpenMode::read, in) != 0 || dos::create_file(to, out) != 0)
        return -1;
    std::vector<uint8_t> buffer(65535);
    long count;
    while ((count = dos::read_file(in, buffer.data(), buffer.size())) > 0)
        dos::write_file(out, buffer.data(), static_cast<std::size_t>(count));
    dos::close_file(in);
    dos::close_file(out);
    return seconds_since(start);
}

struct MergeRun {
    double seconds;
    long peak_rss_kb;
    int result;
};

// The merge in a child process, so that its peak memory is its own.
MergeRun merge_in_child(const char* target, const char* fresh, const char* output) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {-1, -1, -1};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        auto start = std::chrono::steady_clock::now();
        int result = merge_zip(target, fresh, output, 0);
        MergeRun run{seconds_since(start), 0, result};
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        run.peak_rss_kb = usage.ru_maxrss;
        if (write(pipe_ends[1], &run, sizeof run) != sizeof run) _exit(1);
        _exit(0);
    }
    close(pipe_ends[1]);
    MergeRun run{-1, -1, -1};
    if (read(pipe_ends[0], &run, sizeof run) != sizeof run) run = {-1, -1, -1};
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return run;
}

void measure(const char* label, const std::string& dir, const char* target_name) {
    const std::string target = std::string("C:\\") + target_name;
    const double size_mb =
        static_cast<double>(std::filesystem::file_size(dir + "/" + target_name)) / 1e6;
    double best_copy = 1e30, best_merge = 1e30;
    MergeRun last{};
    for (int round = 0; round < 3; ++round) {
        // Both write a file that does not exist yet, so that neither pays for
        // emptying the other's output of the round before.
        std::error_code error;
        std::filesystem::remove(dir + "/COPY.ZIP", error);
        std::filesystem::remove(dir + "/OUT.ZIP", error);
        double copy = copy_seconds(target.c_str(), "C:\\COPY.ZIP");
        MergeRun run = merge_in_child(target.c_str(), "C:\\NEW.ZIP", "C:\\OUT.ZIP");
        if (copy > 0 && copy < best_copy) best_copy = copy;
        if (run.seconds > 0 && run.seconds < best_merge) best_merge = run.seconds;
        last = run;
    }
    std::printf("%-26s %8.1f MB  copy %8.1f MB/s  merge %8.1f MB/s  merge/copy %5.1f%%  "
                "result %d  merge peak RSS %ld kB\n",
                label, size_mb, size_mb / best_copy, size_mb / best_merge,
                100.0 * best_copy / best_merge, last.result, last.peak_rss_kb);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/merge_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 0;
    const std::string dir = pattern;
    if (dos::set_drive_table("C=" + dir) != 0) return 0;

    write_archive_apart(dir + "/SMALL.ZIP", 1, 1000, "S");
    write_archive_apart(dir + "/BIG.ZIP", 50, 4000000, "B");             // 200 MB
    write_archive_apart(dir + "/STREAMED.ZIP", 50, 4000000, "B", true);  // 200 MB, descriptors
    write_archive_apart(dir + "/MANY.ZIP", 10000, 1000, "M");            // 10,000 entries
    write_archive_apart(dir + "/NEW.ZIP", 1, 50000, "M5000");  // replaces nothing: appended
    std::printf("merge bench: a one-entry archive merged into each target, best of 3\n");
    measure("one entry of 1,000 bytes", dir, "SMALL.ZIP");
    measure("50 entries, 200 MB", dir, "BIG.ZIP");
    measure("the same, with descriptors", dir, "STREAMED.ZIP");
    measure("10,000 entries of 1,000 B", dir, "MANY.ZIP");
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return 0;
}
