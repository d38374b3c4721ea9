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

// Every string the table holds has already been written once to this strip's output:
// a new entry is the string just written plus the first byte of the next one, so it
// starts where that string started. A code is then a copy from earlier in the strip (or,
// for a single byte, from a table of all 256) rather than a walk down its chain of
// prefixes, which costs a dependent load a byte; and single bytes and strings take the
// same road, with no branch between them for noisy data to mispredict.
struct TLzwDecoder {
    std::array<const uint8_t*, MaxCodes> Source{};
    std::array<uint32_t, MaxCodes> Length{};

    TLzwDecoder()
    {
        for (int32_t i = 0; i < 256; ++i) {
            Source[size_t(i)] = Bytes().data() + i;
            Length[size_t(i)] = 1;
        }
    }

    int64_t Decode(const uint8_t* Data, int64_t Count, uint8_t* Out, int64_t OutCount)
    {
        const int64_t bits = Count * 8;
        int64_t pos = 0, produced = 0;
        const uint8_t* oldAt = nullptr; // where the last string was written
        int32_t width = MinWidth, next = FirstFree, old = -1;
        while (pos + width <= bits && produced < OutCount) {
            const int32_t code = CodeAt(Data, Count, pos, width);
            pos += width;
            if (code == EoiCode)
                break;
            if (code == ClearCode) {
                width = MinWidth;
                next = FirstFree;
                old = -1;
                continue;
            }
            // Right after a Clear next is FirstFree, so a first code that is not a single
            // byte lands here with no string before it.
            const uint8_t* from;
            int64_t len;
            if (code < next) {
                from = Source[size_t(code)];
                len = Length[size_t(code)];
            } else {
                if (code > next || next >= MaxCodes || old < 0)
                    return -1;
                // The string before it plus that string's own first byte.
                from = oldAt;
                len = int64_t(Length[size_t(old)]) + 1;
            }
            uint8_t* to = Out + produced;
            const int64_t room = OutCount - produced;
            Copy(from, to, std::min(len, room), room);
            if (old >= 0 && next < MaxCodes) {
                Source[size_t(next)] = oldAt;
                Length[size_t(next)] = Length[size_t(old)] + 1;
                ++next;
            }
            old = code;
            oldAt = to;
            produced += std::min(len, room);
            // The early change: one code before the width is full.
            if (next == (1 << width) - 1 && width < MaxWidth)
                ++width;
        }
        return produced;
    }

private:
    // The 256 single bytes, and room for a sixteen-byte read from the last.
    static const std::array<uint8_t, 256 + 16>& Bytes()
    {
        static const std::array<uint8_t, 256 + 16> bytes = [] {
            std::array<uint8_t, 256 + 16> b{};
            for (int32_t i = 0; i < 256; ++i)
                b[size_t(i)] = uint8_t(i);
            return b;
        }();
        return bytes;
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

    // Copies Len bytes from From to To. A string from the strip ends before To, except
    // for the one byte of a string that repeats its own start, which the forward copy
    // reads after writing it. Sixteen at a time while Room allows and the source lies
    // sixteen bytes or more away (or in the byte table): the bytes written past Len are
    // scratch that the next string overwrites.
    static void Copy(const uint8_t* From, uint8_t* To, int64_t Len, int64_t Room)
    {
        if (Len + 16 <= Room && uintptr_t(To) - uintptr_t(From) >= 16) {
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
        State = reinterpret_cast<intptr_t>(new TLzwDecoder);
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
