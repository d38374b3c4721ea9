#include "imaging/InflateCount.h"

#include <atomic>
#include <zlib.h>

namespace {

std::atomic<uint64_t> Calls{0}, OutputBytes{0};

} // namespace

// The names the linker's --wrap gives the routine and the wrapper.
extern "C" int __real_inflate(z_streamp Stream, int Flush);

extern "C" int __wrap_inflate(z_streamp Stream, int Flush)
{
    const uLong before = Stream->total_out;
    const int rc = __real_inflate(Stream, Flush);
    Calls.fetch_add(1, std::memory_order_relaxed);
    OutputBytes.fetch_add(Stream->total_out - before, std::memory_order_relaxed);
    return rc;
}

namespace kv::test {

TInflateWork InflateWork() { return {Calls.load(), OutputBytes.load()}; }

} // namespace kv::test
