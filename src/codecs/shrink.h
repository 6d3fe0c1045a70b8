// Shrink (ZIP method 1): LZW with codes of 9 to 13 bits and partial clears.
#pragma once

#include <cstdint>

#include "codecs/stream.h"

namespace codec {

// Writes the Shrink stream of all of `in` to `out`. The stream follows the
// rules every decoder of the method reads alike.
// It tries each parse with each table limit (unless `in` cannot be rewound:
// then the first parse with the full table alone), gives up a trial once it
// is clearly behind the smallest stream so far (or, while no stream is
// smaller than the input, behind a stored copy of it), and keeps the
// smallest stream it finished.
Status shrink_encode(ByteSource& in, ByteSink& out);

// The parses shrink_encode tries, each alone: 0 to shrink_parse_count() - 1.
// Each follows the same rules; they differ in which code they send at each
// step (the last one sends the longest match at every step, but for one
// that a clear right after it would free). `table_limit` (512, 1024, 2048,
// 4096 or 8192) is the code the table never reaches: each time every code
// below it is in use, the table is cleared. A parse number or table limit
// out of range gives bad_data.
int shrink_parse_count();
Status shrink_encode_parse(ByteSource& in, ByteSink& out, int parse, int table_limit = 8192);

// Decodes a Shrink stream (the whole source is the stream) to `out`, writing
// at most `uncompressed_size` bytes; more output than that is bad data.
Status shrink_decode(ByteSource& in, uint64_t uncompressed_size, ByteSink& out);

}  // namespace codec
