// Merges into archives written by other programs (Info-ZIP zip and the DOS
// archivers of the fixtures), each output checked by the outside tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testdata.h"
#include "zip_test_support.h"
#include "zipmerge/merge.h"
#include "zipmerge/zip_listing.h"

using ztest::TempDrive;
using ztest::TestEntry;

namespace {

struct Verdicts {
    int unzip;
    int zipinfo;
    int sevenzip;
};

Verdicts verdicts_of(const std::string& host_path) {
    const std::string quoted = "'" + host_path + "'";
    return {ztest::run_shell("unzip -tqq " + quoted + " >/dev/null 2>&1"),
            ztest::run_shell("zipinfo -v " + quoted + " >/dev/null 2>&1"),
            ztest::run_shell("7zz t " + quoted + " >/dev/null 2>&1")};
}

bool tools_missing() {
    return !ztest::have_tool("zip") || !ztest::have_tool("unzip") || !ztest::have_tool("zipinfo") ||
           !ztest::have_tool("7zz");
}

TestEntry fresh_entry(const std::string& name) {
    TestEntry e;
    e.name = name;
    e.data = "new data for " + name + "\n";
    e.date = 0x3A94;
    e.time = 0x8C21;
    return e;
}

struct Listing {
    std::vector<ZipEntryInfo> entries;
    std::string comment;
};

Listing list(const char* dos_path) {
    Listing l;
    EXPECT_EQ(read_zip_listing(dos_path, l.entries, l.comment), 0) << dos_path;
    return l;
}

void expect_same_entry(const ZipEntryInfo& got, const ZipEntryInfo& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.extra, want.extra);
    EXPECT_EQ(got.comment, want.comment);
    EXPECT_EQ(got.method, want.method);
    EXPECT_EQ(got.crc32, want.crc32);
    EXPECT_EQ(got.compressed_size, want.compressed_size);
    EXPECT_EQ(got.date, want.date);
    EXPECT_EQ(got.time, want.time);
}

// Merges `fresh` into the target at C:\T.ZIP and checks the output against
// the target's listing: the same entries in the same order, the one at
// `replaced_index` (or one more at the end, with -1) carrying the new data
// under the old name, extra field and comment; the archive comment kept; and
// every outside tool giving the output the verdict it gave the target.
void merge_and_check(const TempDrive& drive, const TestEntry& fresh, int replaced_index) {
    ztest::write_bytes(drive.host("N.ZIP"), ztest::build_zip({fresh}, "dropped"));
    ASSERT_EQ(merge_zip("C:\\T.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", 0), 0);
    Listing before = list("C:\\T.ZIP");
    Listing after = list("C:\\OUT.ZIP");
    Listing added = list("C:\\N.ZIP");
    EXPECT_EQ(after.comment, before.comment);
    ASSERT_EQ(after.entries.size(), before.entries.size() + (replaced_index < 0 ? 1 : 0));
    for (std::size_t i = 0; i < after.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        if (static_cast<int>(i) == replaced_index) {
            ZipEntryInfo want = added.entries[0];
            want.name = before.entries[i].name;
            want.extra = before.entries[i].extra;
            want.comment = before.entries[i].comment;
            expect_same_entry(after.entries[i], want);
        } else if (i < before.entries.size()) {
            expect_same_entry(after.entries[i], before.entries[i]);
        } else {
            expect_same_entry(after.entries[i], added.entries[0]);
        }
    }
    // A tool that cannot decode some method of the target (Reduce) may say
    // so of the output too, unless the new entry replaced that one.
    Verdicts target = verdicts_of(drive.host("T.ZIP"));
    Verdicts output = verdicts_of(drive.host("OUT.ZIP"));
    EXPECT_EQ(target.zipinfo, 0);
    EXPECT_EQ(output.zipinfo, 0);
    EXPECT_TRUE(output.unzip == 0 || output.unzip == target.unzip) << output.unzip;
    EXPECT_TRUE(output.sevenzip == 0 || output.sevenzip == target.sevenzip) << output.sevenzip;
    if (replaced_index >= 0) {
        // The replaced entry reads back as the new data under the old name.
        std::string name = before.entries[replaced_index].name;
        ztest::run_shell("unzip -p '" + drive.host("OUT.ZIP") + "' '" + name + "' > '" +
                         drive.host("PIPED") + "' 2>/dev/null");
        EXPECT_EQ(ztest::read_bytes(drive.host("PIPED")), fresh.data);
    }
}

TEST(MergeWithOtherArchivers, InfoZipTargets) {
    if (tools_missing()) GTEST_SKIP() << "zip, unzip, zipinfo or 7zz not on PATH";
    TempDrive drive;
    const std::string src = drive.host("src");
    std::filesystem::create_directories(src + "/SUB/DEEP");
    std::filesystem::create_directories(src + "/many");
    ztest::write_bytes(src + "/SUB/README.TXT", std::string(3000, 'r') + "readme\n");
    ztest::write_bytes(src + "/SUB/DEEP/notes.txt", "deep notes\n");
    ztest::write_bytes(src + "/top.txt", std::string(500, 't'));
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/many/f%04d.txt", i);
        ztest::write_bytes(src + name, "file " + std::to_string(i) + std::string(i % 50, 'x'));
    }
    const std::string cd = "cd '" + src + "' && ";
    const std::string zip_path = "'" + drive.host("T.ZIP") + "'";

    struct ZipCase {
        const char* what;
        std::string make;  // shell commands that write T.ZIP from src/
        std::string new_name;
        int replaced_index;
    };
    const ZipCase cases[] = {
        {"subdirectories, file and archive comments, extra fields: replaced",
         cd + "zip -q " + zip_path + " top.txt SUB/README.TXT SUB/DEEP/notes.txt && " +
             "printf 'top comment\\nreadme comment\\nnotes comment\\n' | zip -q -c " + zip_path +
             " top.txt SUB/README.TXT SUB/DEEP/notes.txt && " +
             "printf 'the archive comment\\n' | zip -q -z " + zip_path,
         "README.TXT", 1},
        {"the same, appended", cd + "zip -q " + zip_path + " top.txt SUB/README.TXT && " +
                                   "printf 'archive comment\\n' | zip -q -z " + zip_path,
         "OTHER.TXT", -1},
        {"without extra fields", cd + "zip -q -X " + zip_path + " top.txt SUB/DEEP/notes.txt",
         "notes.txt", 1},
        {"stored entries", cd + "zip -q -0 " + zip_path + " top.txt SUB/README.TXT",
         "top.txt", 0},
        {"1,000 entries, one replaced", cd + "zip -q -r " + zip_path + " many",
         "f0500.txt", -2},
        {"1,000 entries, one appended", cd + "zip -q -r " + zip_path + " many",
         "NEW.TXT", -1},
    };
    for (const ZipCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(drive.host("T.ZIP"));
        ASSERT_EQ(ztest::run_shell("(" + c.make + ") >/dev/null 2>&1"), 0);
        int replaced_index = c.replaced_index;
        if (replaced_index == -2) {
            // zip -r lists in directory order: find the entry by its name.
            Listing target = list("C:\\T.ZIP");
            for (std::size_t i = 0; i < target.entries.size(); ++i)
                if (target.entries[i].name == "many/" + c.new_name)
                    replaced_index = static_cast<int>(i);
            ASSERT_GE(replaced_index, 0);
            ASSERT_EQ(target.entries.size(), 1001u);  // the directory entry too
        }
        merge_and_check(drive, fresh_entry(c.new_name), replaced_index);
    }
}

TEST(MergeWithOtherArchivers, ArchivesOfTheDosArchiversAndAnotherEncoder) {
    if (tools_missing()) GTEST_SKIP() << "unzip, zipinfo or 7zz not on PATH";
    std::vector<std::filesystem::path> archives;
    for (const char* folder : {"pkzip", "real", "independent"})
        for (const std::filesystem::path item : testdata::files_in(std::string("fixtures/") + folder)) {
            std::string ext = item.extension().string();
            if (ext == ".ZIP" || ext == ".zip") archives.push_back(item);
        }
    ASSERT_GE(archives.size(), 20u);
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.filename().string());
        TempDrive drive;
        std::filesystem::copy_file(archive, drive.host("T.ZIP"));
        Listing target = list("C:\\T.ZIP");
        ASSERT_FALSE(target.entries.empty());
        // The first entry replaced by the same name, then an entry appended.
        merge_and_check(drive, fresh_entry(target.entries[0].name), 0);
        merge_and_check(drive, fresh_entry("APPENDED.NEW"), -1);
    }
}

}  // namespace

namespace {

// The merge fuzzer's own seeds, replayed with the outside tools as judges:
// target, the marker, then the new archive.
TEST(MergeWithOtherArchivers, FuzzSeedsThatMergeGiveArchivesTheToolsAccept) {
    if (tools_missing()) GTEST_SKIP() << "unzip, zipinfo or 7zz not on PATH";
    const auto seeds = std::filesystem::path(TIGHTWRAP_SOURCE_DIR) / "fuzz" / "seeds" / "merge";
    int merged = 0;
    for (const auto& item : std::filesystem::directory_iterator(seeds)) {
        SCOPED_TRACE(item.path().filename().string());
        const std::string input = ztest::read_bytes(item.path().string());
        const std::size_t split = input.find("\n--NEW--\n");
        if (split == std::string::npos) continue;
        TempDrive drive;
        ztest::write_bytes(drive.host("T.ZIP"), input.substr(0, split));
        ztest::write_bytes(drive.host("N.ZIP"), input.substr(split + 9));
        if (merge_zip("C:\\T.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", 0) != 0) continue;
        ++merged;
        EXPECT_EQ(ztest::outside_tools_refuse(drive.host("OUT.ZIP")), "");
    }
    EXPECT_GT(merged, 0);
}

}  // namespace
