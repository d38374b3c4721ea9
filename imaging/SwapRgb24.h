// Three-byte pixels with their first and third bytes exchanged (R, G, B into B, G, R and
// back), the last pass of reading a TIFF or PNM photograph into a 24-bit bitmap.
#pragma once

#include <cstdint>

namespace kv {

using TSwapRgb24Row = void (*)(const uint8_t* Src, int32_t Count, uint8_t* Dst);

// Count pixels from Src to Dst (which must not overlap): the plain loop, and the
// byte-shuffle form (null where it is not built).
void SwapRgb24RowPlain(const uint8_t* Src, int32_t Count, uint8_t* Dst);
TSwapRgb24Row Ssse3SwapRgb24Row();

// The fastest form this processor and KELVANE_NO_SIMD allow, chosen once.
TSwapRgb24Row SwapRgb24Row();

} // namespace kv
