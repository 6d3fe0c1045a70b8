// What a newcomer meets when something is not as the program needs it: the
// program's own message and exit code, after a line that says what is wrong
// and what to do, before any trial runs; the ZIP and the files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each row runs in a sandbox of its own, so the files one row prepares can't change the outcome of
// the next. The exit code tells apart rows whose closing message is the same: a ZIP cut short ends
// with 155 and a file that is no ZIP with 156, both with the merge message.
TEST(Words, EachRowSaysWhatHappenedBeforeTheProgramsOwnMessage) {
    struct Case {
        const char* label;
        std::function<void(const Sandbox&)> prepare;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> lines;  // each a whole line of the log, in this order
    };
    const auto text_file = [](const Sandbox& box) { write_file(box.c + "/A.TXT", "alpha alpha alpha\n"); };
    // Leaves A.TXT beside the archive, so a row can name it as the source as well.
    const auto zip_of_a = [&](const Sandbox& box) {
        text_file(box);
        shell("cd '" + box.c + "' && zip -q -X OLD.ZIP A.TXT");
    };
    const Case cases[] = {
        {"not a ZIP",
         [&](const Sandbox& box) {
             text_file(box);
             write_file(box.c + "/NOTZIP.ZIP", "just some text, no ZIP at all\n");
         },
         {"NOTZIP.ZIP", "A.TXT"},
         {},
         156,
         {"Cannot merge the ZIP file: it is not a ZIP file (no ZIP end record).",
          "The ZIP is unchanged.", "Error during merge step.  Merged ZIP might not be valid."}},
        {"a ZIP cut short",
         [&](const Sandbox& box) {
             zip_of_a(box);
             const std::string zip = read_file(box.c + "/OLD.ZIP");
             // An end record without a comment is 22 bytes, so dropping 30 removes all of it and
             // the last 8 bytes of the central header before it. The local header at the start
             // stays whole.
             write_file(box.c + "/OLD.ZIP", zip.substr(0, zip.size() - 30));
         },
         {"OLD.ZIP", "A.TXT"},
         {},
         155,
         {"Cannot merge the ZIP file: it is cut short (", "The ZIP is unchanged.",
          "Error during merge step.  Merged ZIP might not be valid."}},
        {"a directory named like a ZIP",
         [&](const Sandbox& box) {
             text_file(box);
             mkdir((box.c + "/DIR.ZIP").c_str(), 0755);
         },
         {"DIR.ZIP", "A.TXT"},
         {},
         160,
         {"C:\\DIR.ZIP is a directory.", "ZIP file could not be created."}},
        {"a directory named like a ZIP, /R",
         [&](const Sandbox& box) { mkdir((box.c + "/DIR.ZIP").c_str(), 0755); },
         {"DIR.ZIP", "/R"},
         {},
         109,
         {"C:\\DIR.ZIP is a directory.", "ZIP file specified does not exist."}},
        {"a path from /",
         text_file,
         {"/tmp/x/A.ZIP"},
         {},
         102,
         {"A path from / is written Z:/tmp/x/A.ZIP.", "Unrecognized option."}},
        {"help", text_file, {"--help"}, {}, 102, {"The usage below lists every option.", "Unrecognized option."}},
        {"a file above the start folder",
         text_file,
         {"X.ZIP", "../above.txt"},
         {},
         111,
         {"\"..\" stops at the root of drive C: (", "No files found matching filespec."}},
        {"a ZIP above the start folder",
         text_file,
         {"../UP.ZIP", "A.TXT"},
         {},
         160,
         {"\"..\" stops at the root of drive C: (", "ZIP file could not be created."}},
        {"a read-only ZIP",
         [&](const Sandbox& box) {
             zip_of_a(box);
             // The mode changes only after the archive is written.
             chmod((box.c + "/OLD.ZIP").c_str(), 0444);
         },
         {"OLD.ZIP", "A.TXT"},
         {},
         159,
         {"C:\\OLD.ZIP is read-only; it is unchanged.", "ZIP file could not be replaced.  ZIP unchanged."}},
        {"a folder where nothing can be made",
         text_file,
         {"NEW.ZIP", "A.TXT"},
         {"TIGHTWRAP_TEST_FAIL=create=1"},
         123,
         {"C:\\: permission denied.", "Work file could not be written."}},
        {"a ZIP whose entries are all encrypted, /R",
         [&](const Sandbox& box) {
             box.use_real_archivers();
             text_file(box);
             // A.TXT is removed once it is in the archive, which leaves the encrypted entry as its
             // only copy in the folder.
             shell("cd '" + box.c + "' && zip -q -X -P secret SECRET.ZIP A.TXT && rm A.TXT");
         },
         {"SECRET.ZIP", "/R"},
         {},
         111,
         {"Its entries are encrypted and stay as they are.", "No files found matching filespec."}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        Sandbox box;
        test.prepare(box);
        // Taken after the row's preparation, so the listing at the end is measured against the
        // prepared folder and not an empty one.
        const Names before = list_dir(box.c);
        RunResult run = box.run(test.args, test.env);
        EXPECT_EQ(run.status, test.status) << run.output;
        // Offset just past the last line found. Zero means that none was found yet, which holds
        // only for the first line because no expected line is empty.
        std::size_t at = 0;
        for (const std::string& line : test.lines) {
            // A line that ends in "(" is the start of one, the rest varies.
            const bool start_only = line.back() == '(';
            // Later lines are searched with the newline before them, from one character back. With
            // "AB\nCD\n", AB leaves the offset at 2, and "\nCD" is then found at 2. Other output
            // may stand between two expected lines, but their order must hold.
            std::size_t found = run.output.find((at == 0 ? "" : "\n") + line, at == 0 ? 0 : at - 1);
            // A missing line ends the whole test, since the offsets below would mean nothing; the
            // rows after it do not run.
            ASSERT_NE(found, std::string::npos) << line << "\n" << run.output;
            // Steps over the newline that was part of the search, so the position is that of the
            // line's first character.
            found += at == 0 ? 0 : 1;
            // This matters for the first line, which is searched without a newline and could
            // otherwise match in the middle of another.
            EXPECT_TRUE(found == 0 || run.output[found - 1] == '\n') << line << "\n" << run.output;
            if (!start_only) {
                // At the very end of the output the comparison sees an empty string and fails, so
                // a whole line must also be ended by a newline.
                EXPECT_EQ(run.output.compare(found + line.size(), 1, "\n"), 0) << line;
            }
            at = found + line.size();
        }
        EXPECT_TRUE(has(run.output, "Usage: TIGHTWRAP")) << run.output;
        EXPECT_TRUE(box.trial_methods().empty()) << "a trial ran";
        // Compares names, so a work file left behind or a source removed fails the row.
        EXPECT_EQ(list_dir(box.c), before);
    }
}

}  // namespace
