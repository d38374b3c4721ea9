/*
 * Checks each Adler-32 update routine against a reference that reduces after every byte: the plain
 * one, `Adler32Update`, and the SSSE3 one when `Ssse3Adler32Update` returns one. It covers known
 * strings, many lengths, three misaligned offsets and three starting sums. It also checks that
 * chaining the returned sum through consecutive pieces gives the same result as one pass over the
 * whole.
 */
#include "platform/Adler32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kv;

namespace {

// Reduced at every byte, the way the checksum is defined.
uint32_t Defined(uint32_t Adler, const uint8_t* Data, size_t Bytes)
{
    // The low 16 bits hold the byte sum a and the high 16 bits the running sum of a. Reducing both
    // every step keeps them below 65521, so this reference cannot overflow.
    uint32_t a = Adler & 0xFFFF, b = Adler >> 16;
    for (size_t i = 0; i < Bytes; ++i) {
        a = (a + Data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

uint32_t OfText(TAdler32Update Form, const char* Text)
{
    return Form(1, reinterpret_cast<const uint8_t*>(Text), std::strlen(Text));
}

} // namespace

TEST(Adler32, EveryFormGivesTheDefinedSumAtEveryLengthStartAndAlignment)
{
    std::vector<TAdler32Update> forms{&Adler32UpdatePlain, &Adler32Update};
    if (Ssse3Adler32Update() != nullptr)
        forms.push_back(Ssse3Adler32Update());
    for (TAdler32Update form : forms) {
        // With no bytes the start comes back unchanged, so the result is 1.
        EXPECT_EQ(OfText(form, ""), 1u);
        // From start 1, the byte 97 gives a = 98 and b = 0 + 98, which packs to 0x00620062.
        EXPECT_EQ(OfText(form, "a"), 0x00620062u);
        EXPECT_EQ(OfText(form, "Wikipedia"), 0x11E60398u);
    }

    // Every byte 255 and both halves at their largest is where the sums come nearest
    // to passing 32 bits before they are reduced; random bytes catch a wrong weight.
    std::mt19937 rng(7);
    // The extra 64 bytes let the largest offset, 13, plus the longest length, 300000, stay inside
    // the buffer.
    std::vector<uint8_t> noise(300000 + 64);
    const std::vector<uint8_t>& noiseRef = noise;
    for (auto& v : noise)
        v = uint8_t(rng());
    const std::vector<uint8_t> full(300000 + 64, 0xFF);
    // Lengths sit on each side of 16, 32 and 5552, and past a multiple of 5552, so runs ending
    // inside a block and exactly on its edge are both checked.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 100, 5551, 5552, 5553, 5552 * 16 + 7, 300000};
    // 0xFFF0FFF0 puts both halves at 65520, the largest reduced value. The third start reduces
    // each half before packing, so it too is a valid sum.
    const uint32_t starts[] = {1, 0xFFF0FFF0u, 0x12345678u % 65521 | ((0x9ABCu % 65521) << 16)};
    for (const std::vector<uint8_t>* data : {&noiseRef, &full})
        for (size_t offset : {size_t(0), size_t(3), size_t(13)})
            for (size_t n : lengths)
                for (uint32_t start : starts) {
                    const uint32_t want = Defined(start, data->data() + offset, n);
                    for (TAdler32Update form : forms)
                        ASSERT_EQ(form(start, data->data() + offset, n), want)
                            << "length " << n << " offset " << offset << " start " << std::hex << start;
                }
}

TEST(Adler32, ASumCarriedOnOverPiecesIsTheSumOfTheWhole)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> data(20000);
    for (auto& v : data)
        v = uint8_t(rng());
    const uint32_t whole = Adler32Update(1, data.data(), data.size());
    uint32_t pieces = 1;
    // Piece lengths grow 1, 4, 13, 40 and so on, and `std::min` clips the last piece to the bytes
    // that remain.
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 + 1)
        pieces = Adler32Update(pieces, data.data() + at, std::min(n, data.size() - at));
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole, Defined(1, data.data(), data.size()));
}
