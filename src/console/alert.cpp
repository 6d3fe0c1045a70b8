#include "console/alert.h"

#include "dos/device.h"

namespace {

// The frequency that the interval timer divides: exactly this value.
constexpr uint32_t timer_clock_hz = 1193180;
constexpr uint16_t timer_control_port = 0x43;
constexpr uint16_t timer_channel2_port = 0x42;
constexpr uint16_t speaker_control_port = 0x61;
// Channel 2, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t channel2_square_wave = 0xB6;
// Bit 0 gates timer channel 2, bit 1 connects it to the speaker.
constexpr uint8_t speaker_gate_bits = 0x03;
constexpr uint16_t shortest_tone_ms = 75;

}  // namespace

void sound_alert() {
    play_tone(50, 150);  // raised to the shortest tone: 75 ms
    play_tone(200, 75);
}

void play_tone(uint16_t duration_ms, uint16_t frequency_hz) {
    if (frequency_hz == 0) {
        // Silence: no port is touched and the duration stays as asked.
        wait_ms(duration_ms);
        return;
    }
    if (duration_ms < shortest_tone_ms) duration_ms = shortest_tone_ms;
    dos::port_out(timer_control_port, channel2_square_wave);
    const uint16_t divisor = static_cast<uint16_t>(timer_clock_hz / frequency_hz);
    dos::port_out(timer_channel2_port, static_cast<uint8_t>(divisor & 0xFF));
    dos::port_out(timer_channel2_port, static_cast<uint8_t>(divisor >> 8));
    const uint8_t speaker_before = dos::port_in(speaker_control_port);
    dos::port_out(speaker_control_port, static_cast<uint8_t>(speaker_before | speaker_gate_bits));
    wait_ms(duration_ms);
    dos::port_out(speaker_control_port, speaker_before);
}

void wait_ms(int32_t milliseconds) {
    // 32-bit wrapping addition and a signed comparison, as the DOS clock count.
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(dos::clock_ms()) +
                                             static_cast<uint32_t>(milliseconds));
    while (dos::clock_ms() < end) {
    }
}
