/*
 * Serves an entry's compressed bytes in order, cutting each read at the entry's end; position_
 * advances only after a successful read.
 */
#include "archivers/entry_source.h"

#include <algorithm>

namespace archive {

long EntrySource::read(uint8_t* buffer, std::size_t size) {
    uint64_t left = size_ - position_;
    std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(left, size));
    if (count == 0) {
        return 0;
    }
    if (!reader_.read_at(start_ + position_, buffer, count)) {
        return -1;
    }
    position_ += count;
    return static_cast<long>(count);
}

}  // namespace archive
