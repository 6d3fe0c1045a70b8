// The matches of every position of a Deflate block, found once so that
// every parse of the block (there are dozens) reads them from memory. The
// search walks binary trees of the earlier positions in the 32K window,
// ordered by the bytes that follow them: it finds, for each length, the
// nearest distance that gives it, in about the time a hash chain takes to
// find one match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace codec {

// One match of a position: `length` bytes `distance` back. In a position's
// list the lengths and distances both increase, and entry i serves every
// length from entry i-1's length + 1 (3 for the first) up to its own.
struct DeflateMatch {
    uint16_t length;
    uint16_t distance;
};

class DeflateMatchTable {
public:
    // Lists the matches of every position of buffer[start, buffer.size()),
    // none longer than 258 or running past the end of the buffer, against
    // the positions before it (as far back as the window goes, the bytes
    // before `start` included). The buffer must stay valid while the table
    // is read.
    void find(std::span<const uint8_t> buffer, std::size_t start);

    // The matches of position `pos` (an offset of the buffer, at least
    // `start`).
    std::span<const DeflateMatch> at(std::size_t pos) const {
        const std::size_t i = pos - start_;
        return {matches_.data() + first_[i], matches_.data() + first_[i + 1]};
    }

    // Frees the lists.
    void release();

private:
    std::size_t start_ = 0;
    std::vector<uint32_t> first_;  // index of each position's first match, and one past the last
    std::vector<DeflateMatch> matches_;
};

}  // namespace codec
