// The Reduce decoder on arbitrary bytes, the whole input as the stream,
// read with every factor and a bounded declared size: the output never
// passes it, and success means exactly that many bytes. The size, 2 KB, is
// beyond every path of the decoder (a match is at most a few hundred bytes
// long and reaches at most 4,096 back, into the zeros before the output); a
// larger one only makes each run write more bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/reduce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const uint64_t declared = std::size_t{1} << 11;
    for (int factor = 1; factor <= 4; ++factor) {
        codec::SpanSource in(std::span<const uint8_t>(data, size));
        codec::VectorSink out(1u << 20);
        codec::Status s = codec::reduce_decode(in, factor, declared, out);
        if (out.bytes.size() > declared) __builtin_trap();
        if (s == codec::Status::ok && out.bytes.size() != declared) __builtin_trap();
    }
    return 0;
}
