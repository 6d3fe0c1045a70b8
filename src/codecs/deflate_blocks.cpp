#include "codecs/deflate_blocks.h"

#include <algorithm>
#include <cassert>

extern "C" {
#include <zopfli/katajainen.h>
}

namespace codec {

namespace {

constexpr int max_code_bits = 15;
constexpr int code_length_codes = 19;
constexpr int max_code_length_bits = 7;
constexpr int repeat_code = 16, short_zeros_code = 17, long_zeros_code = 18;
// The order in which the header sends the lengths of the code-length codes.
constexpr int code_length_order[code_length_codes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr int first_length_code = 257;

constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length code of every match length, less 257.
constexpr std::array<uint8_t, deflate_max_match + 1> length_codes = [] {
    std::array<uint8_t, deflate_max_match + 1> codes{};
    int code = 0;
    for (uint32_t length = deflate_min_match; length <= deflate_max_match; ++length) {
        while (code + 1 < 29 && length_base[code + 1] <= length) ++code;
        codes[length] = static_cast<uint8_t>(code);
    }
    return codes;
}();

// The extra bits of every literal/length code and of every distance code,
// looked up where every code of a tree is weighed.
constexpr std::array<uint8_t, deflate_litlen_codes> litlen_extra = [] {
    std::array<uint8_t, deflate_litlen_codes> extra{};
    for (int c = first_length_code + 1; c < first_length_code + 29; ++c)
        extra[static_cast<std::size_t>(c)] = length_extra[c - first_length_code];
    return extra;
}();
constexpr std::array<uint8_t, deflate_distance_codes> distance_extra = [] {
    std::array<uint8_t, deflate_distance_codes> extra{};
    for (int c = 4; c < deflate_distance_codes; ++c)
        extra[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c / 2 - 1);
    return extra;
}();

uint32_t distance_base(int code) {
    if (code < 4) return static_cast<uint32_t>(code) + 1;
    return ((2u | (static_cast<uint32_t>(code) & 1u)) << deflate_distance_extra_bits(code)) + 1;
}

// Codes for `lengths` as the format assigns them (shorter first, then in
// symbol order), bit-reversed so that they go out lowest bit first.
template <std::size_t n>
std::array<uint16_t, n> make_codes(const std::array<uint8_t, n>& lengths) {
    uint32_t count[max_code_bits + 1] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[max_code_bits + 1] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= max_code_bits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::array<uint16_t, n> codes{};
    for (std::size_t s = 0; s < n; ++s) {
        const int l = lengths[s];
        if (l == 0) continue;
        const uint32_t c = next[l]++;
        uint32_t reversed = 0;
        for (int i = 0; i < l; ++i) reversed |= ((c >> i) & 1u) << (l - 1 - i);
        codes[s] = static_cast<uint16_t>(reversed);
    }
    return codes;
}

// Puts the `m` entries of `order` (indexes of `counts`, increasing) in
// order of increasing count, equal counts keeping their order. Each count
// is sorted with its index as one number, so that a comparison is one
// instruction and reads no table (speed only).
template <std::size_t n, typename Count>
void sort_by_count(const Count* counts, uint16_t* order, int m) {
    assert(m <= static_cast<int>(n));
    uint64_t keys[n];
    for (int i = 0; i < m; ++i) {
        const uint64_t count = counts[order[i]];
        assert(count < uint64_t{1} << 48);
        keys[i] = count << 16 | order[i];
    }
    std::sort(keys, keys + m);
    for (int i = 0; i < m; ++i) order[i] = static_cast<uint16_t>(keys[i]);
}

// Lengths of an optimal code for `weights`, sorted in increasing order, in
// place (the lengths come out in decreasing order): parents are set left to
// right, then the depths of the inner nodes and of the leaves right to left.
// Needs two weights or more.
void minimum_redundancy_lengths(uint64_t* a, int n) {
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<uint64_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<uint64_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1, used = 0, depth = 0;
    int root_at = n - 2, next = n - 1;
    while (available > 0) {
        while (root_at >= 0 && a[root_at] == static_cast<uint64_t>(depth)) {
            ++used;
            --root_at;
        }
        while (available > used) {
            a[next--] = static_cast<uint64_t>(depth);
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

template <std::size_t n>
void code_lengths(const std::array<std::size_t, n>& counts, int max_bits,
                  std::array<uint8_t, n>& lengths);

// The lengths of code_lengths() for counts of fewer than two symbols: the
// first unused symbols get a count of 1 until two are used. Kept out of
// code_lengths(), whose frame the copy of the counts would double (speed
// only).
template <std::size_t n>
[[gnu::noinline]] void code_lengths_of_one(const std::array<std::size_t, n>& given, int max_bits,
                                           std::array<uint8_t, n>& lengths) {
    std::array<std::size_t, n> patched = given;
    int used = 0;
    for (std::size_t c : given) used += c != 0;
    for (std::size_t s = 0; used < 2 && s < n; ++s) {
        if (patched[s] == 0) {
            patched[s] = 1;
            ++used;
        }
    }
    code_lengths(patched, max_bits, lengths);
}

// zopfli's package-merge: the optimal lengths of at most `max_bits`.
template <std::size_t n>
[[gnu::noinline]] void limited_code_lengths(const std::array<std::size_t, n>& counts, int max_bits,
                                            std::array<uint8_t, n>& lengths) {
    unsigned bits[n];
    const int error =
        ZopfliLengthLimitedCodeLengths(counts.data(), static_cast<int>(n), max_bits, bits);
    assert(error == 0);
    (void)error;
    for (std::size_t s = 0; s < n; ++s) lengths[s] = static_cast<uint8_t>(bits[s]);
}

// Optimal lengths of at most `max_bits` for `counts`. A code of a single
// symbol gets a second one, so that every code is complete: the DOS
// inflaters reject incomplete codes. Where the optimal code is too deep,
// zopfli's package-merge gives the optimal one within the limit.
template <std::size_t n>
void code_lengths(const std::array<std::size_t, n>& counts, int max_bits,
                  std::array<uint8_t, n>& lengths) {
    uint16_t order[n];
    int m = 0;
    for (std::size_t s = 0; s < n; ++s) {
        order[m] = static_cast<uint16_t>(s);
        m += counts[s] != 0;
    }
    if (m < 2) {
        code_lengths_of_one(counts, max_bits, lengths);
        return;
    }
    sort_by_count<n>(counts.data(), order, m);
    uint64_t depth[n];
    for (int i = 0; i < m; ++i) depth[i] = counts[order[i]];
    minimum_redundancy_lengths(depth, m);
    if (static_cast<int>(depth[0]) > max_bits) {
        limited_code_lengths(counts, max_bits, lengths);
        return;
    }
    lengths.fill(0);
    for (int i = 0; i < m; ++i) lengths[order[i]] = static_cast<uint8_t>(depth[i]);
}

// Gives the distance tree a second code (or two codes) when it has fewer:
// zlib's encoder and the inflaters of the PKZIP 2 line agree on at least two
// distance codes in every dynamic block. Two codes of one bit make the code
// complete.
void keep_two_distance_codes(std::array<uint8_t, deflate_distance_codes>& lengths) {
    int used = 0;
    for (int c = 0; c < 30; ++c) used += lengths[static_cast<std::size_t>(c)] != 0;
    if (used == 0) {
        lengths[0] = lengths[1] = 1;
    } else if (used == 1) {
        lengths[lengths[0] != 0 ? 1 : 0] = 1;
    }
}

// The run codes a header uses: 16 (repeat the previous length), 17 and 18
// (runs of zeros).
struct RunCodes {
    bool repeat = true, short_zeros = true, long_zeros = true;
};

RunCodes run_codes_of(const DeflateTrees& t) {
    return {t.use_repeat, t.use_short_zeros, t.use_long_zeros};
}

// The codes of the header that send `run` lengths of `value` in a row,
// through `emit(code, extra_value)`.
template <typename Emit>
void run_length_codes(uint8_t value, int run, RunCodes r, Emit&& emit) {
    if (value == 0) {
        while (r.long_zeros && run >= 11) {
            const int part = std::min(run, 138);
            emit(long_zeros_code, part - 11);
            run -= part;
        }
        while (r.short_zeros && run >= 3) {
            const int part = std::min(run, 10);
            emit(short_zeros_code, part - 3);
            run -= part;
        }
    } else {
        emit(value, 0);
        --run;
        while (r.repeat && run >= 3) {
            const int part = std::min(run, 6);
            emit(repeat_code, part - 3);
            run -= part;
        }
    }
    for (; run > 0; --run) emit(value, 0);
}

// A run of equal code lengths in the header.
struct LengthRun {
    uint8_t value;
    uint16_t count;
};

// The extra bits after each code of the code-length alphabet.
constexpr uint8_t run_code_extra[code_length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 2, 3, 7};

int extra_bits_of_run_code(int code) {
    return run_code_extra[code];
}

int litlen_count(const DeflateTrees& t) {
    int n = deflate_litlen_codes;
    while (n > first_length_code && t.litlen_lengths[static_cast<std::size_t>(n - 1)] == 0) --n;
    return n;
}

int distance_count(const DeflateTrees& t) {
    int n = deflate_distance_codes;
    while (n > 1 && t.distance_lengths[static_cast<std::size_t>(n - 1)] == 0) --n;
    return n;
}

// The code-length codes of the header of `t` (with its run codes chosen),
// their lengths, and how many of those lengths the header sends.
struct HeaderCode {
    std::array<uint8_t, code_length_codes> lengths{};
    int sent = 4;
    uint32_t bits = 0;
};

// How often a header sends each code of the code-length alphabet, and the
// extra bits of its run codes.
struct HeaderCounts {
    std::array<std::size_t, code_length_codes> counts{};
    uint32_t extra = 0;

    void add(int code) {
        ++counts[static_cast<std::size_t>(code)];
        extra += run_code_extra[code];
    }
    HeaderCounts operator+(const HeaderCounts& other) const {
        HeaderCounts sum;
        for (std::size_t c = 0; c < counts.size(); ++c) sum.counts[c] = counts[c] + other.counts[c];
        sum.extra = extra + other.extra;
        return sum;
    }
};

constexpr int max_length_runs = deflate_litlen_codes + deflate_distance_codes;

// The runs of the code lengths the header of `t` sends: those of the
// literal/length tree, then those of the distance tree. A run never reaches
// from one tree into the other, as the encoders of the DOS era wrote them.
int length_runs(const DeflateTrees& t, LengthRun* runs) {
    int n = 0;
    auto split = [&](const uint8_t* lengths, int count) {
        for (int i = 0; i < count;) {
            int run = 1;
            while (i + run < count && lengths[i + run] == lengths[i]) ++run;
            runs[n++] = {lengths[i], static_cast<uint16_t>(run)};
            i += run;
        }
    };
    split(t.litlen_lengths.data(), litlen_count(t));
    split(t.distance_lengths.data(), distance_count(t));
    return n;
}

// The header code that sends the code-length codes counted in `c`.
HeaderCode header_from_counts(const HeaderCounts& c) {
    HeaderCode h;
    code_lengths(c.counts, max_code_length_bits, h.lengths);
    h.sent = code_length_codes;
    while (h.sent > 4 && h.lengths[static_cast<std::size_t>(code_length_order[h.sent - 1])] == 0) {
        --h.sent;
    }
    h.bits = 5 + 5 + 4 + 3 * static_cast<uint32_t>(h.sent) + c.extra;
    for (std::size_t code = 0; code < code_length_codes; ++code)
        h.bits += static_cast<uint32_t>(c.counts[code] * h.lengths[code]);
    return h;
}

// The header code of the runs of `t` sent with its run codes.
HeaderCode header_code(const DeflateTrees& t) {
    LengthRun runs[max_length_runs];
    const int n = length_runs(t, runs);
    HeaderCounts counts;
    auto count = [&](int code, int) { counts.add(code); };
    for (int i = 0; i < n; ++i)
        run_length_codes(runs[i].value, runs[i].count, run_codes_of(t), count);
    return header_from_counts(counts);
}

// Chooses the run codes that make the header of `t` shortest and sets its
// size.
void choose_header(DeflateTrees& t) {
    LengthRun runs[max_length_runs];
    const int n = length_runs(t, runs);
    // A run code no run is long enough for changes nothing: it is left on.
    bool repeats = false, short_zeros = false, long_zeros = false;
    // The runs of zeros are sent alike whatever the repeat code, the other
    // runs alike whatever the codes of zeros: each part is counted once for
    // each choice of its own codes, zeros[choice >> 1] and others[choice & 1]
    // (speed only).
    HeaderCounts zeros[4], others[2];
    for (int i = 0; i < n; ++i) {
        const LengthRun r = runs[i];
        repeats |= r.value != 0 && r.count >= 4;
        short_zeros |= r.value == 0 && r.count >= 3;
        long_zeros |= r.value == 0 && r.count >= 11;
        if (r.value == 0) {
            for (int z = 0; z < 4; ++z) {
                run_length_codes(0, r.count, {true, (z & 1) != 0, (z & 2) != 0},
                                 [&](int code, int) { zeros[z].add(code); });
            }
        } else {
            for (int o = 0; o < 2; ++o) {
                run_length_codes(r.value, r.count, {o != 0, true, true},
                                 [&](int code, int) { others[o].add(code); });
            }
        }
    }
    uint32_t best = UINT32_MAX;
    int best_choice = 7;
    for (int choice = 0; choice < 8; ++choice) {
        const bool repeat = choice & 1, short_zero = choice & 2, long_zero = choice & 4;
        if ((!repeats && !repeat) || (!short_zeros && !short_zero) || (!long_zeros && !long_zero))
            continue;
        const HeaderCounts counts = zeros[choice >> 1] + others[choice & 1];
        const uint32_t bits = header_from_counts(counts).bits;
        if (bits < best) {
            best = bits;
            best_choice = choice;
        }
    }
    t.use_repeat = best_choice & 1;
    t.use_short_zeros = best_choice & 2;
    t.use_long_zeros = best_choice & 4;
    t.header_bits = best;
}

uint64_t symbol_bits(const DeflateHistogram& h, const DeflateTrees& t) {
    uint64_t bits = t.litlen_lengths[deflate_end_of_block];
    for (std::size_t c = 0; c < deflate_litlen_codes; ++c)
        bits += uint64_t{h.litlen[c]} * (t.litlen_lengths[c] + litlen_extra[c]);
    for (std::size_t c = 0; c < 30; ++c)
        bits += uint64_t{h.distance[c]} * (t.distance_lengths[c] + distance_extra[c]);
    return bits;
}

// Counts evened out over stretches of nearly equal counts, so that the
// lengths they give come in runs the header sends with fewer codes. Only
// the codes up to the last used one change, and a stretch of unused codes
// stays unused.
template <std::size_t n>
std::array<std::size_t, n> evened_for_runs(std::array<std::size_t, n> counts) {
    std::size_t used = n;
    while (used > 0 && counts[used - 1] == 0) --used;
    if (used == 0) return counts;
    // Stretches that already make runs the header codes well are kept: 5 or
    // more unused codes, or 7 or more equal counts.
    std::array<bool, n> keep{};
    for (std::size_t i = 0; i < used;) {
        std::size_t j = i;
        while (j < used && counts[j] == counts[i]) ++j;
        if ((counts[i] == 0 && j - i >= 5) || (counts[i] != 0 && j - i >= 7)) {
            std::fill(keep.begin() + static_cast<long>(i), keep.begin() + static_cast<long>(j),
                      true);
        }
        i = j;
    }
    // Elsewhere, a stretch of counts within 4 of where it started gets
    // their mean.
    std::size_t begin = 0, sum = 0;
    std::size_t level = counts[0];
    for (std::size_t i = 0; i <= used; ++i) {
        const bool ends = i == used || keep[i] ||
                          (counts[i] > level ? counts[i] - level : level - counts[i]) >= 4;
        if (ends) {
            const std::size_t stretch = i - begin;
            if (stretch >= 4 || (stretch >= 3 && sum == 0)) {
                std::size_t mean =
                    sum == 0 ? 0 : std::max<std::size_t>(1, (sum + stretch / 2) / stretch);
                std::fill(counts.begin() + static_cast<long>(begin),
                          counts.begin() + static_cast<long>(i), mean);
            }
            begin = i;
            sum = 0;
            if (i + 3 < used) {
                level = (counts[i] + counts[i + 1] + counts[i + 2] + counts[i + 3] + 2) / 4;
            } else if (i < used) {
                level = counts[i];
            }
        }
        if (i < used) sum += counts[i];
    }
    return counts;
}

// The trees made from `litlen` and `distance` counts (which may differ
// from those of the block), with the header of fewest bits, or with every
// run code when not `choose`.
DeflateTrees trees_from_counts(const std::array<std::size_t, deflate_litlen_codes>& litlen,
                               const std::array<std::size_t, deflate_distance_codes>& distance,
                               bool choose = true) {
    DeflateTrees t;
    code_lengths(litlen, max_code_bits, t.litlen_lengths);
    std::array<std::size_t, deflate_distance_codes> d = distance;
    d[30] = d[31] = 0;
    // A tree of no distance codes is made by the rule below, not here.
    int used = 0;
    for (std::size_t c : d) used += c != 0;
    if (used == 0) {
        t.distance_lengths.fill(0);
    } else {
        code_lengths(d, max_code_bits, t.distance_lengths);
    }
    keep_two_distance_codes(t.distance_lengths);
    if (choose) {
        choose_header(t);
    } else {
        t.header_bits = header_code(t).bits;
    }
    return t;
}

void copy_counts(const DeflateHistogram& h, std::array<std::size_t, deflate_litlen_codes>& litlen,
                 std::array<std::size_t, deflate_distance_codes>& distance) {
    for (std::size_t c = 0; c < litlen.size(); ++c) litlen[c] = h.litlen[c];
    for (std::size_t c = 0; c < distance.size(); ++c) distance[c] = h.distance[c];
    litlen[deflate_end_of_block] = 1;
}

}  // namespace

int deflate_length_code(uint32_t length) {
    assert(length >= deflate_min_match && length <= deflate_max_match);
    return first_length_code + length_codes[length];
}

int deflate_distance_code(uint32_t distance) {
    assert(distance >= 1 && distance <= deflate_window_bytes);
    const uint32_t x = distance - 1;
    if (x < 4) return static_cast<int>(x);
    const int top = 31 - __builtin_clz(x);
    return 2 * top + static_cast<int>((x >> (top - 1)) & 1u);
}

int deflate_litlen_extra_bits(int code) {
    return litlen_extra[static_cast<std::size_t>(code)];
}

int deflate_distance_extra_bits(int code) {
    return distance_extra[static_cast<std::size_t>(code)];
}

DeflateTrees deflate_best_trees(const DeflateHistogram& h, uint64_t& bits) {
    std::array<std::size_t, deflate_litlen_codes> litlen;
    std::array<std::size_t, deflate_distance_codes> distance;
    copy_counts(h, litlen, distance);
    DeflateTrees best = trees_from_counts(litlen, distance);
    bits = 3 + best.header_bits + symbol_bits(h, best);
    // Counts evened for runs make a shorter header, sometimes at a cost in
    // the symbols smaller than the header saves.
    const std::array<std::size_t, deflate_litlen_codes> evened_litlen = evened_for_runs(litlen);
    const std::array<std::size_t, deflate_distance_codes> evened_distance =
        evened_for_runs(distance);
    if (evened_litlen == litlen && evened_distance == distance) return best;
    DeflateTrees evened = trees_from_counts(evened_litlen, evened_distance);
    const uint64_t evened_bits = 3 + evened.header_bits + symbol_bits(h, evened);
    if (evened_bits < bits) {
        bits = evened_bits;
        best = evened;
    }
    return best;
}

namespace {

// The used codes of one tree of a block, in code order, for estimates that
// go through the used codes only (a small block uses few of the 288).
template <std::size_t n>
struct UsedCodes {
    std::array<uint16_t, n> code;
    std::array<uint32_t, n> count;   // what the lengths are made from
    std::array<uint32_t, n> occurs;  // in the block
    std::array<uint8_t, n> length;
    int used = 0;

    // Takes the codes of `c`, with the end of block (when `end_of_block` is
    // not -1) counted once, and a code of count 1 added where fewer than two
    // occur, as code_lengths() adds it.
    void gather(DeflateCodeCounts c, int end_of_block) {
        assert(c.codes.size() == c.counts.size() && c.codes.size() < code.size());
        used = 0;
        std::size_t i = 0;
        if (end_of_block >= 0) {
            for (; i < c.codes.size() && c.codes[i] < end_of_block; ++i)
                take(c.codes[i], c.counts[i]);
            take(end_of_block, 1);
        }
        for (; i < c.codes.size(); ++i) take(c.codes[i], c.counts[i]);
        for (int k = 0, missing = 2 - used; missing > 0; ++k) {
            int at = 0;
            while (at < used && code[static_cast<std::size_t>(at)] < k) ++at;
            if (at < used && code[static_cast<std::size_t>(at)] == k) continue;
            for (int j = used; j > at; --j) {
                code[static_cast<std::size_t>(j)] = code[static_cast<std::size_t>(j - 1)];
                count[static_cast<std::size_t>(j)] = count[static_cast<std::size_t>(j - 1)];
                occurs[static_cast<std::size_t>(j)] = occurs[static_cast<std::size_t>(j - 1)];
            }
            code[static_cast<std::size_t>(at)] = static_cast<uint16_t>(k);
            count[static_cast<std::size_t>(at)] = 1;
            occurs[static_cast<std::size_t>(at)] = 0;
            ++used;
            --missing;
        }
    }

    void take(int c, uint32_t k) {
        assert(k != 0);
        code[static_cast<std::size_t>(used)] = static_cast<uint16_t>(c);
        count[static_cast<std::size_t>(used)] = k;
        occurs[static_cast<std::size_t>(used++)] = k;
    }

    // The lengths code_lengths() gives them; false when they would be
    // longer than 15 bits.
    bool make_lengths() {
        uint16_t order[n];
        for (int i = 0; i < used; ++i) order[i] = static_cast<uint16_t>(i);
        sort_by_count<n>(count.data(), order, used);
        uint64_t depth[n];
        for (int i = 0; i < used; ++i) depth[i] = count[order[i]];
        minimum_redundancy_lengths(depth, used);
        if (depth[0] > static_cast<uint64_t>(max_code_bits)) return false;
        for (int i = 0; i < used; ++i) length[order[i]] = static_cast<uint8_t>(depth[i]);
        return true;
    }

    // Counts the header codes that send the lengths of codes 0 to
    // `sequence` - 1, every run code used.
    template <typename Count>
    void count_header_codes(int sequence, Count&& count) const {
        int next = 0;  // the first code not yet sent
        uint8_t value = 0;
        int run = 0;
        auto flush = [&] {
            if (run > 0) run_length_codes(value, run, RunCodes{}, count);
            run = 0;
        };
        for (int i = 0; i < used; ++i) {
            const int c = code[static_cast<std::size_t>(i)];
            if (c > next) {
                flush();
                value = 0;
                run = c - next;
                flush();
            }
            const uint8_t l = length[static_cast<std::size_t>(i)];
            if (run > 0 && l != value) flush();
            value = l;
            ++run;
            next = c + 1;
        }
        flush();
        if (sequence > next) {
            value = 0;
            run = sequence - next;
            flush();
        }
    }
};

}  // namespace

namespace {

// The estimate where a code would be longer than 15 bits: the trees made
// within the limit. Kept out of the estimate's frame, which it would make
// several times larger for a case that is rare (speed only).
[[gnu::noinline]] uint64_t estimate_with_limited_lengths(DeflateCodeCounts litlen,
                                                         DeflateCodeCounts distance) {
    DeflateHistogram h;
    for (std::size_t i = 0; i < litlen.codes.size(); ++i)
        h.litlen[litlen.codes[i]] = litlen.counts[i];
    for (std::size_t i = 0; i < distance.codes.size(); ++i)
        h.distance[distance.codes[i]] = distance.counts[i];
    std::array<std::size_t, deflate_litlen_codes> l;
    std::array<std::size_t, deflate_distance_codes> d;
    copy_counts(h, l, d);
    const DeflateTrees t = trees_from_counts(l, d, false);
    return 3 + t.header_bits + symbol_bits(h, t);
}

}  // namespace

uint64_t deflate_estimate_bits(DeflateCodeCounts litlen_counts, DeflateCodeCounts distance_counts) {
    UsedCodes<deflate_litlen_codes> litlen;
    UsedCodes<deflate_distance_codes> distance;
    litlen.gather(litlen_counts, deflate_end_of_block);
    distance.gather(distance_counts, -1);
    if (!litlen.make_lengths() || !distance.make_lengths())
        return estimate_with_limited_lengths(litlen_counts, distance_counts);
    uint64_t bits = 3;
    for (int i = 0; i < litlen.used; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        bits += uint64_t{litlen.occurs[k]} * (litlen.length[k] + litlen_extra[litlen.code[k]]);
    }
    for (int i = 0; i < distance.used; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        bits +=
            uint64_t{distance.occurs[k]} * (distance.length[k] + distance_extra[distance.code[k]]);
    }
    HeaderCounts counts;
    auto count = [&](int code, int) { counts.add(code); };
    litlen.count_header_codes(
        std::max(first_length_code, litlen.code[static_cast<std::size_t>(litlen.used - 1)] + 1),
        count);
    distance.count_header_codes(distance.code[static_cast<std::size_t>(distance.used - 1)] + 1,
                                count);
    return bits + header_from_counts(counts).bits;
}

const DeflateTrees& deflate_fixed_trees() {
    static const DeflateTrees fixed = [] {
        DeflateTrees t;
        for (int c = 0; c < deflate_litlen_codes; ++c) {
            t.litlen_lengths[static_cast<std::size_t>(c)] = c < 144   ? 8
                                                            : c < 256 ? 9
                                                            : c < 280 ? 7
                                                                      : 8;
        }
        t.distance_lengths.fill(5);
        return t;
    }();
    return fixed;
}

uint64_t deflate_fixed_bits(const DeflateHistogram& h) {
    return 3 + symbol_bits(h, deflate_fixed_trees());
}

uint64_t deflate_stored_bits(std::size_t bytes, uint64_t bit_position) {
    uint64_t bits = 0;
    do {
        const std::size_t part = std::min(bytes, deflate_max_stored_bytes);
        const uint64_t header_end = bit_position + bits + 3;
        bits += 3 + (8 - header_end % 8) % 8 + 32 + 8 * uint64_t{part};
        bytes -= part;
    } while (bytes > 0);
    return bits;
}

void deflate_write_stored(BitWriter& out, std::span<const uint8_t> bytes, bool final) {
    do {
        const std::size_t part = std::min(bytes.size(), deflate_max_stored_bytes);
        const bool last = part == bytes.size();
        out.put(final && last ? 1 : 0, 1);
        out.put(0, 2);
        out.put(0, static_cast<int>((8 - out.bit_count() % 8) % 8));
        out.put(static_cast<uint32_t>(part), 16);
        out.put(static_cast<uint32_t>(~part) & 0xFFFFu, 16);
        for (std::size_t i = 0; i < part; ++i) out.put(bytes[i], 8);
        bytes = bytes.subspan(part);
    } while (!bytes.empty());
}

namespace {

void write_symbols(BitWriter& out, const DeflateTrees& t, std::span<const DeflateSymbol> symbols) {
    const std::array<uint16_t, deflate_litlen_codes> litlen = make_codes(t.litlen_lengths);
    const std::array<uint16_t, deflate_distance_codes> distance = make_codes(t.distance_lengths);
    for (DeflateSymbol s : symbols) {
        if (s.distance == 0) {
            out.put(litlen[s.litlen], t.litlen_lengths[s.litlen]);
            continue;
        }
        const int lc = deflate_length_code(s.litlen);
        const std::size_t l = static_cast<std::size_t>(lc);
        assert(t.litlen_lengths[l] != 0);
        out.put(litlen[l], t.litlen_lengths[l]);
        out.put(s.litlen - length_base[lc - first_length_code], deflate_litlen_extra_bits(lc));
        const int dc = deflate_distance_code(s.distance);
        const std::size_t d = static_cast<std::size_t>(dc);
        assert(t.distance_lengths[d] != 0);
        out.put(distance[d], t.distance_lengths[d]);
        out.put(s.distance - distance_base(dc), deflate_distance_extra_bits(dc));
    }
    out.put(litlen[deflate_end_of_block], t.litlen_lengths[deflate_end_of_block]);
}

}  // namespace

void deflate_write_fixed(BitWriter& out, std::span<const DeflateSymbol> symbols, bool final) {
    out.put(final ? 1 : 0, 1);
    out.put(1, 2);
    write_symbols(out, deflate_fixed_trees(), symbols);
}

void deflate_write_dynamic(BitWriter& out, const DeflateTrees& t,
                           std::span<const DeflateSymbol> symbols, bool final) {
    out.put(final ? 1 : 0, 1);
    out.put(2, 2);
    const int litlens = litlen_count(t);
    const int distances = distance_count(t);
    const HeaderCode h = header_code(t);
    out.put(static_cast<uint32_t>(litlens - first_length_code), 5);
    out.put(static_cast<uint32_t>(distances - 1), 5);
    out.put(static_cast<uint32_t>(h.sent - 4), 4);
    for (int i = 0; i < h.sent; ++i)
        out.put(h.lengths[static_cast<std::size_t>(code_length_order[i])], 3);
    const std::array<uint16_t, code_length_codes> codes = make_codes(h.lengths);
    auto put = [&](int code, int extra) {
        const std::size_t c = static_cast<std::size_t>(code);
        out.put(codes[c], h.lengths[c]);
        out.put(static_cast<uint32_t>(extra), extra_bits_of_run_code(code));
    };
    LengthRun runs[max_length_runs];
    const int n = length_runs(t, runs);
    for (int i = 0; i < n; ++i)
        run_length_codes(runs[i].value, runs[i].count, run_codes_of(t), put);
    write_symbols(out, t, symbols);
}

}  // namespace codec
