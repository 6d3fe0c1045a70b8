// split_path and make_path.
#include "dos/path_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A null `path` is a valid input here and expects four empty strings, the same as an empty path.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* dir;
    const char* fname;
    const char* ext;
};

TEST(SplitPath, SplitsIntoFourPartsAndCutsSilently) {
    const std::string long_dir = "\\" + std::string(139, 'D') + "\\";
    const std::string long_path = long_dir + "F.TXT";
    // The extension starts at the last dot and its limit of 4 includes that dot, so
    // "ABCDEFGHIJ.TEXT" gives "ABCDEFGH" and ".TEX". A colon marks a drive only as the second
    // character: ":A.B" keeps it in the base name.
    const SplitCase cases[] = {
        {"C:\\WORK\\ARCHIVE.ZIP", "C:", "\\WORK\\", "ARCHIVE", ".ZIP"},
        {"c:foo", "c:", "", "foo", ""},
        {"A:", "A:", "", "", ""},
        {"X", "", "", "X", ""},
        {"", "", "", "", ""},
        {nullptr, "", "", "", ""},
        {"\\", "", "\\", "", ""},
        {"SUB\\", "", "SUB\\", "", ""},
        // A dot in the directory part does not start the extension; either
        // separator ends the directory.
        {"DIR.X/SUB\\NAME", "", "DIR.X/SUB\\", "NAME", ""},
        {"ABCDEFGHIJ.TEXT", "", "", "ABCDEFGH", ".TEX"},
        {"ARCHIVE.ZIPPED", "", "", "ARCHIVE", ".ZIP"},
        {"A.B.ZIP", "", "", "A.B", ".ZIP"},
        {"A..ZIP", "", "", "A.", ".ZIP"},
        {"..ZIP", "", "", ".", ".ZIP"},
        {"FOO.", "", "", "FOO", "."},
        {".ZIP", "", "", "", ".ZIP"},
        {":A.B", "", "", ":A", ".B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        PathParts parts;
        // Filling the parts with 'x' makes a field that split_path leaves unwritten, or without
        // its terminator, fail the comparisons below.
        std::memset(&parts, 'x', sizeof parts);
        split_path(c.path, parts);
        EXPECT_STREQ(parts.drive, c.drive);
        EXPECT_STREQ(parts.dir, c.dir);
        EXPECT_STREQ(parts.fname, c.fname);
        EXPECT_STREQ(parts.ext, c.ext);
    }

    PathParts parts;
    split_path(long_path.c_str(), parts);
    // Of the directory's 141 characters the first 129 stay, a backslash and 128 D's, so the
    // closing backslash is lost. The name and extension are still taken from after it.
    EXPECT_EQ(std::string(parts.dir), long_dir.substr(0, 129));
    EXPECT_STREQ(parts.fname, "F");
    EXPECT_STREQ(parts.ext, ".TXT");
}

struct MakeCase {
    const char* drive;
    const char* dir;
    const char* fname;
    const char* ext;
    const char* path;
};

TEST(MakePath, JoinsThePartsAddingOnlyMissingSeparators) {
    // An empty directory or extension gets no separator, while a lone drive letter gets its colon.
    const MakeCase cases[] = {
        {"C:", "\\WORK", "A", "ZIP", "C:\\WORK\\A.ZIP"},
        {"C:", "\\WORK\\", "A", ".ZIP", "C:\\WORK\\A.ZIP"},
        {"D:", "SUB/", "x", "", "D:SUB/x"},
        {"C:", "\\", "*", ".*", "C:\\*.*"},
        {"", "", "A", ".TXT", "A.TXT"},
        {"c", "", "f", ".", "c:f."},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Left uninitialised, so the row of empty parts passes only if make_path writes the
        // terminator itself.
        char out[path_size];
        make_path(out, c.drive, c.dir, c.fname, c.ext);
        EXPECT_STREQ(out, c.path);
    }
}

TEST(MakePath, NeverWritesPastTheFullPathBuffer) {
    // The longest parts: a directory of 129 characters with no separator at
    // its end, a base name of 8 and an extension of 4.
    const std::string dir(129, 'D');
    // The 8 extra bytes are a guard zone that must keep its '#' fill.
    char out[path_size + 8];
    std::memset(out, '#', sizeof out);
    make_path(out, "C:", dir.c_str(), "combined", ".zip");
    // 2 + 129 + 1 added backslash + 8 + 4 = 144 characters, which fill the buffer exactly once the
    // terminator is counted.
    EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(path_size - 1));
    EXPECT_EQ(std::string(out, 3), "C:D");
    for (std::size_t i = path_size; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
}

}  // namespace
