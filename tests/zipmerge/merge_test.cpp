// The merge engine on archives built entry by entry: where the new entry goes,
// what it keeps from the entry it replaces, long variable parts, layouts the
// engine refuses, inputs that end early, and the preparation steps.
#include "zipmerge/merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "zip_test_support.h"
#include "zipmerge/zip_listing.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

using ztest::TempDrive;
using ztest::TestEntry;

namespace {

// An extra field block in the tagged form readers parse: id, length, data.
std::string tagged(char id, const std::string& payload) {
    return std::string{id, id, static_cast<char>(payload.size() & 0xFF),
                       static_cast<char>(payload.size() >> 8)} +
           payload;
}

TestEntry entry(const std::string& name, const std::string& data) {
    TestEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// The new entry as it stands in the output when it replaces `old`: the old
// entry's name, extra fields and comment, everything else its own.
TestEntry replaced(const TestEntry& old, const TestEntry& fresh) {
    TestEntry e = fresh;
    e.name = old.name;
    e.local_extra = old.local_extra;
    e.central_extra = old.central_extra;
    e.comment = old.comment;
    return e;
}

// A new entry different from the target's in every field it brings along.
TestEntry fresh_entry(const std::string& name) {
    TestEntry e;
    e.name = name;
    e.data = "the new entry's data, longer than the old one's";
    e.local_extra = tagged('\x71', "new local extra");
    e.central_extra = tagged('\x72', "");
    e.comment = "new comment";
    e.date = 0x3A94;  // 2009-04-20
    e.time = 0x8C21;  // 17:33:02
    e.external_attributes = 0x01;
    return e;
}

class Merge : public ::testing::Test {
protected:
    TempDrive drive;

    int16_t merge(const std::string& target, const std::string& fresh, int16_t date_mode = 0) {
        ztest::write_bytes(drive.host("T.ZIP"), target);
        ztest::write_bytes(drive.host("N.ZIP"), fresh);
        return merge_zip("C:\\T.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", date_mode);
    }
    std::string output() const { return ztest::read_bytes(drive.host("OUT.ZIP")); }

    // The output is a whole archive, for our reader and for the outside tools.
    void expect_valid_output() const {
        std::vector<ZipEntryInfo> entries;
        std::string comment;
        EXPECT_EQ(read_zip_listing("C:\\OUT.ZIP", entries, comment), 0);
        EXPECT_EQ(ztest::outside_tools_refuse(drive.host("OUT.ZIP")), "");
    }
    // The output must not pass for a complete archive.
    void expect_no_archive() const {
        std::vector<ZipEntryInfo> entries;
        std::string comment;
        EXPECT_NE(read_zip_listing("C:\\OUT.ZIP", entries, comment), 0);
        EXPECT_EQ(output().find(std::string("PK\x05\x06", 4)), std::string::npos);
    }
};

struct PlacementCase {
    const char* what;
    std::vector<std::string> target_names;
    std::string new_name;
    int replaced_index;  // -1: appended
};

TEST_F(Merge, NewEntryTakesThePlaceOfTheFirstSameKeyOrGoesLast) {
    const PlacementCase cases[] = {
        {"target of only an end record", {}, "NEW.TXT", -1},
        {"replaced in place, keeps its directory", {"SUB/README.TXT", "OTHER.DAT"}, "README.TXT", 0},
        {"no key matches: appended", {"A.TXT", "B.TXT"}, "C.TXT", -1},
        {"keys compare the cut parts", {"X.BIN", "LONGFILENAME.TEXT"}, "LONGFILE.TEX", 1},
        {"keys keep their case", {"readme.txt"}, "README.TXT", -1},
        {"only the first of two same keys", {"A/X.DAT", "B/X.DAT"}, "X.DAT", 0},
        {"a drive in a stored name is no part of its key", {"C:X.DAT", "Q.DAT"}, "X.DAT", 0},
        {"the last period starts the extension", {"a.b.c", "a.b"}, "x/a.b", 1},
        {"an empty name has the empty key", {"A.TXT", ""}, "", 1},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestEntry> old_entries;
        for (std::size_t i = 0; i < c.target_names.size(); ++i) {
            TestEntry e = entry(c.target_names[i], "old data " + std::to_string(i));
            e.local_extra = tagged('\x73', "old local extra " + std::to_string(i));
            e.central_extra = tagged('\x74', "old");
            e.comment = "kept comment " + std::to_string(i);
            old_entries.push_back(e);
        }
        TestEntry fresh = fresh_entry(c.new_name);
        std::vector<TestEntry> expected = old_entries;
        if (c.replaced_index < 0)
            expected.push_back(fresh);
        else
            expected[c.replaced_index] = replaced(old_entries[c.replaced_index], fresh);

        ASSERT_EQ(merge(ztest::build_zip(old_entries, "target's archive comment"),
                        ztest::build_zip({fresh}, "new archive's comment, dropped")),
                  0);
        // Byte for byte what a writer of the expected entries makes: offsets,
        // sizes, attributes and the end record included.
        EXPECT_EQ(output(), ztest::build_zip(expected, "target's archive comment"));
        // Outside tools judge names too; these two cases hold names they refuse.
        bool odd_names = false;
        for (const std::string& name : c.target_names)
            odd_names = odd_names || name.empty() || name.find(':') != std::string::npos;
        if (!odd_names) expect_valid_output();
    }
}

// A name with the UTF-8 flag is keyed by its DOS form, the name pkunzip.exe
// extracts it under, so that the entry made from that file replaces it; the
// flag says how the name is written and stays with it.
TEST_F(Merge, AUtf8NameIsKeyedByItsDosFormAndKeepsItsFlag) {
    struct FlagCase {
        const char* what;
        std::string old_name;
        uint16_t old_flags;
        std::string new_name;
        uint16_t new_flags;
        bool replaces;
    };
    const FlagCase cases[] = {
        {"UTF-8 target, its CP437 form new", "dir/résumé.txt", 0x0800, "r\x82sum\x82.txt", 0, true},
        {"characters outside CP437 are '_'", "日本.txt", 0x0800, "__.txt", 0, true},
        {"cut after the conversion", "ééééééééé.txt", 0x0800,
         "\x82\x82\x82\x82\x82\x82\x82\x82.txt", 0, true},
        {"without the flag the bytes are CP437", "résumé.txt", 0, "r\x82sum\x82.txt", 0, false},
        {"the flag of a new entry goes with its name", "A.TXT", 0, "A.TXT", 0x0800, true},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestEntry old_entry = entry(c.old_name, "old data");
        old_entry.flags = c.old_flags;
        TestEntry fresh = fresh_entry(c.new_name);
        fresh.flags = c.new_flags;
        ASSERT_EQ(merge(ztest::build_zip({entry("FIRST.TXT", "1"), old_entry}),
                        ztest::build_zip({fresh})),
                  0);
        std::vector<TestEntry> expected = {entry("FIRST.TXT", "1")};
        if (c.replaces) {
            TestEntry kept = replaced(old_entry, fresh);
            kept.flags = static_cast<uint16_t>((fresh.flags & ~zip::flag_utf8_name) |
                                               (old_entry.flags & zip::flag_utf8_name));
            expected.push_back(kept);
        } else {
            expected.push_back(old_entry);
            expected.push_back(fresh);
        }
        EXPECT_EQ(output(), ztest::build_zip(expected));
        expect_valid_output();
    }
}

TEST_F(Merge, EmptyTargetGetsOffsetZeroAndTheCentralDirectoryAfterTheEntry) {
    TestEntry fresh = fresh_entry("ONE.TXT");
    ASSERT_EQ(merge(ztest::build_zip({}, "kept"), ztest::build_zip({fresh})), 0);
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    ASSERT_EQ(read_zip_listing("C:\\OUT.ZIP", entries, comment), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].local_offset, 0u);
    EXPECT_EQ(comment, "kept");
    EXPECT_EQ(ztest::central_start_of(output(), 4),
              30 + fresh.name.size() + fresh.local_extra.size() + fresh.data.size());
}

TEST_F(Merge, SeveralNewEntriesEachReplaceOnlyAfterTheirPredecessor) {
    std::vector<TestEntry> old_entries = {entry("A.TXT", "a"), entry("B.TXT", "b"),
                                          entry("C.TXT", "c")};
    TestEntry new_c = fresh_entry("C.TXT");
    TestEntry new_a = fresh_entry("A.TXT");
    // C replaces C; A, whose match was passed, holds on until the target's
    // local entries are used up and is then appended.
    ASSERT_EQ(merge(ztest::build_zip(old_entries), ztest::build_zip({new_c, new_a})), 0);
    EXPECT_EQ(output(), ztest::build_zip({old_entries[0], old_entries[1],
                                          replaced(old_entries[2], new_c), new_a}));
    expect_valid_output();
}

TEST_F(Merge, VariablePartsBeyondTheFixedBuffersAreCarriedWhole) {
    const std::string long_dir = std::string(150, 'd') + "/";
    struct LongCase {
        const char* what;
        TestEntry old_entry;
        TestEntry fresh;
        std::string archive_comment;
    };
    TestEntry long_name = entry(long_dir + "LONGNAME.TXT", "old");
    TestEntry big_extra = entry("EXTRA.BIN", "old");
    // Extra fields in the tagged form (id, length, data) so that readers
    // that parse them accept them.
    big_extra.local_extra = tagged('\x75', std::string(300, 'e'));
    big_extra.central_extra = tagged('\x76', std::string(500, 'c'));
    TestEntry big_comment = entry("COMMENT.TXT", "old");
    big_comment.comment = std::string(1000, 'k');
    TestEntry exact = entry("EXACT.TXT", "old");
    exact.name = std::string(133, 'n') + "/EXACT.TXT";  // 143 bytes
    exact.local_extra = tagged('\x77', std::string(236, 'x'));  // 240 bytes
    exact.comment = std::string(240, 'm');
    const LongCase cases[] = {
        {"name of 163 bytes", long_name, fresh_entry("LONGNAME.TXT"), ""},
        {"extra fields of 304 and 504 bytes", big_extra, fresh_entry("EXTRA.BIN"), ""},
        {"file comment of 1,000 bytes", big_comment, fresh_entry("COMMENT.TXT"), ""},
        {"archive comment of 1,000 bytes", entry("A.TXT", "a"), fresh_entry("A.TXT"),
         std::string(1000, 'z')},
        {"parts just at the buffer sizes", exact, fresh_entry("EXACT.TXT"), ""},
        {"new entry with a long name, appended", entry("A.TXT", "a"),
         fresh_entry(long_dir + "APPENDED.TXT"), ""},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(merge(ztest::build_zip({entry("FIRST.TXT", "1"), c.old_entry}, c.archive_comment),
                        ztest::build_zip({c.fresh})),
                  0);
        TestEntry expected = replaced(c.old_entry, c.fresh);
        std::vector<TestEntry> expected_entries = {entry("FIRST.TXT", "1")};
        char old_key[zip::name_key_size];
        char new_key[zip::name_key_size];
        zip::make_name_key(c.old_entry.name.c_str(), old_key);
        zip::make_name_key(c.fresh.name.c_str(), new_key);
        if (std::strcmp(old_key, new_key) == 0) {
            expected_entries.push_back(expected);
        } else {
            expected_entries.push_back(c.old_entry);
            expected_entries.push_back(c.fresh);
        }
        EXPECT_EQ(output(), ztest::build_zip(expected_entries, c.archive_comment));
        expect_valid_output();
    }
}

// Patches a little-endian field of `width` bytes in an archive.
std::string patched(std::string archive, std::size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) archive[at + i] = static_cast<char>(value >> (8 * i));
    return archive;
}

TEST_F(Merge, LayoutsThatWouldGiveWrongOffsetsEndWithResult6BeforeAnyEndRecord) {
    const TestEntry a = entry("A.TXT", "alpha");
    const TestEntry b = entry("B.TXT", "bravo!");
    const std::string two = ztest::build_zip({a, b});
    const std::size_t central = ztest::central_start_of(two);
    const std::size_t central_b = central + 46 + a.name.size();
    const std::size_t end = two.size() - 22;
    const std::string fresh = ztest::build_zip({fresh_entry("B.TXT")});
    TestEntry with_descriptor = a;
    with_descriptor.flags = zip::flag_descriptor;

    // Central headers in the other order, offsets kept right for each entry.
    std::string swapped = two.substr(0, central) + two.substr(central_b, end - central_b) +
                          two.substr(central, central_b - central) + two.substr(end);
    // A ZIP64 end record and its locator in front of the end record.
    std::string zip64_end = std::string("PK\x06\x06", 4) + std::string(52, '\0');
    std::string zip64_locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
    std::string with_zip64 = two.substr(0, end) + zip64_end + zip64_locator + two.substr(end);
    with_zip64 = patched(with_zip64, with_zip64.size() - 22 + 16, static_cast<uint32_t>(central), 4);
    // A local entry placed after the central directory.
    std::string one = ztest::build_zip({a});
    std::string late_local =
        one.substr(0, one.size() - 22) + two.substr(30 + a.name.size() + a.data.size(),
                                                    central - 30 - a.name.size() - a.data.size()) +
        one.substr(one.size() - 22);

    struct LayoutCase {
        const char* what;
        std::string target;
        std::string fresh;
    };
    const LayoutCase cases[] = {
        {"central name differs", patched(two, central + 46, 'Z', 1), fresh},
        {"central name length differs", patched(two, central + 28, 6, 2), fresh},
        {"central compressed size differs", patched(two, central + 20, 4, 4), fresh},
        {"central local offset differs", patched(two, central_b + 42, 1, 4), fresh},
        {"central CRC-32 differs", patched(two, central + 16, 1, 4), fresh},
        {"central headers in another order", swapped, fresh},
        {"flag bit 3 without its data descriptor", ztest::build_zip({with_descriptor, b}), fresh},
        {"ZIP64 compressed size in the local header", patched(two, 18, 0xFFFFFFFF, 4), fresh},
        {"ZIP64 offset in a central header", patched(two, central_b + 42, 0xFFFFFFFF, 4), fresh},
        {"ZIP64 end record", with_zip64, fresh},
        {"disk number of the end record", patched(two, end + 4, 1, 2), fresh},
        {"disk of the central directory", patched(two, end + 6, 1, 2), fresh},
        {"disk number start of an entry", patched(two, central + 34, 1, 2), fresh},
        {"end record counts one entry less", patched(patched(two, end + 8, 1, 2), end + 10, 1, 2),
         fresh},
        {"central directory size wrong", patched(two, end + 12, 10, 4), fresh},
        {"central directory offset wrong", patched(two, end + 16, 3, 4), fresh},
        {"a local entry the central directory leaves out",
         two.substr(0, central_b) + patched(two.substr(end), 8, 0x00010001, 4), fresh},
        {"a local entry after the central directory", late_local, fresh},
        {"the new archive's central name differs", ztest::build_zip({a}),
         patched(fresh, ztest::central_start_of(fresh) + 46, 'Q', 1)},
        {"the new archive has bit 3 without its descriptor", ztest::build_zip({a}),
         ztest::build_zip({with_descriptor})},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merge(c.target, c.fresh), 6);
        expect_no_archive();
    }
}

TEST_F(Merge, ExtraFieldsThatDifferBetweenLocalAndCentralHeadersMergeRight) {
    // Writers commonly store a longer extra field locally than centrally; the
    // offsets follow the bytes actually written.
    TestEntry a = entry("A.TXT", "alpha");
    a.local_extra = std::string("UT\x09\x00\x03", 5) + std::string(8, '\x01');
    a.central_extra = std::string("UT\x05\x00\x03", 5) + std::string(4, '\x01');
    TestEntry b = a;
    b.name = "B.TXT";
    TestEntry fresh = fresh_entry("A.TXT");
    fresh.local_extra = std::string("ux\x00\x00", 4);
    fresh.central_extra = "";
    ASSERT_EQ(merge(ztest::build_zip({a, b}), ztest::build_zip({fresh})), 0);
    EXPECT_EQ(output(), ztest::build_zip({replaced(a, fresh), b}));
    expect_valid_output();
}

// The layouts that today's writers make: data descriptors in every form
// (the local header then holds zeros), Zip64 blocks in local and central
// headers, a Zip64 end record. Kept entries stay byte for byte with their
// descriptors; a Zip64 offset moves like any other; the replacing entry drops
// the old entry's Zip64 block; the output ends with a classic end record.
TEST_F(Merge, TargetsOfTodaysWritersKeepTheirEntriesByteForByte) {
    auto layout = [](const std::string& name, int descriptor_size, bool zip64_local,
                     bool zip64_central) {
        TestEntry e = entry(name, "data of " + name + std::string(name.size() * 7, '.'));
        e.local_extra = tagged('\x55', "kept local");
        e.central_extra = tagged('\x55', "kept");
        e.comment = "comment of " + name;
        e.descriptor_size = descriptor_size;
        e.zip64_local = zip64_local;
        e.zip64_central = zip64_central;
        return e;
    };
    const std::vector<TestEntry> target = {
        layout("SIGNED.TXT", 16, false, false),  // Java, libarchive, Python to a stream
        layout("BARE.TXT", 12, false, false),    // a descriptor without its signature
        layout("PIPE.TXT", 24, true, false),     // Info-ZIP from a pipe: 8-byte sizes
        layout("WIDE.TXT", 20, true, false),
        layout("FORCED.TXT", 0, true, true),  // Zip64 blocks in both headers
        layout("PLAIN.TXT", 0, false, false),
    };
    for (bool zip64_end : {false, true}) {
        for (int replaced_index = -1; replaced_index < static_cast<int>(target.size());
             ++replaced_index) {
            std::string new_name =
                replaced_index < 0 ? "APPENDED.TXT" : target[replaced_index].name;
            SCOPED_TRACE(new_name + (zip64_end ? " with a Zip64 end record" : ""));
            TestEntry fresh = fresh_entry(new_name);
            std::vector<TestEntry> expected = target;
            if (replaced_index < 0)
                expected.push_back(fresh);
            else
                expected[replaced_index] = replaced(target[replaced_index], fresh);
            ASSERT_EQ(merge(ztest::build_zip(target, "archive comment", zip64_end),
                            ztest::build_zip({fresh})),
                      0);
            EXPECT_EQ(output(), ztest::build_zip(expected, "archive comment"));
            expect_valid_output();
        }
    }
    // The new archive may have a descriptor too.
    TestEntry fresh = fresh_entry("PLAIN.TXT");
    fresh.descriptor_size = 16;
    ASSERT_EQ(merge(ztest::build_zip(target), ztest::build_zip({fresh})), 0);
    std::vector<TestEntry> expected = target;
    expected.back() = replaced(target.back(), fresh);
    EXPECT_EQ(output(), ztest::build_zip(expected));
}

// The flag that says a name is UTF-8 (Java and Python set it) goes with the
// name: a replacing entry keeps both, so the old name reads as it did.
TEST_F(Merge, AReplacingEntryKeepsHowItsNameIsEncoded) {
    TestEntry old_entry = entry("DOCS/\xC3\x9C" "BER.TXT", "old data");  // "Über", UTF-8
    old_entry.flags = zip::flag_utf8_name;
    TestEntry other = entry("OTHER.TXT", "other");
    // The entry made from the file pkunzip.exe extracts it to: the DOS name,
    // CP437 Ü (0x9A).
    const TestEntry fresh = fresh_entry("\232BER.TXT");
    ASSERT_EQ(merge(ztest::build_zip({old_entry, other}), ztest::build_zip({fresh})), 0);
    TestEntry expected = replaced(old_entry, fresh);
    expected.flags = zip::flag_utf8_name;
    EXPECT_EQ(output(), ztest::build_zip({expected, other}));
    // A new entry under its own name keeps its own flags.
    other.flags = zip::flag_utf8_name;
    ASSERT_EQ(merge(ztest::build_zip({other}), ztest::build_zip({fresh})), 0);
    EXPECT_EQ(output(), ztest::build_zip({other, fresh}));
}

// What cannot be merged soundly is refused with result 6 and a reason, and
// no end record is written.
TEST_F(Merge, UnsoundTargetsAreRefusedWithTheirReason) {
    const TestEntry a = entry("A.TXT", "alpha");
    TestEntry b = entry("B.TXT", "bravo!");
    b.descriptor_size = 16;
    const std::string fresh = ztest::build_zip({fresh_entry("N.TXT")});
    const std::string two = ztest::build_zip({a, b});
    const std::size_t central = ztest::central_start_of(two);
    const std::size_t end = two.size() - 22;
    const std::string zip64_two = ztest::build_zip({a, b}, "", true);
    const std::size_t locator = zip64_two.size() - 22 - 20;
    TestEntry big = a;
    big.zip64_central = true;
    std::string large = ztest::build_zip({big});
    // The Zip64 block's uncompressed size (its first value) of 5 GiB.
    large = patched(large, ztest::central_start_of(large) + 46 + 5 + 4 + 4, 5, 4);
    const struct {
        const char* what;
        std::string target;
        const char* reason;
    } cases[] = {
        {"a Zip64 locator of two disks", patched(zip64_two, locator + 16, 2, 4),
         "it spans several disks"},
        {"an end record of another disk", patched(two, end + 4, 1, 2), "it spans several disks"},
        {"a size of 5 GiB", large, "a size or offset of 4 GB or more"},
        {"central name differs", patched(two, central + 46, 'Z', 1),
         "central and local headers differ in a name"},
        {"central method differs", patched(two, central + 10, 8, 2),
         "central and local headers differ in a method"},
        {"end record counts one entry less", patched(patched(two, end + 8, 1, 2), end + 10, 1, 2),
         "its end record does not match its directory"},
        {"end record's directory size differs", patched(two, end + 12, 1, 4),
         "its end record does not match its directory"},
        {"descriptor's size differs", patched(two, central - 8, 7, 4),
         "a data descriptor that does not match"},
        {"descriptor's CRC differs", patched(two, central - 12, 7, 4),
         "central and local CRC or sizes differ"},
        // B's local header follows A's 30 + 5 + 5 bytes; its CRC is 14 in.
        {"a local CRC that is neither zero nor the descriptor's", patched(two, 40 + 14, 7, 4),
         "central and local CRC or sizes differ"},
        {"central encryption flag differs", patched(two, central + 8, 1, 2),
         "central and local headers differ in flags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merge(c.target, fresh), 6);
        MergeRefusal refusal = last_merge_refusal();
        EXPECT_EQ(refusal.input, 0);
        EXPECT_STREQ(refusal.reason, c.reason);
        expect_no_archive();
    }
    // A refusal of the new archive names it; a merge that works leaves none.
    EXPECT_EQ(merge(two, patched(fresh, ztest::central_start_of(fresh) + 10, 8, 2)), 6);
    EXPECT_EQ(last_merge_refusal().input, 1);
    EXPECT_EQ(merge(two, fresh), 0);
    EXPECT_EQ(last_merge_refusal().reason, nullptr);
}

TEST_F(Merge, MoreThan65535EntriesEndWithResult6) {
    std::vector<TestEntry> many;
    many.reserve(65535);
    for (int i = 0; i < 65535; ++i) many.push_back(entry("F" + std::to_string(i), ""));
    EXPECT_EQ(merge(ztest::build_zip(many), ztest::build_zip({fresh_entry("NEW.TXT")})), 6);
    expect_no_archive();
    // Replacing one of them keeps the count and merges.
    EXPECT_EQ(merge(ztest::build_zip(many), ztest::build_zip({fresh_entry("F7")})), 0);
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    ASSERT_EQ(read_zip_listing("C:\\OUT.ZIP", entries, comment), 0);
    EXPECT_EQ(entries.size(), 65535u);
}

TEST_F(Merge, InputsThatEndOrHoldNoRecordWhereOneIsDue) {
    const TestEntry a = entry("A.TXT", "alpha data");
    const TestEntry n = fresh_entry("N.TXT");
    const std::string target = ztest::build_zip({a}, "comment");
    const std::string fresh = ztest::build_zip({n});
    const std::size_t fresh_central = ztest::central_start_of(fresh);
    // The new archive with four zero bytes between its local entry and its
    // central header, its end record counting them in.
    std::string fresh_gap = fresh.substr(0, fresh_central) + std::string(4, '\0') +
                            fresh.substr(fresh_central);
    fresh_gap = patched(fresh_gap, fresh_gap.size() - 22 + 16,
                        static_cast<uint32_t>(fresh_central + 4), 4);

    struct StreamCase {
        const char* what;
        std::string target;
        std::string fresh;
        int16_t result;
        std::string output_begins;  // what must have been emitted before it
    };
    const std::string target_records = target.substr(0, target.size() - 22 - 7);
    const std::string fresh_records = fresh.substr(0, fresh.size() - 22);
    const StreamCase cases[] = {
        {"empty target", "", fresh, 5, ""},
        {"target of two bytes", "PK", fresh, 5, ""},
        {"target ends inside entry data", target.substr(0, 30 + 5 + 4), fresh, 5, ""},
        {"new archive ends inside entry data", target,
         fresh.substr(0, 30 + n.name.size() + n.local_extra.size() + 2), 5,
         target.substr(0, 30 + 5 + a.data.size())},
        {"target ends inside its archive comment", target.substr(0, target.size() - 3), fresh, 5,
         ""},
        {"target ends inside a central header", target.substr(0, target_records.size() - 30),
         fresh, 5, ""},
        {"bytes in front of the target", "JUNK" + target, fresh, 6, fresh_records},
        {"bytes in front of the new archive", target, "JUNK" + fresh, 6, target_records},
        {"four zero bytes, the other input emits: read on", target, fresh_gap, 0, ""},
        {"four zero bytes, nothing else can be emitted", ztest::build_zip({}),
         std::string(4, '\0') + fresh, 6, ""},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merge(c.target, c.fresh), c.result);
        if (c.result == 0) {
            EXPECT_EQ(output(), ztest::build_zip({a, n}, "comment"));
            expect_valid_output();
        } else {
            expect_no_archive();
            EXPECT_EQ(output().substr(0, c.output_begins.size()), c.output_begins);
        }
    }
}

// The free-space question answered with a drive of an exact size.
uint64_t fake_free_bytes = 0;
int asked_drive = -1;
int fake_disk_free(int drive, dos::DiskFree& out) {
    asked_drive = drive;
    if (drive == 7) return 1;  // G: is not there
    out.sectors_per_cluster = 1;
    out.bytes_per_sector = 1;
    out.free_clusters = static_cast<uint32_t>(fake_free_bytes);
    return 0;
}

struct FakeDiskFree {
    FakeDiskFree() { set_disk_free_query(fake_disk_free); }
    ~FakeDiskFree() { set_disk_free_query(nullptr); }
};

TEST_F(Merge, PreparationChecksInputsSpaceAndTheOutput) {
    FakeDiskFree fake;
    const std::string target = ztest::build_zip({entry("A.TXT", "alpha")});
    const std::string fresh = ztest::build_zip({fresh_entry("B.TXT")});
    ztest::write_bytes(drive.host("T.ZIP"), target);
    ztest::write_bytes(drive.host("N.ZIP"), fresh);
    const uint64_t needed = target.size() + fresh.size();
    const std::string no_drive_output = drive.dir + "/OUT.ZIP";

    struct PrepCase {
        const char* what;
        const char* target_path;
        const char* new_path;
        const char* output_path;
        uint64_t free_bytes;
        int16_t result;
        int drive_asked;  // 0: the current drive
    };
    const PrepCase cases[] = {
        {"free space equal to both inputs", "C:\\T.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", needed, 0, 3},
        {"one byte less", "C:\\T.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", needed - 1, 3, 3},
        {"lower-case drive letter", "C:\\T.ZIP", "C:\\N.ZIP", "c:\\OUT.ZIP", needed, 0, 3},
        {"no drive letter: the current drive", "C:\\T.ZIP", "C:\\N.ZIP",
         no_drive_output.c_str(), needed, 0, 0},
        {"a drive that cannot tell", "C:\\T.ZIP", "C:\\N.ZIP", "G:\\OUT.ZIP", needed, 3, 7},
        {"no target", "C:\\NONE.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", needed, 2, -1},
        {"no new archive", "C:\\T.ZIP", "C:\\NONE.ZIP", "C:\\OUT.ZIP", needed, 2, -1},
        {"output in a missing directory", "C:\\T.ZIP", "C:\\N.ZIP", "C:\\NODIR\\OUT.ZIP",
         needed, 4, 3},
        {"output names the target", "C:\\T.ZIP", "C:\\N.ZIP", "c:\\t.zip", needed, 4, 3},
        {"output names the new archive", "C:\\T.ZIP", "C:\\N.ZIP", "C:\\N.ZIP", needed, 4, 3},
    };
    for (const PrepCase& c : cases) {
        SCOPED_TRACE(c.what);
        fake_free_bytes = c.free_bytes;
        asked_drive = -1;
        ztest::write_bytes(drive.host("OUT.ZIP"), "old output");
        int16_t result = merge_zip(c.target_path, c.new_path, c.output_path, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(asked_drive, c.drive_asked == 0 ? dos::current_drive() : c.drive_asked);
        if (result == 0) expect_valid_output();
        if (result >= 1 && result <= 3) {
            EXPECT_EQ(output(), "old output");
        }
        // The inputs are only ever read.
        EXPECT_EQ(ztest::read_bytes(drive.host("T.ZIP")), target);
        EXPECT_EQ(ztest::read_bytes(drive.host("N.ZIP")), fresh);
    }
}

}  // namespace
