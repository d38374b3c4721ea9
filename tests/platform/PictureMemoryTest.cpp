// The JPEG and icon picture classes hold the picture they make once: a load runs in a
// child whose address space may grow by that picture plus a margin far below another
// whole copy. The pixels are those of the copying roads, padding bytes included, and a
// failed load leaves an empty bitmap as it was.
#include "common/JpegScans.h"
#include "common/MemoryLimit.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "platform/JpegScanGuard.h"
#include "platform/QtBridge.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>
#include <string>
#include <vector>

using namespace kv;

namespace {

// Every byte of the block, the rows' padding included.
std::vector<uint8_t> BlockOf(const TBitmap& B)
{
    // A bitmap with no block gives an empty vector, so two empty bitmaps compare equal here
    // without touching memory.
    const uint8_t* p = B.Bits();
    // The length is the stride times the height, so the padding that rounds each row up to the
    // stride is compared too, not just the pixels.
    return p ? std::vector<uint8_t>(p, p + size_t(B.BytesPerScanLine()) * size_t(B.Height())) : std::vector<uint8_t>();
}

// Builds a 24-bit bitmap whose three channels each follow their own formula in x and y, so that a
// misplaced row or column changes the bytes, then encodes it at quality 90, sequential or
// progressive.
std::vector<uint8_t> DetailJpeg(int32_t W, int32_t H, bool Progressive)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t((x ^ y) * 3);
            p[2] = uint8_t(y * 5 + x / 4);
        }
    return EncodeJpeg(b, 90, false, Progressive);
}

// A one-entry icon file whose image is the given PNG.
std::vector<uint8_t> IconOfPng(const QByteArray& Png, int32_t W, int32_t H)
{
    // The picture bytes start at offset 22, after the 6-byte icon header and one 16-byte directory
    // entry. Width and height keep only their low byte, so 4096 is stored as 0.
    std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, uint8_t(W & 0xFF), uint8_t(H & 0xFF), 0, 0, 1, 0, 32, 0};
    // Writes the entry's data size and then its offset 22, each as four little-endian bytes.
    for (uint32_t v : {uint32_t(Png.size()), uint32_t(22)})
        for (int i = 0; i < 4; ++i)
            f.push_back(uint8_t(v >> (8 * i)));
    f.insert(f.end(), Png.begin(), Png.end());
    return f;
}

// A failed save is reported through EXPECT_TRUE but still returns whatever bytes were written, so
// the caller goes on with an empty or partial PNG.
QByteArray PngOf(const QImage& Image, int Quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt reads the quality as its PNG compression setting; -1 keeps its default.
    EXPECT_TRUE(Image.save(&buffer, "PNG", Quality));
    return bytes;
}

// Colours and alpha (clear, partial and opaque) that differ along each side.
QImage ShapedImage(int32_t W, int32_t H)
{
    // Alpha is 0 wherever (x + 2y) is a multiple of 3 and 40 + 5x elsewhere. For example, (0, 0)
    // is clear and (1, 0) has alpha 45, which the pixel checks further down rely on.
    QImage q(W, H, QImage::Format_ARGB32);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            q.setPixel(x, y, qRgba(x * 7 + y, 255 - y * 11, (x * y) & 255, (x + 2 * y) % 3 == 0 ? 0 : 40 + x * 5));
    return q;
}

// The icon's picture as Qt's whole decode and QImageToBitmap make it.
std::vector<uint8_t> CopyingRoad(const QByteArray& Png)
{
    TBitmap b;
    // This reference decodes the whole PNG into a QImage first and then copies it, which is
    // exactly the intermediate copy the icon loader must not hold.
    QImageToBitmap(QImage::fromData(Png, "PNG"), b);
    return BlockOf(b);
}

// A one-entry icon file whose image is a DIB of the given depth: colour bytes and
// palette from a running pattern (every byte is a valid sample at these depths), then an
// AND mask that clears every fifth pixel along a slant.
std::vector<uint8_t> DibIcon(int32_t W, int32_t H, int Bits)
{
    std::vector<uint8_t> img;
    auto put = [&img](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            img.push_back(uint8_t(v >> (8 * i)));
    };
    // This is a 40-byte info header whose height is 2H, because the colour rows and the AND mask
    // are stacked in one image.
    put(40, 4);
    put(uint32_t(W), 4);
    put(uint32_t(2 * H), 4);
    put(1, 2);
    put(uint32_t(Bits), 2);
    // Compression, image size, resolutions and colour counts are all zero, so the reader uses the
    // full palette that the bit depth implies.
    for (int i = 0; i < 6; ++i)
        put(0, 4);
    // Only depths of 8 bits or fewer carry a palette, with 2^Bits four-byte entries, for example 2
    // at 1 bit and 256 at 8 bits.
    if (Bits <= 8)
        for (uint32_t i = 0; i < (1u << Bits); ++i)
            put(((i * 37 + 11) & 0xFF) | ((i * 91 + 3) & 0xFF) << 8 | ((255 - i * 13) & 0xFF) << 16, 4);
    // Each row is rounded up to four bytes. At 37 pixels and 1 bit this is (37 + 31) / 32 * 4 = 8
    // bytes, and at 24 bits it is 112.
    const size_t colourStride = ((size_t(W) * size_t(Bits) + 31) / 32) * 4;
    for (int32_t r = 0; r < H; ++r)
        for (size_t i = 0; i < colourStride; ++i)
            img.push_back(uint8_t(i * 7 + size_t(r) * 13 + (i >> 3)));
    // The mask always has 1 bit per pixel with the same rounding, so 4096 pixels take 512 bytes a
    // row.
    const size_t maskStride = ((size_t(W) + 31) / 32) * 4;
    for (int32_t r = 0; r < H; ++r) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int32_t x = 0; x < W; ++x)
            if ((x + r) % 5 == 0)
                row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        img.insert(img.end(), row.begin(), row.end());
    }
    // The directory entry records the bit depth where the PNG version records 32; the offset and
    // size written after it are the same.
    std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, uint8_t(W & 0xFF), uint8_t(H & 0xFF), 0, 0, 1, 0, uint8_t(Bits), 0};
    for (uint32_t v : {uint32_t(img.size()), uint32_t(22)})
        for (int i = 0; i < 4; ++i)
            f.push_back(uint8_t(v >> (8 * i)));
    f.insert(f.end(), img.begin(), img.end());
    return f;
}

// The entry as the BMP reader and a whole-bitmap SetPixelFormat(pf32bit) make it, with
// the mask's alpha (32-bit entries with alpha of their own keep it).
std::vector<uint8_t> DibCopyingRoad(const std::vector<uint8_t>& Ico, int32_t W, int32_t H)
{
    // The entry begins at offset 22, so what follows is the DIB itself: header, palette, colour
    // rows, then mask rows.
    const uint8_t* entry = Ico.data() + 22;
    const size_t size = Ico.size() - 22;
    TMemoryStream bmp;
    // The 14-byte file header puts the BMP magic, the total size and a zero pixel offset in front
    // of the entry.
    bmp.WriteU16LE(0x4D42);
    bmp.WriteU32LE(uint32_t(14 + size));
    bmp.WriteU32LE(0);
    bmp.WriteU32LE(0);
    bmp.WriteBuffer(entry, int64_t(size));
    // The entry's height field, at offset 8 of the info header, is patched from 2H to H. The
    // reader then sees only the colour rows, and the mask trails behind unread.
    PutU32LE(bmp.Memory() + 14 + 8, uint32_t(H));
    bmp.SetPosition(0);
    TBitmap b;
    b.LoadFromStream(bmp);
    // The depth is read before SetPixelFormat, which only widens the pixels and leaves the entry
    // bytes unchanged.
    const int bits = GetU16LE(entry + 14);
    b.SetPixelFormat(pf32bit);
    const size_t maskStride = ((size_t(W) + 31) / 32) * 4;
    // The mask is the last maskStride * H bytes of the entry, so its place follows from the size
    // alone, whatever the palette length.
    const uint8_t* mask = entry + size - maskStride * size_t(H);
    bool anyAlpha = false;
    // Only 32-bit entries can carry their own alpha. If any of their pixels has non-zero alpha,
    // the mask is ignored and that alpha is kept.
    for (int32_t y = 0; y < H && bits == 32; ++y)
        for (int32_t x = 0; x < W; ++x)
            anyAlpha = anyAlpha || b.ScanLine(y)[4 * x + 3] != 0;
    // A set mask bit makes the pixel clear and a clear bit makes it opaque. Mask bits run from the
    // top bit of each byte.
    for (int32_t y = 0; y < H && !anyAlpha; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // DIB rows are stored bottom-up, so top row y reads mask row H - 1 - y.
            const uint8_t* m = mask + maskStride * size_t(H - 1 - y);
            b.ScanLine(y)[4 * x + 3] = (m[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 0xFF;
        }
    return BlockOf(b);
}

} // namespace

TEST(PictureMemory, JpegLoadHoldsThePictureOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    // A child whose address space is capped cannot reserve the sanitizer's large shadow region, so
    // under ASan the test cannot run.
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    // A plain 4096 x 4096 JPEG: a few hundred kilobytes that decode to 48 MiB.
    constexpr int32_t Side = 4096;
    std::vector<uint8_t> data;
    {
        TBitmap plain;
        plain.SetPixelFormat(pf24bit);
        plain.SetSize(Side, Side);
        data = EncodeJpeg(plain, 75, false, false);
    }
    ASSERT_LT(data.size(), size_t(2) << 20);
    // 4096 * 4096 * 3 = 50,331,648 bytes, the 48 MiB picture.
    const uint64_t picture = uint64_t(Side) * Side * 3;
    // The child may grow by one picture, the file's bytes and a 20 MiB margin. A second whole 48
    // MiB copy would exceed this, so the load fails with a Raised or unfinished outcome.
    const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(picture + data.size() + (20u << 20), [&] {
        TJPEGImage jpeg;
        TReadOnlyMemoryStream s(data.data(), int64_t(data.size()));
        jpeg.LoadFromStream(s);
        return std::to_string(jpeg.Width()) + " x " + std::to_string(jpeg.Height());
    });
    EXPECT_TRUE(R.Finished);
    EXPECT_FALSE(R.Raised) << R.Text;
    EXPECT_EQ(R.Text, "4096 x 4096");
}

TEST(PictureMemory, JpegBytesAreTheSameIntoAnEmptyOrAHeldBitmap)
{
    // 37 pixels of 3 bytes leave one byte of padding per row.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        const std::vector<uint8_t> d = DetailJpeg(37, 23, progressive);
        const std::vector<uint8_t> other = DetailJpeg(5, 9, false);
        // This one is loaded into a new object that holds nothing yet.
        TJPEGImage fresh;
        TReadOnlyMemoryStream s1(d.data(), int64_t(d.size()));
        fresh.LoadFromStream(s1);
        TJPEGImage held;
        TReadOnlyMemoryStream s0(other.data(), int64_t(other.size()));
        held.LoadFromStream(s0);
        TReadOnlyMemoryStream s2(d.data(), int64_t(d.size()));
        // This second load goes into an object already holding a 5 x 9 picture, so it exercises
        // the path that reuses or replaces a held bitmap.
        held.LoadFromStream(s2);
        ASSERT_EQ(fresh.Width(), 37);
        ASSERT_EQ(fresh.Height(), 23);
        EXPECT_EQ(fresh.Bitmap()->PixelFormat(), pf24bit);
        EXPECT_EQ(BlockOf(*fresh.Bitmap()), BlockOf(*held.Bitmap()));
        // The same pixels as the 32-bit road, and the padding cleared.
        std::vector<uint32_t> words;
        // The allocator callback is given the size and must return W * H words for the 32-bit
        // decoder to fill.
        DecodeJpeg32(d.data(), d.size(), TJpegDecodeOptions{}, [&words](int32_t W, int32_t H) {
            words.assign(size_t(W) * size_t(H), 0);
            return words.data();
        });
        for (int32_t y = 0; y < 23; ++y) {
            const uint8_t* row = fresh.Bitmap()->ScanLine(y);
            for (int32_t x = 0; x < 37; ++x) {
                const uint32_t w = words[size_t(y) * 37 + size_t(x)];
                // Only the low 24 bits of each word are compared with the row's three bytes taken
                // in order, lowest first, so the word's top byte plays no part.
                ASSERT_EQ(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16, int(w & 0xFFFFFF)) << x << "," << y;
            }
            // A row of 37 * 3 = 111 bytes is padded to 112, so byte 111 is the padding, which must
            // be zero.
            EXPECT_EQ(row[111], 0) << y;
        }
        TBitmap empty, full;
        full.SetPixelFormat(pf32bit);
        full.SetSize(3, 3);
        // The two targets differ only in what they held before, an empty bitmap and a 3 x 3 32-bit
        // one. Both must come out byte-equal to the object's bitmap.
        DecodeJpeg(d.data(), d.size(), empty, false, false);
        DecodeJpeg(d.data(), d.size(), full, false, false);
        EXPECT_EQ(BlockOf(empty), BlockOf(*fresh.Bitmap()));
        EXPECT_EQ(BlockOf(full), BlockOf(*fresh.Bitmap()));
    }
}

TEST(PictureMemory, FailedJpegLoadLeavesTheBitmapAsItWas)
{
    // Refused after its picture was begun: too many scans on a road without damaged pictures.
    const std::vector<uint8_t> good = DetailJpeg(40, 24, true);
    // Repeating one scan until there are MaxJpegScans + 10 scans makes the decoder refuse the data
    // only after it has begun the picture.
    const std::vector<uint8_t> hostile = kv::testing::RepeatJpegScan(good, 1, MaxJpegScans + 10);
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetPaletteEntries({TPaletteEntry{1, 2, 3, 0}, TPaletteEntry{4, 5, 6, 0}});
    // Width 0 with height 7, together with the 8-bit format and a palette, is an odd state whose
    // every part the failed decode must leave alone.
    b.SetSize(0, 7);
    const std::vector<TPaletteEntry> palette = b.PaletteEntries();
    // All three decode flags are off, so the scan limit applies and the decode throws.
    EXPECT_THROW(DecodeJpeg(hostile.data(), hostile.size(), b, false, false), EJPEG);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 7);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    ASSERT_EQ(b.PaletteEntries().size(), palette.size());
    for (size_t i = 0; i < palette.size(); ++i)
        EXPECT_EQ(std::memcmp(&b.PaletteEntries()[i], &palette[i], sizeof palette[i]), 0) << i;

    // Without a previous picture the object must stay empty, and its bitmap must keep the default
    // pixel format.
    TJPEGImage fresh;
    TReadOnlyMemoryStream s(hostile.data(), int64_t(hostile.size()));
    EXPECT_THROW(fresh.LoadFromStream(s), EJPEG);
    EXPECT_TRUE(fresh.Empty());
    EXPECT_EQ(fresh.Bitmap()->PixelFormat(), TBitmap().PixelFormat());
    // One that holds a picture keeps it, and saves the bytes it came from.
    TJPEGImage held;
    TReadOnlyMemoryStream s1(good.data(), int64_t(good.size()));
    held.LoadFromStream(s1);
    const std::vector<uint8_t> before = BlockOf(*held.Bitmap());
    // The same failure on an object that holds a picture must not touch either the pixels or the
    // saved source bytes.
    TReadOnlyMemoryStream s2(hostile.data(), int64_t(hostile.size()));
    EXPECT_THROW(held.LoadFromStream(s2), EJPEG);
    EXPECT_EQ(BlockOf(*held.Bitmap()), before);
    TMemoryStream out;
    held.SaveToStream(out);
    // SaveToStream writes the bytes of the last good load, not a re-encoding, so they equal the
    // good file exactly.
    EXPECT_EQ(out.Bytes(), good);
}

TEST(PictureMemory, IconPngEntryIsHeldOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    // 4096 x 4096 with alpha: a small file that decodes to 64 MiB.
    constexpr int32_t Side = 4096;
    std::vector<uint8_t> ico;
    {
        QImage q(Side, Side, QImage::Format_ARGB32);
        for (int32_t y = 0; y < Side; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(q.scanLine(y));
            for (int32_t x = 0; x < Side; ++x)
                row[x] = qRgba(y >> 4, x >> 4, 90, (x >> 6) * 4);
        }
        // The values change slowly along each axis, which keeps the PNG small. The ASSERT below
        // requires it to stay under 8 MiB.
        ico = IconOfPng(PngOf(q, 80), Side, Side); // zlib's fastest level
    }
    ASSERT_LT(ico.size(), size_t(8) << 20);
    // Four bytes a pixel: 4096 * 4096 * 4 = 64 MiB.
    const uint64_t picture = uint64_t(Side) * Side * 4;
    // The margin is 24 MiB. The child also draws a 64 x 64 thumbnail from the held picture, so
    // that drawing must not make a whole copy either.
    const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(picture + ico.size() + (24u << 20), [&] {
        TIcon icon;
        TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
        icon.LoadFromStream(s);
        // Drawn small, as a thumbnail is made of it.
        TBitmap small;
        small.SetPixelFormat(pf32bit);
        small.SetSize(64, 64);
        small.Canvas()->StretchDraw(Rect(0, 0, 64, 64), &icon);
        return std::to_string(icon.Width()) + " x " + std::to_string(icon.Height()) + ", alpha " +
               std::to_string(icon.Image().ScanLine(0)[4 * 4095 + 3]);
    });
    EXPECT_TRUE(R.Finished);
    EXPECT_FALSE(R.Raised) << R.Text;
    // The last pixel of row 0 has x = 4095, and its alpha is (4095 >> 6) * 4 = 63 * 4 = 252.
    EXPECT_EQ(R.Text, "4096 x 4096, alpha 252");
}

TEST(PictureMemory, IconPngPixelsAreThoseOfTheCopyingRoad)
{
    const QImage shaped = ShapedImage(37, 23);
    // The Indexed8 conversion gives a PNG with a palette, the "palette" case below.
    QImage indexed = shaped.convertToFormat(QImage::Format_Indexed8);
    struct {
        const char* Name;
        QImage Image;
        QImage::Format Decoded; // as Qt's reader gives it
    } cases[] = {
        {"rgba", shaped, QImage::Format_ARGB32},
        {"rgb", shaped.convertToFormat(QImage::Format_RGB32), QImage::Format_RGB32},
        {"gray", shaped.convertToFormat(QImage::Format_Grayscale8), QImage::Format_Grayscale8},
        {"palette", indexed, QImage::Format_Indexed8},
        {"rgba16", shaped.convertToFormat(QImage::Format_RGBA64), QImage::Format_RGBA64},
        {"tall rgba", shaped.transformed(QTransform().rotate(90)), QImage::Format_ARGB32},
        // Converted in two bands of rows.
        {"wide gray", ShapedImage(1100, 1000).convertToFormat(QImage::Format_Grayscale8), QImage::Format_Grayscale8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case's format is saved as its own PNG type, so every decoding branch of the icon
        // loader is reached.
        const QByteArray png = PngOf(c.Image);
        {
            // const_cast is needed only because QBuffer takes a non-const pointer. The buffer is
            // opened read-only, so the bytes stay unchanged.
            QBuffer b(const_cast<QByteArray*>(&png));
            b.open(QIODevice::ReadOnly);
            // This checks that the PNG really decodes to the format the case expects, so a case
            // cannot silently test the wrong branch.
            EXPECT_EQ(QImageReader(&b, "PNG").imageFormat(), c.Decoded);
        }
        const std::vector<uint8_t> want = CopyingRoad(png);
        const std::vector<uint8_t> ico = IconOfPng(png, c.Image.width(), c.Image.height());
        TIcon fresh;
        TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
        fresh.LoadFromStream(s);
        EXPECT_EQ(fresh.Width(), c.Image.width());
        EXPECT_EQ(fresh.Height(), c.Image.height());
        EXPECT_EQ(fresh.Image().PixelFormat(), pf32bit);
        EXPECT_EQ(BlockOf(fresh.Image()), want);
        // Into an icon that holds a picture: the same bytes.
        TIcon held;
        // Assign gives the second icon a picture first, so the next load replaces a held picture.
        held.Assign(&fresh);
        TReadOnlyMemoryStream s2(ico.data(), int64_t(ico.size()));
        held.LoadFromStream(s2);
        EXPECT_EQ(BlockOf(held.Image()), want);
    }
    // The rows come from their own places: the top-left pixel is clear, (1, 0) is not.
    const std::vector<uint8_t> ico = IconOfPng(PngOf(shaped), 37, 23);
    TIcon icon;
    TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
    icon.LoadFromStream(s);
    // The expected words are ShapedImage's formula at (0, 0) and (1, 0). Equal alpha and colour
    // there show that row 0 came from the top of the PNG.
    EXPECT_EQ(GetU32LE(icon.Image().ScanLine(0)), uint32_t(qRgba(0, 255, 0, 0)));
    EXPECT_EQ(GetU32LE(icon.Image().ScanLine(0) + 4), uint32_t(qRgba(7, 255, 0, 45)));
    // At (36, 22), (36 + 44) % 3 = 2, so alpha is 40 + 36 * 5 = 220. The colour channels are the
    // formula's values, of which qRgba keeps the low byte.
    EXPECT_EQ(GetU32LE(icon.Image().ScanLine(22) + 4 * 36),
              uint32_t(qRgba(36 * 7 + 22, 255 - 22 * 11, 36 * 22 & 255, 220)));
}

TEST(PictureMemory, BadPngEntryLeavesTheIconAsItWas)
{
    const QByteArray png = PngOf(ShapedImage(37, 23));
    // Cut inside the image data, and the header's CRC spoilt.
    QByteArray cut = png.left(png.size() / 2);
    QByteArray spoilt = png;
    // The 8-byte signature, the IHDR chunk's 4-byte length and 4-byte type, and its 13 data bytes
    // add up to 29, so byte 29 starts IHDR's CRC.
    spoilt[29] = char(spoilt[29] ^ 0x55);
    for (const QByteArray& bad : {cut, spoilt}) {
        // Whether Qt accepts a damaged file decides which behaviour is checked. If it does, the
        // icon must give the copying road's bytes; if it does not, the load must fail.
        const bool qtReads = !QImage::fromData(bad, "PNG").isNull();
        const std::vector<uint8_t> ico = IconOfPng(bad, 37, 23);
        TIcon fresh;
        TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
        if (qtReads) { // what Qt makes of it, as the copying road took it
            fresh.LoadFromStream(s);
            EXPECT_EQ(BlockOf(fresh.Image()), CopyingRoad(bad));
            continue;
        }
        // A refused PNG entry raises EInvalidGraphic and leaves a new icon empty, with the default
        // pixel format.
        EXPECT_THROW(fresh.LoadFromStream(s), EInvalidGraphic);
        EXPECT_TRUE(fresh.Empty());
        EXPECT_EQ(fresh.Image().PixelFormat(), TBitmap().PixelFormat());
        // The good file is built from the same PNG before the damage, so the held picture is a
        // known state to compare against.
        const std::vector<uint8_t> good = IconOfPng(png, 37, 23);
        TIcon held;
        TReadOnlyMemoryStream g(good.data(), int64_t(good.size()));
        held.LoadFromStream(g);
        const std::vector<uint8_t> before = BlockOf(held.Image());
        TReadOnlyMemoryStream b(ico.data(), int64_t(ico.size()));
        EXPECT_THROW(held.LoadFromStream(b), EInvalidGraphic);
        EXPECT_EQ(BlockOf(held.Image()), before);
    }
}

TEST(PictureMemory, IconDrawsAsItsCopyDrawsAndKeepsItsRows)
{
    const std::vector<uint8_t> ico = IconOfPng(PngOf(ShapedImage(37, 23)), 37, 23);
    TIcon icon;
    TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
    icon.LoadFromStream(s);
    const std::vector<uint8_t> rows = BlockOf(icon.Image());
    // The three rectangles are 37 x 23, which is the icon's own size offset from the origin, 61 x
    // 17 squeezed flat, and 11 x 36 stretched tall.
    for (const TRect& r : {Rect(3, 2, 40, 25), Rect(0, 0, 61, 17), Rect(5, 4, 16, 40)}) {
        SCOPED_TRACE(std::to_string(r.Width()) + " x " + std::to_string(r.Height()));
        QImage drawn(64, 48, QImage::Format_ARGB32);
        drawn.fill(qRgba(200, 100, 50, 255));
        // The copy starts from the same orange fill, so transparent and partly clear pixels blend
        // over the same background in both images.
        QImage want = drawn;
        {
            QPainter p(&drawn);
            TPainterCanvas canvas(p, 64, 48);
            icon.Draw(canvas, r);
        }
        {
            QPainter p(&want);
            // The reference draws the icon's picture through Qt's own scaled drawImage. The canvas
            // path must match it pixel for pixel.
            p.drawImage(QRect(r.Left, r.Top, r.Width(), r.Height()), BitmapToQImage(icon.Image()));
        }
        EXPECT_TRUE(drawn == want);
        // Drawing must not rewrite the icon's held rows, for example by converting or
        // premultiplying them in place.
        EXPECT_EQ(BlockOf(icon.Image()), rows);
        // Onto a bitmap's own canvas too.
        TBitmap target;
        target.SetPixelFormat(pf32bit);
        target.SetSize(64, 48);
        // StretchDraw on a bitmap's canvas is a second drawing path, checked more loosely: more
        // than half of the rectangle's pixels must be non-zero. For 37 x 23 that means over 425.
        target.Canvas()->StretchDraw(r, &icon);
        EXPECT_EQ(BlockOf(icon.Image()), rows);
        int drawnPixels = 0;
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                drawnPixels += GetU32LE(target.ScanLine(y) + 4 * x) != 0;
        EXPECT_GT(drawnPixels, r.Width() * r.Height() / 2);
    }
}

TEST(PictureMemory, IconDibEntryOfFewBitsIsHeldOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    // 1 bit a pixel: 4 MiB of file that widen to 64 MiB.
    constexpr int32_t Side = 4096;
    // At 1 bit each row has 512 colour bytes and 512 mask bytes, so the file is about 4 MiB for
    // 4096 rows.
    const std::vector<uint8_t> ico = DibIcon(Side, Side, 1);
    const uint64_t picture = uint64_t(Side) * Side * 4;
    // The margin allows twice the file size, room for the input copy and one more, but not a
    // second 64 MiB picture.
    const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(picture + 2 * ico.size() + (16u << 20), [&] {
        TIcon icon;
        TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
        icon.LoadFromStream(s);
        return std::to_string(icon.Width()) + " x " + std::to_string(icon.Height());
    });
    EXPECT_TRUE(R.Finished);
    EXPECT_FALSE(R.Raised) << R.Text;
    EXPECT_EQ(R.Text, "4096 x 4096");
}

TEST(PictureMemory, IconDibPixelsAreThoseOfTheWholeWidening)
{
    // 2001 x 1100 widens to 8.4 MiB: three bands of rows.
    struct {
        int32_t W, H;
        int Bits;
    } cases[] = {{37, 23, 1},  {23, 37, 4},     {37, 23, 8},     {37, 23, 16},    {37, 23, 24},
                 {37, 23, 32}, {2001, 1100, 1}, {2001, 1100, 4}, {1100, 2001, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + " at " + std::to_string(c.Bits));
        const std::vector<uint8_t> ico = DibIcon(c.W, c.H, c.Bits);
        // The expected bytes come from the BMP reader widening the whole bitmap at once, with the
        // mask's alpha applied. The large cases convert in bands, so they must match at every band
        // boundary.
        const std::vector<uint8_t> want = DibCopyingRoad(ico, c.W, c.H);
        TIcon fresh;
        TReadOnlyMemoryStream s(ico.data(), int64_t(ico.size()));
        fresh.LoadFromStream(s);
        ASSERT_EQ(fresh.Width(), c.W);
        ASSERT_EQ(fresh.Height(), c.H);
        EXPECT_EQ(fresh.Image().PixelFormat(), pf32bit);
        // EXPECT_TRUE on == avoids printing a multi-megabyte byte dump when the large cases fail.
        EXPECT_TRUE(BlockOf(fresh.Image()) == want);
        TIcon held;
        held.Assign(&fresh);
        TReadOnlyMemoryStream s2(ico.data(), int64_t(ico.size()));
        held.LoadFromStream(s2);
        EXPECT_TRUE(BlockOf(held.Image()) == want);
    }
}
