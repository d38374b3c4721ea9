// GIFs of one white pixel whose comment and image data come in one-byte sub-blocks, and
// a stream that counts what its reader asked of it: for the readers' tests, which bound
// their work by the count of reads and seeks, never by time.
#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <vector>

namespace kv::testing {

// Header (1 x 1, a global table of black and white), then a comment of CommentBytes
// one-byte sub-blocks ('a', 'b', ... 'z' over and over) when asked, then the image:
// code size 2, ClearTriples x 3 bytes of clear codes (eight 3-bit clears per 3 bytes),
// then clear, 1, end, every data byte in a sub-block of its own.
inline std::vector<uint8_t> TinyBlockGif(int32_t CommentBytes, int32_t ClearTriples)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    if (CommentBytes > 0) {
        g.insert(g.end(), {0x21, 0xFE});
        for (int32_t i = 0; i < CommentBytes; ++i)
            g.insert(g.end(), {1, uint8_t('a' + i % 26)});
        g.push_back(0);
    }
    g.insert(g.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2});
    std::vector<uint8_t> data;
    for (int32_t i = 0; i < ClearTriples; ++i)
        data.insert(data.end(), {0x24, 0x49, 0x92});
    data.insert(data.end(), {0x4C, 0x01}); // 100 001 101 from the low bit: clear, 1, end
    for (uint8_t b : data)
        g.insert(g.end(), {1, b});
    g.insert(g.end(), {0, ';'});
    return g;
}

// Counts the calls its reader makes: each would be a system call or more on a file.
class TCallCountingStream : public TReadOnlyMemoryStream {
public:
    explicit TCallCountingStream(const std::vector<uint8_t>& D) : TReadOnlyMemoryStream(D.data(), int64_t(D.size())) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        ++Calls;
        return TReadOnlyMemoryStream::Read(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        ++Calls;
        return TReadOnlyMemoryStream::Seek(Offset, Origin);
    }
    int64_t Calls = 0;
};

} // namespace kv::testing
