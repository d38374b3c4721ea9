/*
 * Tests the JPEG filter's save and load against exact file bytes, against libjpeg used directly,
 * and against damaged or hostile input. Pictures come from the Gradient and Solid helpers, and
 * Save and Load wrap SaveJpegToStream and LoadJpegFromStream. Each of those calls gets a progress
 * record whose Aborting pointer is where the filter reports failure, so most tests check that flag
 * rather than expect an exception. FindSegment reads the written headers by walking marker
 * lengths, while ReferenceEncode and ReferenceDecode call libjpeg with its own settings so the
 * filter can be compared with it. Several tests reuse one TIOParamsVals across saves and loads, so
 * a load's effects on it, such as markers kept, carry into later calls.
 */
#include "imaging/JpegFilter.h"
#include "common/JpegScans.h"
#include "imaging/ImagingIO.h"
#include "platform/JpegScanGuard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <vector>

using namespace kv;

namespace {

// Fills a 24-bit bitmap with blue rising along x, green along y and red along the diagonal, each
// spanning 0 to 255, so every pixel differs and errors show by position.
void Gradient(TBitmap& b, int32_t w, int32_t h)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            // std::max(1, ...) keeps a one-pixel-wide or one-pixel-high picture from dividing by
            // zero; with w = 1 the divisor is 1 and every blue value is 0.
            r[3 * x] = uint8_t(x * 255 / std::max(1, w - 1));
            r[3 * x + 1] = uint8_t(y * 255 / std::max(1, h - 1));
            r[3 * x + 2] = uint8_t((x + y) * 255 / std::max(1, w + h - 2));
        }
    }
}

// Fills every pixel with one colour, taking its arguments in B, G, R order to match the bitmap's
// byte order.
void Solid(TBitmap& bmp, int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r)
{
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            bmp.ScanLine(y)[3 * x] = b;
            bmp.ScanLine(y)[3 * x + 1] = g;
            bmp.ScanLine(y)[3 * x + 2] = r;
        }
}

// Saves through the filter with a fresh progress record and fails the test if the save set the
// abort flag; returns the whole file.
std::vector<uint8_t> Save(TBitmap& b, TIOParamsVals& p)
{
    TMemoryStream s;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    SaveJpegToStream(s, b, p, progress);
    EXPECT_FALSE(aborting);
    return s.Bytes();
}

struct TLoaded {
    TBitmap Bitmap;
    bool Aborting = false;
};

// Loads from memory into out.Bitmap, leaving any failure in out.Aborting for the caller to check.
// paramsOnly is passed through so a test can read the header alone.
void Load(const std::vector<uint8_t>& data, TIOParamsVals& p, TLoaded& out, bool paramsOnly = false)
{
    TReadOnlyMemoryStream s(data.data(), int64_t(data.size()));
    TProgressRec progress;
    progress.Aborting = &out.Aborting;
    LoadJpegFromStream(s, out.Bitmap, p, paramsOnly, progress);
}

// Finds the first segment of the given marker; returns its offset (at FF) or -1.
int64_t FindSegment(const std::vector<uint8_t>& d, uint8_t marker, int64_t from = 2)
{
    // Starts after the SOI marker at offset 2 and hops from segment to segment using each
    // big-endian length, which counts its own two bytes but not the marker.
    int64_t i = from;
    // Stops on any byte that is not 0xFF, and when fewer than four bytes remain, so a damaged
    // length cannot read past the end.
    while (i + 4 <= int64_t(d.size()) && d[size_t(i)] == 0xFF) {
        if (d[size_t(i + 1)] == marker)
            return i;
        // Everything after SOS is entropy-coded data, so the walk gives up there. A search for
        // 0xDA itself still succeeds, because the match test runs first.
        if (d[size_t(i + 1)] == 0xDA)
            return -1;
        i += 2 + GetU16BE(&d[size_t(i + 2)]);
    }
    return -1;
}

// Decodes with libjpeg directly (the reference), to B,G,R rows top-down.
std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& data, int& w, int& h, J_COLOR_SPACE out = JCS_EXT_BGR)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // Uses libjpeg's standard error manager, so a file it rejects ends the process rather than
    // failing one test.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), (unsigned long)data.size());
    jpeg_read_header(&d, TRUE);
    // JCS_EXT_BGR by default makes the rows match the bitmap's B,G,R order byte for byte; callers
    // pass JCS_RGB, JCS_GRAYSCALE or JCS_CMYK to check component values instead.
    d.out_color_space = out;
    jpeg_start_decompress(&d);
    w = int(d.output_width);
    h = int(d.output_height);
    // Sized for output_components bytes a pixel, which follows the requested colour space: 1 for
    // grayscale, 4 for CMYK.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(d.output_components));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = px.data() + size_t(d.output_scanline) * size_t(w) * size_t(d.output_components);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return px;
}

// Encodes B,G,R pixels with libjpeg directly at the given quality and sampling.
std::vector<uint8_t> ReferenceEncode(const TBitmap& b, int quality, int hSamp, int vSamp, bool progressive)
{
    // Expects a 24-bit bitmap, since each row is handed to libjpeg unconverted as three-byte B,G,R
    // pixels.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(b.Width());
    c.image_height = JDIMENSION(b.Height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // Only the first component's sampling changes; the others keep their defaults, so for example
    // 2,1 halves the chroma horizontally only.
    c.comp_info[0].h_samp_factor = hSamp;
    c.comp_info[0].v_samp_factor = vSamp;
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows but only reads them while compressing.
        JSAMPROW row = const_cast<uint8_t*>(b.ScanLine(int32_t(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    // jpeg_mem_dest allocated the buffer, so it is copied out and then released with free.
    free(mem);
    jpeg_destroy_compress(&c);
    return out;
}

} // namespace

TEST(JpegFilter, EditorSaveHeaderBytes)
{
    // Saves through the editor-facing TImagingIO rather than the stream function, and checks the
    // exact leading bytes it writes.
    TImagingIO io;
    TBitmap b;
    Gradient(b, 16, 16);
    io.SetBitmap(&b);
    io.Params().JpegQuality = 100;
    io.Params().DpiX = io.Params().DpiY = 300;
    TMemoryStream s;
    io.SaveToStreamJpeg(s);
    ASSERT_FALSE(io.Aborting());
    const std::vector<uint8_t>& d = s.Bytes();
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F', 'I', 'F', 0,   1,   1,   1,   1,   0x2C, 1,
                            0x2C, 0,    0,    0xFF, 0xED, 0x00, 0x1C, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p',  ' ',
                            '3',  '.',  '0',  0,    '8',  'B',  'I',  'M', 4,   4,   0,   0,   0,   0,   0,   0};
    ASSERT_GE(d.size(), sizeof head);
    // The fixed header table covers SOI, the APP0 segment and the start of the APP13 segment the
    // save adds.
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + sizeof head), std::vector<uint8_t>(head, head + sizeof head));
    size_t q = sizeof head;
    // At quality 100 both quantisation tables are all ones. Each DQT segment's length, 0x43, is 2
    // length bytes plus 1 table-id byte plus 64 entries, which is why the next table starts 2 +
    // 0x43 bytes on.
    for (int table = 0; table < 2; ++table) {
        ASSERT_EQ(d[q], 0xFF);
        EXPECT_EQ(d[q + 1], 0xDB);
        EXPECT_EQ(GetU16BE(&d[q + 2]), 0x43);
        EXPECT_EQ(d[q + 4], table);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(d[q + 5 + size_t(i)], 1);
        q += 2 + 0x43;
    }
    // The frame header follows the two tables directly and is compared whole.
    const uint8_t sof[] = {0xFF, 0xC0, 0, 0x11, 8, 0, 0x10, 0, 0x10, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + ptrdiff_t(q), d.begin() + ptrdiff_t(q + sizeof sof)),
              std::vector<uint8_t>(sof, sof + sizeof sof));

    // A second save keeps one APP13.
    TMemoryStream s2;
    io.SaveToStreamJpeg(s2);
    // After a second save the params still hold one marker, and the file has one APP13. It sits at
    // offset 20, right after SOI (2 bytes) and APP0 (2 + 0x10), and a search starting past its 2 +
    // 0x1C bytes finds no other.
    EXPECT_EQ(io.Params().JpegMarkers->Count(), 1);
    EXPECT_EQ(FindSegment(s2.Bytes(), 0xED), 20);
    EXPECT_EQ(FindSegment(s2.Bytes(), 0xED, 20 + 2 + 0x1C), -1);
}

TEST(JpegFilter, QualityTablesOfADialogValue)
{
    TIOParamsVals p(nullptr);
    p.JpegQuality = 75;
    p.DpiX = p.DpiY = 72;
    TBitmap b;
    Gradient(b, 8, 8);
    auto d = Save(b, p);
    int64_t dqt = FindSegment(d, 0xDB);
    ASSERT_GT(dqt, 0);
    // Only the first eight entries of each table are checked; dqt + 5 skips the marker, the length
    // and the table-id byte.
    const uint8_t luma[] = {8, 6, 6, 7, 6, 5, 8, 7};
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + dqt + 5, d.begin() + dqt + 13), std::vector<uint8_t>(luma, luma + 8));
    const uint8_t chroma[] = {9, 9, 9, 12, 11, 12, 24, 13};
    int64_t dqt2 = dqt + 2 + 0x43;
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + dqt2 + 5, d.begin() + dqt2 + 13),
              std::vector<uint8_t>(chroma, chroma + 8));
    p.JpegQuality = 50;
    d = Save(b, p);
    dqt = FindSegment(d, 0xDB);
    // A second save from the same params at quality 50 must rebuild both tables rather than reuse
    // the ones from quality 75.
    EXPECT_EQ(d[size_t(dqt + 5)], 16);
    EXPECT_EQ(d[size_t(dqt + 2 + 0x43 + 5)], 17);
}

TEST(JpegFilter, DensityFromScreenWhenZero)
{
    // DpiX is left at its default while DpiY is set, so the JFIF X density must come from the
    // screen DPI set here. The density unit byte is at offset 13: SOI 2, marker 2, length 2,
    // identifier 5 and version 2.
    IESetScreenDpi(96, 96);
    TIOParamsVals p(nullptr);
    p.DpiY = 300;
    TBitmap b;
    Gradient(b, 8, 8);
    auto d = Save(b, p);
    EXPECT_EQ(d[13], 1);
    EXPECT_EQ(GetU16BE(&d[14]), 96);
    EXPECT_EQ(GetU16BE(&d[16]), 300);
}

TEST(JpegFilter, ColourSpaces)
{
    TBitmap red;
    Solid(red, 8, 8, 0, 0, 255);
    TIOParamsVals p(nullptr);
    p.DpiX = p.DpiY = 72;
    int w, h;

    // Colour space 2 is the one a plain round trip reports. Decoded to RGB by libjpeg, a pure red
    // picture comes back within 2 of full red.
    p.JpegColorSpace = 2;
    auto d = Save(red, p);
    auto px = ReferenceDecode(d, w, h, JCS_RGB);
    EXPECT_NEAR(px[0], 254, 2);
    EXPECT_NEAR(px[1], 0, 2);

    p.JpegColorSpace = 0;
    d = Save(red, p);
    // Colour space 0 writes no JFIF segment but an Adobe segment. Its transform byte sits 4 + 11
    // bytes in: marker and length 4, then identifier 5, version 2 and two flag words of 2 each.
    EXPECT_EQ(FindSegment(d, 0xE0), -1);
    int64_t adobe = FindSegment(d, 0xEE);
    ASSERT_GT(adobe, 0);
    EXPECT_EQ(d[size_t(adobe + 4 + 11)], 0); // transform
    int64_t sof = FindSegment(d, 0xC0);
    // Component ids start at SOF offset 10 (marker 2, length 2, precision 1, height 2, width 2,
    // count 1) and take 3 bytes each, so they sit at 10, 13 and 16.
    EXPECT_EQ(d[size_t(sof + 10)], 'R');
    EXPECT_EQ(d[size_t(sof + 13)], 'G');
    EXPECT_EQ(d[size_t(sof + 16)], 'B');
    px = ReferenceDecode(d, w, h, JCS_RGB);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[2], 0);
    TLoaded loaded;
    Load(d, p, loaded);
    EXPECT_EQ(p.JpegColorSpace, 0);
    // The load must report colour space 0 and undo no transform, so red lands in byte 2 of each
    // B,G,R pixel.
    EXPECT_EQ(loaded.Bitmap.ScanLine(0)[2], 255); // red stays red in B,G,R rows
    EXPECT_EQ(loaded.Bitmap.ScanLine(0)[0], 0);
    // The load kept the file's Adobe marker for a re-save; these saves start afresh.
    p.JpegMarkers->Clear();

    p.JpegColorSpace = 1;
    d = Save(red, p);
    sof = FindSegment(d, 0xC0);
    // SOF offset 9 is the component count; colour space 1 writes one. Pure red decodes to a gray
    // of 76, which is 0.299 × 255 rounded down.
    EXPECT_EQ(d[size_t(sof + 9)], 1);
    px = ReferenceDecode(d, w, h, JCS_GRAYSCALE);
    EXPECT_EQ(px[0], 76);

    p.JpegColorSpace = 3;
    d = Save(red, p);
    adobe = FindSegment(d, 0xEE);
    EXPECT_EQ(d[size_t(adobe + 4 + 11)], 0);
    sof = FindSegment(d, 0xC0);
    // Colour space 3 writes four components with ids C through K, the fourth at offset 10 + 3 × 3
    // = 19, and an Adobe transform of 0.
    EXPECT_EQ(d[size_t(sof + 10)], 'C');
    EXPECT_EQ(d[size_t(sof + 19)], 'K');
    px = ReferenceDecode(d, w, h, JCS_CMYK);
    EXPECT_NEAR(px[0], 255, 1);
    EXPECT_NEAR(px[1], 0, 1);
    EXPECT_NEAR(px[2], 0, 1);
    EXPECT_NEAR(px[3], 255, 1);

    TBitmap black;
    Solid(black, 8, 8, 0, 0, 0);
    // Black is checked against the reference decoder as well as red, so the values libjpeg returns
    // for two colours, and not just one, are fixed here.
    d = Save(black, p);
    px = ReferenceDecode(d, w, h, JCS_CMYK);
    EXPECT_NEAR(px[0], 0, 1);
    EXPECT_NEAR(px[3], 1, 1);

    p.JpegColorSpace = 4;
    d = Save(red, p);
    adobe = FindSegment(d, 0xEE);
    // Colour space 4 marks the file with Adobe transform 2. Reading it back reports that space
    // with four samples a pixel and a picture still close to red.
    EXPECT_EQ(d[size_t(adobe + 4 + 11)], 2);
    TLoaded ycck;
    Load(d, p, ycck);
    EXPECT_EQ(p.JpegColorSpace, 4);
    EXPECT_EQ(p.SamplesPerPixel, 4);
    EXPECT_NEAR(ycck.Bitmap.ScanLine(3)[2], 255, 3);
    EXPECT_NEAR(ycck.Bitmap.ScanLine(3)[0], 0, 3);
}

TEST(JpegFilter, CmykConversions)
{
    // Exact values pin down how the two conversions round; the round trip may lose one step per
    // channel, here blue 50 to 49 and green 100 to 99.
    const uint8_t bgr[3] = {50, 100, 200};
    uint8_t cmyk[4];
    BgrToCmyk(bgr, cmyk);
    EXPECT_EQ(cmyk[0], 255);
    EXPECT_EQ(cmyk[1], 127);
    EXPECT_EQ(cmyk[2], 63);
    EXPECT_EQ(cmyk[3], 200);
    uint8_t back[3];
    CmykToBgr(cmyk, back);
    EXPECT_EQ(back[0], 49);
    EXPECT_EQ(back[1], 99);
    EXPECT_EQ(back[2], 200);
}

TEST(JpegFilter, ReadsLibjpegFilesWithinTheReferenceDecode)
{
    TBitmap src;
    // 37 × 21 is not a multiple of 8 or 16, so partial blocks at the right and bottom edges are
    // decoded in every case.
    Gradient(src, 37, 21);
    struct Case {
        int Quality, H, V;
        bool Progressive;
    } cases[] = {{100, 1, 1, false}, {75, 2, 2, false}, {50, 2, 1, false}, {30, 2, 2, true}};
    for (const Case& c : cases) {
        auto data = ReferenceEncode(src, c.Quality, c.H, c.V, c.Progressive);
        int w, h;
        auto ref = ReferenceDecode(data, w, h);
        TIOParamsVals p(nullptr);
        TLoaded loaded;
        Load(data, p, loaded);
        ASSERT_FALSE(loaded.Aborting);
        ASSERT_EQ(loaded.Bitmap.Width(), 37);
        ASSERT_EQ(loaded.Bitmap.Height(), 21);
        // The load must also report whether the file was progressive.
        EXPECT_EQ(p.JpegProgressive, c.Progressive);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x)
                worst = std::max(worst, std::abs(int(loaded.Bitmap.ScanLine(y)[x]) - int(ref[size_t(y * 3 * w + x)])));
        EXPECT_LE(worst, 1) << "quality " << c.Quality;
    }
}

TEST(JpegFilter, RoundTripThroughTheFilter)
{
    TBitmap src;
    Gradient(src, 64, 48);
    TIOParamsVals p(nullptr);
    p.JpegQuality = 95;
    p.DpiX = 200;
    p.DpiY = 150;
    auto d = Save(src, p);
    TIOParamsVals q(nullptr);
    TLoaded loaded;
    Load(d, q, loaded);
    // DPI, width, colour space and samples per pixel must all come back from a fresh params
    // object. Pixels at quality 95 may differ from the source by at most 12.
    EXPECT_EQ(q.DpiX, 200);
    EXPECT_EQ(q.DpiY, 150);
    EXPECT_EQ(q.Width, 64);
    EXPECT_EQ(q.JpegColorSpace, 2);
    EXPECT_EQ(q.SamplesPerPixel, 3);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            worst = std::max(worst, std::abs(int(loaded.Bitmap.ScanLine(y)[x]) - int(src.ScanLine(y)[x])));
    EXPECT_LE(worst, 12);
}

TEST(JpegFilter, OneBitSourceSavesThroughACopy)
{
    TBitmap one;
    one.SetPixelFormat(pf1bit);
    one.SetSize(16, 8);
    // Byte 0 of row 0 covers the first eight pixels; every other pixel stays clear.
    one.ScanLine(0)[0] = 0xFF;
    TIOParamsVals p(nullptr);
    auto d = Save(one, p);
    // The source keeps its 1-bit format after the save, so the 24-bit conversion happened on a
    // copy.
    EXPECT_EQ(one.PixelFormat(), pf1bit);
    TLoaded loaded;
    Load(d, p, loaded);
    EXPECT_GT(loaded.Bitmap.ScanLine(0)[0], 200);
    // Byte 40 of row 7 is the green of pixel 13, which lies in a cleared area and must load dark.
    EXPECT_LT(loaded.Bitmap.ScanLine(7)[40], 60);
}

TEST(JpegFilter, StartOfImageSearch)
{
    TBitmap b;
    Gradient(b, 8, 8);
    TIOParamsVals p(nullptr);
    auto jpeg = Save(b, p);
    // The reader must find the start of the image after 99 bytes of other data. One more byte of
    // prefix, or an empty input, makes the load abort and leaves the bitmap empty.
    std::vector<uint8_t> d(99, 0x11);
    d.insert(d.end(), jpeg.begin(), jpeg.end());
    TLoaded ok;
    Load(d, p, ok);
    EXPECT_FALSE(ok.Aborting);
    EXPECT_EQ(ok.Bitmap.Width(), 8);
    d.insert(d.begin(), 0x11);
    TLoaded late;
    Load(d, p, late);
    EXPECT_TRUE(late.Aborting);
    EXPECT_EQ(late.Bitmap.Width(), 0);
    TLoaded empty;
    Load({}, p, empty);
    EXPECT_TRUE(empty.Aborting);
}

TEST(JpegFilter, AutomaticAndFixedScale)
{
    TBitmap b;
    Gradient(b, 1000, 800);
    TIOParamsVals p(nullptr);
    p.JpegQuality = 20;
    auto d = Save(b, p);
    // With JpegScale 0 and a target of 100 × 100, the reader picks scale 8, which turns 1000 × 800
    // into 125 × 100. With no target size it picks 1.
    p.JpegScale = 0;
    p.Width = p.Height = 100;
    TLoaded a;
    Load(d, p, a);
    EXPECT_EQ(p.JpegScaleUsed, 8);
    EXPECT_EQ(a.Bitmap.Width(), 125);
    EXPECT_EQ(a.Bitmap.Height(), 100);
    p.Width = p.Height = 0;
    Load(d, p, a);
    EXPECT_EQ(p.JpegScaleUsed, 1);
    // A fixed scale of 3 is reported as 4 used, giving 1000 / 4 by 800 / 4. A params-only read
    // still fills in Width and Height.
    p.JpegScale = 3;
    TLoaded q;
    Load(d, p, q, true);
    EXPECT_EQ(p.JpegScaleUsed, 4);
    EXPECT_EQ(p.Width, 250);
    EXPECT_EQ(p.Height, 200);
    EXPECT_EQ(q.Bitmap.Width(), 0); // ParamsOnly leaves the bitmap alone
}

TEST(JpegFilter, DensityInCentimetres)
{
    TBitmap b;
    Gradient(b, 8, 8);
    TIOParamsVals p(nullptr);
    auto d = Save(b, p);
    // Unit 2 means dots per centimetre, and 28 × 2.54 = 71.12, stored as 71.
    d[13] = 2;
    PutU16BE(&d[14], 28);
    PutU16BE(&d[16], 28);
    TLoaded l;
    Load(d, p, l);
    EXPECT_EQ(p.DpiX, 71);
    EXPECT_EQ(p.DpiY, 71);
}

// A cut file is damaged, as the other readers report it: the abort flag is set and
// every row stays, the ones before the cut as decoded.
TEST(JpegFilter, TruncatedScanReturnsEveryRowWithAWarning)
{
    TBitmap b;
    Gradient(b, 64, 64);
    TIOParamsVals p(nullptr);
    auto d = Save(b, p);
    TLoaded whole;
    Load(d, p, whole);
    ASSERT_FALSE(whole.Aborting);
    size_t sos = 0;
    // A raw byte search for the first FF DA is used here; in a file this writer produced the first
    // such pair is the SOS marker.
    for (size_t i = 2; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    // Cutting halfway through the scan data leaves the head of the picture decodable. The load
    // must still give all 64 rows, set the abort flag and record at least one libjpeg warning.
    d.resize(sos + (d.size() - sos) / 2); // cut in the middle of the scan data
    TLoaded l;
    Load(d, p, l);
    EXPECT_TRUE(l.Aborting);
    ASSERT_EQ(l.Bitmap.Height(), 64);
    EXPECT_GE(p.JpegWarningTot, 1);
    EXPECT_NE(p.JpegWarningCode, 0);
    // The first row of 16 x 16 blocks lies well before the cut; its last two rows are
    // smoothed with the chroma of the next row of blocks.
    for (int32_t y = 0; y < 14; ++y)
        EXPECT_EQ(std::memcmp(l.Bitmap.ScanLine(y), whole.Bitmap.ScanLine(y), 64 * 3), 0) << y;
}

// Scans that repeat past any real file's end the data where the bound falls: the reader
// stops taking bytes there, keeps the picture the earlier scans built and reports the
// file damaged. Repeating the first AC scan rewrites the same coefficients, so the
// picture is the one of the file ended after that scan. Repeating a refinement scan
// walks the whole band each time and is stopped by the coefficient bound well before
// the scan count's.
TEST(JpegFilter, RepeatedScansEndTheDataAndKeepThePicture)
{
    TBitmap b;
    Gradient(b, 96, 40);
    TIOParamsVals p(nullptr);
    p.JpegProgressive = true;
    const auto d = Save(b, p);
    // Scan 1 is the first AC scan and the last scan is a refinement scan, so the two cases reach
    // the different bounds described above.
    const auto scans = kv::testing::JpegScanSpans(d);
    ASSERT_GE(scans.size(), 6u);
    struct Case {
        size_t Scan;
        int Copies;
    } cases[] = {{1, 30000}, {scans.size() - 1, 60}};
    for (const Case& c : cases) {
        const auto hostile = kv::testing::RepeatJpegScan(d, c.Scan, c.Copies);
        // The counting stream lets the test bound how many bytes the reader took from a file far
        // longer than any real one.
        kv::testing::TCountingStream s(hostile);
        TLoaded l;
        TProgressRec progress;
        progress.Aborting = &l.Aborting;
        TIOParamsVals q(nullptr);
        LoadJpegFromStream(s, l.Bitmap, q, false, progress);
        EXPECT_TRUE(l.Aborting) << c.Scan;
        ASSERT_EQ(l.Bitmap.Width(), 96);
        ASSERT_EQ(l.Bitmap.Height(), 40);
        const size_t scanBytes = scans[c.Scan].second - scans[c.Scan].first;
        // At most MaxJpegScans scans, and libjpeg's one buffer ahead of them.
        EXPECT_LE(s.Taken, int64_t(scans[c.Scan].second + (MaxJpegScans + 1) * scanBytes + 65536)) << c.Scan;
        if (c.Scan == 1) {
            EXPECT_LT(s.Taken, int64_t(hostile.size()) / 2);
            TLoaded ref;
            TIOParamsVals r(nullptr);
            // EndJpegAfterScan gives the honest file that stops after scan 1. Its decode must
            // match the hostile file's row for row.
            Load(kv::testing::EndJpegAfterScan(d, 1), r, ref);
            EXPECT_FALSE(ref.Aborting);
            for (int32_t y = 0; y < 40; ++y)
                ASSERT_EQ(std::memcmp(l.Bitmap.ScanLine(y), ref.Bitmap.ScanLine(y), 96 * 3), 0) << y;
        }
    }
    TLoaded plain;
    // The unmodified progressive file must still load cleanly with the same params, so the bounds
    // do not catch real files.
    Load(d, p, plain);
    EXPECT_FALSE(plain.Aborting);
}

// Comments and APPn segments go to the list in file order, however many there are, and
// the JFIF and Adobe fields still reach libjpeg: a JFIF density in dots per centimetre,
// and in a file without JFIF an Adobe transform of 0, which makes three components RGB.
TEST(JpegFilter, ManySegmentsKeptInOrderWithTheirFields)
{
    TBitmap b;
    Solid(b, 16, 8, 40, 80, 200);
    TIOParamsVals p(nullptr);
    auto d = Save(b, p);
    const int64_t jfif = FindSegment(d, 0xE0);
    ASSERT_GE(jfif, 0);
    const auto jfifEnd = d.begin() + jfif + 2 + GetU16BE(&d[size_t(jfif) + 2]);
    // "Adobe", version 100, two flag words, transform 0.
    const uint8_t adobe[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    // The JFIF segment is replaced by a bare Adobe segment with transform 0. The load must report
    // colour space 0 and keep that segment as the only marker.
    auto rgb = d;
    rgb.erase(rgb.begin() + jfif, rgb.begin() + (jfifEnd - d.begin()));
    rgb.insert(rgb.begin() + jfif, adobe, adobe + sizeof adobe);
    TIOParamsVals r(nullptr);
    TLoaded lr;
    Load(rgb, r, lr);
    ASSERT_FALSE(lr.Aborting);
    EXPECT_EQ(r.JpegColorSpace, 0);
    ASSERT_EQ(r.JpegMarkers->Count(), 1);

    // The JFIF unit byte is 11 bytes into the segment, after marker, length, identifier and
    // version. At 100 and 50 dots per centimetre the expected DPI is 254 and 127.
    d[size_t(jfif) + 11] = 2; // density unit: dots per centimetre
    PutU16BE(&d[size_t(jfif) + 12], 100);
    PutU16BE(&d[size_t(jfif) + 14], 50);
    std::vector<uint8_t> many;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        // Every third segment is a comment (0xFE); the rest cycle through APP2 to APP6. Each body
        // holds the index's low 24 bits and its type, so a lost, duplicated or reordered segment
        // is caught.
        const uint8_t type = i % 3 == 0 ? 0xFE : uint8_t(0xE2 + i % 5);
        const uint8_t body[4] = {uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i), type};
        // The length field is 6: its own 2 bytes plus the 4-byte body.
        many.insert(many.end(), {0xFF, type, 0, 6});
        many.insert(many.end(), body, body + 4);
    }
    // The segments go right after the JFIF segment, so JFIF is still first. It must still set the
    // density and colour space, and it is not counted among the 20000 markers.
    d.insert(d.begin() + (jfifEnd - d.begin()), many.begin(), many.end());
    TIOParamsVals q(nullptr);
    TLoaded l;
    Load(d, q, l);
    ASSERT_FALSE(l.Aborting);
    EXPECT_EQ(q.DpiX, 254);
    EXPECT_EQ(q.DpiY, 127);
    EXPECT_EQ(q.JpegColorSpace, 2);
    const TIEMarkerList& m = *q.JpegMarkers;
    ASSERT_EQ(m.Count(), count);
    for (int i = 0; i < count; ++i) {
        const uint8_t type = i % 3 == 0 ? 0xFE : uint8_t(0xE2 + i % 5);
        ASSERT_EQ(m.MarkerType(i), type) << i;
        ASSERT_EQ(m.MarkerLength(i), 4) << i;
        const uint8_t body[4] = {uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i), type};
        ASSERT_EQ(std::memcmp(m.MarkerData(i), body, 4), 0) << i;
    }
}

TEST(JpegFilter, MarkersKeptExceptALeadingJfif)
{
    TBitmap b;
    Gradient(b, 8, 8);
    TIOParamsVals p(nullptr);
    // A file's first JFIF segment is left out of the loaded list, but an APP0 the params carry is
    // written later in the file and comes back second, with its data.
    p.JpegMarkers->AddMarker(0xE1, "one", 3);
    p.JpegMarkers->AddMarker(0xE0, "late", 4);
    auto d = Save(b, p);
    TIOParamsVals q(nullptr);
    TLoaded l;
    Load(d, q, l);
    ASSERT_EQ(q.JpegMarkers->Count(), 2);
    EXPECT_EQ(q.JpegMarkers->MarkerType(0), 0xE1);
    EXPECT_EQ(q.JpegMarkers->MarkerType(1), 0xE0);
    EXPECT_EQ(std::memcmp(q.JpegMarkers->MarkerData(1), "late", 4), 0);
}

TEST(JpegFilter, CorruptDataRaisesAfterCleaningUp)
{
    TBitmap b;
    Gradient(b, 16, 16);
    TIOParamsVals p(nullptr);
    auto d = Save(b, p);
    int64_t sof = FindSegment(d, 0xC0);
    // Offset 9 of SOF is the component count. The load must throw EIEJpegException with this
    // message, and the abort flag must already be set when the exception arrives.
    d[size_t(sof + 9)] = 7; // seven components: libjpeg refuses the frame
    TLoaded l;
    try {
        Load(d, p, l);
        FAIL() << "no exception";
    } catch (const EIEJpegException& e) {
        EXPECT_STREQ(e.what(), "JPeg corrupted file");
    }
    EXPECT_TRUE(l.Aborting);
}

TEST(JpegFilter, HeaderAboveThePixelCapIsRefusedBeforeAllocation)
{
    TBitmap b;
    Gradient(b, 16, 16);
    TIOParamsVals p(nullptr);
    auto d = Save(b, p);
    int64_t sof = FindSegment(d, 0xC0);
    // The height goes at SOF offset 5 and the width at offset 7. At 65500 × 65500 the header is
    // refused before any bitmap is sized, in both full and params-only reads.
    PutU16BE(&d[size_t(sof + 5)], 65500);
    PutU16BE(&d[size_t(sof + 7)], 65500);
    TLoaded l;
    Load(d, p, l);
    EXPECT_TRUE(l.Aborting);
    EXPECT_EQ(l.Bitmap.Width(), 0);
    TLoaded only;
    Load(d, p, only, true);
    EXPECT_TRUE(only.Aborting);
}

TEST(JpegFilter, OversizedMarkerIsRefusedBeforeWriting)
{
    TBitmap b;
    Gradient(b, 8, 8);
    TIOParamsVals p(nullptr);
    // A segment length is 16 bits and counts its own two bytes, so the most a segment can carry is
    // 65533 bytes. 65534 must abort the save before anything reaches the stream.
    std::vector<uint8_t> big(65534, 1);
    p.JpegMarkers->AddMarker(0xE2, big.data(), big.size());
    TMemoryStream s;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    SaveJpegToStream(s, b, p, progress);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(s.Size(), 0);
}

namespace {
// A stream that accepts only a few bytes: a full disk.
class TFullStream : public TMemoryStream {
public:
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        // Accepts bytes only until the stream holds 1000, then reports 0 written, so a save sees a
        // short write rather than an error.
        int64_t room = std::max<int64_t>(0, 1000 - Size());
        return TMemoryStream::Write(Buffer, std::min(Count, room));
    }
};
} // namespace

TEST(JpegFilter, ShortWriteAbortsWithoutException)
{
    TBitmap b;
    Gradient(b, 512, 512);
    TIOParamsVals p(nullptr);
    p.JpegQuality = 100;
    TFullStream s;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    int reports = 0;
    // Counts progress reports; the save must stop well before one report per row of the 512-row
    // picture.
    progress.OnProgress = [&](TObject*, int32_t) { ++reports; };
    EXPECT_NO_THROW(SaveJpegToStream(s, b, p, progress));
    EXPECT_TRUE(aborting);
    EXPECT_LT(reports, 512);
}

// A few hundred bytes cannot hold a 16000 x 16000 picture: both reads stop before
// libjpeg sizes its buffers for it, baseline or progressive.
TEST(JpegFilter, RefusesPictureItsBytesCannotHold)
{
    TBitmap b;
    Gradient(b, 16, 16);
    for (bool progressive : {false, true}) {
        TIOParamsVals p(nullptr);
        p.JpegProgressive = progressive;
        auto d = Save(b, p);
        // Baseline saves write SOF0 and progressive saves SOF2, so the header is found by
        // searching for the matching marker.
        const uint8_t marker[2] = {0xFF, uint8_t(progressive ? 0xC2 : 0xC0)};
        const auto sof = std::search(d.begin(), d.end(), marker, marker + 2);
        ASSERT_NE(sof, d.end());
        PutU16BE(&*sof + 5, 16000);
        PutU16BE(&*sof + 7, 16000);
        for (bool paramsOnly : {false, true}) {
            TLoaded l;
            Load(d, p, l, paramsOnly);
            EXPECT_TRUE(l.Aborting) << progressive << paramsOnly;
            EXPECT_EQ(l.Bitmap.Width(), 0);
        }
    }
}

// A load into a bitmap that already holds a picture of the same size (kept for the
// decoder to write over) or of another format gives the same bytes as a load into a
// new bitmap, each row's padding byte cleared; a load stopped after five rows leaves
// the rows after them cleared, not the old picture's.
TEST(JpegFilter, LoadIntoAHeldBitmapKeepsNothingOfItsPixels)
{
    // 37 pixels × 3 bytes is 111, and rows are padded to 112, so byte 111 of each row is padding.
    constexpr int32_t W = 37, H = 21; // 111 bytes a row, one byte of padding
    TBitmap src;
    Gradient(src, W, H);
    TIOParamsVals p(nullptr);
    const auto d = Save(src, p);
    TLoaded fresh;
    Load(d, p, fresh);
    ASSERT_FALSE(fresh.Aborting);
    const auto rowBytes = [](TBitmap& b, int32_t y) {
        return std::vector<uint8_t>(b.ScanLine(y), b.ScanLine(y) + b.BytesPerScanLine());
    };
    ASSERT_EQ(fresh.Bitmap.BytesPerScanLine(), 112);
    for (int32_t y = 0; y < H; ++y)
        ASSERT_EQ(fresh.Bitmap.ScanLine(y)[111], 0) << y;
    const auto held = [&](TLoaded& l, bool asDevice) {
        // Fills the held bitmap with a colour and sets each padding byte to 0x5A, so anything the
        // load fails to overwrite shows up.
        Solid(l.Bitmap, W, H, 0xAB, 0xCD, 0xEF);
        for (int32_t y = 0; y < H; ++y)
            l.Bitmap.ScanLine(y)[111] = 0x5A;
        if (asDevice)
            l.Bitmap.SetPixelFormat(pf32bit);
    };
    for (bool asDevice : {false, true}) {
        TLoaded again;
        held(again, asDevice);
        Load(d, p, again);
        ASSERT_FALSE(again.Aborting);
        ASSERT_EQ(again.Bitmap.PixelFormat(), pf24bit);
        for (int32_t y = 0; y < H; ++y)
            ASSERT_EQ(rowBytes(again.Bitmap, y), rowBytes(fresh.Bitmap, y)) << asDevice << " row " << y;
    }
    TLoaded part;
    held(part, false);
    int32_t rows = 0;
    TReadOnlyMemoryStream s(d.data(), int64_t(d.size()));
    TProgressRec progress;
    progress.Aborting = &part.Aborting;
    // Sets the abort flag on the fifth progress report. The five rows decoded by then match the
    // fresh load, and every later row, padding included, must be zero.
    progress.OnProgress = [&](TObject*, int32_t) {
        if (++rows == 5)
            part.Aborting = true;
    };
    LoadJpegFromStream(s, part.Bitmap, p, false, progress);
    ASSERT_TRUE(part.Aborting);
    for (int32_t y = 0; y < H; ++y) {
        const std::vector<uint8_t> want = y < 5 ? rowBytes(fresh.Bitmap, y) : std::vector<uint8_t>(112, 0);
        ASSERT_EQ(rowBytes(part.Bitmap, y), want) << "row " << y;
    }
}

// Rows of four bytes handed over where they lie make the very bytes the 24-bit bitmap
// makes, whatever the fourth byte holds, in every colour space the writer offers.
TEST(JpegFilterRows, FourByteRowsWriteTheSameFileAsTheBitmap)
{
    // W and H are chosen so that rows and columns both end in partial blocks.
    constexpr int32_t W = 37, H = 23; // not square, rows not a multiple of 8
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(W, H);
    std::vector<uint8_t> bgrx(size_t(W) * H * 4);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                // The fourth byte of each pixel gets a value of its own that never reaches the
                // bitmap, so any use of it would change the file.
                const uint8_t v = uint8_t(x * 7 + y * 13 + c * 71 + (x ^ y) * 3);
                bgrx[(size_t(y) * W + x) * 4 + c] = v;
                if (c < 3)
                    bmp.ScanLine(y)[3 * x + c] = v;
            }
    // The row source gives row Y's start with a stride of W × 4 bytes; SaveJpegRowsToStream is
    // told that each pixel is 4 bytes.
    const TJpegRowSource rows = [&](int32_t Y) -> const uint8_t* { return bgrx.data() + size_t(Y) * W * 4; };
    for (int32_t space : {0, 1, 2, 3, 4}) {
        TIOParamsVals p(nullptr);
        p.JpegColorSpace = space;
        p.JpegQuality = 83;
        // The bitmap save gives the expected bytes for each colour space; the rows save must match
        // it exactly.
        const std::vector<uint8_t> expected = Save(bmp, p);
        TMemoryStream s;
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        SaveJpegRowsToStream(s, W, H, 4, rows, p, progress);
        EXPECT_FALSE(aborting) << space;
        EXPECT_EQ(s.Bytes(), expected) << "colour space " << space;
    }
}
