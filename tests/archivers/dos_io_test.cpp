// The output files of the archivers: cutting back what was written, inside
// the buffer and past what has already gone to the host.
#include "archivers/dos_io.h"

#include <gtest/gtest.h>

#include "archiver_harness.h"

namespace {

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
