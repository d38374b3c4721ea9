/*
 * Defines the plain resampler kernels, which fix the pixels every vector set must reproduce,
 * builds LinearNear's table for LinearRow, and picks the active set once. Each plain kernel works
 * one pixel at a time, and every two-pixel mix is Expand, MixLanes and Pack. ResampleKernels makes
 * its choice on the first call, through a function-local static, and keeps it for the rest of the
 * process. It takes the widest set that is both built and allowed, and falls back to the plain set
 * whenever the blend routines run plain.
 */
#include "raster/Raster32_Resample.h"

#include "platform/CpuFeatures.h"
#include "raster/Raster32_Blend.h"
#include "raster/Raster32_MixLanes.h"

#include <algorithm>

namespace kv {

namespace {

using namespace lanes;

void ScalarLinearVert(const TColor32* R0, const TColor32* R1, int32_t Count, uint32_t Wy, TColor32* Out)
{
    for (int32_t i = 0; i < Count; ++i)
        Out[i] = Pack(MixLanes(Expand(R0[i]), Expand(R1[i]), Wy));
}

void ScalarLinearHorz(const TColor32* Vert, const int32_t* X0, const uint8_t* Wx, int32_t Count, TColor32* Out)
{
    for (int32_t i = 0; i < Count; ++i)
        Out[i] = Pack(MixLanes(Expand(Vert[X0[i]]), Expand(Vert[X0[i] + 1]), Wx[i]));
}

void ScalarLinearHorzRun(const TColor32* Vert, const uint8_t* Wx, int32_t Count, TColor32* Out)
{
    for (int32_t i = 0; i < Count; ++i)
        Out[i] = Pack(MixLanes(Expand(Vert[i]), Expand(Vert[i + 1]), Wx[i]));
}

void ScalarLinearRow(const TColor32* R0, const TColor32* R1, uint32_t Wy, const int32_t* X0, const uint8_t* Wx,
                     const uint8_t* /*Near*/, int32_t Count, TColor32* Out)
{
    for (int32_t i = 0; i < Count; ++i) {
        const int32_t x = X0[i];
        const uint64_t left = MixLanes(Expand(R0[x]), Expand(R1[x]), Wy);
        const uint64_t right = MixLanes(Expand(R0[x + 1]), Expand(R1[x + 1]), Wy);
        Out[i] = Pack(MixLanes(left, right, Wx[i]));
    }
}

// Ax and Ay carry four fraction bits more than 24.8, so shifting them right by 4 gives 24.8. From
// that, shr 8 is the pixel and and 255 is the fraction. The left or top pixel gets weight 255
// minus the fraction: fraction 64 gives 191 against 65, and fraction 0 gives 255 against 1.
void ScalarBilinearAffine(const TColor32* Bits, int32_t Stride, int64_t Ax, int64_t Ay, int64_t StepX, int64_t StepY,
                          int32_t Count, TColor32* Out)
{
    for (int32_t i = 0; i < Count; ++i, Ax += StepX, Ay += StepY) {
        const int64_t fx = Ax >> 4, fy = Ay >> 4;
        const TColor32* r = Bits + (fy >> 8) * Stride + (fx >> 8);
        const uint32_t wx = 255 - uint32_t(fx & 255), wy = 255 - uint32_t(fy & 255);
        const uint64_t top = MixLanes(Expand(r[0]), Expand(r[1]), wx);
        const uint64_t bottom = MixLanes(Expand(r[Stride]), Expand(r[Stride + 1]), wx);
        Out[i] = Pack(MixLanes(top, bottom, wy));
    }
}

void ScalarNearestRow(const TColor32* Row, int32_t /*RowWidth*/, const int32_t* X, int32_t Count, TColor32* Out,
                      TRowStore /*Store*/)
{
    for (int32_t i = 0; i < Count; ++i)
        Out[i] = Row[X[i]];
}

void ScalarNearestHalfRow(const TColor32* Row, int32_t Count, TColor32* Out, TRowStore /*Store*/)
{
    for (int32_t i = 0; i < Count; ++i)
        Out[i] = Row[2 * i];
}

// The initialiser is positional, so it must follow the field order of TResampleKernels. The false
// is LinearRowShrinks. The three nulls make callers fall back to the separate passes for TentHorz,
// TentVert and LinearVertRun.
const TResampleKernels Scalar{
    ScalarLinearVert, ScalarLinearHorz,     ScalarLinearHorzRun, ScalarLinearRow,    false,   ScalarBilinearAffine,
    ScalarNearestRow, ScalarNearestHalfRow, ScalarFilteredHorz,  ScalarFilteredVert, nullptr, nullptr,
    nullptr};

} // namespace

void ScalarFilteredVert(const uint8_t* Row, uint32_t Weight, int32_t Lanes, bool First, uint32_t* Sums)
{
    // First overwrites the sums, so callers need no separate clearing pass before the first row.
    if (First)
        for (int32_t j = 0; j < Lanes; ++j)
            Sums[j] = uint32_t(Row[j]) * Weight;
    else
        for (int32_t j = 0; j < Lanes; ++j)
            Sums[j] += uint32_t(Row[j]) * Weight;
}

void ScalarFilteredHorz(const uint32_t* Vert, const int32_t* At, const uint32_t* Weight, int32_t Taps, int32_t Count,
                        TColor32* Out)
{
    // The weights are 16.16, so a weight sum of 1.0 gives a full channel at 0xFF0000. Anything
    // above that is capped at 255: a sum of 0x1000000 yields 255 instead of wrapping to 0.
    auto channel = [](uint32_t Sum) { return std::min<uint32_t>(Sum, 0xFF0000u) >> 16; };
    for (int32_t i = 0; i < Count; ++i, At += Taps, Weight += Taps) {
        uint32_t b = 0, g = 0, r = 0, a = 0;
        for (int32_t t = 0; t < Taps; ++t) {
            // The four lanes of a column run blue, green, red, alpha, and they are repacked into
            // ARGB order below.
            const uint32_t* c = Vert + At[t];
            b += c[0] * Weight[t];
            g += c[1] * Weight[t];
            r += c[2] * Weight[t];
            a += c[3] * Weight[t];
        }
        Out[i] = (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }
}

const TResampleKernels& ScalarResampleKernels() { return Scalar; }

std::vector<uint8_t> LinearNear(const int32_t* X0, int32_t Count, int32_t RowWidth)
{
    // There is one 8-byte entry per whole group of four, and a trailing partial group gets none:
    // Count 10 gives 16 bytes. Prefilling with NoNear leaves rejected groups marked.
    std::vector<uint8_t> near(size_t(std::max(Count, 0) / 4) * 8, NoNear);
    for (int32_t g = 0; g + 4 <= Count; g += 4) {
        const int64_t base = X0[g];
        // All eight pixels loaded from base must lie inside the row. Each pixel's left column must
        // be at least base, and its right column at most base + 7.
        bool fits = base >= 0 && base + 8 <= RowWidth;
        for (int32_t j = 0; j < 4 && fits; ++j)
            fits = X0[g + j] >= base && int64_t(X0[g + j]) + 1 - base < 8;
        if (!fits)
            continue;
        for (int32_t j = 0; j < 4; ++j) {
            // The group starting at pixel g begins at byte 2g. For X0 = 5, 6, 8, 9 the bytes are
            // 0,1, 1,2, 3,4, 4,5.
            near[size_t(g) * 2 + size_t(j) * 2] = uint8_t(X0[g + j] - base);
            near[size_t(g) * 2 + size_t(j) * 2 + 1] = uint8_t(X0[g + j] + 1 - base);
        }
    }
    return near;
}

const TResampleKernels& ResampleKernels()
{
    static const TResampleKernels* chosen = [] {
        if (!MmxActive()) // the blend's choice: kernels and blends go plain together
            return &Scalar;
        if (SimdAllowed(TSimdLevel::Avx512) && Avx512ResampleKernels() != nullptr)
            return Avx512ResampleKernels();
        if (SimdAllowed(TSimdLevel::Avx2) && Avx2ResampleKernels() != nullptr)
            return Avx2ResampleKernels();
        if (SimdAllowed(TSimdLevel::Sse2) && Sse2ResampleKernels() != nullptr)
            return Sse2ResampleKernels();
        return &Scalar;
    }();
    return *chosen;
}

} // namespace kv
