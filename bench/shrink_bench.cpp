// Shrink sizes on the Canterbury corpus as single-entry archives, against
// the reference sizes, and the time of each file against zip -9; then the
// same for made-up inputs that stress the table (runs, short periods,
// random bytes) and any files given on the command line.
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

namespace {

using bench_support::CountingSink;
using bench_support::GeneratedText;
using bench_support::peak_memory_kb;
using bench_support::read_file;
using bench_support::seconds_since;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--gigabyte") == 0) {
        // Bounded memory: 1 GB made on the fly, never held whole.
        const uint64_t size = uint64_t{1} << 30;
        GeneratedText source(size);
        CountingSink sink;
        [[maybe_unused]] const int effort = argc > 2 ? std::atoi(argv[2]) : 1;
        auto start = std::chrono::steady_clock::now();
        codec::shrink_encode(source, sink);
        std::printf("1 GB of text: %llu bytes in %.1f s, peak memory %ld KB\n",
                    static_cast<unsigned long long>(sink.total), seconds_since(start), peak_memory_kb());
        return 0;
    }
    std::string dir = std::string(TIGHTWRAP_SHARED_DIR) + "/corpus/canterbury/";
    std::printf("%-14s %10s %10s %10s %8s %8s %8s\n", "file", "bytes", "archive", "reference", "gain", "sec",
                "zip-9");
    long total = 0, total_reference = 0;
    auto one = [&](const std::string& path, const std::string& name, long reference) {
        std::vector<uint8_t> data = read_file(path);
        auto start = std::chrono::steady_clock::now();
        codec::SpanSource in(data);
        codec::VectorSink out;
        codec::shrink_encode(in, out);
        double t = seconds_since(start);
        long archive = static_cast<long>(out.bytes.size() + 30 + 46 + 22 + 2 * name.size());
        double zt = zip9_seconds(path);
        if (reference > 0) {
            total += archive;
            total_reference += reference;
            std::printf("%-14s %10zu %10ld %10ld %+7.2f%% %8.3f %8.3f\n", name.c_str(), data.size(), archive,
                        reference, 100.0 * static_cast<double>(archive - reference) / static_cast<double>(reference),
                        t, zt);
        } else {
            std::printf("%-14s %10zu %10ld %10s %8s %8.3f %8.3f\n", name.c_str(), data.size(), archive, "-", "-", t,
                        zt);
        }
    };
    for (const Reference& r : references) one(dir + r.name, r.name, r.shrink);
    std::printf("%-14s %10s %10ld %10ld %+7.2f%%\n", "total", "", total, total_reference,
                100.0 * static_cast<double>(total - total_reference) / static_cast<double>(total_reference));
    // Runs and short periods make long strings and many clears; random
    // bytes fill the smallest table fastest.
    struct Stress {
        const char* name;
        std::size_t random_bytes;  // first, then
        std::size_t period;        // that many bytes repeated (1: a run)
        std::size_t size;          // up to this size in all
    };
    const Stress stress[] = {
        {"zeros", 0, 1, 3000000},
        {"period 7", 0, 7, 1500000},
        {"period 50", 0, 50, 2000000},
        {"random", 300000, 1, 300000},
        {"random, run", 30000, 1, 3030000},
    };
    std::string scratch =
        std::filesystem::temp_directory_path() / ("tw_shrink_bench_" + std::to_string(getpid()));
    uint32_t state = 1;
    for (const Stress& t : stress) {
        std::vector<uint8_t> data;
        auto next_random = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<uint8_t>(state);
        };
        while (data.size() < t.random_bytes) data.push_back(next_random());
        std::vector<uint8_t> unit(t.period);
        for (uint8_t& b : unit) b = t.period == 1 ? 0 : next_random();
        for (std::size_t i = 0; data.size() < t.size; ++i) data.push_back(unit[i % t.period]);
        std::ofstream(scratch, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        one(scratch, t.name, 0);
    }
    std::filesystem::remove(scratch);
    for (int i = 1; i < argc; ++i) {
        std::string path = argv[i];
        one(path, path.substr(path.find_last_of('/') + 1), 0);
    }
    return 0;
}
