// Round trips through our own programs: every method of pkzip.exe,
// pkzip09.exe and pkzip2.exe on the corner inputs and on the corpus,
// extracted by pkunzip.exe byte for byte, and read by Info-ZIP unzip and
// 7-Zip where they know the method (neither reads Reduce).
#include <gtest/gtest.h>

#include <filesystem>

#include "archiver_harness.h"
#include "dos/names.h"
#include "testdata.h"

namespace {

namespace fs = std::filesystem;
using harness::run_archiver;
using harness::run_host;
using harness::WorkDir;

struct MethodCase {
    const char* label;
    const char* program;
    const char* options;
    uint16_t method;
    std::size_t text_bytes;  // the large text input: a few MB where the method is quick
    uint16_t made_by;        // MS-DOS and the version of the program it stands for
    uint16_t needed;         // "version needed to extract" of its compressed entries
};

const MethodCase method_cases[] = {
    {"Implode", "pkzip.exe", "-ex", 6, 1 << 20, 11, 10},
    {"Shrink", "pkzip.exe", "-es", 1, 3 << 20, 11, 10},
    {"Reduce1", "pkzip09.exe", "-ea1 -eb1", 2, 2 << 20, 10, 10},
    {"Reduce2", "pkzip09.exe", "-ea2 -eb1", 3, 2 << 20, 10, 10},
    {"Reduce3", "pkzip09.exe", "-ea3 -eb1", 4, 2 << 20, 10, 10},
    {"Reduce4", "pkzip09.exe", "-ea4", 5, 1 << 20, 10, 10},
    {"Deflate", "pkzip2.exe", "-ex", 8, 3 << 20, 20, 20},
};

void PrintTo(const MethodCase& m, std::ostream* out) { *out << m.label; }

class RoundTrip : public ::testing::TestWithParam<MethodCase> {};

std::vector<uint8_t> repeat(uint8_t byte, std::size_t count) { return std::vector<uint8_t>(count, byte); }

// Packs the files (host names in `dir`) into one archive, extracts it into a
// fresh directory and compares every file; then the outside readers test it.
// `extra` is added to the options (the corpus runs Reduce with the quickest
// match search, to keep the test short).
void round_trip(const WorkDir& dir, const MethodCase& m, const std::vector<std::pair<std::string, std::string>>& files,
                const std::string& extra = "") {
    std::string tail = std::string(" -a ") + m.options + extra + " rt.zip @rt.lst";
    std::string list;
    for (const auto& [host_name, entry_name] : files) {
        list += host_name + "\r\n";
    }
    harness::write_text(dir / "rt.lst", list);
    auto packed = run_archiver(m.program, tail);
    ASSERT_EQ(packed.code, 0) << packed.output;
    // Each entry is in the program's method and smaller than the file, or
    // stored as it is.
    for (const auto& header : harness::central_headers(dir / "rt.zip")) {
        EXPECT_EQ(header.version_made_by, m.made_by) << header.name;
        if (header.method == 0) {
            EXPECT_EQ(header.flags, 0) << header.name;
            EXPECT_EQ(header.compressed_size, header.uncompressed_size) << header.name;
            EXPECT_EQ(header.version_needed, 10) << header.name;
        } else {
            EXPECT_EQ(header.method, m.method) << header.name;
            EXPECT_LT(header.compressed_size, header.uncompressed_size) << header.name;
            EXPECT_EQ(header.version_needed, m.needed) << header.name;
        }
    }
    fs::create_directory(dir / "out");
    fs::current_path(dir / "out");
    auto extracted = run_archiver("pkunzip.exe", " C:\\rt.zip");
    fs::current_path(dir.path());
    ASSERT_EQ(extracted.code, 0) << extracted.output;
    for (const auto& [host_name, entry_name] : files) {
        EXPECT_EQ(harness::read_bytes(dir / ("out/" + entry_name)), harness::read_bytes(dir / host_name)) << host_name;
    }
    EXPECT_EQ(fs::directory_iterator(dir / "out") == fs::directory_iterator(), files.empty());
    if (m.method == 1 || m.method == 6 || m.method == 8) {
        auto unzip = run_host("/usr/bin/unzip", " -t rt.zip");
        EXPECT_EQ(unzip.code, 0) << unzip.output;
        auto seven = run_host("/usr/bin/7zz", " t rt.zip");
        EXPECT_EQ(seven.code, 0) << seven.output;
    }
}

TEST_P(RoundTrip, CornerInputs) {
    const MethodCase& m = GetParam();
    WorkDir dir;
    std::vector<uint8_t> dle_mixed = harness::english_text(3000);
    for (std::size_t i = 0; i < dle_mixed.size(); i += 37) {
        dle_mixed[i] = 144;
    }
    std::vector<uint8_t> ramp;
    for (uint32_t i = 0; i < 70000; ++i) {
        ramp.push_back(static_cast<uint8_t>((i * i) >> 7));
    }
    enum class Form { stored, packed, either };
    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
        Form form;
    };
    const Input inputs[] = {
        {"EMPTY.DAT", {}, Form::stored},
        {"ONE.DAT", {'x'}, Form::stored},
        {"B255.DAT", harness::random_bytes(255, 1), Form::stored},
        {"B256.DAT", harness::random_bytes(256, 2), Form::stored},
        {"B257.DAT", harness::random_bytes(257, 3), Form::stored},
        // A run forces the Shrink table full and partial clears.
        {"RUN.DAT", repeat('a', 300000), Form::packed},
        {"RANDOM.DAT", harness::random_bytes(60000, 4), Form::stored},
        {"DLE.DAT", {144}, Form::stored},                 // the Reduce escape byte alone
        {"DLERUN.DAT", repeat(144, 5000), Form::packed},  // and in a run
        {"DLEMIX.DAT", dle_mixed, Form::packed},
        {"RAMP.DAT", ramp, Form::either},
        // A program of the system: code, tables and strings.
        {"LS.EXE", harness::read_bytes("/usr/bin/ls"), Form::packed},
        {"TEXT.TXT", harness::english_text(m.text_bytes), Form::packed},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const Input& input : inputs) {
        harness::write_bytes(dir / input.name, input.bytes);
        files.emplace_back(input.name, input.name);
    }
    round_trip(dir, m, files);
    auto headers = harness::central_headers(dir / "rt.zip");
    ASSERT_EQ(headers.size(), std::size(inputs));
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (inputs[i].form != Form::either) {
            EXPECT_EQ(headers[i].method == 0, inputs[i].form == Form::stored) << headers[i].name;
        }
    }
}

TEST_P(RoundTrip, CanterburyCorpus) {
    const MethodCase& m = GetParam();
    WorkDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (const fs::path source : testdata::files_in("corpus/canterbury")) {
        std::string name = source.filename().string();
        fs::copy_file(source, dir / name);
        // The one long name is entered and extracted under its DOS alias.
        files.emplace_back(name, name == "cp.html" ? dos::alias_of(name, 0) : name);
    }
    std::sort(files.begin(), files.end());
    round_trip(dir, m, files, m.method >= 2 && m.method <= 5 ? " -eb1" : "");
}

INSTANTIATE_TEST_SUITE_P(Methods, RoundTrip, ::testing::ValuesIn(method_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
