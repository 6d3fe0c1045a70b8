// Plays one of the program's screens on the real output, for the terminal
// tests: "fatal" (a failure before any archiver ran), "fatal-child" (a failure
// while an archiver's window was in force), "trials" (one file's trials) and
// "closing" (two files' trials, then a closing report of eleven rows, its
// first line wrapped onto a second row).
#include <cstring>
#include <string>

#include "console/alert.h"
#include "console/messages.h"
#include "console/screen.h"

namespace {

void fatal(const char* message) {
    show_banner();
    const std::string line = std::string(message) + "\n\n";
    print_highlighted(line.c_str());
    show_usage();
}

void trials() {
    clear_screen();
    show_banner();
    set_text_position(4, 3);
    print_stdout("Tightwrap-ping: %s\n", "README.TXT");
    const char* methods[] = {"Imploding", "Shrinking"};
    const long sizes[] = {1234, 1200};
    for (int i = 0; i < 2; ++i) {
        set_text_position(6, 10);
        print_stdout("Trying: %s\n", methods[i]);
        enter_child_window();
        write_child_output("Creating ZIP: TRIALRUN.ZIP\n  Adding: README.TXT  ");
        write_child_output(std::string(methods[i]) + " (10%)\b\b\b\b50%)\b\b\b\b99%), done.\n");
        leave_child_window();
        set_text_position(i + 8, 3);
        print_stdout("%ld bytes yielded by ", sizes[i]);
        print_stdout("%s\n", methods[i]);
    }
    set_text_position(9, 1);
    print_highlighted("* ");
    print_highlighted("1200");
    set_text_position(6, 3);
    print_stdout("Tightwrap-ping %s using %s\n", "README.TXT", "Shrinking");
}

// Printed as the closing report prints: in the status window, from its top
// after a clear.
void closing() {
    trials();
    trials();
    clear_screen();
    const std::string zip_line = "C:\\" + std::string(70, 'D') + "\\NEW.ZIP created/updated.\n";
    print_highlighted(zip_line.c_str());
    for (int i = 1; i <= 6; ++i) {
        const std::string line = "closing line " + std::to_string(i) + "\n";
        print_highlighted(line.c_str());
    }
    print_highlighted("\nTightwrap ends.\n");
    print_highlighted("Thank you for supporting shareware!\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    screen_init();
    const char* scene = argc > 1 ? argv[1] : "fatal";
    if (std::strcmp(scene, "fatal") == 0) {
        fatal("No ZIPname specified.");
    } else if (std::strcmp(scene, "fatal-child") == 0) {
        clear_screen();
        enter_child_window();
        write_child_output("Creating ZIP: TRIALRUN.ZIP\n\x01\x02\xb0\xdb\xfe\n");
        fatal("Error in PKZIP processing.  Processing aborted.");
    } else if (std::strcmp(scene, "trials") == 0) {
        trials();
    } else if (std::strcmp(scene, "closing") == 0) {
        closing();
    } else if (std::strcmp(scene, "alert") == 0) {
        sound_alert();
    }
    screen_finish();
    return 0;
}
