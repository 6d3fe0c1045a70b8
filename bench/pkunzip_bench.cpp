// Time of pkunzip.exe -t on archives of the whole Canterbury corpus, one per
// method (our pkzip.exe for Shrink and Implode, pkzip09.exe for Reduce 4,
// Info-ZIP zip -9 for Deflate), beside Info-ZIP unzip -t on the same archives
// in the same run (unzip reads no Reduce). Best of several runs.
//
// Usage: pkunzip_bench [runs]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dos/drives.h"
#include "program_runs.h"
#include "dos/process.h"

namespace fs = std::filesystem;

namespace {

using bench_support::timed_run;

// Keeps the smallest of the times, so a run slowed by other load does not count. A negative time
// from timed_run means failure and is handed back at once; std::min would otherwise take it for
// the best. With runs below 1 the loop is skipped and 1e9 comes back, so callers pass at least 1.
double best_of(int runs, const std::string& program, const std::string& tail) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double seconds = timed_run(program, tail);
        if (seconds < 0) {
            return seconds;
        }
        best = std::min(best, seconds);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max lifts that to 1: "abc" or "-3" means one
    // run, no argument means five.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/tw_pkunzip_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no temporary directory\n");
        return 0;
    }
    std::string work = pattern;
    // From here on the list file and the archives are named relative to this directory.
    fs::current_path(work);
    dos::set_drive_table("C=" + work + ";Z=/");
    // The same mapping as the table above, put where child processes inherit it.
    setenv("TIGHTWRAP_DRIVES", ("C=" + work + ";Z=/").c_str(), 1);
    // The same files in two forms: one name per CR LF line for the @corpus.lst arguments, and
    // space-separated for zip's command line.
    std::string list;
    std::string names;
    for (const auto& entry : fs::directory_iterator(std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury")) {
        std::string name = entry.path().filename().string();
        fs::copy_file(entry.path(), work + "/" + name);
        list += name + "\r\n";
        names += " " + name;
    }
    FILE* list_file = std::fopen("corpus.lst", "wb");
    std::fputs(list.c_str(), list_file);
    std::fclose(list_file);

    struct Archive {
        const char* method;
        const char* maker;
        std::string tail;
        bool unzip_reads;
    };
    const Archive archives[] = {
        {"Shrink", "pkzip.exe", " -a -es SHRINK @corpus.lst", true},
        {"Implode", "pkzip.exe", " -a -ex IMPLODE @corpus.lst", true},
        {"Reduce4", "pkzip09.exe", " -a -ea4 REDUCE4 @corpus.lst", false},
        {"Deflate", "/usr/bin/zip", " -q -9 DEFLATE.ZIP" + names, true},
    };
    std::printf("pkunzip -t versus unzip -t, best of %d runs, corpus of 2,810,784 bytes\n", runs);
    std::printf("%-8s %10s %12s %12s %8s\n", "method", "bytes", "pkunzip -t", "unzip -t", "ratio");
    for (const Archive& a : archives) {
        // Making the archive is not part of the figures; only its failure matters, and then the
        // other methods still run.
        if (timed_run(a.maker, a.tail) < 0) {
            std::printf("%-8s could not be made\n", a.method);
            continue;
        }
        // Must give the name used in the tail: "Reduce4" becomes REDUCE4.ZIP.
        std::string zip = std::string(a.method);
        for (char& c : zip) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        zip += ".ZIP";
        double ours = best_of(runs, "pkunzip.exe", " -t " + zip);
        double theirs = a.unzip_reads ? best_of(runs, "/usr/bin/unzip", " -tq " + zip) : 0;
        if (a.unzip_reads) {
            // A ratio above 1 means pkunzip.exe was slower: 0.030 s against 0.020 s prints 1.50.
            std::printf("%-8s %10lld %11.4fs %11.4fs %8.2f\n", a.method,
                        static_cast<long long>(fs::file_size(work + "/" + zip)), ours, theirs,
                        theirs > 0 ? ours / theirs : 0);
        } else {
            std::printf("%-8s %10lld %11.4fs %12s %8s\n", a.method,
                        static_cast<long long>(fs::file_size(work + "/" + zip)), ours, "-", "-");
        }
    }
    // Steps out of the work directory before deleting it.
    fs::current_path("/");
    fs::remove_all(work);
    return 0;
}
