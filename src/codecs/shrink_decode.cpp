// The Shrink decoder (ZIP method 1), in a file of its own: the fuzz build
// traces the comparisons of what reads a stream, not of the encoder.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/shrink.h"
#include "codecs/shrink_table.h"

namespace codec {
namespace {

// Values kept for the codes below a room that grows: not cleared when they
// are made, as the decoder sets each before it reads it (a vector's fill goes
// value by value in the fuzzers' instrumented build).
template <typename T>
class CodeValues {
public:
    T& operator[](std::size_t code) { return values_[code]; }
    std::size_t size() const { return size_; }
    // Room for the codes below `size`, the values so far kept.
    void grow(std::size_t size) {
        auto larger = std::make_unique_for_overwrite<T[]>(size);
        if (size_ > 0) std::memcpy(larger.get(), values_.get(), size_ * sizeof(T));
        values_ = std::move(larger);
        size_ = size;
    }

private:
    std::unique_ptr<T[]> values_;
    std::size_t size_ = 0;
};

// The decoder. While every code in use has a prefix in use (the case of
// every stream made by the rules), a code's string never changes while it
// is in use, so each code keeps its length and first byte and its string is
// written backwards straight into the output buffer. A stream that breaks
// this (an entry made on a freed code, or a clear that frees the prefix of a
// code it does not examine) is decoded from there on by walking each chain
// with the checks for free codes and loops. A code's string has been written
// before, where the code it extends was written, so while that part of the
// output is still in the buffer it is copied from there.
class ShrinkDecoder {
public:
    ShrinkDecoder(ByteSource& in, uint64_t limit, ByteSink& sink)
        : reader_(in),
          sink_(sink),
          limit_(limit),
          capacity_(static_cast<std::size_t>(std::min<uint64_t>(limit, buffer_size))),
          room_(std::min(capacity_, first_buffer_room)),
          buffer_(room_ + copy_slack) {}

    Status run() {
        Status s = fast();
        if (s == Status::ok && slow_) s = careful();
        if (s != Status::ok) return s;
        if (reader_.failed()) return Status::read_failed;
        if (!flush()) return Status::output_full;
        return total_ == limit_ ? Status::ok : Status::bad_data;
    }

private:
    static constexpr std::size_t buffer_size = 1u << 20;
    // Output kept in the buffer after it is handed to the sink, for copies.
    static constexpr std::size_t kept_output = 1u << 18;
    // Short copies move this many bytes at once, past the end of the string.
    static constexpr std::size_t copy_slack = 32;
    // The buffer's room at first, which doubles as the output needs it up
    // to the capacity, so that a short entry or a stream that soon turns
    // out bad sets up little memory. Changes only the speed.
    static constexpr std::size_t first_buffer_room = std::size_t{1} << 12;
    // The table's room at first. Changes only the speed.
    static constexpr int first_table_room = 512;

    // Room for `size` (at most a string's length) more bytes in the buffer,
    // within the limit.
    Status reserve(std::size_t size) {
        if (size > limit_ - total_) return Status::bad_data;
        if (size > room_ - used_ && room_ < capacity_) {
            room_ = std::min(capacity_, std::max(2 * room_, used_ + size));
            buffer_.resize(room_ + copy_slack);
        }
        if (size > room_ - used_) {
            if (!flush()) return Status::output_full;
            std::size_t keep = std::min(used_, kept_output);
            std::memmove(buffer_.data(), buffer_.data() + used_ - keep, keep);
            base_ += used_ - keep;
            used_ = keep;
            sent_ = keep;
        }
        return Status::ok;
    }
    // Hands the bytes not yet handed to the sink.
    bool flush() {
        if (used_ > sent_ && !sink_.write(buffer_.data() + sent_, used_ - sent_)) return false;
        sent_ = used_;
        return true;
    }
    void put_byte(uint8_t byte) {
        buffer_[used_++] = byte;
        ++total_;
    }

    // A control code's subcode. False for bad data.
    bool control() {
        if (!reader_.has_bits(width_)) return false;
        int subcode = static_cast<int>(reader_.get(width_));
        if (subcode == shrink_subcode_grow) {
            if (width_ == shrink_max_width) return false;
            ++width_;
        } else if (subcode == shrink_subcode_clear) {
            table_.clear();
        } else {
            return false;
        }
        return true;
    }

    // Codes past the table's room were never assigned: they are free.
    bool in_use(int code) const { return code < table_.room() && table_.in_use(code); }

    // Whether a code in use has a prefix that is not, after a clear that
    // examined the codes up to `examined`: a code it examined and kept has
    // its prefix kept too, so only the codes above can.
    bool dangling(int examined) const {
        for (int code = std::max(examined + 1, shrink_first_free_code); code < table_.room(); ++code) {
            if (in_use(code) && !in_use(table_.prefix(code))) return true;
        }
        return false;
    }

    Status fast() {
        make_code_room();
        for (int code = 0; code < 256; ++code) {
            length_[code] = 1;
            first_[code] = static_cast<uint8_t>(code);
        }
        for (;;) {
            if (!reader_.has_bits(width_)) return Status::ok;
            int code = static_cast<int>(reader_.get(width_));
            if (previous_ < 0) {
                // The first code is always a literal.
                if (code > 255) return Status::bad_data;
                if (Status s = reserve(1); s != Status::ok) return s;
                previous_position_ = total_;
                put_byte(static_cast<uint8_t>(code));
                previous_ = code;
                continue;
            }
            if (code == shrink_control_code) {
                int examined = table_.highest_since_clear();
                if (!control()) return Status::bad_data;
                if (table_.highest_since_clear() == 0 && dangling(examined)) return go_slow(-1);
                continue;
            }
            int next = table_.next_code();
            if (next < 0) return Status::bad_data;  // full table and no clear
            if (static_cast<std::size_t>(table_.room()) > length_.size()) make_code_room();
            uint8_t first;
            if (in_use(code)) {
                first = first_[code];
            } else if (code == next) {
                first = first_[previous_];  // the code being defined
            } else {
                return Status::bad_data;  // a free code
            }
            if (!in_use(previous_)) return go_slow(code);
            table_.assign(previous_, first);
            length_[next] = static_cast<uint16_t>(length_[previous_] + 1);
            first_[next] = first_[previous_];
            position_[next] = previous_position_;
            std::size_t length = length_[code];
            if (Status s = reserve(length); s != Status::ok) return s;
            uint8_t* to = buffer_.data() + used_;
            if (code < shrink_first_free_code) {
                *to = static_cast<uint8_t>(code);
            } else if (position_[code] >= base_) {
                // All but the last byte were written before (for the code
                // being defined, up to where this string starts); the last
                // is the code's own.
                const uint8_t* from = buffer_.data() + (position_[code] - base_);
                std::size_t head = length - 1;
                if (head <= 16) {
                    uint8_t piece[16];
                    std::memcpy(piece, from, sizeof piece);
                    std::memcpy(to, piece, sizeof piece);
                } else {
                    std::memcpy(to, from, head);
                }
                to[head] = table_.byte(code);
            } else {
                uint8_t* p = to + length;
                int walk = code;
                while (walk >= shrink_first_free_code) {
                    *--p = table_.byte(walk);
                    walk = table_.prefix(walk);
                }
                *--p = static_cast<uint8_t>(walk);
            }
            previous_position_ = total_;
            used_ += length;
            total_ += length;
            previous_ = code;
        }
    }

    // Room in the lengths, first bytes and positions for every code below
    // the table's room.
    [[gnu::noinline]] void make_code_room() {
        const std::size_t room = static_cast<std::size_t>(table_.room());
        position_.grow(room);
        length_.grow(room);
        first_.grow(room);
    }

    // Hands the rest of the stream to the careful loop, with the string of
    // the previous code (its entries keep their bytes even when a clear has
    // freed them since).
    Status go_slow(int pending_code) {
        slow_ = true;
        pending_code_ = pending_code;
        previous_length_ = length_[previous_];
        int walk = previous_;
        for (std::size_t i = previous_length_; i-- > 1;) {
            previous_string_[i] = table_.byte(walk);
            walk = table_.prefix(walk);
        }
        previous_string_[0] = static_cast<uint8_t>(walk);
        pending_ = true;
        return Status::ok;
    }

    // Decodes by walking each chain, checking for free codes and loops.
    Status careful() {
        std::vector<uint8_t> string(2 * shrink_max_string + 2);
        for (;;) {
            int code;
            if (pending_) {
                // The code that found the table broken was read already
                // when it was not a control code.
                pending_ = false;
                if (pending_code_ < 0) continue;
                code = pending_code_;
            } else {
                if (!reader_.has_bits(width_)) return Status::ok;
                code = static_cast<int>(reader_.get(width_));
            }
            if (code == shrink_control_code) {
                if (!control()) return Status::bad_data;
                continue;
            }
            int next = table_.next_code();
            if (next < 0) return Status::bad_data;  // full table and no clear
            std::size_t end = string.size();
            std::size_t start = end;
            int walk = code;
            while (walk >= shrink_first_free_code) {
                if (end - start >= static_cast<std::size_t>(shrink_max_string)) return Status::bad_data;
                if (in_use(walk)) {
                    string[--start] = table_.byte(walk);
                    walk = table_.prefix(walk);
                } else if (walk == next) {
                    // The code being defined: the previous string and its
                    // own first byte.
                    string[--start] = previous_string_[0];
                    if (end - start + previous_length_ > static_cast<std::size_t>(shrink_max_string)) {
                        return Status::bad_data;
                    }
                    start -= previous_length_;
                    std::memcpy(string.data() + start, previous_string_.data(), previous_length_);
                    walk = -1;
                } else {
                    return Status::bad_data;  // a free code
                }
            }
            if (walk >= 0) string[--start] = static_cast<uint8_t>(walk);
            std::size_t length = end - start;
            if (Status s = reserve(length); s != Status::ok) return s;
            std::memcpy(buffer_.data() + used_, string.data() + start, length);
            used_ += length;
            total_ += length;
            table_.assign(previous_, string[start]);
            std::memcpy(previous_string_.data(), string.data() + start, length);
            previous_length_ = length;
            previous_ = code;
        }
    }

    BitReader reader_;
    ByteSink& sink_;
    uint64_t limit_;
    // The most the output buffer holds without its slack: the whole entry
    // when it is small. Its room so far, without the slack.
    std::size_t capacity_;
    std::size_t room_;
    uint64_t total_ = 0;
    std::vector<uint8_t> buffer_;
    std::size_t used_ = 0;
    std::size_t sent_ = 0;   // bytes of the buffer handed to the sink
    uint64_t base_ = 0;      // position in the output of the buffer's first byte
    // Starts with room for the codes a short entry assigns, and makes more
    // as the codes come.
    ShrinkTable table_{first_table_room};
    // Where each code's string starts in the output, and where the previous
    // code's string does. Like the lengths and first bytes, written when a
    // code is assigned and read only while it is in use; kept for the codes
    // below the table's room, as they come.
    CodeValues<uint64_t> position_;
    uint64_t previous_position_ = 0;
    CodeValues<uint16_t> length_;
    CodeValues<uint8_t> first_;
    int width_ = shrink_min_width;
    int previous_ = -1;
    bool slow_ = false;
    bool pending_ = false;
    int pending_code_ = -1;
    std::array<uint8_t, shrink_max_string + 1> previous_string_;  // written by go_slow()
    std::size_t previous_length_ = 0;
};

}  // namespace

Status shrink_decode(ByteSource& in, uint64_t uncompressed_size, ByteSink& out) {
    return std::make_unique<ShrinkDecoder>(in, uncompressed_size, out)->run();
}

}  // namespace codec
