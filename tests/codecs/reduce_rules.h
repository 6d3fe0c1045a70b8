// A checker of our own Reduce streams, independent of the codec: it decodes
// a stream with its own reading of the format and reports the first rule
// broken that the old DOS decoder needs or that a careful stream keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reduce_rules {

struct Result {
    std::string error;           // empty when every rule holds
    std::vector<uint8_t> bytes;  // what the stream decodes to
    long matches = 0;
    long before_start = 0;       // matches reaching before the first byte
    uint32_t longest = 0;
    uint32_t farthest = 0;
};

// Rules: every follower-set count is at most 32 and every index names a
// member; no match at distance 1; no match longer than its distance (one
// that copies bytes it has just written: some readers refuse it); no
// match of length 3 at distances 1-256 (it would read as a literal DLE, so
// V is never 0 for a match); lengths and distances within the factor; no
// match past the end; exactly `size` bytes, and no whole byte of the
// stream left unused.
Result check(const std::vector<uint8_t>& stream, int factor, uint64_t size);

}  // namespace reduce_rules
