/*
 * Checks a zlib compression stream, its matching decompression stream and an in-place block
 * inflater against each other and against zlib itself. Compressed bytes are always placed after a
 * few leading bytes, so each stream must work from the position its underlying stream had when it
 * was made. The tests cover a round trip at each level, the forward-only seek rules, refused
 * operations, damaged and cut input, and whether the block inflater ends, fails and counts just as
 * the stream does.
 */
#include "formats/PNGZLIB.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>

using namespace kv;

namespace {

// Fills n bytes deterministically: every seventh byte takes the top byte of a running generator,
// and the rest take i / 3 truncated to a byte. For example, bytes 1 and 2 are 0 and bytes 3 to 5
// are 1.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = uint8_t((i % 7 == 0) ? (x >> 24) : i / 3);
    }
    return v;
}

// The two leading bytes are cut off again before returning. The inner block ends z's life before
// dest's bytes are copied out.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, TCompressionLevel level, int* progress = nullptr)
{
    TMemoryStream dest;
    dest.WriteBuffer("ab", 2); // the compressed data need not start at 0
    {
        TZCompressionStream z(level, dest);
        if (progress)
            z.OnProgress = [progress](TObject*) { ++*progress; };
        z.WriteBuffer(data.data(), int64_t(data.size()));
        // Position reports the uncompressed bytes written, not the bytes sent to dest.
        EXPECT_EQ(z.Position(), int64_t(data.size()));
        z.Finish();
    }
    return std::vector<uint8_t>(dest.Memory() + 2, dest.Memory() + dest.Size());
}

} // namespace

TEST(PNGZLIB, RoundTripEveryLevelAndZlibAgrees)
{
    auto data = Pattern(300000);
    for (TCompressionLevel level : {TCompressionLevel::clNone, TCompressionLevel::clFastest,
                                    TCompressionLevel::clDefault, TCompressionLevel::clMax}) {
        int progress = 0;
        auto packed = Compress(data, level, &progress);
        if (level == TCompressionLevel::clNone) {
            EXPECT_GT(progress, 4); // 300000 stored bytes pass through the 64 KiB buffer several times
        }
        uLongf outLen = uLongf(data.size());
        std::vector<uint8_t> out(data.size());
        // zlib's own uncompress must accept the output, so the stream writes a complete zlib
        // header, body and trailer.
        ASSERT_EQ(uncompress(out.data(), &outLen, packed.data(), uLong(packed.size())), Z_OK);
        EXPECT_EQ(out, data);

        TMemoryStream src;
        src.WriteBuffer("xyz", 3);
        src.WriteBuffer(packed.data(), int64_t(packed.size()));
        // Decompression starts at offset 3, just past the leading bytes.
        src.SetPosition(3);
        TZDecompressionStream d(src);
        // Asking for 10 more bytes than exist checks that Read returns only the decompressed
        // count.
        std::vector<uint8_t> back(data.size() + 10);
        EXPECT_EQ(d.Read(back.data(), int64_t(back.size())), int64_t(data.size()));
        back.resize(data.size());
        EXPECT_EQ(back, data);
    }
}

TEST(PNGZLIB, SeekRulesOfTheDecompressionStream)
{
    auto data = Pattern(20000);
    auto packed = Compress(data, TCompressionLevel::clDefault);
    TMemoryStream src;
    src.WriteBuffer("\0\0\0\0", 4);
    src.WriteBuffer(packed.data(), int64_t(packed.size()));
    src.SetPosition(4);
    TZDecompressionStream d(src);
    // A forward seek reads and discards output, and returns the new uncompressed position.
    EXPECT_EQ(d.Seek(5000, soCurrent), 5000);
    uint8_t b = 0;
    d.ReadBuffer(&b, 1);
    EXPECT_EQ(b, data[5000]);
    EXPECT_EQ(d.Seek(9000, soBeginning), 9000);
    d.ReadBuffer(&b, 1);
    EXPECT_EQ(b, data[9000]);
    EXPECT_THROW(d.Seek(100, soBeginning), EZLibError); // backwards, not to the start
    EXPECT_THROW(d.Seek(-1, soCurrent), EZLibError);
    EXPECT_THROW(d.Seek(0, soEnd), EZLibError);
    // Back to the start returns to where the compressed data began, not to 0.
    EXPECT_EQ(d.Seek(0, soBeginning), 0);
    d.ReadBuffer(&b, 1);
    EXPECT_EQ(b, data[0]);
    EXPECT_EQ(d.Seek(1000000, soCurrent), 20000); // discarding stops at the end
    // The decompression stream is read-only.
    EXPECT_THROW(d.Write(&b, 1), EZLibError);
}

TEST(PNGZLIB, OperationsNotOfferedAndBadData)
{
    TMemoryStream dest;
    TZCompressionStream z(TCompressionLevel::clDefault, dest);
    uint8_t b = 0;
    // The compression stream offers neither reading nor seeking, not even a seek to where it
    // already is.
    EXPECT_THROW(z.Read(&b, 1), EZLibError);
    EXPECT_THROW(z.Seek(0, soBeginning), EZLibError);
    try {
        z.Seek(1, soCurrent);
        FAIL();
    } catch (const EZLibError& e) {
        EXPECT_EQ(e.Message(), "Invalid ZStream operation!");
    }

    // Not a zlib header: zlib's own message.
    const uint8_t junk[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    // These bytes do not form a valid zlib header, so the error carries zlib's message.
    TReadOnlyMemoryStream src(junk, sizeof junk);
    TZDecompressionStream d(src);
    try {
        d.Read(&b, 1);
        FAIL();
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), "data error");
    }

    // Truncated data returns what it could make, without an error.
    auto data = Pattern(5000);
    // Stored level keeps the data literal, so a cut at 1000 bytes still yields output. It yields
    // less than 1000 because the zlib and block headers use part of those bytes.
    auto packed = Compress(data, TCompressionLevel::clNone);
    TReadOnlyMemoryStream cut(packed.data(), 1000);
    TZDecompressionStream d2(cut);
    std::vector<uint8_t> out(5000);
    int64_t got = d2.Read(out.data(), 5000);
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 1000);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin()));
}

// The in-place inflater ends, fails and counts exactly as the stream does, for whole, cut
// and damaged data read in pieces of several sizes.
TEST(PNGZLIB, BlockInflaterMatchesTheStream)
{
    auto data = Pattern(300000);
    auto packed = Compress(data, TCompressionLevel::clDefault);
    auto damaged = packed;
    // Flips bits in one byte in the middle of the deflate data.
    damaged[packed.size() / 2] ^= 0x55;
    const std::vector<uint8_t> cut(packed.begin(), packed.begin() + 70000);
    // Damage only the Adler-32 can find: in stored data, and in the trailer itself.
    auto stored = Compress(data, TCompressionLevel::clNone);
    // In stored blocks a flipped data bit leaves the deflate structure valid, so only the checksum
    // can reject it.
    stored[stored.size() / 2] ^= 0x04;
    auto trailer = packed;
    // This byte lies in the 4-byte Adler-32 trailer.
    trailer[trailer.size() - 2] ^= 0x01;
    for (const std::vector<uint8_t>* input :
         std::initializer_list<const std::vector<uint8_t>*>{&packed, &damaged, &cut, &stored, &trailer})
        for (int64_t piece : {1, 4097, 65536, 400000}) {
            // Reads until a short read, which returns "end", or until an error, which returns its
            // message. Bytes from earlier reads stay in Out either way. A read that exactly fills
            // the last piece leads to one more read that returns 0.
            auto run = [&](auto& Reader, std::vector<uint8_t>& Out) {
                std::vector<uint8_t> buf(static_cast<size_t>(piece));
                try {
                    for (;;) {
                        int64_t got = Reader.Read(buf.data(), piece);
                        Out.insert(Out.end(), buf.begin(), buf.begin() + got);
                        if (got < piece)
                            return std::string("end");
                    }
                } catch (const EZDecompressionError& e) {
                    return e.Message();
                }
            };
            TReadOnlyMemoryStream src(input->data(), int64_t(input->size()));
            TZDecompressionStream stream(src);
            // The block inflater reads the compressed bytes in place, without an underlying
            // stream.
            TZBlockInflater block(input->data(), int64_t(input->size()));
            std::vector<uint8_t> a, b;
            const std::string ended = run(block, b);
            EXPECT_EQ(ended, run(stream, a)) << piece;
            EXPECT_EQ(a, b) << piece;
            // Only the whole and the cut input end without an error. Every damaged input must
            // fail.
            EXPECT_EQ(ended == "end", input == &packed || input == &cut) << piece;
        }
    TZBlockInflater whole(packed.data(), int64_t(packed.size()));
    std::vector<uint8_t> out(data.size() + 1);
    // The buffer is one byte larger than the data, so the count shows where the data ends.
    // LastReadCount then gives the same count as the last Read.
    EXPECT_EQ(whole.Read(out.data(), int64_t(out.size())), int64_t(data.size()));
    EXPECT_EQ(whole.LastReadCount(), int64_t(data.size()));
}
