// Implode (ZIP method 6): LZ77 with Shannon-Fano trees sent once per entry.
// The general purpose flags of the entry choose the variant: bit 1 an 8K
// window, bit 2 a literal tree (three trees).
#pragma once

#include <cstdint>

#include "codecs/stream.h"

namespace codec {

constexpr uint16_t implode_flags_4k_2trees = 0;
constexpr uint16_t implode_flags_8k_3trees = 6;

// Writes the Implode stream of all of `in`, choosing of the two variants that
// every decoder reads alike (4K window with 2 trees, 8K window with 3 trees)
// the one that gives fewer bytes, and sets `flags` to its general purpose
// flags. The trees are of the kinds the oldest decoders read. An input of
// up to 1 MiB is read once; a longer one is read in blocks, several times
// (rewind), with bounded memory.
Status implode_encode(ByteSource& in, ByteSink& out, uint16_t& flags);

// Decodes exactly `uncompressed_size` bytes of an Implode stream written with
// general purpose flags `flags`. The minimum match length follows bit 2;
// when bits 1 and 2 differ and that reading does not fit the stream (bad
// data or bytes left over), the stream is read again with it from bit 1, as
// early encoders wrote it (this needs a source that can rewind). A match
// running past the size, a short stream or a malformed tree is bad_data;
// bytes after the stream are ignored otherwise.
Status implode_decode(ByteSource& in, uint16_t flags, uint64_t uncompressed_size, ByteSink& out);

}  // namespace codec
