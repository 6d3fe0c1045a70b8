// Host names beyond ASCII and long names, through the whole job: the DOS view
// the walk finds, the entries written (CP437, read so by Python's zipfile and
// Info-ZIP's zipinfo), extraction back by pkunzip.exe, ReZIP keeping every
// name byte for byte, move mode over a family of aliases, and archivers on a
// PATH folder whose siblings change during the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dos/cp437.h"
#include "dos/drives.h"
#include "dos/names.h"
#include "harness.h"
#include "zipmerge/zip_listing.h"

namespace {

using Names = std::vector<std::string>;

struct HostName {
    std::string host;   // UTF-8, or not even that
    std::string entry;  // CP437 entry name; "" for the name's alias
    std::string shown;  // the entry as every extractor reads it, in UTF-8; "" for the alias
};

// Names of CP437 characters, names with characters outside it or bytes that
// are not UTF-8, a name of 8 CP437 characters in 12 UTF-8 bytes, and two that
// differ in the case of an accented letter only.
const std::vector<HostName> host_names = {
    {"résumé.txt", "r\x82sum\x82.txt", "résumé.txt"},
    {"Ünïcödé.txt", "\232n\213c\224d\202.txt", "Ünïcödé.txt"},
    {"Ünïcödés.txt", "\232n\213c\224d\202s.txt", "Ünïcödés.txt"},
    {"naïve café.txt", "", ""},
    {"日本語.txt", "", ""},
    {"€uro.txt", "", ""},
    {"caf\xe9 latin.txt", "", ""},
    {"cafÉ.txt", "caf\x90.txt", "cafÉ.txt"},  // sorts first: stored
    {"café.txt", "", ""},                     // its case twin: an alias
};

std::string entry_of(const HostName& name) {
    return name.entry.empty() ? dos::alias_of(name.host, 0) : name.entry;
}
std::string shown_of(const HostName& name) {
    return name.shown.empty() ? dos::alias_of(name.host, 0) : name.shown;
}
// The name today's extractors create: the host name, which the entry's
// Unicode Path field carries, unless it is no UTF-8; then the DOS name.
std::string back_of(const HostName& name) {
    return dos::valid_utf8(name.host) ? name.host : shown_of(name);
}

// The output of a command of our own, one line an element.
Names lines_of(const std::string& command) {
    Names lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Python's zipfile reads a name without the UTF-8 flag as CP437.
Names python_names(const std::string& zip) {
    return lines_of(
        "python3 -c 'import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): "
        "sys.stdout.buffer.write(n.encode() + b\"\\n\")' '" +
        zip + "'");
}

// zipinfo names an entry by its Unicode Path field, in UTF-8; one without
// it, it reads as CP437 and writes in Latin-1.
Names zipinfo_names(const std::string& zip) {
    Names names;
    for (const std::string& name : zip_names(zip)) {
        if (dos::valid_utf8(name)) {
            names.push_back(name);
            continue;
        }
        std::string utf8;
        for (char c : name) dos::append_utf8(utf8, static_cast<unsigned char>(c));
        names.push_back(utf8);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(HostNames, ThroughTheWalkTheArchiveAndBack) {
    Sandbox box;
    box.use_real_archivers();
    for (const HostName& name : host_names)
        write_file(box.c + "/" + name.host, "content of " + name.host + "\n");
    RunResult run = box.run({"N.ZIP"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string zip = box.c + "/N.ZIP";

    Names entries, shown, back;
    for (const HostName& name : host_names) {
        entries.push_back(entry_of(name));
        shown.push_back(shown_of(name));
        back.push_back(back_of(name));
        // The plain log shows the characters, not their bytes.
        EXPECT_TRUE(has(run.output, "Tightwrap-ping: " + shown_of(name) + "\n"))
            << shown_of(name) << "\n"
            << run.output;
    }
    std::sort(entries.begin(), entries.end());
    std::sort(shown.begin(), shown.end());
    std::sort(back.begin(), back.end());

    Names written;
    for (const ZipEntryInfo& entry : listing(zip)) {
        written.push_back(entry.name);
        EXPECT_EQ(entry.flags & 0x0800, 0) << entry.name;  // CP437, as DOS writes it
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, entries);
    EXPECT_EQ(python_names(zip), shown);
    EXPECT_EQ(zipinfo_names(zip), back);
    EXPECT_TRUE(unzip_test(zip));
    EXPECT_TRUE(sevenzip_test(zip));

    // Today's extractors create the host names, each with its own bytes.
    struct Extractor {
        const char* command;  // the archive's path follows
        const char* tail;
    };
    const Extractor extractors[] = {{"LC_ALL=C.UTF-8 unzip -q", ""},
                                    {"7zz x -bd", " >/dev/null"},
                                    {"LC_ALL=C.UTF-8 bsdtar -xf", ""}};
    for (const Extractor& extractor : extractors) {
        SCOPED_TRACE(extractor.command);
        const std::string into = box.root + "/by " + std::to_string(&extractor - extractors);
        ASSERT_EQ(shell("mkdir '" + into + "' && cd '" + into + "' && " + extractor.command +
                        " '" + zip + "'" + extractor.tail),
                  0);
        EXPECT_EQ(list_dir(into), back);
        for (const HostName& name : host_names)
            EXPECT_EQ(read_file(into + "/" + back_of(name)), "content of " + name.host + "\n")
                << back_of(name);
    }

    // pkunzip.exe gives every file the UTF-8 form of its entry's name.
    const std::string out = box.root + "/out";
    ASSERT_EQ(shell("mkdir '" + out + "' && cd '" + out + "' && TIGHTWRAP_DRIVES='Z=/;C=" + out +
                    "' '" + box.bin + "/pkunzip.exe' 'Z:" + zip + "' >/dev/null"),
              0);
    Names extracted;
    for (const HostName& name : host_names) {
        const std::string file = name.shown.empty() ? dos::alias_of(name.host, 0) : name.host;
        extracted.push_back(file);
        EXPECT_EQ(read_file(out + "/" + file), "content of " + name.host + "\n") << file;
    }
    std::sort(extracted.begin(), extracted.end());
    EXPECT_EQ(list_dir(out), extracted);
}

// A name written on the command line in UTF-8 reaches the program as CP437
// and finds its file; one with a character outside the code page names none.
TEST(HostNames, CommandLineWordsAreUtf8) {
    Sandbox box;
    write_file(box.c + "/résumé.txt", "cv\n");
    write_file(box.c + "/other.txt", "other\n");
    RunResult run = box.run({"café.zip", "RÉSUMÉ.TXT"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(box.c), (Names{"café.zip", "other.txt", "résumé.txt"}));
    EXPECT_EQ(zipinfo_names(box.c + "/café.zip"), Names{"résumé.txt"});
    // The ZIP named in other case, by DOS's table, is still the ZIP: the walk
    // passes over it rather than put it into itself.
    run = box.run({"CAFÉ.ZIP"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(zipinfo_names(box.c + "/café.zip"), (Names{"other.txt", "résumé.txt"}));

    EXPECT_EQ(box.run({"A.ZIP", "日.txt"}).status, 108);      // Filespec not valid.
    EXPECT_EQ(box.run({"日.ZIP", "other.txt"}).status, 107);  // ZIP filename not valid.
}

// A word that names an existing file by its host name names that file, in
// the start directory or below it; a word that names none is cut as DOS cuts
// it, and wildcards match DOS names.
TEST(HostNames, AHostNameOnTheCommandLineNamesItsFile) {
    Sandbox box;
    const Names files = {"bash.copyright", "Long Name.text", "日本語.txt", "café.txt", "a b.txt"};
    for (const std::string& name : files) write_file(box.c + "/" + name, name + "\n");
    ::mkdir((box.c + "/Sub Dir").c_str(), 0755);
    write_file(box.c + "/Sub Dir/nested name.txt", "nested\n");
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        RunResult run = box.run({"A.ZIP", name});
        ASSERT_EQ(run.status, 0) << run.output;
    }
    RunResult run = box.run({"A.ZIP", "Sub Dir/nested name.txt"});
    ASSERT_EQ(run.status, 0) << run.output;
    Names expected;
    for (const std::string& name : files)
        expected.push_back(dos::valid_view_name(dos::cp437_upper(name)) ? name : dos::alias_of(name, 0));
    expected.push_back(dos::alias_of("nested name.txt", 0));
    std::sort(expected.begin(), expected.end());
    Names stored;
    for (const ZipEntryInfo& entry : listing(box.c + "/A.ZIP")) stored.push_back(entry.name);
    std::sort(stored.begin(), stored.end());
    Names cp437_expected;
    for (const std::string& name : expected) {
        std::string form;
        dos::cp437_of_utf8(name, form, '_');
        cp437_expected.push_back(form);
    }
    std::sort(cp437_expected.begin(), cp437_expected.end());
    EXPECT_EQ(stored, cp437_expected);

    // A name that names no file is cut to 8.3, and finds none.
    EXPECT_EQ(box.run({"B.ZIP", "bash.copyrights"}).status, 111);
    // A filespec the shell expanded: the line before the message says to quote it.
    run = box.run({"C.ZIP", "bash.copyright", "café.txt"});
    EXPECT_EQ(run.status, 104);
    EXPECT_TRUE(has(run.output, "Quote a wildcard filespec, as in '*.TXT', so the shell does not "
                                "expand it.\nToo many parameters.\n"))
        << run.output;
}

// ReZIP puts every entry back under its own name, byte for byte: CP437 names
// of our own archive, and UTF-8 names (flag bit 11) of another archiver's,
// which keep their flag.
TEST(HostNames, RezipKeepsEveryNameByteForByte) {
    Sandbox box;
    box.use_real_archivers();
    for (const HostName& name : host_names)
        write_file(box.c + "/" + name.host, "content of " + name.host + "\n");
    ASSERT_EQ(box.run({"N.ZIP", "/M"}).status, 0);
    ASSERT_EQ(list_dir(box.c), Names{"N.ZIP"});
    const std::string python_zip =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "for n in ['r\\u00e9sum\\u00e9.txt', '\\u65e5\\u672c\\u8a9e.txt', '\\u20acuro.txt', "
        "'plain.txt']:\n"
        "    z.writestr(n, ('content of ' + n + '\\n') * 20)\n";
    ASSERT_EQ(shell("python3 -c \"" + python_zip + "\" '" + box.c + "/U.ZIP'"), 0);

    for (const char* zip_name : {"N.ZIP", "U.ZIP"}) {
        SCOPED_TRACE(zip_name);
        const std::string zip = box.c + "/" + zip_name;
        std::vector<ZipEntryInfo> before = listing(zip);
        const Names contents_before = lines_of("unzip -p '" + zip + "'");
        RunResult run = box.run({zip_name, "/R"});
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<ZipEntryInfo> after = listing(zip);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            EXPECT_EQ(after[i].flags & 0x0800, before[i].flags & 0x0800) << before[i].name;
            EXPECT_NE(after[i].method, 8) << before[i].name;  // re-compressed, so found again
        }
        EXPECT_EQ(lines_of("unzip -p '" + zip + "'"), contents_before);
        EXPECT_TRUE(unzip_test(zip));
        EXPECT_TRUE(sevenzip_test(zip));
    }
    EXPECT_EQ(listing(box.c + "/U.ZIP")[0].flags & 0x0800, 0x0800);
}

// The files below a folder: each path with a digest of its bytes.
Names files_in(const std::string& folder) {
    return lines_of("cd '" + folder +
                    "' && find . -type f -exec sh -c 'printf \"%s \" \"$1\"; "
                    "md5sum < \"$1\"' _ {} \\;");
}

// The files an extractor creates from a ZIP: each name with its bytes.
Names extracted_by(const Sandbox& box, const std::string& command, const std::string& zip,
                   const std::string& tag) {
    const std::string into = box.root + "/" + tag;
    shell("rm -rf '" + into + "' && mkdir '" + into + "'");
    EXPECT_EQ(shell("cd '" + into + "' && " + command + " '" + zip + "' >/dev/null 2>&1"), 0) << tag;
    return files_in(into);
}

// ReZIP of archives that today's zippers made on Linux, of names that cut
// alike in 8.3, names beyond ASCII and folders: every entry is re-compressed
// with a method DOS reads, keeps its name and CRC, and each extractor
// creates the files under their own names after the ReZIP (Info-ZIP unzip
// reads jar's UTF-8 names as CP437 before it, since jar says "made by"
// MS-DOS; the Unicode Path field of the replacing entries mends that).
TEST(HostNames, RezipOfTodaysZippersKeepsEveryNameAndWhatItMeans) {
    Sandbox box;
    box.use_real_archivers();
    const std::string folder = box.root + "/files";
    Names names = {"café.txt", "日本語.txt", "Long Name.text", "a b.txt", "a_b.txt", "README.TXT",
                   "DOCS/README.TXT", "DOCS/naïve.txt"};
    for (int i = 1; i <= 12; ++i) names.push_back("libfoo-" + std::to_string(i) + ".copyright");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/DOCS").c_str(), 0755);
    for (const std::string& name : names) {
        std::string text;
        for (int line = 0; line < 30; ++line) text += name + " says line " + std::to_string(line % 4) + "\n";
        write_file(folder + "/" + name, text);
    }
    const Names files = files_in(folder);
    ASSERT_EQ(files.size(), names.size());
    struct Zipper {
        const char* tag;
        const char* command;  // run in the folder; the ZIP's path follows
        const char* tail;
    };
    const Zipper zippers[] = {
        {"zip", "zip -q -9 -r", " ."},
        {"jar", "jar cfM", " ."},
        {"7zz", "7zz a -tzip -mx9 -bd", " . >/dev/null"},
    };
    for (const Zipper& zipper : zippers) {
        SCOPED_TRACE(zipper.tag);
        const std::string zip_name = std::string(zipper.tag) + ".zip";
        const std::string zip = box.c + "/" + zip_name;
        ASSERT_EQ(shell("cd '" + folder + "' && " + zipper.command + " '" + zip + "'" + zipper.tail), 0);
        std::vector<ZipEntryInfo> before = listing(zip);
        const Names bsdtar_before = lines_of("LC_ALL=C.UTF-8 bsdtar -tf '" + zip + "'");
        EXPECT_EQ(extracted_by(box, "7zz x -bd", zip, "7zz-before"), files);
        RunResult run = box.run({zip_name, "/R"});
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<ZipEntryInfo> after = listing(zip);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            EXPECT_EQ(after[i].crc32, before[i].crc32) << before[i].name;
            if (before[i].name.back() != '/') {
                EXPECT_TRUE(after[i].method <= 6) << before[i].name << " " << after[i].method;
            }
        }
        EXPECT_EQ(extracted_by(box, "LC_ALL=C.UTF-8 unzip -q", zip, "unzip-after"), files);
        EXPECT_EQ(extracted_by(box, "7zz x -bd", zip, "7zz-after"), files);
        EXPECT_EQ(lines_of("LC_ALL=C.UTF-8 bsdtar -tf '" + zip + "'"), bsdtar_before);
        EXPECT_FALSE(has(run.output, "kept as")) << run.output;
    }
}

// Moving a file of an alias family into the ZIP changes no other alias, so
// one run moves them all.
TEST(HostNames, MoveModeMovesEveryNameOfAFamily) {
    Sandbox box;
    const Names sources = {"longname1.txt", "longname2.txt", "longname3.txt",
                           "short.txt",     "日本 1.txt",    "日本 2.txt"};
    for (const std::string& name : sources) write_file(box.c + "/" + name, name + "\n");
    RunResult run = box.run({"M.ZIP", "/M"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(box.c), Names{"M.ZIP"});
    Names expected;
    for (const std::string& name : sources)
        expected.push_back(name == "short.txt" ? name : dos::alias_of(name, 0));
    std::sort(expected.begin(), expected.end());
    Names names = zip_names(box.c + "/M.ZIP");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

// The first name in byte order whose alias is that of `name`: a folder that,
// appearing beside it, would take its alias.
std::string alias_thief(const std::string& name) {
    const std::string alias = dos::alias_of(name, 0);
    for (long i = 0;; ++i) {
        std::string candidate = "Long Tools A" + std::to_string(i);
        if (dos::alias_of(candidate, 0) == alias) return candidate;
    }
}

// The archivers live in a long-named folder on the PATH. Folders created
// beside it during a run, one of which even takes over its alias, never get
// a program of theirs run: an ordinary sibling changes nothing, and the
// alias thief only ends the run as if the archiver could not be started.
TEST(HostNames, AFolderAppearingBesideAPathFolderRunsNothingOfItsOwn) {
    const std::string tools = "Long Tools B";
    struct Case {
        std::string sibling;
        int status;
    };
    const Case cases[] = {{"Long Tools A", 0}, {alias_thief(tools), 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sibling);
        Sandbox box;
        const std::string found_dir = box.root + "/" + tools;
        mkdir(found_dir.c_str(), 0755);
        for (const char* program : {"pkzip.exe", "pkzip09.exe"}) {
            write_file(found_dir + "/" + program, read_file(box.bin + "/" + program));
            chmod((found_dir + "/" + program).c_str(), 0755);
        }
        write_file(box.c + "/A.TXT", "alpha\n");
        // One trial at a time; the first waits until the sibling is there.
        pid_t pid =
            box.start({"NEW.ZIP", "/B", "/D"}, {"PATH=" + found_dir + ":/usr/bin:/bin",
                                                "STANDIN_EX=await:10", "STANDIN_RELEASE=" + box.root + "/release",
                                                "TIGHTWRAP_JOBS=1"});
        // The sibling appears once the programs are found and the first runs.
        for (int i = 0; i < 1000 && box.log_lines().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(box.log_lines().empty());
        const std::string sibling = box.root + "/" + c.sibling;
        mkdir(sibling.c_str(), 0755);
        for (const char* program : {"pkzip.exe", "pkzip09.exe"}) {
            write_file(sibling + "/" + program,
                       "#!/bin/sh\ntouch '" + box.root + "/hijacked'\nexit 0\n");
            chmod((sibling + "/" + program).c_str(), 0755);
        }
        write_file(box.root + "/release", "");
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        std::string output = read_file(box.root + "/output.txt");
        EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
        EXPECT_FALSE(exists(box.root + "/hijacked"));
        if (c.status == 0) {
            EXPECT_EQ(box.trial_methods(), (Names{"EX", "ES", "EA4", "EA3", "EA2", "EA1"}));
        } else {
            EXPECT_EQ(box.trial_methods(), Names{"EX"});
            EXPECT_TRUE(has(output, "pkzip.exe: its path now leads to another")) << output;
            EXPECT_TRUE(has(output, "Error in PKZIP processing.")) << output;
            EXPECT_FALSE(exists(box.c + "/NEW.ZIP"));
        }
        EXPECT_TRUE(exists(box.c + "/A.TXT"));
    }
}

}  // namespace
