// Reduce: decoding streams of other encoders and hand-made vectors, round
// trips of every factor checked by our rules checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/match_finder.h"
#include "codecs/reduce.h"
#include "codecs/reduce_tuning.h"
#include "reduce_rules.h"
#include "test_inputs.h"
#include "testdata.h"
#include "zip_wrap.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec_test::FailingSource;
using codec_test::random_bytes;
using codec_test::words;

codec::Status decode(const Bytes& stream, int factor, uint64_t size, Bytes& out) {
    codec::SpanSource in(stream);
    codec::VectorSink sink;
    codec::Status s = codec::reduce_decode(in, factor, size, sink);
    out = sink.bytes;
    return s;
}

Bytes encode(const Bytes& data, int factor, int effort = 4) {
    codec::SpanSource in(data);
    codec::VectorSink sink;
    EXPECT_EQ(codec::reduce_encode(in, factor, effort, sink), codec::Status::ok);
    return sink.bytes;
}

// 192 zero bytes (every follower set empty), then `tail`.
Bytes empty_sets(std::initializer_list<int> tail, std::size_t zeros = 192) {
    Bytes b(zeros, 0);
    for (int v : tail) b.push_back(static_cast<uint8_t>(v));
    return b;
}

struct Vector {
    const char* id;
    int method;
    Bytes stream;
    Bytes output;
};

Bytes repeat(std::size_t n, uint8_t byte) { return Bytes(n, byte); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ReduceDecode, ReadsHandMadeVectors) {
    Bytes r6 = text("x");
    r6.resize(5, 0);
    Bytes r7 = text("x");
    r7.resize(4, 0);
    const Vector vectors[] = {
        {"R1", 2, empty_sets({0x41}), text("A")},
        {"R2", 2, empty_sets({0x90, 0x00}), {0x90}},
        {"R3", 2, empty_sets({0x61, 0x62, 0x63, 0x64, 0x90, 0x01, 0x03}), text("abcdabcd")},
        {"R4", 3, empty_sets({0x61, 0x90, 0x06, 0x00}), repeat(10, 'a')},
        {"R5", 5, empty_sets({0x61, 0x90, 0x0f, 0x02, 0x00}), repeat(21, 'a')},
        {"R6", 3, empty_sets({0x78, 0x90, 0x41, 0x2b}), r6},
        {"R7", 2, empty_sets({0x78, 0x90, 0x80, 0x00}), r7},
        {"R8", 2, empty_sets({0x40, 0x10, 0x10, 0x08, 0x04, 0x01, 0x00, 0x00}, 189), {1, 2, 1, 2, 1, 2}},
        {"R9", 2, empty_sets({0x0c, 0x78, 0x79, 0x7a, 0x04, 0x18, 0x07}, 191), {0x7a, 0x00, 0x71}},
    };
    for (const Vector& v : vectors) {
        Bytes out;
        EXPECT_EQ(decode(v.stream, v.method - 1, v.output.size(), out), codec::Status::ok) << v.id;
        EXPECT_EQ(out, v.output) << v.id;
    }
}

// The rules checker is what fails a test on a stream with an overlapping
// match, which our decoder (like the old one) reads all the same.
TEST(ReduceRules, RefusesOnlyMatchesThatOverlapTheBytesTheyCopy) {
    struct Case {
        const char* what;
        Bytes stream;  // factor 1
        Bytes output;
        bool refused;
    };
    const Case cases[] = {
        // "ab", then length 4 from distance 2: it copies the two bytes it
        // writes first.
        {"length 4 at distance 2", empty_sets({0x61, 0x62, 0x90, 0x01, 0x01}), text("ababab"), true},
        // "abcd", then length 5 from distance 4: its last byte is its first.
        {"length 5 at distance 4", empty_sets({0x61, 0x62, 0x63, 0x64, 0x90, 0x02, 0x03}), text("abcdabcda"), true},
        {"length 4 at distance 4", empty_sets({0x61, 0x62, 0x63, 0x64, 0x90, 0x01, 0x03}), text("abcdabcd"), false},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.stream, 1, c.output.size(), out), codec::Status::ok) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
        const std::string error = reduce_rules::check(c.stream, 1, c.output.size()).error;
        if (c.refused) {
            EXPECT_NE(error.find("overlaps"), std::string::npos) << c.what << ": " << error;
        } else {
            EXPECT_EQ(error, "") << c.what;
        }
    }
}

// A stream written field by field.
class Fields {
public:
    Fields() : writer_(sink_) {}
    Fields& put(uint32_t value, int nbits) {
        writer_.put(value, nbits);
        return *this;
    }
    // 255 empty sets before the last one, S(0).
    Fields& sets_before_last() {
        for (int i = 0; i < 255; ++i) writer_.put(0, 6);
        return *this;
    }
    Bytes bytes() {
        writer_.finish();
        return sink_.bytes;
    }

private:
    codec::VectorSink sink_;
    codec::BitWriter writer_;
};

TEST(ReduceDecode, RejectsMalformedStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        int factor;
        uint64_t size;
    };
    const Case cases[] = {
        {"set of 33", Fields().put(33, 6).bytes(), 1, 1},
        // S(0) = {0x41, 0x42, 0x43}: index 3 of 2 bits is past it.
        {"index past the set", Fields().sets_before_last().put(3, 6).put(0x41, 8).put(0x42, 8).put(0x43, 8)
                                   .put(0, 1).put(3, 2).bytes(), 1, 1},
        {"match past the end", empty_sets({0x61, 0x90, 0x01, 0x00}), 1, 3},
        {"stream runs short", empty_sets({0x61}), 1, 2},
        {"header cut short", Bytes(100, 0), 1, 1},
        {"cut inside a match", empty_sets({0x61, 0x90}), 1, 5},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.stream, c.factor, c.size, out), codec::Status::bad_data) << c.what;
        EXPECT_LE(out.size(), c.size) << c.what;
    }
}

TEST(ReduceDecode, ReadsTheStreamsOfOtherEncoders) {
    for (const char* name : {"ham2048", "hamzeros"}) {
        const std::string fixture = std::string("fixtures/pkzip/") + name;
        Bytes original = codec_test::read_file(testdata::file(fixture + ".txt"));
        Bytes out;
        ASSERT_EQ(decode(codec_test::read_file(testdata::file(fixture + ".red")), 4, original.size(), out),
                  codec::Status::ok)
            << name;
        EXPECT_EQ(out, original) << name;
    }
    int reduced[6] = {};
    for (const char* archive :
         {"real/REDUCE1.ZIP", "real/REDUCE2.ZIP", "real/REDUCE3.ZIP", "real/REDUCE4.ZIP", "real/IMPSHR.ZIP",
          "real/MIXED.ZIP", "independent/reduce-cf1.zip", "independent/reduce-cf2.zip",
          "independent/reduce-cf3.zip", "independent/reduce-cf4.zip"}) {
        Bytes archive_bytes = codec_test::read_file(testdata::file(std::string("fixtures/") + archive));
        auto entries = codec_test::read_zip_entries(archive_bytes);
        ASSERT_FALSE(entries.empty()) << archive;
        // The old encoder's own streams keep the rules we hold our streams
        // to, no overlapping match among them.
        const bool old_encoder = std::string(archive).starts_with("real/REDUCE");
        for (const auto& e : entries) {
            if (e.method < 2 || e.method > 5) continue;
            ++reduced[e.method];
            const Bytes stream(e.data.begin(), e.data.end());
            Bytes out;
            ASSERT_EQ(decode(stream, e.method - 1, e.uncompressed_size, out), codec::Status::ok)
                << archive << " " << e.name;
            EXPECT_EQ(codec::crc32_update(0, out.data(), out.size()), e.crc) << archive << " " << e.name;
            if (old_encoder) {
                EXPECT_EQ(reduce_rules::check(stream, e.method - 1, e.uncompressed_size).error, "")
                    << archive << " " << e.name;
            }
        }
    }
    for (int method = 2; method <= 5; ++method) EXPECT_GT(reduced[method], 0) << method;
}

struct RoundTrip {
    std::string name;
    Bytes data;
};

std::vector<RoundTrip> round_trip_inputs() {
    Bytes dle_mix = random_bytes(20000, 11, 3);
    for (auto& x : dle_mix) x = static_cast<uint8_t>(x == 0 ? 144 : x == 1 ? 0 : 'a');
    Bytes runs;
    for (int i = 0; i < 300; ++i) runs.insert(runs.end(), static_cast<std::size_t>(1 + i % 97), static_cast<uint8_t>(i));
    // Random bytes with a short copy of earlier ones every 2000 bytes: few
    // positions have any match, over several blocks of the parse.
    Bytes sparse = random_bytes(700000, 12);
    for (std::size_t i = 3000; i + 8 < sparse.size(); i += 2000) {
        std::copy_n(sparse.begin() + static_cast<long>(i - 400), 8,
                    sparse.begin() + static_cast<long>(i));
    }
    // Patterns repeated: the longest matches that do not overlap start
    // one period, or many, back.
    auto periodic = [](std::size_t period, std::size_t size) {
        Bytes pattern = random_bytes(period, static_cast<unsigned>(period));
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = pattern[i % period];
        return b;
    };
    Bytes text_and_random = words(3u << 20);
    for (std::size_t i = 100000; i + 50000 < text_and_random.size(); i += 700000) {
        const Bytes noise = random_bytes(50000, static_cast<unsigned>(i));
        std::copy(noise.begin(), noise.end(), text_and_random.begin() + static_cast<long>(i));
    }
    std::vector<RoundTrip> r = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"DLE alone", {144}},
        {"run of DLE", Bytes(5000, 144)},
        {"DLE mixed with 0", dle_mix},
        {"255 bytes", random_bytes(255, 1, 4)},
        {"256 bytes", random_bytes(256, 2, 4)},
        {"257 bytes", random_bytes(257, 3, 4)},
        {"random", random_bytes(100000, 4)},
        {"zeros", Bytes(100000, 0)},
        {"sparse matches", sparse},
        {"runs", runs},
        {"period 2", periodic(2, 30000)},
        {"period 7", periodic(7, 30000)},
        {"period 50", periodic(50, 30000)},
        {"period 300", periodic(300, 30000)},
        {"text", words(1000000)},
        // Past the tokens the encoder keeps of its final parse, so that
        // parse is written as it goes.
        {"text over 1 MiB", words((1u << 20) + 5000)},
        // Many blocks, of each of which the passes that estimate the sets
        // parse only the first part.
        {"text and random bytes over 3 MiB", text_and_random},
    };
    for (const std::string& path : testdata::files_in("corpus/canterbury")) {
        r.push_back({std::filesystem::path(path).filename().string(), codec_test::read_file(path)});
    }
    for (const char* f : {"pkzip/ababcb.txt", "pkzip/ham2048.txt", "pkzip/hamzeros.txt", "pkzip/ham8192.txt"}) {
        r.push_back({f, codec_test::read_file(testdata::file(std::string("fixtures/") + f))});
    }
    return r;
}

// One test per input (19 made here, 11 corpus files, 4 fixtures), so that
// the long ones run side by side. Each factor with the effort Tightwrap
// asks for with it, so that every effort is tried on every input.
class ReduceRoundTrip : public testing::TestWithParam<std::size_t> {};

TEST_P(ReduceRoundTrip, EveryFactorKeepsTheRules) {
    static const std::vector<RoundTrip> inputs = round_trip_inputs();
    if (GetParam() >= inputs.size()) GTEST_SKIP() << "fewer inputs";
    const RoundTrip& t = inputs[GetParam()];
    for (int factor = 1; factor <= 4; ++factor) {
        Bytes stream = encode(t.data, factor, factor);
        Bytes out;
        ASSERT_EQ(decode(stream, factor, t.data.size(), out), codec::Status::ok) << t.name << " " << factor;
        EXPECT_EQ(out, t.data) << t.name << " " << factor;
        reduce_rules::Result rules = reduce_rules::check(stream, factor, t.data.size());
        EXPECT_EQ(rules.error, "") << t.name << " " << factor;
        EXPECT_EQ(rules.bytes, t.data) << t.name << " " << factor;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReduceRoundTrip, testing::Range<std::size_t>(0, 34));

TEST(ReduceEncode, ReachesTheLimitsOfEachFactor) {
    // Zeros reach back before the start; a long period uses the far end of
    // the window; runs give the longest lengths, without overlap, at the
    // lightest effort as at the hardest.
    for (int effort : {1, 4}) {
        for (int factor = 1; factor <= 4; ++factor) {
            const uint32_t max_distance = 256u << factor;
            const uint32_t max_length = (1u << (8 - factor)) - 1 + 258;
            Bytes period = random_bytes(max_distance, static_cast<unsigned>(factor));
            Bytes data = Bytes(3000, 0);
            for (int i = 0; i < 4; ++i) data.insert(data.end(), period.begin(), period.end());
            data.insert(data.end(), 3000, 'x');
            Bytes stream = encode(data, factor, effort);
            reduce_rules::Result rules = reduce_rules::check(stream, factor, data.size());
            ASSERT_EQ(rules.error, "") << "effort " << effort << " factor " << factor;
            EXPECT_EQ(rules.bytes, data) << "effort " << effort << " factor " << factor;
            EXPECT_EQ(rules.farthest, max_distance) << "effort " << effort << " factor " << factor;
            EXPECT_EQ(rules.longest, max_length) << "effort " << effort << " factor " << factor;
            EXPECT_GT(rules.before_start, 0) << "effort " << effort << " factor " << factor;
        }
    }
}

TEST(ReduceEncode, MatchesMovedToOtherDistancesCopyTheSameBytes) {
    // Inputs where most matches could come from many distances: a small
    // alphabet gives 3-byte matches both within 256 bytes (not sendable)
    // and beyond; runs offer distance 1 everywhere; DLE bytes and zeros
    // at the start reach back before the first byte. The encoder picks
    // each match's distance again for its sets, and every pick must copy
    // the bytes of the match and keep the rules.
    Bytes runs_and_text = words(6000);
    for (int i = 0; i < 40; ++i) runs_and_text.insert(runs_and_text.begin() + i * 150, 20, static_cast<uint8_t>('a' + i % 3));
    Bytes dle_words = words(8000);
    for (std::size_t i = 0; i < dle_words.size(); i += 7) dle_words[i] = 144;
    Bytes zeros_first(700, 0);
    Bytes tail = random_bytes(9000, 21, 4);
    zeros_first.insert(zeros_first.end(), tail.begin(), tail.end());
    const RoundTrip inputs[] = {
        {"4 letters", random_bytes(30000, 20, 4)},
        {"runs among words", runs_and_text},
        {"DLE among words", dle_words},
        {"zeros, then 4 letters", zeros_first},
    };
    for (const RoundTrip& t : inputs) {
        for (int effort : {1, 4}) {
            for (int factor = 1; factor <= 4; ++factor) {
                Bytes stream = encode(t.data, factor, effort);
                reduce_rules::Result rules = reduce_rules::check(stream, factor, t.data.size());
                EXPECT_EQ(rules.error, "") << t.name << " effort " << effort << " factor " << factor;
                EXPECT_EQ(rules.bytes, t.data) << t.name << " effort " << effort << " factor " << factor;
                Bytes out;
                EXPECT_EQ(decode(stream, factor, t.data.size(), out), codec::Status::ok) << t.name;
                EXPECT_EQ(out, t.data) << t.name << " effort " << effort << " factor " << factor;
            }
        }
    }
}

TEST(ReduceEncode, KeepsTheRulesWhereAPositionHasManyMatches) {
    // Prefixes of a stretch, the longer the farther back, each cut by a
    // byte that differs: at the stretch, the nearest match of each length
    // comes from another distance, 38 of them. With a dozen farther
    // distances priced besides, a position has more candidates than
    // the default tunings keep too.
    Bytes stretch = random_bytes(64, 30);
    Bytes data = random_bytes(100, 31);
    for (std::size_t n = 40; n >= 3; --n) {
        data.insert(data.end(), stretch.begin(), stretch.begin() + static_cast<long>(n));
        data.push_back(static_cast<uint8_t>(stretch[n] ^ 0x55));
        Bytes filler = random_bytes(5, static_cast<unsigned>(n));
        data.insert(data.end(), filler.begin(), filler.end());
    }
    data.insert(data.end(), stretch.begin(), stretch.end());
    const Bytes once = data;
    data.insert(data.end(), once.begin(), once.end());
    codec::ReduceTuning many = codec::reduce_tuning_for_effort(4);
    many.distance_choices = 12;
    for (int factor = 1; factor <= 4; ++factor) {
        for (const codec::ReduceTuning& tuning : {codec::reduce_tuning_for_effort(4), many}) {
            codec::SpanSource in(data);
            codec::VectorSink sink;
            ASSERT_EQ(codec::reduce_encode_tuned(in, factor, tuning, sink), codec::Status::ok);
            reduce_rules::Result rules = reduce_rules::check(sink.bytes, factor, data.size());
            EXPECT_EQ(rules.error, "")
                << "factor " << factor << " choices " << tuning.distance_choices;
            EXPECT_EQ(rules.bytes, data)
                << "factor " << factor << " choices " << tuning.distance_choices;
        }
    }
}

TEST(ReduceEncode, PricedParseBeatsTheGreedyOne) {
    Bytes data = codec_test::read_file(testdata::file("corpus/canterbury/alice29.txt"));
    for (int factor = 1; factor <= 4; ++factor) {
        codec::ReduceTuning greedy;
        greedy.greedy = true;
        codec::SpanSource in1(data), in2(data);
        codec::VectorSink plain, priced;
        ASSERT_EQ(codec::reduce_encode_tuned(in1, factor, greedy, plain), codec::Status::ok);
        ASSERT_EQ(codec::reduce_encode(in2, factor, 2, priced), codec::Status::ok);
        EXPECT_LT(priced.bytes.size(), plain.bytes.size()) << factor;
        EXPECT_EQ(reduce_rules::check(plain.bytes, factor, data.size()).error, "") << factor;
    }
}

// The sets of a large input are estimated from a part of it. Here the
// blocks of text are the first four and every fourth, the others random
// bytes (which cost a bit more each after the text's followers), so that
// the part would be text alone if it were taken from those blocks only.
TEST(ReduceEncode, SetsEstimatedFromPartOfALargeInputSuitAllOfIt) {
    const std::size_t block = codec::ReduceTuning{}.block_bytes;
    const Bytes text = words(8 * block);
    Bytes data;
    for (std::size_t b = 0; b < 16; ++b) {
        if (b < 4 || b % 4 == 0) {
            const auto from = text.begin() + static_cast<long>(data.size() / 2);
            data.insert(data.end(), from, from + static_cast<long>(block));
        } else {
            const Bytes noise = random_bytes(block, static_cast<unsigned>(b));
            data.insert(data.end(), noise.begin(), noise.end());
        }
    }
    codec::ReduceTuning part = codec::reduce_tuning_for_effort(1);
    codec::ReduceTuning all = part;
    all.estimate_bytes = 0;
    codec::SpanSource in1(data), in2(data);
    codec::VectorSink from_part, from_all;
    ASSERT_EQ(codec::reduce_encode_tuned(in1, 4, part, from_part), codec::Status::ok);
    ASSERT_EQ(codec::reduce_encode_tuned(in2, 4, all, from_all), codec::Status::ok);
    EXPECT_LT(from_part.bytes.size(), from_all.bytes.size() * 1005 / 1000);
    Bytes out;
    ASSERT_EQ(decode(from_part.bytes, 4, data.size(), out), codec::Status::ok);
    EXPECT_EQ(out, data);
}

// Text made mostly of long repeats, as headers and listings are: lines of
// a small set in another order each time, each with a number of its own
// and some with a byte changed, so that most positions lie inside a long
// match.
TEST(ReduceEncode, TextOfLongRepeatsSearchedLessKeepsTheRules) {
    const Bytes pool = words(6000);
    std::mt19937 random(5);
    std::vector<Bytes> lines;
    for (std::size_t at = 0; at + 100 < pool.size(); at += 100) {
        lines.emplace_back(pool.begin() + static_cast<long>(at), pool.begin() + static_cast<long>(at + 40 + random() % 60));
    }
    Bytes data;
    for (int n = 0; data.size() < 60000; ++n) {
        Bytes line = lines[random() % lines.size()];
        // Now and then a byte changed, so that a match may end inside a
        // line and another begin there.
        if (random() % 3 == 0) line[random() % line.size()] = static_cast<uint8_t>('A' + random() % 26);
        data.insert(data.end(), line.begin(), line.end());
        const std::string number = " " + std::to_string(n) + "\n";
        data.insert(data.end(), number.begin(), number.end());
    }
    for (int factor = 1; factor <= 4; ++factor) {
        codec::ReduceTuning judged = codec::reduce_tuning_for_effort(4);
        codec::ReduceTuning plain = judged;
        plain.long_text_skip_length = 0;
        codec::SpanSource in1(data), in2(data);
        codec::VectorSink less, more;
        ASSERT_EQ(codec::reduce_encode_tuned(in1, factor, judged, less), codec::Status::ok);
        ASSERT_EQ(codec::reduce_encode_tuned(in2, factor, plain, more), codec::Status::ok);
        // Searched less, the text costs little more (often nothing).
        EXPECT_LT(less.bytes.size(), more.bytes.size() * 101 / 100) << factor;
        reduce_rules::Result rules = reduce_rules::check(less.bytes, factor, data.size());
        EXPECT_EQ(rules.error, "") << factor;
        EXPECT_EQ(rules.bytes, data) << factor;
        Bytes out;
        ASSERT_EQ(decode(less.bytes, factor, data.size(), out), codec::Status::ok) << factor;
        EXPECT_EQ(out, data) << factor;
    }
}

TEST(ReduceDecode, StopsAtTheOutputLimitOfTheSink) {
    Bytes data = words(100000);
    Bytes stream = encode(data, 4, 1);
    codec::SpanSource in(stream);
    codec::VectorSink small(1000);
    EXPECT_EQ(codec::reduce_decode(in, 4, data.size(), small), codec::Status::output_full);
}

// Runs and repeated patterns of several periods, each after some random
// bytes, in turn; with where each stretch lies.
struct Stretch {
    std::size_t start, end, period;
};
Bytes repeating_stretches(std::vector<Stretch>& stretches) {
    Bytes data;
    for (std::size_t period : {1, 2, 3, 7, 50, 300}) {
        Bytes noise = random_bytes(40, static_cast<unsigned>(period), 256);
        data.insert(data.end(), noise.begin(), noise.end());
        Bytes pattern = random_bytes(period, static_cast<unsigned>(period) + 100, 256);
        stretches.push_back({data.size(), data.size() + 900, period});
        for (std::size_t i = 0; i < 900; ++i) data.push_back(pattern[i % period]);
    }
    return data;
}

// Brute force: the longest match at `pos` that does not overlap itself.
uint32_t longest_without_overlap(const Bytes& data, std::size_t pos, std::size_t limit,
                                 const codec::MatchFinderParams& p) {
    uint32_t best = 0;
    for (std::size_t d = p.min_distance; d <= p.window && d <= pos; ++d) {
        const uint32_t cap = static_cast<uint32_t>(std::min<std::size_t>({p.max_length, limit - pos, d}));
        uint32_t n = 0;
        while (n < cap && data[pos - d + n] == data[pos + n]) ++n;
        best = std::max(best, n);
    }
    return best;
}

// Without overlap, as Reduce searches: every match listed copies only
// bytes written before it, and is the nearest that reaches its length;
// the longest is found wherever every earlier position is tried, and
// inside a run or a repeated pattern however few are.
TEST(ReduceMatchFinder, ListsTheLongestMatchesThatDoNotOverlap) {
    std::vector<Stretch> stretches;
    const Bytes repeating = repeating_stretches(stretches);
    struct Case {
        const char* what;
        Bytes data;
        uint32_t window, max_length, effort;
        std::size_t limit_cut;  // how far before the end matches must stop
    };
    const Case cases[] = {
        {"two symbols, every position tried", random_bytes(5000, 5, 2), 512, 385, 100000, 3},
        {"runs and patterns, every position tried", repeating, 4096, 273, 100000, 0},
        {"runs and patterns, small window", repeating, 512, 385, 100000, 7},
        {"runs and patterns, four positions tried", repeating, 4096, 273, 4, 0},
        {"two symbols, four positions tried", random_bytes(5000, 6, 2), 1024, 321, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const codec::MatchFinderParams params{c.window, c.max_length, 3, 2, false, c.effort};
        const bool every_position = c.effort >= c.data.size();
        codec::MatchFinder finder(params);
        finder.set_buffer(c.data);
        std::vector<codec::Match> found;
        const std::size_t limit = c.data.size() - c.limit_cut;
        for (std::size_t pos = 0; pos < limit; ++pos) {
            finder.find(pos, limit, found);
            uint32_t longest = 0, last_distance = 0;
            for (const codec::Match& m : found) {
                ASSERT_GT(m.length, longest) << "at " << pos;
                ASSERT_GT(m.distance, last_distance) << "at " << pos;
                ASSERT_GE(m.length, 3u) << "at " << pos;
                ASSERT_LE(m.length, m.distance) << "at " << pos;
                ASSERT_LE(m.distance, std::min<std::size_t>(c.window, pos)) << "at " << pos;
                ASSERT_LE(pos + m.length, limit) << "at " << pos;
                const auto at = c.data.begin() + static_cast<long>(pos);
                ASSERT_TRUE(std::equal(at - m.distance, at - m.distance + m.length, at)) << "at " << pos;
                codec::MatchFinderParams nearer = params;
                nearer.window = m.distance - 1;
                ASSERT_LT(longest_without_overlap(c.data, pos, limit, nearer), m.length) << "at " << pos;
                longest = m.length;
                last_distance = m.distance;
            }
            bool inside_stretch = false;
            for (const Stretch& r : stretches) {
                const std::size_t period = std::max<std::size_t>(r.period, 2);
                inside_stretch |= pos >= r.start + period && pos + period < r.end;
            }
            if (every_position || (c.data == repeating && inside_stretch)) {
                const uint32_t expected = longest_without_overlap(c.data, pos, limit, params);
                ASSERT_EQ(longest, expected < 3 ? 0 : expected) << "at " << pos;
            }
            finder.insert(pos);
        }
    }
}

// The finder's list of every candidate, which the parse prices distance by
// distance, against a brute-force search.
TEST(ReduceMatchCandidates, ListsEveryDistanceWithItsOwnLength) {
    struct Case {
        const char* what;
        int alphabet;
        uint32_t window;
        uint32_t max_length;
        std::size_t limit_cut;  // how far before the end matches must stop
    };
    const Case cases[] = {
        {"two symbols", 2, 512, 385, 0},
        {"four symbols, near the end", 4, 4096, 273, 5},
        {"text-like", 26, 1024, 321, 0},
    };
    for (const Case& c : cases) {
        Bytes data = random_bytes(6000, static_cast<unsigned>(c.alphabet), c.alphabet);
        codec::MatchFinderParams params;
        params.window = c.window;
        params.max_length = c.max_length;
        params.min_length = 3;
        params.min_distance = 2;
        codec::MatchFinder finder(params);
        finder.set_buffer(data);
        std::vector<codec::Match> found;
        const std::size_t limit = data.size() - c.limit_cut;
        for (std::size_t pos = 0; pos + 3 <= limit; ++pos) {
            finder.find_all(pos, limit, 1u << 20, found);
            std::vector<codec::Match> expected;
            for (std::size_t d = 2; d <= c.window && d <= pos; ++d) {
                uint32_t n = 0;
                while (n < c.max_length && pos + n < limit && data[pos - d + n] == data[pos + n]) ++n;
                if (n >= 3) expected.push_back({n, static_cast<uint32_t>(d)});
            }
            ASSERT_EQ(found.size(), expected.size()) << c.what << " at " << pos;
            for (std::size_t i = 0; i < found.size(); ++i) {
                ASSERT_EQ(found[i].distance, expected[i].distance) << c.what << " at " << pos;
                ASSERT_EQ(found[i].length, expected[i].length) << c.what << " at " << pos;
            }
            finder.insert(pos);
        }
    }
}

// A file that grew after the encoder's first read of it: the first read
// gives the start alone, every read after a rewind all of it.
class GrowingSource : public codec::ByteSource {
public:
    GrowingSource(const Bytes& data, std::size_t first_size) : data_(data), end_(first_size) {}
    long read(uint8_t* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, end_ - position_);
        std::copy_n(data_.begin() + static_cast<long>(position_), count, buffer);
        position_ += count;
        return static_cast<long>(count);
    }
    bool rewind() override {
        position_ = 0;
        end_ = data_.size();
        return true;
    }

private:
    const Bytes& data_;
    std::size_t position_ = 0;
    std::size_t end_;
};

// The encoder sizes its buffer by the length of its first read; the passes
// after it read more, and the stream holds all they read.
TEST(ReduceEncode, SourceLongerThanItsFirstReadIsEncodedWhole) {
    const Bytes data = words(5000);
    for (int effort : {1, 4}) {
        GrowingSource in(data, 100);
        codec::VectorSink out;
        ASSERT_EQ(codec::reduce_encode(in, 3, effort, out), codec::Status::ok);
        const reduce_rules::Result rules = reduce_rules::check(out.bytes, 3, data.size());
        EXPECT_EQ(rules.error, "") << "effort " << effort;
        EXPECT_EQ(rules.bytes, data) << "effort " << effort;
    }
}

TEST(ReduceEncode, ReportsFailingSourcesAndSinksAndBadFactors) {
    Bytes data = words(300000);
    struct Case {
        const char* what;
        std::size_t fail_at;
        bool can_rewind;
        std::size_t sink_limit;
        int factor;
        codec::Status expected;
    };
    const Case cases[] = {
        {"source fails", 280000, true, SIZE_MAX, 4, codec::Status::read_failed},
        {"source read once", SIZE_MAX, false, SIZE_MAX, 4, codec::Status::read_failed},
        {"sink full", SIZE_MAX, true, 1000, 4, codec::Status::output_full},
        {"factor 0", SIZE_MAX, true, SIZE_MAX, 0, codec::Status::bad_data},
        {"factor 5", SIZE_MAX, true, SIZE_MAX, 5, codec::Status::bad_data},
    };
    for (const Case& c : cases) {
        FailingSource in(data, c.fail_at, c.can_rewind);
        codec::VectorSink out(c.sink_limit);
        EXPECT_EQ(codec::reduce_encode(in, c.factor, 1, out), c.expected) << c.what;
    }
    Bytes stream = encode(data, 2, 1);
    FailingSource in(stream, stream.size() / 2, true);
    codec::VectorSink out;
    EXPECT_EQ(codec::reduce_decode(in, 2, data.size(), out), codec::Status::read_failed);
    codec::SpanSource again(stream);
    EXPECT_EQ(codec::reduce_decode(again, 7, data.size(), out), codec::Status::bad_data);
}

}  // namespace
