#include "dos/signals.h"

#include <signal.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "dos/drives.h"

namespace dos {
namespace {

volatile sig_atomic_t pending_signal = 0;

extern "C" void record_interrupt(int signal_number) {
    if (pending_signal == 0) pending_signal = signal_number;
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = record_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int pending_interrupt() { return pending_signal; }

bool is_real_directory(const char* dos_path) {
    std::string host;
    if (resolve_path(dos_path, Lookup::existing, host) != 0) return false;
    struct stat info;
    return lstat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace dos
