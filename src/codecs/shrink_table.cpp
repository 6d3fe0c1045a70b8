#include "codecs/shrink_table.h"

#include <algorithm>
#include <cstring>

namespace codec {

namespace {

// Sets the codes from..room-1 free, as in a table just reset.
void set_free(int from, int room, int16_t* prefix, uint8_t* byte, uint8_t* in_use, uint8_t* mark,
              int16_t* children) {
    // Set by memset, every byte of -1 being 0xFF: a fill of the value goes
    // entry by entry in the instrumented builds.
    const std::size_t count = static_cast<std::size_t>(room - from);
    std::memset(prefix + from, 0xFF, count * sizeof(int16_t));
    std::memset(byte + from, 0, count);
    std::memset(in_use + from, 0, count);
    std::memset(mark + from, 0, count);
    std::memset(children + from, 0, count * sizeof(int16_t));
}

}  // namespace

ShrinkTable& ShrinkTable::operator=(const ShrinkTable& other) {
    if (this == &other) return *this;
    room_ = other.room_;
    const std::size_t room = static_cast<std::size_t>(room_);
    std::copy_n(other.prefix_.begin(), room, prefix_.begin());
    std::copy_n(other.byte_.begin(), room, byte_.begin());
    std::copy_n(other.in_use_.begin(), room, in_use_.begin());
    std::copy_n(other.mark_.begin(), room, mark_.begin());
    std::copy_n(other.children_.begin(), room, children_.begin());
    std::copy_n(other.next_leaf_.begin(), room, next_leaf_.begin());
    std::copy_n(other.previous_leaf_.begin(), room, previous_leaf_.begin());
    limit_ = other.limit_;
    cursor_ = other.cursor_;
    highest_ = other.highest_;
    listing_ = other.listing_;
    first_leaf_ = other.first_leaf_;
    listed_top_ = other.listed_top_;
    return *this;
}

void ShrinkTable::reset() {
    set_free(0, room_, prefix_.data(), byte_.data(), in_use_.data(), mark_.data(), children_.data());
    for (int code = 0; code < 256; ++code) {
        byte_[code] = static_cast<uint8_t>(code);
    }
    cursor_ = shrink_first_free_code;
    highest_ = 0;
    listing_ = false;
    reset_listing();
}

void ShrinkTable::grow() {
    int from = room_;
    room_ = std::min(2 * room_, shrink_code_count);
    set_free(from, room_, prefix_.data(), byte_.data(), in_use_.data(), mark_.data(), children_.data());
}

int ShrinkTable::clear(int16_t* freed_codes) {
    if (highest_ < shrink_first_free_code) return 0;
    // Every code in use is at most highest_, and has its prefix in use, and
    // no code is marked: the codes in 257..highest_ are all in use (none was
    // freed since the previous clear, which left the lowest free code
    // there, and none was passed over by the cursor), and every code that
    // is a prefix is marked by one of them, so the codes freed are those
    // without children.
    if (listing_ && listed_top_ <= highest_) return clear_listed(freed_codes);
    listing_ = false;
    // Written without branches: the marks of literals are never read, and a
    // code not in use marks nothing. Prefixes are codes of the table, or -1
    // on codes never assigned, which the mask keeps inside it.
    const int mask = room_ - 1;
    for (int code = shrink_first_free_code; code <= highest_; ++code) {
        mark_[prefix_[code] & mask] |= in_use_[code];
    }
    int count = 0;
    // The lowest code the clear leaves free: the codes below it are in
    // use, and no mark is left on a code it examined.
    int lowest_free = highest_ + 1;
    for (int code = highest_; code >= shrink_first_free_code; --code) {
        uint8_t freed = in_use_[code] & static_cast<uint8_t>(mark_[code] ^ 1);
        in_use_[code] = static_cast<uint8_t>(in_use_[code] & ~freed);
        children_[prefix_[code] & mask] = static_cast<int16_t>(children_[prefix_[code] & mask] - freed);
        mark_[code] = 0;
        if (!in_use_[code]) lowest_free = code;
        if (freed_codes) {
            freed_codes[count] = static_cast<int16_t>(code);
            count += freed;
        }
    }
    cursor_ = lowest_free;
    highest_ = 0;
    return count;
}

int ShrinkTable::clear_listed(int16_t* freed_codes) {
    int count = 0;
    int lowest_freed = highest_ + 1;
    int leaves = first_leaf_;
    first_leaf_ = -1;
    for (int code = leaves; code >= 0; code = next_leaf_[code]) {
        in_use_[code] = 0;
        int prefix = prefix_[code];
        // A prefix left without children is a leaf from now on; it was no
        // leaf before, so it is not freed now.
        if (--children_[prefix] == 0 && prefix >= shrink_first_free_code) list(prefix);
        if (freed_codes) freed_codes[count] = static_cast<int16_t>(code);
        ++count;
        if (code < lowest_freed) lowest_freed = code;
    }
    cursor_ = lowest_freed;
    highest_ = 0;
    return count;
}

bool ShrinkTable::clear_would_free(int code) const {
    if (code < shrink_first_free_code || code > highest_ || !in_use_[code]) return false;
    if (mark_[code]) return false;
    if (children_[code] == 0) return true;
    // A child above the codes the clear examines does not keep it.
    for (int other = shrink_first_free_code; other <= highest_; ++other) {
        if (in_use_[other] && prefix_[other] == code) return false;
    }
    return true;
}

}  // namespace codec
