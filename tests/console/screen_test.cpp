/*
 * Tests the in-memory screen behind the console: its window, colour, positions and cells, read
 * back through screen_state, screen_cell and the row helpers. Text positions count from the
 * window's top-left corner, while the cursor and the cells use screen coordinates. write_text
 * works at the text position inside the window, print_stdout at the cursor across the whole
 * screen, and write_child_output starts at the cursor but stays inside the window. Most tests are
 * tables whose cases each start with use_device, because the model is global state that a case
 * would otherwise hand on to the next.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/messages.h"
#include "console_capture.h"

namespace {

// Starts each test as a pipe, for which the model is 25 by 80; tests that need another size switch
// to a terminal.
class ScreenModel : public ConsoleCapture {};

// Writes letter 'A' + row - 1 at column 1 of every screen row.
void label_rows() {
    // Puts the whole screen in force, so the window rows below equal screen rows. Callers that
    // want a smaller window must set it afterwards.
    set_text_window(1, 1, 25, 80);
    for (int row = 1; row <= 25; ++row) {
        set_text_position(row, 1);
        // Row 1 gets 'A', row 13 'M' and row 25 'Y'. After a scroll, the letter on a row tells
        // which row it came from. No line feed is written, so labelling scrolls nothing.
        const char label[2] = {static_cast<char>('A' + row - 1), '\0'};
        write_text(label);
    }
}

// The field order matters, as the tests fill it by position. Window corners and cursor are screen
// coordinates; the text position is relative to the window.
struct Where {
    int window_top, window_left, window_bottom, window_right;
    int text_row, text_column, cursor_row, cursor_column;
};

void expect_where(const Where& w) {
    const ScreenState& s = screen_state();
    EXPECT_EQ(s.window_top, w.window_top);
    EXPECT_EQ(s.window_left, w.window_left);
    EXPECT_EQ(s.window_bottom, w.window_bottom);
    EXPECT_EQ(s.window_right, w.window_right);
    EXPECT_EQ(s.text_row, w.text_row);
    EXPECT_EQ(s.text_column, w.text_column);
    EXPECT_EQ(s.cursor_row, w.cursor_row);
    EXPECT_EQ(s.cursor_column, w.cursor_column);
}

TEST_F(ScreenModel, StartsAsTheWholeScreenInTheNormalColour) {
    const ScreenState& s = screen_state();
    EXPECT_EQ(s.rows, 25);
    EXPECT_EQ(s.columns, 80);
    EXPECT_EQ(s.colour, 7);
    // Window first, then text position, then cursor: all start at the top-left corner.
    expect_where({1, 1, 25, 80, 1, 1, 1, 1});
}

TEST_F(ScreenModel, TerminalSizeSetsTheScreen) {
    use_device(true, 40, 132);
    EXPECT_EQ(screen_state().rows, 40);
    EXPECT_EQ(screen_state().columns, 132);
    use_device(false, 40, 132);  // not a terminal: 80 x 25 whatever the size
    EXPECT_EQ(screen_state().rows, 25);
    EXPECT_EQ(screen_state().columns, 80);
}

TEST_F(ScreenModel, WindowsPositionsAndClamping) {
    struct Case {
        const char* name;
        int rows, columns;
        std::function<void()> act;
        Where expected;
    };
    // In each case the cursor must equal the window's corner plus the text position less one. With
    // window 3,5 to 9,20 and text position 2,6, it is at row 3 + 2 - 1 = 4 and column 5 + 6 - 1 =
    // 10.
    const Case cases[] = {
        {"clear_screen in the child window goes to its row 1", 25, 80,
         [] { enter_child_window(); set_text_position(5, 5); clear_screen(); },
         {14, 1, 25, 80, 1, 1, 14, 1}},
        {"reversed corners are swapped", 25, 80, [] { set_text_window(25, 80, 14, 1); },
         {14, 1, 25, 80, 1, 1, 14, 1}},
        {"corners off the screen are clamped", 25, 80, [] { set_text_window(-3, 0, 99, 200); },
         {1, 1, 25, 80, 1, 1, 1, 1}},
        {"row 14 in the status window is row 13", 25, 80,
         [] { set_text_window(1, 1, 13, 80); set_text_position(14, 3); },
         {1, 1, 13, 80, 13, 3, 13, 3}},
        {"positions below 1 are clamped to 1", 25, 80,
         [] { set_text_window(1, 1, 13, 80); set_text_position(0, -7); },
         {1, 1, 13, 80, 1, 1, 1, 1}},
        {"positions are relative to the child window", 25, 80,
         [] { enter_child_window(); set_text_position(30, 100); },
         {14, 1, 25, 80, 12, 80, 25, 80}},
        {"child window columns clamped to a narrow screen", 25, 60, [] { enter_child_window(); },
         {14, 1, 25, 60, 1, 1, 14, 1}},
        {"rows below 25 of a tall screen are not used", 50, 100, [] { enter_child_window(); },
         {14, 1, 25, 80, 1, 1, 14, 1}},
        {"leaving the child window puts the status window in force", 25, 80,
         [] { enter_child_window(); write_text("x\ny"); leave_child_window(); },
         {1, 1, 13, 80, 1, 1, 1, 1}},
        {"clear_window keeps the window and goes to its row 1", 25, 80,
         [] { set_text_window(3, 5, 9, 20); set_text_position(4, 4); clear_window(); },
         {3, 5, 9, 20, 1, 1, 3, 5}},
        {"write_text ends behind the last character", 25, 80,
         [] { set_text_window(3, 5, 9, 20); set_text_position(2, 3); write_text("abc"); },
         {3, 5, 9, 20, 2, 6, 4, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A terminal device, because a pipe ignores the size and would run every case at 25 by 80.
        use_device(true, c.rows, c.columns);
        c.act();
        expect_where(c.expected);
    }
}

TEST_F(ScreenModel, ColoursOutsideTheRangeBecomeHighlight) {
    const struct {
        int asked, kept;
    } cases[] = {{0, 0}, {7, 7}, {15, 15}, {16, 16}, {31, 31}, {32, 15}, {40, 15}, {-1, 15}, {255, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        set_text_colour(c.asked);
        EXPECT_EQ(get_text_colour(), c.kept);
    }
}

TEST_F(ScreenModel, CellsTakeTheColourAsAttribute) {
    const struct {
        int colour;
        uint8_t attribute;
    } cases[] = {{7, 0x07}, {15, 0x0F}, {0, 0x00}, {20, 0x84}, {31, 0x8F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        set_text_colour(c.colour);
        set_text_position(2, 1);
        write_text("w");
        EXPECT_EQ(screen_cell(2, 1).attribute, c.attribute);
        // Checks the far corner, which this test never writes to, so its attribute must come from
        // the clear.
        clear_screen();
        EXPECT_EQ(screen_cell(25, 80).attribute, c.attribute) << "clears blank in the current colour";
        EXPECT_EQ(screen_cell(25, 80).character, ' ');
    }
}

TEST_F(ScreenModel, WriteTextWrapsScrollsAndShowsControlGlyphs) {
    struct Case {
        const char* name;
        std::function<void()> act;
        // Runs after `act` on the same model, so state checks made halfway belong in `act` itself.
        std::function<void()> check;
    };
    // Exactly one full row, to test the step from column 80 to the next row.
    const std::string eighty(80, 'x');
    const Case cases[] = {
        {"a line feed on row 13 scrolls rows 1 to 13 only",
         [] {
             // Labelling comes before the window is set, since label_rows puts the whole screen in
             // force. The line feed then moves B to M up one row, empties row 13 and leaves N to Y
             // alone.
             label_rows();
             set_text_window(1, 1, 13, 80);
             set_text_position(13, 1);
             write_text("\n");
         },
         [] {
             EXPECT_EQ(model_text(1), "B");
             EXPECT_EQ(model_text(12), "M");
             EXPECT_EQ(model_text(13), "");
             EXPECT_EQ(model_text(14), "N");
             EXPECT_EQ(model_text(25), "Y");
             expect_where({1, 1, 13, 80, 13, 1, 13, 1});
         }},
        {"80 characters from column 1 end on the next row; a line feed leaves one empty row",
         [&] {
             // The wrap happens as soon as column 80 is filled, not when the next character comes.
             // The line feed therefore starts from row 2 and leaves it empty, with "z" on row 3.
             write_text(eighty.c_str());
             EXPECT_EQ(screen_state().text_row, 2);
             EXPECT_EQ(screen_state().text_column, 1);
             write_text("\nz");
         },
         [&] {
             EXPECT_EQ(model_text(1), eighty);
             EXPECT_EQ(model_text(2), "");
             EXPECT_EQ(model_text(3), "z");
         }},
        {"text wraps inside a narrow window",
         [] {
             // Columns 11 to 15 hold five letters, so eight split into "abcde" and "fgh".
             set_text_window(2, 11, 4, 15);
             write_text("abcdefgh");
         },
         [] {
             // The seven characters are columns 10 to 16, one beyond the window on each side, so
             // text spilling over either edge would show.
             EXPECT_EQ(model_row(2).substr(9, 7), " abcde ");
             EXPECT_EQ(model_row(3).substr(9, 7), " fgh   ");
             expect_where({2, 11, 4, 15, 2, 4, 3, 14});
         }},
        {"text ending in the bottom-right corner scrolls the window at once",
         [] {
             // Window row 12 is screen row 25. "b" fills column 80, the wrap has no row left and
             // scrolls the window, and "ab" ends up on row 24 together with the label 'Y'.
             label_rows();
             enter_child_window();
             set_text_position(12, 79);
             write_text("ab");
         },
         [] {
             EXPECT_EQ(model_text(13), "M") << "rows above the window stay";
             EXPECT_EQ(model_text(14), "O");
             EXPECT_EQ(model_row(24).substr(0, 1), "Y");
             EXPECT_EQ(model_row(24).substr(78), "ab");
             EXPECT_EQ(model_text(25), "");
             expect_where({14, 1, 25, 80, 12, 1, 25, 1});
         }},
        {"carriage return goes to column 1 of the same row",
         [] {
             // The return erases nothing: only the 'a' is replaced.
             set_text_position(3, 1);
             write_text("abc\rX");
         },
         [] {
             EXPECT_EQ(model_text(3), "Xbc");
             EXPECT_EQ(screen_state().text_column, 2);
         }},
        {"other control characters are glyphs; NUL ends the text",
         [] { write_text("\x01\t\x1b\b\a\xfe\0hidden"); },
         [] {
             // Tab, backspace and bell each take a cell here, unlike backspace and bell in child
             // output. Six glyphs leave the text position at column 7; the text behind the NUL is
             // not written.
             EXPECT_EQ(model_text(1), "\x01\t\x1b\b\a\xfe");
             EXPECT_EQ(screen_state().text_column, 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(false);
        c.act();
        c.check();
    }
}

TEST_F(ScreenModel, StandardOutputPrintsAtTheCursorInTheNormalColour) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"shows at the position set before, in colour 7, past the window",
         [] {
             // Row 13 is the window's last row, so a line feed that respected the window would
             // scroll it; here the cursor must go on to row 14. Colour 12 is set to show that the
             // output does not use it.
             set_text_window(1, 1, 13, 80);
             set_text_colour(12);
             set_text_position(13, 3);
             print_stdout("%d bytes\n%s", 42, "next");
         },
         [] {
             EXPECT_EQ(model_text(13), "  42 bytes");
             EXPECT_EQ(screen_cell(13, 3).attribute, 0x07);
             EXPECT_EQ(model_text(14), "next");
             const ScreenState& s = screen_state();
             EXPECT_EQ(s.cursor_row, 14);
             EXPECT_EQ(s.cursor_column, 5);
             // The cursor and the text position part here: only the cursor follows standard
             // output, and the text position stays where it was set.
             EXPECT_EQ(s.text_row, 13) << "the text position does not move";
             EXPECT_EQ(s.text_column, 3);
         }},
        {"a line feed on the bottom row scrolls the whole screen",
         [] {
             // Child row 12 is screen row 25, where "z" replaces the label 'Y'. The line feed then
             // moves all 25 rows up, so 'A' is lost and "z" lands on row 24.
             label_rows();
             enter_child_window();
             set_text_position(12, 1);
             print_stdout("z\n");
         },
         [] {
             EXPECT_EQ(model_text(1), "B");
             EXPECT_EQ(model_text(13), "N") << "the status window scrolls too";
             EXPECT_EQ(model_text(24), "z");
             EXPECT_EQ(model_text(25), "");
             EXPECT_EQ(screen_state().cursor_row, 25);
             EXPECT_EQ(screen_state().cursor_column, 1);
         }},
        {"wraps at the screen's right edge, not the window's",
         [] {
             // Thirteen characters pass the window's right edge at column 10 and stay on one row,
             // with the cursor at column 14.
             set_text_window(1, 1, 5, 10);
             print_stdout("%s", "0123456789ABC");
         },
         [] {
             EXPECT_EQ(model_text(1), "0123456789ABC");
             EXPECT_EQ(screen_state().cursor_column, 14);
         }},
        {"percent signs in arguments are text",
         [] { print_stdout("%s", "100%d"); },
         [] { EXPECT_EQ(model_text(1), "100%d"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(false);
        c.act();
        c.check();
    }
}

TEST_F(ScreenModel, ChildOutputActsAsTeletype) {
    const struct {
        const char* name;
        std::string bytes;
        std::string row14;
        std::string row15;
        int text_row, text_column;
    } cases[] = {
        {"backspace steps back without erasing", "abc\b\bX", "aXc", "", 1, 3},
        {"backspace stops at the left column", "\b\bab", "ab", "", 1, 3},
        {"carriage return", "abc\rX", "Xbc", "", 1, 2},
        {"line feed starts the next row at column 1", "ab\ncd", "ab", "cd", 2, 3},
        {"CR LF is one line end", "ab\r\ncd", "ab", "cd", 2, 3},
        {"bell shows nothing", "a\ab", "ab", "", 1, 3},
        {"percentage counting up in place", "Adding (10%)\b\b\b\b50%)", "Adding (50%)", "", 1, 13},
        {"other bytes are glyphs, NUL and tab included", std::string("a\0\t\x1b", 4), std::string("a\0\t\x1b", 4), "", 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(false);
        enter_child_window();
        write_child_output(c.bytes);
        EXPECT_EQ(model_text(14), c.row14);
        EXPECT_EQ(model_text(15), c.row15);
        EXPECT_EQ(screen_state().text_row, c.text_row);
        EXPECT_EQ(screen_state().text_column, c.text_column);
        // The child window's first row is screen row 14, hence the 13.
        EXPECT_EQ(screen_state().cursor_row, 13 + c.text_row);
    }
}

TEST_F(ScreenModel, ChildOutputStartsAtTheCursorInsideTheWindow) {
    const struct {
        const char* name;
        int window_bottom;
        int row, column;  // where "X" lands
    } cases[] = {
        {"after standard output the cursor, not the text position", 13, 3, 4},
        {"a cursor below the window is moved into it", 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(false);
        set_text_window(1, 1, c.window_bottom, 80);
        // In the second case the window has two rows, so this is clamped to row 2.
        set_text_position(3, 1);
        // In the first case the cursor moves to column 4 while the text position stays at column
        // 1, so "X" shows which of them is used. In the second, the line feed takes the cursor to
        // row 3, below the window, and "X" must land back on row 2, column 1.
        print_stdout("abc%s", c.window_bottom == 2 ? "\n" : "");
        write_child_output("X");
        EXPECT_EQ(screen_cell(c.row, c.column).character, 'X');
        EXPECT_EQ(screen_state().cursor_row, c.row);
        EXPECT_EQ(screen_state().cursor_column, c.column + 1);
    }
}

TEST_F(ScreenModel, ChildOutputScrollsOnlyTheChildWindow) {
    label_rows();
    enter_child_window();
    std::string lines;
    for (int i = 0; i < 14; ++i) lines += "line " + std::to_string(i) + "\n";
    write_child_output(lines);
    EXPECT_EQ(model_text(13), "M");
    EXPECT_EQ(model_text(14), "line 3");
    EXPECT_EQ(model_text(24), "line 13");
    EXPECT_EQ(model_text(25), "");
    EXPECT_EQ(screen_state().cursor_row, 25);
}

TEST_F(ScreenModel, HighlightRestoresAnyColourAndWritesTextUnchanged) {
    // Takes in both ends of the valid range and 16, the first value with the high bit, so a
    // restore that lost a bit would fail.
    for (int colour : {0, 7, 12, 15, 16, 31}) {
        SCOPED_TRACE(colour);
        use_device(false);
        set_text_colour(colour);
        // The text is written as it is and not used as a format, so the percent signs, a lone one
        // at the end included, must reach the screen.
        print_highlighted("%s%d 100%");
        EXPECT_EQ(get_text_colour(), colour);
        EXPECT_EQ(model_text(1), "%s%d 100%");
        // Highlight is colour 15 whatever colour was in force before.
        EXPECT_EQ(screen_cell(1, 1).attribute, 0x0F);
    }
}

TEST_F(ScreenModel, HighlightOfALongTextLosesNothing) {
    std::string text(161, 'a');
    text += std::string(40, 'b');  // beyond the working buffer
    print_highlighted(text.c_str());
    // The 201 characters wrap as 80, 80 and 41, and the change from 'a' to 'b' falls behind the
    // first character of row 3.
    EXPECT_EQ(model_text(1), std::string(80, 'a'));
    EXPECT_EQ(model_text(2), std::string(80, 'a'));
    EXPECT_EQ(model_text(3), "a" + std::string(40, 'b'));
}

TEST_F(ScreenModel, BannerFillsThreeRowsOfTheCurrentWindow) {
    const struct {
        const char* name;
        bool in_child_window;
        int first_row;
    } cases[] = {{"whole screen", false, 1}, {"child window", true, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_device(false);
        if (c.in_child_window) enter_child_window();
        // Something for the banner to clear: the loop at the end would find it if any of it
        // stayed.
        write_text("old text");
        show_banner();
        const int r = c.first_row;
        EXPECT_EQ(model_text(r),
                  "      Tightwrap (tm) ZIP File Optimizer \xfe Version 1.10 \xfe August, 1990");
        // Column 7 is the first letter of the title, behind six blanks.
        EXPECT_EQ(screen_cell(r, 7).attribute, 0x0F);
        // The wording is left open, but the notice must fit in fewer than 80 columns: a full row
        // would wrap and push the text position below row 4.
        const std::string notice = model_text(r + 1);
        EXPECT_FALSE(notice.empty());
        EXPECT_LT(notice.size(), 80u);
        EXPECT_EQ(screen_cell(r + 1, 7).attribute, 0x0F);
        EXPECT_EQ(model_text(r + 2), "");
        EXPECT_EQ(screen_state().text_row, 4);
        EXPECT_EQ(screen_state().text_column, 1);
        // Text row 4 of the window, counted from its first screen row: 4 in the whole screen, 17
        // in the child window.
        EXPECT_EQ(screen_state().cursor_row, r + 3);
        EXPECT_EQ(get_text_colour(), 7);
        // Only the title and notice rows may hold text, inside the window and outside it.
        for (int row = 1; row <= 25; ++row) {
            if (row < r || row > r + 1) {
                EXPECT_EQ(model_text(row), "") << row;
            }
        }
    }
}

}  // namespace
