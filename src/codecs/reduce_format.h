// What the Reduce encoder and decoder share of the format: the escape of
// the intermediate stream, the follower sets' bounds and index widths, and
// the lengths and distances each compression factor allows.
#pragma once

#include <cstdint>

namespace codec::reduce_format {

constexpr uint8_t dle = 144;
constexpr int max_set_size = 32;

// Bits of a member's index in a follower set of `count` members; a set of
// one member still takes one bit, as the old decoders read it.
constexpr int index_bits(int count) {
    if (count <= 0) return 0;
    if (count <= 2) return 1;
    if (count <= 4) return 2;
    if (count <= 8) return 3;
    if (count <= 16) return 4;
    return 5;
}

struct FactorLimits {
    int length_bits;       // bits of V that hold the length
    uint32_t length_mask;  // V's length part that calls for the extra byte E
    uint32_t max_length;
    uint32_t max_distance;
};

constexpr FactorLimits limits_of(int factor) {
    FactorLimits l{};
    l.length_bits = 8 - factor;
    l.length_mask = (1u << l.length_bits) - 1;
    l.max_length = l.length_mask + 255 + 3;
    l.max_distance = 256u << factor;
    return l;
}

}  // namespace codec::reduce_format
