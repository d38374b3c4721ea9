/*
 * Serves reads of a source stream from one 64 KiB piece held in memory. The view keeps its own
 * position apart from where the source stands, so seeks cost nothing until a read falls outside
 * the piece. Read copies from the piece when it can; otherwise it moves the source only if it
 * stands elsewhere, then either reads a large request straight into the caller's buffer or refills
 * the piece.
 */
#include "platform/ReadAheadStream.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

constexpr int64_t PieceSize = int64_t(64) << 10;

} // namespace

TReadAheadStream::TReadAheadStream(TStream& Source)
    : FSource(Source), FSize(Source.Size()), FPosition(Source.Position()), FSourcePosition(FPosition)
{
}

TReadAheadStream::~TReadAheadStream()
{
    if (FSourcePosition != FPosition) {
        try {
            FSource.Seek(FPosition, soBeginning);
        } catch (...) {
            // A destructor cannot report; a source that fails to seek fails its next read.
        }
    }
}

int64_t TReadAheadStream::Read(void* Buffer, int64_t Count)
{
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count && FPosition < FSize) {
        const int64_t offset = FPosition - FBufferStart;
        if (offset >= 0 && offset < int64_t(FBuffer.size())) {
            const int64_t n = std::min(Count - done, int64_t(FBuffer.size()) - offset);
            std::memcpy(out + done, FBuffer.data() + offset, size_t(n));
            done += n;
            FPosition += n;
            continue;
        }
        // A failed seek ends the read, returning what was already copied.
        if (FSourcePosition != FPosition && FSource.Seek(FPosition, soBeginning) != FPosition)
            break;
        FSourcePosition = FPosition;
        // A request larger than a piece goes straight to its place.
        if (Count - done >= PieceSize) {
            const int64_t got = FSource.Read(out + done, Count - done);
            if (got <= 0)
                break;
            FSourcePosition += got;
            FPosition += got;
            done += got;
            continue;
        }
        // Near the end the piece comes back short. FSourcePosition follows the bytes actually
        // read, and an empty read leaves an empty piece and stops the loop.
        FBuffer.resize(size_t(PieceSize));
        const int64_t got = FSource.Read(FBuffer.data(), PieceSize);
        FBuffer.resize(size_t(std::max<int64_t>(got, 0)));
        FBufferStart = FPosition;
        FSourcePosition = FPosition + int64_t(FBuffer.size());
        if (got <= 0)
            break;
    }
    return done;
}

// Only moves the view's position. A target past FSize is kept and makes Read return 0; a negative
// one returns -1 and leaves the position as it was.
int64_t TReadAheadStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
    const int64_t target = base + Offset;
    if (target < 0)
        return -1;
    FPosition = target;
    return FPosition;
}

} // namespace kv
