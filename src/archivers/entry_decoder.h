// Decoding one entry of an archive into a sink, whatever its method.
#pragma once

#include "codecs/stream.h"
#include "ziprecords/directory.h"

namespace archive {

enum class DecodeResult {
    ok,               // the data decoded to exactly the entry's size and CRC-32
    bad_data,         // malformed data, or a CRC or size mismatch
    output_failed,    // the sink refused bytes
    read_failed,      // the archive could not be read
    unknown_method,   // a method this program does not read
};

// True when the program reads the entry's method.
bool method_supported(uint16_t method);

// Decodes `entry` of the archive into `out` and checks the CRC-32 and size.
DecodeResult decode_entry(zip::RandomReader& reader, const zip::Entry& entry, codec::ByteSink& out);

}  // namespace archive
