// DOS process services over posix_spawn.
//
// Choices of this layer: the command tail is split on blanks and tabs, runs
// of them counting as one, with no quoting (DOS names hold no blanks); the
// child's argv[0] is the host path of the program. The child's standard input
// is /dev/null, so that a program that asks a question ends instead of
// waiting on a console nobody watches; its standard output and standard error
// share one pipe, read here and handed to the sink as they arrive. The child
// starts with an empty signal mask and the default action for the signals
// that this process catches or holds back. A signal's end gives the
// completion code 256 + the signal's number, so that its low byte is never 0.
#include "dos/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/device.h"
#include "dos/drives.h"

extern char** environ;

namespace dos {
namespace {

void report(const OutputSink& sink, const char* program, const char* reason) {
    if (!sink) return;
    std::string line = "Cannot run ";
    line += program;
    line += ": ";
    line += reason;
    line += "\r\n";
    sink(line);
}

std::vector<std::string> split_tail(const char* tail) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = tail; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The environment of a child: this one's, with the drive table of this
// process in place of any inherited one, and the console mark when this
// process's output is a console (its callers show the child's output there).
std::vector<std::string> child_environment() {
    static constexpr char drives_key[] = "TIGHTWRAP_DRIVES=";
    const std::string console_key = std::string(console_pipe_variable) + "=";
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, drives_key, sizeof drives_key - 1) != 0 &&
            std::strncmp(*e, console_key.c_str(), console_key.size()) != 0)
            entries.emplace_back(*e);
    entries.push_back(drives_key + drive_table_text());
    if (stdout_is_console()) entries.push_back(console_key + "1");
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Empty when the file can be run here, else the reason it cannot.
const char* not_runnable(const std::string& host_path) {
    struct stat info {};
    if (::stat(host_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "no such program file";
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "the file cannot be read";
    char magic[2] = {0, 0};
    ssize_t got = ::read(fd, magic, sizeof magic);
    ::close(fd);
    if (got == 2 && (std::memcmp(magic, "MZ", 2) == 0 || std::memcmp(magic, "ZM", 2) == 0))
        return "a DOS executable, not a program for this host";
    if (::access(host_path.c_str(), X_OK) != 0) return "not a program for this host (not executable)";
    return nullptr;
}

}  // namespace

int run_program(const char* program, const char* tail, const OutputSink& sink) {
    if (program == nullptr) return -1;
    if (tail == nullptr) tail = "";
    if (std::strlen(tail) > max_command_tail) {
        report(sink, program, "command tail longer than 125 characters");
        return -1;
    }

    std::string host_path;
    if (resolve_path(program, Lookup::existing, host_path) != 0) {
        report(sink, program, "no such program file");
        return -1;
    }
    if (const char* reason = not_runnable(host_path)) {
        report(sink, program, reason);
        return -1;
    }

    std::vector<std::string> arg_texts{host_path};
    for (auto& word : split_tail(tail)) arg_texts.push_back(word);
    std::vector<std::string> env_texts = child_environment();
    std::vector<char*> child_argv = pointers(arg_texts);
    std::vector<char*> child_envp = pointers(env_texts);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        report(sink, program, "no pipe for its output");
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    int spawn_error = posix_spawn(&child, host_path.c_str(), &actions, &attributes,
                                  child_argv.data(), child_envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (spawn_error != 0) {
        ::close(pipe_fds[0]);
        report(sink, program,
               spawn_error == ENOEXEC ? "not a program for this host" : std::strerror(spawn_error));
        return -1;
    }

    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
            if (sink) sink(std::string_view(buffer, static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 256 + (WTERMSIG(status) & 0xFF);
    return -1;
}

}  // namespace dos
