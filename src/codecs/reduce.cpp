#include "codecs/reduce.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <span>
#include <memory>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/match_finder.h"
#include "codecs/reduce_format.h"
#include "codecs/reduce_tuning.h"

namespace codec {

using reduce_format::dle;
using reduce_format::FactorLimits;
using reduce_format::index_bits;
using reduce_format::limits_of;
using reduce_format::max_set_size;

namespace {

constexpr uint32_t no_cost = 0xFFFFFFFFu;
// Lengths priced at each farther distance (besides its longest): short
// matches are where the distance's bytes weigh most. Changes the output
// (little beyond 10) and the time of the parse.
constexpr uint32_t candidate_lengths = 10;

// Sorts the `seen` followers at `order` by their counts in `row`, most
// frequent first, the lower byte first among equals (a stable sort of
// followers in byte order).
void sort_followers(int* order, int seen, const uint64_t* row) {
    auto before = [row](int a, int b) { return row[a] > row[b]; };
    if (seen > 32) {
        std::stable_sort(order, order + seen, before);
        return;
    }
    for (int i = 1; i < seen; ++i) {
        const int x = order[i];
        int j = i;
        for (; j > 0 && before(x, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = x;
    }
}

// A set of contexts (intermediate bytes), one bit each, read in byte order.
struct ContextSet {
    std::array<uint64_t, 4> words{};

    void add(uint8_t l) { words[l >> 6] |= uint64_t{1} << (l & 63); }
    void remove(uint8_t l) { words[l >> 6] &= ~(uint64_t{1} << (l & 63)); }
    void add_all(const ContextSet& other) {
        for (std::size_t w = 0; w < words.size(); ++w) words[w] |= other.words[w];
    }
    template <typename F>
    void for_each(F&& visit) const {
        for (std::size_t w = 0; w < words.size(); ++w) {
            for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
                visit(static_cast<uint8_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
            }
        }
    }
};

// The counts of (previous, this) pairs of intermediate bytes. Only the
// contexts that occur have a row of counts, and each row lists the
// followers it has: a short input sends few pairs, and clearing, scaling or
// summing the counts takes only those. A row, once made, is kept for the
// next counts, and then for the thread's next encoder (a few hundred rows
// at most, a process that encodes many short inputs making them once).
class Transitions {
public:
    Transitions() = default;
    Transitions(const Transitions&) = delete;
    ~Transitions() {
        clear();
        auto& spare = spare_rows();
        for (auto& row : rows_) {
            if (spare.size() < spare_rows_max) spare.push_back(std::move(row));
        }
    }

    // Counts one pair; the first of a context or of a follower, rare on a
    // long input, takes the call.
    void add(uint8_t context, uint8_t x) {
        Row* row = row_of_[context];
        if (row == nullptr) [[unlikely]] row = open_row(context);
        if (row->counts[x]++ == 0) [[unlikely]] note_follower(*row, x);
    }
    // No pair counted; only the counts of the followers seen are cleared,
    // the only ones that are not zero.
    void clear() {
        for (std::size_t r = 0; r < contexts_.size(); ++r) {
            Row& row = *rows_[r];
            for (uint8_t x : followers_in(row)) row.counts[x] = 0;
            row.follower_count = 0;
            row_of_[contexts_[r]] = nullptr;
        }
        contexts_.clear();
    }
    // The contexts that occurred, each with its row.
    std::size_t rows() const { return contexts_.size(); }
    uint8_t context(std::size_t r) const { return contexts_[r]; }
    const uint64_t* row(std::size_t r) const { return rows_[r]->counts.data(); }
    // The followers that occurred after the context of row `r`, in the
    // order they first did; each has a count of 1 at least.
    std::span<const uint8_t> followers(std::size_t r) const { return followers_in(*rows_[r]); }
    // The row of `context`, null when it never occurred, and its followers.
    const uint64_t* row_of(uint8_t context) const {
        return row_of_[context] == nullptr ? nullptr : row_of_[context]->counts.data();
    }
    std::span<const uint8_t> followers_of(uint8_t context) const {
        return row_of_[context] == nullptr ? std::span<const uint8_t>() : followers_in(*row_of_[context]);
    }
    // The same contexts, as a set.
    ContextSet contexts() const {
        ContextSet set;
        for (uint8_t l : contexts_) set.add(l);
        return set;
    }
    // Every count times `factor` (1 or more), rounded: none falls to zero.
    void scale(double factor) {
        assert(factor >= 1);
        for (std::size_t r = 0; r < rows(); ++r) {
            Row& row = *rows_[r];
            for (uint8_t x : followers_in(row)) {
                uint64_t& t = row.counts[x];
                t = static_cast<uint64_t>(static_cast<double>(t) * factor + 0.5);
            }
        }
    }

private:
    struct Row {
        std::array<uint64_t, 256> counts;
        std::array<uint8_t, 256> followers;
        std::size_t follower_count;
    };
    static std::span<const uint8_t> followers_in(const Row& row) {
        return {row.followers.data(), row.follower_count};
    }
    __attribute__((noinline)) static void note_follower(Row& row, uint8_t x) {
        row.followers[row.follower_count++] = x;
    }
    // Rows kept for the thread's next counts, at most (one per context).
    // Changes only the speed and the memory kept.
    static constexpr std::size_t spare_rows_max = 256;
    // Rows whose every count is zero and that have no followers.
    static std::vector<std::unique_ptr<Row>>& spare_rows() {
        thread_local std::vector<std::unique_ptr<Row>> rows;
        return rows;
    }
    // Every row not in use has its counts cleared.
    __attribute__((noinline)) Row* open_row(uint8_t context) {
        if (contexts_.size() == rows_.size()) {
            auto& spare = spare_rows();
            if (!spare.empty()) {
                rows_.push_back(std::move(spare.back()));
                spare.pop_back();
            } else {
                rows_.push_back(std::make_unique_for_overwrite<Row>());
                std::memset(rows_.back()->counts.data(), 0, sizeof rows_.back()->counts);
                rows_.back()->follower_count = 0;
            }
        }
        Row* row = rows_[contexts_.size()].get();
        contexts_.push_back(context);
        row_of_[context] = row;
        return row;
    }
    std::array<Row*, 256> row_of_{};
    std::vector<uint8_t> contexts_;
    // The rows made so far, the first `contexts_.size()` of them in use, in
    // the order of `contexts_`.
    std::vector<std::unique_ptr<Row>> rows_;
};

// A lighter pass's cost of a byte, in quarter bits: mostly its `bits`, a
// twentieth its `information` under the previous parse's counts.
uint8_t lean_quarters(uint8_t bits, double information) {
    const double quarters = 4 * (0.95 * bits + 0.05 * information);
    return static_cast<uint8_t>(std::clamp(static_cast<int>(quarters + 0.5), 1, 255));
}

// The information of a follower never seen after a context whose followers
// were counted `total` times, in bits.
double unseen_information(uint64_t total) {
    return std::log2(static_cast<double>(total) + 128.0) + 1;
}

// The follower sets of every context and what a byte costs after each. The
// tables cover every pair, since the parse prices any byte after any
// context; a context without a set (and, for a lighter pass's costs,
// without counts) has a plain row, every byte at the same cost. Only the
// rows that are not plain are ever rebuilt, copied or read through: a short
// input has sets for few contexts.
struct FollowerSets {
    std::array<uint8_t, 256> count{};
    std::array<std::array<uint8_t, max_set_size>, 256> members{};
    std::array<std::array<uint8_t, 256>, 256> cost;  // bits of x after L
    // The cost of every byte in a plain row, fixed when the sets are made
    // (the exact one, or that of a lighter pass), and the rows that may not
    // be plain (every other row has no set and that cost).
    const uint8_t plain;
    ContextSet shaped;

    // No sets at all: a byte costs 8 bits after any context.
    static constexpr uint8_t exact_plain = 8;

    explicit FollowerSets(uint8_t plain_cost = exact_plain) : plain(plain_cost) {
        std::memset(cost.data(), plain, sizeof cost);
    }
    FollowerSets(const FollowerSets&) = delete;

    // The same sets and costs as `other`, which has the same plain cost,
    // copying the rows that are not plain in either.
    FollowerSets& operator=(const FollowerSets& other) {
        assert(plain == other.plain);
        if (this == &other) return *this;
        ContextSet rows = shaped;
        rows.add_all(other.shaped);
        rows.for_each([&](uint8_t l) {
            count[l] = other.count[l];
            members[l] = other.members[l];
            cost[l] = other.cost[l];
        });
        shaped = other.shaped;
        return *this;
    }

    // The sets of the lighter passes' costs, whose plain rows are those of
    // an exact set's plain rows without counts.
    static uint8_t leaning_plain() { return lean_quarters(exact_plain, unseen_information(0)); }

    // Every row plain again, as new: only the rows that may not be plain
    // are made so (the members past each count are never read).
    void make_plain() {
        shaped.for_each([&](uint8_t l) {
            count[l] = 0;
            cost[l].fill(plain);
        });
        shaped = ContextSet{};
    }

    // For each context, the most frequent followers, as many as cost the
    // fewest bits with their 8 header bits each.
    void choose(const Transitions& transitions) {
        assert(plain == exact_plain);
        // Contexts that had sets and were not sent any more have none now.
        ContextSet dropped = shaped;
        for (std::size_t r = 0; r < transitions.rows(); ++r) dropped.remove(transitions.context(r));
        dropped.for_each([&](uint8_t l) {
            count[l] = 0;
            build_row(l);
        });
        std::array<int, 256> order;
        for (std::size_t r = 0; r < transitions.rows(); ++r) {
            const uint8_t l = transitions.context(r);
            const uint64_t* row = transitions.row(r);
            // Only the followers seen, most frequent first (ties: lowest).
            int seen = 0;
            uint64_t total = 0;
            // Put in byte order through a set of them, a few words.
            ContextSet present;
            for (uint8_t x : transitions.followers(r)) {
                present.add(x);
                total += row[x];
            }
            present.for_each([&](uint8_t x) { order[static_cast<std::size_t>(seen++)] = x; });
            sort_followers(order.data(), seen, row);
            uint64_t best_bits = 8 * total;
            int best_count = 0;
            uint64_t inside = 0;
            for (int n = 1; n <= std::min(seen, max_set_size); ++n) {
                inside += row[order[n - 1]];
                uint64_t bits = 8u * static_cast<uint64_t>(n) + inside * static_cast<uint64_t>(1 + index_bits(n)) +
                                (total - inside) * 9;
                if (bits < best_bits) {
                    best_bits = bits;
                    best_count = n;
                }
            }
            // The rows follow from the set alone: one that stays the same
            // keeps them.
            bool same = count[l] == best_count;
            for (int i = 0; i < best_count; ++i) {
                same = same && members[l][i] == order[i];
                members[l][i] = static_cast<uint8_t>(order[i]);
            }
            count[l] = static_cast<uint8_t>(best_count);
            if (!same) build_row(l);
        }
    }

    // Costs for a lighter pass, in quarter bits: the bits of `exact`, and a
    // twentieth of each transition's information under `counts` (those of
    // the previous parse). Of the parses that cost the same, the one that
    // sends the more frequent transitions wins, so the counts the next sets
    // are chosen from gather on fewer followers.
    void lean(const FollowerSets& exact, const Transitions& counts) {
        assert(exact.plain == exact_plain && plain == leaning_plain());
        // A row plain in `exact` and without counts is plain here too.
        const ContextSet counted = counts.contexts();
        ContextSet rows = shaped;
        rows.add_all(exact.shaped);
        rows.add_all(counted);
        shaped = exact.shaped;
        shaped.add_all(counted);
        rows.for_each([&](uint8_t l) {
            count[l] = exact.count[l];
            members[l] = exact.members[l];
            const uint64_t* row = counts.row_of(l);
            const std::span<const uint8_t> seen = counts.followers_of(l);
            uint64_t total = 0;
            for (uint8_t x : seen) total += row[x];
            const double unseen = unseen_information(total);
            // Followers never seen all carry `unseen`, and cost by their
            // exact bits alone: those outside the set, then the members.
            cost[l].fill(lean_quarters(exact.outside_bits(l), unseen));
            for (int i = 0; i < exact.count[l]; ++i) {
                const uint8_t x = exact.members[l][i];
                cost[l][x] = lean_quarters(exact.cost[l][x], unseen);
            }
            for (uint8_t x : seen) {
                cost[l][x] = lean_quarters(exact.cost[l][x], unseen - 1 - std::log2(static_cast<double>(row[x]) + 0.5));
            }
        });
    }

    // Bits of the stream that sends the counted transitions with these sets.
    uint64_t stream_bits(const Transitions& transitions) const {
        uint64_t bits = header_bits();
        for (std::size_t r = 0; r < transitions.rows(); ++r) {
            const uint64_t* row = transitions.row(r);
            const auto& row_cost = cost[transitions.context(r)];
            for (uint8_t x : transitions.followers(r)) bits += row[x] * row_cost[x];
        }
        return bits;
    }

    uint64_t header_bits() const {
        // Only the contexts whose rows may not be plain have sets.
        uint64_t bits = 256 * 6;
        shaped.for_each([&](uint8_t l) { bits += 8u * count[l]; });
        return bits;
    }

private:
    // The bits of a byte outside the set of context `l`: 9, 8 without a set.
    uint8_t outside_bits(uint8_t l) const { return count[l] == 0 ? exact_plain : 9; }

    // The cost row of context `l` from its set: a byte outside the set
    // costs its outside bits, a member 1 + the bits of its index.
    void build_row(uint8_t l) {
        cost[l].fill(outside_bits(l));
        const uint8_t member_cost = static_cast<uint8_t>(1 + index_bits(count[l]));
        for (int i = 0; i < count[l]; ++i) cost[l][members[l][i]] = member_cost;
        if (count[l] == 0) {
            shaped.remove(l);
        } else {
            shaped.add(l);
        }
    }
};

// Follower sets as new, with the plain cost `plain`: one kept for the
// thread, made plain again when the last encoder gave it back, or a new one.
// Making one new sets its 64 KB of costs, more than the parse of a short
// input costs; a process that encodes many of them (a fuzzer, the tests)
// makes a few once. Changes only the speed and the memory kept.
struct GiveBackSets {
    void operator()(FollowerSets* sets) const;
};
using KeptSets = std::unique_ptr<FollowerSets, GiveBackSets>;

// Sets kept for the thread, at most: the three an encoder uses.
constexpr std::size_t spare_sets_max = 3;

std::vector<std::unique_ptr<FollowerSets>>& spare_sets() {
    thread_local std::vector<std::unique_ptr<FollowerSets>> sets;
    return sets;
}

KeptSets take_sets(uint8_t plain) {
    auto& spare = spare_sets();
    for (auto it = spare.begin(); it != spare.end(); ++it) {
        if ((*it)->plain == plain) {
            KeptSets sets(it->release());
            spare.erase(it);
            return sets;
        }
    }
    return KeptSets(new FollowerSets(plain));
}

void GiveBackSets::operator()(FollowerSets* sets) const {
    std::unique_ptr<FollowerSets> owned(sets);
    auto& spare = spare_sets();
    if (spare.size() < spare_sets_max) {
        owned->make_plain();
        spare.push_back(std::move(owned));
    }
}

// The index of each byte in the follower set of each context, -1 outside
// it: made once, for the pass that writes the stream. Only the rows of the
// contexts that have a set are made, the only ones read.
using SetIndex = std::array<std::array<int8_t, 256>, 256>;

std::unique_ptr<SetIndex> index_of(const FollowerSets& sets) {
    auto index = std::make_unique_for_overwrite<SetIndex>();
    for (int l = 0; l < 256; ++l) {
        if (sets.count[l] == 0) continue;
        std::memset((*index)[l].data(), 0xFF, sizeof (*index)[l]);
        for (int i = 0; i < sets.count[l]; ++i) {
            int8_t& at = (*index)[l][sets.members[l][i]];
            if (at < 0) at = static_cast<int8_t>(i);
        }
    }
    return index;
}

// Where the intermediate bytes go: counted by (previous, this) pair, or
// coded with the follower sets into the stream.
class IntermediateSink {
public:
    IntermediateSink(const FollowerSets& sets, BitWriter* writer, Transitions* transitions)
        : sets_(sets), writer_(writer), transitions_(transitions) {
        if (writer_) index_ = index_of(sets_);
    }
    void put(uint8_t x) {
        if (transitions_) transitions_->add(last_, x);
        if (writer_) {
            int n = sets_.count[last_];
            if (n == 0) {
                writer_->put(x, 8);
            } else if (int i = (*index_)[last_][x]; i >= 0) {
                writer_->put(static_cast<uint32_t>(i) << 1, 1 + index_bits(n));
            } else {
                writer_->put(1u | (static_cast<uint32_t>(x) << 1), 9);
            }
        }
        bits_ += sets_.cost[last_][x];
        last_ = x;
    }
    uint8_t last() const { return last_; }
    uint64_t bits() const { return bits_; }

private:
    const FollowerSets& sets_;
    BitWriter* writer_;
    Transitions* transitions_;
    std::unique_ptr<SetIndex> index_;
    uint8_t last_ = 0;
    uint64_t bits_ = 0;
};

struct Token {
    uint16_t length;    // 1: a literal
    uint16_t distance;
};

class ReduceEncoder {
public:
    // `input_bytes`: the input's length when it is known, so that a short
    // input gets a buffer no larger than it needs (one that turns out
    // longer gets the whole block all the same).
    ReduceEncoder(int factor, const ReduceTuning& tuning, uint64_t input_bytes = UINT64_MAX)
        : limits_(limits_of(factor)), tuning_(tuning), finder_(finder_params(limits_, tuning)) {
        history_ = limits_.max_distance;
        block_room_ = static_cast<std::size_t>(std::min<uint64_t>(tuning_.block_bytes, input_bytes));
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(history_ + block_room_);
        contexts_ = std::clamp<uint32_t>(tuning_.contexts, 1, max_ways);
        // A position's candidates are counted in 16 bits where they are kept.
        tuning_.distance_choices = std::min<uint32_t>(tuning_.distance_choices, UINT16_MAX);
    }

    // Parses all of `in` once and hands the intermediate bytes to `sink`.
    // `light`: a shallower search and the nearest distances only, for the
    // early passes that only estimate the sets. `greedy`: the longest
    // match everywhere, whatever the sets.
    // `sample`: parse only the first `sample` bytes of each block (0: all
    // of it), without the cache; the rest is only read.
    Status pass(ByteSource& in, const FollowerSets& sets, IntermediateSink& sink, bool light, bool greedy,
                std::vector<Token>* kept = nullptr, std::size_t sample = 0) {
        assert(sample == 0 || cache_full_);
        greedy_pass_ = greedy;
        light_pass_ = light;
        input_bytes_ = 0;
        parsed_bytes_ = 0;
        long_text_ = LongTextShare{};
        MatchFinderParams params = finder_params(limits_, tuning_);
        distance_choices_ = tuning_.distance_choices;
        priced_lengths_ = std::max<uint32_t>(1, tuning_.priced_lengths);
        ways_ = contexts_;
        if (light) {
            params.effort = std::max<uint32_t>(8, params.effort / 4);
            distance_choices_ = 0;
            ways_ = std::min<std::size_t>(contexts_, std::max<uint32_t>(1, tuning_.light_contexts));
            priced_lengths_ = std::min(priced_lengths_, std::max<uint32_t>(1, tuning_.light_priced_lengths));
        }
        light_params_ = params;
        // Positions before the start read as zeros, so the history starts
        // as zeros and matches may reach into it.
        std::memset(buffer_.get(), 0, history_);
        std::size_t block = 0;
        for (;;) {
            std::size_t size = 0;
            while (size < tuning_.block_bytes) {
                if (size == block_room_) {
                    // The source goes on past the length it was said to
                    // have: the buffer gets room for the whole block.
                    uint8_t next;
                    long n = in.read(&next, 1);
                    if (n < 0) return Status::read_failed;
                    if (n == 0) break;
                    grow_block_room();
                    buffer_[history_ + size++] = next;
                    continue;
                }
                long n = in.read(buffer_.get() + history_ + size, block_room_ - size);
                if (n < 0) return Status::read_failed;
                if (n == 0) break;
                size += static_cast<std::size_t>(n);
            }
            if (size == 0) return Status::ok;
            const std::size_t parsed = sample == 0 ? size : std::min(size, sample);
            parse_block(block, parsed, sets, sink.last());
            parsed_bytes_ += parsed;
            for (const Token& t : tokens_) emit(t, sink);
            if (kept) kept->insert(kept->end(), tokens_.begin(), tokens_.end());
            ++block;
            input_bytes_ += size;
            std::memmove(buffer_.get(), buffer_.get() + size, history_);
            if (size < tuning_.block_bytes) return Status::ok;
        }
    }

    // Keeps no matches between passes: each pass searches as it goes.
    void keep_no_matches() { cache_full_ = true; }

    [[gnu::noinline]] void grow_block_room() {
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(history_ + tuning_.block_bytes);
        std::memcpy(larger.get(), buffer_.get(), history_ + block_room_);
        buffer_ = std::move(larger);
        block_room_ = tuning_.block_bytes;
    }

    // Bytes the last pass read, and those it parsed.
    uint64_t input_bytes() const { return input_bytes_; }
    uint64_t parsed_bytes() const { return parsed_bytes_; }

    // Frees the kept matches and the parse's states once no pass is left
    // to make, before the tokens kept from the last one are worked on; a
    // later pass would search as it goes.
    void release_parse_memory() {
        std::vector<BlockMatches>().swap(cache_);
        std::vector<uint8_t>().swap(cached_counts_);
        std::vector<PackedMatch>().swap(cached_entries_);
        cache_full_ = true;
        std::vector<Ways<1>>().swap(single_ways_);
        std::vector<Ways<max_ways>>().swap(several_ways_);
    }

    // Sends tokens kept from a pass again, to `sink`.
    void replay(const std::vector<Token>& tokens, IntermediateSink& sink) const {
        for (const Token& t : tokens) emit(t, sink);
    }

private:
    // A match as kept between passes (lengths and distances fit 16 bits).
    struct PackedMatch {
        uint16_t length;
        uint16_t distance;
    };
    // The counts of a position that has matches: its nearest match of
    // each length, then its farther candidates. Kept in one byte (five
    // bits and three) where they fit, else as a byte with all five low
    // bits set and then each count in two bytes.
    struct MatchCounts {
        uint16_t matches, candidates;
    };
    static constexpr uint8_t counts_escape = 31;
    static constexpr std::size_t max_counts_bytes = 5;
    static void put_counts(std::vector<uint8_t>& out, MatchCounts n) {
        if (n.matches < counts_escape && n.candidates < 8) {
            out.push_back(static_cast<uint8_t>(n.matches | n.candidates << 5));
            return;
        }
        out.push_back(counts_escape);
        for (uint16_t v : {n.matches, n.candidates}) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    // Reads the counts at `kept`, moving it past them.
    static MatchCounts get_counts(const uint8_t*& kept) {
        const uint8_t b = *kept++;
        if ((b & counts_escape) != counts_escape) {
            return MatchCounts{static_cast<uint16_t>(b & counts_escape),
                               static_cast<uint16_t>(b >> 5)};
        }
        const uint8_t* v = kept;
        kept += 4;
        return MatchCounts{static_cast<uint16_t>(v[0] | v[1] << 8),
                           static_cast<uint16_t>(v[2] | v[3] << 8)};
    }
    // A kept block: the positions that have matches are marked in `listed`
    // (bit p % 64 of word p / 64); their counts and entries lie in the
    // cache's lists from `first_count` and `first_entry` on, in order of
    // position. A position without any costs one bit, so the index of
    // input with few matches (random or compressed data) stays small.
    struct BlockMatches {
        std::vector<uint64_t> listed;
        std::size_t first_count, first_entry;
    };
    // The positions over which the share of text inside long matches is
    // taken, and the fewest a pass counts before it judges by it.
    static constexpr int long_text_window_bits = 12;
    // Ways kept to reach a position at most.
    static constexpr std::size_t max_ways = 4;
    // Marks the length of an entry inside a long match that is priced at
    // that length alone.
    static constexpr uint16_t rest_only = 0x8000;
    // Entries kept at most (4 bytes each). Changes the output of inputs
    // with many matches, and the speed.
    static constexpr std::size_t cache_budget = std::size_t{4} << 20;
    // Bytes the cache holds at most, its index and entries together, so
    // that it stays bounded on input of any size and kind: an input of up
    // to 1 MiB whose entries fit the budget above fits it whole (a larger
    // one keeps none: it is parsed in part until the final pass). Changes
    // the output of inputs whose entries do not fit (the blocks beyond
    // them are searched again in every pass), and the speed.
    static constexpr std::size_t index_budget_positions = std::size_t{1} << 20;
    static constexpr std::size_t cache_bytes_budget =
        index_budget_positions / 64 * sizeof(uint64_t) + index_budget_positions * max_counts_bytes +
        cache_budget * sizeof(PackedMatch);

    static MatchFinderParams finder_params(const FactorLimits& limits, const ReduceTuning& tuning) {
        MatchFinderParams p;
        p.window = limits.max_distance;
        p.max_length = limits.max_length;
        p.min_length = 3;
        // Distance 1 is never sent: an old decoder copies it wrongly. No
        // match overlaps the bytes it copies either: some of today's
        // readers refuse such a match, and the old encoder never wrote one.
        p.min_distance = 2;
        p.allow_overlap = false;
        p.effort = tuning.search_depth;
        return p;
    }

    // The intermediate bytes of a match: DLE, V, maybe E, and W.
    struct MatchBytes {
        uint8_t v, e, w;
        bool has_e;
    };
    MatchBytes match_bytes(uint32_t length, uint32_t distance) const {
        uint32_t l = length - 3;
        uint32_t high = (distance - 1) >> 8;
        MatchBytes b{};
        b.v = static_cast<uint8_t>(std::min(l, limits_.length_mask) | (high << limits_.length_bits));
        b.has_e = l >= limits_.length_mask;
        b.e = static_cast<uint8_t>(b.has_e ? l - limits_.length_mask : 0);
        b.w = static_cast<uint8_t>((distance - 1) & 255);
        return b;
    }

    void emit(const Token& t, IntermediateSink& sink) const {
        if (t.length == 1) {
            uint8_t x = t.distance & 255;
            sink.put(x);
            if (x == dle) sink.put(0);
            return;
        }
        MatchBytes b = match_bytes(t.length, t.distance);
        sink.put(dle);
        sink.put(b.v);
        if (b.has_e) sink.put(b.e);
        sink.put(b.w);
    }

    // A match of length 3 is sendable only beyond distance 256 (V would
    // be 0, the literal DLE).
    static bool sendable(uint32_t length, uint32_t distance) { return length > 3 || distance > 256; }

    // Makes the finder search with `params` over the current block.
    void start_finder(const MatchFinderParams& params, std::size_t size) {
        // Only the effort differs between passes, and the tables are kept.
        finder_.set_effort(params.effort);
        finder_.set_buffer(std::span<const uint8_t>(buffer_.get(), history_ + size));
        // Before the first block the history is zeros; later it holds the
        // end of the block before.
        if (input_bytes_ == 0) {
            finder_.insert_run(0, history_);
        } else {
            for (std::size_t p = 0; p < history_; ++p) finder_.insert(p);
        }
    }

    // The matches of every position of block `block`, searched with the
    // full tuning, kept while the budgets last: they depend only on the
    // input, so every later pass over the block reuses them. Returns null
    // when the block is not kept (the caller searches as it goes).
    const BlockMatches* block_matches(std::size_t block, std::size_t size) {
        if (block < cache_.size()) return &cache_[block];
        if (block != cache_.size() || cache_full_) return nullptr;
        BlockMatches bm{std::vector<uint64_t>((size + 63) / 64, 0), cached_counts_.size(),
                        cached_entries_.size()};
        const std::size_t listed_bytes = cached_listed_bytes_ + bm.listed.size() * sizeof(uint64_t);
        auto within_budget = [&] {
            return cached_entries_.size() <= cache_budget &&
                   listed_bytes + cached_counts_.size() +
                           cached_entries_.size() * sizeof(PackedMatch) <=
                       cache_bytes_budget;
        };
        if (!within_budget()) {
            cache_full_ = true;
            return nullptr;
        }
        if (block == 0 && size == tuning_.block_bytes) {
            // More blocks may follow: room for everything the budgets let
            // in, and the entries of one position more, so that the lists
            // never move, as a copy made while they grow would hold them
            // twice. Memory is taken only as it is written.
            const std::size_t one_position = limits_.max_length + tuning_.distance_choices + 1;
            cached_entries_.reserve(cache_budget + one_position);
            cached_counts_.reserve(cache_bytes_budget + max_counts_bytes);
        }
        start_finder(finder_params(limits_, tuning_), size);
        const std::size_t limit = history_ + size;
        std::size_t skip_until = 0;
        uint32_t skip_distance = 0;
        for (std::size_t p = 0; p < size; ++p) {
            const std::size_t entries_before = cached_entries_.size();
            uint16_t matches = 0;
            if (p >= skip_until) {
                finder_.find(history_ + p, limit, matches_);
                if (tuning_.distance_choices > 0) {
                    finder_.find_all(history_ + p, limit, tuning_.distance_choices, candidates_);
                } else {
                    candidates_.clear();
                }
                note_longest(p);
                if (skips_inside(history_ + p)) {
                    skip_until = p + matches_.back().length;
                    skip_distance = matches_.back().distance;
                }
                matches = static_cast<uint16_t>(matches_.size());
                for (std::size_t i = 0; i < matches; ++i) {
                    cached_entries_.push_back(pack(matches_[i]));
                }
                for (const Match& m : candidates_) cached_entries_.push_back(pack(m));
            } else if (const uint32_t rest = static_cast<uint32_t>(skip_until - p); rest >= 3 && sendable(rest, skip_distance)) {
                // Inside the long match only its own rest, so that the
                // parse may still end a match there and start another.
                matches = 1;
                cached_entries_.push_back(PackedMatch{static_cast<uint16_t>(rest | rest_only),
                                                      static_cast<uint16_t>(skip_distance)});
            }
            if (cached_entries_.size() > entries_before) {
                bm.listed[p / 64] |= uint64_t{1} << (p % 64);
                const auto candidates =
                    static_cast<uint16_t>(cached_entries_.size() - entries_before - matches);
                put_counts(cached_counts_, MatchCounts{matches, candidates});
                if (!within_budget()) {
                    // The block is not kept; neither is any after it.
                    cached_counts_.resize(bm.first_count);
                    cached_entries_.resize(bm.first_entry);
                    cache_full_ = true;
                    return nullptr;
                }
            }
            note_position(p);
            finder_.insert(history_ + p);
        }
        cached_listed_bytes_ = listed_bytes;
        cache_.push_back(std::move(bm));
        return &cache_.back();
    }

    // Whether the longest match found at `pos` (an offset of the buffer)
    // is searched no further inside: from the skip length on, or from the
    // text skip length where the bytes it starts with are all text (in
    // text a long match is nearly always taken whole; in tables, images
    // and code a shorter one may pay).
    bool skips_inside(std::size_t pos) const {
        if (matches_.empty()) return false;
        const uint32_t length = matches_.back().length;
        if (length >= tuning_.skip_length) return true;
        const uint32_t text_length = in_long_text() ? tuning_.long_text_skip_length : tuning_.text_skip_length;
        return length >= text_length && is_text(buffer_.get() + pos, text_length);
    }

    static bool is_text(const uint8_t* at, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if ((at[i] < 0x20 || at[i] > 0x7E) && (at[i] < 0x09 || at[i] > 0x0D)) return false;
        }
        return true;
    }

    // Text in which most positions lie inside long matches (headers,
    // listings, logs) takes most of them whole, so that searching inside
    // them buys little for what it costs there. The share is that of the
    // last few thousand positions a pass has searched or skipped, from the
    // longest match found at each position searched.
    struct LongTextShare {
        uint64_t positions = 0;
        int64_t recent = 0;  // the share, in units of 2^-20, decaying over 2^long_text_window_bits positions
        uint64_t until = 0;  // the end of the farthest long text match, in input bytes
    };
    // Notes the longest match found at `p` of the block.
    void note_longest(std::size_t p) {
        if (tuning_.long_text_skip_length == 0 || matches_.empty()) return;
        const uint32_t length = matches_.back().length;
        if (length < tuning_.long_text_skip_length) return;
        if (!is_text(buffer_.get() + history_ + p, tuning_.long_text_skip_length)) return;
        long_text_.until = std::max<uint64_t>(long_text_.until, input_bytes_ + p + length);
    }
    // Counts position `p` of the block, searched or skipped.
    void note_position(std::size_t p) {
        ++long_text_.positions;
        const int64_t inside = input_bytes_ + p < long_text_.until ? int64_t{1} << 20 : 0;
        long_text_.recent += (inside - long_text_.recent) >> long_text_window_bits;
    }
    bool in_long_text() const {
        return tuning_.long_text_skip_length > 0 && long_text_.positions >> long_text_window_bits != 0 &&
               long_text_.recent * 100 >= (int64_t{tuning_.long_text_percent} << 20);
    }

    static PackedMatch pack(const Match& m) {
        return PackedMatch{static_cast<uint16_t>(m.length), static_cast<uint16_t>(m.distance)};
    }

    void parse_block(std::size_t block, std::size_t size, const FollowerSets& sets, uint8_t context) {
        tokens_.clear();
        const uint8_t* data = buffer_.get() + history_;
        const std::size_t limit = history_ + size;
        const BlockMatches* cached = nullptr;
        if (tuning_.greedy || greedy_pass_) {
            start_finder(light_params_, size);
        } else {
            cached = block_matches(block, size);
            if (!cached) start_finder(light_params_, size);
        }
        if (tuning_.greedy || greedy_pass_) {
            std::size_t p = 0;
            while (p < size) {
                finder_.find(history_ + p, limit, matches_);
                Token t{1, data[p]};
                if (!matches_.empty()) {
                    const Match& m = matches_.back();
                    if (sendable(m.length, m.distance)) t = Token{static_cast<uint16_t>(m.length), static_cast<uint16_t>(m.distance)};
                }
                for (std::size_t i = 0; i < t.length; ++i) finder_.insert(history_ + p + i);
                tokens_.push_back(t);
                p += t.length;
            }
            return;
        }
        if (ways_ == 1) {
            parse_priced<1>(size, sets, context, cached);
        } else {
            parse_priced<max_ways>(size, sets, context, cached);
        }
    }

    // The cheapest ways to reach one position, each with another last
    // intermediate byte, up to `K` (the pass's ways, at most `K`, are
    // kept). `ceiling`: the bits of the worst way kept once all are, which
    // a new way must beat (no_cost before).
    template <std::size_t K>
    struct Ways {
        uint32_t bits[K];
        uint32_t ceiling;
        Token token[K];
        uint8_t context[K];
        uint8_t from[K];  // the way at the token's start
        uint8_t count;
    };
    template <std::size_t K>
    std::vector<Ways<K>>& ways_of() {
        if constexpr (K == 1) {
            return single_ways_;
        } else {
            return several_ways_;
        }
    }

    // Keeps the way `t` from way `from` to `at` if it is among the `k`
    // cheapest with distinct last bytes there.
    template <std::size_t K>
    static void relax(Ways<K>& at, std::size_t k, uint32_t bits, uint8_t context, uint8_t from, Token t) {
        if (bits >= at.ceiling) return;
        if constexpr (K == 1) {
            // One way: the new one is cheaper than the one kept, whatever
            // its last byte.
            at.bits[0] = bits;
            at.ceiling = bits;
            at.context[0] = context;
            at.from[0] = from;
            at.token[0] = t;
            at.count = 1;
        } else {
            std::size_t slot = at.count;
            bool found = false;
            if constexpr (K == 4 && std::endian::native == std::endian::little) {
                // The way with the same last byte, all four compared at once.
                static constexpr uint32_t lanes[] = {0, 0x80, 0x8080, 0x808080, 0x80808080};
                uint32_t kept;
                std::memcpy(&kept, at.context, 4);
                const uint32_t x = kept ^ (0x01010101u * context);
                if (const uint32_t hit = (x - 0x01010101u) & ~x & lanes[at.count]; hit != 0) {
                    slot = static_cast<std::size_t>(std::countr_zero(hit)) / 8;
                    found = true;
                }
            } else {
                for (std::size_t i = 0; i < at.count; ++i) {
                    if (at.context[i] == context) {
                        slot = i;
                        found = true;
                        break;
                    }
                }
            }
            if (found) {
                if (bits >= at.bits[slot]) return;
            } else if (at.count < k) {
                ++at.count;
            } else {
                // The first of the worst, which the ceiling holds.
                slot = 0;
                while (at.bits[slot] != at.ceiling) ++slot;
            }
            at.bits[slot] = bits;
            at.context[slot] = context;
            at.from[slot] = from;
            at.token[slot] = t;
            if (at.count == k) {
                uint32_t worst = at.bits[0];
                for (std::size_t i = 1; i < k; ++i) worst = std::max(worst, at.bits[i]);
                at.ceiling = worst;
            }
        }
    }

    // Cheapest parse in bits over (position, last intermediate byte): each
    // position keeps the cheapest ways there with distinct last bytes, up
    // to the pass's ways, since every cost depends on that byte.
    template <std::size_t K>
    void parse_priced(std::size_t size, const FollowerSets& sets, uint8_t context, const BlockMatches* cached) {
        const uint8_t* data = buffer_.get() + history_;
        const std::size_t limit = history_ + size;
        const std::size_t k = std::min(ways_, K);
        std::vector<Ways<K>>& storage = ways_of<K>();
        // Sized by the block, so a small input touches little memory.
        if (storage.size() < size + 1) storage.resize(size + 1);
        Ways<K>* ways = storage.data();
        for (std::size_t p = 0; p <= size; ++p) {
            ways[p].count = 0;
            ways[p].ceiling = no_cost;
        }
        ways[0].count = 1;
        ways[0].bits[0] = 0;
        ways[0].context[0] = context;
        ways[0].from[0] = 0;
        ways[0].token[0] = Token{0, 0};
        const auto& cost = sets.cost;
        auto relax_to = [&](std::size_t to, uint32_t bits, uint8_t next_context, uint8_t from, Token t) {
            relax<K>(ways[to], k, bits, next_context, from, t);
        };
        // Inside a long match the search is skipped: the match is nearly
        // always taken, and searching runs costs the most.
        std::size_t skip_until = 0;
        uint32_t skip_distance = 0;
        // The kept block's marks, and its counts and entries of position p.
        const uint64_t* listed = cached ? cached->listed.data() : nullptr;
        const uint8_t* counts = cached ? cached_counts_.data() + cached->first_count : nullptr;
        const PackedMatch* entries =
            cached ? cached_entries_.data() + cached->first_entry : nullptr;
        for (std::size_t p = 0; p < size; ++p) {
            const Ways<K>& at = ways[p];
            const uint8_t x = data[p];
            uint32_t literal = no_cost, escape = no_cost;
            uint8_t literal_from = 0, escape_from = 0;
            for (uint8_t i = 0; i < at.count; ++i) {
                const uint8_t l = at.context[i];
                uint32_t lit = at.bits[i] + cost[l][x] + (x == dle ? cost[dle][0] : 0);
                if (lit < literal) {
                    literal = lit;
                    literal_from = i;
                }
                uint32_t esc = at.bits[i] + cost[l][dle];
                if (esc < escape) {
                    escape = esc;
                    escape_from = i;
                }
            }
            relax_to(p + 1, literal, x == dle ? 0 : x, literal_from, Token{1, x});
            const PackedMatch* found = nullptr;
            std::size_t found_count = 0, candidate_count = 0;
            if (cached) {
                if (listed[p / 64] >> (p % 64) & 1) {
                    const MatchCounts n = get_counts(counts);
                    found = entries;
                    found_count = n.matches;
                    if (distance_choices_ > 0) candidate_count = n.candidates;
                    entries += std::size_t{n.matches} + n.candidates;
                }
            } else {
                packed_.clear();
                if (p < skip_until) {
                    finder_.insert(history_ + p);
                    // Inside a long match only its own rest.
                    const uint32_t rest = static_cast<uint32_t>(skip_until - p);
                    if (rest >= 3 && sendable(rest, skip_distance)) {
                        packed_.push_back(PackedMatch{static_cast<uint16_t>(rest | rest_only), static_cast<uint16_t>(skip_distance)});
                    }
                    found_count = packed_.size();
                } else {
                    finder_.find(history_ + p, limit, matches_);
                    if (distance_choices_ > 0) {
                        finder_.find_all(history_ + p, limit, distance_choices_, candidates_);
                    } else {
                        candidates_.clear();
                    }
                    finder_.insert(history_ + p);
                    note_longest(p);
                    if (skips_inside(history_ + p)) {
                        skip_until = p + matches_.back().length;
                        skip_distance = matches_.back().distance;
                    }
                    for (const Match& m : matches_) packed_.push_back(pack(m));
                    for (const Match& m : candidates_) packed_.push_back(pack(m));
                    found_count = matches_.size();
                    candidate_count = candidates_.size();
                }
                found = packed_.data();
                note_position(p);
            }
            // Prices the match of each length from `from` to `to` at
            // `distance` (from 3: only if it is sendable there), with what
            // they share worked out once.
            auto price_lengths = [&](uint32_t from, uint32_t to, uint32_t distance) __attribute__((always_inline)) {
                if (from == 3 && !sendable(3, distance)) from = 4;
                const uint32_t high = ((distance - 1) >> 8) << limits_.length_bits;
                const uint8_t w = static_cast<uint8_t>((distance - 1) & 255);
                const auto& after_dle = cost[dle];
                uint32_t n = from;
                // Lengths that V holds itself, then those E holds.
                for (const uint32_t in_v = std::min(to, limits_.length_mask + 2); n <= in_v; ++n) {
                    const uint8_t v = static_cast<uint8_t>((n - 3) | high);
                    relax_to(p + n, escape + after_dle[v] + cost[v][w], w, escape_from,
                             Token{static_cast<uint16_t>(n), static_cast<uint16_t>(distance)});
                }
                if (n > to) return;
                const uint8_t v = static_cast<uint8_t>(limits_.length_mask | high);
                const uint32_t bits = escape + after_dle[v];
                const auto& after_v = cost[v];
                for (; n <= to; ++n) {
                    const uint8_t e = static_cast<uint8_t>(n - 3 - limits_.length_mask);
                    relax_to(p + n, bits + after_v[e] + cost[e][w], w, escape_from,
                             Token{static_cast<uint16_t>(n), static_cast<uint16_t>(distance)});
                }
            };
            auto price = [&](uint32_t n, uint32_t distance) __attribute__((always_inline)) {
                price_lengths(n, n, distance);
            };
            uint32_t shortest = 3;
            for (std::size_t i = 0; i < found_count; ++i) {
                const PackedMatch m = found[i];
                if (m.length & rest_only) {
                    // The rest of a long match: the match before it chose
                    // where it ends, so only the whole rest is priced.
                    price(m.length & ~rest_only, m.distance);
                    continue;
                }
                // The first lengths from the shortest, then the longest.
                const uint32_t skipped_from = shortest + priced_lengths_;
                const uint32_t priced_to = std::min<uint32_t>(m.length, skipped_from - 1);
                price_lengths(shortest, priced_to, m.distance);
                if (priced_to < m.length) price_lengths(m.length, m.length, m.distance);
                // Of the long lengths skipped, those whose extra byte E is a
                // member of the set after V: a long run may cost fewer bits
                // as a match of such a length and another match.
                if (!light_pass_ && skipped_from < m.length && m.length >= limits_.length_mask + 3) {
                    const uint8_t v = static_cast<uint8_t>(limits_.length_mask |
                                                           (((m.distance - 1u) >> 8) << limits_.length_bits));
                    for (int j = 0; j < sets.count[v]; ++j) {
                        const uint32_t n = sets.members[v][j] + limits_.length_mask + 3;
                        if (n >= skipped_from && n < m.length) price(n, m.distance);
                    }
                }
                shortest = std::max<uint32_t>(shortest, m.length + 1u);
            }
            // Farther distances of the same lengths: their low byte W and
            // high bits may cost fewer bits after V, and the sets learn to
            // favour a few of them.
            if (distance_choices_ > 0) {
                for (std::size_t i = 0; i < candidate_count; ++i) {
                    const PackedMatch m = found[found_count + i];
                    // Lengths the nearest matches priced at this very
                    // distance are not priced again.
                    uint32_t done_from = 0, done_to = 0, done_longest = 0;
                    for (std::size_t j = 0; j < found_count; ++j) {
                        if (found[j].distance == m.distance) {
                            done_from = j == 0 ? 3 : found[j - 1].length + 1u;
                            done_to = std::min<uint32_t>(found[j].length, done_from + priced_lengths_ - 1);
                            done_longest = found[j].length;
                            break;
                        }
                    }
                    uint32_t top = std::min<uint32_t>({m.length, limits_.length_mask + 2, candidate_lengths});
                    for (uint32_t n = 3; n <= top; ++n) {
                        if ((n < done_from || n > done_to) && n != done_longest) price(n, m.distance);
                    }
                    if (m.length > top && m.length != done_longest) price(m.length, m.distance);
                }
            }
        }
        const Ways<K>& end = ways[size];
        uint8_t best = 0;
        for (uint8_t i = 1; i < std::min<std::size_t>(end.count, K); ++i) {
            if (end.bits[i] < end.bits[best]) best = i;
        }
        for (std::size_t p = size; p > 0;) {
            const Ways<K>& w = ways[p];
            const Token t = w.token[best];
            tokens_.push_back(t);
            best = w.from[best];
            p -= t.length;
        }
        std::reverse(tokens_.begin(), tokens_.end());
    }

    FactorLimits limits_;
    ReduceTuning tuning_;
    MatchFinder finder_;
    std::size_t history_;
    // The history, then the block (room for `block_room_` bytes of it);
    // left unfilled where no input was read into it.
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t block_room_;
    std::size_t contexts_;
    std::size_t ways_ = 1;  // of this pass
    // The ways of each position of a block, for passes of one way and of
    // more.
    std::vector<Ways<1>> single_ways_;
    std::vector<Ways<max_ways>> several_ways_;
    std::vector<Token> tokens_;
    std::vector<Match> matches_;
    std::vector<Match> candidates_;
    uint32_t distance_choices_ = 0;
    uint32_t priced_lengths_ = 16;
    bool greedy_pass_ = false;
    bool light_pass_ = false;
    MatchFinderParams light_params_;
    std::vector<PackedMatch> packed_;
    std::vector<BlockMatches> cache_;
    // The counts and entries of the kept blocks, one block after another,
    // and the bytes of their `listed` marks.
    std::vector<uint8_t> cached_counts_;
    std::vector<PackedMatch> cached_entries_;
    std::size_t cached_listed_bytes_ = 0;
    bool cache_full_ = false;
    uint64_t input_bytes_ = 0;
    uint64_t parsed_bytes_ = 0;
    LongTextShare long_text_;
};

}  // namespace

ReduceTuning reduce_tuning_for_effort(int effort) {
    ReduceTuning t;
    effort = std::clamp(effort, 1, 4);
    const uint32_t depths[] = {16, 48, 128, 256};
    const int passes[] = {1, 2, 3, 3};
    const uint32_t distance_choices[] = {0, 0, 0, 4};
    // Long runs and repeated stretches (images, tables) are searched
    // further inside at the top effort; long matches in text are not.
    const uint32_t skip_lengths[] = {128, 128, 128, 256};
    t.search_depth = depths[effort - 1];
    t.set_passes = passes[effort - 1];
    t.distance_choices = distance_choices[effort - 1];
    t.skip_length = skip_lengths[effort - 1];
    t.text_skip_length = 128;
    // Text made mostly of long repeats (headers, listings) is searched
    // less inside them at the top effort, which searches deepest.
    t.long_text_skip_length = effort == 4 ? 32 : 0;
    // Beyond 1 MiB the two top efforts search less deep, and the top one
    // prices fewer distances, so that their time per byte stays within
    // that of the smaller inputs.
    const uint32_t large_depths[] = {16, 48, 64, 64};
    const uint32_t large_distance_choices[] = {0, 0, 0, 2};
    t.large_search_depth = large_depths[effort - 1];
    t.large_distance_choices = large_distance_choices[effort - 1];
    t.reselect_rounds = effort == 1 ? 1 : 2;
    t.reselect_depth = depths[effort - 1];
    return t;
}

// Tokens of the final parse kept at most (4 bytes each).
constexpr uint64_t token_budget = uint64_t{1} << 20;

// With the parse's lengths fixed, every match may take any distance that
// copies as many bytes from at least as far back as it is long (so that it
// does not overlap them): its V, its W and the context W leaves for the
// next token change with it, nothing else does. So each match on its own
// gets the distance whose bytes cost the fewest bits with `sets`, among the
// earlier positions a hash chain over `data` lists (at most `depth` each).
class DistanceChooser {
public:
    DistanceChooser(const FactorLimits& limits, uint32_t depth) : limits_(limits), depth_(depth) {}

    void choose(std::span<const uint8_t> data, std::vector<Token>& tokens, const FollowerSets& sets) {
        head_.reset();
        if (prev_size_ < data.size()) {
            prev_ = std::make_unique_for_overwrite<uint32_t[]>(data.size());
            prev_size_ = data.size();
        }
        const auto& cost = sets.cost;
        std::size_t p = 0, inserted = 0;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            Token& token = tokens[t];
            const std::size_t n = token.length;
            if (n > 1) {
                // The first byte the next token sends, which W is the context of.
                int next = -1;
                if (t + 1 < tokens.size()) next = tokens[t + 1].length > 1 ? dle : tokens[t + 1].distance & 255;
                auto price = [&](uint32_t distance) {
                    const uint32_t high = (distance - 1) >> 8;
                    const uint8_t w = static_cast<uint8_t>((distance - 1) & 255);
                    const uint32_t len = static_cast<uint32_t>(n) - 3;
                    uint32_t bits;
                    if (len >= limits_.length_mask) {
                        uint8_t v = static_cast<uint8_t>(limits_.length_mask | (high << limits_.length_bits));
                        uint8_t e = static_cast<uint8_t>(len - limits_.length_mask);
                        bits = cost[dle][v] + cost[v][e] + cost[e][w];
                    } else {
                        uint8_t v = static_cast<uint8_t>(len | (high << limits_.length_bits));
                        bits = cost[dle][v] + cost[v][w];
                    }
                    return bits + (next >= 0 ? cost[w][next] : 0);
                };
                uint32_t best = price(token.distance);
                uint16_t best_distance = token.distance;
                if (p + 3 <= data.size()) {
                    uint32_t q = head_[hash(data, p)];
                    for (uint32_t tries = 0; q != no_position && tries < depth_; ++tries, q = prev_[q]) {
                        const std::size_t distance = p - q;
                        if (distance > limits_.max_distance) break;
                        if (distance < n || distance == token.distance) continue;
                        if (n == 3 && distance <= 256) continue;
                        if (std::memcmp(&data[q], &data[p], n) != 0) continue;
                        uint32_t bits = price(static_cast<uint32_t>(distance));
                        if (bits < best) {
                            best = bits;
                            best_distance = static_cast<uint16_t>(distance);
                        }
                    }
                }
                token.distance = best_distance;
            }
            p += n;
            for (; inserted < p && inserted + 3 <= data.size(); ++inserted) {
                prev_[inserted] = head_.exchange(hash(data, inserted), static_cast<uint32_t>(inserted));
            }
        }
    }

private:
    static constexpr int hash_bits = ChainHeads::slot_bits;
    static constexpr uint32_t no_position = ChainHeads::none;
    static uint32_t hash(std::span<const uint8_t> data, std::size_t p) {
        uint32_t v = data[p] | (data[p + 1] << 8) | (data[p + 2] << 16);
        return (v * 2654435761u) >> (32 - hash_bits);
    }
    FactorLimits limits_;
    uint32_t depth_;
    // Made by the first round; the chain links are written before they
    // are read.
    ChainHeads head_;
    std::unique_ptr<uint32_t[]> prev_;
    std::size_t prev_size_ = 0;
};


// Counts the transitions of the input's own bytes in `transitions`, as if
// every byte were a literal (a DLE followed by its 0), and its bytes.
Status input_followers(ByteSource& in, Transitions& transitions, uint64_t& bytes) {
    transitions.clear();
    constexpr std::size_t chunk_bytes = std::size_t{1} << 16;
    // Not cleared: only the bytes read are counted.
    auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunk_bytes);
    uint8_t last = 0;
    bytes = 0;
    for (;;) {
        long n = in.read(chunk.get(), chunk_bytes);
        if (n < 0) return Status::read_failed;
        if (n == 0) break;
        bytes += static_cast<uint64_t>(n);
        for (long i = 0; i < n; ++i) {
            const uint8_t x = chunk[static_cast<std::size_t>(i)];
            transitions.add(last, x);
            last = x;
            if (x == dle) {
                transitions.add(dle, 0);
                last = 0;
            }
        }
    }
    return in.rewind() ? Status::ok : Status::read_failed;
}

Status reduce_encode_tuned(ByteSource& in, int factor, const ReduceTuning& tuning, ByteSink& out) {
    if (factor < 1 || factor > 4) return Status::bad_data;
    std::unique_ptr<ReduceEncoder> encoder;
    KeptSets sets = take_sets(FollowerSets::exact_plain);
    KeptSets trial = take_sets(FollowerSets::exact_plain);
    KeptSets leaning = take_sets(FollowerSets::leaning_plain());
    // The counts of the last parse (or of the input's own bytes).
    Transitions transitions;
    bool first_pass = true;
    // Of an input too large to keep its final parse, the passes that only
    // estimate the sets parse a sample of each block.
    std::size_t sample = 0;
    // One pass: parse with `with`, then choose `into` from what the parse
    // sends; returns the size that parse would have with those sets.
    auto estimate = [&](const FollowerSets& with, FollowerSets& into, bool light, bool greedy,
                        uint64_t& bits) -> Status {
        if (!first_pass && !in.rewind()) return Status::read_failed;
        first_pass = false;
        const FollowerSets* costs = &with;
        if (light && !greedy) {
            leaning->lean(with, transitions);
            costs = leaning.get();
        }
        transitions.clear();
        IntermediateSink counter(*costs, nullptr, &transitions);
        if (Status s = encoder->pass(in, *costs, counter, light, greedy, nullptr, sample); s != Status::ok) return s;
        if (const uint64_t parsed = encoder->parsed_bytes(); parsed < encoder->input_bytes() && parsed > 0) {
            // As many transitions as the whole input would send.
            const double scale = static_cast<double>(encoder->input_bytes()) / static_cast<double>(parsed);
            transitions.scale(scale);
        }
        into.choose(transitions);
        bits = into.stream_bits(transitions);
        return Status::ok;
    };
    const int estimates = std::max(1, tuning.set_passes);
    uint64_t bits = 0;
    if (tuning.greedy) {
        encoder = std::make_unique<ReduceEncoder>(factor, tuning);
        if (Status s = estimate(*sets, *sets, false, true, bits); s != Status::ok) return s;
    } else {
        // Sets and parse depend on each other, and the alternation settles
        // in a local optimum that depends on where it starts: from no sets
        // at all, from the followers of each byte of the input itself
        // (better on text), or from the sets of the longest-match parse
        // (better on tables). The first two are told apart after one
        // lighter pass each; the better goes on, and is judged against the
        // third once both have settled over as many lighter passes (the
        // third gains least in its later passes). The cheaper one goes on
        // with the full search until it has had as many parses as the
        // final one needs before it.
        const int light_passes = std::max(1, estimates - 1);
        const int greedy_light_passes = std::max(1, light_passes - 1);
        uint64_t other_bits = 0;
        uint64_t input_bytes = 0;
        if (Status s = input_followers(in, transitions, input_bytes); s != Status::ok) return s;
        first_pass = false;
        ReduceTuning tuned = tuning;
        if (input_bytes > token_budget) {
            if (tuning.large_search_depth > 0) tuned.search_depth = tuning.large_search_depth;
            tuned.distance_choices = std::min(tuning.distance_choices, tuning.large_distance_choices);
            if (tuning.estimate_bytes > 0) {
                sample = static_cast<std::size_t>(
                    (uint64_t{tuning.block_bytes} * tuning.estimate_bytes + input_bytes - 1) / input_bytes);
            }
        }
        encoder = std::make_unique<ReduceEncoder>(factor, tuned, input_bytes);
        if (sample > 0) encoder->keep_no_matches();
        trial->choose(transitions);
        if (Status s = estimate(*sets, *sets, true, false, bits); s != Status::ok) return s;
        if (Status s = estimate(*trial, *trial, true, false, other_bits); s != Status::ok) return s;
        if (other_bits < bits) {
            std::swap(sets, trial);
            bits = other_bits;
        }
        for (int i = 1; i < light_passes; ++i) {
            if (Status s = estimate(*sets, *sets, true, false, bits); s != Status::ok) return s;
        }
        trial->make_plain();
        if (Status s = estimate(*trial, *trial, true, true, other_bits); s != Status::ok) return s;
        for (int i = 0; i < greedy_light_passes; ++i) {
            if (Status s = estimate(*trial, *trial, true, false, other_bits); s != Status::ok) return s;
        }
        int parsed = light_passes;
        if (other_bits < bits) {
            std::swap(sets, trial);
            parsed = greedy_light_passes;
        }
        for (int i = parsed; i < estimates - 1; ++i) {
            if (Status s = estimate(*sets, *sets, false, false, bits); s != Status::ok) return s;
        }
    }
    if (!in.rewind()) return Status::read_failed;
    BitWriter writer(out);
    auto write_header = [&](const FollowerSets& with) {
        for (int l = 255; l >= 0; --l) {
            writer.put(with.count[l], 6);
            for (int i = 0; i < with.count[l]; ++i) writer.put(with.members[l][i], 8);
        }
    };
    // The final parse is kept when it fits the budget, and the sets are
    // chosen once more from exactly what it sends.
    if (!tuning.greedy && encoder->input_bytes() <= token_budget) {
        std::vector<Token> tokens;
        tokens.reserve(static_cast<std::size_t>(encoder->input_bytes()));
        transitions.clear();
        IntermediateSink counter(*sets, nullptr, &transitions);
        if (Status s = encoder->pass(in, *sets, counter, false, false, &tokens); s != Status::ok) return s;
        encoder->release_parse_memory();
        trial->choose(transitions);
        const uint64_t chosen_bits = trial->stream_bits(transitions);
        const uint64_t kept_bits = sets->stream_bits(transitions);
        if (chosen_bits >= kept_bits) *trial = *sets;
        if (!in.rewind()) return Status::read_failed;
        std::vector<uint8_t> data(static_cast<std::size_t>(encoder->input_bytes()));
        for (std::size_t got = 0; got < data.size();) {
            long n = in.read(data.data() + got, data.size() - got);
            if (n <= 0) return Status::read_failed;
            got += static_cast<std::size_t>(n);
        }
        // Distances chosen again for the sets, and sets again for the
        // distances, a few rounds; the cheapest pair is written.
        DistanceChooser chooser(limits_of(factor), tuning.reselect_depth);
        uint64_t best_bits = std::min(chosen_bits, kept_bits);
        *sets = *trial;
        std::vector<Token> best_tokens = tokens;
        for (int round = 0; round < tuning.reselect_rounds; ++round) {
            chooser.choose(data, tokens, *trial);
            transitions.clear();
            IntermediateSink recount(*trial, nullptr, &transitions);
            encoder->replay(tokens, recount);
            const uint64_t sent = trial->stream_bits(transitions);
            if (sent < best_bits) {
                best_bits = sent;
                *sets = *trial;
                best_tokens = tokens;
            }
            trial->choose(transitions);
            const uint64_t again = trial->stream_bits(transitions);
            if (again < best_bits) {
                best_bits = again;
                *sets = *trial;
                best_tokens = tokens;
            }
        }
        tokens.swap(best_tokens);
        const FollowerSets& best = *sets;
        write_header(best);
        IntermediateSink coder(best, &writer, nullptr);
        encoder->replay(tokens, coder);
        return writer.finish() ? Status::ok : Status::output_full;
    }
    write_header(*sets);
    IntermediateSink coder(*sets, &writer, nullptr);
    if (Status s = encoder->pass(in, *sets, coder, false, tuning.greedy); s != Status::ok) return s;
    return writer.finish() ? Status::ok : Status::output_full;
}

Status reduce_encode(ByteSource& in, int factor, int effort, ByteSink& out) {
    return reduce_encode_tuned(in, factor, reduce_tuning_for_effort(effort), out);
}

}  // namespace codec
