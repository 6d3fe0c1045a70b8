// Figures of the host layer's DOS view on large directories: building the
// 8.3 view, a full directory search, resolving every found name (stored
// names and aliases) back to its host file, and the alias lookup alone on the
// directory's names listed once (what a resolution does besides listing).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/find.h"
#include "dos/names.h"

namespace {

// Times the DOS name layer on scratch directories of empty files, where only the names matter.
// main makes a temporary root and calls run for three directory sizes with four mixes of names
// each; run fills a directory, maps it as drive C, takes its timings and deletes it. The names
// collected by the search feed both the resolving pass and the alias pass, so the search has to
// come first.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Changes the working directory and the drive table for the whole process, since the found names
// are resolved as relative DOS paths.
void run(const std::string& root, int file_count, double long_share, bool shared_prefix) {
    std::string dir = root + "/d" + std::to_string(file_count);
    std::filesystem::create_directories(dir);
    // With 5000 files and a share of 0.5, indexes 0 to 2499 get long names and 2500 to 4999 short
    // ones.
    int long_count = static_cast<int>(file_count * long_share);
    for (int i = 0; i < file_count; ++i) {
        char name[64];
        if (i < long_count) {
            // A shared prefix puts every long name into one alias family.
            std::snprintf(name, sizeof name, shared_prefix ? "report number %05d.document" : "%05d report.document", i);
        } else {
            // F plus seven digits fills exactly eight characters, so these names already fit 8.3.
            std::snprintf(name, sizeof name, "F%07d.TXT", i);
        }
        int fd = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) close(fd);
    }
    if (chdir(dir.c_str()) != 0 || dos::set_drive_table("C=" + dir) != 0) return;

    auto start = std::chrono::steady_clock::now();
    auto view = dos::view_of_dir(dir);
    double view_ms = ms_since(start);

    start = std::chrono::steady_clock::now();
    std::vector<std::string> found;
    dos::FindData data;
    for (int r = dos::find_first("*.*", data); r == 0; r = dos::find_next(data)) found.push_back(data.name);
    double find_ms = ms_since(start);

    start = std::chrono::steady_clock::now();
    int resolved = 0;
    for (auto& name : found) {
        std::string host;
        if (dos::resolve_path(name.c_str(), dos::Lookup::existing, host) == 0) ++resolved;
    }
    double resolve_ms = ms_since(start);

    // Listed before the clock restarts, so the directory read stays out of the lookup time.
    std::vector<std::string> names = dos::names_of_dir(dir);
    start = std::chrono::steady_clock::now();
    int aliases = 0;
    for (auto& name : found) {
        std::string host;
        // None of the names created above contains a tilde, so one in a found name marks an alias.
        if (name.find('~') != std::string::npos && dos::host_name_of_alias(names, name, host))
            ++aliases;
    }
    double lookup_ms = ms_since(start);

    std::printf(
        "%6d files (%3.0f%% long names%s): view %8.2f ms, search %8.2f ms (%zu found), "
        "resolve all %9.2f ms (%d, %.1f us each), alias lookups %8.2f ms (%d, %.1f us each)\n",
        file_count, long_share * 100, shared_prefix ? ", one prefix" : "", view_ms, find_ms,
        found.size(), resolve_ms, resolved,
        found.empty() ? 0.0 : resolve_ms * 1000 / static_cast<double>(found.size()), lookup_ms,
        aliases, aliases == 0 ? 0.0 : lookup_ms * 1000 / aliases);
    // Step out of the directory before deleting it; the next run with the same count reuses its
    // name and must start empty.
    if (chdir(root.c_str()) != 0) return;
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tw_dos_bench_XXXXXX";
    char* root = mkdtemp(pattern);
    if (root == nullptr) return 0;
    for (int count : {100, 1000, 5000}) {
        run(root, count, 0.0, false);
        run(root, count, 1.0, false);
        run(root, count, 0.5, true);
        run(root, count, 1.0, true);
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %ld KiB\n", usage.ru_maxrss);
    if (chdir("/") == 0) std::filesystem::remove_all(root);
    return 0;
}
