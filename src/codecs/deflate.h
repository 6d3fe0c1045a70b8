// Deflate (ZIP method 8, RFC 1951): the smallest stream we can make, for
// the inflaters of every era: a 32K window, the standard block types only,
// and in every dynamic block complete codes and at least two distance codes
// (PKUNZIP 2 for DOS rejects fewer).
#pragma once

#include <cstddef>

#include "codecs/stream.h"

namespace codec {

// How hard the encoder searches. Every setting changes only the size of
// the stream and the time taken, never what it decodes to.
struct DeflateTuning {
    // Optimal parses of each block, each under costs taken from the parse
    // before it.
    int parse_passes = 15;
    // Rounds of splitting the parse into blocks anew and parsing each new
    // block again (`resplit_passes` times, from its own statistics); the
    // rounds stop early once one gains nothing.
    int resplit_rounds = 3;
    int resplit_passes = 6;
    // Parses of a block under the code lengths of its own trees, after each
    // round of the parses above; they stop early once one gains nothing.
    int tree_passes = 3;
    // The most blocks one master block is split into.
    int max_blocks = 15;
    // A master block smaller than this is planned twice, the second time
    // with longer passes, and the smaller result kept.
    std::size_t second_try_below_bytes = std::size_t{64} << 10;
    // Input parsed at once; the memory used grows with it (about 40 bytes
    // a byte). A rest of up to a quarter of it joins the last master block.
    std::size_t master_block_bytes = std::size_t{1} << 20;
};

// The archiver's settings.
inline constexpr DeflateTuning deflate_default_tuning{};

// Writes the Deflate stream of all of `in` to `out`, reading `in` once, a
// master block at a time (memory is bounded whatever its size).
// output_full when the sink refuses a write (the stream is then cut short),
// read_failed when the source fails.
Status deflate_encode(ByteSource& in, ByteSink& out,
                      const DeflateTuning& tuning = deflate_default_tuning);

}  // namespace codec
