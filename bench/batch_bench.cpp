// A collection of 26 ZIPs in nested folders, each /R once, two ways: one run
// after another with all processors each (TIGHTWRAP_JOBS unset), and four
// runs at once through GNU parallel with TIGHTWRAP_JOBS=4. Prints both wall
// times, their ratio, the savings the runs' closing lines add up to, and
// whether the two ways made the same ZIPs. Needs zip and parallel; prints
// figures and never fails.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int zip_count = 26;

// Runs the command through the system shell and hands back the raw wait status, not a plain exit
// code. Callers only compare it with 0, which means the command ran and exited 0.
int shell(const std::string& command) { return std::system(command.c_str()); }

// The status is dropped, so a command that fails still yields a time.
double timed(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    shell(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A log that cannot be opened counts as 0.
long long sum_saved(const std::string& log) {
    long long total = 0;
    FILE* in = std::fopen(log.c_str(), "r");
    if (in == nullptr) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        long long before = 0, after = 0, saved = 0;
        // A result of 3 means all three numbers were parsed, so other lines of the log add
        // nothing. "ZIP file: 1000 bytes before, 900 bytes after; 100 bytes saved." adds 100.
        if (std::sscanf(line, "ZIP file: %lld bytes before, %lld bytes after; %lld bytes saved.", &before,
                        &after, &saved) == 3)
            total += saved;
    }
    std::fclose(in);
    return total;
}

}  // namespace

int main() {
    const std::string corpus = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury";
    const std::string bin = TIGHTWRAP_BIN_DIR;
    const std::string root = "/tmp/tw_batch_bench_" + std::to_string(getpid());
    const std::vector<std::string> files = {"alice29.txt", "asyoulik.txt", "cp.html",     "fields.c",
                                            "grammar.lsp", "lcet10.txt",   "plrabn12.txt", "sum",
                                            "xargs.1",     "ptt5"};
    if (shell("command -v parallel >/dev/null && command -v zip >/dev/null") != 0) {
        std::printf("batch_bench: needs GNU parallel and Info-ZIP zip\n");
        return 0;
    }
    shell("rm -rf '" + root + "' && mkdir -p '" + root + "/one-by-one'");
    for (int i = 0; i < zip_count; ++i) {
        // The pair of remainders repeats every 12, so ZIPs 0, 12 and 24 share area0/shelf0; the
        // number in the SET name keeps them apart.
        const std::string dir = root + "/one-by-one/area" + std::to_string(i % 4) + "/shelf" +
                                std::to_string(i % 3);
        std::string members;
        for (int k = 0; k < 2; ++k)
            members += " '" + files[static_cast<std::size_t>(i + 3 * k) % files.size()] + "'";
        // Changing to the corpus first stores the members under bare names; the ZIP's own path is
        // absolute, so it still resolves there.
        shell("mkdir -p '" + dir + "' && cd '" + corpus + "' && zip -q -9 -X '" + dir + "/SET" +
              std::to_string(i) + ".ZIP'" + members);
    }
    // Copied before either run, so both ways start from identical ZIPs.
    shell("cp -r '" + root + "/one-by-one' '" + root + "/at-once'");
    const std::string path = "export PATH=\"" + bin + ":$PATH\"; unset TIGHTWRAP_DRIVES; ";

    // The inner parentheses confine each cd to a subshell; without them the next relative path
    // from find would no longer resolve.
    const double one_by_one = timed(
        path + "unset TIGHTWRAP_JOBS; cd '" + root + "/one-by-one' && find . -name '*.ZIP' | sort | " +
        "while read -r zip; do (cd \"$(dirname \"$zip\")\" && tightwrap \"$(basename \"$zip\")\" /R); done " +
        "> '" + root + "/one-by-one.log' 2>&1");
    // The jobs inherit TIGHTWRAP_JOBS from parallel; {//} is a ZIP's directory and {/} its base
    // name.
    const double at_once = timed(path + "cd '" + root + "/at-once' && find . -name '*.ZIP' | " +
                                 "TIGHTWRAP_JOBS=4 parallel --will-cite -j4 --joblog '" + root +
                                 "/joblog' 'cd {//} && tightwrap {/} /R' > '" + root + "/at-once.log' 2>&1");
    // The logs lie beside the two trees, not inside them, so only the ZIPs are compared.
    const bool same = shell("diff -r '" + root + "/one-by-one' '" + root + "/at-once' >/dev/null") == 0;
    // The job log's first line is a heading, hence NR > 1; field 7 is a job's exit value.
    const bool all_done =
        shell("awk 'NR > 1 && $7 != 0 { bad = 1 } END { exit bad }' '" + root + "/joblog'") == 0;

    std::printf("batch_bench: %d ZIPs, /R each, %ld processors\n", zip_count, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  one after another, all processors each:   %7.2f s, %lld bytes saved\n", one_by_one,
                sum_saved(root + "/one-by-one.log"));
    std::printf("  parallel -j4, TIGHTWRAP_JOBS=4:           %7.2f s, %lld bytes saved\n", at_once,
                sum_saved(root + "/at-once.log"));
    // Below 1 means four at once was faster: 6 s against 8 s prints 0.750.
    std::printf("  ratio (at once / one after another):      %7.3f\n", at_once / one_by_one);
    std::printf("  every job exit 0: %s; the same ZIPs both ways: %s\n", all_done ? "yes" : "NO",
                same ? "yes" : "NO");
    // Must come last, since sum_saved reads the logs from this directory.
    shell("rm -rf '" + root + "'");
    return 0;
}
