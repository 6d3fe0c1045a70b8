// The Deflate encoder on arbitrary data up to 1 KB (576 bytes in the runs
// of tools/run-fuzzers.sh, through deflate.flags: every step of the
// encoder comes up in that, the parser's shortcut through long repeats
// needing a block of 517 bytes, and runs go half again as fast as at
// 1 KB). The first byte picks how hard it works (the rest is the data):
// most inputs take one pass in one block, one in eight splits blocks and
// parses them anew, one in eight shakes statistics, one in sixteen plans
// small master blocks twice, so that every step comes up while runs stay
// short. The stream must inflate (zlib) back to the data, and every dynamic
// block must keep the rules of the tests' reader (complete codes, two
// distance codes at least).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/deflate.h"
#include "deflate_rules.h"
#include "zlib_reference.h"

namespace {

constexpr std::size_t max_input = 1024;

constexpr codec::DeflateTuning one_pass{.parse_passes = 1,
                                        .resplit_rounds = 0,
                                        .resplit_passes = 0,
                                        .tree_passes = 0,
                                        .max_blocks = 1,
                                        .second_try_below_bytes = 0,
                                        .master_block_bytes = 1024};
constexpr codec::DeflateTuning splits{.parse_passes = 1,
                                      .resplit_rounds = 1,
                                      .resplit_passes = 1,
                                      .tree_passes = 1,
                                      .max_blocks = 3,
                                      .second_try_below_bytes = 0,
                                      .master_block_bytes = 1024};
// Enough passes for the statistics to settle and be shaken.
constexpr codec::DeflateTuning shaken{.parse_passes = 8,
                                      .resplit_rounds = 0,
                                      .resplit_passes = 0,
                                      .tree_passes = 1,
                                      .max_blocks = 1,
                                      .second_try_below_bytes = 0,
                                      .master_block_bytes = 1024};
// Two passes, so that the second try (at three) can come out smaller.
constexpr codec::DeflateTuning small_blocks_twice{.parse_passes = 2,
                                                  .resplit_rounds = 1,
                                                  .resplit_passes = 1,
                                                  .tree_passes = 1,
                                                  .max_blocks = 2,
                                                  .second_try_below_bytes = 256,
                                                  .master_block_bytes = 256};
const codec::DeflateTuning* const tunings[8] = {&one_pass, &one_pass, &one_pass, &one_pass,
                                                &one_pass, &one_pass, &splits,   &shaken};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    if (size < 1 || size > max_input + 1) return 0;
    const codec::DeflateTuning& tuning =
        bytes[0] >= 0xF0 ? small_blocks_twice : *tunings[bytes[0] % 8];
    const std::span<const uint8_t> data(bytes + 1, size - 1);
    codec::SpanSource in(data);
    codec::VectorSink stream;
    if (codec::deflate_encode(in, stream, tuning) != codec::Status::ok) __builtin_trap();
    std::vector<uint8_t> inflated;
    if (!zlib_reference::raw_inflate(stream.bytes, inflated) ||
        !std::equal(data.begin(), data.end(), inflated.begin(), inflated.end())) {
        __builtin_trap();
    }
    const deflate_rules::Result r = deflate_rules::read(stream.bytes);
    if (!r.error.empty() || r.bytes.size() != data.size() ||
        !std::equal(r.bytes.begin(), r.bytes.end(), data.begin())) {
        __builtin_trap();
    }
    if (!deflate_rules::old_inflater_fault(r).empty()) __builtin_trap();
    return 0;
}
