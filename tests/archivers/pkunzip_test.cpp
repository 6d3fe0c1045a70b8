// pkunzip.exe from outside: it decodes what other encoders wrote, names the
// files it writes the DOS way inside the current directory, passes over what
// it must, and ends on a damaged archive with its code and no partial file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "archiver_harness.h"
#include "codecs/stream.h"
#include "dos/find.h"
#include "testdata.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/records.h"

namespace {

namespace fs = std::filesystem;
using harness::HandEntry;
using harness::run_archiver;
using harness::run_host;
using harness::WorkDir;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Extracts a fixture archive in a fresh directory and compares every named
// file with its original.
void expect_extracts(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& originals) {
    SCOPED_TRACE(archive);
    WorkDir dir;
    fs::copy_file(archive, dir / "IN.ZIP");
    auto r = run_archiver("pkunzip.exe", " IN.ZIP");
    ASSERT_EQ(r.code, 0) << r.output;
    for (const auto& [name, original] : originals) {
        EXPECT_EQ(harness::read_bytes(dir / name), harness::read_bytes(original)) << name;
    }
}

TEST(PkunzipDecodes, StreamsOfTheRealArchivers) {
    for (const char* name : {"ABABCB", "HAM2048", "HAM256", "HAM8192", "HAMZEROS"}) {
        std::string lower = name;
        for (char& ch : lower) {
            ch = static_cast<char>(std::tolower(ch));
        }
        expect_extracts(testdata::file(std::string("fixtures/pkzip/") + name + ".ZIP"),
                        {{name, testdata::file("fixtures/pkzip/" + lower + ".txt")}});
    }
}

TEST(PkunzipDecodes, EveryVariantOfTheIndependentEncoder) {
    for (const char* variant : {"reduce-cf1", "reduce-cf2", "reduce-cf3", "reduce-cf4", "implode-4K-2trees",
                                "implode-4K-3trees", "implode-8K-2trees", "implode-8K-3trees"}) {
        std::vector<std::pair<std::string, std::string>> originals;
        for (const char* file : {"alice29.txt", "kennedy.xls", "ptt5", "sum", "grammar.lsp"}) {
            originals.emplace_back(file, testdata::file(std::string("corpus/canterbury/") + file));
        }
        expect_extracts(testdata::file(std::string("fixtures/independent/") + variant + ".zip"), originals);
    }
}

TEST(PkunzipDecodes, MultiEntryArchivesOfTheRealArchiversPassTheTest) {
    for (const char* name : {"REDUCE1", "REDUCE2", "REDUCE3", "REDUCE4", "IMPSHR", "IMPLODE", "MIXED"}) {
        SCOPED_TRACE(name);
        WorkDir dir;
        fs::copy_file(testdata::file(std::string("fixtures/real/") + name + ".ZIP"), dir / "IN.ZIP");
        auto r = run_archiver("pkunzip.exe", " -t IN.ZIP");
        EXPECT_EQ(r.code, 0) << r.output;
        std::size_t ok_lines = 0;
        for (std::size_t at = r.output.find("  OK"); at != std::string::npos; at = r.output.find("  OK", at + 1)) {
            ++ok_lines;
        }
        EXPECT_EQ(ok_lines, harness::central_headers(dir / "IN.ZIP").size()) << r.output;
    }
}

TEST(PkunzipDecodes, ArchivesOfInfoZipStoredDeflatedAndStreamed) {
    WorkDir dir;
    auto text = harness::english_text(40000);
    auto binary = harness::random_bytes(5000, 9);
    harness::write_bytes(dir / "TEXT.TXT", text);
    harness::write_bytes(dir / "BIN.DAT", binary);
    // Pipes make Info-ZIP write data descriptors (bit 3) and, from standard
    // input, an entry named "-"; -fz- keeps it from ZIP64, without it the
    // local header has a Zip64 block and the descriptor 8-byte sizes. Python
    // writes Zip64 blocks when asked, and a Zip64 end record past its limit.
    harness::write_text(dir / "make.sh",
                        "zip -q -0 stored.zip TEXT.TXT BIN.DAT\n"
                        "zip -q -9 deflated.zip TEXT.TXT BIN.DAT\n"
                        "zip -q -9 - TEXT.TXT BIN.DAT | cat > piped.zip\n"
                        "cat TEXT.TXT | zip -q -fz- - - | cat > stdin.zip\n"
                        "cat TEXT.TXT | zip -q - - | cat > stdin64.zip\n"
                        "python3 -c \"import zipfile\n"
                        "zipfile.ZIP64_LIMIT = 1000\n"
                        "with zipfile.ZipFile('zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    for n in ('TEXT.TXT', 'BIN.DAT'):\n"
                        "        with open(n, 'rb') as s, z.open(n, 'w', force_zip64=True) as d: "
                        "d.write(s.read())\"\n");
    ASSERT_EQ(run_host("/bin/sh", " make.sh").code, 0);
    // Hand-made descriptors, with and without their signature.
    HandEntry with_signature = harness::stored_entry("SIGNED.TXT", bytes_of("descriptor with a signature"));
    with_signature.flags = zip::flag_descriptor;
    with_signature.descriptor_size = 16;
    HandEntry without_signature = harness::stored_entry("BARE.TXT", bytes_of("descriptor without one"));
    without_signature.flags = zip::flag_descriptor;
    without_signature.descriptor_size = 12;
    harness::write_bytes(dir / "descr.zip", harness::build_archive({with_signature, without_signature}));

    struct Case {
        const char* archive;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    };
    const Case cases[] = {
        {"stored.zip", {{"TEXT.TXT", text}, {"BIN.DAT", binary}}},
        {"deflated.zip", {{"TEXT.TXT", text}, {"BIN.DAT", binary}}},
        {"piped.zip", {{"TEXT.TXT", text}, {"BIN.DAT", binary}}},
        {"stdin.zip", {{"-", text}}},
        {"stdin64.zip", {{"-", text}}},
        {"zip64.zip", {{"TEXT.TXT", text}, {"BIN.DAT", binary}}},
        {"descr.zip",
         {{"SIGNED.TXT", bytes_of("descriptor with a signature")},
          {"BARE.TXT", bytes_of("descriptor without one")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::create_directory(dir / "out");
        fs::current_path(dir / "out");
        auto r = run_archiver("pkunzip.exe", std::string(" C:\\") + c.archive);
        fs::current_path(dir.path());
        EXPECT_EQ(r.code, 0) << r.output;
        for (const auto& [name, bytes] : c.files) {
            EXPECT_EQ(harness::read_bytes(dir / ("out/" + name)), bytes) << name;
        }
        EXPECT_EQ(harness::list_dir(dir / "out").size(), c.files.size());
        fs::remove_all(dir / "out");
    }
}

// Each entry name, the file it becomes, and nothing written elsewhere.
TEST(PkunzipNames, StayInTheCurrentDirectoryCutTheDosWay) {
    struct Case {
        const char* entry_name;
        uint16_t flags;       // 0x0800: the name is UTF-8, else CP437
        const char* written;  // the host name (UTF-8)
    };
    const Case cases[] = {
        {"../evil.txt", 0, "evil.txt"},
        {"../../up2.txt", 0, "up2.txt"},
        {"/etc/abs.txt", 0, "abs.txt"},
        {"\\windows\\back.txt", 0, "back.txt"},
        {"C:drive.txt", 0, "drive.txt"},
        {"D:\\dir\\other.txt", 0, "other.txt"},
        {"sub/dir/Deep.Txt", 0, "Deep.Txt"},
        {"LongFileName.Text", 0, "LongFile.Tex"},
        {"archive.tar.gz", 0, "archive_.gz"},
        {"a b+c;d.t[t", 0, "a_b_c_d.t_t"},
        {"ques?.*", 0, "ques_._"},
        {".profile", 0, "_.pro"},
        {"..", 0, "_"},
        {"tab\tname.txt", 0, "tab_name.txt"},
        {"lower.txt", 0, "lower.txt"},
        {"del\x7f.txt", 0, "del_.txt"},
        // A CP437 name is created under its UTF-8 form.
        {"caf\x82.txt", 0, "café.txt"},
        {"\232n\213c\224d\202s long.txt", 0, "Ünïcödés.txt"},
        // Without the flag, UTF-8 bytes are CP437 characters, as every DOS
        // extractor reads them.
        {"café.txt", 0, "caf├⌐.txt"},
        // With it the name is UTF-8, cut a character at a time.
        {"café.txt", 0x0800, "café.txt"},
        {"Ünïcödés long.text", 0x0800, "Ünïcödés.tex"},
        {"日本語.txt", 0x0800, "___.txt"},
        {"日本語日本語.txt", 0x0800, "______.txt"},
        {"€uro.txt", 0x0800, "_uro.txt"},
        {"bad\xff\xc3.txt", 0x0800, "bad__.txt"},
        {"dir/été.txt", 0x0800, "été.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry_name);
        WorkDir dir;
        fs::create_directory(dir / "cwd");
        harness::HandEntry entry = harness::stored_entry(c.entry_name, bytes_of("payload"));
        entry.flags = c.flags;
        harness::write_bytes(dir / "cwd/IN.ZIP", harness::build_archive({entry}));
        fs::current_path(dir / "cwd");
        setenv("TIGHTWRAP_DRIVES", ("C=" + dir.path() + "/cwd;Z=/").c_str(), 1);
        auto r = run_archiver("pkunzip.exe", " IN.ZIP");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"cwd"});
        std::vector<std::string> expected{"IN.ZIP", c.written};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(harness::list_dir(dir / "cwd"), expected);
        EXPECT_EQ(harness::read_bytes(dir / ("cwd/" + std::string(c.written))), bytes_of("payload"));
        fs::current_path(dir.path());
    }
}

// pkunzip.exe is a DOS extractor: it creates the DOS name of the entry and
// reads no Unicode Path field, one that names the entry or a stale one.
TEST(PkunzipNames, AUnicodePathFieldIsPassedOverAsByADosExtractor) {
    const std::string stored = "LON~I45E.TEX";
    for (const std::string& field : {zip::unicode_path_block(stored, "Long Name.text"),
                                     zip::unicode_path_block("OTHER.TXT", "Long Name.text")}) {
        WorkDir dir;
        harness::HandEntry entry = harness::stored_entry(stored, bytes_of("payload"));
        entry.extra = field;
        harness::write_bytes(dir / "IN.ZIP", harness::build_archive({entry}));
        auto r = run_archiver("pkunzip.exe", " IN.ZIP");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", stored}));
        r = run_archiver("pkunzip.exe", " -t IN.ZIP");
        EXPECT_EQ(r.code, 0) << r.output;
    }
}

TEST(PkunzipNames, WrittenNamesAreWhatTheDirectorySearchFinds) {
    WorkDir dir;
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({harness::stored_entry("dir/ReadMe.txt", bytes_of("a")),
                                                                 harness::stored_entry("LongFileName.Text", bytes_of("b")),
                                                                 harness::stored_entry("Caf\x82.Txt", bytes_of("c"))}));
    ASSERT_EQ(run_archiver("pkunzip.exe", " IN.ZIP").code, 0);
    std::vector<std::string> found;
    dos::FindData data;
    for (int r = dos::find_first("*.T*", data); r == 0; r = dos::find_next(data)) {
        found.push_back(data.name);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Caf\x82.Txt", "LongFile.Tex", "ReadMe.txt"}));
}

TEST(PkunzipOverwrite, ExistingFileIsKeptWithoutDashOAndReplacedWithIt) {
    WorkDir dir;
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({harness::stored_entry("KEEP.TXT", bytes_of("from zip"))}));
    harness::write_text(dir / "KEEP.TXT", "already here");
    auto r = run_archiver("pkunzip.exe", " IN.ZIP");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Passing over"), std::string::npos) << r.output;
    EXPECT_EQ(harness::read_bytes(dir / "KEEP.TXT"), bytes_of("already here"));
    r = run_archiver("pkunzip.exe", " -o IN.ZIP");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(harness::read_bytes(dir / "KEEP.TXT"), bytes_of("from zip"));
    // A file that differs only in case is the same file to DOS: with -o it
    // gives way to the entry's own spelling.
    fs::rename(dir / "KEEP.TXT", dir / "keep.txt");
    EXPECT_EQ(run_archiver("pkunzip.exe", " IN.ZIP").code, 0);
    EXPECT_EQ(harness::read_bytes(dir / "keep.txt"), bytes_of("from zip"));
    harness::write_text(dir / "keep.txt", "lower");
    // When the final rename fails, the file that stepped aside comes back.
    setenv("TIGHTWRAP_TEST_FAIL", "rename=2", 1);
    EXPECT_EQ(run_archiver("pkunzip.exe", " -o IN.ZIP").code, 50);
    unsetenv("TIGHTWRAP_TEST_FAIL");
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "keep.txt"}));
    EXPECT_EQ(harness::read_bytes(dir / "keep.txt"), bytes_of("lower"));
    EXPECT_EQ(run_archiver("pkunzip.exe", " -o IN.ZIP").code, 0);
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "KEEP.TXT"}));
}

TEST(PkunzipOverwrite, NotEvenDashOReplacesTheZipBeingRead) {
    WorkDir dir;
    auto zip = harness::build_archive({harness::stored_entry("sub/in.zip", bytes_of("not the archive"))});
    harness::write_bytes(dir / "IN.ZIP", zip);
    auto r = run_archiver("pkunzip.exe", " -o IN.ZIP");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("ZIP being read"), std::string::npos) << r.output;
    EXPECT_EQ(harness::read_bytes(dir / "IN.ZIP"), zip);
}

TEST(PkunzipPassOver, LaterEntryOfTheSameDosNameAndEntriesItCannotRead) {
    WorkDir dir;
    HandEntry encrypted = harness::stored_entry("SECRET.TXT", bytes_of("xxxxxxxxxxxxxxxxxx"));
    encrypted.flags = zip::flag_encrypted;
    HandEntry unknown = harness::stored_entry("BZIP.TXT", bytes_of("not really bzip2"));
    unknown.method = 12;
    HandEntry directory = harness::stored_entry("folder/", {});
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({
                                            harness::stored_entry("LongName1.txt", bytes_of("first")),
                                            harness::stored_entry("LONGNAME2.TXT", bytes_of("second")),
                                            encrypted,
                                            unknown,
                                            directory,
                                            harness::stored_entry("OTHER.TXT", bytes_of("other")),
                                        }));
    auto r = run_archiver("pkunzip.exe", " IN.ZIP");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "LongName.txt", "OTHER.TXT"}));
    EXPECT_EQ(harness::read_bytes(dir / "LongName.txt"), bytes_of("first"));
    for (const char* why : {"earlier entry", "encrypted", "method 12", "directory"}) {
        EXPECT_NE(r.output.find(why), std::string::npos) << why << "\n" << r.output;
    }
    // Testing reads what it can and passes over the rest the same way.
    EXPECT_EQ(run_archiver("pkunzip.exe", " -t IN.ZIP").code, 0);
    auto listed = run_archiver("pkunzip.exe", " -v IN.ZIP");
    EXPECT_EQ(listed.code, 0);
    EXPECT_NE(listed.output.find("LONGNAME2.TXT"), std::string::npos) << listed.output;
}

// A name is owned by the first entry it is cut from even when that entry is
// passed over or not asked for: extracting a later one would have it merged
// back in the place of the first.
TEST(PkunzipPassOver, NameOfAnEarlierEntryIsNeverTakenByALaterOne) {
    WorkDir dir;
    HandEntry encrypted = harness::stored_entry("DATA.TXT", bytes_of("xxxxxxxxxxxxxxxxxx"));
    encrypted.flags = zip::flag_encrypted;
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({
                                            encrypted,
                                            harness::stored_entry("sub/data.txt", bytes_of("later")),
                                            harness::stored_entry("NOTE.DOC", bytes_of("doc")),
                                            harness::stored_entry("x/NOTE.DOC", bytes_of("txt")),
                                        }));
    auto r = run_archiver("pkunzip.exe", " IN.ZIP *.TXT");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"IN.ZIP"});
    r = run_archiver("pkunzip.exe", " IN.ZIP *.DOC");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(harness::read_bytes(dir / "NOTE.DOC"), bytes_of("doc"));
}

// Entries whose data fail their check: a warning, code 1, the partial file
// removed, the other entries extracted.
TEST(PkunzipBadData, FailedCheckRemovesThePartialFile) {
    auto text = harness::english_text(100000);
    HandEntry bad_crc = harness::stored_entry("BADCRC.TXT", text);
    bad_crc.crc32 ^= 1;
    // A Deflate stream of 100,000 bytes that claims almost 4 GB: written only
    // as far as its data go.
    HandEntry bomb;
    bomb.name = "BOMB.TXT";
    bomb.method = 8;
    bomb.data = raw_deflate(text);
    bomb.crc32 = codec::crc32_update(0, text.data(), text.size());
    bomb.uncompressed_size = 0xFFFFFFF0u;
    HandEntry short_claim = bomb;
    short_claim.name = "SHORT.TXT";
    short_claim.uncompressed_size = 1000;
    HandEntry garbage;
    garbage.name = "GARBAGE.TXT";
    garbage.method = 8;
    garbage.data = harness::random_bytes(3000, 5);
    garbage.uncompressed_size = 3000;
    HandEntry bad_shrink = garbage;
    bad_shrink.name = "SHRUNK.TXT";
    bad_shrink.method = 1;
    HandEntry bad_implode = garbage;
    bad_implode.name = "IMPLODE.TXT";
    bad_implode.method = 6;
    for (const HandEntry& bad : {bad_crc, bomb, short_claim, garbage, bad_shrink, bad_implode}) {
        SCOPED_TRACE(bad.name);
        WorkDir dir;
        harness::write_bytes(dir / "IN.ZIP",
                             harness::build_archive({bad, harness::stored_entry("GOOD.TXT", bytes_of("good"))}));
        auto r = run_archiver("pkunzip.exe", " IN.ZIP");
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("CRC or size"), std::string::npos) << r.output;
        EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"GOOD.TXT", "IN.ZIP"}));
        EXPECT_EQ(run_archiver("pkunzip.exe", " -t IN.ZIP").code, 1);
    }
}

// Archives the program cannot read: the code of the table, a message, and
// no file written.
TEST(PkunzipBadArchive, EndsWithItsCodeAndWritesNothing) {
    auto good = harness::build_archive({harness::stored_entry("ONE.TXT", bytes_of("first entry")),
                                        harness::stored_entry("TWO.TXT", bytes_of("second entry"))});
    auto with = [&](auto change) {
        auto copy = good;
        change(copy);
        return copy;
    };
    std::size_t central = zip::get_u32(good.data() + good.size() - 6);
    // A Zip64 locator just before the end record: one that points at no
    // Zip64 end record, and one that counts two disks.
    auto with_locator = [&](uint32_t total_disks) {
        std::vector<uint8_t> locator;
        zip::append_u32(locator, zip::zip64_locator_signature);
        zip::append_u32(locator, 0);
        zip::append_u64(locator, 0);
        zip::append_u32(locator, total_disks);
        auto bytes = good;
        bytes.insert(bytes.end() - 22, locator.begin(), locator.end());
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* tail;
        int code;
    };
    const std::vector<Case> cases = {
        {"cut inside the data", std::vector<uint8_t>(good.begin(), good.begin() + 40), " IN.ZIP",
         51},
        {"cut inside the central directory",
         std::vector<uint8_t>(good.begin(), good.begin() + central + 10), " IN.ZIP", 51},
        {"cut inside the end record", std::vector<uint8_t>(good.begin(), good.end() - 5), " IN.ZIP",
         51},
        {"garbage before", with([](auto& b) { b.insert(b.begin(), 100, 'G'); }), " IN.ZIP", 2},
        {"garbage after", with([](auto& b) { b.insert(b.end(), 100, 'G'); }), " IN.ZIP", 2},
        {"central method disagrees", with([&](auto& b) { b[central + 10] = 8; }), " IN.ZIP", 2},
        {"central name disagrees", with([&](auto& b) { b[central + 46] = 'X'; }), " IN.ZIP", 2},
        {"central size disagrees", with([&](auto& b) { b[central + 20] ^= 1; }), " IN.ZIP", 2},
        {"local offset past the data", with([&](auto& b) { b[central + 42] = 0x70; }), " IN.ZIP",
         2},
        {"entry count too high", with([&](auto& b) {
             b[b.size() - 12] = 3;
             b[b.size() - 14] = 3;
         }),
         " IN.ZIP", 2},
        {"Zip64 locator pointing at nothing", with_locator(1), " IN.ZIP", 2},
        {"Zip64 locator of two disks", with_locator(2), " IN.ZIP", 3},
        {"not a zip", bytes_of("plain text, no archive here\r\n"), " IN.ZIP", 3},
        {"empty file", {}, " IN.ZIP", 3},
        {"missing zip", good, " NOSUCH.ZIP", 9},
        {"bad option", good, " -q IN.ZIP", 10},
        {"no zip name", good, " -t", 10},
        {"no entry matches", good, " IN.ZIP *.DOC", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        harness::write_bytes(dir / "IN.ZIP", c.bytes);
        auto r = run_archiver("pkunzip.exe", c.tail);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_FALSE(r.output.empty());
        EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"IN.ZIP"});
    }
}

TEST(PkunzipBadArchive, WriteFailureEndsWith50AndLeavesNoPartialFile) {
    for (const char* fail : {"write=1", "create=1", "rename=1"}) {
        SCOPED_TRACE(fail);
        WorkDir dir;
        harness::write_bytes(dir / "IN.ZIP", harness::build_archive({harness::stored_entry("ONE.TXT", harness::english_text(3 << 20))}));
        setenv("TIGHTWRAP_TEST_FAIL", fail, 1);
        auto r = run_archiver("pkunzip.exe", " IN.ZIP");
        unsetenv("TIGHTWRAP_TEST_FAIL");
        EXPECT_EQ(r.code, 50) << r.output;
        EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"IN.ZIP"});
    }
}

TEST(PkunzipSelect, FilespecsPickEntriesByTheirDosNames) {
    WorkDir dir;
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({harness::stored_entry("a/ONE.TXT", bytes_of("1")),
                                                                 harness::stored_entry("TWO.DOC", bytes_of("2")),
                                                                 harness::stored_entry("three.txt", bytes_of("3"))}));
    auto r = run_archiver("pkunzip.exe", " IN.ZIP *.txt");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "ONE.TXT", "three.txt"}));
    r = run_archiver("pkunzip.exe", " /o IN.ZIP T?O.*");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(harness::exists(dir / "TWO.DOC"));
}

}  // namespace

namespace {

// A genuine Deflate stream of 6 MB of zeros (a few KB compressed) on a drive
// with 2 MB free: written only while the space lasts, then a clear error.
TEST(PkunzipBadArchive, EntryLargerThanTheFreeSpaceStopsBeforeTheDiskIsFull) {
    WorkDir dir;
    std::vector<uint8_t> zeros(6 << 20, 0);
    HandEntry bomb;
    bomb.name = "ZEROS.DAT";
    bomb.method = 8;
    bomb.data = raw_deflate(zeros);
    bomb.crc32 = codec::crc32_update(0, zeros.data(), zeros.size());
    bomb.uncompressed_size = static_cast<uint32_t>(zeros.size());
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({bomb}));
    setenv("TIGHTWRAP_TEST_DISK_FREE", "2097152", 1);
    auto r = run_archiver("pkunzip.exe", " IN.ZIP");
    unsetenv("TIGHTWRAP_TEST_DISK_FREE");
    EXPECT_EQ(r.code, 50) << r.output;
    EXPECT_NE(r.output.find("Disk full"), std::string::npos) << r.output;
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"IN.ZIP"});
    // With room enough the same entry extracts.
    setenv("TIGHTWRAP_TEST_DISK_FREE", "16777216", 1);
    r = run_archiver("pkunzip.exe", " IN.ZIP");
    unsetenv("TIGHTWRAP_TEST_DISK_FREE");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(harness::read_bytes(dir / "ZEROS.DAT"), zeros);
}

}  // namespace

namespace {

// A ZIP64 extra field on an entry of a plain archive: read when its sizes
// fit, passed over with a reason when the entry is over 4 GB.
TEST(PkunzipPassOver, Zip64EntriesAreReadOrPassedOverBySize) {
    WorkDir dir;
    auto text = harness::english_text(5000);
    HandEntry small = harness::stored_entry("SMALL.TXT", text);
    small.zip64_sizes = true;
    small.zip64_uncompressed_size = text.size();
    HandEntry huge;
    huge.name = "HUGE.DAT";
    huge.method = 8;
    huge.data = raw_deflate(text);
    huge.zip64_sizes = true;
    huge.zip64_uncompressed_size = uint64_t{5} << 30;
    harness::write_bytes(dir / "IN.ZIP", harness::build_archive({small, huge}));
    auto r = run_archiver("pkunzip.exe", " IN.ZIP");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("over 4 GB"), std::string::npos) << r.output;
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "SMALL.TXT"}));
    EXPECT_EQ(harness::read_bytes(dir / "SMALL.TXT"), text);
}

}  // namespace

namespace {

// A link in the current directory that points outside it is never written
// through: without -o it is an existing file, with -o the link itself gives
// way (or the write fails), and the file it points at stays as it was.
TEST(PkunzipOverwrite, LinkPointingOutsideIsNeverWrittenThrough) {
    WorkDir dir;
    fs::create_directory(dir / "cwd");
    harness::write_text(dir / "target.txt", "outside");
    fs::create_symlink(dir / "target.txt", dir / "cwd/LINK.TXT");
    harness::write_bytes(dir / "cwd/IN.ZIP", harness::build_archive({harness::stored_entry("LINK.TXT", bytes_of("inside"))}));
    fs::current_path(dir / "cwd");
    setenv("TIGHTWRAP_DRIVES", ("C=" + dir.path() + "/cwd;Z=/").c_str(), 1);
    for (const char* tail : {" IN.ZIP", " -o IN.ZIP"}) {
        SCOPED_TRACE(tail);
        auto r = run_archiver("pkunzip.exe", tail);
        EXPECT_TRUE(r.code == 0 || r.code == 50) << r.output;
        EXPECT_EQ(harness::read_bytes(dir / "target.txt"), bytes_of("outside"));
    }
    fs::current_path(dir.path());
}

// Names are CP437 on a DOS screen: on a terminal the archiver shows their
// characters; into a pipe (the DOS parent reading them) it writes the bytes.
TEST(PkunzipScreen, NamesShowAsTheirCharactersOnATerminal) {
    WorkDir dir;
    harness::write_bytes(
        dir / "IN.ZIP",
        harness::build_archive({harness::stored_entry("caf\x82.txt", bytes_of("x"))}));
    auto piped = run_archiver("pkunzip.exe", " -v IN.ZIP");
    ASSERT_EQ(piped.code, 0) << piped.output;
    EXPECT_NE(piped.output.find(" caf\x82.txt"), std::string::npos) << piped.output;
    auto shown = harness::run_on_terminal("pkunzip.exe", {"-v", "IN.ZIP"});
    ASSERT_EQ(shown.code, 0) << shown.output;
    EXPECT_NE(shown.output.find(" café.txt"), std::string::npos) << shown.output;
    // A name given in UTF-8 on the command line is found by its CP437 form.
    auto tested = harness::run_on_terminal("pkunzip.exe", {"-t", "IN.ZIP", "CAFÉ.TXT"});
    EXPECT_EQ(tested.code, 0) << tested.output;
    EXPECT_NE(tested.output.find("Testing: café.txt"), std::string::npos) << tested.output;
}

}  // namespace
