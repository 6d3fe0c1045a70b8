/*
 * Writes the program's fixed texts to the screen model and divides its rows between a status
 * window and the output of child runs below it. Highlighted text wraps inside the current window,
 * while the usage text goes to the cursor over the whole screen in the normal colour. Both window
 * switches read one shared split row, so a new value shows only at the next switch.
 */
#include "console/messages.h"

#include <cstring>

#include "console/screen.h"

namespace {

constexpr int highlight_colour = 15;
// The longest text the program highlights: the closing report's line with a
// full path of 143 characters.
constexpr std::size_t highlight_buffer_chars = 161;

constexpr const char* banner_title =
    "      Tightwrap (tm) ZIP File Optimizer \xfe Version 1.10 \xfe August, 1990\n";
constexpr const char* banner_notice = "      Re-made for Linux; free software.\n\n";

constexpr const char* usage_lines[] = {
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
    "  /R = ReZIP ZIPname.\n\n",
};

}  // namespace

void print_highlighted(const char* text) {
    if (text == nullptr) return;
    const int previous_colour = get_text_colour();
    set_text_colour(highlight_colour);
    // The text goes through the working buffer unchanged; a text longer than
    // the buffer is written in buffer-sized pieces rather than cut short.
    char buffer[highlight_buffer_chars + 1];
    std::size_t remaining = std::strlen(text);
    // Each write_text call leaves the position where the next piece goes on: 400 characters go out
    // as 161, 161 and 78.
    while (remaining > 0) {
        const std::size_t piece = remaining < highlight_buffer_chars ? remaining : highlight_buffer_chars;
        std::memcpy(buffer, text, piece);
        buffer[piece] = '\0';
        write_text(buffer);
        text += piece;
        remaining -= piece;
    }
    set_text_colour(previous_colour);
}

void show_banner() {
    clear_screen();
    print_highlighted(banner_title);
    print_highlighted(banner_notice);
}

void show_usage() {
    // The "%s" keeps a percent sign in a line from being read as a format.
    for (const char* line : usage_lines) print_stdout("%s", line);
}

namespace {

int status_window_bottom = 13;

}  // namespace

void set_status_window_bottom(int row) { status_window_bottom = row; }

// With the split at 13 the child gets rows 14 to 25, and the cursor moves to its top left corner.
void enter_child_window() { set_text_window(status_window_bottom + 1, 1, 25, 80); }

// The clear must come first: it blanks whichever window is current, which would otherwise be the
// status window.
void leave_child_window() {
    clear_window();
    set_text_window(1, 1, status_window_bottom, 80);
}
