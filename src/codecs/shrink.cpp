#include "codecs/shrink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/shrink_table.h"

namespace codec {
namespace {

// How many shorter choices than the longest match the parse weighs at each
// step, and at the step after it. Changes the output, not its validity.
constexpr int shrink_lookahead_choices = 8;
// The same for a parse that looks one code ahead.
constexpr int shrink_wide_lookahead_choices = 24;
// A match this long is sent whole, without looking ahead: only runs and long
// repeats make such strings, and there the shorter choices gain little but
// cost the time of many long walks. Changes the output.
constexpr int shrink_lookahead_longest = 256;

// Buffers output and refuses more than `limit` bytes in all.
class LimitedOutput {
public:
    LimitedOutput(ByteSink& sink, uint64_t limit) : sink_(sink), limit_(limit) {}
    // False when the bytes go past the limit (nothing of them is taken).
    bool fits(std::size_t size) const { return size <= limit_ - total_; }
    bool put(const uint8_t* bytes, std::size_t size) {
        total_ += size;
        while (size > 0) {
            std::size_t piece = std::min(size, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, bytes, piece);
            used_ += piece;
            bytes += piece;
            size -= piece;
            if (used_ == sizeof buffer_ && !flush()) return false;
        }
        return true;
    }
    bool flush() {
        if (used_ > 0 && !sink_.write(buffer_, used_)) return false;
        used_ = 0;
        return true;
    }
    uint64_t total() const { return total_; }

private:
    ByteSink& sink_;
    uint64_t limit_;
    uint64_t total_ = 0;
    uint8_t buffer_[65536];
    std::size_t used_ = 0;
};

// The input of the encoder with enough bytes ahead of the current position
// for two strings of the longest length.
class Lookahead {
public:
    explicit Lookahead(ByteSource& source)
        : source_(source), buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size)) {}
    // Makes sure at least `ahead` bytes from `position()` are loaded, or all
    // the rest of the source. False when the source failed.
    bool fill(std::size_t ahead) {
        if (end_ - start_ >= ahead || eof_) return true;
        if (start_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        while (end_ < buffer_size && !eof_) {
            long n = source_.read(buffer_.get() + end_, buffer_size - end_);
            if (n < 0) return false;
            if (n == 0) eof_ = true;
            end_ += static_cast<std::size_t>(n);
        }
        return true;
    }
    const uint8_t* data() const { return buffer_.get() + start_; }
    std::size_t available() const { return end_ - start_; }
    // Whether all the rest of the source is loaded.
    bool at_end() const { return eof_; }
    void advance(std::size_t count) {
        start_ += count;
        position_ += count;
    }
    // Bytes of the source parsed so far.
    uint64_t position() const { return position_; }
    // Passes over the next `count` bytes, or as many as are left. False
    // when the source failed.
    bool skip(uint64_t count) {
        while (count > 0) {
            if (!fill(1)) return false;
            if (available() == 0) return true;
            std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(available(), count));
            advance(piece);
            count -= piece;
        }
        return true;
    }

private:
    // Room for the bytes ahead and enough beyond them that moving those to
    // the front stays rare; not cleared, as only loaded bytes are read.
    static constexpr std::size_t buffer_size = 1u << 18;
    ByteSource& source_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    uint64_t position_ = 0;
    bool eof_ = false;
};

// (prefix, byte) -> code for the encoder. Between two clears a new code is
// entered unless its (prefix, byte) is there already: either code names the
// same string. At a clear the freed codes leave it, and each (prefix, byte)
// then names the lowest code in use with it, so that the index is the same
// as one built afresh from the table in code order. It has room for the
// codes below a power of two, which doubles when a code past it is entered.
class ChildIndex {
public:
    explicit ChildIndex(int room) {
        while (slots_ < slots_per_code * static_cast<uint32_t>(room)) {
            slots_ <<= 1;
            --shift_;
        }
        keys_.assign(slots_, empty);
        codes_.assign(slots_, 0);
        first_child_.assign(static_cast<std::size_t>(room), none);
    }
    int find(int prefix, uint8_t byte) const {
        uint32_t first = first_child_[static_cast<std::size_t>(prefix)];
        if ((first & 0x1FF) == byte) return static_cast<int>(first >> 9);
        uint32_t key = make_key(prefix, byte);
        uint32_t slot = locate(key);
        return keys_[slot] == key ? codes_[slot] : -1;
    }
    void insert(int prefix, uint8_t byte, int code) {
        if (static_cast<std::size_t>(code) >= first_child_.size()) make_room(code + 1);
        uint32_t key = make_key(prefix, byte);
        uint32_t slot = locate(key);
        if (keys_[slot] == key) {
            shadowed_.push_back(static_cast<int16_t>(code));
        } else {
            enter(slot, key, code);
        }
    }
    // After a clear of `table` that freed `freed[0..count)`.
    void clear(const ShrinkTable& table, const int16_t* freed, int count) {
        // When most codes are freed, entering the rest anew is quicker.
        // Changes only the speed.
        if (count > (static_cast<int>(first_child_.size()) - shrink_first_free_code) / 2) {
            rebuild(table);
            return;
        }
        for (int i = 0; i < count; ++i) {
            int code = freed[i];
            uint32_t key = make_key(table.prefix(code), table.byte(code));
            uint32_t slot = locate(key);
            if (keys_[slot] == key && codes_[slot] == code) erase(slot);
        }
        // A code kept out by another with its (prefix, byte) takes its place
        // when that one was freed or is higher.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < shadowed_.size(); ++i) {
            int code = shadowed_[i];
            if (!table.in_use(code)) continue;
            uint32_t key = make_key(table.prefix(code), table.byte(code));
            uint32_t slot = locate(key);
            if (keys_[slot] == empty) {
                enter(slot, key, code);
            } else if (codes_[slot] > code) {
                int higher = codes_[slot];
                codes_[slot] = static_cast<int16_t>(code);
                uint32_t& first = first_child_[key >> 8];
                if (first == first_entry(higher, key)) first = first_entry(code, key);
                shadowed_[kept++] = static_cast<int16_t>(higher);
            } else {
                shadowed_[kept++] = static_cast<int16_t>(code);
            }
        }
        shadowed_.resize(kept);
    }

    // Room for the codes below `room` at least, with the same entries: the
    // room doubles until it is enough, and the slots with it.
    [[gnu::noinline]] void make_room(int room) {
        std::size_t codes = first_child_.size();
        uint32_t slots = slots_;
        int shift = shift_;
        while (codes < static_cast<std::size_t>(room)) {
            codes *= 2;
            slots *= 2;
            --shift;
        }
        if (slots == slots_) return;
        first_child_.resize(codes, none);
        std::vector<uint32_t> old_keys(slots, empty);
        std::vector<int16_t> old_codes(slots, 0);
        old_keys.swap(keys_);
        old_codes.swap(codes_);
        slots_ = slots;
        shift_ = shift;
        for (std::size_t old = 0; old < old_keys.size(); ++old) {
            if (old_keys[old] == empty) continue;
            uint32_t slot = locate(old_keys[old]);
            keys_[slot] = old_keys[old];
            codes_[slot] = old_codes[old];
        }
    }

private:
    // Enters the codes in use in code order: the lowest of those with the
    // same (prefix, byte) is entered and the others are kept out.
    void rebuild(const ShrinkTable& table) {
        std::fill(keys_.begin(), keys_.end(), empty);
        std::fill(first_child_.begin(), first_child_.end(), none);
        shadowed_.clear();
        const int limit = static_cast<int>(first_child_.size());
        for (int code = shrink_first_free_code; code < limit; ++code) {
            if (table.in_use(code)) insert(table.prefix(code), table.byte(code), code);
        }
    }

    static constexpr uint32_t empty = 0xFFFFFFFFu;
    static uint32_t make_key(int prefix, uint8_t byte) { return (static_cast<uint32_t>(prefix) << 8) | byte; }
    uint32_t hash(uint32_t key) const { return (key * 2654435761u) >> shift_; }
    // The entry of first_child_ that names `code`, entered under `key`.
    static uint32_t first_entry(int code, uint32_t key) {
        return static_cast<uint32_t>(code) << 9 | (key & 0xFF);
    }
    // The slot that holds `key`, or the empty one where it would go.
    uint32_t locate(uint32_t key) const {
        uint32_t slot = hash(key);
        while (keys_[slot] != key && keys_[slot] != empty) slot = (slot + 1) & (slots_ - 1);
        return slot;
    }
    void enter(uint32_t slot, uint32_t key, int code) {
        keys_[slot] = key;
        codes_[slot] = static_cast<int16_t>(code);
        uint32_t& first = first_child_[key >> 8];
        if (first == none) first = first_entry(code, key);
    }
    // Removes the entry in `slot`, moving back the entries after it that
    // would no longer be found past the gap.
    void erase(uint32_t slot) {
        uint32_t key = keys_[slot];
        uint32_t& first = first_child_[key >> 8];
        if (first == first_entry(codes_[slot], key)) first = none;
        const uint32_t mask = slots_ - 1;
        uint32_t hole = slot;
        for (uint32_t next = (hole + 1) & mask; keys_[next] != empty; next = (next + 1) & mask) {
            uint32_t home = hash(keys_[next]);
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                keys_[hole] = keys_[next];
                codes_[hole] = codes_[next];
                hole = next;
            }
        }
        keys_[hole] = empty;
    }
    // At most this share of the slots in use. Changes only the speed.
    static constexpr uint32_t slots_per_code = 4;
    uint32_t slots_ = 1;
    int shift_ = 32;
    std::vector<uint32_t> keys_;
    std::vector<int16_t> codes_;
    // Per prefix, the first child entered (code << 9 | byte), found without
    // the hash: in runs and repeated stretches it is most often the one
    // looked for. `none` matches no byte.
    static constexpr uint32_t none = 0x100;
    std::vector<uint32_t> first_child_;
    // Codes in use whose (prefix, byte) names another code.
    std::vector<int16_t> shadowed_;
};

// Told an encoding's bits written so far once its input position reaches
// `first`, and again at each position it returns; returning 0 abandons the
// encoding.
struct Watch {
    uint64_t first = 0;
    uint64_t (*at)(void* context, uint64_t position, uint64_t bits) = nullptr;
    void* context = nullptr;
};

// What an encoding holds between its steps: the table and what it knows of
// it. Copied when another parse goes on from the same point.
struct EncoderState {
    // The table and its index start with room for the codes below the
    // smallest limit, and make more as the codes come.
    explicit EncoderState(int table_limit) : table(first_room), index(first_room) {
        table.set_limit(table_limit);
        table.list_leaves();
        longest_with.fill(1);
    }
    static constexpr int first_room = 512;
    // Room for the codes below `room` at least, at once, in a state that
    // has no entry yet: its index is made anew with that room, as growing
    // it would make it.
    void make_room(int room) {
        table.make_room(room);
        int index_room = first_room;
        while (index_room < room) index_room *= 2;
        index = ChildIndex(index_room);
    }
    ShrinkTable table;
    ChildIndex index;
    int width = shrink_min_width;
    int highest_assigned = 0;
    bool filled = false;
    // The longest string assigned so far, by its first byte and of all:
    // bounds on a match that hold while `bounded`.
    std::array<uint16_t, 256> longest_with;
    int longest_any = 1;
    bool bounded = true;
};

class ShrinkEncoder {
public:
    struct Parse {
        int lookahead_choices;  // 0: the longest match always
        int margin;             // how much further a shorter choice must reach
        int depth;              // codes looked ahead: 1, or 2 (each with its shorter choices)
    };
    // Where another parse, which chose as this encoding did until then,
    // first chooses otherwise (or that it never did), with what it needs to
    // go on from there by itself: the state at the start of that step, once
    // its entry is made.
    struct Fork {
        enum class Kind { none, step, end } kind = Kind::none;
        uint64_t position = 0;  // input bytes before the step
        uint64_t bits = 0;      // bits of the stream before it
        uint32_t partial = 0;   // its last bits % 8 bits, which no whole byte holds yet
        // What the watch was told until then, in order: (position, bits).
        std::vector<std::pair<uint64_t, uint64_t>> checks;
        std::unique_ptr<EncoderState> state;  // for a step
        int highest_assigned = 0;             // for the end
        bool filled = false;
        // The other encoding's stream from its start, through the whole
        // bytes before the fork at least, when it was kept.
        std::shared_ptr<const std::vector<uint8_t>> stream;
        uint64_t whole_bytes() const { return kind == Kind::end ? (bits + 7) / 8 : bits / 8; }
    };
    // A parse followed alongside the encoding, to the fork it leaves it at.
    struct Shadow {
        Parse parse;
        Fork* fork;
        bool along = true;
        bool forked = false;  // its fork was made by this encoding
    };

    ShrinkEncoder(ByteSource& in, ByteSink& out, Parse parse, int table_limit)
        : input_(in), writer_(out), parse_(parse), state_(table_limit) {}

    // Encodes the input from its start; each shadow gets its fork.
    // Status::ok also when the watch abandoned the encoding (see abandoned()).
    Status run(const Watch& watch = {}, std::span<Shadow> shadows = {}) {
        next_checkpoint_ = watch.first;
        // An input that is loaded whole tells how many codes it can assign:
        // one a step, after the first. Changes only the speed.
        if (!input_.fill(3 * shrink_max_string + 3)) return Status::read_failed;
        if (input_.at_end()) {
            const std::size_t codes = shrink_first_free_code + input_.available();
            state_.make_room(static_cast<int>(std::min<std::size_t>(codes, shrink_code_count)));
        }
        return steps(watch, shadows, false);
    }
    // Goes on from a fork of another encoding of this limit, on a source
    // rewound to its start, into a sink told of the fork's whole bytes: the
    // watch is told again what it was told until then. A source that now
    // ends before the fork does not give the bytes the fork was made on:
    // the encoding is abandoned there. The shadows are parses with a fork
    // at the same step, which go along from there.
    Status resume(const Fork& fork, const Watch& watch, std::span<Shadow> shadows = {}) {
        next_checkpoint_ = watch.first;
        for (auto [position, bits] : fork.checks) {
            if (!watch.at) break;
            next_checkpoint_ = watch.at(watch.context, position, bits);
            if (next_checkpoint_ == 0) {
                abandoned_ = true;
                return Status::ok;
            }
        }
        if (fork.kind == Fork::Kind::end) {
            // The stream of the other encoding, to its end.
            bytes_passed_ = fork.position;
            state_.highest_assigned = fork.highest_assigned;
            state_.filled = fork.filled;
            return Status::ok;
        }
        if (!input_.skip(fork.position)) return Status::read_failed;
        if (input_.position() < fork.position) {
            abandoned_ = true;
            return Status::ok;
        }
        state_ = *fork.state;
        bits_before_ = fork.bits - fork.bits % 8;
        writer_.put(fork.partial, static_cast<int>(fork.bits % 8));
        if (!shadows.empty()) checks_ = fork.checks;
        return steps(watch, shadows, true);
    }
    bool abandoned() const { return abandoned_; }
    // Bytes of input read so far: all of it once run() has finished.
    uint64_t input_bytes() const { return bytes_passed_ + input_.position(); }
    // The highest code the encoding assigned (0 when none), and whether
    // its table was ever full. An encoding whose table never filled gives
    // the same stream with every limit above its highest code plus one.
    int highest_assigned() const { return state_.highest_assigned; }
    bool filled() const { return state_.filled; }

private:
    // The steps from the current one on; `entry_made`: the current step's
    // checkpoint and entry are done.
    Status steps(const Watch& watch, std::span<Shadow> shadows, bool entry_made) {
        bool looks_ahead = parse_.lookahead_choices > 0;
        for (const Shadow& shadow : shadows) looks_ahead = looks_ahead || shadow.parse.lookahead_choices > 0;
        for (;;) {
            if (!entry_made) {
                if (watch.at && input_.position() >= next_checkpoint_) {
                    if (!shadows.empty()) checks_.emplace_back(input_.position(), bit_count());
                    next_checkpoint_ = watch.at(watch.context, input_.position(), bit_count());
                    if (next_checkpoint_ == 0) {
                        abandoned_ = true;
                        return shadows.empty() ? Status::ok : fork_all(shadows);
                    }
                }
                if (!input_.fill(3 * shrink_max_string + 3)) return Status::read_failed;
                if (input_.available() == 0) break;
                if (!make_entry()) return Status::bad_data;
            }
            entry_made = false;
            const uint8_t* data = input_.data();
            std::size_t size = input_.available();
            bool clear_pending = state_.table.next_code() < 0;
            state_.filled = state_.filled || clear_pending;
            if (looks_ahead) start_step(size);
            int full = longest(data, size, chain_);
            int length = choose(parse_, data, size, clear_pending, full);
            for (Shadow& shadow : shadows) {
                if (shadow.along && choose(shadow.parse, data, size, clear_pending, full) != length) {
                    fork(shadow, Fork::Kind::step);
                }
            }
            int code = chain_[length];
            send(code);
            previous_ = code;
            previous_first_ = data[0];
            previous_length_ = length;
            input_.advance(static_cast<std::size_t>(length));
            if (!input_.fill(1)) return Status::read_failed;
            if (clear_pending && input_.available() > 0) {
                put(shrink_control_code, state_.width);
                put(shrink_subcode_clear, state_.width);
                freed_.resize(static_cast<std::size_t>(state_.table.room()));
                int freed = state_.table.clear(freed_.data());
                state_.index.clear(state_.table, freed_.data(), freed);
            }
        }
        for (Shadow& shadow : shadows) {
            if (shadow.along) fork(shadow, Fork::Kind::end);
        }
        return writer_.finish() ? Status::ok : Status::output_full;
    }

    // The entry of the step: the previous code and the first byte of this
    // one. False when the table is full, which never happens: a full table
    // is always cleared right after the code that fills it. Part of every
    // step, so kept inside the steps' loop.
    [[gnu::always_inline]] bool make_entry() {
        if (previous_ < 0) return true;
        const uint8_t byte = input_.data()[0];
        // A freed code that is still the prefix of codes in use changes
        // their strings when it is assigned again: from then on the lengths
        // kept for the bounds no longer hold.
        int next = state_.table.next_code();
        if (next >= 0 && state_.table.children(next) > 0) state_.bounded = false;
        int code = state_.table.assign(previous_, byte);
        if (code < 0) return false;
        state_.index.insert(previous_, byte, code);
        state_.highest_assigned = std::max(state_.highest_assigned, code);
        note_length(previous_first_, previous_length_ + 1);
        return true;
    }

    // The shadows that still go along when the watch abandons the encoding
    // at the start of a step fork there; the stream so far is written out
    // for them.
    Status fork_all(std::span<Shadow> shadows) {
        if (!input_.fill(3 * shrink_max_string + 3)) return Status::read_failed;
        Fork::Kind kind = Fork::Kind::end;
        if (input_.available() > 0) {
            if (!make_entry()) return Status::bad_data;
            kind = Fork::Kind::step;
        }
        for (Shadow& shadow : shadows) {
            if (shadow.along) fork(shadow, kind);
        }
        return writer_.finish() ? Status::ok : Status::output_full;
    }

    void fork(Shadow& shadow, Fork::Kind kind) {
        shadow.along = false;
        Fork& fork = *shadow.fork;
        // Close to the start the shadow's own encoding costs less than a
        // copy of the state; one that leaves at the step where it joined
        // keeps the fork it had there, the same state.
        if (kind == Fork::Kind::step && input_.position() < fork_min_bytes) return;
        if (kind == Fork::Kind::step && fork.kind == kind && fork.position == input_.position()) return;
        shadow.forked = true;
        fork.kind = kind;
        fork.position = input_.position();
        fork.bits = bit_count();
        int partial_bits = static_cast<int>(fork.bits % 8);
        fork.partial = (last_put_ >> (last_width_ - partial_bits)) & ((1u << partial_bits) - 1);
        fork.checks = checks_;
        if (kind == Fork::Kind::step) {
            fork.state = std::make_unique<EncoderState>(state_);
        } else {
            fork.highest_assigned = state_.highest_assigned;
            fork.filled = state_.filled;
        }
    }

    // Codes of the longest match at `data`: chain[l] names data[0..l).
    int longest(const uint8_t* data, std::size_t size, int16_t* chain) const {
        int code = data[0];
        int length = 1;
        if (chain) chain[1] = static_cast<int16_t>(code);
        while (static_cast<std::size_t>(length) < size && length < shrink_max_string) {
            int next = state_.index.find(code, data[length]);
            if (next < 0) break;
            code = next;
            ++length;
            if (chain) chain[length] = static_cast<int16_t>(code);
        }
        return length;
    }

    // The longest matches ahead found in a step are kept for the rest of it;
    // there is room for them up to `size` bytes ahead, the bytes left.
    void start_step(std::size_t size) {
        if (++step_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            step_ = 1;
        }
        if (size > seen_.size() && seen_.size() < most_ahead) make_room_ahead(size);
    }
    // Kept out of the steps, which need it only at the first few.
    [[gnu::noinline]] void make_room_ahead(std::size_t size) {
        std::size_t room = std::min(most_ahead, std::max(size, 2 * seen_.size()));
        seen_.resize(room, 0);
        ahead_.resize(room);
    }
    // The longest match `offset` bytes ahead of the position being parsed,
    // each found once per step.
    std::size_t longest_ahead(const uint8_t* data, std::size_t size, std::size_t offset) {
        if (offset >= size) return 0;
        if (seen_[offset] != step_) {
            seen_[offset] = step_;
            ahead_[offset] = static_cast<int16_t>(longest(data + offset, size - offset, nullptr));
        }
        return static_cast<std::size_t>(ahead_[offset]);
    }

    // The longest string in the table that starts with the byte `offset`
    // bytes ahead: a bound on the longest match there.
    std::size_t longest_bound(const uint8_t* data, std::size_t size, std::size_t offset) const {
        if (offset >= size) return 0;
        return state_.bounded ? state_.longest_with[data[offset]] : size - offset;
    }
    void note_length(uint8_t first, int length) {
        uint16_t& longest = state_.longest_with[first];
        if (length > longest) longest = static_cast<uint16_t>(length);
        if (length > state_.longest_any) state_.longest_any = length;
    }

    // How far the codes after one ending `offset` bytes ahead reach: the
    // longest match, or with a depth of two, the best of it and its shorter
    // choices followed by a longest match. Exact when the reach is above
    // `beaten` (a reach that does not beat the choice in hand); otherwise
    // at most `beaten`. A choice whose bound cannot beat the best so far is
    // not walked.
    std::size_t reach_after(const Parse& parse, const uint8_t* data, std::size_t size, std::size_t offset,
                            std::size_t beaten) {
        std::size_t next = longest_ahead(data, size, offset);
        if (parse.depth < 2 || next == 0) return next;
        std::size_t best = 0;
        std::size_t choices = static_cast<std::size_t>(parse.lookahead_choices);
        std::size_t lowest = next > choices ? next - choices : 1;
        for (std::size_t l = next; l >= lowest; --l) {
            if (l + longest_bound(data, size, offset + l) <= std::max(best, beaten)) continue;
            std::size_t reach = l + longest_ahead(data, size, offset + l);
            if (reach > best) best = reach;
        }
        return best;
    }
    // A bound on reach_after(offset).
    std::size_t reach_after_bound(const Parse& parse, const uint8_t* data, std::size_t size,
                                  std::size_t offset) const {
        std::size_t next = longest_bound(data, size, offset);
        if (parse.depth < 2 || next == 0) return next;
        std::size_t longest_any = state_.bounded ? static_cast<std::size_t>(state_.longest_any) : size;
        return std::min(next + longest_any, size - offset);
    }

    // The length `parse` sends of the longest match `full` (chain_):
    // of the longest match and the shorter ones before it, the one that
    // lets the next codes reach furthest. When a clear follows this code,
    // never a code the clear frees: the entry made after the clear must not
    // point at a freed code.
    int choose(const Parse& parse, const uint8_t* data, std::size_t size, bool clear_pending, int full) {
        // With no other choice to weigh it against, the longest match.
        if (parse.lookahead_choices == 0 || full >= shrink_lookahead_longest || full == 1) {
            return clear_pending && full > 1 && state_.table.clear_would_free(chain_[full]) ? 1 : full;
        }
        return weigh_choices(parse, data, size, clear_pending, full);
    }
    // choose() with shorter choices to weigh, kept out of the steps so that
    // those of the longest-match parse stay short.
    [[gnu::noinline]] int weigh_choices(const Parse& parse, const uint8_t* data, std::size_t size, bool clear_pending,
                                        int full) {
        int best_length = 0;
        std::size_t best_reach = 0;
        const int choices = parse.lookahead_choices;
        const int lowest = std::max(1, full - choices);
        const std::size_t margin = static_cast<std::size_t>(parse.margin);
        for (int l = full; l >= lowest; --l) {
            int code = chain_[l];
            if (clear_pending && l > 1 && state_.table.clear_would_free(code)) continue;
            // A shorter choice is taken only when it reaches further than
            // the best by more than the margin.
            std::size_t reach = static_cast<std::size_t>(l);
            std::size_t beaten = 0;
            if (best_length != 0) {
                beaten = best_reach + margin - reach;
                if (reach_after_bound(parse, data, size, reach) <= beaten) continue;
            }
            reach += reach_after(parse, data, size, reach, beaten);
            if (best_length == 0 || reach > best_reach + margin) {
                best_reach = reach;
                best_length = l;
            }
            if (static_cast<std::size_t>(l) >= size) break;
        }
        return best_length == 0 ? 1 : best_length;  // 1: the literal, which no clear frees
    }

    void send(int code) {
        while (code >= (1 << state_.width)) {
            put(shrink_control_code, state_.width);
            put(shrink_subcode_grow, state_.width);
            ++state_.width;
        }
        put(static_cast<uint32_t>(code), state_.width);
    }
    void put(uint32_t value, int width) {
        writer_.put(value, width);
        last_put_ = value;
        last_width_ = width;
    }
    uint64_t bit_count() const { return bits_before_ + writer_.bit_count(); }

    // A fork this close to the start leaves the shadow to encode from the
    // start. Changes only the speed.
    static constexpr uint64_t fork_min_bytes = 65536;

    Lookahead input_;
    BitWriter writer_;
    Parse parse_;
    EncoderState state_;
    int previous_ = -1;  // the code sent last, its first byte and length
    uint8_t previous_first_ = 0;
    int previous_length_ = 0;
    uint64_t next_checkpoint_ = 0;
    bool abandoned_ = false;
    // Bits of the stream before those of the writer, which a resumed
    // encoding does not write; the last code or control word put.
    uint64_t bits_before_ = 0;
    uint64_t bytes_passed_ = 0;  // input not read, of a fork at the end
    uint32_t last_put_ = 0;
    int last_width_ = shrink_min_width;
    // What the watch was told, while shadows go along.
    std::vector<std::pair<uint64_t, uint64_t>> checks_;
    int16_t chain_[shrink_max_string + 1];
    std::vector<int16_t> freed_;
    // Longest matches ahead, by offset, valid for the step that found them:
    // at most two strings ahead.
    static constexpr std::size_t most_ahead = 2 * shrink_max_string + 1;
    uint32_t step_ = 0;
    std::vector<uint32_t> seen_;
    std::vector<int16_t> ahead_;
};

}  // namespace

namespace {

using Parse = ShrinkEncoder::Parse;

// No parse wins everywhere: looking ahead gains on most inputs, but each
// shorter choice also spends a code on a duplicate entry, which costs more
// than it gains on some. A few are tried and the smallest kept; the first
// is the one used alone when the input cannot be read twice.
constexpr Parse parses[] = {
    {shrink_lookahead_choices, 0, 2},
    {shrink_lookahead_choices, 1, 2},
    {shrink_wide_lookahead_choices, 1, 1},
    {0, 0, 1},
};

// The table limits tried, the largest last.
constexpr int table_limits[] = {512, 1024, 2048, 4096, shrink_code_count};

// The trial's stream is kept when it is no larger than this, so the best
// need not be made again.
constexpr std::size_t kept_trial_limit = std::size_t{8} << 20;

// Counts the bytes of a trial encoding and keeps them while they stay
// under the limit.
class TrialSink : public ByteSink {
public:
    // Starts with the bytes of another trial's stream before a fork, or
    // when that one was not kept, with their count alone: then neither is
    // this one.
    void start_at(const ShrinkEncoder::Fork& fork) {
        total = fork.whole_bytes();
        if (fork.stream && total <= fork.stream->size()) {
            data.assign(fork.stream->begin(), fork.stream->begin() + static_cast<std::ptrdiff_t>(total));
        } else {
            kept = false;
        }
    }
    bool write(const uint8_t* bytes, std::size_t size) override {
        total += size;
        if (kept && total <= kept_trial_limit) {
            data.insert(data.end(), bytes, bytes + size);
        } else if (kept) {
            kept = false;
            std::vector<uint8_t>().swap(data);
        }
        return true;
    }
    uint64_t total = 0;
    bool kept = true;
    std::vector<uint8_t> data;
};

}  // namespace

int shrink_parse_count() { return static_cast<int>(std::size(parses)); }

Status shrink_encode_parse(ByteSource& in, ByteSink& out, int parse, int table_limit) {
    if (parse < 0 || parse >= shrink_parse_count()) return Status::bad_data;
    if (std::find(std::begin(table_limits), std::end(table_limits), table_limit) ==
        std::end(table_limits)) {
        return Status::bad_data;
    }
    return std::make_unique<ShrinkEncoder>(in, out, parses[parse], table_limit)->run();
}

namespace {

// A trial is abandoned once, at the same input position, it is behind the
// smallest stream so far by more than this share of the bits that stream
// spends on the rest of the input (it would have to be that much smaller
// there to catch up), plus a few bits. Changes the speed, and the stream
// kept only where a trial would have caught up after all.
constexpr double trial_catch_up_share = 0.05;
constexpr uint64_t trial_slack_bits = 2048;
// A trial is also abandoned once it is behind and has spent more than this
// share over the bits of another trial on the second half of the input so
// far, from this position on, while the smallest stream is no copy: against
// the first trial of its own parse (which has the limit that did best so
// far), and from a quarter of the input on, against the smallest stream.
// A trial that loses ground over so long a stretch seldom catches up; from
// earlier on, text of a few hundred kilobytes before a spreadsheet would
// cost the small table that wins on the sheet, and a lookahead that spends
// codes on duplicates early can win late. Changes the speed, and the
// stream kept only where a trial would have caught up after all.
constexpr double trial_losing_share = 0.02;
constexpr uint64_t trial_losing_from = uint64_t{1} << 20;
// The trials are compared at input positions this far apart at first, and
// then a 64th of the position apart, so that short inputs are compared
// often and long ones at a few hundred points. Changes only the speed.
constexpr uint64_t trial_checkpoint_bytes = 1024;

uint64_t checkpoint_after(uint64_t checkpoint) {
    return checkpoint + std::max(trial_checkpoint_bytes, checkpoint / 64);
}

// The order in which shrink_encode tries the parses: first the lookahead of
// one code with the most choices, quick, and on text, periodic inputs and
// runs the smallest stream or close to it, so that the others are measured
// against a small stream from the start; then the longest match, the
// quickest; the slower lookahead of two codes (on periodic inputs often far
// from the best) last. Changes the speed, and the stream kept only where a
// trial is abandoned that would have caught up.
constexpr int trial_parse_order[] = {2, 3, 0, 1};
static_assert(std::size(trial_parse_order) == std::size(parses));

// The bits of the smallest stream so far and of the running trial, at
// every checkpoint of the input.
struct TrialRace {
    std::vector<uint64_t> best_bits;
    uint64_t best_total_bits = 0;
    std::vector<uint64_t> trial_bits;
    uint64_t checkpoint = 0;  // the trial's next one
    bool by_copy = false;  // see measure_by_copy
    uint64_t best_input_bytes = 0;
    // The running trial's parse, and per parse, the bits of its first trial
    // at every checkpoint it reached.
    int trial_parse = 0;
    std::array<std::vector<uint64_t>, std::size(parses)> parse_bits;
    // The input position of every checkpoint so far.
    std::vector<uint64_t> positions;

    // A stream no smaller than its input is worth no more than a copy of
    // it (which every ZIP writer can store instead): while the best stream
    // is such a one, trials are measured by the bits of a copy, 8 a byte,
    // so that on data that does not compress they stop early.
    void measure_by_copy(uint64_t input_bytes) {
        best_bits.clear();
        for (uint64_t at = trial_checkpoint_bytes; at <= input_bytes; at = checkpoint_after(at)) {
            best_bits.push_back(8 * at);
        }
        best_total_bits = 8 * input_bytes;
        by_copy = true;
    }
    // Whether the trial, at its checkpoint `reached`, is behind the bits of
    // `reference` there and spent more than those by trial_losing_share
    // since the checkpoint at half its position.
    bool losing_ground(std::size_t reached, uint64_t position, const std::vector<uint64_t>& reference) {
        if (position < trial_losing_from || reached > reference.size()) return false;
        if (trial_bits[reached - 1] <= reference[reached - 1] + trial_slack_bits) return false;
        while (positions.size() < reached) {
            positions.push_back(positions.empty() ? trial_checkpoint_bytes : checkpoint_after(positions.back()));
        }
        std::size_t half = reached - 1;
        while (half > 0 && positions[half] > position / 2) --half;
        double spent = static_cast<double>(trial_bits[reached - 1] - trial_bits[half]);
        double reference_spent = static_cast<double>(reference[reached - 1] - reference[half]);
        return spent - reference_spent > trial_losing_share * reference_spent;
    }
    Watch watch() {
        trial_bits.clear();
        checkpoint = trial_checkpoint_bytes;
        return {checkpoint, &TrialRace::at, this};
    }
    // The watch of a trial: 0 once the trial is clearly behind.
    static uint64_t at(void* context, uint64_t position, uint64_t bits) {
        TrialRace& race = *static_cast<TrialRace*>(context);
        // A code can carry the position past several checkpoints at once.
        while (race.checkpoint <= position) {
            race.trial_bits.push_back(bits);
            race.checkpoint = checkpoint_after(race.checkpoint);
        }
        std::size_t reached = race.trial_bits.size();
        if (reached <= race.best_bits.size()) {
            uint64_t best = race.best_bits[reached - 1];
            double rest =
                static_cast<double>(race.best_total_bits - std::min(race.best_total_bits, best));
            if (bits > best &&
                static_cast<double>(bits - best) >
                    trial_catch_up_share * rest + static_cast<double>(trial_slack_bits)) {
                return 0;
            }
        }
        if (race.by_copy) return race.checkpoint;
        if (position >= race.best_input_bytes / 4 && race.losing_ground(reached, position, race.best_bits)) return 0;
        const std::vector<uint64_t>& same = race.parse_bits[static_cast<std::size_t>(race.trial_parse)];
        if (race.losing_ground(reached, position, same)) return 0;
        return race.checkpoint;
    }
};

// The stream of a trial, for the trials that go on from the forks it made,
// when it is short enough to copy and the trial read all of its input (so
// that its bytes are those of a whole pass, which the caller may hold to
// the sums of the first). Changes only the speed.
constexpr std::size_t fork_stream_limit = kept_trial_limit / 8;

void keep_for_forks(const TrialSink& trial, const ShrinkEncoder& encoder,
                    std::span<ShrinkEncoder::Shadow> shadows) {
    if (encoder.abandoned()) return;
    std::size_t needed = 0;
    for (const ShrinkEncoder::Shadow& shadow : shadows) {
        if (shadow.forked) needed = std::max(needed, static_cast<std::size_t>(shadow.fork->whole_bytes()));
    }
    if (needed == 0 || needed > fork_stream_limit || !trial.kept || needed > trial.data.size()) return;
    auto stream = std::make_shared<const std::vector<uint8_t>>(trial.data.begin(),
                                                               trial.data.begin() + static_cast<std::ptrdiff_t>(needed));
    for (ShrinkEncoder::Shadow& shadow : shadows) {
        if (shadow.forked) shadow.fork->stream = stream;
    }
}

}  // namespace

// Every parse with every table limit, each trial abandoned once it is
// clearly behind the smallest stream so far (see TrialRace). The first
// parse tries the limits from the largest down; the later ones start with
// the limits that did best, so that they are compared with a small stream
// early.
Status shrink_encode(ByteSource& in, ByteSink& out) {
    // A source that cannot be read twice gets the first parse alone.
    if (!in.rewind()) return shrink_encode_parse(in, out, 0);
    constexpr int limit_count = static_cast<int>(std::size(table_limits));
    int best_parse = -1;
    int best_limit = shrink_code_count;
    auto best_sink = std::make_unique<TrialSink>();
    TrialRace race;
    // Per limit, how its trials fared so far: the smallest stream's size,
    // or for one abandoned, more than any stream, less the further it got.
    uint64_t limit_score[limit_count] = {};
    bool first_trial = true;
    // The first parse's trials are followed by the others, each to the
    // point where it first chooses otherwise, and each of their trials
    // with the same limit goes on from there. Changes only the speed.
    using Fork = ShrinkEncoder::Fork;
    Fork forks[std::size(parses)][limit_count];
    for (int parse : trial_parse_order) {
        int order[limit_count];
        for (int i = 0; i < limit_count; ++i) order[i] = limit_count - 1 - i;
        if (!first_trial) {
            std::stable_sort(order, order + limit_count,
                             [&](int a, int b) { return limit_score[a] < limit_score[b]; });
        }
        // Limits above this give the stream of a trial of this parse made
        // before: one whose table never filled.
        int same_above = shrink_code_count;
        for (int i : order) {
            int limit = table_limits[i];
            if (limit > same_above) continue;
            if (!first_trial && !in.rewind()) return Status::read_failed;
            first_trial = false;
            race.trial_parse = parse;
            auto trial = std::make_unique<TrialSink>();
            auto encoder = std::make_unique<ShrinkEncoder>(in, *trial, parses[parse], limit);
            Fork& fork = forks[parse][i];
            Status status;
            if (parse == trial_parse_order[0]) {
                ShrinkEncoder::Shadow shadows[std::size(trial_parse_order) - 1];
                for (std::size_t k = 1; k < std::size(trial_parse_order); ++k) {
                    int other = trial_parse_order[k];
                    shadows[k - 1] = {parses[other], &forks[other][i]};
                }
                status = encoder->run(race.watch(), shadows);
                keep_for_forks(*trial, *encoder, shadows);
            } else if (fork.kind != Fork::Kind::none) {
                // The parses still to come that left the first parse at the
                // same step go along with this one from there.
                ShrinkEncoder::Shadow shadows[std::size(trial_parse_order) - 1];
                std::size_t count = 0;
                bool later = false;
                for (int other : trial_parse_order) {
                    const Fork& theirs = forks[other][i];
                    if (later && fork.kind == Fork::Kind::step && theirs.kind == Fork::Kind::step &&
                        theirs.position == fork.position) {
                        shadows[count++] = {parses[other], &forks[other][i]};
                    }
                    later = later || other == parse;
                }
                trial->start_at(fork);
                status = encoder->resume(fork, race.watch(), std::span(shadows, count));
                keep_for_forks(*trial, *encoder, std::span(shadows, count));
            } else {
                status = encoder->run(race.watch());
            }
            fork = {};
            if (status != Status::ok) return status;
            if (race.parse_bits[static_cast<std::size_t>(parse)].empty()) {
                race.parse_bits[static_cast<std::size_t>(parse)] = race.trial_bits;
            }
            bool finished = !encoder->abandoned();
            uint64_t score = finished ? trial->total : UINT64_MAX - race.trial_bits.size();
            if (finished && !encoder->filled()) {
                same_above = std::min(same_above, encoder->highest_assigned() + 1);
            }
            for (int k = 0; k < limit_count; ++k) {
                bool same = k == i || (finished && table_limits[k] > same_above);
                if (same && (parse == trial_parse_order[0] || score < limit_score[k])) {
                    limit_score[k] = score;
                }
            }
            if (finished && (best_parse < 0 || trial->total < best_sink->total)) {
                best_parse = parse;
                best_limit = limit;
                best_sink = std::move(trial);
                race.best_bits.swap(race.trial_bits);
                race.by_copy = false;
                race.best_input_bytes = encoder->input_bytes();
                race.best_total_bits = best_sink->total * 8;
                if (best_sink->total >= encoder->input_bytes()) {
                    race.measure_by_copy(encoder->input_bytes());
                }
            }
        }
    }
    if (best_sink->kept) {
        return best_sink->data.empty() || out.write(best_sink->data.data(), best_sink->data.size()) ? Status::ok
                                                                                                  : Status::output_full;
    }
    if (!in.rewind()) return Status::read_failed;
    return shrink_encode_parse(in, out, best_parse, best_limit);
}

}  // namespace codec
