// A full /B /D run over the Canterbury corpus, timed twice in a row: one
// trial at a time (TIGHTWRAP_JOBS=1) and with TIGHTWRAP_JOBS unset (as many
// at once as the program may use processors), with the ratio of the two wall
// times and the processor count. Each run is the program's own entry path in
// a child process, with one last exit handler that reports the archivers'
// CPU time and peak memory (RUSAGE_CHILDREN) and the optimiser's own
// (RUSAGE_SELF). Then every method alone on the corpus's biggest file: the
// slowest of these single runs is the floor of the wall time on a machine
// with processors to spare. Prints figures; never fails.
//
// Run it under `taskset -c 0,1` for the figures of a two-processor machine.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "dos/drives.h"
#include "front/fatal.h"
#include "front/front.h"
#include "optimiser/optimiser.h"
#include "program_runs.h"

namespace {

std::string report_path;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

void report_usage() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::ofstream out(report_path);
    out << seconds(self.ru_utime) + seconds(self.ru_stime) << ' '
        << seconds(children.ru_utime) + seconds(children.ru_stime) << ' ' << self.ru_maxrss << ' '
        << children.ru_maxrss << '\n';
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void copy_file_to(const std::string& from, const std::string& to, mode_t mode) {
    std::ofstream(to, std::ios::binary) << slurp(from);
    chmod(to.c_str(), mode);
}

const std::vector<std::string> corpus{"alice29.txt", "asyoulik.txt", "cp.html",    "fields.c",
                                      "grammar.lsp", "kennedy.xls",  "lcet10.txt", "plrabn12.txt",
                                      "ptt5",        "sum",          "xargs.1"};

struct RunFigures {
    int status = -1;
    double wall_s = 0, self_s = 0, children_s = 0;
    long self_peak_kb = 0, archiver_peak_kb = 0;
    std::string zip;
};

// One /B /D run in `c` (with /2 when `deflate`), with TIGHTWRAP_JOBS set to
// `jobs` ("" leaves it unset).
RunFigures run_optimiser(const std::string& c, const std::string& bin, const std::string& jobs,
                         bool deflate = false) {
    unlink((c + "/BENCH.ZIP").c_str());
    RunFigures figures;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(c.c_str()) != 0) _exit(126);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        unsetenv("TIGHTWRAP_DRIVES");
        if (jobs.empty())
            unsetenv("TIGHTWRAP_JOBS");
        else
            setenv("TIGHTWRAP_JOBS", jobs.c_str(), 1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char program[] = "tightwrap", zip[] = "BENCH.ZIP", both[] = "/B", dumb[] = "/D",
             two[] = "/2";
        char* argv[] = {program, zip, both, dumb, deflate ? two : nullptr, nullptr};
        int argc = deflate ? 5 : 4;
        dos::init_drives();
        screen_init();
        register_exit_handler(report_usage);  // registered first, so it runs last
        run_front_end(argc, argv);
        start_optimiser();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    figures.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream(report_path) >> figures.self_s >> figures.children_s >> figures.self_peak_kb >>
        figures.archiver_peak_kb;
    figures.zip = slurp(c + "/BENCH.ZIP");
    return figures;
}

void print_run(const char* label, const RunFigures& f, int jobs) {
    const double total = f.self_s + f.children_s;
    std::printf("  %s\n", label);
    std::printf("    exit status          %d\n", f.status);
    std::printf("    wall clock           %.3f s\n", f.wall_s);
    // Below 100 % the archivers waited for processors (other load, or no
    // trial ready to run).
    std::printf("    processor use        %.0f %% of %d processor(s) busy with archivers\n",
                f.wall_s > 0 ? 100.0 * f.children_s / (f.wall_s * jobs) : 0.0, jobs);
    std::printf(
        "    archivers (children) %.3f s CPU, largest %.1f MB resident (goal: at most 64 MB)\n",
        f.children_s, static_cast<double>(f.archiver_peak_kb) / 1024.0);
    std::printf("    optimiser (self)     %.3f s CPU, %.1f MB resident\n", f.self_s,
                static_cast<double>(f.self_peak_kb) / 1024.0);
    std::printf("    optimiser share      %.2f %% of the CPU time (goal: under 5 %%)\n",
                total > 0 ? 100.0 * f.self_s / total : 0.0);
}

struct SingleRun {
    const char* program;
    const char* option;
    const char* name;
};

// Each method alone on `name` in `c`, as a trial runs it; the slowest time.
double slowest_single_run(const std::string& c, const std::string& name, std::string& which) {
    if (chdir(c.c_str()) != 0 || dos::set_drive_table("C=" + c + ";Z=/") != 0) return -1;
    std::ofstream(c + "/trialrun.002", std::ios::binary) << "C:\\" << name << "\r\n";
    const SingleRun runs[] = {
        {"pkzip.exe", "-ex", "Imploding"},
        {"pkzip.exe", "-es", "Shrinking"},
        {"pkzip09.exe", "-ea4 -eb4", "Reducing level 4"},
        {"pkzip09.exe", "-ea3 -eb3", "Reducing level 3"},
        {"pkzip09.exe", "-ea2 -eb2", "Reducing level 2"},
        {"pkzip09.exe", "-ea1 -eb1", "Reducing level 1"},
    };
    double slowest = 0;
    for (const SingleRun& run : runs) {
        unlink((c + "/trialrun.zip").c_str());
        double s = bench_support::timed_run(
            run.program, std::string(" -a  ") + run.option + " trialrun @trialrun.002");
        std::printf("    %-17s %.3f s%s\n", run.name, s < 0 ? -s : s, s < 0 ? " (FAILED)" : "");
        if (s > slowest) {
            slowest = s;
            which = run.name;
        }
    }
    unlink((c + "/trialrun.zip").c_str());
    unlink((c + "/trialrun.002").c_str());
    return slowest;
}

// The compressed size and method (8 Deflated, else 0) of each entry, in
// order, from the central directory (Info-ZIP's zipinfo -l).
std::vector<std::pair<long long, int>> entry_bytes_of(const std::string& zip_path) {
    std::vector<std::pair<long long, int>> entries;
    std::FILE* pipe = popen(("zipinfo -l '" + zip_path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return entries;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char perms[16], version[16], host[16], type[16], method[16];
        long long size = 0, csize = 0;
        if (std::sscanf(line, "%15s %15s %15s %lld %15s %lld %15s", perms, version, host, &size, type,
                        &csize, method) == 7 &&
            perms[0] == '-') {
            entries.emplace_back(csize, std::strncmp(method, "def", 3) == 0 ? 8 : 0);
        }
    }
    pclose(pipe);
    return entries;
}

// /2 /B /D against advzip -z -4 on a zip -9 ZIP of the same files: sizes,
// each Deflated entry against advzip's, and the wall times side by side.
void deflate_figures(const std::string& c, const std::string& bin, const std::string& root, int jobs) {
    std::printf("optimiser_bench: /2 /B /D over the same corpus, %d at once\n", jobs);
    const RunFigures two = run_optimiser(c, bin, "", true);
    print_run("TIGHTWRAP_JOBS unset, /2 /B /D", two, jobs);
    const std::string ours = root + "/TWO.ZIP", adv = root + "/ADV.ZIP";
    std::ofstream(ours, std::ios::binary) << two.zip;
    std::printf("  /2 /B /D ZIP         %zu bytes (goal: at most 650,000)\n", two.zip.size());
    if (std::system("command -v advzip >/dev/null && command -v zip >/dev/null") != 0) {
        std::printf("  advzip or zip is not installed: no comparison\n");
        return;
    }
    std::string files;
    for (const std::string& name : corpus) files += " '" + c + "/" + name + "'";
    std::system(("zip -q -9 -j '" + adv + "'" + files).c_str());
    auto start = std::chrono::steady_clock::now();
    std::system(("advzip -q -z -4 '" + adv + "'").c_str());
    const double adv_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::pair<long long, int>> ours_entries = entry_bytes_of(ours),
                                                 adv_entries = entry_bytes_of(adv);
    std::printf("  advzip -z -4 ZIP     %lld bytes, %.3f s; /2 /B /D took %.3f s (goal: no longer)\n",
                static_cast<long long>(slurp(adv).size()), adv_s, two.wall_s);
    int larger = 0;
    for (std::size_t i = 0; i < ours_entries.size() && i < adv_entries.size(); ++i) {
        const bool deflated = ours_entries[i].second == 8;
        const bool is_larger = deflated && ours_entries[i].first > adv_entries[i].first;
        std::printf("    %-13s %8lld bytes %-9s advzip %8lld%s\n", corpus[i].c_str(),
                    ours_entries[i].first, deflated ? "Deflated" : "legacy", adv_entries[i].first,
                    is_larger ? "  LARGER" : "");
        if (is_larger) ++larger;
    }
    std::printf("  Deflated entries larger than advzip's: %d\n", larger);
    std::fflush(stdout);
    std::system(("unzip -t '" + ours + "' | tail -n 2 | sed 's/^/  unzip -t: /'").c_str());
    std::system(("7zz t '" + ours + "' | grep -E 'Everything|Errors|Unsupported' | sed 's/^/  7zz t: /'").c_str());
}

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/TBXXXXXX";  // a DOS name as it stands
    if (mkdtemp(pattern) == nullptr) {
        std::printf("optimiser_bench: no temporary directory\n");
        return 0;
    }
    const std::string root = pattern, c = root + "/c", bin = root + "/bin";
    mkdir(c.c_str(), 0755);
    mkdir(bin.c_str(), 0755);
    for (const char* program : {"pkzip.exe", "pkzip09.exe", "pkzip2.exe", "pkunzip.exe"})
        copy_file_to(std::string(TIGHTWRAP_BIN_DIR) + "/" + program, bin + "/" + program, 0755);
    long long source_bytes = 0;
    std::string biggest;
    std::size_t biggest_bytes = 0;
    for (const std::string& name : corpus) {
        copy_file_to(std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/" + name,
                     c + "/" + name, 0644);
        const std::size_t bytes = slurp(c + "/" + name).size();
        source_bytes += static_cast<long long>(bytes);
        if (bytes > biggest_bytes) {
            biggest_bytes = bytes;
            biggest = name;
        }
    }
    report_path = root + "/usage.txt";

    const int processors = usable_processors();
    std::printf(
        "optimiser_bench: /B /D over the Canterbury corpus (%zu files, %lld bytes), %d "
        "processor(s)\n",
        corpus.size(), source_bytes, processors);
    const RunFigures alone = run_optimiser(c, bin, "1");
    print_run("TIGHTWRAP_JOBS=1 (one trial at a time)", alone, 1);
    const RunFigures all = run_optimiser(c, bin, "");
    const int jobs = std::min(processors, max_trial_jobs);
    char label[96];
    std::snprintf(label, sizeof label, "TIGHTWRAP_JOBS unset (%d at once)", jobs);
    print_run(label, all, jobs);
    const double ratio = alone.wall_s > 0 ? all.wall_s / alone.wall_s : 0.0;
    std::printf(
        "  wall-time ratio      %.3f (unset / 1; goal: at most 0.25 with 8 or more processors, 0.6 "
        "with 2)\n",
        ratio);
    std::printf("  the two ZIPs         %s\n",
                alone.zip == all.zip && !all.zip.empty() ? "identical byte for byte" : "DIFFER");

    std::printf("  each method alone on %s (%zu bytes):\n", biggest.c_str(), biggest_bytes);
    std::string slowest_name;
    const double slowest = slowest_single_run(c, biggest, slowest_name);
    std::printf(
        "  slowest single run   %.3f s (%s); wall time unset is %.2f times it (goal: at most 1.2 "
        "with processors to spare)\n",
        slowest, slowest_name.c_str(), slowest > 0 ? all.wall_s / slowest : 0.0);

    const long long zip_bytes = static_cast<long long>(all.zip.size());
    std::printf("  BENCH.ZIP            %lld bytes (%.2f %% of the sources)\n", zip_bytes,
                source_bytes > 0 ? 100.0 * static_cast<double>(zip_bytes) / static_cast<double>(source_bytes) : 0.0);
    // The result checked by Info-ZIP, and every entry extracted by pkunzip.exe
    // (it reads the Reduce entries too) against its source.
    const std::string zip = root + "/BENCH.ZIP", out = root + "/extract";
    std::ofstream(zip, std::ios::binary) << all.zip;
    // (Info-ZIP skips Reduce entries, so its own summary line is shown.)
    std::fflush(stdout);
    std::system(("unzip -t '" + zip + "' | tail -n 2 | sed 's/^/  unzip -t: /'").c_str());
    mkdir(out.c_str(), 0755);
    std::system(("cd '" + out + "' && TIGHTWRAP_DRIVES='Z=/;C=" + out + "' '" + bin +
                 "/pkunzip.exe' 'Z:" + zip + "' >/dev/null 2>&1").c_str());
    // Entries are named as the DOS view shows their files (cp.html is
    // an alias such as CP~HZIC.HTM), so the contents are matched, not the names.
    std::vector<std::string> sources, extracted;
    for (const std::string& name : corpus) sources.push_back(slurp(c + "/" + name));
    std::FILE* listing = popen(("ls '" + out + "'").c_str(), "r");
    char line[256];
    while (listing != nullptr && std::fgets(line, sizeof line, listing) != nullptr) {
        std::string name = line;
        name.pop_back();
        extracted.push_back(slurp(out + "/" + name));
    }
    if (listing != nullptr) pclose(listing);
    std::sort(sources.begin(), sources.end());
    std::sort(extracted.begin(), extracted.end());
    std::printf("  pkunzip.exe extract  %s (%zu files)\n",
                sources == extracted ? "every entry identical to its source" : "MISMATCH", extracted.size());
    deflate_figures(c, bin, root, jobs);
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
