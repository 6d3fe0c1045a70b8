/*
 * Inflates a Deflate stream strictly and records, block by block, facts about how it was coded, so
 * a caller can tell a valid stream from one that is valid but awkward for old inflaters. Bits flow
 * through one reader shared by all blocks, and output collects in one vector that later matches
 * copy from. Dynamic blocks first yield two prefix codes from their header, then go through the
 * same symbol loop as fixed blocks. Failures travel as text, an empty string meaning success. The
 * second entry point works on the finished result and reads no bits.
 */
#include "deflate_rules.h"

#include <array>

#include "codecs/bitio.h"
#include "codecs/stream.h"

namespace deflate_rules {

namespace {

// A prefix code read from its code lengths, decoded a bit at a time: codes
// of each length are consecutive, shorter before longer, in symbol order.
class PrefixCode {
public:
    // False when the lengths over-subscribe the code space.
    bool build(std::span<const uint8_t> lengths) {
        // Each length must be at most 15, the last slot of the table. When this returns false, the
        // symbols and the completeness flag keep their earlier values, so the object must not be
        // used for decoding.
        count_.fill(0);
        for (uint8_t l : lengths) ++count_[l];
        count_[0] = 0;
        // Counts the unassigned codes at each length. Lengths {2, 1, 3, 3} give 1, 1, 0: nothing
        // left over, so the code is complete. A negative count means more codes than the bits can
        // tell apart. All-zero lengths pass as an incomplete code with no symbols.
        int64_t left = 1;
        for (int bits = 1; bits <= 15; ++bits) {
            left = 2 * left - count_[static_cast<std::size_t>(bits)];
            if (left < 0) return false;
        }
        complete_ = left == 0;
        // Symbols by length, then by value: each length's first slot.
        std::array<int, 16> slot{};
        for (int bits = 2; bits <= 15; ++bits)
            slot[static_cast<std::size_t>(bits)] = slot[static_cast<std::size_t>(bits - 1)] +
                                                   count_[static_cast<std::size_t>(bits - 1)];
        symbols_.assign(static_cast<std::size_t>(slot[15] + count_[15]), 0);
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != 0)
                symbols_[static_cast<std::size_t>(slot[lengths[s]]++)] = static_cast<int>(s);
        }
        return true;
    }
    bool complete() const { return complete_; }
    int used() const { return static_cast<int>(symbols_.size()); }
    // The next symbol, or -1 for a code the lengths do not give.
    int decode(codec::BitReader& in) const {
        // `first` is the lowest code of the current length and `index` the slot of its symbol.
        // With lengths {2, 1, 3, 3} the symbols are sorted as 1, 0, 2, 3; the bits 110 miss at
        // lengths 1 and 2, then reach code 6 with first 6 and index 2, which is symbol 2.
        int code = 0, first = 0, index = 0;
        for (int bits = 1; bits <= 15; ++bits) {
            code |= static_cast<int>(in.get(1));
            const int count = count_[static_cast<std::size_t>(bits)];
            if (code - first < count)
                return symbols_[static_cast<std::size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<int, 16> count_{};
    std::vector<int> symbols_;
    bool complete_ = false;
};

// Indexed by symbol minus 257: symbol 266 has base 13 and one extra bit, so it means length 13 or
// 14.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol: symbol 10 has base 33 and four extra bits, covering 33 to 48, and
// symbol 11 goes on from 49.
constexpr uint16_t distance_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads the symbols of one block up to its end of block into `out`.
std::string read_symbols(codec::BitReader& in, const PrefixCode& litlen, const PrefixCode& distance,
                         std::vector<uint8_t>& out) {
    for (;;) {
        const int s = litlen.decode(in);
        // Tested before the symbol, so that a cut-off stream is reported as such and the loop is
        // sure to end once input runs out.
        if (in.overrun()) return "stream ends inside a block";
        if (s < 0 || s > 285) return "bad literal/length code";
        if (s < 256) {
            out.push_back(static_cast<uint8_t>(s));
            continue;
        }
        if (s == 256) return "";
        const std::size_t lc = static_cast<std::size_t>(s - 257);
        const uint32_t length = length_base[lc] + in.get(length_extra[lc]);
        const int d = distance.decode(in);
        if (d < 0 || d > 29) return "bad distance code";
        const std::size_t dc = static_cast<std::size_t>(d);
        const uint32_t dist = distance_base[dc] + in.get(distance_extra[dc]);
        // `out` holds the output of all blocks so far, so a match may reach back into an earlier
        // block but not before the first byte.
        if (dist > 32768 || dist > out.size()) return "distance too far back";
        // Copies byte by byte because a match may overlap its own output: distance 1 with length 5
        // repeats the last byte five times. The vector grows with each step, which keeps the
        // distance constant.
        for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - dist]);
    }
}

// The header of a dynamic block: its two codes and what it shows.
std::string read_dynamic_header(codec::BitReader& in, PrefixCode& litlen, PrefixCode& distance,
                                Block& info) {
    static constexpr int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int litlens = 257 + static_cast<int>(in.get(5));
    const int distances = 1 + static_cast<int>(in.get(5));
    const int sent = 4 + static_cast<int>(in.get(4));
    // The five-bit fields can express up to 288 and 32 codes, more than the symbols that have a
    // meaning.
    if (litlens > 286 || distances > 30) return "too many codes";
    // Lengths not sent stay zero; with the minimum of four, only symbols 16, 17, 18 and 0 can have
    // a code.
    std::array<uint8_t, 19> code_lengths{};
    for (int i = 0; i < sent; ++i)
        code_lengths[static_cast<std::size_t>(order[i])] = static_cast<uint8_t>(in.get(3));
    PrefixCode header;
    if (!header.build(code_lengths) || !header.complete()) return "code-length code not complete";
    std::vector<uint8_t> lengths;
    const std::size_t total = static_cast<std::size_t>(litlens + distances);
    // Both codes' lengths form one sequence, split at `litlens` only afterwards, which is why a
    // run may cross from one to the other.
    while (lengths.size() < total) {
        const int s = header.decode(in);
        if (s < 0 || in.overrun()) return "bad code-length code";
        if (s < 16) {
            lengths.push_back(static_cast<uint8_t>(s));
            continue;
        }
        uint8_t value = 0;
        std::size_t repeat = 0;
        if (s == 16) {
            if (lengths.empty()) return "repeat with no length before it";
            value = lengths.back();
            repeat = 3 + in.get(2);
        } else {
            // Symbol 17 gives 3 to 10 zeros and symbol 18 gives 11 to 138.
            repeat = s == 17 ? 3 + in.get(3) : 11 + in.get(7);
        }
        if (lengths.size() + repeat > total) return "run of lengths past the end";
        // A run reaching over the first distance length, or a repeat of
        // the last literal/length length as the first distance length.
        const std::size_t from = lengths.size(), boundary = static_cast<std::size_t>(litlens);
        // Only noted, not refused. With 257 literal/length codes, a run of 10 from position 250
        // ends at 260 and sets the flag; one ending exactly at 257 does not.
        if ((from < boundary && from + repeat > boundary) || (s == 16 && from == boundary))
            info.run_across_trees = true;
        lengths.insert(lengths.end(), repeat, value);
    }
    const std::span<const uint8_t> all(lengths);
    // At least 257 lengths were read, so this index exists. Without a code for symbol 256 the
    // block could never end.
    if (all[256] == 0) return "no end-of-block code";
    if (!litlen.build(all.first(static_cast<std::size_t>(litlens))) ||
        !distance.build(all.subspan(static_cast<std::size_t>(litlens)))) {
        return "over-subscribed code";
    }
    info.distance_codes = distance.used();
    info.complete_codes = litlen.complete() && distance.complete();
    return "";
}

}  // namespace

Result read(std::span<const uint8_t> stream) {
    Result r;
    codec::SpanSource source(stream);
    codec::BitReader in(source);
    PrefixCode fixed_litlen, fixed_distance;
    {
        // Symbols 286 and 287 take part only to fill the code space; read_symbols refuses them.
        // The 30 distance codes leave two five-bit patterns unassigned, which decode to -1.
        std::array<uint8_t, 288> l{};
        for (std::size_t c = 0; c < l.size(); ++c)
            l[c] = c < 144 ? 8 : c < 256 ? 9 : c < 280 ? 7 : 8;
        fixed_litlen.build(l);
        std::array<uint8_t, 30> d;
        d.fill(5);
        fixed_distance.build(d);
    }
    for (bool final = false; !final;) {
        final = in.get(1) == 1;
        Block info;
        info.type = static_cast<int>(in.get(2));
        if (in.overrun()) {
            r.error = "stream ends before its final block";
            return r;
        }
        if (info.type == 0) {
            // Stored data starts on a byte boundary: after 3 used bits this skips 5, and after a
            // multiple of 8 it skips none.
            in.skip(static_cast<int>((8 - in.used_bits() % 8) % 8));
            const uint32_t length = in.get(16);
            const uint32_t check = in.get(16);
            if ((length ^ check) != 0xFFFF) {
                r.error = "stored length and its complement disagree";
                return r;
            }
            for (uint32_t i = 0; i < length; ++i)
                r.bytes.push_back(static_cast<uint8_t>(in.get(8)));
        } else if (info.type == 1) {
            r.error = read_symbols(in, fixed_litlen, fixed_distance, r.bytes);
        } else if (info.type == 2) {
            PrefixCode litlen, distance;
            r.error = read_dynamic_header(in, litlen, distance, info);
            if (r.error.empty()) r.error = read_symbols(in, litlen, distance, r.bytes);
        } else {
            r.error = "reserved block type";
        }
        // Recorded before the error is looked at, so after a failure inside a block the last entry
        // describes the block that failed, perhaps only in part.
        r.blocks.push_back(info);
        // Replaces any error found in the block, since bits read past the end make that message
        // meaningless.
        if (in.overrun()) r.error = "stream ends inside a block";
        if (!r.error.empty()) return r;
    }
    if (in.bytes_after_used()) r.error = "bytes after the final block";
    return r;
}

// Expects a result read without error. Returns the first fault found, with blocks counted from 0,
// or an empty string; stored and fixed blocks carry no code description and are passed over.
std::string old_inflater_fault(const Result& r) {
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
        const Block& b = r.blocks[i];
        if (b.type != 2) continue;
        const std::string where = "block " + std::to_string(i) + ": ";
        if (!b.complete_codes) return where + "incomplete code";
        if (b.distance_codes < 2) return where + "fewer than two distance codes";
        if (b.run_across_trees) return where + "run of lengths from one tree into the other";
    }
    return "";
}

}  // namespace deflate_rules
