// The drawing on a real terminal: the screens played by console_screen_demo in
// an 80 x 25 tmux pane, read back with capture-pane.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The square is a single cell on the screen but three bytes in UTF-8. Rows are compared byte for
// byte after trailing blanks are cut, so the six leading spaces count as well.
const std::string title =
    "      Tightwrap (tm) ZIP File Optimizer \u25a0 Version 1.10 \u25a0 August, 1990";

// A file that cannot be opened gives an empty vector rather than an error, and a final newline
// adds no empty last line.
std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives a test a private directory and a tmux server reached by a socket in it. When SetUp skips
// or fails, both fields stay empty and TearDown, which still runs, has nothing to undo.
class TmuxPane : public ::testing::Test {
protected:
    fs::path dir;
    // Names the server started last; play() changes it for each scene, so TearDown kills the right
    // one.
    std::string socket;

    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/console_tmux_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        socket = (dir / "sock").string();
    }
    void TearDown() override {
        // Matters when an assertion made play() return early: the pane would still be sleeping in
        // its server. The server goes before the directory that holds its socket.
        if (!socket.empty()) {
            (void)std::system(("tmux -S " + socket + " kill-server >/dev/null 2>&1").c_str());
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Runs the demo scene in a fresh 80 x 25 pane after some shell text, waits
    // for it to end and returns the pane's lines (plain, and with attributes)
    // and the cursor (1-based row and column).
    void play(const std::string& scene, std::vector<std::string>& plain,
              std::vector<std::string>& styled, int& cursor_row, int& cursor_column) {
        // A server of its own for each scene: a new server on a socket whose
        // previous server is still going away can fail to start.
        socket = (dir / ("sock-" + scene)).string();
        // The marker has the same name for each scene, so play() must remove it at the end; a
        // stale one would end the next wait at once.
        const fs::path done = dir / "done";
        const std::string demo = std::string(TIGHTWRAP_BIN_DIR) + "/console_screen_demo";
        // The semicolons let touch run even if the demo fails. The sleep keeps the pane alive,
        // since tmux closes a pane, and with it the server, once its command ends.
        const std::string inner = "printf 'earlier shell text\\n'; " + demo + " " + scene + "; touch " +
                                  done.string() + "; sleep 30";
        // An empty configuration keeps the user's own tmux settings out of the result.
        const std::string start = "tmux -S " + socket + " -f /dev/null new-session -d -x 80 -y 25 \"sh -c \\\"" +
                                  inner + "\\\"\"";
        ASSERT_EQ(std::system(start.c_str()), 0) << start;
        // Waits at most 200 x 50 ms, that is 10 seconds, well inside the 30 seconds the pane stays
        // open for the captures.
        for (int i = 0; i < 200 && !fs::exists(done); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(done)) << "the demo did not end";
        const fs::path plain_file = dir / "plain", styled_file = dir / "styled", cursor_file = dir / "cursor";
        ASSERT_EQ(std::system(("tmux -S " + socket + " capture-pane -p > " + plain_file.string()).c_str()), 0);
        ASSERT_EQ(std::system(("tmux -S " + socket + " capture-pane -p -e > " + styled_file.string()).c_str()), 0);
        // tmux counts the cursor from 0, so "19 0" becomes row 20, column 1 after the increments
        // below.
        ASSERT_EQ(std::system(("tmux -S " + socket + " display -p '#{cursor_y} #{cursor_x}' > " +
                               cursor_file.string())
                                  .c_str()),
                  0);
        plain = read_lines(plain_file);
        styled = read_lines(styled_file);
        // at() throws on an empty file, where operator[] would read past the end.
        std::istringstream cursor(read_lines(cursor_file).at(0));
        cursor >> cursor_row >> cursor_column;
        ++cursor_row;
        ++cursor_column;
        (void)std::system(("tmux -S " + socket + " kill-server >/dev/null 2>&1").c_str());
        fs::remove(done);
        while (plain.size() < 25) plain.emplace_back();
        while (styled.size() < 25) styled.emplace_back();
    }
};

// Pane lines with trailing blanks removed (capture-pane keeps none anyway).
std::string trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

TEST_F(TmuxPane, ScreensAppearAsTheModelDrawsThem) {
    struct Scene {
        const char* name;
        std::vector<std::pair<int, std::string>> rows;  // 1-based row, its text
        std::vector<int> highlighted_rows;
        int normal_row;
        // Where the cursor rests after the demo has finished, 1-based.
        int cursor_row, cursor_column;
    };
    // In "fatal-child" the text starts on row 6 instead of row 1, so its figures are those of
    // "fatal" plus 5: the message moves from row 4 to 9 and the cursor from 20 to 25. In "trials"
    // the closing line overwrites row 6, which leaves the cursor on row 7.
    const Scene scenes[] = {
        {"fatal",
         {{1, title},
          {3, ""},
          {4, "No ZIPname specified."},
          {5, ""},
          {6, "Usage: TIGHTWRAP [path]zipname [path][filespec] [/B [/D]] [/K|/O] [/M] [/R]"},
          {18, "  /R = ReZIP ZIPname."},
          {19, ""},
          {25, ""}},
         {1, 2, 4},
         6,
         20,
         1},
        {"fatal-child",
         {{1, ""},
          {5, ""},
          {6, title},
          {9, "Error in PKZIP processing.  Processing aborted."},
          {11, "Usage: TIGHTWRAP [path]zipname [path][filespec] [/B [/D]] [/K|/O] [/M] [/R]"},
          {23, "  /R = ReZIP ZIPname."},
          {24, ""},
          {25, ""}},
         {6, 7, 9},
         11,
         25,
         1},
        {"trials",
         {{1, title},
          {4, "  Tightwrap-ping: README.TXT"},
          {5, ""},
          {6, "  Tightwrap-ping README.TXT using Shrinking"},
          {8, "  1234 bytes yielded by Imploding"},
          {9, "* 1200 bytes yielded by Shrinking"},
          {14, ""},
          {25, ""}},
         {1, 2, 9},
         4,
         7,
         1},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        std::vector<std::string> plain, styled;
        int cursor_row = 0, cursor_column = 0;
        play(scene.name, plain, styled, cursor_row, cursor_column);
        // A failed ASSERT inside play() leaves only play(). Without this return the rows below
        // would be read from empty vectors.
        if (HasFatalFailure()) return;
        for (const auto& [row, text] : scene.rows) {
            EXPECT_EQ(trimmed(plain[static_cast<std::size_t>(row - 1)]), text) << "row " << row;
        }
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(plain[static_cast<std::size_t>(row - 1)].find("earlier shell text"), std::string::npos)
                << "the clear left shell text on row " << row;
        }
        // Looks for bold as a sequence of its own; bold joined with a colour in one sequence would
        // not match.
        for (int row : scene.highlighted_rows) {
            EXPECT_NE(styled[static_cast<std::size_t>(row - 1)].find("\x1b[1m"), std::string::npos)
                << "row " << row << " is not bright";
        }
        EXPECT_EQ(styled[static_cast<std::size_t>(scene.normal_row - 1)].find("\x1b["), std::string::npos)
            << "row " << scene.normal_row << " is not in the normal colour";
        EXPECT_EQ(cursor_row, scene.cursor_row);
        EXPECT_EQ(cursor_column, scene.cursor_column);
    }
}

}  // namespace
