// pkzip.exe and pkzip09.exe from outside: the trial run the optimiser relies
// on, the entry fields, replacement in place, and every bad input with its
// exit code and no archive left half-written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "archiver_harness.h"
#include "dos/files.h"
#include "dos/names.h"
#include "testdata.h"
#include "ziprecords/directory.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/records.h"

namespace {

namespace fs = std::filesystem;
using harness::run_archiver;
using harness::run_host;
using harness::WorkDir;

// The DOS date and time of a file as the host layer gives them.
void dos_time_of(const std::string& dos_path, uint16_t& date, uint16_t& time) {
    // ASSERT macros need a function that returns void, so the results come back through the
    // reference parameters. A failed check leaves this helper, not the test that called it.
    dos::FileHandle handle;
    ASSERT_EQ(dos::open_file(dos_path.c_str(), dos::OpenMode::read, handle), 0);
    ASSERT_EQ(dos::get_file_time(handle, date, time), 0);
    dos::close_file(handle);
}

// Each program and method packs one text file named in a list file. The central header is then
// checked field by field, and the archive is tested by pkunzip.exe and, where the method allows,
// by the host's unzip.
TEST(PkzipTrialRun, WritesTheOneNamedFileWithTheFieldsOfItsProgram) {
    struct Case {
        const char* program;
        const char* method_option;
        uint16_t method;
        // The expected value depends on the program, not the method: 11 for pkzip.exe and 10 for
        // pkzip09.exe. The version needed to extract is 10 for both.
        uint16_t made_by;
    };
    // The -eaN options map to method N + 1, so -ea1 gives 2 and -ea4 gives 5. The last row passes
    // no method option and must end up with the same method 6 as -ex.
    const Case cases[] = {
        {"pkzip.exe", "-ex", 6, 11}, {"pkzip.exe", "-es", 1, 11}, {"pkzip09.exe", "-ea1", 2, 10},
        {"pkzip09.exe", "-ea4", 5, 10}, {"pkzip.exe", "", 6, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.method_option);
        WorkDir dir;
        fs::create_directory(dir / "src");
        harness::write_bytes(dir / "src/Readme.txt", harness::english_text(20000));
        // The drive C: stands for the work directory, so this path names src/Readme.txt inside it.
        // The entry is still expected as plain Readme.txt, without the folder.
        harness::write_text(dir / "trialrun.002", "C:\\src\\Readme.txt\r\n");
        // The extra option is empty: two blanks in a row in the tail.
        auto r = run_archiver(c.program, std::string(" -a  ") + c.method_option + " trialrun @trialrun.002");
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("Creating ZIP: TRIALRUN.ZIP"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("  Adding: Readme.txt"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(", done."), std::string::npos) << r.output;
        auto headers = harness::central_headers(dir / "trialrun.zip");
        // This has to stop the test on a wrong count, because the next line takes a reference to
        // the first header.
        ASSERT_EQ(headers.size(), 1u);
        const auto& h = headers[0];
        EXPECT_EQ(h.name, "Readme.txt");
        EXPECT_EQ(h.method, c.method);
        EXPECT_EQ(h.version_made_by, c.made_by);
        EXPECT_EQ(h.version_needed, 10);
        EXPECT_EQ(h.internal_attributes & 1, 1) << "text";
        EXPECT_EQ(h.uncompressed_size, 20000u);
        uint16_t date, time;
        dos_time_of("C:\\src\\Readme.txt", date, time);
        EXPECT_EQ(h.date, date);
        EXPECT_EQ(h.time, time);
        // For imploded entries, bits 1 and 2 of the flags tell the extractor the window size and
        // the number of trees. The value 6 has both set and 0 has neither; a mixture, 2 or 4, is
        // not accepted. The other methods here leave the flags at 0.
        if (c.method == 6) {
            EXPECT_TRUE(h.flags == 0 || h.flags == 6) << h.flags;
        } else {
            EXPECT_EQ(h.flags, 0);
        }
        // Only the archive and our own files remain: no work files.
        EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"src", "trialrun.002", "trialrun.zip"}));
        auto check = run_archiver("pkunzip.exe", " -t trialrun.zip");
        EXPECT_EQ(check.code, 0) << check.output;
        // Reduced entries, methods 2 to 5, are tested by pkunzip.exe alone.
        if (c.method == 6 || c.method == 1) {
            EXPECT_EQ(run_host("/usr/bin/unzip", " -t trialrun.zip").code, 0);
        }
    }
}

TEST(PkzipTrialRun, BinaryFileHasNoTextBitAndAttributesAreKept) {
    WorkDir dir;
    harness::write_bytes(dir / "DATA.BIN", harness::random_bytes(3000, 7));
    // Taking away all three write permissions is what makes the host layer report the DOS
    // read-only attribute, which the entry's external attributes must then carry.
    fs::permissions(dir / "DATA.BIN", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto r = run_archiver("pkzip.exe", " -a -es out DATA.BIN");
    ASSERT_EQ(r.code, 0) << r.output;
    auto headers = harness::central_headers(dir / "out.zip");
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].internal_attributes & 1, 0);
    EXPECT_EQ(headers[0].external_attributes & dos::attr_read_only, dos::attr_read_only);
}

// Entries carry the DOS name of the file, CP437 and without the UTF-8 flag,
// as a DOS archiver writes them.
// Where the entry's name is not the host name (an alias) or holds a
// character beyond ASCII, both headers carry the host name in a Unicode Path
// field for today's extractors; a name that is the host's own gets none.
TEST(PkzipTrialRun, AFileIsEnteredUnderItsDosName) {
    // Each row gives a host file, the command line argument that must find it, and the name and
    // Unicode Path field expected in the headers.
    struct Case {
        const char* host_name;
        const char* argument;  // CP437, as a DOS command line holds it
        std::string entry_name;
        bool host_name_field;
    };
    // Matching works on the DOS name and ignores case: *.HTM finds cp.html through its alias, and
    // \x90 (capital É in CP437) finds the small é, which is entered as \x82. A hex escape swallows
    // each hex digit that follows it, so a letter from A to F must not come directly after one.
    // The last row's lone \xe9 is not valid UTF-8, so there is no host name that the field could
    // hold.
    const Case cases[] = {
        {"cp.html", "cp.html", dos::alias_of("cp.html", 0), true},
        {"cp.html", "*.HTM", dos::alias_of("cp.html", 0), true},
        {"résumé.txt", "R\x90SUM\x90.TXT", "r\x82sum\x82.txt", true},
        {"résumé.txt", "*.*", "r\x82sum\x82.txt", true},
        {"日本語.txt", "*.TXT", dos::alias_of("日本語.txt", 0), true},
        {"readme.txt", "README.TXT", "readme.txt", false},
        {"FIELDS.C", "*.c", "FIELDS.C", false},
        {"caf\xe9 latin.txt", "*.txt", dos::alias_of("caf\xe9 latin.txt", 0), false},  // no UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_name);
        WorkDir dir;
        harness::write_bytes(dir / c.host_name, harness::english_text(500));
        auto r = run_archiver("pkzip.exe", std::string(" -a -ex x.zip ") + c.argument);
        ASSERT_EQ(r.code, 0) << r.output;
        auto headers = harness::central_headers(dir / "x.zip");
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].name, c.entry_name);
        // 0x0800 is bit 11, the flag that declares a name to be UTF-8. It must stay clear because
        // the name is in CP437.
        EXPECT_EQ(headers[0].flags & 0x0800, 0);
        // The block is built from both names because the field ties the UTF-8 name to the header
        // name it replaces. Where no field is due, the extra data must be entirely empty.
        const std::string field =
            c.host_name_field ? zip::unicode_path_block(c.entry_name, c.host_name) : "";
        EXPECT_EQ(headers[0].extra, field);
        // The local header carries the same field.
        std::vector<uint8_t> bytes = harness::read_bytes(dir / "x.zip");
        // The archive's first local header starts at byte 0. Its name length is at offset 26, its
        // extra length at 28, and the name begins after the fixed 30 bytes. For readme.txt, 10
        // bytes long, the extra data would start at byte 40.
        const std::size_t name_length = zip::get_u16(bytes.data() + 26);
        const std::size_t extra_length = zip::get_u16(bytes.data() + 28);
        EXPECT_EQ(std::string(bytes.begin() + 30 + static_cast<long>(name_length),
                              bytes.begin() + 30 + static_cast<long>(name_length + extra_length)),
                  field);
    }
}

// Programs started at once that write ZIPs into one folder each make their
// work files under names of their own.
TEST(PkzipAdd, ProgramsWritingIntoOneFolderAtOnceNeverShareAWorkFile) {
    WorkDir dir;
    // The script runs five rounds of six background programs. The wait at the end of each round
    // keeps rounds apart, so the six of one round compete with each other, and from the second
    // round on each program updates the archive it made before.
    std::string script = "unset TIGHTWRAP_DRIVES; cd '" + dir.path() + "'; for round in 1 2 3 4 5; do ";
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        harness::write_bytes(dir / ("F" + n + ".TXT"), harness::english_text(20000 + 100 * static_cast<std::size_t>(i)));
        // Even numbers run pkzip.exe and odd ones pkzip09.exe, so two different programs compete
        // for work file names as well. The quote after .exe closes the one that the script opens
        // before the folder, which leaves the options outside the quoted path.
        const char* program = i % 2 == 0 ? "pkzip.exe' -a -ex" : "pkzip09.exe' -a -ea4";
        script += "('" + std::string(TIGHTWRAP_BIN_DIR) + "/" + program + " Z" + n + ".ZIP F" + n +
                  ".TXT >/dev/null 2>&1; echo $? >> code" + n + ") & ";
    }
    script += "wait; done";
    // The shell's own status comes from wait and says nothing about the background programs. Their
    // exit codes are therefore appended to code0 to code5, one file for each program, so that the
    // writers do not mix.
    ASSERT_EQ(std::system(script.c_str()), 0);
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        std::ifstream codes(dir / ("code" + n));
        std::string code;
        int runs = 0;
        while (std::getline(codes, code)) {
            EXPECT_EQ(code, "0") << n;
            ++runs;
        }
        // The count matters too: a missing code file would give no lines, and so no mismatch in
        // the loop above.
        EXPECT_EQ(runs, 5) << n;
        auto headers = harness::central_headers(dir / ("Z" + n + ".ZIP"));
        // Five runs with the same file must leave one entry, since the later rounds replace it
        // instead of adding another.
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].name, "F" + n + ".TXT");
    }
    // With a start position of 0, rfind can match only at the beginning, so this tests for the
    // prefix PKZ. The archives are named Z0.ZIP to Z5.ZIP and do not collide with it.
    for (const std::string& name : harness::list_dir(dir.path()))
        EXPECT_NE(name.rfind("PKZ", 0), 0u) << name << " left behind";
}

// A gzip file (already compressed data) of a corpus text.
std::vector<uint8_t> gzip_of_corpus_file(const std::string& name) {
    std::vector<uint8_t> text = harness::read_bytes(testdata::file("corpus/canterbury/" + name));
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own. EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer is sized for the worst case after the stream is set up, so a single deflate call
    // with Z_FINISH can reach the end of the stream.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
    z.next_in = text.data();
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer is cut to the bytes really written; the unused rest would otherwise count as part
    // of the gzip file.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The "Adding" lines of an output, in order.
std::vector<std::string> adding_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line =
            output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("  Adding: ", 0) == 0) {
            lines.push_back(line);
        }
        // A last line without a newline is still examined: its end is npos, and moving start to
        // the size of the output ends the loop.
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// What a console shows of an output: each backspace moves one column back
// (never before the line's start) and later characters cover earlier ones.
std::string as_shown_on_console(const std::string& output) {
    // For example, "(5%)" followed by three backspaces and "12%)" puts the column at 1, overwrites
    // "5%)" with "12%" and appends ")", which gives "(12%)".
    std::string shown;
    std::string line;
    std::size_t column = 0;
    for (char c : output) {
        if (c == '\n') {
            // A newline keeps the whole line, including characters to the right of the current
            // column, because moving back does not erase anything.
            shown += line + "\n";
            line.clear();
            column = 0;
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
        } else {
            // The column never exceeds the length of the line, so a character either covers an
            // existing one or is appended directly at its end.
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    return shown + line;
}

// One way of running a packer: the program, the options put into its command tail as they stand,
// and the word it shows while it compresses.
struct MethodRun {
    const char* program;
    const char* options;
    const char* verb;
};
const MethodRun every_method[] = {
    {"pkzip.exe", "-ex", "Imploding"},   {"pkzip.exe", "-es", "Shrinking"},
    {"pkzip09.exe", "-ea1", "Reducing"}, {"pkzip09.exe", "-ea2", "Reducing"},
    {"pkzip09.exe", "-ea3", "Reducing"}, {"pkzip09.exe", "-ea4", "Reducing"},
    {"pkzip2.exe", "-ex", "Deflating"},
};

// Random bytes, a gzip file, one byte and an empty file: no method makes
// them smaller, so each is stored as it is, and the archive is exactly as
// large as one of stored entries.
TEST(PkzipStore, WhatTheMethodDoesNotMakeSmallerIsStoredAsItIs) {
    // The order here is also the order of the names on the command line, so that index i means the
    // same file in the inputs, in the stored entries and in the archive's headers.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
        {"RANDOM.DAT", harness::random_bytes(60000, 11)},
        {"ALICE29.GZ", gzip_of_corpus_file("alice29.txt")},
        {"ONE.DAT", {'x'}},
        {"EMPTY.DAT", {}},
    };
    for (const MethodRun& m : every_method) {
        SCOPED_TRACE(std::string(m.program) + " " + m.options);
        WorkDir dir;
        std::vector<harness::HandEntry> stored;
        for (const auto& [name, bytes] : inputs) {
            harness::write_bytes(dir / name, bytes);
            stored.push_back(harness::stored_entry(name, bytes));
        }
        auto r = run_archiver(m.program, std::string(" -a ") + m.options +
                                             " st RANDOM.DAT ALICE29.GZ ONE.DAT EMPTY.DAT");
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(adding_lines(r.output),
                  (std::vector<std::string>{"  Adding: RANDOM.DAT  Storing (0%), done.",
                                            "  Adding: ALICE29.GZ  Storing (0%), done.",
                                            "  Adding: ONE.DAT  Storing (0%), done.",
                                            "  Adding: EMPTY.DAT  Storing (0%), done."}));
        auto headers = harness::central_headers(dir / "st.zip");
        ASSERT_EQ(headers.size(), inputs.size());
        for (std::size_t i = 0; i < headers.size(); ++i) {
            EXPECT_EQ(headers[i].method, 0) << headers[i].name;
            EXPECT_EQ(headers[i].flags, 0) << headers[i].name;
            EXPECT_EQ(headers[i].version_needed, 10) << headers[i].name;
            // Both sizes are compared with the original length, since a stored entry takes exactly
            // as many bytes as its file.
            EXPECT_EQ(headers[i].compressed_size, stored[i].uncompressed_size) << headers[i].name;
            EXPECT_EQ(headers[i].uncompressed_size, stored[i].uncompressed_size) << headers[i].name;
            EXPECT_EQ(headers[i].crc32, stored[i].crc32) << headers[i].name;
        }
        // The total size also shows what the header fields do not: no remains of the discarded
        // compressed stream between the entries, and no additional header data.
        EXPECT_EQ(harness::read_bytes(dir / "st.zip").size(),
                  harness::build_archive(stored).size());
        EXPECT_EQ(run_archiver("pkunzip.exe", " -t st.zip").code, 0);
        EXPECT_EQ(run_host("/usr/bin/unzip", " -tq st.zip").code, 0);
        EXPECT_EQ(run_host("/usr/bin/7zz", " t st.zip").code, 0);
    }
}

// A stream that loses only after much of it has gone to the work file: the
// file's bytes take its place, and the entries after it stay sound.
TEST(PkzipStore, AStreamThatLosesLateMakesWayForTheFileAndTheNextEntries) {
    WorkDir dir;
    // 3 << 20 is 3145728 bytes of noise, enough that much of the stream is written before the
    // outcome is known. The text after it does shrink, so its entry shows whether writing went on
    // at the right place.
    auto noise = harness::random_bytes(3 << 20, 5);
    auto text = harness::english_text(100000);
    harness::write_bytes(dir / "NOISE.DAT", noise);
    harness::write_bytes(dir / "TEXT.TXT", text);
    auto r = run_archiver("pkzip.exe", " -a -ex late NOISE.DAT TEXT.TXT");
    ASSERT_EQ(r.code, 0) << r.output;
    auto headers = harness::central_headers(dir / "late.zip");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].method, 0);
    EXPECT_EQ(headers[0].compressed_size, noise.size());
    EXPECT_EQ(headers[1].method, 6);
    EXPECT_EQ(run_host("/usr/bin/unzip", " -tq late.zip").code, 0);
    fs::create_directory(dir / "out");
    // The programs work in the current directory, so this makes pkunzip.exe extract into out,
    // apart from the originals. The archive is then named by its full path on C:, which is still
    // the work directory.
    fs::current_path(dir / "out");
    ASSERT_EQ(run_archiver("pkunzip.exe", " C:\\late.zip").code, 0);
    fs::current_path(dir.path());
    EXPECT_EQ(harness::read_bytes(dir / "out/NOISE.DAT"), noise);
    EXPECT_EQ(harness::read_bytes(dir / "out/TEXT.TXT"), text);
}

// The file cannot be read again for storing: the run fails as for any read
// failure, and nothing is left behind.
TEST(PkzipStore, AFileThatCannotBeReadAgainFailsTheRun) {
    // Implode reads a short file and its end once (reads 1 and 2); reads 3
    // and 4 are those of the pass that stores it.
    for (const char* fail : {"read=3", "read=4"}) {
        // The value names the operation and which call of it is to fail, so read=3 lets two reads
        // succeed first.
        SCOPED_TRACE(fail);
        WorkDir dir;
        harness::write_bytes(dir / "RANDOM.DAT", harness::random_bytes(5000, 3));
        auto before = harness::list_dir(dir.path());
        // The child process inherits the variable. It is cleared straight after the run, so that
        // programs started later are not affected.
        setenv("TIGHTWRAP_TEST_FAIL", fail, 1);
        auto r = run_archiver("pkzip.exe", " -a -ex bad RANDOM.DAT");
        unsetenv("TIGHTWRAP_TEST_FAIL");
        EXPECT_EQ(r.code, 1) << r.output;
        // By then the method's verb is already on the screen. The message must begin on a new line
        // instead of running on behind it.
        EXPECT_NE(r.output.find("  Adding: RANDOM.DAT  Imploding\nFile cannot be read: RANDOM.DAT"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(harness::list_dir(dir.path()), before);
    }
}

// In a pipe or a file each file gets one line with its final figure; on a
// console the figure counts up in place, and what the console shows at the
// end is that same line. The archive does not depend on it.
TEST(PkzipScreenLine, APipeGetsTheFinalPercentageAloneAConsoleSeesItCountUp) {
    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
        // True where the line must say Storing with 0% instead of the method's verb and a figure.
        bool stored;
    };
    const Input inputs[] = {
        {"BIG.TXT", harness::english_text(1500000), false},  // read in several pieces
        {"EMPTY.DAT", {}, true},
        {"RANDOM.DAT", harness::random_bytes(20000, 9), true},
    };
    const MethodRun methods[] = {
        {"pkzip.exe", "-ex", "Imploding"},
        {"pkzip.exe", "-es", "Shrinking"},
        {"pkzip09.exe", "-ea4 -eb1", "Reducing"},
    };
    for (const MethodRun& m : methods) {
        for (const Input& input : inputs) {
            SCOPED_TRACE(std::string(m.program) + " " + m.options + " " + input.name);
            WorkDir dir;
            harness::write_bytes(dir / input.name, input.bytes);
            auto plain =
                run_archiver(m.program, std::string(" -a ") + m.options + " plain " + input.name);
            // The last argument asks for a console in place of a pipe. The two runs write to
            // different archives, so that both remain for the comparison at the end.
            auto console = run_archiver(
                m.program, std::string(" -a ") + m.options + " console " + input.name, true);
            ASSERT_EQ(plain.code, 0) << plain.output;
            ASSERT_EQ(console.code, 0) << console.output;

            EXPECT_EQ(plain.output.find('\b'), std::string::npos) << plain.output;
            auto lines = adding_lines(plain.output);
            ASSERT_EQ(lines.size(), 1u) << plain.output;
            const std::string head = std::string("  Adding: ") + input.name + "  ";
            if (input.stored) {
                EXPECT_EQ(lines[0], head + "Storing (0%), done.");
            } else {
                std::smatch figure;
                // This must be an ASSERT, because the captured figure is converted to a number
                // next. The match also refers to the text of lines[0], which has to stay unchanged
                // while the figure is in use.
                ASSERT_TRUE(std::regex_match(
                    lines[0], figure, std::regex(head + m.verb + " \\(([0-9]+)%\\), done\\.")))
                    << lines[0];
                EXPECT_GT(std::stoi(figure[1]), 0) << lines[0];
                EXPECT_LT(std::stoi(figure[1]), 100) << lines[0];
            }

            const std::string shown = as_shown_on_console(console.output);
            std::string expected = plain.output;
            // The outputs may differ in the archive's name and nowhere else. The 9 is the length
            // of PLAIN.ZIP.
            expected.replace(expected.find("PLAIN.ZIP"), 9, "CONSOLE.ZIP");
            EXPECT_EQ(shown, expected);
            // The limit is 1048576 bytes, which only BIG.TXT with its 1500000 exceeds.
            if (input.bytes.size() > (1u << 20)) {
                // At least two figures shown before the final one.
                std::size_t counted = 0;
                // A backspace directly after "%)" marks a figure that is about to be overwritten.
                // The final figure is followed by ", done." and is therefore not counted.
                for (std::size_t at = console.output.find("%)\b"); at != std::string::npos;
                     at = console.output.find("%)\b", at + 1)) {
                    ++counted;
                }
                EXPECT_GE(counted, 2u) << console.output;
            }
            auto plain_zip = harness::read_bytes(dir / "plain.zip");
            EXPECT_EQ(harness::read_bytes(dir / "console.zip"), plain_zip);
        }
    }
}

// Both times are read through the same host layer call, so the coarser DOS time is rounded alike
// on both sides and can be compared exactly.
TEST(PkzipStamp, DashOGivesTheArchiveItsNewestEntrysDateAndTime) {
    WorkDir dir;
    harness::write_text(dir / "OLD.TXT", "old file\r\n");
    harness::write_text(dir / "NEW.TXT", "new file\r\n");
    // The files are 400 and 30 days old, far enough from each other and from today that the three
    // DOS dates differ.
    fs::last_write_time(dir / "OLD.TXT", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    fs::last_write_time(dir / "NEW.TXT", fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    ASSERT_EQ(run_archiver("pkzip.exe", " -a -o -ex a.zip OLD.TXT NEW.TXT").code, 0);
    uint16_t zip_date, zip_time, new_date, new_time;
    dos_time_of("a.zip", zip_date, zip_time);
    dos_time_of("NEW.TXT", new_date, new_time);
    EXPECT_EQ(zip_date, new_date);
    EXPECT_EQ(zip_time, new_time);
    // Without -o the archive is as new as its writing.
    ASSERT_EQ(run_archiver("pkzip.exe", " -a -ex b.zip OLD.TXT").code, 0);
    dos_time_of("b.zip", zip_date, zip_time);
    // The date alone is enough here: the archive bears the day of this run, and NEW.TXT is 30 days
    // older.
    EXPECT_NE(zip_date, new_date);
}

TEST(PkzipAdd, ReplacesAnEntryOfTheSameNameInPlaceAndKeepsTheOthersInOrder) {
    WorkDir dir;
    // Texts long enough for each method to make them smaller.
    auto text = [](const std::string& head, std::size_t bytes) {
        std::vector<uint8_t> body = harness::english_text(bytes);
        body.insert(body.begin(), head.begin(), head.end());
        return body;
    };
    harness::write_bytes(dir / "A.TXT", text("first A\r\n", 2000));
    harness::write_bytes(dir / "B.TXT", text("first B\r\n", 2000));
    harness::write_bytes(dir / "C.TXT", text("first C\r\n", 2000));
    // The first run shrinks and the second implodes, so the method in each header tells a kept
    // entry (1) from a rewritten one (6).
    ASSERT_EQ(run_archiver("pkzip.exe", " -a -es z.zip A.TXT B.TXT C.TXT").code, 0);
    harness::write_bytes(dir / "B.TXT", text("second B, a longer one\r\n", 3000));
    harness::write_bytes(dir / "D.TXT", text("new D\r\n", 1000));
    auto r = run_archiver("pkzip.exe", " -a -ex z.zip B.TXT D.TXT");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Updating ZIP: Z.ZIP"), std::string::npos) << r.output;
    auto headers = harness::central_headers(dir / "z.zip");
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].name, "A.TXT");
    // B.TXT keeps its second place although it is now longer and compressed differently, and the
    // new D.TXT goes to the end.
    EXPECT_EQ(headers[1].name, "B.TXT");
    EXPECT_EQ(headers[1].method, 6);
    EXPECT_EQ(headers[2].name, "C.TXT");
    EXPECT_EQ(headers[3].name, "D.TXT");
    EXPECT_EQ(headers[0].method, 1);
    fs::create_directory(dir / "out");
    fs::current_path(dir / "out");
    ASSERT_EQ(run_host("/usr/bin/unzip", " -q ../z.zip").code, 0);
    // The file on disk is the second version by now, so a match shows that the old entry's data
    // was really replaced.
    EXPECT_EQ(harness::read_bytes(dir / "out/B.TXT"), harness::read_bytes(dir / "B.TXT"));
    EXPECT_EQ(harness::read_bytes(dir / "out/A.TXT"), harness::read_bytes(dir / "A.TXT"));
    EXPECT_EQ(run_host("/usr/bin/7zz", " t ../z.zip").code, 0);
}

TEST(PkzipAdd, WildcardsAddEveryMatchingFileButTheZipItself) {
    WorkDir dir;
    fs::create_directory(dir / "sub");
    harness::write_text(dir / "sub/ONE.TXT", "one\r\n");
    harness::write_text(dir / "sub/two.txt", "two\r\n");
    harness::write_text(dir / "sub/THREE.DOC", "three\r\n");
    auto r = run_archiver("pkzip.exe", " -a -es sub\\ALL sub\\*.*");
    ASSERT_EQ(r.code, 0) << r.output;
    // The same command runs twice on purpose. Now sub\ALL.ZIP exists and matches *.* itself, but
    // must not be added, and the three files must be replaced rather than entered twice.
    r = run_archiver("pkzip.exe", " -a -es sub\\ALL sub\\*.*");
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> names;
    for (const auto& h : harness::central_headers(dir / "sub/ALL.ZIP")) {
        names.push_back(h.name);
    }
    // Sorting keeps the check independent of the order in which the wildcard finds the files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ONE.TXT", "THREE.DOC", "two.txt"}));
    EXPECT_EQ(run_archiver("pkzip.exe", " -a -es sub\\TXT sub\\*.txt").code, 0);
    // ONE.TXT and two.txt both match, whatever their case; THREE.DOC and ALL.ZIP do not.
    EXPECT_EQ(harness::central_headers(dir / "sub/TXT.ZIP").size(), 2u);
}

// Entries of other writers are copied as they stand, data descriptors and
// Zip64 blocks included; only the offsets move, in a Zip64 block where the
// central header marks it so, and the end record is a classic one.
TEST(PkzipAdd, KeepsEntriesOfAnotherWriterByteForByte) {
    struct Case {
        const char* what;
        const char* make;  // writes info.zip from one.txt
    };
    // The Python row lowers the module's own limit to 100 bytes, so a 5000-byte file is enough to
    // bring out the Zip64 structures without gigabytes of data. It writes two entries, so one has
    // an offset above that limit.
    const Case cases[] = {
        {"Info-ZIP to a file", "zip -q -9 info.zip one.txt"},
        {"Info-ZIP to a pipe: descriptor, Zip64 block in the local header",
         "cat one.txt | zip -q - - | cat > info.zip"},
        {"Python past its Zip64 limit: Zip64 offsets and end record",
         "python3 -c \"import zipfile\nzipfile.ZIP64_LIMIT = 100\n"
         "with zipfile.ZipFile('info.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.write('one.txt'); z.write('one.txt', 'two.txt')\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        harness::write_bytes(dir / "one.txt", harness::english_text(5000));
        harness::write_bytes(dir / "NEW.TXT", harness::english_text(300));
        // The commands contain pipes, quotes and line breaks. Going through a script file leaves a
        // single plain file name to pass to the shell.
        harness::write_text(dir / "make.sh", std::string(c.make) + "\n");
        ASSERT_EQ(run_host("/bin/sh", " make.sh").code, 0);
        auto directory_of = [&](const std::vector<uint8_t>& bytes) {
            zip::MemoryReader reader(bytes);
            zip::Directory directory;
            std::string why;
            EXPECT_EQ(zip::read_directory(reader, directory, why), zip::ReadResult::ok) << why;
            return directory;
        };
        const auto before = harness::read_bytes(dir / "info.zip");
        ASSERT_EQ(run_archiver("pkzip.exe", " -a info.zip NEW.TXT").code, 0);
        const auto after = harness::read_bytes(dir / "info.zip");
        const zip::Directory old_directory = directory_of(before);
        const zip::Directory new_directory = directory_of(after);
        // The sizes must agree before the loop, which uses the old directory's indices on the new
        // one.
        ASSERT_EQ(new_directory.entries.size(), old_directory.entries.size() + 1);
        for (std::size_t i = 0; i < old_directory.entries.size(); ++i) {
            const zip::Entry& o = old_directory.entries[i];
            const zip::Entry& n = new_directory.entries[i];
            // Each record is cut out at its own offset, so an entry may have moved within the
            // archive, but a single changed byte inside it fails the test.
            EXPECT_EQ(std::vector<uint8_t>(after.begin() + n.local_offset,
                                           after.begin() + n.local_offset + n.record_size()),
                      std::vector<uint8_t>(before.begin() + o.local_offset,
                                           before.begin() + o.local_offset + o.record_size()));
            EXPECT_EQ(n.central.name, o.central.name);
        }
        // This has to hold for the Python archive too, whose old end record was a Zip64 one.
        EXPECT_FALSE(new_directory.end.zip64);
        EXPECT_EQ(run_host("/usr/bin/unzip", " -tq info.zip").code, 0);
        EXPECT_EQ(run_host("/usr/bin/7zz", " t info.zip").code, 0);
    }
}

// Every bad input: its code, a message on the error stream, and the
// directory exactly as it was (no archive, no work file, an old ZIP intact).
TEST(PkzipBadInput, EndsWithItsCodeAndLeavesNothingHalfWritten) {
    struct Case {
        const char* what;
        const char* tail;
        int code;
        const char* fail_env;  // TIGHTWRAP_TEST_FAIL for the child, or nullptr
    };
    // Code 12 covers the cases that leave no file to add: an empty list, a listed name that does
    // not exist, or a missing argument file. A missing list file has its own code, 13. An option
    // of the other program, such as -ea4, counts as unknown and gives 16.
    const Case cases[] = {
        {"list file missing", " -a -ex trialrun @nolist.002", 13, nullptr},
        {"list file empty", " -a -ex trialrun @empty.002", 12, nullptr},
        {"list names a missing file", " -a -ex trialrun @missing.002", 12, nullptr},
        {"no such file", " -a -ex trialrun NOFILE.TXT", 12, nullptr},
        {"unreadable file", " -a -ex trialrun SECRET.TXT", 1, "read=1"},
        {"file over 4 GB - 1", " -a -ex trialrun HUGE.DAT", 1, nullptr},
        {"target is not a ZIP", " -a -ex NOTZIP.ZIP GOOD.TXT", 3, nullptr},
        {"target is a damaged ZIP", " -a -ex DAMAGED.ZIP GOOD.TXT", 2, nullptr},
        {"unknown option", " -a -zz trialrun GOOD.TXT", 16, nullptr},
        {"method of the other program", " -a -ea4 trialrun GOOD.TXT", 16, nullptr},
        {"no action", " trialrun GOOD.TXT", 16, nullptr},
        {"read-only ZIP", " -a -ex RDONLY.ZIP GOOD.TXT", 15, nullptr},
        {"write fails (disk full)", " -a -ex OLD.ZIP GOOD.TXT", 14, "write=1"},
        {"final rename fails", " -a -ex OLD.ZIP GOOD.TXT", 14, "replace=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        harness::write_text(dir / "empty.002", "  \r\n\r\n");
        harness::write_text(dir / "missing.002", "C:\\NOFILE.TXT\r\n");
        harness::write_text(dir / "GOOD.TXT", "good text\r\n");
        harness::write_text(dir / "SECRET.TXT", "secret\r\n");
        // Permissions do not stop every user; root can still read the file. The row for this file
        // therefore also forces the first read to fail, which gives the same result for whoever
        // runs the test.
        fs::permissions(dir / "SECRET.TXT", fs::perms::none);
        {
            std::ofstream(dir / "HUGE.DAT").put('x');
            // 1 << 32 is 4294967296, one more than a 32-bit size field can hold. The shift needs
            // the 64-bit type, and extending the file avoids writing 4 GB of data.
            fs::resize_file(dir / "HUGE.DAT", uint64_t{1} << 32);
        }
        harness::write_text(dir / "NOTZIP.ZIP", "this is no archive at all, just text\r\n");
        auto good_zip = harness::build_archive({harness::stored_entry("KEEP.TXT", {'k', 'e', 'e', 'p'})});
        harness::write_bytes(dir / "OLD.ZIP", good_zip);
        auto damaged = good_zip;
        // The end record is 22 bytes long when there is no archive comment, and the offset is at
        // byte 16 of it, so its lowest byte is 6 from the end. Flipping the lowest bit shifts the
        // offset by one, so it no longer points at the directory.
        damaged[damaged.size() - 6] ^= 0x01;  // the central directory's offset
        harness::write_bytes(dir / "DAMAGED.ZIP", damaged);
        harness::write_bytes(dir / "RDONLY.ZIP", good_zip);
        fs::permissions(dir / "RDONLY.ZIP", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // The listing is taken after all the files are in place, so that any difference later
        // comes from the program's run.
        auto before = harness::list_dir(dir.path());
        if (c.fail_env != nullptr) {
            setenv("TIGHTWRAP_TEST_FAIL", c.fail_env, 1);
        }
        auto r = run_archiver("pkzip.exe", c.tail);
        // This runs for each row, and does nothing where the variable was not set.
        unsetenv("TIGHTWRAP_TEST_FAIL");
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_FALSE(r.output.empty());
        EXPECT_EQ(harness::list_dir(dir.path()), before);
        // A listing of names would not notice a changed archive, so the contents of OLD.ZIP are
        // compared as well. The last two rows use it as their target.
        EXPECT_EQ(harness::read_bytes(dir / "OLD.ZIP"), good_zip);
    }
}

TEST(PkzipBadInput, Pkzip09RefusesTheMethodsOfPkzip) {
    WorkDir dir;
    harness::write_text(dir / "GOOD.TXT", "good text\r\n");
    EXPECT_EQ(run_archiver("pkzip09.exe", " -a -ex trialrun GOOD.TXT").code, 16);
    // The levels of -ea run from 1 to 4, so 5 is refused in the same way as a method the program
    // does not have.
    EXPECT_EQ(run_archiver("pkzip09.exe", " -a -ea5 trialrun GOOD.TXT").code, 16);
    EXPECT_FALSE(harness::exists(dir / "trialrun.zip"));
    // The short text is replaced by 3000 bytes so that the method can make it smaller. Otherwise
    // the entry would be stored with method 0, and the last check expects 3, the method of -ea2.
    harness::write_bytes(dir / "GOOD.TXT", harness::english_text(3000));
    EXPECT_EQ(run_archiver("pkzip09.exe", " -a -ea2 -eb1 trialrun GOOD.TXT").code, 0);
    EXPECT_EQ(harness::central_headers(dir / "trialrun.zip").at(0).method, 3);
}

}  // namespace
