// The match finder of the LZ77 codecs (Reduce and Implode): hash chains over
// a caller buffer that holds a block of the input with its history before
// it. Positions are offsets into that buffer; the finder keeps its own
// tables, sized by the buffer, so memory is bounded by the block size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace codec {

// How many of the first `cap` bytes of `a` and `b` agree, counted from `n`
// on (the first `n` agree already), eight at a time. `a` may overlap `b`;
// both must have `cap` bytes readable. The match finders of every codec use
// it.
inline uint32_t common_prefix_length(const uint8_t* a, const uint8_t* b, uint32_t n, uint32_t cap) {
    while (n + 8 <= cap) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (const uint64_t diff = x ^ y; diff != 0) {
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

// The heads of hash chains: 2^16 entries, each the last position entered
// under its slot, or `none`. Made empty, it costs what is entered into it:
// the slots set since the last reset are listed, and only they are cleared
// (unless they are many: then the whole table is). Its memory goes back to
// a few kept for the thread when the heads are released, and the next heads
// made on the thread take it, so that a process that compresses many short
// inputs one after another (a fuzzer, the tests) makes the table once. Only
// the speed depends on any of this.
class ChainHeads {
public:
    static constexpr int slot_bits = 16;
    static constexpr uint32_t none = 0xFFFFFFFFu;

    ChainHeads() = default;
    ChainHeads(ChainHeads&&) = default;
    ChainHeads& operator=(ChainHeads&&) = default;
    ~ChainHeads() { release(); }

    // Every entry `none`; the first reset takes a table.
    void reset();
    // Gives the table back; empty() from now until the next reset.
    void release();
    bool empty() const { return !table_; }

    uint32_t operator[](uint32_t slot) const { return table_->entries[slot]; }
    // Sets `slot` to `position`; gives the entry it held.
    uint32_t exchange(uint32_t slot, uint32_t position) {
        const uint32_t held = table_->entries[slot];
        if (held == none) [[unlikely]] note(slot);
        table_->entries[slot] = position;
        return held;
    }

    // Slots listed as set, at most; past them a reset clears the whole
    // table. Changes only the speed.
    static constexpr std::size_t listed_slots_max = 4096;
    // The table, as it is kept for the thread between uses.
    struct Table {
        uint32_t entries[std::size_t{1} << slot_bits];
        // The first slots set since the last reset; `listed` counts them all.
        uint16_t listed_slots[listed_slots_max];
        std::size_t listed;
    };

private:
    void note(uint32_t slot);
    std::unique_ptr<Table> table_;
};

struct MatchFinderParams {
    uint32_t window = 4096;      // largest distance
    uint32_t max_length = 256;   // longest match reported
    uint32_t min_length = 3;     // shortest match reported (2 or more)
    uint32_t min_distance = 1;   // smallest distance reported
    bool allow_overlap = true;   // may a match run into the bytes it copies
    // How many earlier positions are tried per search (chain depth). It
    // changes only speed and the size of the result, never correctness.
    uint32_t effort = 64;
};

// One candidate: `length` bytes at `distance` back.
struct Match {
    uint32_t length;
    uint32_t distance;
};

class MatchFinder {
public:
    explicit MatchFinder(const MatchFinderParams& params);

    // Starts on a new buffer; nothing is inserted yet. The buffer must stay
    // valid and unchanged while it is searched.
    void set_buffer(std::span<const uint8_t> buffer);

    // Frees the tables; the next set_buffer() makes them again.
    void release();

    // Makes position `pos` findable by later searches. Positions must be
    // inserted in increasing order, each once.
    void insert(std::size_t pos);

    // Inserts positions `begin` to `end` - 1, next in order, which hold one
    // byte value repeated: as insert() of each, the positions whose hashed
    // bytes all lie in the run linked without hashing each.
    void insert_run(std::size_t begin, std::size_t end);

    // Lists the matches at `pos` against the inserted positions before it,
    // none running past `limit` (an offset of the buffer, at most its
    // size): for each length reachable, the nearest distance giving it.
    // The list has increasing lengths and increasing distances; entry i
    // serves every length from entry i-1's length + 1 to its own length.
    // Where matches may not overlap and the bytes at `pos` repeat with a
    // period shorter than they run on (a run, a repeated pattern), the
    // longest match that fits the repeating stretch is listed at once,
    // at the nearest distance giving it, without the shorter lengths the
    // nearer distances give; it may start at any position from the first
    // one inserted. Does not insert `pos`.
    std::size_t find(std::size_t pos, std::size_t limit, std::vector<Match>& out) const;

    // Lists every match of at least the minimum length among the first
    // `max_candidates` earlier positions tried at `pos` (nearest first),
    // each with its own length, none running past `limit`; for encoders
    // that price each distance. Does not insert `pos`.
    std::size_t find_all(std::size_t pos, std::size_t limit, uint32_t max_candidates, std::vector<Match>& out) const;

    const MatchFinderParams& params() const { return params_; }

    // Tries `effort` earlier positions per search from the next buffer on,
    // keeping the tables' room.
    void set_effort(uint32_t effort) { params_.effort = effort < 1 ? 1 : effort; }

private:
    static constexpr int hash_bits = ChainHeads::slot_bits;
    static constexpr uint32_t no_position = ChainHeads::none;
    uint32_t hash3(std::size_t pos) const;
    uint32_t key2(std::size_t pos) const;
    template <bool overlap>
    void walk_chain(std::size_t pos, uint32_t max_length, uint32_t best, std::vector<Match>& out) const;
    // The longest match at `pos` without overlap where the bytes `period`
    // back agree for `run_on` bytes (more than `period`), at the nearest
    // distance that gives it.
    Match repeated_match(std::size_t pos, uint32_t period, uint32_t run_on) const;
    // For a run of `run_on` bytes at `pos` and a candidate `cand` inside a
    // run of the same byte: the one position of that run worth trying, and
    // the run's first position.
    struct RunPosition {
        std::size_t position, first;
    };
    RunPosition position_in_run(std::size_t pos, std::size_t cand, uint32_t run_on) const;

    // A table of positions that keeps its room from one buffer to the next
    // and is set whole by one memset, never entry by entry.
    class PositionTable {
    public:
        // `size` entries, each of four bytes `byte`.
        void set(std::size_t size, uint8_t byte);
        void release();
        bool empty() const { return size_ == 0; }
        uint32_t& operator[](std::size_t i) { return entries_[i]; }
        uint32_t operator[](std::size_t i) const { return entries_[i]; }
        uint32_t* data() { return entries_.get(); }

    private:
        std::unique_ptr<uint32_t[]> entries_;
        std::size_t size_ = 0;
        std::size_t room_ = 0;
    };

    MatchFinderParams params_;
    std::span<const uint8_t> buffer_;
    std::size_t first_inserted_ = no_position;
    std::size_t last_inserted_ = no_position;
    // Without overlap: for each inserted position, the first of the run of
    // its byte it belongs to (as far back as positions were inserted one
    // after another).
    PositionTable run_start_;
    // Chains of 3-byte hashes, and (for a minimum length of 2) chains of
    // exact 2-byte keys, linking each position to the previous one alike.
    ChainHeads head3_;
    PositionTable prev3_;
    ChainHeads head2_;
    PositionTable prev2_;
};

}  // namespace codec
