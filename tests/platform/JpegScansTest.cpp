// A progressive JPEG that repeats its scans: every road through the platform's decoder
// stops where the scan bounds fall. The roads that show damaged pictures keep the
// picture the earlier scans built and report it damaged; the others refuse the file.
#include "common/JpegScans.h"
#include "platform/Jpeg.h"
#include "platform/JpegScanGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kv;
using kv::testing::TJpegBytes;

namespace {

constexpr int32_t W = 80, H = 56;

TJpegBytes ProgressiveFile()
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x * 3);
            p[1] = uint8_t(y * 4 + x);
            p[2] = uint8_t((x ^ y) * 5);
        }
    return EncodeJpeg(b, 85, false, true);
}

struct TDecoded {
    std::vector<uint32_t> Pixels;
    bool Whole = false;
};

TDecoded Decode32(const TJpegBytes& D)
{
    TDecoded out;
    out.Whole = DecodeJpeg32(D.data(), D.size(), TJpegDecodeOptions{}, [&out](int32_t Width, int32_t Height) {
        out.Pixels.assign(size_t(Width) * size_t(Height), 0);
        return out.Pixels.data();
    });
    return out;
}

} // namespace

// Repeating the first AC scan rewrites the same coefficients, so what the bound keeps is
// the picture of the file ended after that scan; a repeated refinement walks its whole
// band each time and is stopped by the coefficient bound before the scan count's.
TEST(JpegScans, RoadsThatShowDamageKeepTheEarlierScans)
{
    const TJpegBytes d = ProgressiveFile();
    const auto scans = kv::testing::JpegScanSpans(d);
    ASSERT_GE(scans.size(), 6u);
    const TDecoded plain = Decode32(d);
    EXPECT_TRUE(plain.Whole);

    const TJpegBytes hostile = kv::testing::RepeatJpegScan(d, 1, 20000);
    const TDecoded ref = Decode32(kv::testing::EndJpegAfterScan(d, 1));
    ASSERT_TRUE(ref.Whole);
    const TDecoded kept = Decode32(hostile);
    EXPECT_FALSE(kept.Whole);
    EXPECT_EQ(kept.Pixels, ref.Pixels);

    // The stream road takes no more than the scans the bound lets through and one
    // buffer of 64 KiB ahead of them.
    kv::testing::TCountingStream s(hostile);
    std::vector<uint32_t> block;
    const bool whole = DecodeJpeg32(s, TJpegDecodeOptions{}, [&block](int32_t Width, int32_t Height) {
        block.assign(size_t(Width) * size_t(Height), 0);
        return block.data();
    });
    EXPECT_FALSE(whole);
    EXPECT_EQ(block, ref.Pixels);
    const int64_t scanBytes = int64_t(scans[1].second - scans[1].first);
    EXPECT_LE(s.Taken, int64_t(scans[1].second) + (MaxJpegScans + 1) * scanBytes + 65536);
    EXPECT_EQ(s.Position(), s.Size());

    const TDecoded refined = Decode32(kv::testing::RepeatJpegScan(d, scans.size() - 1, 60));
    EXPECT_FALSE(refined.Whole);

    // Exactly as many scans as the count allows, then the file's own later scans: the
    // first of those is scan 101, so none of them reaches the picture, although their
    // few coefficients are far within the other bound.
    const TDecoded counted = Decode32(kv::testing::RepeatJpegScan(d, 1, MaxJpegScans - 2));
    EXPECT_FALSE(counted.Whole);
    EXPECT_EQ(counted.Pixels, ref.Pixels);
    // Below the count every scan is decoded (the repeats only warn).
    const TDecoded below = Decode32(kv::testing::RepeatJpegScan(d, 1, MaxJpegScans - int(scans.size())));
    EXPECT_EQ(below.Pixels, plain.Pixels);
}

TEST(JpegScans, RoadsWithoutDamagedPicturesRefuseTheFile)
{
    const TJpegBytes d = ProgressiveFile();
    const size_t last = kv::testing::JpegScanSpans(d).size() - 1;
    for (const TJpegBytes& hostile :
         {kv::testing::RepeatJpegScan(d, 1, 2000), kv::testing::RepeatJpegScan(d, last, 60)}) {
        TBitmap b;
        try {
            DecodeJpegScaled(hostile.data(), hostile.size(), b, TJpegDecodeOptions{false, false, 2});
            ADD_FAILURE() << "decoded";
        } catch (const EJPEG& e) {
            EXPECT_STREQ(e.what(), TooManyScansMessage);
        }
        EXPECT_TRUE(b.Empty());
        TJPEGImage image;
        TReadOnlyMemoryStream s(hostile.data(), int64_t(hostile.size()));
        EXPECT_THROW(image.LoadFromStream(s), EJPEG);
    }
    TBitmap good;
    DecodeJpegScaled(d.data(), d.size(), good, TJpegDecodeOptions{false, false, 2});
    EXPECT_EQ(good.Width(), W / 2);
}
