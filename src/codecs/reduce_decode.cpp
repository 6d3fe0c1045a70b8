// The Reduce decoder, in a file apart from the encoder's so that the fuzz
// build traces the comparisons of the code that reads a stream and not
// those of the encoder (see CMakeLists.txt beside it).
#include "codecs/reduce.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/bitio.h"
#include "codecs/reduce_format.h"

namespace codec {

using reduce_format::dle;
using reduce_format::FactorLimits;
using reduce_format::index_bits;
using reduce_format::limits_of;
using reduce_format::max_set_size;

namespace {

// Keeps the last `window` bytes of output for matches, and hands output to
// the sink in blocks, never more than `limit` bytes in all.
class ReduceOutput {
public:
    ReduceOutput(ByteSink& sink, uint64_t limit) : sink_(sink), limit_(limit) {}
    uint64_t room() const { return limit_ - total_; }
    bool put(uint8_t byte) {
        window_[total_ & window_mask] = byte;
        ++total_;
        buffer_[used_++] = byte;
        if (used_ == sizeof buffer_) return flush();
        return true;
    }
    // The byte `distance` back; zero before the start.
    uint8_t back(uint32_t distance) const {
        return distance > total_ ? 0 : window_[(total_ - distance) & window_mask];
    }
    bool flush() {
        if (used_ > 0 && !sink_.write(buffer_, used_)) return false;
        used_ = 0;
        return true;
    }

private:
    static constexpr uint64_t window_mask = 8191;
    ByteSink& sink_;
    uint64_t limit_;
    uint64_t total_ = 0;
    uint8_t window_[8192] = {};
    uint8_t buffer_[65536];
    std::size_t used_ = 0;
};

}  // namespace

Status reduce_decode(ByteSource& in, int factor, uint64_t uncompressed_size, ByteSink& out) {
    if (factor < 1 || factor > 4) return Status::bad_data;
    const FactorLimits limits = limits_of(factor);
    BitReader reader(in);
    // An empty entry stored as no stream at all loses nothing.
    if (uncompressed_size == 0 && reader.at_end()) return reader.failed() ? Status::read_failed : Status::ok;
    // Only the members are needed here, not the encoder's cost tables.
    struct Sets {
        std::array<uint8_t, 256> count{};
        std::array<std::array<uint8_t, max_set_size>, 256> members{};
    };
    auto sets = std::make_unique<Sets>();
    for (int l = 255; l >= 0; --l) {
        uint32_t n = reader.get(6);
        if (n > max_set_size) return Status::bad_data;
        sets->count[l] = static_cast<uint8_t>(n);
        for (uint32_t i = 0; i < n; ++i) sets->members[l][i] = static_cast<uint8_t>(reader.get(8));
    }
    if (reader.overrun()) return reader.failed() ? Status::read_failed : Status::bad_data;
    uint8_t last = 0;
    bool bad = false;
    auto next = [&]() -> uint8_t {
        int n = sets->count[last];
        uint8_t x;
        if (n == 0 || reader.get(1)) {
            x = static_cast<uint8_t>(reader.get(8));
        } else {
            uint32_t i = reader.get(index_bits(n));
            if (i >= static_cast<uint32_t>(n)) {
                bad = true;
                i = 0;
            }
            x = sets->members[last][i];
        }
        last = x;
        return x;
    };
    auto output = std::make_unique<ReduceOutput>(out, uncompressed_size);
    while (output->room() > 0) {
        uint8_t c = next();
        uint32_t length = 1, distance = 0;
        if (c == dle) {
            uint8_t v = next();
            if (v == 0) {
                c = dle;
            } else {
                uint32_t len = v & limits.length_mask;
                if (len == limits.length_mask) len += next();
                uint8_t w = next();
                length = len + 3;
                distance = (static_cast<uint32_t>(v >> limits.length_bits) << 8) + w + 1;
            }
        }
        if (bad || reader.overrun()) return reader.failed() ? Status::read_failed : Status::bad_data;
        if (length > output->room()) return Status::bad_data;  // a match past the end
        if (distance == 0) {
            if (!output->put(c)) return Status::output_full;
        } else {
            // Byte by byte, so a match may copy bytes it has just written.
            for (uint32_t i = 0; i < length; ++i) {
                if (!output->put(output->back(distance))) return Status::output_full;
            }
        }
    }
    return output->flush() ? Status::ok : Status::output_full;
}

}  // namespace codec
