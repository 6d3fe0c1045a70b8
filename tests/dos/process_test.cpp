// Starting programs and the DOS form of the environment.
#include "dos/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/device.h"
#include "dos/drives.h"
#include "dos/signals.h"

namespace {

// A temporary directory as drive C: and the current directory.
class Process : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw_process_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/bin");
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_EQ(dos::set_drive_table("C=" + root), 0);
        saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        [[maybe_unused]] int ignored = ::chdir("/");
        std::filesystem::remove_all(root);
    }
    void write(const std::string& name, const std::string& content, int mode) {
        const std::string path = root + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
    }
    void script(const std::string& name, const std::string& body) { write(name, "#!/bin/sh\n" + body + "\n", 0755); }
    bool exists(const std::string& name) { return std::filesystem::exists(root + "/" + name); }
    int run(const char* program, const char* tail) {
        output.clear();
        return dos::run_program(program, tail, [this](std::string_view bytes) { output += bytes; });
    }

    std::string root;
    std::string saved_path;
    std::string output;
};

TEST_F(Process, TheCompletionCodeIsTypeTimes256PlusExitCode) {
    struct Case {
        const char* body;
        int code;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        // Ended by a signal: type 1, the signal's number as the low byte.
        {"kill -KILL $$", 256 + 9},
        {"kill -TERM $$", 256 + 15},
        {"kill -INT $$", 256 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        script("bin/prog.exe", c.body);
        int code = run("C:\\BIN\\PROG.EXE", "");
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(code >> 8, c.code >= 256 ? 1 : 0);
    }
}

TEST_F(Process, SplitsTheTailOnBlanksAndPassesTheOutputOfBothStreams) {
    script("bin/show.exe", "printf '[%s]' \"$@\"\necho err >&2");
    struct Case {
        const char* tail;
        const char* output;
    };
    const Case cases[] = {
        {" -a  -ex trialrun @trialrun.002", "[-a][-ex][trialrun][@trialrun.002]err\n"},
        {" C:\\WORK\\A.ZIP *.*", "[C:\\WORK\\A.ZIP][*.*]err\n"},
        {"\tone\t two ", "[one][two]err\n"},
        {"", "[]err\n"},
        {" $HOME;`x`|'q\"", "[$HOME;`x`|'q\"]err\n"},              // no shell between
        {" caf\x82.txt R\x90SUM\x90", "[café.txt][RÉSUMÉ]err\n"},  // CP437 words, UTF-8 arguments
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(run("C:\\bin\\show.exe", c.tail), 0);
        EXPECT_EQ(output, c.output);
    }
}

TEST_F(Process, ATailOver125CharactersIsRefusedBeforeAnythingRuns) {
    script("bin/mark.exe", "touch \"$1\"");
    const std::string tail_125 = " " + std::string(124, 'm');
    const std::string tail_126 = " " + std::string(125, 'n');
    EXPECT_EQ(run("C:\\bin\\mark.exe", tail_126.c_str()), -1);
    EXPECT_FALSE(exists(std::string(125, 'n')));
    EXPECT_EQ(run("C:\\bin\\mark.exe", tail_125.c_str()), 0);
    EXPECT_TRUE(exists(std::string(124, 'm')));
}

TEST_F(Process, AFileThatIsNoProgramHereIsNotStartedAndSaysWhy) {
    struct Case {
        const char* name;
        std::string content;
        int mode;
    };
    const Case cases[] = {
        {"bin/dos.exe", std::string("MZ\x90\0\x03\0\0\0", 8) + "#!/bin/sh\ntouch ran\n", 0755},
        {"bin/plain.exe", "#!/bin/sh\ntouch ran\n", 0644},
        {"bin/garbage.exe", std::string("\x7f\x01\x02\x03garbage", 11), 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.content, c.mode);
        EXPECT_EQ(run(("C:\\" + std::string(c.name)).c_str(), " x"), -1);
        EXPECT_FALSE(exists("ran"));
        // One line, naming the program.
        EXPECT_NE(output.find(c.name + 4), std::string::npos) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    }
    EXPECT_EQ(run("C:\\bin\\missing.exe", ""), -1);
    EXPECT_EQ(run("C:\\bin", ""), -1);
    ASSERT_EQ(::mkfifo((root + "/bin/fifo.exe").c_str(), 0755), 0);
    EXPECT_EQ(run("C:\\bin\\fifo.exe", ""), -1);  // and does not wait for a writer
    EXPECT_EQ(run("Q:\\bin\\show.exe", ""), -1);
}

// A program found on the PATH is run only while its path leads to the file
// that was found there: a file put in its place since is not run.
TEST_F(Process, AProgramRunsOnlyWhileItsPathLeadsToTheFileFound) {
    std::filesystem::copy_file("/bin/true", root + "/bin/binary.exe");  // run from its open file
    script("bin/script.exe", "exit 0");                                 // run by its path
    script("bin/other.exe", "touch ran");
    for (const char* name : {"C:\\bin\\binary.exe", "C:\\bin\\script.exe"}) {
        SCOPED_TRACE(name);
        dos::FileIdentity found;
        ASSERT_EQ(dos::file_identity(name, found), 0);
        output.clear();
        EXPECT_EQ(dos::run_program(
                      name, " x", [this](std::string_view bytes) { output += bytes; }, &found),
                  0);
        EXPECT_EQ(output, "");

        // Another file at the same path, as a folder that took over an alias
        // of the path would give.
        const std::string host = root + "/bin/" + std::string(name + 7);
        std::filesystem::copy_file(root + "/bin/other.exe", host + ".new");
        std::filesystem::rename(host + ".new", host);
        EXPECT_EQ(dos::run_program(
                      name, " x", [this](std::string_view bytes) { output += bytes; }, &found),
                  -1);
        EXPECT_FALSE(exists("ran"));
        EXPECT_NE(output.find(name), std::string::npos) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
        // Without an identity to keep to, the path is run as it leads now.
        EXPECT_EQ(run(name, ""), 0);
        EXPECT_TRUE(exists("ran"));
        std::filesystem::remove(root + "/ran");
    }
    dos::FileIdentity identity;
    EXPECT_EQ(dos::file_identity("C:\\bin\\missing.exe", identity), 1);
}

TEST_F(Process, TheChildRunsHereWithTheDriveTableAndTheEnvironment) {
    script("bin/env.exe", "pwd\nprintf '%s\\n' \"$TIGHTWRAP_DRIVES\" \"$TW_PROCESS_TEST\"");
    std::filesystem::create_directories(root + "/sub");
    ASSERT_EQ(dos::set_drive_table("C=" + root + ";D=" + root + "/bin"), 0);
    ASSERT_EQ(dos::change_dir("C:\\sub"), 0);
    ::setenv("TIGHTWRAP_DRIVES", "C=/nowhere", 1);
    ::setenv("TW_PROCESS_TEST", "passed on", 1);
    EXPECT_EQ(run("D:\\ENV.EXE", ""), 0);
    ::unsetenv("TIGHTWRAP_DRIVES");
    ::unsetenv("TW_PROCESS_TEST");
    EXPECT_EQ(output, std::filesystem::canonical(root + "/sub").string() + "\n" + dos::drive_table_text() +
                          "\npassed on\n");
}

// A child's output is shown on this process's console when it has one: the
// child is told so, and an inherited mark never passes on by itself.
TEST_F(Process, TheChildIsToldWhenItsOutputShowsOnAConsole) {
    script("bin/mark.exe", "printf '%s' \"${TIGHTWRAP_CONSOLE-unset}\"");
    struct Case {
        bool console;
        const char* inherited;  // nullptr: not set
        const char* child_sees;
    };
    const Case cases[] = {
        {true, nullptr, "1"},
        {true, "0", "1"},
        {false, nullptr, "unset"},
        {false, "1", "unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.console ? "console" : "no console") + ", inherited " +
                     (c.inherited != nullptr ? c.inherited : "nothing"));
        if (c.inherited != nullptr) ::setenv("TIGHTWRAP_CONSOLE", c.inherited, 1);
        dos::set_stdout_for_test([](std::string_view) {}, c.console, 25, 80);
        EXPECT_EQ(run("C:\\bin\\mark.exe", ""), 0);
        dos::set_stdout_for_test({}, false, 25, 80);
        ::unsetenv("TIGHTWRAP_CONSOLE");
        EXPECT_EQ(output, c.child_sees);
    }
}

// Programs side by side, each in its own directory: every output goes to the
// child that wrote it, and every end is taken with its code.
TEST_F(Process, ProgramsSideBySideKeepTheirOutputsApart) {
    script("bin/talk.exe",
           "printf '%s:' \"$1\"; sleep \"$2\"; printf '%s\\n' \"$(basename \"$(pwd)\")\"; exit "
           "\"$3\"");
    for (const char* dir : {"one", "two", "three"})
        std::filesystem::create_directories(root + "/" + dir);
    struct Case {
        const char* tail;
        const char* dir;
        const char* output;
        int code;
    };
    const Case cases[] = {
        {" a 0.3 0", "C:\\ONE", "a:one\n", 0},
        {" b 0.1 4", "C:\\two", "b:two\n", 4},
        {" c 0 0", "three", "c:three\n", 0},
    };
    std::vector<dos::ChildRun> children(3);
    std::vector<std::string> outputs(3);
    std::vector<dos::ChildRun*> pointers;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(
            dos::start_program("C:\\bin\\talk.exe", cases[i].tail, cases[i].dir, children[i], {}),
            0);
        pointers.push_back(&children[i]);
    }
    std::vector<int> end_order;
    while (end_order.size() < 3) {
        dos::wait_for_programs(pointers,
                               [&](std::size_t i, std::string_view bytes) { outputs[i] += bytes; });
        for (std::size_t i = 0; i < 3; ++i)
            if (children[i].ended &&
                std::find(end_order.begin(), end_order.end(), i) == end_order.end())
                end_order.push_back(static_cast<int>(i));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outputs[i], cases[i].output) << i;
        EXPECT_EQ(children[i].completion_code, cases[i].code) << i;
    }
    EXPECT_EQ(end_order, (std::vector<int>{2, 1, 0}));
    // The current directory of this process never moved.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(root));
}

// A program that closes its output before it ends is reported as ended
// without waiting for the others: the caller starts the next one at once.
TEST_F(Process, AnEndIsReportedWhileAnotherProgramStillRuns) {
    script("bin/quiet.exe", "exec >/dev/null 2>&1; sleep 0.2; exit 3");
    script("bin/busy.exe", "sleep 10");
    dos::ChildRun quiet, busy;
    ASSERT_EQ(dos::start_program("C:\\bin\\busy.exe", "", nullptr, busy, {}), 0);
    ASSERT_EQ(dos::start_program("C:\\bin\\quiet.exe", "", nullptr, quiet, {}), 0);
    dos::ChildRun* pointers[] = {&busy, &quiet};
    while (!quiet.ended) dos::wait_for_programs(pointers, {});
    EXPECT_EQ(quiet.completion_code, 3);
    EXPECT_FALSE(busy.ended);
    dos::stop_program(busy);
}

TEST_F(Process, AProgramThatCannotStartIsEndedAtOnce) {
    dos::ChildRun child;
    std::string reason;
    script("bin/ok.exe", "exit 0");
    EXPECT_EQ(dos::start_program("C:\\bin\\missing.exe", "", nullptr, child,
                                 [&](std::string_view bytes) { reason += bytes; }),
              -1);
    EXPECT_TRUE(child.ended);
    EXPECT_EQ(child.completion_code, -1);
    EXPECT_NE(reason.find("missing.exe"), std::string::npos) << reason;
    reason.clear();
    EXPECT_EQ(dos::start_program("C:\\bin\\ok.exe", "", "C:\\nowhere", child,
                                 [&](std::string_view bytes) { reason += bytes; }),
              -1);
    EXPECT_TRUE(child.ended);
    EXPECT_NE(reason.find("ok.exe"), std::string::npos) << reason;
}

// Stopping a program stops what it started too: its whole process group.
TEST_F(Process, StoppingAProgramStopsItsProcessGroup) {
    script("bin/spawn.exe", "sleep 30 & echo $! > grandchild.pid\nsleep 30");
    dos::ChildRun child;
    ASSERT_EQ(dos::start_program("C:\\bin\\spawn.exe", "", nullptr, child, {}), 0);
    for (int attempt = 0; attempt < 300 && !exists("grandchild.pid"); ++attempt)
        ::usleep(10 * 1000);
    usleep(50 * 1000);
    std::ifstream pid_file(root + "/grandchild.pid");
    pid_t grandchild = 0;
    pid_file >> grandchild;
    ASSERT_GT(grandchild, 0);
    const auto start = std::chrono::steady_clock::now();
    dos::stop_program(child);
    EXPECT_TRUE(child.ended);
    EXPECT_EQ(child.completion_code, 256 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The grandchild, no child of ours, is gone once the kill has reached it
    // (a zombie until the system reaps it).
    auto gone = [grandchild] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid_text, name, state;
        return !(stat >> pid_text >> name >> state) || state == "Z";
    };
    for (int attempt = 0; attempt < 200 && !gone(); ++attempt) ::usleep(10 * 1000);
    EXPECT_TRUE(gone());
}

// An interrupt while run_program waits stops the program and ends the wait.
TEST_F(Process, AnInterruptStopsTheProgramRunProgramWaitsFor) {
    script("bin/term.exe", "kill -TERM $PPID\nsleep 30\ntouch finished");
    auto run_interrupted = [this] {
        dos::install_interrupt_handlers();
        int code = run("C:\\bin\\term.exe", "");
        _exit(code == 256 + SIGKILL && dos::pending_interrupt() == SIGTERM ? 0 : 1);
    };
    EXPECT_EXIT(run_interrupted(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(exists("finished"));
}

TEST_F(Process, PathIsGivenInDosFormAndOtherVariablesAsTheyAre) {
    std::filesystem::create_directories(root + "/tools");
    ASSERT_EQ(dos::set_drive_table("C=" + root + ";Z=/"), 0);
    ::setenv("PATH", (root + "/tools:/usr/bin:" + root).c_str(), 1);
    std::string value;
    ASSERT_TRUE(dos::get_env("PATH", value));
    EXPECT_EQ(value, "C:\\tools;Z:\\usr\\bin;C:\\");

    // Entries inside no drive are left out.
    ASSERT_EQ(dos::set_drive_table("C=" + root), 0);
    ASSERT_TRUE(dos::get_env("PATH", value));
    EXPECT_EQ(value, "C:\\tools;C:\\");
    ::setenv("PATH", "/usr/bin", 1);
    ASSERT_TRUE(dos::get_env("PATH", value));
    EXPECT_EQ(value, "");

    ::setenv("TW_PROCESS_TEST", "/usr/bin:x;y", 1);
    ASSERT_TRUE(dos::get_env("TW_PROCESS_TEST", value));
    EXPECT_EQ(value, "/usr/bin:x;y");
    // The environment is UTF-8; the program sees CP437, and a character the
    // code page lacks as one DOS refuses in names.
    ::setenv("TW_PROCESS_TEST", "café € \xff", 1);
    ASSERT_TRUE(dos::get_env("TW_PROCESS_TEST", value));
    EXPECT_EQ(value, "caf\x82 | |");
    ::unsetenv("TW_PROCESS_TEST");
    EXPECT_FALSE(dos::get_env("TW_PROCESS_TEST", value));
}

}  // namespace
