// The drawing on a real terminal: the screens played by console_screen_demo in
// an 80 x 25 tmux pane, read back with capture-pane.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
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

    // Runs the demo scene in a fresh 80 x 25 pane after 30 lines of shell
    // text ("earlier shell text 1" to 30), then prints "prompt$ " as a shell
    // would, waits for it to end and returns the pane's lines (plain, and
    // with attributes), the lines of its scrollback and the cursor (1-based
    // row and column).
    void play(const std::string& scene, std::vector<std::string>& plain,
              std::vector<std::string>& styled, std::vector<std::string>& scrollback,
              int& cursor_row, int& cursor_column) {
        // A server of its own for each scene: a new server on a socket whose
        // previous server is still going away can fail to start.
        socket = (dir / ("sock-" + scene)).string();
        const fs::path done = dir / "done";
        const std::string demo = std::string(TIGHTWRAP_BIN_DIR) + "/console_screen_demo";
        const std::string inner = "seq -f 'earlier shell text %g' 30; " + demo + " " + scene +
                                  "; printf 'prompt$ '; touch " + done.string() + "; sleep 30";
        const std::string start = "tmux -S " + socket + " -f /dev/null new-session -d -x 80 -y 25 \"sh -c \\\"" +
                                  inner + "\\\"\"";
        ASSERT_EQ(std::system(start.c_str()), 0) << start;
        for (int i = 0; i < 200 && !fs::exists(done); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(done)) << "the demo did not end";
        const fs::path plain_file = dir / "plain", styled_file = dir / "styled",
                       cursor_file = dir / "cursor", history_file = dir / "history";
        ASSERT_EQ(std::system(("tmux -S " + socket + " capture-pane -p > " + plain_file.string()).c_str()), 0);
        ASSERT_EQ(std::system(("tmux -S " + socket + " capture-pane -p -e > " + styled_file.string()).c_str()), 0);
        ASSERT_EQ(std::system(("tmux -S " + socket + " capture-pane -p -S - -E -1 > " +
                               history_file.string())
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("tmux -S " + socket + " display -p '#{cursor_y} #{cursor_x}' > " +
                               cursor_file.string())
                                  .c_str()),
                  0);
        plain = read_lines(plain_file);
        styled = read_lines(styled_file);
        scrollback = read_lines(history_file);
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

// How the first glyph of each pane row is drawn, from capture-pane -e, which
// gives a style where it changes, not on every row.
struct RowStyle {
    bool bright = false;  // bold
    bool plain = true;    // neither bold nor coloured
};
std::vector<RowStyle> first_glyph_styles(const std::vector<std::string>& styled) {
    std::vector<RowStyle> rows;
    bool bold = false, coloured = false;
    for (const std::string& line : styled) {
        RowStyle row;
        bool seen = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                const std::size_t end = line.find('m', i);
                if (end == std::string::npos) break;
                std::istringstream params(line.substr(i + 2, end - i - 2));
                for (std::string p; std::getline(params, p, ';');) {
                    const int code = p.empty() ? 0 : std::stoi(p);
                    if (code == 0) bold = coloured = false;
                    if (code == 1) bold = true;
                    if (code == 22) bold = false;
                    if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) coloured = true;
                    if (code == 39) coloured = false;
                }
                i = end;
            } else if (line[i] != ' ' && !seen) {
                seen = true;
                row = RowStyle{bold, !bold && !coloured};
            }
        }
        rows.push_back(row);
    }
    rows.resize(25);
    return rows;
}

// Each scene in its pane: the rows it shows, the bright rows and a row in the
// normal colour, the shell's prompt right after what it printed, and the 30
// lines the terminal showed before it in the scrollback, in order, with none of
// the program's rows.
TEST_F(TmuxPane, ScreensAppearAsTheModelDrawsThem) {
    struct Scene {
        const char* name;
        std::vector<std::pair<int, std::string>> rows;  // 1-based row, its text
        std::vector<int> highlighted_rows;
        int normal_row;
        int prompt_row;  // where the shell's text follows, at column 1
    };
    const std::string zip_line = "C:\\" + std::string(70, 'D') + "\\NEW.ZIP created/updated.";
    const Scene scenes[] = {
        {"fatal",
         {{1, title},
          {3, ""},
          {4, "No ZIPname specified."},
          {5, ""},
          {6, "Usage: TIGHTWRAP [path]zipname [path][filespec] [/B[/D]] [/2] [/K|/O] [/M] [/R]"},
          {19, "  /R = ReZIP ZIPname."},
          {20, ""},
          {25, ""}},
         {1, 2, 4},
         6,
         21},
        {"fatal-child",
         {{1, ""},
          {4, ""},
          {5, title},
          {8, "Error in PKZIP processing.  Processing aborted."},
          {10, "Usage: TIGHTWRAP [path]zipname [path][filespec] [/B[/D]] [/2] [/K|/O] [/M] [/R]"},
          {23, "  /R = ReZIP ZIPname."},
          {24, ""}},
         {5, 6, 8},
         10,
         25},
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
         7},
        // The closing report of eleven rows: all of it in sight at the end.
        {"closing",
         {{1, zip_line.substr(0, 80)},
          {2, zip_line.substr(80)},
          {3, "closing line 1"},
          {8, "closing line 6"},
          {9, ""},
          {10, "Tightwrap ends."},
          {11, "Thank you for supporting shareware!"},
          {12, ""},
          {14, ""},
          {25, ""}},
         {1, 2, 3, 8, 10, 11},
         13,
         13},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        std::vector<std::string> plain, styled, scrollback;
        int cursor_row = 0, cursor_column = 0;
        play(scene.name, plain, styled, scrollback, cursor_row, cursor_column);
        if (HasFatalFailure()) return;
        for (const auto& [row, text] : scene.rows) {
            EXPECT_EQ(trimmed(plain[static_cast<std::size_t>(row - 1)]), text) << "row " << row;
        }
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(plain[static_cast<std::size_t>(row - 1)].find("earlier shell text"), std::string::npos)
                << "the clear left shell text on row " << row;
        }
        const std::vector<RowStyle> styles = first_glyph_styles(styled);
        for (int row : scene.highlighted_rows) {
            EXPECT_TRUE(styles[static_cast<std::size_t>(row - 1)].bright)
                << "row " << row << " is not bright";
        }
        EXPECT_TRUE(styles[static_cast<std::size_t>(scene.normal_row - 1)].plain)
            << "row " << scene.normal_row << " is not in the normal colour";
        EXPECT_EQ(trimmed(plain[static_cast<std::size_t>(scene.prompt_row - 1)]), "prompt$");
        EXPECT_EQ(cursor_row, scene.prompt_row);
        EXPECT_EQ(cursor_column, 9);

        const auto first = std::find(scrollback.begin(), scrollback.end(), "earlier shell text 1");
        ASSERT_NE(first, scrollback.end()) << "the shell text is not in the scrollback";
        ASSERT_GE(scrollback.end() - first, 30);
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(first[i], "earlier shell text " + std::to_string(i + 1));
        for (const std::string& line : scrollback) {
            EXPECT_EQ(line.find("Tightwrap"), std::string::npos)
                << "a drawn screen in the scrollback: " << line;
        }
    }
}

}  // namespace
