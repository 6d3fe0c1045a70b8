// The two-tone speaker alert of a fatal exit, over the PC ports and the DOS
// millisecond clock.
#pragma once

#include <cstdint>

void sound_alert();
void play_tone(uint16_t duration_ms, uint16_t frequency_hz);
void wait_ms(int32_t milliseconds);
