#include "codecs/shrink_table.h"

namespace codec {

void ShrinkTable::reset() {
    prefix_.fill(-1);
    byte_.fill(0);
    in_use_.fill(0);
    mark_.fill(0);
    children_.fill(0);
    for (int code = 0; code < 256; ++code) {
        byte_[code] = static_cast<uint8_t>(code);
    }
    cursor_ = shrink_first_free_code;
    highest_ = 0;
}

int ShrinkTable::next_code() {
    // Between two clears nothing is freed, so the cursor only moves upwards.
    while (cursor_ < shrink_code_count && (in_use_[cursor_] || mark_[cursor_])) {
        ++cursor_;
    }
    return cursor_ < shrink_code_count ? cursor_ : -1;
}

int ShrinkTable::assign(int prefix_code, uint8_t byte) {
    int code = next_code();
    if (code < 0) return -1;
    prefix_[code] = static_cast<int16_t>(prefix_code);
    byte_[code] = byte;
    in_use_[code] = 1;
    if (prefix_code >= 0) ++children_[prefix_code];
    if (code > highest_) highest_ = code;
    cursor_ = code + 1;
    return code;
}

void ShrinkTable::clear() {
    if (highest_ < shrink_first_free_code) return;
    for (int code = shrink_first_free_code; code <= highest_; ++code) {
        if (in_use_[code] && prefix_[code] >= shrink_first_free_code) mark_[prefix_[code]] = 1;
    }
    for (int code = shrink_first_free_code; code <= highest_; ++code) {
        if (mark_[code]) {
            mark_[code] = 0;
        } else if (in_use_[code]) {
            in_use_[code] = 0;
            if (prefix_[code] >= 0) --children_[prefix_[code]];
        }
    }
    cursor_ = shrink_first_free_code;
    highest_ = 0;
}

bool ShrinkTable::clear_would_free(int code) const {
    if (code < shrink_first_free_code || code > highest_ || !in_use_[code]) return false;
    if (mark_[code]) return false;
    for (int other = shrink_first_free_code; other <= highest_; ++other) {
        if (in_use_[other] && prefix_[other] == code) return false;
    }
    return true;
}

}  // namespace codec
