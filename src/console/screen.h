// The text screen model and its operations: the text window, the text
// position, colours, line wrap and scrolling, and formatted printing to the
// standard output stream, which shows at the cursor. On a terminal the model
// is drawn with ANSI sequences; otherwise a plain log of completed lines is
// written.
//
// The model is the size of the terminal (80 x 25 when the output is none; at
// most 500 x 500).
// It starts blank, with the text position and the cursor at row 1, column 1:
// the program's first output always follows a clear, so the terminal's own
// cursor at start does not matter.
//
// Drawing on a terminal: after each operation the cells that changed since
// the last drawing are written (cursor positioning, colour and the cells'
// glyphs as UTF-8), then the cursor is put where the model has it. Cells the
// model never touched keep what the terminal showed. The first clear of the
// whole screen keeps what the terminal showed before it in the terminal's
// scrollback: it moves to the bottom row and writes as many line feeds as the
// screen has rows, so the content scrolls up, instead of erasing it in place;
// every later clear is drawn in place. Colour 7 is drawn in the terminal's
// default colours, 15 as bold bright white, 0 to 6 and 8 to 14 as the
// matching ANSI colours, bit 4 as blink; the background is the terminal's.
// No alternate screen is used and nothing is restored at exit.
//
// The log, when the output is not a terminal: the text as it was printed, one
// line of UTF-8 text for each line, trailing blanks trimmed, leading blanks
// kept, no escape sequences; highlighted text is plain text there. A line is
// a screen row joined to the rows its text wrapped onto: the model wraps a
// text at the right edge of the window, the log never cuts it there (a text
// that fills a row to its end and a line feed give one line, not that line
// and an empty one). A line is written
//   - when the writing position leaves its last row by a line feed, unless
//     that row was written before, no character of it changed since and no
//     text wrapped onto it (so a "\n" on a blank row gives an empty line);
//   - when its last row is cleared, scrolled away or still holds unwritten
//     changes at screen_finish, if a character of it changed since it was last
//     written or text wrapped onto it (a blank row with nothing wrapped onto
//     it is not written then).
// Each row is written at most once for each content it shows, in the order in
// which these events happen.
// What every new screen repeats is written once: a clear of the whole screen
// starts a new screen, whose heading is its lines up to its first empty line
// (at most as many as the screen has rows).
// A line of the heading that is the same as the line in the same place of the
// heading of the last screen that had one, as every line before it was, is
// not written (the banner of each file's screen after the first). The empty
// line, and every line after the first that differs, are written as ever.
#pragma once

#include <cstdint>
#include <string_view>

// Reads the device (size, terminal or not) and sets up the model: whole screen
// as the window, normal colour 7. Called once at start; calling it again
// resets the model (tests).
void screen_init();

// Writes what the output still owes at exit (the log's unfinished lines; the
// cursor on a terminal). Called by the program's exit path.
void screen_finish();

// Holds the drawing on a terminal (on) or lets it go on (off, drawing what
// changed meanwhile at once): the model and the log change as ever, but a run
// of quick changes made while held, such as a finished trial's output shown
// and cleared again, reaches the terminal as its end state alone.
void hold_drawing(bool on);

void clear_screen();
void clear_window();
void set_text_window(int top, int left, int bottom, int right);
void set_text_position(int row, int column);
int get_text_colour();
void set_text_colour(int colour);
void write_text(const char* text);

// Formatted printing on the standard output stream: shows at the cursor in
// the normal colour, not confined to the window, scrolls the whole screen at
// its bottom; moves the cursor, not the text position. Flushed on each call.
// "\n" goes to column 1 of the next row; CR, backspace and bell act as in
// write_child_output; every other byte is a glyph.
void print_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A child program's output, as DOS teletype output shows it in the current
// text window, from the cursor on (moved into the window when it stands
// outside; after a screen operation it is at the text position): CR, LF,
// backspace and bell act;
// every other byte is a glyph. A line feed also returns to column 1, because
// a host program ends its lines with LF alone where a DOS program's text
// stream sent CR LF. Backspace stops at the window's left column. Moves the
// text position and the cursor together.
void write_child_output(std::string_view bytes);

// Read access to the model, for tests.
struct ScreenCell {
    uint8_t character;  // code page 437
    uint8_t attribute;  // low nibble foreground, bit 7 blink
};
struct ScreenState {
    int rows, columns;
    int window_top, window_left, window_bottom, window_right;  // 1-based screen
    int text_row, text_column;  // 1-based, relative to the window
    int cursor_row, cursor_column;  // 1-based screen
    int colour;
};
const ScreenState& screen_state();
ScreenCell screen_cell(int row, int column);  // 1-based screen coordinates
