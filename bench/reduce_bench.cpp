// Reduce sizes on the Canterbury corpus as single-entry archives: the plain
// greedy encoder and ours for each factor, factor 4 against the reference,
// and the time of each file against zip -9. Files given on the command line
// are measured too. --small times small inputs (the start of alice29.txt
// and of sum, 0 bytes to 4 KB) at each factor, as a collection of small
// files costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codecs/reduce.h"
#include "codecs/reduce_tuning.h"

namespace {

using bench_support::CountingSink;
using bench_support::GeneratedText;
using bench_support::peak_memory_kb;
using bench_support::read_file;
using bench_support::seconds_since;
using bench_support::zip9_seconds;

// One corpus file and the size to beat. The size is that of a whole single-entry archive, since
// main compares it directly with what archive_size returns.
struct Reference {
    const char* name;
    long reduce4;  // the reference encoder, factor 4
};

const Reference references[] = {
    {"alice29.txt", 71128}, {"asyoulik.txt", 62747}, {"cp.html", 10449},  {"fields.c", 4076},
    {"grammar.lsp", 1822},  {"kennedy.xls", 181207}, {"lcet10.txt", 193388}, {"plrabn12.txt", 254034},
    {"ptt5", 57352},        {"sum", 16278},          {"xargs.1", 2398},
};

// Encodes `data` in memory and returns the size a ZIP holding just this entry would have; no
// archive is written. `seconds` is overwritten on each call and covers the encoder alone, not the
// reading of the file.
long archive_size(const std::vector<uint8_t>& data, int factor, const codec::ReduceTuning& tuning,
                  std::size_t name_length, double& seconds) {
    auto start = std::chrono::steady_clock::now();
    codec::SpanSource in(data);
    codec::VectorSink out;
    codec::reduce_encode_tuned(in, factor, tuning, out);
    seconds = seconds_since(start);
    // Fixed ZIP overhead: local header 30, central directory entry 46, end record 22, and the name
    // stored in both headers. For "alice29.txt" (11 characters) that is 98 + 22 = 120 bytes on top
    // of the stream.
    return static_cast<long>(out.bytes.size() + 30 + 46 + 22 + 2 * name_length);
}

// Microseconds per encode of the first `size` bytes of `data` at each
// factor: the least mean over five rounds, each long enough to time.
void time_small(const std::vector<uint8_t>& data, std::size_t size, const codec::ReduceTuning& tuning) {
    // The clamp keeps the range inside `data` when the file is shorter than `size`; the row is
    // then labelled with the length really used.
    std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(size, data.size())));
    std::printf("%8zu", part.size());
    for (int factor = 1; factor <= 4; ++factor) {
        double best = 1e30;
        for (int round = 0; round < 5; ++round) {
            int count = 0;
            auto start = std::chrono::steady_clock::now();
            // The body runs before the clock is checked, so `count` is at least 1 and the division
            // below is defined, even for an empty input. Source and sink are made anew on each
            // pass so that every encode starts from the first byte.
            do {
                codec::SpanSource in(part);
                CountingSink out;
                codec::reduce_encode_tuned(in, factor, tuning, out);
                ++count;
            } while (seconds_since(start) < 0.05);
            // Mean of this round in microseconds: 1000 encodes in 0.05 s give 50. Taking the least
            // of the rounds drops those slowed by other work on the machine.
            best = std::min(best, seconds_since(start) * 1e6 / count);
        }
        std::printf(" %9.1f", best);
    }
    std::printf("\n");
}

int small_inputs(int effort) {
    const codec::ReduceTuning tuning = codec::reduce_tuning_for_effort(effort);
    std::string dir = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/";
    for (const char* name : {"alice29.txt", "sum"}) {
        std::vector<uint8_t> data = read_file(dir + name);
        std::printf("effort %d, start of %s: microseconds per encode\n%8s %9s %9s %9s %9s\n", effort, name, "bytes",
                    "f1", "f2", "f3", "f4");
        for (std::size_t size : {0, 16, 100, 1000, 4096}) time_small(data, size, tuning);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--small") == 0) return small_inputs(argc > 2 ? std::atoi(argv[2]) : 4);
    if (argc > 1 && std::strcmp(argv[1], "--gigabyte") == 0) {
        // Bounded memory: 1 GB made on the fly, never held whole.
        const uint64_t size = uint64_t{1} << 30;
        GeneratedText source(size);
        CountingSink sink;
        [[maybe_unused]] const int effort = argc > 2 ? std::atoi(argv[2]) : 1;
        auto start = std::chrono::steady_clock::now();
        codec::reduce_encode(source, 4, effort, sink);
        std::printf("1 GB of text: %llu bytes in %.1f s, peak memory %ld KB\n",
                    static_cast<unsigned long long>(sink.total), seconds_since(start), peak_memory_kb());
        return 0;
    }
    int effort = 4;
    int first_file = 1;
    if (argc > 2 && std::strcmp(argv[1], "--effort") == 0) {
        effort = std::atoi(argv[2]);
        first_file = 3;
    }
    codec::ReduceTuning greedy;
    greedy.greedy = true;
    const codec::ReduceTuning ours = codec::reduce_tuning_for_effort(effort);
    std::string dir = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/";
    std::printf("effort %d; per factor: greedy / ours; ref = other encoder's factor 4\n", effort);
    std::printf("%-13s %8s | %7s %7s | %7s %7s | %7s %7s | %7s %7s %7s %7s | %6s %6s\n", "file", "bytes", "g1", "f1",
                "g2", "f2", "g3", "f3", "g4", "f4", "ref4", "gain4", "sec", "zip-9");
    // Slots 0 to 7 add up the matching slots of `sizes`; slot 8 adds up the reference sizes.
    long totals[9] = {};
    // Measures one file and prints its row. A `reference` of 0 means none is known: the row shows
    // dashes and the file stays out of the totals, so both sides of the total gain cover the same
    // files.
    auto one = [&](const std::string& path, const std::string& name, long reference) {
        std::vector<uint8_t> data = read_file(path);
        long sizes[8];
        double seconds = 0, worst = 0;
        for (int factor = 1; factor <= 4; ++factor) {
            // Greedy goes to the even slot and ours to the odd one: factor 1 fills 0 and 1, factor
            // 4 fills 6 and 7. Greedy must run first, because both calls write `seconds` and
            // `worst` is to see only our time.
            sizes[2 * factor - 2] = archive_size(data, factor, greedy, name.size(), seconds);
            sizes[2 * factor - 1] = archive_size(data, factor, ours, name.size(), seconds);
            if (seconds > worst) worst = seconds;
        }
        std::printf("%-13s %8zu |", name.c_str(), data.size());
        for (int i = 0; i < 8; ++i) std::printf(" %7ld%s", sizes[i], i % 2 ? " |" : "");
        if (reference > 0) {
            for (int i = 0; i < 8; ++i) totals[i] += sizes[i];
            totals[8] += reference;
            // Slot 7 is our factor 4, so a negative gain means smaller than the reference: 70000
            // against 71128 prints -1.6%.
            std::printf(" %7ld %+6.1f%%", reference,
                        100.0 * static_cast<double>(sizes[7] - reference) / static_cast<double>(reference));
        } else {
            std::printf(" %7s %7s", "-", "-");
        }
        std::printf(" | %6.3f %6.3f\n", worst, zip9_seconds(path));
    };
    for (const Reference& r : references) one(dir + r.name, r.name, r.reduce4);
    std::printf("%-13s %8s |", "total", "");
    for (int i = 0; i < 8; ++i) std::printf(" %7ld%s", totals[i], i % 2 ? " |" : "");
    std::printf(" %7ld %+6.1f%%\n", totals[8],
                100.0 * static_cast<double>(totals[7] - totals[8]) / static_cast<double>(totals[8]));
    for (int i = first_file; i < argc; ++i) {
        std::string path = argv[i];
        // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
        // path as the name.
        one(path, path.substr(path.find_last_of('/') + 1), 0);
    }
    return 0;
}
