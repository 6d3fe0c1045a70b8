// Many runs at once, as a batch over a collection starts them: in one folder
// they never meet, and runs that place into one ZIP take it in turn, so that
// every run ends well and nothing any of them placed is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "harness.h"
#include "zipmerge/zip_listing.h"

namespace {

using Names = std::vector<std::string>;

struct Launch {
    std::string dir;   // host directory the run starts in (its drive C:)
    std::string args;  // the command line's arguments, quoted as the shell needs
};

// Starts every run at once, each in its own directory with the default drive
// table (C: is that directory), and waits for all; returns their exit codes.
std::vector<int> run_at_once(const Sandbox& box, const std::vector<Launch>& launches,
                             const std::string& env = "") {
    std::string script = "export PATH='" + box.bin + ":/usr/bin:/bin'; unset TIGHTWRAP_DRIVES; ";
    if (!env.empty()) script += "export " + env + "; ";
    for (std::size_t i = 0; i < launches.size(); ++i) {
        const std::string n = std::to_string(i);
        script += "(cd '" + launches[i].dir + "' && '" + TIGHTWRAP_BIN_DIR + "/tightwrap' " +
                  launches[i].args + " > '" + box.root + "/out" + n + "' 2>&1; echo $? > '" +
                  box.root + "/code" + n + "') & ";
    }
    script += "wait";
    shell(script);
    std::vector<int> codes;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        const std::string code = read_file(box.root + "/code" + std::to_string(i));
        codes.push_back(code.empty() ? -1 : std::stoi(code));
    }
    return codes;
}

std::string text_of(const std::string& name) {
    std::string text;
    for (int line = 0; line < 50; ++line) text += name + " line " + std::to_string(line % 6) + "\n";
    return text;
}

const std::vector<int> all_done(std::size_t count) { return std::vector<int>(count, 0); }

// Eight runs started at once in one folder, each on a ZIP of its own: every
// one ReZIPs its ZIP, then every one adds a file to a new ZIP of its own; all
// end with 0 and leave nothing behind.
TEST(RunsAtOnce, EightInOneFolderNeverMeet) {
    Sandbox box;
    const std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    std::vector<Launch> rezips, adds;
    Names expected;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        for (const char* member : {"A.TXT", "B.TXT"}) write_file(scratch + "/" + member, text_of(n + member));
        ASSERT_EQ(shell("cd '" + scratch + "' && zip -q -9 -X '" + box.c + "/Z" + n + ".ZIP' A.TXT B.TXT"), 0);
        write_file(box.c + "/F" + n + ".TXT", text_of("F" + n));
        rezips.push_back({box.c, "Z" + n + ".ZIP /R"});
        adds.push_back({box.c, "N" + n + ".ZIP F" + n + ".TXT"});
        expected.insert(expected.end(), {"F" + n + ".TXT", "N" + n + ".ZIP", "Z" + n + ".ZIP"});
    }
    std::vector<std::vector<ZipEntryInfo>> before;
    for (int i = 0; i < 8; ++i) before.push_back(listing(box.c + "/Z" + std::to_string(i) + ".ZIP"));

    EXPECT_EQ(run_at_once(box, rezips), all_done(8));
    EXPECT_EQ(run_at_once(box, adds), all_done(8));

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(box.c), expected);
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        const std::vector<ZipEntryInfo> after = listing(box.c + "/Z" + n + ".ZIP");
        ASSERT_EQ(after.size(), before[i].size()) << n;
        for (std::size_t e = 0; e < after.size(); ++e) {
            EXPECT_EQ(after[e].name, before[i][e].name);
            EXPECT_EQ(after[e].crc32, before[i][e].crc32);
            EXPECT_NE(after[e].method, 8) << "re-compressed";
        }
        EXPECT_EQ(zip_names(box.c + "/N" + n + ".ZIP"), Names{"F" + n + ".TXT"});
    }
}

// Six runs add six files to one ZIP at once, started in one folder and in six
// folders (the ZIP by its Z: path), round after round: every run ends with 0
// and every round leaves the ZIP with all seven entries.
TEST(RunsAtOnce, SixAddingToOneZipKeepEveryEntry) {
    for (bool one_folder : {true, false}) {
        SCOPED_TRACE(one_folder ? "one folder" : "six folders");
        for (int round = 0; round < 3; ++round) {
            Sandbox box;
            write_file(box.c + "/OLD.TXT", text_of("old"));
            ASSERT_EQ(shell("cd '" + box.c + "' && zip -q -X OLD.ZIP OLD.TXT && rm OLD.TXT"), 0);
            std::vector<Launch> launches;
            Names expected{"OLD.TXT"};
            for (int i = 0; i < 6; ++i) {
                const std::string name = "F" + std::to_string(i) + ".TXT";
                const std::string dir = one_folder ? box.c : box.c + "/in" + std::to_string(i);
                mkdir(dir.c_str(), 0755);
                write_file(dir + "/" + name, text_of(name));
                launches.push_back({dir, (one_folder ? "OLD.ZIP " : "'Z:" + box.c + "/OLD.ZIP' ") + name});
                expected.push_back(name);
            }
            EXPECT_EQ(run_at_once(box, launches), all_done(6)) << "round " << round;
            Names names = zip_names(box.c + "/OLD.ZIP");
            std::sort(names.begin(), names.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected) << "round " << round;
            EXPECT_TRUE(unzip_test(box.c + "/OLD.ZIP"));
            for (int i = 0; i < 6; ++i) {
                const std::string name = "F" + std::to_string(i) + ".TXT";
                EXPECT_EQ(unzip_member(box.c + "/OLD.ZIP", name), text_of(name));
            }
        }
    }
}

// Two ReZIPs of one ZIP at once take it in turn: both end with 0 and the ZIP
// holds every entry with its bytes, re-compressed.
TEST(RunsAtOnce, TwoRezipsOfOneZipTakeItInTurn) {
    Sandbox box;
    const std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    Names members;
    for (int i = 0; i < 6; ++i) {
        members.push_back("M" + std::to_string(i) + ".TXT");
        write_file(scratch + "/" + members.back(), text_of(members.back()));
    }
    std::string command = "cd '" + scratch + "' && zip -q -9 -X '" + box.c + "/ONE.ZIP'";
    for (const std::string& m : members) command += " " + m;
    ASSERT_EQ(shell(command), 0);
    EXPECT_EQ(run_at_once(box, {{box.c, "ONE.ZIP /R"}, {box.c, "ONE.ZIP /R"}}), all_done(2));
    EXPECT_EQ(zip_names(box.c + "/ONE.ZIP"), members);
    for (const std::string& m : members) EXPECT_EQ(unzip_member(box.c + "/ONE.ZIP", m), text_of(m));
    for (const ZipEntryInfo& entry : listing(box.c + "/ONE.ZIP")) EXPECT_NE(entry.method, 8);
    EXPECT_EQ(list_dir(box.c), Names{"ONE.ZIP"});
}

// A collection in nested folders through GNU parallel, as the README shows
// it: one run a ZIP, four at once, each started in its ZIP's folder; the job
// log has a line for each with exit code 0, and the closing lines of the
// runs add up.
TEST(RunsAtOnce, ACollectionThroughGnuParallel) {
    Sandbox box;
    const std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    write_file(scratch + "/A.TXT", text_of("a"));
    write_file(scratch + "/B.TXT", text_of("b"));
    for (int i = 0; i < 26; ++i) {
        const std::string dir = box.c + "/area" + std::to_string(i % 3) + "/sub" + std::to_string(i % 2);
        shell("mkdir -p '" + dir + "'");
        ASSERT_EQ(shell("cd '" + scratch + "' && zip -q -9 -X '" + dir + "/G" + std::to_string(i) +
                        ".ZIP' A.TXT B.TXT"),
                  0);
    }
    const std::string joblog = box.root + "/batch.log";
    const std::string saved = box.root + "/saved.txt";
    ASSERT_EQ(shell("cd '" + box.c + "' && export PATH='" + box.bin + ":" + TIGHTWRAP_BIN_DIR +
                    ":/usr/bin:/bin' TIGHTWRAP_JOBS=2 && unset TIGHTWRAP_DRIVES && "
                    "find . -name '*.ZIP' | parallel --will-cite -j4 --joblog '" + joblog +
                    "' 'cd {//} && tightwrap {/} /R' | grep 'bytes saved' > '" + saved + "'"),
              0);
    const std::string log = read_file(joblog);
    int jobs = 0;
    std::size_t at = log.find('\n');  // the heading
    while (at != std::string::npos && at + 1 < log.size()) {
        std::size_t end = log.find('\n', at + 1);
        std::string line = log.substr(at + 1, end - at - 1);
        // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
        std::vector<std::string> fields;
        for (std::size_t from = 0, tab; from <= line.size(); from = tab + 1) {
            tab = line.find('\t', from);
            if (tab == std::string::npos) tab = line.size();
            fields.push_back(line.substr(from, tab - from));
        }
        ASSERT_GE(fields.size(), 9u) << line;
        EXPECT_EQ(fields[6], "0") << line;
        ++jobs;
        at = end;
    }
    EXPECT_EQ(jobs, 26);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 27);
    const std::string lines = read_file(saved);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 26) << lines;
}

}  // namespace
