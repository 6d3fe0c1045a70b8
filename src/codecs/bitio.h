// The bit writer and bit reader of all three legacy codecs: lowest bit first,
// a field of n bits stored with its bit 0 first, no alignment inside a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Reads bits from a source through a large block buffer into a 64-bit
// buffer that refill() tops up to 56 bits or more, so a decoder can peek at
// a whole token and then skip what it used. Past the end of the source it
// gives zero bits and counts them as missing; a failing source counts as its
// end and is reported by failed().
class BitReader {
public:
    explicit BitReader(ByteSource& source)
        : source_(source), buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size)) {}
    // Tops the bit buffer up to at least 56 bits.
    void refill() {
        if (count_ >= 56) return;
        if (end_ - next_ >= 8) {
            // Whole bytes up to 56 bits or more at once.
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(buffer_[next_ + static_cast<std::size_t>(i)]) << (8 * i);
            std::size_t taken = static_cast<std::size_t>((63 - count_) >> 3);
            bits_ |= word << count_;
            next_ += taken;
            count_ += static_cast<int>(taken) * 8;
            loaded_bits_ += taken * 8;
            return;
        }
        while (count_ < 56) {
            if (next_ == end_) load();
            uint64_t b = 0;
            if (next_ < end_) {
                b = buffer_[next_++];
            } else {
                missing_bits_ += 8;
            }
            bits_ |= b << count_;
            count_ += 8;
            loaded_bits_ += 8;
        }
    }
    // The bits in the buffer, without using them: at least 56 after
    // refill().
    uint64_t peek() const { return bits_; }
    // Reads `nbits` (0-25) bits.
    uint32_t get(int nbits) {
        if (count_ < nbits) refill();
        uint32_t value = static_cast<uint32_t>(bits_) & ((1u << nbits) - 1);
        drop(nbits);
        return value;
    }
    // Looks at the next `nbits` (0-25) bits without using them.
    uint32_t peek(int nbits) {
        if (count_ < nbits) refill();
        return static_cast<uint32_t>(bits_) & ((1u << nbits) - 1);
    }
    void skip(int nbits) {
        if (count_ < nbits) refill();
        drop(nbits);
    }
    // True when a read went past the end of the source (the bits were zeros).
    bool overrun() const { return missing_bits_ > static_cast<uint64_t>(count_); }
    // True when the source failed.
    bool failed() const { return failed_; }
    // True when at least `nbits` (at most 56) real bits are left.
    bool has_bits(int nbits) {
        if (real_bits() < nbits) refill();
        return real_bits() >= nbits;
    }
    // True when no real bit is left.
    bool at_end() { return !has_bits(1); }
    // Bits used since the start.
    uint64_t used_bits() const { return loaded_bits_ - static_cast<uint64_t>(count_); }
    // True when a real byte follows the byte holding the last bit used.
    bool bytes_after_used() {
        int padding = static_cast<int>((8 - used_bits() % 8) % 8);
        if (real_bits() - padding > 0) return true;
        if (next_ < end_) return true;
        load();
        return next_ < end_;
    }

private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 15;
    void drop(int nbits) {
        bits_ >>= nbits;
        count_ -= nbits;
    }
    // Bits in the buffer that came from the source: the zeros past its end
    // always come last.
    int real_bits() const {
        return missing_bits_ >= static_cast<uint64_t>(count_) ? 0 : count_ - static_cast<int>(missing_bits_);
    }
    void load() {
        if (eof_) return;
        long n = source_.read(buffer_.get(), buffer_size);
        if (n < 0) {
            failed_ = true;
            n = 0;
        }
        if (n == 0) eof_ = true;
        next_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    ByteSource& source_;
    // Not cleared: only the bytes loaded from the source are read.
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t bits_ = 0;
    int count_ = 0;
    uint64_t missing_bits_ = 0;
    uint64_t loaded_bits_ = 0;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace codec
