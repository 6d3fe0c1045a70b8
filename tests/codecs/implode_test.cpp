// Implode: the decoder on streams of other encoders and hand-made vectors,
// the encoder by round trip through our decoder, an independent rules
// checker, Info-ZIP unzip and 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/bitio.h"
#include "codecs/implode.h"
#include "codecs/stream.h"
#include "implode_rules.h"
#include "test_inputs.h"
#include "testdata.h"
#include "zip_wrap.h"

namespace {

using codec::implode_decode;
using codec::implode_encode;
using codec::SpanSource;
using codec::Status;
using codec::VectorSink;
using codec_test::check_implode_stream;
using codec_test::read_file;

// Turns pairs of hex digits into bytes, with spaces allowed between pairs. The test i + 1 < size
// makes the empty string give no bytes, and ends the loop at a last space, which the tree strings
// below have so that they can be joined.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Passes on what the sink took whatever the status, so a test can also look at the output of a
// decode that failed. The caller gives the size because an Implode stream has no end mark.
Status decode(std::span<const uint8_t> stream, uint16_t flags, uint64_t size, std::vector<uint8_t>& out) {
    SpanSource in(stream);
    VectorSink sink;
    Status s = implode_decode(in, flags, size, sink);
    out = std::move(sink.bytes);
    return s;
}

uint32_t crc_of(std::span<const uint8_t> data) { return codec::crc32_update(0, data.data(), data.size()); }

// ---------------------------------------------------------------- decoder

TEST(ImplodeDecode, ReadsStreamsOfTheFirstDosEncoder) {
    struct Case {
        const char* stream;
        const char* original;
        uint16_t flags;
    } cases[] = {
        {"fixtures/pkzip/ham256.imp", "fixtures/pkzip/ham256.txt", 0},
        {"fixtures/pkzip/ham8192.imp", "fixtures/pkzip/ham8192.txt", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        std::vector<uint8_t> stream = read_file(testdata::file(c.stream));
        std::vector<uint8_t> original = read_file(testdata::file(c.original));
        ASSERT_FALSE(stream.empty());
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(stream, c.flags, original.size(), out), Status::ok);
        EXPECT_EQ(out, original);
    }
}

TEST(ImplodeDecode, ReadsImplodeEntriesOfOtherArchives) {
    const char* archives[] = {
        "fixtures/real/IMPLODE.ZIP",
        "fixtures/real/IMPSHR.ZIP",
        "fixtures/real/MIXED.ZIP",
        "fixtures/independent/implode-4K-2trees.zip",
        "fixtures/independent/implode-4K-3trees.zip",
        "fixtures/independent/implode-8K-2trees.zip",
        "fixtures/independent/implode-8K-3trees.zip",
        "fixtures/pkzip/HAM256.ZIP",
        "fixtures/pkzip/HAM8192.ZIP",
    };
    for (const char* name : archives) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> archive = read_file(testdata::file(name));
        std::vector<codec_test::FoundEntry> entries = codec_test::read_zip_entries(archive);
        ASSERT_FALSE(entries.empty());
        int imploded = 0;
        for (const codec_test::FoundEntry& e : entries) {
            // Method 6 is Implode in the ZIP format; entries of other methods are passed over. The
            // count below fails an archive in which none was left to decode.
            if (e.method != 6) continue;
            SCOPED_TRACE(e.name);
            ++imploded;
            std::vector<uint8_t> out;
            ASSERT_EQ(decode(e.data, e.flags, e.uncompressed_size, out), Status::ok);
            ASSERT_EQ(out.size(), e.uncompressed_size);
            // These archives come without their original files, so the entry's own CRC stands for
            // the expected bytes.
            EXPECT_EQ(crc_of(out), e.crc);
        }
        EXPECT_GT(imploded, 0);
    }
}

// Trees of the hand-made vectors: T6 flat 6-bit, T8 flat 8-bit, D1 short
// code for distance symbol 0.
const std::string t6 = "03 f5 f5 f5 f5 ";
// A tree starts with its count of bytes less one. In each byte the high half is a number of codes
// less one and the low half their length less one: 0f announces 16 bytes, and f7 is 16 codes of 8
// bits, in all 256 codes that fill the code space.
const std::string t8 = "0f f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 f7 ";
// Six bytes: 00 is one code of 1 bit, 05 one of 6 bits, f6 three times and d6 are 48 + 14 codes of
// 7 bits. That makes 64 symbols, and 1/2 + 1/64 + 62/128 = 1, so the tree is complete.
const std::string d1 = "05 00 05 f6 f6 f6 d6 ";

// I2 traced, low bits first: 1 and 0x41, then 1 and 0x42, are literals; 0 starts a match, six bits
// give the low distance 1, and two codes of six ones are symbol 0 of the distance and length
// trees. The distance is 0 * 64 + 1 + 1 = 2 and the length 0 + 2, so AB becomes ABAB.
TEST(ImplodeDecode, HandMadeVectors) {
    struct Case {
        const char* id;
        uint16_t flags;
        std::string stream;
        std::vector<uint8_t> output;
    } cases[] = {
        {"I1 two literals", 0, t6 + t6 + "83 0a 01", bytes_of("AB")},
        {"I2 match D=2 len 2", 0, t6 + t6 + "83 0a 09 fe 1f", bytes_of("ABAB")},
        {"I3 overlapping match", 0, t6 + t6 + "f1 00 ff 0e", std::vector<uint8_t>(11, 'x')},
        {"I4 match before the start reads zeros", 0, t6 + t6 + "80 ff 05", std::vector<uint8_t>(4, 0)},
        {"I5 literal tree, MML 3", 6, t8 + t6 + t6 + "fb f6 0a fc 3f", bytes_of("ABABA")},
        {"I6 extra length byte", 6, t8 + t6 + t6 + "f3 00 7e 40 01", std::vector<uint8_t>(77, 'a')},
        {"I7 mixed flags, MML from bit 2", 2, t6 + t6 + "83 0a 09 fc 3f", bytes_of("ABAB")},
        {"I8 short distance code", 0, t6 + d1 + "83 0a 09 fe", bytes_of("ABAB")},
        {"I9 256 zeros by the first DOS encoder", 0,
         "0f 00 12 03 24 15 36 27 38 39 6a 7b 4c 9d 6e 1f 09 06 01 13 34 e5 f6 96 f7 fe 04 f8 6f",
         std::vector<uint8_t>(256, 0)},
    };
    // In I6 the length symbol is 63, the one followed by an extra byte, here 10: 63 + 10 + 3 = 76
    // bytes at distance 1 after one literal make the 77. In I3 the symbol 8 gives 8 + 2 = 10
    // copies of the one x before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(hex(c.stream), c.flags, c.output.size(), out), Status::ok);
        EXPECT_EQ(out, c.output);
    }
}

TEST(ImplodeDecode, MixedFlagsFallBackToTheMinimumMatchOfBit1) {
    // I7's bits read with MML 3 (from bit 1) give "ABABA": with five bytes
    // expected, the bit-2 reading runs out of stream and the other is used.
    std::vector<uint8_t> out;
    // The bit-2 reading has its four bytes after 38 of the 40 bits. The two bits left cannot hold
    // another token, as a literal alone takes nine.
    ASSERT_EQ(decode(hex(t6 + t6 + "83 0a 09 fc 3f"), 2, 5, out), Status::ok);
    EXPECT_EQ(out, bytes_of("ABABA"));
}

// The size and flags are part of what makes a case malformed. The match vector is I2, good for
// four bytes, but its last copy would end one byte past a size of 3; two trees are enough for
// flags 0, while flags 6 call for a third.
TEST(ImplodeDecode, RejectsMalformedStreams) {
    struct Case {
        const char* what;
        uint16_t flags;
        std::string stream;
        uint64_t size;
    } cases[] = {
        {"no stream at all", 0, "", 0},
        {"stream ends inside a tree", 0, "03 f5 f5", 2},
        {"tree of 63 lengths", 0, "03 f5 f5 f5 f4 " + t6 + "83 0a 01", 2},
        {"tree of 65 lengths", 0, "04 f5 f5 f5 f5 05 " + t6 + "83 0a 01", 2},
        {"over-subscribed tree (64 codes of 5 bits)", 0, "03 f4 f4 f4 f4 " + t6 + "83 0a 01", 2},
        {"stream ends before the last token", 0, t6 + t6 + "83 0a", 4},
        {"match runs past the end", 0, t6 + t6 + "83 0a 09 fe 1f", 3},
        {"code missing from an incomplete tree", 0, t6 + "03 f5 f5 f5 f6 " + "83 0a 09 00 00", 4},
        {"literal tree missing", 6, t6 + t6, 1},
    };
    // In the incomplete tree 48 codes of 6 bits and 16 of 7 bits fill 3/4 + 1/8 of the code space,
    // so the distance code of all zeros in that stream belongs to no symbol.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(hex(c.stream), c.flags, c.size, out), Status::bad_data);
    }
}

TEST(ImplodeDecode, ReportsASinkThatRefusesBytes) {
    std::vector<uint8_t> stream = read_file(testdata::file("fixtures/pkzip/ham8192.imp"));
    SpanSource in(stream);
    // The stream decodes to 8192 bytes and the sink takes 1000, so the refusal comes in the middle
    // of good data and must not be reported as bad_data.
    VectorSink sink(1000);
    EXPECT_EQ(implode_decode(in, 6, 8192, sink), Status::output_full);
}

TEST(ImplodeDecode, NeverFailsBadlyOnDamagedStreams) {
    // Damaged copies of real streams: any status, but only the bytes asked
    // for and no crash (the fuzzer goes further).
    std::vector<uint8_t> base = read_file(testdata::file("fixtures/pkzip/ham8192.imp"));
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = base;
        // Flips up to four single bits; two flips may hit the same bit and cancel out.
        for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        // The cut can leave any length from nothing to the whole stream, hence the + 1. It comes
        // after the flips, so some of them may be cut off again.
        damaged.resize(rng() % (damaged.size() + 1));
        // Flags 2 and 4 set one of the two bits without the other, the mixed case in which the
        // decoder may try a second minimum match length.
        for (uint16_t flags : {0, 2, 4, 6}) {
            std::vector<uint8_t> out;
            Status s = decode(damaged, flags, 8192, out);
            ASSERT_LE(out.size(), 8192u);
            // Damage can leave a stream readable, for instance with one literal changed, so ok is
            // allowed, but only with the full size delivered.
            if (s == Status::ok) {
                ASSERT_EQ(out.size(), 8192u);
            }
        }
    }
}

// ---------------------------------------------------------------- encoder

struct Encoded {
    Status status;
    uint16_t flags;
    std::vector<uint8_t> stream;
};

Encoded encode(std::span<const uint8_t> data) {
    SpanSource in(data);
    VectorSink out;
    // The starting values are ones no good run leaves: if the encoder did not set the flags,
    // 0xFFFF would fail the flags check in round_trip.
    Encoded e{Status::bad_data, 0xFFFF, {}};
    e.status = implode_encode(in, out, e.flags);
    e.stream = std::move(out.bytes);
    return e;
}

class ImplodeEncode : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no archive is written without a
    // directory.
    void SetUp() override {
        dir_ = codec_test::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { codec_test::remove_tree(dir_); }

    // Encodes `data`, checks the stream's rules, decodes it with our decoder
    // and with the outside tools; returns the stream's size.
    std::size_t round_trip(const std::string& name, std::span<const uint8_t> data) {
        SCOPED_TRACE(name);
        Encoded e = encode(data);
        EXPECT_EQ(e.status, Status::ok);
        EXPECT_TRUE(e.flags == codec::implode_flags_4k_2trees || e.flags == codec::implode_flags_8k_3trees);
        codec_test::ImplodeCheck check = check_implode_stream(e.stream, e.flags, data.size());
        EXPECT_TRUE(check.ok) << check.problem;
        EXPECT_TRUE(check.output.size() == data.size() && std::equal(data.begin(), data.end(), check.output.begin()));
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(e.stream, e.flags, data.size(), out), Status::ok);
        EXPECT_TRUE(out.size() == data.size() && std::equal(data.begin(), data.end(), out.begin()));
        codec_test::ZipEntry entry;
        entry.name = "DATA.BIN";
        entry.method = 6;
        // The flags go into the archive because the outside tools learn the window size and the
        // number of trees from them.
        entry.flags = e.flags;
        entry.crc = crc_of(data);
        entry.uncompressed_size = static_cast<uint32_t>(data.size());
        entry.data = e.stream;
        // A test may call round_trip many times, so the counter gives each archive a name of its
        // own.
        std::string zip = dir_ + "/" + std::to_string(counter_++) + ".zip";
        EXPECT_TRUE(codec_test::write_file(zip, codec_test::wrap_in_zip(entry)));
        // Testing an archive decodes the entry and compares its CRC, which was taken from the
        // input and not from our decoder's output.
        codec_test::CommandResult unzip = codec_test::run_command("unzip", {"-t", zip});
        EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
        codec_test::CommandResult seven = codec_test::run_command("7zz", {"t", zip});
        EXPECT_EQ(seven.exit_code, 0) << seven.output;
        return e.stream.size();
    }

    std::string dir_;
    int counter_ = 0;
};

using codec_test::random_bytes;

// The same seed gives the same bytes on every platform, since mt19937 is fully specified and no
// library distribution is used.
std::vector<uint8_t> runs(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        uint8_t b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng() % 3);
        // Runs of 1 to 700 bytes go beyond the longest match, 63 + 255 + 3 = 321 bytes, so some
        // need several matches. Neighbours of the same value join into longer runs, and the last
        // one is cut to end at n.
        std::size_t length = 1 + rng() % 700;
        out.insert(out.end(), std::min(length, n - out.size()), b);
    }
    return out;
}

TEST_F(ImplodeEncode, RoundTripsSmallAndOddInputs) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"byte 0xFF", {0xFF}},
        {"255 bytes", random_bytes(255, 1, 5)},
        {"256 bytes", random_bytes(256, 2, 5)},
        {"257 bytes", random_bytes(257, 3, 5)},
        {"256 zeros", std::vector<uint8_t>(256, 0)},
        {"every byte value", [] {
             std::vector<uint8_t> v(256);
             for (int i = 0; i < 256; ++i) v[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
             return v;
         }()},
        {"random bytes", random_bytes(200000, 4)},
        {"runs", runs(300000, 5)},
        {"long run of one byte", std::vector<uint8_t>(100000, 'a')},
        // The input is parsed in blocks of 1 MiB.
        {"exactly one block", runs(std::size_t{1} << 20, 6)},
        {"one block and a byte", runs((std::size_t{1} << 20) + 1, 7)},
        // Copies shorter than eight bytes back, and a block repeated from
        // far back across the decoder's output blocks.
        {"period 3, several output blocks", [] {
             std::vector<uint8_t> v(400000);
             for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>("abc"[i % 3]);
             return v;
         }()},
        {"repeated 5000-byte block", [] {
             // The copy before lies 5000 bytes back, outside a window of 4096 bytes and inside one
             // of 8192, so these repeats can be used only with the larger window.
             std::vector<uint8_t> block = random_bytes(5000, 8);
             std::vector<uint8_t> v;
             for (int i = 0; i < 60; ++i) v.insert(v.end(), block.begin(), block.end());
             return v;
         }()},
        {"period 2", [] {
             std::vector<uint8_t> v(5000);
             for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? 'b' : 'a';
             return v;
         }()},
    };
    for (const Case& c : cases) round_trip(c.name, c.data);
}

TEST_F(ImplodeEncode, RoundTripsTheFixturesOriginals) {
    // These originals go through our encoder; the streams made from them elsewhere are not
    // compared, since two encoders may choose different tokens for the same bytes.
    for (const char* name : {"ababcb.txt", "ham256.txt", "ham2048.txt", "ham8192.txt", "hamzeros.txt"}) {
        round_trip(name, read_file(testdata::file(std::string("fixtures/pkzip/") + name)));
    }
}

TEST_F(ImplodeEncode, RoundTripsTextOfSeveralBlocks) {
    // Two megabytes: the input is parsed in blocks and read again for
    // each pass.
    std::vector<uint8_t> text;
    // Two of the files come twice to reach the size. Their second copies start far more than 8192
    // bytes after the first, so no match can join the two.
    for (const char* name : {"lcet10.txt", "plrabn12.txt", "alice29.txt", "asyoulik.txt", "lcet10.txt",
                             "plrabn12.txt"}) {
        std::vector<uint8_t> part = read_file(testdata::file(std::string("corpus/canterbury/") + name));
        text.insert(text.end(), part.begin(), part.end());
    }
    // Guards the purpose of the test: above 2000000 bytes the text spans at least two blocks of 1
    // MiB.
    ASSERT_GT(text.size(), std::size_t{2000000});
    round_trip("text", text);
}

TEST_F(ImplodeEncode, BlocksUnlikeTheirFirstBytesKeepTheirSize) {
    // Three blocks, each four letters then random bytes: a long input is
    // estimated on the first bytes of its blocks, which here have none of
    // the byte values of the rest. Coded with trees fitted to those alone,
    // the random bytes would take over 12 bits each.
    std::vector<uint8_t> data;
    for (uint32_t block = 0; block < 3; ++block) {
        std::vector<uint8_t> letters = random_bytes(400000, 20 + block, 4);
        for (uint8_t& b : letters) b = static_cast<uint8_t>('a' + b);
        // Fills the block up to exactly 1 MiB, 400000 letters and 648576 random bytes, so that
        // each block of the parse starts with letters.
        std::vector<uint8_t> noise = random_bytes((std::size_t{1} << 20) - letters.size(), 30 + block);
        data.insert(data.end(), letters.begin(), letters.end());
        data.insert(data.end(), noise.begin(), noise.end());
    }
    std::size_t stream = round_trip("letters then noise", data);
    // The bound tells the two outcomes apart. At 12 bits each, the 1945728 random bytes take
    // 2918592 of the 3145728 bytes, leaving about 1.5 bits for a letter that needs 2. At 9 bits, a
    // flag and the plain byte, they leave more than 6.
    EXPECT_LT(stream, data.size());
}

// Archive sizes (one entry, about 100 bytes of headers) the first DOS
// encoder reached on the corpus with this method; ours must not be larger.
TEST_F(ImplodeEncode, CorpusFilesRoundTripAndBeatTheFirstDosEncoder) {
    struct Case {
        const char* name;
        std::size_t reference_archive;
    } cases[] = {
        {"alice29.txt", 60608}, {"asyoulik.txt", 53873}, {"cp.html", 8771}, {"fields.c", 3390},
        {"grammar.lsp", 1491},  {"kennedy.xls", 305211}, {"lcet10.txt", 162354}, {"plrabn12.txt", 217950},
        {"ptt5", 63911},        {"sum", 15344},           {"xargs.1", 2019},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = read_file(testdata::file(std::string("corpus/canterbury/") + c.name));
        // An empty input would meet the size bound without showing anything.
        ASSERT_FALSE(data.empty()) << c.name;
        std::size_t stream = round_trip(c.name, data);
        // Adds the ZIP local header, the central directory header and the end record, 98 bytes,
        // and the name, which is stored twice. For cp.html that is 98 + 14 = 112, so its stream
        // may take 8771 - 112 = 8659 bytes.
        std::size_t archive = stream + 30 + 46 + 22 + 2 * std::strlen(c.name);
        EXPECT_LE(archive, c.reference_archive) << c.name;
    }
}

// A source that cannot start again.
class OnceSource : public codec::ByteSource {
public:
    explicit OnceSource(std::span<const uint8_t> bytes) : inner_(bytes) {}
    long read(uint8_t* buffer, std::size_t size) override { return inner_.read(buffer, size); }
    bool rewind() override { return false; }

private:
    SpanSource inner_;
};

// A source that fails after some bytes.
class FailingSource : public codec::ByteSource {
public:
    explicit FailingSource(std::size_t good) : good_(good) {}
    long read(uint8_t* buffer, std::size_t size) override {
        // Reports an error, not an end of input, once the good bytes are given. The test also
        // keeps good_ - given_ below from wrapping around. A rewind allows the same bytes again,
        // followed by the same failure.
        if (given_ >= good_) return -1;
        std::size_t n = std::min(size, good_ - given_);
        std::memset(buffer, 'x', n);
        given_ += n;
        return static_cast<long>(n);
    }
    bool rewind() override {
        given_ = 0;
        return true;
    }

private:
    std::size_t good_, given_ = 0;
};

TEST(ImplodeEncodeErrors, ReportsSourceAndSinkFailures) {
    // One and a half MiB, more than the single block of 1 MiB that is kept in memory.
    std::vector<uint8_t> big = random_bytes((std::size_t{3} << 20) / 2, 9, 16);
    uint16_t flags = 0;
    {
        // One block is kept in memory; a larger input must be read again.
        OnceSource small(std::span<const uint8_t>(big).first(5000));
        VectorSink out;
        EXPECT_EQ(implode_encode(small, out, flags), Status::ok);
        OnceSource once(big);
        VectorSink out2;
        // All the bytes can be read once, so the failure comes from the refused rewind and is
        // reported like a failed read.
        EXPECT_EQ(implode_encode(once, out2, flags), Status::read_failed);
    }
    {
        // The first 100 bytes arrive and the next read fails; the encoder must not take the short
        // input for a complete one.
        FailingSource failing(100);
        VectorSink out;
        EXPECT_EQ(implode_encode(failing, out, flags), Status::read_failed);
    }
    {
        SpanSource in(big);
        VectorSink full(1000);
        // The source is sound and can be rewound here, so the status has to name the sink, which
        // is full after 1000 bytes.
        EXPECT_EQ(implode_encode(in, full, flags), Status::output_full);
    }
}

}  // namespace
