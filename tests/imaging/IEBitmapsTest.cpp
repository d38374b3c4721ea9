/*
 * Checks the imaging layer with gtest: TIEBitmap storage in memory, in a platform bitmap or in a
 * file; copies to and from platform bitmaps; TIEMask; THash1; the list types; bit helpers; row
 * conversion and resampling; and the word table. TIEVirtualDIBList gets the largest share of the
 * tests. It packs many images into one temporary file in 65536-byte units, reuses freed blocks
 * first-fit, grows the file by a changing step and keeps only a bounded number of mapped views.
 * Several tests change process-wide state (TMPDIR, the file size limit, the SIGXFSZ handler) and
 * restore it before checking, so later tests see the original environment.
 */
#include "imaging/IEBitmaps.h"
#include "imaging/ImagingProc.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace kv;

// Rows are padded up to a multiple of four bytes. Three 24-bit pixels are 72 bits or 9 bytes,
// padded to 12. Thirty-three 1-bit pixels need 5 bytes, padded to 8. One 8-bit pixel pads to 4.
TEST(IEBitmap, RowLenAndBitsOfFormats)
{
    EXPECT_EQ(IERowLen(3, 24), 12);
    EXPECT_EQ(IERowLen(33, 1), 8);
    EXPECT_EQ(IERowLen(1, 8), 4);
    // 65535 pixels of 4 bytes are 262140 bytes, already a multiple of four, so no padding is
    // added.
    EXPECT_EQ(IERowLen(65535, 32), 262140); // no 32-bit overflow path
    EXPECT_EQ(IEPixelFormatBits(pf15bit), 15);
    // pfDevice has no fixed depth of its own and reports 0 bits.
    EXPECT_EQ(IEPixelFormatBits(pfDevice), 0);
}

TEST(IEBitmap, MemoryRowsAreBottomUpAndFileRowsTopDown)
{
    // A memory bitmap stores its rows bottom-up, so row 0 has the highest address. With 12-byte
    // rows, ScanLine(0) lies 2 × 12 = 24 bytes above ScanLine(2).
    TIEBitmap mem;
    mem.SetLocation(ieLocationMemory);
    mem.Allocate(4, 3, ie24RGB);
    ASSERT_EQ(mem.Location(), ieLocationMemory);
    EXPECT_EQ(mem.RowLen(), 12);
    EXPECT_EQ(mem.ScanLine(0) - mem.ScanLine(2), 24); // row 0 is the block's last
    // Allocating a 24-bit memory bitmap also creates an 8-bit grey alpha channel.
    ASSERT_NE(mem.AlphaChannel(), nullptr);
    EXPECT_EQ(mem.AlphaChannel()->PixelFormat(), ie8g);

    // A default bitmap of this size is placed in a file, whose rows run top-down: ScanLine(2) lies
    // 24 bytes after ScanLine(0).
    TIEBitmap file;
    file.Allocate(4, 3, ie24RGB);
    ASSERT_EQ(file.Location(), ieLocationFile);
    uint8_t* r0 = file.ScanLine(0);
    uint8_t* r2 = file.ScanLine(2);
    EXPECT_EQ(r2 - r0, 24);
    // Both rows stay valid together: the whole file is mapped.
    std::memset(r0, 7, 12);
    std::memset(r2, 9, 12);
    // Row 0 is read again and row 2 through the old r2 pointer, and both must hold what was
    // written. Byte 11 is the last byte of a 12-byte row.
    EXPECT_EQ(file.ScanLine(0)[11], 7);
    EXPECT_EQ(r2[0], 9);
}

TEST(IEBitmap, NothingAllocatedForEmptySides)
{
    // A zero width leaves nothing allocated: the row length is 0 and no alpha channel is created,
    // though the height is 10.
    TIEBitmap b;
    b.Allocate(0, 10, ie24RGB);
    EXPECT_EQ(b.RowLen(), 0);
    EXPECT_EQ(b.AlphaChannel(), nullptr);
}

TEST(IEBitmap, NoTempFolderFallsBackToMemory)
{
    // The old value is copied into a std::string because setenv may invalidate the pointer getenv
    // returned. An unset TMPDIR is told apart by the null pointer.
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    // TMPDIR now names a folder that does not exist, so the bitmap cannot create its backing file.
    setenv("TMPDIR", "/nonexistent/kelvane-no-such-dir", 1);
    TIEBitmap b;
    b.Allocate(8, 8, ie8g);
    // The variable is restored before any check, so a failing assertion cannot leave later tests
    // with the broken folder.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // Allocate falls back to memory and still gives usable rows.
    EXPECT_EQ(b.Location(), ieLocationMemory);
    ASSERT_NE(b.ScanLine(0), nullptr);
}

TEST(IEBitmap, SetLocationKeepsPixelsAndPalette)
{
    // Each pixel holds y * 10 + x, so (4, 3) holds 34 and (1, 0) holds 1. Both values would change
    // if rows or columns moved when the storage changes.
    TIEBitmap b;
    b.Allocate(5, 4, ie8p);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            b.ScanLine(y)[x] = uint8_t(y * 10 + x);
    b.Palette()[3] = TRGB{1, 2, 3};
    // Moving through memory, the platform bitmap and the file, each switch must carry the pixels
    // and the palette along.
    for (uint8_t loc : {ieLocationMemory, ieLocationTBitmap, ieLocationFile}) {
        b.SetLocation(loc);
        ASSERT_EQ(b.Location(), loc);
        EXPECT_EQ(b.ScanLine(3)[4], 34);
        EXPECT_EQ(b.ScanLine(0)[1], 1);
        EXPECT_EQ(b.Palette()[3], (TRGB{1, 2, 3}));
    }
    // TRGB stores blue, green, red, so TRGB{1, 2, 3} is red 3, green 2, blue 1. It appears in the
    // platform palette as the entry {3, 2, 1, 0}, ending with a zero flag byte.
    b.SetLocation(ieLocationTBitmap);
    EXPECT_EQ(b.VclBitmap()->PaletteEntries()[3], (TPaletteEntry{3, 2, 1, 0}));
}

TEST(IEBitmap, SixteenBitGreyInPlatformBitmapBecomesEightBit)
{
    // With platform-bitmap storage, a 16-bit grey request ends up as 8-bit grey with one byte per
    // pixel: 4 bytes for 4 pixels.
    TIEBitmap b;
    b.SetLocation(ieLocationTBitmap);
    b.Allocate(4, 2, ie16g);
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.BitCount(), 8);
    EXPECT_EQ(b.RowLen(), 4);
}

TEST(IEBitmap, CopyFromPlatformFormats)
{
    TBitmap src;
    src.SetPixelFormat(pf15bit);
    src.SetSize(2, 1);
    // 0x7FFF sets all three 5-bit fields to 31. Widening shifts each field left by three, 31 << 3
    // = 248, instead of repeating its top bits into the low ones, which would give 255.
    PutU16LE(src.ScanLine(0), 0x7FFF);
    TIEBitmap b;
    b.CopyFromTBitmap(&src);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(b.ScanLine(0)[0], 248);
    EXPECT_EQ(b.ScanLine(0)[1], 248);
    EXPECT_EQ(b.ScanLine(0)[2], 248);

    // In the 5-6-5 layout, 0xFFFF gives red and blue 31 << 3 = 248 and green 63 << 2 = 252. The
    // source bitmap is reused and stays 2 × 1.
    src.SetPixelFormat(pf16bit);
    PutU16LE(src.ScanLine(0), 0xFFFF);
    b.CopyFromTBitmap(&src);
    EXPECT_EQ(b.ScanLine(0)[0], 248); // blue
    EXPECT_EQ(b.ScanLine(0)[1], 252); // green keeps 6 bits
    EXPECT_EQ(b.ScanLine(0)[2], 248);

    TBitmap out;
    // Copying the 24-bit image back out gives a 24-bit platform bitmap holding the stored bytes.
    b.CopyToTBitmap(&out);
    EXPECT_EQ(out.PixelFormat(), pf24bit);
    EXPECT_EQ(out.ScanLine(0)[1], 252);
}

// Copy-out by format: 1 bit with a black and white palette, 8-bit paletted with the
// palette's entries, 8-bit grey with a grey ramp, 16-bit grey as 8 bits of the high byte of
// each little-endian sample, all with the pixel rows unchanged.
TEST(IEBitmap, CopyToPlatformBitmapOfTheIndexedAndGreyFormats)
{
    auto Ramp = [] {
        std::vector<TPaletteEntry> E(256);
        for (int I = 0; I < 256; ++I)
            E[size_t(I)] = TPaletteEntry{uint8_t(I), uint8_t(I), uint8_t(I), 0};
        return E;
    };
    // Both storages are run because memory keeps rows bottom-up and the file top-down. In both
    // cases the copy must put row 0 at the top of the output.
    for (uint8_t Location : {ieLocationMemory, ieLocationFile}) {
        TIEBitmap One;
        One.SetLocation(Location);
        // Ten 1-bit pixels take two bytes. 0xA5 fills pixels 0 to 7, and 0x40 sets bit 6 of the
        // second byte, which is pixel 9.
        One.Allocate(10, 2, ie1g);
        One.ScanLine(0)[0] = 0xA5;
        One.ScanLine(0)[1] = 0x40; // pixel 9 set
        One.ScanLine(1)[0] = 0x0F;
        TBitmap Out;
        One.CopyToTBitmap(&Out);
        EXPECT_EQ(Out.PixelFormat(), pf1bit);
        EXPECT_EQ(Out.Width(), 10);
        EXPECT_EQ(Out.Height(), 2);
        EXPECT_EQ(Out.PaletteEntries(),
                  (std::vector<TPaletteEntry>{TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}}));
        EXPECT_EQ(Out.ScanLine(0)[0], 0xA5);
        // Only bits 7 and 6 of the second byte are pixels, 8 and 9; the rest is padding, so the
        // 0xC0 mask limits the check to real pixels.
        EXPECT_EQ(Out.ScanLine(0)[1] & 0xC0, 0x40);
        EXPECT_EQ(Out.ScanLine(1)[0], 0x0F);

        TIEBitmap Paletted;
        Paletted.SetLocation(Location);
        Paletted.Allocate(3, 2, ie8p);
        Paletted.Palette()[7] = TRGB{10, 20, 30}; // B, G, R
        // Index 255 is set as well, so the check covers the whole 256-entry range and not only low
        // indexes.
        Paletted.Palette()[255] = TRGB{1, 2, 3};
        Paletted.ScanLine(1)[2] = 7;
        Paletted.ScanLine(0)[0] = 255;
        Paletted.CopyToTBitmap(&Out);
        EXPECT_EQ(Out.PixelFormat(), pf8bit);
        ASSERT_EQ(Out.PaletteEntries().size(), 256u);
        // Blue 10, green 20, red 30 becomes peRed 30, peGreen 20, peBlue 10.
        EXPECT_EQ(Out.PaletteEntries()[7], (TPaletteEntry{30, 20, 10, 0}));
        EXPECT_EQ(Out.PaletteEntries()[255], (TPaletteEntry{3, 2, 1, 0}));
        EXPECT_EQ(Out.ScanLine(1)[2], 7);
        EXPECT_EQ(Out.ScanLine(0)[0], 255);
        // Pixel (1, 0) was never written and reads 0, so a fresh allocation starts cleared in both
        // storages.
        EXPECT_EQ(Out.ScanLine(0)[1], 0);

        TIEBitmap Grey;
        Grey.SetLocation(Location);
        Grey.Allocate(3, 2, ie8g);
        Grey.ScanLine(0)[1] = 200;
        Grey.ScanLine(1)[0] = 9;
        Grey.CopyToTBitmap(&Out);
        EXPECT_EQ(Out.PixelFormat(), pf8bit);
        EXPECT_EQ(Out.PaletteEntries(), Ramp());
        EXPECT_EQ(Out.ScanLine(0)[1], 200);
        EXPECT_EQ(Out.ScanLine(1)[0], 9);

        TIEBitmap Deep;
        Deep.SetLocation(Location);
        Deep.Allocate(3, 2, ie16g);
        ASSERT_EQ(Deep.PixelFormat(), ie16g);
        // Samples are two bytes, little-endian. 0x1234 at pixel 0 gives its high byte 0x12, and
        // 0xFF01 at byte offset 4 (pixel 2) gives 0xFF. 0x00FF at pixel 1 of row 1 gives 0x00, so
        // the low byte is dropped, not rounded.
        PutU16LE(Deep.ScanLine(0), 0x1234);
        PutU16LE(Deep.ScanLine(0) + 4, 0xFF01);
        PutU16LE(Deep.ScanLine(1) + 2, 0x00FF);
        Deep.CopyToTBitmap(&Out);
        EXPECT_EQ(Out.PixelFormat(), pf8bit);
        EXPECT_EQ(Out.Width(), 3);
        EXPECT_EQ(Out.Height(), 2);
        EXPECT_EQ(Out.PaletteEntries(), Ramp());
        EXPECT_EQ(Out.ScanLine(0)[0], 0x12);
        // Pixel 1 of row 0 was never written, so it reads 0.
        EXPECT_EQ(Out.ScanLine(0)[1], 0x00);
        EXPECT_EQ(Out.ScanLine(0)[2], 0xFF);
        EXPECT_EQ(Out.ScanLine(1)[1], 0x00);
    }
}

TEST(IEMask, FullFlag)
{
    // A 10 × 5 8-bit mask starts all zero, so it is not full. Full becomes true only when every
    // value is 255; 254 everywhere is not enough.
    TIEMask m;
    m.AllocateBits(10, 5, 8);
    EXPECT_FALSE(m.Full());
    m.Fill(255);
    EXPECT_TRUE(m.Full());
    m.Fill(254);
    EXPECT_FALSE(m.Full());
    m.Fill(255);
    // One pixel below 255 clears the full flag. After this single write the test expects X1 to be
    // 3 and Y2 to be 2, the written pixel's column and row.
    m.SetPixel(3, 2, 200);
    EXPECT_FALSE(m.Full());
    EXPECT_EQ(m.X1, 3);
    EXPECT_EQ(m.Y2, 2);
    EXPECT_EQ(m.ScanLine(2)[3], 200);

    TIEMask one;
    // Forty 1-bit pixels need 5 bytes, padded to a row of 8.
    one.AllocateBits(40, 2, 1);
    EXPECT_EQ(one.RowLen(), 8);
    one.Fill(0);
    EXPECT_FALSE(one.Full()); // a cleared 1-bit selection is not fully opaque
    one.Fill(255);
    EXPECT_TRUE(one.Full());
    // In a 1-bit mask, writing 0 clears only that pixel's bit: pixel 8 in the same byte still
    // reads 255. GetPixel reports a set bit as 255.
    one.SetPixel(9, 1, 0);
    EXPECT_FALSE(one.Full());
    EXPECT_EQ(one.GetPixel(9, 1), 0);
    EXPECT_EQ(one.GetPixel(8, 1), 255);
    one.SetPixel(100, 100, 1); // outside: ignored
}

TEST(THash1, ChainsOnCollidingSlots)
{
    // 3, 19 and 35 differ by 16. The expectations put all three in slot 3, which then has state 2
    // and a chain of three; 4, alone in its slot, has state 1.
    THash1 h(4);
    EXPECT_TRUE(h.Insert(3));
    EXPECT_TRUE(h.Insert(19));
    EXPECT_TRUE(h.Insert(35));
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.SlotState(3), 2);
    EXPECT_EQ(h.ChainLength(3), 3);
    // A repeated key returns false whether it sits first or later in the chain, and the count
    // stays at 3.
    EXPECT_FALSE(h.Insert(19));
    EXPECT_FALSE(h.Insert(3));
    EXPECT_EQ(h.Count(), 3);
    EXPECT_TRUE(h.Insert(4));
    EXPECT_EQ(h.SlotState(4), 1);
}

TEST(IEList, DeleteOutsideChangesNothing)
{
    // Delete with an index below 0 or equal to Count returns without change. A valid Delete(1)
    // removes 6 and moves 7 down to index 1.
    TIEIntegerList l;
    l.Add(5);
    l.Add(6);
    l.Add(7);
    l.Delete(-1);
    l.Delete(3);
    EXPECT_EQ(l.Count(), 3);
    l.Delete(1);
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l.Items(1), 7);
    // Shrinking keeps the first items; growing again zero-fills the new ones.
    l.SetCount(1);
    l.SetCount(3);
    EXPECT_EQ(l.Items(0), 5);
    EXPECT_EQ(l.Items(1), 0);
    EXPECT_EQ(l.Items(2), 0);
    // A negative count is clamped to 0. Growing from there zero-fills, so the old value 5 does not
    // reappear at index 0.
    l.SetCount(-4);
    EXPECT_EQ(l.Count(), 0);
    l.SetCount(2);
    EXPECT_EQ(l.Items(0), 0);
    // Assign copies the items and RangeMax. Clear empties the list and resets Flags to 0.
    TIEDoubleList d;
    d.Add(1.5);
    d.RangeMax = 9;
    TIEDoubleList e;
    e.Assign(&d);
    EXPECT_DOUBLE_EQ(e.Items(0), 1.5);
    EXPECT_DOUBLE_EQ(e.RangeMax, 9);
    e.Clear();
    EXPECT_EQ(e.Count(), 0);
    EXPECT_EQ(e.Flags, 0u);
}

TEST(Helpers, Bits)
{
    // ReverseBits mirrors a byte and ReverseBits32 a 32-bit word; IESwapDWord reverses byte order.
    EXPECT_EQ(ReverseBits(0x01), 0x80);
    EXPECT_EQ(ReverseBits32(0x00000001u), 0x80000000u);
    EXPECT_EQ(IESwapDWord(0x11223344u), 0x44332211u);
    // IEBitRunWidth counts the set bits of a contiguous mask. 0x7C00 has five ones and 0x07E0 has
    // six: the red field of a 15-bit pixel and the green field of a 16-bit pixel.
    EXPECT_EQ(IEBitRunWidth(0x7C00), 5);
    EXPECT_EQ(IEBitRunWidth(0x07E0), 6);
    EXPECT_EQ(IEIntPower(3, 4), 81);
    // TRGB is blue, green, red, so c is blue 10, green 200, red 30. After a round trip through
    // Lab, each checked channel must come back within 1.
    TRGB c{10, 200, 30};
    TRGB back = IELab2RGB(IERGB2Lab(c));
    EXPECT_NEAR(back.g, 200, 1);
    EXPECT_NEAR(back.b, 10, 1);
}

// Bits count from the most significant bit of the first byte; the destination's bits
// outside the run keep their values.
TEST(SharedRoutines, CopyBitRun)
{
    // Each case copies Count bits, starting at bit SrcBit of Src, to bit DestBit of Dest, and
    // gives the whole destination expected afterwards.
    struct Case {
        const char* What;
        std::vector<uint8_t> Src, Dest;
        int64_t DestBit, Count, SrcBit;
        std::vector<uint8_t> Expected;
    };
    // "Inside one byte" puts two set bits at bits 3 and 4, giving 0001 1000. The byte-edge case
    // clears bits 6 to 9 of 0xFF 0xFF, giving 1111 1100 and 0011 1111. Whole bytes placed at bit 8
    // shift the source one byte along.
    const Case Cases[] = {
        // src bits 4..11 are all 0; dest 1010 1010 1010 1010 loses bits 2..9.
        {"zeros into alternating bits", {0xF0, 0x0F}, {0xAA, 0xAA}, 2, 8, 4, {0x80, 0x2A}},
        {"nothing to copy", {0xFF}, {0x5A}, 3, 0, 0, {0x5A}},
        {"inside one byte", {0xFF}, {0x00}, 3, 2, 0, {0x18}},
        {"a hole across a byte edge", {0x00}, {0xFF, 0xFF}, 6, 4, 1, {0xFC, 0x3F}},
        {"whole bytes", {0x12, 0x34, 0x56}, {0, 0, 0}, 8, 16, 0, {0x00, 0x12, 0x34}},
        // src 1011 0101 0110 1100, bits 1..12 = 0110 1010 1101, placed at bit 5.
        {"unaligned on both sides", {0xB5, 0x6C}, {0, 0, 0}, 5, 12, 1, {0x03, 0x56, 0x80}},
        {"unaligned over set bits", {0xB5, 0x6C}, {0xFF, 0xFF, 0xFF}, 5, 12, 1, {0xFB, 0x56, 0xFF}},
        // src bits 13..15 of 0000 0101 are 1 0 1.
        {"from the second byte", {0x00, 0x05}, {0x00}, 0, 3, 13, {0xA0}},
    };
    for (const Case& C : Cases) {
        // Each case works on its own copy of Dest, so the const table stays unchanged.
        std::vector<uint8_t> Dest = C.Dest;
        CopyBitRun(Dest.data(), C.Src.data(), C.DestBit, C.Count, C.SrcBit);
        EXPECT_EQ(Dest, C.Expected) << C.What;
    }
}

TEST(SharedRoutines, CopyBitmapTo24BitExpandsOnlyTheRowsPixels)
{
    TBitmap one;
    one.SetPixelFormat(pf1bit);
    one.SetSize(11, 2);
    one.ScanLine(0)[0] = 0x81;
    one.ScanLine(0)[1] = 0xE0; // pixels 8, 9, 10 set
    TBitmap out;
    CopyBitmapTo24Bit(one, out, nullptr);
    ASSERT_EQ(out.PixelFormat(), pf24bit);
    ASSERT_EQ(out.Width(), 11);
    EXPECT_EQ(out.ScanLine(0)[0], 255);
    EXPECT_EQ(out.ScanLine(0)[3], 0);
    EXPECT_EQ(out.ScanLine(0)[3 * 7], 255);
    EXPECT_EQ(out.ScanLine(0)[3 * 10 + 2], 255);
    EXPECT_EQ(out.ScanLine(1)[0], 0);
}

TEST(SharedRoutines, CopyBitmapKeepsThePalette)
{
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    std::vector<TPaletteEntry> pal(256);
    pal[5] = TPaletteEntry{9, 8, 7, 0};
    b.SetPaletteEntries(pal);
    b.SetSize(3, 3);
    b.ScanLine(1)[2] = 5;
    auto c = CloneBitmap(b);
    EXPECT_EQ(c->PixelFormat(), pf8bit);
    EXPECT_EQ(c->PaletteEntries()[5], pal[5]);
    EXPECT_EQ(c->ScanLine(1)[2], 5);
}

// One row between depths: bits and nibbles first pixel in the high bits, indexes looked up
// in the palette (B, G, R entries) for 24 bits, 24-bit colours turned into indexes by the
// quantizer's index function, 32 bits to 24 by dropping the fourth byte. The result is
// the output length; nothing is written past it.
TEST(SharedRoutines, ConvertRowBits)
{
    std::vector<TRGB> Pal(256);
    for (int I = 0; I < 256; ++I)
        Pal[size_t(I)] = TRGB{uint8_t(I), uint8_t(255 - I), uint8_t(I * 7)};
    // P24 builds the 24-bit output expected for a list of indexes: three bytes per pixel, in blue,
    // green, red order.
    auto P24 = [&](std::initializer_list<int> Indexes) {
        std::vector<uint8_t> Out;
        for (int I : Indexes)
            Out.insert(Out.end(), {Pal[size_t(I)].b, Pal[size_t(I)].g, Pal[size_t(I)].r});
        return Out;
    };
    // The quantizer knows three colours; anything else (a channel-order slip) gives 0.
    const TIEColorIndexFunc Quantizer = [](TRGB C) {
        if (C == TRGB{1, 2, 3})
            return 7;
        if (C == TRGB{40, 50, 60})
            return 12;
        if (C == TRGB{255, 0, 128})
            return 3;
        return 0;
    };
    const std::vector<uint8_t> Bits = {0xB2, 0x40};          // 10 pixels: 1 0 1 1 0 0 1 0 0 1
    const std::vector<uint8_t> Nibbles = {0x3C, 0x0F, 0x70}; // 5 pixels: 3 12 0 15 7
    const std::vector<uint8_t> Bytes = {200, 1, 0, 255, 77};
    // Small keeps its values below 16 so they fit the 8-to-4 case: 9 and 1 pack into 0x91, 0 and
    // 15 into 0x0F, and 7 into 0x70 with an empty low nibble.
    const std::vector<uint8_t> Small = {9, 1, 0, 15, 7};
    const std::vector<uint8_t> Rgb = {1, 2, 3, 40, 50, 60, 255, 0, 128}; // B, G, R
    struct Case {
        int32_t SrcBits, DstBits, Width, PaletteHigh;
        std::vector<uint8_t> Src, Expected;
    };
    // Packing to 4 bits puts the first pixel in the high nibble, so the bit pairs 1 0, 1 1, 0 0, 1
    // 0, 0 1 give 0x10, 0x11, 0x00, 0x10, 0x01. Nibbles 1 0 0 1 1 packed to 1 bit give 1001 1000,
    // which is 0x98. Indexes 7, 12, 3 pack to 4 bits as 0x7C, 0x30.
    const Case Cases[] = {
        {1, 24, 10, 1, Bits, P24({1, 0, 1, 1, 0, 0, 1, 0, 0, 1})},
        {1, 8, 10, 1, Bits, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1}},
        {1, 4, 10, 1, Bits, {0x10, 0x11, 0x00, 0x10, 0x01}},
        {1, 1, 10, 1, Bits, {0xB2, 0x40}},
        {4, 24, 5, 15, Nibbles, P24({3, 12, 0, 15, 7})},
        {4, 8, 5, 15, Nibbles, {3, 12, 0, 15, 7}},
        {4, 4, 5, 15, Nibbles, {0x3C, 0x0F, 0x70}},
        {4, 1, 5, 15, {0x10, 0x01, 0x10}, {0x98}},
        {8, 24, 5, 255, Bytes, P24({200, 1, 0, 255, 77})},
        {8, 8, 5, 255, Bytes, Bytes},
        {8, 4, 5, 255, Small, {0x91, 0x0F, 0x70}},
        {8, 1, 5, 255, {1, 0, 0, 1, 1}, {0x98}},
        {24, 24, 3, 0, Rgb, Rgb},
        {24, 8, 3, 0, Rgb, {7, 12, 3}},
        {24, 4, 3, 0, Rgb, {0x7C, 0x30}},
        {32, 24, 2, 0, {1, 2, 3, 99, 4, 5, 6, 88}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.SrcBits) + " to " + std::to_string(C.DstBits) + " bits");
        // 0xEE fills the buffer first, so any byte written past the returned length shows in the
        // final count.
        std::vector<uint8_t> Out(64, 0xEE);
        const int32_t Len = ConvertRowBits(C.Src.data(), Out.data(), C.SrcBits, C.Width, C.PaletteHigh, Pal.data(),
                                           C.DstBits, Quantizer);
        ASSERT_EQ(Len, int32_t(C.Expected.size()));
        // The bits past the last pixel of a packed row are padding: only the pixels count.
        const int32_t UsedBits = C.Width * C.DstBits % 8;
        if (UsedBits != 0)
            Out[size_t(Len - 1)] &= uint8_t(0xFF << (8 - UsedBits));
        EXPECT_EQ(std::vector<uint8_t>(Out.begin(), Out.begin() + Len), C.Expected);
        // Exactly 64 - Len bytes must still hold 0xEE.
        EXPECT_EQ(std::count(Out.begin() + Len, Out.end(), 0xEE), 64 - Len);
    }
}

namespace {
// Builds a one-row 24-bit bitmap in which all three bytes of pixel x hold the x-th value, so any
// channel reads as the grey level.
void Row24(TBitmap& b, std::initializer_list<int> values)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(int32_t(values.size()), 1);
    int x = 0;
    for (int v : values) {
        std::memset(b.ScanLine(0) + 3 * x, v, 3);
        ++x;
    }
}
} // namespace

TEST(SharedRoutines, FastLinearResample)
{
    TBitmap two;
    Row24(two, {0, 200});
    TBitmap out;
    // Widening the pixels 0 and 200 to four gives 0, 100, 200, 200. The middle is interpolated,
    // and the right edge keeps the last source pixel. Each check reads byte 3 × x, the blue byte
    // of pixel x.
    IEFastLinearResample(two, out, 4, 1, nullptr);
    ASSERT_EQ(out.Width(), 4);
    const uint8_t* r = out.ScanLine(0);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[3], 100);
    EXPECT_EQ(r[6], 200);
    EXPECT_EQ(r[9], 200);

    TBitmap four;
    Row24(four, {0, 100, 200, 50});
    // Halving 0, 100, 200, 50 gives 100 and 200, source pixels 1 and 2 unchanged. Averages of
    // pairs would have given 50 and 125.
    IEFastLinearResample(four, out, 2, 1, nullptr);
    EXPECT_EQ(out.ScanLine(0)[0], 100);
    EXPECT_EQ(out.ScanLine(0)[3], 200);

    // At the same width, every output pixel equals its source pixel.
    IEFastLinearResample(four, out, 4, 1, nullptr);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(out.ScanLine(0)[3 * x], four.ScanLine(0)[3 * x]);

    // A falling edge interpolates downwards (no shift of a negative difference).
    TBitmap fall;
    Row24(fall, {200, 0});
    // Going from 200 to 0, pixel 1 gets 100, the same midpoint the rising edge gave.
    IEFastLinearResample(fall, out, 4, 1, nullptr);
    EXPECT_EQ(out.ScanLine(0)[3], 100);
}

TEST(SharedRoutines, FastMaskResampleOfSameSizeIsACopy)
{
    // A fresh 3 × 2 mask is all zero. Setting (1, 1) to 77 gives it a box of that single pixel.
    TIEMask m;
    m.AllocateBits(3, 2, 8);
    m.SetPixel(1, 1, 77);
    TIEMask out;
    out.AllocateBits(3, 2, 8);
    out.Fill(255); // a full mask before: the copy must take the source's flag
    // At the same size, the resample copies the values, the box X1, Y1, X2, Y2 and the full flag
    // from the source, replacing whatever the target held.
    IEFastMaskResample(m, out, 3, 2);
    EXPECT_EQ(out.GetPixel(1, 1), 77);
    EXPECT_EQ(out.GetPixel(0, 0), 0);
    EXPECT_EQ(out.X1, 1);
    EXPECT_EQ(out.Y1, 1);
    EXPECT_EQ(out.X2, 1);
    EXPECT_EQ(out.Y2, 1);
    EXPECT_FALSE(out.Full());

    TIEMask full;
    full.AllocateBits(3, 2, 8);
    full.Fill(255);
    // Writing 255 into a full mask keeps it full. The copy then expects the source's box after
    // that write: X1 2 and Y2 0.
    full.SetPixel(2, 0, 255);
    ASSERT_TRUE(full.Full());
    TIEMask copy;
    copy.AllocateBits(3, 2, 8);
    IEFastMaskResample(full, copy, 3, 2);
    EXPECT_TRUE(copy.Full());
    EXPECT_EQ(copy.GetPixel(0, 1), 255);
    EXPECT_EQ(copy.X1, 2);
    EXPECT_EQ(copy.Y2, 0);

    // Doubling the width to 6 resizes the target and places source column 1 at output column 2.
    IEFastMaskResample(m, out, 6, 2);
    EXPECT_EQ(out.Width(), 6);
    EXPECT_EQ(out.GetPixel(2, 1), 77);
}

#include "imaging/iewords.h"

TEST(Words, EnglishTableAndFallback)
{
    // Indexes 0, 38 and 120 are English entries; 121 lies past the table and gives an empty
    // string, not an error. A language with no entry filled falls back to English, and msUser
    // entries can be set at run time.
    EXPECT_EQ(IEWord(msEnglish, 0), "Preview");
    EXPECT_EQ(IEWord(msEnglish, 38), "Quality");
    EXPECT_EQ(IEWord(msEnglish, 120), "Apply");
    EXPECT_EQ(IEWord(msRussian, 3), "OK"); // no translation filled: English
    IESetWord(msUser, 4, "Annuler");
    EXPECT_EQ(IEWord(msUser, 4), "Annuler");
    EXPECT_EQ(IEWord(msEnglish, 121), "");
}

// ---- TIEVirtualDIBList ------------------------------------------------------------

namespace {

// A folder of its own, removed with everything in it at the end of the test.
struct TScratchFolder {
    // mkdtemp needs a writable, null-terminated template ending in XXXXXX and replaces those
    // characters in place, hence the char vector.
    std::string Path;
    TScratchFolder()
    {
        std::string t = std::filesystem::temp_directory_path().string() + "/vdibXXXXXX";
        std::vector<char> n(t.begin(), t.end());
        n.push_back('\0');
        Path = mkdtemp(n.data());
    }
    // remove_all deletes the folder and anything left in it, so a failing test leaves no files
    // behind.
    ~TScratchFolder() { std::filesystem::remove_all(Path); }
    int Entries() const
    {
        // Counts every entry in the folder. The tests expect 0 because the list unlinks its file.
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(Path); it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

// Sets TMPDIR for one scope. When the scope ends, even through an early ASSERT return, it restores
// the earlier value, or unsets TMPDIR if there was none.
struct TEnvTmpDir {
    std::string Saved;
    bool Had;
    explicit TEnvTmpDir(const char* Value)
    {
        const char* old = std::getenv("TMPDIR");
        Had = old != nullptr;
        // The value is copied because later setenv calls may invalidate the pointer getenv
        // returned.
        Saved = Had ? old : "";
        setenv("TMPDIR", Value, 1);
    }
    ~TEnvTmpDir()
    {
        if (Had)
            setenv("TMPDIR", Saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

// Sets every byte of every row to Seed + y * 31 + i * 7, wrapped to a byte. The row term makes
// neighbouring rows differ, so a swapped or flipped row fails a compare.
void FillPattern(TBitmap& B, uint8_t Seed)
{
    for (int32_t y = 0; y < B.Height(); ++y) {
        uint8_t* row = B.ScanLine(y);
        for (int32_t i = 0; i < B.BytesPerScanLine(); ++i)
            row[i] = uint8_t(Seed + y * 31 + i * 7);
    }
}

} // namespace

TEST(IEVirtualDIBList, BlockHeaderAndRowLayout)
{
    // A new list already has a 65536-byte file, but nothing in it is allocated.
    TIEVirtualDIBList list;
    EXPECT_EQ(list.FileSize(), 65536);
    EXPECT_EQ(list.AllocatedEnd(), 0);
    // Ten 24-bit pixels are 30 bytes, padded to 32. Three rows make 96 bytes after a 48-byte
    // header, 144 in all, yet the block still takes a full 65536-byte unit.
    const int32_t i = list.AddBlankImage(10, 3, 24);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(list.ImageRowLen(0), 32);
    EXPECT_EQ(list.UsedSize(0), 48 + 96);
    EXPECT_EQ(list.BlockSize(0), 65536);
    // The header is compared byte for byte. Its little-endian width sits at byte 4 and its bit
    // count at byte 14, the offsets later tests read.
    const uint8_t* h = list.ImageHeader(0);
    const uint8_t expect[48] = {40, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 1, 0, 24, 0, 0,   0,   0,   0, 0, 0, 0, 0,
                                0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 255, 255, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(h, expect, 48), 0);
    // Rows bottom-up after the header: the top row is the last.
    EXPECT_EQ(list.ScanLine(0, 0) - list.PixelBits(0), 2 * 32);
    EXPECT_EQ(list.ScanLine(0, 2), list.PixelBits(0));
    // A blank image reads as zeros in every byte, padding included.
    for (int32_t y = 0; y < 3; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(list.ScanLine(0, y)[x], 0);
    EXPECT_EQ(list.ImageWidth(0), 10);
    EXPECT_EQ(list.ImageHeight(0), 3);
    EXPECT_EQ(list.ImageBitCount(0), 24);
    // Row 3 does not exist in a 3-row image and is refused with ERangeError.
    EXPECT_THROW(list.ScanLine(0, 3), ERangeError);
}

TEST(IEVirtualDIBList, GrowthStepAndFirstFitReuse)
{
    TIEVirtualDIBList list;
    list.AddBlankImage(10, 10, 24); // 368 bytes -> one unit at 0; fits the first 65536
    EXPECT_EQ(list.FileSize(), 65536);
    list.AddBlankImage(10, 10, 24); // at 65536: the file grows by the step
    EXPECT_EQ(list.BlockOffset(1), 65536);
    EXPECT_EQ(list.FileSize(), 131072);
    list.AddBlankImage(200, 200, 24); // 48 + 600 * 200 = 120048 -> 131072
    EXPECT_EQ(list.BlockSize(2), 131072);
    EXPECT_EQ(list.GrowthStep(), 65536 + 131072); // previous block + n
    EXPECT_EQ(list.FileSize(), 131072 + 196608);
    EXPECT_EQ(list.BlockOffset(2), 131072);
    // The third block ends at 131072 + 131072 = 262144. The file, grown by the step of 196608,
    // reaches 327680, leaving 65536 bytes spare for the next small image.
    EXPECT_EQ(list.AllocatedEnd(), 262144);
    list.AddBlankImage(1, 1, 8); // fits before the file's end: no growth
    EXPECT_EQ(list.BlockOffset(3), 262144);
    EXPECT_EQ(list.FileSize(), 327680);

    // Delete shifts later images down one index, so Count drops to 3, and the freed block is
    // recorded as the only free block.
    list.Delete(1); // the block at 65536 becomes free
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FreeBlockCount(), 1);
    // A 4 × 4 1-bit image needs one unit and takes the first free block that fits, at 65536,
    // without growing the file.
    const int32_t a = list.AddBlankImage(4, 4, 1);
    EXPECT_EQ(list.BlockOffset(a), 65536);
    EXPECT_EQ(list.FreeBlockCount(), 0);
    EXPECT_EQ(list.AllocatedEnd(), 327680);

    // Two neighbouring free blocks merge, so a two-unit image fits where they were.
    list.Delete(a);
    list.Delete(0);
    EXPECT_EQ(list.FreeBlockCount(), 1);
    // The merged free block spans 0 to 131072, exactly the two units the 120048-byte image needs.
    // The image goes at 0 and the file does not grow.
    const int32_t b = list.AddBlankImage(200, 200, 24);
    EXPECT_EQ(list.BlockOffset(b), 0);
    EXPECT_EQ(list.FileSize(), 327680);

    // A reused block is blank again.
    EXPECT_EQ(list.ScanLine(b, 0)[0], 0);

    // Deleting every image resets the file size, the allocated end, the free list and the growth
    // step to their starting values. The next image goes at offset 0 again.
    while (list.Count() > 0)
        list.Delete(0);
    EXPECT_EQ(list.FileSize(), 65536);
    EXPECT_EQ(list.AllocatedEnd(), 0);
    EXPECT_EQ(list.FreeBlockCount(), 0);
    EXPECT_EQ(list.GrowthStep(), 65536);
    EXPECT_EQ(list.AddBlankImage(2, 2, 24), 0);
    EXPECT_EQ(list.BlockOffset(0), 0);
}

TEST(IEVirtualDIBList, ViewsStayBoundedAndPixelsSurviveEviction)
{
    TIEVirtualDIBList list;
    // Twelve 8 × 2 8-bit images of 16 pixel bytes each, each filled with 0x10 plus its index.
    for (int i = 0; i < 12; ++i) {
        list.AddBlankImage(8, 2, 8);
        std::memset(list.PixelBits(i), 0x10 + i, 16);
    }
    // Only ten views stay mapped; the two least recently used, images 0 and 1, were unmapped.
    EXPECT_EQ(list.MappedCount(), 10);
    EXPECT_FALSE(list.IsMapped(0));
    EXPECT_FALSE(list.IsMapped(1));
    EXPECT_TRUE(list.IsMapped(2));
    // Used again, image 2 moves to the end; the next mapping evicts image 3.
    list.PixelBits(2);
    // Mapping image 0 again evicts the least recently used view, now image 3, and image 0's bytes
    // come back from the file.
    EXPECT_EQ(list.PixelBits(0)[15], 0x10); // read back through the file
    EXPECT_TRUE(list.IsMapped(2));
    EXPECT_FALSE(list.IsMapped(3));
    EXPECT_EQ(list.MappedCount(), 10);
    // Every image, mapped or evicted, still holds its fill value.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(list.PixelBits(i)[7], 0x10 + i) << i;

    // Deleting a mapped image unmaps it and keeps the bookkeeping straight.
    ASSERT_TRUE(list.IsMapped(11));
    // Image 11 held one of the ten views, so deleting it leaves nine. Image 10 keeps its fill of
    // 0x10 + 10 = 0x1A.
    list.Delete(11);
    EXPECT_EQ(list.MappedCount(), 9);
    EXPECT_EQ(list.PixelBits(10)[0], 0x1A);

    // ViewLimit can be changed at run time. With a limit of 1, each new mapping evicts the one
    // before.
    list.ViewLimit = 1;
    list.PixelBits(0);
    list.PixelBits(1);
    EXPECT_EQ(list.MappedCount(), 1);
    EXPECT_EQ(list.PixelBits(0)[3], 0x10);
}

TEST(IEVirtualDIBList, BitmapsRoundTripWithTheirPalettes)
{
    TIEVirtualDIBList list;
    // The three bitmaps cover a padded 24-bit row (13 pixels, 39 bytes), a paletted 4-bit image
    // and a 1-bit image of 33 pixels. AddBitmap returns their indexes 0, 1, 2 in order.
    TBitmap c24;
    c24.SetPixelFormat(pf24bit);
    c24.SetSize(13, 5);
    FillPattern(c24, 3);
    TBitmap p4;
    p4.SetPixelFormat(pf4bit);
    p4.SetSize(7, 3);
    std::vector<TPaletteEntry> pal(16);
    for (int i = 0; i < 16; ++i)
        pal[size_t(i)] = TPaletteEntry{uint8_t(i * 16), uint8_t(255 - i), uint8_t(i), 0};
    p4.SetPaletteEntries(pal);
    FillPattern(p4, 9);
    TBitmap m1;
    m1.SetPixelFormat(pf1bit);
    m1.SetSize(33, 2);
    FillPattern(m1, 200);

    EXPECT_EQ(list.AddBitmap(&c24), 0);
    EXPECT_EQ(list.AddBitmap(&p4), 1);
    EXPECT_EQ(list.AddBitmap(&m1), 2);
    EXPECT_EQ(list.ImageBitCount(1), 4);
    // Thirty-three bits need 5 bytes, padded to 8.
    EXPECT_EQ(list.ImageRowLen(2), 8);
    // The stored rows are the bitmap's rows, bottom-up.
    EXPECT_EQ(std::memcmp(list.PixelBits(0), c24.ScanLine(4), 39), 0);

    // Each image is copied back, checked for format and size, then compared row by row over
    // ImageRowLen bytes.
    for (TBitmap* src : {&c24, &p4, &m1}) {
        // Maps each source bitmap to the index it was added at.
        const int32_t i = src == &c24 ? 0 : src == &p4 ? 1 : 2;
        TBitmap out;
        list.CopyToTBitmap(i, &out);
        ASSERT_EQ(out.PixelFormat(), src->PixelFormat());
        ASSERT_EQ(out.Width(), src->Width());
        ASSERT_EQ(out.Height(), src->Height());
        const int64_t n = list.ImageRowLen(i);
        for (int32_t y = 0; y < src->Height(); ++y)
            ASSERT_EQ(std::memcmp(out.ScanLine(y), src->ScanLine(y), size_t(n)), 0) << i << " row " << y;
        // Palette entry 5 was built with red 5 × 16 = 80 and green 255 - 5 = 250, so these values
        // show the 16-entry palette travelled with the 4-bit image.
        if (src == &p4) {
            ASSERT_EQ(out.PaletteEntries().size(), 16u);
            EXPECT_EQ(out.PaletteEntries()[5].peRed, 80);
            EXPECT_EQ(out.PaletteEntries()[5].peGreen, 250);
        }
    }

    // A blank 8-bit image reads back with a grey ramp, a 1-bit one black and white.
    TBitmap g;
    // AddBlankImage returns the new index, which goes straight to CopyToTBitmap. Entry 128 of the
    // grey ramp has blue 128.
    list.CopyToTBitmap(list.AddBlankImage(2, 2, 8), &g);
    EXPECT_EQ(g.PixelFormat(), pf8bit);
    EXPECT_EQ(g.PaletteEntries()[128].peBlue, 128);
}

TEST(IEVirtualDIBList, CopyFromReallocatesOnlyWhenShapeChanges)
{
    TIEVirtualDIBList list;
    // Two one-unit images sit at 0 and 65536, and the file has grown to 131072.
    list.AddBlankImage(10, 10, 24);
    list.AddBlankImage(10, 10, 24);
    TBitmap same;
    same.SetPixelFormat(pf24bit);
    same.SetSize(10, 10);
    FillPattern(same, 1);
    // The same width, height and depth keep the image in its block at 0; only the rows are
    // rewritten.
    list.CopyFromTBitmap(0, &same);
    EXPECT_EQ(list.BlockOffset(0), 0);
    EXPECT_EQ(list.ScanLine(0, 9)[5], same.ScanLine(9)[5]);

    TBitmap bigger;
    bigger.SetPixelFormat(pf8bit);
    bigger.SetSize(300, 300); // 48 + 90000 bytes: two units, taken at the end
    FillPattern(bigger, 2);
    // 300 × 300 at 8 bits is 48 + 90000 = 90048 bytes, two units. The single unit at 0 is too
    // small, so the image is placed at 131072, and its old block becomes the one free block.
    list.CopyFromTBitmap(0, &bigger);
    EXPECT_EQ(list.BlockOffset(0), 131072);
    EXPECT_EQ(list.BlockSize(0), 131072);
    EXPECT_EQ(list.FreeBlockCount(), 1);
    EXPECT_EQ(list.ImageWidth(0), 300);
    EXPECT_EQ(list.ImageBitCount(0), 8);
    // The header is rewritten too: byte 4 holds 300 & 255 = 44, and byte 14 the new depth 8.
    EXPECT_EQ(list.ImageHeader(0)[4], 300 & 255);
    EXPECT_EQ(list.ImageHeader(0)[14], 8);
    TBitmap back;
    list.CopyToTBitmap(0, &back);
    // Row 123 is compared over all 300 bytes, since a 300-byte row needs no padding.
    EXPECT_EQ(std::memcmp(back.ScanLine(123), bigger.ScanLine(123), 300), 0);
}

// Pictures larger than one transfer go to and from the file in several bands (the last
// one short), bottom-up as the block lays them out, and a view mapped before a rewrite
// sees the new rows.
TEST(IEVirtualDIBList, LargePicturesTravelInBandsAndMappedViewsSeeRewrites)
{
    TIEVirtualDIBList list;
    TBitmap big;
    big.SetPixelFormat(pf24bit);
    big.SetSize(1001, 1400); // 3004-byte rows: 349 to a 1 MiB band, 4 bands and 4 rows
    FillPattern(big, 5);
    const int32_t i = list.AddBitmap(&big);
    EXPECT_EQ(list.ImageRowLen(i), 3004);
    // The sampled rows cover both ends of the image and rows near multiples of the 349-row band.
    // Only 3003 bytes are compared, since the 3004th is padding.
    for (int32_t y : {0, 1, 348, 349, 350, 1050, 1395, 1396, 1399})
        ASSERT_EQ(std::memcmp(list.ScanLine(i, y), big.ScanLine(y), 3003), 0) << "row " << y;
    // PixelBits points at the first stored row, which is the bottom row, 1399.
    EXPECT_EQ(std::memcmp(list.PixelBits(i), big.ScanLine(1399), 3003), 0);
    TBitmap back;
    list.CopyToTBitmap(i, &back);
    ASSERT_EQ(back.Height(), 1400);
    for (int32_t y = 0; y < 1400; ++y)
        ASSERT_EQ(std::memcmp(back.ScanLine(y), big.ScanLine(y), 3003), 0) << "row " << y;

    // The next block starts soon after the last short band: a rewrite stays in its own.
    TBitmap next;
    next.SetPixelFormat(pf8bit);
    next.SetSize(700, 1600);
    FillPattern(next, 31);
    const int32_t j = list.AddBitmap(&next);
    // Block j begins exactly where block i ends, so a band written past i's last row would land in
    // j's rows.
    ASSERT_EQ(list.BlockOffset(j), list.BlockOffset(i) + list.BlockSize(i));

    // Image i is still mapped from the reads above, and that view must show the rewritten rows
    // afterwards.
    ASSERT_TRUE(list.IsMapped(i));
    FillPattern(big, 77);
    list.CopyFromTBitmap(i, &big); // same shape: the block is rewritten where it is
    TBitmap after;
    list.CopyToTBitmap(j, &after);
    // Image j is read back first, to show that rewriting i's short last band did not spill into
    // it.
    for (int32_t y = 0; y < 1600; ++y)
        ASSERT_EQ(std::memcmp(after.ScanLine(y), next.ScanLine(y), 700), 0) << "next image, row " << y;
    for (int32_t y : {0, 349, 700, 1399})
        ASSERT_EQ(std::memcmp(list.ScanLine(i, y), big.ScanLine(y), 3003), 0) << "rewritten row " << y;
    list.CopyToTBitmap(i, &back);
    for (int32_t y = 0; y < 1400; ++y)
        ASSERT_EQ(std::memcmp(back.ScanLine(y), big.ScanLine(y), 3003), 0) << "rewritten row " << y;
}

// A 15-bit pixel takes two bytes in the block as in the bitmap: 32 of them make a row of
// 64 bytes, and every pixel of a row comes back, the last ones too.
TEST(IEVirtualDIBList, FifteenBitRowsKeepEveryPixel)
{
    TIEVirtualDIBList list;
    TBitmap b;
    b.SetPixelFormat(pf15bit);
    b.SetSize(32, 3);
    FillPattern(b, 9);
    const int32_t i = list.AddBitmap(&b);
    EXPECT_EQ(list.ImageBitCount(i), 15);
    // 32 pixels × 2 bytes = 64, already a multiple of four. The block holds 48 + 3 × 64 = 240 used
    // bytes, and the header records 15 bits.
    EXPECT_EQ(list.ImageRowLen(i), 64);
    EXPECT_EQ(list.UsedSize(i), 48 + 3 * 64);
    EXPECT_EQ(list.ImageHeader(i)[14], 15);
    TBitmap back;
    list.CopyToTBitmap(i, &back);
    ASSERT_EQ(back.PixelFormat(), pf15bit);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(list.ScanLine(i, y), b.ScanLine(y), 64), 0) << y;
        EXPECT_EQ(std::memcmp(back.ScanLine(y), b.ScanLine(y), 64), 0) << y;
        // The last pixel, x = 31, is also checked by colour. It lies beyond a row sized at 15 bits
        // per pixel, which would be 32 × 15 = 480 bits, or 60 bytes.
        EXPECT_EQ(back.PixelColor(31, y), b.PixelColor(31, y)) << y;
    }
}

// Some rows of an image, in the order asked (repeats too), at its depth with its palette;
// a row outside the image is refused before anything is read.
TEST(IEVirtualDIBList, ChosenRowsComeOutInTheOrderAsked)
{
    TIEVirtualDIBList list;
    TBitmap p8;
    p8.SetPixelFormat(pf8bit);
    p8.SetSize(9, 6);
    // Entry i has red 255 - i, green i and blue 3i, so entry 7 reads red 248 and blue 21.
    std::vector<TPaletteEntry> pal(256);
    for (int i = 0; i < 256; ++i)
        pal[size_t(i)] = TPaletteEntry{uint8_t(255 - i), uint8_t(i), uint8_t(i * 3), 0};
    p8.SetPaletteEntries(pal);
    FillPattern(p8, 4);
    const int32_t i = list.AddBitmap(&p8);
    TBitmap rows;
    // Output row y is source row from[y], so rows come out as 5, 0, 2, 2, and a repeated index
    // gives a repeated row.
    list.CopyRowsToTBitmap(i, {5, 0, 2, 2}, &rows);
    ASSERT_EQ(rows.PixelFormat(), pf8bit);
    ASSERT_EQ(rows.Width(), 9);
    ASSERT_EQ(rows.Height(), 4);
    EXPECT_EQ(rows.PaletteEntries()[7].peRed, 248);
    EXPECT_EQ(rows.PaletteEntries()[7].peBlue, 21);
    const int32_t from[] = {5, 0, 2, 2};
    for (int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(rows.ScanLine(y), p8.ScanLine(from[y]), 9), 0) << y;
    // Index 6 is one past the last row and is refused even after a valid 0; -1 is refused too. The
    // output keeps its earlier height of 4.
    EXPECT_THROW(list.CopyRowsToTBitmap(i, {0, 6}, &rows), ERangeError);
    EXPECT_THROW(list.CopyRowsToTBitmap(i, {-1}, &rows), ERangeError);
    EXPECT_EQ(rows.Height(), 4); // untouched by the refusals
}

TEST(IEVirtualDIBList, CheckedOutBitmapsWriteBack)
{
    TIEVirtualDIBList list;
    list.AddBlankImage(4, 4, 24);
    // GetBitmap hands out a bitmap copy of image 0 and marks it checked out; a second call returns
    // the same pointer.
    TBitmap* b = list.GetBitmap(0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(list.IsCheckedOut(0));
    EXPECT_EQ(list.GetBitmap(0), b); // one copy an image
    b->ScanLine(1)[2] = 77;
    EXPECT_EQ(list.ScanLine(0, 1)[2], 0); // nothing written until released
    list.ReleaseBitmap(0);
    EXPECT_FALSE(list.IsCheckedOut(0));
    // ReleaseBitmap writes the copy's rows back into the block and ends the checkout.
    EXPECT_EQ(list.ScanLine(0, 1)[2], 77);
    list.ReleaseBitmap(0); // nothing checked out: no change
    EXPECT_EQ(list.ScanLine(0, 1)[2], 77);

    // Deleting an image with an open checkout drops the copy too, leaving an empty list.
    list.GetBitmap(0);
    list.Delete(0); // the checked-out copy goes with its image
    EXPECT_EQ(list.Count(), 0);
}

TEST(IEVirtualDIBList, RefusalsLeaveTheListUnchanged)
{
    TIEVirtualDIBList list;
    list.AddBlankImage(3, 3, 24);
    // Zero or negative sides, a width of 70000 and a 40000 × 40000 32-bit image raise
    // EOutOfResources. A bit count of 3 and a bitmap with no pixel format raise EInvalidGraphic.
    EXPECT_THROW(list.AddBlankImage(0, 5, 24), EOutOfResources);
    EXPECT_THROW(list.AddBlankImage(5, -1, 24), EOutOfResources);
    EXPECT_THROW(list.AddBlankImage(70000, 1, 8), EOutOfResources);
    EXPECT_THROW(list.AddBlankImage(40000, 40000, 32), EOutOfResources); // past the pixel cap
    EXPECT_THROW(list.AddBlankImage(5, 5, 3), EInvalidGraphic);
    TBitmap dev; // no pixel format
    EXPECT_THROW(list.AddBitmap(&dev), EInvalidGraphic);
    // None of the refused calls added an image or touched the file: there is one image in one
    // 65536-byte unit, all of it allocated.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FileSize(), 65536);
    EXPECT_EQ(list.AllocatedEnd(), 65536);
    // Indexes 1 and -1 lie outside a one-image list and raise EListError from Delete, PixelBits
    // and GetBitmap alike.
    EXPECT_THROW(list.Delete(1), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_THROW(list.PixelBits(5), EListError);
    EXPECT_THROW(list.GetBitmap(1), EListError);

    // A refused re-allocation keeps the image as it was.
    list.ScanLine(0, 0)[0] = 9;
    TBitmap none;
    // The invalid bitmap is refused without freeing the old block, so no free block appears and
    // the byte 9 survives.
    EXPECT_THROW(list.CopyFromTBitmap(0, &none), EInvalidGraphic);
    EXPECT_EQ(list.FreeBlockCount(), 0);
    EXPECT_EQ(list.ImageWidth(0), 3);
    EXPECT_EQ(list.ScanLine(0, 0)[0], 9);
}

TEST(IEVirtualDIBList, FileGrowthRefusedByTheSystemIsAnError)
{
    TIEVirtualDIBList list;
    list.AddBlankImage(10, 10, 24);
    // RLIMIT_FSIZE caps how large this process may make a file. With SIGXFSZ ignored, going past
    // the cap makes the write or resize fail with an error instead of ending the process.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 100000 bytes leaves room for the current 65536-byte file but not for a 300 × 300 24-bit
    // image: 900-byte rows × 300 + 48 = 270048 bytes.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        list.AddBlankImage(300, 300, 24);
    } catch (const EOutOfResources&) {
        threw = true;
    }
    // The limit and the handler are restored before any check, so a failure cannot leave later
    // tests under the cap.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    // The failed growth leaves the count, the file size and the allocated end unchanged, and the
    // same request succeeds once the limit is lifted.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FileSize(), 65536);
    EXPECT_EQ(list.AllocatedEnd(), 65536);
    EXPECT_EQ(list.AddBlankImage(300, 300, 24), 1); // with room again it works
}

TEST(IEVirtualDIBList, TemporaryFileNeverLeftBehind)
{
    TScratchFolder dir;
    {
        // The folder passed in gets a trailing slash, and the file name begins with that folder
        // followed by "imaging".
        TIEVirtualDIBList list(dir.Path);
        EXPECT_EQ(list.Folder(), dir.Path + "/");
        EXPECT_EQ(list.FileName().rfind(dir.Path + "/imaging", 0), 0u);
        for (int i = 0; i < 5; ++i)
            list.AddBlankImage(100, 100, 24);
        EXPECT_EQ(dir.Entries(), 0); // unlinked as soon as made
    }
    // Destroying the list leaves nothing in the folder either.
    EXPECT_EQ(dir.Entries(), 0);

    // An unusable folder falls back to the temp folder; with neither, a clear error.
    {
        // TMPDIR names the scratch folder with a trailing slash. Given a missing folder, the list
        // uses TMPDIR instead and reports it as its folder.
        TEnvTmpDir env((dir.Path + "/").c_str());
        TIEVirtualDIBList list("/nonexistent/kelvane-no-such-dir");
        EXPECT_EQ(list.Folder(), dir.Path + "/");
        EXPECT_EQ(list.AddBlankImage(2, 2, 24), 0);
    }
    {
        TEnvTmpDir env("/nonexistent/kelvane-no-such-dir");
        // With both the given folder and TMPDIR missing, construction throws EFCreateError.
        EXPECT_THROW(TIEVirtualDIBList("/nonexistent/other"), EFCreateError);
    }
    EXPECT_EQ(dir.Entries(), 0);
}

TEST(IEBitmap, FileTheSystemRefusesFallsBackToMemory)
{
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The same 100000-byte cap as above, this time applied to a single TIEBitmap.
    TIEBitmap b;
    b.Allocate(200, 200, ie24RGB); // 120000 bytes: the space cannot be reserved
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    // The pixels and the alpha channel choose their storage separately, so the pixels can be in
    // memory while the alpha channel is in a file.
    EXPECT_EQ(b.Location(), ieLocationMemory);
    ASSERT_NE(b.AlphaChannel(), nullptr);
    EXPECT_EQ(b.AlphaChannel()->Location(), ieLocationFile); // 40000 bytes fit
    // Byte 599 is the last of a 600-byte row (200 × 3) and row 199 is the last row, so this writes
    // the far corner of the memory buffer.
    b.ScanLine(199)[599] = 5;
    EXPECT_EQ(b.ScanLine(199)[599], 5);
}
