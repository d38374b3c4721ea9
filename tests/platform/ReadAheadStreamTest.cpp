// The read-ahead view gives the bytes, sizes and positions its source would, across the
// edges of its 64 KiB pieces, and leaves the source where the view stands.
#include "platform/ReadAheadStream.h"
#include "common/TinyBlockGifs.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kv;

namespace {

std::vector<uint8_t> Pattern(size_t N)
{
    std::vector<uint8_t> d(N);
    for (size_t i = 0; i < N; ++i)
        d[i] = uint8_t((i * 7919) >> 3);
    return d;
}

} // namespace

TEST(ReadAheadStream, ReadsAndSeeksAsTheSourceAcrossPieceEdges)
{
    const auto data = Pattern((size_t(64) << 10) * 3 + 123);
    kv::testing::TCallCountingStream source(data);
    source.Seek(5, soBeginning);
    {
        TReadAheadStream view(source);
        EXPECT_EQ(view.Size(), int64_t(data.size()));
        EXPECT_EQ(view.Position(), 5);
        // One byte at a time over the first piece's edge.
        std::vector<uint8_t> got;
        view.Seek((64 << 10) - 3, soBeginning);
        for (int i = 0; i < 6; ++i) {
            uint8_t b = 0;
            ASSERT_EQ(view.Read(&b, 1), 1);
            got.push_back(b);
        }
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + (64 << 10) - 3, data.begin() + (64 << 10) + 3));
        // Back, forward past a piece, and a read larger than a piece.
        view.Seek(-10, soCurrent);
        uint8_t b = 0;
        ASSERT_EQ(view.Read(&b, 1), 1);
        EXPECT_EQ(b, data[(64 << 10) - 7]);
        std::vector<uint8_t> big(size_t(100) << 10);
        view.Seek(1000, soBeginning);
        ASSERT_EQ(view.Read(big.data(), int64_t(big.size())), int64_t(big.size()));
        EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 1000));
        // The end: a short read, then nothing.
        view.Seek(-4, soEnd);
        uint8_t tail[8] = {};
        EXPECT_EQ(view.Read(tail, 8), 4);
        EXPECT_EQ(tail[3], data.back());
        EXPECT_EQ(view.Read(tail, 8), 0);
        EXPECT_EQ(view.Seek(-1, soBeginning), -1);
        view.Seek(70000, soBeginning);
        EXPECT_THROW(view.Write(tail, 1), EWriteError);
    }
    EXPECT_EQ(source.Position(), 70000);
    EXPECT_LT(source.Calls, 40);
}

TEST(ReadAheadStream, ByteByByteCostsAFewSourceCalls)
{
    const auto data = Pattern(200000);
    kv::testing::TCallCountingStream source(data);
    std::vector<uint8_t> got;
    {
        TReadAheadStream view(source);
        uint8_t b;
        while (view.Read(&b, 1) == 1) {
            got.push_back(b);
            view.Seek(0, soCurrent);
            EXPECT_EQ(view.Size(), 200000);
        }
    }
    EXPECT_EQ(got, data);
    EXPECT_LT(source.Calls, 20);
    EXPECT_EQ(source.Position(), 200000);
}
