// Shrink sizes on the Canterbury corpus as single-entry archives, against
// the reference sizes; then the same for made-up inputs that stress the table
// (runs, short periods, random bytes) and any files given on the command
// line. Each file is timed three ways: the encoder in this process, and as
// whole processes pkzip.exe -es and Info-ZIP zip -9, the best of three runs
// each, with the ratio of the two processes (the bound is 10).
// --bin=DIR runs the pkzip.exe of DIR (another build, to compare) in place of
// the build's own; the sizes and the first time column stay this build's.
//
// Usage: shrink_bench [--gigabyte | [--bin=DIR] [FILE...]]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codecs/shrink.h"
#include "program_runs.h"

namespace {

using bench_support::CountingSink;
using bench_support::GeneratedText;
using bench_support::peak_memory_kb;
using bench_support::read_file;
using bench_support::seconds_since;
using bench_support::timed_run;
using bench_support::zip9_seconds;

struct Reference {
    const char* name;
    long shrink;  // the smaller of the two reference Shrink columns
};

const Reference references[] = {
    {"alice29.txt", 65134}, {"asyoulik.txt", 57855}, {"cp.html", 11412},  {"fields.c", 5072},
    {"grammar.lsp", 1929},  {"kennedy.xls", 257719}, {"lcet10.txt", 181526}, {"plrabn12.txt", 217225},
    {"ptt5", 62590},        {"sum", 19855},          {"xargs.1", 2448},
};

// Runs of each timed process; the quickest counts, as the machine may be
// busy with other work.
constexpr int process_runs = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--gigabyte") == 0) {
        // Bounded memory: 1 GB made on the fly, never held whole.
        const uint64_t size = uint64_t{1} << 30;
        GeneratedText source(size);
        CountingSink sink;
        auto start = std::chrono::steady_clock::now();
        codec::shrink_encode(source, sink);
        std::printf("1 GB of text: %llu bytes in %.1f s, peak memory %ld KB\n",
                    static_cast<unsigned long long>(sink.total), seconds_since(start), peak_memory_kb());
        return 0;
    }
    // pkzip.exe runs in a folder of its own, which is its drive C:.
    char pattern[] = "/tmp/tw_shrink_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no temporary directory\n");
        return 0;
    }
    const std::string work = pattern;
    const std::string corpus = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/";
    std::vector<std::string> own_files;
    std::string pkzip_program = "pkzip.exe";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--bin=", 6) == 0) {
            pkzip_program = std::filesystem::absolute(argv[i] + 6).string() + "/pkzip.exe";
        } else {
            own_files.push_back(std::filesystem::absolute(argv[i]).string());
        }
    }
    std::filesystem::current_path(work);
    dos::set_drive_table("C=" + work + ";Z=/");
    setenv("TIGHTWRAP_DRIVES", ("C=" + work + ";Z=/").c_str(), 1);

    std::printf("%-14s %10s %10s %10s %8s %8s %8s %8s %6s\n", "file", "bytes", "archive", "reference", "gain",
                "sec", "pkzip", "zip-9", "ratio");
    long total = 0, total_reference = 0;
    double worst_ratio = 0;
    std::string worst;
    auto one = [&](const std::string& path, const std::string& name, long reference) {
        std::vector<uint8_t> data = read_file(path);
        auto start = std::chrono::steady_clock::now();
        codec::SpanSource in(data);
        codec::VectorSink out;
        codec::shrink_encode(in, out);
        double t = seconds_since(start);
        long archive = static_cast<long>(out.bytes.size() + 30 + 46 + 22 + 2 * name.size());
        std::filesystem::copy_file(path, work + "/TRIAL.DAT", std::filesystem::copy_options::overwrite_existing);
        double pkzip = 0, zip9 = 0;
        for (int run = 0; run < process_runs; ++run) {
            std::filesystem::remove(work + "/trial.zip");
            double p = timed_run(pkzip_program, " -a -es trial TRIAL.DAT");
            double z = zip9_seconds(path);
            pkzip = run == 0 ? p : std::min(pkzip, p);
            zip9 = run == 0 ? z : std::min(zip9, z);
        }
        double ratio = pkzip > 0 && zip9 > 0 ? pkzip / zip9 : 0;
        if (ratio > worst_ratio) {
            worst_ratio = ratio;
            worst = name;
        }
        char gain[24] = "-", reference_text[24] = "-";
        if (reference > 0) {
            total += archive;
            total_reference += reference;
            std::snprintf(reference_text, sizeof reference_text, "%ld", reference);
            std::snprintf(gain, sizeof gain, "%+.2f%%",
                          100.0 * static_cast<double>(archive - reference) / static_cast<double>(reference));
        }
        std::printf("%-14s %10zu %10ld %10s %8s %8.3f %8.3f %8.3f %6.1f\n", name.c_str(), data.size(), archive,
                    reference_text, gain, t, pkzip, zip9, ratio);
        std::fflush(stdout);
    };
    for (const Reference& r : references) one(corpus + r.name, r.name, r.shrink);
    std::printf("%-14s %10s %10ld %10ld %+7.2f%%\n", "total", "", total, total_reference,
                100.0 * static_cast<double>(total - total_reference) / static_cast<double>(total_reference));
    // Runs and short periods make long strings and many clears; random
    // bytes fill the smallest table fastest. Runs after random bytes keep
    // every table limit close until the end. Long periods of random bytes
    // keep every lookahead parse close, so that each runs far.
    struct Stress {
        const char* name;
        std::size_t random_bytes;  // first, then
        std::size_t period;        // that many bytes repeated (1: a run)
        std::size_t size;          // up to this size in all
        int times;                 // all of it this many times over
    };
    const Stress stress[] = {
        {"zeros", 0, 1, 3000000, 1},        {"period 7", 0, 7, 1500000, 1},
        {"period 50", 0, 50, 2000000, 1},   {"period 1000", 0, 1000, 2000000, 1},
        {"period 3000", 0, 3000, 3000000, 1},
        {"random", 300000, 1, 300000, 1},   {"random, run", 30000, 1, 3030000, 1},
        {"random, runs", 100000, 1, 1100000, 2},
    };
    const std::string scratch = work + "/STRESS.DAT";
    uint32_t state = 1;
    for (const Stress& t : stress) {
        std::vector<uint8_t> data;
        auto next_random = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<uint8_t>(state);
        };
        for (int time = 0; time < t.times; ++time) {
            std::size_t start = data.size();
            while (data.size() - start < t.random_bytes) data.push_back(next_random());
            std::vector<uint8_t> unit(t.period);
            for (uint8_t& b : unit) b = t.period == 1 ? static_cast<uint8_t>(time * 255) : next_random();
            for (std::size_t i = 0; data.size() - start < t.size; ++i) data.push_back(unit[i % t.period]);
        }
        std::ofstream(scratch, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        one(scratch, t.name, 0);
    }
    for (const std::string& path : own_files) one(path, path.substr(path.find_last_of('/') + 1), 0);
    std::printf("slowest against zip -9: %s, %.1f times\n", worst.c_str(), worst_ratio);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(work);
    return 0;
}
