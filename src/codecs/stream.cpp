/*
 * Implements the in-memory source and sink, and a running CRC-32 that hands its bytes to zlib.
 */
#include "codecs/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace codec {

long SpanSource::read(uint8_t* buffer, std::size_t size) {
    // At the end this is 0, which skips the copy, so an empty span's null pointer never reaches
    // memcpy.
    std::size_t count = std::min(size, bytes_.size() - position_);
    if (count > 0) {
        std::memcpy(buffer, bytes_.data() + position_, count);
    }
    position_ += count;
    return static_cast<long>(count);
}

bool VectorSink::write(const uint8_t* buffer, std::size_t size) {
    // Compares with the room left, since bytes.size() + size could wrap; a refused write stores
    // nothing.
    if (size > limit_ - bytes.size()) {
        return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + size);
    return true;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, std::size_t size) {
    // zlib takes a 32-bit length; feed large spans in pieces.
    while (size > 0) {
        uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, data, piece));
        data += piece;
        size -= piece;
    }
    return crc;
}

}  // namespace codec
