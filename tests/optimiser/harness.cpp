#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dos/drives.h"

extern char** environ;

Sandbox::Sandbox() {
    // A long name, so that every run finds the archivers through an alias
    // (Z:\tmp\TW_~xxxx\bin), beside the folders other tests add to /tmp.
    char pattern[] = "/tmp/tw_sandbox_XXXXXX";
    // mkdtemp fills in the X's of pattern in place, so pattern is the real path afterwards. A
    // throw here leaves nothing to remove, as the destructor does not run for an object that was
    // not constructed.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root = pattern;
    c = root + "/c";
    d = root + "/d";
    bin = root + "/bin";
    log = root + "/standin.log";
    for (const std::string& dir : {c, d, bin}) mkdir(dir.c_str(), 0755);
    const std::string standin = read_file(OPTIMISER_STANDIN);
    for (const char* name : {"pkzip.exe", "pkzip09.exe", "pkzip2.exe", "pkunzip.exe"}) {
        std::string path = bin + "/" + name;
        write_file(path, standin);
        chmod(path.c_str(), 0755);
    }
}

Sandbox::~Sandbox() {
    // Write permission comes back first, since rm cannot empty a directory that a test made
    // read-only. Setting TW_KEEP_SANDBOX to any value, even an empty one, keeps the tree for
    // inspection.
    if (std::getenv("TW_KEEP_SANDBOX") == nullptr) shell("chmod -R u+w '" + root + "'; rm -rf '" + root + "'");
}

void Sandbox::use_real_archivers() const {
    for (const char* name : {"pkzip.exe", "pkzip09.exe", "pkzip2.exe", "pkunzip.exe"}) {
        std::string path = bin + "/" + name;
        write_file(path, read_file(std::string(TIGHTWRAP_BIN_DIR) + "/" + name));
        chmod(path.c_str(), 0755);
    }
}

std::string Sandbox::drives() const { return "C=" + c + ";D=" + d + ";Z=/"; }

std::vector<std::string> Sandbox::log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Sandbox::trial_methods() const {
    std::vector<std::string> methods;
    for (const std::string& line : log_lines()) {
        std::size_t at = line.find(" -e");
        // The pkzip2 test must come first, because the shorter prefix below matches those lines
        // too. Lines of pkunzip match neither.
        if (line.rfind("pkzip2 ", 0) == 0)
            methods.push_back("DX");
        else if (line.rfind("pkzip", 0) == 0 && at != std::string::npos)
            methods.push_back(line.substr(at + 2, line.find(' ', at + 1) - at - 2));
    }
    for (std::string& m : methods)
        for (char& ch : m) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return methods;
}

int Sandbox::running_archivers() const {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        // readlink writes no terminating zero, hence the byte kept free for it. It fails for a
        // process that has just ended or may not be inspected, and such a process is not counted.
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        // The slash keeps a sibling folder whose name merely begins like bin from matching.
        if (std::string(target).rfind(bin + "/", 0) == 0) ++count;
    }
    closedir(proc);
    return count;
}

pid_t Sandbox::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& cwd) const {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // A make that runs the tests has its jobserver in MAKEFLAGS: the
        // program under test gets only what a test gives it.
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("TIGHTWRAP_", 0) == 0 ||
            entry.rfind("STANDIN_", 0) == 0 || entry.rfind("MAKEFLAGS=", 0) == 0 ||
            entry.rfind("MFLAGS=", 0) == 0)
            continue;
        environment.push_back(entry);
    }
    // A variable that `env` gives replaces the sandbox's own.
    auto given = [&env](const std::string& name) {
        for (const std::string& e : env)
            if (e.rfind(name + "=", 0) == 0) return true;
        return false;
    };
    if (!given("PATH")) environment.push_back("PATH=" + bin + ":/usr/bin:/bin");
    if (!given("TIGHTWRAP_DRIVES")) environment.push_back("TIGHTWRAP_DRIVES=" + drives());
    environment.push_back("STANDIN_LOG=" + log);
    for (const std::string& e : env) environment.push_back(e);

    std::string program = std::string(TIGHTWRAP_BIN_DIR) + "/tightwrap";
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::string out_path = root + "/output.txt";
    std::string dir = cwd.empty() ? c : cwd;

    pid_t pid = fork();
    // The child leaves only through execve or _exit, so it never runs the test program's exit
    // handlers or flushes its copied buffers. Status 126 means the start directory could not be
    // entered, 127 that the program could not be executed.
    if (pid == 0) {
        std::vector<char*> argv_list, env_list;
        for (std::string& a : argv_text) argv_list.push_back(a.data());
        argv_list.push_back(nullptr);
        for (std::string& e : environment) env_list.push_back(e.data());
        env_list.push_back(nullptr);
        // Each start truncates the same output file, so read it before the next one.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        // Both descriptors share one file offset, so standard output and error land in the order
        // written and do not overwrite each other.
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv_list.data(), env_list.data());
        _exit(127);
    }
    return pid;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& cwd) const {
    pid_t pid = start(args, env, cwd);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    // A child killed by SIGKILL (9) gives 137, which keeps a crash apart from small exit codes.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = read_file(root + "/output.txt");
    return result;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The parent directory must exist. Overwriting keeps a file's mode, while a new file gets no
    // execute bit, so programs need a chmod afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_file(const std::string& path) {
    // A missing file reads as an empty string; use exists() to tell the two apart.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting by bytes lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    // A shell ended by a signal, or one that could not be started, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Runs a command and returns its status and output.
int capture(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when every line that mentions `marker` also mentions "reduce" (the
// tools name the method of a skipped entry).
bool only_reduce_skipped(const std::string& output, const std::string& marker) {
    std::istringstream lines(output);
    bool any = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(marker) == std::string::npos) continue;
        any = true;
        std::string lower = line;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("reduce") == std::string::npos) return false;
    }
    // With no marker line at all the answer is false, so a skip that the tool did not explain does
    // not pass.
    return any;
}

}  // namespace

bool unzip_test(const std::string& zip) {
    std::string output;
    int status = capture("unzip -t '" + zip + "'", output);
    if (status == 0) return true;
    // Status 81 alone is not enough: an entry skipped for any method other than Reduce fails the
    // archive.
    return status == 81 && output.find("No errors detected") != std::string::npos &&
           only_reduce_skipped(output, "not supported");
}

bool sevenzip_test(const std::string& zip) {
    std::string output;
    int status = capture("7zz t '" + zip + "'", output);
    // A non-zero status passes only if the output names an unsupported method, so a tool that
    // could not be started fails here.
    if (status == 0) return true;
    // 7-Zip names the entry, not the method: the caller's Reduce entries are
    // the only ones it may call unsupported.
    return output.find("Data Error") == std::string::npos && output.find("CRC Failed") == std::string::npos &&
           output.find("Unsupported Method") != std::string::npos;
}

std::vector<std::string> zip_names(const std::string& zip) {
    std::vector<std::string> names;
    // Names keep the order zipinfo prints, which the ReZIP test relies on. An unreadable archive
    // gives an empty list.
    FILE* pipe = popen(("zipinfo -1 '" + zip + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name = line;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        names.push_back(name);
    }
    pclose(pipe);
    return names;
}

std::string unzip_member(const std::string& zip, const std::string& name) {
    std::string out;
    // unzip takes the member name as a wildcard pattern, so brackets and asterisks in it are not
    // literal. A member that is not found gives the same empty string as an empty one.
    FILE* pipe = popen(("unzip -p '" + zip + "' '" + name + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::vector<ZipEntryInfo> listing(const std::string& zip) {
    // This replaces the drive table of the whole test process. The program under test is
    // unaffected, as it gets its table through TIGHTWRAP_DRIVES.
    dos::set_drive_table("Z=/");
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The
    // caller therefore goes on after a failure and should check the size before indexing.
    EXPECT_EQ(read_zip_listing(("Z:" + zip).c_str(), entries, comment), 0) << zip;
    return entries;
}
