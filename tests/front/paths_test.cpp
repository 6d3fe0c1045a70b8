// valid_dos_name and find_on_path.
#include "front/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dos/drives.h"
#include "test_support.h"

namespace {

struct NameCase {
    const char* name;
    int mode;
    int16_t result;
};

TEST(ValidDosName, AcceptsAndRefusesByMode) {
    const NameCase cases[] = {
        {"ARCHIVE", 1, 0},
        {"archive", 1, 0},
        {"ABCDEFGH", 1, 0},
        {"A.B", 1, 0},  // a base name A.B from the ZIP name A.B.ZIP
        {"\x80\x01~!", 1, 0},
        {"", 1, -1},
        {"ABCDEFGHI", 1, -1},
        {"A*", 1, -1},
        {"A?", 1, -1},
        {"A+B", 1, -1},
        {"A.", 1, -1},  // a dot with nothing after it
        {".", 1, -1},
        {"A.B.C", 1, -1},
        {"A.BCDE", 1, -1},
        {"*.*", 2, 0},
        {"??.?", 2, 0},
        {"FOO.", 2, 0},
        {"ABCDEFGH.TXT", 2, 0},
        {"A.B.C", 2, -1},
        {".TXT", 2, -1},
        {".", 2, -1},
        {"A.TEXT", 2, -1},
        {"ABCDEFGHI.TXT", 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(valid_dos_name(c.name, c.mode), c.result);
    }
    // Each of the fifteen listed characters, in the base and in the
    // extension (the full stop in the base is a second dot: "A.B.C" above).
    for (char c : std::string(" ./\\[]<>|+=;,:\"")) {
        SCOPED_TRACE(std::string("character ") + c);
        const std::string base = std::string("A") + c + "B";
        const std::string ext = std::string("A.B") + c;
        if (c != '.') {
            EXPECT_EQ(valid_dos_name(base.c_str(), 1), -1);
            EXPECT_EQ(valid_dos_name(base.c_str(), 2), -1);
        }
        EXPECT_EQ(valid_dos_name(ext.c_str(), 2), -1);
    }
}

// A drive C: (and D:) of a temporary directory, the current directory in D:
// or C: as the test asks.
class FindOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "c/tools");
        std::filesystem::create_directories(dir / "c/work");
        std::filesystem::create_directories(dir / "d");
        ASSERT_EQ(dos::set_drive_table("C=" + (dir / "c") + ";D=" + (dir / "d")), 0);
    }
    void enter(const std::string& host_dir) {
        ASSERT_EQ(::chdir(host_dir.c_str()), 0);
        ASSERT_EQ(dos::set_drive_table("C=" + (dir / "c") + ";D=" + (dir / "d")), 0);
    }
    void TearDown() override {
        [[maybe_unused]] int ignored = ::chdir("/");
        ::unsetenv("TW_TEST_PATH");
    }
    std::string find(const char* value) {
        ::setenv("TW_TEST_PATH", value, 1);
        char out[path_size];
        std::memset(out, 'x', sizeof out);
        find_on_path("pkzip.exe", "TW_TEST_PATH", out);
        return out;
    }
    test_support::TempDir dir;
};

TEST_F(FindOnPath, TakesEntriesInOrderAndAddsABackslashOnlyWhereNeeded) {
    test_support::write_script(dir / "c/tools/pkzip.exe", "exit 0");
    test_support::write_script(dir / "c/pkzip.exe", "exit 0");
    enter(dir / "d");
    struct Case {
        const char* value;
        const char* result;
    };
    const Case cases[] = {
        {"C:\\TOOLS", "C:\\TOOLS\\pkzip.exe"},
        {"C:\\TOOLS\\", "C:\\TOOLS\\pkzip.exe"},
        {"C:\\TOOLS/", "C:\\TOOLS/pkzip.exe"},
        {"C:", "C:pkzip.exe"},  // the current directory of C:, its root
        {"D:\\;C:\\WORK;C:\\TOOLS;C:\\", "C:\\TOOLS\\pkzip.exe"},
        {"C:\\NONE", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(find(c.value), c.result);
    }
}

TEST_F(FindOnPath, PassesOverEmptyAndOverlongEntries) {
    test_support::write_script(dir / "c/tools/pkzip.exe", "exit 0");
    enter(dir / "d");
    // With "\pkzip.exe" this entry has 144 characters: one too many.
    const std::string overlong = "C:\\" + std::string(131, 'L');
    const std::string value = ";;" + overlong + ";;C:\\TOOLS;";
    EXPECT_EQ(find(value.c_str()), "C:\\TOOLS\\pkzip.exe");

    char out[path_size] = "junk";
    ::unsetenv("TW_TEST_PATH");
    find_on_path("pkzip.exe", "TW_TEST_PATH", out);
    EXPECT_STREQ(out, "");
}

TEST_F(FindOnPath, TheCurrentDirectoryWinsOverEveryEntry) {
    test_support::write_script(dir / "c/tools/pkzip.exe", "exit 0");
    test_support::write_script(dir / "c/work/pkzip.exe", "exit 0");
    test_support::write_script(dir / "c/pkzip.exe", "exit 0");
    enter(dir / "c/work");
    EXPECT_EQ(find("C:\\TOOLS"), "C:\\work\\pkzip.exe");
    enter(dir / "c");
    EXPECT_EQ(find("C:\\TOOLS"), "C:\\pkzip.exe");
    // A directory of the name counts as well: the test is one of existence.
    std::filesystem::remove(dir / "c/pkzip.exe");
    std::filesystem::create_directory(dir / "c/pkzip.exe");
    EXPECT_EQ(find("C:\\TOOLS"), "C:\\pkzip.exe");
}

}  // namespace
