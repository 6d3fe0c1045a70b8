// A full /B /D run over the Canterbury corpus, timed: the archivers' own CPU
// time (RUSAGE_CHILDREN of the run), the optimiser's (RUSAGE_SELF) and the
// wall clock. The run is the program's own entry path in a child process,
// with one last exit handler that reports the two figures. Prints figures;
// never fails.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "dos/drives.h"
#include "front/fatal.h"
#include "front/front.h"
#include "optimiser/optimiser.h"

namespace {

std::string report_path;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

void report_usage() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::ofstream out(report_path);
    out << seconds(self.ru_utime) + seconds(self.ru_stime) << ' '
        << seconds(children.ru_utime) + seconds(children.ru_stime) << '\n';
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
    for (const char* program : {"pkzip.exe", "pkzip09.exe", "pkunzip.exe"})
        copy_file_to(std::string(TIGHTWRAP_BIN_DIR) + "/" + program, bin + "/" + program, 0755);
    const std::vector<std::string> corpus{"alice29.txt", "asyoulik.txt", "cp.html", "fields.c",
                                          "grammar.lsp", "kennedy.xls", "lcet10.txt", "plrabn12.txt",
                                          "ptt5", "sum", "xargs.1"};
    long long source_bytes = 0;
    for (const std::string& name : corpus) {
        copy_file_to(std::string(TIGHTWRAP_SHARED_DIR) + "/corpus/canterbury/" + name, c + "/" + name, 0644);
        source_bytes += static_cast<long long>(slurp(c + "/" + name).size());
    }
    report_path = root + "/usage.txt";

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(c.c_str()) != 0) _exit(126);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        unsetenv("TIGHTWRAP_DRIVES");
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char program[] = "tightwrap", zip[] = "BENCH.ZIP", both[] = "/B", dumb[] = "/D";
        char* argv[] = {program, zip, both, dumb, nullptr};
        int argc = 4;
        dos::init_drives();
        screen_init();
        register_exit_handler(report_usage);  // registered first, so it runs last
        run_front_end(argc, argv);
        start_optimiser();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double self_s = 0, children_s = 0;
    std::ifstream(report_path) >> self_s >> children_s;
    long long zip_bytes = static_cast<long long>(slurp(c + "/BENCH.ZIP").size());
    double total = self_s + children_s;
    std::printf("optimiser_bench: /B /D over the Canterbury corpus (%zu files, %lld bytes)\n",
                corpus.size(), source_bytes);
    std::printf("  exit status          %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("  wall clock           %.3f s\n", wall);
    std::printf("  archivers (children) %.3f s CPU\n", children_s);
    std::printf("  optimiser (self)     %.3f s CPU\n", self_s);
    std::printf("  optimiser share      %.2f %% of the CPU time (goal: under 5 %%)\n",
                total > 0 ? 100.0 * self_s / total : 0.0);
    std::printf("  wall outside archivers %.2f %% (wall minus their CPU, over wall)\n",
                wall > 0 ? 100.0 * (wall - children_s) / wall : 0.0);
    std::printf("  BENCH.ZIP            %lld bytes (%.2f %% of the sources)\n", zip_bytes,
                source_bytes > 0 ? 100.0 * static_cast<double>(zip_bytes) / static_cast<double>(source_bytes) : 0.0);
    // The result checked by Info-ZIP, and every entry extracted by pkunzip.exe
    // (it reads the Reduce entries too) against its source.
    const std::string zip = c + "/BENCH.ZIP", out = root + "/extract";
    // (Info-ZIP skips Reduce entries, so its own summary line is shown.)
    std::fflush(stdout);
    std::system(("unzip -t '" + zip + "' | tail -n 2 | sed 's/^/  unzip -t: /'").c_str());
    mkdir(out.c_str(), 0755);
    std::system(("cd '" + out + "' && TIGHTWRAP_DRIVES='Z=/;C=" + out + "' '" + bin +
                 "/pkunzip.exe' 'Z:" + zip + "' >/dev/null 2>&1").c_str());
    // Entries are named as the DOS view shows their files (cp.html is
    // CP~1.HTM), so the contents are matched, not the names.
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
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
