// The one failure path and the exit path of the program.
#include "front/fatal.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "console/alert.h"
#include "console/messages.h"
#include "console/screen.h"

namespace {

std::vector<void (*)()>& exit_handlers() {
    static std::vector<void (*)()> handlers;
    return handlers;
}

}  // namespace

void register_exit_handler(void (*handler)()) {
    if (handler != nullptr) exit_handlers().push_back(handler);
}

void program_exit(int status) {
    // Each handler is taken off the list before it runs, so that a handler
    // that itself ends the program (a fatal exit inside a clean-up) goes on
    // with the ones left instead of running itself again.
    auto& handlers = exit_handlers();
    while (!handlers.empty()) {
        void (*handler)() = handlers.back();
        handlers.pop_back();
        handler();
    }
    screen_finish();
    // The system keeps the low eight bits. A failure whose low byte is 0 (a
    // termination type with exit code 0) must not be reported as success.
    if (status != 0 && (status & 0xFF) == 0) status = 255;
    std::exit(status & 0xFF);
}

void fatal_exit(const char* message, int16_t code) {
    // The banner and the message show before the alert sounds.
    hold_drawing(false);
    show_banner();
    sound_alert();
    std::string text = message != nullptr ? message : "";
    text += "\n\n";
    print_highlighted(text.c_str());
    show_usage();
    program_exit(code);
}
