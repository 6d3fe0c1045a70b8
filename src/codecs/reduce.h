// Reduce (ZIP methods 2 to 5, compression factors 1 to 4): LZ77 with a DLE
// escape over an intermediate byte stream coded by follower sets.
#pragma once

#include <cstdint>

#include "codecs/stream.h"

namespace codec {

// Writes the Reduce stream of all of `in` with compression factor `factor`
// (1-4). The source is read more than once (rewind). `effort` 1-4 sets how
// hard the match search works (4 hardest); it never changes correctness.
Status reduce_encode(ByteSource& in, int factor, int effort, ByteSink& out);

// Decodes exactly `uncompressed_size` bytes of a Reduce stream with factor
// `factor` to `out`.
Status reduce_decode(ByteSource& in, int factor, uint64_t uncompressed_size, ByteSink& out);

}  // namespace codec
