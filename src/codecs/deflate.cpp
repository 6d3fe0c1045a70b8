#include "codecs/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/deflate_blocks.h"
#include "codecs/deflate_matches.h"

namespace codec {

namespace {

using Parse = std::vector<DeflateSymbol>;

// Symbols of a block smaller than this are never split off.
constexpr std::size_t min_split_symbols = 10;
// Split points are searched one by one in a range shorter than this, and by
// narrowing in on the best of a few evenly spaced ones in a longer range;
// both change the output and the time.
constexpr std::size_t exhaustive_split_symbols = 16;
constexpr int split_probes = 9;
// A greedy match this much longer one byte on is taken there instead (the
// first parse, which only sets the first statistics and blocks).
constexpr int lazy_gain = 1;
// Matches farther than this count one byte less in the first parse.
constexpr uint32_t far_match_distance = 1024;
// Passes whose bits equal the last's after this many start the statistics
// from the best ones, some counts swapped at random, to leave a fixed point
// (changes the output).
constexpr int passes_before_shaking = 5;
// The cost of a code a block's trees do not have, in the parses under
// those trees (changes the output).
constexpr float missing_code_bits = 15.0f;
// The passes of the second try of a small master block, in percent of the
// first's (changes the output).
constexpr int second_try_passes_percent = 167;

// ------------------------------------------------------------------ input

// The input in master blocks, each in one buffer after up to a window of
// the bytes before it. The buffer grows as bytes come, so that a short
// input takes little memory.
class MasterBlocks {
  public:
    MasterBlocks(ByteSource& in, std::size_t block_bytes)
        : in_(in),
          block_bytes_(std::max<std::size_t>(block_bytes, 1)),
          rest_bytes_(block_bytes_ / 4) {}

    // Loads the next master block: false after the last one, or when the
    // source failed (failed()).
    bool next() {
        if (last_) return false;
        if (started_) {
            const std::size_t keep_from = end_ - std::min<std::size_t>(end_, deflate_window_bytes);
            std::memmove(buffer_.data(), buffer_.data() + keep_from, filled_ - keep_from);
            filled_ -= keep_from;
            start_ = end_ - keep_from;
        }
        started_ = true;
        // One byte more than a block and the rest that would join it tells
        // whether this block is the last.
        const std::size_t target = start_ + block_bytes_ + rest_bytes_ + 1;
        while (filled_ < target) {
            if (filled_ == buffer_.size()) {
                buffer_.resize(std::min(target, std::max(2 * buffer_.size(), first_buffer_bytes)));
            }
            const long n = in_.read(buffer_.data() + filled_, buffer_.size() - filled_);
            if (n < 0) {
                failed_ = true;
                return false;
            }
            if (n == 0) break;
            filled_ += static_cast<std::size_t>(n);
        }
        last_ = filled_ < target;
        end_ = last_ ? filled_ : start_ + block_bytes_;
        return true;
    }

    // The block with the history before it, and where the block starts.
    std::span<const uint8_t> buffer() const { return {buffer_.data(), end_}; }
    std::size_t start() const { return start_; }
    bool last() const { return last_; }
    bool failed() const { return failed_; }

  private:
    ByteSource& in_;
    static constexpr std::size_t first_buffer_bytes = std::size_t{4} << 10;
    std::size_t block_bytes_, rest_bytes_;
    std::vector<uint8_t> buffer_;
    std::size_t filled_ = 0, start_ = 0, end_ = 0;
    bool started_ = false, last_ = false, failed_ = false;
};

// ------------------------------------------------------------------ costs

// How often each code occurred, weighted, the end of block included.
struct Statistics {
    std::array<double, deflate_litlen_codes> litlen{};
    std::array<double, deflate_distance_codes> distance{};
};

Statistics statistics_of(const DeflateHistogram& h) {
    Statistics s;
    for (std::size_t c = 0; c < s.litlen.size(); ++c) s.litlen[c] = h.litlen[c];
    for (std::size_t c = 0; c < s.distance.size(); ++c) s.distance[c] = h.distance[c];
    s.litlen[deflate_end_of_block] = 1;
    return s;
}

// Bits of each choice a parse makes.
struct CostModel {
    std::array<float, 256> literal;
    std::array<float, deflate_max_match + 1> length;  // code and extra bits, by length
    std::array<float, 30> distance;                   // code and extra bits, by distance code

    float distance_bits(uint32_t d) const {
        return distance[static_cast<std::size_t>(deflate_distance_code(d))];
    }
};

// The code of every match length and its extra bits.
struct LengthCodes {
    std::array<uint16_t, deflate_max_match + 1> code{};
    std::array<float, deflate_max_match + 1> extra_bits{};
};

const LengthCodes& length_codes() {
    static const LengthCodes codes = [] {
        LengthCodes c;
        for (uint32_t k = deflate_min_match; k <= deflate_max_match; ++k) {
            c.code[k] = static_cast<uint16_t>(deflate_length_code(k));
            c.extra_bits[k] = static_cast<float>(deflate_litlen_extra_bits(c.code[k]));
        }
        return c;
    }();
    return codes;
}

void fill_lengths(CostModel& m, const float* litlen_bits) {
    const LengthCodes& codes = length_codes();
    for (uint32_t k = deflate_min_match; k <= deflate_max_match; ++k)
        m.length[k] = litlen_bits[codes.code[k]] + codes.extra_bits[k];
}

// Costs of the codes as their information content under `s`; a code never
// seen costs as much as one seen once.
CostModel entropy_costs(const Statistics& s) {
    auto bits = [](const double* counts, int n, float* out) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += counts[i];
        const double log_sum = std::log2(sum > 0 ? sum : n);
        for (int i = 0; i < n; ++i) {
            out[i] = static_cast<float>(
                counts[i] > 0 ? std::max(0.0, log_sum - std::log2(counts[i])) : log_sum);
        }
    };
    float litlen[deflate_litlen_codes], distance[30];
    bits(s.litlen.data(), deflate_litlen_codes, litlen);
    bits(s.distance.data(), 30, distance);
    CostModel m;
    std::copy_n(litlen, 256, m.literal.begin());
    fill_lengths(m, litlen);
    for (int c = 0; c < 30; ++c)
        m.distance[static_cast<std::size_t>(c)] =
            distance[c] + static_cast<float>(deflate_distance_extra_bits(c));
    return m;
}

// Costs of the codes under the code lengths of `t`.
CostModel tree_costs(const DeflateTrees& t) {
    float litlen[deflate_litlen_codes];
    for (int c = 0; c < deflate_litlen_codes; ++c) {
        const uint8_t l = t.litlen_lengths[static_cast<std::size_t>(c)];
        litlen[c] = l ? static_cast<float>(l) : missing_code_bits;
    }
    CostModel m;
    std::copy_n(litlen, 256, m.literal.begin());
    fill_lengths(m, litlen);
    for (int c = 0; c < 30; ++c) {
        const uint8_t l = t.distance_lengths[static_cast<std::size_t>(c)];
        m.distance[static_cast<std::size_t>(c)] =
            (l ? static_cast<float>(l) : missing_code_bits) +
            static_cast<float>(deflate_distance_extra_bits(c));
    }
    return m;
}

// ------------------------------------------------------------------ parses

// The longest match at `pos` no longer than `limit` (length 0 for none).
DeflateMatch longest_match(const DeflateMatchTable& table, std::size_t pos, std::size_t limit) {
    const std::span<const DeflateMatch> m = table.at(pos);
    if (m.empty() || limit < deflate_min_match) return {0, 0};
    if (m.back().length <= limit) return m.back();
    for (DeflateMatch x : m) {
        if (x.length >= limit) return {static_cast<uint16_t>(limit), x.distance};
    }
    return {0, 0};
}

// A quick first parse of [begin, end): the longest match, unless the one a
// byte on is longer by more than `lazy_gain`.
void lazy_parse(const uint8_t* data, const DeflateMatchTable& table, std::size_t begin,
                std::size_t end, Parse& out) {
    auto score = [](DeflateMatch m) -> int {
        if (m.length < deflate_min_match) return 0;
        return m.length - (m.distance > far_match_distance ? 1 : 0);
    };
    out.clear();
    for (std::size_t pos = begin; pos < end;) {
        const DeflateMatch here = longest_match(table, pos, end - pos);
        const int here_score = score(here);
        if (here_score < static_cast<int>(deflate_min_match)) {
            out.push_back({data[pos], 0});
            ++pos;
            continue;
        }
        if (here.length < deflate_max_match && pos + 1 < end &&
            score(longest_match(table, pos + 1, end - pos - 1)) > here_score + lazy_gain) {
            out.push_back({data[pos], 0});
            ++pos;
            continue;
        }
        out.push_back({here.length, here.distance});
        pos += here.length;
    }
}

// The parse of fewest bits under a cost model: a shortest path through the
// positions of the block, each step a literal or any length of a match the
// table lists there.
class OptimalParser {
  public:
    void parse(const uint8_t* data, const DeflateMatchTable& table, std::size_t begin,
               std::size_t end, const CostModel& model, Parse& out) {
        const std::size_t n = end - begin;
        cost_.assign(n + 1, std::numeric_limits<double>::infinity());
        step_.resize(n + 1);
        cost_[0] = 0;
        float segment_bits[deflate_max_match];
        uint16_t segment_distance[deflate_max_match];
        for (std::size_t i = 0; i < n; ++i) {
            const double here = cost_[i];
            const std::size_t pos = begin + i;
            const double literal = here + model.literal[data[pos]];
            if (literal < cost_[i + 1]) {
                cost_[i + 1] = literal;
                step_[i + 1] = {1, 0};
            }
            const std::span<const DeflateMatch> m = table.at(pos);
            const std::size_t limit = n - i;
            if (m.empty() || limit < deflate_min_match) continue;
            // A length is served by every listed match at least as long;
            // the cheapest of their distances is taken.
            float cheapest = std::numeric_limits<float>::infinity();
            uint16_t cheapest_distance = 0;
            for (std::size_t j = m.size(); j-- > 0;) {
                const float bits = model.distance_bits(m[j].distance);
                if (bits < cheapest) {
                    cheapest = bits;
                    cheapest_distance = m[j].distance;
                }
                segment_bits[j] = cheapest;
                segment_distance[j] = cheapest_distance;
            }
            const std::span<const DeflateMatch> on = limit >= 2 * deflate_max_match
                                                         ? table.at(pos + deflate_max_match)
                                                         : std::span<const DeflateMatch>();
            if (m.back().length == deflate_max_match && !on.empty() &&
                on.back().length == deflate_max_match) {
                // Deep inside a long repeat (a whole match here and another
                // a whole match on), only the whole match is tried: a path
                // through the repeat is made of them, and the shorter
                // lengths near its end are tried there. This saves most of
                // the time on long runs and changes the output a little.
                const double total =
                    here + segment_bits[m.size() - 1] + model.length[deflate_max_match];
                if (total < cost_[i + deflate_max_match]) {
                    cost_[i + deflate_max_match] = total;
                    step_[i + deflate_max_match] = {static_cast<uint16_t>(deflate_max_match),
                                                    segment_distance[m.size() - 1]};
                }
                continue;
            }
            uint32_t length = deflate_min_match;
            for (std::size_t j = 0; j < m.size() && length <= limit; ++j) {
                const uint32_t top =
                    static_cast<uint32_t>(std::min<std::size_t>(m[j].length, limit));
                const double base = here + segment_bits[j];
                for (; length <= top; ++length) {
                    const double total = base + model.length[length];
                    if (total < cost_[i + length]) {
                        cost_[i + length] = total;
                        step_[i + length] = {static_cast<uint16_t>(length), segment_distance[j]};
                    }
                }
            }
        }
        // The path back from the end, counted first so that the parse is
        // made at its size.
        std::size_t symbols = 0;
        for (std::size_t i = n; i > 0; i -= step_[i].distance ? step_[i].litlen : 1) ++symbols;
        out.resize(symbols);
        for (std::size_t i = n; i > 0;) {
            const DeflateSymbol s = step_[i];
            if (s.distance == 0) {
                out[--symbols] = {data[begin + i - 1], 0};
                --i;
            } else {
                out[--symbols] = s;
                i -= s.litlen;
            }
        }
    }

    void release() {
        std::vector<double>().swap(cost_);
        std::vector<DeflateSymbol>().swap(step_);
    }

  private:
    std::vector<double> cost_;
    std::vector<DeflateSymbol> step_;  // how the path reaches each position
};

// What the symbols counted in `h` cost as one block: their own trees, the
// bits with those, and the bits of the cheaper kind of fixed and dynamic.
struct Pricing {
    DeflateTrees trees;
    uint64_t dynamic_bits = 0;
    uint64_t bits = 0;
};

Pricing pricing_of(const DeflateHistogram& h) {
    Pricing p;
    p.trees = deflate_best_trees(h, p.dynamic_bits);
    p.bits = std::min(p.dynamic_bits, deflate_fixed_bits(h));
    return p;
}

// The pricings of the last histograms priced: a parse often comes out
// with the counts of one a pass or two before it (under the trees of its
// own block, most of all), and costs the same (speed only).
class PriceCache {
  public:
    Pricing price(const DeflateHistogram& h) {
        for (const Entry& e : entries_) {
            if (e.filled && e.histogram == h) return e.pricing;
        }
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        e = {h, pricing_of(h), true};
        return e.pricing;
    }
    Pricing price(std::span<const DeflateSymbol> parse) {
        DeflateHistogram h;
        h.add(parse);
        return price(h);
    }

  private:
    static constexpr std::size_t kept = 4;
    struct Entry {
        DeflateHistogram histogram;
        Pricing pricing;
        bool filled = false;
    };
    std::array<Entry, kept> entries_{};
    std::size_t next_ = 0;
};

// A small random number generator for shaking statistics (the same
// numbers on every run, so the streams are too).
class Shaker {
  public:
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Replaces about a third of the counts by other counts of the alphabet.
    template <std::size_t n>
    void shake(std::array<double, n>& counts) {
        const std::array<double, n> before = counts;
        for (std::size_t i = 0; i < n; ++i) {
            if (next() % 3 == 0) counts[i] = before[next() % n];
        }
    }

  private:
    uint32_t state_ = 2463534242u;
};

// ------------------------------------------------------------------ splits

// Bits of runs of the symbols of a parse as one block. The codes that occur
// in the parse are numbered in code order, those of the literal/length tree
// first, and their counts kept every so many symbols: the counts of a run
// then take as long as the parse uses codes (a short parse uses few of the
// 316), not as the whole alphabet.
class RangeBits {
  public:
    explicit RangeBits(std::span<const DeflateSymbol> parse) : parse_(parse) {
        std::array<bool, deflate_litlen_codes + deflate_distance_codes> occurs{};
        for (DeflateSymbol s : parse) {
            const Codes c = codes_of(s);
            occurs[c.litlen] = true;
            if (c.distance != no_distance) occurs[deflate_litlen_codes + c.distance] = true;
        }
        const DeflateTrees& fixed = deflate_fixed_trees();
        for (std::size_t c = 0; c < occurs.size(); ++c) {
            if (!occurs[c]) continue;
            number_[c] = static_cast<uint16_t>(numbers_);
            codes_[numbers_] = static_cast<uint16_t>(c);
            if (c < deflate_litlen_codes) {
                ++litlen_numbers_;
                fixed_bits_[numbers_] = static_cast<uint32_t>(
                    fixed.litlen_lengths[c] + deflate_litlen_extra_bits(static_cast<int>(c)));
            } else {
                const int d = static_cast<int>(c) - deflate_litlen_codes;
                fixed_bits_[numbers_] =
                    static_cast<uint32_t>(fixed.distance_lengths[static_cast<std::size_t>(d)] +
                                          deflate_distance_extra_bits(d));
            }
            ++numbers_;
        }
        // The last number counts nothing that is read: a literal's missing
        // distance code.
        number_[deflate_litlen_codes + no_distance] = static_cast<uint16_t>(numbers_);
        width_ = numbers_ + 1;
        bytes_.resize(parse.size() + 1);
        uint32_t offset = 0;
        for (std::size_t i = 0; i < parse.size(); ++i) {
            bytes_[i] = offset;
            offset += parse[i].distance ? parse[i].litlen : 1;
        }
        bytes_[parse.size()] = offset;
        checkpoint_symbols_ =
            std::max(min_checkpoint_symbols,
                     std::bit_ceil((parse.size() + max_checkpoints - 1) / max_checkpoints));
        checkpoints_.assign((parse.size() / checkpoint_symbols_ + 1) * width_, 0);
        uint32_t counts[deflate_litlen_codes + deflate_distance_codes + 1] = {};
        for (std::size_t i = 0; i < parse.size(); ++i) {
            if (i % checkpoint_symbols_ == 0)
                std::copy_n(counts, width_, checkpoints_.data() + i / checkpoint_symbols_ * width_);
            add(i, counts);
        }
        if (parse.size() % checkpoint_symbols_ == 0)
            std::copy_n(counts, width_,
                        checkpoints_.data() + parse.size() / checkpoint_symbols_ * width_);
        fixed_bits_of_nothing_ = deflate_fixed_bits(DeflateHistogram{});
    }

    // Nearly the bits of symbols [a, b) as the cheapest kind of block (a
    // stored block counted with five bits of padding).
    uint64_t bits(std::size_t a, std::size_t b) const {
        uint32_t counts[deflate_litlen_codes + deflate_distance_codes + 1];
        count(a, b, counts);
        uint16_t litlen_codes[deflate_litlen_codes], distance_codes[deflate_distance_codes];
        uint32_t litlen_counts[deflate_litlen_codes], distance_counts[deflate_distance_codes];
        std::size_t litlens = 0, distances = 0;
        uint64_t fixed = fixed_bits_of_nothing_;
        for (std::size_t k = 0; k < numbers_; ++k) {
            fixed += uint64_t{counts[k]} * fixed_bits_[k];
            if (counts[k] == 0) continue;
            if (k < litlen_numbers_) {
                litlen_codes[litlens] = codes_[k];
                litlen_counts[litlens++] = counts[k];
            } else {
                distance_codes[distances] = static_cast<uint16_t>(codes_[k] - deflate_litlen_codes);
                distance_counts[distances++] = counts[k];
            }
        }
        const uint64_t estimate =
            deflate_estimate_bits({{litlen_codes, litlens}, {litlen_counts, litlens}},
                                  {{distance_codes, distances}, {distance_counts, distances}});
        const uint64_t stored = deflate_stored_bits(bytes_[b] - bytes_[a], 5);
        return std::min({estimate, fixed, stored});
    }

  private:
    // Counts are kept every this many symbols or more, and at most this
    // many times, so that they take little memory in a long parse (speed
    // only).
    static constexpr std::size_t min_checkpoint_symbols = 32;
    static constexpr std::size_t max_checkpoints = 1024;
    static constexpr uint16_t no_distance = deflate_distance_codes;

    struct Codes {
        uint16_t litlen, distance;  // distance: no_distance for a literal
    };
    static Codes codes_of(DeflateSymbol s) {
        if (s.distance == 0) return {s.litlen, no_distance};
        return {static_cast<uint16_t>(deflate_length_code(s.litlen)),
                static_cast<uint16_t>(deflate_distance_code(s.distance))};
    }

    // Counts of each number (and the spare) in symbols [a, b): counted
    // anew in a short run, from the checkpoints about them in a long one.
    void count(std::size_t a, std::size_t b, uint32_t* counts) const {
        const std::size_t a_from = a - a % checkpoint_symbols_;
        const std::size_t b_from = b - b % checkpoint_symbols_;
        if (b - a <= (a - a_from) + (b - b_from)) {
            std::fill_n(counts, width_, 0u);
            for (std::size_t i = a; i < b; ++i) add(i, counts);
            return;
        }
        // Differences of counts that only grow, in unsigned arithmetic: the
        // sums come out right once every symbol is in.
        const uint32_t* to_a = checkpoints_.data() + a_from / checkpoint_symbols_ * width_;
        const uint32_t* to_b = checkpoints_.data() + b_from / checkpoint_symbols_ * width_;
        for (std::size_t k = 0; k < width_; ++k) counts[k] = to_b[k] - to_a[k];
        for (std::size_t i = b_from; i < b; ++i) add(i, counts);
        for (std::size_t i = a_from; i < a; ++i) {
            const Codes c = codes_of(parse_[i]);
            --counts[number_[c.litlen]];
            --counts[number_[deflate_litlen_codes + c.distance]];
        }
    }

    // Counts symbol `i` in `counts` (a literal in the spare).
    void add(std::size_t i, uint32_t* counts) const {
        const Codes c = codes_of(parse_[i]);
        ++counts[number_[c.litlen]];
        ++counts[number_[deflate_litlen_codes + c.distance]];
    }

    std::span<const DeflateSymbol> parse_;
    // The number of every code (distance codes after 288), and after them
    // the spare.
    std::array<uint16_t, deflate_litlen_codes + deflate_distance_codes + 1> number_{};
    std::size_t numbers_ = 0;
    std::size_t litlen_numbers_ = 0;  // numbers of literal/length codes
    // The code of each number (distance codes after 288), and the bits of
    // the code and its extra bits with the fixed trees.
    std::array<uint16_t, deflate_litlen_codes + deflate_distance_codes> codes_;
    std::array<uint32_t, deflate_litlen_codes + deflate_distance_codes> fixed_bits_;
    uint64_t fixed_bits_of_nothing_ = 0;
    std::size_t width_ = 1;  // counts of a checkpoint: every number and the spare
    std::size_t checkpoint_symbols_ = min_checkpoint_symbols;
    std::vector<uint32_t> checkpoints_;  // counts of the symbols before every checkpoint
    std::vector<uint32_t> bytes_;
};

// The split point of symbols [a, b) (a + 1 to b - 1) that makes the two
// blocks smallest, and their bits.
std::size_t best_split(const RangeBits& r, std::size_t a, std::size_t b, uint64_t& bits) {
    auto split_bits = [&](std::size_t p) { return r.bits(a, p) + r.bits(p, b); };
    std::size_t lo = a + 1, hi = b;
    if (hi - lo < exhaustive_split_symbols) {
        bits = UINT64_MAX;
        std::size_t best = lo;
        for (std::size_t p = lo; p < hi; ++p) {
            const uint64_t v = split_bits(p);
            if (v < bits) {
                bits = v;
                best = p;
            }
        }
        return best;
    }
    // Narrows in on the best of evenly spaced points, while it improves.
    uint64_t last = UINT64_MAX;
    std::size_t best = lo;
    while (hi - lo > static_cast<std::size_t>(split_probes)) {
        std::size_t points[split_probes];
        uint64_t values[split_probes];
        int k = 0;
        for (int i = 0; i < split_probes; ++i) {
            points[i] = lo + static_cast<std::size_t>(i + 1) * ((hi - lo) / (split_probes + 1));
            values[i] = split_bits(points[i]);
            if (values[i] < values[k]) k = i;
        }
        if (values[k] > last) break;
        lo = k == 0 ? lo : points[k - 1];
        hi = k == split_probes - 1 ? hi : points[k + 1];
        best = points[k];
        last = values[k];
    }
    bits = last;
    return best;
}

// Where the symbols of `r` are best split into blocks (at most
// `max_blocks`): each round splits the largest block not yet found whole.
std::vector<std::size_t> split_points(const RangeBits& r, std::size_t symbols, int max_blocks) {
    std::vector<std::size_t> points;  // sorted
    if (symbols < min_split_symbols) return points;
    std::vector<std::size_t> whole;  // first symbols of blocks found best whole
    std::size_t a = 0, b = symbols;
    while (static_cast<int>(points.size()) + 1 < max_blocks) {
        uint64_t split = 0;
        const std::size_t p = best_split(r, a, b, split);
        if (split >= r.bits(a, b) || p <= a + 1 || p >= b) {
            whole.push_back(a);
        } else {
            points.insert(std::upper_bound(points.begin(), points.end(), p), p);
        }
        // The largest block left to try.
        std::size_t best_size = 0;
        for (std::size_t i = 0; i <= points.size(); ++i) {
            const std::size_t s = i == 0 ? 0 : points[i - 1];
            const std::size_t e = i == points.size() ? symbols : points[i];
            if (e - s > best_size && std::find(whole.begin(), whole.end(), s) == whole.end()) {
                best_size = e - s;
                a = s;
                b = e;
            }
        }
        if (best_size < min_split_symbols) break;
    }
    return points;
}

// ------------------------------------------------------------------ blocks

// A block of the master block: its input bytes, its parse and what that
// costs.
struct Block {
    std::size_t begin, end;
    Parse parse;
    Pricing cost;
};

class MasterBlockEncoder {
  public:
    explicit MasterBlockEncoder(const DeflateTuning& tuning) : tuning_(tuning) {}

    // Writes buffer[start, end) as blocks, the last one final when `last`.
    // False when the sink refused bytes.
    bool encode(std::span<const uint8_t> buffer, std::size_t start, bool last, BitWriter& out) {
        data_ = buffer.data();
        const std::size_t end = buffer.size();
        if (start == end) {
            // No input at all: one empty block.
            if (last) deflate_write_fixed(out, {}, true);
            return out.ok();
        }
        table_.find(buffer, start);
        uint64_t bits = 0;
        std::vector<Block> blocks =
            plan(start, end, tuning_.parse_passes, tuning_.resplit_passes, bits);
        if (end - start < tuning_.second_try_below_bytes) {
            // A small block costs little to parse again with longer passes,
            // which now and then settle lower.
            uint64_t second_bits = 0;
            std::vector<Block> second =
                plan(start, end, tuning_.parse_passes * second_try_passes_percent / 100,
                     tuning_.resplit_passes * second_try_passes_percent / 100, second_bits);
            if (second_bits < bits) blocks = std::move(second);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            write_block(b, last && i + 1 == blocks.size(), out);
            if (!out.ok()) return false;
        }
        table_.release();
        parser_.release();
        Parse().swap(trial_);
        return true;
    }

  private:
    // The blocks of buffer[start, end) and their parses, and their bits:
    // the blocks of a first parse, each parsed for the fewest bits
    // (`parse_passes`), then rounds of splitting anew and parsing again
    // (`resplit_passes`).
    std::vector<Block> plan(std::size_t start, std::size_t end, int parse_passes,
                            int resplit_passes, uint64_t& bits) {
        // Every plan shakes statistics alike, so each is the same on every run.
        shaker_ = Shaker();
        std::vector<Block> blocks = first_blocks(start, end, parse_passes);
        for (int round = 0; round < tuning_.resplit_rounds; ++round) {
            if (!resplit(blocks, resplit_passes)) break;
        }
        bits = 0;
        for (const Block& b : blocks) bits += b.cost.bits;
        return blocks;
    }

    // The blocks of the first parse, each parsed for the fewest bits from
    // its statistics.
    std::vector<Block> first_blocks(std::size_t start, std::size_t end, int passes) {
        std::vector<Block> blocks;
        {
            Parse first;
            lazy_parse(data_, table_, start, end, first);
            blocks = split_blocks(first, start);
        }
        for (Block& b : blocks) improve(b, passes);
        return blocks;
    }

    // The blocks `parse` (of the bytes from `begin` on) is best split into,
    // each with its part of the parse and what that costs.
    std::vector<Block> split_blocks(const Parse& parse, std::size_t begin) {
        std::vector<std::size_t> points;
        {
            const RangeBits r(parse);
            points = split_points(r, parse.size(), tuning_.max_blocks);
        }
        std::vector<Block> blocks;
        std::size_t symbol = 0;
        for (std::size_t i = 0; i <= points.size(); ++i) {
            const std::size_t next = i == points.size() ? parse.size() : points[i];
            std::size_t bytes = 0;
            for (std::size_t k = symbol; k < next; ++k)
                bytes += parse[k].distance ? parse[k].litlen : 1;
            Block b{begin,
                    begin + bytes,
                    Parse(parse.begin() + static_cast<long>(symbol),
                          parse.begin() + static_cast<long>(next)),
                    {}};
            b.cost = prices_.price(b.parse);
            blocks.push_back(std::move(b));
            begin += bytes;
            symbol = next;
        }
        return blocks;
    }

    // Parses `b` again `passes` times, each under costs from the parse
    // before (the first from its own parse), then under the code lengths of
    // its trees, and keeps the parse of fewest bits.
    void improve(Block& b, int passes) {
        DeflateHistogram start;
        start.add(b.parse);
        Statistics stats = statistics_of(start);
        Statistics best_stats = stats, last_stats;
        uint64_t last_bits = 0;
        bool shaken = false;
        Parse& trial = trial_;
        for (int pass = 0; pass < passes; ++pass) {
            parser_.parse(data_, table_, b.begin, b.end, entropy_costs(stats), trial);
            DeflateHistogram h;
            h.add(trial);
            const Pricing cost = prices_.price(h);
            const uint64_t bits = cost.bits;
            last_stats = stats;
            stats = statistics_of(h);
            if (bits < b.cost.bits) {
                b.cost = cost;
                std::swap(b.parse, trial);
                best_stats = last_stats;
            }
            if (shaken) {
                // Half the counts of the pass before slow the statistics
                // down, so that they settle lower once shaken.
                for (std::size_t c = 0; c < stats.litlen.size(); ++c)
                    stats.litlen[c] += 0.5 * last_stats.litlen[c];
                for (std::size_t c = 0; c < stats.distance.size(); ++c)
                    stats.distance[c] += 0.5 * last_stats.distance[c];
            }
            if (pass > passes_before_shaking && bits == last_bits) {
                stats = best_stats;
                shaker_.shake(stats.litlen);
                shaker_.shake(stats.distance);
                stats.litlen[deflate_end_of_block] = 1;
                shaken = true;
            }
            last_bits = bits;
        }
        refine_under_trees(b);
    }

    // Splits the parse of `blocks` anew and, when that gives fewer bits,
    // parses the new blocks again. False when it gained nothing (`blocks`
    // unchanged).
    bool resplit(std::vector<Block>& blocks, int passes) {
        uint64_t total = 0;
        for (const Block& b : blocks) total += b.cost.bits;
        std::vector<Block> fresh;
        {
            Parse whole;
            for (const Block& b : blocks) whole.insert(whole.end(), b.parse.begin(), b.parse.end());
            fresh = split_blocks(whole, blocks.front().begin);
        }
        uint64_t fresh_total = 0;
        for (Block& b : fresh) {
            improve(b, passes);
            fresh_total += b.cost.bits;
        }
        if (fresh_total >= total) return false;
        blocks = std::move(fresh);
        return true;
    }

    // Parses `b` under the code lengths of its own trees while that gives
    // fewer bits.
    void refine_under_trees(Block& b) {
        Parse& trial = trial_;
        for (int pass = 0; pass < tuning_.tree_passes; ++pass) {
            parser_.parse(data_, table_, b.begin, b.end, tree_costs(b.cost.trees), trial);
            const Pricing cost = prices_.price(trial);
            if (cost.bits >= b.cost.bits) break;
            b.cost = cost;
            std::swap(b.parse, trial);
        }
    }

    // Writes `b` as the kind of block that takes the fewest bits here: its
    // parse with its own trees, a parse made for the fixed trees, or stored.
    void write_block(const Block& b, bool final, BitWriter& out) {
        const uint64_t dynamic = b.cost.dynamic_bits;
        Parse& fixed_parse = trial_;
        parser_.parse(data_, table_, b.begin, b.end, tree_costs(deflate_fixed_trees()),
                      fixed_parse);
        DeflateHistogram fh;
        fh.add(fixed_parse);
        const uint64_t fixed = deflate_fixed_bits(fh);
        const uint64_t stored = deflate_stored_bits(b.end - b.begin, out.bit_count());
        if (stored < dynamic && stored <= fixed) {
            deflate_write_stored(out, {data_ + b.begin, b.end - b.begin}, final);
        } else if (fixed <= dynamic) {
            deflate_write_fixed(out, fixed_parse, final);
        } else {
            deflate_write_dynamic(out, b.cost.trees, b.parse, final);
        }
    }

    const DeflateTuning& tuning_;
    const uint8_t* data_ = nullptr;
    DeflateMatchTable table_;
    OptimalParser parser_;
    Parse trial_;  // the parse of the pass under way
    Shaker shaker_;
    PriceCache prices_;
};

}  // namespace

Status deflate_encode(ByteSource& in, ByteSink& out, const DeflateTuning& tuning) {
    MasterBlocks input(in, tuning.master_block_bytes);
    BitWriter writer(out);
    MasterBlockEncoder encoder(tuning);
    while (input.next()) {
        if (!encoder.encode(input.buffer(), input.start(), input.last(), writer))
            return Status::output_full;
    }
    if (input.failed()) return Status::read_failed;
    return writer.finish() ? Status::ok : Status::output_full;
}

}  // namespace codec
