/*
 * Exchanges bytes one and three of each three-byte pixel, choosing once between the plain loop and
 * the byte-shuffle form.
 */
#include "imaging/SwapRgb24.h"

#include "platform/CpuFeatures.h"

namespace kv {

void SwapRgb24RowPlain(const uint8_t* Src, int32_t Count, uint8_t* Dst)
{
    for (int32_t x = 0; x < Count; ++x, Src += 3, Dst += 3) {
        const uint8_t first = Src[0];
        Dst[0] = Src[2];
        Dst[1] = Src[1];
        Dst[2] = first;
    }
}

TSwapRgb24Row SwapRgb24Row()
{
    // Initialised on the first call only, so every later call returns the same choice without
    // testing the processor again.
    static const TSwapRgb24Row chosen = [] {
        if (SimdAllowed(TSimdLevel::Ssse3) && Ssse3SwapRgb24Row() != nullptr)
            return Ssse3SwapRgb24Row();
        return &SwapRgb24RowPlain;
    }();
    return chosen;
}

} // namespace kv
