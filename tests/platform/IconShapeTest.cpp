// The platform icon of other shapes than one row: each pixel and each mask bit from its
// own row and column, and the icon's own writer read back, through the save road for one
// larger than its 64 KiB buffer.
#include "common/IconFiles.h"
#include "common/SaveFailure.h"
#include "platform/Icon.h"

#include <gtest/gtest.h>

using namespace kv;
using kvtest::IconPixel;
using kvtest::MakeShapedIcon;
using kvtest::TIconPixel;

namespace {

// (x, y) as B, G, R, A words; transparent pixels compare by alpha only.
std::string FirstDifference(const TBitmap& Image, int32_t W, int32_t H, int Bits)
{
    if (Image.Width() != W || Image.Height() != H)
        return "size " + std::to_string(Image.Width()) + " x " + std::to_string(Image.Height());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const TIconPixel want = IconPixel(x, y, Bits);
            const uint8_t* p = Image.ScanLine(y) + 4 * x;
            const bool same =
                want.Clear ? p[3] == 0 : (p[0] == want.B && p[1] == want.G && p[2] == want.R && p[3] == 255);
            if (!same)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

} // namespace

TEST(IconShape, EveryPixelAndMaskBitComesFromItsPlace)
{
    struct {
        int32_t W, H;
        int Bits;
    } cases[] = {{5, 3, 24}, {3, 5, 24}, {13, 6, 8}, {6, 13, 8}, {9, 4, 32}, {256, 100, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + " at " + std::to_string(c.Bits));
        const std::vector<uint8_t> f = MakeShapedIcon(c.W, c.H, c.Bits);
        TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
        TIcon icon;
        icon.LoadFromStream(s);
        EXPECT_EQ(icon.Width(), c.W);
        EXPECT_EQ(icon.Height(), c.H);
        EXPECT_EQ(FirstDifference(icon.Image(), c.W, c.H, c.Bits), "");
    }
}

TEST(IconShape, OwnWriterRoundTripsThroughTheSaveRoad)
{
    kvtest::TSaveFolder dir;
    for (const auto& [w, h] : {std::pair{7, 3}, std::pair{3, 7}, std::pair{256, 201}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const std::vector<uint8_t> f = MakeShapedIcon(w, h, 24);
        TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
        TIcon read;
        read.LoadFromStream(s);
        TIcon fresh; // made from the picture: written by our own writer, not the bytes kept
        fresh.Assign(const_cast<TBitmap*>(&read.Image()));
        const std::string name = dir / (std::to_string(w) + "x.ico");
        fresh.SaveToFile(name);
        const std::string bytes = kvtest::FileBytes(name);
        ASSERT_GT(bytes.size(), 22u + 40u);
        EXPECT_EQ(uint8_t(bytes[6]), uint8_t(w & 0xFF));
        EXPECT_EQ(uint8_t(bytes[7]), uint8_t(h & 0xFF));
        EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + 22 + 4), uint32_t(w));
        EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + 22 + 8), uint32_t(2 * h));
        TIcon back;
        back.LoadFromFile(name);
        EXPECT_EQ(FirstDifference(back.Image(), w, h, 24), "");
    }
}
