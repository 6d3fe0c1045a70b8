// Deflate encoder: round trips through zlib's inflate, Info-ZIP unzip and
// 7-Zip; every block read back by a reader of our own that holds each
// dynamic header to what the DOS inflaters need (complete codes, two
// distance codes at least, no run of lengths from one tree into the other);
// sizes bounded by zlib's and advzip's; failures of the sink and source.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/deflate.h"
#include "codecs/stream.h"
#include "test_inputs.h"
#include "testdata.h"
#include "zip_wrap.h"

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
constexpr DeflateTuning small_master_blocks{
    .parse_passes = 3, .resplit_rounds = 1, .resplit_passes = 2, .tree_passes = 1, .master_block_bytes = 4096};

struct Encoded {
    Status status;
    std::vector<uint8_t> stream;
};

Encoded encode(std::span<const uint8_t> data, const DeflateTuning& tuning = codec::deflate_default_tuning) {
    SpanSource in(data);
    VectorSink out;
    Status s = deflate_encode(in, out, tuning);
    return {s, std::move(out.bytes)};
}

// zlib's inflate of a raw stream: the bytes, or nothing unless the stream
// ends exactly at the end of `stream` with a final block.
bool zlib_inflate(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    uint8_t buffer[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool ok = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

std::size_t zlib9_size(std::span<const uint8_t> data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// ------------------------------------------------------------ block reader

// A prefix code read from its code lengths, decoded a bit at a time: codes
// of each length are consecutive, shorter before longer, in symbol order.
class PrefixCode {
public:
    // False when the lengths over-subscribe the code space.
    bool build(std::span<const uint8_t> lengths) {
        count_.fill(0);
        for (uint8_t l : lengths) ++count_[l];
        count_[0] = 0;
        int64_t left = 1;
        for (int bits = 1; bits <= 15; ++bits) {
            left = 2 * left - count_[static_cast<std::size_t>(bits)];
            if (left < 0) return false;
        }
        complete_ = left == 0;
        symbols_.clear();
        for (int bits = 1; bits <= 15; ++bits) {
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] == bits) symbols_.push_back(static_cast<int>(s));
            }
        }
        return true;
    }
    bool complete() const { return complete_; }
    int used() const { return static_cast<int>(symbols_.size()); }
    // The next symbol, or -1 for a code the lengths do not give.
    int decode(codec::BitReader& in) const {
        int code = 0, first = 0, index = 0;
        for (int bits = 1; bits <= 15; ++bits) {
            code |= static_cast<int>(in.get(1));
            const int count = count_[static_cast<std::size_t>(bits)];
            if (code - first < count) return symbols_[static_cast<std::size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<int, 16> count_{};
    std::vector<int> symbols_;
    bool complete_ = false;
};

struct BlockInfo {
    int type = -1;  // 0 stored, 1 fixed, 2 dynamic
    // Dynamic blocks only.
    int distance_codes = 0;  // distance codes of non-zero length
    bool complete_codes = false;
    bool run_across_trees = false;  // a run code repeats lengths from one tree into the other
};

struct StreamInfo {
    std::vector<BlockInfo> blocks;
    std::vector<uint8_t> output;
    std::string error;  // empty when the stream read cleanly to its end
};

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads the symbols of one block up to its end of block into `out`.
std::string read_symbols(codec::BitReader& in, const PrefixCode& litlen, const PrefixCode& distance,
                         std::vector<uint8_t>& out) {
    for (;;) {
        const int s = litlen.decode(in);
        if (in.overrun()) return "stream ends inside a block";
        if (s < 0 || s > 285) return "bad literal/length code";
        if (s < 256) {
            out.push_back(static_cast<uint8_t>(s));
            continue;
        }
        if (s == 256) return "";
        const std::size_t lc = static_cast<std::size_t>(s - 257);
        const uint32_t length = length_base[lc] + in.get(length_extra[lc]);
        const int d = distance.decode(in);
        if (d < 0 || d > 29) return "bad distance code";
        const std::size_t dc = static_cast<std::size_t>(d);
        const uint32_t dist = distance_base[dc] + in.get(distance_extra[dc]);
        if (dist > 32768 || dist > out.size()) return "distance too far back";
        for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - dist]);
    }
}

// The header of a dynamic block: its two codes and what it shows.
std::string read_dynamic_header(codec::BitReader& in, PrefixCode& litlen, PrefixCode& distance, BlockInfo& info) {
    static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int litlens = 257 + static_cast<int>(in.get(5));
    const int distances = 1 + static_cast<int>(in.get(5));
    const int sent = 4 + static_cast<int>(in.get(4));
    if (litlens > 286 || distances > 30) return "too many codes";
    std::array<uint8_t, 19> code_lengths{};
    for (int i = 0; i < sent; ++i) code_lengths[static_cast<std::size_t>(order[i])] = static_cast<uint8_t>(in.get(3));
    PrefixCode header;
    if (!header.build(code_lengths) || !header.complete()) return "code-length code not complete";
    std::vector<uint8_t> lengths;
    const std::size_t total = static_cast<std::size_t>(litlens + distances);
    while (lengths.size() < total) {
        const int s = header.decode(in);
        if (s < 0 || in.overrun()) return "bad code-length code";
        if (s < 16) {
            lengths.push_back(static_cast<uint8_t>(s));
            continue;
        }
        uint8_t value = 0;
        std::size_t repeat = 0;
        if (s == 16) {
            if (lengths.empty()) return "repeat with no length before it";
            value = lengths.back();
            repeat = 3 + in.get(2);
        } else {
            repeat = s == 17 ? 3 + in.get(3) : 11 + in.get(7);
        }
        if (lengths.size() + repeat > total) return "run of lengths past the end";
        // A run reaching over the first distance length, or a repeat of
        // the last literal/length length as the first distance length.
        const std::size_t from = lengths.size(), boundary = static_cast<std::size_t>(litlens);
        if ((from < boundary && from + repeat > boundary) || (s == 16 && from == boundary)) info.run_across_trees = true;
        lengths.insert(lengths.end(), repeat, value);
    }
    const std::span<const uint8_t> all(lengths);
    if (all[256] == 0) return "no end-of-block code";
    if (!litlen.build(all.first(static_cast<std::size_t>(litlens))) ||
        !distance.build(all.subspan(static_cast<std::size_t>(litlens)))) {
        return "over-subscribed code";
    }
    info.distance_codes = distance.used();
    info.complete_codes = litlen.complete() && distance.complete();
    return "";
}

StreamInfo read_blocks(std::span<const uint8_t> stream) {
    StreamInfo r;
    SpanSource source(stream);
    codec::BitReader in(source);
    PrefixCode fixed_litlen, fixed_distance;
    {
        std::array<uint8_t, 288> l{};
        for (std::size_t c = 0; c < l.size(); ++c) l[c] = c < 144 ? 8 : c < 256 ? 9 : c < 280 ? 7 : 8;
        fixed_litlen.build(l);
        std::array<uint8_t, 30> d;
        d.fill(5);
        fixed_distance.build(d);
    }
    for (bool final = false; !final;) {
        final = in.get(1) == 1;
        BlockInfo info;
        info.type = static_cast<int>(in.get(2));
        if (in.overrun()) {
            r.error = "stream ends before its final block";
            return r;
        }
        if (info.type == 0) {
            in.skip(static_cast<int>((8 - in.used_bits() % 8) % 8));
            const uint32_t length = in.get(16);
            const uint32_t check = in.get(16);
            if ((length ^ check) != 0xFFFF) {
                r.error = "stored length and its complement disagree";
                return r;
            }
            for (uint32_t i = 0; i < length; ++i) r.output.push_back(static_cast<uint8_t>(in.get(8)));
        } else if (info.type == 1) {
            r.error = read_symbols(in, fixed_litlen, fixed_distance, r.output);
        } else if (info.type == 2) {
            PrefixCode litlen, distance;
            r.error = read_dynamic_header(in, litlen, distance, info);
            if (r.error.empty()) r.error = read_symbols(in, litlen, distance, r.output);
        } else {
            r.error = "reserved block type";
        }
        r.blocks.push_back(info);
        if (in.overrun()) r.error = "stream ends inside a block";
        if (!r.error.empty()) return r;
    }
    if (in.bytes_after_used()) r.error = "bytes after the final block";
    return r;
}

// Every dynamic block of `info` as the DOS inflaters need it.
void expect_blocks_for_old_inflaters(const StreamInfo& info) {
    for (std::size_t i = 0; i < info.blocks.size(); ++i) {
        const BlockInfo& b = info.blocks[i];
        if (b.type != 2) continue;
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_GE(b.distance_codes, 2);
        EXPECT_TRUE(b.complete_codes);
        EXPECT_FALSE(b.run_across_trees);
    }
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
    for (std::size_t i = 1; i < walk.size(); ++i) bytes.push_back(static_cast<uint8_t>('a' + walk[i] % k));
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

uint32_t crc_of(std::span<const uint8_t> data) { return codec::crc32_update(0, data.data(), data.size()); }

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
    StreamInfo round_trip(std::span<const uint8_t> data, const DeflateTuning& tuning) {
        const Encoded e = encode(data, tuning);
        EXPECT_EQ(e.status, Status::ok);
        std::vector<uint8_t> inflated;
        EXPECT_TRUE(zlib_inflate(e.stream, inflated));
        EXPECT_TRUE(inflated.size() == data.size() && std::equal(data.begin(), data.end(), inflated.begin()));
        StreamInfo info = read_blocks(e.stream);
        EXPECT_EQ(info.error, "");
        EXPECT_TRUE(info.output.size() == data.size() && std::equal(data.begin(), data.end(), info.output.begin()));
        expect_blocks_for_old_inflaters(info);
        if (tuning.master_block_bytes >= 65536) {
            EXPECT_LE(e.stream.size(), zlib9_size(data));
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
        const StreamInfo info = round_trip(c.data, codec::deflate_default_tuning);
        const bool dynamic = std::any_of(info.blocks.begin(), info.blocks.end(), [](const BlockInfo& b) { return b.type == 2; });
        EXPECT_TRUE(dynamic) << "no dynamic block to check";
    }
}

TEST(DeflateEncodeSizes, NoLargerThanAdvzipOnSmallCorpusFiles) {
    // advzip -z -4 (zopfli) on a zip -9 archive of each file, when both
    // tools are there.
    if (!codec_test::have_program("advzip") || !codec_test::have_program("zip")) GTEST_SKIP() << "advzip or zip missing";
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
