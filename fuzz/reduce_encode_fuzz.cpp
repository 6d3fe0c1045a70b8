// The Reduce encoder on arbitrary data up to 8 KB, with the factor and the
// effort chosen by the length: the stream must keep every rule of the
// tests' checker (no overlapping match among them) and decode back to the
// data, both by that checker and by our decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/reduce.h"
#include "reduce_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;  // short data, to keep the runs fast
    const int factor = 1 + static_cast<int>(size % 4);
    const int effort = 1 + static_cast<int>(size / 4 % 4);
    codec::SpanSource in(std::span<const uint8_t>(data, size));
    codec::VectorSink stream;
    if (codec::reduce_encode(in, factor, effort, stream) != codec::Status::ok) __builtin_trap();
    const reduce_rules::Result rules = reduce_rules::check(stream.bytes, factor, size);
    if (!rules.error.empty()) __builtin_trap();
    if (rules.bytes.size() != size || !std::equal(rules.bytes.begin(), rules.bytes.end(), data)) __builtin_trap();
    codec::SpanSource back(stream.bytes);
    codec::VectorSink out;
    if (codec::reduce_decode(back, factor, size, out) != codec::Status::ok) __builtin_trap();
    if (out.bytes.size() != size || !std::equal(out.bytes.begin(), out.bytes.end(), data)) __builtin_trap();
    return 0;
}
