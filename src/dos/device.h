// The screen device, the PC ports and the DOS millisecond clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace dos {

// True when the standard output is a terminal.
bool stdout_is_terminal();

// True when what this program writes on its standard output is shown on a
// console, which acts on backspaces: the output is a terminal, or it is the
// pipe of a program started by run_program in a process whose own output is
// a console (the parent shows the child's output there, as a DOS child writes
// on the console it inherits). run_program passes this on to the child in
// the environment variable named below; a child whose output is anything
// else writes plain lines.
bool stdout_is_console();
constexpr char console_pipe_variable[] = "TIGHTWRAP_CONSOLE";

// Rows and columns of the terminal; 25 and 80 when the output is none.
void terminal_size(int& rows, int& columns);

// Writes bytes to the standard output as they are, at once. A failed write
// (a closed pipe, a full disk) drops the bytes and never ends the program:
// SIGPIPE is held back while writing, and after a broken pipe nothing more is
// written.
void write_stdout(std::string_view bytes);

// For a program that writes its text through the C streams (the archivers):
// standard output and standard error, where they are a terminal, show their
// CP437 bytes as the characters they are, in UTF-8, as a DOS screen shows
// them; into a pipe or a file (a DOS parent reading them, a redirection) the
// bytes go as they are. Called once at start, before any output.
void show_text_streams_in_cp437();

// Replaces the standard output device for tests: write_stdout hands its bytes
// to `sink`, stdout_is_terminal reports `terminal` and terminal_size the given
// size (25 and 80 when `terminal` is false). An empty sink restores the real
// device.
void set_stdout_for_test(std::function<void(std::string_view)> sink, bool terminal, int rows,
                         int columns);

// Port I/O over a model of the interval timer's channel 2 (ports 0x42, 0x43)
// and the system control port 0x61. When the speaker gate (bits 0 and 1 of
// 0x61) opens with a divisor d, a tone of 1193180 / d Hz sounds as well as the
// host can: the terminal's bell when the output is a terminal.
//
// The model: a write to 0x43 stores the control word and starts a new divisor
// (low byte, then high byte, as control word 0xB6 asks); writes to 0x42 fill
// it alternately. The divisor counts as loaded once both bytes have come after
// a control word; a divisor of 0 means 65536, as on the timer. A tone starts
// when a write to 0x61 sets both gate bits that were not both set before,
// with a divisor loaded. Reads of 0x61 give the last value written (its other
// bits untouched), reads of 0x42 the low byte of the divisor, reads of any
// other port 0xFF (nothing answers there).
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// What the model holds, for tests.
struct PortModel {
    uint8_t control_word;       // last byte written to 0x43
    uint16_t divisor;           // channel 2 divisor, low byte then high byte
    int divisor_bytes;          // bytes written to 0x42 since the control word
    uint8_t system_control;     // port 0x61
    int tones_started;          // times the gate opened
    unsigned last_tone_hz;      // frequency of the last tone started
};
const PortModel& port_model();
void reset_port_model(uint8_t system_control);

// Milliseconds since the program started, in the steps of the DOS time
// (seconds * 1000 + hundredths * 10). It is taken from the host's monotonic
// clock, counted in hundredths of a second, so that a change of the wall clock
// (daylight saving, a time adjustment, midnight) can never stall a wait on it.
// It wraps as a signed 32-bit count after about 24 days.
int32_t clock_ms();

// Replaces the clock for tests (an empty function restores the real one).
void set_clock_for_test(std::function<int32_t()> clock);

}  // namespace dos
