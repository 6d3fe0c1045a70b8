// Trials side by side (TIGHTWRAP_JOBS): a run with four at once shows the
// same screen log, makes the same ZIP byte for byte, leaves the same files
// and ends with the same status as the run of one trial at a time; an
// interrupt stops every archiver; a job count that is no whole number of at
// least 1 is refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every path under `dir`, with file contents, sorted: what a run left.
std::vector<std::string> tree(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> entries;
    for (const std::string& name : list_dir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            entries.push_back(prefix + name + "/");
            for (const std::string& inner : tree(path, prefix + name + "/"))
                entries.push_back(inner);
        } else {
            entries.push_back(prefix + name + " = " + read_file(path));
        }
    }
    return entries;
}

// The most stand-in runs that were under way at once, from the starts and
// ends in their log.
int most_at_once(const Sandbox& box) {
    int now = 0, most = 0;
    for (const std::string& line : box.log_lines()) {
        if (line.rfind("pkzip", 0) == 0) most = std::max(most, ++now);
        if (line.rfind("end ", 0) == 0) --now;
    }
    return most;
}

const Names five_files{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};

struct SameRunCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool existing_zip;  // OLD.ZIP made by Info-ZIP from the five files first
    int status;
};

void PrintTo(const SameRunCase& test, std::ostream* out) {
    *out << test.label;
}

struct Outcome {
    RunResult run;
    std::string zip;
    bool zip_sound;
    std::vector<std::string> left;
    int at_once;
};

Outcome run_with_jobs(const SameRunCase& test, int jobs) {
    Sandbox box;
    // Sources of one date, so that both runs' ZIPs can be equal byte for byte.
    const long source_mtime = 1262347200;
    for (const std::string& name : five_files) {
        const std::string path = box.c + "/" + name;
        write_file(path, "the text of " + name + std::string(name[0] - 'A' + 1, '!') + "\n");
        struct utimbuf times {
            source_mtime, source_mtime
        };
        utime(path.c_str(), &times);
    }
    if (test.existing_zip) {
        EXPECT_EQ(shell("cd '" + box.c + "' && zip -q -0 -X OLD.ZIP *.TXT"), 0);
        if (has(test.label, "ReZIP")) shell("rm '" + box.c + "'/*.TXT");
    }
    std::vector<std::string> env = test.env;
    env.push_back("TIGHTWRAP_JOBS=" + std::to_string(jobs));
    env.push_back("STANDIN_LOG_ENDS=1");
    // A slow first trial, so that with several at once the later files' run
    // ahead and finish first.
    bool slowed = false;
    for (const std::string& e : env) slowed = slowed || e.rfind("STANDIN_EX=", 0) == 0;
    if (!slowed) env.push_back("STANDIN_EX=A.TXT=sleep:300:60,60");
    Outcome outcome;
    outcome.run = box.run(test.args, env);
    const std::string zip = box.c + (test.existing_zip ? "/OLD.ZIP" : "/NEW.ZIP");
    outcome.zip = read_file(zip);
    outcome.zip_sound = exists(zip) && unzip_test(zip);
    outcome.left = tree(box.c);
    outcome.at_once = most_at_once(box);
    return outcome;
}

class SameRun : public ::testing::TestWithParam<SameRunCase> {};

TEST_P(SameRun, FourAtOnceIsTheRunOfOneAtATime) {
    const SameRunCase& test = GetParam();
    const Outcome alone = run_with_jobs(test, 1);
    const Outcome four = run_with_jobs(test, 4);
    EXPECT_EQ(alone.run.status, test.status) << alone.run.output;
    EXPECT_EQ(four.run.status, alone.run.status);
    EXPECT_EQ(four.run.output, alone.run.output);
    EXPECT_EQ(four.zip, alone.zip);
    EXPECT_EQ(four.left, alone.left);
    EXPECT_EQ(alone.at_once, 1);
    EXPECT_GE(four.at_once, 2);
    if (test.existing_zip || test.status == 0) {
        EXPECT_TRUE(four.zip_sound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SameRun,
    ::testing::Values(
        SameRunCase{"Success",
                    {"NEW.ZIP", "*.TXT", "/B"},
                    {"STANDIN_EA4=45", "STANDIN_ES=B.TXT=30,50"},
                    false,
                    0},
        // C.TXT's Shrinking fails: A and B are placed, nothing after C.
        SameRunCase{
            "FailureAtTheThirdOfFive",
            {"OLD.ZIP", "*.TXT"},
            {"STANDIN_ES=C.TXT=code:3", "STANDIN_EX=A.TXT=sleep:300:40,D.TXT=sleep:100:40,60"},
            true,
            3},
        SameRunCase{"NoTrialArchiveAtTheThird",
                    {"NEW.ZIP", "*.TXT"},
                    {"STANDIN_ES=C.TXT=none"},
                    false,
                    122},
        // Reducing level 4 loses for B and D (the ladder stops there), and
        // their lower levels, which may run ahead, would fail or win: no trace.
        SameRunCase{
            "ReducingLadderStopsEarly",
            {"NEW.ZIP", "*.TXT", "/B"},
            {"STANDIN_EA4=B.TXT=sleep:200:70,D.TXT=sleep:200:70,45", "STANDIN_EA3=B.TXT=code:5,1",
             "STANDIN_EA2=D.TXT=1,50", "STANDIN_EA1=B.TXT=none,D.TXT=none,55"},
            false,
            0},
        SameRunCase{
            "ReducingLadderStopsEarlyAtEveryFile",
            {"NEW.ZIP", "*.TXT", "/B"},
            {"STANDIN_EA4=sleep:100:70", "STANDIN_EA3=code:5", "STANDIN_EA2=1", "STANDIN_EA1=none"},
            false,
            0},
        SameRunCase{"Dumb",
                    {"NEW.ZIP", "*.TXT", "/B", "/D"},
                    {"STANDIN_EA4=65", "STANDIN_EA2=C.TXT=20,55", "STANDIN_EA1=50"},
                    false,
                    0},
        SameRunCase{
            "MoveIntoAnExistingZip", {"OLD.ZIP", "*.TXT", "/M", "/B"}, {"STANDIN_EA3=30"}, true, 0},
        SameRunCase{
            "ReZIP", {"OLD.ZIP", "/R", "/B", "/D"}, {"STANDIN_EA1=E.TXT=code:7,35"}, true, 7},
        SameRunCase{"ReZIPWhole", {"OLD.ZIP", "/R", "/B"}, {"STANDIN_EA4=40"}, true, 0},
        // Imploding and Shrinking equal (Shrinking stays), Reducing level 4
        // equal to them (it loses), levels equal among themselves.
        SameRunCase{"Ties",
                    {"NEW.ZIP", "*.TXT", "/B", "/D"},
                    {"STANDIN_EX=A.TXT=sleep:300:40,40", "STANDIN_ES=40", "STANDIN_EA4=C.TXT=30,40",
                     "STANDIN_EA3=30", "STANDIN_EA2=30", "STANDIN_EA1=C.TXT=30,45"},
                    false,
                    0}),
    [](const ::testing::TestParamInfo<SameRunCase>& info) {
        return std::string(info.param.label);
    });

// Ctrl-C, SIGTERM and SIGHUP while several archivers run: every one is
// stopped (none finishes, none runs on), nothing of the run is left, and the
// ZIP is the old one, whole.
TEST(JobsInterrupt, StopsEveryArchiverAndLeavesNothing) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Sandbox box;
        for (const std::string& name : five_files)
            write_file(box.c + "/" + name, "text of " + name + "\n");
        ASSERT_EQ(shell("cd '" + box.c + "' && zip -q -0 -X OLD.ZIP A.TXT B.TXT"), 0);
        const std::string old_zip = read_file(box.c + "/OLD.ZIP");
        const std::vector<std::string> before = tree(box.c);
        pid_t pid =
            box.start({"OLD.ZIP", "*.TXT", "/B"},
                      {"TIGHTWRAP_JOBS=4", "STANDIN_LOG_ENDS=1", "STANDIN_EX=sleep:30000:10",
                       "STANDIN_ES=sleep:30000:10", "STANDIN_EA4=sleep:30000:10"});
        for (int attempt = 0; attempt < 400 && box.running_archivers() < 4; ++attempt)
            usleep(10 * 1000);
        ASSERT_EQ(box.running_archivers(), 4) << signal_number;
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << signal_number;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
        EXPECT_EQ(box.running_archivers(), 0) << signal_number;
        for (const std::string& line : box.log_lines())
            EXPECT_NE(line.rfind("end ", 0), 0u) << line;
        EXPECT_TRUE(has(read_file(box.root + "/output.txt"), "Interrupted.  Processing aborted."));
        EXPECT_EQ(tree(box.c), before) << signal_number;
        EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), old_zip);
        EXPECT_TRUE(unzip_test(box.c + "/OLD.ZIP"));
    }
}

// A SIGKILL leaves no time for clean-up, but the archivers die with the
// program, and the next run in the folder removes what was left and does
// the job.
TEST(JobsInterrupt, AfterASigkillNoArchiverRunsOn) {
    Sandbox box;
    for (const std::string& name : five_files)
        write_file(box.c + "/" + name, "text of " + name + "\n");
    pid_t pid = box.start({"NEW.ZIP", "*.TXT"}, {"TIGHTWRAP_JOBS=4", "STANDIN_EX=sleep:30000:10",
                                                 "STANDIN_ES=sleep:30000:10"});
    for (int attempt = 0; attempt < 400 && box.running_archivers() < 4; ++attempt)
        usleep(10 * 1000);
    ASSERT_EQ(box.running_archivers(), 4);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (int attempt = 0; attempt < 200 && box.running_archivers() > 0; ++attempt)
        usleep(10 * 1000);
    EXPECT_EQ(box.running_archivers(), 0);
    Names left = list_dir(box.c);
    ASSERT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& name) { return name.rfind(".trials-", 0) == 0; }),
              1)
        << "the killed run's folder";
    RunResult next = box.run({"NEW.ZIP", "*.TXT"});
    EXPECT_EQ(next.status, 0) << next.output;
    Names expected = five_files;
    expected.push_back("NEW.ZIP");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(box.c), expected);
    EXPECT_EQ(zip_names(box.c + "/NEW.ZIP").size(), five_files.size());
}

// A job count that is no whole number of at least 1 ends the run before
// anything is done; an empty one counts as unset, and a large one is taken.
TEST(JobsSetting, ABadCountIsRefusedBeforeAnythingIsDone) {
    struct Case {
        const char* value;
        int status;
    };
    const Case cases[] = {
        {"0", 115},
        {"-1", 115},
        {"abc", 115},
        {"4x", 115},
        {"1.5", 115},
        {" 2", 115},
        {"+3", 115},
        {"2 ", 115},
        {"00", 115},
        {"", 0},
        {"1", 0},
        {"007", 0},
        {"99999999999999999999", 0},
    };
    for (const Case& test : cases) {
        Sandbox box;
        write_file(box.c + "/A.TXT", "alpha\n");
        RunResult run =
            box.run({"NEW.ZIP", "A.TXT"}, {std::string("TIGHTWRAP_JOBS=") + test.value});
        EXPECT_EQ(run.status, test.status) << "[" << test.value << "]\n" << run.output;
        if (test.status == 0) {
            EXPECT_EQ(zip_names(box.c + "/NEW.ZIP"), Names{"A.TXT"}) << test.value;
            continue;
        }
        EXPECT_TRUE(has(run.output, "Job count in TIGHTWRAP_JOBS not valid.")) << run.output;
        EXPECT_TRUE(has(run.output, "Usage: TIGHTWRAP")) << run.output;
        EXPECT_TRUE(box.log_lines().empty()) << test.value;
        EXPECT_EQ(list_dir(box.c), Names{"A.TXT"}) << test.value;
    }
}

// Under GNU make's jobserver the trials take their slots from make's pipe:
// the run's own slot and one token for each trial beyond it, however many
// TIGHTWRAP_JOBS allows, and every token goes back by the end. A MAKEFLAGS
// whose descriptors are not the ends of one pipe (closed, or other files) is
// no jobserver.
TEST(Jobserver, TrialsTakeTheirSlotsFromMakesPipe) {
    struct Case {
        int tokens;        // in make's pipe
        const char* fds;   // what MAKEFLAGS names: "" make's pipe, else these numbers
        int most_at_once;
    };
    for (const Case& test : {Case{0, "", 1}, Case{2, "", 3}, Case{0, "250,251", 4}, Case{2, "0,1", 4}}) {
        SCOPED_TRACE(std::to_string(test.tokens) + " tokens, descriptors " + test.fds);
        Sandbox box;
        for (const std::string& name : five_files)
            write_file(box.c + "/" + name, "text of " + name + "\n");
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        ASSERT_EQ(write(pipe_fds[1], "++++", static_cast<std::size_t>(test.tokens)), test.tokens);
        const std::string fds = *test.fds != '\0' ? std::string(test.fds)
                                                   : std::to_string(pipe_fds[0]) + "," +
                                                         std::to_string(pipe_fds[1]);
        const std::string makeflags = " -j --jobserver-auth=" + fds;
        RunResult run = box.run({"NEW.ZIP", "*.TXT", "/B"},
                                {"MAKEFLAGS=" + makeflags, "TIGHTWRAP_JOBS=4", "STANDIN_LOG_ENDS=1",
                                 "STANDIN_EX=sleep:40:10", "STANDIN_ES=sleep:40:10",
                                 "STANDIN_EA4=sleep:40:10"});
        ASSERT_EQ(run.status, 0) << run.output;
        int at_once = 0, most = 0;
        for (const std::string& line : box.log_lines()) {
            if (line.rfind("pkzip", 0) == 0) most = std::max(most, ++at_once);
            if (line.rfind("end pkzip", 0) == 0) --at_once;
        }
        EXPECT_EQ(most, test.most_at_once);
        // Every token is back in make's pipe.
        fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        char tokens[8];
        EXPECT_EQ(read(pipe_fds[0], tokens, sizeof tokens), test.tokens == 0 ? -1 : test.tokens);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        EXPECT_EQ(zip_names(box.c + "/NEW.ZIP"), five_files);
    }
}

}  // namespace
