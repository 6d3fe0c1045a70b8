/*
 * Replays a Shrink stream against its own code table and stops at the first broken rule. Bits
 * hands out codes, lowest bit first. In check, the control code 256 widens the codes or clears the
 * table, and any code after the first one defines a new entry: the previous code's string plus the
 * first byte of the current string. The arrays prefix, last, live and extensions and the counter
 * live_count must change together, and next holds the lowest free code, or -1 when there is none.
 */
#include "shrink_rules.h"

#include <algorithm>

namespace shrink_rules {
namespace {

class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool has(int n) const { return position_ + static_cast<uint64_t>(n) <= bytes_.size() * 8; }
    // Bits fill the value from the lowest up: the bytes 0x41 0x00 give 65 as a 9-bit code. There
    // is no bounds check here, so has(n) must come first.
    int get(int n) {
        int value = 0;
        for (int i = 0; i < n; ++i, ++position_) {
            if ((bytes_[position_ / 8] >> (position_ % 8)) & 1) value |= 1 << i;
        }
        return value;
    }

private:
    const std::vector<uint8_t>& bytes_;
    uint64_t position_ = 0;
};

bool is_table_limit(int code) {
    for (int limit = 512; limit <= 8192; limit *= 2) {
        if (code == limit) return true;
    }
    return false;
}

}  // namespace

Result check(const std::vector<uint8_t>& stream) {
    Result result;
    std::vector<int> prefix(8192, -1);
    std::vector<uint8_t> last(8192, 0);
    std::vector<char> live(8192, 0);
    // Live codes 257 and above by (prefix << 8 | last byte).
    std::vector<uint16_t> extensions(8192 * 256, 0);
    // The code read before this one may be checked for a longer match.
    bool weigh_previous = false;
    std::size_t previous_length = 0;
    for (int c = 0; c < 256; ++c) {
        live[c] = 1;
        last[c] = static_cast<uint8_t>(c);
    }
    // Follows prefixes back to a literal, which yields the bytes last to first, hence the reverse.
    // It relies on the prefixes of a live code being live too.
    auto string_of = [&](int code) {
        std::string s;
        while (code >= 257) {
            s.push_back(static_cast<char>(last[code]));
            code = prefix[code];
        }
        s.push_back(static_cast<char>(code));
        std::reverse(s.begin(), s.end());
        return s;
    };
    auto lowest_free = [&]() {
        for (int c = 257; c < 8192; ++c) {
            if (!live[c]) return c;
        }
        return -1;
    };
    Bits bits(stream);
    int width = 9;
    int previous = -1;
    int live_count = 0;
    bool grew = false;  // a width increase waits for the code that needs it
    int next = 257;
    auto fail = [&](const std::string& why) {
        result.error = why + " (after " + std::to_string(result.bytes.size()) + " bytes)";
        return result;
    };
    // Leftover bits too few for a code end the loop without an error.
    while (bits.has(width)) {
        int code = bits.get(width);
        if (code == 256) {
            if (previous < 0) return fail("control code before the first code");
            if (!bits.has(width)) return fail("control code cut short");
            int sub = bits.get(width);
            if (sub == 1) {
                if (width == 13) return fail("width past 13");
                ++width;
                grew = true;
                result.max_width = width;
            } else if (sub == 2) {
                if (grew) return fail("clear between a width increase and its code");
                // Until the first clear codes are assigned from 257 upwards, so
                // the live ones are 257 up to the limit.
                int limit = 257 + live_count;
                if (result.table_limit == 0 && !is_table_limit(limit)) {
                    return fail("clear while the table is not full");
                }
                if (result.table_limit != 0 && limit != result.table_limit) {
                    return fail("clear while the table below its limit is not full");
                }
                result.table_limit = limit;
                std::vector<char> keep(8192, 0);
                // Marks parents before anything is freed, so a parent that loses its last child
                // here stays until a later clear. A freed code keeps its old prefix, but the table
                // is full at this point, so those below the limit have been overwritten.
                for (int c = 257; c < 8192; ++c) {
                    if (prefix[c] >= 257) keep[prefix[c]] = 1;
                }
                if (previous >= 257 && !keep[previous]) return fail("a leaf right before a clear");
                for (int c = 257; c < 8192; ++c) {
                    if (live[c] && !keep[c]) {
                        live[c] = 0;
                        --extensions[static_cast<std::size_t>(prefix[c]) << 8 | last[c]];
                        --live_count;
                    }
                }
                // The rule above can force a shorter code right before a clear, so that code is
                // not weighed.
                weigh_previous = false;
                ++result.clears;
                next = lowest_free();
            } else {
                return fail("unknown subcode " + std::to_string(sub));
            }
            continue;
        }
        if (grew) {
            // After growing to 10 bits the code must be at least 512, or 9 bits would have held
            // it.
            if (code < (1 << (width - 1))) return fail("width raised before it was needed");
            grew = false;
        }
        if (previous < 0) {
            if (code > 255) return fail("first code is not a literal");
            result.bytes.push_back(static_cast<uint8_t>(code));
            previous = code;
            weigh_previous = true;
            previous_length = 1;
            continue;
        }
        if (next < 0) return fail("code read with the table full and no clear");
        if (result.table_limit != 0 && next >= result.table_limit) {
            return fail("code assigned at or above the table limit " +
                        std::to_string(result.table_limit));
        }
        std::string s;
        if (live[code]) {
            s = string_of(code);
        } else if (code == next) {
            s = string_of(previous);
            s.push_back(s[0]);
        } else {
            return fail("free code " + std::to_string(code));
        }
        if (!live[previous]) return fail("prefix of a new code is free");
        // The longest string the table can name: 7936 bytes.
        if (weigh_previous && previous_length < 7936 &&
            extensions[static_cast<std::size_t>(previous) << 8 | static_cast<uint8_t>(s[0])] > 0) {
            // Tested before the new entry joins extensions, or it would count itself.
            ++result.shorter_codes;
        }
        prefix[next] = previous;
        last[next] = static_cast<uint8_t>(s[0]);
        live[next] = 1;
        ++extensions[static_cast<std::size_t>(previous) << 8 | static_cast<uint8_t>(s[0])];
        ++live_count;
        result.bytes.insert(result.bytes.end(), s.begin(), s.end());
        weigh_previous = true;
        previous_length = s.size();
        int assigned = next;
        next = -1;
        // Codes below the assigned one are all live, so the search can start after it.
        for (int c = assigned + 1; c < 8192; ++c) {
            if (!live[c]) {
                next = c;
                break;
            }
        }
        previous = code;
    }
    if (grew) return fail("width raised at the end of the stream");
    return result;
}

}  // namespace shrink_rules
