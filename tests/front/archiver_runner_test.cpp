// The archiver runner: the command tail and a run with its output shown in
// the current text window.
#include "front/archiver_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/screen.h"
#include "dos/device.h"
#include "dos/drives.h"
#include "dos/process.h"
#include "front/paths.h"
#include "test_support.h"

namespace {

// Checks the path from an argument list to a finished archiver run. The first test drives
// build_command_tail alone with tables of arguments and limits; the fixture tests then call
// run_archiver on small shell scripts in a temporary directory mapped as C:. Screen output goes to
// a discarding sink, so what a script prints is read back cell by cell from the 25x80 screen
// model. A file that a script touches shows whether it ran.
TEST(BuildCommandTail, JoinsWithSingleBlanksKeepingEmptyArguments) {
    struct Case {
        std::initializer_list<const char*> args;
        int result;
        const char* tail;
    };
    const std::string arg_124(124, 'a');
    const std::string arg_125(125, 'a');
    const Case cases[] = {
        {{"-a", "", "-ex", "trialrun @trialrun.002"}, 0, " -a  -ex trialrun @trialrun.002"},
        {{"-a", "-o", "-es", "trialrun @trialrun.002"}, 0, " -a -o -es trialrun @trialrun.002"},
        {{"C:\\WORK\\A.ZIP", "*.*"}, 0, " C:\\WORK\\A.ZIP *.*"},
        {{"x"}, 0, " x"},
        {{""}, 0, " "},
        {{}, 0, ""},
        {{arg_124.c_str()}, 0, nullptr},  // 125 characters: the longest tail
        {{arg_125.c_str()}, -1, ""},
        {{arg_124.c_str(), ""}, -1, ""},
    };
    for (const auto& c : cases) {
        char out[200];
        // Filled with a non-zero byte so that a tail left unwritten or without its terminator
        // cannot pass for an empty string.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(build_command_tail(c.args, out, sizeof out), c.result);
        if (c.tail != nullptr) {
            EXPECT_STREQ(out, c.tail);
        } else {
            EXPECT_EQ(std::string(out), " " + arg_124);
        }
    }
    // The buffer size is a limit too: a blank, eight letters and the terminator need 10 bytes, and
    // 8 are given.
    char small[8];
    EXPECT_EQ(build_command_tail({"abcdefgh"}, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

class RunArchiver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        ASSERT_EQ(dos::set_drive_table("C=" + dir.path()), 0);
        dos::set_stdout_for_test([](std::string_view) {}, false, 25, 80);
        screen_init();
        clear_screen();
    }
    // TearDown runs before the member dir is destroyed, so the process has left the directory by
    // then.
    void TearDown() override {
        dos::set_stdout_for_test({}, false, 25, 80);
        [[maybe_unused]] int ignored = ::chdir("/");
    }
    // Rows and columns count from 1. Trailing blanks are kept, so an expected text can also show
    // that nothing follows it.
    std::string row_text(int row, int length) {
        std::string text;
        for (int column = 1; column <= length; ++column)
            text += static_cast<char>(screen_cell(row, column).character);
        return text;
    }
    test_support::TempDir dir;
};

TEST_F(RunArchiver, ShowsTheOutputInTheTextWindowAndReturnsTheCompletionCode) {
    test_support::write_script(dir / "pkzip.exe", "printf 'args:%s\\r\\n' \"$*\"\nprintf 'oops\\r\\n' >&2\nexit 3");
    EXPECT_EQ(run_archiver("C:\\PKZIP.EXE", {"-a", "", "-ex", "trialrun @trialrun.002"}), 3);
    // The tail holds two blanks after -a, but the script sees no empty argument: its "$*" would
    // otherwise print both blanks. The text is 34 characters, so the last two cells must be blank.
    EXPECT_EQ(row_text(1, 36), "args:-a -ex trialrun @trialrun.002  ");
    // The second line was written to standard error, so both streams reach the window.
    EXPECT_EQ(row_text(2, 5), "oops ");
}

TEST_F(RunArchiver, ATailTooLongStartsNothing) {
    test_support::write_script(dir / "pkzip.exe", "touch ran");
    // With its leading blank this makes a tail of 126 characters, one over the limit.
    const std::string arg(125, 'a');
    EXPECT_EQ(run_archiver("C:\\pkzip.exe", {arg.c_str()}), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    // The same script runs with a short tail, so the missing file above comes from the refusal and
    // not from the script.
    EXPECT_EQ(run_archiver("C:\\pkzip.exe", {"ok"}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
}

// A program that find_on_path found runs only while its path leads to the
// file found: one put there since, as a folder that took over an alias of the
// path would give, is not run, and the run ends as one that cannot start.
TEST_F(RunArchiver, AFoundProgramRunsOnlyWhileItsPathLeadsToTheFileFound) {
    test_support::write_script(dir / "tools/pkzip.exe", "touch found-ran");
    ::setenv("TW_TEST_PATH", "C:\\TOOLS", 1);
    char found[path_size];
    find_on_path("pkzip.exe", "TW_TEST_PATH", found);
    ::unsetenv("TW_TEST_PATH");
    ASSERT_STREQ(found, "C:\\TOOLS\\pkzip.exe");
    dos::FileIdentity identity;
    ASSERT_EQ(dos::file_identity(found, identity), 0);
    ASSERT_NE(found_program_identity(found), nullptr);
    EXPECT_EQ(*found_program_identity(found), identity);
    // The lookup goes by the exact spelling: this names the same file in other case, yet has no
    // identity recorded.
    EXPECT_EQ(found_program_identity("C:\\TOOLS\\PKZIP.EXE"), nullptr);  // not a path it gave

    EXPECT_EQ(run_archiver(found, {"x"}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "found-ran"));

    test_support::write_script(dir / "tools/other", "touch other-ran");
    // The rename puts a different file under the unchanged path, so only the identity can tell
    // them apart.
    std::filesystem::rename(dir / "tools/other", dir / "tools/pkzip.exe");
    EXPECT_EQ(run_archiver(found, {"x"}), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "other-ran"));
    // The notice stands in row 1 because the earlier run printed nothing.
    EXPECT_EQ(row_text(1, 31), "Cannot run C:\\TOOLS\\pkzip.exe: ");
}

}  // namespace
