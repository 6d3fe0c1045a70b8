#include "codecs/deflate_matches.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

#include "codecs/deflate_blocks.h"
#include "codecs/match_finder.h"

namespace codec {

namespace {

// The trees are found through a hash of up to 16 bits, fewer for a short
// buffer (the matches are the same, the tables smaller).
constexpr int max_hash_bits = 16;
constexpr int min_hash_bits = 8;
// The trees' nodes are kept for twice the window, so that a position a whole
// window back (distance 32768) is still there when the next one is added;
// for fewer positions in a shorter buffer.
constexpr uint32_t max_node_slots = 2 * deflate_window_bytes;
constexpr uint32_t no_node = 0xFFFFFFFFu;
// Nodes visited per search before the rest of the tree is let go; changes
// the output only on inputs whose trees grow deep (many long, nearly equal
// stretches), and bounds the time there.
constexpr int max_tree_depth = 1024;
// Matches kept per position, and on average over the positions so far; a
// longer list keeps its first and last ones (a length the dropped ones
// served is served from farther back). They bound memory on inputs made to
// have many matches (text has about two per position), and change the
// output only on those.
constexpr std::size_t max_matches_per_position = 24;
constexpr std::size_t mean_matches_per_position = 4;

// Binary trees of the positions with the same hash of their first three
// bytes, the newest at the root and each older one below the newer ones.
class MatchTrees {
public:
    // Trees for a buffer of `size` bytes.
    explicit MatchTrees(std::size_t size)
        : hash_bits_(
              std::clamp(static_cast<int>(std::bit_width(size)), min_hash_bits, max_hash_bits)),
          node_mask_(static_cast<uint32_t>(std::min<std::size_t>(
                         std::bit_ceil(std::max<std::size_t>(size, 1)), max_node_slots)) -
                     1),
          heads_(std::make_unique_for_overwrite<uint32_t[]>(std::size_t{1} << hash_bits_)),
          children_(std::make_unique_for_overwrite<uint32_t[]>(2 * (std::size_t{node_mask_} + 1))) {
        std::fill_n(heads_.get(), std::size_t{1} << hash_bits_, no_node);
    }

    // Adds position `pos` of `data` (of `size` bytes) as the root of its
    // tree, and with `out` given lists its matches there: increasing
    // lengths at increasing distances. Returns how many were listed.
    std::size_t add(const uint8_t* data, std::size_t size, uint32_t pos, DeflateMatch* out) {
        const uint32_t max_length =
            static_cast<uint32_t>(std::min<std::size_t>(deflate_max_match, size - pos));
        if (max_length < deflate_min_match) return 0;
        const uint8_t* here = data + pos;
        const uint32_t v = static_cast<uint32_t>(here[0]) | static_cast<uint32_t>(here[1]) << 8 |
                           static_cast<uint32_t>(here[2]) << 16;
        const uint32_t hash = (v * 2654435761u) >> (32 - hash_bits_);
        uint32_t node = heads_[hash];
        heads_[hash] = pos;
        // Where the nodes before and after `pos` in byte order go next.
        uint32_t* before = left(pos);
        uint32_t* after = right(pos);
        uint32_t before_length = 0, after_length = 0, best = deflate_min_match - 1;
        std::size_t listed = 0;
        for (int depth = max_tree_depth;
             node != no_node && pos - node <= deflate_window_bytes && depth > 0; --depth) {
            const uint8_t* there = data + node;
            // Every node below agrees with `pos` on at least the shorter of
            // the lengths on either side.
            uint32_t length = std::min(before_length, after_length);
            if (there[length] == here[length]) {
                length = common_prefix_length(there, here, length + 1, max_length);
                if (length > best) {
                    best = length;
                    if (out)
                        out[listed++] = {static_cast<uint16_t>(length),
                                         static_cast<uint16_t>(pos - node)};
                }
                if (length == max_length) {
                    // `pos` takes the place of the node, which it matches
                    // as far as any search looks.
                    *before = *left(node);
                    *after = *right(node);
                    return listed;
                }
            }
            if (there[length] < here[length]) {
                *before = node;
                before = right(node);
                node = *before;
                before_length = length;
            } else {
                *after = node;
                after = left(node);
                node = *after;
                after_length = length;
            }
        }
        *before = no_node;
        *after = no_node;
        return listed;
    }

private:
    uint32_t* left(uint32_t pos) { return &children_[2 * (pos & node_mask_)]; }
    uint32_t* right(uint32_t pos) { return &children_[2 * (pos & node_mask_) + 1]; }

    int hash_bits_;
    uint32_t node_mask_;
    std::unique_ptr<uint32_t[]> heads_;
    std::unique_ptr<uint32_t[]> children_;  // left and right child of each node slot
};

}  // namespace

void DeflateMatchTable::find(std::span<const uint8_t> buffer, std::size_t start) {
    assert(start <= buffer.size() && buffer.size() < no_node);
    start_ = start;
    const std::size_t positions = buffer.size() - start;
    first_.assign(positions + 1, 0);
    matches_.clear();
    matches_.reserve(positions * mean_matches_per_position + deflate_max_match);
    MatchTrees trees(buffer.size());
    const uint8_t* data = buffer.data();
    for (std::size_t pos = start > deflate_window_bytes ? start - deflate_window_bytes : 0;
         pos < start; ++pos) {
        trees.add(data, buffer.size(), static_cast<uint32_t>(pos), nullptr);
    }
    DeflateMatch found[deflate_max_match];
    for (std::size_t i = 0; i < positions; ++i) {
        first_[i] = static_cast<uint32_t>(matches_.size());
        std::size_t n = trees.add(data, buffer.size(), static_cast<uint32_t>(start + i), found);
        const std::size_t room = std::min(
            max_matches_per_position,
            std::max<std::size_t>(2, (i + 1) * mean_matches_per_position - matches_.size()));
        if (n > room) {
            const std::size_t kept_first = room / 2;
            std::copy(found + n - (room - kept_first), found + n, found + kept_first);
            n = room;
        }
        matches_.insert(matches_.end(), found, found + n);
    }
    first_[positions] = static_cast<uint32_t>(matches_.size());
}

void DeflateMatchTable::release() {
    std::vector<uint32_t>().swap(first_);
    std::vector<DeflateMatch>().swap(matches_);
}

}  // namespace codec
