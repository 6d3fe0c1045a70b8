// Sizes and times of pkzip.exe and pkzip09.exe on the Canterbury corpus, one
// single-entry archive per file and method, beside the reference sizes and
// beside Info-ZIP zip -9 run on the same file in the same run; per-method
// totals and the best legacy entry per file, summed.
// With --big[=MB] (default 1024) it also makes a file of random bytes and one
// of mixed data of that size in /tmp and prints the peak memory of each
// program packing them.
// Files named after the options are packed the same way after the corpus,
// each beside the size of a single-entry archive that stores it, with their
// own totals. --bin=DIR runs the archivers of DIR (another build, to compare)
// in place of the build's own.
//
// Usage: pkzip_bench [--big[=MB]] [--bin=DIR] [FILE...]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "program_runs.h"
#include "dos/process.h"

namespace fs = std::filesystem;

namespace {

using bench_support::program_dos_path;
using bench_support::timed_run;

// Reference sizes of single-entry archives (the corpus README): PKZIP 1.10
// Implode and Shrink, the other encoder's Shrink and Reduce 4, zip -9.
struct Reference {
    const char* file;
    long pk_implode, pk_shrink, other_shrink, other_reduce4, deflate9;
};
const Reference references[] = {
    {"alice29.txt", 60608, 65134, 65134, 71128, 54333},   {"asyoulik.txt", 53873, 57855, 57855, 62747, 48972},
    {"cp.html", 8771, 11412, 11414, 10449, 8119},         {"fields.c", 3390, 5072, 5072, 4076, 3275},
    {"grammar.lsp", 1491, 1929, 1929, 1822, 1388},        {"kennedy.xls", 305211, 257719, 273487, 181207, 209875},
    {"lcet10.txt", 162354, 181526, 181526, 193388, 144570}, {"plrabn12.txt", 217950, 217225, 217225, 254034, 194420},
    {"ptt5", 63911, 65181, 62590, 57352, 52517},          {"sum", 15344, 19864, 19855, 16278, 12906},
    {"xargs.1", 2019, 2448, 2448, 2398, 1894},
};

struct Method {
    const char* label;
    const char* program;  // in the bin folder, or an absolute host path
    const char* options;
};
const Method methods[] = {
    {"Implode", "pkzip.exe", "-ex"},   {"Shrink", "pkzip.exe", "-es"},    {"Reduce1", "pkzip09.exe", "-ea1"},
    {"Reduce2", "pkzip09.exe", "-ea2"}, {"Reduce3", "pkzip09.exe", "-ea3"}, {"Reduce4", "pkzip09.exe", "-ea4"},
};

long size_of(const std::string& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<long>(size);
}

// Runs the program in a child of this process and gives the peak resident
// memory of the program itself, in KB (-1 on failure).
long peak_memory_kb(const std::string& program, const std::string& tail) {
    std::string result_file = fs::current_path().string() + "/peak.txt";
    pid_t child = fork();
    if (child == 0) {
        int code = dos::run_program(program_dos_path(program).c_str(), tail.c_str(), [](std::string_view) {});
        struct rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        std::ofstream(result_file) << (code == 0 ? usage.ru_maxrss : -1);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    long kb = -1;
    std::ifstream(result_file) >> kb;
    return kb;
}

// Random bytes, which no method makes smaller: every match search finds
// next to nothing, so what grows with the input alone shows.
void make_random_file(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    uint64_t state = 88172645463325252ull;
    for (uint64_t done = 0; done < bytes;) {
        for (char& c : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state >> 32);
        }
        std::size_t piece =
            static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), bytes - done));
        out.write(chunk.data(), static_cast<std::streamsize>(piece));
        done += piece;
    }
}

// Mixed data: stretches of text, of random bytes, of zeros and of a short
// repeated pattern, in turn.
void make_mixed_file(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string text;
    for (const auto& entry : fs::directory_iterator(std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury")) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty()) {
        // The text stretches are taken modulo the text's size.
        std::printf("pkzip_bench: no corpus text in %s; the text stretches are spaces\n", TIGHTWRAP_TESTDATA_DIR);
        text = " ";
    }
    std::vector<char> chunk(1 << 20);
    uint32_t state = 1;
    for (uint64_t done = 0, n = 0; done < bytes; ++n) {
        switch (n % 4) {
            case 0:
                for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = text[(n * 7919 + i) % text.size()];
                break;
            case 1:
                for (char& c : chunk) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    c = static_cast<char>(state);
                }
                break;
            case 2:
                std::fill(chunk.begin(), chunk.end(), 0);
                break;
            default:
                for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = "ABCDEFGH\r\n"[i % 10];
                break;
        }
        std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), bytes - done));
        out.write(chunk.data(), static_cast<std::streamsize>(piece));
        done += piece;
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t big_mb = 0;
    std::string bin_dir;
    std::vector<std::string> own_files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--big", 5) == 0) {
            big_mb = argv[i][5] == '=' ? std::strtoull(argv[i] + 6, nullptr, 10) : 1024;
        } else if (std::strncmp(argv[i], "--bin=", 6) == 0) {
            bin_dir = fs::absolute(argv[i] + 6).string();
        } else {
            own_files.push_back(fs::absolute(argv[i]).string());
        }
    }
    // The program to run for a method: the build's own, or the one in --bin.
    auto program_of = [&](const Method& m) {
        return bin_dir.empty() ? std::string(m.program) : bin_dir + "/" + m.program;
    };
    char pattern[] = "/tmp/tw_pkzip_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no temporary directory\n");
        return 0;
    }
    std::string work = pattern;
    fs::current_path(work);
    dos::set_drive_table("C=" + work + ";Z=/");
    setenv("TIGHTWRAP_DRIVES", ("C=" + work + ";Z=/").c_str(), 1);

    std::map<std::string, long> totals;
    std::map<std::string, double> total_seconds;
    std::map<std::string, long> reference_totals;
    long best_total = 0;
    long reference_best_total = 0;
    std::printf("%-13s %-8s %9s %9s %8s   %s\n", "file", "method", "bytes", "reference", "seconds", "zip -9 bytes/seconds");
    for (const Reference& ref : references) {
        std::string source = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/" + ref.file;
        fs::copy_file(source, work + "/" + ref.file, fs::copy_options::overwrite_existing);
        fs::remove(work + "/z.zip");
        double zip_seconds = timed_run("/usr/bin/zip", std::string(" -q -9 z.zip ") + ref.file);
        long zip_bytes = size_of(work + "/z.zip");
        long best = -1;
        for (const Method& m : methods) {
            fs::remove(work + "/trial.zip");
            double seconds =
                timed_run(program_of(m), std::string(" -a ") + m.options + " trial " + ref.file);
            long bytes = size_of(work + "/trial.zip");
            long reference = std::string(m.label) == "Implode" ? ref.pk_implode
                             : std::string(m.label) == "Shrink" ? std::min(ref.pk_shrink, ref.other_shrink)
                             : std::string(m.label) == "Reduce4" ? ref.other_reduce4
                                                                 : 0;
            char reference_text[24] = "-";
            if (reference > 0) {
                std::snprintf(reference_text, sizeof reference_text, "%ld", reference);
            }
            std::printf("%-13s %-8s %9ld %9s %8.3f   %ld / %.3f\n", ref.file, m.label, bytes, reference_text, seconds,
                        zip_bytes, zip_seconds);
            totals[m.label] += bytes;
            reference_totals[m.label] += reference;
            total_seconds[m.label] += seconds;
            if (bytes > 0 && (best < 0 || bytes < best)) {
                best = bytes;
            }
        }
        totals["zip -9"] += zip_bytes;
        reference_totals["zip -9"] += ref.deflate9;
        total_seconds["zip -9"] += zip_seconds;
        best_total += best;
        reference_best_total += std::min({ref.pk_implode, ref.pk_shrink, ref.other_shrink, ref.other_reduce4});
        fs::remove(work + "/" + ref.file);
        std::fflush(stdout);
    }
    std::printf("\ntotals\n");
    for (const auto& [label, bytes] : totals) {
        std::printf("  %-8s %9ld bytes %8.3f s   reference %ld\n", label.c_str(), bytes, total_seconds[label],
                    reference_totals[label]);
    }
    std::printf("  best legacy entry per file, summed: %ld (reference 763,636; computed from the table %ld)\n",
                best_total, reference_best_total);

    if (!own_files.empty()) {
        // Each file is copied under a short DOS name, so that the stored
        // archive's size is plain: headers of 30 + 46 + 22 bytes, the name
        // twice, the file.
        std::printf("\nfiles of your own\n%-13s %-8s %9s %9s %8s   %s\n", "file", "method", "bytes",
                    "stored", "seconds", "name");
        std::map<std::string, long> own_totals;
        std::map<std::string, double> own_seconds;
        std::map<std::string, int> own_larger;
        long stored_total = 0;
        long own_best_total = 0;
        for (std::size_t n = 0; n < own_files.size(); ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "F%04u.DAT", static_cast<unsigned>(n % 10000));
            std::error_code error;
            fs::copy_file(own_files[n], work + "/" + name, fs::copy_options::overwrite_existing,
                          error);
            if (error) {
                std::printf("%-13s cannot be read: %s\n", name, own_files[n].c_str());
                continue;
            }
            long stored = 30 + 46 + 22 + 2 * static_cast<long>(std::strlen(name)) +
                          size_of(work + "/" + name);
            stored_total += stored;
            long best = -1;
            for (const Method& m : methods) {
                fs::remove(work + "/trial.zip");
                double seconds =
                    timed_run(program_of(m), std::string(" -a ") + m.options + " trial " + name);
                long bytes = size_of(work + "/trial.zip");
                std::printf("%-13s %-8s %9ld %9ld %8.3f   %s\n", name, m.label, bytes, stored,
                            seconds, own_files[n].c_str());
                own_totals[m.label] += bytes;
                own_seconds[m.label] += seconds;
                own_larger[m.label] += bytes > stored ? 1 : 0;
                if (bytes > 0 && (best < 0 || bytes < best)) {
                    best = bytes;
                }
            }
            own_best_total += best;
            fs::remove(work + "/" + name);
            std::fflush(stdout);
        }
        std::printf("\ntotals of your own files (stored: %ld bytes)\n", stored_total);
        for (const auto& [label, bytes] : own_totals) {
            std::printf("  %-8s %9ld bytes %8.3f s   larger than stored: %d of %zu\n",
                        label.c_str(), bytes, own_seconds[label], own_larger[label],
                        own_files.size());
        }
        std::printf("  best legacy entry per file, summed: %ld\n", own_best_total);
    }

    if (big_mb > 0) {
        std::string big = work + "/BIG.DAT";
        struct BigInput {
            const char* kind;
            void (*make)(const std::string& path, uint64_t bytes);
        };
        for (const BigInput& input : {BigInput{"random", make_random_file}, BigInput{"mixed", make_mixed_file}}) {
            input.make(big, big_mb << 20);
            std::printf("\npeak memory on %llu MB of %s data\n",
                        static_cast<unsigned long long>(big_mb), input.kind);
            for (const Method& m : methods) {
                fs::remove(work + "/trial.zip");
                auto start = std::chrono::steady_clock::now();
                long kb = peak_memory_kb(program_of(m),
                                         std::string(" -a ") + m.options + " trial BIG.DAT");
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf("  %-12s %-8s %8ld KB %9.1f s %12ld bytes\n", m.program, m.label, kb,
                            seconds, size_of(work + "/trial.zip"));
                std::fflush(stdout);
            }
        }
        fs::remove(work + "/trial.zip");
        timed_run("pkzip.exe", " -a -es trial BIG.DAT");
        long kb = peak_memory_kb("pkunzip.exe", " -t trial.zip");
        std::printf("  %-12s %-8s %8ld KB\n", "pkunzip.exe", "-t", kb);
    }
    fs::current_path("/");
    fs::remove_all(work);
    return 0;
}
