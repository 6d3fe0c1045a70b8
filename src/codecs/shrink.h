// Shrink (ZIP method 1): LZW with codes of 9 to 13 bits and partial clears.
#pragma once

#include <cstdint>

#include "codecs/stream.h"

namespace codec {

// Writes the Shrink stream of all of `in` to `out`. The stream follows the
// rules every decoder of the method reads alike.
Status shrink_encode(ByteSource& in, ByteSink& out);

// Decodes a Shrink stream (the whole source is the stream) to `out`, writing
// at most `uncompressed_size` bytes; more output than that is bad data.
Status shrink_decode(ByteSource& in, uint64_t uncompressed_size, ByteSink& out);

}  // namespace codec
