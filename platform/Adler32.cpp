/*
 * Computes Adler-32 as two halves, each taken modulo 65521: a is the running sum of the bytes and
 * b is the sum of every value a took. Adler32Update picks its form once, on its first call, and
 * uses it for every call after.
 */
#include "platform/Adler32.h"

#include "platform/CpuFeatures.h"

namespace kv {

namespace {

constexpr uint32_t Base = 65521;
// The most bytes whose sums cannot pass 32 bits before they are reduced.
constexpr size_t MostBeforeReducing = 5552;

} // namespace

uint32_t Adler32UpdatePlain(uint32_t Adler, const uint8_t* Data, size_t Bytes)
{
    // The low 16 bits carry a and the high 16 carry b, so the value 1 that starts a new checksum
    // gives a = 1 and b = 0.
    uint32_t a = Adler & 0xFFFF, b = Adler >> 16;
    while (Bytes > 0) {
        const size_t n = Bytes < MostBeforeReducing ? Bytes : MostBeforeReducing;
        for (size_t i = 0; i < n; ++i) {
            a += Data[i];
            b += a;
        }
        a %= Base;
        b %= Base;
        Data += n;
        Bytes -= n;
    }
    return (b << 16) | a;
}

uint32_t Adler32Update(uint32_t Adler, const uint8_t* Data, size_t Bytes)
{
    static const TAdler32Update chosen = [] {
        if (SimdAllowed(TSimdLevel::Ssse3) && Ssse3Adler32Update() != nullptr)
            return Ssse3Adler32Update();
        return &Adler32UpdatePlain;
    }();
    return chosen(Adler, Data, Bytes);
}

} // namespace kv
