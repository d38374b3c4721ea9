#include "imaging/TiffLzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace kv {

namespace {

constexpr int32_t ClearCode = 256, EoiCode = 257, FirstFree = 258, MaxCodes = 4096;
constexpr int32_t MinWidth = 9, MaxWidth = 12;

// ---- Decoder ----------------------------------------------------------------------

// Every string the table holds has already been written once: a new entry is the string
// just written plus the first byte of the next one, so it starts where that string
// started. A code is then a copy from earlier output (or, for a single byte, from a table
// of all 256) rather than a walk down its chain of prefixes, which costs a dependent load
// a byte; and single bytes and strings take the same road, with no branch between them
// for noisy data to mispredict.
//
// The output goes first into a window the decoder owns and is handed on from there, so a
// strip can be taken a few rows at a time: a picture in one strip never has to be held
// decoded beside the bitmap it becomes. When the window fills, only what the table still
// points into is kept: the bytes since the last Clear, as every writer clears when its
// table is full; for a stream that never clears, each entry's own string, which bounds
// the window at the table's worth (some 8 MB) whatever the strip's size.
struct TLzwDecoder {
    // Window layout: the 256 single bytes, sixteen bytes for a chunk read from the last
    // of them, then the output.
    static constexpr int64_t Start = 256 + 16;
    // Room after the output for the longest string (3840 bytes) and a chunk's overrun.
    static constexpr int64_t Slack = 4096 + 16;

    std::array<uint32_t, MaxCodes> Source; // window offsets of each code's string
    std::array<uint32_t, MaxCodes> Length;
    std::unique_ptr<uint8_t[]> Win;
    int64_t Cap = 0;
    int64_t End = Start;  // output written
    int64_t Sent = Start; // output handed on
    int64_t Pos = 0;      // bit position in the strip's codes
    int32_t Width = MinWidth, Next = FirstFree, Old = -1;
    uint32_t OldAt = 0; // where the last string was written
    bool Ended = false; // EOI read, or the codes ran out

    explicit TLzwDecoder(int64_t FirstRequest)
    {
        // Sized to what the caller takes at a time: a strip of a few rows fits whole, and
        // a large one is decoded through a window that stays in cache.
        Cap = Start + std::clamp<int64_t>(FirstRequest, 16 << 10, 1 << 20) + Slack;
        Win.reset(new uint8_t[size_t(Cap)]);
        for (int32_t i = 0; i < 256; ++i) {
            Win[size_t(i)] = uint8_t(i);
            Source[size_t(i)] = uint32_t(i);
            Length[size_t(i)] = 1;
        }
        std::memset(Win.get() + 256, 0, 16);
    }

    int64_t Decode(const uint8_t* Data, int64_t Count, uint8_t* Out, int64_t OutCount)
    {
        int64_t given = 0;
        for (;;) {
            const int64_t n = std::min(End - Sent, OutCount - given);
            if (n > 0)
                std::memcpy(Out + given, Win.get() + Sent, size_t(n));
            Sent += n;
            given += n;
            if (given == OutCount || Ended)
                return given;
            if (End + Slack >= Cap)
                Compact();
            if (!Run(Data, Count, OutCount - given))
                return -1;
        }
    }

private:
    // Decodes codes until Want bytes wait to be handed on, the window is full, or the
    // codes end. False for a code that cannot stand where it is.
    bool Run(const uint8_t* Data, int64_t Count, int64_t Want)
    {
        // The state is worked on in locals: the window's bytes are written through a
        // byte pointer, which may alias any member, so members would be stored and
        // loaded again around every string.
        const int64_t bits = Count * 8;
        const int64_t limit = std::min(Sent + Want, Cap - Slack);
        uint8_t* win = Win.get();
        uint32_t* source = Source.data();
        uint32_t* length = Length.data();
        int64_t end = End, pos = Pos;
        int32_t width = Width, next = Next, old = Old;
        uint32_t oldAt = OldAt;
        bool ok = true;
        while (end < limit) {
            if (pos + width > bits) {
                Ended = true;
                break;
            }
            const int32_t code = CodeAt(Data, Count, pos, width);
            pos += width;
            if (code == EoiCode) {
                Ended = true;
                break;
            }
            if (code == ClearCode) {
                width = MinWidth;
                next = FirstFree;
                old = -1;
                continue;
            }
            // Right after a Clear next is FirstFree, so a first code that is not a single
            // byte lands here with no string before it.
            int64_t from, len;
            if (code < next) {
                from = source[code];
                len = length[code];
            } else {
                if (code > next || next >= MaxCodes || old < 0) {
                    ok = false;
                    break;
                }
                // The string before it plus that string's own first byte.
                from = oldAt;
                len = int64_t(length[old]) + 1;
            }
            Copy(win + from, win + end, len);
            if (old >= 0 && next < MaxCodes) {
                source[next] = oldAt;
                length[next] = length[old] + 1;
                ++next;
            }
            old = code;
            oldAt = uint32_t(end);
            end += len;
            // The early change: one code before the width is full.
            if (next == (1 << width) - 1 && width < MaxWidth)
                ++width;
        }
        End = end;
        Pos = pos;
        Width = width;
        Next = next;
        Old = old;
        OldAt = oldAt;
        return ok;
    }

    // Called with everything handed on. Keeps what the table still points into and
    // makes room for at least as much again.
    void Compact()
    {
        int64_t lo = Old >= 0 ? OldAt : End, kept = Old >= 0 ? Length[size_t(Old)] : 0;
        for (int32_t c = FirstFree; c < Next; ++c) {
            lo = std::min<int64_t>(lo, Source[size_t(c)]);
            kept += Length[size_t(c)];
        }
        const int64_t span = End - lo;
        if (span <= (Cap - Start - Slack) / 2) {
            std::memmove(Win.get() + Start, Win.get() + lo, size_t(span));
            Shift(lo - Start);
            return;
        }
        // Strings spread over more than half the window: take the cheaper of the span and
        // the strings one by one, into a window with room for as much again.
        const int64_t held = std::min(span, kept);
        const int64_t cap = std::max(Cap, Start + 2 * held + 2 * Slack);
        std::unique_ptr<uint8_t[]> win(new uint8_t[size_t(cap)]);
        std::memcpy(win.get(), Win.get(), size_t(Start));
        if (span <= kept) {
            std::memcpy(win.get() + Start, Win.get() + lo, size_t(span));
            Win = std::move(win);
            Cap = cap;
            Shift(lo - Start);
            return;
        }
        int64_t at = Start;
        for (int32_t c = FirstFree; c < Next; ++c) {
            std::memcpy(win.get() + at, Win.get() + Source[size_t(c)], Length[size_t(c)]);
            Source[size_t(c)] = uint32_t(at);
            at += Length[size_t(c)];
        }
        // The last string goes last: the next entry runs on into the string after it.
        if (Old >= 0) {
            std::memcpy(win.get() + at, Win.get() + OldAt, Length[size_t(Old)]);
            OldAt = uint32_t(at);
            at += Length[size_t(Old)];
        }
        Win = std::move(win);
        Cap = cap;
        End = Sent = at;
    }

    void Shift(int64_t By)
    {
        for (int32_t c = FirstFree; c < Next; ++c)
            Source[size_t(c)] -= uint32_t(By);
        OldAt -= uint32_t(By);
        End -= By;
        Sent -= By;
    }

    // Width bits at bit Pos, most significant first. Away from the end, one load of
    // eight bytes; near it, up to three bytes one by one.
    static int32_t CodeAt(const uint8_t* Data, int64_t Count, int64_t Pos, int32_t Width)
    {
        const int64_t byte = Pos >> 3;
        if (byte + 8 <= Count) {
            uint64_t word;
            std::memcpy(&word, Data + byte, 8);
            word = __builtin_bswap64(word);
            return int32_t((word << (Pos & 7)) >> (64 - Width));
        }
        uint32_t word = uint32_t(Data[byte]) << 16;
        if (byte + 1 < Count)
            word |= uint32_t(Data[byte + 1]) << 8;
        if (byte + 2 < Count)
            word |= Data[byte + 2];
        return int32_t((word >> (24 - (Pos & 7) - Width)) & ((1u << Width) - 1));
    }

    // Copies Len bytes from From to To. A string ends before To, except for the one byte
    // of a string that repeats its own start, which the forward copy reads after writing
    // it. Sixteen at a time when the source lies sixteen bytes or more away (or in the
    // byte table): the bytes written past Len are scratch that the next string
    // overwrites, inside the window's slack.
    static void Copy(const uint8_t* From, uint8_t* To, int64_t Len)
    {
        if (uintptr_t(To) - uintptr_t(From) >= 16) {
            for (int64_t i = 0; i < Len; i += 16) {
                uint8_t chunk[16];
                std::memcpy(chunk, From + i, 16);
                std::memcpy(To + i, chunk, 16);
            }
            return;
        }
        for (int64_t i = 0; i < Len; ++i)
            To[i] = From[i];
    }
};

// ---- Encoder ----------------------------------------------------------------------

// (prefix code, byte) -> code, open addressing over a power-of-two table.
struct TLzwEncoder {
    static constexpr uint32_t HashSize = 1 << 14;
    std::vector<uint32_t> Keys = std::vector<uint32_t>(HashSize, 0);
    std::vector<uint16_t> Codes = std::vector<uint16_t>(HashSize, 0);
    int32_t Current = -1; // code of the string matched so far
    int32_t Next = FirstFree;
    int32_t Width = MinWidth;
    uint32_t Acc = 0;
    int32_t AccBits = 0;
    std::vector<uint8_t> Out;
    bool Started = false;

    void Put(int32_t Code)
    {
        Acc = (Acc << Width) | uint32_t(Code);
        AccBits += Width;
        while (AccBits >= 8) {
            AccBits -= 8;
            Out.push_back(uint8_t(Acc >> AccBits));
        }
    }
    void Reset()
    {
        std::fill(Keys.begin(), Keys.end(), 0);
        Next = FirstFree;
        Width = MinWidth;
    }
    static uint32_t Slot(uint32_t Key) { return (Key * 2654435761u) >> 18; }

    // Keys are (prefix + 1) << 8 | byte, so 0 marks an empty slot.
    void Add(const uint8_t* Data, int64_t Count)
    {
        if (!Started) {
            Put(ClearCode);
            Started = true;
        }
        for (int64_t i = 0; i < Count; ++i) {
            const uint8_t c = Data[i];
            if (Current < 0) {
                Current = c;
                continue;
            }
            const uint32_t key = (uint32_t(Current + 1) << 8) | c;
            uint32_t h = Slot(key);
            while (Keys[h] != 0 && Keys[h] != key)
                h = (h + 1) & (HashSize - 1);
            if (Keys[h] == key) {
                Current = Codes[h];
                continue;
            }
            Put(Current);
            Keys[h] = key;
            Codes[h] = uint16_t(Next++);
            Grow();
            Current = c;
        }
    }
    void Grow()
    {
        if (Next == MaxCodes - 2) {
            Put(ClearCode);
            Reset();
        } else if (Next == (1 << Width) && Width < MaxWidth) {
            ++Width;
        }
    }
    void Finish()
    {
        if (!Started) {
            Put(ClearCode);
            Started = true;
        }
        if (Current >= 0) {
            Put(Current);
            // The decoder adds an entry on reading this code and may widen before EOI.
            ++Next;
            Grow();
            Current = -1;
        }
        Put(EoiCode);
        if (AccBits > 0) {
            Out.push_back(uint8_t(Acc << (8 - AccBits)));
            AccBits = 0;
        }
    }
};

bool FlushBytes(TLzwEncoder& e, TStream& Stream)
{
    const int64_t n = int64_t(e.Out.size());
    const bool ok = n == 0 || Stream.Write(e.Out.data(), n) == n;
    e.Out.clear();
    return ok;
}

} // namespace

int64_t TiffLzwDecode(const uint8_t* Data, int64_t Count, uint8_t* Out, int64_t OutCount, intptr_t& State)
{
    if (!Data || Count <= 0) {
        delete reinterpret_cast<TLzwDecoder*>(State);
        State = 0;
        return 0;
    }
    if (!State)
        State = reinterpret_cast<intptr_t>(new TLzwDecoder(OutCount));
    return reinterpret_cast<TLzwDecoder*>(State)->Decode(Data, Count, Out, OutCount);
}

bool TiffLzwEncode(const uint8_t* Data, int64_t Count, TStream& Stream, intptr_t& State)
{
    if (!State)
        State = reinterpret_cast<intptr_t>(new TLzwEncoder);
    std::unique_ptr<TLzwEncoder> owned;
    TLzwEncoder& e = *reinterpret_cast<TLzwEncoder*>(State);
    if (!Data || Count <= 0) {
        owned.reset(&e);
        State = 0;
        e.Finish();
        return FlushBytes(e, Stream);
    }
    e.Add(Data, Count);
    return FlushBytes(e, Stream);
}

void InstallTiffLzwCoder()
{
    IEGlobalTiffLzwDecompress = TiffLzwDecode;
    IEGlobalTiffLzwCompress = TiffLzwEncode;
}

} // namespace kv
