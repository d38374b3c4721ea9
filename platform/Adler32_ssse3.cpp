// Sixteen bytes a step: their plain sum into the first half of the checksum, and their
// sum weighted 16..1 (the later a byte, the fewer times it is added) into the second,
// which also takes sixteen times the first half as it stood before the step.
#include "platform/Adler32.h"

#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

namespace kv {

#ifdef __SSSE3__

namespace {

constexpr uint32_t Base = 65521;
// A whole number of steps whose sums cannot pass 32 bits before they are reduced.
constexpr size_t StepsBeforeReducing = 5552 / 16;

uint32_t SumLanes(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}

uint32_t Ssse3Adler32(uint32_t Adler, const uint8_t* Data, size_t Bytes)
{
    uint32_t a = Adler & 0xFFFF, b = Adler >> 16;
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (Bytes >= 16) {
        size_t steps = Bytes / 16;
        if (steps > StepsBeforeReducing)
            steps = StepsBeforeReducing;
        Bytes -= steps * 16;
        __m128i va = _mm_cvtsi32_si128(int32_t(a));
        __m128i vb = _mm_cvtsi32_si128(int32_t(b));
        __m128i vaBefore = zero; // the first half summed over every step's start
        for (size_t i = 0; i < steps; ++i, Data += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data));
            vaBefore = _mm_add_epi32(vaBefore, va);
            va = _mm_add_epi32(va, _mm_sad_epu8(v, zero));
            vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_maddubs_epi16(v, weights), ones));
        }
        vb = _mm_add_epi32(vb, _mm_slli_epi32(vaBefore, 4));
        a = SumLanes(va) % Base;
        b = SumLanes(vb) % Base;
    }
    for (size_t i = 0; i < Bytes; ++i) {
        a += Data[i];
        b += a;
    }
    return ((b % Base) << 16) | (a % Base);
}

} // namespace

TAdler32Update Ssse3Adler32Update() { return &Ssse3Adler32; }

#else

TAdler32Update Ssse3Adler32Update() { return nullptr; }

#endif

} // namespace kv
