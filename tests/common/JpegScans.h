// Surgery on the scans of a JPEG for the readers' tests: a scan repeated, a file ended
// after a scan, and a stream that counts the bytes a reader took.
#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kv::testing {

using TJpegBytes = std::vector<uint8_t>;

// Each scan as [start, end): its SOS segment and the entropy-coded data after it, up to
// the next marker that is neither a restart marker nor a stuffed FF 00.
inline std::vector<std::pair<size_t, size_t>> JpegScanSpans(const TJpegBytes& D)
{
    std::vector<std::pair<size_t, size_t>> spans;
    size_t p = 2;
    while (p + 4 <= D.size() && D[p] == 0xFF && D[p + 1] != 0xD9) {
        const size_t start = p;
        p += 2 + ((size_t(D[p + 2]) << 8) | D[p + 3]);
        if (D[start + 1] != 0xDA)
            continue;
        while (p + 1 < D.size() && !(D[p] == 0xFF && D[p + 1] != 0x00 && (D[p + 1] < 0xD0 || D[p + 1] > 0xD7)))
            ++p;
        spans.emplace_back(start, p);
    }
    return spans;
}

// The file with scan Index (0 = first) followed by Copies more copies of itself.
inline TJpegBytes RepeatJpegScan(const TJpegBytes& D, size_t Index, int Copies)
{
    const auto span = JpegScanSpans(D).at(Index);
    TJpegBytes out(D.begin(), D.begin() + std::ptrdiff_t(span.second));
    for (int i = 0; i < Copies; ++i)
        out.insert(out.end(), D.begin() + std::ptrdiff_t(span.first), D.begin() + std::ptrdiff_t(span.second));
    out.insert(out.end(), D.begin() + std::ptrdiff_t(span.second), D.end());
    return out;
}

// The file up to the end of scan Index, then its end marker: a progressive picture as
// far as that scan builds it.
inline TJpegBytes EndJpegAfterScan(const TJpegBytes& D, size_t Index)
{
    const auto span = JpegScanSpans(D).at(Index);
    TJpegBytes out(D.begin(), D.begin() + std::ptrdiff_t(span.second));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A read-only stream over bytes that counts what its reader took.
class TCountingStream : public TReadOnlyMemoryStream {
public:
    explicit TCountingStream(const TJpegBytes& D) : TReadOnlyMemoryStream(D.data(), int64_t(D.size())) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t got = TReadOnlyMemoryStream::Read(Buffer, Count);
        Taken += got > 0 ? got : 0;
        return got;
    }
    int64_t Taken = 0;
};

} // namespace kv::testing
