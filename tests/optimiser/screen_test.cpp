// The status screen in a real terminal (tmux, 80 x 25): the rows of the
// trials while the last one runs, and the closing report, whether the trials
// run one at a time or several at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::vector<std::string> capture(const std::string& session) {
    std::vector<std::string> rows;
    FILE* pipe = popen(("tmux capture-pane -p -t '" + session + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return rows;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string row = line;
        while (!row.empty() && (row.back() == '\n' || row.back() == ' ')) row.pop_back();
        rows.push_back(row);
    }
    pclose(pipe);
    rows.resize(25);
    return rows;
}

// Polls the pane until a row holds `text` (for up to 30 s, as a loaded
// machine may need); returns the screen then.
std::vector<std::string> wait_for(const std::string& session, const std::string& text) {
    for (int attempt = 0; attempt < 1200; ++attempt) {
        std::vector<std::string> rows = capture(session);
        for (const std::string& row : rows)
            if (row.find(text) != std::string::npos) return rows;
        usleep(25 * 1000);
    }
    return capture(session);
}

class Screen : public ::testing::TestWithParam<int> {};

// One trial at a time and four at once: the same screen.
TEST_P(Screen, TrialRowsAndClosingReportInATerminal) {
    if (shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    const int jobs = GetParam();
    Sandbox box;
    write_file(box.c + "/A.TXT", "some text to pack\n");
    const std::string session = "tw" + box.root.substr(box.root.rfind('/') + 1);
    const std::string script = box.root + "/run.sh";
    write_file(script, "cd '" + box.c + "'\nexport PATH='" + box.bin + ":/usr/bin:/bin'\n" +
                           "export TIGHTWRAP_DRIVES='" + box.drives() + "' TIGHTWRAP_JOBS=" +
                           std::to_string(jobs) + "\n" +
                           "export STANDIN_EX=40 STANDIN_ES=30 STANDIN_EA4=20 STANDIN_EA3=25 "
                           "STANDIN_EA2=20 STANDIN_EA1=await:10 STANDIN_RELEASE='" + box.root +
                           "/release'\n"
                           "'" TIGHTWRAP_BIN_DIR "/tightwrap' NEW.ZIP /B\necho EXIT=$?\nsleep 30\n");
    ASSERT_EQ(shell("tmux new-session -d -x 80 -y 25 -s '" + session + "' 'sh " + script + "'"), 0);

    // Reducing level 1 ends only once the screen has been looked at, however
    // early it started and however long the others took.
    std::vector<std::string> live = wait_for(session, "Trying: Reducing level 1");
    write_file(box.root + "/release", "");
    std::vector<std::string> done = wait_for(session, "EXIT=");
    shell("tmux kill-session -t '" + session + "' 2>/dev/null");

    // While Reducing level 1 runs: banner, file line, "Trying:" line, one row
    // per finished step at index + 9, the child window below row 13 empty.
    const std::string base = std::to_string(read_file(box.c + "/NEW.ZIP").size() - 10);
    auto yielded = [&](int extra, const char* method) {
        return "  " + std::to_string(std::stol(base) + extra) + " bytes yielded by " + method;
    };
    EXPECT_NE(live[0].find("Tightwrap (tm) ZIP File Optimizer"), std::string::npos) << live[0];
    EXPECT_EQ(live[0].substr(0, 6), "      ");
    EXPECT_FALSE(live[1].empty());
    EXPECT_EQ(live[2], "");
    EXPECT_EQ(live[3], "  Tightwrap-ping: A.TXT");
    EXPECT_EQ(live[4], "");
    EXPECT_EQ(live[5], "         Trying: Reducing level 1");
    EXPECT_EQ(live[6], "");
    EXPECT_EQ(live[7], yielded(40, "Imploding"));
    EXPECT_EQ(live[8], yielded(30, "Shrinking"));
    EXPECT_EQ(live[9], yielded(20, "Reducing level 4"));
    EXPECT_EQ(live[10], yielded(25, "Reducing level 3"));
    EXPECT_EQ(live[11], yielded(20, "Reducing level 2"));
    for (int row = 12; row < 25; ++row) EXPECT_EQ(live[row], "") << "row " << row + 1;

    // The closing report from the top, the shell's text right below it.
    EXPECT_EQ(done[0], "C:\\NEW.ZIP created/updated.");
    EXPECT_EQ(done[1], "");
    EXPECT_EQ(done[2], "Tightwrap ends.");
    EXPECT_EQ(done[3], "Thank you for supporting shareware!");
    EXPECT_EQ(done[4], "");
    EXPECT_EQ(done[5], "EXIT=0");
}

INSTANTIATE_TEST_SUITE_P(Jobs, Screen, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Jobs" + std::to_string(info.param); });

}  // namespace
