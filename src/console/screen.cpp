#include "console/screen.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "dos/device.h"

namespace {

constexpr int normal_colour = 7;
constexpr int highlight_colour = 15;
constexpr uint8_t normal_attribute = 0x07;
// A shadow cell the terminal's content of which is not known.
constexpr ScreenCell unknown_cell{0, 0xFF};

struct Region {
    int top, left, bottom, right;  // 1-based screen coordinates
};

// Where the next glyph of a piece of text goes, in screen coordinates.
struct Pen {
    int row, column;
};

// What the log knows of a screen row.
struct RowLog {
    bool written = false;  // its present content has gone to the log
    bool changed = false;  // a character changed since it last went there
    // Text wrapped onto the row from the row above: the row ends a line that
    // begins with `line_start` (the rows it wrapped from, as CP437 bytes) and
    // goes on here from column `continued_at`.
    bool continues = false;
    int continued_at = 1;
    std::string line_start;
};

// The log's memory of the lines that open a screen (after a clear of the
// whole screen): its heading, the lines up to its first empty line.
struct Headings {
    std::vector<std::string> previous;  // of the last screen that had one
    std::vector<std::string> current;   // of this screen, so far
    bool open = true;                   // this screen's heading goes on
    bool repeating = true;              // each of its lines so far repeated `previous`
};

struct Screen {
    bool ready = false;
    bool terminal = false;
    bool drawing_held = false;
    ScreenState state{};
    std::vector<ScreenCell> cells;
    std::vector<ScreenCell> shadow;  // what the terminal shows
    std::vector<uint8_t> touched;    // cells written since the last drawing
    std::vector<RowLog> rows_log;
    Headings headings;
    bool scrolled_away = false;  // the terminal's own content went to its scrollback
    std::string output;  // bytes owed to the device at the end of the operation
};

Screen screen;

uint8_t attribute_of(int colour) {
    return static_cast<uint8_t>((colour & 0x0F) | ((colour & 0x10) ? 0x80 : 0));
}

std::size_t index_of(int row, int column) {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(screen.state.columns) +
           static_cast<std::size_t>(column - 1);
}

void init_model() {
    Screen fresh;
    fresh.ready = true;
    fresh.terminal = dos::stdout_is_terminal();
    int rows = 25, columns = 80;
    if (fresh.terminal) dos::terminal_size(rows, columns);
    ScreenState& s = fresh.state;
    s.rows = rows;
    s.columns = columns;
    s.window_top = 1;
    s.window_left = 1;
    s.window_bottom = rows;
    s.window_right = columns;
    s.text_row = 1;
    s.text_column = 1;
    s.cursor_row = 1;
    s.cursor_column = 1;
    s.colour = normal_colour;
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    fresh.cells.assign(count, ScreenCell{' ', normal_attribute});
    fresh.shadow.assign(count, unknown_cell);
    fresh.touched.assign(count, 0);
    fresh.rows_log.assign(static_cast<std::size_t>(rows), RowLog{});
    screen = std::move(fresh);
}

Screen& model() {
    if (!screen.ready) init_model();
    return screen;
}

// ---- the log ----

bool is_blank(uint8_t character) {
    return character == ' ' || character == 0;
}

RowLog& row_log(int row) {
    return screen.rows_log[static_cast<std::size_t>(row - 1)];
}

// Takes a line going to the log: while the screen's heading goes on, the line
// is part of it. True when it repeats the previous heading's line in the same
// place, as every line of the heading before it did: it is not written (the
// banner of every new screen goes to the log once).
bool repeats_heading(const std::string& line) {
    Headings& h = screen.headings;
    if (!h.open) return false;
    if (line.empty() || h.current.size() >= static_cast<std::size_t>(screen.state.rows)) {
        h.open = false;
        return false;
    }
    const std::size_t at = h.current.size();
    h.current.push_back(line);
    h.repeating = h.repeating && at < h.previous.size() && h.previous[at] == line;
    return h.repeating;
}

// A clear of the whole screen: a new screen, with a heading of its own.
void start_screen() {
    Headings& h = screen.headings;
    if (!h.current.empty()) h.previous = std::move(h.current);
    h.current.clear();
    h.open = true;
    h.repeating = true;
}

// The text of `row` from where its part of the line starts to `right`, added
// to the line's earlier rows.
std::string line_text(int row, int right) {
    const RowLog& state = row_log(row);
    std::string text = state.continues ? state.line_start : std::string();
    for (int column = state.continues ? state.continued_at : 1; column <= right; ++column) {
        text += static_cast<char>(screen.cells[index_of(row, column)].character);
    }
    return text;
}

void mark_logged(int row) {
    RowLog& state = row_log(row);
    state.written = true;
    state.changed = false;
    state.continues = false;
    state.line_start.clear();
}

// Writes the line that `row` ends: its text joined to the rows it wrapped
// from, trailing blanks trimmed.
void log_row(int row) {
    std::string text = line_text(row, screen.state.columns);
    while (!text.empty() && is_blank(static_cast<uint8_t>(text.back()))) text.pop_back();
    mark_logged(row);
    if (repeats_heading(text)) return;
    std::string line;
    for (const char c : text) append_cp437_utf8(line, static_cast<uint8_t>(c));
    line += '\n';
    screen.output += line;
}

// The writing position leaves `row` by a line feed: the row ends a line.
void leave_row(int row) {
    if (screen.terminal) return;
    const RowLog& state = row_log(row);
    if (state.changed || !state.written || state.continues) log_row(row);
}

// The writing position wraps from `row` at the right edge of `region`: the
// line goes on, so the row's text is carried to the next row, not written.
std::string carry_row(int row, const Region& region) {
    if (screen.terminal) return std::string();
    std::string text = line_text(row, region.right);
    mark_logged(row);
    return text;
}

// The row the writing position wrapped onto, at `column`, goes on with `text`.
void continue_row(int row, int column, std::string text) {
    if (screen.terminal) return;
    RowLog& state = row_log(row);
    state.continues = true;
    state.continued_at = column;
    state.line_start = std::move(text);
}

bool row_is_blank(int row) {
    for (int column = 1; column <= screen.state.columns; ++column) {
        if (!is_blank(screen.cells[index_of(row, column)].character)) return false;
    }
    return true;
}

// `row` is about to lose its content (a clear, a scroll).
void flush_row(int row) {
    if (screen.terminal) return;
    RowLog& state = row_log(row);
    if (state.continues) {
        log_row(row);
        return;
    }
    if (!state.changed) return;
    if (row_is_blank(row)) {
        state.changed = false;  // text wiped before it was complete: nothing to show
        return;
    }
    log_row(row);
}

// A row's log state once its cells have been blanked or replaced by a scroll:
// nothing carried, nothing owed; a row still showing text has it in the log.
void reset_row_log(int row) {
    RowLog& state = row_log(row);
    state.changed = false;
    state.continues = false;
    state.line_start.clear();
    state.written = !row_is_blank(row);
}

// ---- the terminal ----

void append_cursor_move(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
}

// The first clear of the whole screen on a terminal: what the terminal showed
// before the run goes up into its scrollback, as many line feeds from its
// bottom row as it has rows, instead of being erased in place. The terminal
// then shows blank rows in its default colours.
void scroll_terminal_away() {
    const int rows = screen.state.rows;
    screen.output += "\x1b[0m";
    append_cursor_move(screen.output, rows, 1);
    screen.output.append(static_cast<std::size_t>(rows), '\n');
    screen.shadow.assign(screen.shadow.size(), ScreenCell{' ', normal_attribute});
    screen.scrolled_away = true;
}

// ---- cells ----

void put_cell(int row, int column, uint8_t character, uint8_t attribute) {
    const std::size_t i = index_of(row, column);
    if (screen.cells[i].character != character) row_log(row).changed = true;
    screen.cells[i] = ScreenCell{character, attribute};
    screen.touched[i] = 1;
}

void blank_region(const Region& region, uint8_t attribute) {
    for (int row = region.top; row <= region.bottom; ++row) {
        flush_row(row);
        for (int column = region.left; column <= region.right; ++column) {
            const std::size_t i = index_of(row, column);
            screen.cells[i] = ScreenCell{' ', attribute};
            screen.touched[i] = 1;
        }
        // A row blanked only in part keeps text that the log already holds.
        reset_row_log(row);
    }
    const ScreenState& s = screen.state;
    if (region.top == 1 && region.left == 1 && region.bottom == s.rows &&
        region.right == s.columns) {
        if (screen.terminal && !screen.scrolled_away) scroll_terminal_away();
        start_screen();
    }
}

// Scrolls the region's rows up by one; the new bottom row is blank.
void scroll_region(const Region& region, uint8_t attribute) {
    flush_row(region.top);
    for (int row = region.top; row < region.bottom; ++row) {
        for (int column = region.left; column <= region.right; ++column) {
            const std::size_t to = index_of(row, column);
            screen.cells[to] = screen.cells[index_of(row + 1, column)];
            screen.touched[to] = 1;
        }
        // The log follows the rows as lines: a row's state moves with it.
        row_log(row) = std::move(row_log(row + 1));
    }
    for (int column = region.left; column <= region.right; ++column) {
        const std::size_t i = index_of(region.bottom, column);
        screen.cells[i] = ScreenCell{' ', attribute};
        screen.touched[i] = 1;
    }
    reset_row_log(region.bottom);
}

// Moves the writing position to the left column of the next row, scrolling
// the region at its bottom.
void next_row(const Region& region, Pen& pen, uint8_t attribute) {
    pen.column = region.left;
    if (pen.row >= region.bottom) {
        scroll_region(region, attribute);
        pen.row = region.bottom;
    } else {
        ++pen.row;
    }
}

void new_line(const Region& region, Pen& pen, uint8_t attribute) {
    leave_row(pen.row);
    next_row(region, pen, attribute);
}

void put_glyph(const Region& region, Pen& pen, uint8_t character, uint8_t attribute) {
    put_cell(pen.row, pen.column, character, attribute);
    // The position moves on at once, so a piece that ends in the right column
    // leaves the position at the start of the next row.
    if (pen.column >= region.right) {
        std::string carried = carry_row(pen.row, region);
        next_row(region, pen, attribute);
        continue_row(pen.row, pen.column, std::move(carried));
    } else {
        ++pen.column;
    }
}

void ring_bell() {
    if (screen.terminal) screen.output += '\a';
}

// DOS teletype output over `region`: CR, LF, BS and BEL act, other bytes are
// glyphs. LF returns to the left column as well (a host text stream's line end).
void teletype(const Region& region, Pen& pen, std::string_view bytes, uint8_t attribute) {
    for (const char byte : bytes) {
        switch (byte) {
        case '\r':
            pen.column = region.left;
            break;
        case '\n':
            new_line(region, pen, attribute);
            break;
        case '\b':
            if (pen.column > region.left) --pen.column;
            break;
        case '\a':
            ring_bell();
            break;
        default:
            put_glyph(region, pen, static_cast<uint8_t>(byte), attribute);
            break;
        }
    }
}

// ---- the current window ----

Region window() {
    const ScreenState& s = screen.state;
    return Region{s.window_top, s.window_left, s.window_bottom, s.window_right};
}

Region whole_screen() { return Region{1, 1, screen.state.rows, screen.state.columns}; }

Pen text_pen() {
    const ScreenState& s = screen.state;
    return Pen{s.window_top + s.text_row - 1, s.window_left + s.text_column - 1};
}

// Puts the text position (and the cursor with it) at a screen position inside
// the window.
void move_text_position(const Pen& pen) {
    ScreenState& s = screen.state;
    s.text_row = pen.row - s.window_top + 1;
    s.text_column = pen.column - s.window_left + 1;
    s.cursor_row = pen.row;
    s.cursor_column = pen.column;
}

int clamp(int value, int low, int high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// ---- drawing ----

void append_colour(std::string& out, uint8_t attribute) {
    // PC colour order (blue, green, cyan, red, ...) to ANSI order.
    static constexpr char ansi_of_pc[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    const int foreground = attribute & 0x0F;
    out += "\x1b[0";
    if (foreground == normal_colour) {
        // the terminal's own default colours
    } else if (foreground < 8) {
        out += ";3";
        out += ansi_of_pc[foreground];
    } else {
        out += ";1;9";
        out += ansi_of_pc[foreground - 8];
    }
    if (attribute & 0x80) out += ";5";
    out += 'm';
}

void draw_changes() {
    std::string& out = screen.output;
    const ScreenState& s = screen.state;
    int drawn_attribute = -1;
    int at_row = -1, at_column = -1;  // where the terminal writes next, -1 unknown
    for (int row = 1; row <= s.rows; ++row) {
        for (int column = 1; column <= s.columns; ++column) {
            const std::size_t i = index_of(row, column);
            if (!screen.touched[i]) continue;
            screen.touched[i] = 0;
            const ScreenCell cell = screen.cells[i];
            const ScreenCell shown = screen.shadow[i];
            if (cell.character == shown.character && cell.attribute == shown.attribute) continue;
            if (row != at_row || column != at_column) append_cursor_move(out, row, column);
            if (cell.attribute != drawn_attribute) {
                append_colour(out, cell.attribute);
                drawn_attribute = cell.attribute;
            }
            append_cp437_utf8(out, cell.character);
            screen.shadow[i] = cell;
            at_row = row;
            at_column = column + 1;
            // After the last column the terminal's own wrap state is its
            // business; position afresh.
            if (at_column > s.columns) at_row = -1;
        }
    }
    if (drawn_attribute != -1 && drawn_attribute != normal_attribute) out += "\x1b[0m";
    append_cursor_move(out, s.cursor_row, s.cursor_column);
}

// Ends every operation: hands what it owes to the device.
void present() {
    if (screen.terminal) {
        if (screen.drawing_held) return;
        draw_changes();
    }
    if (!screen.output.empty()) {
        dos::write_stdout(screen.output);
        screen.output.clear();
    }
}

}  // namespace

void screen_init() {
    screen.ready = false;
    init_model();
}

void screen_finish() {
    Screen& s = model();
    s.drawing_held = false;
    if (s.terminal) {
        draw_changes();
        s.output += "\x1b[0m";
    } else {
        for (int row = 1; row <= s.state.rows; ++row) flush_row(row);
    }
    present();
}

void hold_drawing(bool on) {
    Screen& s = model();
    s.drawing_held = on;
    if (!on) present();
}

void clear_screen() {
    Screen& s = model();
    blank_region(whole_screen(), attribute_of(s.state.colour));
    move_text_position(Pen{s.state.window_top, s.state.window_left});
    present();
}

void clear_window() {
    Screen& s = model();
    blank_region(window(), attribute_of(s.state.colour));
    move_text_position(Pen{s.state.window_top, s.state.window_left});
    present();
}

void set_text_window(int top, int left, int bottom, int right) {
    Screen& s = model();
    if (top > bottom) std::swap(top, bottom);
    if (left > right) std::swap(left, right);
    ScreenState& st = s.state;
    st.window_top = clamp(top, 1, st.rows);
    st.window_bottom = clamp(bottom, 1, st.rows);
    st.window_left = clamp(left, 1, st.columns);
    st.window_right = clamp(right, 1, st.columns);
    move_text_position(Pen{st.window_top, st.window_left});
    present();
}

void set_text_position(int row, int column) {
    Screen& s = model();
    const ScreenState& st = s.state;
    row = clamp(row, 1, st.window_bottom - st.window_top + 1);
    column = clamp(column, 1, st.window_right - st.window_left + 1);
    move_text_position(Pen{st.window_top + row - 1, st.window_left + column - 1});
    present();
}

int get_text_colour() { return model().state.colour; }

void set_text_colour(int colour) {
    Screen& s = model();
    s.state.colour = (colour < 0 || colour > 31) ? highlight_colour : colour;
}

void write_text(const char* text) {
    Screen& s = model();
    if (text == nullptr) return;
    const Region region = window();
    const uint8_t attribute = attribute_of(s.state.colour);
    Pen pen = text_pen();
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            new_line(region, pen, attribute);
        } else if (*p == '\r') {
            pen.column = region.left;
        } else {
            put_glyph(region, pen, static_cast<uint8_t>(*p), attribute);
        }
    }
    move_text_position(pen);
    present();
}

void print_stdout(const char* format, ...) {
    Screen& s = model();
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(arguments);

    Pen pen{s.state.cursor_row, s.state.cursor_column};
    teletype(whole_screen(), pen, text, normal_attribute);
    s.state.cursor_row = pen.row;
    s.state.cursor_column = pen.column;
    present();
}

void write_child_output(std::string_view bytes) {
    Screen& s = model();
    // A DOS program writes at the hardware cursor; kept inside the window.
    const Region region = window();
    Pen pen{clamp(s.state.cursor_row, region.top, region.bottom),
            clamp(s.state.cursor_column, region.left, region.right)};
    teletype(region, pen, bytes, attribute_of(s.state.colour));
    move_text_position(pen);
    present();
}

const ScreenState& screen_state() { return model().state; }

ScreenCell screen_cell(int row, int column) {
    const Screen& s = model();
    if (row < 1 || row > s.state.rows || column < 1 || column > s.state.columns) {
        return ScreenCell{' ', normal_attribute};
    }
    return s.cells[index_of(row, column)];
}
