// A picture of any pixel format whose colours differ in every channel across both axes,
// for tests that compare a conversion or a shrink at every depth.
#pragma once

#include "platform/Graphics.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

inline void FillDepthPattern(kv::TBitmap& Source, kv::TPixelFormat Format, int32_t W, int32_t H)
{
    Source.SetPixelFormat(Format);
    Source.SetSize(W, H);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X)
            Source.SetPixelColor(X, Y,
                                 kv::TColor(uint32_t(X * 7 + Y * 3) << 16 | uint32_t(X ^ Y) << 10 | uint32_t(Y * 11)));
}

// Raw bytes of every layout: each byte of each row set from its place (plus Offset), the
// fourth byte of 32-bit pixels too unless OpaqueAlpha; 4- and 8-bit pictures (and 1-bit
// ones where asked) take a palette of Entries colours, which may leave indices outside it.
struct TRowBytes {
    uint8_t Offset = 0;
    bool PaletteAtOneBit = false;
    bool OpaqueAlpha = false;
};

inline void FillRowBytes(kv::TBitmap& B, kv::TPixelFormat Format, int32_t W, int32_t H, size_t Entries,
                         TRowBytes Options = {})
{
    B.SetPixelFormat(Format);
    B.SetSize(W, H);
    if (Format == kv::pf4bit || Format == kv::pf8bit || (Options.PaletteAtOneBit && Format == kv::pf1bit)) {
        std::vector<kv::TPaletteEntry> Palette(Entries);
        for (size_t I = 0; I < Entries; ++I)
            Palette[I] = kv::TPaletteEntry{uint8_t(I * 37 + 5), uint8_t(I * 11), uint8_t(250 - I), 0};
        B.SetPaletteEntries(Palette);
    }
    for (int32_t Y = 0; Y < H; ++Y) {
        uint8_t* Row = B.ScanLine(Y);
        for (int32_t I = 0; I < B.BytesPerScanLine(); ++I)
            Row[I] = uint8_t(I * 7 + Y * 13 + (I >> 5) + (Y >> 3) * 29 + Options.Offset);
        if (Format == kv::pf32bit && Options.OpaqueAlpha)
            for (int32_t X = 0; X < W; ++X)
                Row[4 * X + 3] = 255;
    }
}

} // namespace kvtest
