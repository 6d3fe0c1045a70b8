#include "codecs/match_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

namespace codec {

namespace {

// Positions of a run passed over that count as one position tried; changes
// the output (a little) and the speed on inputs with many runs.
constexpr std::size_t run_positions_per_try = 4;

// How many of the first `cap` bytes of `a` and `b` agree.
uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t cap) {
    return common_prefix_length(a, b, 0, cap);
}

// Adds a match longer than every one listed, dropping those it serves from
// as near a distance: the 2-byte search may have found this very position,
// and a repeating stretch may have been listed at a farther one.
void push_nearer(std::vector<Match>& out, Match m) {
    while (!out.empty() && out.back().distance >= m.distance) out.pop_back();
    out.push_back(m);
}

// Positions 0, 1, 2 and on, as many as this: the links of a run's
// positions, copied at once. Changes only the speed.
constexpr std::size_t ascending_positions_max = 8192;

const uint32_t* ascending_positions() {
    static const std::array<uint32_t, ascending_positions_max> table = [] {
        std::array<uint32_t, ascending_positions_max> positions;
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
        return positions;
    }();
    return table.data();
}

// Tables kept for the thread's next chain heads, at most: enough for the
// finder of each LZ77 encoder and the distance chooser of Reduce. Changes
// only the speed and the memory kept.
constexpr std::size_t spare_tables_max = 4;

// Tables whose every entry is `none`, for the thread's next chain heads.
thread_local std::vector<std::unique_ptr<ChainHeads::Table>> spare_tables;

}  // namespace

void ChainHeads::reset() {
    static_assert(none == 0xFFFFFFFFu && slot_bits <= 16);
    if (!table_) {
        if (!spare_tables.empty()) {
            table_ = std::move(spare_tables.back());
            spare_tables.pop_back();
            return;
        }
        table_ = std::make_unique_for_overwrite<Table>();
        table_->listed = listed_slots_max + 1;
    }
    // Every byte of `none` is 0xFF.
    if (table_->listed > listed_slots_max) {
        std::memset(table_->entries, 0xFF, sizeof table_->entries);
    } else {
        for (std::size_t i = 0; i < table_->listed; ++i) table_->entries[table_->listed_slots[i]] = none;
    }
    table_->listed = 0;
}

void ChainHeads::release() {
    if (!table_) return;
    if (spare_tables.size() < spare_tables_max) {
        reset();
        spare_tables.push_back(std::move(table_));
    }
    table_.reset();
}

void ChainHeads::note(uint32_t slot) {
    if (table_->listed < listed_slots_max) table_->listed_slots[table_->listed] = static_cast<uint16_t>(slot);
    ++table_->listed;
}

MatchFinder::MatchFinder(const MatchFinderParams& params) : params_(params) {
    if (params_.min_length < 2) params_.min_length = 2;
    if (params_.max_length < params_.min_length) params_.max_length = params_.min_length;
    if (params_.min_distance < 1) params_.min_distance = 1;
    if (params_.effort < 1) params_.effort = 1;
}

void MatchFinder::release() {
    buffer_ = {};
    first_inserted_ = last_inserted_ = no_position;
    for (PositionTable* table : {&run_start_, &prev3_, &prev2_}) table->release();
    head3_.release();
    head2_.release();
}

void MatchFinder::PositionTable::set(std::size_t size, uint8_t byte) {
    if (size > room_) {
        entries_ = std::make_unique_for_overwrite<uint32_t[]>(size);
        room_ = size;
    }
    size_ = size;
    std::memset(entries_.get(), byte, size * sizeof(uint32_t));
}

void MatchFinder::PositionTable::release() {
    entries_.reset();
    size_ = room_ = 0;
}

void MatchFinder::set_buffer(std::span<const uint8_t> buffer) {
    buffer_ = buffer;
    first_inserted_ = no_position;
    last_inserted_ = no_position;
    if (!params_.allow_overlap) run_start_.set(buffer.size(), 0);
    // The tables are made by the first buffer, so that a finder costs
    // nothing until it searches; every byte of no_position is 0xFF.
    static_assert(no_position == 0xFFFFFFFFu);
    head3_.reset();
    if (params_.min_length == 2) head2_.reset();
    prev3_.set(buffer.size(), 0xFF);
    if (!head2_.empty()) prev2_.set(buffer.size(), 0xFF);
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
    if (first_inserted_ == no_position) first_inserted_ = pos;
    if (!run_start_.empty()) {
        const bool runs_on = pos > 0 && last_inserted_ == pos - 1 && buffer_[pos - 1] == buffer_[pos];
        run_start_[pos] = runs_on ? run_start_[pos - 1] : static_cast<uint32_t>(pos);
    }
    last_inserted_ = pos;
    if (pos + 3 <= buffer_.size()) {
        prev3_[pos] = head3_.exchange(hash3(pos), static_cast<uint32_t>(pos));
    }
    if (!head2_.empty() && pos + 2 <= buffer_.size()) {
        prev2_[pos] = head2_.exchange(key2(pos), static_cast<uint32_t>(pos));
    }
}

void MatchFinder::insert_run(std::size_t begin, std::size_t end) {
    assert(begin <= end && end <= buffer_.size());
    // Every byte is the one after it: the bytes are all alike.
    assert(end - begin < 2 || std::memcmp(&buffer_[begin], &buffer_[begin + 1], end - begin - 1) == 0);
    // Positions whose three bytes lie in the run share one hash and one
    // 2-byte key, so each links to the one before it; the first links to
    // what came before, as any position does.
    const std::size_t alike_end = end - begin >= 3 ? end - 2 : begin;
    std::size_t pos = begin;
    if (pos < alike_end) {
        insert(pos);
        const uint32_t h = hash3(pos);
        const uint32_t k = key2(pos);
        // The rest all belong to the run of the first, and each links to
        // the one before it: the links copied from a table of ascending
        // positions where it reaches, as the zero history of the Reduce
        // encoder, inserted before every search, does.
        const std::size_t first = pos + 1;
        const std::size_t count = alike_end - first;
        if (!run_start_.empty()) {
            const uint32_t start = run_start_[pos];
            if (start == 0) {
                std::memset(run_start_.data() + first, 0, count * sizeof(uint32_t));
            } else {
                std::fill_n(run_start_.data() + first, count, start);
            }
        }
        for (PositionTable* links : {&prev3_, &prev2_}) {
            if (links->empty()) continue;
            if (alike_end - 1 <= ascending_positions_max) {
                std::memcpy(links->data() + first, ascending_positions() + pos, count * sizeof(uint32_t));
            } else {
                for (std::size_t p = first; p < alike_end; ++p) (*links)[p] = static_cast<uint32_t>(p - 1);
            }
        }
        pos = alike_end;
        last_inserted_ = alike_end - 1;
        head3_.exchange(h, static_cast<uint32_t>(alike_end - 1));
        if (!head2_.empty()) head2_.exchange(k, static_cast<uint32_t>(alike_end - 1));
    }
    for (; pos < end; ++pos) insert(pos);
}

std::size_t MatchFinder::find(std::size_t pos, std::size_t limit, std::vector<Match>& out) const {
    out.clear();
    limit = std::min(limit, buffer_.size());
    if (pos >= limit) return 0;
    const std::size_t room = limit - pos;
    const uint32_t max_length = static_cast<uint32_t>(std::min<std::size_t>(params_.max_length, room));
    if (max_length < params_.min_length) return 0;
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

    if (params_.allow_overlap) {
        walk_chain<true>(pos, max_length, best, out);
    } else {
        walk_chain<false>(pos, max_length, best, out);
    }
    return out.size();
}

// The 3-byte chain part of `find`; a template, so that the walk of a
// finder that allows overlap has no test of the rules without it.
template <bool overlap>
void MatchFinder::walk_chain(std::size_t pos, uint32_t max_length, uint32_t best, std::vector<Match>& out) const {
    const uint8_t* data = buffer_.data();
    // Without overlap, a match in a run or in a stretch that repeats stops
    // where it reaches the bytes it copies, and each nearer position of
    // the stretch gives a shorter one. So a run at `pos` is matched with
    // one position of each run of its byte before it (its own included):
    // the one whose run ends where the run at `pos` does, or the first.
    // Another stretch, once a match is cut at its distance while the bytes
    // repeat on after it, is matched from as far back as it repeats.
    const bool run = !overlap && data[pos + 1] == data[pos] && data[pos + 2] == data[pos];
    const uint32_t run_on = run ? 1 + common_length(data + pos, data + pos + 1, max_length - 1) : 0;
    bool stretch_seen = run;
    // Lists the match at `c` if it is longer than `best`; gives its length
    // when it was measured, else 0.
    auto consider = [&](std::size_t c) -> uint32_t {
        const std::size_t distance = pos - c;
        const uint32_t cap = overlap ? max_length : static_cast<uint32_t>(std::min<std::size_t>(max_length, distance));
        // A candidate can beat `best` only if it agrees at index `best`,
        // and at the three before it, all four compared at once.
        if (cap <= best || data[c + best] != data[pos + best]) return 0;
        if (best >= 3) {
            uint32_t x, y;
            std::memcpy(&x, data + c + best - 3, 4);
            std::memcpy(&y, data + pos + best - 3, 4);
            if (x != y) return 0;
        }
        const uint32_t length = common_length(data + c, data + pos, cap);
        if (length > best) {
            best = length;
            push_nearer(out, {length, static_cast<uint32_t>(distance)});
        }
        return length;
    };
    uint32_t cand = head3_[hash3(pos)];
    uint32_t steps = params_.effort;
    while (cand != no_position && cand < pos && steps-- > 0) {
        const std::size_t distance = pos - cand;
        if (distance > params_.window) break;
        if (distance < params_.min_distance) {
            cand = prev3_[cand];
            continue;
        }
        if (!overlap && run && data[cand] == data[pos] && data[cand + 1] == data[pos] && data[cand + 2] == data[pos]) {
            const RunPosition r = position_in_run(pos, cand, run_on);
            consider(r.position);
            if (best == max_length) break;
            // The positions passed over count as tried, a few to one, so
            // that a walk through long runs stays short.
            const std::size_t passed = (cand - r.first) / run_positions_per_try;
            steps = passed >= steps ? 0 : steps - static_cast<uint32_t>(passed);
            cand = prev3_[r.first];
            continue;
        }
        uint32_t length = consider(cand);
        if (best == max_length) break;
        if (!overlap && !stretch_seen) {
            // The shortest distance, too near to beat `best`, may still be
            // the period of a stretch.
            if (length == 0 && distance <= best && data[cand] == data[pos]) {
                length = common_length(data + cand, data + pos, static_cast<uint32_t>(distance));
            }
            if (length == distance && distance < max_length && data[pos + distance] == data[pos]) {
                stretch_seen = true;
                const Match m = repeated_match(pos, static_cast<uint32_t>(distance),
                                               common_length(data + cand, data + pos, max_length));
                if (m.length > best) {
                    best = m.length;
                    push_nearer(out, m);
                    if (best == max_length) break;
                }
                // Every nearer position copies fewer bytes than that.
                if (m.distance > distance) {
                    cand = static_cast<uint32_t>(pos - m.distance);
                    continue;
                }
            }
        }
        cand = prev3_[cand];
    }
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

MatchFinder::RunPosition MatchFinder::position_in_run(std::size_t pos, std::size_t cand, uint32_t run_on) const {
    const uint8_t* data = buffer_.data();
    // The run of `cand`, no further on than `pos`, no further back than
    // the window and the first position inserted.
    std::size_t end = cand;
    while (end < pos && data[end] == data[pos]) ++end;
    const std::size_t lowest = std::max<std::size_t>(pos - std::min<std::size_t>(pos, params_.window), first_inserted_);
    const std::size_t first = std::max<std::size_t>(run_start_[cand], lowest);
    // A position before the one whose run ends with the run at `pos` copies
    // no more than it does; one after it, fewer.
    const std::size_t aligned = end - std::min<std::size_t>(end, run_on);
    return {std::min(cand, std::max(first, aligned)), first};
}

Match MatchFinder::repeated_match(std::size_t pos, uint32_t period, uint32_t run_on) const {
    const uint8_t* data = buffer_.data();
    // How far back the bytes keep the period, measured no further than
    // the window, the first position inserted and the smallest multiple
    // of the period that copies all `run_on` bytes allow.
    const std::size_t whole = (std::size_t{run_on} + period - 1) / period * period;
    const std::size_t reach = std::min<std::size_t>({whole, params_.window, pos - first_inserted_});
    std::size_t back = period;  // [pos - back, pos + run_on) repeats with the period
    while (back < reach && data[pos - 1 - (back - period)] == data[pos - 1 - back]) ++back;
    // The nearest distance that copies all of it (the multiple does,
    // when the stretch reaches back to it).
    for (std::size_t d = run_on; d <= back; ++d) {
        if (common_length(data + pos - d, data + pos, run_on) == run_on) return {run_on, static_cast<uint32_t>(d)};
    }
    // Else as many bytes as the farthest distance inside the stretch; the
    // multiple of the period below it always copies them.
    const std::size_t top = std::min<std::size_t>(back, run_on - 1);
    const std::size_t multiple = top / period * period;
    for (std::size_t d = top; d > multiple; --d) {
        if (common_length(data + pos - d, data + pos, static_cast<uint32_t>(d)) == d) {
            return {static_cast<uint32_t>(d), static_cast<uint32_t>(d)};
        }
    }
    return {static_cast<uint32_t>(multiple), static_cast<uint32_t>(multiple)};
}

}  // namespace codec
