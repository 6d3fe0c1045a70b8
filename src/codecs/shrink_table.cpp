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
