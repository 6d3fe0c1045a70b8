// Trees built for the Implode encoder, checked by the independent stream
// checker: every weight pattern must give trees the oldest decoder reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codecs/implode_tree.h"
#include "implode_rules.h"

namespace {

using codec::ImplodeTreeKind;

// An empty entry written with these trees: the checker reads the trees and
// nothing else.
std::vector<uint8_t> stream_of(const std::vector<uint8_t>& literal, const std::vector<uint8_t>& length,
                               const std::vector<uint8_t>& distance) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>* tree : {&literal, &length, &distance}) {
        std::vector<uint8_t> d = codec::describe_implode_tree(*tree);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

std::vector<uint64_t> weights_of(int kind_size, int pattern, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint64_t> w(static_cast<std::size_t>(kind_size), 0);
    for (std::size_t i = 0; i < w.size(); ++i) {
        switch (pattern) {
            case 0: w[i] = 0; break;                                   // nothing occurs
            case 1: w[i] = 1000; break;                                // flat
            case 2: w[i] = i == 0 ? 1000000 : 1; break;                // one symbol dominates
            case 3: w[i] = i == w.size() - 1 ? 1000000 : rng() % 50; break;  // the last (0xFF) dominates
            case 4: w[i] = rng() % 3 == 0 ? 0 : (uint64_t{1} << (rng() % 20)); break;  // skewed, gaps
            case 5: w[i] = i >= 32 && i < 127 ? 100 + rng() % 5000 : 0; break;          // text-like
            default: w[i] = rng() % 100000; break;
        }
    }
    return w;
}

TEST(ImplodeTrees, EveryWeightPatternGivesReadableTrees) {
    for (int pattern = 0; pattern <= 6; ++pattern) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + " seed " + std::to_string(seed));
            std::vector<uint64_t> lw = weights_of(256, pattern, seed), nw = weights_of(64, pattern, seed + 10),
                                  dw = weights_of(64, pattern, seed + 20);
            std::vector<uint8_t> literal = codec::build_implode_lengths(lw, ImplodeTreeKind::literal);
            std::vector<uint8_t> length = codec::build_implode_lengths(nw, ImplodeTreeKind::length);
            std::vector<uint8_t> distance = codec::build_implode_lengths(dw, ImplodeTreeKind::distance);
            ASSERT_EQ(literal.size(), 256u);
            ASSERT_EQ(length.size(), 64u);
            ASSERT_EQ(distance.size(), 64u);
            codec::shorten_implode_description(lw, literal, ImplodeTreeKind::literal);
            codec::shorten_implode_description(nw, length, ImplodeTreeKind::length);
            codec::shorten_implode_description(dw, distance, ImplodeTreeKind::distance);
            codec_test::ImplodeCheck check = codec_test::check_implode_stream(stream_of(literal, length, distance), 6, 0);
            EXPECT_TRUE(check.ok) << check.problem;
        }
    }
}

// The builder's own rule check against the independent checker, on random
// complete trees with codes up to 16 bits, many of them long where only
// enough leading zeros make them readable.
TEST(ImplodeTrees, RuleCheckAgreesWithTheStreamChecker) {
    const std::vector<uint8_t> other_literal =
        codec::build_implode_lengths(std::vector<uint64_t>(256, 1), ImplodeTreeKind::literal);
    const std::vector<uint8_t> other_length =
        codec::build_implode_lengths(std::vector<uint64_t>(64, 1), ImplodeTreeKind::length);
    const std::vector<uint8_t> flat_distance(64, 6);
    std::mt19937 rng(11);
    int readable[2] = {0, 0}, refused[2] = {0, 0};
    for (int k = 0; k < 400; ++k) {
        const bool literal = k % 2 == 0;
        const std::size_t n = literal ? 256 : 64;
        std::vector<uint64_t> w(n);
        int spread = 8 + static_cast<int>(rng() % 16);
        for (uint64_t& x : w) x = rng() % 4 == 0 ? 0 : uint64_t{1} << (rng() % static_cast<uint32_t>(spread));
        std::vector<uint8_t> lo(n, 1), hi(n, static_cast<uint8_t>(12 + rng() % 5));
        if (literal && rng() % 2) lo[255] = 9;
        std::vector<uint8_t> lengths = codec::limited_code_lengths(w, lo, hi);
        ASSERT_FALSE(lengths.empty());
        const ImplodeTreeKind kind = literal ? ImplodeTreeKind::literal : ImplodeTreeKind::length;
        // The other trees of the stream are readable ones, so the checker's
        // verdict is on the tree under test.
        std::vector<uint8_t> stream = literal ? stream_of(lengths, other_length, flat_distance)
                                              : stream_of(other_literal, lengths, flat_distance);
        codec_test::ImplodeCheck check = codec_test::check_implode_stream(stream, 6, 0);
        bool ours = codec::implode_lengths_readable(lengths, kind);
        ASSERT_EQ(ours, check.ok) << (literal ? "literal" : "length") << " tree " << k << ": " << check.problem;
        (ours ? readable : refused)[literal ? 0 : 1]++;
    }
    // Both verdicts came up for both kinds of tree.
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(readable[i], 0);
        EXPECT_GT(refused[i], 0);
    }
}

// Codes over 12 bits for the rarest symbols, behind enough zeros, free code
// space for the others: on a text's counts the tree is smaller than with
// codes of at most 12 bits, and still readable.
TEST(ImplodeTrees, DeepCodesForTheRarestSymbols) {
    std::mt19937 rng(5);
    std::vector<uint64_t> w(256, 0);
    for (int c = 32; c < 127; ++c) w[static_cast<std::size_t>(c)] = 1 + rng() % 4000;
    w['\n'] = 3000;
    for (int c : {7, 130, 200, 201}) w[static_cast<std::size_t>(c)] = 1;
    for (ImplodeTreeKind kind : {ImplodeTreeKind::literal, ImplodeTreeKind::length}) {
        std::vector<uint64_t> weights = w;
        if (kind == ImplodeTreeKind::length) weights.resize(64);
        if (kind == ImplodeTreeKind::length) std::fill(weights.begin() + 40, weights.end(), 0);
        std::vector<uint8_t> deep = codec::build_implode_lengths(weights, kind, true);
        std::vector<uint8_t> shallow = codec::build_implode_lengths(weights, kind, false);
        ASSERT_TRUE(codec::implode_lengths_readable(deep, kind));
        ASSERT_TRUE(codec::implode_lengths_readable(shallow, kind));
        uint64_t deep_size = 0, shallow_size = 0;
        for (std::size_t s = 0; s < weights.size(); ++s) {
            deep_size += weights[s] * deep[s];
            shallow_size += weights[s] * shallow[s];
        }
        EXPECT_LT(deep_size, shallow_size);
        EXPECT_GT(*std::max_element(deep.begin(), deep.end()), 12);
        EXPECT_LE(*std::max_element(shallow.begin(), shallow.end()), 12);
    }
}

TEST(ImplodeTrees, LimitedCodesAreOptimalAndKeepTheirBounds) {
    // Against a plain Huffman code where no bound binds, and with bounds
    // that force every length.
    std::vector<uint64_t> w = {40, 30, 20, 10};
    std::vector<uint8_t> lo(4, 1), hi(4, 16);
    EXPECT_EQ(codec::limited_code_lengths(w, lo, hi), (std::vector<uint8_t>{1, 2, 3, 3}));
    hi.assign(4, 2);
    EXPECT_EQ(codec::limited_code_lengths(w, lo, hi), (std::vector<uint8_t>{2, 2, 2, 2}));
    lo = {1, 3, 1, 1};
    hi = {16, 3, 16, 16};
    EXPECT_EQ(codec::limited_code_lengths(w, lo, hi), (std::vector<uint8_t>{1, 3, 2, 3}));
    // No complete code fits: four symbols of at most 1 bit.
    hi.assign(4, 1);
    lo.assign(4, 1);
    EXPECT_TRUE(codec::limited_code_lengths(w, lo, hi).empty());
}

}  // namespace

namespace {

// What a decoder with one table of 2^16 entries reads for each next 16
// stream bits (first bit lowest): the code that prefixes them, the later
// symbol where codes of an incomplete tree overlap.
std::vector<uint32_t> flat_table(const std::vector<uint8_t>& lengths) {
    std::vector<uint16_t> codes;
    EXPECT_TRUE(codec::assign_implode_codes(lengths, codes));
    std::vector<uint32_t> table(65536, 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        uint32_t reversed = 0;
        for (int i = 0; i < lengths[s]; ++i) reversed |= ((codes[s] >> i) & 1u) << (lengths[s] - 1 - i);
        for (uint32_t index = reversed; index < table.size(); index += 1u << lengths[s]) {
            table[index] = static_cast<uint32_t>(s) | static_cast<uint32_t>(lengths[s]) << 16;
        }
    }
    return table;
}

}  // namespace

TEST(ImplodeTreeDecoder, ReadsEveryCodeAsOneFlatTable) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"two symbols", {1, 1}},
        {"one symbol, incomplete", {1}},
        {"short code prefixing a long one", {1, 3}},
        {"overlaps across both levels", {2, 12, 16, 3, 11}},
        {"flat 6 bits", std::vector<uint8_t>(64, 6)},
        {"flat 8 bits", std::vector<uint8_t>(256, 8)},
    };
    std::mt19937 rng(7);
    for (int k = 0; k < 6; ++k) {
        // Complete codes reaching 16 bits, with long codes under many
        // first-level entries.
        std::size_t n = k % 2 == 0 ? 256 : 64;
        std::vector<uint64_t> w(n);
        for (uint64_t& x : w) x = uint64_t{1} << (rng() % 24);
        std::vector<uint8_t> lo(n, 1), hi(n, 16);
        std::vector<uint8_t> lengths = codec::limited_code_lengths(w, lo, hi);
        ASSERT_FALSE(lengths.empty());
        cases.push_back({"random complete", lengths});
    }
    for (const auto& [name, lengths] : cases) {
        SCOPED_TRACE(name);
        codec::ImplodeTreeDecoder decoder;
        ASSERT_TRUE(decoder.build(lengths));
        std::vector<uint32_t> expected = flat_table(lengths);
        for (uint32_t bits = 0; bits < 65536; ++bits) {
            ASSERT_EQ(decoder.lookup(bits), expected[bits]) << "bits " << bits;
        }
    }
}

TEST(ImplodeTreeDecoder, RefusesBadLengths) {
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"no symbols", {}},
        {"length 0", {0, 1, 1}},
        {"length 17", {1, 17}},
        {"over-subscribed", {1, 1, 1}},
    };
    for (const auto& [name, lengths] : cases) {
        codec::ImplodeTreeDecoder decoder;
        EXPECT_FALSE(decoder.build(lengths)) << name;
    }
}
