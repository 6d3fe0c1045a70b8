/*
 * Checks the emulated PC hardware and the standard output of the dos layer: timer and speaker
 * ports, terminal size, clock and writes. The port model, the output sink and the clock are shared
 * by the whole process, so the fixture replaces the sink around each test and the port tests reset
 * the model before they write to it. A tone needs its steps in order: control word, low divisor
 * byte, high divisor byte, then the gate.
 */
#include "dos/device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// Sends output into a string for the length of a test. TearDown must remove the sink, because its
// lambda holds a pointer to this fixture object.
class Device : public ::testing::Test {
protected:
    std::string written;
    // May be called again within a test to change the terminal settings; the text gathered so far
    // is dropped.
    void capture(bool terminal, int rows = 25, int columns = 80) {
        written.clear();
        dos::set_stdout_for_test([this](std::string_view bytes) { written.append(bytes); }, terminal,
                                 rows, columns);
    }
    void SetUp() override { capture(false); }
    void TearDown() override { dos::set_stdout_for_test({}, false, 25, 80); }
};

// Leaves the gate on port 0x61 alone, so the caller decides when the tone starts. For 7954, which
// is 0x1F12, it sends 0x12 and then 0x1F.
void load_divisor(uint16_t divisor) {
    dos::port_out(0x43, 0xB6);
    dos::port_out(0x42, static_cast<uint8_t>(divisor & 0xFF));
    dos::port_out(0x42, static_cast<uint8_t>(divisor >> 8));
}

// The pitch is the PC timer's clock, about 1193182 Hz, divided by the divisor and cut to a whole
// number: 7954 gives 150, and 65536 gives 18.
TEST_F(Device, GateOpeningWithADivisorStartsATone) {
    const struct {
        const char* name;
        uint8_t port_before;
        int divisor_bytes;  // how many of the two bytes are written
        uint16_t divisor;
        uint8_t written_to_61;
        int tones;
        unsigned hz;
    } cases[] = {
        {"both gate bits set", 0x00, 2, 7954, 0x03, 1, 150},
        {"other bits ride along", 0x30, 2, 15909, 0x33, 1, 75},
        {"only the timer gate: no sound", 0x00, 2, 7954, 0x01, 0, 0},
        {"only the speaker bit: no sound", 0x00, 2, 7954, 0x02, 0, 0},
        {"gate already open: no new tone", 0x03, 2, 7954, 0x03, 0, 0},
        {"divisor half written: no tone", 0x00, 1, 7954, 0x03, 0, 0},
        {"divisor 0 counts 65536", 0x00, 2, 0, 0x03, 1, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier port value decides whether the later write opens the gate: from 0x03 to 0x03
        // nothing opens, while 0x30 to 0x33 does.
        dos::reset_port_model(c.port_before);
        // Written out instead of calling load_divisor, because one case stops after the low byte.
        dos::port_out(0x43, 0xB6);
        dos::port_out(0x42, static_cast<uint8_t>(c.divisor & 0xFF));
        if (c.divisor_bytes == 2) dos::port_out(0x42, static_cast<uint8_t>(c.divisor >> 8));
        dos::port_out(0x61, c.written_to_61);
        const dos::PortModel& ports = dos::port_model();
        EXPECT_EQ(ports.control_word, 0xB6);
        EXPECT_EQ(ports.divisor_bytes, c.divisor_bytes);
        EXPECT_EQ(dos::port_in(0x61), c.written_to_61);
        EXPECT_EQ(ports.tones_started, c.tones);
        EXPECT_EQ(ports.last_tone_hz, c.hz);
    }
}

TEST_F(Device, ControlWordStartsANewDivisorLowByteFirst) {
    dos::reset_port_model(0);
    load_divisor(0x1234);
    EXPECT_EQ(dos::port_model().divisor, 0x1234);
    // The control word restarts the byte order but keeps the old value, so the next byte turns
    // 0x1234 into 0x1278.
    dos::port_out(0x43, 0xB6);
    dos::port_out(0x42, 0x78);
    EXPECT_EQ(dos::port_model().divisor, 0x1278) << "the low byte comes first again";
    dos::port_out(0x42, 0x56);
    EXPECT_EQ(dos::port_model().divisor, 0x5678);
    EXPECT_EQ(dos::port_in(0x42), 0x78);
    EXPECT_EQ(dos::port_in(0x60), 0xFF) << "no device answers there";
}

TEST_F(Device, ToneRingsTheBellOnATerminalOnly) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        capture(terminal);
        dos::reset_port_model(0);
        load_divisor(7954);
        dos::port_out(0x61, 0x03);
        // Closing the gate makes the second 0x03 an opening again; otherwise just one tone would
        // be counted.
        dos::port_out(0x61, 0x00);
        load_divisor(15909);
        dos::port_out(0x61, 0x03);
        EXPECT_EQ(written, terminal ? "\a\a" : "");
        EXPECT_EQ(dos::port_model().tones_started, 2);
    }
}

// Without a terminal the size is 25 x 80 whatever was set; on a terminal each figure is held
// between 1 and 500.
TEST_F(Device, TerminalSize) {
    const struct {
        bool terminal;
        int rows, columns, expected_rows, expected_columns;
    } cases[] = {
        {false, 50, 132, 25, 80},
        {true, 50, 132, 50, 132},
        {true, 0, 0, 1, 1},
        {true, 100000, 100000, 500, 500},
    };
    for (const auto& c : cases) {
        capture(c.terminal, c.rows, c.columns);
        EXPECT_EQ(dos::stdout_is_terminal(), c.terminal);
        int rows = 0, columns = 0;
        dos::terminal_size(rows, columns);
        EXPECT_EQ(rows, c.expected_rows);
        EXPECT_EQ(columns, c.expected_columns);
    }
}

TEST_F(Device, ClockCountsInHundredthsAndCanBeReplaced) {
    const int32_t first = dos::clock_ms();
    int32_t last = first;
    for (int i = 0; i < 1000; ++i) {
        const int32_t now = dos::clock_ms();
        EXPECT_EQ(now % 10, 0);
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_GE(first, 0);
    // A replacement's value passes through unchanged, even if negative or no multiple of 10. An
    // empty function brings the real clock back.
    dos::set_clock_for_test([] { return int32_t{-42}; });
    EXPECT_EQ(dos::clock_ms(), -42);
    dos::set_clock_for_test({});
    EXPECT_GE(dos::clock_ms(), last);
}

// A reader that went away must not end the program: the bytes are dropped.
TEST_F(Device, WriteToAClosedPipeIsDroppedQuietly) {
    // Removes the capture so that the writes reach the real descriptor.
    dos::set_stdout_for_test({}, false, 25, 80);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // With no reader left, a write to the pipe raises SIGPIPE, which by default ends the process.
    close(pipe_ends[0]);
    // Text still buffered by the test framework must go out before descriptor 1 becomes the pipe.
    fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    ASSERT_GE(saved_stdout, 0);
    ASSERT_GE(dup2(pipe_ends[1], STDOUT_FILENO), 0);
    dos::write_stdout("lost\n");
    dos::write_stdout("lost again\n");
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(pipe_ends[1]);
    SUCCEED() << "still running";
}

}  // namespace
