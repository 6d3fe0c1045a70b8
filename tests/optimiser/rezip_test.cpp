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
#include "dos/locks.h"
#include "front/paths.h"
#include "harness.h"
#include "optimiser/optimiser.h"
#include "optimiser/work_files.h"
#include "zipmerge/zip_listing.h"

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
    const Case cases[] = {
        {"every entry", {"OLD.ZIP", "/R"}, "*.*", {"A.TXT", "B.DAT"}},
        {"a filespec", {"/R", "OLD.ZIP", "*.TXT"}, "*.TXT", {"A.TXT"}},
        {"a relative ZIP directory", {"ZIPS\\OLD.ZIP", "/R"}, "*.*", {"A.TXT", "B.DAT"}},
    };
    for (const Case& test : cases) {
        Sandbox box;
        bool in_sub = std::string(test.args[0]).rfind("ZIPS", 0) == 0;
        std::string dir = in_sub ? box.c + "/ZIPS" : box.c;
        mkdir(dir.c_str(), 0755);
        make_old_zip(box, dir);
        std::string zip = dir + "/OLD.ZIP";
        std::string old_entry = unzip_member(zip, "OLD.ZIP");
        RunResult run = box.run(test.args);
        ASSERT_EQ(run.status, 0) << test.label << "\n" << run.output;
        Names lines = box.log_lines();
        ASSERT_FALSE(lines.empty());
        std::string zip_dos = in_sub ? "C:\\ZIPS\\OLD.ZIP" : "C:\\OLD.ZIP";
        EXPECT_EQ(lines[0], "pkunzip " + zip_dos + " " + test.unzip_pattern) << test.label;
        Names tried;
        for (std::size_t i = 1; i < lines.size(); ++i) tried.push_back(lines[i].substr(lines[i].rfind('\\') + 1));
        std::sort(tried.begin(), tried.end());
        tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
        Names expected_tried = test.tried;
        std::sort(expected_tried.begin(), expected_tried.end());
        EXPECT_EQ(tried, expected_tried) << test.label;
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(has(lines[i], "\\trialrun\\")) << lines[i];
        EXPECT_TRUE(has(run.output, zip_dos + " reZIPped.")) << test.label << run.output;
        EXPECT_TRUE(has(run.output, "Doing initialization for Tightwrap reZIPping."));
        EXPECT_TRUE(unzip_test(zip)) << test.label;
        EXPECT_EQ(zip_names(zip), (Names{"A.TXT", "B.DAT", "OLD.ZIP"})) << test.label;
        EXPECT_EQ(unzip_member(zip, "A.TXT"), "alpha alpha alpha\n");
        EXPECT_EQ(unzip_member(zip, "B.DAT"), "bravo\n");
        EXPECT_EQ(unzip_member(zip, "OLD.ZIP"), old_entry);  // skipped: named like its ZIP
        // No work file or folder is left, hidden ones included.
        EXPECT_EQ(list_dir(box.c), in_sub ? Names{"ZIPS"} : Names{"OLD.ZIP"}) << test.label;
        EXPECT_EQ(list_dir(dir), Names{"OLD.ZIP"}) << test.label;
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

// Entries named like the work files are files like any other: the run keeps
// its work files in a folder of its own.
TEST(Rezip, EntriesNamedLikeWorkFilesAreReCompressedLikeAnyOther) {
    Sandbox box;
    std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    const Names members{"A.TXT", "TRIALRUN.ZIP", "CHAMPION.ZIP", "TRIALRUN.002", "RUN.LCK"};
    for (const std::string& m : members) write_file(scratch + "/" + m, "the entry " + m + "\n");
    make_zip(scratch, box.c + "/OLD.ZIP", members);
    RunResult run = box.run({"OLD.ZIP", "/R"});
    ASSERT_EQ(run.status, 0) << run.output;
    Names tried;
    for (const std::string& line : box.log_lines())
        if (line.rfind("pkzip", 0) == 0) tried.push_back(line.substr(line.rfind('\\') + 1));
    std::sort(tried.begin(), tried.end());
    tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
    Names sorted = members;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tried, sorted);
    const std::string zip = box.c + "/OLD.ZIP";
    EXPECT_TRUE(unzip_test(zip));
    EXPECT_EQ(zip_names(zip), members);
    for (const std::string& m : members) EXPECT_EQ(unzip_member(zip, m), "the entry " + m + "\n") << m;
    EXPECT_EQ(list_dir(box.c), Names{"OLD.ZIP"});
}

// Entries whose files extraction would give one name: "a b.txt" and
// "a_b.txt" (a blank becomes "_"), "Read Me.txt" and "readme.txt" in folders,
// and long names that cut alike. Each is extracted for itself, tried and put
// back in its own place under its own name.
TEST(Rezip, EntriesWhoseNamesExtractionMakesAlikeAreEachReCompressedInTheirPlace) {
    Sandbox box;
    box.use_real_archivers();
    std::string scratch = box.root + "/scratch";
    mkdir(scratch.c_str(), 0755);
    mkdir((scratch + "/DOCS").c_str(), 0755);
    const Names members{"a b.txt",        "a_b.txt",        "README.TXT",      "DOCS/README.TXT",
                        "libfoo-1.copyright", "libfoo-10.copyright", "libfoo-11.copyright",
                        "C.TXT"};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += "entry " + members[i] + " line " + std::to_string(line % 5) + " of its own text\n";
        contents.push_back(text);
        write_file(scratch + "/" + members[i], text);
    }
    const std::string zip = box.c + "/OLD.ZIP";
    make_zip(scratch, zip, members);
    RunResult run = box.run({"OLD.ZIP", "/R"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(zip_names(zip), members);
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(unzip_member(zip, members[i]), contents[i]) << members[i];
    for (const ZipEntryInfo& entry : listing(zip))
        EXPECT_NE(entry.method, 0) << entry.name << " was not re-compressed";
    EXPECT_TRUE(unzip_test(zip));
    EXPECT_FALSE(has(run.output, "kept as")) << run.output;
    EXPECT_EQ(list_dir(box.c), Names{"OLD.ZIP"});
}

// A "trialrun" folder of the user's, even a link, is none of the run's.
TEST(Rezip, AFolderNamedLikeTheWorkDirectoryIsLeftAlone) {
    Sandbox box;
    make_old_zip(box, box.c);
    mkdir((box.c + "/ELSE").c_str(), 0755);
    write_file(box.c + "/ELSE/KEEP.TXT", "the user's");
    ASSERT_EQ(symlink("ELSE", (box.c + "/trialrun").c_str()), 0);
    RunResult run = box.run({"OLD.ZIP", "/R"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(box.c + "/ELSE/KEEP.TXT"), "the user's");
    EXPECT_EQ(list_dir(box.c), (Names{"ELSE", "OLD.ZIP", "trialrun"}));
}

// In this process: a run folder is made new beside the folders of other
// runs; those of killed runs (their lock free) go, those of live runs and
// folders that only look like one stay; the run's own goes whole at the
// end, and a link in it is removed, not followed.
TEST(RunFolder, MadeNewAndRemovedWholeWhileOtherRunsKeepTheirs) {
    Sandbox box;
    ASSERT_EQ(chdir(box.c.c_str()), 0);
    ASSERT_EQ(dos::set_drive_table(box.drives()), 0);
    for (const char* folder :
         {".trials-dead0000", ".trials-live0000", ".trials-making0", ".trials-Users", "OTHER"})
        mkdir((box.c + "/" + folder).c_str(), 0755);
    write_file(box.c + "/.trials-dead0000/run.lck", "");
    mkdir((box.c + "/.trials-dead0000/1").c_str(), 0755);
    write_file(box.c + "/.trials-dead0000/1/trialrun.zip", "left by a killed run");
    write_file(box.c + "/.trials-live0000/run.lck", "");
    // Being made this moment: no lock file yet.
    write_file(box.c + "/.trials-making0/KEEP.TXT", "k");
    // Not of the form runs give their folders: the user's, lock file or not.
    write_file(box.c + "/.trials-Users/run.lck", "");
    write_file(box.c + "/OTHER/KEEP.TXT", "k");
    dos::FileHandle live = dos::no_file;
    ASSERT_EQ(dos::take_free_lock("C:\\.trials-live0000\\run.lck", live), 0);

    work::make_run_dir("C:\\");
    const std::string made = work::run_dir;
    ASSERT_EQ(made.rfind("C:\\.trials-", 0), 0u) << made;
    const std::string host = box.c + "/" + made.substr(3);
    EXPECT_TRUE(exists(host + "/run.lck"));
    EXPECT_FALSE(exists(box.c + "/.trials-dead0000"));
    EXPECT_TRUE(exists(box.c + "/.trials-live0000/run.lck"));
    EXPECT_TRUE(exists(box.c + "/.trials-making0/KEEP.TXT"));
    EXPECT_TRUE(exists(box.c + "/.trials-Users/run.lck"));
    // Another run now would find this one's folder live.
    dos::FileHandle other = dos::no_file;
    EXPECT_NE(dos::take_free_lock((made + "\\run.lck").c_str(), other), 0);

    mkdir((host + "/1").c_str(), 0755);
    write_file(host + "/1/trialrun.zip", "t");
    ASSERT_EQ(symlink((box.c + "/OTHER").c_str(), (host + "/link").c_str()), 0);
    work::remove_run_dir();
    EXPECT_FALSE(exists(host));
    EXPECT_EQ(work::run_dir[0], '\0');
    EXPECT_TRUE(exists(box.c + "/OTHER/KEEP.TXT"));
    EXPECT_TRUE(exists(box.c + "/.trials-live0000/run.lck"));
    dos::close_file(live);
}

}  // namespace
