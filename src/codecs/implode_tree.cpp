#include "codecs/implode_tree.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace codec {

bool read_implode_tree(BitReader& in, int count, std::vector<uint8_t>& lengths) {
    lengths.clear();
    int runs = static_cast<int>(in.get(8)) + 1;
    for (int i = 0; i < runs; ++i) {
        uint32_t run = in.get(8);
        int repeat = static_cast<int>(run >> 4) + 1;
        uint8_t nbits = static_cast<uint8_t>((run & 15) + 1);
        if (static_cast<int>(lengths.size()) + repeat > count) return false;
        lengths.insert(lengths.end(), static_cast<std::size_t>(repeat), nbits);
    }
    return !in.overrun() && static_cast<int>(lengths.size()) == count;
}

std::vector<uint8_t> describe_implode_tree(std::span<const uint8_t> lengths) {
    // First byte: the number of runs - 1, filled in once they are known.
    std::vector<uint8_t> out(1, 0);
    std::size_t i = 0;
    while (i < lengths.size()) {
        std::size_t j = i;
        while (j < lengths.size() && j - i < 16 && lengths[j] == lengths[i]) ++j;
        assert(lengths[i] >= 1 && lengths[i] <= 16);
        out.push_back(static_cast<uint8_t>((j - i - 1) << 4 | (lengths[i] - 1u)));
        i = j;
    }
    assert(out.size() >= 2 && out.size() <= 257);
    out[0] = static_cast<uint8_t>(out.size() - 2);
    return out;
}

uint32_t implode_kraft_units(std::span<const uint8_t> lengths) {
    uint32_t units = 0;
    for (uint8_t nbits : lengths) units += 1u << (16 - nbits);
    return units;
}

bool assign_implode_codes(std::span<const uint8_t> lengths, std::vector<uint16_t>& codes) {
    codes.assign(lengths.size(), 0);
    if (implode_kraft_units(lengths) > 65536u) return false;
    std::vector<int> order(lengths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return lengths[static_cast<std::size_t>(a)] < lengths[static_cast<std::size_t>(b)];
    });
    // Walk from the last (longest, highest-numbered) entry to the first.
    uint32_t accumulator = 0;
    uint32_t step = 0;
    int previous = -1;
    for (std::size_t k = order.size(); k-- > 0;) {
        std::size_t s = static_cast<std::size_t>(order[k]);
        accumulator += step;
        if (lengths[s] != previous) {
            step = 1u << (16 - lengths[s]);
            previous = lengths[s];
        }
        if (accumulator > 0xFFFF) return false;
        codes[s] = static_cast<uint16_t>(accumulator >> (16 - lengths[s]));
    }
    return true;
}

bool ImplodeTreeDecoder::build(std::span<const uint8_t> lengths) {
    std::vector<uint16_t> codes;
    int longest = 0;
    for (uint8_t nbits : lengths) {
        if (nbits < 1 || nbits > implode_max_code_bits) return false;
        longest = std::max(longest, static_cast<int>(nbits));
    }
    if (lengths.empty() || lengths.size() > 0xFFFF || !assign_implode_codes(lengths, codes)) return false;
    // The tables are indexed by stream bits, first bit lowest, so each code
    // (first bit most significant) goes in reversed.
    std::vector<uint32_t> reversed(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        uint32_t r = 0;
        for (int i = 0; i < lengths[s]; ++i) r |= ((codes[s] >> i) & 1u) << (lengths[s] - 1 - i);
        reversed[s] = r;
    }
    root_bits_ = std::min(longest, 10);
    root_mask_ = (1u << root_bits_) - 1;
    const uint32_t root_size = 1u << root_bits_;
    table_.assign(root_size, 0);
    // Index bits of the second-level table behind each first-level entry.
    std::vector<uint8_t> sub_bits(root_size, 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] <= root_bits_) continue;
        uint32_t prefix = reversed[s] & root_mask_;
        sub_bits[prefix] = std::max<uint8_t>(sub_bits[prefix], static_cast<uint8_t>(lengths[s] - root_bits_));
    }
    for (uint32_t prefix = 0; prefix < root_size; ++prefix) {
        if (sub_bits[prefix] == 0) continue;
        uint32_t offset = static_cast<uint32_t>(table_.size());
        table_[prefix] = offset | static_cast<uint32_t>(sub_bits[prefix]) << 16 | link_flag;
        table_.resize(table_.size() + (std::size_t{1} << sub_bits[prefix]), 0);
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        int nbits = lengths[s];
        uint32_t entry = static_cast<uint32_t>(s) | static_cast<uint32_t>(nbits) << 16;
        // An incomplete tree may give codes that prefix others; as in one
        // flat table, the later symbol wins where they meet.
        if (nbits <= root_bits_) {
            for (uint32_t index = reversed[s]; index < root_size; index += 1u << nbits) {
                uint32_t link = table_[index];
                if (link & link_flag) {
                    std::fill_n(table_.begin() + (link & 0xFFFF), std::size_t{1} << ((link >> 16) & 0xFF), entry);
                } else {
                    table_[index] = entry;
                }
            }
            continue;
        }
        uint32_t link = table_[reversed[s] & root_mask_];
        uint32_t offset = link & 0xFFFF;
        uint32_t size = 1u << ((link >> 16) & 0xFF);
        for (uint32_t index = reversed[s] >> root_bits_; index < size; index += 1u << (nbits - root_bits_)) {
            table_[offset + index] = entry;
        }
    }
    return true;
}

namespace {

// Package-merge over symbols already in increasing order of weight
// (`by_weight`), with scratch kept between calls; false when no complete
// code fits the bounds.
bool limited_lengths_in_order(std::span<const uint64_t> weights, std::span<const int> by_weight,
                              std::span<const uint8_t> min_bits, std::span<const uint8_t> max_bits,
                              std::vector<uint8_t>& lengths) {
    const std::size_t n = weights.size();
    assert(min_bits.size() == n && max_bits.size() == n && by_weight.size() == n);
    if (n < 2) return false;
    int deepest = 0;
    uint64_t space_min = 0, space_max = 0;  // in units of 2^-16
    for (std::size_t i = 0; i < n; ++i) {
        if (min_bits[i] < 1 || min_bits[i] > max_bits[i] || max_bits[i] > 16) return false;
        deepest = std::max(deepest, static_cast<int>(max_bits[i]));
        space_min += 1u << (16 - max_bits[i]);
        space_max += 1u << (16 - min_bits[i]);
    }
    if (space_min > 65536 || space_max < 65536) return false;

    // Package-merge. Each symbol has one coin per level 1..max_bits; a coin of
    // level l is worth 2^-l of width. A length set is a choice of coins of
    // total width n - 1; the coins above min_bits are compulsory, so they
    // weigh next to nothing.
    constexpr int64_t compulsory = -(int64_t{1} << 50);
    struct Item {
        int64_t weight;
        int symbol;  // >= 0 for a coin, -1 for a package of two items below
    };
    // All levels in one array: level l holds at most n coins and n packages,
    // and an end mark after them; each list of coins ends with one too.
    constexpr int64_t end_mark = INT64_MAX / 4;
    const std::size_t stride = 2 * n + 2;
    thread_local std::vector<Item> items;
    thread_local std::vector<Item> coins;
    items.resize(stride * (static_cast<std::size_t>(deepest) + 2));
    coins.resize(n + 1);
    // The symbols' weights and bounds in the order of their weights, read
    // at every level.
    struct Symbol {
        int64_t weight;
        int symbol;
        uint8_t lo, hi;
    };
    thread_local std::vector<Symbol> sorted;
    sorted.resize(n);
    int highest_lo = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t u = static_cast<std::size_t>(by_weight[k]);
        sorted[k] = {static_cast<int64_t>(weights[u]), by_weight[k], min_bits[u], max_bits[u]};
        highest_lo = std::max(highest_lo, static_cast<int>(min_bits[u]));
    }
    std::size_t level_size[implode_max_code_bits + 2] = {};
    // Level deepest + 1 is empty.
    Item* none = items.data() + stride * static_cast<std::size_t>(deepest + 1);
    none[0] = none[1] = {end_mark, -1};
    for (int level = deepest; level >= 1; --level) {
        // Compulsory coins first, then the others by weight.
        std::size_t ncoins = 0;
        if (level <= highest_lo) {
            for (const Symbol& s : sorted) {
                coins[ncoins] = {compulsory, s.symbol};
                ncoins += level <= s.lo ? 1 : 0;
            }
        }
        for (const Symbol& s : sorted) {
            coins[ncoins] = {s.weight, s.symbol};
            ncoins += s.hi >= level && level > s.lo ? 1 : 0;
        }
        coins[ncoins] = {end_mark, -1};
        // Merge with the packages of pairs of the level below.
        const Item* below = items.data() + stride * static_cast<std::size_t>(level + 1);
        const std::size_t npackages = level_size[level + 1] / 2;
        Item* merged = items.data() + stride * static_cast<std::size_t>(level);
        const std::size_t total = ncoins + npackages;
        std::size_t a = 0, b = 0;
        for (std::size_t k = 0; k < total; ++k) {
            // Past the last package, its weight is the end mark's.
            int64_t package = b < npackages ? below[2 * b].weight + below[2 * b + 1].weight : end_mark;
            bool coin = coins[a].weight <= package;
            merged[k] = coin ? coins[a] : Item{package, -1};
            a += coin ? 1 : 0;
            b += coin ? 0 : 1;
        }
        merged[total] = merged[total + 1] = {end_mark, -1};
        level_size[level] = total;
    }
    lengths.assign(n, 0);
    std::size_t take = 2 * (n - 1);
    for (int level = 1; level <= deepest && take > 0; ++level) {
        const Item* merged = items.data() + stride * static_cast<std::size_t>(level);
        if (take > level_size[level]) return false;
        std::size_t next = 0;
        for (std::size_t k = 0; k < take; ++k) {
            if (merged[k].symbol >= 0) {
                ++lengths[static_cast<std::size_t>(merged[k].symbol)];
            } else {
                next += 2;
            }
        }
        take = next;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (lengths[i] < min_bits[i] || lengths[i] > max_bits[i]) return false;
    }
    return implode_kraft_units(lengths) == 65536u;
}

std::vector<int> increasing_weight_order(std::span<const uint64_t> weights) {
    std::vector<int> by_weight(weights.size());
    std::iota(by_weight.begin(), by_weight.end(), 0);
    std::stable_sort(by_weight.begin(), by_weight.end(), [&](int a, int b) {
        return weights[static_cast<std::size_t>(a)] < weights[static_cast<std::size_t>(b)];
    });
    return by_weight;
}

}  // namespace

std::vector<uint8_t> limited_code_lengths(std::span<const uint64_t> weights, std::span<const uint8_t> min_bits,
                                          std::span<const uint8_t> max_bits) {
    std::vector<uint8_t> lengths;
    if (weights.size() != min_bits.size() || weights.size() != max_bits.size()) return {};
    if (!limited_lengths_in_order(weights, increasing_weight_order(weights), min_bits, max_bits, lengths)) return {};
    return lengths;
}

namespace {

constexpr int long_code_bits = 9;          // codes of this many bits or more sit in the second table
constexpr uint32_t max_long_space = 5120;  // 5/64 of 2^16
constexpr int tree_max_bits = 12;
constexpr int distance_max_bits = 8;

uint64_t weighted_size(std::span<const uint64_t> weights, std::span<const uint8_t> lengths) {
    uint64_t total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) total += weights[i] * lengths[i];
    return total;
}

// The longest code a table decoder with 8-bit tables reads after the leading
// zero bits of `code` (`nbits` long, sent most significant bit first).
int max_bits_after_zeros(uint16_t code, int nbits, ImplodeTreeKind kind) {
    int zeros = 0;
    while (zeros < nbits && ((code >> (nbits - 1 - zeros)) & 1) == 0) ++zeros;
    if (kind == ImplodeTreeKind::literal) return zeros <= 5 ? tree_max_bits : zeros <= 7 ? 14 : implode_max_code_bits;
    return zeros <= 7 ? tree_max_bits : implode_max_code_bits;
}

uint32_t long_space(std::span<const uint8_t> lengths) {
    uint32_t units = 0;
    for (uint8_t nbits : lengths) {
        if (nbits >= long_code_bits) units += 1u << (16 - nbits);
    }
    return units;
}

}  // namespace

bool implode_lengths_readable(std::span<const uint8_t> lengths, ImplodeTreeKind kind) {
    if (lengths.empty() || implode_kraft_units(lengths) != 65536u) return false;
    int longest = 0;
    for (uint8_t nbits : lengths) {
        if (nbits < 1) return false;
        longest = std::max(longest, static_cast<int>(nbits));
    }
    if (kind == ImplodeTreeKind::distance) return longest <= distance_max_bits;
    if (longest < long_code_bits) return false;
    if (long_space(lengths) > max_long_space) return false;
    if (kind == ImplodeTreeKind::literal && lengths.size() > 255 && lengths[255] < long_code_bits) return false;
    if (longest <= tree_max_bits) return true;
    // Codes over 12 bits are read only behind enough leading zero bits.
    std::vector<uint16_t> codes;
    if (!assign_implode_codes(lengths, codes)) return false;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] <= tree_max_bits) continue;
        if (lengths[s] > max_bits_after_zeros(codes[s], lengths[s], kind)) return false;
    }
    return true;
}

std::vector<uint8_t> build_implode_lengths(std::span<const uint64_t> weights, ImplodeTreeKind kind, bool deep_codes) {
    const std::size_t n = weights.size();
    if (kind == ImplodeTreeKind::distance) {
        std::vector<uint8_t> lo(n, 1), hi(n, distance_max_bits);
        return limited_code_lengths(weights, lo, hi);
    }
    // Symbols by weight, heaviest first; ties keep the lower symbol first.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return weights[static_cast<std::size_t>(a)] > weights[static_cast<std::size_t>(b)];
    });
    const bool literal = kind == ImplodeTreeKind::literal;
    const std::vector<int> by_weight = increasing_weight_order(weights);
    std::vector<uint8_t> best;
    uint64_t best_size = UINT64_MAX;
    std::vector<uint8_t> lo(n), hi(n);
    // A split of the symbols by weight: the `deepest` lightest may take
    // codes of up to 16 bits and the `deep` next lightest up to 14 (both
    // sit in the code space behind the most leading zeros); with `split`,
    // the `m` lightest get codes of `first_long` bits or more and the rest
    // at most 8 bits (byte 0xFF always long in a literal tree); without it
    // every other symbol may take 1 to 12 bits.
    struct Split {
        bool split;
        int first_long;
        std::size_t m, deep, deepest;
    };
    // Sizes of the splits tried (UINT64_MAX for one that breaks a rule).
    std::vector<std::pair<Split, uint64_t>> tried;
    // No split does better than the code with every length free from 1 to
    // 16 bits: once one is as small, the search is over.
    uint64_t floor = 0;
    {
        std::vector<uint8_t> free_lo(n, 1), free_hi(n, implode_max_code_bits), free_lengths;
        if (limited_lengths_in_order(weights, by_weight, free_lo, free_hi, free_lengths)) {
            floor = weighted_size(weights, free_lengths);
        }
    }
    auto try_split = [&](const Split& p) -> uint64_t {
        if (best_size == floor) return UINT64_MAX;
        for (const auto& [q, size] : tried) {
            if (q.split == p.split && q.first_long == p.first_long && q.m == p.m && q.deep == p.deep &&
                q.deepest == p.deepest) {
                return size;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t s = static_cast<std::size_t>(order[k]);
            std::size_t rank = n - 1 - k;  // 0 for the lightest
            bool is_long = !p.split || rank < p.m || (literal && s == 255);
            if (p.split) {
                lo[s] = is_long ? static_cast<uint8_t>(p.first_long) : 1;
                hi[s] = is_long ? tree_max_bits : long_code_bits - 1;
            } else {
                lo[s] = 1;
                hi[s] = tree_max_bits;
            }
            if (is_long && rank < p.deepest) {
                hi[s] = implode_max_code_bits;
            } else if (is_long && rank < p.deepest + p.deep) {
                hi[s] = literal ? 14 : tree_max_bits;
            }
        }
        std::vector<uint8_t> lengths;
        if (!limited_lengths_in_order(weights, by_weight, lo, hi, lengths) || !implode_lengths_readable(lengths, kind)) {
            tried.push_back({p, UINT64_MAX});
            return UINT64_MAX;
        }
        uint64_t size = weighted_size(weights, lengths);
        tried.push_back({p, size});
        if (size < best_size) {
            best_size = size;
            best = std::move(lengths);
        }
        return size;
    };
    // Moves one parameter of `p` from its value while the size falls, in
    // ever smaller steps (the size falls and then rises with each of them);
    // leaves the best value in `p`.
    auto descend = [&](Split& p, std::size_t Split::*field, std::size_t from, std::size_t to) {
        uint64_t here = try_split(p);
        for (std::size_t step : {16, 4, 1}) {
            for (int direction : {1, -1}) {
                for (;;) {
                    std::size_t value = p.*field;
                    if (direction > 0 ? value + step > to : value < from + step) break;
                    Split q = p;
                    q.*field = direction > 0 ? value + step : value - step;
                    uint64_t size = try_split(q);
                    if (size >= here) break;
                    here = size;
                    p = q;
                }
            }
        }
        return here;
    };
    const std::size_t max_deepest = deep_codes ? std::min<std::size_t>(n - 1, 256) : 0;
    const std::size_t max_deep = deep_codes && literal ? std::min<std::size_t>(n - 1, 128) : 0;
    std::size_t unused = 0;
    for (uint64_t w : weights) unused += w == 0 ? 1 : 0;
    auto deepen = [&](Split& p) {
        p.deepest = std::min(unused, max_deepest);
        if (!deep_codes) return;
        descend(p, &Split::deepest, 0, max_deepest);
        if (max_deep > 0) descend(p, &Split::deep, 0, max_deep);
        if (p.split) descend(p, &Split::m, 1, n - 1);
    };
    // The plain limited code first, with the lightest symbols deeper. When
    // it keeps the rules, no split below does better: each bounds the
    // lengths more.
    Split plain{false, long_code_bits, 0, 0, 0};
    if (try_split(plain) != UINT64_MAX) {
        deepen(plain);
        return best;
    }
    // Otherwise split the symbols around the 8-bit codes: the number of
    // long codes on a coarse grid, then finer around its best point.
    for (int first_long = long_code_bits; first_long <= tree_max_bits && (first_long == long_code_bits || best.empty());
         ++first_long) {
        Split p{true, first_long, 1, 0, 0};
        uint64_t coarse = UINT64_MAX;
        for (std::size_t m = 1; m < n; m += 16) {
            Split q = p;
            q.m = m;
            uint64_t size = try_split(q);
            if (size < coarse) {
                coarse = size;
                p = q;
            }
        }
        if (coarse != UINT64_MAX) deepen(p);
    }
    return best;
}

void shorten_implode_description(std::span<const uint64_t> weights, std::vector<uint8_t>& lengths,
                                 ImplodeTreeKind kind) {
    const std::size_t n = lengths.size();
    if (n < 2 || weights.size() != n) return;
    constexpr int max_scans = 16;
    std::vector<std::size_t> run_start(n), run_end(n);
    auto index_runs = [&] {
        for (std::size_t x = 0; x < n; ++x) run_start[x] = x > 0 && lengths[x - 1] == lengths[x] ? run_start[x - 1] : x;
        for (std::size_t x = n; x-- > 0;) run_end[x] = x + 1 < n && lengths[x + 1] == lengths[x] ? run_end[x + 1] : x;
    };
    // Changing one length touches only the runs of its neighbours; those
    // runs end where both the old and the new lengths have a break.
    auto from_of = [&](std::size_t x) { return x > 0 ? run_start[x - 1] : 0; };
    auto to_of = [&](std::size_t x) { return x + 1 < n ? run_end[x + 1] : n - 1; };
    // Run bytes gained when symbol x alone takes length `w` (another than
    // its own): its run splits around it, and the runs of `w` beside it join
    // through it.
    auto run_bytes = [](std::size_t count) { return static_cast<int64_t>((count + 15) / 16); };
    auto bytes_change = [&](std::size_t x, uint8_t w) {
        std::size_t left = x - run_start[x], right = run_end[x] - x;
        std::size_t left_w = x > 0 && lengths[x - 1] == w ? x - run_start[x - 1] : 0;
        std::size_t right_w = x + 1 < n && lengths[x + 1] == w ? run_end[x + 1] - x : 0;
        int64_t before = run_bytes(left + 1 + right) + run_bytes(left_w) + run_bytes(right_w);
        int64_t after = run_bytes(left) + run_bytes(right) + run_bytes(left_w + 1 + right_w);
        return after - before;
    };
    auto beside = [&](std::size_t x, uint8_t w) {
        return (x > 0 && lengths[x - 1] == w) || (x + 1 < n && lengths[x + 1] == w);
    };
    // Run bytes of symbols [from, to] with symbol x taken to have length
    // `wx` and y `wy`: the index crosses each run in one step where neither
    // x nor y lies in it.
    auto run_bytes_with = [&](std::size_t from, std::size_t to, std::size_t x, uint8_t wx, std::size_t y,
                              uint8_t wy) {
        auto at = [&](std::size_t q) { return q == x ? wx : q == y ? wy : lengths[q]; };
        int64_t bytes = 0;
        for (std::size_t p = from; p <= to;) {
            const uint8_t w = at(p);
            std::size_t last = p;  // of the run of w from p
            while (last < to && at(last + 1) == w) {
                const std::size_t q = last + 1;
                last = q;
                if (q == x || q == y) continue;
                last = std::min(run_end[q], to);
                if (x > q) last = std::min(last, x - 1);
                if (y > q) last = std::min(last, y - 1);
            }
            bytes += run_bytes(last - p + 1);
            p = last + 1;
        }
        return bytes;
    };
    for (int scan = 0; scan < max_scans; ++scan) {
        bool changed = false;
        index_runs();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (lengths[i] == lengths[j]) continue;
                if (kind == ImplodeTreeKind::literal && ((i == 255 && lengths[j] < long_code_bits) ||
                                                         (j == 255 && lengths[i] < long_code_bits))) {
                    continue;
                }
                int64_t coded = (static_cast<int64_t>(weights[i]) - static_cast<int64_t>(weights[j])) *
                                (static_cast<int64_t>(lengths[j]) - static_cast<int64_t>(lengths[i]));
                // Moving two symbols removes at most six run bytes.
                if (8 * 6 - coded <= 0) continue;
                // Run bytes fall only when a symbol joins a run beside it.
                if (coded >= 0 && !beside(i, lengths[j]) && !beside(j, lengths[i])) continue;
                std::size_t a1 = from_of(i), b1 = to_of(i), a2 = from_of(j), b2 = to_of(j);
                bool joined = b1 + 1 >= a2;
                int64_t saved;
                if (joined) {
                    saved = run_bytes_with(a1, b2, i, lengths[i], j, lengths[j]) -
                            run_bytes_with(a1, b2, i, lengths[j], j, lengths[i]);
                } else {
                    // Apart, each change touches only its own neighbourhood.
                    saved = -bytes_change(i, lengths[j]) - bytes_change(j, lengths[i]);
                }
                if (8 * saved - coded > 0) {
                    std::swap(lengths[i], lengths[j]);
                    changed = true;
                    index_runs();
                }
            }
        }
        if (!changed) break;
    }
}

}  // namespace codec
