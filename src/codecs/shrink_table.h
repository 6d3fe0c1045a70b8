// The LZW code table of Shrink as every decoder of the method keeps it:
// allocation of the lowest available code, and the partial clear that frees
// the codes assigned since the previous clear that are no code's prefix.
// The encoder and the decoder share it, so both sides stay in step. An
// encoder may hold its table to the codes below a smaller limit: the decoder
// never learns the limit, it only sees the clear that comes each time the
// codes below it are all in use.
#pragma once

#include <array>
#include <cstdint>

namespace codec {

constexpr int shrink_first_free_code = 257;
constexpr int shrink_code_count = 8192;
constexpr int shrink_control_code = 256;
constexpr int shrink_min_width = 9;
constexpr int shrink_max_width = 13;
constexpr int shrink_subcode_grow = 1;
constexpr int shrink_subcode_clear = 2;
// The longest string a table of 7935 assignable codes can name.
constexpr int shrink_max_string = shrink_code_count - shrink_first_free_code + 1;

class ShrinkTable {
public:
    // A table with room for the codes below `room` (a power of two, 512 to
    // 8192), which doubles each time the next code to assign is the first
    // code past it, up to the limit: a table that is only ever given a few
    // codes, that of a short input, sets up and copies little memory. The
    // room changes nothing else.
    explicit ShrinkTable(int room = shrink_code_count) : room_(room) { reset(); }
    ShrinkTable(const ShrinkTable& other) { *this = other; }
    ShrinkTable& operator=(const ShrinkTable& other);
    void reset();
    // Codes below this have room in the table.
    int room() const { return room_; }
    // Room for the codes below `room` at least.
    void make_room(int room) {
        while (room_ < room && room_ < shrink_code_count) grow();
    }
    // Codes at or above `limit` (512 to 8192) are never assigned; the table
    // is full once every code below it is in use.
    void set_limit(int limit) { limit_ = limit; }
    // From now until reset(), keeps a list of the codes in use that no code
    // has as its prefix. While no code has had a free prefix, a clear after
    // which no code above the highest one assigned since the previous clear
    // is in use (as in a table that is cleared each time it is full) frees
    // exactly those codes, and then finds them from the list without
    // examining the others. Changes only the speed of clear().
    void list_leaves() { listing_ = reset_listing(); }

    // The code of each of these is below room().
    bool in_use(int code) const { return code < shrink_first_free_code ? code < 256 : in_use_[code] != 0; }
    int prefix(int code) const { return prefix_[code]; }
    uint8_t byte(int code) const { return byte_[code]; }

    // The code the next assignment takes, or -1 when none is available.
    // This and assign() run for every code an encoder sends: they are kept
    // inside its loop.
    [[gnu::always_inline]] int next_code() {
        // Between two clears nothing is freed, so the cursor only moves
        // upwards; the codes past the room are all free.
        const int end = room_ < limit_ ? room_ : limit_;
        while (cursor_ < end && (in_use_[cursor_] || mark_[cursor_])) {
            ++cursor_;
        }
        if (cursor_ == room_ && room_ < limit_) grow();
        return cursor_ < limit_ ? cursor_ : -1;
    }
    // Assigns the next code to (prefix, byte); returns it, or -1 when the
    // table is full.
    [[gnu::always_inline]] int assign(int prefix_code, uint8_t byte) {
        int code = next_code();
        if (code < 0) return -1;
        if (listing_) {
            bool free_prefix = prefix_code >= shrink_first_free_code && !in_use_[prefix_code];
            if (children_[code] != 0 || free_prefix) {
                listing_ = false;
            } else {
                if (prefix_code >= shrink_first_free_code && children_[prefix_code] == 0) unlist(prefix_code);
                list(code);
                if (code > listed_top_) listed_top_ = code;
            }
        }
        prefix_[code] = static_cast<int16_t>(prefix_code);
        byte_[code] = byte;
        in_use_[code] = 1;
        if (prefix_code >= 0) ++children_[prefix_code];
        if (code > highest_) highest_ = code;
        cursor_ = code + 1;
        return code;
    }

    // Partial clear. A clear with nothing assigned since the previous one
    // changes nothing. Codes above the highest code assigned since the
    // previous clear are not examined; a mark set on one of them stays and
    // keeps it (or blocks it, when free) until a later clear reaches it.
    // With `freed`, the codes it frees are written there, highest first (room
    // for highest_since_clear() - 256 of them), and their count returned.
    int clear(int16_t* freed = nullptr);
    // Whether the next clear would free `code` (without clearing).
    bool clear_would_free(int code) const;
    // Highest code assigned since the previous clear, or 0 when none.
    int highest_since_clear() const { return highest_; }
    // Number of in-use codes 257 and above that have `code` as their prefix.
    int children(int code) const { return children_[code]; }

private:
    bool reset_listing() {
        first_leaf_ = -1;
        listed_top_ = 0;
        return highest_ == 0 && cursor_ == shrink_first_free_code;
    }
    void list(int code) {
        next_leaf_[code] = static_cast<int16_t>(first_leaf_);
        previous_leaf_[code] = -1;
        if (first_leaf_ >= 0) previous_leaf_[first_leaf_] = static_cast<int16_t>(code);
        first_leaf_ = code;
    }
    void unlist(int code) {
        int next = next_leaf_[code];
        int previous = previous_leaf_[code];
        if (previous >= 0) {
            next_leaf_[previous] = static_cast<int16_t>(next);
        } else {
            first_leaf_ = next;
        }
        if (next >= 0) previous_leaf_[next] = static_cast<int16_t>(previous);
    }
    int clear_listed(int16_t* freed_codes);
    // Twice the room; the new codes are free, as after reset().
    void grow();

    // Only the codes below the room are set.
    int room_ = shrink_code_count;
    std::array<int16_t, shrink_code_count> prefix_;
    std::array<uint8_t, shrink_code_count> byte_;
    std::array<uint8_t, shrink_code_count> in_use_;
    std::array<uint8_t, shrink_code_count> mark_;
    std::array<int16_t, shrink_code_count> children_;
    int limit_ = shrink_code_count;
    int cursor_ = shrink_first_free_code;
    int highest_ = 0;
    // The list of codes in use without children, while listing_; the
    // highest code assigned since it began.
    bool listing_ = false;
    int first_leaf_ = -1;
    int listed_top_ = 0;
    std::array<int16_t, shrink_code_count> next_leaf_;
    std::array<int16_t, shrink_code_count> previous_leaf_;
};

}  // namespace codec
