// The program from outside: every end the front end can reach, with the
// banner, the message and the usage text in the plain log, and the screen of
// a fatal exit in a real 80x25 terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front/messages.h"
#include "test_support.h"

namespace {

const std::string program = std::string(TIGHTWRAP_BIN_DIR) + "/tightwrap";

const char* const title_line = "      Tightwrap (tm) ZIP File Optimizer \u25a0 Version 1.10 \u25a0 August, 1990\n";
// Each entry carries its own newlines, and two at its end stand for a blank line below it.
// expect_fatal_log matches the entries back to back, and the terminal test counts the newlines to
// find the next entry's row, so both depend on the exact line ends.
const char* const usage_lines[] = {
    "Usage: TIGHTWRAP [path]zipname [path][filespec] [/B[/D]] [/2] [/K|/O] [/M] [/R]\n\n",
    "   Zipname required; specifies the ZIP file to create/update/reZIP.\n\n",
    "   Filespec optional; specifies files to compress; wildcards (* and ?) O.K.\n\n",
    "  /B = Both PKZIPs.  Try 1.x Imploding/Shrinking AND 0.9x Reducing.\n",
    "       (The default is to try only PKZIP 1.x Imploding/Shrinking.)\n",
    "  /D = Dumb mode (with /B).  Forces Tightwrap to try all Reducing levels.\n",
    "  /2 = Also try PKZIP 2.x Deflating (the ZIP is then for PKUNZIP 2 and later).\n",
    "  /K = Keep existing ZIP file date.\n",
    "  /M = Move files to the ZIP file.  (The default is to add files.)\n",
    "  /O = Set ZIP date to date of latest file.\n",
    "  /R = ReZIP ZIPname.\n",
};

// The fatal exit's texts in order in a log without escape sequences.
void expect_fatal_log(const std::string& log, const std::string& message) {
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    std::size_t at = log.find(title_line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(at, log.find_first_not_of('\n')) << "the banner comes first:\n" << log;
    // The rights notice is the next line, with a blank line after it.
    std::size_t notice = at + std::strlen(title_line);
    std::size_t notice_end = log.find('\n', notice);
    ASSERT_NE(notice_end, std::string::npos);
    EXPECT_GT(notice_end, notice);
    // The search text begins with the newline that ends the notice, so a match at notice_end means
    // that the message follows after exactly one blank line. A match further down fails the next
    // check.
    at = log.find("\n\n" + message + "\n\n", notice_end);
    ASSERT_EQ(at, notice_end) << log;
    // The 4 covers the two newlines on each side of the message. For "Nothing to do." the step is
    // 14 + 4 = 18, up to the first character of the usage text.
    at += message.size() + 4;
    for (const char* line : usage_lines) {
        // compare would throw for a position past the end of the log. That cannot happen here,
        // because the position starts behind a match and moves on only over text that has just
        // matched.
        ASSERT_EQ(log.compare(at, std::strlen(line), line), 0) << "expected " << line << "in\n" << log;
        at += std::strlen(line);
    }
}

// archivers lists the files put into the tools directory for the run. message is the whole text
// between the two blank lines and may itself contain a newline, as the cases with a hint line do.
struct EndCase {
    std::vector<std::string> args;
    std::vector<std::string> archivers;
    int code;
    const char* message;
};
const std::vector<std::string> all_archivers{"pkzip.exe", "pkzip09.exe", "pkunzip.exe"};

// A start directory (drive C:) and a tools directory on the PATH, outside C:.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
        std::filesystem::create_directories(dir / "start");
        std::filesystem::create_directories(dir / "tools");
    }
    void add_archiver(const std::string& name) {
        test_support::write_script(dir / ("tools/" + name), "touch " + (dir / "archiver-ran") + "\nexit 0");
    }
    // The log is written beside the start directory, not in it, so that check_ends can demand an
    // empty start directory after the run.
    test_support::RunResult run(const std::vector<std::string>& args,
                                const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env{"PATH=" + (dir / "tools")};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return test_support::run(program, args, dir / "start", env, dir / "log");
    }
    // Runs each case with its archivers on the PATH.
    void check_ends(const std::vector<EndCase>& cases) {
        for (const auto& c : cases) {
            std::string label;
            for (const auto& a : c.args) label += "[" + a + "]";
            SCOPED_TRACE(label);
            // The cases share one temporary directory. Without this, pkzip.exe from an earlier
            // case would let a case with an empty list get past code 105.
            std::filesystem::remove_all(dir / "tools");
            std::filesystem::create_directories(dir / "tools");
            for (const auto& name : c.archivers) add_archiver(name);
            test_support::RunResult result = run(c.args);
            EXPECT_EQ(result.exit_code, c.code);
            // A fatal assertion in expect_fatal_log returns from that helper alone, so the
            // remaining cases still run, and the trace label tells which arguments failed.
            expect_fatal_log(result.output, c.message);
            // Nothing was run and nothing was left in the start directory.
            EXPECT_FALSE(std::filesystem::exists(dir / "archiver-ran"));
            EXPECT_TRUE(std::filesystem::is_empty(dir / "start"));
        }
    }
    test_support::TempDir dir;
};

TEST_F(Program, EveryEndOfTheArgumentScanShowsItsMessageAndExitsWithItsCode) {
    const auto& all = all_archivers;
    // All archivers are present, so a failed search cannot cause these ends. No argument at all
    // gives 101, but /B alone gives 103: there is an argument and still no name. /ZIPS/A.ZIP
    // starts with a slash and is therefore read as an option word.
    const std::vector<EndCase> cases = {
        {{}, all, 101, "Nothing to do."},
        {{"/X", "A.ZIP"}, all, 102, "Unrecognized option."},
        {{"/ZIPS/A.ZIP"}, all, 102, "A path from / is written Z:/ZIPS/A.ZIP.\nUnrecognized option."},
        {{"A.ZIP", "--help"}, all, 102, "The usage below lists every option.\nUnrecognized option."},
        {{"/?"}, all, 102, "The usage below lists every option.\nUnrecognized option."},
        {{"/B"}, all, 103, "No ZIPname specified."},
        {{"A.ZIP", "B", "C"}, all, 104, msg::too_many_parameters.text},
    };
    check_ends(cases);
}

TEST_F(Program, EveryEndOfTheNameResolutionShowsItsMessageAndExitsWithItsCode) {
    const auto& all = all_archivers;
    // A.TXT without pkzip.exe gives 105, while ARCHIVE.TXT with it gives 106: the search for the
    // archivers comes before the test of the extension.
    const std::vector<EndCase> cases = {
        {{".ZIP"}, all, 103, "No ZIPname specified."},
        {{"A.ZIP"}, {}, 105, "PKZIP.EXE not found on PATH."},
        {{"A.TXT"}, {"pkzip09.exe", "pkunzip.exe"}, 105, "PKZIP.EXE not found on PATH."},
        {{"/B", "A.ZIP"}, {"pkzip.exe", "pkunzip.exe"}, 105,
         "/B option specified and PKZIP09.EXE not found on PATH."},
        {{"A.ZIP", "/R"}, {"pkzip.exe", "pkzip09.exe"}, 105,
         "/R option specified and PKUNZIP.EXE not found on PATH."},
        {{"ARCHIVE.TXT"}, all, 106, "ZIP filename extension not valid."},
        {{"A+B.ZIP"}, all, 107, "ZIP filename not valid."},
        {{"A..ZIP", "/M"}, all, 107, "ZIP filename not valid."},
        {{"A.ZIP", "A.B.C"}, all, 108, "Filespec not valid."},
    };
    check_ends(cases);
}

TEST_F(Program, AnArchiverInTheStartDirectoryIsFoundFirst) {
    test_support::write_script(dir / "start/pkzip.exe", "exit 0");
    // The tools directory is empty here, so a search that missed the start directory would end
    // with 105. Code 106 shows that pkzip.exe was found and the name test reached.
    test_support::RunResult result = run({"A.TXT"});
    EXPECT_EQ(result.exit_code, 106);
    expect_fatal_log(result.output, "ZIP filename extension not valid.");
}

TEST_F(Program, AMalformedDriveTableEndsBeforeAnyNameIsUsed) {
    add_archiver("pkzip.exe");
    test_support::RunResult result = run({"A.ZIP"}, {"TIGHTWRAP_DRIVES=no table here"});
    EXPECT_EQ(result.exit_code, 114);
    expect_fatal_log(result.output, "Drive table in TIGHTWRAP_DRIVES not valid.");
}

TEST_F(Program, InATerminalTheFatalExitFillsTheRowsInOrder) {
    if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    const std::string socket = dir / "tmux.sock";
    const std::string rc_file = dir / "rc";
    // The whole command stands in double quotes for the outer shell, so the backslash saves $? for
    // the shell inside the terminal, where it is the program's exit code. The rc file then signals
    // that the program has ended, and the sleep keeps the pane open for the captures.
    const std::string command = "cd '" + (dir / "start") + "' && PATH='" + (dir / "tools") + "' '" +
                                program + "'; echo \\$? > '" + rc_file + "'; sleep 30";
    // The separate socket gives the test its own tmux server, so kill-server leaves other sessions
    // alone. /dev/null as the configuration keeps personal settings out.
    const std::string start = "tmux -S '" + socket + "' -f /dev/null new-session -d -x 80 -y 25 \"" +
                              command + "\"";
    ASSERT_EQ(std::system(start.c_str()), 0);
    for (int i = 0; i < 100 && !std::filesystem::exists(rc_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The redirection creates the rc file before echo writes to it, so its existence alone does
    // not mean that the code is in it yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string screen_file = dir / "screen";
    const std::string capture = "tmux -S '" + socket + "' capture-pane -p > '" + screen_file + "'";
    int captured = std::system(capture.c_str());
    // The same screen with its attributes, and whether the bell rang.
    const std::string styled_file = dir / "styled";
    const std::string capture_styled = "tmux -S '" + socket + "' capture-pane -p -e > '" + styled_file +
                                       "' && tmux -S '" + socket +
                                       "' display -p '#{window_bell_flag}' >> '" + styled_file + "'";
    int captured_styled = std::system(capture_styled.c_str());
    const std::string stop = "tmux -S '" + socket + "' kill-server";
    // The server is stopped before the results of the captures are asserted, because a failing
    // ASSERT leaves the test at once and would leave the server running.
    [[maybe_unused]] int stopped = std::system(stop.c_str());
    ASSERT_EQ(captured, 0);
    ASSERT_EQ(captured_styled, 0);
    EXPECT_EQ(test_support::read_file(rc_file), "101\n");

    std::vector<std::string> rows;
    std::string screen = test_support::read_file(screen_file);
    std::size_t start_of_row = 0;
    while (start_of_row < screen.size()) {
        std::size_t end = screen.find('\n', start_of_row);
        if (end == std::string::npos) end = screen.size();
        rows.push_back(screen.substr(start_of_row, end - start_of_row));
        start_of_row = end + 1;
    }
    // Title, notice, blank, message and blank make 5 rows and the usage text 14 more. The checks
    // below index up to rows[18], so a shorter screen must stop here.
    ASSERT_GE(rows.size(), 19u) << screen;
    std::string title = title_line;
    title.pop_back();
    EXPECT_EQ(rows[0], title) << screen;
    EXPECT_FALSE(rows[1].empty()) << screen;
    EXPECT_EQ(rows[2], "") << screen;
    EXPECT_EQ(rows[3], "Nothing to do.") << screen;
    EXPECT_EQ(rows[4], "") << screen;
    // The banner and the message are highlighted, the usage text is not. The
    // styled capture gives a style where it changes: the text is bright when
    // a bold comes after the last reset before it.
    const std::string styled = test_support::read_file(styled_file);
    // Text that is missing also gives false. The negative check on the usage text therefore needs
    // the separate proof, just before it, that the text is on the screen.
    auto bright = [&styled](const std::string& text) {
        const std::size_t at = styled.find(text);
        if (at == std::string::npos) return false;
        const std::size_t bold = styled.rfind("\x1b[1m", at), reset = styled.rfind("\x1b[0m", at);
        return bold != std::string::npos && (reset == std::string::npos || reset < bold);
    };
    EXPECT_TRUE(bright("      Tightwrap (tm)")) << styled;
    EXPECT_TRUE(bright("Nothing to do.")) << styled;
    EXPECT_NE(styled.find("Usage: TIGHTWRAP"), std::string::npos) << styled;
    EXPECT_FALSE(bright("Usage: TIGHTWRAP")) << styled;
    EXPECT_EQ(styled.substr(styled.size() - 2), "1\n") << "the bell rang";

    std::size_t row = 5;
    for (const char* line : usage_lines) {
        const std::string text = line;
        const auto newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(rows[row], text.substr(0, text.find('\n'))) << screen;
        // An entry with two newlines has one blank row to check: the usage line is in row 5, row 6
        // is blank and the next entry starts in row 7.
        for (std::size_t blank = 1; blank < newlines; ++blank) EXPECT_EQ(rows[row + blank], "") << screen;
        row += newlines;
    }
}

}  // namespace
