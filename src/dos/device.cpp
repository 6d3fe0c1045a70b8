#include "dos/device.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "dos/cp437.h"

namespace dos {
namespace {

// The largest screen the console models; a larger terminal is treated as this
// size (the program uses 25 rows of 80 columns).
constexpr int max_rows = 500;
constexpr int max_columns = 500;

constexpr uint32_t timer_clock_hz = 1193180;
constexpr uint8_t speaker_gate_bits = 0x03;

struct TestStdout {
    std::function<void(std::string_view)> sink;
    bool terminal = false;
    int rows = 25;
    int columns = 80;
};
TestStdout test_stdout;

bool stdout_broken = false;

PortModel ports{};

std::function<int32_t()> test_clock;

int64_t monotonic_hundredths() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}

// Taken when the program is loaded, so the clock counts from the start.
const int64_t start_hundredths = monotonic_hundredths();

// Writes everything or gives up quietly. SIGPIPE is blocked for the write so
// that a reader that went away ends only the screen output, not the run (the
// program may be in the middle of replacing a ZIP).
void write_all(std::string_view bytes) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending_before;
    sigpending(&pending_before);
    const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) {
                stdout_broken = true;
                if (!was_pending) {
                    // Take the SIGPIPE this write raised, so it does not arrive
                    // once the mask is restored.
                    const timespec no_wait{0, 0};
                    sigtimedwait(&pipe_only, nullptr, &no_wait);
                }
            }
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void sound_tone(uint16_t divisor) {
    const uint32_t counts = divisor == 0 ? 65536u : divisor;
    ++ports.tones_started;
    ports.last_tone_hz = timer_clock_hz / counts;
    // The host has no speaker to program; a terminal's bell is the nearest sound.
    if (stdout_is_terminal()) write_stdout("\a");
}

// The write of a C stream on a terminal: the CP437 bytes as UTF-8.
ssize_t write_as_utf8(void* cookie, const char* buffer, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    const std::string text = utf8_of_cp437(std::string_view(buffer, size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<std::size_t>(put);
    }
    return static_cast<ssize_t>(size);
}

// A stream on `fd` that writes through write_as_utf8, or nullptr.
FILE* utf8_stream(int fd, int buffering) {
    cookie_io_functions_t functions{nullptr, write_as_utf8, nullptr, nullptr};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", functions);
    if (stream != nullptr) setvbuf(stream, nullptr, buffering, BUFSIZ);
    return stream;
}

}  // namespace

void show_text_streams_in_cp437() {
    if (::isatty(STDOUT_FILENO) == 1) {
        std::fflush(stdout);
        if (FILE* stream = utf8_stream(STDOUT_FILENO, _IOLBF)) stdout = stream;
    }
    if (::isatty(STDERR_FILENO) == 1) {
        std::fflush(stderr);
        if (FILE* stream = utf8_stream(STDERR_FILENO, _IONBF)) stderr = stream;
    }
}

bool stdout_is_terminal() {
    if (test_stdout.sink) return test_stdout.terminal;
    return isatty(STDOUT_FILENO) == 1;
}

bool stdout_is_console() {
    if (test_stdout.sink) return test_stdout.terminal;
    if (isatty(STDOUT_FILENO) == 1) return true;
    const char* mark = std::getenv(console_pipe_variable);
    struct stat info {};
    return mark != nullptr && std::strcmp(mark, "1") == 0 && fstat(STDOUT_FILENO, &info) == 0 &&
           S_ISFIFO(info.st_mode);
}

void terminal_size(int& rows, int& columns) {
    rows = 25;
    columns = 80;
    if (test_stdout.sink) {
        if (test_stdout.terminal) {
            rows = test_stdout.rows;
            columns = test_stdout.columns;
        }
    } else if (isatty(STDOUT_FILENO) == 1) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            rows = size.ws_row;
            columns = size.ws_col;
        }
    }
    if (rows < 1) rows = 1;
    if (rows > max_rows) rows = max_rows;
    if (columns < 1) columns = 1;
    if (columns > max_columns) columns = max_columns;
}

void write_stdout(std::string_view bytes) {
    if (test_stdout.sink) {
        test_stdout.sink(bytes);
        return;
    }
    if (stdout_broken || bytes.empty()) return;
    write_all(bytes);
}

void set_stdout_for_test(std::function<void(std::string_view)> sink, bool terminal, int rows,
                         int columns) {
    test_stdout.sink = std::move(sink);
    test_stdout.terminal = terminal;
    test_stdout.rows = rows;
    test_stdout.columns = columns;
}

uint8_t port_in(uint16_t port) {
    switch (port) {
    case 0x61:
        return ports.system_control;
    case 0x42:
        return static_cast<uint8_t>(ports.divisor & 0xFF);
    default:
        return 0xFF;
    }
}

void port_out(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x43:
        ports.control_word = value;
        ports.divisor_bytes = 0;
        break;
    case 0x42:
        if (ports.divisor_bytes % 2 == 0) {
            ports.divisor = static_cast<uint16_t>((ports.divisor & 0xFF00) | value);
        } else {
            ports.divisor = static_cast<uint16_t>((ports.divisor & 0x00FF) | (value << 8));
        }
        ++ports.divisor_bytes;
        break;
    case 0x61: {
        const bool was_open = (ports.system_control & speaker_gate_bits) == speaker_gate_bits;
        const bool opens = (value & speaker_gate_bits) == speaker_gate_bits;
        ports.system_control = value;
        if (opens && !was_open && ports.divisor_bytes >= 2) sound_tone(ports.divisor);
        break;
    }
    default:
        break;
    }
}

const PortModel& port_model() { return ports; }

void reset_port_model(uint8_t system_control) {
    ports = PortModel{};
    ports.system_control = system_control;
}

int32_t clock_ms() {
    if (test_clock) return test_clock();
    const int64_t elapsed_ms = (monotonic_hundredths() - start_hundredths) * 10;
    // A 32-bit count, wrapping as the DOS program's did.
    return static_cast<int32_t>(static_cast<uint32_t>(elapsed_ms & 0xFFFFFFFF));
}

void set_clock_for_test(std::function<int32_t()> clock) { test_clock = std::move(clock); }

}  // namespace dos
