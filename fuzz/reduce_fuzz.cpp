// The Reduce decoder on arbitrary bytes, the whole input as the stream,
// read with every factor and a bounded declared size: the output never
// passes it, and success means exactly that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/reduce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const uint64_t declared = 1u << 13;
    for (int factor = 1; factor <= 4; ++factor) {
        codec::SpanSource in(std::span<const uint8_t>(data, size));
        codec::VectorSink out(1u << 20);
        codec::Status s = codec::reduce_decode(in, factor, declared, out);
        if (out.bytes.size() > declared) __builtin_trap();
        if (s == codec::Status::ok && out.bytes.size() != declared) __builtin_trap();
    }
    return 0;
}
