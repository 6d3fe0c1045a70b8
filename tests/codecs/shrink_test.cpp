// Shrink: decoding streams of other encoders and hand-made vectors, round
// trips checked by our rules checker and by Info-ZIP unzip and 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/shrink.h"
#include "shrink_rules.h"
#include "test_inputs.h"
#include "testdata.h"
#include "zip_wrap.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec_test::FailingSource;
using codec_test::random_bytes;
using codec_test::words;

Bytes hex(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

codec::Status decode(const Bytes& stream, uint64_t size, Bytes& out) {
    codec::SpanSource in(stream);
    codec::VectorSink sink;
    codec::Status s = codec::shrink_decode(in, size, sink);
    out = sink.bytes;
    return s;
}

Bytes encode(const Bytes& data) {
    codec::SpanSource in(data);
    codec::VectorSink sink;
    EXPECT_EQ(codec::shrink_encode(in, sink), codec::Status::ok);
    return sink.bytes;
}

// A stream of codes, each at the width given.
Bytes codes(std::initializer_list<std::pair<int, int>> list) {
    codec::VectorSink sink;
    codec::BitWriter w(sink);
    for (auto [value, width] : list) w.put(static_cast<uint32_t>(value), width);
    w.finish();
    return sink.bytes;
}

struct Vector {
    const char* id;
    Bytes stream;
    std::string output;
};

TEST(ShrinkDecode, ReadsHandMadeVectors) {
    const Vector vectors[] = {
        {"S1", hex({0x61, 0x00}), "a"},
        {"S2", hex({0x61, 0x02, 0x02}), "aaa"},
        {"S3", hex({0x61, 0xc4, 0x04, 0x1c, 0x23, 0xb0, 0x60, 0x98, 0x83, 0x08, 0xc3, 0x00}), "ababcbababaaaaaaa"},
        {"S4", hex({0x61, 0x00, 0x06, 0x10, 0x03}), "ab"},
        {"S5", hex({0x61, 0xc4, 0x8c, 0x21, 0x33, 0x10, 0xa0, 0x00, 0x3c, 0x79, 0xf4, 0xc0, 0x08, 0x08}),
         "abcdcdxyz0yzx"},
        {"S6", hex({0x61, 0xc4, 0x04, 0x04, 0x28, 0x20, 0x8c, 0x18, 0x80, 0x02, 0xf0, 0x08, 0x04}), "abababxbx"},
        {"S7",
         hex({0x61, 0xc4, 0x8c, 0x21, 0x53, 0xc6, 0x4c, 0x41, 0x80, 0x02, 0xc2, 0xb8, 0x11, 0x23, 0x30, 0x60, 0xc1,
              0x80}),
         "abcdefefanbananaaanaanaa"},
        {"S8", hex({0x61, 0xc4, 0x8c, 0x11, 0x08, 0x50, 0x00, 0x1e, 0x80, 0x02, 0xf2, 0xe8, 0x19, 0x08}),
         "abcbcxyzyz"},
    };
    for (const Vector& v : vectors) {
        Bytes out;
        EXPECT_EQ(decode(v.stream, v.output.size(), out), codec::Status::ok) << v.id;
        EXPECT_EQ(std::string(out.begin(), out.end()), v.output) << v.id;
    }
}

TEST(ShrinkDecode, KeepsACodeAboveTheLastAssignedAcrossAClear) {
    // a b c d 259 260 e [clear] f g [clear] h i j 259: 259 lies above the
    // codes assigned before the second clear, so it survives it.
    Bytes stream = codes({{'a', 9}, {'b', 9}, {'c', 9}, {'d', 9}, {259, 9}, {260, 9}, {'e', 9}, {256, 9}, {2, 9},
                          {'f', 9}, {'g', 9}, {256, 9}, {2, 9}, {'h', 9}, {'i', 9}, {'j', 9}, {259, 9}});
    Bytes out;
    ASSERT_EQ(decode(stream, 16, out), codec::Status::ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdcddcefghijcd");
}

TEST(ShrinkDecode, FollowsAPrefixFreedAndReassignedUnderAKeptCode) {
    // a b c d e 257 x 262 z [clear] q [clear] r 262: 262 = "abx" survives
    // both clears, the second frees its prefix 257, and r reassigns 257 to
    // "qr", so 262 now reads "qrx".
    Bytes stream = codes({{'a', 9}, {'b', 9}, {'c', 9}, {'d', 9}, {'e', 9}, {257, 9}, {'x', 9}, {262, 9}, {'z', 9},
                          {256, 9}, {2, 9}, {'q', 9}, {256, 9}, {2, 9}, {'r', 9}, {262, 9}});
    Bytes out;
    ASSERT_EQ(decode(stream, 17, out), codec::Status::ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdeabxabxzqrqrx");
}

TEST(ShrinkDecode, RejectsMalformedStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        uint64_t size;
    };
    const Case cases[] = {
        {"first code not a literal", codes({{257, 9}}), 1},
        {"control code first", codes({{256, 9}, {1, 9}, {'a', 10}}), 1},
        {"unknown subcode", codes({{'a', 9}, {256, 9}, {3, 9}, {'b', 9}}), 2},
        {"width past 13", codes({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12},
                                 {1, 12}, {256, 13}, {1, 13}, {'b', 14}}),
         2},
        {"unassigned code", codes({{'a', 9}, {300, 9}}), 2},
        {"control sequence cut short", codes({{'a', 9}, {256, 9}}), 1},
        {"output longer than the size", hex({0x61, 0x02, 0x02}), 2},
        {"output shorter than the size", hex({0x61, 0x02, 0x02}), 4},
        {"empty stream of a non-empty file", Bytes{}, 1},
        // a b 257 [clear] a b [clear] x 257: 257 became its own prefix.
        {"self-referential code used",
         codes({{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'a', 9}, {'b', 9}, {256, 9}, {2, 9}, {'x', 9},
                {257, 9}}),
         64},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.stream, c.size, out), codec::Status::bad_data) << c.what;
        EXPECT_LE(out.size(), c.size) << c.what;
    }
}

TEST(ShrinkDecode, RejectsAFullTableWithoutAClear) {
    // After the first code, each of 7935 literals assigns a code: the table
    // is then full, and one more code without a clear has no room.
    for (int extra : {0, 1}) {
        codec::VectorSink sink;
        codec::BitWriter w(sink);
        for (int i = 0; i < 7936 + extra; ++i) w.put('a', 9);
        w.finish();
        Bytes out;
        EXPECT_EQ(decode(sink.bytes, 7936u + static_cast<unsigned>(extra), out),
                  extra ? codec::Status::bad_data : codec::Status::ok);
    }
}

TEST(ShrinkDecode, StopsAtTheOutputLimitOfTheSink) {
    Bytes data(100000, 'q');
    Bytes stream = encode(data);
    codec::SpanSource in(stream);
    codec::VectorSink small(1000);
    EXPECT_EQ(codec::shrink_decode(in, data.size(), small), codec::Status::output_full);
}

TEST(ShrinkDecode, ReadsTheStreamsOfOtherEncoders) {
    Bytes out;
    Bytes original = codec_test::read_file(testdata::file("fixtures/pkzip/ababcb.txt"));
    ASSERT_EQ(decode(codec_test::read_file(testdata::file("fixtures/pkzip/ababcb.shr")), original.size(), out),
              codec::Status::ok);
    EXPECT_EQ(out, original);
    int shrunk = 0;
    for (const char* archive : {"real/IMPSHR.ZIP", "real/MIXED.ZIP", "real/REDUCE1.ZIP", "real/REDUCE2.ZIP",
                                "real/REDUCE3.ZIP", "real/REDUCE4.ZIP"}) {
        Bytes archive_bytes = codec_test::read_file(testdata::file(std::string("fixtures/") + archive));
        auto entries = codec_test::read_zip_entries(archive_bytes);
        ASSERT_FALSE(entries.empty()) << archive;
        for (const auto& e : entries) {
            if (e.method != 1) continue;
            ++shrunk;
            ASSERT_EQ(decode(Bytes(e.data.begin(), e.data.end()), e.uncompressed_size, out), codec::Status::ok) << archive << " " << e.name;
            EXPECT_EQ(codec::crc32_update(0, out.data(), out.size()), e.crc) << archive << " " << e.name;
        }
    }
    EXPECT_GT(shrunk, 0);
}

Bytes periodic(std::size_t size, std::size_t period) {
    Bytes unit = random_bytes(period, static_cast<unsigned>(period));
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = unit[i % period];
    return b;
}

// Random bytes fill the table at once; the run that follows then meets
// forced clears while its codes form one long chain.
Bytes run_after_full_table() {
    Bytes b = random_bytes(30000, 12);
    b.insert(b.end(), 3000000, 'a');
    return b;
}

struct RoundTrip {
    std::string name;
    Bytes data;
};

std::vector<RoundTrip> round_trip_inputs() {
    std::vector<RoundTrip> r = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"255 bytes", random_bytes(255, 1, 4)},
        {"256 bytes", random_bytes(256, 2, 4)},
        {"257 bytes", random_bytes(257, 3, 4)},
        {"random", random_bytes(300000, 4)},
        {"period 7", periodic(1500000, 7)},
        {"period 20", periodic(1500000, 20)},
        {"period 50", periodic(2000000, 50)},
        {"text", words(2000000)},
        {"two symbols", random_bytes(500000, 5, 2)},
        {"run", Bytes(200000, 0)},
        {"run after a full table", run_after_full_table()},
    };
    for (const std::string& path : testdata::files_in("corpus/canterbury")) {
        r.push_back({std::filesystem::path(path).filename().string(), codec_test::read_file(path)});
    }
    for (const char* f : {"pkzip/ababcb.txt", "pkzip/ham2048.txt", "pkzip/hamzeros.txt", "pkzip/ham8192.txt"}) {
        r.push_back({f, codec_test::read_file(testdata::file(std::string("fixtures/") + f))});
    }
    return r;
}

TEST(ShrinkEncode, RoundTripsAndKeepsTheRules) {
    for (const RoundTrip& t : round_trip_inputs()) {
        Bytes stream = encode(t.data);
        Bytes out;
        ASSERT_EQ(decode(stream, t.data.size(), out), codec::Status::ok) << t.name;
        EXPECT_EQ(out, t.data) << t.name;
        shrink_rules::Result rules = shrink_rules::check(stream);
        EXPECT_EQ(rules.error, "") << t.name;
        EXPECT_EQ(rules.bytes, t.data) << t.name;
    }
}

TEST(ShrinkEncode, ClearsOnLongInputsAndCompresses) {
    struct Case {
        std::string name;
        Bytes data;
        int min_clears;
        double max_ratio;
    };
    const Case cases[] = {
        {"text", words(2000000), 3, 0.45},
        {"two symbols", random_bytes(500000, 5, 2), 1, 0.25},
        {"random", random_bytes(300000, 4), 10, 1.7},
        {"run after a full table", run_after_full_table(), 2, 0.02},
    };
    for (const Case& c : cases) {
        Bytes stream = encode(c.data);
        shrink_rules::Result rules = shrink_rules::check(stream);
        EXPECT_EQ(rules.error, "") << c.name;
        EXPECT_GE(rules.clears, c.min_clears) << c.name;
        // The width grows lazily: to that of the highest code below the limit.
        EXPECT_EQ(1 << rules.max_width, rules.table_limit) << c.name;
        EXPECT_LT(static_cast<double>(stream.size()), c.max_ratio * static_cast<double>(c.data.size())) << c.name;
        // Long outputs pass through the decoder's buffer several times, with
        // codes kept across clears whose strings were written long before.
        Bytes out;
        EXPECT_EQ(decode(stream, c.data.size(), out), codec::Status::ok) << c.name;
        EXPECT_TRUE(out == c.data) << c.name;
    }
}

struct Compressed {
    std::string name;  // the entry's name in the archive
    const Bytes* data;
    Bytes stream;
};

// Wraps the streams as the entries of one ZIP at `path` and has Info-ZIP
// and 7-Zip test it; their output names an entry that fails.
void expect_outside_decoders_read(const std::string& path, const std::vector<Compressed>& streams) {
    std::vector<codec_test::ZipEntry> entries;
    for (const Compressed& c : streams) {
        codec_test::ZipEntry entry;
        entry.name = c.name;
        entry.method = 1;
        entry.crc = codec::crc32_update(0, c.data->data(), c.data->size());
        entry.uncompressed_size = static_cast<uint32_t>(c.data->size());
        entry.data = c.stream;
        entries.push_back(entry);
    }
    ASSERT_TRUE(codec_test::write_file(path, codec_test::wrap_in_zip(entries)));
    codec_test::CommandResult unzip = codec_test::run_command("unzip", {"-tqq", path});
    EXPECT_EQ(unzip.exit_code, 0) << path << "\n" << unzip.output;
    codec_test::CommandResult sevenzip = codec_test::run_command("7zz", {"t", path});
    EXPECT_EQ(sevenzip.exit_code, 0) << path << "\n" << sevenzip.output;
}

TEST(ShrinkEncode, OutsideDecodersReadOurStreams) {
    std::string dir = codec_test::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::vector<RoundTrip> inputs = {
        {"EMPTY", {}},
        {"ONE", {0x41}},
        {"RANDOM", random_bytes(100000, 9)},
        {"P7", periodic(1500000, 7)},
        {"P20", periodic(1500000, 20)},
        {"P50", periodic(2000000, 50)},
        {"RUN", run_after_full_table()},
        {"TEXT", words(1000000)},
        {"KENNEDY.XLS", codec_test::read_file(testdata::file("corpus/canterbury/kennedy.xls"))},
    };
    std::vector<Compressed> streams;
    for (const RoundTrip& t : inputs) streams.push_back({t.name, &t.data, encode(t.data)});
    expect_outside_decoders_read(dir + "/OURS.ZIP", streams);
    codec_test::remove_tree(dir);
}

Bytes encode_trial(const Bytes& data, int parse, int table_limit) {
    codec::SpanSource in(data);
    codec::VectorSink sink;
    EXPECT_EQ(codec::shrink_encode_parse(in, sink, parse, table_limit), codec::Status::ok)
        << "parse " << parse << " limit " << table_limit;
    return sink.bytes;
}

const int table_limits[] = {512, 1024, 2048, 4096, 8192};

// A system binary the tests can rely on: the Info-ZIP unzip program.
Bytes system_binary() {
    codec_test::CommandResult where = codec_test::run_command("sh", {"-c", "command -v unzip"});
    std::string path = where.output.substr(0, where.output.find('\n'));
    return where.exit_code == 0 ? codec_test::read_file(path) : Bytes{};
}

std::vector<RoundTrip> trial_inputs() {
    Bytes text_then_sheet = codec_test::read_file(testdata::file("corpus/canterbury/alice29.txt"));
    Bytes sheet = codec_test::read_file(testdata::file("corpus/canterbury/kennedy.xls"));
    text_then_sheet.insert(text_then_sheet.end(), sheet.begin(), sheet.end());
    // The same with more text before the sheet than the trials are weighed
    // on by the ground they lose: the small table must still go on.
    Bytes long_text_then_sheet = codec_test::read_file(testdata::file("corpus/canterbury/lcet10.txt"));
    long_text_then_sheet.insert(long_text_then_sheet.end(), sheet.begin(), sheet.end());
    // Runs between random bytes keep every limit close to the end, and the
    // lookahead parses go along with one another from where they leave the
    // longest-match parse.
    Bytes runs = random_bytes(100000, 11);
    runs.resize(runs.size() + 1000000, 0);
    Bytes more = random_bytes(100000, 12);
    runs.insert(runs.end(), more.begin(), more.end());
    runs.resize(runs.size() + 1000000, 0xFF);
    std::vector<RoundTrip> r = {
        {"ONE", {0x41}},
        {"SMALL", random_bytes(257, 3, 4)},
        {"P7", periodic(1500000, 7)},
        {"P50", periodic(2000000, 50)},
        {"ZEROS", Bytes(3000000, 0)},
        {"RUN", run_after_full_table()},
        {"TWO", random_bytes(200000, 5, 2)},
        {"UNZIP", system_binary()},
        // The smallest table wins on the spreadsheet, but loses on the text
        // before it, so a trial that starts behind must not be given up.
        {"MIXED", text_then_sheet},
        {"LONGMIX", long_text_then_sheet},
        {"RUNS", runs},
    };
    for (const std::string& path : testdata::files_in("corpus/canterbury")) {
        r.push_back({std::filesystem::path(path).filename().string(), codec_test::read_file(path)});
    }
    return r;
}

// One test per input (11 made here, 11 corpus files), so that the long ones
// run side by side.
class ShrinkTrials : public testing::TestWithParam<std::size_t> {};

// Every parse with every table limit on its own, so that a fault in one
// that rarely wins is still seen: each stream keeps the rules with its
// limit, round-trips, and is read by the outside decoders; and the encoder
// keeps the smallest of them.
TEST_P(ShrinkTrials, EveryParseAndLimitKeepsTheRulesAndTheSmallestIsKept) {
    static const std::vector<RoundTrip> inputs = trial_inputs();
    if (GetParam() >= inputs.size()) GTEST_SKIP() << "fewer inputs";
    const RoundTrip& t = inputs[GetParam()];
    ASSERT_FALSE(t.data.empty()) << t.name;
    std::string dir = codec_test::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::size_t smallest = SIZE_MAX;
    std::vector<Compressed> streams;
    for (int parse = 0; parse < codec::shrink_parse_count(); ++parse) {
        for (int limit : table_limits) {
            std::string what =
                t.name + " parse " + std::to_string(parse) + " limit " + std::to_string(limit);
            Bytes stream = encode_trial(t.data, parse, limit);
            smallest = std::min(smallest, stream.size());
            Bytes out;
            ASSERT_EQ(decode(stream, t.data.size(), out), codec::Status::ok) << what;
            EXPECT_TRUE(out == t.data) << what;
            shrink_rules::Result rules = shrink_rules::check(stream);
            EXPECT_EQ(rules.error, "") << what;
            EXPECT_TRUE(rules.bytes == t.data) << what;
            if (rules.clears > 0) {
                EXPECT_EQ(rules.table_limit, limit) << what;
            }
            // Every string the table holds is found: the longest match is
            // the longest the table has.
            if (parse == codec::shrink_parse_count() - 1) {
                EXPECT_EQ(rules.shorter_codes, 0) << what;
            }
            streams.push_back({"P" + std::to_string(parse) + "_" + std::to_string(limit), &t.data,
                               std::move(stream)});
        }
    }
    expect_outside_decoders_read(dir + "/TRIALS.ZIP", streams);
    // The encoder keeps one of the smallest trials byte for byte, also when
    // that trial went on from where another one's choices left it.
    Bytes kept = encode(t.data);
    EXPECT_EQ(kept.size(), smallest) << t.name;
    EXPECT_TRUE(std::any_of(streams.begin(), streams.end(),
                            [&](const Compressed& c) { return c.stream == kept; }))
        << t.name;
    codec_test::remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ShrinkTrials, testing::Range<std::size_t>(0, 22));

TEST(ShrinkEncode, RefusesAParseOrTableLimitOutOfRange) {
    const Bytes data = words(1000);
    struct Case {
        int parse;
        int table_limit;
    };
    const Case cases[] = {
        {-1, 8192}, {codec::shrink_parse_count(), 8192}, {0, 256}, {0, 3000}, {0, 16384}};
    for (const Case& c : cases) {
        codec::SpanSource in(data);
        codec::VectorSink sink;
        EXPECT_EQ(codec::shrink_encode_parse(in, sink, c.parse, c.table_limit),
                  codec::Status::bad_data)
            << c.parse << " " << c.table_limit;
        EXPECT_TRUE(sink.bytes.empty());
    }
}

// The checker the tests rely on: a smaller full table is accepted only as
// the encoder must make it. Each stream starts with 'a' and n more
// literals, each of which assigns one code (257, 258, ...).
TEST(ShrinkRules, AcceptsOnlyATableFullBelowOneLimit) {
    auto stream = [](std::initializer_list<int> literal_runs) {
        // Runs of literals, separated by clears.
        codec::VectorSink sink;
        codec::BitWriter w(sink);
        w.put('a', 9);
        bool first = true;
        for (int run : literal_runs) {
            if (!first) {
                w.put(256, 9);
                w.put(2, 9);
            }
            first = false;
            for (int i = 0; i < run; ++i) w.put('a' + i % 7, 9);
        }
        w.finish();
        return sink.bytes;
    };
    struct Case {
        const char* what;
        Bytes stream;
        std::string error;  // the start of the checker's message, or "" for a valid stream
    };
    // 255 literals fill 257..511, the table below 512; every code then
    // has a literal prefix, so a clear frees all of them.
    const Case cases[] = {
        {"full below 512 at every clear", stream({255, 255, 5}), ""},
        {"clear before any limit is full", stream({300, 5}), "clear while the table is not full"},
        {"second clear before the refill", stream({255, 10, 5}),
         "clear while the table below its limit"},
        {"a code assigned at the limit", stream({255, 256}),
         "code assigned at or above the table limit 512"},
    };
    for (const Case& c : cases) {
        shrink_rules::Result rules = shrink_rules::check(c.stream);
        if (!c.error.empty()) {
            EXPECT_EQ(rules.error.substr(0, c.error.size()), c.error) << c.what << ": " << rules.error;
        } else {
            EXPECT_EQ(rules.error, "") << c.what;
            EXPECT_EQ(rules.table_limit, 512) << c.what;
            EXPECT_EQ(rules.clears, 2) << c.what;
            Bytes out;
            EXPECT_EQ(decode(c.stream, rules.bytes.size(), out), codec::Status::ok) << c.what;
            EXPECT_EQ(out, rules.bytes) << c.what;
        }
    }
}

TEST(ShrinkEncode, ReportsFailingSourcesAndSinks) {
    Bytes data = words(200000);
    struct Case {
        const char* what;
        std::size_t fail_at;
        bool can_rewind;
        std::size_t sink_limit;
        codec::Status expected;
    };
    const Case cases[] = {
        {"source fails", 100000, true, SIZE_MAX, codec::Status::read_failed},
        {"sink full", SIZE_MAX, true, 1000, codec::Status::output_full},
        {"source read once", SIZE_MAX, false, SIZE_MAX, codec::Status::ok},
    };
    for (const Case& c : cases) {
        FailingSource in(data, c.fail_at, c.can_rewind);
        codec::VectorSink out(c.sink_limit);
        EXPECT_EQ(codec::shrink_encode(in, out), c.expected) << c.what;
        if (c.expected == codec::Status::ok) {
            EXPECT_EQ(shrink_rules::check(out.bytes).bytes, data) << c.what;
        }
    }
    // A source that gives fewer bytes after a few passes (a file cut short
    // while it is compressed) still gets a stream of bytes it gave, also
    // where a trial would go on from a point the shorter passes never
    // reach: here the lookahead parses first choose otherwise in the text
    // after a long run.
    class ShorterWhenReadAgain : public codec::ByteSource {
    public:
        explicit ShorterWhenReadAgain(const Bytes& data) : data_(data) {}
        long read(uint8_t* buffer, std::size_t size) override {
            std::size_t end = passes_ < 5 ? data_.size() : data_.size() / 4;
            std::size_t n = std::min(size, end - std::min(end, position_));
            std::copy_n(data_.begin() + static_cast<long>(position_), n, buffer);
            position_ += n;
            return static_cast<long>(n);
        }
        bool rewind() override {
            ++passes_;
            position_ = 0;
            return true;
        }

    private:
        const Bytes& data_;
        std::size_t position_ = 0;
        int passes_ = -1;
    };
    Bytes run_then_text(1000000, 0);
    Bytes text = words(300000);
    run_then_text.insert(run_then_text.end(), text.begin(), text.end());
    ShorterWhenReadAgain shorter(run_then_text);
    codec::VectorSink shorter_out;
    ASSERT_EQ(codec::shrink_encode(shorter, shorter_out), codec::Status::ok);
    shrink_rules::Result rules = shrink_rules::check(shorter_out.bytes);
    EXPECT_EQ(rules.error, "");
    EXPECT_TRUE(std::equal(rules.bytes.begin(), rules.bytes.end(), run_then_text.begin()));

    // The decoder reports its source's failure too.
    Bytes stream = encode(data);
    FailingSource in(stream, stream.size() / 2, true);
    codec::VectorSink out;
    EXPECT_EQ(codec::shrink_decode(in, data.size(), out), codec::Status::read_failed);
}

}  // namespace
