// zlib as the reference for raw Deflate streams: the size of its level 9,
// for the tests and the Deflate benchmark, and its inflate, for the tests
// and the fuzzer.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zlib_reference {

// Bytes of the raw stream zlib -9 makes of `data`.
inline std::size_t level9_size(std::span<const uint8_t> data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// zlib's inflate of a raw stream into `out`; false unless the stream ends
// exactly at the end of `stream` with a final block.
inline bool raw_inflate(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    uint8_t buffer[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool ok = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

}  // namespace zlib_reference
