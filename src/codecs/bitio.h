// The bit writer and bit reader of all three legacy codecs: lowest bit first,
// a field of n bits stored with its bit 0 first, no alignment inside a stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/stream.h"

namespace codec {

// Collects bits and hands whole bytes to a sink in blocks.
class BitWriter {
public:
    explicit BitWriter(ByteSink& sink) : sink_(sink) {}
    // Writes the low `nbits` (0-32) bits of `value`.
    void put(uint32_t value, int nbits) {
        bits_ |= static_cast<uint64_t>(value & mask(nbits)) << count_;
        count_ += nbits;
        while (count_ >= 8) {
            byte(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the last byte with zero bits and hands everything to the sink.
    // Returns false when the sink refused bytes at any time.
    bool finish() {
        if (count_ > 0) {
            byte(static_cast<uint8_t>(bits_));
            bits_ = 0;
            count_ = 0;
        }
        flush();
        return ok_;
    }
    // Bits written so far.
    uint64_t bit_count() const { return (written_ + used_) * 8 + count_; }
    bool ok() const { return ok_; }

private:
    static uint32_t mask(int nbits) { return nbits >= 32 ? 0xFFFFFFFFu : (1u << nbits) - 1; }
    void byte(uint8_t b) {
        buffer_[used_++] = b;
        if (used_ == sizeof buffer_) flush();
    }
    void flush() {
        if (used_ > 0 && ok_) ok_ = sink_.write(buffer_, used_);
        written_ += used_;
        used_ = 0;
    }
    ByteSink& sink_;
    uint64_t bits_ = 0;
    int count_ = 0;
    uint8_t buffer_[4096];
    std::size_t used_ = 0;
    uint64_t written_ = 0;
    bool ok_ = true;
};

// Reads bits from a source through a block buffer. Past the end of the
// source it gives zero bits and counts them as missing.
class BitReader {
public:
    explicit BitReader(ByteSource& source) : source_(source) {}
    // Reads `nbits` (0-25) bits.
    uint32_t get(int nbits) {
        refill(nbits);
        uint32_t value = static_cast<uint32_t>(bits_) & ((1u << nbits) - 1);
        bits_ >>= nbits;
        count_ -= nbits;
        return value;
    }
    // Looks at the next `nbits` (0-25) bits without using them.
    uint32_t peek(int nbits) {
        refill(nbits);
        return static_cast<uint32_t>(bits_) & ((1u << nbits) - 1);
    }
    void skip(int nbits) {
        refill(nbits);
        bits_ >>= nbits;
        count_ -= nbits;
    }
    // True when a read went past the end of the source (the bits were zeros).
    bool overrun() const { return missing_bits_ > count_; }
    // True when the source failed.
    bool failed() const { return failed_; }
    // True when at least `nbits` real bits are left.
    bool has_bits(int nbits) {
        refill(nbits);
        return count_ - missing_bits_ >= nbits;
    }
    // True when no real bit is left.
    bool at_end() {
        refill(1);
        return count_ <= missing_bits_;
    }

private:
    void refill(int nbits) {
        while (count_ < nbits) {
            if (next_ == end_) load();
            uint64_t b = 0;
            if (next_ < end_) {
                b = buffer_[next_++];
            } else {
                missing_bits_ += 8;
            }
            bits_ |= b << count_;
            count_ += 8;
        }
    }
    void load() {
        if (eof_) return;
        long n = source_.read(buffer_, sizeof buffer_);
        if (n < 0) {
            failed_ = true;
            n = 0;
        }
        if (n == 0) eof_ = true;
        next_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    ByteSource& source_;
    uint64_t bits_ = 0;
    int count_ = 0;
    int64_t missing_bits_ = 0;
    uint8_t buffer_[4096];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace codec
