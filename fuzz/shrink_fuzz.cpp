// The Shrink decoder on arbitrary bytes, the whole input as the stream,
// with a bounded declared size: the output never passes it, and success
// means exactly that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/shrink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The size is taken from the input length, so the short streams that
    // decode fully are also tried against a matching size.
    for (uint64_t declared : {uint64_t{1} << 18, static_cast<uint64_t>(size) * 2}) {
        codec::SpanSource in(std::span<const uint8_t>(data, size));
        codec::VectorSink out(1u << 20);
        codec::Status s = codec::shrink_decode(in, declared, out);
        if (out.bytes.size() > declared) __builtin_trap();
        if (s == codec::Status::ok && out.bytes.size() != declared) __builtin_trap();
    }
    return 0;
}
