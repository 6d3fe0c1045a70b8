// The method ladder of one file, run in this process against the stand-in
// archivers, one trial at a time and four at once: which methods run, which
// trial wins, and the status screen, which is the same either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/drives.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "harness.h"
#include "optimiser/optimiser.h"
#include "optimiser/trial_runs.h"
#include "optimiser/work_files.h"

namespace {

std::string screen_row(int row) {
    std::string text;
    for (int column = 1; column <= 80; ++column) text += static_cast<char>(screen_cell(row, column).character);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

struct LadderCase {
    const char* label;
    bool both;       // /B
    bool dumb;       // /D
    bool deflate;    // /2
    const char* sizes[7];  // comment bytes of EX, ES, EA4, EA3, EA2, EA1, DX
    std::vector<std::string> methods_run;
    int winner_index;
    const char* winner_name;
};

void PrintTo(const LadderCase& test, std::ostream* out) { *out << test.label; }

class Ladder : public ::testing::TestWithParam<std::tuple<LadderCase, int>> {};

TEST_P(Ladder, RunsTheStepsAndKeepsTheSmallest) {
    const LadderCase& test = std::get<0>(GetParam());
    const int jobs = std::get<1>(GetParam());
    Sandbox box;
    const std::string content = "The quick brown fox jumps over the lazy dog.\n";
    write_file(box.c + "/A.TXT", content);
    ASSERT_EQ(chdir(box.c.c_str()), 0);
    ASSERT_EQ(dos::set_drive_table(box.drives()), 0);
    setenv("TIGHTWRAP_DRIVES", box.drives().c_str(), 1);
    setenv("STANDIN_LOG", box.log.c_str(), 1);
    setenv("STANDIN_METHODS", "1", 1);
    const char* names[7] = {"STANDIN_EX",  "STANDIN_ES",  "STANDIN_EA4", "STANDIN_EA3",
                            "STANDIN_EA2", "STANDIN_EA1", "STANDIN_DX"};
    for (int i = 0; i < 7; ++i) setenv(names[i], test.sizes[i], 1);

    std::snprintf(pkzip_path, path_size, "Z:%s/pkzip.exe", box.bin.c_str());
    std::snprintf(pkzip09_path, path_size, "Z:%s/pkzip09.exe", box.bin.c_str());
    std::snprintf(pkzip2_path, path_size, "Z:%s/pkzip2.exe", box.bin.c_str());
    std::strcpy(spec_parts.drive, "C:");
    std::strcpy(spec_parts.dir, "\\");
    run_settings = RunSettings{};
    run_settings.method_ceiling = test.both ? 4 : 0;
    run_settings.dumb_mode = test.dumb ? -1 : 0;
    run_settings.deflate_too = test.deflate ? -1 : 0;
    run_settings.trial_jobs = static_cast<int16_t>(jobs);
    screen_init();
    clear_screen();
    // As the optimiser's start sets it: Deflating's row is 14.
    set_status_window_bottom(test.deflate ? 14 : 13);
    work::make_run_dir("C:\\");
    const std::string run_dir = box.c + "/" + std::string(work::run_dir).substr(3);

    run_trials("A.TXT");

    // One at a time, exactly the ladder's steps in order. Four at once, the
    // steps the ladder makes run too, and maybe lower Reducing levels ahead
    // of the early stop, which leave no trace.
    std::vector<std::string> methods = box.trial_methods();
    if (jobs == 1) {
        EXPECT_EQ(methods, test.methods_run);
    } else {
        std::sort(methods.begin(), methods.end());
        for (const std::string& method : test.methods_run)
            EXPECT_TRUE(std::binary_search(methods.begin(), methods.end(), method)) << method;
    }
    const TrialResult& best = last_trial_result();
    EXPECT_EQ(best.best_method_index, test.winner_index);
    EXPECT_STREQ(best.best_method_name, test.winner_name);
    EXPECT_EQ(list_dir(box.c), (std::vector<std::string>{std::string(work::run_dir).substr(3), "A.TXT"}));
    // The trials' folders stay for the next file's trials, emptied, beside the
    // best trial and the run's lock.
    for (const std::string& folder : list_dir(run_dir)) {
        if (folder == "champion.zip" || folder == "run.lck") continue;
        EXPECT_EQ(list_dir(run_dir + "/" + folder), std::vector<std::string>{}) << folder;
    }
    EXPECT_EQ(static_cast<long>(read_file(run_dir + "/champion.zip").size()), best.best_size);
    remove_trial_folders();
    work::remove_run_dir();
    EXPECT_EQ(list_dir(box.c), std::vector<std::string>{"A.TXT"});

    // The status window: the file line, the summary over the last "Trying:"
    // line, one row per step run, the marker and highlighted size on the
    // winner's row, nothing on the rows of steps not run.
    EXPECT_EQ(screen_row(4), "  Tightwrap-ping: A.TXT");
    EXPECT_EQ(screen_row(6).substr(0, 2 + std::strlen("Tightwrap-ping A.TXT using ") + std::strlen(test.winner_name)),
              std::string("  Tightwrap-ping A.TXT using ") + test.winner_name);
    const char* method_names[7] = {"Imploding",        "Shrinking",        "Reducing level 4",
                                   "Reducing level 3", "Reducing level 2", "Reducing level 1",
                                   "Deflating"};
    const char* method_codes[7] = {"EX", "ES", "EA4", "EA3", "EA2", "EA1", "DX"};
    const std::string base_size = std::to_string(best.best_size - std::atol(test.sizes[test.winner_index + 1]));
    for (int index = -1; index <= 5; ++index) {
        int row = index + 9;
        if (std::find(test.methods_run.begin(), test.methods_run.end(), method_codes[index + 1]) ==
            test.methods_run.end()) {
            EXPECT_EQ(screen_row(row), "") << "row " << row;
            continue;
        }
        long size = std::atol(base_size.c_str()) + std::atol(test.sizes[index + 1]);
        std::string expected = (index == test.winner_index ? "* " : "  ") + std::to_string(size) +
                               " bytes yielded by " + method_names[index + 1];
        EXPECT_EQ(screen_row(row), expected) << "row " << row;
    }
    int winner_row = test.winner_index + 9;
    std::size_t digits = std::to_string(best.best_size).size();
    for (int column = 1; column <= 2 + static_cast<int>(digits); ++column)
        EXPECT_EQ(screen_cell(winner_row, column).attribute & 0x0F, 15) << "column " << column;
    EXPECT_EQ(screen_cell(winner_row, 3 + static_cast<int>(digits) + 1).attribute & 0x0F, 7);
}

const std::vector<std::string> pkzip_only{"EX", "ES"};
const std::vector<std::string> to_level4{"EX", "ES", "EA4"};
const std::vector<std::string> all_six{"EX", "ES", "EA4", "EA3", "EA2", "EA1"};
const std::vector<std::string> pkzip_and_deflate{"EX", "ES", "DX"};
const std::vector<std::string> level4_and_deflate{"EX", "ES", "EA4", "DX"};
const std::vector<std::string> all_seven{"EX", "ES", "EA4", "EA3", "EA2", "EA1", "DX"};

INSTANTIATE_TEST_SUITE_P(
    Steps, Ladder,
    ::testing::Combine(::testing::Values(
        LadderCase{"TwoTrialsWithoutB", false, false, false, {"50", "60", "1", "1", "1", "1", "1"}, pkzip_only, -1, "Imploding"},
        LadderCase{"ShrinkingWinsATie", false, false, false, {"50", "50", "1", "1", "1", "1", "1"}, pkzip_only, 0, "Shrinking"},
        LadderCase{"ShrinkingSmaller", false, false, false, {"50", "49", "1", "1", "1", "1", "1"}, pkzip_only, 0, "Shrinking"},
        LadderCase{"DumbAloneChangesNothing", false, true, false, {"50", "60", "1", "1", "1", "1", "1"}, pkzip_only, -1, "Imploding"},
        LadderCase{"Level4TieStopsTheLadder", true, false, false, {"50", "60", "50", "1", "1", "1", "1"}, to_level4, -1, "Imploding"},
        LadderCase{"Level4LargerStops", true, false, false, {"60", "50", "70", "1", "1", "1", "1"}, to_level4, 0, "Shrinking"},
        LadderCase{"Level4WinsLowerLevelsAllRun", true, false, false, {"50", "60", "40", "45", "41", "42", "1"}, all_six, 1, "Reducing level 4"},
        LadderCase{"EqualLevelsHigherStays", true, false, false, {"50", "50", "30", "30", "35", "30", "1"}, all_six, 1, "Reducing level 4"},
        LadderCase{"Level3Smallest", true, false, false, {"50", "50", "30", "20", "20", "25", "1"}, all_six, 2, "Reducing level 3"},
        LadderCase{"DumbRunsAllSixFirstWins", true, true, false, {"10", "20", "30", "40", "50", "60", "1"}, all_six, -1, "Imploding"},
        LadderCase{"DumbLateLevelWins", true, true, false, {"10", "20", "30", "5", "6", "4", "1"}, all_six, 4, "Reducing level 1"},
        // With /2, Deflating comes last, also after the early stop, and wins
        // only when strictly smaller, so a tie keeps a legacy method.
        LadderCase{"DeflatingStrictlySmallerWins", false, false, true, {"50", "60", "1", "1", "1", "1", "49"}, pkzip_and_deflate, 5, "Deflating"},
        LadderCase{"DeflatingLosesATie", false, false, true, {"50", "60", "1", "1", "1", "1", "50"}, pkzip_and_deflate, -1, "Imploding"},
        LadderCase{"DeflatingRunsPastTheEarlyStop", true, false, true, {"60", "50", "70", "1", "1", "1", "40"}, level4_and_deflate, 5, "Deflating"},
        LadderCase{"DeflatingLosesToALevel", true, false, true, {"50", "60", "40", "45", "30", "42", "30"}, all_seven, 3, "Reducing level 2"},
        LadderCase{"AllSevenWithDumb", true, true, true, {"10", "20", "30", "40", "50", "60", "5"}, all_seven, 5, "Deflating"}),
                       ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<std::tuple<LadderCase, int>>& info) {
        return std::string(std::get<0>(info.param).label) + "_Jobs" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
