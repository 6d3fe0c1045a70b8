// The exit path and the fatal exit.
#include "front/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/screen.h"
#include "dos/device.h"

namespace {

// The screen model without its output, which would only fill the test log.
void quiet_screen() {
    dos::set_stdout_for_test([](std::string_view) {}, false, 25, 80);
    screen_init();
}

void first_handler() { std::fputs("first;", stderr); }
void second_handler() { std::fputs("second;", stderr); }
void ending_handler() {
    std::fputs("ending;", stderr);
    program_exit(9);
}

std::string screen_text(int row, int column, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(screen_cell(row, column + i).character);
    return text;
}

// Run by the exit path of a fatal exit: by then the banner, the alert, the
// highlighted message and the usage text must all be there.
void check_screen_handler() {
    bool banner = screen_text(1, 1, 20) == "      Tightwrap (tm)";
    bool message = screen_text(4, 1, 5) == "Boom." && screen_cell(4, 1).attribute == 15 &&
                   screen_text(5, 1, 5) == "     ";
    bool usage = screen_text(6, 1, 16) == "Usage: TIGHTWRAP";
    bool alert = dos::port_model().tones_started >= 1;
    std::fprintf(stderr, "banner=%d message=%d usage=%d alert=%d;", banner, message, usage, alert);
}

TEST(ProgramExitDeathTest, RunsTheHandlersLastFirstAndExitsWithTheLowByte) {
    struct Case {
        int status;
        int exit_code;
    };
    // A failure whose low byte is 0 is never reported as success.
    const Case cases[] = {{0, 0}, {7, 7}, {151, 151}, {258, 2}, {511, 255}, {-1, 255}, {256, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EXIT(
            {
                quiet_screen();
                register_exit_handler(first_handler);
                register_exit_handler(second_handler);
                program_exit(c.status);
            },
            ::testing::ExitedWithCode(c.exit_code), "^second;first;$");
    }
}

TEST(ProgramExitDeathTest, AHandlerThatEndsTheProgramLeavesTheOthersToRun) {
    EXPECT_EXIT(
        {
            quiet_screen();
            register_exit_handler(first_handler);
            register_exit_handler(ending_handler);
            register_exit_handler(second_handler);
            program_exit(3);
        },
        ::testing::ExitedWithCode(9), "^second;ending;first;$");
}

TEST(FatalExitDeathTest, ShowsEverythingBeforeTheHandlersRunAndExitsWithTheCode) {
    EXPECT_EXIT(
        {
            quiet_screen();
            register_exit_handler(check_screen_handler);
            fatal_exit("Boom.", 106);
        },
        ::testing::ExitedWithCode(106), "^banner=1 message=1 usage=1 alert=1;$");
    // The completion code of an archiver that could not start.
    EXPECT_EXIT(
        {
            quiet_screen();
            fatal_exit("Error.", -1);
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace
