// DOS process services over fork and exec.
//
// Choices of this layer: the command tail is split on blanks and tabs, runs
// of them counting as one, with no quoting (DOS names hold no blanks); the
// child's argv[0] is the host path of the program, its other arguments the
// UTF-8 forms of the CP437 words. The child's standard input
// is /dev/null, so that a program that asks a question ends instead of
// waiting on a console nobody watches; its standard output and standard error
// share one pipe, read here and handed to the sink as they arrive. The child
// starts with an empty signal mask and the default action for the signals
// that this process catches or holds back. A signal's end gives the
// completion code 256 + the signal's number, so that its low byte is never 0.
//
// Every child leads a process group of its own, so that stopping it stops
// whatever it started too, and a Ctrl-C at the terminal reaches this process
// alone, which then stops its children itself. A child is told to die with
// this process (PR_SET_PDEATHSIG): after a SIGKILL of this process no child
// runs on. A child is stopped with SIGKILL: what it was writing is thrown
// away by its caller in any case.
#include "dos/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/cp437.h"
#include "dos/device.h"
#include "dos/drives.h"
#include "dos/signals.h"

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

// The program file, open for the run: the descriptor it is run from, and
// whether it is a script, which is run by its path.
struct ProgramFile {
    int fd = -1;
    bool script = false;
    ~ProgramFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the program file and checks it. Returns nullptr when it can be run
// here, else the reason it cannot.
const char* open_program(const std::string& host_path, const FileIdentity* expected,
                         ProgramFile& file) {
    // Only a regular file is opened (a device is never touched), and without
    // waiting, should a FIFO have taken the file's place since.
    struct stat info {};
    if (::stat(host_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "no such program file";
    file.fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0) return "the file cannot be read";
    // Kept clear of the standard handles, which the child's are put on.
    if (file.fd < 3) {
        int moved = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 3);
        ::close(file.fd);
        file.fd = moved;
        if (file.fd < 0) return "the file cannot be read";
    }
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "no such program file";
    if (expected != nullptr && (static_cast<uint64_t>(info.st_dev) != expected->device ||
                                static_cast<uint64_t>(info.st_ino) != expected->inode)) {
        return "its path now leads to another file than the program found";
    }
    char magic[2] = {0, 0};
    ssize_t got = ::pread(file.fd, magic, sizeof magic, 0);
    if (got == 2 && (std::memcmp(magic, "MZ", 2) == 0 || std::memcmp(magic, "ZM", 2) == 0))
        return "a DOS executable, not a program for this host";
    if (::access(host_path.c_str(), X_OK) != 0) return "not a program for this host (not executable)";
    file.script = got == 2 && std::memcmp(magic, "#!", 2) == 0;
    return nullptr;
}

// The path the child is started from: the open file itself where the host
// offers it, so that nothing put at the path since the check is run.
std::string exec_path(const std::string& host_path, const ProgramFile& file) {
    if (file.script || ::access("/proc/self/fd", X_OK) != 0) return host_path;
    return "/proc/self/fd/" + std::to_string(file.fd);
}

// How long a wait sleeps at most while a child has closed its output but not
// yet ended (speed only).
constexpr int reap_poll_ms = 5;

// The completion code of a wait status.
int completion_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 256 + (WTERMSIG(status) & 0xFF);
    return -1;
}

// Takes the child's end when it has come (blocking when `block`).
void reap(ChildRun& child, bool block) {
    if (child.ended || child.pid <= 0) return;
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(child.pid, &status, block ? 0 : WNOHANG);
        if (got == child.pid) {
            child.completion_code = completion_of(status);
            child.ended = true;
            return;
        }
        if (got == 0) return;
        if (errno != EINTR) {
            child.completion_code = -1;
            child.ended = true;
            return;
        }
    }
}

void close_output(ChildRun& child) {
    if (child.output_fd >= 0) ::close(child.output_fd);
    child.output_fd = -1;
}

// The child's side after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(pid_t parent, int output_fd, int status_fd, const char* dir,
                             const char* path, char* const* argv, char* const* envp) {
    // Dies with this process; a parent that is gone already is not waited for.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(127);
    ::setpgid(0, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        ::sigaction(signal_number, &default_action, nullptr);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    int error = 0;
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(output_fd, STDOUT_FILENO) < 0 ||
        ::dup2(output_fd, STDERR_FILENO) < 0) {
        error = errno;
    } else if (dir != nullptr && ::chdir(dir) != 0) {
        error = errno;
    } else {
        ::execve(path, argv, envp);
        error = errno;
    }
    [[maybe_unused]] ssize_t ignored = ::write(status_fd, &error, sizeof error);
    _exit(127);
}

}  // namespace

int file_identity(const char* dos_path, FileIdentity& identity) {
    std::string host_path;
    struct stat info {};
    if (dos_path == nullptr || resolve_path(dos_path, Lookup::existing, host_path) != 0 ||
        ::stat(host_path.c_str(), &info) != 0) {
        return 1;
    }
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    return 0;
}

int start_program(const char* program, const char* tail, const char* dir, ChildRun& child,
                  const OutputSink& reason_sink, const FileIdentity* expected) {
    child = ChildRun{};
    child.ended = true;
    if (program == nullptr) return -1;
    if (tail == nullptr) tail = "";
    if (std::strlen(tail) > max_command_tail) {
        report(reason_sink, program, "command tail longer than 125 characters");
        return -1;
    }

    std::string host_path;
    if (resolve_path(program, Lookup::existing, host_path) != 0) {
        report(reason_sink, program, "no such program file");
        return -1;
    }
    ProgramFile file;
    if (const char* reason = open_program(host_path, expected, file)) {
        report(reason_sink, program, reason);
        return -1;
    }
    std::string host_dir;
    if (dir != nullptr && dir[0] != '\0' && resolve_path(dir, Lookup::existing, host_dir) != 0) {
        report(reason_sink, program, "no such directory to run in");
        return -1;
    }

    std::vector<std::string> arg_texts{host_path};
    for (auto& word : split_tail(tail)) arg_texts.push_back(utf8_of_cp437(word));
    const std::string start_path = exec_path(host_path, file);
    std::vector<std::string> env_texts = child_environment();
    std::vector<char*> child_argv = pointers(arg_texts);
    std::vector<char*> child_envp = pointers(env_texts);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        report(reason_sink, program, "no pipe for its output");
        return -1;
    }
    int status_fds[2];
    if (::pipe2(status_fds, O_CLOEXEC) != 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        report(reason_sink, program, "no pipe for its start");
        return -1;
    }

    // Signals are held back around the fork, so that no handler of this
    // process runs in the child before it has set the defaults.
    sigset_t all, previous;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::close(status_fds[0]);
        exec_child(parent, pipe_fds[1], status_fds[1],
                   host_dir.empty() ? nullptr : host_dir.c_str(), start_path.c_str(),
                   child_argv.data(), child_envp.data());
    }
    int fork_error = pid < 0 ? errno : 0;
    if (pid > 0) ::setpgid(pid, pid);  // also here, so that it holds before the child runs
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::close(pipe_fds[1]);
    ::close(status_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(status_fds[0]);
        report(reason_sink, program, std::strerror(fork_error));
        return -1;
    }

    // The status pipe closes at the exec; an errno arrives when it failed.
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(status_fds[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(status_fds[0]);
    child.pid = pid;
    child.output_fd = pipe_fds[0];
    child.ended = false;
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        close_output(child);
        reap(child, true);
        child.completion_code = -1;
        report(reason_sink, program,
               exec_error == ENOEXEC ? "not a program for this host" : std::strerror(exec_error));
        return -1;
    }
    return 0;
}

void wait_for_programs(std::span<ChildRun* const> children,
                       const std::function<void(std::size_t, std::string_view)>& on_output) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    bool closed_but_running = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        ChildRun& child = *children[i];
        if (child.ended) continue;
        if (child.output_fd >= 0) {
            fds.push_back(pollfd{child.output_fd, POLLIN, 0});
            owners.push_back(i);
        } else {
            reap(child, false);
            // A child that has just ended is news for the caller, who may
            // start another: waiting on the others' output first would
            // leave a core idle until one of them writes or ends.
            if (child.ended) return;
            closed_but_running = true;
        }
    }
    if (fds.empty() && !closed_but_running) return;
    const int wakeup = interrupt_wakeup_fd();
    if (wakeup >= 0) fds.push_back(pollfd{wakeup, POLLIN, 0});
    if (pending_interrupt() != 0) return;

    int ready = ::poll(fds.data(), fds.size(), closed_but_running ? reap_poll_ms : -1);
    if (ready <= 0) return;  // an interrupt (EINTR) or the time to look again
    char buffer[4096];
    for (std::size_t k = 0; k < owners.size(); ++k) {
        if (fds[k].revents == 0) continue;
        ChildRun& child = *children[owners[k]];
        ssize_t got = ::read(child.output_fd, buffer, sizeof buffer);
        if (got > 0) {
            if (on_output)
                on_output(owners[k], std::string_view(buffer, static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            close_output(child);
            reap(child, false);
        }
    }
}

void stop_program(ChildRun& child) {
    if (child.ended) {
        close_output(child);
        return;
    }
    if (child.pid > 0) ::kill(-child.pid, SIGKILL);
    close_output(child);
    reap(child, true);
}

int run_program(const char* program, const char* tail, const OutputSink& sink,
                const FileIdentity* expected) {
    ChildRun child;
    if (start_program(program, tail, nullptr, child, sink, expected) != 0) return -1;
    ChildRun* children[] = {&child};
    while (!child.ended) {
        if (pending_interrupt() != 0) {
            stop_program(child);
            break;
        }
        wait_for_programs(children, [&](std::size_t, std::string_view bytes) {
            if (sink) sink(bytes);
        });
    }
    return child.completion_code;
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

}  // namespace dos
