/*
 * Reads and writes GIF pictures. An LZW decoder and encoder work over bottom-up blocks of packed
 * 1-, 4- or 8-bit rows, and a picture model holds the frames built from and written back to those
 * blocks. Reading copies the stream into memory and walks its blocks with a bounded reader.
 * Extensions gathered before an image go to that frame, and each frame keeps its compressed data
 * unchanged until its bitmap is first asked for and decoded. Writing first encodes any frame that
 * has only a bitmap. All frames of a picture share one TGIFData (global table, comment, aspect)
 * through a shared pointer. Coder progress goes through a reporter to the owner's CoderProgress.
 */
#include "formats/KvGIF.h"

#include "formats/CtrlUtils.h"
#include "formats/MaxMin.h"

#include <cstring>
#include <vector>

namespace kv {

// Messages raised with EInvalidGraphicOperation by the coder and the picture model.
const char* const SGIFUnknownVersion = "Неизвестная версия изображения GIF";
const char* const SGIFEncodeError = "Ошибка кодировки данных в формат GIF";
const char* const SGIFBadData = "Неверные данные в формате GIF";
const char* const SGIFBadCodeSize = "Размер кода GIF не принадлежит диапазону от 2 до 9";
const char* const SGIFBadColorCount = "Неверное число цветов; должно быть степенью числа 2";
// A printf format that takes the label byte of an extension that cannot be read.
const char* const SGIFUnknownExtension = "Неопределенное расширение GIF: %.2x";
const char* const SGIFNoData = "Нет данных для записи в формате GIF";
const char* const SGIFCannotResize = "Невозможно изменить размер изображения GIF";

// ==== LZW coder ==========================================================================

namespace {

// Codes are at most 12 bits wide, so the string table never holds more than 4096 entries.
constexpr int32_t MaxLZWCodes = 4096;
// Room for a full chain of entries plus the one extra pixel of the repeat case.
constexpr int32_t LZWStackSize = MaxLZWCodes + 1;
// The encoder sends a clear once its counter reaches this value. Its codes then stay below 4096
// and the width never grows past 12 bits.
constexpr int32_t EncoderClearAt = 4094;

// Walks the rows of a bottom-up pixel block in GIF order and stores or fetches pixels.
struct TRowWalker {
    // Width and Height are in pixels. Bits is 1, 4 or 8, as CheckCoderInfo allows.
    int32_t Width, Height, Bits;
    bool Interlaced;
    // Bytes per row in the block, from GIFRowSize. Rows lie at this stride, last GIF row first.
    int64_t RowSize;
    uint8_t* Block;
    // Row is the GIF row number, not the row's place in memory. Pass is the interlace pass, 0 to
    // 3.
    int32_t Column = 0, Row = 0, Pass = 0;
    // Memory of the current row. It is null once Row reaches Height, and PutPixel checks Row
    // before using it.
    uint8_t* RowStart = nullptr;
    // Keeps stored values inside Bits bits: 0x0F for 4-bit rows, 0x01 for 1-bit rows.
    uint8_t ValueMask;

    TRowWalker(const TGIFBitmapInfo& Info, bool interlaced, uint8_t* block)
        : Width(Info.Width), Height(Info.Height), Bits(Info.BitCount), Interlaced(interlaced),
          RowSize(GIFRowSize(Info.BitCount, Info.Width)), Block(block), ValueMask(uint8_t((1u << Info.BitCount) - 1))
    {
        // Rows are handed out from GIF row 0, which is the last row in memory.
        SetRow(0);
    }
    void SetRow(int32_t r)
    {
        Row = r;
        // The block is bottom-up. With Height 10, GIF row 0 starts at 9 * RowSize and row 9 at
        // offset 0.
        RowStart = Row < Height ? Block + int64_t(Height - 1 - Row) * RowSize : nullptr;
    }
    void NextRow()
    {
        Column = 0;
        // Interlaced pictures jump rows and may move to the next pass; others step by one.
        SetRow(NextInterlacedRow(Row, Height, Pass, Interlaced));
    }
    bool Done() const { return Row >= Height; }

    // Pixels past the last row are dropped, so surplus codes after a full frame change nothing.
    void PutPixel(uint32_t value)
    {
        if (Row >= Height)
            return;
        value &= ValueMask;
        switch (Bits) {
        case 8: RowStart[Column] = uint8_t(value); break;
        // Each byte holds two 4-bit pixels, high nibble first. Columns come left to right, so the
        // even column sets the byte and clears the low nibble before the odd column ORs its value
        // in. Column 3 with value 5 lands in the low nibble of byte 1.
        case 4:
            if (Column & 1)
                RowStart[Column >> 1] |= uint8_t(value);
            else
                RowStart[Column >> 1] = uint8_t(value << 4);
            break;
        // 1-bit pixels are stored most significant bit first. Column 0 of each byte assigns the
        // whole byte, clearing the other seven bits, and later columns OR in their bit. Column 10
        // goes to byte 1 shifted left by 5.
        default:
            if (Column & 7)
                RowStart[Column >> 3] |= uint8_t(value << (7 - (Column & 7)));
            else
                RowStart[Column >> 3] = uint8_t(value << 7);
        }
        // A full row moves the walker on and sets Column back to 0.
        if (++Column >= Width)
            NextRow();
    }
    // Reads column x of the current row with the same packing PutPixel writes. The encoder uses it
    // to unpack 1- and 4-bit rows.
    uint32_t GetPixel(int32_t x) const
    {
        switch (Bits) {
        case 8: return RowStart[x];
        case 4: return (x & 1) ? (RowStart[x >> 1] & 0x0F) : (RowStart[x >> 1] >> 4);
        default: return (RowStart[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
};

// Reads codes of any width from the sub-blocks; sub-block boundaries are invisible, an
// empty sub-block is skipped, and running out of bytes is reported, never read past.
class TCodeReader {
public:
    TCodeReader(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}
    bool Read(int32_t codeSize, uint32_t& code)
    {
        while (FBits < codeSize) {
            if (FBlockLeft == 0) {
                if (FPos >= FSize)
                    return false;
                FBlockLeft = FData[FPos++];
                continue;
            }
            if (FPos >= FSize)
                return false;
            FAcc |= uint64_t(FData[FPos++]) << FBits;
            FBits += 8;
            --FBlockLeft;
        }
        code = uint32_t(FAcc) & ((1u << codeSize) - 1);
        FAcc >>= codeSize;
        FBits -= codeSize;
        return true;
    }
    int64_t Position() const { return FPos; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
    int32_t FBlockLeft = 0;
    uint64_t FAcc = 0;
    int32_t FBits = 0;
};

// Writes codes into sub-blocks of exactly 255 bytes, the last one shorter.
class TCodeWriter {
public:
    // Holds a reference to the output vector, which must outlive the writer. Finish appends the
    // last block and the terminator.
    explicit TCodeWriter(TMemoryStream::TStorage& out) : FOut(out) {}
    // Codes gather in a 64-bit word and go out four bytes at a time: a byte at a time
    // cost the encoder a loop and a test for the sub-block's end on every code.
    void Write(uint32_t code, int32_t codeSize)
    {
        // Codes are packed least significant bit first, each above the bits already waiting. At
        // most 31 bits wait before a code of up to 12 bits, so 64 bits always suffice.
        FAcc |= uint64_t(code) << FBits;
        FBits += codeSize;
        if (FBits >= 32)
            PutWord();
    }
    // Sends the waiting bits as whole bytes, zero-padded in the high bits. Then it writes the
    // short last block with its length byte, unless it is empty, and the zero-length terminator.
    void Finish()
    {
        while (FBits > 0)
            PutByte();
        if (FCount > 0) {
            FBlock[0] = uint8_t(FCount);
            FOut.insert(FOut.end(), FBlock, FBlock + FCount + 1);
        }
        FOut.push_back(0);
    }

private:
    void PutWord()
    {
        // Four bytes would cross the 255-byte limit, so single bytes are sent instead. The block
        // then closes at exactly 255: from a count of 253, two bytes fill it.
        if (FCount + 4 > 255) {
            while (FBits >= 8)
                PutByte();
            return;
        }
        // The low 32 bits go out little-endian, lowest byte first, in the order the decoder reads
        // them.
        for (int i = 0; i < 4; ++i)
            FBlock[1 + FCount + i] = uint8_t(FAcc >> (8 * i));
        FCount += 4;
        FAcc >>= 32;
        FBits -= 32;
        // The count steps by 4 only up to 255, so this is reached only from 251.
        if (FCount == 255)
            PutBlock();
    }
    void PutByte()
    {
        FBlock[1 + FCount++] = uint8_t(FAcc);
        FAcc >>= 8;
        // A final partial byte counts as fully sent; its missing high bits are zero.
        FBits = FBits >= 8 ? FBits - 8 : 0;
        if (FCount == 255)
            PutBlock();
    }
    void PutBlock()
    {
        // The length byte and 255 payload bytes are appended as one run of 256.
        FBlock[0] = 255;
        FOut.insert(FOut.end(), FBlock, FBlock + 256);
        FCount = 0;
    }
    TMemoryStream::TStorage& FOut;
    // Slot 0 is the block's length byte and the payload starts at slot 1.
    uint8_t FBlock[256] = {};
    int32_t FCount = 0;
    uint64_t FAcc = 0;
    int32_t FBits = 0;
};

// Reports start, running percentages (only when the figure changes) and the end.
class TProgressReporter {
public:
    // The start stage is reported as soon as the reporter is built, when a callback is set.
    TProgressReporter(const TGIFCoderProgress& progress, TObject* owner) : FProgress(progress), FOwner(owner)
    {
        if (FProgress)
            FProgress(FOwner, gcsStarting, 0, "");
    }
    void Running(int64_t done, int64_t total)
    {
        if (!FProgress || total <= 0)
            return;
        // The share done, capped at 100: done 3 of total 8 gives 37.
        const uint8_t percent = uint8_t(Min(100, int32_t(done * 100 / total)));
        // FLast starts at 255, which no percentage reaches, so the first call always reports.
        if (percent != FLast) {
            FLast = percent;
            FProgress(FOwner, gcsRunning, percent, "");
        }
    }
    void Finished()
    {
        FEnded = true;
        if (FProgress)
            FProgress(FOwner, gcsEnding, 100, "");
    }
    void Failed(const std::string& msg)
    {
        FEnded = true;
        if (FProgress)
            FProgress(FOwner, gcsEnding, 0, msg);
    }

private:
    // Held by reference: the caller's callback must outlive the reporter.
    const TGIFCoderProgress& FProgress;
    TObject* FOwner;
    uint8_t FLast = 255;
    bool FEnded = false;
};

// Runs the coder body between the start and end reports. Exception and std::exception end the
// report with their message and are rethrown. Other exception types pass through with no end
// report. A body that returns, even early, ends with 100 percent.
template <typename F> void RunReporting(TProgressReporter& reporter, F&& body)
{
    try {
        body();
    } catch (const Exception& e) {
        reporter.Failed(e.Message());
        throw;
    } catch (const std::exception& e) {
        reporter.Failed(e.what());
        throw;
    }
    reporter.Finished();
}

// Only 1, 4 and 8 bits per pixel are coded. Negative sizes are refused, while zero sizes pass: the
// decoder then flags truncation and the encoder writes just a clear and an end code.
void CheckCoderInfo(const TGIFBitmapInfo& Info)
{
    if (Info.BitCount != 1 && Info.BitCount != 4 && Info.BitCount != 8)
        throw EInvalidGraphicOperation(SGIFBadColorCount);
    if (Info.Width < 0 || Info.Height < 0)
        throw EInvalidGraphicOperation(SGIFBadData);
}

} // namespace

// Gives the row after Row in GIF order, and a value of at least Height once every row is done.
// Interlaced rows go in four passes, starting at rows 0, 4, 2, 1 and stepping 8, 8, 4, 2. With
// Height 5 the order is 0, 4, 2, 1, 3, and then 5 ends it.
int32_t NextInterlacedRow(int32_t Row, int32_t Height, int32_t& Pass, bool Interlaced)
{
    if (!Interlaced)
        return Row + 1;
    static constexpr int32_t step[4] = {8, 8, 4, 2};
    static constexpr int32_t start[4] = {0, 4, 2, 1};
    // Pass must start at 0 and is kept between calls by the caller. An out-of-range pass ends the
    // walk.
    if (Pass < 0 || Pass > 3)
        return Height;
    const int32_t next = Row + step[Pass];
    if (next < Height)
        return next;
    // Passes whose start row lies past a short picture are skipped.
    while (Pass < 3) {
        ++Pass;
        if (start[Pass] < Height)
            return start[Pass];
    }
    // Past the last pass the result is at least Height, which Done reads as the end.
    return Max(Height, next);
}

// Data starts with the minimum code size, followed by length-prefixed sub-blocks. Pixels must hold
// Height rows of GIFRowSize bytes, bottom-up, already zeroed. Rows the data never reaches stay as
// they are. DataTruncated is only ever set here, never cleared.
void DecodeLZW(const uint8_t* Data, int64_t Size, const TGIFBitmapInfo& Info, bool Interlaced,
               const TGIFCoderProgress& Progress, TObject* Owner, bool& DataTruncated, uint8_t* Pixels,
               int32_t FrameBitsPerPixel, bool AcceptTruncated)
{
    CheckCoderInfo(Info);
    TProgressReporter reporter(Progress, Owner);
    RunReporting(reporter, [&] {
        // A picture with no area or no target is flagged, not raised, so a frame with a bad size
        // still loads.
        if (Info.Width == 0 || Info.Height == 0 || !Pixels) {
            DataTruncated = true;
            return;
        }
        if (Size < 1) {
            DataTruncated = true;
            return;
        }
        int32_t minCodeSize = Data[0];
        // Sizes outside 2 to 9 raise unless damaged data is accepted. In that case the size is
        // clamped to the nearer bound and the frame flagged.
        if (minCodeSize < 2 || minCodeSize > 9) {
            if (!AcceptTruncated)
                throw EInvalidGraphicOperation(SGIFBadCodeSize);
            DataTruncated = true;
            minCodeSize = minCodeSize < 2 ? 2 : 9;
        }
        // Root codes stand for pixels only up to the frame's depth, clamped to 1 to 8 bits.
        // FrameBitsPerPixel 3 gives mask 7, so with code size 8 the roots 8 to 255 lie outside it.
        const uint32_t pixelMask = (1u << Min(Max(FrameBitsPerPixel, 1), 8)) - 1;
        // Code size 8 gives clear 256, end 257 and first free entry 258. Codes then start 9 bits
        // wide, with the width growing at 512.
        const uint32_t clearCode = 1u << minCodeSize, endCode = clearCode + 1, firstFree = clearCode + 2;
        int32_t codeSize = minCodeSize + 1;
        uint32_t limit = 1u << codeSize;
        uint32_t nextFree = firstFree;
        // Every entry also knows its string's length, so that a string that fits in the
        // current row is written straight into it, back to front.
        std::vector<uint16_t> prefix(MaxLZWCodes, 0), suffix(MaxLZWCodes, 0), length(MaxLZWCodes, 0),
            stack(LZWStackSize + 2, 0);
        for (uint32_t c = 0; c < clearCode; ++c)
            length[c] = c <= pixelMask ? 1 : 2; // codes above the pixel range read as "0 0"
        uint32_t oldCode = 0, firstChar = 0;
        // Data may legally start without a clear code: the first code is then taken
        // like the one after a clear (stored, no entry made).
        bool afterClear = true, tableFull = false;
        // Packed and interlaced rows take every string through the checked stack; an
        // undefined code ends decoding, so the lengths always describe the chains.
        const bool checkedOnly = Info.BitCount != 8 || Interlaced;

        // The sub-blocks' payload joined, so that codes are read without block checks.
        std::vector<uint8_t> joined;
        joined.reserve(size_t(Size));
        // Each length byte is cut to what the input still holds. Size 10 with a length byte of 20
        // at position 1 takes the 8 bytes that are left.
        for (int64_t pos = 1; pos < Size;) {
            const int64_t len = Min(int64_t(Data[pos]), Size - pos - 1);
            joined.insert(joined.end(), Data + pos + 1, Data + pos + 1 + len);
            pos += 1 + len;
        }
        const uint8_t* bits = joined.data();
        const int64_t totalBits = int64_t(joined.size()) * 8;
        int64_t bitPos = 0;
        // Reads codes least significant bit first from the joined payload. A code of up to 12 bits
        // at a bit offset of up to 7 spans at most three bytes. The bit count check keeps the
        // whole code inside the data, and bytes past the end are not read.
        auto readCode = [&](uint32_t& code) {
            if (bitPos + codeSize > totalBits)
                return false;
            const int64_t byte = bitPos >> 3;
            uint32_t v = bits[byte];
            if (byte + 1 < int64_t(joined.size()))
                v |= uint32_t(bits[byte + 1]) << 8;
            if (byte + 2 < int64_t(joined.size()))
                v |= uint32_t(bits[byte + 2]) << 16;
            // bitPos 13 with a 9-bit code reads from byte 1, shifts right by 5 and masks with
            // 0x1FF.
            code = (v >> (bitPos & 7)) & ((1u << codeSize) - 1);
            bitPos += codeSize;
            return true;
        };

        TRowWalker walker(Info, Interlaced, Pixels);
        uint32_t code = 0;
        while (!walker.Done()) {
            if (!readCode(code)) {
                DataTruncated = true;
                break;
            }
            // One is added to both sides so an empty payload still gives a total above zero.
            reporter.Running(bitPos / 8 + 1, int64_t(joined.size()) + 1);
            // The frame is not full yet: an end code here leaves it short.
            if (code == endCode) {
                DataTruncated = true;
                break;
            }
            // A clear restores the starting width and the empty table, and the code after it opens
            // a new string.
            if (code == clearCode) {
                codeSize = minCodeSize + 1;
                limit = 1u << codeSize;
                nextFree = firstFree;
                tableFull = false;
                afterClear = true;
                continue;
            }
            // A code past the next free one names no string: the data is damaged. Right
            // after a clear there is no previous string either, so the next free code
            // itself is undefined there too.
            if (code > nextFree || (afterClear && code == nextFree)) {
                if (!AcceptTruncated)
                    throw EInvalidGraphicOperation(SGIFBadData);
                DataTruncated = true;
                break;
            }
            // Right after a clear every valid code is a root, so the string is one pixel. It
            // becomes the previous string for the next entry.
            if (afterClear) {
                oldCode = code;
                firstChar = code & pixelMask;
                walker.PutPixel(firstChar);
                afterClear = false;
                continue;
            }
            const uint32_t incoming = code;
            // The repeat case is a code equal to the next free entry. Its string is the previous
            // string followed by that string's own first pixel.
            const bool repeat = code >= nextFree;
            const uint32_t start = repeat ? oldCode : code;
            // The number of pixels this code will produce, used to decide whether they fit in the
            // row.
            const int32_t len = length[start] + (repeat ? 1 : 0);
            // The fast path writes 8-bit, non-interlaced rows straight into memory, and only when
            // the whole string fits in what is left of the row. Otherwise the stack path lets
            // PutPixel wrap across rows.
            if (!checkedOnly && len <= walker.Width - walker.Column) {
                uint8_t* row = walker.RowStart + walker.Column;
                // The chain is walked from the last pixel to the first, so the pixels are filled
                // from the end of the string backwards.
                uint8_t* p = row + len - 1;
                if (repeat)
                    *p-- = uint8_t(firstChar);
                uint32_t c = start;
                // Each entry's prefix is a lower code, so the walk ends at a root, which is at
                // most pixelMask.
                while (c > pixelMask) {
                    *p-- = uint8_t(suffix[c]);
                    c = prefix[c];
                }
                firstChar = c & pixelMask;
                *p = uint8_t(firstChar);
                if (repeat)
                    row[len - 1] = uint8_t(firstChar);
                walker.Column += len;
                if (walker.Column >= walker.Width)
                    walker.NextRow();
            } else {
                // The slow path stacks the chain back to front and pops it, so the pixels come out
                // in order.
                int32_t sp = 0;
                if (repeat) {
                    stack[sp++] = uint16_t(firstChar);
                    code = oldCode;
                }
                while (code > pixelMask) {
                    // Bounds the stack by the table size. Any chain longer than that counts as
                    // damaged data.
                    if (sp > MaxLZWCodes) {
                        if (!AcceptTruncated)
                            throw EInvalidGraphicOperation(SGIFBadData);
                        DataTruncated = true;
                        return;
                    }
                    stack[sp++] = suffix[code];
                    code = prefix[code];
                }
                firstChar = code & pixelMask;
                stack[sp++] = uint16_t(firstChar);
                while (sp > 0)
                    walker.PutPixel(stack[--sp]);
            }
            // The new entry is the previous string plus the first pixel of this one. Its length is
            // capped to fit 16 bits.
            if (!tableFull) {
                prefix[nextFree] = uint16_t(oldCode);
                suffix[nextFree] = uint16_t(firstChar);
                length[nextFree] = uint16_t(Min(int32_t(length[oldCode]) + 1, 65535));
                // The width grows once the next free entry reaches 2^codeSize: at 9 bits, entry
                // 512 switches to 10 bits. At 12 bits the table freezes until a clear.
                if (++nextFree >= limit) {
                    if (codeSize < 12) {
                        ++codeSize;
                        limit <<= 1;
                    } else {
                        tableFull = true;
                    }
                }
            }
            // The code as read becomes the previous string, not the chain's start. In the repeat
            // case it is the entry just added.
            oldCode = incoming;
        }
    });
}

// Decodes from the stream's position to its end. A memory stream is decoded in place, without a
// copy, and its position does not move. Other streams are read into a buffer, which moves their
// position to the end.
void DecodeLZW(TStream& Source, const TGIFBitmapInfo& Info, bool Interlaced, const TGIFCoderProgress& Progress,
               TObject* Owner, bool& DataTruncated, uint8_t* Pixels, int32_t FrameBitsPerPixel, bool AcceptTruncated)
{
    const int64_t pos = Source.Position();
    const int64_t size = Source.Size() - pos;
    if (auto* mem = dynamic_cast<TMemoryStream*>(&Source)) {
        DecodeLZW(mem->Memory() + pos, size, Info, Interlaced, Progress, Owner, DataTruncated, Pixels,
                  FrameBitsPerPixel, AcceptTruncated);
        return;
    }
    std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0));
    Source.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    DecodeLZW(bytes.data(), int64_t(bytes.size()), Info, Interlaced, Progress, Owner, DataTruncated, Pixels,
              FrameBitsPerPixel, AcceptTruncated);
}

namespace {

// The encoder's string table: each entry is the string's key (prefix code shl 8 or the
// pixel) shl 12 or its code, found by one multiplicative hash and linear probing. Codes
// stored are above the end code, so an entry is never 0, which marks a free slot. At
// most 4094 - 257 strings live at once: the table stays under half full.
class TLZWDictionary {
public:
    // A power of two, so probing wraps with a mask. 8192 slots keep the 3837 live strings below
    // half full.
    static constexpr uint32_t Slots = 8192;

    // Frees every slot at once, because a zero slot means free.
    void Clear() { std::memset(FSlots, 0, sizeof FSlots); }
    // The code of the string Key, or 0 after storing NewCode for it in the free slot.
    uint32_t FindOrAdd(uint32_t Key, uint32_t NewCode)
    {
        // The top 13 bits of the 32-bit product give a slot from 0 to 8191.
        uint32_t slot = (Key * 0x9E3779B1u) >> 19;
        for (;;) {
            const uint32_t e = FSlots[slot];
            if (e == 0) {
                // The key is at most 20 bits (prefix up to 4095 shifted by 8, plus the pixel), so
                // key and 12-bit code fit in 32 bits. 0 means "added", which no stored code can
                // be.
                FSlots[slot] = (Key << 12) | NewCode;
                return 0;
            }
            // Prefix 300 with pixel 7 has key 76807. A slot matches when its upper 20 bits hold
            // that key.
            if ((e >> 12) == Key)
                return e & 0xFFF;
            slot = (slot + 1) & (Slots - 1);
        }
    }

private:
    uint32_t FSlots[Slots];
};

} // namespace

void EncodeLZW(TStream& Dest, const TGIFBitmapInfo& Info, bool Interlaced, const TGIFCoderProgress& Progress,
               TObject* Owner, const uint8_t* Pixels)
{
    CheckCoderInfo(Info);
    TProgressReporter reporter(Progress, Owner);
    RunReporting(reporter, [&] {
        // GIF needs a code size of at least 2, so 1-bit pixels use 2. Four bits give clear 16, end
        // 17, a 5-bit start and widening at 32.
        const int32_t minCodeSize = Info.BitCount == 1 ? 2 : Info.BitCount;
        const uint32_t clearCode = 1u << minCodeSize, endCode = clearCode + 1;
        const int32_t initCodeSize = minCodeSize + 1;
        const uint32_t initLimit = 1u << initCodeSize;
        // A new string gets code nextCode + 1, so the first entry after a clear is the end code
        // plus one.
        uint32_t nextCode = endCode, limit = initLimit;
        int32_t codeSize = initCodeSize;

        TMemoryStream::TStorage out;
        // Output is guessed at half a byte per pixel plus 64, capped at 16 MiB.
        out.reserve(size_t(Min(1 << 24, int32_t(Max(Info.Width, 1)) * Max(Info.Height, 1) / 2 + 64)));
        // The minimum code size is the one byte before the sub-blocks, so it is written before the
        // writer adds any blocks.
        out.push_back(uint8_t(minCodeSize));
        TCodeWriter writer(out);
        // A leading clear starts the decoder with a fresh table at the starting width.
        writer.Write(clearCode, codeSize);

        // The table takes 32 KiB, so it lives on the heap.
        auto dictionary = std::make_unique<TLZWDictionary>();
        dictionary->Clear();
        uint32_t prefixCode = 0;
        bool pending = false; // a string is open in prefixCode

        TRowWalker walker(Info, Interlaced, const_cast<uint8_t*>(Pixels));
        int32_t rowsDone = 0;
        // Packed rows are unpacked to one byte per pixel, so the inner loop treats all depths
        // alike.
        std::vector<uint8_t> unpacked(size_t(Max(Info.Width, 1)));
        // The open string carries across rows, so one code can cover the end of a row and the
        // start of the next in GIF order.
        while (Info.Width > 0 && !walker.Done()) {
            const uint8_t* row = walker.RowStart;
            if (Info.BitCount != 8) {
                for (int32_t x = 0; x < Info.Width; ++x)
                    unpacked[size_t(x)] = uint8_t(walker.GetPixel(x));
                row = unpacked.data();
            }
            int32_t x = 0;
            // Only the very first pixel, or the first after a clear that fell on a row's end,
            // opens a string here.
            if (!pending) {
                prefixCode = row[0];
                pending = true;
                x = 1;
            }
            for (; x < Info.Width; ++x) {
                const uint32_t pixel = row[x];
                // The open string plus this pixel is looked up. A known string simply grows; an
                // unknown one is stored under the next code.
                const uint32_t code = dictionary->FindOrAdd((prefixCode << 8) | pixel, nextCode + 1);
                if (code != 0) {
                    prefixCode = code;
                    continue;
                }
                // The known part goes out at the current width before the counter moves. After k
                // codes since a clear, encoder and decoder both stand at the end code plus k.
                writer.Write(prefixCode, codeSize);
                ++nextCode;
                prefixCode = pixel;
                // Standing together, both sides widen before code k + 1: with 8-bit pixels the
                // counter reaching 512 moves to 10 bits.
                if (nextCode >= limit) {
                    limit <<= 1;
                    ++codeSize;
                } else if (nextCode >= uint32_t(EncoderClearAt)) {
                    writer.Write(prefixCode, codeSize);
                    writer.Write(clearCode, codeSize);
                    nextCode = endCode;
                    codeSize = initCodeSize;
                    limit = initLimit;
                    dictionary->Clear();
                    // The next pixel opens a new string.
                    if (++x < Info.Width)
                        prefixCode = row[x];
                    else
                        pending = false;
                }
            }
            walker.NextRow();
            // Progress is counted in rows, whether they come in interlace order or not.
            reporter.Running(++rowsDone, Info.Height);
        }
        // The pending string is written only when there is one: a clear that fell on the
        // last pixel has already written it.
        if (pending) {
            writer.Write(prefixCode, codeSize);
            // That last code makes the decoder add one more entry; when the entry fills
            // the width, it reads the end code one bit wider, so write it that wide.
            if (nextCode + 1 == limit && codeSize < 12)
                ++codeSize;
        }
        // The end code closes the data, and Finish pads the last byte and adds the blocks'
        // terminator.
        writer.Write(endCode, codeSize);
        writer.Finish();
        // An empty memory stream (a frame's data) takes the codes as they stand rather
        // than a copy in another fresh block; a picture that packs far below the guess
        // gives back what it did not use.
        auto* mem = dynamic_cast<TMemoryStream*>(&Dest);
        if (mem && mem->Size() == 0 && mem->Position() == 0) {
            // The buffer is shrunk only when less than half of it was used.
            if (out.size() < out.capacity() / 2)
                out.shrink_to_fit();
            mem->Adopt(std::move(out));
        } else {
            Dest.WriteBuffer(out.data(), int64_t(out.size()));
        }
    });
}

} // namespace kv

// ==== Picture model ========================================================================

#include "formats/AniFile.h"
#include "formats/KvGraph.h"
#include "platform/Clipbrd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kv {

namespace {

// The bytes that open each top-level block of the file.
constexpr uint8_t ExtensionIntroducer = 0x21; // '!'
constexpr uint8_t ImageIntroducer = 0x2C;     // ','
constexpr uint8_t Trailer = 0x3B;             // ';'
// Looked up by an extension's Kind when writing, so the kind's values pick these labels in this
// order.
constexpr uint8_t ExtensionLabels[4] = {0xF9, 0x01, 0xFF, 0xFE};
// Looked up by FVersion. The writer sets a real version before reading from this table.
const char* const VersionStrings[3] = {"", "87a", "89a"};
// Loop counts read from a file are capped at this value.
constexpr uint16_t MaxLoopCount = 30000;
// A frame may claim more pixels than its data can produce (rows not reached stay 0),
// but not absurdly more: above this many pixels the claim must be reachable.
constexpr int64_t SmallFramePixels = int64_t(1) << 24;

[[noreturn]] void RaiseGIF(const char* Message) { throw EInvalidGraphicOperation(Message); }

TColor EntryColor(const TGIFColors& T, int32_t I) { return RGB(T.Colors[I][0], T.Colors[I][1], T.Colors[I][2]); }

// The exponent n (1..8) with 2^n = Count; raises for any other count.
uint8_t ExactColorBits(int32_t Count)
{
    for (uint8_t n = 1; n <= 8; ++n)
        if ((1 << n) == Count)
            return n;
    RaiseGIF(SGIFBadColorCount);
}

// The smallest n of at least 1 with 2^n not below Count.
uint8_t ColorBitsFor(int32_t Count)
{
    uint8_t n = 1;
    while (n < 8 && (1 << n) < Count)
        ++n;
    return n;
}

// clNone matches nothing. Otherwise the colour goes through ColorToRGB and is compared with each
// entry. With duplicates the lowest index wins; no match gives -1.
int32_t FindColor(const TGIFColors& T, TColor Color)
{
    if (Color == clNone)
        return -1;
    const TColor rgb = ColorToRGB(Color) & 0xFFFFFF;
    for (int32_t i = 0; i < T.Count; ++i)
        if (EntryColor(T, i) == rgb)
            return i;
    return -1;
}

// Most pixels the LZW data of DataBytes bytes can produce: every code adds at most one
// pixel to the longest string, and no string is longer than the table.
// True when the kept image data ends with its zero-length terminator.
bool EndsWithTerminator(const uint8_t* Data, size_t Size)
{
    size_t pos = 1;
    while (pos < Size) {
        if (Data[pos] == 0)
            return pos + 1 == Size;
        pos += size_t(Data[pos]) + 1;
    }
    return false;
}

// The narrowest width gives the most codes. Up to 4096 codes, each string can be one pixel longer
// than the last, giving a triangle sum: 100 bytes at code size 2 give 266 codes and 35511 pixels.
// Above that, each code gives at most 4096 pixels.
int64_t MaxDecodablePixels(int64_t DataBytes, int32_t MinCodeSize)
{
    const int64_t codes = DataBytes * 8 / (Max(MinCodeSize, 2) + 1);
    return codes <= 4096 ? codes * (codes + 1) / 2 : codes * 4096;
}

} // namespace

// Bounded reading over the copied GIF stream: a short read is the platform's read error.
class TGIFReader {
public:
    // A view over a buffer the caller keeps alive. Copying it gives an independent cursor over the
    // same bytes.
    TGIFReader(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}
    bool AtEnd() const { return FPos >= FSize; }
    int64_t Remaining() const { return FSize - FPos; }
    int64_t Position() const { return FPos; }
    // Fixed-size reads raise EReadError when the input is short. They never read past FSize.
    uint8_t U8()
    {
        Need(1);
        return FData[FPos++];
    }
    uint16_t U16()
    {
        Need(2);
        // GIF fields are little-endian.
        const uint16_t v = GetU16LE(FData + FPos);
        FPos += 2;
        return v;
    }
    // Returns a pointer into the buffer, valid while the buffer lives, and moves past Count bytes.
    const uint8_t* Bytes(int64_t Count)
    {
        Need(Count);
        const uint8_t* p = FData + FPos;
        FPos += Count;
        return p;
    }
    // The next byte, or Fallback at the end of the input.
    uint8_t NextOr(uint8_t Fallback) { return AtEnd() ? Fallback : FData[FPos++]; }
    // Data sub-blocks up to a zero length or the end of the input; a block cut short by
    // the end keeps what is there.
    void SubBlocks(const std::function<void(const uint8_t*, int32_t)>& Take)
    {
        // Ends at a zero length or at the end of the input. A null Take just passes over the
        // blocks.
        while (!AtEnd()) {
            const int32_t len = FData[FPos++];
            if (len == 0)
                return;
            // A block whose length runs past the input hands over only what is left.
            const int32_t avail = int32_t(Min(int64_t(len), Remaining()));
            if (Take)
                Take(FData + FPos, avail);
            FPos += avail;
        }
    }

private:
    void Need(int64_t Count)
    {
        // A negative count is refused like a short input.
        if (Count < 0 || Remaining() < Count)
            throw EReadError("Stream read error");
    }
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

// ---- TExtension ----------------------------------------------------------------------------

void TExtension::Assign(TPersistent* Source)
{
    // The comment list is copied, not shared. A source without a list leaves this one without a
    // list.
    if (auto* src = dynamic_cast<TExtension*>(Source)) {
        Kind = src->Kind;
        Header = src->Header;
        if (src->Data) {
            Data = std::make_unique<TStringList>();
            Data->Assign(src->Data.get());
        } else {
            Data.reset();
        }
        return;
    }
    // Any other source goes to the base class.
    TPersistent::Assign(Source);
}

// ---- TGIFFrame -----------------------------------------------------------------------------

TGIFFrame::TGIFFrame(TGIFImage* AOwner) : FOwner(AOwner), FItem(std::make_shared<TGIFItem>()) {}

TGIFFrame::~TGIFFrame() = default;

void TGIFFrame::Reset()
{
    // A fresh item drops this frame's hold on the encoded data. Frames that share the old item
    // keep it. Extensions and the cached bitmap are kept.
    FItem = std::make_shared<TGIFItem>();
    GrayReduce = false;
    DataTruncated = false;
    TransparentColor = clNone;
    Position = TPoint{0, 0};
    Interlaced = false;
    DelayMs = 0;
    DisposalMethod = 0;
    HasLocalTable = false;
}

// The lines of every comment extension, in the order the extensions are listed.
std::vector<std::string> TGIFFrame::CommentLines() const
{
    std::vector<std::string> lines;
    for (const auto& e : FExtensions)
        if (e->Kind == ekComment && e->Data)
            for (int32_t i = 0; i < e->Data->Count(); ++i)
                lines.push_back(e->Data->Strings(i));
    return lines;
}

// A cached bitmap that is not empty is returned. Otherwise the encoded data is decoded into a new
// bitmap. With no data the bitmap stays empty, and a later call tries again.
TBitmap* TGIFFrame::Bitmap()
{
    if (FBitmap && !FBitmap->Empty())
        return FBitmap.get();
    auto bitmap = std::make_unique<TBitmap>();
    if (HasEncodedData())
        Decode(*bitmap);
    FBitmap = std::move(bitmap);
    return FBitmap.get();
}

// Reads the frame's kept data into Target. The file's 1 to 8 bits per pixel map to 1-, 4- or 8-bit
// bitmaps: 3 bits become a 4-bit bitmap. Other depths raise.
void TGIFFrame::Decode(TBitmap& Target)
{
    const TGIFItem& item = *FItem;
    int32_t bitCount;
    if (item.BitsPerPixel == 1)
        bitCount = 1;
    else if (item.BitsPerPixel >= 2 && item.BitsPerPixel <= 4)
        bitCount = 4;
    else if (item.BitsPerPixel >= 5 && item.BitsPerPixel <= 8)
        bitCount = 8;
    else
        RaiseGIF(SGIFBadColorCount);
    // A frame without a size has nothing to decode into.
    if (item.Width <= 0 || item.Height <= 0) {
        DataTruncated = true;
        return;
    }
    // The frame's size must stay within the limits.
    const int64_t pixels = int64_t(item.Width) * item.Height;
    if (item.Width > MaxPixelSide || item.Height > MaxPixelSide || pixels > MaxPixelCount)
        RaiseGIF(SGIFBadData);
    // MaxDecodablePixels is given code size 2, which yields the most pixels, so any frame its data
    // could fill passes.
    if (pixels > SmallFramePixels && pixels > MaxDecodablePixels(item.Data->Size(), 2))
        RaiseGIF(SGIFBadData);

    Target.SetPixelFormat(bitCount == 1 ? pf1bit : bitCount == 4 ? pf4bit : pf8bit);
    // Palette entries past the frame's table are mid-grey.
    std::vector<TPaletteEntry> entries(size_t(1) << bitCount, TPaletteEntry{128, 128, 128, 0});
    for (int32_t i = 0; i < item.ColorTable.Count && i < int32_t(entries.size()); ++i)
        entries[size_t(i)] =
            TPaletteEntry{item.ColorTable.Colors[i][0], item.ColorTable.Colors[i][1], item.ColorTable.Colors[i][2], 0};
    Target.SetPaletteEntries(entries);
    Target.SetSize(item.Width, item.Height);

    const TGIFBitmapInfo info{item.Width, item.Height, bitCount};
    const int64_t rowSize = GIFRowSize(bitCount, item.Width);
    // Progress goes to the owner only when it has a handler.
    TGIFCoderProgress progress;
    if (FOwner && FOwner->OnProgress)
        progress = [owner = FOwner](TObject*, TGIFCoderStage s, uint8_t p, const std::string& m) {
            owner->CoderProgress(s, p, m);
        };
    bool truncated = false;
    // DecodeLZW reads from the data stream's position, so the position is reset to the start.
    item.Data->SetPosition(0);
    // Where the bitmap's stride equals the coder's row size, the data is decoded straight into
    // Bits(), taken as the bottom-up block the other path builds. Zeroing it first leaves
    // unreached rows at 0.
    if (Target.BytesPerScanLine() == rowSize) {
        std::memset(Target.Bits(), 0, size_t(rowSize * item.Height));
        DecodeLZW(*item.Data, info, Interlaced, progress, FOwner, truncated, Target.Bits(), item.BitsPerPixel,
                  TGIFImage::AcceptCorruptedGIF);
    } else {
        std::vector<uint8_t> block(size_t(rowSize * item.Height), 0);
        DecodeLZW(*item.Data, info, Interlaced, progress, FOwner, truncated, block.data(), item.BitsPerPixel,
                  TGIFImage::AcceptCorruptedGIF);
        // Block row Height - 1 - y is picture row y, so the rows are flipped into ScanLine order.
        for (int32_t y = 0; y < item.Height; ++y)
            std::memcpy(Target.ScanLine(y), block.data() + int64_t(item.Height - 1 - y) * rowSize, size_t(rowSize));
    }
    // Truncation flagged while reading is kept, and decoding can only add to it.
    DataTruncated = DataTruncated || truncated;
    Target.SetHandleType(bmDDB);
}

void TGIFFrame::Assign(TPersistent* Source)
{
    if (Source == this)
        return;
    if (auto* src = dynamic_cast<TGIFFrame*>(Source)) {
        // The encoded data is shared through the pointer, not copied.
        FItem = src->FItem;
        // A frame from another picture may use a different global table, so it keeps a local
        // table.
        HasLocalTable = (FOwner && FOwner == src->FOwner) ? src->HasLocalTable : true;
        Position = src->Position;
        Interlaced = src->Interlaced;
        FBitmap.reset();
        if (src->FBitmap) {
            FBitmap = std::make_unique<TBitmap>();
            FBitmap->Assign(src->FBitmap.get());
        }
        TransparentColor = src->TransparentColor;
        DelayMs = src->DelayMs;
        DisposalMethod = src->DisposalMethod;
        GrayReduce = src->GrayReduce;
        DataTruncated = src->DataTruncated;
        // The source's comment lines replace those of this frame's first comment extension, which
        // is created when there is none. Other extensions are not copied.
        const auto lines = src->CommentLines();
        if (!lines.empty()) {
            TExtension* comment = nullptr;
            for (auto& e : FExtensions)
                if (e->Kind == ekComment)
                    comment = e.get();
            if (!comment) {
                FExtensions.push_back(std::make_unique<TExtension>());
                comment = FExtensions.back().get();
                comment->Kind = ekComment;
            }
            comment->Data = std::make_unique<TStringList>();
            for (const auto& l : lines)
                comment->Data->Add(l);
        }
    } else if (auto* image = dynamic_cast<TGIFImage*>(Source)) {
        // A picture gives its current frame, or frame 0 when none is current. An empty picture
        // resets this frame.
        if (image->Count() == 0)
            Assign(nullptr);
        else
            Assign(image->Frames(Max(image->CurrentFrame(), 0) < image->Count() ? Max(image->CurrentFrame(), 0) : 0));
        return;
    } else if (auto* graphic = dynamic_cast<TGraphic*>(Source)) {
        if (graphic->Empty()) {
            Assign(nullptr);
            return;
        }
        // A plain graphic resets the frame, so the encoded data is gone and the next write encodes
        // this bitmap.
        Reset();
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->Assign(graphic);
        if (auto* bmp = dynamic_cast<TBitmap*>(graphic))
            FBitmap->SetMonochrome(bmp->Monochrome());
        // A bitmap gives its transparent colour; other graphics give the bitmap's brush colour.
        if (graphic->Transparent()) {
            if (auto* bmp = dynamic_cast<TBitmap*>(graphic))
                TransparentColor = bmp->TransparentColor();
            else
                TransparentColor = ColorToRGB(FBitmap->Canvas()->Brush()->Color());
        }
    } else if (!Source) {
        Reset();
        FBitmap.reset();
    } else {
        TPersistent::Assign(Source);
        return;
    }
    // A changed frame may change the picture's screen size.
    if (FOwner)
        FOwner->RecomputeScreenSize();
}

void TGIFFrame::AssignTo(TPersistent* Dest)
{
    // Frames and pictures take this frame through their own Assign.
    if (dynamic_cast<TGIFFrame*>(Dest) || dynamic_cast<TGIFImage*>(Dest)) {
        Dest->Assign(this);
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(Dest)) {
        // Other graphics get the decoded bitmap and, for bitmaps, the frame's transparent colour.
        graphic->Assign(Bitmap());
        if (auto* bmp = dynamic_cast<TBitmap*>(graphic); bmp && TransparentColor != clNone) {
            bmp->SetTransparentColor(ColorToRGB(TransparentColor));
            bmp->SetTransparent(true);
        }
        return;
    }
    TPersistent::AssignTo(Dest);
}

void TGIFFrame::EncodeBitmap()
{
    if (!FBitmap || FBitmap->Empty())
        RaiseGIF(SGIFNoData);
    std::unique_ptr<TMemoryStream> dib;
    const TPixelFormat format = FBitmap->PixelFormat();
    const int32_t ownBits = format == pf1bit ? 1 : format == pf4bit ? 4 : format == pf8bit ? 8 : 0;
    // The encoder can take the rows of a 1-, 4- or 8-bit bitmap as they are only when its stride
    // equals the coder's row size.
    if (ownBits > 0 && FBitmap->BytesPerScanLine() == GIFRowSize(ownBits, FBitmap->Width())) {
        // The bitmap's own rows already have the layout the encoder takes.
        EncodeRows(FBitmap->Bits(), FBitmap->Width(), FBitmap->Height(), ownBits, FBitmap->PaletteEntries());
        return;
    }
    // Bitmaps with another stride are converted at their own depth. Deeper bitmaps are reduced to
    // 8 bits, in grey when GrayReduce is set.
    if (ownBits > 0)
        dib = PixelFormatConvert(*FBitmap, format, DefaultReductionMethod);
    else
        dib = PixelFormatConvert(*FBitmap, pf8bit, GrayReduce ? rmGray : DefaultReductionMethod);
    // A failed or empty conversion falls back to the bitmap's own saved file.
    if (!dib || dib->Size() == 0) {
        dib = std::make_unique<TMemoryStream>();
        FBitmap->SaveToStream(*dib);
    }
    // Both headers must be present before they are read.
    if (dib->Size() < BitmapFileHeaderSize + BitmapInfoHeaderSize)
        RaiseGIF(SGIFEncodeError);
    const uint8_t* p = dib->Memory();
    const TBitmapInfoHeader header = ReadBitmapInfoHeader(p + BitmapFileHeaderSize);
    int32_t colors;
    switch (header.biBitCount) {
    case 1: colors = 2; break;
    case 4: colors = 16; break;
    case 8: colors = 256; break;
    default: RaiseGIF(SGIFEncodeError);
    }
    // A negative height means top-down rows, and only its size is kept.
    const int32_t width = header.biWidth, height = std::abs(header.biHeight);
    // The file header's pixel offset, at byte 10 of the BMP file header.
    const uint32_t pixelOffset = GetU32LE(p + 10);
    const int64_t rowSize = GIFRowSize(header.biBitCount, width);
    // The pixel rows and the palette must both lie inside the stream.
    if (int64_t(pixelOffset) + rowSize * height > dib->Size() ||
        BitmapFileHeaderSize + BitmapInfoHeaderSize + 4 * colors > dib->Size())
        RaiseGIF(SGIFEncodeError);
    const uint8_t* table = p + BitmapFileHeaderSize + BitmapInfoHeaderSize;
    std::vector<TPaletteEntry> entries(static_cast<size_t>(colors));
    for (int32_t i = 0; i < colors; ++i)
        entries[size_t(i)] = TPaletteEntry{table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
    EncodeRows(p + pixelOffset, width, height, header.biBitCount, entries);
}

void TGIFFrame::EncodeRows(const uint8_t* Rows, int32_t width, int32_t height, int32_t bitCount,
                           const std::vector<TPaletteEntry>& Palette)
{
    // EncodeRows writes non-interlaced data, so the flag must match.
    Interlaced = false;
    auto item = std::make_shared<TGIFItem>();
    // The table has 2^bitCount entries. Entries the palette does not fill keep the item's
    // defaults.
    item->ColorTable.Count = Min(256, 1 << bitCount);
    for (int32_t i = 0; i < item->ColorTable.Count && i < int32_t(Palette.size()); ++i) {
        item->ColorTable.Colors[i][0] = Palette[size_t(i)].peRed;
        item->ColorTable.Colors[i][1] = Palette[size_t(i)].peGreen;
        item->ColorTable.Colors[i][2] = Palette[size_t(i)].peBlue;
    }
    TGIFCoderProgress progress;
    if (FOwner && FOwner->OnProgress)
        progress = [owner = FOwner](TObject*, TGIFCoderStage s, uint8_t pc, const std::string& m) {
            owner->CoderProgress(s, pc, m);
        };
    EncodeLZW(*item->Data, TGIFBitmapInfo{width, height, bitCount}, false, progress, FOwner, Rows);
    item->BitsPerPixel = ColorBitsFor(item->ColorTable.Count);
    item->Width = width;
    item->Height = height;
    // A new item replaces the old one, so frames still sharing the old data keep it.
    FItem = item;

    // The first frame encoded into a picture with no global table gives its table to the picture.
    // Later frames carry a local table, even when it holds the same colours.
    if (FOwner) {
        TGIFData& shared = *FOwner->FSharedData;
        if (shared.ColorTable.Count == 0) {
            shared.ColorTable = item->ColorTable;
            shared.BitsPerPixel = item->BitsPerPixel;
            HasLocalTable = false;
        } else {
            HasLocalTable = true;
        }
        // The screen grows to take in this frame, capped at 16 bits.
        FOwner->FScreenWidth = uint16_t(Min(65535, Max(FOwner->FScreenWidth, Position.X + width)));
        FOwner->FScreenHeight = uint16_t(Min(65535, Max(FOwner->FScreenHeight, Position.Y + height)));
    }
}

// Writes the frame's fields into its graphic control extension, creating one only when a delay,
// transparency or disposal needs it.
void TGIFFrame::UpdateGraphicControl()
{
    TExtension* gce = nullptr;
    for (auto& e : FExtensions)
        if (e->Kind == ekGraphicControl) {
            gce = e.get();
            break;
        }
    if (!gce && (DelayMs > 0 || TransparentColor != clNone || DisposalMethod != 0)) {
        FExtensions.push_back(std::make_unique<TExtension>());
        gce = FExtensions.back().get();
        gce->Kind = ekGraphicControl;
        gce->Header = {4, 0, 0, 0, 0, 0};
    }
    if (gce) {
        // Header layout: size 4, packed flags, delay in hundredths of a second, transparent index,
        // then the 0 terminator. DelayMs 125 is stored as 12.
        gce->Header.resize(6, 0);
        gce->Header[0] = 4;
        PutU16LE(gce->Header.data() + 2, uint16_t(Min(int32_t(DelayMs / 10), 65535)));
        const TGIFColors& table = FItem->ColorTable;
        // Keep the index the file gave while it still holds the colour: tables may hold
        // the colour more than once.
        int32_t index = -1;
        const int32_t kept = gce->Header[4];
        if (TransparentColor != clNone && (gce->Header[1] & 1) && kept < table.Count &&
            EntryColor(table, kept) == (ColorToRGB(TransparentColor) & 0xFFFFFF))
            index = kept;
        else
            index = FindColor(table, TransparentColor);
        // A found colour sets the transparency flag and its index; no match clears the flag.
        uint8_t packed = gce->Header[1];
        if (index >= 0) {
            packed |= 1;
            gce->Header[4] = uint8_t(index);
        } else {
            packed &= uint8_t(~1);
        }
        // Mask 0xE3 clears bits 2 to 4, and the disposal goes there. Disposal 2 with packed 0x01
        // gives 0x09.
        packed = uint8_t((packed & 0xE3) | ((DisposalMethod & 7) << 2));
        gce->Header[1] = packed;
        gce->Header[5] = 0;
    }
    // Comment extensions with no lines are removed.
    FExtensions.erase(std::remove_if(FExtensions.begin(), FExtensions.end(),
                                     [](const std::unique_ptr<TExtension>& e) {
                                         return e->Kind == ekComment && (!e->Data || e->Data->Count() == 0);
                                     }),
                      FExtensions.end());
    // Extensions exist only from version 89a on.
    if (!FExtensions.empty() && FOwner)
        FOwner->FVersion = gv89a;
}

// Applies the frame's graphic control extensions to its fields.
void TGIFFrame::ApplyGraphicControl()
{
    // The delay is the largest over all graphic control extensions: a field of 7 gives 70 ms.
    // Transparency and disposal come from the last one. An index outside the table leaves the
    // transparent colour unchanged.
    DelayMs = 0;
    for (const auto& e : FExtensions) {
        if (e->Kind != ekGraphicControl || e->Header.size() < 5)
            continue;
        const uint8_t packed = e->Header[1];
        if (packed & 1) {
            if (e->Header[4] < FItem->ColorTable.Count)
                TransparentColor = EntryColor(FItem->ColorTable, e->Header[4]);
        } else {
            TransparentColor = clNone;
        }
        DelayMs = Max(int32_t(DelayMs), int32_t(GetU16LE(e->Header.data() + 2)) * 10);
        DisposalMethod = uint8_t((packed & 0x1C) >> 2);
    }
}

// ---- TGIFImage -----------------------------------------------------------------------------

TGIFImage::TGIFImage()
{
    // An empty picture starts out marked transparent.
    NewImage();
    SetTransparent(true);
}

TGIFImage::~TGIFImage() = default;

void TGIFImage::NewImage()
{
    // A new shared block, so pictures that shared the old one keep it.
    FSharedData = std::make_shared<TGIFData>();
    FFrames.clear();
    FCurrentFrame = -1;
    FBackgroundColor = clNone;
    FLoopCount = 1;
    FLoopEnabled = false;
    FVersion = gvNone;
}

TGIFFrame* TGIFImage::Frames(int32_t Index) const
{
    // Index must be from 0 to Count() - 1; other values raise.
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    return FFrames[size_t(Index)].get();
}

TGIFFrame* TGIFImage::CurrentOrFirst() const
{
    // An out-of-range current index falls back to frame 0; no frames gives null.
    if (FFrames.empty())
        return nullptr;
    if (FCurrentFrame >= 0 && FCurrentFrame < Count())
        return FFrames[size_t(FCurrentFrame)].get();
    return FFrames[0].get();
}

TBitmap* TGIFImage::CurrentBitmap()
{
    // An empty picture gets a frame holding an empty bitmap, through Assign. The push after it
    // covers the case where that leaves no frame.
    if (FFrames.empty()) {
        FCurrentFrame = 0;
        TBitmap empty;
        Assign(&empty);
        if (FFrames.empty()) {
            FFrames.push_back(std::make_unique<TGIFFrame>(this));
        }
    }
    return CurrentOrFirst()->Bitmap();
}

int32_t TGIFImage::Width() const
{
    // No current frame gives 0. Otherwise the frame's bitmap is asked for, which may decode it and
    // raise.
    if (FFrames.empty() || FCurrentFrame < 0 || FCurrentFrame >= Count())
        return 0;
    return FFrames[size_t(FCurrentFrame)]->Bitmap()->Width();
}

int32_t TGIFImage::Height() const
{
    if (FFrames.empty() || FCurrentFrame < 0 || FCurrentFrame >= Count())
        return 0;
    return FFrames[size_t(FCurrentFrame)]->Bitmap()->Height();
}

// Frame sizes come from the data, so resizing always raises.
void TGIFImage::SetWidth(int32_t) { RaiseGIF(SGIFCannotResize); }
void TGIFImage::SetHeight(int32_t) { RaiseGIF(SGIFCannotResize); }

bool TGIFImage::Empty() const
{
    if (FFrames.empty())
        return true;
    // A frame with a cached bitmap, even an empty one, counts as content; otherwise its encoded
    // data decides.
    const int32_t index = FCurrentFrame >= 0 && FCurrentFrame < Count() ? FCurrentFrame : 0;
    const TGIFFrame& frame = *FFrames[size_t(index)];
    if (frame.FBitmap)
        return false;
    return !frame.HasEncodedData();
}

HPALETTE TGIFImage::Palette() const
{
    if (FFrames.empty())
        return nullptr;
    // CurrentBitmap may decode a frame, which is why the const is cast away.
    return const_cast<TGIFImage*>(this)->CurrentBitmap()->Palette();
}

bool TGIFImage::Transparent() const
{
    // Both the base transparency flag and at least one frame with a transparent colour are needed.
    if (!TGraphic::Transparent())
        return false;
    for (const auto& f : FFrames)
        if (f->TransparentColor != clNone)
            return true;
    return false;
}

bool TGIFImage::Equals(const TGraphic* Graphic) const
{
    auto* other = dynamic_cast<const TGIFImage*>(Graphic);
    // Two pictures are equal only when they share the same data block; contents are not compared.
    return other && other->FSharedData == FSharedData;
}

void TGIFImage::Draw(TCanvas& ACanvas, const TRect& Rect)
{
    // A picture with no current frame draws nothing.
    if (FCurrentFrame < 0)
        return;
    TGIFFrame* frame = CurrentOrFirst();
    if (!frame)
        return;
    TBitmap* bitmap = frame->Bitmap();
    // Frames with a transparent colour are drawn keyed on it; others are stretched onto the
    // canvas.
    if (frame->TransparentColor != clNone && Transparent())
        DrawBitmapRectKeyed(ACanvas, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top,
                            kv::Rect(0, 0, bitmap->Width(), bitmap->Height()), *bitmap, frame->TransparentColor);
    else
        ACanvas.StretchDraw(Rect, bitmap);
}

void TGIFImage::CoderProgress(TGIFCoderStage Stage, uint8_t Percent, const std::string& Msg)
{
    // The stage is cast, so coder stages must have the same values as picture progress stages.
    Progress(this, TProgressStage(Stage), Percent, false, TRect{}, Msg);
}

void TGIFImage::RecomputeScreenSize()
{
    int32_t w = 0, h = 0;
    for (const auto& f : FFrames) {
        // A decoded bitmap's size wins over the size in the frame's data.
        int32_t fw = f->FItem->Width, fh = f->FItem->Height;
        if (f->FBitmap && !f->FBitmap->Empty()) {
            fw = f->FBitmap->Width();
            fh = f->FBitmap->Height();
        }
        w = Max(w, f->Position.X + fw);
        h = Max(h, f->Position.Y + fh);
    }
    FScreenWidth = uint16_t(Min(65535, Max(w, 0)));
    FScreenHeight = uint16_t(Min(65535, Max(h, 0)));
}

int32_t TGIFImage::AddFrame(TGraphic* Value)
{
    // The frame is listed before Assign, because Assign updates the screen size from the frame
    // list. If Assign fails, the frame is taken out again.
    auto frame = std::make_unique<TGIFFrame>(this);
    TGIFFrame* f = frame.get();
    FFrames.push_back(std::move(frame));
    try {
        f->Assign(Value);
    } catch (...) {
        FFrames.pop_back();
        throw;
    }
    FCurrentFrame = Count() - 1;
    // One frame needs 87a; two or more need 89a.
    if (FVersion == gvNone)
        FVersion = gv87a;
    if (Count() >= 2)
        FVersion = gv89a;
    return FCurrentFrame;
}

void TGIFImage::Assign(TPersistent* Source)
{
    if (Source == this)
        return;
    if (auto* src = dynamic_cast<TGIFImage*>(Source)) {
        // The data block is shared, and frames share their encoded data through the frame's
        // Assign.
        FSharedData = src->FSharedData;
        FVersion = src->FVersion;
        FBackgroundColor = src->FBackgroundColor;
        FLoopCount = src->FLoopCount;
        FLoopEnabled = src->FLoopEnabled;
        FFrames.clear();
        for (const auto& sf : src->FFrames) {
            auto frame = std::make_unique<TGIFFrame>(this);
            frame->FItem->BitsPerPixel = sf->FItem->BitsPerPixel;
            frame->Assign(sf.get());
            // Restored after Assign, which sets a local table for frames from another picture.
            frame->HasLocalTable = sf->HasLocalTable;
            FFrames.push_back(std::move(frame));
        }
        FScreenWidth = src->FScreenWidth;
        FScreenHeight = src->FScreenHeight;
        FCurrentFrame = src->FCurrentFrame;
        Changed(this);
        return;
    }
    if (auto* frame = dynamic_cast<TGIFFrame*>(Source)) {
        // A single frame becomes a one-frame picture that copies its former picture's global table
        // and aspect.
        std::shared_ptr<TGIFData> from = frame->Owner() ? frame->Owner()->FSharedData : nullptr;
        NewImage();
        if (from) {
            FSharedData->PixelAspect = from->PixelAspect;
            FSharedData->BitsPerPixel = from->BitsPerPixel;
            FSharedData->ColorTable = from->ColorTable;
        }
        FFrames.push_back(std::make_unique<TGIFFrame>(this));
        FFrames.back()->Assign(frame);
        FCurrentFrame = 0;
        if (FVersion == gvNone)
            FVersion = gv87a;
        Changed(this);
        return;
    }
    // A bitmap becomes a new one-frame picture.
    if (auto* bmp = dynamic_cast<TBitmap*>(Source)) {
        NewImage();
        AddFrame(bmp);
        Changed(this);
        return;
    }
    if (auto* cursor = dynamic_cast<TAnimatedCursorImage*>(Source)) {
        NewImage();
        FBackgroundColor = clWindow;
        // Each cursor frame becomes a frame. A rate of 10 sixtieths gives 10 * 100 / 6 = 166 ms.
        for (int32_t i = 0; i < cursor->FrameCount(); ++i) {
            TIconFrame* icon = cursor->Frames(i);
            const int32_t index = AddFrame(icon->Icon());
            // Sixtieths of a second to milliseconds, in 64 bits: a hostile rate must not
            // wrap; the writer clamps the delay to the file's 16-bit field.
            FFrames[size_t(index)]->DelayMs =
                uint32_t(std::min<int64_t>(int64_t(icon->JiffRate()) * 100 / 6, UINT32_MAX));
        }
        Changed(this);
        return;
    }
    // A null source empties the picture.
    if (!Source) {
        NewImage();
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TGIFImage::AssignTo(TPersistent* Dest)
{
    if (auto* gif = dynamic_cast<TGIFImage*>(Dest)) {
        gif->Assign(this);
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(Dest)) {
        // Empty pictures pass null. With no current frame the bitmap is made through
        // CurrentBitmap. Otherwise the current frame hands over its bitmap and transparent colour.
        if (Empty())
            graphic->Assign(nullptr);
        else if (FCurrentFrame < 0)
            graphic->Assign(CurrentBitmap());
        else
            CurrentOrFirst()->AssignTo(graphic);
        return;
    }
    TGraphic::AssignTo(Dest);
}

// ---- Reading ---------------------------------------------------------------------------------

void TGIFImage::LoadFromStream(TStream& Stream) { ReadGIFStream(Stream.Size() - Stream.Position(), Stream, true); }

// The length prefix is a 32-bit little-endian count, as WriteData writes it, and it must fit in
// what the stream still holds.
void TGIFImage::ReadData(TStream& Stream)
{
    const uint32_t count = Stream.ReadU32LE();
    if (int64_t(count) > Stream.Size() - Stream.Position())
        throw EReadError("Stream read error");
    ReadGIFStream(count, Stream, true);
}

namespace {

using TExtensionList = std::vector<std::unique_ptr<TExtension>>;

// Graphic control: the fields when the block holds them, then any sub-blocks up to the
// terminator; a block too short for its fields is dropped.
std::unique_ptr<TExtension> ReadGraphicControl(TGIFReader& r)
{
    // The declared size is read in full. Its first four bytes are the fields: packed flags, delay
    // and transparent index.
    const uint8_t size = r.U8();
    const uint8_t* fields = r.Bytes(size);
    r.SubBlocks(nullptr);
    if (size < 4)
        return nullptr;
    auto ext = std::make_unique<TExtension>();
    ext->Kind = ekGraphicControl;
    // The stored header gets size 4 and a 0 terminator, whatever size the file declared.
    ext->Header = {4, fields[0], fields[1], fields[2], fields[3], 0};
    return ext;
}

// The comment's bytes, in strings of up to 255 (what one sub-block holds, so that they
// are written back as they came when the blocks were full). A string per sub-block
// would cost some 70 bytes of list for each: a file of one-byte sub-blocks would take
// tens of times its size.
std::unique_ptr<TExtension> ReadComment(TGIFReader& r)
{
    // Sub-blocks of 200 and 100 bytes give strings of 255 and 45.
    auto ext = std::make_unique<TExtension>();
    ext->Kind = ekComment;
    ext->Data = std::make_unique<TStringList>();
    std::string line;
    r.SubBlocks([&](const uint8_t* p, int32_t n) {
        while (n > 0) {
            const int32_t take = Min(n, 255 - int32_t(line.size()));
            line.append(p, p + take);
            p += take;
            n -= take;
            if (line.size() == 255) {
                ext->Data->Add(line);
                line.clear();
            }
        }
    });
    if (!line.empty())
        ext->Data->Add(line);
    return ext;
}

// A block of a fixed-size header and sub-blocks, passed over (plain text).
void SkipBlock(TGIFReader& r)
{
    // The fixed header is skipped by its declared size, then the data sub-blocks up to the
    // terminator.
    const uint8_t size = r.U8();
    r.Bytes(size);
    r.SubBlocks(nullptr);
}

// An application block; true with Count when it is a looping block (NETSCAPE2.0 or
// ANIMEXTS1.0 whose first sub-block is 1 and a 16-bit count).
bool ReadLoopCount(TGIFReader& r, uint16_t& Count)
{
    // Every sub-block is read, but only the first one is kept.
    const uint8_t size = r.U8();
    const uint8_t* id = r.Bytes(size);
    std::vector<uint8_t> first;
    bool seenFirst = false;
    r.SubBlocks([&](const uint8_t* p, int32_t n) {
        if (!seenFirst)
            first.assign(p, p + n);
        seenFirst = true;
    });
    if (size != 11 || !(SameBytes(id, "NETSCAPE2.0", 11) || SameBytes(id, "ANIMEXTS1.0", 11)) || first.size() < 3 ||
        first[0] != 1)
        return false;
    // A count of 40000 in the file becomes 30000.
    Count = uint16_t(Min(int32_t(MaxLoopCount), int32_t(GetU16LE(first.data() + 1))));
    return true;
}

// What follows an image: zero bytes are passed over; the end of the input stands for the
// trailer, and anything but a block introducer or the trailer for 0 (the end of reading).
uint8_t IntroAfterImage(TGIFReader& r)
{
    // Zero bytes after an image are skipped: a run of zeros up to the end of the input counts as
    // the trailer.
    uint8_t intro = 0;
    while (!r.AtEnd() && intro == 0)
        intro = r.U8();
    if (intro == 0 && r.AtEnd())
        intro = Trailer;
    if (intro != ExtensionIntroducer && intro != ImageIntroducer && intro != Trailer)
        intro = 0;
    return intro;
}

} // namespace

// "GIF" and "87a" or "89a" (any letter case), the logical screen and its colour table.
void TGIFImage::ReadScreen(TGIFReader& r)
{
    // Any letter case is accepted: "gif89A" passes.
    const uint8_t* sig = r.Bytes(6);
    auto same = [](const uint8_t* p, const char* s) {
        for (int i = 0; i < 3; ++i)
            if (std::tolower(p[i]) != s[i])
                return false;
        return true;
    };
    if (!same(sig, "gif"))
        RaiseGIF(SGIFUnknownVersion);
    if (same(sig + 3, "87a"))
        FVersion = gv87a;
    else if (same(sig + 3, "89a"))
        FVersion = gv89a;
    else
        RaiseGIF(SGIFUnknownVersion);

    FScreenWidth = r.U16();
    FScreenHeight = r.U16();
    const uint8_t packed = r.U8();
    const uint8_t background = r.U8();
    TGIFData& shared = *FSharedData;
    shared.PixelAspect = r.U8();
    // Low bits n give a table of 2^(n + 1) entries: packed 0xF7 gives 256 entries, or 768 bytes.
    shared.BitsPerPixel = uint8_t((packed & 7) + 1);
    if (packed & 0x80) {
        shared.ColorTable.Count = 1 << shared.BitsPerPixel;
        std::memcpy(shared.ColorTable.Colors, r.Bytes(3 * shared.ColorTable.Count),
                    size_t(3 * shared.ColorTable.Count));
        // A background index outside the table leaves the background colour unset.
        if (background < shared.ColorTable.Count)
            FBackgroundColor = EntryColor(shared.ColorTable, background);
    }
}

// One extension after its introducer. Graphic controls and comments are collected for
// the next image; a plain-text block discards what was collected.
void TGIFImage::ReadExtension(TGIFReader& r, TExtensionList& Collected)
{
    // The extension's bytes are consumed in every case.
    const uint8_t label = r.U8();
    std::unique_ptr<TExtension> ext;
    uint16_t loops = 0;
    switch (label) {
    case 0xF9: ext = ReadGraphicControl(r); break;
    case 0xFE: ext = ReadComment(r); break;
    case 0x01:
        SkipBlock(r);
        // Controls and comments collected before a plain-text block belonged to it, so they are
        // not passed to the next image.
        Collected.clear();
        break;
    case 0xFF:
        // Only looping application blocks are kept; other application blocks are passed over.
        if (ReadLoopCount(r, loops)) {
            FLoopEnabled = true;
            FLoopCount = loops;
        }
        break;
    default: {
        char text[128];
        // Any other label raises with its value in hexadecimal.
        std::snprintf(text, sizeof text, SGIFUnknownExtension, unsigned(label));
        throw EInvalidGraphicOperation(text);
    }
    }
    if (ext)
        Collected.push_back(std::move(ext));
}

// An image after its introducer, taking the extensions collected for it.
void TGIFImage::ReadFrame(TGIFReader& r, TExtensionList& Collected)
{
    // The global table gives the frame its depth; a local table replaces it in ReadImage.
    auto frame = std::make_unique<TGIFFrame>(this);
    if (FSharedData->ColorTable.Count > 0)
        frame->FItem->BitsPerPixel = ExactColorBits(FSharedData->ColorTable.Count);
    frame->FExtensions = std::move(Collected);
    // The moved-from list is cleared, so the next image starts with none.
    Collected.clear();
    ReadImage(r, *frame);
    FFrames.push_back(std::move(frame));
}

// Comments collected with no image after them become the picture's comment.
void TGIFImage::TakeComments(TExtensionList& Collected)
{
    // Two newlines separate the text of each comment extension from the text already in the
    // picture's comment.
    TStringList& comment = FSharedData->Comment;
    for (const auto& e : Collected) {
        if (e->Kind != ekComment || !e->Data)
            continue;
        if (comment.Count() > 0)
            comment.Add("\r\n\r\n");
        for (int32_t i = 0; i < e->Data->Count(); ++i)
            comment.Add(e->Data->Strings(i));
    }
    Collected.clear();
}

// The first frame is decoded at once; one that cannot be is dropped and the error passed on.
void TGIFImage::DecodeFirstFrame()
{
    // Frames after a dropped first frame move up. The current index stays 0 unless no frame is
    // left.
    try {
        FFrames[0]->Bitmap();
    } catch (...) {
        FFrames.erase(FFrames.begin());
        if (FFrames.empty())
            FCurrentFrame = -1;
        throw;
    }
}

void TGIFImage::ReadGIFStream(int64_t Length, TStream& Stream, bool DecodeFirst)
{
    // Reading starts from an empty picture, so a failure leaves only what was read before it.
    NewImage();
    if (Length <= 0) {
        Changed(this);
        return;
    }
    if (Length > Stream.Size() - Stream.Position())
        throw EReadError("Stream read error");
    // The whole range is copied, and the reader never touches the stream again.
    std::vector<uint8_t> bytes(static_cast<size_t>(Length));
    Stream.ReadBuffer(bytes.data(), Length);
    TGIFReader r(bytes.data(), Length);
    ReadScreen(r);

    TExtensionList collected;
    // The end of the input counts as the trailer.
    uint8_t intro = r.NextOr(Trailer);
    while (intro != 0 && intro != Trailer) {
        // Any number of extensions may come before the next block.
        for (; intro == ExtensionIntroducer; intro = r.NextOr(Trailer))
            ReadExtension(r, collected);
        // IntroAfterImage gives 0 for an unknown byte, which ends reading without an error.
        if (intro == ImageIntroducer) {
            ReadFrame(r, collected);
            intro = IntroAfterImage(r);
        } else if (FSharedData->Comment.Count() == 0 && !collected.empty()) {
            TakeComments(collected);
        } else if (intro != 0 && intro != Trailer) {
            throw EReadError("Stream read error");
        }
    }

    // Frame 0 becomes current. A load from the clipboard skips decoding it.
    if (!FFrames.empty()) {
        FCurrentFrame = 0;
        if (DecodeFirst)
            DecodeFirstFrame();
    }
    SetModified(true);
    Changed(this);
}

void TGIFImage::ReadImage(TGIFReader& r, TGIFFrame& Frame)
{
    TGIFItem& item = *Frame.FItem;
    // Offsets and sizes are 16-bit little-endian fields.
    const uint16_t left = r.U16(), top = r.U16();
    int32_t width = r.U16(), height = r.U16();
    const uint8_t packed = r.U8();
    Frame.Interlaced = (packed & 0x40) != 0;
    // The frame's own table: low bits n give 2^(n + 1) entries.
    if (packed & 0x80) {
        item.BitsPerPixel = uint8_t((packed & 7) + 1);
        Frame.HasLocalTable = true;
        item.ColorTable.Count = 1 << item.BitsPerPixel;
        std::memcpy(item.ColorTable.Colors, r.Bytes(3 * item.ColorTable.Count), size_t(3 * item.ColorTable.Count));
    } else {
        Frame.HasLocalTable = false;
        // Cleared here and filled from the global table once the data is read.
        item.ColorTable = TGIFColors{};
    }

    // The image data is kept as it stands: code size, sub-blocks with their lengths, 0.
    TMemoryStream& data = *item.Data;
    if (r.AtEnd()) {
        Frame.DataTruncated = true;
    } else {
        // The chain is measured first so that the stream takes its size once: grown block
        // by block it would copy the data again and fault in fresh pages at each doubling.
        TGIFReader scan = r;
        int64_t total = 1;
        scan.U8();
        while (!scan.AtEnd()) {
            const uint8_t len = scan.U8();
            if (len > scan.Remaining())
                break;
            total += 1 + len;
            if (len == 0)
                break;
            scan.Bytes(len);
        }
        // Sized for the code size byte and every whole block measured.
        data.SetSize(data.Position() + total);
        data.WriteU8(r.U8());
        while (!r.AtEnd()) {
            const uint8_t len = r.U8();
            if (len > r.Remaining()) {
                Frame.DataTruncated = true;
                break;
            }
            data.WriteU8(len);
            if (len == 0)
                break;
            data.WriteBuffer(r.Bytes(len), len);
        }
    }
    // Data cut short raises unless damaged GIFs are accepted.
    if (Frame.DataTruncated && !AcceptCorruptedGIF)
        throw EReadError("Stream read error");

    // A zero width or height takes the screen's size.
    if (width == 0)
        width = FScreenWidth;
    if (height == 0)
        height = FScreenHeight;
    Frame.Position = TPoint{left, top};
    item.Width = width;
    item.Height = height;
    if (!Frame.HasLocalTable)
        item.ColorTable = FSharedData->ColorTable;
    // The table is known by now, so a transparent index can be turned into a colour.
    Frame.ApplyGraphicControl();
}

// ---- Writing ---------------------------------------------------------------------------------

void TGIFImage::SaveToStream(TStream& Stream) { WriteGIFStream(Stream, false); }
// WriteData puts a 32-bit length before the file, which needs the whole file gathered first.
void TGIFImage::WriteData(TStream& Stream) { WriteGIFStream(Stream, true); }

void TGIFImage::WriteGIFStream(TStream& Stream, bool WithLength)
{
    if (FFrames.empty())
        RaiseGIF(SGIFNoData);
    // Frames with only a bitmap are encoded now, and every frame's control block is brought up to
    // date.
    for (auto& f : FFrames) {
        if (!f->HasEncodedData())
            f->EncodeBitmap();
        f->UpdateGraphicControl();
    }
    TGIFData& shared = *FSharedData;
    // A picture comment is an extension, which needs 89a.
    if (shared.Comment.Count() > 0)
        FVersion = gv89a;
    if (FVersion == gvNone)
        FVersion = gv87a;

    TMemoryStream out;
    out.WriteBuffer("GIF", 3);
    out.WriteBuffer(VersionStrings[FVersion], 3);
    // The screen is recomputed from the frames' data sizes and offsets.
    int32_t w = 0, h = 0;
    for (const auto& f : FFrames) {
        w = Max(w, f->Position.X + f->FItem->Width);
        h = Max(h, f->Position.Y + f->FItem->Height);
    }
    FScreenWidth = uint16_t(Min(65535, Max(w, 0)));
    FScreenHeight = uint16_t(Min(65535, Max(h, 0)));
    out.WriteU16LE(FScreenWidth);
    out.WriteU16LE(FScreenHeight);
    uint8_t packed = 0, background = 0;
    if (shared.ColorTable.Count > 0) {
        const uint8_t n = ExactColorBits(shared.ColorTable.Count);
        // Flag 0x80, the table's exponent minus one in bits 4 to 6, and BitsPerPixel minus one in
        // the low bits, which ReadScreen takes as the table size. 16 entries with BitsPerPixel 4
        // give 0xB3.
        packed = uint8_t(0x80 | ((n - 1) << 4) | ((Max(shared.BitsPerPixel, 1) - 1) & 7));
        // The background colour's index in the table, or 0 when it is not there.
        background = uint8_t(Max(FindColor(shared.ColorTable, FBackgroundColor), 0));
    }
    out.WriteU8(packed);
    out.WriteU8(background);
    out.WriteU8(shared.PixelAspect);
    if (shared.ColorTable.Count > 0)
        out.WriteBuffer(shared.ColorTable.Colors, 3 * shared.ColorTable.Count);

    // The looping block goes out only with two or more frames. It holds the introducer, label, the
    // 11-byte identifier, a 3-byte sub-block with 1 and the count little-endian, and a 0
    // terminator.
    if (FLoopEnabled && Count() >= 2) {
        const uint8_t loop[19] = {0x21,
                                  0xFF,
                                  11,
                                  'N',
                                  'E',
                                  'T',
                                  'S',
                                  'C',
                                  'A',
                                  'P',
                                  'E',
                                  '2',
                                  '.',
                                  '0',
                                  3,
                                  1,
                                  uint8_t(FLoopCount),
                                  uint8_t(FLoopCount >> 8),
                                  0};
        out.WriteBuffer(loop, sizeof loop);
    }

    for (const auto& f : FFrames) {
        for (const auto& e : f->FExtensions) {
            out.WriteU8(ExtensionIntroducer);
            out.WriteU8(ExtensionLabels[e->Kind]);
            // The header is written as stored; a graphic control header carries its own size byte
            // and terminator.
            if (!e->Header.empty())
                out.WriteBuffer(e->Header.data(), int64_t(e->Header.size()));
            if (e->Kind != ekGraphicControl) {
                if (e->Data)
                    for (int32_t i = 0; i < e->Data->Count(); ++i) {
                        const std::string& s = e->Data->Strings(i);
                        // Each string goes out in sub-blocks of at most 255 bytes, matching the
                        // strings ReadComment builds.
                        for (size_t p = 0; p < s.size(); p += 255) {
                            const size_t len = std::min<size_t>(255, s.size() - p);
                            out.WriteU8(uint8_t(len));
                            out.WriteBuffer(s.data() + p, int64_t(len));
                        }
                    }
                out.WriteU8(0);
            }
        }
        TGIFItem& item = *f->FItem;
        out.WriteU8(ImageIntroducer);
        out.WriteU16LE(uint16_t(Min(65535, Max(f->Position.X, 0))));
        out.WriteU16LE(uint16_t(Min(65535, Max(f->Position.Y, 0))));
        out.WriteU16LE(uint16_t(Min(65535, Max(item.Width, 0))));
        out.WriteU16LE(uint16_t(Min(65535, Max(item.Height, 0))));
        uint8_t imagePacked = 0;
        // The table's depth is recomputed from its entry count: 5 entries give 3 bits.
        if (f->HasLocalTable) {
            item.BitsPerPixel = ColorBitsFor(item.ColorTable.Count);
            imagePacked = uint8_t(0x80 | (item.BitsPerPixel - 1));
        }
        if (f->Interlaced)
            imagePacked |= 0x40;
        out.WriteU8(imagePacked);
        if (f->HasLocalTable) {
            // The table is written at its full power-of-two size, zero-padded.
            std::vector<uint8_t> table(size_t(3) << item.BitsPerPixel, 0);
            std::memcpy(table.data(), item.ColorTable.Colors, size_t(3 * Min(item.ColorTable.Count, 256)));
            out.WriteBuffer(table.data(), int64_t(table.size()));
        }
        const uint8_t* data = item.Data->Memory();
        const int64_t dataSize = item.Data->Size();
        // With a length prefix everything is gathered in memory, so the total is known before
        // writing.
        if (WithLength)
            out.WriteBuffer(data, dataSize);
        else {
            // The frame's data, most of the file, goes straight to the stream: the
            // blocks before it leave first, gathered so that a file sees few writes.
            Stream.WriteBuffer(out.Memory(), out.Size());
            out.Clear();
            Stream.WriteBuffer(data, dataSize);
        }
        // Data cut short in the file lacks its terminator; without it the next block
        // would be read as image data.
        if (!EndsWithTerminator(data, size_t(dataSize)))
            out.WriteU8(0);
    }

    // The picture comment follows the last frame, one sub-block per string, each cut to 255 bytes.
    if (shared.Comment.Count() > 0) {
        out.WriteU8(ExtensionIntroducer);
        out.WriteU8(0xFE);
        for (int32_t i = 0; i < shared.Comment.Count(); ++i) {
            const std::string& s = shared.Comment.Strings(i);
            const size_t len = std::min<size_t>(255, s.size());
            out.WriteU8(uint8_t(len));
            out.WriteBuffer(s.data(), int64_t(len));
        }
        out.WriteU8(0);
    }
    out.WriteU8(Trailer);

    // With WithLength every byte is still in out, so its size is the whole file.
    if (WithLength)
        Stream.WriteU32LE(uint32_t(out.Size()));
    Stream.WriteBuffer(out.Memory(), out.Size());
}

// ---- Clipboard -------------------------------------------------------------------------------

bool TGIFImage::SaveToClipboardBlock(std::vector<uint8_t>& Block)
{
    // Frames must already hold encoded data; the clipboard path does not encode.
    for (const auto& f : FFrames)
        if (!f->HasEncodedData())
            return false;
    TMemoryStream s;
    // The block starts with the file's 32-bit length, as LoadFromClipboardFormat expects.
    WriteGIFStream(s, true);
    Block = s.Bytes();
    return true;
}

void TGIFImage::SaveToClipboardFormat(TClipboardFormat& Format, std::vector<uint8_t>& Data, HPALETTE& APalette)
{
    if (FFrames.empty())
        return;
    // The first frame's bitmap supplies the standard clipboard format.
    FFrames[0]->Bitmap()->SaveToClipboardFormat(Format, Data, APalette);
    // Only a fully encoded picture also goes on the clipboard as "GIF Image".
    std::vector<uint8_t> block;
    if (SaveToClipboardBlock(block))
        Clipboard()->SetAsHandle(CF_GIFIMAGE(), block);
}

void TGIFImage::LoadFromClipboardFormat(TClipboardFormat Format, const std::vector<uint8_t>& Data, HPALETTE APalette)
{
    std::vector<uint8_t> block;
    // The block comes from the data given, or from the clipboard when it holds a GIF.
    if (Format == CF_GIFIMAGE())
        block = Data;
    else if (Clipboard()->HasFormat(CF_GIFIMAGE()))
        block = Clipboard()->GetAsHandle(CF_GIFIMAGE());
    const bool clipboardBitmap = Clipboard()->HasFormat(CF_BITMAP);
    // Another process wrote the block: its byte count must fit inside it.
    const bool usable = block.size() >= 4 && GetU32LE(block.data()) <= block.size() - 4;
    if (!block.empty() || Format == CF_GIFIMAGE()) {
        if (usable) {
            TReadOnlyMemoryStream s(block.data() + 4, int64_t(block.size()) - 4);
            // The first frame is not decoded here. A bitmap on the clipboard takes its place when
            // there is one.
            ReadGIFStream(GetU32LE(block.data()), s, false);
            if (!FFrames.empty()) {
                FCurrentFrame = 0;
                if (clipboardBitmap) {
                    auto bitmap = std::make_unique<TBitmap>();
                    bitmap->Assign(Clipboard());
                    if (!bitmap->Empty())
                        FFrames[0]->FBitmap = std::move(bitmap);
                }
            }
            return;
        }
        // An unusable block falls back to the clipboard's bitmap, and raises when there is none.
        if (!clipboardBitmap)
            throw EReadError("Stream read error");
        TBitmap bitmap;
        bitmap.Assign(Clipboard());
        Assign(&bitmap);
        return;
    }
    // Other formats are read as a bitmap and become a one-frame picture.
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(Format, Data, APalette);
    Assign(&bitmap);
}

// ---- Unit start-up -----------------------------------------------------------------------------

TClipboardFormat CF_GIFIMAGE()
{
    // Registered once, on the first call, and reused after that.
    static const TClipboardFormat format = RegisterClipboardFormat("GIF Image");
    return format;
}

namespace {
// Counts nested start-ups, so registration and removal happen once.
int InitCount = 0;
const TGraphicClass& GIFClass()
{
    // A single class record that creates TGIFImage objects, shared by both registrations.
    static const TGraphicClass cls{"TGIFImage", [] { return std::unique_ptr<TGraphic>(new TGIFImage()); }};
    return cls;
}
} // namespace

void InitializeKvGIF()
{
    // Only the first start-up registers the file and clipboard formats.
    if (InitCount++ > 0)
        return;
    TPicture::RegisterFileFormat("gif", "CompuServe GIF Image", GIFClass());
    TPicture::RegisterClipboardFormat(CF_GIFIMAGE(), GIFClass());
}

void FinalizeKvGIF()
{
    // Only the call that ends the last start-up removes the class. Calls with a count of zero do
    // nothing.
    if (InitCount == 0 || --InitCount > 0)
        return;
    TPicture::UnregisterGraphicClass("TGIFImage");
}

} // namespace kv
