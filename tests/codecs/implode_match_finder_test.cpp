// The shared LZ77 match finder, checked against a brute-force search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codecs/match_finder.h"

namespace {

using codec::Match;
using codec::MatchFinder;
using codec::MatchFinderParams;

// Nearest distance for each reachable length, as the finder promises it.
std::vector<Match> brute_force(const std::vector<uint8_t>& data, std::size_t pos, std::size_t limit,
                               const MatchFinderParams& p) {
    std::vector<Match> out;
    // One below the minimum, so the first match recorded has at least min_length bytes. From then
    // on a candidate must beat the longest so far, which keeps the lengths strictly rising.
    uint32_t best = p.min_length - 1;
    // Distances rise, so a tie in length goes to the nearer one: with a minimum of 2, matches of 2
    // bytes at distance 1, 2 bytes at distance 5 and 4 bytes at distance 9 leave {2, 1} and {4,
    // 9}. The bound d <= pos keeps the source inside the buffer.
    for (std::size_t d = p.min_distance; d <= p.window && d <= pos; ++d) {
        uint32_t cap = static_cast<uint32_t>(std::min<std::size_t>(p.max_length, limit - pos));
        // Without overlap the source must end before pos, so distance 2 allows 2 bytes at most.
        // With overlap it may run on into the bytes being matched.
        if (!p.allow_overlap) cap = std::min<uint32_t>(cap, static_cast<uint32_t>(d));
        uint32_t n = 0;
        while (n < cap && data[pos - d + n] == data[pos + n]) ++n;
        if (n > best) {
            best = n;
            out.push_back({n, static_cast<uint32_t>(d)});
        }
    }
    return out;
}

struct FinderCase {
    const char* name;
    MatchFinderParams params;
    int alphabet;
};

// The last parameter, 100000, is more than the 3000 positions of the buffer, so no candidate is
// dropped to save effort and the finder has to agree with brute_force exactly.
TEST(ImplodeMatchFinder, FindsTheNearestDistanceForEveryLength) {
    const FinderCase cases[] = {
        {"implode 4K, MML 2", {4096, 320, 2, 1, true, 100000}, 3},
        {"implode 8K, MML 3", {8192, 321, 3, 1, true, 100000}, 4},
        {"reduce, no distance 1", {4096, 385, 3, 2, true, 100000}, 2},
        {"min length 4", {300, 50, 4, 1, true, 100000}, 3},
    };
    std::mt19937 rng(7);
    for (const FinderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(3000);
        for (auto& b : data) b = static_cast<uint8_t>(rng() % c.alphabet);
        // A long run, to exercise overlap and the length cap.
        std::fill(data.begin() + 1000, data.begin() + 1500, 1);
        MatchFinder finder(c.params);
        finder.set_buffer(data);
        std::vector<Match> got;
        std::size_t limit = data.size() - 7;  // matches stop short of the buffer end
        for (std::size_t pos = 0; pos < limit; ++pos) {
            // The search comes before the insert of the same position: the finder then holds
            // positions 0 to pos - 1, and pos cannot match itself.
            finder.find(pos, limit, got);
            std::vector<Match> want = brute_force(data, pos, limit, c.params);
            ASSERT_EQ(got.size(), want.size()) << "at " << pos;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].length, want[i].length) << "at " << pos;
                ASSERT_EQ(got[i].distance, want[i].distance) << "at " << pos;
            }
            finder.insert(pos);
        }
    }
}

// With a single earlier position tried, nearer or longer matches may be missed, so nothing is
// compared with brute_force. Each match found must still be real, within the window and longer
// than the one before it.
TEST(ImplodeMatchFinder, LowEffortGivesOnlyValidMatches) {
    MatchFinderParams p{8192, 321, 3, 1, true, 1};
    std::mt19937 rng(3);
    std::vector<uint8_t> data(20000);
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 4);
    MatchFinder finder(p);
    finder.set_buffer(data);
    std::vector<Match> got;
    for (std::size_t pos = 0; pos < data.size(); ++pos) {
        finder.find(pos, data.size(), got);
        uint32_t last = 0;
        for (const Match& m : got) {
            ASSERT_GT(m.length, last);
            ASSERT_GE(m.length, p.min_length);
            ASSERT_LE(m.distance, std::min<std::size_t>(p.window, pos));
            ASSERT_LE(pos + m.length, data.size());
            // The source is read from the whole buffer, so a match longer than its distance is
            // checked through its overlapping part too.
            for (uint32_t i = 0; i < m.length; ++i) ASSERT_EQ(data[pos - m.distance + i], data[pos + i]);
            last = m.length;
        }
        finder.insert(pos);
    }
}

// A run inserted at once leaves the finder as inserting each of its
// positions does: every search after it, of every kind, finds the same,
// also where few earlier positions are tried and the chains' order counts.
TEST(MatchFinder, InsertsARunAsItsPositionsOneByOne) {
    struct RunCase {
        const char* name;
        MatchFinderParams params;
        std::size_t begin, end;  // the run
        uint8_t before;          // the byte before it, the run's own to run on into it
    };
    const RunCase cases[] = {
        {"zeros first, no overlap", {4096, 385, 3, 2, false, 4}, 0, 4096, 0},
        {"run goes on from the byte before", {512, 385, 3, 2, false, 2}, 300, 900, 7},
        {"a new byte starts the run", {512, 385, 3, 2, false, 2}, 300, 900, 8},
        {"2-byte keys, overlap", {4096, 320, 2, 1, true, 3}, 100, 700, 7},
        {"run of three", {4096, 320, 2, 1, true, 3}, 50, 53, 1},
        {"run of two", {4096, 321, 3, 1, true, 3}, 50, 52, 1},
        {"empty run", {4096, 321, 3, 1, false, 3}, 50, 50, 1},
        {"run to the buffer's end", {4096, 321, 3, 1, false, 3}, 5900, 6000, 7},
    };
    std::mt19937 rng(11);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(6000);
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 3 + 7);
        // When this byte is 7, like the run, the equal bytes start before begin; 8 also occurs
        // elsewhere in the data, while 1 occurs nowhere else.
        if (c.begin > 0) data[c.begin - 1] = c.before;
        std::fill(data.begin() + static_cast<long>(c.begin), data.begin() + static_cast<long>(c.end), 7);
        MatchFinder each(c.params), at_once(c.params);
        each.set_buffer(data);
        at_once.set_buffer(data);
        for (std::size_t pos = 0; pos < c.end; ++pos) each.insert(pos);
        for (std::size_t pos = 0; pos < c.begin; ++pos) at_once.insert(pos);
        // The run is half open, [begin, end), so the empty run has begin == end and must leave the
        // finder as it was. Both finders now hold the positions below c.end.
        at_once.insert_run(c.begin, c.end);
        std::vector<Match> want, got;
        // A run that ends with the buffer leaves nothing to search; that case exercises only the
        // insertion, where the last positions have too few bytes after them for a full match.
        for (std::size_t pos = c.end; pos < data.size(); ++pos) {
            each.find(pos, data.size(), want);
            at_once.find(pos, data.size(), got);
            ASSERT_EQ(got.size(), want.size()) << "at " << pos;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].length, want[i].length) << "at " << pos;
                ASSERT_EQ(got[i].distance, want[i].distance) << "at " << pos;
            }
            each.find_all(pos, data.size(), 8, want);
            at_once.find_all(pos, data.size(), 8, got);
            ASSERT_EQ(got.size(), want.size()) << "at " << pos;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].length, want[i].length) << "at " << pos;
                ASSERT_EQ(got[i].distance, want[i].distance) << "at " << pos;
            }
            // Both finders go on with single inserts, so later searches still pass through the
            // run's positions, behind newer ones, until the window has moved beyond them.
            each.insert(pos);
            at_once.insert(pos);
        }
    }
}

}  // namespace
