// Implode encoder figures. With no arguments: each corpus file alone in a
// one-entry archive, its size beside the first DOS encoder's, the variant
// chosen, the time, and Info-ZIP `zip -9` time on the same file. With file
// arguments: the same for those files (read from disk in blocks), which with
// /usr/bin/time -v also gives peak memory on a large input.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codecs/implode.h"
#include "codecs/stream.h"

namespace {

using bench_support::CountingSink;
using bench_support::FileSource;
using bench_support::read_file;
using bench_support::seconds_since;
using bench_support::zip9_seconds;

struct Reference {
    const char* name;
    long archive;  // the first DOS encoder's one-entry archive, bytes
};

const Reference corpus[] = {
    {"alice29.txt", 60608}, {"asyoulik.txt", 53873}, {"cp.html", 8771}, {"fields.c", 3390},
    {"grammar.lsp", 1491},  {"kennedy.xls", 305211}, {"lcet10.txt", 162354}, {"plrabn12.txt", 217950},
    {"ptt5", 63911},        {"sum", 15344},           {"xargs.1", 2019},
};

// The stream size covers the compressed data alone, without any ZIP headers, and flags holds what
// the encoder reported for its chosen variant.
struct Row {
    uint64_t input, stream;
    uint16_t flags;
    double seconds;
    bool ok;
};

// A file that cannot be opened returns the initial row, all zeros with ok false, which main prints
// as FAILED.
Row encode_file(const std::string& path) {
    Row row{0, 0, 0, 0, false};
    FileSource in(path);
    if (!in.ok()) return row;
    std::error_code ec;
    // The overload taking an error code does not throw, so a size that cannot be had does not end
    // the run.
    row.input = std::filesystem::file_size(path, ec);
    CountingSink out;
    auto t0 = std::chrono::steady_clock::now();
    // FileSource reads as the encoder asks, so the time includes reading the file.
    row.ok = codec::implode_encode(in, out, row.flags) == codec::Status::ok;
    row.seconds = seconds_since(t0);
    // Taken whether or not the encode succeeded; a failed row shows the bytes written up to that
    // point.
    row.stream = out.total;
    return row;
}

// Mean seconds of one encode of `data` from memory, over `runs` encodes.
double encode_seconds(const std::vector<uint8_t>& data, int runs, uint64_t& stream) {
    auto t0 = std::chrono::steady_clock::now();
    // Source and sink are new in each round, so each encode starts at the first byte and stream
    // ends as the size of one encode, not the sum of all. The count of runs must be above zero, as
    // the total time is divided by it.
    for (int i = 0; i < runs; ++i) {
        codec::SpanSource in(data);
        CountingSink out;
        uint16_t flags = 0;
        codec::implode_encode(in, out, flags);
        stream = out.total;
    }
    return seconds_since(t0) / runs;
}

// The fixed cost on small inputs, highly repetitive inputs of 3 MB and 9 MB
// of the corpus's text, each beside zip -9 on the same bytes.
void print_special_inputs() {
    std::printf("\n%-26s %9s %9s %10s %9s\n", "input", "bytes", "stream", "s", "zip -9 s");
    for (std::size_t n : {std::size_t{1}, std::size_t{100}, std::size_t{4000}}) {
        std::vector<uint8_t> data(n);
        // The phrase has 17 characters, so the index never reaches its terminating zero. At 4000
        // bytes it repeats 235 times and ends with "small".
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>("small text input "[i % 17]);
        uint64_t stream = 0;
        // One encode of so few bytes is too short to time well alone, so 20 are averaged.
        double s = encode_seconds(data, 20, stream);
        std::printf("%-26s %9zu %9llu %10.4f %9s\n", "small text (mean of 20)", n,
                    static_cast<unsigned long long>(stream), s, "");
    }
    const std::size_t big = 3000000;
    uint32_t state = 1;
    std::vector<uint8_t> block(5000);
    // A linear congruential generator with a fixed seed, so the block is the same in every run.
    // The unsigned state wraps at 32 bits, and the top byte is taken because the low bits of such
    // a generator repeat after short periods.
    for (uint8_t& b : block) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    // The order matters: the entries left empty here are filled below by index 1, 2 and 3.
    struct Special {
        const char* name;
        std::vector<uint8_t> data;
    } specials[] = {{"run of one byte", std::vector<uint8_t>(big, 'x')},
                    {"period 3", {}},
                    {"repeated 5000-byte block", {}},
                    {"corpus text, 9 MB", {}}};
    for (std::size_t i = 0; i < big; ++i) specials[1].data.push_back(static_cast<uint8_t>("abc"[i % 3]));
    // 3,000,000 bytes make exactly 600 copies of the block, so matches lie 5000 bytes back.
    for (std::size_t i = 0; i < big; ++i) specials[2].data.push_back(block[i % block.size()]);
    // Text of several blocks: the corpus's prose and source, over and over.
    const std::string dir = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/";
    std::vector<uint8_t> text;
    for (const char* name : {"lcet10.txt", "plrabn12.txt", "alice29.txt", "cp.html", "fields.c", "xargs.1"}) {
        const std::vector<uint8_t> file = read_file(dir + name);
        text.insert(text.end(), file.begin(), file.end());
    }
    // Whole copies are appended until the size reaches at least 9,000,000, so the input usually
    // ends somewhat above that. The check for empty text matters when no corpus file could be
    // read: inserting nothing would never end the loop.
    while (!text.empty() && specials[3].data.size() < 3 * big) {
        specials[3].data.insert(specials[3].data.end(), text.begin(), text.end());
    }
    // The process id keeps the files of benchmarks running at the same time apart.
    const std::string path = std::filesystem::temp_directory_path() / ("implode_bench_in_" + std::to_string(getpid()));
    for (const Special& sp : specials) {
        uint64_t stream = 0;
        double s = encode_seconds(sp.data, 1, stream);
        // zip is given a path, so the bytes encoded from memory are also written out. The file is
        // closed before zip starts, which flushes the buffered end of the data; if it cannot be
        // created, the zip time stays -1.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        double zip_s = -1;
        if (f) {
            std::fwrite(sp.data.data(), 1, sp.data.size(), f);
            std::fclose(f);
            zip_s = zip9_seconds(path);
            std::filesystem::remove(path);
        }
        std::printf("%-26s %9zu %9llu %10.3f %9.3f\n", sp.name, sp.data.size(), static_cast<unsigned long long>(stream),
                    s, zip_s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::printf("%-40s %12s %12s %6s %5s %8s %8s\n", "file", "bytes", "stream", "%", "flags", "s", "zip -9 s");
        for (int i = 1; i < argc; ++i) {
            Row r = encode_file(argv[i]);
            double zip_s = std::strcmp(argv[i], "--no-zip") == 0 ? -1 : zip9_seconds(argv[i]);
            // An empty or unopened file has an input size of 0, and the test for it prints 0.0
            // instead of dividing by zero.
            std::printf("%-40s %12llu %12llu %6.1f %5u %8.2f %8.2f%s\n", argv[i], static_cast<unsigned long long>(r.input),
                        static_cast<unsigned long long>(r.stream), r.input ? 100.0 * r.stream / r.input : 0.0,
                        r.flags, r.seconds, zip_s, r.ok ? "" : "  FAILED");
        }
        return 0;
    }
    const std::string dir = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/";
    std::printf("%-13s %9s %9s %9s %7s %5s %7s %8s\n", "file", "bytes", "PKZIP1.1", "ours", "change", "flags", "s",
                "zip -9 s");
    long total_ref = 0, total_ours = 0;
    double total_s = 0, total_zip = 0;
    for (const Reference& ref : corpus) {
        Row r = encode_file(dir + ref.name);
        // The reference sizes are whole archives, so the ZIP records are added to the bare stream:
        // 30 for the local header, 46 for the central one, 22 for the end record, and the name
        // twice, as both headers carry it. For fields.c, with 8 characters, that is 98 + 16 = 114
        // bytes.
        long archive = static_cast<long>(r.stream) + 30 + 46 + 22 + 2 * static_cast<long>(std::strlen(ref.name));
        double zip_s = zip9_seconds(dir + ref.name);
        total_ref += ref.archive;
        total_ours += archive;
        total_s += r.seconds;
        total_zip += zip_s;
        // A negative change means our archive is smaller: 60,002 bytes against 60,608 for
        // alice29.txt would print -1.0%.
        std::printf("%-13s %9llu %9ld %9ld %+6.1f%% %5u %7.3f %8.3f%s\n", ref.name,
                    static_cast<unsigned long long>(r.input), ref.archive, archive,
                    100.0 * (archive - ref.archive) / ref.archive, r.flags, r.seconds, zip_s, r.ok ? "" : "  FAILED");
    }
    // The total change comes from the summed bytes, not from averaging the percentages above, so
    // kennedy.xls with 305,211 bytes weighs far more than grammar.lsp with 1,491.
    std::printf("%-13s %9s %9ld %9ld %+6.1f%% %5s %7.3f %8.3f\n", "total", "", total_ref, total_ours,
                100.0 * (total_ours - total_ref) / total_ref, "", total_s, total_zip);
    print_special_inputs();
    return 0;
}
