// The save road's 64 KiB buffer at its edges: writes just under, at and over it, writes
// that fill it to the byte and one past, seeks back into bytes still buffered or already
// written (the way writers patch their headers), reads and sizes taken in the middle and
// a truncation, each done alike to a file on the road and to a memory stream; the two
// must agree after every step and in the file that lands.
#include "common/SaveFailure.h"
#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kv;

namespace {

constexpr int64_t SaveBufferBytes = 64 * 1024;

struct TStep {
    enum TKind { Write, SeekTo, SeekEnd, Read, Truncate, Pieces } Kind;
    int64_t N; // bytes to write or read, the place to seek to, the size to cut to
};

std::vector<uint8_t> Pattern(int64_t N, uint32_t Seed)
{
    std::vector<uint8_t> v(static_cast<size_t>(N));
    uint32_t x = Seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

// Runs the steps on both streams; "" when they agreed throughout.
std::string RunSteps(TStream& Road, TMemoryStream& Memory, const std::vector<TStep>& Steps)
{
    uint32_t seed = 0;
    for (size_t i = 0; i < Steps.size(); ++i) {
        const TStep& s = Steps[i];
        const std::string at = "step " + std::to_string(i) + ": ";
        switch (s.Kind) {
        case TStep::Write: {
            const auto data = Pattern(s.N, ++seed);
            Road.WriteBuffer(data.data(), s.N);
            Memory.WriteBuffer(data.data(), s.N);
            break;
        }
        case TStep::Pieces: { // three pieces of N, 1 and N / 2 bytes at once
            const auto a = Pattern(s.N, ++seed), b = Pattern(1, ++seed), c = Pattern(s.N / 2, ++seed);
            const TWritePiece p[] = {{a.data(), s.N}, {b.data(), 1}, {c.data(), s.N / 2}};
            Road.WritePieces(p, 3);
            Memory.WritePieces(p, 3);
            break;
        }
        case TStep::SeekTo:
            Road.Seek(s.N, soBeginning);
            Memory.Seek(s.N, soBeginning);
            break;
        case TStep::SeekEnd:
            Road.Seek(0, soEnd);
            Memory.Seek(0, soEnd);
            break;
        case TStep::Read: {
            std::vector<uint8_t> a(static_cast<size_t>(s.N)), b(static_cast<size_t>(s.N));
            const int64_t ga = Road.Read(a.data(), s.N), gb = Memory.Read(b.data(), s.N);
            if (ga != gb || a != b)
                return at + "read " + std::to_string(ga) + " bytes, not " + std::to_string(gb) + " alike";
            break;
        }
        case TStep::Truncate:
            Road.SetSize(s.N);
            Memory.SetSize(s.N);
            break;
        }
        if (Road.Size() != Memory.Size())
            return at + "size " + std::to_string(Road.Size()) + ", not " + std::to_string(Memory.Size());
        if (Road.Position() != Memory.Position())
            return at + "position " + std::to_string(Road.Position()) + ", not " + std::to_string(Memory.Position());
    }
    return "";
}

} // namespace

TEST(SaveBufferEdge, FileOnTheRoadMatchesTheSameStepsInMemory)
{
    using S = TStep;
    const std::vector<std::vector<TStep>> cases = {
        // Rows of a writer: many small writes crossing the buffer's end several times.
        {{S::Write, 54}, {S::Write, 1569}, {S::Write, 1569}, {S::Write, 3 * SaveBufferBytes}, {S::Write, 1569}},
        // Filling the buffer to the byte, then one more byte; then just under it.
        {{S::Write, SaveBufferBytes - 10},
         {S::Write, 10},
         {S::Write, 1},
         {S::Write, SaveBufferBytes - 1},
         {S::Write, 2}},
        // One write of exactly the buffer's size, one above, one below, between small ones.
        {{S::Write, 7},
         {S::Write, SaveBufferBytes},
         {S::Write, 5},
         {S::Write, SaveBufferBytes + 1},
         {S::Write, SaveBufferBytes - 1},
         {S::Write, 3}},
        // A header patched at the start while the buffer holds the end, and again later.
        {{S::Write, 40},
         {S::Write, 100000},
         {S::SeekTo, 2},
         {S::Write, 4},
         {S::SeekEnd, 0},
         {S::Write, 900},
         {S::SeekTo, 70000},
         {S::Write, 12},
         {S::SeekEnd, 0},
         {S::Write, 3 * SaveBufferBytes}},
        // A patch inside the bytes still buffered, then writing on from there.
        {{S::Write, 1000},
         {S::SeekTo, 500},
         {S::Write, 20},
         {S::Write, SaveBufferBytes},
         {S::SeekEnd, 0},
         {S::Write, 10}},
        // Reads in the middle of the work, across what is written and what is buffered.
        {{S::Write, 70000},
         {S::Write, 3000},
         {S::SeekTo, 60000},
         {S::Read, 12000},
         {S::Write, 100},
         {S::SeekTo, 0},
         {S::Read, 100},
         {S::SeekEnd, 0},
         {S::Write, 5}},
        // Scattered pieces between buffered bytes, then a truncation and more.
        {{S::Write, 30},
         {S::Pieces, SaveBufferBytes},
         {S::Write, 30},
         {S::Pieces, 100},
         {S::Truncate, 50000},
         {S::SeekEnd, 0},
         {S::Write, SaveBufferBytes + 7}},
    };
    kvtest::TSaveFolder dir;
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const std::string name = dir / ("edge" + std::to_string(c) + ".bin");
        TMemoryStream memory;
        {
            TSafeFileStream road(name);
            ASSERT_EQ(RunSteps(road, memory, cases[c]), "");
            road.Commit();
        }
        const std::string file = kvtest::FileBytes(name);
        const std::vector<uint8_t>& want = memory.Bytes();
        ASSERT_EQ(file.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const uint8_t*>(file.data())));
    }
}
