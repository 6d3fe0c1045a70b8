// The Shrink code table: a table that lists its leaves clears exactly as one
// that examines every code, for the clears an encoder makes and for the odd
// ones a stream may hold, and one that starts with room for few codes and
// makes more as it goes, or is copied on the way, as one with room for all.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codecs/shrink_table.h"

namespace {

using codec::ShrinkTable;

// The same as `listed` in everything a user of the table sees.
void expect_same(ShrinkTable& listed, ShrinkTable& examined, const char* what, int step) {
    for (int code = 0; code < codec::shrink_code_count; ++code) {
        if (code >= listed.room()) {
            ASSERT_FALSE(examined.in_use(code)) << what << " step " << step << " code " << code;
            continue;
        }
        ASSERT_EQ(listed.in_use(code), examined.in_use(code)) << what << " step " << step << " code " << code;
        if (examined.in_use(code)) {
            ASSERT_EQ(listed.prefix(code), examined.prefix(code)) << what << " step " << step << " code " << code;
            ASSERT_EQ(listed.children(code), examined.children(code)) << what << " step " << step;
        }
    }
    ASSERT_EQ(listed.next_code(), examined.next_code()) << what << " step " << step;
    ASSERT_EQ(listed.highest_since_clear(), examined.highest_since_clear()) << what << " step " << step;
}

TEST(ShrinkTable, ListedLeavesClearAsTheFullExamination) {
    struct Case {
        const char* what;
        int limit;
        int clear_every;        // 0: only when full, as an encoder clears
        bool free_prefixes;     // also assign after a code that a clear freed
        int room;               // the listing table's room at first
    };
    const Case cases[] = {
        {"full below 512", 512, 0, false, 512},
        {"full below 1024", 1024, 0, false, 512},
        {"full below 8192", 8192, 0, false, 8192},
        {"full below 8192, made room for", 8192, 0, false, 512},
        {"clears at any time", 8192, 300, false, 1024},
        {"freed prefixes", 1024, 0, true, 1024},
        {"clears at any time and freed prefixes", 2048, 150, true, 512},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<unsigned>(c.limit + c.clear_every));
        ShrinkTable listed(c.room);
        ShrinkTable examined;
        listed.set_limit(c.limit);
        examined.set_limit(c.limit);
        listed.list_leaves();
        // Codes sent so far, the last ones most often sent again, as in
        // runs and repeated text; a prefix is always one of them.
        std::vector<int> sent = {'a'};
        int freed_total = 0;
        for (int step = 1; step < 60000; ++step) {
            int previous = sent[sent.size() - 1 - std::min<std::size_t>(sent.size() - 1, rng() % 8)];
            if (!c.free_prefixes && !examined.in_use(previous)) previous = static_cast<int>(rng() % 256);
            bool full = examined.next_code() < 0;
            if (full || (c.clear_every > 0 && step % c.clear_every == 0)) {
                std::vector<int16_t> freed_listed(codec::shrink_code_count);
                std::vector<int16_t> freed_examined(codec::shrink_code_count);
                int n = listed.clear(freed_listed.data());
                ASSERT_EQ(n, examined.clear(freed_examined.data())) << c.what << " step " << step;
                std::sort(freed_listed.begin(), freed_listed.begin() + n);
                std::sort(freed_examined.begin(), freed_examined.begin() + n);
                ASSERT_TRUE(std::equal(freed_listed.begin(), freed_listed.begin() + n, freed_examined.begin()))
                    << c.what << " step " << step;
                freed_total += n;
                expect_same(listed, examined, c.what, step);
                continue;
            }
            if (step % 9973 == 0) {
                ShrinkTable copy(listed);
                listed = copy;
            }
            uint8_t byte = static_cast<uint8_t>(rng() % 4);
            int code = listed.assign(previous, byte);
            ASSERT_EQ(code, examined.assign(previous, byte)) << c.what << " step " << step;
            sent.push_back(rng() % 3 == 0 ? static_cast<int>(rng() % 256) : code);
        }
        EXPECT_GT(freed_total, 1000) << c.what;
        expect_same(listed, examined, c.what, -1);
    }
}

}  // namespace
