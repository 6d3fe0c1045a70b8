/*
 * Decodes an Implode stream with simple, slow code and stops at the first rule it breaks.
 * check_implode_stream takes the flags, has read_tree load each tree and tree_readable judge it,
 * then turns tokens into output with read_symbol and raw bit fields. All of them draw on one Bits
 * reader, whose position is the only link between the steps, so trees and token parts have to be
 * read in stream order. A failure leaves its message in the result's problem, beside the bytes
 * decoded so far.
 */
#include "implode_rules.h"

#include <algorithm>
#include <numeric>

namespace codec_test {

namespace {

// The tree sets of the first DOS encoder of the method, as they stand in the
// stream; a tree equal to one of them is read by every decoder.
const std::vector<uint8_t> fixed_literal = {
    0x61, 0x0a, 0x7b, 0x07, 0x06, 0x1b, 0x06, 0xbb, 0x0c, 0x4b, 0x03, 0x09, 0x07, 0x0b, 0x09, 0x0b, 0x09, 0x07,
    0x16, 0x07, 0x08, 0x06, 0x05, 0x06, 0x07, 0x06, 0x05, 0x36, 0x07, 0x16, 0x17, 0x0b, 0x0a, 0x06, 0x08, 0x0a,
    0x0b, 0x05, 0x06, 0x15, 0x04, 0x06, 0x17, 0x05, 0x0a, 0x08, 0x05, 0x06, 0x15, 0x06, 0x0a, 0x25, 0x06, 0x08,
    0x07, 0x18, 0x0a, 0x07, 0x0a, 0x08, 0x0b, 0x07, 0x0b, 0x04, 0x25, 0x04, 0x25, 0x04, 0x0a, 0x06, 0x04, 0x05,
    0x14, 0x05, 0x09, 0x34, 0x07, 0x06, 0x17, 0x09, 0x1a, 0x2b, 0xfc, 0xfc, 0xfc, 0xfb, 0xfb, 0xfb, 0x0c, 0x0b,
    0x2c, 0x0b, 0x2c, 0x0b, 0x3c, 0x0b, 0x2c, 0x2b, 0xac};
// The comparison is on whole descriptions, count byte included, so the same lengths split into
// other runs would not be found here.
const std::vector<std::vector<uint8_t>> fixed_length = {
    {0x0c, 0x01, 0x22, 0x23, 0x14, 0x15, 0x36, 0x37, 0x68, 0x89, 0x9a, 0xdb, 0x3c, 0x05},
    {0x0f, 0x00, 0x12, 0x03, 0x24, 0x15, 0x36, 0x27, 0x38, 0x39, 0x6a, 0x7b, 0x4c, 0x9d, 0x6e, 0x1f, 0x09},
    {0x0d, 0x02, 0x01, 0x12, 0x23, 0x14, 0x15, 0x36, 0x37, 0x68, 0x89, 0x9a, 0xdb, 0x3c, 0x05}};
const std::vector<std::vector<uint8_t>> fixed_distance = {{0x06, 0x12, 0x23, 0x14, 0xe5, 0xf6, 0x96, 0xf7},
                                                          {0x06, 0x01, 0x13, 0x34, 0xe5, 0xf6, 0x96, 0xf7},
                                                          {0x06, 0x12, 0x13, 0x44, 0xc5, 0xf6, 0x96, 0xf7}};

// The position counts bits and never moves past the end, so reads after a failed one fail too.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // One bit, or -1 past the end.
    int bit() {
        if (position_ >= bytes_.size() * 8) return -1;
        // Bits leave each byte from the lowest up: 0x83 gives 1, 1, 0, 0, 0, 0, 0, 1.
        int b = (bytes_[position_ / 8] >> (position_ % 8)) & 1;
        ++position_;
        return b;
    }
    // An n-bit field, first bit lowest; -1 past the end.
    long field(int n) {
        long v = 0;
        for (int i = 0; i < n; ++i) {
            int b = bit();
            if (b < 0) return -1;
            v |= static_cast<long>(b) << i;
        }
        return v;
    }
    std::size_t position() const { return position_; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Lengths and codes are indexed by symbol; the raw description is kept for the comparison with the
// fixed sets.
struct Tree {
    std::vector<uint8_t> description;
    std::vector<int> lengths;
    std::vector<uint32_t> codes;  // sent most significant bit first
};

// Reads a description and gives codes the method's way: symbols sorted by
// (length, number), walked from the last, the accumulator counting up.
bool read_tree(Bits& bits, int count, Tree& tree, std::string& problem) {
    // The count byte holds one less than the number of run bytes: 3 announces four runs.
    long runs = bits.field(8);
    // The comma expression stores the message first and then returns false.
    if (runs < 0) return problem = "stream ends in a tree", false;
    tree.description.push_back(static_cast<uint8_t>(runs));
    for (long i = 0; i <= runs; ++i) {
        long run = bits.field(8);
        if (run < 0) return problem = "stream ends in a tree", false;
        tree.description.push_back(static_cast<uint8_t>(run));
        // The high four bits are the repeat count less one, the low four the code length less one:
        // 0xf5 adds 16 symbols of 6 bits. Lengths therefore lie between 1 and 16.
        for (long k = 0; k <= (run >> 4); ++k) tree.lengths.push_back(static_cast<int>(run & 15) + 1);
    }
    if (static_cast<int>(tree.lengths.size()) != count) {
        return problem = "tree gives " + std::to_string(tree.lengths.size()) + " lengths, not " +
                         std::to_string(count),
               false;
    }
    // A code of l bits takes 2^(16-l) of 65536 units, and a complete tree takes exactly all of
    // them. 64 codes of 6 bits give 64 * 1024 = 65536; 64 codes of 5 bits give 131072 and fail.
    uint64_t kraft = 0;
    for (int l : tree.lengths) kraft += uint64_t{1} << (16 - l);
    if (kraft != 65536) return problem = "tree is not complete", false;
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return tree.lengths[a] < tree.lengths[b]; });
    tree.codes.assign(static_cast<std::size_t>(count), 0);
    uint32_t a = 0, step = 0;
    int last = 0;
    // The step added is that of the symbol visited before, so the first one visited gets code
    // zero. Lengths 1, 2, 2 give symbol 2 the code 00, symbol 1 the code 01 and symbol 0 the code
    // 1.
    for (std::size_t k = order.size(); k-- > 0;) {
        int s = order[k];
        a += step;
        if (tree.lengths[s] != last) {
            last = tree.lengths[s];
            step = 1u << (16 - last);
        }
        tree.codes[s] = a >> (16 - tree.lengths[s]);
    }
    return true;
}

int leading_zeros(uint32_t code, int nbits) {
    int z = 0;
    while (z < nbits && ((code >> (nbits - 1 - z)) & 1) == 0) ++z;
    return z;
}

enum class Kind { literal, length, distance };

// The kinds of tree the oldest decoder reads (table decoder, 8-bit tables).
bool tree_readable(const Tree& t, Kind kind, std::string& problem) {
    const char* name = kind == Kind::literal ? "literal" : kind == Kind::length ? "length" : "distance";
    // A fixed tree is accepted whole, before the limits below are applied.
    if (kind == Kind::literal && t.description == fixed_literal) return true;
    if (kind == Kind::length && std::find(fixed_length.begin(), fixed_length.end(), t.description) != fixed_length.end()) {
        return true;
    }
    if (kind == Kind::distance &&
        std::find(fixed_distance.begin(), fixed_distance.end(), t.description) != fixed_distance.end()) {
        return true;
    }
    int longest = *std::max_element(t.lengths.begin(), t.lengths.end());
    if (kind == Kind::distance) {
        if (longest > 8) return problem = "distance code over 8 bits", false;
        return true;
    }
    if (longest < 9) return problem = std::string(name) + " tree: longest code under 9 bits", false;
    uint64_t long_space = 0;
    for (int l : t.lengths) {
        if (l >= 9) long_space += uint64_t{1} << (16 - l);
    }
    // The fraction is compared in integers: 5/64 of 65536 is 5120 units, which is 40 codes of 9
    // bits. A 41st would fail.
    if (long_space * 64 > 5 * 65536) return problem = std::string(name) + " tree: long codes hold over 5/64", false;
    if (kind == Kind::literal && t.lengths[255] < 9) return problem = "byte 0xFF has a code under 9 bits", false;
    for (std::size_t s = 0; s < t.lengths.size(); ++s) {
        int l = t.lengths[s];
        int z = leading_zeros(t.codes[s], l);
        // Longer codes are allowed only behind enough leading zeros. A 13-bit literal code with
        // five zeros fails, with six it passes.
        int limit = kind == Kind::literal ? (z <= 5 ? 12 : z <= 7 ? 14 : 16) : (z <= 7 ? 12 : 16);
        if (l > limit) {
            return problem = std::string(name) + " code of symbol " + std::to_string(s) + " too long for its zeros",
                   false;
        }
    }
    return true;
}

// Tries each length in turn. The tree is complete, so a code is found within 16 bits and -1 means
// that the stream ended.
int read_symbol(Bits& bits, const Tree& t) {
    uint32_t code = 0;
    for (int n = 1; n <= 16; ++n) {
        int b = bits.bit();
        if (b < 0) return -1;
        code = code << 1 | static_cast<uint32_t>(b);
        for (std::size_t s = 0; s < t.lengths.size(); ++s) {
            // The length must match as well, since 1 and 01 have the same value.
            if (t.lengths[s] == n && t.codes[s] == code) return static_cast<int>(s);
        }
    }
    return -1;
}

}  // namespace

ImplodeCheck check_implode_stream(std::span<const uint8_t> stream, uint16_t flags, uint64_t uncompressed_size) {
    ImplodeCheck r;
    if (flags != 0 && flags != 6) return r.problem = "flags other than 0 and 6", r;
    const bool literal_tree = flags == 6;
    const int raw_bits = literal_tree ? 7 : 6;
    const uint32_t mml = literal_tree ? 3 : 2;
    Bits bits(stream);
    Tree literal, length, distance;
    // The kind is judged only after a successful read, because tree_readable needs a full list of
    // lengths.
    if (literal_tree && (!read_tree(bits, 256, literal, r.problem) || !tree_readable(literal, Kind::literal, r.problem))) {
        return r;
    }
    if (!read_tree(bits, 64, length, r.problem) || !tree_readable(length, Kind::length, r.problem)) return r;
    if (!read_tree(bits, 64, distance, r.problem) || !tree_readable(distance, Kind::distance, r.problem)) return r;
    // Each tree is looked up by itself, so the length and distance trees may come from different
    // sets.
    r.fixed_trees = (!literal_tree || literal.description == fixed_literal) &&
                    std::find(fixed_length.begin(), fixed_length.end(), length.description) != fixed_length.end() &&
                    std::find(fixed_distance.begin(), fixed_distance.end(), distance.description) !=
                        fixed_distance.end();
    std::vector<uint8_t>& out = r.output;
    while (out.size() < uncompressed_size) {
        int flag = bits.bit();
        if (flag < 0) return r.problem = "stream ends early", r;
        if (flag == 1) {
            long byte = literal_tree ? read_symbol(bits, literal) : bits.field(8);
            if (byte < 0) return r.problem = "stream ends in a literal", r;
            out.push_back(static_cast<uint8_t>(byte));
            continue;
        }
        // The order is fixed by the stream: raw distance bits, distance symbol, length symbol. One
        // check after all three is enough.
        long low = bits.field(raw_bits);
        int high = read_symbol(bits, distance);
        int symbol = read_symbol(bits, length);
        if (low < 0 || high < 0 || symbol < 0) return r.problem = "stream ends in a match", r;
        uint64_t n = mml + static_cast<uint32_t>(symbol);
        // Symbol 63 carries an extra byte, which takes the longest match to 3 + 63 + 255 = 321
        // bytes, or 320 with a minimum of 2.
        if (symbol == 63) {
            long extra = bits.field(8);
            if (extra < 0) return r.problem = "stream ends in a match", r;
            n += static_cast<uint64_t>(extra);
        }
        uint64_t d = (static_cast<uint64_t>(high) << raw_bits) + static_cast<uint64_t>(low) + 1;
        if (d == 1 && n > mml + 56) return r.problem = "distance-1 match of " + std::to_string(n) + " bytes", r;
        // The subtraction cannot wrap, because the loop runs only while output is shorter than the
        // expected size.
        if (n > uncompressed_size - out.size()) return r.problem = "match runs past the end", r;
        for (uint64_t i = 0; i < n; ++i) {
            std::size_t at = out.size();
            // Copying byte by byte lets a match read what it has just written; a source before the
            // start of the output reads as zero.
            out.push_back(at >= d ? out[at - d] : 0);
        }
    }
    std::size_t used_bytes = (bits.position() + 7) / 8;
    if (used_bytes != stream.size()) {
        return r.problem = "stream has " + std::to_string(stream.size()) + " bytes, tokens end in byte " +
                           std::to_string(used_bytes),
               r;
    }
    // The size check above ensures that the padding bits exist, so bit() cannot return -1 here.
    while (bits.position() % 8 != 0) {
        if (bits.bit() != 0) return r.problem = "padding bits are not zero", r;
    }
    r.ok = true;
    return r;
}

}  // namespace codec_test
