#include "dos/jobserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dos {

namespace {

struct Jobserver {
    bool looked = false;
    int read_fd = -1;   // a descriptor of its own on the pipe, non-blocking
    int write_fd = -1;
    std::vector<char> tokens;  // held, to give back as they were
};

Jobserver server;

// The two descriptors are the ends of one pipe, the read end readable and the
// write end writable: a pair that make named but did not hand over may have
// been reused for anything else.
bool jobserver_pipe(int read_end, int write_end) {
    struct stat read_info, write_info;
    if (read_end < 0 || write_end < 0 || fstat(read_end, &read_info) != 0 ||
        fstat(write_end, &write_info) != 0)
        return false;
    const int read_mode = fcntl(read_end, F_GETFL) & O_ACCMODE;
    const int write_mode = fcntl(write_end, F_GETFL) & O_ACCMODE;
    return S_ISFIFO(read_info.st_mode) && read_info.st_dev == write_info.st_dev &&
           read_info.st_ino == write_info.st_ino && read_mode != O_WRONLY && write_mode != O_RDONLY;
}

// A descriptor of its own for reading the pipe at `path`, so that making it
// non-blocking does not change the one make and the other jobs read.
int own_reader(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void look() {
    server.looked = true;
    const char* flags = std::getenv("MAKEFLAGS");
    if (flags == nullptr) return;
    const std::string text = flags;
    std::string value;
    for (const char* name : {"--jobserver-auth=", "--jobserver-fds="}) {
        // The last one counts, as make's own reading of it does.
        std::size_t at = text.rfind(name);
        if (at == std::string::npos) continue;
        at += std::string(name).size();
        value = text.substr(at, text.find(' ', at) - at);
        break;
    }
    if (value.empty()) return;
    if (value.rfind("fifo:", 0) == 0) {
        const std::string path = value.substr(5);
        server.read_fd = own_reader(path);
        server.write_fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        int read_end = -1, write_end = -1;
        if (std::sscanf(value.c_str(), "%d,%d", &read_end, &write_end) != 2) return;
        if (!jobserver_pipe(read_end, write_end)) return;
        server.read_fd = own_reader("/proc/self/fd/" + std::to_string(read_end));
        server.write_fd = fcntl(write_end, F_DUPFD_CLOEXEC, 3);
    }
    if (server.read_fd < 0 || server.write_fd < 0) {
        if (server.read_fd >= 0) close(server.read_fd);
        if (server.write_fd >= 0) close(server.write_fd);
        server.read_fd = server.write_fd = -1;
    }
}

}  // namespace

bool jobserver_present() {
    if (!server.looked) look();
    return server.read_fd >= 0;
}

bool jobserver_take() {
    if (!jobserver_present()) return false;
    char token = 0;
    for (;;) {
        ssize_t got = read(server.read_fd, &token, 1);
        if (got == 1) {
            server.tokens.push_back(token);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

void jobserver_give() {
    if (server.tokens.empty()) return;
    const char token = server.tokens.back();
    for (;;) {
        ssize_t put = write(server.write_fd, &token, 1);
        if (put < 0 && errno == EINTR) continue;
        break;
    }
    server.tokens.pop_back();
}

int jobserver_tokens_held() { return static_cast<int>(server.tokens.size()); }

}  // namespace dos
