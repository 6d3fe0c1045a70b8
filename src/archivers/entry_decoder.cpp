/*
 * Turns the compressed bytes of one archive entry into its original data and verifies them.
 * decode_entry() reads through an EntrySource, picks the decoder by method and puts a CheckingSink
 * between it and the caller's sink. That sink counts, sums and limits the output as it passes, so
 * the data is never held whole, but bytes have already reached the caller's sink by the time a bad
 * CRC is found. A caller must therefore discard the output unless the result is ok.
 */
#include "archivers/entry_decoder.h"

#include <zlib.h>

#include <vector>

#include "archivers/entry_source.h"
#include "codecs/implode.h"
#include "codecs/reduce.h"
#include "codecs/shrink.h"

namespace archive {

namespace {

// Size of the copy and inflate buffers; only speed depends on it.
constexpr std::size_t decode_buffer_bytes = 1 << 18;

// Counts and sums what the decoder writes, and refuses bytes past the
// entry's size.
class CheckingSink : public codec::ByteSink {
public:
    CheckingSink(codec::ByteSink& out, uint64_t limit) : out_(out), limit_(limit) {}
    bool write(const uint8_t* buffer, std::size_t size) override {
        // count never passes limit_, so the subtraction cannot wrap. With a limit of 100 and 90
        // bytes counted, a block of 11 is refused whole.
        if (size > limit_ - count) {
            too_long = true;
            return false;
        }
        if (!out_.write(buffer, size)) {
            // Both refusals look alike to the decoder; the separate flags let decode_entry() tell
            // an output failure from data that is too long.
            refused = true;
            return false;
        }
        crc = codec::crc32_update(crc, buffer, size);
        count += size;
        return true;
    }
    uint64_t count = 0;
    uint32_t crc = 0;
    bool too_long = false;
    bool refused = false;

private:
    codec::ByteSink& out_;
    uint64_t limit_;
};

codec::Status copy_stored(codec::ByteSource& in, codec::ByteSink& out) {
    std::vector<uint8_t> buffer(decode_buffer_bytes);
    long got;
    while ((got = in.read(buffer.data(), buffer.size())) > 0) {
        if (!out.write(buffer.data(), static_cast<std::size_t>(got))) {
            return codec::Status::output_full;
        }
    }
    return got < 0 ? codec::Status::read_failed : codec::Status::ok;
}

codec::Status inflate_raw(codec::ByteSource& in, codec::ByteSink& out) {
    z_stream z{};
    // Negative window bits select raw deflate, without the zlib header and trailer, which is how
    // ZIP stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return codec::Status::bad_data;
    }
    std::vector<uint8_t> input(decode_buffer_bytes);
    std::vector<uint8_t> output(decode_buffer_bytes);
    // Stays bad_data unless a branch below sets another status, so the plain breaks report
    // malformed or cut-off data.
    codec::Status status = codec::Status::bad_data;
    bool input_done = false;
    for (;;) {
        if (z.avail_in == 0 && !input_done) {
            long got = in.read(input.data(), input.size());
            if (got < 0) {
                status = codec::Status::read_failed;
                break;
            }
            input_done = got == 0;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        int r = inflate(&z, Z_NO_FLUSH);
        std::size_t produced = output.size() - z.avail_out;
        // Output is passed on before the result of inflate() is examined, because the call that
        // returns Z_STREAM_END can also deliver the last bytes.
        if (produced > 0 && !out.write(output.data(), produced)) {
            status = codec::Status::output_full;
            break;
        }
        if (r == Z_STREAM_END) {
            status = codec::Status::ok;
            break;
        }
        // Z_BUF_ERROR only means that this call could make no progress; the loop goes on, and the
        // check below ends it once the input has run out.
        if (r != Z_OK && r != Z_BUF_ERROR) {
            break;
        }
        if (produced == 0 && z.avail_in == 0 && input_done) {
            break;  // the stream ends before its last block
        }
    }
    inflateEnd(&z);
    return status;
}

}  // namespace

// Has to agree with the switch in decode_entry(): a method accepted here without a case of its own
// there would go to the Reduce decoder.
bool method_supported(uint16_t method) {
    return method == zip::method_stored || method == zip::method_shrunk ||
           (method >= zip::method_reduced_1 && method <= zip::method_reduced_4) ||
           method == zip::method_imploded || method == zip::method_deflated;
}

DecodeResult decode_entry(zip::RandomReader& reader, const zip::Entry& entry,
                          codec::ByteSink& out) {
    const zip::CentralHeader& c = entry.central;
    if (!method_supported(c.method)) {
        return DecodeResult::unknown_method;
    }
    EntrySource source(reader, entry);
    CheckingSink sink(out, entry.uncompressed_size);
    codec::Status status;
    switch (c.method) {
        case zip::method_stored:
            // Stored data is its own output, so unequal sizes show a bad entry before a byte is
            // copied.
            status = entry.compressed_size == entry.uncompressed_size ? copy_stored(source, sink) : codec::Status::bad_data;
            break;
        case zip::method_shrunk:
            status = codec::shrink_decode(source, entry.uncompressed_size, sink);
            break;
        case zip::method_imploded:
            // The flags go along because ZIP records Implode's window size and number of trees
            // there, not in the data.
            status = codec::implode_decode(source, c.flags, entry.uncompressed_size, sink);
            break;
        case zip::method_deflated:
            // inflate_raw() is not told the size; the sink's limit stops a stream that runs past
            // it.
            status = inflate_raw(source, sink);
            break;
        default:
            // Only the four Reduce methods get here. ZIP numbers them 2 to 5, so method 2 gives
            // factor 1 and method 5 gives factor 4.
            status = codec::reduce_decode(source, c.method - 1, entry.uncompressed_size, sink);
            break;
    }
    // Tested first, so that a refusal by the caller's sink is not reported as bad data, whatever
    // status the decoder returned.
    if (sink.refused) {
        return DecodeResult::output_failed;
    }
    if (status == codec::Status::read_failed) {
        return DecodeResult::read_failed;
    }
    if (status != codec::Status::ok || sink.too_long || sink.count != entry.uncompressed_size || sink.crc != c.crc32) {
        return DecodeResult::bad_data;
    }
    return DecodeResult::ok;
}

}  // namespace archive
