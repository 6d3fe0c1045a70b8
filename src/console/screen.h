// The text screen model and its operations: the text window, the text
// position, colours, line wrap and scrolling, and formatted printing to the
// standard output stream, which shows at the cursor. On a terminal the model
// is drawn with ANSI sequences; otherwise a plain log of completed lines is
// written.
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
void print_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A child program's output, as DOS teletype output shows it in the current
// text window: CR, LF, backspace and bell act; every other byte is a glyph.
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
