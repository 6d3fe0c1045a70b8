// Highlighted messages, the banner, the usage text and the child-window
// bracket around every archiver run.
#pragma once

void print_highlighted(const char* text);
void show_banner();
void show_usage();
void enter_child_window();
void leave_child_window();
