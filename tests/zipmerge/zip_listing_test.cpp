// The checked listing: what it returns for a good archive, and the archives
// it must not take for whole ones.
#include "zipmerge/zip_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testdata.h"
#include "zip_test_support.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

using ztest::TempDrive;
using ztest::TestEntry;

namespace {

// Writes the low `width` bytes of `value` at `at`, lowest byte first, as ZIP records store
// numbers. The archive comes in by value, so one good archive can serve many cases without
// carrying damage from one to the next. For example, 0x00010001 with width 4 writes 01 00 01 00,
// which is two 16-bit ones.
std::string patched(std::string archive, std::size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) archive[at + i] = static_cast<char>(value >> (8 * i));
    return archive;
}

TEST(ZipListing, ListsEveryEntryWithItsCentralFieldsAndTheArchiveComment) {
    TempDrive drive;
    TestEntry a;
    a.name = "DIR/A.TXT";
    a.data = "alpha";
    a.local_extra = "local";
    a.central_extra = "central";
    a.comment = "file comment";
    a.date = 0x2222;
    a.time = 0x3333;
    TestEntry b;
    b.name = "B.TXT";
    b.data = "bravo";
    const std::string archive = ztest::build_zip({a, b}, "archive comment");
    ztest::write_bytes(drive.host("A.ZIP"), archive);
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    ASSERT_EQ(read_zip_listing("C:\\A.ZIP", entries, comment), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "DIR/A.TXT");
    EXPECT_EQ(entries[0].extra, "central");
    EXPECT_EQ(entries[0].comment, "file comment");
    EXPECT_EQ(entries[0].date, 0x2222);
    EXPECT_EQ(entries[0].time, 0x3333);
    EXPECT_EQ(entries[0].compressed_size, 5u);
    EXPECT_EQ(entries[0].local_offset, 0u);
    // The second entry starts right after the first: 30 fixed header bytes, the 9-byte name, 5
    // bytes of "local" and 5 of data, so 49. The central extra field does not count here.
    EXPECT_EQ(entries[1].local_offset, 30u + 9 + 5 + 5);
    EXPECT_EQ(comment, "archive comment");

    // Every fixture of the DOS archivers and the other encoder lists.
    for (const char* folder : {"pkzip", "real", "independent"})
        for (const std::filesystem::path item : testdata::files_in(std::string("fixtures/") + folder)) {
            std::string ext = item.extension().string();
            if (ext != ".ZIP" && ext != ".zip") continue;
            SCOPED_TRACE(item.string());
            // Z: is the host root, so a host path can follow it unchanged.
            EXPECT_EQ(read_zip_listing(("Z:" + item.string()).c_str(), entries, comment), 0);
            EXPECT_FALSE(entries.empty());
        }
}

TEST(ZipListing, RefusesWhatIsNotOneWholeArchive) {
    TempDrive drive;
    TestEntry a;
    a.name = "A.TXT";
    a.data = "alpha";
    TestEntry b = a;
    b.name = "B.TXT";
    const std::string two = ztest::build_zip({a, b}, "cmt");
    const std::size_t central = ztest::central_start_of(two, 3);
    // The end record is 22 bytes and is followed here by the 3 bytes of "cmt".
    const std::size_t end = two.size() - 3 - 22;
    TestEntry with_descriptor = a;
    // The flag is set while descriptor_size stays 0, so the header promises a descriptor that
    // build_zip was not asked for.
    with_descriptor.flags = zip::flag_descriptor;
    // Offsets from `central` fall in the first central header: method at 10, CRC-32 at 16, local
    // offset at 42, name at 46. With its 5-byte name that header ends at 51, so the missing-header
    // case keeps one header and sets both end record counts to 1. The cut at 38 leaves 3 of the 5
    // data bytes, since 30 + 5 come before them.
    const struct {
        const char* what;
        std::string archive;
        int result;
    } cases[] = {
        {"an empty file", "", 2},
        {"bytes in front", "X" + two, 2},
        {"a byte after the comment", two + "X", 2},
        {"cut inside the comment", two.substr(0, two.size() - 1), 2},
        {"cut inside entry data", two.substr(0, 38), 2},
        {"central name differs", patched(two, central + 46, 'Z', 1), 2},
        {"central CRC-32 differs", patched(two, central + 16, 7, 4), 2},
        {"central method differs", patched(two, central + 10, 8, 2), 2},
        {"central local offset differs", patched(two, central + 42, 2, 4), 2},
        {"end record counts differ", patched(two, end + 10, 1, 2), 2},
        {"end record central size differs", patched(two, end + 12, 1, 4), 2},
        {"end record central offset differs", patched(two, end + 16, 1, 4), 2},
        {"another disk", patched(two, end + 4, 1, 2), 2},
        {"a central header missing",
         two.substr(0, central + 51) + patched(two.substr(end), 8, 0x00010001, 4), 2},
        {"flag bit 3 without its data descriptor", ztest::build_zip({with_descriptor}), 2},
        {"only an end record", ztest::build_zip({}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ztest::write_bytes(drive.host("A.ZIP"), c.archive);
        std::vector<ZipEntryInfo> entries;
        std::string comment;
        EXPECT_EQ(read_zip_listing("C:\\A.ZIP", entries, comment), c.result);
        // A refusal must not hand back the entries read before the fault was met.
        if (c.result != 0) {
            EXPECT_TRUE(entries.empty());
        }
    }
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    // A file that cannot be found gives 1, apart from the 2 for a file that is no whole archive.
    EXPECT_EQ(read_zip_listing("C:\\MISSING.ZIP", entries, comment), 1);
}

}  // namespace
