// The status screen in a real terminal (tmux, 80 x 25): the rows of the
// trials while the last one runs, and the closing report, whether the trials
// run one at a time or several at once, with what the terminal showed before
// the run kept in its scrollback; and the plain log of a run in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Makes the folders of a DOS path below `root` ("A\\B"); returns its host path.
std::string make_folders(const std::string& root, const std::string& dos_path) {
    std::string host = root;
    std::istringstream parts(dos_path);
    for (std::string part; std::getline(parts, part, '\\');) {
        host += "/" + part;
        mkdir(host.c_str(), 0755);
    }
    return host;
}

// A start folder whose path, with a file name, is longer than a row.
const std::string long_folder =
    "FOLDER01\\FOLDER02\\FOLDER03\\FOLDER04\\FOLDER05\\FOLDER06\\FOLDER07\\FOLDER08";

// Three files tried in a folder whose path makes the closing line longer than
// a row: the log holds the banner once, every file's trials, the closing line
// whole, and ends with the closing lines.
TEST(Log, ARunOfSeveralFilesReadsAsALog) {
    Sandbox box;
    const std::string start = make_folders(box.c, long_folder);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        write_file(start + "/" + name, "some text to pack\n");
    RunResult run = box.run({"NEW.ZIP"}, {}, start);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = lines_of(run.output);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("Tightwrap (tm) ZIP File Optimizer") !=
                                       std::string::npos;
                            }),
              1)
        << run.output;
    ASSERT_GE(lines.size(), 2u);
    const std::string notice = lines[1];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << run.output;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("  Tightwrap-ping: ") + name),
                  1)
            << name << "\n"
            << run.output;
    }
    const std::string zip_line = "C:\\" + long_folder + "\\NEW.ZIP created/updated.";
    ASSERT_GT(zip_line.size(), 80u);
    const std::string zip_size = std::to_string(read_file(start + "/NEW.ZIP").size());
    const std::string closing =
        zip_line + "\n3 file(s) placed: 54 bytes, as 54 bytes of entries.\nZIP file: 0 bytes before, " +
        zip_size + " bytes after; " + std::to_string(54 - std::stol(zip_size)) +
        " bytes saved.\n\nTightwrap ends.\nThank you for supporting shareware!\n\n";
    ASSERT_GE(run.output.size(), closing.size());
    EXPECT_EQ(run.output.substr(run.output.size() - closing.size()), closing) << run.output;
}

// A refusal whose message names a long path: the message is one line,
// between the banner and the usage text.
TEST(Log, AMessageLongerThanARowIsOneLine) {
    Sandbox box;
    const std::string start = make_folders(box.c, long_folder);
    write_file(start + "/A.TXT", "some text to pack\n");
    ASSERT_EQ(shell("cd '" + start + "' && zip -q OLD.ZIP A.TXT && chmod a-w OLD.ZIP"), 0);
    RunResult run = box.run({"OLD.ZIP"}, {}, start);
    EXPECT_EQ(run.status, 159) << run.output;
    const std::string message = "C:\\" + long_folder + "\\OLD.ZIP is read-only; it is unchanged.";
    ASSERT_GT(message.size(), 80u);
    const std::vector<std::string> lines = lines_of(run.output);
    ASSERT_GE(lines.size(), 7u) << run.output;
    EXPECT_NE(lines[0].find("Tightwrap (tm) ZIP File Optimizer"), std::string::npos) << run.output;
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], message) << run.output;
    EXPECT_EQ(lines[4], "ZIP file could not be replaced.  ZIP unchanged.");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6].rfind("Usage: TIGHTWRAP", 0), 0u) << run.output;
}

// The rows of the pane of the tmux server that `tmux` runs, or with
// `options` "-S - -E -1" the lines of its scrollback.
std::vector<std::string> capture(const std::string& tmux, const std::string& options = "") {
    std::vector<std::string> rows;
    FILE* pipe = popen((tmux + " capture-pane -p " + options + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return rows;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string row = line;
        while (!row.empty() && (row.back() == '\n' || row.back() == ' ')) row.pop_back();
        rows.push_back(row);
    }
    pclose(pipe);
    if (options.empty()) rows.resize(25);
    return rows;
}

// Polls the pane until a row holds `text` (for up to 30 s, as a loaded
// machine may need); returns the screen then.
std::vector<std::string> wait_for(const std::string& tmux, const std::string& text) {
    for (int attempt = 0; attempt < 1200; ++attempt) {
        std::vector<std::string> rows = capture(tmux);
        for (const std::string& row : rows)
            if (row.find(text) != std::string::npos) return rows;
        usleep(25 * 1000);
    }
    return capture(tmux);
}

class Screen : public ::testing::TestWithParam<int> {};

// One trial at a time and four at once: the same screen.
TEST_P(Screen, TrialRowsAndClosingReportInATerminal) {
    if (shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    const int jobs = GetParam();
    Sandbox box;
    write_file(box.c + "/A.TXT", "some text to pack\n");
    // A server of its own, without the user's settings (a history limit of
    // theirs would change the scrollback).
    const std::string tmux = "tmux -S '" + box.root + "/tmux.sock'";
    const std::string script = box.root + "/run.sh";
    write_file(script, "cd '" + box.c + "'\nexport PATH='" + box.bin + ":/usr/bin:/bin'\n" +
                           "export TIGHTWRAP_DRIVES='" + box.drives() + "' TIGHTWRAP_JOBS=" +
                           std::to_string(jobs) + "\n" +
                           "export STANDIN_METHODS=1 STANDIN_EX=40 STANDIN_ES=30 STANDIN_EA4=20 STANDIN_EA3=25 "
                           "STANDIN_EA2=20 STANDIN_EA1=await:10 STANDIN_RELEASE='" + box.root +
                           "/release'\n"
                           "seq -f 'earlier shell text %g' 30\n"
                           "'" TIGHTWRAP_BIN_DIR "/tightwrap' NEW.ZIP /B\necho EXIT=$?\nsleep 30\n");
    ASSERT_EQ(shell(tmux + " -f /dev/null new-session -d -x 80 -y 25 'sh " + script + "'"), 0);

    // Reducing level 1 ends only once the screen has been looked at, however
    // early it started and however long the others took.
    std::vector<std::string> live = wait_for(tmux, "Trying: Reducing level 1");
    write_file(box.root + "/release", "");
    std::vector<std::string> done = wait_for(tmux, "EXIT=");
    const std::vector<std::string> scrollback = capture(tmux, "-S - -E -1");
    shell(tmux + " kill-server 2>/dev/null");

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

    // The closing report from the top with its summary, the shell's text
    // right below it.
    const std::string size = std::to_string(read_file(box.c + "/NEW.ZIP").size());
    EXPECT_EQ(done[0], "C:\\NEW.ZIP created/updated.");
    EXPECT_EQ(done[1], "1 file(s) placed: 18 bytes, as 18 bytes of entries.");
    EXPECT_EQ(done[2], "ZIP file: 0 bytes before, " + size + " bytes after; " +
                           std::to_string(18 - std::stol(size)) + " bytes saved.");
    EXPECT_EQ(done[3], "");
    EXPECT_EQ(done[4], "Tightwrap ends.");
    EXPECT_EQ(done[5], "Thank you for supporting shareware!");
    EXPECT_EQ(done[6], "");
    EXPECT_EQ(done[7], "EXIT=0");

    // What the terminal showed before the run went up into its scrollback,
    // and none of the run's screens did.
    const auto first = std::find(scrollback.begin(), scrollback.end(), "earlier shell text 1");
    ASSERT_NE(first, scrollback.end()) << "the shell text is not in the scrollback";
    ASSERT_GE(scrollback.end() - first, 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(first[i], "earlier shell text " + std::to_string(i + 1));
    for (const std::string& line : scrollback)
        EXPECT_EQ(line.find("Tightwrap"), std::string::npos)
            << "a screen of the run in the scrollback: " << line;
}

INSTANTIATE_TEST_SUITE_P(Jobs, Screen, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Jobs" + std::to_string(info.param); });

}  // namespace
