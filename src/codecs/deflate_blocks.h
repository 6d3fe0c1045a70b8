// The blocks of a Deflate stream (RFC 1951): the symbols an LZ77 parse
// makes, the exact size of a run of them sent as each kind of block, and
// the writing of a block. The trees of a dynamic block are always complete
// codes, and the distance tree always has at least two codes, as the DOS
// inflaters of PKUNZIP 2 need (they reject a block with fewer, even one of
// literals only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/bitio.h"

namespace codec {

constexpr uint32_t deflate_window_bytes = 32768;
constexpr uint32_t deflate_min_match = 3;
constexpr uint32_t deflate_max_match = 258;
constexpr int deflate_litlen_codes = 288;   // 286 and 287 never occur
constexpr int deflate_distance_codes = 32;  // 30 and 31 never occur
constexpr int deflate_end_of_block = 256;
constexpr std::size_t deflate_max_stored_bytes = 65535;

// A literal byte (`distance` 0) or a match of `litlen` bytes `distance` back.
struct DeflateSymbol {
    uint16_t litlen;
    uint16_t distance;
};

// The code of a match length (257-285) and of a distance (0-29), and the
// extra bits that follow each code.
int deflate_length_code(uint32_t length);
int deflate_distance_code(uint32_t distance);
int deflate_litlen_extra_bits(int code);
int deflate_distance_extra_bits(int code);

// How often each code occurs in a run of symbols (the end of block not
// counted).
struct DeflateHistogram {
    std::array<uint32_t, deflate_litlen_codes> litlen{};
    std::array<uint32_t, deflate_distance_codes> distance{};

    void add(DeflateSymbol s) {
        if (s.distance == 0) {
            ++litlen[s.litlen];
        } else {
            ++litlen[static_cast<std::size_t>(deflate_length_code(s.litlen))];
            ++distance[static_cast<std::size_t>(deflate_distance_code(s.distance))];
        }
    }
    void add(std::span<const DeflateSymbol> symbols) {
        for (DeflateSymbol s : symbols) add(s);
    }
    bool operator==(const DeflateHistogram&) const = default;
};

// The codes of one tree that occur in a run of symbols, in increasing
// order, and how often each occurs (the end of block not counted).
struct DeflateCodeCounts {
    std::span<const uint16_t> codes;
    std::span<const uint32_t> counts;
};

// The code lengths of a dynamic block and how its header sends them.
struct DeflateTrees {
    std::array<uint8_t, deflate_litlen_codes> litlen_lengths{};
    std::array<uint8_t, deflate_distance_codes> distance_lengths{};
    // Which run codes of the code-length alphabet the header uses: 16
    // (repeat the previous length), 17 and 18 (runs of zeros).
    bool use_repeat = true, use_short_zeros = true, use_long_zeros = true;
    uint32_t header_bits = 0;  // the header after the three block bits
};

// The trees that send `h` in the fewest bits, and those bits (the three
// block bits, header, symbols and end of block).
DeflateTrees deflate_best_trees(const DeflateHistogram& h, uint64_t& bits);

// Nearly the bits of deflate_best_trees() for the symbols that use the
// `litlen` and `distance` codes, in a fraction of its time: the trees of
// the counts as they are, the header with every run code. For weighing many
// candidate blocks; the time grows with the codes used, not the alphabet.
uint64_t deflate_estimate_bits(DeflateCodeCounts litlen, DeflateCodeCounts distance);

// Bits of a block of `h` with the fixed trees (the three block bits,
// symbols and end of block).
uint64_t deflate_fixed_bits(const DeflateHistogram& h);
// Bits of `bytes` bytes as stored blocks starting `bit_position` bits into
// the stream (the padding to a byte depends on it).
uint64_t deflate_stored_bits(std::size_t bytes, uint64_t bit_position);

// The code lengths of the fixed trees.
const DeflateTrees& deflate_fixed_trees();

// Writes a block: `bytes` as stored blocks (one per 65535 bytes), or
// `symbols` with the fixed trees or with `trees`; `final` marks the last
// block of the stream.
void deflate_write_stored(BitWriter& out, std::span<const uint8_t> bytes, bool final);
void deflate_write_fixed(BitWriter& out, std::span<const DeflateSymbol> symbols, bool final);
void deflate_write_dynamic(BitWriter& out, const DeflateTrees& trees,
                           std::span<const DeflateSymbol> symbols, bool final);

}  // namespace codec
