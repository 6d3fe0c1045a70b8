/*
 * Turns the first interrupt into a number to poll and a byte in a pipe, so both running code and a
 * blocked poll can notice it; a separate check tells directories from links to them.
 */
#include "dos/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "dos/drives.h"

namespace dos {
namespace {

// Never set back to 0, so the first signal stays pending until the process ends.
volatile sig_atomic_t pending_signal = 0;
int wakeup_fds[2] = {-1, -1};

extern "C" void record_interrupt(int signal_number) {
    if (pending_signal != 0) return;
    // Set before the write, so a wait woken by the byte already finds the signal number.
    pending_signal = signal_number;
    if (wakeup_fds[1] >= 0) {
        const char byte = 1;
        // Non-blocking; one byte is all a wait needs to see.
        [[maybe_unused]] ssize_t ignored = ::write(wakeup_fds[1], &byte, 1);
    }
}

}  // namespace

void install_interrupt_handlers() {
    // A repeated call keeps the existing pipe. If none can be made, the handlers still go in and
    // only the flag reports.
    if (wakeup_fds[0] < 0 && ::pipe2(wakeup_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakeup_fds[0] = wakeup_fds[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = record_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int pending_interrupt() { return pending_signal; }

int interrupt_wakeup_fd() {
    return wakeup_fds[0];
}

bool is_real_directory(const char* dos_path) {
    std::string host;
    if (resolve_path(dos_path, Lookup::existing, host) != 0) return false;
    struct stat info;
    // lstat does not follow a final link, so a link to a directory fails S_ISDIR.
    return lstat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace dos
