// A reader of Deflate streams of our own, independent of the codec: it
// reads every block, decodes the data, and reports what each dynamic header
// shows, so that tests and the fuzzer can hold the encoder's streams to
// what the DOS inflaters of PKUNZIP 2 need.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace deflate_rules {

struct Block {
    int type = -1;  // 0 stored, 1 fixed, 2 dynamic
    // Dynamic blocks only.
    int distance_codes = 0;         // distance codes of non-zero length
    bool complete_codes = false;    // all three codes of the header fill their code space
    bool run_across_trees = false;  // a run code repeats lengths from one tree into the other
};

struct Result {
    std::vector<Block> blocks;
    std::vector<uint8_t> bytes;  // what the stream decodes to
    std::string error;           // empty when the stream read cleanly to its end
};

// Reads the raw stream `stream` (no bytes may follow its final block).
Result read(std::span<const uint8_t> stream);

// The first rule a dynamic block of `r` breaks, or empty: every code of the
// header complete (the DOS inflaters reject incomplete codes), at least two
// distance codes (PKUNZIP 2 rejects fewer, even in a block of literals
// only), and no run of lengths from the literal/length tree into the
// distance tree (encoders of the DOS era never wrote one).
std::string old_inflater_fault(const Result& r);

}  // namespace deflate_rules
