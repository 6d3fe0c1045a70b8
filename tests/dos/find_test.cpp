#include "dos/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alias_collision.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/names.h"
#include "temp_tree.h"

namespace {

std::vector<std::string> find_all(const char* pattern) {
    std::vector<std::string> names;
    dos::FindData data;
    for (int result = dos::find_first(pattern, data); result == 0; result = dos::find_next(data)) {
        names.push_back(data.name);
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(Find, NormalFilesOnly) {
    TempTree tree;
    tree.write("plain.txt", "p");
    tree.write("LOCKED.TXT", "l");
    tree.write(".hidden", "h");
    tree.write(".HID.TXT", "h");
    tree.make_dirs("SUBDIR.TXT");
    ASSERT_EQ(mkfifo(tree.path("FIFO.TXT").c_str(), 0644), 0);
    ASSERT_EQ(symlink("plain.txt", tree.path("LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink("missing", tree.path("DANGLING.TXT").c_str()), 0);
    chmod(tree.path("LOCKED.TXT").c_str(), 0444);
    tree.mount();
    EXPECT_EQ(find_all("*.*"), (Names{"LINK.TXT", "LOCKED.TXT", "plain.txt"}));

    dos::FindData data;
    ASSERT_EQ(dos::find_first("LOCKED.TXT", data), 0);
    EXPECT_EQ(data.attributes, dos::attr_read_only | dos::attr_archive);
    EXPECT_EQ(data.size, 1u);
    ASSERT_EQ(dos::find_first("PLAIN.TXT", data), 0);
    EXPECT_EQ(std::string(data.name), "plain.txt");
    EXPECT_EQ(data.attributes, dos::attr_archive);
}

TEST(Find, PatternsOnTheDosView) {
    TempTree tree;
    for (const char* name :
         {"README.TXT", "notes.txt", "Makefile", "a.c", "ab.c", "Long File Name.text",
          "archive.tar.gz", "GAME.ZIP", "résumé.txt", "日.txt"}) {
        tree.write(std::string("SUB/") + name, name);
    }
    tree.mount();
    const std::string long_name = dos::alias_of("Long File Name.text", 0);  // LON~....TEX
    const std::string archive = dos::alias_of("archive.tar.gz", 0);
    const std::string kanji = dos::alias_of("日.txt", 0);  // _~....TXT
    struct Case {
        std::string pattern;  // CP437, as a DOS program gives it
        Names names;          // in byte order of the host names
    };
    const Case cases[] = {
        {"SUB\\*.*",
         {"GAME.ZIP", long_name, "Makefile", "README.TXT", "a.c", "ab.c", archive, "notes.txt",
          "r\x82sum\x82.txt", kanji}},
        {"SUB\\*", {"Makefile"}},
        {"SUB\\*.TXT", {"README.TXT", "notes.txt", "r\x82sum\x82.txt", kanji}},
        {"sub\\*.tex", {long_name}},   // matched against the alias, not the host name
        {"SUB\\*.text", {long_name}},  // the pattern is cut to 8.3 too
        {"SUB\\?.C", {"a.c"}},
        {"SUB\\??.C", {"a.c", "ab.c"}},
        {"C:\\SUB\\GAME.ZIP", {"GAME.ZIP"}},
        {"SUB\\" + long_name, {long_name}},
        {"SUB\\R\x90SUM\x90.TXT", {"r\x82sum\x82.txt"}},  // É is the capital of é
        {"SUB\\R?SUM?.TXT", {"r\x82sum\x82.txt"}},
        {"SUB\\RESUME.TXT", {}},
        {"SUB\\résumé.txt", {}},  // UTF-8 bytes are other CP437 characters
        {"SUB\\*.DOC", {}},
        {"NOSUCH\\*.*", {}},
        {"SUB\\", {}},
        {"D:\\*.*", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(find_all(c.pattern.c_str()), c.names) << c.pattern;

    // Relative to the current directory of the drive named.
    ASSERT_EQ(dos::change_dir("SUB"), 0);
    EXPECT_EQ(find_all("*.ZIP"), (Names{"GAME.ZIP"}));
    EXPECT_EQ(find_all("C:*.ZIP"), (Names{"GAME.ZIP"}));
    EXPECT_EQ(find_all("..\\SUB\\*.ZIP"), (Names{"GAME.ZIP"}));
    EXPECT_EQ(find_all("\\*.*"), Names{});
}

TEST(Find, SnapshotTakenAtFindFirst) {
    TempTree tree;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) tree.write(name, name);
    tree.mount();
    dos::FindData data;
    ASSERT_EQ(dos::find_first("*.TXT", data), 0);
    EXPECT_EQ(std::string(data.name), "A.TXT");
    // Changes after find first: B goes, C becomes a directory, E arrives.
    ASSERT_EQ(dos::delete_file("B.TXT"), 0);
    ASSERT_EQ(dos::delete_file("C.TXT"), 0);
    ASSERT_EQ(dos::make_dir("C.TXT"), 0);
    tree.write("E.TXT", "e");
    Names rest;
    while (dos::find_next(data) == 0) rest.push_back(data.name);
    EXPECT_EQ(rest, (Names{"D.TXT"}));
    EXPECT_EQ(dos::find_next(data), 1);  // stays at the end
}

// Deleting each file as it is found, as the walk does in move mode, changes
// no alias of the others: every file of a family is found, under the alias it
// has alone.
TEST(Find, DeletingFoundFilesOfAFamilyFindsThemAll) {
    TempTree tree;
    const Names hosts = {"longname1.txt", "longname2.txt", "longname3.txt", "short.txt"};
    for (const auto& name : hosts) tree.write(name, name);
    tree.mount();
    dos::FindData data;
    Names found;
    for (int result = dos::find_first("*.TXT", data); result == 0; result = dos::find_next(data)) {
        found.push_back(data.name);
        std::string host;
        ASSERT_EQ(dos::resolve_path(data.name, dos::Lookup::existing, host), 0);
        EXPECT_EQ(host, tree.path(data.snapshot[data.next_index - 1]));
        ASSERT_EQ(dos::delete_file(data.name), 0);
    }
    EXPECT_EQ(found, (Names{dos::alias_of("longname1.txt", 0), dos::alias_of("longname2.txt", 0),
                            dos::alias_of("longname3.txt", 0), "short.txt"}));
    for (const auto& name : hosts) EXPECT_FALSE(tree.exists(name)) << name;
}

// The rare case where an alias does depend on a sibling: two names whose
// first choices meet. When the first goes during a search, the second takes
// the shared alias back; the search gives it under that name, the one that
// leads to it now, and never names a file by an alias that has moved.
TEST(Find, AFoundNameAlwaysLeadsToTheFoundFile) {
    auto [first, second] = colliding_names();
    TempTree tree;
    tree.write(first, "first");
    tree.write(second, "second");
    tree.mount();
    dos::FindData data;
    ASSERT_EQ(dos::find_first("*.TXT", data), 0);
    EXPECT_EQ(std::string(data.name), dos::alias_of(first, 0));
    EXPECT_EQ(data.snapshot_names[1], dos::alias_of(second, 1));
    ASSERT_EQ(dos::delete_file(data.name), 0);
    ASSERT_EQ(dos::find_next(data), 0);
    EXPECT_EQ(std::string(data.name), dos::alias_of(first, 0));
    std::string host;
    ASSERT_EQ(dos::resolve_path(data.name, dos::Lookup::existing, host), 0);
    EXPECT_EQ(host, tree.path(second));
    EXPECT_EQ(dos::find_next(data), 1);
}

TEST(Find, DateTimeAndSize) {
    TempTree tree;
    tree.write("DATA.BIN", std::string(1234, 'x'));
    tree.mount();
    dos::FileHandle handle;
    ASSERT_EQ(dos::open_file("DATA.BIN", dos::OpenMode::read, handle), 0);
    const uint16_t date = static_cast<uint16_t>((44 << 9) | (5 << 5) | 17);  // 2024-05-17
    const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | 15);  // 13:45:30
    ASSERT_EQ(dos::set_file_time(handle, date, time), 0);
    dos::close_file(handle);
    dos::FindData data;
    ASSERT_EQ(dos::find_first("*.BIN", data), 0);
    EXPECT_EQ(data.date, date);
    EXPECT_EQ(data.time, time);
    EXPECT_EQ(data.size, 1234u);
}

}  // namespace
