// The Implode decoder on arbitrary bytes: the first byte picks the flags
// (all four combinations) and the output size (bounded), the rest is the
// stream. A clean status for every input, never more bytes than asked for.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "codecs/implode.h"
#include "codecs/stream.h"

namespace {

class CountingSink : public codec::ByteSink {
public:
    bool write(const uint8_t*, std::size_t size) override {
        total += size;
        return true;
    }
    std::size_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint16_t flags = static_cast<uint16_t>((data[0] & 3) << 1);
    // Sizes up to 64 KB, so long matches and the window ring are reached.
    const uint64_t expected = (static_cast<uint64_t>(data[0] >> 2) + 1) * 1024 - (data[0] & 1) * 1000;
    codec::SpanSource in({data + 1, size - 1});
    CountingSink out;
    codec::Status s = codec::implode_decode(in, flags, expected, out);
    assert(out.total <= expected);
    if (s == codec::Status::ok) assert(out.total == expected);
    // Raw streams of real encoders (the seeds) start with the trees.
    codec::SpanSource whole({data, size});
    CountingSink out2;
    codec::implode_decode(whole, static_cast<uint16_t>(data[0] & 6), 8192, out2);
    assert(out2.total <= 8192);
    return 0;
}
