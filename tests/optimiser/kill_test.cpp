// SIGKILL at random moments of a run that updates a ZIP: afterwards the ZIP
// at its path is always a whole archive, the old one or a newer one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(Kill, TheZipIsAlwaysWhole) {
    constexpr int runs = 50;
    long full_run_us = 0;
    {
        Sandbox box;
        prepare(box);
        auto start = std::chrono::steady_clock::now();
        RunResult run = box.run({"OLD.ZIP", "*.TXT"});
        full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(run.status, 0) << run.output;
    }
    std::mt19937 random(20261220);
    std::uniform_int_distribution<long> delay(0, full_run_us + full_run_us / 5);
    int killed_midway = 0;
    for (int i = 0; i < runs; ++i) {
        Sandbox box;
        prepare(box);
        pid_t pid = box.start({"OLD.ZIP", "*.TXT"});
        usleep(static_cast<useconds_t>(delay(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++killed_midway;
        const std::string zip = box.c + "/OLD.ZIP";
        ASSERT_TRUE(unzip_test(zip)) << "run " << i;
        Names names = zip_names(zip);
        ASSERT_GE(names.size(), 2u) << "run " << i;
        EXPECT_EQ(names[0], "A.TXT");
        EXPECT_EQ(names[1], "B.TXT");
        for (std::size_t n = 2; n < names.size(); ++n) EXPECT_TRUE(names[n] == "C.TXT" || names[n] == "D.TXT");
        EXPECT_EQ(unzip_member(zip, "B.TXT"), "bravo\n");
    }
    EXPECT_GT(killed_midway, 0);
}

}  // namespace
