/*
 * Decodes a whole Reduce stream bit by bit and returns either the decoded bytes with match
 * statistics or the first rule found broken. The 256 follower sets are read first, then tokens
 * until the output reaches the wanted size. Literals and match fields all come through one reader,
 * whose state is the byte read before. Bad indexes and short input only set flags there, which the
 * main loop tests after each token.
 */
#include "reduce_rules.h"

#include <algorithm>

namespace reduce_rules {

Result check(const std::vector<uint8_t>& stream, int factor, uint64_t size) {
    Result r;
    uint64_t position = 0;
    const uint64_t total_bits = stream.size() * 8;
    bool short_stream = false;
    // The next `n` bits, lowest first, as many as a byte holds at a time
    // (the fuzzer checks every stream); zeros past the end.
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int got = 0; got < n;) {
            if (position >= total_bits) {
                short_stream = true;
                position += static_cast<uint64_t>(n - got);
                break;
            }
            const int offset = static_cast<int>(position % 8);
            const int take = std::min(n - got, 8 - offset);
            // A value may span bytes: 6 bits from bit 6 take 2 bits of this byte, then 4 of the
            // next, placed above them.
            v |= ((static_cast<uint32_t>(stream[position / 8]) >> offset) & ((1u << take) - 1)) << got;
            got += take;
            position += static_cast<uint64_t>(take);
        }
        return v;
    };
    auto fail = [&](const std::string& why) {
        r.error = why + " (after " + std::to_string(r.bytes.size()) + " bytes)";
        return r;
    };
    std::vector<std::vector<uint8_t>> sets(256);
    // Sets are stored from byte 255 down to 0, and members keep their order because indexes refer
    // to it.
    for (int l = 255; l >= 0; --l) {
        uint32_t n = bits(6);
        if (n > 32) return fail("follower set of " + std::to_string(n));
        for (uint32_t i = 0; i < n; ++i) sets[l].push_back(static_cast<uint8_t>(bits(8)));
    }
    // Smallest width, at least 1, that can index n members: 1 and 2 give 1 bit, 3 gives 2, 32
    // gives 5.
    auto width = [](std::size_t n) {
        int b = 1;
        while ((std::size_t{1} << b) < n) ++b;
        return b;
    };
    uint8_t last = 0;
    bool bad_index = false;
    auto next = [&]() {
        const auto& s = sets[last];
        uint8_t x;
        // An empty set has no flag bit: the short circuit goes straight to the 8-bit literal.
        if (s.empty() || bits(1) == 1) {
            x = static_cast<uint8_t>(bits(8));
        } else {
            uint32_t i = bits(width(s.size()));
            if (i >= s.size()) {
                bad_index = true;
                // A member that exists keeps the access below in range until the loop reports the
                // flag.
                i = 0;
            }
            x = s[i];
        }
        // Match fields update this too, so each is read with the set of the field before it.
        last = x;
        return x;
    };
    const int k = 8 - factor;
    const uint32_t mask = (1u << k) - 1;
    const uint32_t max_length = mask + 255 + 3;
    const uint32_t max_distance = 256u << factor;
    while (r.bytes.size() < size) {
        uint8_t c = next();
        if (c != 144) {
            r.bytes.push_back(c);
        } else {
            uint8_t v = next();
            if (v == 0) {
                r.bytes.push_back(144);
            } else {
                uint32_t len = v & mask;
                if (len == mask) len += next();
                uint32_t w = next();
                uint32_t length = len + 3;
                // With factor 2, v = 0x41 and w = 0x2b give length 1 + 3 = 4 and distance 256 + 43
                // + 1 = 300.
                uint32_t distance = (static_cast<uint32_t>(v >> k) << 8) + w + 1;
                if (distance == 1) return fail("match at distance 1");
                if (length > distance) return fail("match overlaps the bytes it copies");
                if (length == 3 && distance <= 256) return fail("length 3 at distance 256 or less");
                if (length > max_length) return fail("length past the factor");
                if (distance > max_distance) return fail("distance past the factor");
                if (r.bytes.size() + length > size) return fail("match past the end");
                ++r.matches;
                if (distance > r.bytes.size()) ++r.before_start;
                if (length > r.longest) r.longest = length;
                if (distance > r.farthest) r.farthest = distance;
                for (uint32_t i = 0; i < length; ++i) {
                    std::size_t at = r.bytes.size();
                    r.bytes.push_back(distance > at ? 0 : r.bytes[at - distance]);
                }
            }
        }
        if (bad_index) return fail("index past its follower set");
        if (short_stream) return fail("stream runs short");
    }
    // With size 0 the loop never runs, so a header cut short is caught here.
    if (short_stream) return fail("stream runs short");
    if ((position + 7) / 8 != stream.size()) return fail("unused bytes at the end of the stream");
    return r;
}

}  // namespace reduce_rules
