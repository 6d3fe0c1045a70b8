// The file I/O of the archivers: a source read in several passes tells when
// the file changed between them; output files cut back what was written,
// inside the buffer and past what has already gone to the host.
#include "archivers/dos_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "archiver_harness.h"

namespace {

// Reads the source to its end, as an encoder's pass does.
void read_pass(archive::InputFileSource& source, std::size_t stop_after = SIZE_MAX) {
    uint8_t buffer[4096];
    std::size_t total = 0;
    long got;
    while (total < stop_after &&
           (got = source.read(buffer, std::min(sizeof buffer, stop_after - total))) > 0)
        total += static_cast<std::size_t>(got);
}

// An encoder may keep the stream of any pass, so every pass that reads as far
// as the first must read the same bytes; a pass that stops early proves
// nothing either way.
TEST(InputFileSource, TellsAFileThatChangedBetweenPasses) {
    struct Case {
        const char* label;
        std::string second_content;  // "" keeps the file as it was
        std::size_t second_pass_stop;
        bool changed;
    };
    const std::string original(10000, 'a');
    std::string same_size = original;
    same_size[5000] = 'b';
    const Case cases[] = {
        {"unchanged", "", SIZE_MAX, false},
        {"a byte changed", same_size, SIZE_MAX, true},
        {"grown", original + "more", SIZE_MAX, true},
        {"shrunk", original.substr(0, 9000), SIZE_MAX, true},
        {"a byte changed, read as far as the first pass", same_size, original.size(), true},
        {"a byte changed after where the pass stopped", same_size, 4000, false},
    };
    for (const Case& test : cases) {
        harness::WorkDir dir;
        harness::write_bytes(dir / "SRC.TXT", std::vector<uint8_t>(original.begin(), original.end()));
        archive::InputFileSource source;
        ASSERT_TRUE(source.open("SRC.TXT"));
        read_pass(source);
        ASSERT_TRUE(source.first_pass_complete());
        if (!test.second_content.empty())
            harness::write_bytes(dir / "SRC.TXT", std::vector<uint8_t>(test.second_content.begin(),
                                                                       test.second_content.end()));
        ASSERT_TRUE(source.rewind());
        read_pass(source, test.second_pass_stop);
        EXPECT_EQ(source.changed(), test.changed) << test.label;
        // What a later rewind leaves behind still counts.
        ASSERT_TRUE(source.rewind());
        EXPECT_EQ(source.changed(), test.changed) << test.label;
        EXPECT_EQ(source.size_read(), original.size()) << test.label;
    }
}

TEST(OutputFile, CutBackDropsWhatFollowsWhetherBufferedOrWritten) {
    harness::WorkDir dir;
    archive::OutputFile out;
    ASSERT_TRUE(out.create("CUT.BIN", false));
    std::vector<uint8_t> head = harness::random_bytes(100, 1);
    std::vector<uint8_t> big = harness::random_bytes(3 << 20, 2);  // more than the buffer holds
    const std::string mark = "xyz";
    const std::string tail = "tail";

    ASSERT_TRUE(out.write(head));
    ASSERT_TRUE(out.cut_back(40));  // still in the buffer
    ASSERT_TRUE(out.write(reinterpret_cast<const uint8_t*>(mark.data()), mark.size()));
    ASSERT_TRUE(out.write(big));
    ASSERT_TRUE(out.cut_back(43 + 10));  // most of `big` has gone to the host
    EXPECT_EQ(out.count(), 53u);
    ASSERT_TRUE(out.write(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
    EXPECT_FALSE(out.cut_back(out.count() + 1));  // never forward
    ASSERT_TRUE(out.close());

    std::vector<uint8_t> expected(head.begin(), head.begin() + 40);
    expected.insert(expected.end(), mark.begin(), mark.end());
    expected.insert(expected.end(), big.begin(), big.begin() + 10);
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::vector<uint8_t> written = harness::read_bytes(dir / "CUT.BIN");
    ASSERT_GE(written.size(), expected.size());
    written.resize(expected.size());  // what lies beyond is never read
    EXPECT_EQ(written, expected);
}

}  // namespace
