// Pictures larger than every buffer on the way to and from the disk: the save road's
// 64 KiB, the JPEG coder's 64 KiB, the PNM reader's 64 KiB and the writers' own rows,
// strips and code blocks. Each is non-square with unequal resolutions, so that a
// width taken for a height, an X for a Y or a piece joined wrongly at a buffer's edge
// shows in the pixels read back, by our readers and, where the tests have them, by
// libtiff, libpng and libjpeg.
#include "common/SaveFailure.h"
#include "imaging/FilterTestUtil.h"
#include "imaging/ImagingIO.h"
#include "imaging/JpegFilter.h"
#include "imaging/PnmFilter.h"
#include "imaging/imgdefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <png.h>
#include <zlib.h>

#include <jpeglib.h>

#ifdef KV_HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace kv;
using namespace kv::test;
using kvtest::TSaveFolder;

namespace {

using TBytes = std::vector<uint8_t>;

// 523 x 311 true-colour pixels are 488 KiB: seven times the save road's buffer.
constexpr int32_t W = 523, H = 311;

uint32_t Mix(uint32_t x, uint32_t y, uint32_t Seed)
{
    uint32_t v = x * 0x9E3779B1u ^ (y + Seed) * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return v;
}

// Noise that no coder shrinks much, so that every compressed file is still several
// buffers long. With Colours (up to 64), only that many colours, picked by the noise.
void Noise(TBitmap& b, int32_t w, int32_t h, uint32_t Seed, uint32_t Colours = 0)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = Mix(uint32_t(x), uint32_t(y), Seed);
            if (Colours) { // a grid of four levels a channel, well apart
                const uint32_t i = v % Colours;
                v = (i & 3) * 85 | ((i >> 2) & 3) * 85 << 8 | ((i >> 4) & 3) * 85 << 16;
            }
            row[3 * x] = uint8_t(v);
            row[3 * x + 1] = uint8_t(v >> 8);
            row[3 * x + 2] = uint8_t(v >> 16);
        }
    }
}

// Grey noise on a slope: JPEG keeps it within a few levels at quality 100.
void GreyTexture(TBitmap& b, int32_t w, int32_t h)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = uint8_t(40 + (x * 120 / w) + (y * 40 / h) + Mix(uint32_t(x), uint32_t(y), 5) % 48);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
}

TBytes ReadAll(const std::string& Name)
{
    const std::string s = kvtest::FileBytes(Name);
    return TBytes(s.begin(), s.end());
}

void WriteAll(const std::string& Name, const TBytes& B) { kvtest::PutFileBytes(Name, std::string(B.begin(), B.end())); }

// The first pixel that differs by more than Tolerance in any channel, or "".
std::string FirstDifference(const TBitmap& A, const TBitmap& B, int32_t Tolerance = 0)
{
    if (A.Width() != B.Width() || A.Height() != B.Height())
        return "size " + std::to_string(B.Width()) + " x " + std::to_string(B.Height()) + ", not " +
               std::to_string(A.Width()) + " x " + std::to_string(A.Height());
    for (int32_t y = 0; y < A.Height(); ++y)
        for (int32_t x = 0; x < A.Width(); ++x) {
            const TRGB a = PixelAt(A, x, y), b = PixelAt(B, x, y);
            if (std::abs(a.r - b.r) > Tolerance || std::abs(a.g - b.g) > Tolerance || std::abs(a.b - b.b) > Tolerance)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

// For quantized files: each colour of A comes back as one colour, near it.
std::string QuantizedDifference(const TBitmap& A, const TBitmap& B, int32_t Tolerance)
{
    if (A.Width() != B.Width() || A.Height() != B.Height())
        return "size " + std::to_string(B.Width()) + " x " + std::to_string(B.Height());
    std::map<uint32_t, uint32_t> to;
    for (int32_t y = 0; y < A.Height(); ++y)
        for (int32_t x = 0; x < A.Width(); ++x) {
            const TRGB a = PixelAt(A, x, y), b = PixelAt(B, x, y);
            const uint32_t ka = uint32_t(a.r) << 16 | uint32_t(a.g) << 8 | a.b;
            const uint32_t kb = uint32_t(b.r) << 16 | uint32_t(b.g) << 8 | b.b;
            const bool near = std::abs(a.r - b.r) <= Tolerance && std::abs(a.g - b.g) <= Tolerance &&
                              std::abs(a.b - b.b) <= Tolerance;
            if (!near || to.emplace(ka, kb).first->second != kb)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

// Three-byte BGR rows, top row first.
std::string FirstDifference(const TBitmap& A, const TBytes& Bgr, int32_t Tolerance = 0)
{
    if (Bgr.size() != size_t(A.Width()) * size_t(A.Height()) * 3)
        return "size " + std::to_string(Bgr.size());
    for (int32_t y = 0; y < A.Height(); ++y)
        for (int32_t x = 0; x < A.Width(); ++x) {
            const TRGB a = PixelAt(A, x, y);
            const uint8_t* p = &Bgr[(size_t(y) * size_t(A.Width()) + size_t(x)) * 3];
            if (std::abs(a.b - p[0]) > Tolerance || std::abs(a.g - p[1]) > Tolerance ||
                std::abs(a.r - p[2]) > Tolerance)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

// libpng's reading of a file, as BGR rows.
TBytes PngByLibpng(const TBytes& File, int32_t& Width, int32_t& Height)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, File.data(), File.size()))
        return {};
    img.format = PNG_FORMAT_BGR;
    TBytes out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr))
        return {};
    Width = int32_t(img.width);
    Height = int32_t(img.height);
    return out;
}

// libjpeg's own decoding of a file with its defaults, as BGR rows.
TBytes JpegByLibjpeg(const TBytes& File, int32_t& Width, int32_t& Height, int32_t& DensityX, int32_t& DensityY)
{
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, File.data(), static_cast<unsigned long>(File.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    Width = int32_t(c.output_width);
    Height = int32_t(c.output_height);
    DensityX = c.X_density;
    DensityY = c.Y_density;
    TBytes out(size_t(Width) * size_t(Height) * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = &out[size_t(c.output_scanline) * size_t(Width) * 3];
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    for (size_t i = 0; i + 2 < out.size(); i += 3)
        std::swap(out[i], out[i + 2]);
    return out;
}

struct TLoaded {
    TBitmap Bitmap;
    int32_t DpiX = 0, DpiY = 0;
    bool Aborting = false;
};

void Load(const std::string& Name, TLoaded& Out)
{
    TImagingIO io;
    io.SetBitmap(&Out.Bitmap);
    io.SetAutoAdjustDPI(false); // the resolutions as the file has them, the pixels as they are
    io.LoadFromFile(Name);
    Out.Aborting = io.Aborting();
    Out.DpiX = io.Params().DpiX;
    Out.DpiY = io.Params().DpiY;
    if (Out.Bitmap.PixelFormat() != pf24bit)
        Out.Bitmap.SetPixelFormat(pf24bit);
}

uint32_t Crc(const char* Type, const TBytes& Data)
{
    uLong c = crc32(0, reinterpret_cast<const Bytef*>(Type), 4);
    return uint32_t(crc32(c, Data.data(), uInt(Data.size())));
}

TBytes PngChunk(const char* Type, const TBytes& Data)
{
    TBytes c(8);
    PutU32BE(c.data(), uint32_t(Data.size()));
    std::memcpy(c.data() + 4, Type, 4);
    c.insert(c.end(), Data.begin(), Data.end());
    c.resize(c.size() + 4);
    PutU32BE(c.data() + c.size() - 4, Crc(Type, Data));
    return c;
}

} // namespace

// Every writer of the library, through the save road: the file is several buffers long
// and reads back pixel for pixel, with the resolutions each format keeps.
TEST(WriterSizes, EveryWriterRoundTripsAPictureLargerThanItsBuffers)
{
    IESetScreenDpi(72, 72);
    struct Case {
        const char* Name;
        std::function<void(TIOParamsVals&)> Set;
        uint32_t Colours;  // 0: true colour
        bool KeepsDpi;     // the format stores both resolutions
        size_t LeastBytes; // a floor for the file's size: every buffer crossed twice
    };
    const Case cases[] = {
        {"a.bmp", [](TIOParamsVals&) {}, 0, true, 3 * W * H},
        {"a.png", [](TIOParamsVals&) {}, 0, true, 3 * W * H},
        {"fast.png", [](TIOParamsVals& p) { p.PngCompression = 1; }, 0, true, 3 * W * H},
        {"a.tif", [](TIOParamsVals&) {}, 0, true, 3 * W * H},
        {"lzw.tif", [](TIOParamsVals& p) { p.TiffCompression = 5; }, 0, true, 200000},
        {"packbits.tif", [](TIOParamsVals& p) { p.TiffCompression = 8; }, 0, true, 3 * W * H},
        {"a.pcx", [](TIOParamsVals&) {}, 0, true, 3 * W * H},
        {"a.tga", [](TIOParamsVals&) {}, 0, false, 3 * W * H},
        {"plain.tga", [](TIOParamsVals& p) { p.TgaCompressed = 0; }, 0, false, 3 * W * H},
        {"a.ppm", [](TIOParamsVals&) {}, 0, false, 3 * W * H},
        {"a.gif", [](TIOParamsVals&) {}, 64, false, 140000},
        {"interlaced.gif", [](TIOParamsVals& p) { p.GifInterlaced = 1; }, 48, false, 140000},
    };
    TSaveFolder dir;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap src;
        Noise(src, W, H, ++seed, c.Colours);
        const std::string name = dir / c.Name;
        {
            TImagingIO io;
            io.SetBitmap(&src);
            io.Params().DpiX = 300;
            io.Params().DpiY = 150;
            c.Set(io.Params());
            io.SaveToFile(name);
            ASSERT_FALSE(io.Aborting()) << io.AbortReason();
        }
        const TBytes file = ReadAll(name);
        EXPECT_GE(file.size(), c.LeastBytes);
        TLoaded got;
        Load(name, got);
        ASSERT_FALSE(got.Aborting);
        EXPECT_EQ(c.Colours ? QuantizedDifference(src, got.Bitmap, 12) : FirstDifference(src, got.Bitmap), "");
        if (c.KeepsDpi) {
            EXPECT_EQ(got.DpiX, 300);
            EXPECT_EQ(got.DpiY, 150);
        }
        if (std::strstr(c.Name, ".png")) {
            int32_t w = 0, h = 0;
            const TBytes bgr = PngByLibpng(file, w, h);
            EXPECT_EQ(w, W);
            EXPECT_EQ(h, H);
            EXPECT_EQ(FirstDifference(src, bgr), "") << "as libpng reads it";
        }
#ifdef KV_HAVE_LIBTIFF
        if (std::strstr(c.Name, ".tif")) {
            TIFFSetWarningHandler(nullptr);
            TIFFSetErrorHandler(nullptr);
            TIFF* t = TIFFOpen(name.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint32_t tw = 0, th = 0;
            float rx = 0, ry = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
            TIFFGetField(t, TIFFTAG_XRESOLUTION, &rx);
            TIFFGetField(t, TIFFTAG_YRESOLUTION, &ry);
            EXPECT_EQ(tw, uint32_t(W));
            EXPECT_EQ(th, uint32_t(H));
            EXPECT_EQ(rx, 300.0f);
            EXPECT_EQ(ry, 150.0f);
            std::vector<uint32_t> rgba(size_t(W) * H);
            ASSERT_EQ(TIFFReadRGBAImageOriented(t, W, H, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
            TIFFClose(t);
            TBytes bgr(size_t(W) * H * 3);
            for (size_t i = 0; i < rgba.size(); ++i) {
                bgr[3 * i] = uint8_t(TIFFGetB(rgba[i]));
                bgr[3 * i + 1] = uint8_t(TIFFGetG(rgba[i]));
                bgr[3 * i + 2] = uint8_t(TIFFGetR(rgba[i]));
            }
            EXPECT_EQ(FirstDifference(src, bgr), "") << "as libtiff reads it";
        }
#endif
    }
}

// JPEG loses a little: within a few levels of the source, and exactly what libjpeg's
// own decoding of the same file gives; the densities stay apart.
TEST(WriterSizes, JpegRoundTripsAPictureLargerThanItsBuffers)
{
    TSaveFolder dir;
    TBitmap src;
    GreyTexture(src, 2 * W, H);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::string name = dir / (progressive ? "p.jpg" : "b.jpg");
        TImagingIO io;
        io.SetBitmap(&src);
        io.Params().JpegQuality = 100;
        io.Params().JpegProgressive = progressive;
        io.Params().DpiX = 300;
        io.Params().DpiY = 150;
        io.SaveToFile(name);
        ASSERT_FALSE(io.Aborting()) << io.AbortReason();
        const TBytes file = ReadAll(name);
        EXPECT_GT(file.size(), size_t(2 * 65536 + 1));
        TLoaded got;
        Load(name, got);
        ASSERT_FALSE(got.Aborting);
        EXPECT_EQ(FirstDifference(src, got.Bitmap, 6), "");
        EXPECT_EQ(got.DpiX, 300);
        EXPECT_EQ(got.DpiY, 150);
        int32_t w = 0, h = 0, dx = 0, dy = 0;
        const TBytes bgr = JpegByLibjpeg(file, w, h, dx, dy);
        EXPECT_EQ(w, 2 * W);
        EXPECT_EQ(h, H);
        EXPECT_EQ(dx, 300);
        EXPECT_EQ(dy, 150);
        EXPECT_EQ(FirstDifference(got.Bitmap, bgr), "") << "as libjpeg reads it";
    }
}

// Readers whose first buffer ends inside the headers: a JPEG with 120 000 bytes of
// markers before its frame, a PNG with a 100 000-byte text chunk before its data, a
// PNM whose comment runs past 64 KiB and a GIF with a long comment before its image.
TEST(WriterSizes, ReadersTakeHeadersThatRunPastTheirFirstBuffer)
{
    IESetScreenDpi(72, 72);
    TSaveFolder dir;
    TBitmap src;
    Noise(src, W, H, 77);
    TBitmap grey;
    GreyTexture(grey, W, H);
    TBitmap few;
    Noise(few, W, H, 78, 64);
    auto save = [&](TBitmap& b, const std::string& Name, const std::function<void(TIOParamsVals&)>& Set) {
        TImagingIO io;
        io.SetBitmap(&b);
        Set(io.Params());
        io.SaveToFile(dir / Name);
        return ReadAll(dir / Name);
    };

    // JPEG: two segments of 60 000 bytes each after the JFIF marker (which stays first so
    // that its densities count) and before the tables: application markers (APP9), which
    // the reader keeps, and number-of-lines markers (DNL), which libjpeg skips unread.
    for (const uint8_t code : {uint8_t(0xE9), uint8_t(0xDC)}) {
        SCOPED_TRACE(code == 0xE9 ? "JPEG, APP9" : "JPEG, DNL");
        const TBytes f = save(grey, "m.jpg", [](TIOParamsVals& p) {
            p.JpegQuality = 100;
            p.DpiX = 200;
            p.DpiY = 120;
        });
        ASSERT_EQ(f[3], 0xE0);
        // Just before the first quantization table, which a byte skipped too many would lose.
        size_t at = 2;
        while (at + 4 < f.size() && f[at] == 0xFF && f[at + 1] != 0xDB)
            at += 2 + (size_t(f[at + 2]) << 8 | f[at + 3]);
        ASSERT_EQ(f[at + 1], 0xDB);
        TBytes g(f.begin(), f.begin() + std::ptrdiff_t(at));
        for (int i = 0; i < 2; ++i) {
            const size_t len = 60000;
            g.insert(g.end(), {0xFF, code, uint8_t(len >> 8), uint8_t(len)});
            for (size_t k = 0; k + 2 < len; ++k)
                g.push_back(uint8_t((k * 13 + size_t(i)) & 0x7F)); // no marker inside
        }
        g.insert(g.end(), f.begin() + std::ptrdiff_t(at), f.end());
        WriteAll(dir / "long.jpg", g);
        TLoaded plain, longer;
        Load(dir / "m.jpg", plain);
        Load(dir / "long.jpg", longer);
        ASSERT_FALSE(longer.Aborting);
        EXPECT_EQ(FirstDifference(plain.Bitmap, longer.Bitmap), "");
        EXPECT_EQ(FirstDifference(grey, longer.Bitmap, 6), "");
        EXPECT_EQ(longer.DpiX, 200);
        EXPECT_EQ(longer.DpiY, 120);
        // The stream reader, from the middle of a stream, reads the same.
        TMemoryStream m;
        const TBytes lead(1000, 0x5A);
        m.WriteBuffer(lead.data(), int64_t(lead.size()));
        m.WriteBuffer(g.data(), int64_t(g.size()));
        m.Seek(int64_t(lead.size()), soBeginning);
        TBitmap b;
        TIOParamsVals p(nullptr);
        TProgressFixture pr;
        LoadJpegFromStream(m, b, p, false, pr.Progress);
        ASSERT_FALSE(pr.Aborting);
        EXPECT_EQ(FirstDifference(plain.Bitmap, b), "");
    }
    // PNG: a text chunk of 100 000 bytes between the header and the data.
    {
        SCOPED_TRACE("PNG");
        const TBytes f = save(src, "t.png", [](TIOParamsVals& p) {
            p.DpiX = 300;
            p.DpiY = 100;
        });
        TBytes text(100000);
        const char key[] = "Comment";
        std::memcpy(text.data(), key, sizeof key);
        for (size_t i = sizeof key; i < text.size(); ++i)
            text[i] = uint8_t('a' + i % 26);
        const TBytes chunk = PngChunk("tEXt", text);
        TBytes g(f.begin(), f.begin() + 33); // signature and IHDR
        g.insert(g.end(), chunk.begin(), chunk.end());
        g.insert(g.end(), f.begin() + 33, f.end());
        WriteAll(dir / "long.png", g);
        TLoaded got;
        Load(dir / "long.png", got);
        ASSERT_FALSE(got.Aborting);
        EXPECT_EQ(FirstDifference(src, got.Bitmap), "");
        EXPECT_EQ(got.DpiX, 300);
        EXPECT_EQ(got.DpiY, 100);
        int32_t w = 0, h = 0;
        EXPECT_EQ(FirstDifference(src, PngByLibpng(g, w, h)), "") << "the file itself is sound";
    }
    // PNM: a comment of 70 000 bytes between the width and the height.
    {
        SCOPED_TRACE("PNM");
        std::string head = "P6\n" + std::to_string(W) + "\n#" + std::string(70000, 'c') + "\n" + std::to_string(H) +
                           "\n# " + std::string(300, 'd') + "\n255\n";
        TBytes g(head.begin(), head.end());
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const TRGB c = PixelAt(src, x, y);
                g.insert(g.end(), {c.r, c.g, c.b});
            }
        WriteAll(dir / "long.ppm", g);
        TLoaded got;
        Load(dir / "long.ppm", got);
        ASSERT_FALSE(got.Aborting);
        EXPECT_EQ(FirstDifference(src, got.Bitmap), "");
    }
    // GIF: a comment of 100 000 bytes in 255-byte blocks before the image.
    {
        SCOPED_TRACE("GIF");
        const TBytes f = save(few, "c.gif", [](TIOParamsVals&) {});
        const size_t table = (f[10] & 0x80) ? size_t(3) << ((f[10] & 7) + 1) : 0;
        const size_t at = 13 + table;
        TBytes comment{0x21, 0xFE};
        for (size_t left = 100000; left > 0;) {
            const size_t n = std::min<size_t>(left, 255);
            comment.push_back(uint8_t(n));
            for (size_t i = 0; i < n; ++i)
                comment.push_back(uint8_t('A' + (left + i) % 26));
            left -= n;
        }
        comment.push_back(0);
        TBytes g(f.begin(), f.begin() + std::ptrdiff_t(at));
        g.insert(g.end(), comment.begin(), comment.end());
        g.insert(g.end(), f.begin() + std::ptrdiff_t(at), f.end());
        WriteAll(dir / "long.gif", g);
        TLoaded plain, got;
        Load(dir / "c.gif", plain);
        Load(dir / "long.gif", got);
        ASSERT_FALSE(got.Aborting);
        EXPECT_EQ(FirstDifference(plain.Bitmap, got.Bitmap), "");
        EXPECT_EQ(QuantizedDifference(few, got.Bitmap, 12), "");
    }
    // BMP: the pixels start 70 000 bytes after the headers.
    {
        SCOPED_TRACE("BMP");
        const TBytes f = save(src, "g.bmp", [](TIOParamsVals& p) {
            p.DpiX = 254;
            p.DpiY = 127;
        });
        const uint32_t off = GetU32LE(&f[10]);
        TBytes g(f.begin(), f.begin() + off);
        g.insert(g.end(), 70000, 0xEE);
        g.insert(g.end(), f.begin() + off, f.end());
        PutU32LE(&g[10], off + 70000);
        PutU32LE(&g[2], uint32_t(g.size()));
        WriteAll(dir / "gap.bmp", g);
        TLoaded got;
        Load(dir / "gap.bmp", got);
        ASSERT_FALSE(got.Aborting);
        EXPECT_EQ(FirstDifference(src, got.Bitmap), "");
        EXPECT_EQ(got.DpiX, 254);
        EXPECT_EQ(got.DpiY, 127);
    }
}
