// The whole program with stand-in archivers: the walk, placing the result,
// move mode, the closing report, failures and the work-file checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An existing ZIP made by Info-ZIP, Stored, with an entry comment.
void make_zip(const Sandbox& box, const std::string& zip, const Names& members) {
    std::string command = "cd '" + box.c + "' && zip -q -0 -X '" + zip + "'";
    for (const std::string& m : members) command += " '" + m + "'";
    ASSERT_EQ(shell(command), 0);
}

TEST(Walk, SkipsTheZipsNameInAnyDirectoryAndHiddenEntries) {
    Sandbox box;
    mkdir((box.c + "/SUB").c_str(), 0755);
    mkdir((box.c + "/SUB/DIR.TXT").c_str(), 0755);
    write_file(box.c + "/SUB/B.TXT", "bee\n");
    write_file(box.c + "/SUB/new.zip", "not an archive, named like the target");
    write_file(box.c + "/SUB/.HIDDEN", "hidden\n");
    RunResult run = box.run({"NEW.ZIP", "SUB\\*.*"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(box.log_lines().size(), 2u);
    // The list file names the file from any directory: each trial runs in a
    // work folder of its own.
    for (const std::string& line : box.log_lines()) EXPECT_TRUE(has(line, "= C:\\SUB\\B.TXT")) << line;
    EXPECT_EQ(zip_names(box.c + "/NEW.ZIP"), Names{"B.TXT"});
    EXPECT_EQ(read_file(box.c + "/SUB/new.zip"), "not an archive, named like the target");
    EXPECT_TRUE(has(run.output, "C:\\NEW.ZIP created/updated."));
    EXPECT_TRUE(has(run.output, "Tightwrap ends."));
    EXPECT_TRUE(has(run.output, "Thank you for supporting shareware!"));
    EXPECT_EQ(list_dir(box.c), (Names{"NEW.ZIP", "SUB"}));
}

TEST(Walk, ExistingZipInTheSpecDirectoryIsNotTried) {
    Sandbox box;
    write_file(box.c + "/A.TXT", "alpha alpha\n");
    write_file(box.c + "/B.TXT", "beta\n");
    make_zip(box, "old.zip", {"B.TXT"});
    RunResult run = box.run({"OLD.ZIP"});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const std::string& line : box.log_lines()) EXPECT_FALSE(has(line, "OLD.ZIP")) << line;
    EXPECT_EQ(box.log_lines().size(), 4u);
    EXPECT_EQ(zip_names(box.c + "/old.zip"), (Names{"B.TXT", "A.TXT"}));
    EXPECT_TRUE(unzip_test(box.c + "/old.zip"));
    EXPECT_EQ(unzip_member(box.c + "/old.zip", "A.TXT"), "alpha alpha\n");
}

TEST(Walk, NothingMatchingEndsWith111) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
    };
    for (const Case& test : {Case{"no match", {"NEW.ZIP", "*.DOC"}}, Case{"only the ZIP", {"A.ZIP", "A.*"}}}) {
        Sandbox box;
        write_file(box.c + "/A.ZIP", "x");
        RunResult run = box.run(test.args);
        EXPECT_EQ(run.status, 111) << test.label << run.output;
        EXPECT_TRUE(has(run.output, "No files found matching filespec.")) << test.label;
        EXPECT_TRUE(box.log_lines().empty()) << test.label;
        EXPECT_EQ(list_dir(box.c), Names{"A.ZIP"}) << test.label;
    }
}

TEST(Place, CreatesUpdatesAndCopiesAcrossDrives) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string zip;  // host path of the ZIP, relative to the sandbox root
        bool existing;
    };
    const Case cases[] = {
        {"rename here", {"NEW.ZIP", "A.TXT"}, "c/NEW.ZIP", false},
        {"rename into another directory", {"OUT\\NEW.ZIP", "A.TXT"}, "c/OUT/NEW.ZIP", false},
        {"lower-case current drive", {"c:new.zip", "A.TXT"}, "c/new.zip", false},
        {"copy to another drive", {"D:NEW.ZIP", "A.TXT"}, "d/NEW.ZIP", false},
        {"merge into existing", {"OLD.ZIP", "A.TXT"}, "c/OLD.ZIP", true},
    };
    const long trial_mtime = 1262347200;  // 2010-01-01 12:00 UTC: an even second
    for (const Case& test : cases) {
        Sandbox box;
        mkdir((box.c + "/OUT").c_str(), 0755);
        write_file(box.c + "/A.TXT", "new alpha\n");
        if (test.existing) {
            write_file(box.c + "/A.TXT", "old alpha\n");
            write_file(box.c + "/B.TXT", "beta\n");
            make_zip(box, "OLD.ZIP", {"A.TXT", "B.TXT"});
            ASSERT_EQ(shell("cd '" + box.c + "' && zipnote OLD.ZIP | sed '1a kept comment' | zipnote -w OLD.ZIP"), 0);
            write_file(box.c + "/A.TXT", "new alpha\n");
            unlink((box.c + "/B.TXT").c_str());
        }
        RunResult run = box.run(test.args, {"STANDIN_MTIME=" + std::to_string(trial_mtime)});
        ASSERT_EQ(run.status, 0) << test.label << run.output;
        std::string zip = box.root + "/" + test.zip;
        EXPECT_TRUE(unzip_test(zip)) << test.label;
        EXPECT_EQ(unzip_member(zip, "A.TXT"), "new alpha\n") << test.label;
        if (test.existing) {
            EXPECT_EQ(zip_names(zip), (Names{"A.TXT", "B.TXT"})) << test.label;
            EXPECT_EQ(unzip_member(zip, "B.TXT"), "beta\n") << test.label;
            EXPECT_EQ(shell("zipnote '" + zip + "' | grep -q 'kept comment'"), 0) << test.label;
        } else {
            EXPECT_EQ(zip_names(zip), Names{"A.TXT"}) << test.label;
            struct stat info;
            ASSERT_EQ(stat(zip.c_str(), &info), 0);
            EXPECT_EQ(info.st_mtime, trial_mtime) << test.label;  // the trial archive's own date
        }
        EXPECT_FALSE(exists(box.c + "/champion.zip")) << test.label;
        EXPECT_FALSE(exists(box.c + "/combined.zip")) << test.label;
        EXPECT_FALSE(exists(box.d + "/combined.zip")) << test.label;
        EXPECT_TRUE(exists(box.c + "/A.TXT")) << test.label;  // no move mode
        EXPECT_TRUE(has(run.output, "created/updated.")) << test.label;
    }
}

TEST(Place, MoveModeDeletesEachSourceOnceItIsInTheZip) {
    Sandbox box;
    mkdir((box.c + "/SRC").c_str(), 0755);
    write_file(box.c + "/SRC/A.TXT", "alpha\n");
    write_file(box.c + "/SRC/B.TXT", "beta\n");
    RunResult run = box.run({"/M", "NEW.ZIP", "SRC\\*.TXT"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(box.c + "/SRC"), Names{});
    Names names = zip_names(box.c + "/NEW.ZIP");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"A.TXT", "B.TXT"}));
    EXPECT_EQ(unzip_member(box.c + "/NEW.ZIP", "B.TXT"), "beta\n");
}

// A read-only source is in the ZIP but stays, and the closing report says so.
TEST(Place, MoveModeReportsSourcesThatCouldNotBeDeleted) {
    Sandbox box;
    write_file(box.c + "/A.TXT", "alpha\n");
    write_file(box.c + "/RO.TXT", "kept\n");
    chmod((box.c + "/RO.TXT").c_str(), 0444);
    RunResult run = box.run({"NEW.ZIP", "*.TXT", "/M"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(box.c), (Names{"NEW.ZIP", "RO.TXT"}));
    EXPECT_EQ(unzip_member(box.c + "/NEW.ZIP", "RO.TXT"), "kept\n");
    EXPECT_TRUE(has(run.output, "1 file(s) could not be deleted after moving; kept.")) << run.output;
}

// A source that changed after its trials had read it holds what its entry
// does not: it stays, and the closing report says so.
TEST(Place, MoveModeKeepsASourceThatChangedAfterItsTrials) {
    Sandbox box;
    write_file(box.c + "/A.TXT", "alpha\n");
    write_file(box.c + "/B.TXT", "beta\n");
    RunResult run = box.run({"NEW.ZIP", "*.TXT", "/M"}, {"STANDIN_ES=B.TXT=touch:5"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(box.c), (Names{"B.TXT", "NEW.ZIP"}));
    EXPECT_EQ(read_file(box.c + "/B.TXT"), "beta\nchanged\n");
    EXPECT_EQ(unzip_member(box.c + "/NEW.ZIP", "B.TXT"), "beta\n");
    EXPECT_TRUE(has(run.output, "1 file(s) changed while being compressed; kept.")) << run.output;
}

// Every failure ends with its code and leaves only what was there before: the
// ZIP as it was, the sources, no work file.
TEST(Failure, EndsWithItsCodeAndLeavesNoWorkFile) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool existing_zip;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"pkzip code 3", {"OLD.ZIP", "A.TXT"}, {"STANDIN_ES=code:3"}, true, 3, "Error in PKZIP processing.  Processing aborted."},
        {"pkzip09 code 3", {"NEW.ZIP", "A.TXT", "/B"}, {"STANDIN_EA4=code:3"}, false, 3, "Error in PKZIP processing.  Processing aborted."},
        {"no trial archive", {"NEW.ZIP", "A.TXT"}, {"STANDIN_ES=none"}, false, 122, "Error in PKZIP processing.  Processing aborted."},
        {"trial archive not a ZIP", {"NEW.ZIP", "A.TXT"}, {"STANDIN_EX=bad"}, false, 122, "Error in PKZIP processing."},
        {"trial archive of two entries", {"NEW.ZIP", "A.TXT"}, {"STANDIN_EX=two:5"}, false, 122, "Error in PKZIP processing."},
        // Rename 1 gives the run folder its lock.
        {"champion rename refused", {"NEW.ZIP", "A.TXT"}, {"TIGHTWRAP_TEST_FAIL=rename=2"}, false, 123, "Work file could not be written."},
        {"ZIP replace refused", {"OLD.ZIP", "A.TXT"}, {"TIGHTWRAP_TEST_FAIL=replace=1"}, true, 159, "ZIP file could not be replaced.  ZIP unchanged."},
        {"SIGTERM", {"OLD.ZIP", "A.TXT"}, {"STANDIN_ES=term:10"}, true, 143, "Interrupted.  Processing aborted."},
        {"Ctrl-C", {"OLD.ZIP", "A.TXT"}, {"STANDIN_EX=int:10"}, true, 130, "Interrupted.  Processing aborted."},
        {"SIGHUP", {"NEW.ZIP", "A.TXT"}, {"STANDIN_ES=hup:10"}, false, 129, "Interrupted.  Processing aborted."},
        // Writes 1 and 2 are the two trials' list files.
        {"copy to another drive fails", {"D:NEW.ZIP", "A.TXT"}, {"TIGHTWRAP_TEST_FAIL=write=3"}, false, 160, "ZIP file could not be created."},
        {"ZIP directory missing", {"NOPE\\NEW.ZIP", "A.TXT"}, {}, false, 160, "ZIP file could not be created."},
        {"second file fails", {"OLD.ZIP", "*.TXT"}, {"STANDIN_EX=B.TXT=code:4"}, true, 4, "Error in PKZIP processing."},
    };
    for (const Case& test : cases) {
        Sandbox box;
        write_file(box.c + "/A.TXT", "alpha\n");
        write_file(box.c + "/B.TXT", "beta\n");
        std::string old_zip;
        if (test.existing_zip) {
            make_zip(box, "OLD.ZIP", {"A.TXT"});
            old_zip = read_file(box.c + "/OLD.ZIP");
        }
        Names before = list_dir(box.c);
        RunResult run = box.run(test.args, test.env);
        EXPECT_EQ(run.status, test.status) << test.label << "\n" << run.output;
        EXPECT_TRUE(has(run.output, test.message)) << test.label << "\n" << run.output;
        if (test.existing_zip && std::string(test.label) != "second file fails") {
            EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), old_zip) << test.label;
        }
        if (test.existing_zip) {
            EXPECT_TRUE(unzip_test(box.c + "/OLD.ZIP")) << test.label;
        }
        EXPECT_EQ(list_dir(box.c), before) << test.label;
        EXPECT_EQ(list_dir(box.d), Names{}) << test.label;
    }
}

// A new ZIP whose directory cannot hold it is refused before any trial runs.
TEST(Failure, ZipDirectoryThatCannotHoldItEndsBeforeAnyTrial) {
    const char* const zips[] = {"NOPE\\NEW.ZIP", "..\\NEW.ZIP", "A.TXT\\NEW.ZIP", "D:\\NOPE\\NEW.ZIP"};
    for (const char* zip : zips) {
        Sandbox box;
        write_file(box.c + "/A.TXT", "alpha\n");
        Names before = list_dir(box.c);
        RunResult run = box.run({zip, "A.TXT"});
        EXPECT_EQ(run.status, 160) << zip << "\n" << run.output;
        EXPECT_TRUE(has(run.output, "ZIP file could not be created.")) << zip << "\n" << run.output;
        EXPECT_TRUE(box.trial_methods().empty()) << zip;
        EXPECT_EQ(list_dir(box.c), before) << zip;
        EXPECT_EQ(list_dir(box.d), Names{}) << zip;
    }
}

TEST(Failure, MergeFailureLeavesTheZipUntouched) {
    Sandbox box;
    write_file(box.c + "/A.TXT", "alpha\n");
    // A local header signature followed by too little: the merge cannot read it.
    const std::string broken = std::string("PK\x03\x04", 4) + "short";
    write_file(box.c + "/OLD.ZIP", broken);
    RunResult run = box.run({"OLD.ZIP", "A.TXT"});
    EXPECT_GE(run.status, 151) << run.output;
    EXPECT_LE(run.status, 158) << run.output;
    EXPECT_TRUE(has(run.output, "Error during merge step.  Merged ZIP might not be valid."));
    EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), broken);
    EXPECT_EQ(list_dir(box.c), (Names{"A.TXT", "OLD.ZIP"}));
}

// A target the merge would refuse is refused before any trial runs: the line
// before the message names it with the reason, the next says that it is
// unchanged, and it stays as it was.
TEST(Failure, RefusedTargetIsExplainedOnTheLineBeforeTheMessage) {
    struct Case {
        const char* label;
        std::size_t from_end;  // where the byte to change stands, counted from the end
        char value;
        const char* line;
    };
    // The end record is the archive's last 22 bytes; its central header the
    // 46 + 5 ("A.TXT") before it, whose method stands 10 bytes in.
    const Case cases[] = {
        {"end record of disk 2", 22 - 4, '\x01',
         "Cannot merge the ZIP file: the archive spans several disks."},
        {"central method differs", 22 + 51 - 10, '\x08',
         "Cannot merge the ZIP file: a local header disagrees with the central directory."},
    };
    for (const Case& test : cases) {
        Sandbox box;
        write_file(box.c + "/A.TXT", "alpha\n");
        shell("cd '" + box.c + "' && zip -q -X -0 OLD.ZIP A.TXT");
        std::string old_zip = read_file(box.c + "/OLD.ZIP");
        old_zip[old_zip.size() - test.from_end] = test.value;
        write_file(box.c + "/OLD.ZIP", old_zip);
        write_file(box.c + "/B.TXT", "beta\n");
        RunResult run = box.run({"OLD.ZIP", "B.TXT"});
        EXPECT_EQ(run.status, 156) << test.label << "\n" << run.output;
        const std::string message = "Error during merge step.  Merged ZIP might not be valid.";
        std::size_t at = run.output.find("\n" + message);
        ASSERT_NE(at, std::string::npos) << test.label << "\n" << run.output;
        const std::string unchanged = "The ZIP is unchanged.";
        ASSERT_GT(at, unchanged.size() + 1);
        EXPECT_EQ(run.output.substr(at - unchanged.size(), unchanged.size()), unchanged);
        at -= unchanged.size() + 1;
        std::size_t line_start = run.output.rfind('\n', at - 1) + 1;
        std::string line = run.output.substr(line_start, at - line_start);
        EXPECT_EQ(line, test.line) << test.label;
        EXPECT_TRUE(box.trial_methods().empty()) << test.label;
        EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), old_zip) << test.label;
        EXPECT_EQ(list_dir(box.c), (Names{"A.TXT", "B.TXT", "OLD.ZIP"})) << test.label;
    }
}

// Files and folders named like work files are the user's: a run keeps its
// own in a folder it makes new, so it never uses or deletes them, and a ZIP
// may have any of their names.
TEST(WorkFiles, NamesLikeTheWorkFilesAreTheUsersAndStayUntouched) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* in_the_way;  // relative to c, made before the run ("" none)
    };
    const Case cases[] = {
        {"best-trial archive", {"NEW.ZIP", "A.TXT"}, "champion.zip"},
        {"a folder of the old trials' name", {"NEW.ZIP", "A.TXT"}, ".trials/1/trialrun.002"},
        {"the old work directory's name", {"OLD.ZIP", "/R"}, "trialrun/KEEP.TXT"},
        {"a file of the old work directory's name", {"OLD.ZIP", "/R"}, "trialrun"},
        {"merged archive", {"OUT\\NEW.ZIP", "A.TXT"}, "OUT/combined.zip"},
        {"ZIP named like the merged archive", {"COMBINED.ZIP", "A.TXT"}, ""},
        {"ZIP named like the best trial", {"CHAMPION.ZIP", "A.TXT"}, ""},
    };
    for (const Case& test : cases) {
        Sandbox box;
        mkdir((box.c + "/OUT").c_str(), 0755);
        write_file(box.c + "/A.TXT", "alpha\n");
        make_zip(box, "OLD.ZIP", {"A.TXT"});
        std::string way = test.in_the_way;
        if (!way.empty()) {
            for (std::size_t slash = way.find('/'); slash != std::string::npos; slash = way.find('/', slash + 1))
                mkdir((box.c + "/" + way.substr(0, slash)).c_str(), 0755);
            write_file(box.c + "/" + way, "the user's own file");
        }
        Names before = list_dir(box.c);
        RunResult run = box.run(test.args);
        EXPECT_EQ(run.status, 0) << test.label << "\n" << run.output;
        if (!way.empty()) {
            EXPECT_EQ(read_file(box.c + "/" + way), "the user's own file") << test.label;
        }
        // Nothing is left but what the run placed.
        Names after = list_dir(box.c);
        for (const std::string& name : after)
            EXPECT_TRUE(std::find(before.begin(), before.end(), name) != before.end() ||
                        name == "NEW.ZIP" || name == "COMBINED.ZIP" || name == "CHAMPION.ZIP")
                << test.label << ": " << name;
        EXPECT_EQ(list_dir(box.c + "/OUT"),
                  std::string(test.label) == "merged archive" ? (Names{"NEW.ZIP", "combined.zip"}) : Names{})
            << test.label;
    }
}

// Files named like a trial's list file or archive are files like any other,
// since the trials keep those in their own folders.
TEST(WorkFiles, TrialNamesAreFree) {
    Sandbox box;
    mkdir((box.c + "/.trials").c_str(), 0755);
    write_file(box.c + "/TRIALRUN.002", "a file of the user's\n");
    write_file(box.c + "/trialrun.zip", "another\n");
    RunResult run = box.run({"NEW.ZIP"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(box.c), (Names{".trials", "NEW.ZIP", "TRIALRUN.002", "trialrun.zip"}));
    EXPECT_EQ(zip_names(box.c + "/NEW.ZIP"), (Names{"TRIALRUN.002", "trialrun.zip"}));
    EXPECT_EQ(read_file(box.c + "/TRIALRUN.002"), "a file of the user's\n");
}

}  // namespace
