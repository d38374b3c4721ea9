// The editor's PNG class with a file larger than its 64 KiB inflate buffer, whose
// headers (a 100 000-byte text chunk before the data) run past it too, non-square and
// noisy so that nothing shrinks; then saved through the save road and read back by
// libpng and by itself.
#include "common/SaveFailure.h"
#include "formats/PNGImage.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

using namespace kv;

namespace {

using TBytes = std::vector<uint8_t>;

// The width and height differ. Each row is 521 x 3 = 1563 RGB bytes, plus its filter byte.
constexpr int32_t W = 521, H = 307;

// Hashes position and channel into a byte, so the expected pixels can be recomputed anywhere
// without being stored.
uint8_t Noise(int32_t X, int32_t Y, int32_t C)
{
    uint32_t v = uint32_t(X) * 0x9E3779B1u ^ uint32_t(Y * 3 + C) * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    return uint8_t(v >> 13);
}

// Appends one PNG chunk: the big-endian length, the type, the data, and a CRC-32 taken over the
// type and then the data.
void PutChunk(TBytes& Out, const char* Type, const TBytes& Data)
{
    uint8_t n[4];
    PutU32BE(n, uint32_t(Data.size()));
    Out.insert(Out.end(), n, n + 4);
    Out.insert(Out.end(), Type, Type + 4);
    Out.insert(Out.end(), Data.begin(), Data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(Type), 4);
    if (!Data.empty()) // a null buffer would start the sum over
        crc = crc32(crc, Data.data(), uInt(Data.size()));
    PutU32BE(n, uint32_t(crc));
    Out.insert(Out.end(), n, n + 4);
}

// RGB rows with filter 0; the data in three unequal IDAT chunks.
TBytes NoisyPng()
{
    // Each row starts with filter byte 0, so its bytes are stored unfiltered.
    TBytes raw;
    for (int32_t y = 0; y < H; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < W; ++x)
            for (int32_t c = 0; c < 3; ++c)
                raw.push_back(Noise(x, y, c));
    }
    // compressBound sizes the buffer for the worst case, and the buffer is then trimmed to the
    // length compress reports.
    uLongf n = compressBound(uLong(raw.size()));
    TBytes z(n);
    compress(z.data(), &n, raw.data(), uLong(raw.size()));
    z.resize(n);
    TBytes f{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    TBytes ihdr(13, 0);
    PutU32BE(ihdr.data(), uint32_t(W));
    PutU32BE(ihdr.data() + 4, uint32_t(H));
    // Bit depth 8 and colour type 2 (RGB). The remaining IHDR bytes stay 0 for compression, filter
    // and no interlace.
    ihdr[8] = 8;
    ihdr[9] = 2;
    PutChunk(f, "IHDR", ihdr);
    TBytes text(100000);
    // The 8 bytes copied include the NUL that ends the tEXt keyword.
    std::memcpy(text.data(), "Comment", 8);
    for (size_t i = 8; i < text.size(); ++i)
        text[i] = uint8_t('a' + i % 26);
    PutChunk(f, "tEXt", text);
    // Cuts at one fifth and three quarters, so the three IDAT chunks are of unequal size.
    const size_t cut1 = z.size() / 5, cut2 = z.size() * 3 / 4;
    PutChunk(f, "IDAT", TBytes(z.begin(), z.begin() + std::ptrdiff_t(cut1)));
    PutChunk(f, "IDAT", TBytes(z.begin() + std::ptrdiff_t(cut1), z.begin() + std::ptrdiff_t(cut2)));
    PutChunk(f, "IDAT", TBytes(z.begin() + std::ptrdiff_t(cut2), z.end()));
    PutChunk(f, "IEND", {});
    return f;
}

// Returns an empty string on a full match, otherwise the first mismatched size or pixel. It
// converts B to 24 bits in place, and its rows hold blue, green, red, which is why channel 2 is
// compared first.
std::string FirstDifference(TBitmap& B)
{
    if (B.Width() != W || B.Height() != H)
        return "size " + std::to_string(B.Width()) + " x " + std::to_string(B.Height());
    B.SetPixelFormat(pf24bit);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = B.ScanLine(y);
        for (int32_t x = 0; x < W; ++x)
            if (row[3 * x] != Noise(x, y, 2) || row[3 * x + 1] != Noise(x, y, 1) || row[3 * x + 2] != Noise(x, y, 0))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
    return "";
}

} // namespace

TEST(PngSize, FileLargerThanTheBuffersReadsAndSavesPixelForPixel)
{
    const TBytes file = NoisyPng();
    // The file must be more than four times the 64 KiB buffer.
    ASSERT_GT(file.size(), size_t(4 * 65536));
    {
        // libpng's simplified reader first confirms that the built file is valid PNG.
        png_image probe{};
        probe.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&probe, file.data(), file.size()));
        probe.format = PNG_FORMAT_RGB;
        TBytes rgb(PNG_IMAGE_SIZE(probe));
        ASSERT_TRUE(png_image_finish_read(&probe, nullptr, rgb.data(), 0, nullptr)) << probe.message;
    }
    TPNGImage png;
    {
        TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
        png.LoadFromStream(s);
    }
    EXPECT_EQ(FirstDifference(png), "");

    kvtest::TSaveFolder dir;
    const std::string name = dir / "saved.png";
    TPNGImage fresh;
    // Saving goes through a copy made by Assign, so the save uses only what Assign carries over.
    fresh.Assign(&png);
    fresh.SaveToFile(name);
    const std::string saved = kvtest::FileBytes(name);
    // The noise leaves the saved file nearly as large as the raw pixels.
    EXPECT_GT(saved.size(), size_t(3 * 65536));
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, saved.data(), saved.size()));
    img.format = PNG_FORMAT_RGB;
    TBytes rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(img.width, uint32_t(W));
    ASSERT_EQ(img.height, uint32_t(H));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t c = 0; c < 3; ++c)
                ASSERT_EQ(rgb[(size_t(y) * W + size_t(x)) * 3 + size_t(c)], Noise(x, y, c)) << x << "," << y;
    TPNGImage back;
    // The saved file is read back through the class's own file loader as well.
    back.LoadFromFile(name);
    EXPECT_EQ(FirstDifference(back), "");
}
