#include "codecs/match_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace codec {

namespace {

// How many of the first `cap` bytes of `a` and `b` agree, eight at a time.
// `a` may overlap `b`; both must have `cap` bytes readable.
uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t cap) {
    uint32_t n = 0;
    while (n + 8 <= cap) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        uint64_t diff = x ^ y;
        if (diff != 0) {
            // The lowest differing byte comes first in memory on a
            // little-endian machine; elsewhere, byte by byte.
            if constexpr (std::endian::native == std::endian::little) {
                return n + static_cast<uint32_t>(std::countr_zero(diff) / 8);
            } else {
                break;
            }
        }
        n += 8;
    }
    while (n < cap && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

MatchFinder::MatchFinder(const MatchFinderParams& params) : params_(params) {
    if (params_.min_length < 2) params_.min_length = 2;
    if (params_.max_length < params_.min_length) params_.max_length = params_.min_length;
    if (params_.min_distance < 1) params_.min_distance = 1;
    if (params_.effort < 1) params_.effort = 1;
    head3_.assign(std::size_t{1} << hash_bits, no_position);
    if (params_.min_length == 2) head2_.assign(std::size_t{1} << 16, no_position);
}

void MatchFinder::set_buffer(std::span<const uint8_t> buffer) {
    buffer_ = buffer;
    std::fill(head3_.begin(), head3_.end(), no_position);
    std::fill(head2_.begin(), head2_.end(), no_position);
    prev3_.assign(buffer.size(), no_position);
    if (!head2_.empty()) prev2_.assign(buffer.size(), no_position);
}

uint32_t MatchFinder::hash3(std::size_t pos) const {
    uint32_t v = static_cast<uint32_t>(buffer_[pos]) | static_cast<uint32_t>(buffer_[pos + 1]) << 8 |
                 static_cast<uint32_t>(buffer_[pos + 2]) << 16;
    return (v * 2654435761u) >> (32 - hash_bits);
}

uint32_t MatchFinder::key2(std::size_t pos) const {
    return static_cast<uint32_t>(buffer_[pos]) | static_cast<uint32_t>(buffer_[pos + 1]) << 8;
}

void MatchFinder::insert(std::size_t pos) {
    assert(pos < buffer_.size());
    if (pos + 3 <= buffer_.size()) {
        uint32_t h = hash3(pos);
        prev3_[pos] = head3_[h];
        head3_[h] = static_cast<uint32_t>(pos);
    }
    if (!head2_.empty() && pos + 2 <= buffer_.size()) {
        uint32_t k = key2(pos);
        prev2_[pos] = head2_[k];
        head2_[k] = static_cast<uint32_t>(pos);
    }
}

std::size_t MatchFinder::find(std::size_t pos, std::size_t limit, std::vector<Match>& out) const {
    out.clear();
    limit = std::min(limit, buffer_.size());
    if (pos >= limit) return 0;
    const std::size_t room = limit - pos;
    const uint32_t max_length = static_cast<uint32_t>(std::min<std::size_t>(params_.max_length, room));
    if (max_length < params_.min_length) return 0;
    const uint8_t* data = buffer_.data();
    uint32_t best = params_.min_length - 1;

    // Length 2 alone is served by the exact 2-byte chains: the nearest
    // position with the same two bytes.
    if (!head2_.empty()) {
        uint32_t k = key2(pos);
        uint32_t cand = head2_[k];
        uint32_t steps = params_.effort;
        while (cand != no_position && cand < pos && steps-- > 0) {
            std::size_t distance = pos - cand;
            if (distance > params_.window) break;
            if (distance >= params_.min_distance && (params_.allow_overlap || distance >= 2)) {
                out.push_back({2, static_cast<uint32_t>(distance)});
                best = 2;
                break;
            }
            cand = prev2_[cand];
        }
    }
    if (max_length < 3 || pos + 3 > buffer_.size()) return out.size();

    uint32_t cand = head3_[hash3(pos)];
    uint32_t steps = params_.effort;
    while (cand != no_position && cand < pos && steps-- > 0) {
        std::size_t distance = pos - cand;
        if (distance > params_.window) break;
        if (distance >= params_.min_distance) {
            uint32_t cap = max_length;
            if (!params_.allow_overlap) cap = static_cast<uint32_t>(std::min<std::size_t>(cap, distance));
            // A candidate can beat `best` only if it agrees at index `best`.
            if (cap > best && data[cand + best] == data[pos + best]) {
                uint32_t length = common_length(data + cand, data + pos, cap);
                if (length > best) {
                    best = length;
                    // The 2-byte search may have found this very position.
                    if (!out.empty() && out.back().distance == distance) out.pop_back();
                    out.push_back({length, static_cast<uint32_t>(distance)});
                    if (length == max_length) break;
                }
            }
        }
        cand = prev3_[cand];
    }
    return out.size();
}

std::size_t MatchFinder::find_all(std::size_t pos, std::size_t limit, uint32_t max_candidates,
                                  std::vector<Match>& out) const {
    out.clear();
    limit = std::min(limit, buffer_.size());
    if (pos >= limit || pos + 3 > buffer_.size()) return 0;
    const uint32_t max_length = static_cast<uint32_t>(std::min<std::size_t>(params_.max_length, limit - pos));
    if (max_length < 3 || max_length < params_.min_length) return 0;
    const uint8_t* data = buffer_.data();
    uint32_t cand = head3_[hash3(pos)];
    uint32_t steps = max_candidates;
    while (cand != no_position && cand < pos && steps-- > 0) {
        std::size_t distance = pos - cand;
        if (distance > params_.window) break;
        if (distance >= params_.min_distance) {
            uint32_t cap = max_length;
            if (!params_.allow_overlap) cap = static_cast<uint32_t>(std::min<std::size_t>(cap, distance));
            uint32_t length = common_length(data + cand, data + pos, cap);
            if (length >= params_.min_length) out.push_back({length, static_cast<uint32_t>(distance)});
        }
        cand = prev3_[cand];
    }
    return out.size();
}

}  // namespace codec
