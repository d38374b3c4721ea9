// Icons of other shapes than one row: each pixel and each mask bit read from its own
// row and column, at 8, 24 and 32 bits, up to an icon larger than 64 KiB.
#include "common/IconFiles.h"
#include "imaging/FilterTestUtil.h"
#include "imaging/IEBitmaps.h"
#include "imaging/IcoFilter.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;
using kvtest::IconPixel;
using kvtest::MakeShapedIcon;
using kvtest::TIconPixel;

TEST(IcoShape, EveryPixelAndMaskBitComesFromItsPlace)
{
    struct {
        int32_t W, H;
        int Bits;
    } cases[] = {{5, 3, 24}, {3, 5, 24}, {13, 6, 8}, {6, 13, 8}, {9, 4, 32}, {256, 100, 32}, {40, 256 - 1, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + " at " + std::to_string(c.Bits));
        const std::vector<uint8_t> f = MakeShapedIcon(c.W, c.H, c.Bits);
        for (const bool withMask : {true, false}) {
            TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
            TBitmap b;
            TIOParamsVals p(nullptr);
            p.IcoBackground = CreateRGB(1, 2, 3);
            TProgressFixture pr;
            TIEMask mask;
            EXPECT_EQ(LoadIcoFromStream(s, b, p, false, pr.Progress, withMask ? &mask : nullptr), withMask);
            ASSERT_FALSE(pr.Aborting);
            ASSERT_EQ(b.Width(), c.W);
            ASSERT_EQ(b.Height(), c.H);
            EXPECT_EQ(p.Width, c.W);
            EXPECT_EQ(p.Height, c.H);
            if (withMask) {
                ASSERT_EQ(mask.Width(), c.W);
                ASSERT_EQ(mask.Height(), c.H);
            }
            for (int32_t y = 0; y < c.H; ++y)
                for (int32_t x = 0; x < c.W; ++x) {
                    const TIconPixel want = IconPixel(x, y, c.Bits);
                    const TRGB got = PixelAt(b, x, y);
                    // A clear pixel shows the background at 8 bits, and at 32 bits
                    // without a mask to carry it; 24-bit rows are taken as they stand.
                    const bool bg = want.Clear && (c.Bits == 8 || (c.Bits == 32 && !withMask));
                    const TRGB colour = bg ? CreateRGB(1, 2, 3) : CreateRGB(want.R, want.G, want.B);
                    ASSERT_EQ(got, colour) << x << "," << y;
                    // The mask takes the AND bits, except at 24 bits, where they are not used.
                    if (withMask) {
                        ASSERT_EQ(mask.GetPixel(x, y), want.Clear && c.Bits != 24 ? 0 : 255) << x << "," << y;
                    }
                }
        }
    }
}

// The directory's sides and the image header's disagree: the header's width and half its
// height win (or stand in for sides the directory leaves at 0).
TEST(IcoShape, HeaderSidesWinOverTheDirectorys)
{
    for (const auto& [entryW, entryH] : {std::pair{16, 16}, std::pair{0, 0}, std::pair{6, 13}}) {
        SCOPED_TRACE(std::to_string(entryW) + " x " + std::to_string(entryH));
        std::vector<uint8_t> f = MakeShapedIcon(13, 6, 24);
        f[6] = uint8_t(entryW);
        f[7] = uint8_t(entryH);
        TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
        TBitmap b;
        TIOParamsVals p(nullptr);
        TProgressFixture pr;
        LoadIcoFromStream(s, b, p, false, pr.Progress, nullptr);
        ASSERT_FALSE(pr.Aborting);
        ASSERT_EQ(b.Width(), 13);
        ASSERT_EQ(b.Height(), 6);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 13; ++x) {
                const TIconPixel want = IconPixel(x, y, 24);
                ASSERT_EQ(PixelAt(b, x, y), CreateRGB(want.R, want.G, want.B)) << x << "," << y;
            }
    }
}
