/*
 * Exercises the DOS file calls against real host files: most tests build a temporary tree, mount
 * it as drive C:, act through DOS names and then check the outcome on the host side through the
 * tree. Status calls give 0 for success and 1 for refusal, while reads, writes and sizes give a
 * count or -1, and the tests pin down both conventions. The tree is mounted before the first DOS
 * name is used. Tests that need a file size limit or a failure hook run part of their work in a
 * child process, because those settings last for the life of a process.
 */
#include "dos/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/names.h"
#include "temp_tree.h"

namespace {

// Reads a whole file through the DOS calls. A failure comes back as a marker text instead of an
// error code, so that tables of expected contents can list "<no file>" beside real contents.
std::string read_all(const char* dos_path) {
    dos::FileHandle handle;
    if (dos::open_file(dos_path, dos::OpenMode::read, handle) != 0) return "<no file>";
    std::string out;
    char buffer[7];  // small, so reads come in several pieces
    // Signed, because 0 ends the loop as end of file and -1 ends it as a failure; the return below
    // tells the two apart.
    long got;
    while ((got = dos::read_file(handle, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    dos::close_file(handle);
    return got < 0 ? "<read failed>" : out;
}

// Creates the file, or empties an existing one, and writes the content in a single call. A short
// write counts as failure too, since the count must equal the content's size.
int write_new(const char* dos_path, const std::string& content) {
    dos::FileHandle handle;
    if (dos::create_file(dos_path, handle) != 0) return 1;
    long put = dos::write_file(handle, content.data(), content.size());
    dos::close_file(handle);
    return put == static_cast<long>(content.size()) ? 0 : 1;
}

TEST(Files, CreateWriteReadRoundTrip) {
    TempTree tree;
    tree.mount();
    std::string content;
    // Steps of 7 pass through all 256 byte values, as 7 and 256 share no factor, so zeros, line
    // ends and 0x1A all occur. The length of 70000 exceeds 65535 and so would expose a 16-bit
    // count.
    for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7);
    ASSERT_EQ(write_new("MyFile.Bin", content), 0);
    EXPECT_TRUE(tree.exists("MyFile.Bin"));  // created with the case given
    EXPECT_EQ(tree.read("MyFile.Bin"), content);
    EXPECT_EQ(read_all("MYFILE.BIN"), content);
    EXPECT_EQ(dos::file_size("myfile.bin"), 70000);

    // Creating it again under another case empties the same file.
    ASSERT_EQ(write_new("MYFILE.BIN", "short"), 0);
    // The host tells the two spellings apart, so this shows that no second file was made beside
    // the first.
    EXPECT_FALSE(tree.exists("MYFILE.BIN"));
    EXPECT_EQ(tree.read("MyFile.Bin"), "short");

    // Read and write positions are the file's own; no text translation.
    dos::FileHandle handle;
    ASSERT_EQ(dos::open_file("MyFile.Bin", dos::OpenMode::read_write, handle), 0);
    EXPECT_EQ(dos::write_file(handle, "\r\n\x1a", 3), 3);
    EXPECT_EQ(dos::flush_file(handle), 0);
    EXPECT_EQ(dos::close_file(handle), 0);
    // Opening for read and write keeps the old content: three bytes replace "sho" of "short" at
    // position 0, and "rt" stays.
    EXPECT_EQ(tree.read("MyFile.Bin"), std::string("\r\n\x1a") + "rt");
    EXPECT_EQ(dos::close_file(handle), 1);  // closed already
    char byte;
    EXPECT_EQ(dos::read_file(dos::no_file, &byte, 1), -1);
    EXPECT_EQ(dos::write_file(dos::no_file, &byte, 1), -1);
}

TEST(Files, SeekMovesTheNextWriteAndKeepsTheLength) {
    TempTree tree;
    tree.mount();
    dos::FileHandle handle;
    ASSERT_EQ(dos::create_file("SEEK.BIN", handle), 0);
    EXPECT_EQ(dos::write_file(handle, "abcdefgh", 8), 8);
    // The position counts from the start of the file: after eight bytes, going to 2 makes "XY"
    // replace "cd", and the file keeps its length of 8.
    EXPECT_EQ(dos::seek_file(handle, 2), 0);
    EXPECT_EQ(dos::write_file(handle, "XY", 2), 2);
    EXPECT_EQ(dos::seek_file(handle, 10), 0);  // beyond the end: the gap reads as zeros
    EXPECT_EQ(dos::write_file(handle, "Z", 1), 1);
    EXPECT_EQ(dos::close_file(handle), 0);
    // The explicit length of 11 is needed because the text holds zero bytes: 8 written bytes, 2
    // for the gap at positions 8 and 9, then "Z" at 10.
    EXPECT_EQ(tree.read("SEEK.BIN"), std::string("abXYefgh\0\0Z", 11));
    EXPECT_EQ(dos::seek_file(dos::no_file, 0), 1);
}

// Needs a host file system that tells case apart, since a.txt and A.TXT must exist side by side.
TEST(Files, ExactNameFirstThenWithoutCase) {
    TempTree tree;
    tree.write("a.txt", "lower");
    tree.write("A.TXT", "upper");
    tree.write("Mixed.Txt", "mixed");
    tree.write("café.txt", "accent");
    tree.write("日.txt", "kanji");
    tree.mount();
    struct Case {
        std::string path;  // CP437
        const char* content;
    };
    // A name is tried as spelled first, and only then without regard to case. "A.txt" matches
    // neither twin exactly, so A.TXT wins, as 'A' (0x41) sorts before 'a' (0x61). The other twin
    // stays reachable by its exact spelling or its alias.
    const Case cases[] = {
        {"a.txt", "lower"},
        {"A.TXT", "upper"},
        {"A.txt", "upper"},  // no exact match: the first name in byte order
        {"MIXED.TXT", "mixed"},
        {"mixed.txt", "mixed"},
        {dos::alias_of("a.txt", 0), "lower"},  // the alias of the later case twin
        {"caf\x82.txt", "accent"},             // the CP437 form of the UTF-8 name
        {"CAF\x90.TXT", "accent"},             // É is the capital of é
        {"CAFE.TXT", "<no file>"},
        {"café.txt", "<no file>"},  // UTF-8 bytes read as CP437 name other characters
        {dos::alias_of("日.txt", 0), "kanji"},
        {"B.TXT", "<no file>"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.path.c_str()), c.content) << c.path;

    // A file created under a CP437 name has its UTF-8 form on the host.
    dos::FileHandle handle;
    // A hex escape takes in every hex digit that follows it, so \x82 works here only because 'S'
    // and '.' are not hex digits.
    ASSERT_EQ(dos::create_file("R\x82SUM\x82.TXT", handle), 0);
    dos::close_file(handle);
    EXPECT_TRUE(tree.exists("RéSUMé.TXT"));
}

TEST(Files, ExistenceTests) {
    TempTree tree;
    tree.write("FILE.TXT", "x");
    tree.make_dirs("DIR");
    // A named pipe is neither a file nor a directory, so both existence tests must deny it, and
    // opening it must fail at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(tree.path("PIPE").c_str(), 0644), 0);
    tree.mount();
    struct Case {
        const char* path;
        bool file;
        bool any;
    };
    // A directory exists as a path but never as a file, with or without a trailing backslash, and
    // the root of the drive counts as such a directory. The empty path names nothing.
    const Case cases[] = {
        {"FILE.TXT", true, true},  {"file.txt", true, true}, {"DIR", false, true},
        {"dir\\", false, true},    {"PIPE", false, false},   {"NONE.TXT", false, false},
        {"C:\\", false, true},     {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::file_exists(c.path), c.file) << c.path;
        EXPECT_EQ(dos::path_exists(c.path), c.any) << c.path;
    }
    EXPECT_FALSE(dos::file_exists(nullptr));
    // The size call gives -1 for a directory as well as for a missing name, so a caller can't tell
    // the two apart by it.
    EXPECT_EQ(dos::file_size("DIR"), -1);
    EXPECT_EQ(dos::file_size("NONE.TXT"), -1);
    dos::FileHandle handle;
    EXPECT_EQ(dos::open_file("PIPE", dos::OpenMode::read, handle), 1);  // would block: not a file
    EXPECT_EQ(dos::open_file("DIR", dos::OpenMode::read, handle), 1);
    EXPECT_EQ(dos::create_file("DIR", handle), 1);
}

TEST(Files, Attributes) {
    TempTree tree;
    tree.write("PLAIN.TXT", "x");
    tree.write("LOCKED.TXT", "x");
    tree.write(".hidden", "x");
    tree.make_dirs("SUB");
    // Read-only on the DOS side comes from the host's permission bits: 0444 leaves no write
    // permission for anyone.
    chmod(tree.path("LOCKED.TXT").c_str(), 0444);
    tree.mount();
    struct Case {
        const char* path;
        uint8_t attributes;
    };
    // The hidden attribute goes with the leading dot of the host name. Plain files carry the
    // archive bit, and the directory row expects the directory bit alone.
    const Case cases[] = {
        {"PLAIN.TXT", dos::attr_archive},
        {"LOCKED.TXT", dos::attr_archive | dos::attr_read_only},
        {".hidden", dos::attr_archive | dos::attr_hidden},
        {"SUB", dos::attr_directory},
    };
    for (const auto& c : cases) {
        uint8_t attributes = 0;
        ASSERT_EQ(dos::get_file_attributes(c.path, attributes), 0) << c.path;
        EXPECT_EQ(attributes, c.attributes) << c.path;
    }
    uint8_t attributes;
    EXPECT_EQ(dos::get_file_attributes("NONE", attributes), 1);

    // A read-only file is neither written nor deleted nor replaced, as on DOS.
    dos::FileHandle handle;
    EXPECT_EQ(dos::open_file("LOCKED.TXT", dos::OpenMode::write, handle), 1);
    EXPECT_EQ(dos::create_file("LOCKED.TXT", handle), 1);
    // The host itself would allow this, as removing or renaming over a file needs write permission
    // on its directory, not on the file. The refusal therefore has to come from the DOS layer.
    EXPECT_EQ(dos::delete_file("LOCKED.TXT"), 1);
    EXPECT_EQ(dos::replace_file("PLAIN.TXT", "LOCKED.TXT"), 1);
    EXPECT_TRUE(tree.exists("LOCKED.TXT"));
    EXPECT_TRUE(tree.exists("PLAIN.TXT"));
    EXPECT_EQ(read_all("LOCKED.TXT"), "x");
}

TEST(Files, DeleteAndRename) {
    TempTree tree;
    tree.write("A.TXT", "a");
    tree.write("B.TXT", "b");
    tree.write("SUB/C.TXT", "c");
    tree.write("other/D.TXT", "d");
    // D: is a directory inside the same tree, so a host rename between the drives would succeed.
    // The refusal below thus depends on the drive letters, not on a file system boundary.
    tree.mount(";D=" + tree.path("other"));

    EXPECT_EQ(dos::rename_file("a.txt", "SUB\\Moved.Txt"), 0);
    EXPECT_FALSE(tree.exists("A.TXT"));
    EXPECT_EQ(tree.read("SUB/Moved.Txt"), "a");
    EXPECT_EQ(dos::rename_file("B.TXT", "SUB\\MOVED.TXT"), 1);  // exists, without regard to case
    EXPECT_EQ(dos::rename_file("B.TXT", "SUB\\C.TXT"), 1);
    EXPECT_EQ(dos::rename_file("B.TXT", "D:\\B.TXT"), 1);        // another drive
    EXPECT_EQ(dos::rename_file("NONE.TXT", "E.TXT"), 1);
    EXPECT_EQ(dos::rename_file("B.TXT", "NOWHERE\\B.TXT"), 1);
    // The refused renames must leave source and targets as they were, so both contents are checked
    // after the whole series.
    EXPECT_EQ(tree.read("B.TXT"), "b");
    EXPECT_EQ(tree.read("SUB/C.TXT"), "c");

    EXPECT_EQ(dos::delete_file("b.txt"), 0);
    EXPECT_FALSE(tree.exists("B.TXT"));
    EXPECT_EQ(dos::delete_file("B.TXT"), 1);
    EXPECT_EQ(dos::delete_file("SUB"), 1);  // a directory is no file
    EXPECT_TRUE(tree.exists("SUB/C.TXT"));
}

TEST(Files, ReplaceIsOneStep) {
    TempTree tree;
    tree.write("COMBINED.ZIP", "new archive");
    tree.write("GAME.ZIP", "old archive");
    tree.write("FRESH.TMP", "fresh");
    tree.write("other/X", "x");
    tree.make_dirs("ADIR");
    tree.mount(";D=" + tree.path("other"));

    // Unlike a rename, this takes over an existing target: the source name vanishes and the target
    // holds the source's content, under the target's own host spelling.
    EXPECT_EQ(dos::replace_file("combined.zip", "game.zip"), 0);
    EXPECT_FALSE(tree.exists("COMBINED.ZIP"));
    EXPECT_EQ(tree.read("GAME.ZIP"), "new archive");
    EXPECT_EQ(dos::replace_file("FRESH.TMP", "SUB.ZIP"), 0);  // no target yet
    EXPECT_EQ(tree.read("SUB.ZIP"), "fresh");

    EXPECT_EQ(dos::replace_file("GAME.ZIP", "D:\\GAME.ZIP"), 1);  // another drive
    EXPECT_EQ(dos::replace_file("GAME.ZIP", "ADIR"), 1);          // a directory stays
    // Replacing a file by itself is refused, and the last check of this test shows that its
    // content survives.
    EXPECT_EQ(dos::replace_file("GAME.ZIP", "GAME.ZIP"), 1);
    EXPECT_EQ(dos::replace_file("NONE.ZIP", "GAME.ZIP"), 1);
    EXPECT_EQ(tree.read("GAME.ZIP"), "new archive");
}

// A full disk ends a write short rather than failing it; the file size limit
// of a child process stands in for the full disk.
TEST(Files, WriteEndsShortWhenNoRoomIsLeft) {
    TempTree tree;
    tree.mount();
    // The limit is set in a child because it covers every file a process writes, and a lowered
    // hard limit can't normally be raised again.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The default action of this signal kills the process. When it is ignored, a write past
        // the limit fails with an error code instead, which lets the count be checked.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        dos::FileHandle handle;
        if (dos::create_file("FULL.DAT", handle) != 0) _exit(10);
        std::string block(3000, 'x');
        // Of 3000 bytes only the first 1000 fit, so the count is 1000. The next write finds no
        // room at all and must give 0, not -1.
        if (dos::write_file(handle, block.data(), block.size()) != 1000) _exit(11);
        if (dos::write_file(handle, block.data(), 1) != 0) _exit(12);
        // Leaving by _exit skips destructors and exit handlers, so the child never runs the
        // destructor of the tree that the parent still reads. Codes 10 to 13 tell which step
        // failed.
        _exit(dos::close_file(handle) == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tree.read("FULL.DAT").size(), 1000u);
}

TEST(Files, SizeBeyondFourGibibytes) {
    TempTree tree;
    tree.mount();
    int fd = open(tree.path("HUGE.DAT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The shift is done in off_t because 5 << 30 doesn't fit a 32-bit int. The size is 5368709123;
    // cut to 32 bits it would read as 1073741827, so a truncated result can't pass.
    const off_t size = (off_t{5} << 30) + 3;  // sparse: takes no space
    bool made = ftruncate(fd, size) == 0;
    close(fd);
    if (!made) GTEST_SKIP() << "the file system has no room for a sparse 5 GiB file";
    EXPECT_EQ(dos::file_size("HUGE.DAT"), int64_t{5} * 1024 * 1024 * 1024 + 3);
}

// Packs a DOS date: seven bits of years since 1980, four of month, five of day. 1999-12-31 gives
// 19 << 9 | 12 << 5 | 31 = 0x279F. Years must lie in 1980 to 2107, the range of seven bits.
uint16_t pack_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs a DOS time: five bits of hour, six of minute, five of seconds halved. 23:59:58 gives 23 <<
// 11 | 59 << 5 | 29 = 0xBF7D. Odd seconds lose their last unit.
uint16_t pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(FileTime, RoundTripInLocalTime) {
    TempTree tree;
    tree.mount();
    ASSERT_EQ(write_new("STAMP.TXT", "x"), 0);
    struct Case {
        int year, month, day, hour, minute, second;
    };
    // The rows include both ends of the DOS range, a leap day, a summer date where daylight saving
    // may apply, and 2038-01-19 03:14:08, which in UTC is the first second beyond a signed 32-bit
    // time. All seconds are even, since odd ones couldn't come back unchanged.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0},   {1999, 12, 31, 23, 59, 58}, {2000, 2, 29, 12, 34, 56},
        {2024, 7, 15, 3, 4, 6},  {2107, 12, 31, 23, 59, 58}, {2038, 1, 19, 3, 14, 8},
    };
    for (const auto& c : cases) {
        uint16_t date = pack_date(c.year, c.month, c.day);
        uint16_t time = pack_time(c.hour, c.minute, c.second);
        dos::FileHandle handle;
        // Open for reading is enough to set the time.
        ASSERT_EQ(dos::open_file("STAMP.TXT", dos::OpenMode::read, handle), 0);
        ASSERT_EQ(dos::set_file_time(handle, date, time), 0);
        uint16_t got_date = 0, got_time = 0;
        ASSERT_EQ(dos::get_file_time(handle, got_date, got_time), 0);
        dos::close_file(handle);
        EXPECT_EQ(got_date, date) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(got_time, time) << c.hour << ":" << c.minute << ":" << c.second;

        // The host mtime is that moment in local time.
        struct stat info;
        ASSERT_EQ(stat(tree.path("STAMP.TXT").c_str(), &info), 0);
        std::tm local{};
        localtime_r(&info.st_mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, c.year);
        EXPECT_EQ(local.tm_mon + 1, c.month);
        EXPECT_EQ(local.tm_mday, c.day);
        EXPECT_EQ(local.tm_hour, c.hour);
        EXPECT_EQ(local.tm_min, c.minute);
        EXPECT_EQ(local.tm_sec, c.second);
    }
}

TEST(FileTime, HostTimesInDosSteps) {
    TempTree tree;
    tree.write("T.TXT", "x");
    tree.mount();
    struct Case {
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    // Times outside the DOS range are clamped to its nearest end, not wrapped: 1975 becomes the
    // first DOS moment and 2150 the last.
    const Case cases[] = {
        {2021, 3, 4, 5, 6, 13, pack_date(2021, 3, 4), pack_time(5, 6, 12)},  // odd seconds round down
        {1975, 6, 1, 12, 0, 0, pack_date(1980, 1, 1), 0},                     // before DOS time began
        {2150, 6, 1, 12, 0, 0, pack_date(2107, 12, 31), pack_time(23, 59, 58)},
    };
    for (const auto& c : cases) {
        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        // A negative value lets mktime work out whether daylight saving applies on that date; a
        // fixed 0 could shift summer times by an hour.
        local.tm_isdst = -1;
        // The first entry is the access time and the second the modification time, which is the
        // one the DOS call reports.
        struct timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, tree.path("T.TXT").c_str(), times, 0), 0);
        dos::FileHandle handle;
        ASSERT_EQ(dos::open_file("T.TXT", dos::OpenMode::read, handle), 0);
        uint16_t date = 0, time = 0;
        ASSERT_EQ(dos::get_file_time(handle, date, time), 0);
        dos::close_file(handle);
        EXPECT_EQ(date, c.date) << c.year;
        EXPECT_EQ(time, c.time) << c.year;
    }
}

// The failure hook is read once per process, so its cases run in a fresh copy
// of this test program (FailHook.NthCallFails); run on its own, without the
// hook, the same calls give the results of a host that refuses nothing.
TEST(FailHook, ChildScenario) {
    const char* given_dir = std::getenv("TW_DOS_FAIL_HOOK_DIR");
    TempTree own;
    // With a directory given, the files are left there for the parent test to inspect; otherwise
    // the scenario uses its own tree.
    std::string dir = given_dir != nullptr ? given_dir : own.root;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(dos::set_drive_table(std::string("C=") + dir), 0);
    std::string results;
    // Appends one digit per call, 0 for success and 1 for failure, so a digit's place in the
    // string names the step. Reads and writes are turned into the same form by their callers.
    auto note = [&results](int result) { results += std::to_string(result); };
    dos::FileHandle handle;
    note(dos::create_file("ONE.TXT", handle));                  // create 1: 0
    note(dos::write_file(handle, "abc", 3) == 3 ? 0 : 1);       // write 1: 0
    // Tests for exactly -1, so a short count would be noted as 0 and not pass for the failure the
    // hook should cause.
    note(dos::write_file(handle, "def", 3) == -1 ? 1 : 0);      // write 2: fails
    dos::close_file(handle);
    note(dos::create_file("TWO.TXT", handle));                  // create 2: fails
    note(dos::rename_file("ONE.TXT", "THREE.TXT"));             // rename 1: fails
    note(dos::rename_file("ONE.TXT", "THREE.TXT"));             // rename 2: 0
    note(dos::replace_file("THREE.TXT", "FOUR.TXT"));           // replace 1: fails
    note(dos::open_file("THREE.TXT", dos::OpenMode::read, handle));
    char buffer[4];
    note(dos::read_file(handle, buffer, 1) == 1 ? 0 : 1);       // read 1: 0
    note(dos::read_file(handle, buffer, 1) == -1 ? 1 : 0);      // read 2: fails
    dos::close_file(handle);
    note(dos::delete_file("THREE.TXT"));                        // delete 1: fails
    note(dos::delete_file("THREE.TXT"));                        // delete 2: 0
    // The parent test gets the digits through this line on standard output, among the other output
    // of the test run.
    std::printf("results=%s\n", results.c_str());
    // Without the hook: the second rename and everything on THREE.TXT after
    // the replace fail, since the first calls did their work.
    if (given_dir == nullptr) {
        EXPECT_EQ(results, "000001011111");
    }
}

// Runs this test program again with `filter` and the extra environment
// entries; returns its exit status and standard output.
int run_self(const std::string& filter, const std::vector<std::string>& extra_env, std::string& output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // putenv keeps the pointer rather than a copy. The strings stay alive until the exec
        // replaces the process, and the parent's environment is untouched.
        for (auto& entry : extra_env) putenv(const_cast<char*>(entry.c_str()));
        std::string filter_option = "--gtest_filter=" + filter;
        execl("/proc/self/exe", "dos_tests", filter_option.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed; the caller then sees status 127.
        _exit(127);
    }
    // The parent must give up its write end, or the read loop would never see the end of the
    // output.
    close(pipe_fds[1]);
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    // Waits only after the output is drained, as a child blocked on a full pipe would never exit.
    // A child ended by a signal is reported as -1.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FailHook, NthCallFails) {
    TempTree tree;
    std::string output;
    // The last two entries, an unknown call name and a count that isn't a number, must have no
    // effect: the second write still fails as set by the earlier entry.
    int status = run_self("FailHook.ChildScenario",
                          {"TW_DOS_FAIL_HOOK_DIR=" + tree.root,
                           "TIGHTWRAP_TEST_FAIL=create=2,write=2,rename=1,replace=1,read=2,"
                           "delete=1,bogus=1,write=x"},
                          output);
    EXPECT_EQ(status, 0) << output;
    // In order: create and first write pass, then second write, second create and first rename
    // fail (00111). The second rename passes, the replace fails, open and first read pass (0100),
    // and the second read and first delete fail before the last delete passes (110).
    EXPECT_NE(output.find("results=001110100110"), std::string::npos) << output;
    // The refused calls changed nothing.
    EXPECT_FALSE(tree.exists("TWO.TXT"));
    EXPECT_FALSE(tree.exists("FOUR.TXT"));
    // ONE.TXT became THREE.TXT by the second rename, and the second delete removed that, so
    // neither name is left.
    EXPECT_FALSE(tree.exists("THREE.TXT"));
    EXPECT_FALSE(tree.exists("ONE.TXT"));
}

}  // namespace
