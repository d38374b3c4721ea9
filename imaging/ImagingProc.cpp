/*
 * Pixel routines on platform bitmaps and byte masks: reduction of 24-bit pictures to one bit,
 * palette lookups, copies and conversions to 24 bits, row depth conversion, resampling, 1-bit
 * shrinking, quarter turns, rotation by any angle and flips. Several entry points first bring a
 * picture to 24 bits through CopyBitmapTo24Bit, or work on its bits where it is 1-bit, and write a
 * 24-bit result. Resampling runs in two passes. Each source row is scaled horizontally into a work
 * bitmap NewWidth wide and Source's height, then its columns are scaled vertically into the
 * target, with the per-axis steps or weights computed once beforehand. Targets are prepared in a
 * fixed order: size 1 x 1, then pixel format and palette, then the final size. Long loops report
 * progress through an optional TProgressRec.
 */
#include "imaging/ImagingProc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kv {

// ---- Reduction helpers -------------------------------------------------------------

namespace {

// (red x 21 + green x 71 + blue x 7) / 100 rounded half to even, in integers.
int32_t RoundedLuma(TRGB C)
{
    // Worked case: r 100, g 100, b 50 gives v = 9550, q = 95 and rest = 50; q is odd, so the
    // result is 96. The weights sum to 99, so white gives 252, not 255.
    const int32_t v = C.r * 21 + C.g * 71 + C.b * 7, q = v / 100, rest = v % 100;
    return rest > 50 || (rest == 50 && (q & 1)) ? q + 1 : q;
}

// Packs the three channels into 24 bits, one colour to one key, for use as the hash key of the
// two-colour test.
uint32_t ColorKey(TRGB C) { return (uint32_t(C.r) << 16) | (uint32_t(C.g) << 8) | C.b; }

// The standard 8 x 8 ordered-dither matrix, read as [x mod 8][y mod 8].
constexpr uint8_t Bayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Callers only set bits in the new rows, never clear them, so they take the rows that SetSize
// leaves to be all zero.
std::unique_ptr<TBitmap> NewOneBitBitmap(int32_t Width, int32_t Height)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf1bit);
    b->SetSize(Width, Height);
    return b;
}

} // namespace

// Gives a 1-bit copy of a 24-bit picture that holds exactly two colours, else null. Color0 and
// Color1 are outputs, written as colours are met, so after a null return they may hold one or two
// of the picture's colours. While scanning, the first colour met is index 0; at the end the darker
// of the two by RoundedLuma becomes index 0, and the palette is built from the pair.
std::unique_ptr<TBitmap> TryConvertTwoColorsTo1Bit(const TBitmap& Source, TRGB& Color0, TRGB& Color1)
{
    if (Source.PixelFormat() != pf24bit || Source.Empty())
        return nullptr;
    auto result = NewOneBitBitmap(Source.Width(), Source.Height());
    THash1 colours(12);
    for (int32_t y = 0; y < Source.Height(); ++y) {
        const uint8_t* p = Source.ScanLine(y);
        uint8_t* bits = result->ScanLine(y);
        for (int32_t x = 0; x < Source.Width(); ++x, p += 3) {
            const TRGB c{p[0], p[1], p[2]};
            // Insert reports true only for a key not seen before. A third new key ends the test at
            // once; the first goes to Color0 and the second to Color1.
            if (colours.Insert(ColorKey(c))) {
                if (colours.Count() > 2)
                    return nullptr;
                (colours.Count() == 1 ? Color0 : Color1) = c;
            }
            // Pixels equal to Color0 leave their bit as the new rows hold it, and any other pixel
            // sets it. Before the second colour is met, Color1 may still hold the caller's value,
            // but only Color0 is compared.
            if (!(c == Color0))
                SetBit(bits, x, true);
        }
    }
    // A picture of one colour also gives null, as does an empty one caught at the start.
    if (colours.Count() != 2)
        return nullptr;
    // Example: white met first and black second. White's luma of 252 beats black's 0, so every
    // bit, padding included, is inverted and the pair is swapped, leaving black at index 0 and
    // white at 1. Equal lumas keep the order of first appearance.
    if (RoundedLuma(Color1) < RoundedLuma(Color0)) {
        InvertBitmapBits(*result);
        std::swap(Color0, Color1);
    }
    result->SetPaletteEntries({{Color0.r, Color0.g, Color0.b, 0}, {Color1.r, Color1.g, Color1.b, 0}});
    return result;
}

// Replaces a 24-bit picture with its 8 x 8 ordered dither at one bit; other depths are left as
// they are. Each pixel's truncated luma is quartered into 0 .. 63 and compared with the matrix
// cell at its position.
void DitherTo1Bit(TBitmap& Bitmap, TProgressRec& Progress)
{
    if (Bitmap.PixelFormat() != pf24bit)
        return;
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    auto result = NewOneBitBitmap(w, h);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = Bitmap.ScanLine(y);
        uint8_t* bits = result->ScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            // Worked case: grey 128 gives 128 x 99 / 100 = 126, shifted to 31. Since 31 exceeds
            // the cells 0 .. 30, 31 of the 64 cells set their dot. The channels are read as p[2]
            // red, p[1] green and p[0] blue.
            const int32_t level = ((p[2] * 21 + p[1] * 71 + p[0] * 7) / 100) >> 2;
            // White reaches only 63, the matrix's largest entry: without the second
            // test every white 8 x 8 block would keep one black dot.
            if (level > Bayer8[x & 7][y & 7] || level >= 63)
                SetBit(bits, x, true);
        }
        // Percent done after row y. The + 0.5 keeps the last report just under 100: for example,
        // 100 rows end at 10000 / 100.5, which truncates to 99.
        if (Progress.OnProgress)
            Progress.OnProgress(Progress.Sender, int32_t((y + 1) * 100 / (h + 0.5)));
    }
    // The 1-bit result replaces Bitmap's format, palette and bits.
    CopyBitmap(*result, Bitmap);
}

// Returns the index of the palette entry nearest Color by the sum of the three channel
// differences. The starting distance of 1000 is above the largest possible 765, so the first entry
// is always a candidate. Ties keep the lower index, and a null palette or a Count of 0 or less
// returns 0.
int32_t NearestPaletteIndex(const TRGB* Palette, int32_t Count, TRGB Color)
{
    int32_t best = 0, bestDist = 1000;
    for (int32_t i = 0; Palette && i < Count; ++i) {
        const TRGB& e = Palette[i];
        const int32_t d = std::abs(e.r - Color.r) + std::abs(e.g - Color.g) + std::abs(e.b - Color.b);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

// Swaps the blue and red of each entry in place, turning a palette of one channel order into the
// other; a null palette is ignored.
void SwapPaletteRB(TRGB* Palette, int32_t Count)
{
    for (int32_t i = 0; Palette && i < Count; ++i)
        std::swap(Palette[i].b, Palette[i].r);
}

namespace {

// 256 x 8 pixels of 3 bytes: the expansion of every 1-bit byte, a set bit white.
struct TOneBitExpansion {
    // T[v] holds the eight pixels of byte v, most significant bit first, each one 0, 0, 0 or 255,
    // 255, 255. For example, 0xA0 makes pixels 0 and 2 white and the rest black.
    uint8_t T[256][24];
    TOneBitExpansion()
    {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                std::memset(&T[v][3 * b], (v & (0x80 >> b)) ? 255 : 0, 3);
    }
};
// Built once at static initialisation and read by CopyBitmapTo24Bit.
const TOneBitExpansion OneBitExpansion;

} // namespace

// Makes Dest a copy of Source in format, palette (paletted formats only) and pixels; copying a
// bitmap onto itself does nothing. Dest is shrunk to 1 x 1 before the format and palette change,
// so those changes act on a single pixel rather than the old picture.
void CopyBitmap(const TBitmap& Source, TBitmap& Dest)
{
    if (&Source == &Dest)
        return;
    Dest.SetSize(1, 1);
    Dest.SetPixelFormat(Source.PixelFormat());
    if (Source.PixelFormat() == pf1bit || Source.PixelFormat() == pf4bit || Source.PixelFormat() == pf8bit)
        Dest.SetPaletteEntries(Source.PaletteEntries());
    Dest.SetSize(Source.Width(), Source.Height());
    // One copy of row length x height bytes from Bits(). It takes both bitmaps' rows to lie in one
    // block of equal-length rows in the same order. An empty picture copies nothing.
    const size_t block = size_t(int64_t(Source.BytesPerScanLine()) * Source.Height());
    if (block && Dest.Bits() && Source.Bits())
        std::memcpy(Dest.Bits(), Source.Bits(), block);
}

// A new bitmap, copied the way CopyBitmap copies; the caller owns it.
std::unique_ptr<TBitmap> CloneBitmap(const TBitmap& Source)
{
    auto b = std::make_unique<TBitmap>();
    CopyBitmap(Source, *b);
    return b;
}

// Dest becomes a 24-bit copy of Source. A picture that is not 1-bit is copied and then its format
// set to 24 bits, which leaves the conversion to the bitmap. A 1-bit picture is expanded by table,
// so a 0 bit is always black and a 1 bit white, whatever the palette says. Progress may be null.
void CopyBitmapTo24Bit(const TBitmap& Source, TBitmap& Dest, TProgressRec* Progress)
{
    if (Source.PixelFormat() != pf1bit) {
        CopyBitmap(Source, Dest);
        Dest.SetPixelFormat(pf24bit);
        return;
    }
    const int32_t w = Source.Width(), h = Source.Height();
    Dest.SetSize(1, 1);
    Dest.SetPixelFormat(pf24bit);
    Dest.SetSize(w, h);
    // Example: a width of 13 gives one whole byte of eight pixels (24 bytes) and a rest of five
    // pixels (15 bytes) taken from the second byte.
    const int32_t whole = w / 8, rest = w % 8;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = Source.ScanLine(y);
        uint8_t* dst = Dest.ScanLine(y);
        for (int32_t i = 0; i < whole; ++i)
            std::memcpy(dst + 24 * i, OneBitExpansion.T[src[i]], 24);
        if (rest) // only the pixels that are there: a whole table entry would run past the row
            std::memcpy(dst + 24 * whole, OneBitExpansion.T[src[whole]], size_t(3 * rest));
        if (Progress && Progress->OnProgress)
            Progress->OnProgress(Progress->Sender, int32_t((y + 1) * 100 / (h + 0.5)));
    }
}

// Converts one row of Width pixels from SrcBits to DstBits and returns the bytes written: 3 x
// Width, Width, (Width + 1) / 2 or (Width + 7) / 8, or 0 for an unsupported target, which is left
// untouched. Indexed sources keep their indices when the target is indexed. True-colour sources go
// through ColorIndex, or give 0 when it is empty.
int32_t ConvertRowBits(const uint8_t* Src, uint8_t* Dst, int32_t SrcBits, int32_t Width, int32_t PaletteHigh,
                       const TRGB* Palette, int32_t DstBits, const TIEColorIndexFunc& ColorIndex)
{
    auto readIndex = [&](int32_t x) -> int32_t {
        switch (SrcBits) {
        case 1: return GetBit(Src, x) ? 1 : 0;
        // 4-bit rows keep the even pixel in the high nibble; for example, byte 0x3A holds pixel 0
        // = 3 and pixel 1 = 10.
        case 4: return (x & 1) ? (Src[x >> 1] & 0x0F) : (Src[x >> 1] >> 4);
        default: return Src[x];
        }
    };
    auto readColor = [&](int32_t x) -> TRGB {
        if (SrcBits == 24 || SrcBits == 32) {
            const uint8_t* p = Src + x * (SrcBits / 8);
            return TRGB{p[0], p[1], p[2]};
        }
        // Indices past PaletteHigh are clamped to it, and a negative PaletteHigh counts as 0.
        // Without a palette, a 1-bit pixel gives black or white and other depths give the index
        // itself as grey.
        int32_t i = std::min(readIndex(x), std::max(PaletteHigh, 0));
        if (Palette)
            return Palette[i];
        uint8_t v = SrcBits == 1 ? uint8_t(i ? 255 : 0) : uint8_t(i);
        return TRGB{v, v, v};
    };
    const bool srcIndexed = SrcBits <= 8;
    switch (DstBits) {
    case 24:
        for (int32_t x = 0; x < Width; ++x) {
            TRGB c = readColor(x);
            // 24-bit targets are written blue, green, red.
            Dst[3 * x] = c.b;
            Dst[3 * x + 1] = c.g;
            Dst[3 * x + 2] = c.r;
        }
        return 3 * Width;
    case 8:
        for (int32_t x = 0; x < Width; ++x)
            Dst[x] = uint8_t(srcIndexed ? readIndex(x) : ColorIndex ? ColorIndex(readColor(x)) : 0);
        return Width;
    case 4:
        std::memset(Dst, 0, size_t((Width + 1) / 2));
        for (int32_t x = 0; x < Width; ++x) {
            // Only the low four bits of each index are kept, so index 17 becomes 1.
            int32_t v = (srcIndexed ? readIndex(x) : ColorIndex ? ColorIndex(readColor(x)) : 0) & 0x0F;
            Dst[x >> 1] |= uint8_t((x & 1) ? v : v << 4);
        }
        return (Width + 1) / 2;
    case 1:
        std::memset(Dst, 0, size_t((Width + 7) / 8));
        for (int32_t x = 0; x < Width; ++x) {
            int32_t v = srcIndexed ? readIndex(x) : ColorIndex ? ColorIndex(readColor(x)) : 0;
            // Any nonzero index or colour index sets the bit.
            if (v)
                SetBit(Dst, x, true);
        }
        return (Width + 7) / 8;
    default: return 0;
    }
}

// Copies Count bits one at a time, most significant first within each byte, from bit SrcBit of Src
// to bit DestBit of Dest. Bits of Dest outside the run keep their values; for example, DestBit 3
// with Count 2 touches only bits 3 and 4 of Dest's first byte.
void CopyBitRun(uint8_t* Dest, const uint8_t* Src, int64_t DestBit, int64_t Count, int64_t SrcBit)
{
    for (int64_t i = 0; i < Count; ++i) {
        int64_t s = SrcBit + i, d = DestBit + i;
        bool v = (Src[s >> 3] & (0x80 >> (s & 7))) != 0;
        if (v)
            Dest[d >> 3] |= uint8_t(0x80 >> (d & 7));
        else
            Dest[d >> 3] &= uint8_t(~(0x80 >> (d & 7)));
    }
}

// Flips every byte of every row, padding bytes included, so each pixel of a 1-bit picture swaps
// the palette entry it uses.
void InvertBitmapBits(TBitmap& Bitmap)
{
    const int32_t len = Bitmap.BytesPerScanLine();
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        uint8_t* row = Bitmap.ScanLine(y);
        for (int32_t i = 0; i < len; ++i)
            row[i] = uint8_t(~row[i]);
    }
}

// ---- Fast linear resampling -----------------------------------------------------------

namespace {

// Per target index along one axis: the source window or the pair and fraction.
struct TAxisStep {
    int32_t First = 0; // a, or the window's first
    int32_t Last = 0;  // the next pixel (clamped), or the window's last
    // 131072 stands for 1.0, so 65536 is halfway between First and Last.
    int32_t Frac = 0;  // 17-bit fraction when enlarging
};

// Copy takes one pixel, Enlarge interpolates between First and Last, and Reduce averages First ..
// Last inclusive.
enum TAxisKind : uint8_t { akCopy, akEnlarge, akReduce };

// Fills one step per target index and reports how the axis is scaled. Enlarging example, 2 to 5:
// the scale is 2.5, and target 1 sits at 0.4, so First is 0, Last 1 and Frac 52428. Target 4 sits
// at 1.6 and gets First = Last = 1, repeating the last pixel.
TAxisKind AxisSteps(int32_t oldSize, int32_t newSize, bool reduceTolerance, std::vector<TAxisStep>& steps)
{
    steps.assign(size_t(newSize), TAxisStep{});
    if (oldSize == newSize) {
        for (int32_t i = 0; i < newSize; ++i)
            steps[size_t(i)] = TAxisStep{i, i, 0};
        return akCopy;
    }
    const double scale = double(newSize) / double(oldSize);
    if (scale > 1.0) {
        for (int32_t i = 0; i < newSize; ++i) {
            double pos = i / scale;
            int32_t a = std::min(int32_t(pos), oldSize - 1);
            steps[size_t(i)] = TAxisStep{a, std::min(a + 1, oldSize - 1), int32_t((pos - int32_t(pos)) * 131072.0)};
        }
        return akEnlarge;
    }
    for (int32_t i = 0; i < newSize; ++i) {
        // When reducing, the window runs from i / scale to min(i + 1, newSize - 1) / scale, both
        // truncated, and is clamped to lie between its start and the last pixel. Example, 6 to 3:
        // the scale is 0.5, and target 1 averages pixels 2 .. 4. With reduceTolerance set, a
        // quotient a hair under a whole number is lifted to it before truncation.
        int32_t a = std::min(int32_t(i / scale), oldSize - 1);
        int32_t e = int32_t(std::min(i + 1, newSize - 1) / scale + (reduceTolerance ? 1e-10 : 0.0));
        e = std::clamp(e, a, oldSize - 1);
        steps[size_t(i)] = TAxisStep{a, e, 0};
    }
    return akReduce;
}

// Computes a + (b - a) x f / 2^17 by a shift; for example, a 10, b 20 and f 65536 give 15.
inline int32_t Lerp17(int32_t a, int32_t b, int32_t f) { return a + (((b - a) * f) >> 17); }

// One output row from up to a window of input rows, Channels bytes a pixel, through the
// horizontal steps.
void HorizontalRow(const uint8_t* src, uint8_t* dst, int32_t newWidth, int32_t channels, TAxisKind kind,
                   const std::vector<TAxisStep>& steps)
{
    // Each target pixel is built channel by channel from the step of its column, as AxisSteps
    // chose it.
    for (int32_t i = 0; i < newWidth; ++i) {
        const TAxisStep& s = steps[size_t(i)];
        for (int32_t c = 0; c < channels; ++c) {
            int32_t v;
            if (kind == akEnlarge) {
                v = Lerp17(src[s.First * channels + c], src[s.Last * channels + c], s.Frac);
            } else if (kind == akReduce) {
                int32_t sum = 0;
                for (int32_t j = s.First; j <= s.Last; ++j)
                    sum += src[j * channels + c];
                // The mean truncates: 10 and 11 give 10.
                v = sum / (s.Last - s.First + 1);
            } else {
                v = src[s.First * channels + c];
            }
            dst[i * channels + c] = uint8_t(v);
        }
    }
}

// Scales columns to newHeight rows through the rowIn and rowOut accessors, so the same code serves
// work bitmaps, bitmaps and masks. Sums holds one running total per byte of a row and is cleared
// for each reduce window. Tick runs once per target row.
template <typename RowIn, typename RowOut>
void VerticalPass(RowIn rowIn, RowOut rowOut, int32_t bytes, int32_t newHeight, TAxisKind kind,
                  const std::vector<TAxisStep>& steps, std::vector<int32_t>& sums, const std::function<void()>& tick)
{
    sums.assign(size_t(bytes), 0);
    for (int32_t j = 0; j < newHeight; ++j) {
        const TAxisStep& s = steps[size_t(j)];
        uint8_t* out = rowOut(j);
        if (kind == akEnlarge) {
            // Enlarging blends the two neighbouring rows byte by byte with the row's fraction.
            const uint8_t* a = rowIn(s.First);
            const uint8_t* b = rowIn(s.Last);
            for (int32_t k = 0; k < bytes; ++k)
                out[k] = uint8_t(Lerp17(a[k], b[k], s.Frac));
        } else if (kind == akReduce) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int32_t r = s.First; r <= s.Last; ++r) {
                const uint8_t* in = rowIn(r);
                for (int32_t k = 0; k < bytes; ++k)
                    sums[size_t(k)] += in[k];
            }
            const int32_t n = s.Last - s.First + 1;
            for (int32_t k = 0; k < bytes; ++k)
                out[k] = uint8_t(sums[size_t(k)] / n);
        } else {
            // At the same height, each row is copied as it is.
            std::memcpy(out, rowIn(s.First), size_t(bytes));
        }
        tick();
    }
}

// Rows First .. First + Count - 1 of Source at 24 bits, converted as CopyBitmapTo24Bit
// converts the whole: the band is first made as CopyBitmap would make the copy.
void CopyBandTo24Bit(const TBitmap& Source, int32_t First, int32_t Count, TBitmap& Dest)
{
    // An empty palette gives way to the depth's default one when the size changes from
    // 1 x 1, so only the band of a one-pixel picture keeps it empty, as its copy does: a
    // picture one pixel wide is never taller than one band.
    TBitmap band;
    band.SetSize(1, 1);
    band.SetPixelFormat(Source.PixelFormat());
    if (Source.PixelFormat() == pf1bit || Source.PixelFormat() == pf4bit || Source.PixelFormat() == pf8bit)
        band.SetPaletteEntries(Source.PaletteEntries());
    band.SetSize(Source.Width(), Count);
    // Rows are copied one at a time through ScanLine, each Source's row length long, because the
    // band is Count rows tall and starts First rows in.
    const size_t len = size_t(Source.BytesPerScanLine());
    for (int32_t y = 0; y < Count; ++y)
        std::memcpy(band.ScanLine(y), Source.ScanLine(First + y), len);
    CopyBitmapTo24Bit(band, Dest, nullptr);
}

// About this many bytes of 24-bit rows are converted at a time.
constexpr int64_t ResampleBandBytes = int64_t(1) << 20;

} // namespace

// Resamples Source into a 24-bit Dest of NewWidth x NewHeight, interpolating where an axis grows
// and averaging windows where it shrinks. The horizontal pass writes a work bitmap NewWidth wide
// and Source's height, and the vertical pass writes Dest. Progress counts h + NewHeight rows.
void IEFastLinearResample(const TBitmap& Source, TBitmap& Dest, int32_t NewWidth, int32_t NewHeight,
                          TProgressRec* Progress)
{
    // The passes read three bytes a pixel. A picture of another depth is converted a
    // band of rows at a time, so that no whole 24-bit copy of it is ever held; one that
    // is also the destination is copied whole, as it is gone before it is read.
    if (Source.PixelFormat() != pf24bit && &Source == &Dest) {
        TBitmap rgb;
        CopyBitmapTo24Bit(Source, rgb, nullptr);
        IEFastLinearResample(rgb, Dest, NewWidth, NewHeight, Progress);
        return;
    }
    const bool wide = Source.PixelFormat() == pf24bit;
    const int32_t w = Source.Width(), h = Source.Height();
    CheckPixelBufferSize(NewWidth, NewHeight, "Resample");
    Dest.SetSize(1, 1);
    Dest.SetPixelFormat(pf24bit);
    Dest.SetSize(NewWidth, NewHeight);
    // Dest is sized and made 24-bit before this test, so an empty source or target size leaves
    // Dest at the requested size with its pixels unset.
    if (w < 1 || h < 1 || NewWidth < 1 || NewHeight < 1)
        return;
    std::vector<TAxisStep> xs, ys;
    // Both axes use the reduce tolerance here, unlike the mask path, which drops it on the
    // vertical axis.
    const TAxisKind xk = AxisSteps(w, NewWidth, true, xs);
    const TAxisKind yk = AxisSteps(h, NewHeight, true, ys);
    int32_t done = 0;
    const double total = h + NewHeight + 0.5;
    auto tick = [&] {
        ++done;
        if (Progress && Progress->OnProgress)
            Progress->OnProgress(Progress->Sender, int32_t(done * 100 / total));
    };
    TIEWorkBitmap work(NewWidth, h, 24);
    // Rows per band: 1 MiB divided by the row's 24-bit length, at least 1 and at most h. For
    // example, a width of 1000 gives 1048576 / 3000 = 349 rows.
    const int32_t bandRows = int32_t(std::clamp<int64_t>(ResampleBandBytes / (int64_t(w) * 3), 1, int64_t(h)));
    TBitmap band;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row;
        if (wide) {
            row = Source.ScanLine(y);
        } else {
            // A new band is converted each time y reaches a multiple of bandRows; the last band
            // may be shorter.
            if (y % bandRows == 0)
                CopyBandTo24Bit(Source, y, std::min(bandRows, h - y), band);
            row = band.ScanLine(y % bandRows);
        }
        HorizontalRow(row, work.ScanLine(y), NewWidth, 3, xk, xs);
        tick();
    }
    std::vector<int32_t> sums;
    VerticalPass([&](int32_t r) -> const uint8_t* { return work.ScanLine(r); },
                 [&](int32_t r) { return Dest.ScanLine(r); }, NewWidth * 3, NewHeight, yk, ys, sums, tick);
}

// Fast resampling of an 8-bit mask by the same two passes as IEFastLinearResample, without
// progress. A mask of another depth, an empty mask or an empty target size leaves Dest untouched,
// and equal sizes copy the mask with Assign.
void IEFastMaskResample(const TIEMask& Source, TIEMask& Dest, int32_t NewWidth, int32_t NewHeight)
{
    const int32_t w = Source.Width(), h = Source.Height();
    if (w < 1 || h < 1 || NewWidth < 1 || NewHeight < 1 || Source.BitsPerPixel() != 8)
        return;
    if (w == NewWidth && h == NewHeight) {
        Dest.Assign(&Source);
        return;
    }
    std::vector<TAxisStep> xs, ys;
    const TAxisKind xk = AxisSteps(w, NewWidth, true, xs);
    const TAxisKind yk = AxisSteps(h, NewHeight, false, ys);
    // The work mask holds one byte per pixel, NewWidth x h, between the passes.
    TIEWorkBitmap work(NewWidth, h, 8);
    for (int32_t y = 0; y < h; ++y)
        HorizontalRow(Source.ScanLine(y), work.ScanLine(y), NewWidth, 1, xk, xs);
    // Dest is reallocated at the new size just before the vertical pass fills it.
    Dest.AllocateBits(NewWidth, NewHeight, 8);
    std::vector<int32_t> sums;
    VerticalPass([&](int32_t r) -> const uint8_t* { return work.ScanLine(r); },
                 [&](int32_t r) { return Dest.ScanLine(r); }, NewWidth, NewHeight, yk, ys, sums, [] {});
}

// ---- Small helpers ----------------------------------------------------------------

int32_t IECeil(double X)
{
    // int32_t truncates toward zero, and a positive remainder steps up. Examples: 2.1 gives 3,
    // -1.5 gives -1 and 4.0 stays 4.
    const int32_t t = int32_t(X);
    return X - t > 0 ? t + 1 : t;
}

int32_t IEFloor(double X)
{
    // A negative remainder steps down: -1.5 gives -2 and 2.9 gives 2.
    const int32_t t = int32_t(X);
    return X - t < 0 ? t - 1 : t;
}

// ColorToRGB first turns a system colour into its plain RGB value; the TRGB is then filled blue,
// green, red.
TRGB ColorToTRGB(TColor Color)
{
    const TColor c = ColorToRGB(Color);
    return TRGB{GetBValue(c), GetGValue(c), GetRValue(c)};
}

// ---- Filtered resampling ----------------------------------------------------------

namespace {

constexpr double Pi = 3.14159265358979323846;

// The normalised sinc, sin(pi x) / (pi x), with its limit of 1 at 0.
double Sinc(double X)
{
    if (X == 0)
        return 1;
    return std::sin(Pi * X) / (Pi * X);
}

} // namespace

// Gives the weight at distance X for filter number Filter, zero outside IEFilterRadius. The
// filters are: 1 a triangle, 2 a cubic Hermite step, 3 a quadratic B-spline, 4 a cubic B-spline, 5
// the three-lobe Lanczos window sinc(x) sinc(x / 3), 6 the Mitchell-Netravali cubic with B = C =
// 1/3, 7 a box and 8 a triangle tested by signed X. Any other number, 0 and 9 included, weighs 0.
// Example: filter 1 at 0.25 gives 0.75.
double IEFilterKernel(uint8_t Filter, double X)
{
    const double t = std::fabs(X);
    switch (Filter) {
    case 1: return t < 1 ? 1 - t : 0;
    case 2: return t < 1 ? (2 * t - 3) * t * t + 1 : 0;
    case 3:
        if (t < 0.5)
            return 0.75 - t * t;
        return t < 1.5 ? 0.5 * (t - 1.5) * (t - 1.5) : 0;
    case 4:
        if (t < 1)
            return 0.5 * t * t * t - t * t + 2.0 / 3.0;
        return t < 2 ? (2 - t) * (2 - t) * (2 - t) / 6 : 0;
    case 5: return t < 3 ? Sinc(X) * Sinc(X / 3) : 0;
    case 6:
        if (t < 1)
            return (7 * t * t * t - 12 * t * t + 16.0 / 3.0) / 6;
        return t < 2 ? (-7.0 / 3.0 * t * t * t + 12 * t * t - 20 * t + 32.0 / 3.0) / 6 : 0;
    // The box is half-open, excluding -0.5 and including 0.5, so a pixel exactly between two
    // sources goes to only one of them.
    case 7: return X > -0.5 && X <= 0.5 ? 1 : 0;
    case 8:
        // Gives the same weights as case 1 for every X; only its half-open tests differ.
        if (X >= -1 && X < 0)
            return 1 + X;
        return X >= 0 && X < 1 ? 1 - X : 0;
    default: return 0;
    }
}

double IEFilterRadius(uint8_t Filter)
{
    // The support radius per filter number, for indexes 0 to 8. Filter 0 and any number above 8
    // give radius 0, which the filtered resamplers treat as nothing to do.
    static const double radius[9] = {0, 1.0, 1.0, 1.5, 2.0, 3.0, 2.0, 1.0, 1.0};
    return Filter < 9 ? radius[Filter] : 0;
}

namespace {

// The weighted source pixels of every target index along one axis, computed once
// and reused for every row or column. Sources are already mirrored and clamped.
struct TContributors {
    struct TItem {
        int32_t Pixel;
        double Weight;
    };
    std::vector<int32_t> Start; // items of target i: Start[i] .. Start[i + 1] - 1
    // The source pixels and weights of all targets, back to back in target order.
    std::vector<TItem> Items;
};

// Reflects an index past either edge back inside, then clamps it. With Size 5, -1 gives 1, 5 gives
// 4 and 6 gives 3; with Size 2, -3 reflects to 3 and is clamped to 1.
int32_t MirrorIndex(int32_t J, int32_t Size)
{
    if (J < 0)
        J = -J;
    else if (J >= Size)
        J = 2 * Size - J - 1;
    return std::clamp(J, 0, Size - 1);
}

// Builds each target's list of mirrored source pixels and their weights. When enlarging, the
// kernel is used as it is; when reducing, it reaches radius / scale source pixels and its weights
// are multiplied by scale. Example, halving with the triangle (scale 0.5, reach 2): target 1 is
// centred on source 2 and gets 0.5 for source 2 and 0.25 each for sources 1 and 3. Sources 0 and 4
// weigh 0 and are left out.
TContributors BuildContributors(int32_t OldSize, int32_t NewSize, uint8_t Filter)
{
    TContributors c;
    c.Start.reserve(size_t(NewSize) + 1);
    const double scale = double(NewSize) / OldSize;
    const double radius = IEFilterRadius(Filter);
    // Reducing widens the kernel by 1 / scale and lowers it by scale.
    const double reach = scale >= 1 ? radius : radius / scale;
    const double stretch = scale >= 1 ? 1 : scale;
    for (int32_t i = 0; i < NewSize; ++i) {
        c.Start.push_back(int32_t(c.Items.size()));
        // The centre is i / scale with no half-pixel offset, so target 0 always centres on source
        // 0.
        const double centre = i / scale;
        const int32_t right = IECeil(centre + reach);
        for (int32_t j = IEFloor(centre - reach); j <= right; ++j) {
            const double w = IEFilterKernel(Filter, (centre - j) * stretch) * stretch;
            // Zero weights add no item, and mirrored edges may list the same source twice for one
            // target.
            if (w != 0)
                c.Items.push_back({MirrorIndex(j, OldSize), w});
        }
    }
    // The closing entry marks the end of the last target's items.
    c.Start.push_back(int32_t(c.Items.size()));
    return c;
}

// The 24-bit passes truncate their sums; the 1-bit and mask passes round half to even.
enum TSumRounding : uint8_t { srTrunc, srHalfEven };

// Clamps a weighted sum to 0 .. 255; the negative lobes of filters 5 and 6 can push a sum below 0
// or past 255. Truncation turns 127.9 into 127. Half-even rounding, under nearbyint's default
// rounding mode, turns 126.5 into 126 and 127.5 into 128.
inline uint8_t SumToByte(double Sum, TSumRounding Rounding)
{
    if (Sum > 255)
        return 255;
    if (Sum < 0)
        return 0;
    return uint8_t(Rounding == srTrunc ? int32_t(Sum) : int32_t(std::nearbyint(Sum)));
}

// One row of Channels-byte pixels through the column contributors.
void FilterRow(const uint8_t* Src, uint8_t* Dst, int32_t Channels, const TContributors& C, TSumRounding Rounding)
{
    // count is the number of targets; sum has room for four channels, which bounds Channels.
    const int32_t count = int32_t(C.Start.size()) - 1;
    for (int32_t i = 0; i < count; ++i) {
        double sum[4] = {0, 0, 0, 0};
        for (int32_t k = C.Start[size_t(i)]; k < C.Start[size_t(i) + 1]; ++k) {
            const auto& item = C.Items[size_t(k)];
            const uint8_t* p = Src + int64_t(item.Pixel) * Channels;
            for (int32_t ch = 0; ch < Channels; ++ch)
                sum[ch] += item.Weight * p[ch];
        }
        for (int32_t ch = 0; ch < Channels; ++ch)
            Dst[int64_t(i) * Channels + ch] = SumToByte(sum[ch], Rounding);
    }
}

// The vertical pass: each target row from the weighted intermediate rows, Bytes
// samples a row, handed to Emit(row, samples).
template <typename RowIn, typename Emit>
void FilterColumns(RowIn rowIn, Emit emit, int32_t Bytes, const TContributors& C, TSumRounding Rounding)
{
    // One running total and one output byte for each of the Bytes samples of a row, reused for
    // every target row.
    std::vector<double> sums(static_cast<size_t>(Bytes));
    std::vector<uint8_t> out(static_cast<size_t>(Bytes));
    const int32_t count = int32_t(C.Start.size()) - 1;
    for (int32_t j = 0; j < count; ++j) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int32_t k = C.Start[size_t(j)]; k < C.Start[size_t(j) + 1]; ++k) {
            const auto& item = C.Items[size_t(k)];
            const uint8_t* in = rowIn(item.Pixel);
            for (int32_t b = 0; b < Bytes; ++b)
                sums[size_t(b)] += item.Weight * in[b];
        }
        for (int32_t b = 0; b < Bytes; ++b)
            out[size_t(b)] = SumToByte(sums[size_t(b)], Rounding);
        // Out is overwritten by the next row, so emit must copy the bytes before it returns.
        emit(j, out.data());
    }
}

// Dest := 1 x 1, then Format, then the size (a paletted format gets Palette).
void PrepareBitmap(TBitmap& Dest, TPixelFormat Format, int32_t Width, int32_t Height,
                   const std::vector<TPaletteEntry>* Palette = nullptr)
{
    // The size is checked against the pixel buffer limit before anything in Dest changes.
    CheckPixelBufferSize(Width, Height, "Bitmap");
    Dest.SetSize(1, 1);
    Dest.SetPixelFormat(Format);
    // A null or empty palette is not applied.
    if (Palette && !Palette->empty())
        Dest.SetPaletteEntries(*Palette);
    Dest.SetSize(Width, Height);
}

// Fills every pixel of a 24-bit Dest with the B, G, R given.
void FillGrey(TBitmap& Dest, uint8_t B, uint8_t G, uint8_t R)
{
    for (int32_t y = 0; y < Dest.Height(); ++y) {
        uint8_t* row = Dest.ScanLine(y);
        for (int32_t x = 0; x < Dest.Width(); ++x) {
            row[3 * x] = B;
            row[3 * x + 1] = G;
            row[3 * x + 2] = R;
        }
    }
}

// Each byte of Grey becomes a pixel with three equal channels.
void WriteGreyRow(uint8_t* Dst, const uint8_t* Grey, int32_t Width)
{
    for (int32_t x = 0; x < Width; ++x)
        std::memset(Dst + 3 * x, Grey[x], 3);
}

// Bit x becomes byte 255 when it is set, else 0.
void ExpandBits(const uint8_t* Row, int32_t Width, uint8_t* Bytes)
{
    for (int32_t x = 0; x < Width; ++x)
        Bytes[x] = GetBit(Row, x) ? 255 : 0;
}

// The 17-bit interpolation steps of one axis whatever its scale (an axis of scale 1
// is copied).
std::vector<TAxisStep> LerpSteps(int32_t OldSize, int32_t NewSize)
{
    // Unlike AxisSteps, a shrinking axis here is interpolated between two neighbours rather than
    // averaged. For example, 4 to 3 puts target 1 at 1.333, with First 1, Last 2 and Frac 43690.
    std::vector<TAxisStep> steps(static_cast<size_t>(NewSize));
    const double scale = double(NewSize) / OldSize;
    for (int32_t i = 0; i < NewSize; ++i) {
        if (OldSize == NewSize) {
            steps[size_t(i)] = TAxisStep{i, i, 0};
            continue;
        }
        const double pos = i / scale;
        const int32_t a = std::min(int32_t(pos), OldSize - 1);
        steps[size_t(i)] = TAxisStep{a, std::min(a + 1, OldSize - 1), int32_t((pos - int32_t(pos)) * 131072.0)};
    }
    return steps;
}

// Fast path of IEResample1Bit, writing into a Dest already prepared at 24 bits. An equal size
// expands the bits to black and white, and shrinking on both axes averages blocks. If any axis
// grows, the bits are expanded to bytes of 0 or 255 and both axes are interpolated, writing grey.
void FastResample1Bit(const TBitmap& Source, TBitmap& Dest, int32_t NewWidth, int32_t NewHeight)
{
    const int32_t w = Source.Width(), h = Source.Height();
    if (w == NewWidth && h == NewHeight) {
        CopyBitmapTo24Bit(Source, Dest, nullptr);
        return;
    }
    if (NewWidth <= w && NewHeight <= h) {
        // IEShrink1Bit shrinks the whole picture into Dest's size, which is already NewWidth x
        // NewHeight.
        IEShrink1Bit(Source, 0, 0, w - 1, h - 1, Dest);
        return;
    }
    const std::vector<TAxisStep> xs = LerpSteps(w, NewWidth), ys = LerpSteps(h, NewHeight);
    // Interpolated grey at one byte per pixel: NewWidth x h here, then NewWidth x NewHeight after
    // the second pass.
    TIEWorkBitmap work(NewWidth, h, 8);
    std::vector<uint8_t> bytes(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        ExpandBits(Source.ScanLine(y), w, bytes.data());
        HorizontalRow(bytes.data(), work.ScanLine(y), NewWidth, 1, akEnlarge, xs);
    }
    TIEWorkBitmap grey(NewWidth, NewHeight, 8);
    std::vector<int32_t> sums;
    VerticalPass([&](int32_t r) -> const uint8_t* { return work.ScanLine(r); },
                 [&](int32_t r) { return grey.ScanLine(r); }, NewWidth, NewHeight, akEnlarge, ys, sums, [] {});
    for (int32_t y = 0; y < NewHeight; ++y)
        WriteGreyRow(Dest.ScanLine(y), grey.ScanLine(y), NewWidth);
}

} // namespace

// Resamples into a 24-bit Dest with filter Filter. Filter 9 takes the fast linear path, any other
// depth is first converted to 24 bits whole, and the sums truncate. Filter 0 or an unknown filter
// leaves Dest prepared but unfilled.
void IEResampleFiltered(const TBitmap& Source, TBitmap& Dest, int32_t NewWidth, int32_t NewHeight, uint8_t Filter,
                        TProgressRec* Progress)
{
    if (Filter == 9) {
        IEFastLinearResample(Source, Dest, NewWidth, NewHeight, Progress);
        return;
    }
    if (Source.PixelFormat() != pf24bit) {
        TBitmap rgb;
        CopyBitmapTo24Bit(Source, rgb, nullptr);
        IEResampleFiltered(rgb, Dest, NewWidth, NewHeight, Filter, Progress);
        return;
    }
    const int32_t w = Source.Width(), h = Source.Height();
    PrepareBitmap(Dest, pf24bit, NewWidth, NewHeight);
    if (w < 1 || h < 1 || NewWidth < 1 || NewHeight < 1 || IEFilterRadius(Filter) == 0)
        return;
    if (w == 1 && h == 1) { // what any normalised kernel gives
        const uint8_t* p = Source.ScanLine(0);
        FillGrey(Dest, p[0], p[1], p[2]);
        return;
    }
    // The horizontal pass filters into work, NewWidth x h, and the vertical pass reads work's rows
    // through the row contributors.
    TIEWorkBitmap work(NewWidth, h, 24);
    const TContributors cx = BuildContributors(w, NewWidth, Filter);
    const TContributors cy = BuildContributors(h, NewHeight, Filter);
    int32_t done = 0;
    const double total = h + NewHeight + 0.5;
    auto tick = [&] {
        ++done;
        if (Progress && Progress->OnProgress)
            Progress->OnProgress(Progress->Sender, int32_t(done * 100 / total));
    };
    for (int32_t y = 0; y < h; ++y) {
        FilterRow(Source.ScanLine(y), work.ScanLine(y), 3, cx, srTrunc);
        tick();
    }
    FilterColumns([&](int32_t r) -> const uint8_t* { return work.ScanLine(r); },
                  [&](int32_t r, const uint8_t* row) {
                      std::memcpy(Dest.ScanLine(r), row, size_t(NewWidth) * 3);
                      tick();
                  },
                  NewWidth * 3, cy, srTrunc);
}

// Resamples a 1-bit picture into a 24-bit grey Dest. Bits are read as 0 and 255, whatever the
// palette says, and the sums round half to even. Other depths go to IEResampleFiltered without
// progress.
void IEResample1Bit(const TBitmap& Source, TBitmap& Dest, int32_t NewWidth, int32_t NewHeight, uint8_t Filter)
{
    if (Source.PixelFormat() != pf1bit) {
        IEResampleFiltered(Source, Dest, NewWidth, NewHeight, Filter, nullptr);
        return;
    }
    const int32_t w = Source.Width(), h = Source.Height();
    PrepareBitmap(Dest, pf24bit, NewWidth, NewHeight);
    if (w < 1 || h < 1 || NewWidth < 1 || NewHeight < 1)
        return;
    // Filter 9 is checked after Dest is prepared, so FastResample1Bit writes into a Dest of the
    // right size and format.
    if (Filter == 9) {
        FastResample1Bit(Source, Dest, NewWidth, NewHeight);
        return;
    }
    if (IEFilterRadius(Filter) == 0)
        return;
    if (w == 1 && h == 1) {
        const uint8_t v = GetBit(Source.ScanLine(0), 0) ? 255 : 0;
        FillGrey(Dest, v, v, v);
        return;
    }
    // The intermediate rows are kept in an 8-bit mask, NewWidth x h.
    TIEMask mid;
    mid.AllocateBits(NewWidth, h, 8);
    const TContributors cx = BuildContributors(w, NewWidth, Filter);
    const TContributors cy = BuildContributors(h, NewHeight, Filter);
    std::vector<uint8_t> bytes(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        ExpandBits(Source.ScanLine(y), w, bytes.data());
        FilterRow(bytes.data(), mid.ScanLine(y), 1, cx, srHalfEven);
    }
    FilterColumns([&](int32_t r) -> const uint8_t* { return mid.ScanLine(r); },
                  [&](int32_t r, const uint8_t* row) { WriteGreyRow(Dest.ScanLine(r), row, NewWidth); }, NewWidth, cy,
                  srHalfEven);
}

// Resamples a mask into an 8-bit mask. A 1-bit mask is first expanded to bytes of 0 or 255.
// Filters 0 and 9 take the fast path, so filter 0 works here although it does nothing for bitmaps.
// An empty source, an empty target size or a zero-radius filter leaves Dest untouched.
void IEResampleMask(const TIEMask& Source, TIEMask& Dest, int32_t NewWidth, int32_t NewHeight, uint8_t Filter)
{
    const int32_t w = Source.Width(), h = Source.Height();
    if (w < 1 || h < 1 || Source.IsEmpty())
        return;
    if (Source.BitsPerPixel() != 8) { // a 1-bit mask read as bytes would run past its rows
        TIEMask bytes;
        bytes.AllocateBits(w, h, 8);
        for (int32_t y = 0; y < h; ++y)
            ExpandBits(Source.ScanLine(y), w, bytes.ScanLine(y));
        IEResampleMask(bytes, Dest, NewWidth, NewHeight, Filter);
        return;
    }
    if (Filter == 0 || Filter == 9) {
        IEFastMaskResample(Source, Dest, NewWidth, NewHeight);
        return;
    }
    CheckPixelBufferSize(NewWidth, NewHeight, "TIEMask");
    if (NewWidth < 1 || NewHeight < 1 || IEFilterRadius(Filter) == 0)
        return;
    // A one-pixel mask fills the whole target with its single value.
    if (w == 1 && h == 1) {
        const uint8_t v = Source.ScanLine(0)[0];
        Dest.AllocateBits(NewWidth, NewHeight, 8);
        Dest.Fill(v);
        return;
    }
    TIEMask mid;
    mid.AllocateBits(NewWidth, h, 8);
    const TContributors cx = BuildContributors(w, NewWidth, Filter);
    const TContributors cy = BuildContributors(h, NewHeight, Filter);
    for (int32_t y = 0; y < h; ++y)
        FilterRow(Source.ScanLine(y), mid.ScanLine(y), 1, cx, srHalfEven);
    Dest.AllocateBits(NewWidth, NewHeight, 8);
    FilterColumns([&](int32_t r) -> const uint8_t* { return mid.ScanLine(r); },
                  [&](int32_t r, const uint8_t* row) { std::memcpy(Dest.ScanLine(r), row, size_t(NewWidth)); },
                  NewWidth, cy, srHalfEven);
}

// Nearest-pixel stretch through StretchBlt in COLORONCOLOR mode, which drops or repeats rows and
// columns without blending. A 1-bit source stays 1-bit; other sources are stretched at 24 bits.
void IEStretchPlain(const TBitmap& Source, TBitmap& Dest, int32_t NewWidth, int32_t NewHeight)
{
    // The stretch reads 1-bit pixels as black and white whatever the palette says,
    // and writes a 1-bit target through a black-and-white table too.
    static const std::vector<TPaletteEntry> mono = {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
    const bool oneBit = Source.PixelFormat() == pf1bit;
    TBitmap src;
    if (oneBit) {
        CopyBitmap(Source, src);
        src.SetPaletteEntries(mono);
    } else {
        CopyBitmapTo24Bit(Source, src, nullptr);
    }
    PrepareBitmap(Dest, oneBit ? pf1bit : pf24bit, NewWidth, NewHeight, oneBit ? &mono : nullptr);
    if (src.Empty() || Dest.Empty())
        return;
    SetStretchBltMode(Dest.Canvas(), COLORONCOLOR);
    StretchBlt(Dest.Canvas(), 0, 0, NewWidth, NewHeight, src.Canvas(), 0, 0, src.Width(), src.Height(), SRCCOPY);
    // Only a non-empty source palette is put back; otherwise Dest keeps the black-and-white table.
    if (oneBit && !Source.PaletteEntries().empty())
        Dest.SetPaletteEntries(Source.PaletteEntries());
}

// ---- 1-bit shrink -----------------------------------------------------------------

namespace {

// The clipped rectangle and the block of each target column or row along one axis.
struct TShrinkAxis {
    // First[i] .. Last[i], inclusive, is the source block of target i.
    std::vector<int32_t> First, Last;
};

// Clamps A .. B to 0 .. Size - 1 and returns false when nothing is left; for example, A 12 and B
// 15 on Size 10.
bool ClipSpan(int32_t& A, int32_t& B, int32_t Size)
{
    A = std::max(A, 0);
    B = std::min(B, Size - 1);
    return A <= B;
}

// Each target c takes int(scale) pixels starting at c x scale. Example, A 0 and B 9 into 4: the
// scale of 2.5 gives blocks 0..1, 2..3, 5..6 and 7..8. When enlarging, with a scale below 1, each
// block is a single pixel; a block never ends past B.
TShrinkAxis ShrinkAxis(int32_t A, int32_t B, int32_t DestSize)
{
    TShrinkAxis axis;
    const double scale = double(int64_t(B) - A + 1) / DestSize;
    for (int32_t c = 0; c < DestSize; ++c) {
        const int32_t lo = int32_t(c * scale);
        const int32_t hi = std::max(int32_t(int32_t(scale) + c * scale - 1), lo);
        axis.First.push_back(A + lo);
        axis.Last.push_back(std::min(A + hi, B));
    }
    return axis;
}

// Rows(y) gives the top-down 1-bit row y; Out(y) the 24-bit target row y.
template <typename RowsFn, typename OutFn>
void Shrink(RowsFn Rows, OutFn Out, const TShrinkAxis& Xs, const TShrinkAxis& Ys)
{
    // Each target pixel is the share of set bits in its block, scaled to 0 .. 255 and written to
    // all three channels.
    const size_t dw = Xs.First.size();
    std::vector<int32_t> counts(dw);
    for (size_t r = 0; r < Ys.First.size(); ++r) {
        std::fill(counts.begin(), counts.end(), 0);
        for (int32_t y = Ys.First[r]; y <= Ys.Last[r]; ++y) {
            const uint8_t* row = Rows(y);
            for (size_t c = 0; c < dw; ++c)
                for (int32_t x = Xs.First[c]; x <= Xs.Last[c]; ++x)
                    counts[c] += GetBit(row, x);
        }
        const int32_t rows = Ys.Last[r] - Ys.First[r] + 1;
        uint8_t* out = Out(int32_t(r));
        for (size_t c = 0; c < dw; ++c) {
            const int32_t pixels = rows * (Xs.Last[c] - Xs.First[c] + 1);
            // The share truncates: 3 set bits out of 4 give 765 / 4 = 191.
            std::memset(out + 3 * c, 255 * counts[c] / pixels, 3);
        }
    }
}

} // namespace

// Shrinks the clipped rectangle X1, Y1 .. X2, Y2 of a 1-bit Source into Dest, which must already
// have its target size. Dest's format is set to 24 bits before the pixels are written. Nothing
// happens if either bitmap is empty, Source is not 1-bit or the rectangle misses the picture.
void IEShrink1Bit(const TBitmap& Source, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TBitmap& Dest)
{
    if (Source.Empty() || Dest.Empty() || Source.PixelFormat() != pf1bit)
        return;
    if (!ClipSpan(X1, X2, Source.Width()) || !ClipSpan(Y1, Y2, Source.Height()))
        return;
    Dest.SetPixelFormat(pf24bit);
    Shrink([&](int32_t y) { return Source.ScanLine(y); }, [&](int32_t y) { return Dest.ScanLine(y); },
           ShrinkAxis(X1, X2, Dest.Width()), ShrinkAxis(Y1, Y2, Dest.Height()));
}

// The same shrink on a raw bottom-up 1-bit buffer: row y, counted from the top, lies at Height - 1
// - y, and each row is IERowLen(Width, 1) bytes long. The result is a new bottom-up 24-bit block
// of DestWidth x DestHeight, or null for bad sizes or a rectangle entirely outside.
TIEPixelBlock IEShrink1Bit(const uint8_t* Rows, int32_t Width, int32_t Height, int32_t X1, int32_t Y1, int32_t X2,
                           int32_t Y2, int32_t DestWidth, int32_t DestHeight)
{
    if (!Rows || DestWidth < 1 || DestHeight < 1 || Width < 1 || Height < 1)
        return nullptr;
    if (!ClipSpan(X1, X2, Width) || !ClipSpan(Y1, Y2, Height))
        return nullptr;
    const int64_t srcLen = IERowLen(Width, 1), dstLen = IERowLen(DestWidth, 24);
    TIEPixelBlock block(AllocPixelBuffer(DestWidth, DestHeight, dstLen, "Shrink"));
    uint8_t* bits = block.get();
    Shrink([&](int32_t y) { return Rows + (Height - 1 - y) * srcLen; },
           [&](int32_t y) { return bits + (DestHeight - 1 - y) * dstLen; }, ShrinkAxis(X1, X2, DestWidth),
           ShrinkAxis(Y1, Y2, DestHeight));
    return block;
}

// ---- Quarter turns ----------------------------------------------------------------

namespace {

// Copies pixel Sx of Src to pixel Dx of Dst, Bits bits a pixel.
inline void CopyPixel(const uint8_t* Src, int32_t Sx, uint8_t* Dst, int32_t Dx, int32_t Bits)
{
    // 1-bit and 4-bit pixels are packed most significant first; other depths copy Bits / 8 whole
    // bytes.
    switch (Bits) {
    case 1: SetBit(Dst, Dx, GetBit(Src, Sx)); break;
    case 4: {
        const uint8_t v = (Sx & 1) ? (Src[Sx >> 1] & 0x0F) : (Src[Sx >> 1] >> 4);
        uint8_t& d = Dst[Dx >> 1];
        // The target byte's other nibble is kept.
        d = (Dx & 1) ? uint8_t((d & 0xF0) | v) : uint8_t((d & 0x0F) | (v << 4));
        break;
    }
    default: {
        const int32_t n = Bits / 8;
        std::memcpy(Dst + int64_t(Dx) * n, Src + int64_t(Sx) * n, size_t(n));
    }
    }
}

enum TTurn : uint8_t { tuClockwise, tuCounterClockwise };

// Turns Source a quarter into Dest, which gets Source's format and palette with its sides swapped.
// Turning a bitmap onto itself goes through a copy, since Dest is resized before Source is read.
// Example, clockwise on 3 x 2: target row 0 is source column 0 read from bottom to top.
void QuarterTurn(const TBitmap& Source, TBitmap& Dest, TTurn Turn)
{
    if (&Source == &Dest) {
        TBitmap copy;
        CopyBitmap(Source, copy);
        QuarterTurn(copy, Dest, Turn);
        return;
    }
    const int32_t w = Source.Width(), h = Source.Height(), bits = Source.BitsPerPixel();
    PrepareBitmap(Dest, Source.PixelFormat(), h, w, &Source.PaletteEntries());
    // Row pointers are fetched once rather than for each pixel.
    std::vector<const uint8_t*> rows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        rows[size_t(y)] = Source.ScanLine(y);
    // Target row dy is a source column read downwards (clockwise: x = dy, y = H - 1 - dx)
    // or upwards (counter-clockwise: x = W - 1 - dy, y = dx).
    for (int32_t dy = 0; dy < w; ++dy) {
        uint8_t* out = Dest.ScanLine(dy);
        const int32_t sx = Turn == tuClockwise ? dy : w - 1 - dy;
        for (int32_t dx = 0; dx < h; ++dx)
            CopyPixel(rows[size_t(Turn == tuClockwise ? h - 1 - dx : dx)], sx, out, dx, bits);
    }
}

} // namespace

void Rotate90Right(const TBitmap& Source, TBitmap& Dest) { QuarterTurn(Source, Dest, tuClockwise); }
void Rotate90Left(const TBitmap& Source, TBitmap& Dest) { QuarterTurn(Source, Dest, tuCounterClockwise); }

// ---- Rotation by shears -----------------------------------------------------------

namespace {

// A line of 24-bit pixels, Step bytes from one pixel to the next (rows or columns).
struct TPixelLine {
    uint8_t* First;
    // Step may be negative, as ColumnLine makes it.
    ptrdiff_t Step;
    int32_t Count;
    uint8_t* At(int32_t I) const { return First + I * Step; }
};

// Moves Src by Shift pixels into Dst, which is background wherever nothing lands.
// With antialiasing the fraction f (12 bits, negative when the shift was rounded up)
// blends each pixel with the one before it.
void ShearLine(const TPixelLine& Src, const TPixelLine& Dst, double Shift, TIERotateQuality Quality, TRGB Bg)
{
    // Example: a shift of 3.25 rounds to 3 with f = 1024, so source pixel i lands at i + 3 as 3/4
    // of itself and 1/4 of pixel i - 1. A shift of 3.5 rounds half-even to 4 and gives f = -2048.
    const double whole = std::nearbyint(Shift);
    const int32_t s = int32_t(whole);
    const uint8_t bg[3] = {Bg.b, Bg.g, Bg.r};
    for (int32_t i = 0; i < Dst.Count; ++i)
        std::memcpy(Dst.At(i), bg, 3);
    // Only source pixels that land inside Dst are written; the rest fall off either end.
    const int32_t from = std::max(0, -s), to = std::min(Src.Count, Dst.Count - s);
    if (Quality == rqPlain) {
        for (int32_t i = from; i < to; ++i)
            std::memcpy(Dst.At(i + s), Src.At(i), 3);
        return;
    }
    const int32_t f = int32_t((Shift - whole) * 4096);
    auto blend = [f](const uint8_t* prev, const uint8_t* cur, uint8_t* out) {
        for (int c = 0; c < 3; ++c) // half to even on top of the + 2048, kept as it always was
            out[c] = uint8_t(ClampByte(int32_t(std::nearbyint((prev[c] * f + cur[c] * (4096 - f) + 2048) / 4096.0))));
    };
    // Pixel 0 blends with the background in place of a pixel before it.
    for (int32_t i = from; i < to; ++i)
        blend(i == 0 ? bg : Src.At(i - 1), Src.At(i), Dst.At(i + s));
    const int32_t end = Src.Count + s;
    // When the shift was rounded down, the last source pixel spills into the one target after the
    // run, blended with the background, if that target is inside Dst.
    if (f > 0 && end >= 0 && end < Dst.Count)
        blend(Src.At(Src.Count - 1), bg, Dst.At(end));
}

TPixelLine RowLine(TIEWorkBitmap& B, int32_t Y) { return TPixelLine{B.ScanLine(Y), 3, B.Width()}; }
TPixelLine ColumnLine(TIEWorkBitmap& B, int32_t X)
{
    // Work rows are stored bottom-up: the next row down is one row length lower.
    return TPixelLine{B.ScanLine(0) + 3 * X, -ptrdiff_t(B.RowLen()), B.Height()};
}

struct TShearPlan {
    double XShear, YShear;
    // W1 is the width after the first shear, YJunk the rows trimmed off each end of the second, H2
    // the height after it, X2Junk the columns trimmed off each side of the third, and W3 the final
    // width.
    int32_t W1, YJunk, H2, X2Junk, W3;
};

// Sizes for a rotation by three shears: x by tan(a / 2), y by sin(a), then x again. Worked
// example, 100 x 50 at 30 degrees: XShear is 0.268, YShear 0.5, W1 = 114, YJunk 7, H2 108 and then
// 94, X2Junk 14, and W3 = round(94 x 0.268 + 115 - 28) = 112. The result is 112 x 94, close to the
// rotated picture's bounding box.
TShearPlan PlanShears(int32_t W, int32_t H, double A)
{
    TShearPlan p{};
    const double r = Pi * A / 180;
    p.XShear = std::fabs(std::tan(r / 2));
    p.YShear = std::fabs(std::sin(r));
    p.W1 = int32_t(std::nearbyint(H * p.XShear + W + 1));
    p.YJunk = int32_t(std::nearbyint((p.W1 - W) * p.YShear));
    p.H2 = int32_t(std::nearbyint(p.W1 * p.YShear + H + 1));
    p.X2Junk = int32_t(std::nearbyint((p.H2 - H - p.YJunk) * p.XShear));
    p.H2 -= 2 * p.YJunk;
    p.W3 = int32_t(std::nearbyint(p.H2 * p.XShear + p.W1 + 1 - 2 * p.X2Junk));
    p.H2 = std::max(p.H2, 1);
    p.W3 = std::max(p.W3, 1);
    return p;
}

// Rotates a 24-bit Bitmap in place by A degrees, with A within -45 .. 45. Rows are sheared into
// pass1 (W1 x h), its columns into pass2 (W1 x H2), and pass2's rows back into Bitmap, which is
// now W3 x H2. The sign of A decides which end of each line moves furthest; progress counts h + W1
// + H2 lines.
void ShearRotate(TBitmap& Bitmap, double A, TIERotateQuality Quality, TRGB Bg, TProgressRec* Progress)
{
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    const TShearPlan p = PlanShears(w, h, A);
    const bool positive = A > 0;
    int32_t done = 0;
    const double total = h + p.W1 + p.H2 + 0.5;
    auto tick = [&] {
        ++done;
        if (Progress && Progress->OnProgress)
            Progress->OnProgress(Progress->Sender, int32_t(done * 100 / total));
    };
    TIEWorkBitmap pass1(p.W1, h, 24);
    for (int32_t y = 0; y < h; ++y) {
        const TPixelLine src{Bitmap.ScanLine(y), 3, w};
        // Row y moves right by y x XShear for positive angles, and by (h - y) x XShear otherwise.
        ShearLine(src, RowLine(pass1, y), (positive ? y : h - y) * p.XShear, Quality, Bg);
        tick();
    }
    TIEWorkBitmap pass2(p.W1, p.H2, 24);
    for (int32_t x = 0; x < p.W1; ++x) {
        // Column x moves by its distance from one side times YShear, less the YJunk rows trimmed
        // at the top.
        const double shift = (positive ? p.W1 - x : x) * p.YShear - p.YJunk;
        ShearLine(ColumnLine(pass1, x), ColumnLine(pass2, x), shift, Quality, Bg);
        tick();
    }
    // Bitmap is resized only now, after pass1 has read all its rows.
    PrepareBitmap(Bitmap, pf24bit, p.W3, p.H2);
    for (int32_t y = 0; y < p.H2; ++y) {
        const TPixelLine dst{Bitmap.ScanLine(y), 3, p.W3};
        ShearLine(RowLine(pass2, y), dst, (positive ? y : p.H2 - y) * p.XShear - p.X2Junk, Quality, Bg);
        tick();
    }
}

// Angles beyond 1e12 degrees are brought into range first, so that Trunc(Angle x 1000)
// fits 64 bits; ordinary angles are untouched.
double ReduceHugeAngle(double Angle) { return std::fabs(Angle) > 1e12 ? std::fmod(Angle, 360.0) : Angle; }

} // namespace

void IERotate24(TBitmap& Bitmap, double Angle, TIERotateQuality Quality, TRGB Background, TProgressRec* Progress)
{
    if (!std::isfinite(Angle) || Bitmap.Empty())
        return;
    // Any other depth is replaced in place by its 24-bit form before turning.
    if (Bitmap.PixelFormat() != pf24bit) {
        TBitmap rgb;
        CopyBitmapTo24Bit(Bitmap, rgb, nullptr);
        CopyBitmap(rgb, Bitmap);
    }
    // The angle is cut to thousandths of a degree and reduced modulo 360, keeping its sign:
    // 100.0004 becomes 100, and -200 stays -200. Quarter turns then bring it into -45 .. 45: 100
    // takes one left turn to reach 10, and -200 two right turns to reach -20. So positive angles
    // turn counter-clockwise, and multiples of 90 need no shear.
    double a = double(int64_t(ReduceHugeAngle(Angle) * 1000) % 360000) / 1000;
    while (a > 45) {
        a -= 90;
        TBitmap turned;
        Rotate90Left(Bitmap, turned);
        CopyBitmap(turned, Bitmap);
    }
    while (a < -45) {
        a += 90;
        TBitmap turned;
        Rotate90Right(Bitmap, turned);
        CopyBitmap(turned, Bitmap);
    }
    if (a != 0)
        ShearRotate(Bitmap, a, Quality, Background, Progress);
}

// Rotates a 1-bit picture by Angle degrees to the nearest pixel, by mapping each target pixel back
// into the source. Pixels that fall outside take BackgroundBit, and the palette is kept. Other
// depths, an empty picture or a non-finite angle are left alone.
void IERotate1Bit(TBitmap& Bitmap, double Angle, bool BackgroundBit)
{
    if (!std::isfinite(Angle) || Bitmap.Empty() || Bitmap.PixelFormat() != pf1bit)
        return;
    const double r = -ReduceHugeAngle(Angle) * Pi / 180;
    // Cosine and sine are truncated to four decimals, so 90 degrees gives exactly 0 and 1.
    // Example, 10 x 4 at 90 degrees: c is 0 and s is -1, so the target is 4 x 10.
    const double c = std::trunc(std::cos(r) * 10000) / 10000, s = std::trunc(std::sin(r) * 10000) / 10000;
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    const int32_t nw = int32_t(std::fabs(h * s) + std::fabs(w * c));
    const int32_t nh = int32_t(std::fabs(h * c) + std::fabs(w * s));
    TBitmap out;
    PrepareBitmap(out, pf1bit, nw, nh, &Bitmap.PaletteEntries());
    const double tcx = nw / 2.0 - 0.5, tcy = nh / 2.0 - 0.5, scx = w / 2.0 - 0.5, scy = h / 2.0 - 0.5;
    for (int32_t y = 0; y < nh; ++y) {
        uint8_t* row = out.ScanLine(y);
        const double dy = y - tcy;
        for (int32_t x = 0; x < nw; ++x) {
            const double dx = x - tcx;
            // Each coordinate is the target pixel's offset from the target centre, turned back,
            // added to the source centre and truncated.
            const int32_t sx = int32_t(dx * c + dy * s + scx), sy = int32_t(-dx * s + dy * c + scy);
            const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
            SetBit(row, x, inside ? GetBit(Bitmap.ScanLine(sy), sx) : BackgroundBit);
        }
    }
    CopyBitmap(out, Bitmap);
}

// ---- Flips ------------------------------------------------------------------------

void IEEnsure1Or24Bit(TBitmap& Bitmap)
{
    // 1-bit and 24-bit pictures stay as they are; any other depth is replaced by its 24-bit form.
    if (Bitmap.PixelFormat() == pf1bit || Bitmap.PixelFormat() == pf24bit)
        return;
    TBitmap rgb;
    CopyBitmapTo24Bit(Bitmap, rgb, nullptr);
    CopyBitmap(rgb, Bitmap);
}

// Mirrors Bitmap in place. A vertical flip swaps whole rows top to bottom, with the middle row of
// an odd height staying put; a horizontal flip mirrors each row. Depths other than 1 and 24 bits
// are turned to 24 bits first, whichever the direction.
void IEFlip(TBitmap& Bitmap, TFlipDirection Direction)
{
    if (Bitmap.Empty())
        return;
    IEEnsure1Or24Bit(Bitmap);
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    if (Direction == fdVertical) {
        const size_t len = size_t(Bitmap.BytesPerScanLine());
        std::vector<uint8_t> tmp(len);
        for (int32_t y = 0; y < h / 2; ++y) {
            uint8_t* a = Bitmap.ScanLine(y);
            uint8_t* b = Bitmap.ScanLine(h - 1 - y);
            std::memcpy(tmp.data(), a, len);
            std::memcpy(a, b, len);
            std::memcpy(b, tmp.data(), len);
        }
        return;
    }
    const bool oneBit = Bitmap.PixelFormat() == pf1bit;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = Bitmap.ScanLine(y);
        for (int32_t x = 0; x < w / 2; ++x) {
            const int32_t m = w - 1 - x; // mirrored within the width, not the padded row
            if (oneBit) {
                // 1-bit pixels swap bit by bit, while 24-bit ones swap byte by byte for each
                // channel.
                const bool v = GetBit(row, x);
                SetBit(row, x, GetBit(row, m));
                SetBit(row, m, v);
            } else {
                for (int c = 0; c < 3; ++c)
                    IESwap(row[3 * x + c], row[3 * m + c]);
            }
        }
    }
}

} // namespace kv
