// The work the imaging library's inflate calls do, counted without the library's help:
// the imaging test program is linked with every static call to zlib's inflate routed
// through a counting wrapper (tests/CMakeLists.txt, -Wl,--wrap=inflate). libpng, a shared
// library, calls zlib directly and is not counted.
#pragma once

#include <cstdint>

namespace kv::test {

struct TInflateWork {
    uint64_t Calls = 0;
    uint64_t OutputBytes = 0; // what the calls gave
};

// Since the program started; a test takes the difference around the work it bounds.
TInflateWork InflateWork();

inline TInflateWork operator-(const TInflateWork& A, const TInflateWork& B)
{
    return {A.Calls - B.Calls, A.OutputBytes - B.OutputBytes};
}

} // namespace kv::test
