#include "console/alert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/device.h"

namespace {

// A clock that advances 1 ms on every reading and notes, for each reading,
// whether the speaker gate stood open and with which divisor, so that the
// tones' lengths can be measured without waiting.
struct FakeClock {
    struct Reading {
        int32_t at;
        bool gate_open;
        uint16_t divisor;
    };
    int32_t now = 0;
    std::vector<Reading> readings;

    int32_t read() {
        const dos::PortModel& ports = dos::port_model();
        readings.push_back({now, (ports.system_control & 0x03) == 0x03, ports.divisor});
        return now++;
    }
    // Milliseconds of the clock during which the gate stood open with `divisor`.
    int open_ms(uint16_t divisor) const {
        int count = 0;
        for (const Reading& r : readings) {
            if (r.gate_open && r.divisor == divisor) ++count;
        }
        return count;
    }
};

class Alert : public ::testing::Test {
protected:
    FakeClock clock;
    void SetUp() override {
        dos::set_stdout_for_test([](std::string_view) {}, false, 25, 80);
        dos::set_clock_for_test([this] { return clock.read(); });
    }
    void start(int32_t now, uint8_t speaker_port) {
        clock = FakeClock{};
        clock.now = now;
        dos::reset_port_model(speaker_port);
    }
    void TearDown() override {
        dos::set_clock_for_test({});
        dos::set_stdout_for_test({}, false, 25, 80);
    }
};

TEST_F(Alert, ToneProgramsTheTimerAndRestoresTheSpeakerPort) {
    const struct {
        uint16_t duration_ms, frequency_hz, divisor;
        uint8_t port_before;
        int sounding_ms;
    } cases[] = {
        {50, 150, 7954, 0x00, 75},    // below the floor: raised to 75 ms
        {200, 75, 15909, 0x30, 200},
        {10, 1000, 1193, 0xFC, 75},   // every other bit set before stays set
        {75, 440, 2711, 0x4C, 75},
        {100, 19, 62798, 0x80, 100},  // the lowest frequency whose divisor fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency_hz);
        start(1000, c.port_before);
        play_tone(c.duration_ms, c.frequency_hz);
        const dos::PortModel& ports = dos::port_model();
        EXPECT_EQ(ports.control_word, 0xB6);
        EXPECT_EQ(ports.divisor, c.divisor);
        EXPECT_EQ(ports.divisor_bytes, 2) << "low byte, then high byte";
        EXPECT_EQ(ports.tones_started, 1);
        EXPECT_EQ(ports.last_tone_hz, 1193180u / c.divisor);
        EXPECT_EQ(ports.system_control, c.port_before);
        // The readings while the gate was open span the tone's length: the
        // first gives End's base, the last the one at or past End.
        EXPECT_EQ(clock.open_ms(c.divisor), c.sounding_ms + 1);
    }
}

TEST_F(Alert, SilenceTouchesNoPortAndIsNotRaised) {
    const struct {
        uint16_t duration_ms;
        int readings;
    } cases[] = {{100, 101}, {10, 11}, {0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration_ms);
        start(5000, 0x5A);
        play_tone(c.duration_ms, 0);
        const dos::PortModel& ports = dos::port_model();
        EXPECT_EQ(ports.control_word, 0);
        EXPECT_EQ(ports.divisor_bytes, 0);
        EXPECT_EQ(ports.tones_started, 0);
        EXPECT_EQ(ports.system_control, 0x5A);
        EXPECT_EQ(static_cast<int>(clock.readings.size()), c.readings);
    }
}

TEST_F(Alert, WaitReturnsOnceTheClockReachesTheEnd) {
    const struct {
        int32_t start, wait;
        int readings;
    } cases[] = {
        {0, 0, 2},                // the first reading after End is already at End
        {0, 1, 2},
        {-500, 300, 301},         // a negative count compares as signed
        {1000, -20, 2},           // an End already passed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        start(c.start, 0);
        wait_ms(c.wait);
        EXPECT_EQ(static_cast<int>(clock.readings.size()), c.readings);
    }
}

TEST_F(Alert, AlertIsAShortHighToneThenALongLowOneWithoutPause) {
    start(0, 0x20);
    sound_alert();
    EXPECT_EQ(dos::port_model().tones_started, 2);
    EXPECT_EQ(dos::port_model().last_tone_hz, 1193180u / 15909);
    EXPECT_EQ(dos::port_model().system_control, 0x20);
    EXPECT_EQ(clock.open_ms(7954), 76);
    EXPECT_EQ(clock.open_ms(15909), 201);
    // Every reading fell inside one of the two tones: none between them.
    for (const FakeClock::Reading& r : clock.readings) EXPECT_TRUE(r.gate_open) << r.at;
    ASSERT_FALSE(clock.readings.empty());
    EXPECT_EQ(clock.readings.front().divisor, 7954);
    EXPECT_EQ(clock.readings.back().divisor, 15909);
}

}  // namespace
