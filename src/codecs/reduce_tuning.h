// The knobs of the Reduce encoder, for the codec itself and for
// measurements. None of them changes whether a stream is valid.
#pragma once

#include <cstdint>

#include "codecs/stream.h"

namespace codec {

struct ReduceTuning {
    // Longest-match parse with follower sets from its own bytes (the plain
    // encoder), instead of the parse that prices every choice in bits.
    bool greedy = false;
    // Passes that re-estimate the follower sets from the previous parse
    // before the final one.
    int set_passes = 3;
    // Earlier positions the match finder tries per position.
    uint32_t search_depth = 128;
    // Lengths priced at each match candidate beyond which only the longest
    // is: changes the output, not its validity.
    uint32_t priced_lengths = 16;
    // Earlier positions whose every length is priced, each at its own
    // distance (0: only the nearest distance of each length).
    uint32_t distance_choices = 0;
    // The search depth (0: the one above) and the distance choices at most
    // of an input too large to keep its final parse (over 1 MiB): no
    // matches are kept between its passes, so the final pass searches all
    // of it again, and prices the choices at every position.
    uint32_t large_search_depth = 0;
    uint32_t large_distance_choices = UINT32_MAX;
    // Bytes of such an input that each pass estimating the sets parses,
    // the same share of every block (its first bytes), so that every part
    // of it has its say in the sets while their cost stays bounded and the
    // time per byte is the final pass's at any size (0: all of it).
    uint64_t estimate_bytes = uint64_t{1} << 20;
    // A match at least this long is searched no further inside: changes
    // the output (a little) and the speed (a lot on runs).
    uint32_t skip_length = 128;
    // The same for a match whose first this many bytes are all text.
    uint32_t text_skip_length = 128;
    // The same for text in which at least `long_text_percent` of the last
    // few thousand positions lie inside text matches this long (0: no
    // text is judged so): changes the output of such text only (headers,
    // listings, logs: a little larger, logs of near-identical lines by a
    // few percent), and spares a third of its search and parse or more.
    // Ordinary prose and code stay far below the share.
    uint32_t long_text_skip_length = 0;
    uint32_t long_text_percent = 40;
    // Ways to reach each position the parse keeps, each with another last
    // intermediate byte: changes the output, and costs time and memory.
    uint32_t contexts = 4;
    // Rounds over the kept final parse that choose each match's distance
    // again for the sets (its lengths stay), then the sets again; and the
    // earlier positions tried per match when doing so.
    int reselect_rounds = 2;
    uint32_t reselect_depth = 128;
    // Ways and priced lengths of the lighter passes that only estimate the
    // sets: a coarse parse there leads the alternation to better sets (and
    // is cheaper) than the full one.
    uint32_t light_contexts = 1;
    uint32_t light_priced_lengths = 4;
    // Bytes of input parsed at once; with `contexts` bounds the memory.
    uint32_t block_bytes = 1u << 18;
};

// The tuning `reduce_encode` uses for an effort of 1-4.
ReduceTuning reduce_tuning_for_effort(int effort);

// `reduce_encode` with explicit tuning.
Status reduce_encode_tuned(ByteSource& in, int factor, const ReduceTuning& tuning, ByteSink& out);

}  // namespace codec
