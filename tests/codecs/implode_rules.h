// Test-only checker of Implode streams: reads a stream on its own (bit by
// bit, without the codec's tables) and checks the rules that keep it
// readable by every decoder of the method: trees complete and of the kinds
// the oldest decoder reads, distance-1 matches short, no match past the end,
// and the stream exactly as long as its last token.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace codec_test {

struct ImplodeCheck {
    bool ok = false;
    std::string problem;          // the first rule broken, when not ok
    std::vector<uint8_t> output;  // the decoded bytes
    bool fixed_trees = false;     // every tree is one of the first encoder's fixed sets
};

// Checks `stream` written with general purpose flags `flags` (0 or 6) for
// `uncompressed_size` bytes.
ImplodeCheck check_implode_stream(std::span<const uint8_t> stream, uint16_t flags, uint64_t uncompressed_size);

}  // namespace codec_test
