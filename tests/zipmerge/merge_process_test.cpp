// Merges run in a process of their own (the runner program): the date modes,
// whose newest date lives for the whole run, and host failures forced through
// TIGHTWRAP_TEST_FAIL, which a process reads once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/files.h"
#include "zip_test_support.h"
#include "zipmerge/merge.h"
#include "zipmerge/zip_listing.h"

using ztest::TempDrive;
using ztest::TestEntry;

namespace {

constexpr uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TestEntry dated(const std::string& name, uint16_t date, uint16_t time) {
    TestEntry e;
    e.name = name;
    e.data = "data of " + name;
    e.date = date;
    e.time = time;
    return e;
}

// Runs the runner with `arguments` after the drive table; its printed results.
std::string run_runner(const TempDrive& drive, const std::string& arguments,
                       const std::string& fail = "") {
    const std::string out = drive.host("runner.out");
    std::string command;
    if (!fail.empty()) command = "TIGHTWRAP_TEST_FAIL=" + fail + " ";
    command += std::string("'") + TIGHTWRAP_BIN_DIR + "/zipmerge_runner' 'C=" + drive.dir +
               ";Z=/' " + arguments + " > '" + out + "'";
    EXPECT_EQ(ztest::run_shell(command), 0) << command;
    return ztest::read_bytes(out);
}

struct FileTime {
    uint16_t date = 0;
    uint16_t time = 0;
};

FileTime file_time(const char* dos_path) {
    FileTime t;
    dos::FileHandle file;
    EXPECT_EQ(dos::open_file(dos_path, dos::OpenMode::read, file), 0) << dos_path;
    EXPECT_EQ(dos::get_file_time(file, t.date, t.time), 0);
    dos::close_file(file);
    return t;
}

void expect_time(const char* dos_path, uint16_t date, uint16_t time) {
    FileTime t = file_time(dos_path);
    EXPECT_EQ(t.date, date) << dos_path;
    EXPECT_EQ(t.time, time) << dos_path;
}

TEST(MergeDates, Mode1StampsTheNewestEntryOfTheWholeRun) {
    TempDrive drive;
    const uint16_t newest = dos_date(2003, 6, 6);
    ztest::write_bytes(drive.host("T.ZIP"),
                       ztest::build_zip({dated("E1", dos_date(2001, 1, 1), dos_time(23, 0, 0)),
                                         dated("E2", newest, dos_time(8, 0, 0)),
                                         dated("E3", newest, dos_time(9, 30, 0)),
                                         dated("E4", dos_date(2002, 12, 31), dos_time(23, 58, 0))}));
    ztest::write_bytes(drive.host("N1.ZIP"),
                       ztest::build_zip({dated("NEW", dos_date(1999, 1, 1), dos_time(12, 0, 0))}));
    // The second merge replaces E3, the newest entry, by an old one; the run
    // still remembers E3's date and time.
    ztest::write_bytes(drive.host("N2.ZIP"),
                       ztest::build_zip({dated("E3", dos_date(1990, 1, 1), dos_time(1, 0, 0))}));
    ztest::write_bytes(drive.host("N3.ZIP"),
                       ztest::build_zip({dated("LATEST", dos_date(2005, 5, 5), dos_time(5, 5, 4))}));
    EXPECT_EQ(run_runner(drive,
                         "merge 'C:\\T.ZIP' 'C:\\N1.ZIP' 'C:\\O1.ZIP' 1 "
                         "merge 'C:\\O1.ZIP' 'C:\\N2.ZIP' 'C:\\O2.ZIP' 1 "
                         "merge 'C:\\O2.ZIP' 'C:\\N3.ZIP' 'C:\\O3.ZIP' 1"),
              "0\n0\n0\n");
    expect_time("C:\\O1.ZIP", newest, dos_time(9, 30, 0));
    expect_time("C:\\O2.ZIP", newest, dos_time(9, 30, 0));
    expect_time("C:\\O3.ZIP", dos_date(2005, 5, 5), dos_time(5, 5, 4));
}

TEST(MergeDates, Mode2PassesTheTargetsDateOnAndMode0LeavesTheWritingDate) {
    TempDrive drive;
    const uint16_t old_date = dos_date(1995, 3, 4);
    const uint16_t old_time = dos_time(10, 20, 30);
    ztest::write_bytes(drive.host("T.ZIP"), ztest::build_zip({dated("A", dos_date(2010, 1, 1), 0)}));
    stamp_file_time("C:\\T.ZIP", old_date, old_time);
    expect_time("C:\\T.ZIP", old_date, old_time);
    ztest::write_bytes(drive.host("N.ZIP"), ztest::build_zip({dated("B", dos_date(2011, 1, 1), 0)}));
    EXPECT_EQ(run_runner(drive,
                         "merge 'C:\\T.ZIP' 'C:\\N.ZIP' 'C:\\O1.ZIP' 2 "
                         "merge 'C:\\O1.ZIP' 'C:\\N.ZIP' 'C:\\O2.ZIP' 2 "
                         "merge 'C:\\T.ZIP' 'C:\\N.ZIP' 'C:\\O0.ZIP' 0"),
              "0\n0\n0\n");
    expect_time("C:\\O1.ZIP", old_date, old_time);
    expect_time("C:\\O2.ZIP", old_date, old_time);
    // Mode 0: the date of writing, neither the target's nor an entry's.
    EXPECT_GE(file_time("C:\\O0.ZIP").date, dos_date(2020, 1, 1));
    // A file that cannot be opened is left alone.
    stamp_file_time("C:\\MISSING.ZIP", old_date, old_time);
    EXPECT_FALSE(dos::file_exists("C:\\MISSING.ZIP"));
}

TEST(MergeFailures, FailingWritesAndReadsEndWithTheirOwnResult) {
    TempDrive drive;
    TestEntry a;
    a.name = "A.TXT";
    a.data = std::string(70000, 'a');  // more than one copy buffer
    TestEntry n;
    n.name = "N.TXT";
    n.data = "new";
    ztest::write_bytes(drive.host("T.ZIP"), ztest::build_zip({a}));
    ztest::write_bytes(drive.host("N.ZIP"), ztest::build_zip({n}));
    struct FailCase {
        const char* what;
        const char* fail;
        const char* printed;
    };
    // The output goes out in blocks of the copy buffer (65,535 bytes): the
    // first write ends inside the target's entry data, the second is the last
    // and holds the end record. Each input reads ahead in blocks of 64 KiB: the
    // target's first read, the new archive's, then the rest of the target's
    // entry data.
    const FailCase cases[] = {
        {"the first write, inside entry data", "write=1", "7\n"},
        {"the last write, with the end record", "write=2", "7\n"},
        {"a failure after the last write is never met", "write=3", "0\n"},
        {"the target's first read, for its signature", "read=1", "5\n"},
        {"the new archive's first read, for its signature", "read=2", "5\n"},
        {"a read of entry data", "read=3", "7\n"},
        {"creating the output", "create=1", "4\n"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        ztest::write_bytes(drive.host("OUT.ZIP"), "");
        EXPECT_EQ(run_runner(drive, "merge 'C:\\T.ZIP' 'C:\\N.ZIP' 'C:\\OUT.ZIP' 0", c.fail),
                  c.printed);
        std::vector<ZipEntryInfo> entries;
        std::string comment;
        EXPECT_EQ(read_zip_listing("C:\\OUT.ZIP", entries, comment) == 0,
                  std::string(c.printed) == "0\n");
    }
    // The same merge without a forced failure merges, and the listing reports
    // a failed read as unreadable, not as malformed.
    EXPECT_EQ(run_runner(drive, "merge 'C:\\T.ZIP' 'C:\\N.ZIP' 'C:\\OUT.ZIP' 0"), "0\n");
    EXPECT_EQ(run_runner(drive, "list 'C:\\OUT.ZIP'"), "0\n");
    EXPECT_EQ(run_runner(drive, "list 'C:\\OUT.ZIP'", "read=1"), "1\n");
}

}  // namespace

namespace {

// A target in the classic layout is read in one pass without a seek, so a
// refused seek changes nothing; one whose local headers lack sizes reads its
// central directory first, and a refused seek then fails that read.
TEST(MergeFailures, OnlyATargetWithDescriptorsSeeks) {
    TempDrive drive;
    TestEntry a;
    a.name = "A.TXT";
    a.data = std::string(70000, 'a');
    TestEntry n;
    n.name = "N.TXT";
    n.data = "new";
    ztest::write_bytes(drive.host("N.ZIP"), ztest::build_zip({n}));
    ztest::write_bytes(drive.host("CLASSIC.ZIP"), ztest::build_zip({a, a}));
    a.descriptor_size = 16;
    ztest::write_bytes(drive.host("STREAMED.ZIP"), ztest::build_zip({a}));
    const std::string merge_classic = "merge 'C:\\CLASSIC.ZIP' 'C:\\N.ZIP' 'C:\\OUT.ZIP' 0";
    const std::string merge_streamed = "merge 'C:\\STREAMED.ZIP' 'C:\\N.ZIP' 'C:\\OUT.ZIP' 0";
    EXPECT_EQ(run_runner(drive, merge_classic, "seek=1"), "0\n");
    EXPECT_EQ(run_runner(drive, merge_streamed, "seek=1"), "7\n");
    EXPECT_EQ(run_runner(drive, merge_streamed), "0\n");
}

}  // namespace
