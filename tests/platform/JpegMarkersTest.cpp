// The editor's JPEG reader reads files through a 64 KiB buffer: here the markers before
// the frame alone run past it twice (two 60 000-byte application markers after the JFIF
// one), on a picture wider than tall; the streamed read must give libjpeg's own pixels.
#include "platform/Graphics.h"
#include "platform/Jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

using namespace kv;

namespace {

// Decodes the file with libjpeg straight from memory and packs each pixel as 0xFFRRGGBB, the word
// layout the test compares `DecodeJpeg32` output against.
std::vector<uint32_t> LibjpegPixels(const std::vector<uint8_t>& Data, int32_t& W, int32_t& H)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, Data.data(), static_cast<unsigned long>(Data.size()));
    jpeg_read_header(&d, TRUE);
    // The output colour space must be set between reading the header and starting decompression,
    // so rows always come out as three bytes R, G, B.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    W = int32_t(d.output_width);
    H = int32_t(d.output_height);
    std::vector<uint32_t> out;
    std::vector<uint8_t> row(size_t(W) * 3);
    // Rows are read one at a time into a single reused buffer of 3 × W bytes.
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (int32_t x = 0; x < W; ++x)
            out.push_back(0xFF000000u | uint32_t(row[size_t(3 * x)]) << 16 | uint32_t(row[size_t(3 * x + 1)]) << 8 |
                          row[size_t(3 * x + 2)]);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

} // namespace

TEST(JpegMarkers, MarkersPastTheFirstBufferReadAsLibjpegReadsThem)
{
    TBitmap src;
    src.SetPixelFormat(pf24bit);
    src.SetSize(401, 133);
    uint32_t seed = 11;
    for (int y = 0; y < 133; ++y)
        for (int x = 0; x < 401; ++x) {
            // Each linear congruential step gives red a noisy value, while green ramps with x and
            // blue with y; for example x = 400 gives green 255 and y = 132 gives blue 255.
            seed = seed * 1664525u + 1013904223u;
            src.SetPixelColor(x, y, RGB(uint8_t(seed >> 8), uint8_t(x * 255 / 400), uint8_t(y * 255 / 132)));
        }
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<uint8_t> plain = EncodeJpeg(src, 92, false, progressive);
        // Byte 3 being 0xE0 means the encoder wrote an APP0 segment right after the start marker,
        // so that segment can be skipped by its length field.
        ASSERT_EQ(plain[3], 0xE0);
        // The length at bytes 4 and 5 counts itself but not the 2-byte start marker or the 2-byte
        // segment marker. A length of 16, for instance, gives app0 = 20, the first byte after
        // APP0.
        const size_t app0 = 4 + (size_t(plain[4]) << 8 | plain[5]);
        std::vector<uint8_t> f(plain.begin(), plain.begin() + std::ptrdiff_t(app0));
        for (int i = 0; i < 2; ++i) {
            const size_t len = 60000;
            f.push_back(0xFF);
            f.push_back(0xE9);
            f.push_back(uint8_t(len >> 8));
            f.push_back(uint8_t(len & 0xFF));
            // The length field counts its own two bytes, so only len − 2 payload bytes follow it.
            for (size_t k = 0; k + 2 < len; ++k)
                f.push_back(uint8_t(k * 7 + size_t(i)));
        }
        // The rest of the encoded file follows the inserted segments unchanged.
        f.insert(f.end(), plain.begin() + std::ptrdiff_t(app0), plain.end());
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> oracle = LibjpegPixels(f, w, h);
        ASSERT_EQ(w, 401);
        ASSERT_EQ(h, 133);
        std::vector<uint32_t> streamed;
        TReadOnlyMemoryStream stream(f.data(), int64_t(f.size()));
        // The callback gets the picture size and returns the zeroed W × H buffer the decoder
        // fills; `whole` reports whether the picture decoded completely.
        const bool whole = DecodeJpeg32(stream, TJpegDecodeOptions{false, false, 1}, [&](int32_t W, int32_t H) {
            EXPECT_EQ(W, 401);
            EXPECT_EQ(H, 133);
            streamed.assign(size_t(W) * size_t(H), 0);
            return streamed.data();
        });
        EXPECT_TRUE(whole);
        EXPECT_TRUE(streamed == oracle);
        // And the picture class, as File > Open reads it.
        TJPEGImage jpg;
        TReadOnlyMemoryStream again(f.data(), int64_t(f.size()));
        jpg.LoadFromStream(again);
        ASSERT_EQ(jpg.Width(), 401);
        ASSERT_EQ(jpg.Height(), 133);
        TBitmap* b = jpg.Bitmap();
        // Samples every seventh row and third column, packing each `TColor` into the same word
        // layout as the oracle.
        for (int y = 0; y < 133; y += 7)
            for (int x = 0; x < 401; x += 3) {
                const TColor c = b->PixelColor(x, y);
                const uint32_t word =
                    0xFF000000u | uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
                ASSERT_EQ(word, oracle[size_t(y) * 401 + size_t(x)]) << x << "," << y;
            }
    }
}
