// The exchange with byte shuffles: each 16-byte load gives five whole pixels.
#include "imaging/SwapRgb24.h"

#include <cstddef>

#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

namespace kv {

#ifdef __SSSE3__

namespace {

void Ssse3Swap(const uint8_t* Src, int32_t Count, uint8_t* Dst)
{
    // Fifteen bytes turned, the sixteenth stored as it was read: the next store, one
    // pixel group on, overwrites it with its right value.
    const __m128i turn = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const auto five = [&](ptrdiff_t At) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + At));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + At), _mm_shuffle_epi8(v, turn));
    };
    // Each group reads and writes one byte past its fifteen, so the loops stop while
    // that byte still lies inside the row; the plain loop does the last pixels.
    int32_t x = 0;
    for (; x + 21 <= Count; x += 20) {
        const ptrdiff_t at = ptrdiff_t(3) * x;
        five(at);
        five(at + 15);
        five(at + 30);
        five(at + 45);
    }
    for (; x + 6 <= Count; x += 5)
        five(ptrdiff_t(3) * x);
    SwapRgb24RowPlain(Src + ptrdiff_t(3) * x, Count - x, Dst + ptrdiff_t(3) * x);
}

} // namespace

TSwapRgb24Row Ssse3SwapRgb24Row() { return &Ssse3Swap; }

#else

TSwapRgb24Row Ssse3SwapRgb24Row() { return nullptr; }

#endif

} // namespace kv
