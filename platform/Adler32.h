// The Adler-32 of a zlib stream, kept beside the decoder rather than inside it: zlib's own
// is a byte at a time and cost a PNG load as long as a sixth of its inflating; the vector
// form sums sixteen bytes a step. Every form gives the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

using TAdler32Update = uint32_t (*)(uint32_t Adler, const uint8_t* Data, size_t Bytes);

// The plain loop, and the byte-sum form (null where it is not built).
uint32_t Adler32UpdatePlain(uint32_t Adler, const uint8_t* Data, size_t Bytes);
TAdler32Update Ssse3Adler32Update();

// Adler carried on over Data, through the fastest form this processor and KELVANE_NO_SIMD
// allow (chosen once). A new checksum starts from 1.
uint32_t Adler32Update(uint32_t Adler, const uint8_t* Data, size_t Bytes);

} // namespace kv
