#include "codecs/implode.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/implode_tree.h"
#include "codecs/match_finder.h"

namespace codec {

namespace {

constexpr int literal_symbols = 256;
constexpr int length_symbols = 64;
constexpr int distance_symbols = 64;
constexpr int extra_length_symbol = 63;  // followed by a raw byte added to the length

// ---------------------------------------------------------------- decoding

// The output in one buffer behind the 8 KB of history that matches may
// reach; positions before the start read as zeros. Handed to the sink in
// large blocks.
class OutputBuffer {
public:
    static constexpr std::size_t history = 8192;
    static constexpr std::size_t block = std::size_t{1} << 17;
    // Room for the longest match and the eight bytes a copy may write past
    // its end, beyond a full block.
    static constexpr std::size_t slack = 512;

    explicit OutputBuffer(ByteSink& sink) : sink_(sink), bytes_(history + block + slack, 0) {}
    uint8_t* data() { return bytes_.data(); }
    // Hands the block to the sink when full; `pos` is the write offset.
    bool settle(std::size_t& pos) {
        if (pos < history + block) return true;
        if (!sink_.write(bytes_.data() + history, pos - history)) return false;
        std::copy(bytes_.data() + pos - history, bytes_.data() + pos, bytes_.data());
        pos = history;
        return true;
    }
    bool finish(std::size_t pos) { return pos == history || sink_.write(bytes_.data() + history, pos - history); }

private:
    ByteSink& sink_;
    std::vector<uint8_t> bytes_;
};

class DiscardSink : public ByteSink {
public:
    bool write(const uint8_t*, std::size_t) override { return true; }
};

struct DecodeResult {
    Status status;
    bool trailing_bytes;  // whole bytes left in the source after the stream
};

DecodeResult decode_stream(ByteSource& in, bool literal_tree, bool big_window, uint32_t min_match,
                           uint64_t uncompressed_size, ByteSink& sink) {
    BitReader bits(in);
    ImplodeTreeDecoder literal_decoder, length_decoder, distance_decoder;
    std::vector<uint8_t> lengths;
    auto failure = [&] { return DecodeResult{bits.failed() ? Status::read_failed : Status::bad_data, false}; };
    if (literal_tree && (!read_implode_tree(bits, literal_symbols, lengths) || !literal_decoder.build(lengths))) {
        return failure();
    }
    if (!read_implode_tree(bits, length_symbols, lengths) || !length_decoder.build(lengths) ||
        !read_implode_tree(bits, distance_symbols, lengths) || !distance_decoder.build(lengths)) {
        return failure();
    }
    const int raw_bits = big_window ? 7 : 6;
    OutputBuffer output(sink);
    uint8_t* out = output.data();
    std::size_t pos = OutputBuffer::history;
    uint64_t left = uncompressed_size;
    while (left > 0) {
        bits.refill();
        uint64_t next = bits.peek();
        if (next & 1) {
            uint32_t byte;
            if (literal_tree) {
                uint32_t entry = literal_decoder.lookup(static_cast<uint32_t>(next >> 1));
                if (entry == 0) return {Status::bad_data, false};
                bits.skip(1 + static_cast<int>(entry >> 16));
                byte = entry & 0xFF;
            } else {
                byte = static_cast<uint32_t>(next >> 1) & 0xFF;
                bits.skip(9);
            }
            out[pos++] = static_cast<uint8_t>(byte);
            --left;
        } else {
            bits.skip(1);
            uint32_t low = bits.get(raw_bits);
            uint32_t entry = distance_decoder.lookup(static_cast<uint32_t>(bits.peek()));
            if (entry == 0) return {Status::bad_data, false};
            bits.skip(static_cast<int>(entry >> 16));
            uint32_t distance = ((entry & 0xFFFF) << raw_bits) + low + 1;
            entry = length_decoder.lookup(static_cast<uint32_t>(bits.peek()));
            if (entry == 0) return {Status::bad_data, false};
            bits.skip(static_cast<int>(entry >> 16));
            uint32_t symbol = entry & 0xFFFF;
            uint32_t length = min_match + symbol;
            if (symbol == extra_length_symbol) length += bits.get(8);
            // A match may not run past the end of the entry.
            if (length > left) return {Status::bad_data, false};
            uint8_t* to = out + pos;
            const uint8_t* from = to - distance;
            if (distance >= 8) {
                // Eight bytes at a time, each group already written; the
                // last may run a little past the match, into the slack.
                for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
            } else {
                for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
            }
            pos += length;
            left -= length;
        }
        if (bits.overrun()) return failure();
        if (!output.settle(pos)) return {Status::output_full, false};
    }
    if (bits.failed()) return {Status::read_failed, false};
    if (!output.finish(pos)) return {Status::output_full, false};
    // The last byte's padding is ignored; anything after it is not the stream.
    bool trailing = bits.bytes_after_used();
    if (bits.failed()) return {Status::read_failed, false};
    return {Status::ok, trailing};
}

}  // namespace

Status implode_decode(ByteSource& in, uint16_t flags, uint64_t uncompressed_size, ByteSink& out) {
    const bool big_window = (flags & 2) != 0;
    const bool literal_tree = (flags & 4) != 0;
    const uint32_t min_match = literal_tree ? 3 : 2;
    if (big_window != literal_tree) {
        // Early encoders took the minimum match length from bit 1. Try the
        // usual rule without writing anything; if it does not fit the
        // stream, the other rule is the one.
        DiscardSink discard;
        DecodeResult trial = decode_stream(in, literal_tree, big_window, min_match, uncompressed_size, discard);
        if (trial.status == Status::read_failed) return trial.status;
        bool usual_fits = trial.status == Status::ok && !trial.trailing_bytes;
        if (in.rewind()) {
            uint32_t chosen = usual_fits ? min_match : (big_window ? 3 : 2);
            if (!usual_fits) {
                DecodeResult other = decode_stream(in, literal_tree, big_window, chosen, uncompressed_size, discard);
                if (other.status != Status::ok || other.trailing_bytes) chosen = min_match;
                if (!in.rewind()) return Status::read_failed;
            }
            return decode_stream(in, literal_tree, big_window, chosen, uncompressed_size, out).status;
        }
        return Status::read_failed;
    }
    return decode_stream(in, literal_tree, big_window, min_match, uncompressed_size, out).status;
}

// ---------------------------------------------------------------- encoding

namespace {

// Tuning: these change only speed and size, never the validity of a stream.
constexpr std::size_t block_bytes = std::size_t{1} << 20;  // input parsed per block
constexpr std::size_t history_bytes = 8192;
// How hard the candidates of a block are searched.
struct SearchDepth {
    uint32_t effort;               // chain depth of the match search
    uint32_t long_length;          // a match this long is taken without looking inside it
    uint32_t continued_positions;  // positions inside it that keep the rest of it
};
// Neither looks inside long matches, which the text of sources and documents
// has at most positions; the deep chains pay on images, tables and binaries,
// whose candidates are many and short. An input of one block is parsed
// several times on one search; one of several blocks is searched for each
// block it writes, so less deeply, and not inside any match with the extra
// length byte.
constexpr SearchDepth thorough_search = {512, 50, 4};
constexpr SearchDepth quick_search = {256, 3 + extra_length_symbol, 4};
constexpr uint32_t continued_in_runs = 2;  // positions inside a long match that goes on from the last
// Candidates kept per position (the shortest and the longest); bounds the
// memory of a block's candidate lists.
constexpr std::size_t max_candidates = 6;
// An input of more than one block is estimated on pieces of it, one from the
// start of every few blocks: at most `sample_pieces` pieces, together about
// `sample_bytes`. The whole input is then parsed once, under the pieces'
// best model, and written with their trees (every symbol has a code), so
// that the time grows with the input by one search and one parse per block.
constexpr std::size_t sample_bytes = std::size_t{1} << 20;
constexpr std::size_t sample_pieces = 64;
// Candidate lists of the pieces kept in memory at most; the others are
// searched again for each estimate.
constexpr std::size_t saved_matches_bytes = std::size_t{16} << 20;
constexpr int estimate_passes = 4;        // parses that re-estimate the trees
constexpr int final_tree_passes = 1;      // parses under the chosen trees after them
constexpr uint64_t tiny_stream_ratio = 50;  // a stream under 1/50 of its input stops re-estimating
constexpr uint64_t hopeless_percent = 8;  // a variant this much larger stops being parsed
constexpr uint64_t hopeless_first_percent = 12;  // the same after the first estimate, with the fixed trees
// A distance-1 match longer than this is misread by some decoders of the
// method; two short of the limit keeps both variants safe.
constexpr uint32_t distance1_max_length = 2 + 56;

struct Variant {
    uint16_t flags;
    bool literal_tree;
    int raw_bits;
    uint32_t window;
    uint32_t min_match;
    uint32_t max_match;
};

constexpr Variant variants[2] = {
    {implode_flags_4k_2trees, false, 6, 4096, 2, 2 + 63 + 255},
    {implode_flags_8k_3trees, true, 7, 8192, 3, 3 + 63 + 255},
};

std::vector<uint8_t> lengths_of_description(std::initializer_list<uint8_t> description, int count) {
    std::vector<uint8_t> bytes(description);
    SpanSource source(bytes);
    BitReader bits(source);
    std::vector<uint8_t> lengths;
    bool ok = read_implode_tree(bits, count, lengths);
    assert(ok);
    (void)ok;
    return lengths;
}

struct TreeSet {
    std::vector<uint8_t> literal, length, distance;
};

// The tree sets the first DOS encoder of the method always wrote; every
// decoder reads them. They start the estimates.
TreeSet fixed_trees(const Variant& v) {
    TreeSet set;
    if (v.literal_tree) {
        set.literal = lengths_of_description(
            {0x61, 0x0a, 0x7b, 0x07, 0x06, 0x1b, 0x06, 0xbb, 0x0c, 0x4b, 0x03, 0x09, 0x07, 0x0b, 0x09, 0x0b, 0x09,
             0x07, 0x16, 0x07, 0x08, 0x06, 0x05, 0x06, 0x07, 0x06, 0x05, 0x36, 0x07, 0x16, 0x17, 0x0b, 0x0a, 0x06,
             0x08, 0x0a, 0x0b, 0x05, 0x06, 0x15, 0x04, 0x06, 0x17, 0x05, 0x0a, 0x08, 0x05, 0x06, 0x15, 0x06, 0x0a,
             0x25, 0x06, 0x08, 0x07, 0x18, 0x0a, 0x07, 0x0a, 0x08, 0x0b, 0x07, 0x0b, 0x04, 0x25, 0x04, 0x25, 0x04,
             0x0a, 0x06, 0x04, 0x05, 0x14, 0x05, 0x09, 0x34, 0x07, 0x06, 0x17, 0x09, 0x1a, 0x2b, 0xfc, 0xfc, 0xfc,
             0xfb, 0xfb, 0xfb, 0x0c, 0x0b, 0x2c, 0x0b, 0x2c, 0x0b, 0x3c, 0x0b, 0x2c, 0x2b, 0xac},
            literal_symbols);
        set.length = lengths_of_description(
            {0x0c, 0x01, 0x22, 0x23, 0x14, 0x15, 0x36, 0x37, 0x68, 0x89, 0x9a, 0xdb, 0x3c, 0x05}, length_symbols);
        set.distance = lengths_of_description({0x06, 0x12, 0x23, 0x14, 0xe5, 0xf6, 0x96, 0xf7}, distance_symbols);
    } else {
        set.length = lengths_of_description(
            {0x0f, 0x00, 0x12, 0x03, 0x24, 0x15, 0x36, 0x27, 0x38, 0x39, 0x6a, 0x7b, 0x4c, 0x9d, 0x6e, 0x1f, 0x09},
            length_symbols);
        set.distance = lengths_of_description({0x06, 0x01, 0x13, 0x34, 0xe5, 0xf6, 0x96, 0xf7}, distance_symbols);
    }
    return set;
}

uint64_t description_bits(const TreeSet& set) {
    uint64_t bytes = describe_implode_tree(set.length).size() + describe_implode_tree(set.distance).size();
    if (!set.literal.empty()) bytes += describe_implode_tree(set.literal).size();
    return bytes * 8;
}

struct Counts {
    std::array<uint64_t, literal_symbols> literal{};
    std::array<uint64_t, length_symbols> length{};
    std::array<uint64_t, distance_symbols> distance{};
    uint64_t literals = 0, matches = 0, extra_bytes = 0;
    bool operator==(const Counts&) const = default;
};

// Bits of the token stream that `counts` describe, written with `set`.
uint64_t token_bits(const Variant& v, const TreeSet& set, const Counts& c) {
    uint64_t bits = c.literals + c.matches * (1 + static_cast<uint64_t>(v.raw_bits)) + c.extra_bytes * 8;
    if (v.literal_tree) {
        for (int s = 0; s < literal_symbols; ++s) bits += c.literal[s] * set.literal[s];
    } else {
        bits += c.literals * 8;
    }
    for (int s = 0; s < length_symbols; ++s) bits += c.length[s] * set.length[s];
    for (int s = 0; s < distance_symbols; ++s) bits += c.distance[s] * set.distance[s];
    return bits;
}

// One token of a parse: a literal (length 0) or a match.
struct Token {
    uint16_t length;
    uint16_t distance;
};

using ByteCounts = std::array<uint64_t, 256>;

// Whether bytes counted as `part` are like those counted as `whole`: coded
// by the shares of `part` (each value counted once more, so that none is
// left without), `whole` takes at most 2% and an eighth of a bit a byte more
// than coded by its own.
bool pieces_alike(const ByteCounts& whole, const ByteCounts& part) {
    double n = 0, m = 0;
    for (int b = 0; b < 256; ++b) {
        n += static_cast<double>(whole[b]);
        m += static_cast<double>(part[b]);
    }
    double own_bits = 0, borrowed_bits = 0;
    for (int b = 0; b < 256; ++b) {
        if (whole[b] == 0) continue;
        const double count = static_cast<double>(whole[b]);
        own_bits += count * std::log2(n / count);
        borrowed_bits += count * std::log2((m + 256) / (static_cast<double>(part[b]) + 1));
    }
    return borrowed_bits - own_bits <= own_bits / 50 + n / 8;
}

// The input in blocks, each with the history before it in one buffer. The
// history of the first block is zeros, as decoders read positions before
// the start of the entry.
class BlockReader {
public:
    explicit BlockReader(ByteSource& in)
        : in_(in), buffer_(std::make_unique_for_overwrite<uint8_t[]>(history_bytes + block_bytes)) {}
    // Starts again from the first byte; false when the source cannot.
    bool restart() {
        // An input of one block stays in the buffer; a longer one is read
        // again.
        if (started_ && !single_block_) {
            if (!in_.rewind()) return false;
            loaded_ = false;
        }
        first_ = true;
        eof_ = false;
        return true;
    }
    // Loads the next block: false at the end or on failure (see failed()).
    bool next() {
        if (eof_) return false;
        if (single_block_ && loaded_) {
            // The whole input is one block, still in the buffer.
            if (!first_) return false;
            first_ = false;
            reused_ = true;
            return true;
        }
        reused_ = false;
        if (first_) {
            std::fill_n(buffer_.get(), history_bytes, 0);
        } else {
            std::copy(buffer_.get() + end_ - history_bytes, buffer_.get() + end_, buffer_.get());
        }
        std::size_t size = 0;
        while (size < block_bytes) {
            long n = in_.read(buffer_.get() + history_bytes + size, block_bytes - size);
            if (n < 0) {
                failed_ = true;
                return false;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
        end_ = history_bytes + size;
        bool was_first = first_;
        first_ = false;
        started_ = true;
        if (size < block_bytes) eof_ = true;
        if (was_first && size < block_bytes) {
            single_block_ = true;
            loaded_ = true;
        }
        if (size == 0 && !was_first) return false;
        return true;
    }
    std::span<const uint8_t> buffer() const { return {buffer_.get(), end_}; }
    std::size_t block_start() const { return history_bytes; }
    bool reused() const { return reused_; }
    // After the first block: the whole input is that block.
    bool single_block() const { return single_block_; }
    bool failed() const { return failed_; }

private:
    ByteSource& in_;
    // Left unfilled where no input was read into it.
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t end_ = 0;
    bool first_ = true, eof_ = false, started_ = false, single_block_ = false, loaded_ = false;
    bool reused_ = false, failed_ = false;
};

// The candidate matches of every position of a block, found once for both
// variants (8K window, lengths from 2).
class BlockMatches {
public:
    explicit BlockMatches(const SearchDepth& depth)
        : depth_(depth),
          finder_({static_cast<uint32_t>(history_bytes), variants[1].max_match, 2, 1, true, depth.effort}) {}

    void find(std::span<const uint8_t> buffer, std::size_t start) {
        finder_.set_buffer(buffer);
        const std::size_t end = buffer.size();
        first_.assign(end - start + 1, 0);
        packed_.clear();
        packed_.reserve((end - start) * max_candidates);
        for (std::size_t pos = (start > history_bytes ? start - history_bytes : 0); pos < start; ++pos) {
            finder_.insert(pos);
        }
        std::vector<Match> found;
        std::size_t skip_until = start;
        uint32_t skip_length = 0, skip_distance = 0, skip_continued = depth_.continued_positions;
        for (std::size_t pos = start; pos < end; ++pos) {
            first_[pos - start] = static_cast<uint32_t>(packed_.size());
            if (pos < skip_until) {
                // Inside a long match: near its start the rest of it stands
                // for the position; further in, parses go through its end.
                uint32_t inside = static_cast<uint32_t>(pos - (skip_until - skip_length));
                uint32_t rest = skip_length - inside;
                if (rest >= 2 && inside <= skip_continued) packed_.push_back(pack(rest, skip_distance));
                finder_.insert(pos);
                continue;
            }
            finder_.find(pos, end, found);
            limit_distance1(buffer, pos, end, found);
            if (found.size() > max_candidates) {
                // Any subset stays valid: a kept entry serves the lengths of
                // the dropped ones before it, from farther back.
                found.erase(found.begin() + max_candidates / 2, found.end() - max_candidates / 2);
            }
            for (const Match& m : found) packed_.push_back(pack(m.length, m.distance));
            if (!found.empty() && found.back().length >= depth_.long_length) {
                // A long match that goes on from the previous one at the
                // same distance (a run, a repeated block) needs few
                // positions inside it to stand for the rest.
                bool goes_on = pos == skip_until && found.back().distance == skip_distance;
                skip_continued = goes_on ? continued_in_runs : depth_.continued_positions;
                skip_length = found.back().length;
                skip_distance = found.back().distance;
                skip_until = pos + skip_length;
            }
            finder_.insert(pos);
        }
        first_[end - start] = static_cast<uint32_t>(packed_.size());
    }
    // Frees the search tables once no other block will be searched.
    void release_search() { finder_.release(); }
    std::size_t positions() const { return first_.size() - 1; }
    std::span<const uint32_t> at(std::size_t i) const {
        return {packed_.data() + first_[i], packed_.data() + first_[i + 1]};
    }
    static uint32_t length_of(uint32_t packed) { return packed >> 14; }
    static uint32_t distance_of(uint32_t packed) { return packed & 0x3FFF; }

    // The lists of a block, kept so that later passes need not search it
    // again.
    struct Saved {
        std::vector<uint32_t> first, packed;
    };
    std::size_t list_bytes() const { return (first_.size() + packed_.size()) * sizeof(uint32_t); }
    void save(Saved& saved) const {
        saved.first = first_;
        saved.packed = packed_;
    }
    void restore(const Saved& saved) {
        first_ = saved.first;
        packed_ = saved.packed;
    }

private:
    static uint32_t pack(uint32_t length, uint32_t distance) { return length << 14 | distance; }

    // Keeps distance-1 matches short, looking for the longer match at a
    // nearby distance instead (a run matches at distance 2 too).
    static void limit_distance1(std::span<const uint8_t> buffer, std::size_t pos, std::size_t end,
                                std::vector<Match>& found) {
        if (found.empty() || found.front().distance != 1 || found.front().length <= distance1_max_length) return;
        uint32_t longest = found.front().length;
        found.front().length = distance1_max_length;
        Match better{0, 0};
        uint32_t cap = static_cast<uint32_t>(std::min<std::size_t>(variants[1].max_match, end - pos));
        for (uint32_t d = 2; d <= 64 && d <= pos; ++d) {
            uint32_t n = 0;
            while (n < cap && buffer[pos - d + n] == buffer[pos + n]) ++n;
            if (n > better.length) better = {n, d};
            if (n >= longest) break;
        }
        std::vector<Match> kept{found.front()};
        if (better.length > distance1_max_length) kept.push_back(better);
        for (std::size_t i = 1; i < found.size(); ++i) {
            if (found[i].length > kept.back().length) kept.push_back(found[i]);
        }
        found = std::move(kept);
    }

    SearchDepth depth_;
    MatchFinder finder_;
    std::vector<uint32_t> first_;
    std::vector<uint32_t> packed_;
};

// Costs of every token, in 1/16 bit: from the code lengths of a tree set,
// or from symbol counts (the share of each symbol, as an entropy coder would
// spend), which leads the parse towards trees it will fit better.
constexpr uint32_t cost_unit = 16;

struct Costs {
    std::array<uint32_t, literal_symbols> literal{};
    std::array<uint32_t, length_symbols> length{};
    std::array<uint32_t, distance_symbols> distance{};

    Costs(const Variant& v, const TreeSet& set) {
        for (int s = 0; s < literal_symbols; ++s) {
            literal[s] = cost_unit * (1 + (v.literal_tree ? set.literal[s] : 8u));
        }
        for (int s = 0; s < length_symbols; ++s) {
            length[s] = cost_unit * (set.length[s] + (s == extra_length_symbol ? 8u : 0u));
        }
        for (int s = 0; s < distance_symbols; ++s) {
            distance[s] = cost_unit * (1 + static_cast<uint32_t>(v.raw_bits) + set.distance[s]);
        }
    }

    Costs(const Variant& v, const Counts& c) {
        auto shares = [](std::span<const uint64_t> counts, std::span<uint32_t> out, uint32_t ceiling) {
            uint64_t total = 0;
            for (uint64_t n : counts) total += n;
            for (std::size_t s = 0; s < counts.size(); ++s) {
                double bits = counts[s] == 0 || total == 0 ? ceiling
                                                           : std::log2(static_cast<double>(total) / counts[s]);
                bits = std::clamp(bits, 1.0, static_cast<double>(ceiling));
                out[s] = static_cast<uint32_t>(bits * cost_unit + 0.5);
            }
        };
        if (v.literal_tree) {
            shares(c.literal, literal, 12);
            for (uint32_t& x : literal) x += cost_unit;
        } else {
            literal.fill(cost_unit * 9);
        }
        shares(c.length, length, 12);
        length[extra_length_symbol] += cost_unit * 8;
        shares(c.distance, distance, 8);
        for (uint32_t& x : distance) x += cost_unit * (1 + static_cast<uint32_t>(v.raw_bits));
    }
};

// Shortest path through a block: the cheapest parse under `costs`, as tokens
// in order.
class Parser {
public:
    void parse(const Variant& v, const Costs& costs, std::span<const uint8_t> buffer, std::size_t start,
               const BlockMatches& matches, std::vector<Token>& tokens) {
        const std::size_t n = matches.positions();
        cost_.assign(n + 1, UINT32_MAX);
        step_.assign(n + 1, 0);
        cost_[0] = 0;
        const uint32_t longest_plain = v.min_match + extra_length_symbol - 1;
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t here = cost_[i];
            uint32_t c = here + costs.literal[buffer[start + i]];
            if (c < cost_[i + 1]) {
                cost_[i + 1] = c;
                step_[i + 1] = 0;
            }
            uint32_t from = v.min_match;
            for (uint32_t packed : matches.at(i)) {
                uint32_t distance = BlockMatches::distance_of(packed);
                if (distance > v.window) break;
                uint32_t top = std::min(BlockMatches::length_of(packed), v.max_match);
                if (distance == 1) top = std::min(top, distance1_max_length);
                if (top < from) continue;
                uint32_t base = here + costs.distance[(distance - 1) >> v.raw_bits];
                uint32_t plain_top = std::min(top, longest_plain);
                // Without branches, so that the compiler may do several
                // lengths at once.
                uint32_t* cost_at = cost_.data() + i;
                uint32_t* step_at = step_.data() + i;
                const uint32_t* length_cost = costs.length.data() - v.min_match;
                for (uint32_t len = from; len <= plain_top; ++len) {
                    uint32_t mc = base + length_cost[len];
                    bool better = mc < cost_at[len];
                    cost_at[len] = better ? mc : cost_at[len];
                    step_at[len] = better ? (len << 16 | distance) : step_at[len];
                }
                if (top > longest_plain) {
                    // Lengths with the extra byte all cost the same: the
                    // shortest and the longest of them are the useful ends.
                    uint32_t mc = base + costs.length[extra_length_symbol];
                    for (uint32_t len : {std::max(from, longest_plain + 1), top}) {
                        if (mc < cost_[i + len]) {
                            cost_[i + len] = mc;
                            step_[i + len] = len << 16 | distance;
                        }
                    }
                }
                from = top + 1;
            }
        }
        tokens.clear();
        for (std::size_t i = n; i > 0;) {
            Token t{static_cast<uint16_t>(step_[i] >> 16), static_cast<uint16_t>(step_[i] & 0xFFFF)};
            tokens.push_back(t);
            i -= t.length == 0 ? 1 : t.length;
        }
        std::reverse(tokens.begin(), tokens.end());
    }

private:
    std::vector<uint32_t> cost_;
    // The step into each position: length << 16 | distance, 0 for a literal.
    std::vector<uint32_t> step_;
};

void count_tokens(const Variant& v, std::span<const uint8_t> buffer, std::size_t start,
                  const std::vector<Token>& tokens, Counts& counts) {
    std::size_t pos = start;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            ++counts.literals;
            ++counts.literal[buffer[pos]];
            ++pos;
            continue;
        }
        ++counts.matches;
        uint32_t symbol = std::min<uint32_t>(t.length - v.min_match, extra_length_symbol);
        ++counts.length[symbol];
        if (symbol == extra_length_symbol) ++counts.extra_bytes;
        ++counts.distance[(t.distance - 1u) >> v.raw_bits];
        pos += t.length;
    }
}

TreeSet trees_of(const Variant& v, const Counts& counts, bool deep_length_codes) {
    TreeSet set;
    if (v.literal_tree) set.literal = build_implode_lengths(counts.literal, ImplodeTreeKind::literal);
    set.length = build_implode_lengths(counts.length, ImplodeTreeKind::length, deep_length_codes);
    set.distance = build_implode_lengths(counts.distance, ImplodeTreeKind::distance);
    return set;
}

// Deeper length codes during the estimates lead the parse astray more often
// than not; the best parse's length tree gets them at the end.
TreeSet adapted_trees(const Variant& v, const Counts& counts) { return trees_of(v, counts, false); }

// Trades coded bits of `set` for a shorter description where that pays.
void shorten_descriptions(const Variant& v, const Counts& counts, TreeSet& set) {
    if (v.literal_tree) shorten_implode_description(counts.literal, set.literal, ImplodeTreeKind::literal);
    shorten_implode_description(counts.length, set.length, ImplodeTreeKind::length);
    shorten_implode_description(counts.distance, set.distance, ImplodeTreeKind::distance);
}

// Trees for a parse that is written as it is: deeper length codes and
// shorter descriptions where they pay.
TreeSet final_trees(const Variant& v, const Counts& counts) {
    TreeSet set = trees_of(v, counts, true);
    shorten_descriptions(v, counts, set);
    return set;
}

bool trees_usable(const Variant& v, const TreeSet& set) {
    return (!v.literal_tree || implode_lengths_readable(set.literal, ImplodeTreeKind::literal)) &&
           implode_lengths_readable(set.length, ImplodeTreeKind::length) &&
           implode_lengths_readable(set.distance, ImplodeTreeKind::distance);
}

void write_tree(BitWriter& out, std::span<const uint8_t> lengths) {
    for (uint8_t byte : describe_implode_tree(lengths)) out.put(byte, 8);
}

// Writes the tokens of one block.
void write_tokens(BitWriter& out, const Variant& v, const ImplodeTree& literal,
                  const ImplodeTree& length, const ImplodeTree& distance, std::span<const uint8_t> buffer,
                  std::size_t start, const std::vector<Token>& tokens) {
    std::size_t pos = start;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            out.put(1, 1);
            if (v.literal_tree) {
                put_implode_code(out, literal, buffer[pos]);
            } else {
                out.put(buffer[pos], 8);
            }
            ++pos;
            continue;
        }
        uint32_t d = t.distance;
        if (d == 1) {
            // Any distance of the same raw-bit group costs the same; a
            // longer one is read correctly by every decoder.
            for (uint32_t other = 2; other <= (1u << v.raw_bits) && other <= pos; ++other) {
                uint32_t k = 0;
                while (k < t.length && buffer[pos - other + k] == buffer[pos + k]) ++k;
                if (k == t.length) {
                    d = other;
                    break;
                }
            }
        }
        out.put(0, 1);
        out.put((d - 1) & ((1u << v.raw_bits) - 1), v.raw_bits);
        put_implode_code(out, distance, static_cast<int>((d - 1) >> v.raw_bits));
        uint32_t symbol = std::min<uint32_t>(t.length - v.min_match, extra_length_symbol);
        put_implode_code(out, length, static_cast<int>(symbol));
        if (symbol == extra_length_symbol) out.put(t.length - v.min_match - extra_length_symbol, 8);
        pos += t.length;
    }
}

ImplodeTree make_tree(const std::vector<uint8_t>& lengths) {
    ImplodeTree tree{lengths, {}};
    if (!lengths.empty()) {
        bool ok = assign_implode_codes(tree.lengths, tree.codes);
        assert(ok);
        (void)ok;
    }
    return tree;
}

}  // namespace

Status implode_encode(ByteSource& in, ByteSink& out, uint16_t& flags) {
    BlockReader reader(in);
    Parser parser;
    std::vector<Token> tokens;

    // Each pass parses the input (or the pieces of a long input) under
    // every variant's cost model, builds trees from the parse and measures
    // the stream they give; the next model comes from the parse's counts.
    // The parse is a function of the model alone, so the best (model,
    // trees) pair is written in a last pass.
    struct Candidate {
        Costs model;
        Costs best_model;
        TreeSet best;
        Counts best_counts;
        uint64_t best_bits = UINT64_MAX;
        // The trees built from the last counts: a parse that settled gives
        // the same counts again.
        Counts adapted_counts;
        TreeSet adapted;
        bool have_adapted = false;
        // The parse under `best_model` of an input of one block, so that
        // it need not be parsed again to be written.
        std::vector<Token> best_tokens;
    };
    Candidate candidates[2] = {
        {Costs(variants[0], fixed_trees(variants[0])), Costs(variants[0], fixed_trees(variants[0])), {}, {}, UINT64_MAX,
         {}, {}, false, {}},
        {Costs(variants[1], fixed_trees(variants[1])), Costs(variants[1], fixed_trees(variants[1])), {}, {}, UINT64_MAX,
         {}, {}, false, {}},
    };
    std::vector<Token> variant_tokens[2];
    // An input of one block stays in the buffer with its candidates; a
    // longer one is estimated on pieces of it, whose candidates are kept
    // in memory up to a bound.
    if (!reader.restart()) return Status::read_failed;
    if (!reader.next() && reader.failed()) return Status::read_failed;
    const bool sampled = !reader.single_block();
    auto matches = std::make_unique<BlockMatches>(sampled ? quick_search : thorough_search);
    struct Piece {
        std::vector<uint8_t> bytes;  // the history, then the piece
        BlockMatches::Saved lists;
        bool kept = false;
    };
    std::vector<Piece> pieces;
    if (!sampled) {
        matches->find(reader.buffer(), reader.block_start());
        matches->release_search();
    }
    // The bytes of the whole input and of the pieces, by value.
    ByteCounts input_values{}, piece_values{};
    if (sampled) {
        std::size_t blocks = 0;
        do {
            ++blocks;
            const std::span<const uint8_t> buffer = reader.buffer();
            for (std::size_t i = reader.block_start(); i < buffer.size(); ++i) ++input_values[buffer[i]];
        } while (reader.next());
        if (reader.failed() || !reader.restart()) return Status::read_failed;
        const std::size_t stride = (blocks + sample_pieces - 1) / sample_pieces;
        const std::size_t piece_bytes = std::min(block_bytes, sample_bytes / ((blocks + stride - 1) / stride));
        std::size_t saved_bytes = 0;
        for (std::size_t block = 0; reader.next(); ++block) {
            if (block % stride != 0) continue;
            const std::span<const uint8_t> buffer = reader.buffer();
            const std::size_t end = std::min(buffer.size(), reader.block_start() + piece_bytes);
            Piece& piece = pieces.emplace_back();
            piece.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(end));
            for (std::size_t i = reader.block_start(); i < end; ++i) ++piece_values[buffer[i]];
            matches->find(piece.bytes, reader.block_start());
            if (saved_bytes + matches->list_bytes() <= saved_matches_bytes) {
                matches->save(piece.lists);
                piece.kept = true;
                saved_bytes += matches->list_bytes();
            }
        }
        if (reader.failed()) return Status::read_failed;
    }
    // Calls `visit(buffer, start)` on each part of the input the estimates
    // see, its candidates in `matches`; false when the source fails.
    auto for_each_part = [&](auto&& visit) {
        if (!sampled) {
            if (!reader.restart()) return false;
            while (reader.next()) visit(reader.buffer(), reader.block_start());
            return !reader.failed();
        }
        for (Piece& piece : pieces) {
            if (piece.kept) {
                matches->restore(piece.lists);
            } else {
                matches->find(piece.bytes, history_bytes);
            }
            visit(std::span<const uint8_t>(piece.bytes), history_bytes);
        }
        return true;
    };
    bool active[2] = {true, true};
    for (int pass = 0; pass < estimate_passes && (active[0] || active[1]); ++pass) {
        Counts counts[2];
        uint64_t input_bytes = 0;
        const bool read = for_each_part([&](std::span<const uint8_t> buffer, std::size_t start) {
            input_bytes += buffer.size() - start;
            for (int k = 0; k < 2; ++k) {
                if (!active[k]) continue;
                parser.parse(variants[k], candidates[k].model, buffer, start, *matches, variant_tokens[k]);
                count_tokens(variants[k], buffer, start, variant_tokens[k], counts[k]);
            }
        });
        if (!read) return Status::read_failed;
        for (int k = 0; k < 2; ++k) {
            if (!active[k]) continue;
            Candidate& c = candidates[k];
            const Variant& v = variants[k];
            const uint64_t bits_before = c.best_bits;
            if (!c.have_adapted || !(c.adapted_counts == counts[k])) {
                c.adapted = adapted_trees(v, counts[k]);
                c.adapted_counts = counts[k];
                c.have_adapted = true;
            }
            TreeSet options[2] = {c.adapted, fixed_trees(v)};
            bool improved = false;
            for (TreeSet& trees : options) {
                if (!trees_usable(v, trees)) continue;
                uint64_t bits = description_bits(trees) + token_bits(v, trees, counts[k]);
                if (bits < c.best_bits) {
                    c.best_bits = bits;
                    c.best = trees;
                    c.best_model = c.model;
                    c.best_counts = counts[k];
                    improved = true;
                }
            }
            // The next parse of the variant refills the list it is given.
            if (improved && !sampled) c.best_tokens.swap(variant_tokens[k]);
            c.model = pass % 2 == 0 ? Costs(v, counts[k]) : Costs(v, options[0]);
            // A variant whose estimates stopped improving is done.
            if (pass >= 2 && c.best_bits >= bits_before) active[k] = false;
        }
        // A stream far smaller than its input (long runs, repeated blocks)
        // has little left to gain from further estimates.
        if (std::min(candidates[0].best_bits, candidates[1].best_bits) / 8 <
            input_bytes / tiny_stream_ratio) {
            break;
        }
        // A variant far behind the other will not catch up: stop parsing
        // it. The fixed trees of the first estimate fit either variant
        // less well, so it needs a wider gap.
        const uint64_t hopeless = pass == 0 ? hopeless_first_percent : hopeless_percent;
        for (int k = 0; k < 2; ++k) {
            if (candidates[k].best_bits / 8 > candidates[1 - k].best_bits / 8 / 100 * (100 + hopeless)) {
                active[k] = false;
            }
        }
    }

    // The length tree of the best parse may take deeper codes too.
    for (int k = 0; k < 2; ++k) {
        Candidate& c = candidates[k];
        if (c.best_bits == UINT64_MAX) continue;
        TreeSet trees = c.best;
        trees.length = build_implode_lengths(c.best_counts.length, ImplodeTreeKind::length, true);
        uint64_t bits = description_bits(trees) + token_bits(variants[k], trees, c.best_counts);
        if (trees_usable(variants[k], trees) && bits < c.best_bits) {
            c.best = std::move(trees);
            c.best_bits = bits;
        }
    }
    // The parse stays as it is; its trees may trade coded bits for a
    // shorter description.
    for (int k = 0; k < 2; ++k) {
        Candidate& c = candidates[k];
        // A shorter description cannot make up for more coded bits than
        // the other variant's whole stream.
        if (c.best_bits == UINT64_MAX || c.best_bits - description_bits(c.best) >= candidates[1 - k].best_bits) {
            continue;
        }
        TreeSet shorter = c.best;
        shorten_descriptions(variants[k], c.best_counts, shorter);
        uint64_t bits = description_bits(shorter) + token_bits(variants[k], shorter, c.best_counts);
        if (trees_usable(variants[k], shorter) && bits < c.best_bits) {
            c.best = std::move(shorter);
            c.best_bits = bits;
        }
    }
    // Parses under the final trees themselves (deeper length codes, shorter
    // descriptions), which the estimates above did not see, and trees
    // built again from what they give.
    for (int round = 0; round < final_tree_passes; ++round) {
        bool improved = false;
        for (int k = 0; k < 2; ++k) {
            Candidate& c = candidates[k];
            const Variant& v = variants[k];
            if (c.best_bits == UINT64_MAX || c.best_bits > candidates[1 - k].best_bits) continue;
            Counts counts;
            Costs model(v, c.best);
            const bool read = for_each_part([&](std::span<const uint8_t> buffer, std::size_t start) {
                parser.parse(v, model, buffer, start, *matches, tokens);
                count_tokens(v, buffer, start, tokens, counts);
            });
            if (!read) return Status::read_failed;
            TreeSet fresh = final_trees(v, counts);
            TreeSet same = c.best;
            bool kept = false;
            for (TreeSet* trees : {&same, &fresh}) {
                if (!trees_usable(v, *trees)) continue;
                uint64_t bits = description_bits(*trees) + token_bits(v, *trees, counts);
                if (bits < c.best_bits) {
                    c.best_bits = bits;
                    c.best = *trees;
                    c.best_model = model;
                    c.best_counts = counts;
                    kept = true;
                }
            }
            if (kept && !sampled) c.best_tokens.swap(tokens);
            improved = improved || kept;
        }
        if (!improved) break;
    }
    const int chosen = candidates[1].best_bits < candidates[0].best_bits ? 1 : 0;
    const Variant& v = variants[chosen];
    if (sampled && !pieces_alike(input_values, piece_values)) {
        // Pieces unlike the rest of the input: the whole input is parsed
        // under the chosen model to count, and the trees written are those
        // of its own counts, or the pieces' trees if they fit it better.
        Candidate& c = candidates[chosen];
        if (!reader.restart()) return Status::read_failed;
        Counts counts;
        while (reader.next()) {
            matches->find(reader.buffer(), reader.block_start());
            parser.parse(v, c.best_model, reader.buffer(), reader.block_start(), *matches, tokens);
            count_tokens(v, reader.buffer(), reader.block_start(), tokens, counts);
        }
        if (reader.failed()) return Status::read_failed;
        TreeSet fresh = final_trees(v, counts);
        const uint64_t pieces_bits = description_bits(c.best) + token_bits(v, c.best, counts);
        if (trees_usable(v, fresh) && description_bits(fresh) + token_bits(v, fresh, counts) < pieces_bits) {
            c.best = std::move(fresh);
        }
    }
    const TreeSet& set = candidates[chosen].best;
    const Costs& costs = candidates[chosen].best_model;
    flags = v.flags;
    const ImplodeTree literal = make_tree(set.literal), length = make_tree(set.length),
                      distance = make_tree(set.distance);
    BitWriter bits(out);
    if (v.literal_tree) write_tree(bits, set.literal);
    write_tree(bits, set.length);
    write_tree(bits, set.distance);
    if (!reader.restart()) return Status::read_failed;
    while (reader.next()) {
        if (sampled) {
            matches->find(reader.buffer(), reader.block_start());
            parser.parse(v, costs, reader.buffer(), reader.block_start(), *matches, tokens);
        }
        const std::vector<Token>& parse = sampled ? tokens : candidates[chosen].best_tokens;
        write_tokens(bits, v, literal, length, distance, reader.buffer(), reader.block_start(), parse);
        if (!bits.ok()) return Status::output_full;
    }
    if (reader.failed()) return Status::read_failed;
    return bits.finish() ? Status::ok : Status::output_full;
}

}  // namespace codec
