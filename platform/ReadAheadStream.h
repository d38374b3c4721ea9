// A read-only view of a stream that takes its bytes a large piece at a time. Readers of
// formats built of many tiny blocks (GIF's sub-blocks of one byte and up) ask for a
// byte, a size and a seek per block: on a file each of those is a system call, and the
// stream's size costs three seeks. Through this view they cost a few instructions.
#pragma once

#include "platform/Classes.h"

#include <vector>

namespace kv {

class TReadAheadStream : public TStream {
public:
    // Reads Source from its position on; Source's size is taken once, here.
    explicit TReadAheadStream(TStream& Source);
    // Leaves Source where this view's position is.
    ~TReadAheadStream() override;
    TReadAheadStream(const TReadAheadStream&) = delete;
    TReadAheadStream& operator=(const TReadAheadStream&) = delete;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }

private:
    TStream& FSource;
    int64_t FSize;
    int64_t FPosition;            // the view's position, in Source's offsets
    int64_t FBufferStart = 0;     // Source offset of FBuffer[0]
    std::vector<uint8_t> FBuffer; // the piece last read, FBufferStart onwards
    int64_t FSourcePosition;      // where Source stands
};

} // namespace kv
