// The option scan, the arity check and the resolution of the names.
#include "front/front.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/screen.h"
#include "dos/device.h"
#include "dos/drives.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "test_support.h"

namespace {

// The values go in by position, in the order move_files, method_ceiling, dumb_mode, date_mode,
// rezip, any_processed, pkzip_extra_option. The expected settings in the scan cases rely on the
// same order.
void reset_settings() { run_settings = RunSettings{0, 0, 0, 0, 0, 0, ""}; }

// An argument vector the scan may edit, with its terminating null entry.
struct ArgVector {
    // The pointers are taken after the last insertion, because a growing vector moves its strings
    // and would leave earlier pointers dangling. For the same reason a copied ArgVector would
    // still point into the original's texts. argc counts the program name but not the null entry.
    explicit ArgVector(const std::vector<std::string>& args) : texts{"tightwrap"} {
        texts.insert(texts.end(), args.begin(), args.end());
        for (auto& t : texts) pointers.push_back(t.data());
        pointers.push_back(nullptr);
        argc = static_cast<int>(texts.size());
    }
    std::vector<std::string> positional() const {
        std::vector<std::string> result;
        for (int i = 1; i < argc; ++i) result.emplace_back(pointers[static_cast<std::size_t>(i)]);
        return result;
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int argc;
};

struct ScanCase {
    std::vector<std::string> args;
    const FatalMessage* failure;
    std::vector<std::string> positional;
    RunSettings settings;
};

TEST(ScanArguments, SetsTheSettingsAndLeavesOnlyPositionalArguments) {
    const RunSettings none{0, 0, 0, 0, 0, 0, ""};
    const RunSettings bm{-1, 4, 0, 0, 0, 0, ""};
    // Flags are stored as -1, and /B sets the method ceiling to 4, also when it is repeated.
    // Letters may share a word, and a dash inside one is passed over, so -b-m equals /BM. A bare /
    // or - is removed as an option word without letters. /K wins over /O in either order and gives
    // date mode 2, yet /O still leaves its "-o" for PKZIP. The byte \xe9 is negative where char is
    // signed and must be refused like other unknown letters.
    const ScanCase cases[] = {
        {{"/BM", "A.ZIP"}, nullptr, {"A.ZIP"}, bm},
        {{"-b-m", "A.ZIP"}, nullptr, {"A.ZIP"}, bm},
        {{"/b", "/m", "A.ZIP"}, nullptr, {"A.ZIP"}, bm},
        {{"A.ZIP", "-B", "-M"}, nullptr, {"A.ZIP"}, bm},
        {{"/", "-", "A.ZIP"}, nullptr, {"A.ZIP"}, none},
        // Option words anywhere: the same run three times.
        {{"A.ZIP", "/M", "B.TXT"}, nullptr, {"A.ZIP", "B.TXT"}, {-1, 0, 0, 0, 0, 0, ""}},
        {{"/M", "A.ZIP", "B.TXT"}, nullptr, {"A.ZIP", "B.TXT"}, {-1, 0, 0, 0, 0, 0, ""}},
        {{"A.ZIP", "B.TXT", "/M"}, nullptr, {"A.ZIP", "B.TXT"}, {-1, 0, 0, 0, 0, 0, ""}},
        {{"/K", "/O", "A"}, nullptr, {"A"}, {0, 0, 0, 2, 0, 0, "-o"}},
        {{"/O", "/K", "A"}, nullptr, {"A"}, {0, 0, 0, 2, 0, 0, "-o"}},
        {{"/O", "A"}, nullptr, {"A"}, {0, 0, 0, 1, 0, 0, "-o"}},
        {{"/OO", "A"}, nullptr, {"A"}, {0, 0, 0, 1, 0, 0, "-o"}},
        {{"/K", "A"}, nullptr, {"A"}, {0, 0, 0, 2, 0, 0, ""}},
        {{"/D", "A"}, nullptr, {"A"}, {0, 0, -1, 0, 0, 0, ""}},
        {{"-r", "A", "B"}, nullptr, {"A", "B"}, {0, 0, 0, 0, -1, 0, ""}},
        {{"/bdkmor", "A"}, nullptr, {"A"}, {-1, 4, -1, 2, -1, 0, "-o"}},
        {{}, &msg::nothing_to_do, {}, none},
        {{"/B"}, &msg::no_zipname, {}, none},
        {{"/", "-"}, &msg::no_zipname, {}, none},
        {{"A", "B", "C"}, &msg::too_many_parameters, {}, none},
        // The count of positional arguments is tested only after every word.
        {{"A", "B", "C", "/X"}, &msg::unrecognized_option, {}, none},
        {{"/BX", "A"}, &msg::unrecognized_option, {}, none},
        {{"/?"}, &msg::unrecognized_option, {}, none},
        {{"/\xe9"}, &msg::unrecognized_option, {}, none},
        {{"/ZIPS/A.ZIP"}, &msg::unrecognized_option, {}, none},
        {{"A", "/B", "/b", "-"}, nullptr, {"A"}, {0, 4, 0, 0, 0, 0, ""}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        // The scan writes to the global run_settings, so each case has to start from zero,
        // whatever the case before it set.
        reset_settings();
        ArgVector argv(c.args);
        const FatalMessage* failure = scan_arguments(argv.argc, argv.pointers.data());
        // Both must be null or both set. This has to be fatal, since the lines below read through
        // the two pointers.
        ASSERT_EQ(failure == nullptr, c.failure == nullptr);
        if (failure != nullptr) {
            // Code and text are compared instead of the address, because the scan may return a
            // different message object with a hint line in front. The size check further down
            // keeps the unsigned subtraction from wrapping around.
            EXPECT_EQ(failure->code, c.failure->code);
            // A line may stand before the message; the message itself ends it.
            const std::string text = failure->text;
            const std::string wanted = c.failure->text;
            ASSERT_GE(text.size(), wanted.size());
            EXPECT_EQ(text.substr(text.size() - wanted.size()), wanted);
        }
        // The count stays in step with the vector's terminating null entry.
        EXPECT_EQ(argv.pointers[static_cast<std::size_t>(argv.argc)], nullptr);
        if (c.failure != nullptr) continue;
        EXPECT_EQ(argv.positional(), c.positional);
        EXPECT_EQ(run_settings.move_files, c.settings.move_files);
        EXPECT_EQ(run_settings.method_ceiling, c.settings.method_ceiling);
        EXPECT_EQ(run_settings.dumb_mode, c.settings.dumb_mode);
        EXPECT_EQ(run_settings.date_mode, c.settings.date_mode);
        EXPECT_EQ(run_settings.rezip, c.settings.rezip);
        EXPECT_EQ(run_settings.any_processed, 0);
        EXPECT_STREQ(run_settings.pkzip_extra_option, c.settings.pkzip_extra_option);
    }
}

// C: is a temporary directory with the stand-in archivers in C:\TOOLS on the
// PATH; the program starts in C:\WORK.
class ResolveNames : public ::testing::Test {
protected:
    void SetUp() override {
        reset_settings();
        // The value is copied into a string because the setenv below may invalidate the pointer
        // that getenv returned.
        saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        std::filesystem::create_directories(dir / "c/WORK");
        std::filesystem::create_directories(dir / "c/TOOLS");
        ::setenv("PATH", (dir / "c/TOOLS").c_str(), 1);
        enter("c/WORK");
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        // The process leaves the temporary directory before the fixture, and dir with it, is
        // destroyed.
        [[maybe_unused]] int ignored = ::chdir("/");
    }
    // sub is a host path below the temporary directory, so "c" means the root of C:. The drive
    // table is set again after each change of directory. A failed assertion here ends this helper
    // but not the test that called it.
    void enter(const std::string& sub) {
        ASSERT_EQ(::chdir((dir / sub).c_str()), 0);
        ASSERT_EQ(dos::set_drive_table("C=" + (dir / "c")), 0);
    }
    void add_archiver(const char* name) { test_support::write_script(dir / ("c/TOOLS/" + std::string(name)), "exit 0"); }

    test_support::TempDir dir;
    std::string saved_path;
};

using ResolveNamesDeathTest = ResolveNames;

// A null spec means that no filespec was given. The paths default to empty because rows with a
// failure do not compare them.
struct NameCase {
    const char* zip;
    const char* spec;
    const FatalMessage* failure;
    const char* zip_path = "";
    const char* zip_name_ext = "";
    const char* spec_pattern = "";
    const char* spec_name_ext = "";
    const char* merged_path = "";
};

TEST_F(ResolveNames, DefaultsSplitsAndTestsTheTwoNames) {
    add_archiver("pkzip.exe");
    // A null and an empty filespec both become *.* in the start directory. Names are cut to eight
    // characters and extensions to three before the tests, so .ZIPPED passes as .ZIP while .ZI
    // fails. A bare drive takes over the start directory's path, so D: gives D:\WORK\*.*, but a
    // relative directory stays relative: SUB\A.TXT just gains C: in front. combined.zip goes to
    // the drive and directory of the ZIP file, not to those of the filespec.
    const NameCase cases[] = {
        {"ARCHIVE", nullptr, nullptr, "C:\\WORK\\ARCHIVE.ZIP", "ARCHIVE.ZIP", "C:\\WORK\\*.*", "*.*",
         "C:\\WORK\\combined.zip"},
        {"archive.zip", "", nullptr, "C:\\WORK\\archive.zip", "archive.zip", "C:\\WORK\\*.*", "*.*",
         "C:\\WORK\\combined.zip"},
        {"ARCHIVE.ZIPPED", "C:\\DATA\\", nullptr, "C:\\WORK\\ARCHIVE.ZIP", "ARCHIVE.ZIP",
         "C:\\DATA\\*.*", "*.*", "C:\\WORK\\combined.zip"},
        {"ARCHIVE.ZIPX", "D:", nullptr, "C:\\WORK\\ARCHIVE.ZIP", "ARCHIVE.ZIP", "D:\\WORK\\*.*", "*.*",
         "C:\\WORK\\combined.zip"},
        {"A.B.ZIP", "SUB\\A.TXT", nullptr, "C:\\WORK\\A.B.ZIP", "A.B.ZIP", "C:SUB\\A.TXT", "A.TXT",
         "C:\\WORK\\combined.zip"},
        {"D:\\ARC\\X.ZIP", "*.T?T", nullptr, "D:\\ARC\\X.ZIP", "X.ZIP", "C:\\WORK\\*.T?T", "*.T?T",
         "D:\\ARC\\combined.zip"},
        {"D:X", "FOO.", nullptr, "D:\\WORK\\X.ZIP", "X.ZIP", "C:\\WORK\\FOO.", "FOO.",
         "D:\\WORK\\combined.zip"},
        {"LONGFILENAME.ZIP", "sub/", nullptr, "C:\\WORK\\LONGFILE.ZIP", "LONGFILE.ZIP", "C:sub/*.*",
         "*.*", "C:\\WORK\\combined.zip"},
        {"ARCHIVE.ZI", nullptr, &msg::bad_zip_extension},
        {"ARCHIVE.TXT", nullptr, &msg::bad_zip_extension},
        {"SUB\\", nullptr, &msg::no_zipname},
        {".ZIP", nullptr, &msg::no_zipname},
        {"A*.ZIP", nullptr, &msg::bad_zip_name},
        {"A?", nullptr, &msg::bad_zip_name},
        {"A+B.ZIP", nullptr, &msg::bad_zip_name},
        {"A..ZIP", nullptr, &msg::bad_zip_name},
        {"..ZIP", nullptr, &msg::bad_zip_name},
        {"A.ZIP", "A.B.C", &msg::bad_filespec},
        {"A.ZIP", ".TXT", &msg::bad_filespec},
        {"A.ZIP", ".", &msg::bad_filespec},
        {"A.ZIP", "A;B", &msg::bad_filespec},
        // The first failing step decides.
        {".ZIP", "A.B.C", &msg::no_zipname},
        {"A.TXT", "A.B.C", &msg::bad_zip_extension},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zip) + " " + (c.spec != nullptr ? c.spec : "(none)"));
        const FatalMessage* failure = resolve_names(c.zip, c.spec);
        // This compares addresses: resolve_names has to return the msg object itself, not a copy
        // with the same text.
        EXPECT_EQ(failure, c.failure);
        // The start directory and the archiver path are checked for failing names too, so both
        // must be set before the first test of a name.
        EXPECT_STREQ(start_dir, "C:\\WORK");
        EXPECT_STREQ(pkzip_path, "C:\\TOOLS\\pkzip.exe");
        if (c.failure != nullptr) continue;
        EXPECT_STREQ(zip_path, c.zip_path);
        EXPECT_STREQ(zip_name_ext, c.zip_name_ext);
        EXPECT_STREQ(spec_pattern, c.spec_pattern);
        EXPECT_STREQ(spec_name_ext, c.spec_name_ext);
        EXPECT_STREQ(merged_path, c.merged_path);
        EXPECT_STREQ(start_parts.drive, "C:");
        EXPECT_STREQ(start_parts.dir, "\\WORK\\");
    }
}

TEST_F(ResolveNames, AtTheRootTheStartDirectoryKeepsItsOneBackslash) {
    add_archiver("pkzip.exe");
    enter("c");
    EXPECT_EQ(resolve_names("A", nullptr), nullptr);
    // C:\WORK is stored without a final backslash, but the root cannot lose its own. The paths
    // built from it must not double it either, hence C:\A.ZIP.
    EXPECT_STREQ(start_dir, "C:\\");
    EXPECT_STREQ(start_parts.dir, "\\");
    EXPECT_STREQ(zip_path, "C:\\A.ZIP");
    EXPECT_STREQ(spec_pattern, "C:\\*.*");
}

TEST_F(ResolveNames, SearchesTheArchiversFirstAndOnlyThoseTheOptionsNeed) {
    struct Case {
        std::vector<const char*> present;
        int16_t method_ceiling;
        int16_t rezip;
        const char* zip;
        const FatalMessage* failure;
    };
    // A ceiling of 4 calls for pkzip09.exe and a nonzero rezip for pkunzip.exe. The search order
    // is pkzip, pkzip09, pkunzip, and the first one missing decides: with ceiling 4, rezip set and
    // just pkzip.exe and pkzip09.exe present, the result is pkunzip_not_found.
    const Case cases[] = {
        {{}, 0, 0, "A.ZIP", &msg::pkzip_not_found},
        {{}, 0, 0, "A.TXT", &msg::pkzip_not_found},  // before the name tests
        {{"pkzip.exe"}, 4, 0, "A.TXT", &msg::pkzip09_not_found},
        {{"pkzip.exe", "pkzip09.exe"}, 4, -1, "A.ZIP", &msg::pkunzip_not_found},
        {{"pkzip.exe"}, 0, -1, "A.ZIP", &msg::pkunzip_not_found},
        {{"pkzip09.exe", "pkunzip.exe"}, 4, -1, "A.ZIP", &msg::pkzip_not_found},
        {{"pkzip.exe", "pkunzip.exe"}, 0, -1, "A.ZIP", nullptr},
        {{"pkzip.exe", "pkzip09.exe", "pkunzip.exe"}, 4, -1, "A.ZIP", nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir / "c/TOOLS");
        std::filesystem::create_directories(dir / "c/TOOLS");
        std::string label;
        for (const char* name : c.present) {
            add_archiver(name);
            label += std::string(name) + " ";
        }
        SCOPED_TRACE(label + std::to_string(c.method_ceiling) + " " + std::to_string(c.rezip));
        run_settings.method_ceiling = c.method_ceiling;
        run_settings.rezip = c.rezip;
        EXPECT_EQ(resolve_names(c.zip, nullptr), c.failure);
        if (c.failure != nullptr) continue;
        EXPECT_STREQ(pkzip_path, "C:\\TOOLS\\pkzip.exe");
        // The path buffers outlive a call. An archiver that the options do not need must leave an
        // empty string, even after an earlier row has found pkzip09.exe.
        EXPECT_STREQ(pkzip09_path, c.method_ceiling == 4 ? "C:\\TOOLS\\pkzip09.exe" : "");
        EXPECT_STREQ(pkunzip_path, c.rezip != 0 ? "C:\\TOOLS\\pkunzip.exe" : "");
    }
}

TEST_F(ResolveNames, AStartDirectoryOutsideEveryDriveEnds) {
    add_archiver("pkzip.exe");
    // The PATH still reaches C:, but the start directory lies in no drive.
    ASSERT_EQ(dos::set_drive_table("C=" + (dir / "c/TOOLS")), 0);
    ::setenv("PATH", (dir / "c/TOOLS").c_str(), 1);
    // C: now begins at TOOLS, while the process is still in WORK beside it, so no DOS path can be
    // formed for the start directory.
    EXPECT_EQ(resolve_names("A.ZIP", nullptr), &msg::start_dir_no_drive);
}

TEST_F(ResolveNames, AStartDirectoryTooLongForTheRecordEnds) {
    add_archiver("pkzip.exe");
    // C: and a directory of 135 characters: the DOS path fits in 143
    // characters, but with its backslash the directory part would be cut.
    std::string deep = "c";
    // Each part adds 9 characters, so 15 of them make the 135 characters, and C: brings the DOS
    // path to 137.
    for (int i = 0; i < 15; ++i) deep += "/DIRECTRY";
    std::filesystem::create_directories(dir / deep);
    enter(deep);
    EXPECT_EQ(resolve_names("A.ZIP", nullptr), &msg::start_dir_too_long);
    // Deeper still, past 143 characters.
    std::string deeper = deep + "/DIRECTRY/DIRECTRY";
    // Two more parts give 17 x 9 = 153 characters, or 155 with C:, so here the path as a whole is
    // too long and not just its directory part.
    std::filesystem::create_directories(dir / deeper);
    enter(deeper);
    EXPECT_EQ(resolve_names("A.ZIP", nullptr), &msg::start_dir_too_long);
}

TEST_F(ResolveNames, TheFrontEndLeavesThePositionalArgumentsAndAClearScreen) {
    add_archiver("pkzip.exe");
    dos::set_stdout_for_test([](std::string_view) {}, false, 25, 80);
    screen_init();
    set_text_position(5, 7);
    // Text is left at a known cell so that the blank found there afterwards proves that the screen
    // was cleared.
    write_text("left over");
    ArgVector argv({"/M", "a.zip", "-o", "*.TXT"});
    run_front_end(argv.argc, argv.pointers.data());
    EXPECT_EQ(argv.positional(), (std::vector<std::string>{"a.zip", "*.TXT"}));
    EXPECT_EQ(run_settings.move_files, -1);
    EXPECT_EQ(run_settings.date_mode, 1);
    EXPECT_STREQ(zip_path, "C:\\WORK\\a.zip");
    EXPECT_STREQ(spec_pattern, "C:\\WORK\\*.TXT");
    EXPECT_EQ(screen_cell(5, 7).character, ' ');
    EXPECT_EQ(screen_state().text_row, 1);
    EXPECT_EQ(screen_state().text_column, 1);
    // The output function set above stays in force after the call that set it, so the test takes
    // it out again before it ends.
    dos::set_stdout_for_test({}, false, 25, 80);
}

TEST_F(ResolveNamesDeathTest, TheFrontEndEndsThroughTheFatalExit) {
    ArgVector argv({"A.TXT"});
    // No archiver was added, so the run ends with 105 before the .TXT extension could give 106.
    // EXPECT_EXIT runs the block in a child process, which is why the output function needs no
    // resetting here. The empty pattern accepts whatever the child writes to stderr.
    EXPECT_EXIT(
        {
            dos::set_stdout_for_test([](std::string_view) {}, false, 25, 80);
            screen_init();
            run_front_end(argv.argc, argv.pointers.data());
        },
        ::testing::ExitedWithCode(105), "");
}

}  // namespace
