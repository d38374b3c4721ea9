// Unequal resolutions through each writer that stores them, field by field: 300 dots an
// inch across and 75 down are 11 811 and 2 953 pixels a metre (rounded), so a field
// written from the other axis shows in the bytes and in what the reader gives back.
#include "imaging/FilterTestUtil.h"
#include "imaging/ImagingIO.h"
#include "imaging/imgdefs.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kv;
using namespace kv::test;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes SaveWith(int32_t FileType, int32_t W, int32_t H, int32_t DpiX, int32_t DpiY)
{
    TBitmap b;
    FillPicture(b, W, H);
    TImagingIO io;
    io.SetBitmap(&b);
    io.Params().DpiX = DpiX;
    io.Params().DpiY = DpiY;
    TMemoryStream s;
    io.SaveToStream(s, FileType);
    EXPECT_FALSE(io.Aborting());
    return s.Bytes();
}

void ReadBack(const TBytes& File, int32_t FileType, int32_t& DpiX, int32_t& DpiY)
{
    TBitmap b;
    TImagingIO io;
    io.SetBitmap(&b);
    io.SetAutoAdjustDPI(false);
    TReadOnlyMemoryStream s(File.data(), int64_t(File.size()));
    io.LoadFromStreamFormat(s, FileType);
    EXPECT_FALSE(io.Aborting());
    DpiX = io.Params().DpiX;
    DpiY = io.Params().DpiY;
}

// The payload of the first PNG chunk of this type.
TBytes PngChunk(const TBytes& F, const char* Type)
{
    for (size_t at = 8; at + 12 <= F.size();) {
        const size_t len = GetU32BE(&F[at]);
        if (std::memcmp(&F[at + 4], Type, 4) == 0)
            return TBytes(F.begin() + std::ptrdiff_t(at + 8), F.begin() + std::ptrdiff_t(at + 8 + len));
        at += 12 + len;
    }
    return {};
}

} // namespace

TEST(ResolutionShape, EachWriterStoresEachAxisInItsOwnField)
{
    IESetScreenDpi(72, 72);
    {
        SCOPED_TRACE("BMP");
        const TBytes f = SaveWith(ioBMP, 7, 3, 300, 75);
        EXPECT_EQ(GetU32LE(&f[38]), 11811u);
        EXPECT_EQ(GetU32LE(&f[42]), 2953u);
        EXPECT_EQ(GetU32LE(&f[18]), 7u);
        EXPECT_EQ(GetU32LE(&f[22]), 3u);
    }
    {
        SCOPED_TRACE("PNG");
        const TBytes f = SaveWith(ioPNG, 7, 3, 300, 75);
        const TBytes p = PngChunk(f, "pHYs");
        ASSERT_EQ(p.size(), 9u);
        EXPECT_EQ(GetU32BE(&p[0]), 11811u);
        EXPECT_EQ(GetU32BE(&p[4]), 2953u);
        EXPECT_EQ(p[8], 1);
    }
    {
        SCOPED_TRACE("PCX");
        const TBytes f = SaveWith(ioPCX, 7, 3, 300, 75);
        EXPECT_EQ(GetU16LE(&f[8]), 6);  // right edge
        EXPECT_EQ(GetU16LE(&f[10]), 2); // bottom edge
        EXPECT_EQ(GetU16LE(&f[12]), 300);
        EXPECT_EQ(GetU16LE(&f[14]), 75);
    }
    {
        SCOPED_TRACE("JPEG");
        const TBytes f = SaveWith(ioJPEG, 7, 3, 300, 75);
        EXPECT_EQ(f[13], 1); // dots per inch
        EXPECT_EQ(GetU16BE(&f[14]), 300);
        EXPECT_EQ(GetU16BE(&f[16]), 75);
    }
    // Each reader gives both back, and the other way round too.
    for (const int32_t type : {ioBMP, ioPNG, ioPCX, ioJPEG, ioTIFF})
        for (const auto& [x, y] : {std::pair{300, 75}, std::pair{96, 200}}) {
            SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(x) + " x " + std::to_string(y));
            int32_t dx = 0, dy = 0;
            ReadBack(SaveWith(type, 9, 4, x, y), type, dx, dy);
            EXPECT_EQ(dx, x);
            EXPECT_EQ(dy, y);
        }
}

// A PCX whose resolution fields hold the picture's own size (as some converters write)
// is not taken at its word; one whose fields only share one side with it is.
TEST(ResolutionShape, PcxSizeInTheResolutionFieldsNeedsBothSides)
{
    IESetScreenDpi(72, 72);
    struct {
        int32_t DpiX, DpiY, WantX, WantY;
    } cases[] = {{40, 25, 72, 72}, {40, 150, 40, 150}, {300, 25, 300, 25}, {25, 40, 25, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.DpiX) + " x " + std::to_string(c.DpiY));
        int32_t dx = 0, dy = 0;
        ReadBack(SaveWith(ioPCX, 40, 25, c.DpiX, c.DpiY), ioPCX, dx, dy);
        EXPECT_EQ(dx, c.WantX);
        EXPECT_EQ(dy, c.WantY);
    }
}
