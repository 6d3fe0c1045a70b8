/*
 * Reads a file chunk by chunk, carrying the CRC-32 from one chunk into the next, so memory use
 * does not grow with the file.
 */
#include "ziprecords/file_crc.h"

#include <vector>

#include "codecs/stream.h"
#include "dos/files.h"

namespace zip {

namespace {

constexpr std::size_t read_buffer_bytes = 1 << 16;  // speed only

}  // namespace

int crc32_of_file(const char* dos_path, uint32_t& crc, uint64_t& size) {
    crc = 0;
    size = 0;
    dos::FileHandle handle = dos::no_file;
    if (dos::open_file(dos_path, dos::OpenMode::read, handle) != 0) return 1;
    std::vector<uint8_t> buffer(read_buffer_bytes);
    long got = 0;
    while ((got = dos::read_file(handle, buffer.data(), buffer.size())) > 0) {
        crc = codec::crc32_update(crc, buffer.data(), static_cast<std::size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    dos::close_file(handle);
    // A negative count ended the loop on a failed read; crc and size then cover only the bytes
    // before it.
    return got < 0 ? 1 : 0;
}

}  // namespace zip
