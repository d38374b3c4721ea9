// A picture of any pixel format whose colours differ in every channel across both axes,
// for tests that compare a conversion or a shrink at every depth.
#pragma once

#include "platform/Graphics.h"

#include <cstdint>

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

} // namespace kvtest
