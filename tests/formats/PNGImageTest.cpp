/*
 * Tests for the PNG reader and writer. Files are built by hand, chunk by chunk, with zlib for CRCs
 * and compression, or written and read by libpng through in-memory callbacks. libpng serves as the
 * reference decoder. PixelAt and Expected bring the loaded bitmap and libpng's raw rows down to
 * the same per-pixel value, so the two can be compared directly. The tests cover colour-type and
 * depth pairs, filters and interlacing, palettes, gamma, transparency, exact error messages,
 * truncated and corrupted input, reloads, and the writer's chunk layout and per-row filter choice.
 * Every test builds its own images, so the tests can run in any order.
 */
#include "formats/PNGImage.h"
#include "formats/PNGZLIB.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>

using namespace kv;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Building files by hand ------------------------------------------------------

void PutChunk(Bytes& out, const char* type, const Bytes& data)
{
    // A chunk is laid out as a 4-byte big-endian length, the 4-byte type, the data, and then a
    // CRC.
    uint8_t len[4];
    PutU32BE(len, uint32_t(data.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and then the data, but not the length. crc32 is skipped for empty
    // data, as in IEND, so the CRC there is over the type alone.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty())
        crc = crc32(crc, data.data(), uInt(data.size()));
    uint8_t c[4];
    PutU32BE(c, uint32_t(crc));
    out.insert(out.end(), c, c + 4);
}

// Every hand-built file starts with these eight bytes. The header test changes one of them and
// expects the reader to refuse the file.
Bytes Signature() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

// IHDR data is always 13 bytes: width, height, depth, colour type, compression, filter method and
// interlace. Bytes 10 and 11 stay zero unless a test overwrites them.
Bytes IHDR(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0)
{
    Bytes d(13);
    PutU32BE(d.data(), w);
    PutU32BE(d.data() + 4, h);
    d[8] = depth;
    d[9] = type;
    d[12] = interlace;
    return d;
}

Bytes Deflate(const Bytes& raw)
{
    // compressBound gives a buffer large enough for any input. The vector is then cut to the
    // length compress actually wrote.
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    compress(out.data(), &n, raw.data(), uLong(raw.size()));
    out.resize(n);
    return out;
}

// A small RGB picture (type 2, depth 8) with filter byte 0 on every row.
Bytes RGBFile(uint32_t w, uint32_t h, const std::vector<std::pair<const char*, Bytes>>& extra = {}, int idatParts = 1)
{
    // Every row starts with filter byte 0 and then holds (x*40, y*50, 128) per pixel. For example,
    // pixel (2,3) is (80,150,128).
    Bytes raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            raw.push_back(uint8_t(x * 40));
            raw.push_back(uint8_t(y * 50));
            raw.push_back(128);
        }
    }
    Bytes f = Signature();
    PutChunk(f, "IHDR", IHDR(w, h, 8, 2));
    for (auto& [type, data] : extra)
        PutChunk(f, type, data);
    Bytes z = Deflate(raw);
    // The ceiling division splits the stream into at most idatParts pieces. For example, 10 bytes
    // with 3 parts gives pieces of 4, 4 and 2 bytes.
    size_t part = (z.size() + idatParts - 1) / idatParts;
    for (size_t at = 0; at < z.size(); at += part)
        PutChunk(f, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + part)));
    PutChunk(f, "IEND", {});
    return f;
}

void Load(TPNGImage& png, const Bytes& file)
{
    // The stream wraps the vector's bytes directly, so the vector must outlive LoadFromStream.
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    png.LoadFromStream(s);
}

std::string LoadError(const Bytes& file)
{
    TPNGImage png;
    try {
        Load(png, file);
    } catch (const Exception& e) {
        // Only Exception is caught. Any other exception type escapes and fails the calling test,
        // which is how the fuzzing loops below detect an unclean ending.
        return e.Message();
    }
    return "";
}

Bytes Save(TPNGImage& png)
{
    TMemoryStream s;
    png.SaveToStream(s);
    return s.Bytes();
}

// Every loader error message carries this prefix. Tests compare against the full text, including
// the CRLF pair.
std::string Wrapped(const std::string& m) { return "Portable Graphics Network format handler error\r\n\r\n" + m; }

// Pixel value of a paletted bitmap, or 0x00RRGGBB of a 24-bit one.
uint32_t PixelAt(TBitmap& b, int x, int y)
{
    // The row is read according to the bitmap's own format, so one helper serves paletted and
    // 24-bit pictures.
    const uint8_t* row = b.ScanLine(y);
    switch (b.PixelFormat()) {
    // Pixels are packed most significant bit first. For example, x=10 is bit 5 of row[1].
    case pf1bit: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even x is the high nibble. For example, x=3 reads row[1] & 0x0F.
    case pf4bit: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case pf8bit: return row[x];
    // The bitmap stores blue, green, red in that order. This returns red in bits 16..23 so it
    // lines up with Expected's RGB ordering.
    default: return (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    }
}

// ---- libpng as the oracle --------------------------------------------------------

struct PngOut {
    // This collects everything libpng writes through WriteFn into one byte vector.
    Bytes Data;
};

void WriteFn(png_structp p, png_bytep d, png_size_t n)
{
    // The io pointer is the PngOut passed to png_set_write_fn.
    auto* out = static_cast<PngOut*>(png_get_io_ptr(p));
    out->Data.insert(out->Data.end(), d, d + n);
}
void FlushFn(png_structp) {}

Bytes LibpngWrite(int w, int h, int depth, int type, int filter, bool interlace, const std::vector<Bytes>& rows)
{
    PngOut out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports errors by longjmp back to this point. The structs are freed here and an empty
    // file is returned, so callers go on to fail their own checks.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        ADD_FAILURE() << "libpng write failed";
        return {};
    }
    png_set_write_fn(p, &out, WriteFn, FlushFn);
    png_set_IHDR(p, info, png_uint_32(w), png_uint_32(h), depth, type,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette type only. The entries are computed from the index, so LibpngRead's palette can be
    // compared entry by entry with the loaded one. Exactly 1 << depth entries are written, which
    // is the largest count that depth can address.
    if (type == 3) {
        png_color pal[256];
        for (int i = 0; i < 256; ++i)
            pal[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
        png_set_PLTE(p, info, pal, 1 << depth);
    }
    // The filter is forced for every row, so each filter type is exercised on its own.
    png_set_filter(p, 0, filter);
    png_write_info(p, info);
    std::vector<png_bytep> ptrs;
    for (auto& r : rows)
        ptrs.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(p, ptrs.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out.Data;
}

struct PngIn {
    // Data is not owned here; it points at the caller's vector.
    const Bytes* Data;
    size_t Pos = 0;
};

void ReadFn(png_structp p, png_bytep d, png_size_t n)
{
    auto* in = static_cast<PngIn*>(png_get_io_ptr(p));
    // Reading past the end raises a libpng error, which longjmps to the handler in LibpngRead
    // instead of copying out of bounds.
    if (in->Pos + n > in->Data->size())
        png_error(p, "short");
    std::memcpy(d, in->Data->data() + in->Pos, n);
    in->Pos += n;
}

// Raw rows as libpng decodes them (samples as stored, interlacing undone).
struct Decoded {
    // These are the header values read before any transformation is set. Only interlace handling
    // is enabled, so samples keep their stored depth.
    int W = 0, H = 0, Depth = 0, Type = 0;
    std::vector<Bytes> Rows;
    std::vector<png_color> Palette;
};

Decoded LibpngRead(const Bytes& file)
{
    Decoded d;
    PngIn in{&file};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        ADD_FAILURE() << "libpng read failed";
        return {};
    }
    png_set_read_fn(p, &in, ReadFn);
    png_read_info(p, info);
    d.W = int(png_get_image_width(p, info));
    d.H = int(png_get_image_height(p, info));
    d.Depth = png_get_bit_depth(p, info);
    d.Type = png_get_color_type(p, info);
    // Enabling interlace handling makes png_read_image return the fully assembled rows of an Adam7
    // file, not the individual passes.
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    // The row size is taken after png_read_update_info, so it reflects the transformations set up.
    size_t rb = png_get_rowbytes(p, info);
    d.Rows.assign(size_t(d.H), Bytes(rb));
    std::vector<png_bytep> ptrs;
    for (auto& r : d.Rows)
        ptrs.push_back(r.data());
    png_read_image(p, ptrs.data());
    if (d.Type == 3) {
        png_colorp pal = nullptr;
        int n = 0;
        png_get_PLTE(p, info, &pal, &n);
        d.Palette.assign(pal, pal + n);
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return d;
}

// What our bitmap should hold at (x, y) for a libpng-decoded picture.
uint32_t Expected(const Decoded& d, int x, int y)
{
    // Here the pixel value is derived from the raw decoded row. The result is in the same form
    // PixelAt returns for the format the loader is expected to choose.
    const Bytes& r = d.Rows[size_t(y)];
    // Channels per colour type: grey (0) and palette (3) have 1, RGB (2) has 3, grey+alpha (4) has
    // 2, and RGBA (6) has 4.
    int ch = d.Type == 0 || d.Type == 3 ? 1 : d.Type == 2 ? 3 : d.Type == 4 ? 2 : 4;
    // For depths below 8 this is 0. It is only used on the paths where depth is 8 or 16.
    int bytes = d.Depth / 8;
    if (d.Type == 2 || d.Type == 6) {
        const uint8_t* s = r.data() + size_t(x * ch * bytes);
        // For 16-bit samples, stepping by bytes picks the high byte of each of R, G and B. Alpha
        // is ignored.
        return (uint32_t(s[0]) << 16) | (uint32_t(s[bytes]) << 8) | s[2 * bytes];
    }
    // For 8-bit and 16-bit grey, grey+alpha and palette, the bitmap is expected to hold the first
    // sample's high byte as an 8-bit index.
    if (d.Depth >= 8)
        return r[size_t(x * ch * bytes)]; // high byte of the first sample
    // Samples are packed from the top bit. For example, depth 2 at x=5 gives bit 10: byte 1,
    // shifted right by 8-2-2=4, masked with 3.
    int bit = x * d.Depth;
    uint32_t v = (r[size_t(bit >> 3)] >> (8 - d.Depth - (bit & 7))) & ((1u << d.Depth) - 1);
    // 2-bit pictures load into a 4-bit bitmap with values spread out by 5. For example, 3 becomes
    // 15.
    return d.Depth == 2 ? v * 5 : v;
}

} // namespace

TEST(PNGImage, DecodesLikeLibpngForEveryPairFilterInterlaceAndSize)
{
    // These are the fifteen colour-type and depth pairs the PNG format allows.
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                         {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {33, 17}};
    std::mt19937 rng(7);
    for (auto [type, depth] : pairs)
        for (int filter : filters)
            for (bool interlace : {false, true})
                for (auto [w, h] : sizes) {
                    int ch = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
                    // The packed row size is rounded up to whole bytes. For example, 33 pixels of
                    // 2-bit grey is 66 bits, which gives 9 bytes.
                    size_t rb = (size_t(w) * ch * depth + 7) / 8;
                    std::vector<Bytes> rows(static_cast<size_t>(h), Bytes(rb));
                    for (auto& r : rows)
                        for (auto& b : r)
                            b = uint8_t(rng() % 4 == 0 ? rng() : (&b - r.data()) * 3); // runs and noise
                    Bytes file = LibpngWrite(w, h, depth, type, filter, interlace, rows);
                    Decoded ref = LibpngRead(file);
                    TPNGImage png;
                    SCOPED_TRACE(testing::Message() << "type " << type << " depth " << depth << " filter " << filter
                                                    << " interlace " << interlace << " " << w << "x" << h);
                    ASSERT_NO_THROW(Load(png, file));
                    ASSERT_EQ(png.Width(), w);
                    ASSERT_EQ(png.Height(), h);
                    // RGB and RGBA load as 24-bit. Everything else is paletted: 1-bit stays 1-bit,
                    // 2-bit and 4-bit share a 4-bit bitmap, and 8-bit and 16-bit become 8-bit.
                    TPixelFormat want = type == 2 || type == 6 ? pf24bit
                                        : depth == 1           ? pf1bit
                                        : depth <= 4           ? pf4bit
                                                               : pf8bit;
                    ASSERT_EQ(png.PixelFormat(), want);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(PixelAt(png, x, y), Expected(ref, x, y)) << "at " << x << "," << y;
                    if (type == 3) {
                        const auto& pal = png.PaletteEntries();
                        for (size_t i = 0; i < ref.Palette.size(); ++i) {
                            size_t at = depth == 2 ? i * 5 : i; // 2-bit values live at 0, 5, 10, 15
                            ASSERT_EQ(pal[at].peRed, ref.Palette[i].red);
                            ASSERT_EQ(pal[at].peBlue, ref.Palette[i].blue);
                        }
                    }
                }
}

TEST(PNGImage, GreyPalettes)
{
    // This loads a 1x1 all-zero grey picture of the given depth and returns the palette the loader
    // built for it.
    auto grey = [](int depth) {
        std::vector<Bytes> rows(1, Bytes((size_t(depth) + 7) / 8));
        TPNGImage png;
        Load(png, LibpngWrite(1, 1, depth, 0, PNG_FILTER_NONE, false, rows));
        return png.PaletteEntries();
    };
    auto p1 = grey(1);
    // A 1-bit grey picture gets a two-entry black-and-white palette. The flag value is checked as
    // well as the colour.
    ASSERT_EQ(p1.size(), 2u);
    EXPECT_EQ(p1[1].peRed, 255);
    EXPECT_EQ(p1[1].peFlags, PC_NOCOLLAPSE);
    auto p4 = grey(4);
    ASSERT_EQ(p4.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p4[size_t(i)].peGreen, 17 * i);
    auto p8 = grey(8);
    ASSERT_EQ(p8.size(), 256u);
    EXPECT_EQ(p8[200].peBlue, 200);
    // 16-bit grey uses the same 256-entry ramp as 8-bit, because only the high byte is kept.
    EXPECT_EQ(grey(16).size(), 256u);
    auto p2 = grey(2);
    ASSERT_EQ(p2.size(), 16u);
    // In a 2-bit grey picture, entries 0, 5, 10 and 15 carry levels 0, 85, 170 and 255. The
    // pattern repeats across all 16 entries, so each of those four indices holds the right level.
    const int want[16] = {0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p2[size_t(i)].peRed, want[i]);
}

TEST(PNGImage, ThreeIDATChunksDecodeLikeOne)
{
    TPNGImage one, three;
    Load(one, RGBFile(5, 4));
    Load(three, RGBFile(5, 4, {}, 3));
    // This counts the IDAT chunks held after the load. The three chunks are joined into one.
    int idats = 0;
    for (int i = 0; i < three.Chunks().Count(); ++i)
        idats += three.Chunks().Item(i)->ChunkType() == "IDAT";
    EXPECT_EQ(idats, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(PixelAt(three, x, y), PixelAt(one, x, y));
    EXPECT_EQ(PixelAt(one, 2, 3), (80u << 16) | (150u << 8) | 128u); // R = 2 x 40, G = 3 x 50, B = 128
}

TEST(PNGImage, GammaAndTransparency)
{
    Bytes g(4);
    // This gAMA value is written as the chunk's big-endian 4-byte field.
    PutU32BE(g.data(), 100000);
    Bytes raw = {0, 128, 128, 128};
    Bytes f = Signature();
    PutChunk(f, "IHDR", IHDR(1, 1, 8, 2));
    PutChunk(f, "gAMA", g);
    PutChunk(f, "IDAT", Deflate(raw));
    PutChunk(f, "IEND", {});
    TPNGImage png;
    Load(png, f);
    EXPECT_EQ(PixelAt(png, 0, 0), 0xBABABAu); // 186 = round(255 * (128/255)^(1/2.2))
    auto* gama = dynamic_cast<TChunkGAMA*>(png.Chunks().Find("gAMA"));
    ASSERT_NE(gama, nullptr);
    EXPECT_EQ(gama->Forward()[128], 186);
    // Every level has an inverse: levels no input maps to take the nearest one's.
    EXPECT_EQ(gama->Forward()[1], 21);
    // The inverse maps 21 back to 1, which undoes the forward step for a level that some input
    // reaches.
    EXPECT_EQ(gama->Inverse()[21], 1);
    EXPECT_EQ(gama->Inverse()[10], 0); // 10 is nearer to level 0 than to level 21
    // 11 lies 10 away from level 21 and 11 away from level 0, so it maps to input 1.
    EXPECT_EQ(gama->Inverse()[11], 1);
    // The widest forward gap is 0 to 21, so a round trip through the inverse can land up to about
    // half that far away. The bound of 12 allows for this.
    for (int v = 0; v < 256; ++v)
        EXPECT_LE(std::abs(gama->Forward()[gama->Inverse()[v]] - v), 12) << v;

    // gAMA 0 and a short gAMA leave the samples alone.
    for (Bytes bad : {Bytes{0, 0, 0, 0}, Bytes{1, 2}}) {
        Bytes f2 = Signature();
        PutChunk(f2, "IHDR", IHDR(1, 1, 8, 2));
        PutChunk(f2, "gAMA", bad);
        PutChunk(f2, "IDAT", Deflate(raw));
        PutChunk(f2, "IEND", {});
        TPNGImage p2;
        Load(p2, f2);
        EXPECT_EQ(PixelAt(p2, 0, 0), 0x808080u);
    }

    TPNGImage t;
    // The RGB tRNS data is three 16-bit samples: red 0, green 0x00FF, blue 0. That gives the
    // colour RGB(0,255,0).
    Load(t, RGBFile(2, 2, {{"tRNS", Bytes{0, 0, 0, 0xFF, 0, 0}}}));
    EXPECT_TRUE(t.Transparent());
    EXPECT_EQ(t.TransparentColor(), RGB(0, 255, 0));
    TPNGImage shortT;
    // A 3-byte tRNS is too short for three 16-bit samples. The picture still loads, but without
    // transparency.
    Load(shortT, RGBFile(2, 2, {{"tRNS", Bytes{0, 0, 0}}}));
    EXPECT_FALSE(shortT.Transparent());
}

TEST(PNGImage, ErrorsAndTheirMessages)
{
    Bytes good = RGBFile(3, 3);
    EXPECT_EQ(LoadError(good), "");

    // Changing one signature byte must be reported as a bad file header.
    Bytes sig = good;
    sig[1] = 'Q';
    EXPECT_EQ(LoadError(sig), Wrapped("Invalid Portable Graphics Network image, it has an invalid file header."));

    // "ABCD" has an upper-case first letter, which marks it critical in PNG naming. The reader
    // does not know it, so the file is refused.
    EXPECT_EQ(LoadError(RGBFile(3, 3, {{"ABCD", Bytes{1}}})),
              Wrapped("The currently being loaded image contains critical(s) chunk(s) not reconized by the decoder."));

    Bytes crc = good;
    // The offset is the 8 signature bytes, the 8 bytes of IHDR length and type, and then the 13
    // data bytes.
    crc[8 + 8 + 13] ^= 1; // first CRC byte of IHDR
    EXPECT_EQ(LoadError(crc), Wrapped("Can't read the PNG image, it has corrupted data. "));

    // A valid gAMA placed before IHDR must fail the same way as a missing IHDR.
    Bytes noIHDR = Signature();
    PutChunk(noIHDR, "gAMA", Bytes{0, 1, 0x86, 0xA0});
    PutChunk(noIHDR, "IHDR", IHDR(1, 1, 8, 2));
    PutChunk(noIHDR, "IDAT", Deflate({0, 1, 2, 3}));
    EXPECT_EQ(LoadError(noIHDR), Wrapped("This PNG image is invalid, the IHDR chunk is either not present or it isn't "
                                         "the first chunk."));
    // A 12-byte IHDR is one byte short and gets the same message as a misplaced IHDR.
    Bytes shortIHDR = Signature();
    PutChunk(shortIHDR, "IHDR", Bytes(12));
    PutChunk(shortIHDR, "IDAT", Deflate({0}));
    EXPECT_EQ(LoadError(shortIHDR), LoadError(noIHDR));

    Bytes noData = Signature();
    PutChunk(noData, "IHDR", IHDR(1, 1, 8, 2));
    PutChunk(noData, "IEND", {});
    EXPECT_EQ(LoadError(noData), Wrapped("The current image being loaded has no data and could not be loaded."));

    // These colour-type and depth pairs are not allowed by PNG, and type 5 does not exist. A PLTE
    // and some data are present, so only the type and depth are at fault.
    for (auto [type, depth] : std::vector<std::pair<int, int>>{{2, 4}, {6, 1}, {3, 16}, {4, 2}, {0, 3}, {5, 8}}) {
        Bytes bad = Signature();
        PutChunk(bad, "IHDR", IHDR(2, 2, uint8_t(depth), uint8_t(type)));
        PutChunk(bad, "PLTE", Bytes(6));
        PutChunk(bad, "IDAT", Deflate(Bytes(40)));
        EXPECT_EQ(LoadError(bad), Wrapped("Could not read the image because it has an unknown color type."))
            << type << "/" << depth;
    }

    // This builds a 2x1 1-bit paletted file. Its single row is filter 0 followed by pixels 0 and
    // 1.
    auto paletted = [](const Bytes* plte) {
        Bytes f = Signature();
        PutChunk(f, "IHDR", IHDR(2, 1, 1, 3));
        if (plte)
            PutChunk(f, "PLTE", *plte);
        PutChunk(f, "IDAT", Deflate({0, 0x40}));
        return LoadError(f);
    };
    EXPECT_EQ(paletted(nullptr), Wrapped("The current image requeries a palette but it is not avaliable."));
    // 5 bytes is not a whole number of 3-byte entries. 9 bytes is three entries, more than a 1-bit
    // picture can index. 6 bytes is exactly two entries.
    Bytes odd(5), tooMany(9), ok(6);
    EXPECT_EQ(paletted(&odd), Wrapped("The current image being loaded has an invalid palette!"));
    EXPECT_EQ(paletted(&tooMany), Wrapped("The current image being loaded has an invalid palette!"));
    EXPECT_EQ(paletted(&ok), "");

    // Filter byte 5 is outside the range 0..4.
    Bytes filt = Signature();
    PutChunk(filt, "IHDR", IHDR(1, 1, 8, 0));
    PutChunk(filt, "IDAT", Deflate({5, 0}));
    EXPECT_EQ(LoadError(filt),
              Wrapped("The image could not be loaded because it uses an unknown set of filter types."));

    Bytes inter = Signature();
    // The last IHDR argument sets interlace method 2. Only 0 and 1 exist.
    PutChunk(inter, "IHDR", IHDR(1, 1, 8, 0, 2));
    PutChunk(inter, "IDAT", Deflate({0, 0}));
    EXPECT_EQ(LoadError(inter), Wrapped("The image has an unknown interlace method."));

    // Deflate (compression method 0) and the five row filters (filter method 0) are the
    // only methods PNG defines: a file naming another cannot be read as they are.
    const struct {
        size_t Field; // offset in the IHDR data
        uint8_t Value;
        const char* Message;
    } methods[] = {
        {10, 1, "The image could not be loaded because it uses an unknown compression method."},
        {10, 255, "The image could not be loaded because it uses an unknown compression method."},
        {11, 1, "The image could not be loaded because it uses an unknown set of filter types."},
        {11, 64, "The image could not be loaded because it uses an unknown set of filter types."},
    };
    for (const auto& m : methods) {
        Bytes header = IHDR(1, 1, 8, 0);
        header[m.Field] = m.Value;
        Bytes f = Signature();
        PutChunk(f, "IHDR", header);
        PutChunk(f, "IDAT", Deflate({0, 0}));
        EXPECT_EQ(LoadError(f), Wrapped(m.Message)) << m.Field << "=" << int(m.Value);
    }
}

TEST(PNGImage, HostileAndTruncatedInputEndsInAnErrorOrAPicture)
{
    // A huge picture announced by a tiny file is refused before anything is allocated.
    Bytes huge = Signature();
    // 60000 x 60000 x 3 bytes is about 10.8 GB of pixels, announced by a file of a few dozen
    // bytes.
    PutChunk(huge, "IHDR", IHDR(60000, 60000, 8, 2));
    PutChunk(huge, "IDAT", Deflate({0, 1, 2, 3}));
    EXPECT_NE(LoadError(huge), "");
    Bytes wide = Signature();
    // The width times 8 bytes per 16-bit RGBA pixel does not fit in 32 bits.
    PutChunk(wide, "IHDR", IHDR(0x7FFFFFFF, 1, 16, 6));
    PutChunk(wide, "IDAT", Deflate({0}));
    EXPECT_NE(LoadError(wide), "");
    Bytes zero = Signature();
    // A zero width must also be refused.
    PutChunk(zero, "IHDR", IHDR(0, 5, 8, 2));
    PutChunk(zero, "IDAT", Deflate({0}));
    EXPECT_NE(LoadError(zero), "");

    // A chunk length beyond the file.
    Bytes longChunk = RGBFile(2, 2);
    // The offset is the 8 signature bytes plus the 25-byte IHDR chunk (12 + 13), which lands on
    // the IDAT length field.
    PutU32BE(longChunk.data() + 8 + 25, 0x7FFFFF00); // the IDAT length
    EXPECT_EQ(LoadError(longChunk), Wrapped("Can't read the PNG image, it has corrupted data. "));

    // Every prefix of a file, and every single-byte change, ends cleanly.
    Bytes file = LibpngWrite(9, 7, 8, 2, PNG_ALL_FILTERS, true, std::vector<Bytes>(7, Bytes(27, 9)));
    // The results are ignored. The loop only requires that every prefix ends in an Exception or a
    // picture, never a crash or another exception type.
    for (size_t n = 0; n < file.size(); ++n)
        LoadError(Bytes(file.begin(), file.begin() + n));
    // Bytes are changed only past the signature, so every mutated file gets as far as chunk
    // parsing.
    for (size_t i = 8; i < file.size(); ++i) {
        Bytes f = file;
        f[i] ^= 0x5A;
        LoadError(f);
    }
}

// A picture loaded over one of the same shape lands in the bitmap already there; whatever
// its data does not reach (cut rows, row padding, interlace gaps) is black as in a new one.
TEST(PNGImage, ReloadOverTheSameShapeMatchesAFreshLoad)
{
    struct Case {
        uint32_t W, H;
        uint8_t Depth, Type;
        bool Interlaced;
    };
    for (const Case& c : {Case{9, 7, 8, 2, false}, Case{9, 7, 8, 2, true}, Case{13, 5, 2, 0, false},
                          Case{7, 6, 8, 0, false}, Case{11, 4, 16, 6, false}}) {
        // This is the packed row size, with grey counted as one channel. For example, 11 pixels of
        // 16-bit RGBA gives 88 bytes.
        const size_t rowBytes = (size_t(c.W) * c.Depth * (c.Type == 2 ? 3 : c.Type == 6 ? 4 : 1) + 7) / 8;
        // The all-0xFF picture fills the kept bitmap, so any byte the second load fails to
        // overwrite would show up as a difference from the fresh load.
        std::vector<Bytes> bright(c.H, Bytes(rowBytes, 0xFF)), rows(c.H);
        for (uint32_t y = 0; y < c.H; ++y)
            for (size_t i = 0; i < rowBytes; ++i)
                rows[y].push_back(uint8_t(i * 29 + y * 7));
        const Bytes before = LibpngWrite(c.W, c.H, c.Depth, c.Type, PNG_ALL_FILTERS, c.Interlaced, bright);
        const Bytes file = LibpngWrite(c.W, c.H, c.Depth, c.Type, PNG_ALL_FILTERS, c.Interlaced, rows);
        // Cuts start at 40 bytes, past the signature and IHDR, and step by 3 up to the whole file.
        for (size_t n = 40; n <= file.size(); n += 3) {
            const Bytes part(file.begin(), file.begin() + n);
            TPNGImage fresh, kept;
            // Loading `before` first makes kept's bitmap the same shape and format as the one the
            // partial file asks for.
            Load(kept, before);
            std::string a, b;
            try {
                Load(fresh, part);
            } catch (const Exception& e) {
                a = e.Message();
            }
            try {
                Load(kept, part);
            } catch (const Exception& e) {
                b = e.Message();
            }
            // Both loads must fail or succeed alike, with the same message.
            ASSERT_EQ(a, b) << n;
            // When the load failed or left no picture, there are no pixels to compare.
            if (!a.empty() || fresh.Empty())
                continue;
            ASSERT_EQ(kept.PixelFormat(), fresh.PixelFormat());
            for (int y = 0; y < fresh.Height(); ++y)
                ASSERT_EQ(std::memcmp(kept.ScanLine(y), fresh.ScanLine(y), size_t(fresh.BytesPerScanLine())), 0)
                    << c.W << "x" << c.H << " depth " << int(c.Depth) << " cut at " << n << " row " << y;
        }
    }
}

TEST(PNGImage, WritesTheExpectedLayoutAndLibpngReadsItBack)
{
    TPNGImage png;
    png.SetPixelFormat(pf24bit);
    png.SetSize(17, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
            uint8_t* p = png.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x * 15); // blue
            p[1] = uint8_t(y < 4 ? 7 : y * 20);
            p[2] = uint8_t((x / 4) * 60);
        }
    Bytes out = Save(png);
    // The signature followed by the whole IHDR chunk for 17x9, depth 8, colour type 2 and no
    // interlace, including its CRC.
    const Bytes head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
                        0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00,
                        0x00, 0x09, 0x08, 0x02, 0x00, 0x00, 0x00, 0x5B, 0x8A, 0x50, 0x5B};
    ASSERT_GT(out.size(), head.size() + 12);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 33), head);
    EXPECT_EQ(std::string(out.begin() + 37, out.begin() + 41), "IDAT");
    // An empty IEND chunk with its CRC. The file must end with these 12 bytes.
    const Bytes iend = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(Bytes(out.end() - 12, out.end()), iend);
    uint32_t idatLen = GetU32BE(out.data() + 33);
    // A single IDAT follows IHDR, so the file is 33 bytes, plus 12 bytes of IDAT overhead and its
    // data, plus IEND.
    EXPECT_EQ(out.size(), 33 + 12 + idatLen + 12);

    // Filter bytes: only None, Sub, Average and Paeth.
    Bytes idat(out.begin() + 41, out.begin() + 41 + idatLen);
    // Each of the 9 rows is one filter byte followed by 17 * 3 RGB bytes, which makes 52 bytes per
    // row.
    Bytes raw(9 * (17 * 3 + 1));
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &n, idat.data(), uLong(idat.size())), Z_OK);
    ASSERT_EQ(n, raw.size());
    bool sawNonNone = false;
    for (int y = 0; y < 9; ++y) {
        uint8_t f = raw[size_t(y) * 52];
        // Filter 2 (Up) must not appear, so the filter set the writer uses by default leaves it
        // out.
        EXPECT_TRUE(f == 0 || f == 1 || f == 3 || f == 4) << int(f);
        sawNonNone |= f != 0;
    }
    EXPECT_TRUE(sawNonNone); // the flat rows score for Sub

    // Expected takes libpng's RGB rows. PixelAt reads the bitmap's BGR bytes in the same packed
    // form.
    Decoded ref = LibpngRead(out);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(Expected(ref, x, y), PixelAt(png, x, y));

    // Our own reader agrees as well.
    TPNGImage back;
    Load(back, out);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(PixelAt(back, x, y), PixelAt(png, x, y));
}

TEST(PNGImage, PalettedAndThirtyTwoBitBitmapsRoundTrip)
{
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit}) {
        TPNGImage png;
        png.SetPixelFormat(pf);
        png.SetSize(13, 6);
        int bits = pf == pf1bit ? 1 : pf == pf4bit ? 4 : 8;
        // The palette has one entry per value the depth can hold, for example 16 entries at
        // pf4bit. Entry 1 has green 255 - 1 = 254, which is checked below.
        std::vector<TPaletteEntry> pal(size_t(1) << bits);
        for (size_t i = 0; i < pal.size(); ++i)
            pal[i] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 11), 0};
        png.SetPaletteEntries(pal);
        for (int y = 0; y < 6; ++y)
            for (int b = 0; b < png.BytesPerScanLine(); ++b)
                png.ScanLine(y)[b] = uint8_t(b * 37 + y * 11);
        Bytes out = Save(png);
        Decoded ref = LibpngRead(out);
        EXPECT_EQ(ref.Type, 3);
        EXPECT_EQ(ref.Depth, bits);
        ASSERT_EQ(ref.Palette.size(), pal.size());
        // The palette must come back in its original order, checked here by entry 1's green value.
        EXPECT_EQ(ref.Palette[1].green, 254);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(PixelAt(png, x, y), Expected(ref, x, y));
    }

    TPNGImage wide;
    wide.SetPixelFormat(pf32bit);
    wide.SetSize(4, 3);
    // Byte 4 of row 1 is pixel 1's first byte, which is blue in the bitmap's order.
    wide.ScanLine(1)[4] = 200; // pixel (1,1) blue
    Bytes out = Save(wide);
    // Saving a 32-bit bitmap leaves it 24-bit. The file reads back with the blue value 200 in the
    // low byte.
    EXPECT_EQ(wide.PixelFormat(), pf24bit);
    TPNGImage back;
    Load(back, out);
    EXPECT_EQ(PixelAt(back, 1, 1), 200u);
}

TEST(PNGImage, ChunkOrderAndWhatIsWrittenBack)
{
    // An ancillary chunk with an upper-case fourth letter survives; "tEXt" does not.
    TPNGImage png;
    Load(png, RGBFile(2, 2, {{"tEXt", Bytes{'a', 0, 'b'}}, {"zzzZ", Bytes{1, 2, 3}}, {"tIME", Bytes(7, 1)}}));
    Bytes out = Save(png);
    std::vector<std::string> types;
    // The loop steps over each chunk by length + 12 to list the chunk types in file order.
    for (size_t at = 8; at + 8 <= out.size();) {
        uint32_t len = GetU32BE(out.data() + at);
        types.emplace_back(out.begin() + at + 4, out.begin() + at + 8);
        at += 12 + len;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "zzzZ", "tIME", "IDAT", "IEND"}));

    // A transparent paletted bitmap gets no tRNS (only RGB pictures carry one) and a
    // PLTE before its IDAT; a transparent RGB one gets its colour.
    TPNGImage p8;
    p8.SetPixelFormat(pf8bit);
    p8.SetSize(2, 2);
    p8.SetTransparent(true);
    Bytes o8 = Save(p8);
    TPNGImage b8;
    Load(b8, o8);
    // A transparent 8-bit bitmap is saved without tRNS, so none appears after reloading.
    EXPECT_EQ(b8.Chunks().Find("tRNS"), nullptr);
    EXPECT_LT(b8.Chunks().IndexOf(b8.Chunks().Find("PLTE")), b8.Chunks().IndexOf(b8.Chunks().Find("IDAT")));

    TPNGImage rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetSize(2, 2);
    rgb.SetTransparentColor(RGB(1, 2, 3));
    rgb.SetTransparentMode(tmFixed);
    rgb.SetTransparent(true);
    TPNGImage back;
    Load(back, Save(rgb));
    EXPECT_TRUE(back.Transparent());
    EXPECT_EQ(back.TransparentColor(), RGB(1, 2, 3));
    EXPECT_EQ(LibpngRead(Save(rgb)).W, 2); // libpng accepts the chunk order

    // Assign copies the chunks and the settings.
    TPNGImage copy;
    png.SetFilter(pfPaeth);
    copy.Assign(&png);
    // The copied filter set includes pfNone as well as the one filter that was set.
    EXPECT_EQ(copy.Filter(), pfPaeth | pfNone);
    EXPECT_NE(copy.Chunks().Find("zzzZ"), nullptr);
    EXPECT_EQ(copy.Width(), 2);

    // Indexing past the list and past the registered chunk classes throws the format's own
    // exception.
    EXPECT_THROW(png.Chunks().Item(99), EPNGImageException);
    EXPECT_THROW(TChunkClasses::Item(99), EPNGImageException);
    // This chunk belongs to no list, so removing it from png's list must throw.
    TChunk stray(nullptr, "abcD");
    EXPECT_THROW(png.Chunks().Remove(&stray), EPNGImageException);
    // Asking a freshly added tRNS in a paletted image for its colour throws rather than returning
    // a value.
    EXPECT_THROW(dynamic_cast<TChunkTRNS*>(b8.Chunks().Add("tRNS"))->TransparentColor(), EPNGImageException);
}

TEST(PNGImage, RegisteredForPng)
{
    // The extension lookup is given ".PNG" in capitals and must find the class registered for it.
    const TGraphicClass* cls = TPicture::FindGraphicClass(".PNG");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Name, "TPNGImage");
}

namespace {

// A picture of noise (so its compressed data spans every row) whose data is split over
// four IDAT chunks; Ends gets the offset just past each chunk, IHDR first.
Bytes NoisyFileInFourParts(uint32_t W, uint32_t H, uint8_t Depth, uint8_t Type, bool Interlaced,
                           std::vector<size_t>& Ends)
{
    // Channels per colour type: grey and palette have 1, RGB has 3, grey+alpha has 2, and RGBA has
    // 4.
    const int channels = Type == 2 ? 3 : Type == 6 ? 4 : Type == 4 ? 2 : 1;
    auto rowBytes = [&](uint32_t Pixels) { return (size_t(Pixels) * Depth * channels + 7) / 8; };
    std::vector<std::pair<uint32_t, uint32_t>> passes; // pixels across, rows
    if (!Interlaced) {
        passes.push_back({W, H});
    } else {
        // These tables hold the Adam7 column start and step (cs, cd) and row start and step (rs,
        // rd) for each of the seven passes.
        const uint32_t cs[7] = {0, 4, 0, 2, 0, 1, 0}, cd[7] = {8, 8, 4, 4, 2, 2, 1};
        const uint32_t rs[7] = {0, 0, 4, 0, 2, 0, 1}, rd[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            // The number of pass columns is ceil((W - start) / step). For example, W=17 in pass 2
            // (start 4, step 8) gives (13+7)/8 = 2. A pass with no pixels is left out, as PNG
            // requires.
            const uint32_t pw = W > cs[p] ? (W - cs[p] + cd[p] - 1) / cd[p] : 0;
            const uint32_t ph = H > rs[p] ? (H - rs[p] + rd[p] - 1) / rd[p] : 0;
            if (pw && ph)
                passes.push_back({pw, ph});
        }
    }
    std::mt19937 rng(57);
    Bytes raw;
    for (const auto& [pw, ph] : passes)
        for (uint32_t y = 0; y < ph; ++y) {
            // The row bytes are random, so any filter byte still gives a valid row. Cycling
            // through the values 0..4 makes the reader undo every filter.
            raw.push_back(uint8_t(y % 5)); // every filter type in turn
            for (size_t i = 0; i < rowBytes(pw); ++i)
                raw.push_back(uint8_t(rng()));
        }
    Bytes f = Signature();
    PutChunk(f, "IHDR", IHDR(W, H, Depth, Type, Interlaced ? 1 : 0));
    // Ends[0] is taken right after IHDR, before any PLTE. A cut there leaves no image data, and
    // for palette files no palette either.
    Ends = {f.size()};
    if (Type == 3) {
        Bytes plte;
        for (int i = 0; i < (1 << Depth); ++i)
            plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
        PutChunk(f, "PLTE", plte);
    }
    const Bytes z = Deflate(raw);
    // With ceiling division by four, a stream of at least a few bytes splits into exactly four
    // IDAT chunks. The caller checks for five ends.
    const size_t part = (z.size() + 3) / 4;
    for (size_t at = 0; at < z.size(); at += part) {
        PutChunk(f, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + part)));
        Ends.push_back(f.size());
    }
    PutChunk(f, "IEND", {});
    return f;
}

// The rows of a written file as filtered, IDAT chunks joined and inflated.
Bytes FilteredRows(const Bytes& File, size_t Expected)
{
    Bytes idat;
    // The loop walks every full chunk from just past the signature and joins all IDAT payloads,
    // whatever other chunks lie between them.
    for (size_t at = 8; at + 12 <= File.size();) {
        const uint32_t len = GetU32BE(File.data() + at);
        if (std::memcmp(File.data() + at + 4, "IDAT", 4) == 0)
            idat.insert(idat.end(), File.begin() + long(at + 8), File.begin() + long(at + 8 + len));
        at += 12 + len;
    }
    Bytes raw(Expected);
    uLongf n = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &n, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(n, raw.size());
    return raw;
}

int PlainPaeth(int A, int B, int C)
{
    // P is the Paeth estimate. Ties go to A first and then B, so for example A=B=C=10 returns A.
    const int P = A + B - C, PA = std::abs(P - A), PB = std::abs(P - B), PC = std::abs(P - C);
    return PA <= PB && PA <= PC ? A : PB <= PC ? B : C;
}

// The writer's row as the format's rules give it, one byte at a time: every allowed
// filter, scored by the bytes equal to each of the four before them, the first best
// winning and None when none scores.
Bytes PlainFilteredRow(const Bytes& Raw, const Bytes& Prior, size_t Bpp, uint8_t Allowed)
{
    // best starts empty. Filter 0, when allowed, replaces it unconditionally, and the caller ORs
    // in pfNone so that filter 0 is always tried.
    Bytes best;
    int64_t bestScore = 0;
    for (int f = 0; f < 5; ++f) {
        if (!(Allowed & (1 << f)))
            continue;
        Bytes out{uint8_t(f)};
        for (size_t i = 0; i < Raw.size(); ++i) {
            // Bytes before the first whole pixel see a left neighbour (a) and an upper-left
            // neighbour (c) of 0. b comes from the prior row, which is all zeros for the first
            // row.
            const int a = i >= Bpp ? Raw[i - Bpp] : 0, b = Prior[i], c = i >= Bpp ? Prior[i - Bpp] : 0;
            // The average is taken before subtracting. For example, a=200 and b=101 give 150. The
            // uint8_t cast applies the mod-256 difference.
            const int p = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? PlainPaeth(a, b, c) : 0;
            out.push_back(uint8_t(Raw[i] - p));
        }
        int64_t score = 0;
        // j starts at 5, so the compared window never includes the filter byte at index 0. Each
        // position that equals its four predecessors adds one point.
        for (size_t j = 5; j < out.size(); ++j)
            score += out[j] == out[j - 1] && out[j] == out[j - 2] && out[j] == out[j - 3] && out[j] == out[j - 4];
        // A later filter wins only with a strictly higher score, so on a tie the earlier filter
        // stays.
        if (f == 0 || score > bestScore) {
            best = out;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// A file cut at a chunk boundary, as an interrupted download leaves it, loads with its
// missing rows black and says it was read in part, on every road: the bitmap's, a 32-bit
// block's and a block that keeps the alpha. A whole file, even without its IEND, and the
// next load of one, say nothing.
TEST(PNGImage, DataEndingEarlyMarksTheLoadAsPartlyRead)
{
    struct Case {
        uint32_t W, H;
        uint8_t Depth, Type;
        bool Interlaced;
    };
    for (const Case& c : {Case{17, 13, 8, 2, false}, Case{17, 13, 8, 2, true}, Case{19, 11, 8, 3, false},
                          Case{19, 11, 2, 0, true}, Case{13, 17, 16, 6, false}, Case{13, 17, 8, 4, true}}) {
        std::vector<size_t> ends;
        const Bytes file = NoisyFileInFourParts(c.W, c.H, c.Depth, c.Type, c.Interlaced, ends);
        // The header end plus four IDAT ends. Fewer would mean the data did not split as the cuts
        // below assume.
        ASSERT_EQ(ends.size(), 5u);
        for (const bool toBlock : {false, true})
            for (const bool keepAlpha : {false, true}) {
                if (keepAlpha && !toBlock)
                    continue;
                TPNGImage png;
                std::vector<uint32_t> block;
                if (toBlock) {
                    png.SetKeepAlpha(keepAlpha);
                    // The target block is filled with a sentinel, so a load that leaves pixels
                    // unwritten would not pass for black.
                    png.AcceptPixels32Target([&block](int32_t W, int32_t H) {
                        block.assign(size_t(W) * size_t(H), 0x12345678u);
                        return block.data();
                    });
                }
                const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " type " +
                                         std::to_string(c.Type) + (c.Interlaced ? " interlaced" : "") +
                                         (toBlock ? " to a block" : "") + (keepAlpha ? " with alpha" : "");
                SCOPED_TRACE(what);
                // Each cut ends after one, two or three of the four IDAT chunks, so some rows of
                // data are missing.
                for (const size_t cut : {ends[1], ends[2], ends[3]}) {
                    SCOPED_TRACE(cut);
                    ASSERT_NO_THROW(Load(png, Bytes(file.begin(), file.begin() + long(cut))));
                    EXPECT_TRUE(png.PartlyRead());
                }
                // All the data is present and only IEND is missing, so the load is not counted as
                // partial.
                ASSERT_NO_THROW(Load(png, Bytes(file.begin(), file.begin() + long(ends[4])))); // no IEND
                EXPECT_FALSE(png.PartlyRead());
                // A partial load followed by a full one must clear the flag left by the first.
                Load(png, Bytes(file.begin(), file.begin() + long(ends[1])));
                ASSERT_TRUE(png.PartlyRead());
                Load(png, file);
                EXPECT_FALSE(png.PartlyRead());
                // A load that fails made up nothing either.
                Load(png, Bytes(file.begin(), file.begin() + long(ends[1])));
                ASSERT_TRUE(png.PartlyRead());
                // A cut right after IHDR has no image data, so the load throws. The flag from the
                // previous partial load must not survive the failure.
                EXPECT_ANY_THROW(Load(png, Bytes(file.begin(), file.begin() + long(ends[0])))); // no IDAT
                EXPECT_FALSE(png.PartlyRead());
            }
    }
}

// The writer's rows byte for byte against the rules worked one byte at a time: 24-bit
// and 8-bit pictures one to 301 pixels wide (rows shorter than the first pixel's bytes
// and longer than a vector step), flat runs that score for several filters, noise that
// scores for none, and every kind of filter set.
TEST(PNGImage, WrittenRowsFollowTheFilterRules)
{
    std::mt19937 rng(58);
    // The filter sets are the default, all five filters, None alone, and two mixed sets. pfNone is
    // added to each set when the expected row is worked out.
    const uint8_t sets[] = {DefaultPNGFilters, uint8_t(pfNone | pfSub | pfUp | pfAverage | pfPaeth), pfNone,
                            uint8_t(pfNone | pfPaeth), uint8_t(pfNone | pfUp | pfAverage)};
    int round = 0;
    for (int w : {1, 2, 5, 17, 64, 301})
        for (TPixelFormat pf : {pf24bit, pf8bit})
            for (uint8_t set : sets) {
                const int h = 7;
                TPNGImage png;
                png.SetPixelFormat(pf);
                png.SetSize(w, h);
                if (pf == pf8bit) {
                    std::vector<TPaletteEntry> pal(256);
                    for (size_t i = 0; i < pal.size(); ++i)
                        pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
                    png.SetPaletteEntries(pal);
                }
                // The file's row length: 3 bytes per pixel for 24-bit, 1 byte per pixel for 8-bit,
                // with no padding.
                const int rowBytes = pf == pf24bit ? 3 * w : w;
                for (int y = 0; y < h; ++y)
                    for (int b = 0; b < rowBytes; ++b) {
                        uint8_t& v = png.ScanLine(y)[b];
                        // Adding `round` shifts which pattern each row gets from one picture to
                        // the next, so every pattern meets every row position.
                        switch ((y + round) % 4) {
                        case 0: v = uint8_t(rng()); break;          // noise
                        case 1: v = uint8_t(b / 9 * 20 + y); break; // flat runs
                        case 2: v = uint8_t(b * 3 + y * 5); break;  // a ramp
                        default: v = 77; break;                     // one level
                        }
                    }
                png.SetFilter(set);
                ++round;
                TMemoryStream s;
                png.SaveToStream(s);
                const Bytes file(s.Memory(), s.Memory() + s.Size());
                // The inflated data must be exactly h rows of filter byte plus row bytes. Any
                // padding in the file rows would make the length mismatch.
                const Bytes rows = FilteredRows(file, size_t(h) * size_t(rowBytes + 1));
                Bytes prior(size_t(rowBytes), 0);
                for (int y = 0; y < h; ++y) {
                    Bytes raw(static_cast<size_t>(rowBytes));
                    const uint8_t* line = png.ScanLine(y);
                    for (int b = 0; b < rowBytes; ++b)
                        raw[size_t(b)] = pf == pf24bit ? line[b - b % 3 + 2 - b % 3] : line[b];
                    // The filter step is a whole pixel: 3 bytes for RGB and 1 byte for palette
                    // indices.
                    const Bytes want = PlainFilteredRow(raw, prior, pf == pf24bit ? 3 : 1, uint8_t(set | pfNone));
                    const Bytes got(rows.begin() + long(y) * (rowBytes + 1),
                                    rows.begin() + long(y + 1) * (rowBytes + 1));
                    ASSERT_EQ(got, want) << w << " px, format " << int(pf) << ", set " << int(set) << ", row " << y;
                    // The next row is filtered against this row's unfiltered bytes, as Up, Average
                    // and Paeth require.
                    prior = raw;
                }
            }
}
