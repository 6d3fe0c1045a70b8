// What the console writes to the device: the plain log when the output is not
// a terminal, and the drawing when it is one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/messages.h"
#include "console/screen.h"
#include "console_capture.h"

namespace {

const std::string banner_title_utf8 =
    "      Tightwrap (tm) ZIP File Optimizer \u25a0 Version 1.10 \u25a0 August, 1990\n";

// This has to match show_usage() to the letter, empty lines included. It is fourteen rows of text
// plus the empty one made by the closing double line feed, which is enough to scroll the screen
// when the text starts low down.
const std::string usage_text =
    "Usage: TIGHTWRAP [path]zipname [path][filespec] [/B[/D]] [/2] [/K|/O] [/M] [/R]\n\n"
    "   Zipname required; specifies the ZIP file to create/update/reZIP.\n\n"
    "   Filespec optional; specifies files to compress; wildcards (* and ?) O.K.\n\n"
    "  /B = Both PKZIPs.  Try 1.x Imploding/Shrinking AND 0.9x Reducing.\n"
    "       (The default is to try only PKZIP 1.x Imploding/Shrinking.)\n"
    "  /D = Dumb mode (with /B).  Forces Tightwrap to try all Reducing levels.\n"
    "  /2 = Also try PKZIP 2.x Deflating (the ZIP is then for PKUNZIP 2 and later).\n"
    "  /K = Keep existing ZIP file date.\n"
    "  /M = Move files to the ZIP file.  (The default is to add files.)\n"
    "  /O = Set ZIP date to date of latest file.\n"
    "  /R = ReZIP ZIPname.\n\n";

// The second banner line as the log shows it (its wording is ours).
std::string banner_notice_line() {
    // Reads row 2 of the screen model, so a banner must have been drawn from the top row just
    // before. The tests keep the result in a string because use_device() then starts over with a
    // blank model.
    std::string notice = model_text(2);
    return notice + "\n";
}

class ScreenLog : public ConsoleCapture {};

// The failure screen: banner, message, usage, exit.
void fatal_screen(const char* message) {
    // No clear comes first: where the text lands, and whether it scrolls, depends on the window
    // and cursor the caller left behind.
    show_banner();
    // The first line feed ends the message and the second leaves the empty row that separates it
    // from the usage text.
    const std::string line = std::string(message) + "\n\n";
    print_highlighted(line.c_str());
    show_usage();
    screen_finish();
}

TEST_F(ScreenLog, FatalExitReadsAsBannerMessageAndUsage) {
    // This banner is drawn just so that its second row can be read back. The use_device() call
    // below begins a new log, so it does not count in the expected output.
    show_banner();
    const std::string notice = banner_notice_line();
    use_device(false);
    fatal_screen("No ZIPname specified.");
    EXPECT_EQ(output, banner_title_utf8 + notice + "\n" + "No ZIPname specified.\n\n" + usage_text);
    // 0x1B starts terminal control sequences; a log meant for a file or a pipe must hold none,
    // even though the message was printed highlighted.
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

TEST_F(ScreenLog, FatalExitInTheChildWindowLogsTheSameText) {
    show_banner();
    const std::string notice = banner_notice_line();
    use_device(false);
    clear_screen();
    enter_child_window();
    // The four backspaces step back over "10%)" and "50%)" overwrites it, so the row reads
    // "Imploding (50%)". It gets no line feed and is therefore still unlogged when the failure
    // comes.
    write_child_output("Creating ZIP: TRIALRUN.ZIP\r\n  Adding: A.TXT  Imploding (10%)\b\b\b\b50%)");
    // Drops the "Creating ZIP" line, which was logged at its line feed. The "Adding" row is still
    // pending, so it must come out ahead of the banner in the text compared below.
    output.clear();
    fatal_screen("Error in PKZIP processing.  Processing aborted.");
    EXPECT_EQ(output, "  Adding: A.TXT  Imploding (50%)\n" + banner_title_utf8 + notice + "\n" +
                          "Error in PKZIP processing.  Processing aborted.\n\n" + usage_text);
    // The usage text scrolled the whole screen: its last line is on row 23.
    EXPECT_EQ(model_text(23), "  /R = ReZIP ZIPname.");
}

TEST_F(ScreenLog, TrialScreenLogsEachLineOnce) {
    show_banner();
    const std::string notice = banner_notice_line();
    use_device(false);
    clear_screen();
    show_banner();
    set_text_position(4, 3);
    print_stdout("Tightwrap-ping: %s\n", "README.TXT");
    const char* methods[] = {"Imploding", "Shrinking"};
    const long sizes[] = {1234, 1200};
    for (int i = 0; i < 2; ++i) {
        // Both methods are shown on the same row. The names have nine letters each, so the second
        // covers the first exactly and the changed row is logged again.
        set_text_position(6, 10);
        print_stdout("Trying: %s\n", methods[i]);
        enter_child_window();
        write_child_output("  Adding: README.TXT\n");
        leave_child_window();
        // Results get a row per method: row 8 for i = 0 and row 9 for i = 1.
        set_text_position(i + 8, 3);
        // The result is printed in two parts on one row. Nothing is logged until the second part
        // brings the line feed, so the log has one whole line.
        print_stdout("%ld bytes yielded by ", sizes[i]);
        print_stdout("%s\n", methods[i]);
    }
    // The marker goes into the two blanks before the size on row 9, and the size is rewritten with
    // the same digits. No line feed follows, so the changed row waits and appears in the log after
    // the row 6 line, although that one is printed later.
    set_text_position(9, 1);
    print_highlighted("* ");
    print_highlighted("1200");
    set_text_position(6, 3);
    print_stdout("Tightwrap-ping %s using %s\n", "README.TXT", "Shrinking");
    clear_window();
    screen_finish();
    EXPECT_EQ(output, banner_title_utf8 + notice + "\n" +
                          "  Tightwrap-ping: README.TXT\n"
                          "         Trying: Imploding\n"
                          "  Adding: README.TXT\n"
                          "  1234 bytes yielded by Imploding\n"
                          "         Trying: Shrinking\n"
                          "  Adding: README.TXT\n"
                          "  1200 bytes yielded by Shrinking\n"
                          "  Tightwrap-ping README.TXT using Shrinking\n"
                          "* 1200 bytes yielded by Shrinking\n");
}

TEST_F(ScreenLog, WhenRowsAreLogged) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string log;
    };
    // Each entry runs on a fresh device, so its log holds just what its own calls produce. Entries
    // without a final line feed depend on a clear, a scroll or screen_finish() to bring the open
    // row out.
    const Case cases[] = {
        {"a row is logged when a line feed completes it", [] { write_text("one\ntwo"); }, "one\n"},
        {"a cleared row with unlogged text is logged", [] { write_text("one"); clear_window(); },
         "one\n"},
        {"screen_finish logs unfinished rows top to bottom",
         [] {
             // The lower row is written first on purpose: the log must follow the position on the
             // screen, not the order of writing.
             set_text_position(5, 1);
             write_text("lower");
             set_text_position(2, 1);
             write_text("upper");
             screen_finish();
             // A second finish must add nothing, because the first one has already logged both
             // rows.
             screen_finish();
         },
         "upper\nlower\n"},
        {"trailing blanks trimmed, leading blanks kept", [] { write_text("   ab   \n"); },
         "   ab\n"},
        {"line feeds on blank rows give empty lines", [] { write_text("\n\nx\n"); }, "\n\nx\n"},
        {"a rewrite with the same characters is not logged again",
         [] {
             write_text("same\n");
             // Only the colour differs in this rewrite. The log compares characters, so neither
             // the second line feed nor the clear writes the row again.
             set_text_position(1, 1);
             print_highlighted("same\n");
             clear_screen();
         },
         "same\n"},
        {"a changed row is logged again",
         [] {
             write_text("Trying: Imploding\n");
             // "Trying: " fills columns 1 to 8, so column 9 is where the method's name starts. The
             // log repeats the whole row, not just the part that changed.
             set_text_position(1, 9);
             write_text("Shrinking\n");
         },
         "Trying: Imploding\nTrying: Shrinking\n"},
        {"a line wrapped onto the next row is one line, blanks at the wrap kept",
         [] { write_text((std::string(78, 'a') + "  bc\n").c_str()); },
         std::string(78, 'a') + "  bc\n"},
        {"a line that fills the row to its end is one line, with no empty one after it",
         [] { write_text((std::string(80, 'a') + "\nb\n").c_str()); },
         std::string(80, 'a') + "\nb\n"},
        {"a line longer than the window scrolls it and is one line",
         [] {
             enter_child_window();
             set_text_position(12, 1);
             // 990 characters fill twelve rows of 80 and 30 columns of a thirteenth. Rows that
             // scroll away while the line is still open must be kept and joined, not logged as
             // lines of their own.
             write_child_output(std::string(90, 'p') + std::string(900, 'q') + "\n");
         },
         std::string(90, 'p') + std::string(900, 'q') + "\n"},
        {"a wrapped line still open is written whole when cleared, or at the end",
         [] {
             // 100 characters take one full row and 20 columns of the next; the clear has to log
             // them as a single line.
             write_text(std::string(100, 'c').c_str());
             clear_window();
             // From column 70, "0123456789e" reaches column 80 and "nd" wraps onto row 6. The log
             // joins them after the 69 blanks in front.
             set_text_position(5, 70);
             write_text("0123456789end");
             screen_finish();
         },
         std::string(100, 'c') + "\n" + std::string(69, ' ') + "0123456789end\n"},
        {"a row scrolled away is logged",
         [] {
             // A window of two rows, so the line feed after "x" on row 2 scrolls it. "x" is logged
             // first as a completed row, then "top" as it leaves the window.
             set_text_window(1, 1, 2, 80);
             write_text("top");
             set_text_position(2, 1);
             write_text("x\n");
             screen_finish();
         },
         "x\ntop\n"},
        {"glyphs are UTF-8", [] { write_text("\x01\xb0\xe1\xfe\x7f\n"); },
         "\u263a\u2591\u00df\u25a0\u2302\n"},
        {"blank rows are not logged by a clear",
         [] {
             clear_screen();
             write_text("gone");
             set_text_position(1, 1);
             // Four blanks cover the four letters of "gone" before anything logged them, so the
             // row counts as blank and the text is lost to the log.
             write_text("    ");
             clear_window();
             screen_finish();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty log and a blank screen; otherwise an open row such as
        // "two" from the first case would turn up in the next one.
        use_device(false);
        c.act();
        EXPECT_EQ(output, c.log);
    }
}

// The trial screens of two files with the same results, a failure and the
// closing lines: the banner is written with the first screen only, everything
// after it on every screen.
TEST_F(ScreenLog, TheBannerOfEveryNewScreenIsWrittenOnce) {
    show_banner();
    const std::string notice = banner_notice_line();
    use_device(false);
    clear_screen();
    // There is no clear_screen() between the files, so show_banner() itself has to count as the
    // start of a new screen. The second and third banners, the latter from fatal_screen(), add
    // just their empty third line to the log.
    for (const char* name : {"A.TXT", "B.TXT"}) {
        show_banner();
        set_text_position(4, 3);
        print_stdout("Tightwrap-ping: %s\n", name);
        set_text_position(6, 10);
        print_stdout("Trying: Imploding\n");
        enter_child_window();
        write_child_output("Creating ZIP: TRIALRUN.ZIP\n");
        leave_child_window();
        set_text_position(8, 3);
        print_stdout("12 bytes yielded by Imploding\n");
    }
    fatal_screen("Error in PKZIP processing.  Processing aborted.");
    const std::string trial_lines =
        "         Trying: Imploding\n"
        "Creating ZIP: TRIALRUN.ZIP\n"
        "  12 bytes yielded by Imploding\n";
    EXPECT_EQ(output, banner_title_utf8 + notice + "\n" + "  Tightwrap-ping: A.TXT\n" +
                          trial_lines + "\n" + "  Tightwrap-ping: B.TXT\n" + trial_lines + "\n" +
                          "Error in PKZIP processing.  Processing aborted.\n\n" + usage_text);
}

// A screen's heading is its lines up to its first empty line; a line of it
// that repeats the previous screen's heading, as all before it did, is not
// written.
TEST_F(ScreenLog, OnlyTheRepeatedHeadingOfANewScreenIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<std::string> screens;  // each written after a clear of the whole screen
        std::string log;
    };
    // In the second case, "T" repeats and is dropped, "M" differs from "N" and ends the repeat, so
    // the following "N" is written although the last heading had it. The third screen is then
    // compared with "T, M, N": "M" is not "T", so both its lines are written.
    const Case cases[] = {
        {"lines after the heading are written however often they repeat",
         {"T\nN\n\nX\nX\n", "T\nN\n\nX\n"},
         "T\nN\n\nX\nX\n\nX\n"},
        {"a heading line that differs ends the repeat",
         {"T\nN\n\n", "T\nM\nN\n\n", "M\nT\n"},
         "T\nN\n\nM\nN\n\nM\nT\n"},
        {"a heading the same as an earlier screen's but not the last one's is written",
         {"T\n\n", "C\n", "T\n\n"},
         "T\n\nC\nT\n\n"},
        {"a screen that writes nothing keeps the heading to repeat",
         {"T\n\n", "", "T\n\n"},
         "T\n\n\n"},
        {"a heading line longer than a row is compared whole",
         {std::string(100, 'h') + "\n\n", std::string(100, 'h') + "\n",
          std::string(99, 'h') + "\n"},
         std::string(100, 'h') + "\n\n" + std::string(99, 'h') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(false);
        for (const std::string& text : c.screens) {
            // A clear of the whole screen is what ends one heading and starts the comparison with
            // it, so it must come before each text, the first included.
            clear_screen();
            write_text(text.c_str());
        }
        screen_finish();
        EXPECT_EQ(output, c.log);
    }
    // A clear of a smaller window starts no new screen.
    use_device(false);
    clear_screen();
    // Rows 1 to 13 only. The second "T" comes after a clear of this window and is logged again;
    // after clear_screen() it would be left out as a repeated heading.
    set_text_window(1, 1, 13, 80);
    write_text("T\n");
    clear_window();
    write_text("T\n");
    EXPECT_EQ(output, "T\nT\n");
}

class ScreenDrawing : public ConsoleCapture {};

// Every cell the replayed terminal shows equals the model's glyph.
void expect_terminal_matches_model(const ReplayTerminal& terminal) {
    // Compares characters and the cursor, not colours. A mismatch in a cell ends this helper at
    // once, so the cursor is then not checked, and the calling test goes on.
    const ScreenState& s = screen_state();
    for (int row = 1; row <= s.rows; ++row) {
        for (int column = 1; column <= s.columns; ++column) {
            ASSERT_EQ(terminal.at(row, column), cp437_glyph(screen_cell(row, column).character))
                << "row " << row << " column " << column;
        }
    }
    EXPECT_EQ(terminal.row, s.cursor_row);
    EXPECT_EQ(terminal.column, s.cursor_column);
}

TEST_F(ScreenDrawing, TerminalShowsTheModelAfterEveryOperation) {
    struct Case {
        const char* name;
        int rows, columns;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"banner, message and usage", 25, 80,
         [] {
             show_banner();
             print_highlighted("Nothing to do.\n\n");
             show_usage();
         }},
        {"fatal exit from the child window scrolls the whole screen", 25, 80,
         [] {
             clear_screen();
             enter_child_window();
             // The bytes 0x01 and 0x02 are glyphs here, not control codes; they must reach the
             // terminal as characters that take one cell each.
             write_child_output("Creating ZIP\n\x01\x02\xb0\xdb\n");
             show_banner();
             show_usage();
         }},
        {"trial rows and highlighted size", 25, 80,
         [] {
             clear_screen();
             set_text_position(8, 3);
             print_stdout("%d bytes yielded by Imploding\n", 99);
             set_text_position(8, 1);
             print_highlighted("* 99");
             enter_child_window();
             // Thirty lines are more than the whole screen has rows, so the child window must
             // scroll.
             for (int i = 0; i < 30; ++i) write_child_output("a line of output\n");
             leave_child_window();
         }},
        {"narrow and short terminal", 10, 40,
         [] {
             clear_screen();
             enter_child_window();
             write_child_output(std::string(100, 'q'));
             show_usage();
         }},
        {"wide terminal", 30, 120,
         [] {
             clear_screen();
             show_banner();
             // 130 characters are ten more than a row of this terminal holds, which tests the wrap
             // at column 120 instead of 80.
             print_stdout("%s", std::string(130, 'w').c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(true, c.rows, c.columns);
        ReplayTerminal terminal(c.rows, c.columns);
        c.act();
        // Finish first, so that everything still to be drawn is in the output before it is
        // replayed. The comparison is of the end state of the case.
        screen_finish();
        terminal.feed(output);
        expect_terminal_matches_model(terminal);
    }
}

TEST_F(ScreenDrawing, DrawsOnlyWhatChangedAndNoAlternateScreen) {
    use_device(true);
    clear_screen();
    write_text("hello");
    // Forgets the bytes of the clear and the first "hello", so the next check sees those of the
    // rewrite alone.
    output.clear();
    set_text_position(1, 1);
    write_text("hello");  // nothing changes: only the cursor is placed
    EXPECT_EQ(output, "\x1b[1;1H\x1b[1;6H");
    output.clear();
    set_text_position(1, 1);
    // "J" replaces the "h", a real change, so it is drawn with its style: reset, bold, bright
    // white. The two searches after it look for the modes that switch to the alternate screen,
    // where the drawing would vanish on return to the shell.
    print_highlighted("J");
    EXPECT_NE(output.find("\x1b[0;1;97mJ"), std::string::npos) << output;
    EXPECT_EQ(output.find("?1049"), std::string::npos);
    EXPECT_EQ(output.find("?47"), std::string::npos);
}

// The first clear of the run scrolls the terminal's rows up into its
// scrollback, in order; later clears draw blanks in place.
TEST_F(ScreenDrawing, FirstClearKeepsWhatTheTerminalShowedInItsScrollback) {
    use_device(true, 10, 40);
    ReplayTerminal terminal(10, 40);
    std::vector<std::u32string> shown;
    for (int row = 1; row <= 10; ++row) {
        // Rows 1 to 10 get the digits 0 to 9, so every row differs and a wrong order in the
        // scrollback would show.
        std::u32string text =
            U"shell line " + std::u32string(1, static_cast<char32_t>(U'0' + row - 1));
        // Padded to the full 40 columns because the rows are compared whole, blanks included.
        text.resize(40, U' ');
        // The cells lie row after row in one vector, so row 3 starts at index 80. They are set
        // directly because this text comes from the shell and not from the program's output.
        std::copy(text.begin(), text.end(), terminal.cells.begin() + (row - 1) * 40);
        shown.push_back(text);
    }
    set_text_colour(15);
    clear_screen();
    write_text("first screen\n");
    // This clear must leave the scrollback alone: it is expected to hold the ten shell rows and
    // not "first screen".
    clear_screen();
    write_text("second screen\n");
    screen_finish();
    terminal.feed(output);
    EXPECT_EQ(terminal.scrollback, shown);
    expect_terminal_matches_model(terminal);
}

TEST_F(ScreenDrawing, CellsNeverWrittenKeepWhatTheTerminalShowed) {
    use_device(true);
    set_text_position(3, 4);
    // The expected bytes are the cursor move from set_text_position(), the move to the cell to be
    // drawn, a colour reset, the letter, and the cursor placed one column on.
    write_text("x");
    // The first drawing writes the one cell and the cursor, not a cleared screen.
    EXPECT_EQ(output, "\x1b[3;4H\x1b[3;4H\x1b[0mx\x1b[3;5H");
}

// A trial's output shown and cleared while the drawing is held never reaches
// the terminal; the end state does, at once, and the log is the same as
// without holding.
TEST_F(ScreenDrawing, HeldDrawingShowsOnlyTheEndState) {
    auto replay_a_finished_trial = [] {
        clear_screen();
        set_text_position(6, 10);
        print_stdout("Trying: Shrinking\n");
        enter_child_window();
        write_child_output("Creating ZIP: TRIALRUN.ZIP\n  Adding: A.TXT  done.\n");
        leave_child_window();
        set_text_position(9, 3);
        print_stdout("123 bytes yielded by Shrinking\n");
    };
    use_device(true);
    // While held, even the clear sends nothing; the model goes on changing, and the release draws
    // what it has come to.
    hold_drawing(true);
    replay_a_finished_trial();
    EXPECT_EQ(output, "");
    hold_drawing(false);
    EXPECT_EQ(output.find("Adding"), std::string::npos) << output;
    ReplayTerminal terminal(25, 80);
    terminal.feed(output);
    expect_terminal_matches_model(terminal);

    use_device(false);
    replay_a_finished_trial();
    screen_finish();
    const std::string plain_log = output;
    // A new device again, so that the second run starts without the first one's heading or rows
    // and the two logs can be compared.
    use_device(false);
    hold_drawing(true);
    replay_a_finished_trial();
    hold_drawing(false);
    screen_finish();
    EXPECT_EQ(output, plain_log);
    // Shows that the comparison means something: the child's line, missing from the held drawing,
    // is in the log.
    EXPECT_NE(plain_log.find("  Adding: A.TXT  done."), std::string::npos) << plain_log;
}

TEST_F(ScreenDrawing, BellRingsOnTheTerminalOnly) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        use_device(terminal);
        // The string is "a", the bell and "b". The expectation compares two truth values, so it
        // asks for the bell on a terminal and for its absence in the log.
        write_child_output("a\ab");
        EXPECT_EQ(output.find('\a') != std::string::npos, terminal);
    }
}

}  // namespace
