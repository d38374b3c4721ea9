// The TIFF reader's fast roads: the LZW decoder that copies strings from earlier in the
// strip, the three-byte exchange in every form the processor has, and photographs of
// several strips or one, with the predictor and without, read pixel for pixel.
#include "imaging/IOParams.h"
#include "imaging/SwapRgb24.h"
#include "imaging/TiffFilter.h"
#include "imaging/TiffLzw.h"

#include "common/MemoryLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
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

namespace {

// The whole strip taken Piece bytes at a time (the last piece may be short).
Bytes DecodeInPieces(const Bytes& Coded, int64_t Total, int64_t Piece, int64_t& Calls)
{
    intptr_t state = 0;
    Bytes out(size_t(Total) + 1, 0xEE);
    int64_t at = 0;
    Calls = 0;
    while (at < Total) {
        const int64_t want = std::min(Piece, Total - at);
        const int64_t got = TiffLzwDecode(Coded.data(), int64_t(Coded.size()), out.data() + at, want, state);
        ++Calls;
        if (got != want) {
            at += std::max<int64_t>(got, 0);
            break;
        }
        at += got;
    }
    TiffLzwDecode(nullptr, 0, nullptr, 0, state);
    out.resize(size_t(at) + 1);
    return out;
}

// An LZW coder that never clears: once its table is full it codes with the strings it
// has, so later codes point back to the first part of the strip. Widths follow the
// decoder's early change.
Bytes EncodeWithoutClears(const Bytes& Data)
{
    Bytes out;
    uint64_t acc = 0;
    int bits = 0, width = 9, decoderNext = 258, next = 258;
    bool first = true;
    auto put = [&](int code) {
        acc = (acc << width) | uint64_t(code);
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
        if (code == 256 || code == 257)
            return;
        if (!first && decoderNext < 4096)
            ++decoderNext;
        first = false;
        if (decoderNext == (1 << width) - 1 && width < 12)
            ++width;
    };
    std::vector<int16_t> table(size_t(4096) * 256, -1); // [string][byte] -> string
    put(256);
    int current = -1;
    for (uint8_t c : Data) {
        if (current < 0) {
            current = c;
            continue;
        }
        const int16_t found = table[size_t(current) * 256 + c];
        if (found >= 0) {
            current = found;
            continue;
        }
        put(current);
        if (next < 4096)
            table[size_t(current) * 256 + c] = int16_t(next++);
        current = c;
    }
    if (current >= 0)
        put(current);
    put(257);
    if (bits > 0)
        out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

} // namespace

// A strip taken a few bytes or a few hundred KiB at a time gives the same bytes as the
// strip taken whole, with strings cut between two pieces, across many windows' worth of
// output, and from a coder that never clears.
TEST(TiffLzwDecoder, PiecesOfEverySizeJoinIntoTheStrip)
{
    auto inputs = Inputs();
    // Four MiB of ramps and noise: the window fills and is compacted many times.
    Bytes large(size_t(4) << 20);
    std::mt19937 rng(3);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t((i / 3000) % 3 == 0 ? rng() % 4 : (i / 7) % 251);
    inputs.push_back({"large", large});
    // A long period: the table fills slowly with ever longer strings, so a coder that
    // never clears keeps strings from the strip's start while the table still grows.
    Bytes period(size_t(3) << 20);
    for (size_t i = 0; i < period.size(); ++i)
        period[i] = uint8_t((i * 7) % 251);
    inputs.push_back({"long period", period});
    for (const auto& [name, data] : inputs)
        for (const bool clears : {true, false}) {
            const Bytes coded = clears ? Encode(data) : EncodeWithoutClears(data);
            const int64_t total = int64_t(data.size());
            for (int64_t piece : {int64_t(1), int64_t(3), int64_t(4093), int64_t(65536), int64_t(262147), total}) {
                if (piece == 1 && total > 200000)
                    continue;
                int64_t calls = 0;
                const Bytes out = DecodeInPieces(coded, total, piece, calls);
                const std::string what = name + (clears ? "" : ", no clears") + ", pieces of " + std::to_string(piece);
                ASSERT_EQ(int64_t(out.size()) - 1, total) << what;
                ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << what;
                EXPECT_EQ(out[size_t(total)], 0xEE) << what << ": wrote past the room it was given";
                EXPECT_EQ(calls, (total + piece - 1) / piece) << what;
            }
            // Past the strip's end a call gives what is left and then nothing.
            intptr_t state = 0;
            Bytes out(data.size() + 100);
            ASSERT_EQ(TiffLzwDecode(coded.data(), int64_t(coded.size()), out.data(), total - 5, state), total - 5);
            EXPECT_EQ(TiffLzwDecode(coded.data(), int64_t(coded.size()), out.data(), 100, state), 5) << name;
            EXPECT_EQ(TiffLzwDecode(coded.data(), int64_t(coded.size()), out.data(), 100, state), 0) << name;
            TiffLzwDecode(nullptr, 0, nullptr, 0, state);
        }
}

// A strip taken a piece at a time holds a window near the table's strings, not the strip:
// 96 MiB decoded in a child whose address space may grow by 24 MiB, from a coder that
// never clears (its strings point back to the strip's start) and from one that does.
TEST(TiffLzwDecoder, APieceAtATimeHoldsAWindowNotTheStrip)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    const int64_t total = int64_t(96) << 20;
    auto byteAt = [](int64_t i) { return uint8_t(i < 5000 ? (i * i) % 7 : (i * 7) % 251); };
    uint64_t expected = 0; // a sample of the bytes, weighted by where they stand
    for (int64_t i = 0; i < total; i += 4099)
        expected += byteAt(i) * uint64_t(i);
    for (const bool clears : {true, false}) {
        Bytes coded;
        {
            Bytes data(static_cast<size_t>(total));
            for (int64_t i = 0; i < total; ++i)
                data[size_t(i)] = byteAt(i);
            coded = clears ? Encode(data) : EncodeWithoutClears(data);
        }
        const kvtest::TChildOutcome r = kvtest::RunWithGrowthLimit(24u << 20, [&] {
            intptr_t state = 0;
            Bytes piece(256u << 10);
            uint64_t sum = 0;
            int64_t at = 0;
            while (at < total) {
                const int64_t got =
                    TiffLzwDecode(coded.data(), int64_t(coded.size()), piece.data(), int64_t(piece.size()), state);
                if (got <= 0)
                    break;
                for (int64_t i = (4099 - at % 4099) % 4099; i < got; i += 4099)
                    sum += piece[size_t(i)] * uint64_t(at + i);
                at += got;
            }
            TiffLzwDecode(nullptr, 0, nullptr, 0, state);
            return std::to_string(at) + " " + std::to_string(sum);
        });
        EXPECT_TRUE(r.Finished) << (clears ? "clears" : "no clears");
        EXPECT_EQ(r.Text, std::to_string(total) + " " + std::to_string(expected)) << (clears ? "clears" : "no clears");
    }
}

// PackBits taken a piece at a time gives the strip taken whole, runs and literals cut
// between pieces, a count byte of 128 and data that ends inside a run included.
TEST(PackBitsCursor, PiecesOfEverySizeJoinIntoTheStrip)
{
    Bytes coded;
    std::mt19937 rng(21);
    for (int i = 0; i < 400; ++i) {
        const int n = int(rng() % 128);
        if (i % 3 == 0) {
            coded.push_back(uint8_t(-(n % 127 + 1))); // a repeat of 2..128
            coded.push_back(uint8_t(rng()));
        } else if (i % 3 == 1) {
            coded.push_back(uint8_t(n)); // a literal of 1..128
            for (int k = 0; k <= n; ++k)
                coded.push_back(uint8_t(rng()));
        } else {
            coded.push_back(0x80);
        }
    }
    for (const size_t cut : {coded.size(), coded.size() - 7, coded.size() - 1}) {
        const Bytes part(coded.begin(), coded.begin() + int64_t(cut));
        Bytes whole(200000);
        const int64_t total = PackBitsDecode(part.data(), int64_t(part.size()), whole.data(), int64_t(whole.size()));
        ASSERT_GT(total, 10000);
        for (const int64_t piece : {int64_t(1), int64_t(2), int64_t(127), int64_t(129), int64_t(4096), total}) {
            TPackBitsCursor cursor;
            Bytes out(size_t(total) + 1, 0xEE);
            int64_t at = 0;
            while (at < total) {
                const int64_t got =
                    cursor.Decode(part.data(), int64_t(part.size()), out.data() + at, std::min(piece, total - at));
                ASSERT_GT(got, 0) << "cut " << cut << " piece " << piece << " at " << at;
                at += got;
            }
            EXPECT_EQ(cursor.Decode(part.data(), int64_t(part.size()), out.data() + at, 10), 0);
            ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + total, out.begin()))
                << "cut " << cut << " piece " << piece;
            EXPECT_EQ(out[size_t(total)], 0xEE);
        }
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
                      uint16_t Predictor, uint32_t RowsPerStrip, bool Planar)
{
    TIFF* t = TIFFOpen(Path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, Compression);
    if (Compression == COMPRESSION_LZW)
        TIFFSetField(t, TIFFTAG_PREDICTOR, Predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    bool ok = true;
    Bytes row(size_t(W) * 3); // libtiff's predictor works in the buffer it is handed
    if (Planar) {
        for (uint16_t c = 0; c < 3; ++c)
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < W; ++x)
                    row[size_t(x)] = Rgb[(size_t(y) * size_t(W) + size_t(x)) * 3 + c];
                ok = TIFFWriteScanline(t, row.data(), uint32_t(y), c) == 1 && ok;
            }
    } else {
        for (int32_t y = 0; y < H; ++y) {
            std::memcpy(row.data(), Rgb.data() + size_t(y) * row.size(), row.size());
            ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1 && ok;
        }
    }
    TIFFClose(t);
    return ok;
}

} // namespace

TEST(TiffStrips, LibtiffPhotographsOfEveryLayoutReadPixelForPixel)
{
    TIFFSetWarningHandler(nullptr);
    const int32_t w = 613; // rows of 1839 bytes: no strip is a whole number of words
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/strips_" +
                             std::to_string(getpid()) + ".tif";
    struct TLayout {
        const char* Name;
        uint16_t Compression, Predictor;
        uint32_t RowsPerStrip; // 0: one strip
        bool Planar;
        int32_t H;
    };
    // One strip is decoded a batch of rows at a time: 229 rows are two batches of
    // three-sample rows, and 1100 rows three batches of one-sample planes.
    const TLayout layouts[] = {
        {"lzw, predictor, strips of 7 rows", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 7, false, 229},
        {"lzw, predictor, one strip", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 0, false, 229},
        {"lzw, no predictor, strips of 7 rows", COMPRESSION_LZW, PREDICTOR_NONE, 7, false, 229},
        {"lzw, no predictor, one strip", COMPRESSION_LZW, PREDICTOR_NONE, 0, false, 229},
        {"uncompressed, one row a strip", COMPRESSION_NONE, PREDICTOR_NONE, 1, false, 229},
        {"uncompressed, one strip", COMPRESSION_NONE, PREDICTOR_NONE, 0, false, 229},
        {"packbits, strips of 7 rows", COMPRESSION_PACKBITS, PREDICTOR_NONE, 7, false, 229},
        {"packbits, one strip", COMPRESSION_PACKBITS, PREDICTOR_NONE, 0, false, 229},
        {"planes, lzw, predictor, one strip", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 0, true, 1100},
        {"planes, lzw, no predictor, strips of 500 rows", COMPRESSION_LZW, PREDICTOR_NONE, 500, true, 1100},
        {"planes, packbits, one strip", COMPRESSION_PACKBITS, PREDICTOR_NONE, 0, true, 1100},
        {"planes, uncompressed, one strip", COMPRESSION_NONE, PREDICTOR_NONE, 0, true, 1100},
    };
    for (const TLayout& l : layouts) {
        const int32_t h = l.H;
        const Bytes rgb = Photo(w, h);
        ASSERT_TRUE(WriteWithLibtiff(path, rgb, w, h, l.Compression, l.Predictor,
                                     l.RowsPerStrip ? l.RowsPerStrip : uint32_t(h), l.Planar))
            << l.Name;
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
    // A plane whose strip the file holds short fails the read; the rows of the batches
    // every plane held whole are kept. The blue plane's count is cut by 500 rows.
    {
        const int32_t h = 1100;
        const Bytes rgb = Photo(w, h);
        ASSERT_TRUE(WriteWithLibtiff(path, rgb, w, h, COMPRESSION_NONE, PREDICTOR_NONE, uint32_t(h), true));
        std::ifstream in(path, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        ASSERT_EQ(file[0], 'I'); // libtiff writes in the machine's order
        auto u16 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8); };
        auto u32 = [&](size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
        const size_t ifd = u32(4);
        bool cut = false;
        for (uint32_t e = 0; e < u16(ifd); ++e) {
            const size_t entry = ifd + 2 + 12 * e;
            if (u16(entry) != 279)
                continue;
            ASSERT_EQ(u16(entry + 2), 4u); // LONG counts, three of them, held apart
            ASSERT_EQ(u32(entry + 4), 3u);
            const size_t blue = u32(entry + 8) + 8;
            const uint32_t count = u32(blue) - uint32_t(w) * 500;
            for (int i = 0; i < 4; ++i)
                file[blue + size_t(i)] = uint8_t(count >> (8 * i));
            cut = true;
        }
        ASSERT_TRUE(cut);
        TReadOnlyMemoryStream m(file.data(), int64_t(file.size()));
        TBitmap b;
        TIOParamsVals params(nullptr);
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        ReadTiff(m, b, params, false, progress, TTiffReadOptions{});
        EXPECT_TRUE(aborting);
        ASSERT_EQ(b.Height(), h);
        for (int32_t y = 0; y < 400; ++y) {
            const uint8_t* d = b.ScanLine(y);
            const uint8_t* s = rgb.data() + size_t(y) * size_t(w) * 3;
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(d[x * 3] == s[x * 3 + 2] && d[x * 3 + 1] == s[x * 3 + 1] && d[x * 3 + 2] == s[x * 3])
                    << "cut plane at " << x << "," << y;
        }
    }
    std::remove(path.c_str());
}

#endif
