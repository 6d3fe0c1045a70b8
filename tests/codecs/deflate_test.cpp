// Deflate encoder: round trips through zlib's inflate, Info-ZIP unzip and
// 7-Zip; every block read back by a reader of our own (deflate_rules) that
// holds each dynamic header to what the DOS inflaters need; sizes bounded by
// zlib's and advzip's; failures of the sink and source.
#include "codecs/deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "codecs/stream.h"
#include "deflate_rules.h"
#include "test_inputs.h"
#include "testdata.h"
#include "zip_wrap.h"
#include "zlib_reference.h"

namespace {

using codec::deflate_encode;
using codec::DeflateTuning;
using codec::SpanSource;
using codec::Status;
using codec::VectorSink;
using codec_test::random_bytes;
using codec_test::read_file;
using codec_test::words;


// Few passes, for the largest inputs: the same steps (splits, dynamic
// blocks, several master blocks) in a fraction of the time.
constexpr DeflateTuning quick{
    .parse_passes = 2, .resplit_rounds = 1, .resplit_passes = 1, .tree_passes = 1};
// Master blocks of 4 KB: matches reach back into the block before.
constexpr DeflateTuning small_master_blocks{.parse_passes = 3,
                                            .resplit_rounds = 1,
                                            .resplit_passes = 2,
                                            .tree_passes = 1,
                                            .master_block_bytes = 4096};

struct Encoded {
    Status status;
    std::vector<uint8_t> stream;
};

Encoded encode(std::span<const uint8_t> data,
               const DeflateTuning& tuning = codec::deflate_default_tuning) {
    SpanSource in(data);
    VectorSink out;
    Status s = deflate_encode(in, out, tuning);
    return {s, std::move(out.bytes)};
}

// --------------------------------------------------------------- inputs

// k^3 bytes from an alphabet of `k` that hold every string of three once,
// reading on from the end to the start: there is no match in them, and in
// two copies every match of the second is one copy back. They are the
// symbols of a walk through every string of two that takes each way on (a
// string of three) once (Hierholzer's walk).
std::vector<uint8_t> every_triple_once(int k) {
    std::vector<std::vector<int>> ways(static_cast<std::size_t>(k * k));
    for (auto& w : ways) {
        for (int c = 0; c < k; ++c) w.push_back(c);
    }
    std::vector<int> stack = {0}, walk;
    while (!stack.empty()) {
        const int pair = stack.back();
        std::vector<int>& w = ways[static_cast<std::size_t>(pair)];
        if (w.empty()) {
            walk.push_back(pair);
            stack.pop_back();
        } else {
            stack.push_back(pair % k * k + w.back());
            w.pop_back();
        }
    }
    std::reverse(walk.begin(), walk.end());
    std::vector<uint8_t> bytes;
    for (std::size_t i = 1; i < walk.size(); ++i)
        bytes.push_back(static_cast<uint8_t>('a' + walk[i] % k));
    return bytes;
}

std::vector<uint8_t> runs(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const uint8_t b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng() % 3);
        const std::size_t length = 1 + rng() % 700;
        out.insert(out.end(), std::min(length, n - out.size()), b);
    }
    return out;
}

std::vector<uint8_t> every_byte_value() {
    std::vector<uint8_t> v(256);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// A program of the system, a binary of some size.
std::vector<uint8_t> system_binary() {
    std::vector<uint8_t> b = read_file("/usr/bin/ls");
    if (b.size() > 300000) b.resize(300000);
    return b;
}

// Three master blocks: corpus text, a binary and runs, repeated to 3 MB.
std::vector<uint8_t> three_megabytes() {
    std::vector<uint8_t> piece = read_file(testdata::file("corpus/canterbury/alice29.txt"));
    const std::vector<uint8_t> binary = system_binary();
    const std::vector<uint8_t> r = runs(100000, 3);
    piece.insert(piece.end(), binary.begin(), binary.end());
    piece.insert(piece.end(), r.begin(), r.end());
    std::vector<uint8_t> out;
    while (out.size() < 3000000) out.insert(out.end(), piece.begin(), piece.end());
    out.resize(3000000);
    return out;
}

uint32_t crc_of(std::span<const uint8_t> data) {
    return codec::crc32_update(0, data.data(), data.size());
}

// ------------------------------------------------------------------ tests

class DeflateEncode : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = codec_test::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { codec_test::remove_tree(dir_); }

    // Encodes `data` and reads the stream back with zlib, our block reader,
    // Info-ZIP unzip and 7-Zip; returns the block reader's account. The
    // stream is no larger than zlib's best unless the master blocks are
    // tiny (each ends a block, a stored one 5 bytes more than zlib's).
    deflate_rules::Result round_trip(std::span<const uint8_t> data, const DeflateTuning& tuning) {
        const Encoded e = encode(data, tuning);
        EXPECT_EQ(e.status, Status::ok);
        std::vector<uint8_t> inflated;
        EXPECT_TRUE(zlib_reference::raw_inflate(e.stream, inflated));
        EXPECT_TRUE(inflated.size() == data.size() &&
                    std::equal(data.begin(), data.end(), inflated.begin()));
        deflate_rules::Result info = deflate_rules::read(e.stream);
        EXPECT_EQ(info.error, "");
        EXPECT_TRUE(info.bytes.size() == data.size() &&
                    std::equal(data.begin(), data.end(), info.bytes.begin()));
        EXPECT_EQ(deflate_rules::old_inflater_fault(info), "");
        if (tuning.master_block_bytes >= 65536) {
            EXPECT_LE(e.stream.size(), zlib_reference::level9_size(data));
        }
        codec_test::ZipEntry entry;
        entry.name = "DATA.BIN";
        entry.method = 8;
        entry.version_needed = 20;
        entry.crc = crc_of(data);
        entry.uncompressed_size = static_cast<uint32_t>(data.size());
        entry.data = e.stream;
        const std::string zip = dir_ + "/" + std::to_string(counter_++) + ".zip";
        EXPECT_TRUE(codec_test::write_file(zip, codec_test::wrap_in_zip(entry)));
        const codec_test::CommandResult unzip = codec_test::run_command("unzip", {"-t", zip});
        EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
        const codec_test::CommandResult seven = codec_test::run_command("7zz", {"t", zip});
        EXPECT_EQ(seven.exit_code, 0) << seven.output;
        return info;
    }

    std::string dir_;
    int counter_ = 0;
};

TEST_F(DeflateEncode, RoundTripsThroughOtherInflaters) {
    const std::vector<uint8_t> text = words(200000);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const DeflateTuning* tuning = &codec::deflate_default_tuning;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"every byte value once", every_byte_value()},
        {"random bytes", random_bytes(100000, 4)},
        {"runs", runs(300000, 5)},
        {"long run of one byte", std::vector<uint8_t>(100000, 'a')},
        {"text", text},
        {"corpus text", read_file(testdata::file("corpus/canterbury/fields.c"))},
        {"system binary", system_binary()},
        {"text in master blocks of 4 KB", text, &small_master_blocks},
        {"random bytes in master blocks of 4 KB", random_bytes(20000, 6), &small_master_blocks},
        {"3 MB, several master blocks", three_megabytes(), &quick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        round_trip(c.data, *c.tuning);
    }
}

TEST_F(DeflateEncode, EveryDynamicBlockSendsTwoDistanceCodes) {
    // No match at all (literals of four bits, so the block is dynamic), and
    // the same again, every match of the copy at one distance.
    const std::vector<uint8_t> unique = every_triple_once(16);
    std::vector<uint8_t> twice = unique;
    twice.insert(twice.end(), unique.begin(), unique.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"no match", unique},
        {"one distance", twice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const deflate_rules::Result info = round_trip(c.data, codec::deflate_default_tuning);
        const bool dynamic = std::any_of(info.blocks.begin(), info.blocks.end(),
                                         [](const deflate_rules::Block& b) { return b.type == 2; });
        EXPECT_TRUE(dynamic) << "no dynamic block to check";
    }
}

TEST(DeflateEncodeSizes, NoLargerThanAdvzipOnSmallCorpusFiles) {
    // advzip -z -4 (zopfli) on a zip -9 archive of each file, when both
    // tools are there.
    if (!codec_test::have_program("advzip") || !codec_test::have_program("zip"))
        GTEST_SKIP() << "advzip or zip missing";
    const std::string dir = codec_test::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    for (const char* name : {"grammar.lsp", "xargs.1", "fields.c", "cp.html"}) {
        SCOPED_TRACE(name);
        const std::string path = testdata::file(std::string("corpus/canterbury/") + name);
        const std::string zip = dir + "/" + name + ".zip";
        ASSERT_EQ(codec_test::run_command("zip", {"-q", "-9", "-j", zip, path}).exit_code, 0);
        ASSERT_EQ(codec_test::run_command("advzip", {"-q", "-z", "-4", zip}).exit_code, 0);
        const std::vector<uint8_t> archive = read_file(zip);
        const std::vector<codec_test::FoundEntry> entries = codec_test::read_zip_entries(archive);
        ASSERT_EQ(entries.size(), 1u);
        const Encoded e = encode(read_file(path));
        ASSERT_EQ(e.status, Status::ok);
        EXPECT_LE(e.stream.size(), entries[0].data.size());
    }
    codec_test::remove_tree(dir);
}

TEST(DeflateEncodeErrors, StopsWhenTheSinkRefuses) {
    const std::vector<uint8_t> text = words(60000);
    const std::size_t whole = encode(text, small_master_blocks).stream.size();
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, whole / 2, whole - 1}) {
        SCOPED_TRACE(limit);
        SpanSource in(text);
        VectorSink out(limit);
        EXPECT_EQ(deflate_encode(in, out, small_master_blocks), Status::output_full);
        EXPECT_LE(out.bytes.size(), limit);
    }
    SpanSource in(text);
    VectorSink exact(whole);
    EXPECT_EQ(deflate_encode(in, exact, small_master_blocks), Status::ok);
}

TEST(DeflateEncodeErrors, ReportsAFailingSource) {
    const std::vector<uint8_t> text = words(20000);
    // At once, and after the first master blocks were written.
    for (std::size_t fail_at : {std::size_t{0}, std::size_t{100}, std::size_t{15000}}) {
        SCOPED_TRACE(fail_at);
        codec_test::FailingSource in(text, fail_at, true);
        VectorSink out;
        EXPECT_EQ(deflate_encode(in, out, small_master_blocks), Status::read_failed);
    }
}

}  // namespace
