// The TIFF reader's fast roads: the LZW decoder that copies strings from earlier in the
// strip, the three-byte exchange in every form the processor has, and photographs of
// several strips or one, with the predictor and without, read pixel for pixel.
#include "imaging/IOParams.h"
#include "imaging/SwapRgb24.h"
#include "imaging/TiffFilter.h"
#include "imaging/TiffLzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef KV_HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace kv;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& Data)
{
    TMemoryStream m;
    intptr_t state = 0;
    EXPECT_TRUE(TiffLzwEncode(Data.data(), int64_t(Data.size()), m, state));
    EXPECT_TRUE(TiffLzwEncode(nullptr, 0, m, state));
    return m.Bytes();
}

int64_t Decode(const Bytes& Coded, uint8_t* Out, int64_t Room)
{
    intptr_t state = 0;
    const int64_t n = TiffLzwDecode(Coded.data(), int64_t(Coded.size()), Out, Room, state);
    TiffLzwDecode(nullptr, 0, nullptr, 0, state);
    return n;
}

// Inputs whose strings the decoder must copy in each of its ways: a run of one byte
// (every code but the first is the string just defined, its first a literal), runs
// longer than one sixteen-byte copy, strings repeated close behind themselves, noise that
// fills the table past several clears, and a mix.
std::vector<std::pair<std::string, Bytes>> Inputs()
{
    std::vector<std::pair<std::string, Bytes>> in;
    in.push_back({"one run", Bytes(5000, 0x41)});
    Bytes runs;
    for (int i = 0; i < 400; ++i)
        runs.insert(runs.end(), size_t(1 + i % 90), uint8_t(i * 37));
    in.push_back({"runs", runs});
    Bytes close;
    for (int i = 0; i < 20000; ++i)
        close.push_back(uint8_t("abcab"[i % 5] + (i / 3000)));
    in.push_back({"close repeats", close});
    std::mt19937 rng(9);
    Bytes noise(200000);
    for (uint8_t& b : noise)
        b = uint8_t(rng());
    in.push_back({"noise", noise});
    Bytes mix(150000);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = uint8_t((i / 700) % 2 ? rng() % 3 : (i * 7) / 13);
    in.push_back({"mix", mix});
    return in;
}

} // namespace

TEST(TiffLzwDecoder, EveryKindOfStringDecodesWholeAndCut)
{
    for (const auto& [name, data] : Inputs()) {
        const Bytes coded = Encode(data);
        Bytes out(data.size() + 16, 0xEE);
        ASSERT_EQ(Decode(coded, out.data(), int64_t(data.size())), int64_t(data.size())) << name;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << name;
        EXPECT_EQ(out[data.size()], 0xEE) << name << ": wrote past the room it was given";
        // A strip that holds fewer bytes than the data codes ends full, its bytes the
        // data's first ones.
        for (size_t cut : {size_t(1), size_t(17), size_t(4093), data.size() / 3, data.size() - 1}) {
            Bytes part(cut + 1, 0xEE);
            ASSERT_EQ(Decode(coded, part.data(), int64_t(cut)), int64_t(cut)) << name << " cut " << cut;
            EXPECT_TRUE(std::equal(part.begin(), part.begin() + int64_t(cut), data.begin())) << name << " cut " << cut;
            EXPECT_EQ(part[cut], 0xEE) << name << " cut " << cut;
        }
    }
}

TEST(TiffLzwDecoder, CodesThatCannotStandFailTheStrip)
{
    struct TCase {
        const char* Why;
        Bytes Coded; // nine-bit codes, most significant bit first
    };
    // 256 Clear, then: 258 with nothing before it; 'A' then 259 (two past the table);
    // 'A' then 258 then 261 (past the table after one entry).
    const TCase cases[] = {
        {"a string code first", {0x80, 0x40, 0x80}},
        {"a code two past the table", {0x80, 0x10, 0x60, 0x60}},
    };
    for (const TCase& c : cases) {
        uint8_t out[64];
        EXPECT_EQ(Decode(c.Coded, out, 64), -1) << c.Why;
    }
}

TEST(SwapRgb24, EveryFormExchangesTheOuterBytesAtEveryLengthAndOffset)
{
    std::vector<std::pair<const char*, TSwapRgb24Row>> forms{{"plain", &SwapRgb24RowPlain}, {"chosen", SwapRgb24Row()}};
    if (Ssse3SwapRgb24Row())
        forms.push_back({"ssse3", Ssse3SwapRgb24Row()});
    std::mt19937 rng(5);
    for (const auto& [name, swap] : forms)
        for (int32_t count = 0; count <= 70; ++count)
            for (int32_t offset = 0; offset < 3; ++offset) {
                Bytes src(size_t(count * 3 + 8)), dst(size_t(count * 3 + 8), 0xA5);
                for (uint8_t& b : src)
                    b = uint8_t(rng());
                swap(src.data() + offset, count, dst.data() + offset);
                for (int32_t x = 0; x < count; ++x) {
                    const uint8_t* s = src.data() + offset + x * 3;
                    const uint8_t* d = dst.data() + offset + x * 3;
                    ASSERT_EQ(d[0], s[2]) << name << " count " << count << " pixel " << x;
                    ASSERT_EQ(d[1], s[1]) << name << " count " << count << " pixel " << x;
                    ASSERT_EQ(d[2], s[0]) << name << " count " << count << " pixel " << x;
                }
                for (size_t i = 0; i < size_t(offset); ++i)
                    ASSERT_EQ(dst[i], 0xA5) << name;
                for (size_t i = size_t(offset + count * 3); i < dst.size(); ++i)
                    ASSERT_EQ(dst[i], 0xA5) << name << " count " << count << ": wrote past the row";
            }
}

#ifdef KV_HAVE_LIBTIFF

namespace {

// A photograph-like picture, wider than tall: ramps, a few flat patches, noise.
Bytes Photo(int32_t W, int32_t H)
{
    Bytes rgb(size_t(W) * size_t(H) * 3);
    std::mt19937 rng(17);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * size_t(W) + size_t(x)) * 3;
            const bool flat = (x / 64 + y / 48) % 5 == 0;
            const int n = flat ? 0 : int(rng() % 9);
            p[0] = uint8_t(x / 3 + n);
            p[1] = uint8_t(y + n * 2);
            p[2] = uint8_t(200 - x / 5 + y / 7 + n);
        }
    return rgb;
}

bool WriteWithLibtiff(const std::string& Path, const Bytes& Rgb, int32_t W, int32_t H, uint16_t Compression,
                      uint16_t Predictor, uint32_t RowsPerStrip)
{
    TIFF* t = TIFFOpen(Path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, Compression);
    if (Compression == COMPRESSION_LZW)
        TIFFSetField(t, TIFFTAG_PREDICTOR, Predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    bool ok = true;
    Bytes row(size_t(W) * 3); // libtiff's predictor works in the buffer it is handed
    for (int32_t y = 0; y < H; ++y) {
        std::memcpy(row.data(), Rgb.data() + size_t(y) * row.size(), row.size());
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1 && ok;
    }
    TIFFClose(t);
    return ok;
}

} // namespace

TEST(TiffStrips, LibtiffPhotographsOfEveryLayoutReadPixelForPixel)
{
    TIFFSetWarningHandler(nullptr);
    const int32_t w = 613, h = 229; // rows of 1839 bytes: no strip is a whole number of words
    const Bytes rgb = Photo(w, h);
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/strips_" +
                             std::to_string(getpid()) + ".tif";
    struct TLayout {
        const char* Name;
        uint16_t Compression, Predictor;
        uint32_t RowsPerStrip;
    };
    const TLayout layouts[] = {
        {"lzw, predictor, strips of 7 rows", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 7},
        {"lzw, predictor, one strip", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, uint32_t(h)},
        {"lzw, no predictor, strips of 7 rows", COMPRESSION_LZW, PREDICTOR_NONE, 7},
        {"lzw, no predictor, one strip", COMPRESSION_LZW, PREDICTOR_NONE, uint32_t(h)},
        {"uncompressed, one row a strip", COMPRESSION_NONE, PREDICTOR_NONE, 1},
        {"uncompressed, one strip", COMPRESSION_NONE, PREDICTOR_NONE, uint32_t(h)},
    };
    for (const TLayout& l : layouts) {
        ASSERT_TRUE(WriteWithLibtiff(path, rgb, w, h, l.Compression, l.Predictor, l.RowsPerStrip)) << l.Name;
        TFileStream f(path, fmOpenRead);
        TBitmap b;
        TIOParamsVals params(nullptr);
        params.TiffLzwDecompress = TiffLzwDecode;
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        ReadTiff(f, b, params, false, progress, TTiffReadOptions{});
        ASSERT_FALSE(aborting) << l.Name;
        ASSERT_EQ(b.Width(), w) << l.Name;
        ASSERT_EQ(b.Height(), h) << l.Name;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* d = b.ScanLine(y);
            const uint8_t* s = rgb.data() + size_t(y) * size_t(w) * 3;
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(d[x * 3] == s[x * 3 + 2] && d[x * 3 + 1] == s[x * 3 + 1] && d[x * 3 + 2] == s[x * 3])
                    << l.Name << " at " << x << "," << y;
        }
    }
    std::remove(path.c_str());
}

#endif
