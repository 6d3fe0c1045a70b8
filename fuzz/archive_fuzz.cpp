// The shared directory reader on arbitrary bytes: the directory checks, then every
// entry it accepts decoded into a bounded sink with the CRC and size check.
#include <cstddef>
#include <cstdint>

#include "archivers/entry_decoder.h"
#include "codecs/stream.h"
#include "ziprecords/directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zip::MemoryReader reader(std::span<const uint8_t>(data, size));
    zip::Directory directory;
    std::string why;
    if (zip::read_directory(reader, directory, why) != zip::ReadResult::ok) {
        return 0;
    }
    for (const zip::Entry& entry : directory.entries) {
        // The claimed size may be anything: the sink holds at most 1 MB.
        codec::VectorSink sink(1 << 20);
        archive::decode_entry(reader, entry, sink);
    }
    return 0;
}
