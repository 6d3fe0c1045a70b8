// The Shannon-Fano trees of Implode: their descriptions in the stream, the
// codes given to a set of lengths, a table decoder, and the building of
// length sets that every decoder of the method reads alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/bitio.h"

namespace codec {

constexpr int implode_max_code_bits = 16;

// A tree as its code lengths (1-16), one per symbol, and the codes they give:
// `codes[s]` is sent most significant bit first.
struct ImplodeTree {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
};

// Reads a tree description of exactly `count` lengths. False when the
// description is malformed or gives another number of lengths.
bool read_implode_tree(BitReader& in, int count, std::vector<uint8_t>& lengths);

// The description of `lengths` (1-16 each), as bytes.
std::vector<uint8_t> describe_implode_tree(std::span<const uint8_t> lengths);

// Gives codes to `lengths` the way the method does: the longest,
// highest-numbered symbol gets all zeros and codes count upwards towards
// the short end. False when the lengths over-subscribe the code space.
bool assign_implode_codes(std::span<const uint8_t> lengths, std::vector<uint16_t>& codes);

// The share of code space the lengths take, in units of 2^-16 (65536 when
// complete).
uint32_t implode_kraft_units(std::span<const uint8_t> lengths);

// Writes the code of `symbol` to `out`.
inline void put_implode_code(BitWriter& out, const ImplodeTree& tree, int symbol) {
    uint32_t code = tree.codes[static_cast<std::size_t>(symbol)];
    int nbits = tree.lengths[static_cast<std::size_t>(symbol)];
    uint32_t reversed = 0;
    for (int i = 0; i < nbits; ++i) reversed |= ((code >> i) & 1u) << (nbits - 1 - i);
    out.put(reversed, nbits);
}

// Reads codes of one tree through a first-level table indexed by up to 10
// stream bits and small second-level tables for the longer codes, so
// building it costs little more than the number of its symbols.
class ImplodeTreeDecoder {
public:
    // False when a length is outside 1-16 or the lengths over-subscribe the
    // code space. An incomplete tree is accepted; reading one of its missing
    // codes fails.
    bool build(std::span<const uint8_t> lengths);
    // The entry for the next 16 stream bits (first bit lowest): the symbol
    // in the low 16 bits and the code length above them, or 0 for a code the
    // tree does not have.
    uint32_t lookup(uint32_t next16) const {
        uint32_t entry = table_[next16 & root_mask_];
        if (entry & link_flag) {
            uint32_t sub_bits = (entry >> 16) & 0xFF;
            entry = table_[(entry & 0xFFFF) + ((next16 >> root_bits_) & ((1u << sub_bits) - 1))];
        }
        return entry;
    }
    // The next symbol, or -1 for a code the tree does not have.
    int decode(BitReader& in) const {
        uint32_t entry = lookup(in.peek(implode_max_code_bits));
        if (entry == 0) return -1;
        in.skip(static_cast<int>(entry >> 16));
        return static_cast<int>(entry & 0xFFFF);
    }

private:
    static constexpr uint32_t link_flag = 1u << 24;
    // symbol | nbits << 16; 0 for no code; a link holds the offset of its
    // second-level table | its index bits << 16 | link_flag.
    std::vector<uint32_t> table_;
    int root_bits_ = 0;
    uint32_t root_mask_ = 0;
};

// Which tree a length set is for; each has its own reading rules.
enum class ImplodeTreeKind { literal, length, distance };

// Builds code lengths for `weights` (one per symbol; 0 for symbols that never
// occur, which still get a code) that a table decoder with 8-bit tables
// reads: complete, the longest literal and length codes 9 bits or more, byte
// 0xFF 9 bits or more, the codes of 9 bits or more holding at most 5/64 of
// the code space, at most 8 bits in the distance tree, and in the literal
// and length trees at most 12 bits, except behind enough leading zero bits
// (up to 14 bits behind 6 zeros in a literal tree, 16 behind 8 in both).
// Of those, lengths of least total weighted size found by a search over
// which symbols take the long codes; without `deep_codes`, no code is over
// 12 bits (a faster, smaller search).
std::vector<uint8_t> build_implode_lengths(std::span<const uint64_t> weights, ImplodeTreeKind kind,
                                           bool deep_codes = true);

// Trades a little of the coded size for a shorter description: swaps the
// lengths of two symbols (which keeps the code complete, its longest code
// and the share of its long codes) while that lowers the weighted size plus
// eight bits per description byte. Keeps the rules above.
void shorten_implode_description(std::span<const uint64_t> weights, std::vector<uint8_t>& lengths,
                                 ImplodeTreeKind kind);

// Checks the rules above for a length set; false when one fails.
bool implode_lengths_readable(std::span<const uint8_t> lengths, ImplodeTreeKind kind);

// Code lengths of minimum total weighted size with symbol i between
// `min_bits[i]` and `max_bits[i]` (at most 16) and the code complete. Empty
// when no complete code fits the bounds.
std::vector<uint8_t> limited_code_lengths(std::span<const uint64_t> weights, std::span<const uint8_t> min_bits,
                                          std::span<const uint8_t> max_bits);

}  // namespace codec
