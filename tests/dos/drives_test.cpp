/*
 * Checks how DOS paths, drive letters and current directories are laid over a host directory tree.
 * Each test builds a temporary tree, maps letters onto parts of it and compares what the dos calls
 * report with the expected host paths or DOS text. The drive table, the host's current directory
 * and the environment belong to the whole process, so a test sets up what it relies on itself.
 * Order matters: the host directory is set before the table is loaded, because loading picks the
 * current drive from it.
 */
#include "dos/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dos/files.h"
#include "dos/names.h"
#include "temp_tree.h"

namespace {

// Shows whether a change_dir moved the process itself or only the directory noted for a drive. A
// failing getcwd gives an empty string, which equals no path in the tree.
std::string host_cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Drives count from 1 for A:, so 3 is C:, 4 is D: and 26 is Z:, while 0 means the current drive.
// Any nonzero result becomes "<fail>", which cannot be mistaken for a path since it has no drive
// letter; tests that care about the exact code call get_current_dir themselves.
std::string current_dir(int drive = 0) {
    char buffer[144];
    return dos::get_current_dir(drive, buffer, sizeof buffer) == 0 ? buffer : "<fail>";
}

// Folds the result code and the host path into one string, so that a table of cases can list
// refusals beside paths. The default mode demands that the whole path exists; Lookup::create lets
// the last component be missing.
std::string resolved(const char* dos_path, dos::Lookup mode = dos::Lookup::existing) {
    std::string host;
    return dos::resolve_path(dos_path, mode, host) == 0 ? host : "<not found>";
}

TEST(DriveTable, TextForms) {
    TempTree tree;
    tree.make_dirs("d");
    chdir(tree.root.c_str());
    struct Case {
        std::string text;
        int result;
    };
    // Entries are separated by semicolons and come in two forms: "C=/host/dir" maps a letter, and
    // "D:\SUB" gives the current directory of a drive that is mapped. The host directory must be
    // absolute and not empty.
    const Case cases[] = {
        {"C=" + tree.root, 0},
        {"c=" + tree.root + ";d=" + tree.path("d"), 0},  // letters of either case
        {"C=" + tree.root + ";;Z=/;", 0},                // empty entries are passed over
        {"C=relative/dir", 1},
        {"C=", 1},
        {"1=/tmp", 1},
        {"C=" + tree.root + ";C=/", 1},                   // a letter mapped twice
        {"C=" + tree.root + ";D:\\SUB", 1},               // a directory of an unmapped drive
        {"C" + tree.root, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::set_drive_table(c.text), c.result) << c.text;

    // A malformed text leaves the table as it was.
    ASSERT_EQ(dos::set_drive_table("C=" + tree.root + ";D=" + tree.path("d")), 0);
    // The return code alone would not show a table that was half replaced, so both the mapping of
    // D: and the whole text are read back after the refusal.
    EXPECT_EQ(dos::set_drive_table("C=oops"), 1);
    EXPECT_EQ(dos::drive_host_dir(4), tree.path("d"));
    // Both drives are at their roots here, so the text holds the mappings alone, with no directory
    // entries after them.
    EXPECT_EQ(dos::drive_table_text(), "C=" + tree.root + ";D=" + tree.path("d"));
}

TEST(DriveTable, UnmappedLetterDoesNotExist) {
    TempTree tree;
    tree.write("A.TXT", "a");
    // The empty argument adds no drive to C:, so D: and Z: stay unmapped for the checks below.
    tree.mount("");
    dos::DiskFree free{};
    EXPECT_EQ(dos::get_disk_free(4, free), 1);
    EXPECT_EQ(dos::get_disk_free(26, free), 1);
    EXPECT_EQ(dos::get_disk_free(3, free), 0);
    EXPECT_EQ(resolved("D:\\A.TXT"), "<not found>");
    // Without a Z: entry the host root cannot be reached, even for a directory that the host does
    // have.
    EXPECT_EQ(resolved("Z:\\tmp"), "<not found>");
    EXPECT_EQ(resolved("C:\\A.TXT"), tree.path("A.TXT"));
    EXPECT_EQ(dos::drive_host_dir(4), "");
    EXPECT_EQ(current_dir(4), "<fail>");
    EXPECT_FALSE(dos::file_exists("D:A.TXT"));
}

// Without the variable, C: is the host directory the process starts in and Z: is the host root.
// With it, the table text carries the mappings and each drive's directory from a parent to its
// child.
TEST(DriveTable, DefaultAndInherited) {
    TempTree tree;
    tree.make_dirs("sub");
    chdir(tree.root.c_str());
    unsetenv("TIGHTWRAP_DRIVES");
    EXPECT_EQ(dos::init_drives(), 0);
    EXPECT_EQ(dos::drive_table_text(), "C=" + tree.root + ";Z=/");
    EXPECT_EQ(dos::current_drive(), 3);
    EXPECT_EQ(current_dir(), "C:\\");

    // A malformed table is reported and the default is used.
    setenv("TIGHTWRAP_DRIVES", "nonsense", 1);
    // The 1 is a warning and not a stop: the table is usable afterwards, as the next check shows.
    EXPECT_EQ(dos::init_drives(), 1);
    EXPECT_EQ(dos::drive_table_text(), "C=" + tree.root + ";Z=/");

    // A child started in C:\SUB by a parent whose D: is in \SUB sees both.
    std::string table = "C=" + tree.root + ";D=" + tree.root + "/sub" + ";Z=/";
    ASSERT_EQ(dos::set_drive_table(table), 0);
    ASSERT_EQ(dos::change_dir("D:\\"), 0);
    // This moves the host directory to sub, which is also the root of D:. The parent's current
    // drive stays C: all the same, because change_dir does not choose the drive anew; only loading
    // a table does.
    ASSERT_EQ(dos::change_dir("C:\\SUB"), 0);
    EXPECT_EQ(dos::current_drive(), 3);
    setenv("TIGHTWRAP_DRIVES", dos::drive_table_text().c_str(), 1);
    ASSERT_EQ(dos::set_drive_table("C=/"), 0);  // forget everything
    // Plays the child: it has only the variable and the inherited host directory to go by. That
    // directory, sub, lies in C:, D: and Z: alike, and D: wins as the deepest mapping.
    EXPECT_EQ(dos::init_drives(), 0);
    // The child's current drive is the most specific one holding its host
    // directory; C: keeps the directory the parent gave it.
    EXPECT_EQ(dos::current_drive(), 4);
    EXPECT_EQ(current_dir(3), "C:\\sub");
    EXPECT_EQ(current_dir(4), "D:\\");
    EXPECT_EQ(current_dir(26), "Z:\\");
    // Two ways to one host directory: "C:X.TXT" starts from the directory C: was given, \sub,
    // while plain "X.TXT" starts from the root of D:, the current drive.
    EXPECT_EQ(resolved("C:X.TXT", dos::Lookup::create), tree.path("sub/X.TXT"));
    EXPECT_EQ(resolved("X.TXT", dos::Lookup::create), tree.path("sub/X.TXT"));
    unsetenv("TIGHTWRAP_DRIVES");
}

TEST(DriveTable, StartDirectoryWithASemicolon) {
    TempTree tree;
    tree.make_dirs("semi;colon");
    ASSERT_EQ(chdir(tree.path("semi;colon").c_str()), 0);
    unsetenv("TIGHTWRAP_DRIVES");
    EXPECT_EQ(dos::init_drives(), 0);
    // The semicolon is harmless as long as the mapping stays in memory. It matters in the text
    // form, where it would end the entry after "semi".
    EXPECT_EQ(dos::drive_host_dir(3), tree.path("semi;colon"));
    EXPECT_EQ(current_dir(), "C:\\");
    // The table cannot carry that directory: a child goes without C: rather
    // than map a wrong one.
    EXPECT_EQ(dos::drive_table_text(), "Z=/");
}

TEST(DriveTable, OtherDrivesKeepTheirDirectoryForChildren) {
    TempTree tree;
    tree.make_dirs("c/work");
    tree.make_dirs("d/data/déjà");
    chdir(tree.path("c").c_str());
    ASSERT_EQ(dos::set_drive_table("C=" + tree.path("c") + ";D=" + tree.path("d")), 0);
    // Bytes 0x90 and 0x85 are É and à in CP437. The directory on the host is "déjà", so this also
    // needs É to match é when case is ignored.
    ASSERT_EQ(dos::change_dir("D:\\DATA\\D\x90J\x85"), 0);
    // Like the rest of the environment the table is UTF-8; DOS sees CP437.
    std::string text = dos::drive_table_text();
    // The directory entry follows the mappings and has the host's spelling, "data\déjà", not the
    // capitals given to change_dir. C: is at its root and adds no entry.
    EXPECT_EQ(text, "C=" + tree.path("c") + ";D=" + tree.path("d") + ";D:\\data\\déjà");
    // Loading the mappings alone puts D: back at its root. Without this step the last check could
    // pass on the directory left over from change_dir.
    ASSERT_EQ(dos::set_drive_table("C=" + tree.path("c") + ";D=" + tree.path("d")), 0);
    EXPECT_EQ(current_dir(4), "D:\\");
    ASSERT_EQ(dos::set_drive_table(text), 0);
    // The UTF-8 é of the text comes back as byte 0x82, the small letter, as the host name has it.
    EXPECT_EQ(current_dir(4), "D:\\data\\d\x82j\x85");
}

TEST(CurrentDrive, MostSpecificDriveHoldsTheHostDirectory) {
    TempTree tree;
    tree.make_dirs("outer/inner/deeper");
    tree.make_dirs("elsewhere");
    std::string table = "C=" + tree.path("outer") + ";D=" + tree.path("outer/inner") + ";Z=/";
    struct Case {
        std::string cwd;
        int drive;
        std::string dir;
    };
    // For "elsewhere" only Z: fits, and its DOS path would contain the name of the temporary
    // directory, so no text is expected for it.
    const Case cases[] = {
        {"outer", 3, "C:\\"},
        {"outer/inner", 4, "D:\\"},
        {"outer/inner/deeper", 4, "D:\\deeper"},
        {"elsewhere", 26, ""},
    };
    for (const auto& c : cases) {
        // The host directory has to change before the table is loaded: loading is the moment at
        // which the current drive is worked out.
        ASSERT_EQ(chdir(tree.path(c.cwd).c_str()), 0);
        ASSERT_EQ(dos::set_drive_table(table), 0);
        EXPECT_EQ(dos::current_drive(), c.drive) << c.cwd;
        if (c.drive != 26) {
            EXPECT_EQ(current_dir(), c.dir) << c.cwd;
        }
    }
    // Inside no drive at all.
    ASSERT_EQ(chdir(tree.path("elsewhere").c_str()), 0);
    // With Z: gone, no drive holds "elsewhere". The current drive is then 0, and a name without a
    // letter has nothing to start from, not even for creating.
    ASSERT_EQ(dos::set_drive_table("C=" + tree.path("outer")), 0);
    EXPECT_EQ(dos::current_drive(), 0);
    EXPECT_EQ(current_dir(), "<fail>");
    EXPECT_EQ(resolved("A.TXT", dos::Lookup::create), "<not found>");
}

TEST(CurrentDirectory, EachDriveKeepsItsOwn) {
    TempTree tree;
    tree.write("c/WORK/A.TXT", "c-work");
    tree.write("c/A.TXT", "c-root");
    tree.write("d/SUB/A.TXT", "d-sub");
    tree.write("d/A.TXT", "d-root");
    chdir(tree.path("c").c_str());
    ASSERT_EQ(dos::set_drive_table("C=" + tree.path("c") + ";D=" + tree.path("d")), 0);

    ASSERT_EQ(dos::change_dir("D:SUB"), 0);  // another drive: the host stays
    EXPECT_EQ(host_cwd(), tree.path("c"));
    EXPECT_EQ(dos::current_drive(), 3);
    // A letter without a backslash starts at that drive's own directory, here \SUB. With the
    // backslash, as in the next check, the path starts at the root and finds the other A.TXT; the
    // four files differ in place so that a mix-up shows.
    EXPECT_EQ(resolved("D:A.TXT"), tree.path("d/SUB/A.TXT"));
    EXPECT_EQ(resolved("D:\\A.TXT"), tree.path("d/A.TXT"));
    EXPECT_EQ(resolved("A.TXT"), tree.path("c/A.TXT"));

    ASSERT_EQ(dos::change_dir("work"), 0);  // the current drive: the host moves too
    EXPECT_EQ(host_cwd(), tree.path("c/WORK"));
    EXPECT_EQ(current_dir(), "C:\\WORK");
    EXPECT_EQ(resolved("C:A.TXT"), tree.path("c/WORK/A.TXT"));
    EXPECT_EQ(resolved("A.TXT"), tree.path("c/WORK/A.TXT"));
    EXPECT_EQ(resolved("\\A.TXT"), tree.path("c/A.TXT"));
    // Moving about on C: leaves the directory noted earlier for D: untouched.
    EXPECT_EQ(current_dir(4), "D:\\SUB");

    // A refused change must leave the drive where it was, which the check after these two
    // confirms.
    EXPECT_EQ(dos::change_dir("C:\\A.TXT"), 1);  // a file is no directory
    EXPECT_EQ(dos::change_dir("C:\\NOWHERE"), 1);
    EXPECT_EQ(current_dir(), "C:\\WORK");
    ASSERT_EQ(dos::change_dir(".."), 0);
    EXPECT_EQ(current_dir(), "C:\\");
}

TEST(CurrentDirectory, DosFormAndItsSize) {
    TempTree tree;
    tree.make_dirs("Long Directory Name/sub");
    // The second argument is the directory to start in, so the current directory already has a
    // long component that needs an alias.
    tree.mount(";Z=/", "Long Directory Name/sub");
    const std::string alias = dos::alias_of("Long Directory Name", 0);  // LON~....
    EXPECT_EQ(current_dir(), "C:\\" + alias + "\\sub");
    char small[8];
    // A buffer that is too small gives 2, so a caller can tell it from other failures, which give
    // 1 elsewhere in these tests.
    EXPECT_EQ(dos::get_current_dir(0, small, sizeof small), 2);
    // The count is 3 for "C:\", 8 for the alias, 4 for "\sub" and 1 for the NUL, 16 in all. One
    // byte less must be refused, so the NUL is part of the size needed.
    char exact[16];  // "C:\LON~xxxx\sub" and its NUL
    EXPECT_EQ(dos::get_current_dir(0, exact, sizeof exact), 0);
    EXPECT_EQ(dos::get_current_dir(0, exact, sizeof exact - 1), 2);
    // The alias leads back.
    ASSERT_EQ(dos::change_dir("\\"), 0);
    ASSERT_EQ(dos::change_dir((alias + "\\SUB").c_str()), 0);
    EXPECT_EQ(host_cwd(), tree.path("Long Directory Name/sub"));
}

TEST(Resolve, DotDotNeverLeavesTheDriveRoot) {
    TempTree tree;
    tree.write("drive/SUB/A.TXT", "a");
    tree.write("drive/B.TXT", "b");
    // This file really exists just above the drive root. A "<not found>" below therefore means
    // that the climb was refused, not that the file was missing.
    tree.write("SECRET.TXT", "outside");
    ASSERT_EQ(chdir(tree.path("drive").c_str()), 0);
    ASSERT_EQ(dos::set_drive_table("C=" + tree.path("drive") + ";Z=/"), 0);
    // Gives the relative cases their start: from \SUB the first ".." reaches the root, which is
    // allowed, and a second one would leave the drive.
    ASSERT_EQ(dos::change_dir("C:\\SUB"), 0);
    struct Case {
        const char* path;
        std::string host;
    };
    const Case cases[] = {
        {"C:\\..\\SECRET.TXT", "<not found>"},
        {"C:\\..", "<not found>"},
        {"..\\..\\SECRET.TXT", "<not found>"},
        {"C:\\SUB\\..\\..\\SECRET.TXT", "<not found>"},
        {"C:\\SUB\\..\\..\\B.TXT", "<not found>"},  // climbing out is not undone by coming back
        {"..\\B.TXT", tree.path("drive/B.TXT")},
        {"C:\\SUB\\..\\B.TXT", tree.path("drive/B.TXT")},
        {"C:\\SUB\\.\\A.TXT", tree.path("drive/SUB/A.TXT")},
        {"C:/SUB/A.TXT", tree.path("drive/SUB/A.TXT")},
        {"C:\\SUB\\A.TXT\\..\\A.TXT", "<not found>"},  // a file has no entries
        {"..", tree.path("drive")},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.path), c.host) << c.path;
    EXPECT_EQ(resolved("C:\\..\\NEW.TXT", dos::Lookup::create), "<not found>");
    dos::FileHandle handle;
    // Resolving is one thing and acting on it another, so creating is tried as well, and the host
    // is then searched for a file beside the drive.
    EXPECT_EQ(dos::create_file("\\..\\NEW.TXT", handle), 1);
    EXPECT_FALSE(tree.exists("NEW.TXT"));
}

TEST(Resolve, CreateModeNamesAsGiven) {
    TempTree tree;
    tree.write("Data/Old.Txt", "x");
    tree.mount();
    struct Case {
        const char* path;
        std::string host;
    };
    // A new name keeps the case it was typed in, while a name that matches an entry gives the
    // entry's own spelling. "OLD.TXT" thus leads to "Old.Txt", and creating it does not leave two
    // files that differ only in case.
    const Case cases[] = {
        {"DATA\\NewFile.Txt", tree.path("Data/NewFile.Txt")},
        {"DATA\\OLD.TXT", tree.path("Data/Old.Txt")},        // an existing entry is found
        {"DATA\\OLD.TXT.", tree.path("Data/Old.Txt")},       // DOS reads "NAME." as "NAME"
        {"DATA\\Fresh.", tree.path("Data/Fresh")},
        {"MISSING\\NEW.TXT", "<not found>"},                 // only the last may be missing
        {"DATA\\*.TXT", "<not found>"},
        {"DATA\\A?.TXT", "<not found>"},
        {"DATA\\A|B", "<not found>"},
        {"DATA\\A\x01", "<not found>"},
        {"DATA\\....", "<not found>"},
        {"", "<not found>"},
        {"1:\\X", "<not found>"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.path, dos::Lookup::create), c.host) << c.path;
}

TEST(DosPathOfHost, MostSpecificDriveAndDosView) {
    TempTree tree;
    tree.make_dirs("Program Files/bin");
    tree.make_dirs("tools");
    tree.make_dirs("café/日");
    tree.mount(";D=" + tree.path("tools") + ";Z=/");
    struct Case {
        std::string host;
        std::string dos;  // CP437
    };
    const Case cases[] = {
        {tree.root, "C:\\"},
        {tree.path("Program Files/bin"), "C:\\" + dos::alias_of("Program Files", 0) + "\\bin"},
        {tree.path("café/日"), "C:\\caf\x82\\" + dos::alias_of("日", 0)},
        {tree.path("tools"), "D:\\"},
        {tree.path("tools/../tools/./"), "D:\\"},
        {tree.path("tools/newdir"), "D:\\newdir"},  // not there yet, but a DOS name
        {"/usr/bin", "Z:\\usr\\bin"},
        {"/", "Z:\\"},
        {"relative", "<none>"},
        {tree.path("tools/not there long name"), "<none>"},
    };
    for (const auto& c : cases) {
        std::string dos_path;
        EXPECT_EQ(dos::dos_path_of_host(c.host, dos_path) == 0 ? dos_path : "<none>", c.dos) << c.host;
    }
    // Without Z: the path /usr/bin lies in no drive, so there is no DOS path to give.
    ASSERT_EQ(dos::set_drive_table("C=" + tree.root), 0);
    std::string dos_path;
    EXPECT_EQ(dos::dos_path_of_host("/usr/bin", dos_path), 1);
}

TEST(DosWords, AHostNameOnTheCommandLineNamesItsFile) {
    TempTree tree;
    tree.write("Long Name.text", "x");
    tree.write("sub dir/café.txt", "x");
    tree.write("readme.txt", "x");
    tree.mount(";Z=/");
    const std::string long_alias = dos::alias_of("Long Name.text", 0);
    const std::string dir_alias = dos::alias_of("sub dir", 0);
    struct Case {
        std::string word, want;
    };
    // Components are replaced one by one where they name an existing entry exactly. In "sub
    // dir/new name.txt" the directory becomes its alias, while the file that is not there stays as
    // typed.
    const Case cases[] = {
        {"Long Name.text", long_alias},
        {"./Long Name.text", "./Long Name.text"},          // after ".", as typed
        {"C:\\Long Name.text", "C:\\" + long_alias},     // a drive and a root
        {"sub dir/café.txt", dir_alias + "/caf\x82.txt"},  // each component
        {"sub dir/new name.txt", dir_alias + "/new name.txt"},
        {"readme.txt", "readme.txt"},
        {"README.TXT", "README.TXT"},  // not the host name: DOS finds it without case
        {"Long*.text", "Long*.text"},  // wildcards match DOS names
        {"-Long Name.text", "-Long Name.text"},
        {"日本.txt", "||.txt"},  // names no file: characters outside CP437
    };
    for (const Case& c : cases) EXPECT_EQ(dos::dos_word_of(c.word), c.want) << c.word;
    // Through Z:, the file at the end of the host path is shown by its alias.
    const std::string word = dos::dos_word_of("Z:" + tree.path("Long Name.text"));
    // Guards the subtraction in the next line: if the word were the shorter one, the unsigned
    // difference would wrap and substr would throw.
    ASSERT_GT(word.size(), long_alias.size());
    EXPECT_EQ(word.substr(word.size() - long_alias.size()), long_alias);
    std::string host;
    // The aliased word must lead back to the very file it was made from, or a program given it
    // would open something else.
    EXPECT_EQ(dos::resolve_path(word.c_str(), dos::Lookup::existing, host), 0);
    EXPECT_EQ(host, tree.path("Long Name.text"));
}

TEST(DiskFree, FiguresMultiplyToTheFreeBytes) {
    TempTree tree;
    tree.mount();
    struct Case {
        const char* forced;
        uint64_t bytes;
    };
    // The amounts 1, 511 and 1000001 are no multiples of 512, so a fixed sector of that size could
    // not express them; the three figures have to be fitted to the amount. The ceiling 0x7FFF8000
    // is 2147450880, which is 32768 below 2^31.
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"511", 511},
        {"512", 512},
        {"12288", 12288},
        {"1000001", 1000001},
        {"2147450880", 0x7FFF8000},
        {"2147450881", 0x7FFF8000},   // clamped
        {"5368709120", 0x7FFF8000},   // 5 GiB
    };
    for (const auto& c : cases) {
        setenv("TIGHTWRAP_TEST_DISK_FREE", c.forced, 1);
        dos::DiskFree free{};
        ASSERT_EQ(dos::get_disk_free(0, free), 0) << c.forced;
        // Multiplied in 64 bits, so that a product too large for 32 bits shows up as a wrong
        // figure and is not hidden by wrapping.
        uint64_t product = uint64_t{free.free_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
        EXPECT_EQ(product, c.bytes) << c.forced;
        // The merge multiplies and adds in 32 bits: neither may wrap.
        EXPECT_LE(uint32_t{free.sectors_per_cluster} * free.bytes_per_sector * free.free_clusters,
                  0x7FFFFFFFu);
    }
    setenv("TIGHTWRAP_TEST_DISK_FREE", "not a number", 1);
    dos::DiskFree free{};
    // A forced value that is no number is an error; the call does not fall back to the real disk.
    EXPECT_EQ(dos::get_disk_free(0, free), 1);
    // Must come before the next call, which is meant to ask the host's real file system. Its free
    // space is unknown, so only the bounds are checked.
    unsetenv("TIGHTWRAP_TEST_DISK_FREE");

    ASSERT_EQ(dos::get_disk_free(3, free), 0);
    uint64_t product = uint64_t{free.free_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
    EXPECT_GT(product, 0u);
    EXPECT_LE(product, 0x7FFF8000u);
}

TEST(Directories, MakeAndRemove) {
    TempTree tree;
    tree.write("FULL/A.TXT", "a");
    tree.mount();
    EXPECT_EQ(dos::make_dir("trialrun"), 0);
    EXPECT_TRUE(tree.exists("trialrun"));
    EXPECT_EQ(dos::make_dir("TRIALRUN"), 1);  // exists, without regard to case
    EXPECT_EQ(dos::make_dir("NO\\SUCH"), 1);
    EXPECT_EQ(dos::remove_dir("FULL"), 1);    // not empty
    EXPECT_EQ(dos::remove_dir("\\"), 1);      // the root
    ASSERT_EQ(dos::change_dir("TRIALRUN"), 0);
    // Linux lets a process remove the directory it stands in, so this refusal has to come from the
    // DOS layer. After the step up to the parent the same directory can go.
    EXPECT_EQ(dos::remove_dir("\\TRIALRUN"), 1);  // the current directory
    ASSERT_EQ(dos::change_dir(".."), 0);
    EXPECT_EQ(dos::remove_dir("TRIALRUN"), 0);
    EXPECT_FALSE(tree.exists("trialrun"));
    EXPECT_EQ(dos::remove_dir("FULL\\A.TXT"), 1);
}

// Emptying a folder: files, hidden ones and links go (a link's target
// stays); a folder inside stays, and then the folder does not count as
// emptied, so that nobody takes it for an empty one.
TEST(Directories, RemoveFilesInDir) {
    TempTree tree;
    tree.write("KEEP.TXT", "keep");
    tree.write("FLAT/A.TXT", "a");
    tree.write("FLAT/.hidden", "h");
    tree.write("NESTED/B.TXT", "b");
    tree.make_dirs("NESTED/SUB");
    // The target lies outside FLAT, so following the link while emptying the folder would show as
    // a lost KEEP.TXT.
    ASSERT_EQ(symlink(tree.path("KEEP.TXT").c_str(), tree.path("FLAT/LINK.TXT").c_str()), 0);
    tree.mount();

    EXPECT_EQ(dos::remove_files_in_dir("FLAT"), 0);
    EXPECT_TRUE(tree.exists("FLAT"));
    EXPECT_FALSE(tree.exists("FLAT/A.TXT"));
    EXPECT_FALSE(tree.exists("FLAT/.hidden"));
    EXPECT_FALSE(tree.exists("FLAT/LINK.TXT"));
    EXPECT_EQ(tree.read("KEEP.TXT"), "keep");

    // The 1 does not mean that nothing happened: B.TXT is gone although the call reports failure,
    // and it is not put back.
    EXPECT_EQ(dos::remove_files_in_dir("NESTED"), 1);
    EXPECT_FALSE(tree.exists("NESTED/B.TXT"));
    EXPECT_TRUE(tree.exists("NESTED/SUB"));
    EXPECT_EQ(dos::remove_files_in_dir("NO_SUCH"), 1);
}

// Links inside a drive are followed for reading; nothing is created, written
// or deleted through a link that leads out of the drive.
TEST(Links, PointingOutsideTheDrive) {
    TempTree tree;
    tree.write("outside/VICTIM.TXT", "keep me");
    tree.write("drive/INSIDE/OWN.TXT", "own");
    tree.make_dirs("drive");
    ASSERT_EQ(symlink(tree.path("outside").c_str(), tree.path("drive/OUTDIR").c_str()), 0);
    ASSERT_EQ(symlink(tree.path("outside/VICTIM.TXT").c_str(), tree.path("drive/OUTFILE.TXT").c_str()), 0);
    // Its target does not exist yet. An ordinary create that follows links would make NEW.TXT in
    // "outside", which is checked for below.
    ASSERT_EQ(symlink(tree.path("outside/NEW.TXT").c_str(), tree.path("drive/DANGLE.TXT").c_str()), 0);
    ASSERT_EQ(symlink("INSIDE", tree.path("drive/INLINK").c_str()), 0);
    ASSERT_EQ(chdir(tree.path("drive").c_str()), 0);
    // Only C: is mapped. With Z: at the host root, "outside" would itself lie in a drive.
    ASSERT_EQ(dos::set_drive_table("C=" + tree.path("drive")), 0);

    // Reading follows them.
    EXPECT_TRUE(dos::file_exists("OUTDIR\\VICTIM.TXT"));
    EXPECT_TRUE(dos::file_exists("OUTFILE.TXT"));
    dos::FileHandle handle;
    ASSERT_EQ(dos::open_file("OUTFILE.TXT", dos::OpenMode::read, handle), 0);
    char buffer[16];
    // The file holds "keep me", 7 bytes, so a 16-byte buffer gets a short read that returns the
    // count.
    EXPECT_EQ(dos::read_file(handle, buffer, sizeof buffer), 7);
    dos::close_file(handle);

    // Nothing is changed through them.
    EXPECT_EQ(dos::create_file("OUTDIR\\NEW.TXT", handle), 1);
    EXPECT_EQ(dos::create_file("OUTFILE.TXT", handle), 1);
    EXPECT_EQ(dos::create_file("DANGLE.TXT", handle), 1);
    EXPECT_EQ(dos::open_file("OUTFILE.TXT", dos::OpenMode::write, handle), 1);
    EXPECT_EQ(dos::open_file("OUTDIR\\VICTIM.TXT", dos::OpenMode::read_write, handle), 1);
    EXPECT_EQ(dos::delete_file("OUTDIR\\VICTIM.TXT"), 1);
    // Renaming is tried both ways: this one would take a file from outside into the drive, and the
    // next would push one of the drive's files out.
    EXPECT_EQ(dos::rename_file("OUTDIR\\VICTIM.TXT", "MINE.TXT"), 1);
    EXPECT_EQ(dos::rename_file("INSIDE\\OWN.TXT", "OUTDIR\\OWN.TXT"), 1);
    EXPECT_EQ(dos::make_dir("OUTDIR\\TRIALRUN"), 1);
    EXPECT_FALSE(tree.exists("outside/NEW.TXT"));
    EXPECT_FALSE(tree.exists("outside/TRIALRUN"));
    EXPECT_FALSE(tree.exists("outside/OWN.TXT"));
    EXPECT_EQ(tree.read("outside/VICTIM.TXT"), "keep me");

    // Deleting the link itself removes the link, never what it points to.
    EXPECT_EQ(dos::delete_file("OUTFILE.TXT"), 0);
    EXPECT_FALSE(tree.exists("drive/OUTFILE.TXT"));
    EXPECT_EQ(tree.read("outside/VICTIM.TXT"), "keep me");

    // A link that stays inside the drive works both ways.
    ASSERT_EQ(dos::create_file("INLINK\\NEW.TXT", handle), 0);
    dos::close_file(handle);
    EXPECT_TRUE(tree.exists("drive/INSIDE/NEW.TXT"));
    // OWN.TXT must still be here after the refused rename above, so this delete also shows that
    // the rename left its source in place.
    EXPECT_EQ(dos::delete_file("INLINK\\OWN.TXT"), 0);
    EXPECT_FALSE(tree.exists("drive/INSIDE/OWN.TXT"));
}

}  // namespace
