// SIGKILL at random moments of a run that updates a ZIP, one trial at a time
// and four at once: afterwards the ZIP at its path is always a whole archive,
// the old one or a newer one; no archiver runs on; and the next run removes
// what the killed run left and finishes the job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Names = std::vector<std::string>;

void prepare(const Sandbox& box) {
    write_file(box.c + "/A.TXT", "alpha\n");
    write_file(box.c + "/B.TXT", "bravo\n");
    ASSERT_EQ(shell("cd '" + box.c + "' && zip -q -0 -X OLD.ZIP A.TXT B.TXT"), 0);
    write_file(box.c + "/C.TXT", "charlie\n");
    write_file(box.c + "/D.TXT", "delta\n");
}

void expect_whole(const Sandbox& box, const std::string& tag) {
    const std::string zip = box.c + "/OLD.ZIP";
    ASSERT_TRUE(unzip_test(zip)) << tag;
    Names names = zip_names(zip);
    ASSERT_GE(names.size(), 2u) << tag;
    EXPECT_EQ(names[0], "A.TXT") << tag;
    EXPECT_EQ(names[1], "B.TXT") << tag;
    for (std::size_t n = 2; n < names.size(); ++n)
        EXPECT_TRUE(names[n] == "C.TXT" || names[n] == "D.TXT") << tag;
    EXPECT_EQ(unzip_member(zip, "B.TXT"), "bravo\n") << tag;
}

class Kill : public ::testing::TestWithParam<int> {};

TEST_P(Kill, TheZipIsAlwaysWholeAndNoArchiverRunsOn) {
    constexpr int runs = 50;
    // A trial that takes a while, so that many kills find archivers running.
    const std::vector<std::string> slow{"STANDIN_EA4=sleep:10:5"};
    const int jobs = GetParam();
    {
        std::vector<std::string> env = slow;
        env.push_back("TIGHTWRAP_JOBS=" + std::to_string(jobs));
        const std::vector<std::string> args{"OLD.ZIP", "*.TXT", "/B"};
        long full_run_us = 0;
        {
            Sandbox box;
            prepare(box);
            auto start = std::chrono::steady_clock::now();
            RunResult run = box.run(args, env);
            full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
            ASSERT_EQ(run.status, 0) << run.output;
        }
        std::mt19937 random(20261220 + static_cast<unsigned>(jobs));
        std::uniform_int_distribution<long> delay(0, full_run_us + full_run_us / 5);
        int killed_midway = 0, left_something = 0;
        for (int i = 0; i < runs; ++i) {
            const std::string tag = std::to_string(jobs) + " jobs, run " + std::to_string(i);
            Sandbox box;
            prepare(box);
            pid_t pid = box.start(args, env);
            usleep(static_cast<useconds_t>(delay(random)));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFSIGNALED(status)) ++killed_midway;
            for (int attempt = 0; attempt < 200 && box.running_archivers() > 0; ++attempt)
                usleep(10 * 1000);
            EXPECT_EQ(box.running_archivers(), 0) << tag;
            expect_whole(box, tag);

            // The next run is never refused: it does the job and removes the
            // killed run's work files, all but one killed in the moments of
            // its making, before it was locked, which stays for a minute.
            const Names sources{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "OLD.ZIP"};
            if (list_dir(box.c) != sources) ++left_something;
            RunResult next = box.run(args, env);
            ASSERT_EQ(next.status, 0) << tag << next.output;
            expect_whole(box, tag + ", next run");
            EXPECT_EQ(zip_names(box.c + "/OLD.ZIP").size(), 4u) << tag;
            Names left = list_dir(box.c);
            left.erase(std::remove_if(left.begin(), left.end(),
                                      [&](const std::string& name) {
                                          return (name.rfind(".combined-", 0) == 0 &&
                                                  name.find(".new") != std::string::npos) ||
                                                 (name.rfind(".trials-", 0) == 0 &&
                                                  !exists(box.c + "/" + name + "/run.lck"));
                                      }),
                       left.end());
            EXPECT_EQ(left, sources) << tag;
        }
        EXPECT_GT(killed_midway, 0) << jobs;
        EXPECT_GT(left_something, 0) << jobs;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, Kill, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Jobs" + std::to_string(info.param);
                         });

}  // namespace
