#include "fx/ToneFilters.h"

#include "fx/BackFill.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv {

namespace {

constexpr int32_t Bpp = 3; // bytes per pixel of a 24-bit row

// (V * K + 32767) shr 16 for V < 65536, with K split into 16-bit halves: V * KHigh,
// plus the high half of V * KLow, plus one when the low half and the 32767 carry over.
// Everything fits 16-bit lanes, so the compiler runs eight channels at once.
struct TSplitFactor {
    uint16_t High, Low;
};

inline TSplitFactor Split(int32_t K) { return {uint16_t(K >> 16), uint16_t(K & 0xFFFF)}; }

inline int16_t ScaledRound(uint16_t V, TSplitFactor K)
{
    const uint32_t Product = uint32_t(V) * K.Low;
    const uint16_t High = uint16_t(Product >> 16), Low = uint16_t(Product);
    return int16_t(V * K.High + High + (Low > 32768 ? 1 : 0));
}

// One inner row of the sharpen: centre * A16 and the five-pixel sum * F16, each rounded
// to whole units before the difference is clamped.
void SharpenRow(const uint8_t* __restrict Up, const uint8_t* __restrict Mid, const uint8_t* __restrict Down,
                uint8_t* __restrict Out, int32_t Bytes, TSplitFactor A16, TSplitFactor F16)
{
    std::memcpy(Out, Mid, Bpp);
    std::memcpy(Out + Bytes - Bpp, Mid + Bytes - Bpp, Bpp);
    for (int32_t I = Bpp; I < Bytes - Bpp; ++I) {
        const uint16_t C = Mid[I];
        const uint16_t S = uint16_t(C + Mid[I - Bpp] + Mid[I + Bpp] + Up[I] + Down[I]);
        const int16_t V = int16_t(ScaledRound(C, A16) - ScaledRound(S, F16));
        Out[I] = uint8_t(V < 0 ? 0 : V > 255 ? 255 : V);
    }
}

// The near index steps back by D and the far one on by D, each staying on I itself
// where that would leave the bitmap. Every pixel then weighs exactly 1 over all the
// pixels that read it, so a pass keeps the picture's mean.
inline int32_t NearIndex(int32_t I, int32_t D) { return I - D >= 0 ? I - D : I; }
inline int32_t FarIndex(int32_t I, int32_t D, int32_t N) { return I + D < N ? I + D : I; }

// The blur carries each channel with 6 fraction bits between passes: four values below
// 255 * 64 + 1 add up below 65536, so a row runs in 16-bit lanes, and the rounding of
// each pass costs at most 1/128 of a level where whole levels would lose up to half a
// level a pass. The first pass reads the bytes themselves (their four shifted levels
// would add up to 64 times their sum, whose quarter is 16 times it, exactly) and the
// last writes whole levels, so a single pass is (sum + 2) shr 2 of the bytes.
constexpr int32_t FractionBits = 6;
using TLevel = uint16_t;

struct TLevelsFromBytes {
    TLevel operator()(uint16_t Sum) const { return TLevel(Sum << (FractionBits - 2)); }
};
struct TLevelsFromLevels {
    TLevel operator()(uint16_t Sum) const { return TLevel(uint16_t(Sum + 2) >> 2); }
};
struct TBytesFromLevels {
    uint8_t operator()(uint16_t Sum) const
    {
        const uint16_t Mean = uint16_t(uint16_t(Sum + 2) >> 2);
        return uint8_t(uint16_t(Mean + (1 << (FractionBits - 1))) >> FractionBits);
    }
};
struct TBytesFromBytes {
    uint8_t operator()(uint16_t Sum) const { return uint8_t(uint16_t(Sum + 2) >> 2); }
};

// One row of one pass: Out from the previous pass's rows Up and Down, each channel the
// Finish of the sum of its four diagonal partners.
template <typename TIn, typename TOut, typename TFinish>
void BlurRow(const TIn* __restrict Up, const TIn* __restrict Down, TOut* __restrict Out, int32_t W, int32_t D,
             TFinish Finish)
{
    const auto Edge = [&](int32_t X) {
        const int32_t L = NearIndex(X, D) * Bpp, R = FarIndex(X, D, W) * Bpp;
        for (int32_t Ch = 0; Ch < Bpp; ++Ch)
            Out[X * Bpp + Ch] = Finish(uint16_t(Up[L + Ch] + Down[L + Ch] + Up[R + Ch] + Down[R + Ch]));
    };
    const int32_t InnerFrom = std::min(D, W), InnerTo = std::max(W - D, InnerFrom);
    for (int32_t X = 0; X < InnerFrom; ++X)
        Edge(X);
    const int32_t Shift = D * Bpp;
    for (int32_t I = InnerFrom * Bpp; I < InnerTo * Bpp; ++I)
        Out[I] = Finish(uint16_t(Up[I - Shift] + Down[I - Shift] + Up[I + Shift] + Down[I + Shift]));
    for (int32_t X = InnerTo; X < W; ++X)
        Edge(X);
}

// One pass in place. Row Y reads the rows D above and below as they were, so the
// original of each row is kept until the row D below it is made: D + 1 rows, or the
// one row itself when no row has a partner D away.
void BlurOnce(TBitmap& Bitmap, int32_t W, int32_t H, int32_t D)
{
    const size_t RowLen = size_t(W) * Bpp;
    const int32_t Ring = D < H ? D + 1 : 1;
    std::vector<uint8_t> Kept(size_t(Ring) * RowLen);
    const auto Original = [&](int32_t Y) { return Kept.data() + size_t(Y % Ring) * RowLen; };
    for (int32_t Y = 0; Y < H; ++Y) {
        uint8_t* Row = Bitmap.ScanLine(Y);
        std::memcpy(Original(Y), Row, RowLen);
        const int32_t Far = FarIndex(Y, D, H);
        const uint8_t* Down = Far == Y ? Original(Y) : Bitmap.ScanLine(Far);
        BlurRow(Original(NearIndex(Y, D)), Down, Row, W, D, TBytesFromBytes{});
    }
}

// Passes (two or more) of the blur in one sweep down the picture: pass P makes row
// Step - P * D at each step, when the pass before has just made the row D below it and
// made the row D above it 2 * D steps earlier, so each pass between the first and the
// last keeps only its last 2 * D + 1 rows. The first pass reads the bitmap's own rows
// and the last writes whole levels back into rows no pass reads again: a row is last
// read by the first pass D steps after it was made there, and the last pass makes it
// (Passes - 1) * D steps after that, later in the same step at the earliest.
void BlurSweep(TBitmap& Bitmap, int32_t W, int32_t H, int32_t D, int32_t Passes)
{
    const size_t RowLen = size_t(W) * Bpp;
    const int32_t Ring = std::min(2 * D + 1, H);
    std::vector<TLevel> Rings(size_t(Passes - 1) * size_t(Ring) * RowLen);
    const auto Kept = [&](int32_t P, int32_t Y) {
        return Rings.data() + (size_t(P) * size_t(Ring) + size_t(Y % Ring)) * RowLen;
    };
    const int32_t Last = Passes - 1;
    for (int32_t Step = 0; Step < H + Last * D; ++Step) {
        if (Step < H)
            BlurRow(Bitmap.ScanLine(NearIndex(Step, D)), Bitmap.ScanLine(FarIndex(Step, D, H)), Kept(0, Step), W, D,
                    TLevelsFromBytes{});
        for (int32_t P = 1; P < Last; ++P) {
            const int32_t Y = Step - P * D;
            if (Y >= 0 && Y < H)
                BlurRow(Kept(P - 1, NearIndex(Y, D)), Kept(P - 1, FarIndex(Y, D, H)), Kept(P, Y), W, D,
                        TLevelsFromLevels{});
        }
        const int32_t Y = Step - Last * D;
        if (Y >= 0 && Y < H)
            BlurRow(Kept(Last - 1, NearIndex(Y, D)), Kept(Last - 1, FarIndex(Y, D, H)), Bitmap.ScanLine(Y), W, D,
                    TBytesFromLevels{});
    }
}

// Passes of the blur on a 24-bit bitmap, through the levels with fraction bits.
void BlurBitmap(TBitmap& Bitmap, int32_t D, int32_t Passes)
{
    Bitmap.SetPixelFormat(pf24bit);
    const int32_t W = Bitmap.Width(), H = Bitmap.Height();
    if (Passes == 1)
        BlurOnce(Bitmap, W, H, D);
    else
        BlurSweep(Bitmap, W, H, D, Passes);
}

} // namespace

void Convolve3x3(TBitmap& Src, TBitmap& Dst, float Alpha)
{
    Assert(Src.Width() >= 3 && Src.Height() >= 3, "Bitmap must be at least 3x3");
    Assert(Alpha > 1 && Alpha < 6, "Alpha must be >1 and <6");
    // The factor is kept in single precision before it is scaled, as the rounding of
    // F16 depends on it (0.2 as a float gives 13107, not 13108).
    const float F = float((static_cast<long double>(Alpha) - 1) / 5);
    const int32_t F16 = int32_t(RoundHalfEven(static_cast<long double>(F) * 65536));
    const int32_t A16 = int32_t(RoundHalfEven(static_cast<long double>(Alpha) * 65536));
    Src.SetPixelFormat(pf24bit);
    Dst.SetPixelFormat(pf24bit);
    Dst.SetSize(Src.Width(), Src.Height());
    const int32_t W = Src.Width(), H = Src.Height(), Bytes = W * Bpp;
    std::memcpy(Dst.ScanLine(0), Src.ScanLine(0), size_t(Bytes));
    std::memcpy(Dst.ScanLine(H - 1), Src.ScanLine(H - 1), size_t(Bytes));
    for (int32_t Y = 1; Y < H - 1; ++Y)
        SharpenRow(Src.ScanLine(Y - 1), Src.ScanLine(Y), Src.ScanLine(Y + 1), Dst.ScanLine(Y), Bytes, Split(A16),
                   Split(F16));
}

void DiagonalBlur(TBitmap& Bitmap, int32_t Distance)
{
    if (Distance <= 0 || Bitmap.Empty())
        return;
    BlurBitmap(Bitmap, Distance, 1);
}

void RepeatBlur(TBitmap& Bitmap, int32_t Count)
{
    const int32_t Passes = Count + 1;
    if (Passes <= 0 || Bitmap.Empty())
        return;
    BlurBitmap(Bitmap, 3, Passes);
}

uint8_t GrayLevelExact(uint8_t Red, uint8_t Green, uint8_t Blue)
{
    const long double V = 0.3L * Red + 0.59L * Green + 0.11L * Blue;
    return uint8_t(RoundHalfEven(V));
}

uint8_t GrayLevel(uint8_t Red, uint8_t Green, uint8_t Blue)
{
    // 1000 v + 500, exactly. Away from a half, v lies at least 0.001 from the rounding
    // edge, far beyond the extended formula's error, so both round alike; at an exact
    // half the extended result may land either side and only the formula decides.
    const int32_t Scaled = 300 * Red + 590 * Green + 110 * Blue + 500;
    const int32_t Level = Scaled / 1000;
    if (Scaled - Level * 1000 == 0)
        return GrayLevelExact(Red, Green, Blue);
    return uint8_t(Level);
}

void GrayScale(TBitmap& Bitmap)
{
    Bitmap.SetPixelFormat(pf24bit);
    for (int32_t Y = 0; Y < Bitmap.Height(); ++Y) {
        uint8_t* P = Bitmap.ScanLine(Y);
        for (int32_t X = 0; X < Bitmap.Width(); ++X, P += Bpp)
            P[0] = P[1] = P[2] = GrayLevel(P[2], P[1], P[0]);
    }
}

} // namespace kv
