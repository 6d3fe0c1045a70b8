// The archive reader on arbitrary bytes: the directory checks, then every
// entry it accepts decoded into a bounded sink with the CRC and size check.
#include <cstddef>
#include <cstdint>

#include "archivers/archive_reader.h"
#include "archivers/entry_decoder.h"
#include "codecs/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    archive::MemoryReader reader(std::span<const uint8_t>(data, size));
    archive::Directory directory;
    std::string why;
    if (archive::read_directory(reader, directory, why) != archive::ReadResult::ok) {
        return 0;
    }
    for (const archive::Entry& entry : directory.entries) {
        // The claimed size may be anything: the sink holds at most 1 MB.
        codec::VectorSink sink(1 << 20);
        archive::decode_entry(reader, entry, sink);
    }
    return 0;
}
