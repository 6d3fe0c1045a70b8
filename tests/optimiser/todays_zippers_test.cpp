// Targets made by today's zippers, each with the tool itself: data
// descriptors (Java's jar, libarchive's bsdtar, Python writing to a pipe,
// Info-ZIP from a pipe), Zip64 blocks and records (Info-ZIP from a pipe,
// Python with force_zip64 or with its Zip64 limit lowered), an encrypted
// entry. With the real archivers, /R re-compresses every entry it can read
// and adding a file keeps every old entry byte for byte; Info-ZIP and 7-Zip
// judge the results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "testdata.h"
#include "ziprecords/directory.h"

namespace {

struct Zipper {
    const char* name;  // the test's name
    const char* tool;  // the program it needs
    const char* make;  // shell commands, in a folder of the two sources, that write T.ZIP
    bool encrypted;    // fields.c is encrypted with the password "secret"
};

const Zipper zippers[] = {
    {"InfoZip", "zip", "zip -q -9 T.ZIP fields.c RANDOM.BIN", false},
    {"SevenZip", "7zz", "7zz a -tzip T.ZIP fields.c RANDOM.BIN >/dev/null", false},
    {"Jar", "jar", "jar cfM T.ZIP fields.c RANDOM.BIN", false},
    {"Bsdtar", "bsdtar", "bsdtar --format zip -cf T.ZIP fields.c RANDOM.BIN", false},
    {"PythonToAPipe", "python3",
     "python3 -c \"import sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    z.write('fields.c'); z.write('RANDOM.BIN')\" | cat > T.ZIP",
     false},
    {"InfoZipFromAPipeWithoutZip64", "zip", "cat fields.c | zip -q -fz- - - | cat > T.ZIP", false},
    {"InfoZipFromAPipe", "zip", "cat fields.c | zip -q - - | cat > T.ZIP", false},
    {"PythonForcingZip64", "python3",
     "python3 -c \"import zipfile\n"
     "with zipfile.ZipFile('T.ZIP', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    for n in ('fields.c', 'RANDOM.BIN'):\n"
     "        with open(n, 'rb') as s, z.open(n, 'w', force_zip64=True) as d: d.write(s.read())\"",
     false},
    {"PythonWithAZip64EndRecord", "python3",
     "python3 -c \"import zipfile\n"
     "zipfile.ZIP64_LIMIT = 1000\n"
     "with zipfile.ZipFile('T.ZIP', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    z.write('fields.c'); z.write('RANDOM.BIN')\"",
     false},
    {"InfoZipWithAPassword", "zip", "zip -q -P secret T.ZIP fields.c && zip -q T.ZIP RANDOM.BIN",
     true},
};

std::string corpus(const std::string& name) {
    return read_file(testdata::file("corpus/canterbury/" + name));
}

// Deterministic bytes that no method makes smaller.
std::string random_bytes(std::size_t count) {
    std::string out;
    uint32_t state = 0x2545F491;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        out += static_cast<char>(state >> 24);
    }
    return out;
}

struct Listed {
    std::string bytes;
    zip::Directory directory;
    // The local record of an entry: header, data and descriptor.
    std::string record(const zip::Entry& e) const {
        return bytes.substr(static_cast<std::size_t>(e.local_offset),
                            static_cast<std::size_t>(e.record_size()));
    }
};

Listed list(const std::string& path) {
    Listed listed;
    listed.bytes = read_file(path);
    zip::MemoryReader reader(
        std::span(reinterpret_cast<const uint8_t*>(listed.bytes.data()), listed.bytes.size()));
    std::string why;
    EXPECT_EQ(zip::read_directory(reader, listed.directory, why), zip::ReadResult::ok)
        << path << ": " << why;
    return listed;
}

bool tool_present(const char* tool) {
    return shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

class TodaysZippers : public ::testing::TestWithParam<Zipper> {
  protected:
    Sandbox box;
    std::string zip = box.c + "/T.ZIP";
    std::string original;

    void SetUp() override {
        const Zipper& z = GetParam();
        for (const char* tool : {z.tool, "unzip", "7zz"})
            if (!tool_present(tool))
                GTEST_SKIP() << tool << " is not installed (tools/setup.sh installs it)";
        box.use_real_archivers();
        const std::string src = box.root + "/src";
        ASSERT_EQ(shell("mkdir '" + src + "'"), 0);
        write_file(src + "/fields.c", corpus("fields.c"));
        write_file(src + "/RANDOM.BIN", random_bytes(3000));
        ASSERT_EQ(shell("cd '" + src + "' && " + z.make), 0) << z.make;
        original = read_file(src + "/T.ZIP");
        write_file(zip, original);
    }

    // Info-ZIP and 7-Zip test every entry, with the password where needed.
    void expect_tools_pass() const {
        const std::string password = GetParam().encrypted ? " -P secret" : "";
        EXPECT_EQ(shell("unzip -tqq" + password + " '" + zip + "' >/dev/null 2>&1"), 0);
        EXPECT_EQ(shell("7zz t -psecret '" + zip + "' >/dev/null 2>&1"), 0);
    }
    std::string extract(const std::string& name) const {
        std::string out = box.root + "/member";
        shell("unzip -p -P secret '" + zip + "' '" + name + "' > '" + out + "' 2>/dev/null");
        return read_file(out);
    }
};

TEST_P(TodaysZippers, RezipRecompressesEveryEntryItCanRead) {
    const Listed before = list(zip);
    RunResult run = box.run({"T.ZIP", "/R"});
    ASSERT_EQ(run.status, 0) << run.output;
    const Listed after = list(zip);
    ASSERT_EQ(after.directory.entries.size(), before.directory.entries.size());
    for (std::size_t i = 0; i < before.directory.entries.size(); ++i) {
        const zip::Entry& old_entry = before.directory.entries[i];
        const zip::Entry& entry = after.directory.entries[i];
        SCOPED_TRACE(old_entry.central.name);
        EXPECT_EQ(entry.central.name, old_entry.central.name);
        EXPECT_EQ(entry.central.crc32, old_entry.central.crc32);
        EXPECT_EQ(entry.uncompressed_size, old_entry.uncompressed_size);
        if ((old_entry.central.flags & zip::flag_encrypted) != 0) {
            // pkunzip.exe passed it over: it stays as it was, descriptor
            // and all, and still opens with its password.
            EXPECT_EQ(after.record(entry), before.record(old_entry));
            EXPECT_EQ(extract(entry.central.name), corpus("fields.c"));
            continue;
        }
        // Made again by our archivers: MS-DOS, version 1.0 to extract.
        EXPECT_LT(entry.central.version_made_by, 0x100);
        EXPECT_EQ(entry.central.version_needed, 10);
        EXPECT_LE(entry.central.method, zip::method_imploded);
        EXPECT_EQ(entry.central.flags & zip::flag_descriptor, 0);
        EXPECT_EQ(entry.descriptor_size, 0u);
        EXPECT_FALSE(entry.zip64);
    }
    expect_tools_pass();
    EXPECT_EQ(list_dir(box.c), std::vector<std::string>{"T.ZIP"});
}

// With /2 the ZIP is one for PKUNZIP 2: an entry it reads stays as it is when
// no trial is smaller, so no entry, and so not the ZIP, grows.
TEST_P(TodaysZippers, RezipWithDeflatingNeverMakesAnEntryLarger) {
    const Listed before = list(zip);
    RunResult run = box.run({"T.ZIP", "/R", "/2", "/B"});
    ASSERT_EQ(run.status, 0) << run.output;
    const Listed after = list(zip);
    ASSERT_EQ(after.directory.entries.size(), before.directory.entries.size());
    EXPECT_LE(after.bytes.size(), before.bytes.size());
    for (std::size_t i = 0; i < before.directory.entries.size(); ++i) {
        const zip::Entry& old_entry = before.directory.entries[i];
        const zip::Entry& entry = after.directory.entries[i];
        SCOPED_TRACE(old_entry.central.name);
        EXPECT_EQ(entry.central.name, old_entry.central.name);
        EXPECT_EQ(entry.central.crc32, old_entry.central.crc32);
        EXPECT_LE(entry.compressed_size, old_entry.compressed_size);
    }
    expect_tools_pass();
}

TEST_P(TodaysZippers, AddingAFileKeepsEveryOldEntryByteForByte) {
    const Listed before = list(zip);
    write_file(box.c + "/XARGS.1", corpus("xargs.1"));
    RunResult run = box.run({"T.ZIP", "XARGS.1"});
    ASSERT_EQ(run.status, 0) << run.output;
    const Listed after = list(zip);
    ASSERT_EQ(after.directory.entries.size(), before.directory.entries.size() + 1);
    for (std::size_t i = 0; i < before.directory.entries.size(); ++i) {
        const zip::Entry& old_entry = before.directory.entries[i];
        const zip::Entry& entry = after.directory.entries[i];
        SCOPED_TRACE(old_entry.central.name);
        EXPECT_EQ(after.record(entry), before.record(old_entry));
        EXPECT_EQ(entry.central.name, old_entry.central.name);
        EXPECT_EQ(entry.central.comment, old_entry.central.comment);
        EXPECT_EQ(entry.central.flags, old_entry.central.flags);
    }
    EXPECT_EQ(after.directory.entries.back().central.name, "XARGS.1");
    EXPECT_EQ(extract("XARGS.1"), corpus("xargs.1"));
    expect_tools_pass();
}

INSTANTIATE_TEST_SUITE_P(Targets, TodaysZippers, ::testing::ValuesIn(zippers),
                         [](const ::testing::TestParamInfo<Zipper>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
