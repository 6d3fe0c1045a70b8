// The check a merged archive passes before it replaces the ZIP.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "optimiser/work_files.h"

namespace {

// Fields not set here keep their empty or zero defaults. The uncompressed size is derived, so
// entry("A.TXT", 11, 9) has sizes 9 and 19, and entries that differ in one size differ in the
// other.
ZipEntryInfo entry(const char* name, uint32_t crc, uint32_t size) {
    ZipEntryInfo e{};
    e.name = name;
    e.crc32 = crc;
    e.compressed_size = size;
    e.uncompressed_size = size + 10;
    e.method = 6;
    return e;
}

// The entries with the one at `index` holding the data of `fresh`, as a
// merge that replaced it writes it.
std::vector<ZipEntryInfo> with_data_at(std::vector<ZipEntryInfo> entries, std::size_t index,
                                       const ZipEntryInfo& fresh) {
    // Only the CRC and the two sizes come from `fresh`; name, extra field, comment and flags stay
    // those of the old entry. The list is taken by value, so the caller's is unchanged. `index`
    // must lie within it.
    entries[index].crc32 = fresh.crc32;
    entries[index].compressed_size = fresh.compressed_size;
    entries[index].uncompressed_size = fresh.uncompressed_size;
    return entries;
}

TEST(MergeCheck, AcceptsOnlyTheOldEntriesInOrderWithTheNewOneInPlace) {
    // The first entry is stored with a folder while its replacement is plain A.TXT, so the match
    // cannot rest on equal full names.
    std::vector<ZipEntryInfo> old_entries{entry("DOCS/A.TXT", 1, 10), entry("B.TXT", 2, 20), entry("C.TXT", 3, 30)};
    // The length is given because the literal holds zero bytes; without it the string would end
    // after three bytes.
    old_entries[0].extra = std::string("\x55\x54\x01\x00\x00", 5);
    old_entries[0].comment = "first";
    const ZipEntryInfo fresh_a = entry("A.TXT", 11, 9);
    const ZipEntryInfo fresh_d = entry("D.TXT", 4, 40);

    // The replaced entry keeps its stored name, extra field and comment.
    const std::vector<ZipEntryInfo> replaced = with_data_at(old_entries, 0, fresh_a);
    std::vector<ZipEntryInfo> appended = old_entries;
    appended.push_back(fresh_d);

    struct Case {
        const char* label;
        const ZipEntryInfo& fresh;
        // Edits a listing that would pass, so a refused row fails for its own change alone.
        std::function<void(std::vector<ZipEntryInfo>&)> change;
        bool good;
    };
    const Case cases[] = {
        {"replaced in place", fresh_a, [](auto&) {}, true},
        {"replaced entry lost its comment", fresh_a, [](auto& v) { v[0].comment.clear(); }, false},
        {"replaced entry lost its extra field", fresh_a, [](auto& v) { v[0].extra.clear(); }, false},
        {"replaced entry has the old CRC", fresh_a, [](auto& v) { v[0].crc32 = 1; }, false},
        {"replaced entry has another size", fresh_a, [](auto& v) { v[0].compressed_size = 10; }, false},
        {"other entry changed", fresh_a, [](auto& v) { v[2].crc32 = 99; }, false},
        {"order changed", fresh_a, [](auto& v) { std::swap(v[1], v[2]); }, false},
        {"entry dropped", fresh_a, [](auto& v) { v.pop_back(); }, false},
        {"new entry appended too", fresh_a, [&](auto& v) { v.push_back(fresh_a); }, false},
    };
    for (const Case& test : cases) {
        // A new copy for each row, so that one row's change does not reach the next.
        std::vector<ZipEntryInfo> merged = replaced;
        test.change(merged);
        EXPECT_EQ(work::merged_listing_matches(old_entries, merged, test.fresh, {}), test.good)
            << test.label;
    }
    // No old entry matches D.TXT, so the fourth place, after the three old entries, is the right
    // one for it.
    EXPECT_TRUE(work::merged_listing_matches(old_entries, appended, fresh_d, {}));
    std::vector<ZipEntryInfo> wrong_append = appended;
    wrong_append.back().name = "E.TXT";
    EXPECT_FALSE(work::merged_listing_matches(old_entries, wrong_append, fresh_d, {}));
    // A listing still equal to the old one lacks D.TXT, so a merge that did nothing is refused.
    EXPECT_FALSE(work::merged_listing_matches(old_entries, old_entries, fresh_d, {}));
}

// ReZIP names the place: the entry there is replaced, whatever its name key,
// and its name says UTF-8 where the replacement asks it to.
TEST(MergeCheck, AReplacementByPlaceIsCheckedAtThatPlace) {
    std::vector<ZipEntryInfo> old_entries{entry("README.TXT", 1, 10), entry("DOCS/README.TXT", 2, 20),
                                          entry("caf\xc3\xa9.txt", 3, 30)};
    const ZipEntryInfo fresh = entry("README.TXT", 12, 15);
    const std::vector<ZipEntryInfo> second = with_data_at(old_entries, 1, fresh);
    // Places count from 0, so 1 is DOCS/README.TXT, although the first entry has the same file
    // name.
    EXPECT_TRUE(work::merged_listing_matches(old_entries, second, fresh, {1, false, ""}));
    // The same listing is wrong for the first entry of the key.
    EXPECT_FALSE(work::merged_listing_matches(old_entries, second, fresh, {}));
    EXPECT_FALSE(work::merged_listing_matches(old_entries, second, fresh, {0, false, ""}));
    // Place 5 is past the end of three entries and has to give a refusal.
    EXPECT_FALSE(work::merged_listing_matches(old_entries, old_entries, fresh, {5, false, ""}));

    // The new name is unlike the stored one, so only the place can link the two.
    const ZipEntryInfo fresh_cafe = entry("CAF~ABCD.TXT", 13, 16);
    std::vector<ZipEntryInfo> third = with_data_at(old_entries, 2, fresh_cafe);
    EXPECT_FALSE(work::merged_listing_matches(old_entries, third, fresh_cafe, {2, true, ""}));
    // Bit 11 of a ZIP entry's flags marks its name as UTF-8. It must be set when asked for, and a
    // listing that has it unasked is refused too.
    third[2].flags = 0x0800;
    EXPECT_TRUE(work::merged_listing_matches(old_entries, third, fresh_cafe, {2, true, ""}));
    EXPECT_FALSE(work::merged_listing_matches(old_entries, third, fresh_cafe, {2, false, ""}));
}

}  // namespace
