// Highlighted messages, the banner, the usage text and the child-window
// bracket around every archiver run.
#pragma once

void print_highlighted(const char* text);
void show_banner();
void show_usage();
void enter_child_window();
void leave_child_window();

// The status window's last row: 13, or 14 for a ladder whose last step's row
// is 14 (Deflating, with /2); the child window takes the rows below it.
void set_status_window_bottom(int row);
