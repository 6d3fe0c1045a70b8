// ReZIP runs with stand-in archivers (the stand-in PKUNZIP extracts with
// Info-ZIP unzip), and the work directory's exit handler in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "front/paths.h"
#include "harness.h"
#include "optimiser/optimiser.h"
#include "optimiser/work_files.h"

namespace {

using Names = std::vector<std::string>;

// Checks re-compressing the entries of an existing ZIP from start to end. Most tests build a
// stored ZIP in a scratch folder, run the program in a Sandbox, and then compare its exit status,
// its output, the archivers' log and the ZIP's entries with what is expected. The log shows which
// files were tried, and the directory listings show whether work files were left behind. The last
// test calls remove_work_dir directly instead, so it has to set the globals and the current
// directory that a run would have set.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command changes to dir first, so entries get bare names and zip must be an absolute path
// unless it lies in dir. Entries are stored uncompressed, in the order of members, which the later
// order checks rely on. Names go in single quotes, so blanks are fine but a quote is not. A failed
// ASSERT here leaves only this helper: the calling test is marked as failed but runs on.
void make_zip(const std::string& dir, const std::string& zip, const Names& members) {
    std::string command = "cd '" + dir + "' && zip -q -0 -X '" + zip + "'";
    for (const std::string& m : members) command += " '" + m + "'";
    ASSERT_EQ(shell(command), 0);
}

// An archive of three entries made in a scratch folder, so the start
// directory holds the ZIP alone.
std::string make_old_zip(const Sandbox& box, const std::string& dir) {
    std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    write_file(scratch + "/A.TXT", "alpha alpha alpha\n");
    write_file(scratch + "/B.DAT", "bravo\n");
    // This is plain text, not an archive. It only shares its name with the ZIP it goes into, to
    // test that such an entry is passed over.
    write_file(scratch + "/OLD.ZIP", "an entry named like its archive\n");
    make_zip(scratch, dir + "/OLD.ZIP", {"A.TXT", "B.DAT", "OLD.ZIP"});
    return read_file(dir + "/OLD.ZIP");
}

TEST(Rezip, MissingZipEndsWith109AndMakesNoWorkDirectory) {
    Sandbox box;
    RunResult run = box.run({"/R", "NONE.ZIP"});
    EXPECT_EQ(run.status, 109) << run.output;
    EXPECT_TRUE(has(run.output, "ZIP file specified does not exist."));
    // The sandbox directory started out empty, so an empty listing proves that the run stopped
    // before it created anything.
    EXPECT_EQ(list_dir(box.c), Names{});
}

TEST(Rezip, ReplacesTheMatchingEntriesAndRemovesTheWorkDirectory) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* unzip_pattern;
        Names tried;
    };
    // OLD.ZIP is missing from each tried list because an entry named like its own archive gets no
    // trial. The filespec case leaves B.DAT out as well, yet all three entries must still be in
    // the ZIP afterwards.
    const Case cases[] = {
        {"every entry", {"OLD.ZIP", "/R"}, "*.*", {"A.TXT", "B.DAT"}},
        {"a filespec", {"/R", "OLD.ZIP", "*.TXT"}, "*.TXT", {"A.TXT"}},
        {"a relative ZIP directory", {"ZIPS\\OLD.ZIP", "/R"}, "*.*", {"A.TXT", "B.DAT"}},
    };
    for (const Case& test : cases) {
        Sandbox box;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. In the filespec case args[0] is "/R", which gives false.
        bool in_sub = std::string(test.args[0]).rfind("ZIPS", 0) == 0;
        std::string dir = in_sub ? box.c + "/ZIPS" : box.c;
        // When dir is the sandbox directory itself, mkdir fails because it exists already; the
        // result is ignored for that reason.
        mkdir(dir.c_str(), 0755);
        make_old_zip(box, dir);
        std::string zip = dir + "/OLD.ZIP";
        // Read before the run, as the comparison below needs the entry as it was.
        std::string old_entry = unzip_member(zip, "OLD.ZIP");
        RunResult run = box.run(test.args);
        ASSERT_EQ(run.status, 0) << test.label << "\n" << run.output;
        Names lines = box.log_lines();
        ASSERT_FALSE(lines.empty());
        std::string zip_dos = in_sub ? "C:\\ZIPS\\OLD.ZIP" : "C:\\OLD.ZIP";
        // Extraction has to come first, since the trials work on its files. The log shows the full
        // DOS path even where the ZIP was given by a relative one.
        EXPECT_EQ(lines[0], "pkunzip " + zip_dos + " " + test.unzip_pattern) << test.label;
        Names tried;
        // A trial's line ends with the file it packed, such as "= C:\trialrun\A.TXT", so the text
        // after the last backslash is A.TXT. One file is tried by several methods, hence the sort
        // and unique below: the set of files counts, not the number or order of the trials.
        for (std::size_t i = 1; i < lines.size(); ++i) tried.push_back(lines[i].substr(lines[i].rfind('\\') + 1));
        std::sort(tried.begin(), tried.end());
        tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
        Names expected_tried = test.tried;
        std::sort(expected_tried.begin(), expected_tried.end());
        EXPECT_EQ(tried, expected_tried) << test.label;
        for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(has(lines[i], "= C:\\trialrun\\")) << lines[i];
        EXPECT_TRUE(has(run.output, zip_dos + " reZIPped.")) << test.label << run.output;
        EXPECT_TRUE(has(run.output, "Doing initialization for Tightwrap reZIPping."));
        EXPECT_TRUE(unzip_test(zip)) << test.label;
        EXPECT_EQ(zip_names(zip), (Names{"A.TXT", "B.DAT", "OLD.ZIP"})) << test.label;
        EXPECT_EQ(unzip_member(zip, "A.TXT"), "alpha alpha alpha\n");
        EXPECT_EQ(unzip_member(zip, "B.DAT"), "bravo\n");
        EXPECT_EQ(unzip_member(zip, "OLD.ZIP"), old_entry);  // skipped: named like its ZIP
        // The work directory belongs to the start directory, even when the ZIP lies in ZIPS, while
        // the merged archive is looked for next to the ZIP.
        EXPECT_FALSE(exists(box.c + "/trialrun")) << test.label;
        EXPECT_FALSE(exists(dir + "/combined.zip")) << test.label;
    }
}

TEST(Rezip, FailuresRemoveTheWorkDirectoryAndKeepTheZip) {
    struct Case {
        const char* label;
        std::vector<std::string> env;
        int status;
        const char* message;
    };
    // An archiver's own exit code becomes the exit status: 1 from PKUNZIP, 3 from the trial. The
    // interrupted run ends with 128 + 15 = 143, the shell's convention for SIGTERM, which the
    // trial sends to its parent after writing its archive.
    const Case cases[] = {
        {"PKUNZIP fails", {"STANDIN_UNZIP=code:1"}, 1, "Error in PKUNZIP processing.  ReZIP aborted."},
        {"a trial fails", {"STANDIN_ES=code:3"}, 3, "Error in PKZIP processing.  Processing aborted."},
        {"interrupt during a trial", {"STANDIN_EX=term:5"}, 143, "Interrupted."},
    };
    for (const Case& test : cases) {
        Sandbox box;
        std::string old_zip = make_old_zip(box, box.c);
        RunResult run = box.run({"OLD.ZIP", "/R"}, test.env);
        EXPECT_EQ(run.status, test.status) << test.label << "\n" << run.output;
        EXPECT_TRUE(has(run.output, test.message)) << test.label;
        EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), old_zip) << test.label;
        // The ZIP alone is left, so the work directory and every trial file are gone, whichever
        // step failed.
        EXPECT_EQ(list_dir(box.c), Names{"OLD.ZIP"}) << test.label;
    }
}

// An entry named like the best-trial archive would be overwritten by the
// placement once extracted: it is passed over and stays as it was. Entries
// named like a trial's list file or archive are files like any other, since
// the trials keep those in folders of their own.
TEST(Rezip, EntryNamedLikeTheBestTrialStaysAsItWas) {
    Sandbox box;
    std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    const Names members{"A.TXT", "TRIALRUN.ZIP", "CHAMPION.ZIP", "TRIALRUN.002"};
    for (const std::string& m : members) write_file(scratch + "/" + m, "the entry " + m + "\n");
    make_zip(scratch, box.c + "/OLD.ZIP", members);
    RunResult run = box.run({"OLD.ZIP", "/R"});
    ASSERT_EQ(run.status, 0) << run.output;
    Names tried;
    // The prefix takes in the lines of pkzip and pkzip09 and leaves out pkunzip, whose line names
    // no packed file.
    for (const std::string& line : box.log_lines())
        if (line.rfind("pkzip", 0) == 0) tried.push_back(line.substr(line.rfind('\\') + 1));
    std::sort(tried.begin(), tried.end());
    tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
    // CHAMPION.ZIP is the only one of the four members without a trial.
    EXPECT_EQ(tried, (Names{"A.TXT", "TRIALRUN.002", "TRIALRUN.ZIP"}));
    const std::string zip = box.c + "/OLD.ZIP";
    EXPECT_TRUE(unzip_test(zip));
    EXPECT_EQ(zip_names(zip), members);
    for (const std::string& m : members) EXPECT_EQ(unzip_member(zip, m), "the entry " + m + "\n") << m;
    EXPECT_EQ(list_dir(box.c), Names{"OLD.ZIP"});
}

// Extraction makes a blank "_", so the file of "a b.txt" comes out as
// a_b.txt, the name of another entry, which extraction then passes over. An
// extracted file takes the place only of an entry of its name that holds its
// bytes: both entries stay as they were, the others are re-compressed.
TEST(Rezip, EntriesWhoseNamesExtractionChangesStayAsTheyWere) {
    Sandbox box;
    box.use_real_archivers();
    std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    const std::string blank = "the entry whose name holds a blank, a blank, a blank\n";
    const std::string underscore = "the entry whose name holds an underscore instead\n";
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a line of text that compresses well " + std::to_string(i % 7) + "\n";
    write_file(scratch + "/a b.txt", blank);
    write_file(scratch + "/a_b.txt", underscore);
    write_file(scratch + "/C.TXT", text);
    const std::string zip = box.c + "/OLD.ZIP";
    make_zip(scratch, zip, {"a b.txt", "a_b.txt", "C.TXT"});
    RunResult run = box.run({"OLD.ZIP", "/R"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(zip_names(zip), (Names{"a b.txt", "a_b.txt", "C.TXT"}));
    EXPECT_EQ(unzip_member(zip, "a b.txt"), blank);
    EXPECT_EQ(unzip_member(zip, "a_b.txt"), underscore);
    EXPECT_EQ(unzip_member(zip, "C.TXT"), text);
    EXPECT_TRUE(unzip_test(zip));
    // The text is 200 lines of 38 bytes, 7600 in all. The old ZIP stored it as it was and so was
    // larger than that; a smaller file shows that C.TXT was really compressed.
    EXPECT_LT(read_file(zip).size(), text.size()) << "C.TXT was re-compressed";
    EXPECT_TRUE(has(run.output, "1 entry(s) kept as they were: extraction changed their names."))
        << run.output;
}

TEST(Rezip, WorkDirectoryThatIsALinkIsNotUsed) {
    Sandbox box;
    make_old_zip(box, box.c);
    mkdir((box.c + "/ELSE").c_str(), 0755);
    write_file(box.c + "/ELSE/.keep", "hidden, so the search sees an empty directory");
    // The link's target is relative and is resolved from the link's own directory, so trialrun
    // leads to the ELSE folder beside it.
    ASSERT_EQ(symlink("ELSE", (box.c + "/trialrun").c_str()), 0);
    RunResult run = box.run({"OLD.ZIP", "/R"});
    EXPECT_EQ(run.status, 121) << run.output;
    EXPECT_TRUE(has(run.output, "Work file exists: C:\\trialrun"));
    EXPECT_TRUE(exists(box.c + "/ELSE/.keep"));
    // An empty log shows that the run was refused before PKUNZIP could extract anything through
    // the link.
    EXPECT_TRUE(box.log_lines().empty());
}

// In this process: the handler empties and removes only the directory it
// entered, then returns to the start directory.
TEST(RemoveWorkDir, DeletesOnlyInsideTheWorkDirectory) {
    struct Case {
        const char* label;
        const char* current;  // where the handler finds itself, relative to c
        bool removed;
        bool link;            // trialrun is a link to OTHER
    };
    // Only the first case may delete. In the link case the handler is entered by way of trialrun,
    // but the directory it really stands in is OTHER, whose file must survive.
    for (const Case& test : {Case{"inside", "trialrun", true, false}, Case{"elsewhere", "OTHER", false, false},
                             Case{"through a link", "trialrun", false, true}}) {
        Sandbox box;
        mkdir((box.c + "/OTHER").c_str(), 0755);
        write_file(box.c + "/OTHER/KEEP.TXT", "k");
        if (test.link) {
            ASSERT_EQ(symlink("OTHER", (box.c + "/trialrun").c_str()), 0);
        } else {
            mkdir((box.c + "/trialrun").c_str(), 0755);
            write_file(box.c + "/trialrun/A.TXT", "a");
            write_file(box.c + "/trialrun/B.TXT", "b");
        }
        ASSERT_EQ(chdir(box.c.c_str()), 0);
        ASSERT_EQ(dos::set_drive_table(box.drives()), 0);
        std::strcpy(start_dir, "C:\\");
        std::strcpy(work::work_dir_path, "C:\\trialrun");
        // Path and flag are set by hand, as no run has entered the directory here. They are set
        // anew for each case, so none depends on what the handler left behind in the one before.
        work::work_dir_entered = true;
        ASSERT_EQ(chdir((box.c + "/" + test.current).c_str()), 0);
        ASSERT_EQ(dos::set_drive_table(box.drives()), 0);

        remove_work_dir();

        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        char real_c[PATH_MAX];
        // getcwd returns a path free of links, so the sandbox path is resolved as well; otherwise
        // a link in the temporary directory's path would make equal directories compare as
        // different.
        ASSERT_NE(realpath(box.c.c_str(), real_c), nullptr);
        EXPECT_STREQ(cwd, real_c) << test.label;
        // In the link case the link itself has to stay too, not just the folder it leads to.
        EXPECT_EQ(exists(box.c + "/trialrun"), !test.removed) << test.label;
        EXPECT_TRUE(exists(box.c + "/OTHER/KEEP.TXT")) << test.label;
    }
}

}  // namespace
