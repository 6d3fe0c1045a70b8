// The Shrink decoder on arbitrary bytes, the whole input as the stream,
// with a bounded declared size: the output never passes it, and success
// means exactly that many bytes. The same bytes as data then go through a
// parse of the encoder with a table limit (both chosen by the length), and
// the stream must decode back to them. A short input that starts with the
// tag "LONG" is also repeated (the rest of it) into a long periodic one that
// then ends as the rest does, which the trials of the whole encoder follow
// along with one another far into the data before their parses part: that
// stream must decode back too. That run takes 50 to 150 ms, about a
// hundred times as long as the others, so only inputs made for it (the
// seeds *_long) take it: those tagged inputs whose bytes hash to a multiple
// of long_share. The result -1 keeps them out of the corpus where libFuzzer
// honours it; the libFuzzer of clang 14 keeps them all the same, and
// without the hash their mutations, tagged as well, soon filled half the
// corpus and took nearly all of the time. With it, most mutations of a
// tagged input take the short trials alone, and one in long_share of them
// the long run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/shrink.h"

namespace {

constexpr std::string_view long_tag = "LONG";
// One tagged input in this many (by the hash of its bytes) takes the long
// run; the seeds *_long are among them. Changes only which mutations of a
// tagged input take it, and so the speed.
constexpr uint32_t long_share = 256;

// FNV-1a of the bytes: a test the mutations cannot learn from a comparison.
uint32_t input_hash(const uint8_t* data, std::size_t size) {
    uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The size is taken from the input length, so the short streams that
    // decode fully are also tried against a matching size. The first size
    // is 64 KB: the decoder's buffer is no larger than the size, so it stays
    // cheap to make for every input, and a stream that would go on past it
    // ends there as bad data all the same.
    for (uint64_t declared : {uint64_t{1} << 16, static_cast<uint64_t>(size) * 2}) {
        codec::SpanSource in(std::span<const uint8_t>(data, size));
        codec::VectorSink out(1u << 20);
        codec::Status s = codec::shrink_decode(in, declared, out);
        if (out.bytes.size() > declared) __builtin_trap();
        if (s == codec::Status::ok && out.bytes.size() != declared) __builtin_trap();
    }
    if (size > 8192) return 0;  // the encoder on short data, to keep the runs fast
    {
        // Short data fill the smaller tables several times over.
        constexpr int table_limits[] = {512, 1024, 2048, 4096, 8192};
        std::size_t parses = static_cast<std::size_t>(codec::shrink_parse_count());
        int parse = static_cast<int>(size % parses);
        int table_limit = table_limits[size / parses % std::size(table_limits)];
        codec::SpanSource in(std::span<const uint8_t>(data, size));
        codec::VectorSink stream;
        if (codec::shrink_encode_parse(in, stream, parse, table_limit) != codec::Status::ok) {
            __builtin_trap();
        }
        codec::SpanSource back(stream.bytes);
        codec::VectorSink out;
        if (codec::shrink_decode(back, size, out) != codec::Status::ok) __builtin_trap();
        if (out.bytes.size() != size || !std::equal(out.bytes.begin(), out.bytes.end(), data)) __builtin_trap();
    }
    const std::size_t tag = long_tag.size();
    if (size >= tag + 2 && size <= tag + 64 &&
        std::string_view(reinterpret_cast<const char*>(data), tag) == long_tag &&
        input_hash(data, size) % long_share == 0) {
        const uint8_t* rest = data + tag;
        const std::size_t rest_size = size - tag;
        std::vector<uint8_t> long_data;
        while (long_data.size() < (std::size_t{80} << 10)) long_data.insert(long_data.end(), rest + 1, rest + rest_size);
        long_data.insert(long_data.end(), rest, rest + rest_size);
        codec::SpanSource in(long_data);
        codec::VectorSink stream;
        if (codec::shrink_encode(in, stream) != codec::Status::ok) __builtin_trap();
        codec::SpanSource back(stream.bytes);
        codec::VectorSink out;
        if (codec::shrink_decode(back, long_data.size(), out) != codec::Status::ok) __builtin_trap();
        if (out.bytes != long_data) __builtin_trap();
        return -1;
    }
    return 0;
}
