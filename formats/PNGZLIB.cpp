/*
 * Wraps zlib in three readers and writers. TZCompressionStream deflates what is written to it and
 * sends the output to a destination stream one buffer at a time. TZDecompressionStream fills its
 * buffer from a source stream only when inflate has used up all its input. TZBlockInflater
 * inflates a block already in memory and checks the Adler-32 itself. Each class keeps FStrmPos or
 * FUsed, so the underlying data is read or written at its own place even if other code moves the
 * stream in between. Each constructor starts its zlib state and each destructor ends it; writers
 * should call Finish themselves to see any errors.
 */
#include "formats/PNGZLIB.h"

#include "platform/Adler32.h"
#include "platform/Classes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kv {

// Value-initialised, so zlib's allocator fields start null and zlib uses its default allocators.
struct TCustomZStream::ZState {
    z_stream Z{};
};

namespace {

// zlib's own texts for its codes, indexed by 2 - code.
const char* ZErrorText(int code)
{
    static const char* const texts[] = {"need dictionary",     "stream end",   "",
                                        "file error",          "stream error", "data error",
                                        "insufficient memory", "buffer error", "incompatible version"};
    // Maps a zlib code to its text: Z_DATA_ERROR is -3, giving index 5, "data error". A code
    // outside -6..2 gives an empty text.
    int index = 2 - code;
    if (index < 0 || index >= int(std::size(texts)))
        return "";
    return texts[index];
}

int CCheck(int code)
{
    // Only negative codes are errors; positive results such as Z_STREAM_END are returned for the
    // caller to test.
    if (code < 0)
        throw EZCompressionError(ZErrorText(code));
    return code;
}

int DCheck(int code)
{
    if (code < 0)
        throw EZDecompressionError(ZErrorText(code));
    return code;
}

// One inflate call; true at the end of the compressed data. Running out of input or room
// is no error here: the caller decides.
bool InflateStep(z_stream& z)
{
    int code = inflate(&z, Z_NO_FLUSH);
    if (code == Z_STREAM_END)
        return true;
    // Z_NEED_DICT is positive, so DCheck would let it through; it is thrown here instead.
    if (code == Z_NEED_DICT)
        throw EZDecompressionError(ZErrorText(Z_NEED_DICT));
    // Z_BUF_ERROR (-5) only means no progress was possible with this input and room.
    if (code != Z_BUF_ERROR)
        DCheck(code);
    return false;
}

// Indexed by the compression level, which the constructor clamps to at most 3.
const int ZLevels[] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};

} // namespace

// ---------------------------------------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream& Strm)
    : FStrm(Strm), FStrmPos(Strm.Position()), FZRec(std::make_unique<ZState>()), FBuffer(ZBufferSize)
{
}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::Progress(TObject* Sender)
{
    if (OnProgress)
        OnProgress(Sender);
}

void TCustomZStream::InvalidOperation() { throw EZLibError("Invalid ZStream operation!"); }

// ---------------------------------------------------------------------------------------------

TZCompressionStream::TZCompressionStream(TCompressionLevel CompressionLevel, TStream& Dest) : TCustomZStream(Dest)
{
    z_stream& z = FZRec->Z;
    z.next_out = FBuffer.data();
    z.avail_out = ZBufferSize;
    // A level above 3 is treated as 3, the best compression.
    int level = ZLevels[std::min<int>(int(CompressionLevel), 3)];
    CCheck(deflateInit(&z, level));
}

TZCompressionStream::~TZCompressionStream()
{
    try {
        // Finish returns at once if it has run before, so an earlier explicit call makes this a
        // no-op.
        Finish();
    } catch (...) {
        // A destructor may not throw; Finish called by the writer reports the error.
    }
    deflateEnd(&FZRec->Z);
}

void TZCompressionStream::FlushBuffer(int64_t Count)
{
    // Seeks back to where the last flush ended, so other users of the stream can move it between
    // flushes.
    if (FStrm.Position() != FStrmPos)
        FStrm.SetPosition(FStrmPos);
    FStrm.WriteBuffer(FBuffer.data(), Count);
    FStrmPos = FStrm.Position();
    z_stream& z = FZRec->Z;
    z.next_out = FBuffer.data();
    z.avail_out = ZBufferSize;
    Progress(this);
}

int64_t TZCompressionStream::Write(const void* Buffer, int64_t Count)
{
    if (FFinished)
        InvalidOperation();
    z_stream& z = FZRec->Z;
    const uint8_t* p = static_cast<const uint8_t*>(Buffer);
    int64_t left = Count;
    // zlib counts in 32 bits: feed very large writes in slices.
    while (left > 0) {
        // Keeps avail_in within zlib's 32-bit count: a 3 GiB write is fed as three 1 GiB slices.
        uInt slice = uInt(std::min<int64_t>(left, 1 << 30));
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = slice;
        while (z.avail_in > 0) {
            CCheck(deflate(&z, Z_NO_FLUSH));
            // The buffer is flushed as soon as it is full, so deflate always has room to continue.
            if (z.avail_out == 0)
                FlushBuffer(ZBufferSize);
        }
        p += slice;
        left -= slice;
    }
    return Count;
}

void TZCompressionStream::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    z_stream& z = FZRec->Z;
    z.next_in = nullptr;
    z.avail_in = 0;
    // Z_FINISH is repeated until zlib reports the end, flushing each buffer it fills along the
    // way.
    while (CCheck(deflate(&z, Z_FINISH)) != Z_STREAM_END)
        if (z.avail_out == 0)
            FlushBuffer(ZBufferSize);
    // Writes the partly filled last buffer: with 100 bytes of room left, ZBufferSize - 100 bytes
    // go out.
    if (z.avail_out < uInt(ZBufferSize))
        FlushBuffer(ZBufferSize - z.avail_out);
}

int64_t TZCompressionStream::Read(void*, int64_t) { InvalidOperation(); }

int64_t TZCompressionStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // The only seek allowed is this position query; it gives the uncompressed bytes taken so far.
    if (Offset == 0 && Origin == soCurrent)
        return int64_t(FZRec->Z.total_in);
    InvalidOperation();
}

double TZCompressionStream::CompressionRate()
{
    const z_stream& z = FZRec->Z;
    if (z.total_in == 0)
        return 0;
    // Output over input: 1000 bytes in and 400 out gives 0.4.
    return double(z.total_out) / double(z.total_in);
}

// ---------------------------------------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream& Source) : TCustomZStream(Source), FStartPos(FStrmPos)
{
    z_stream& z = FZRec->Z;
    z.next_in = FBuffer.data();
    z.avail_in = 0;
    DCheck(inflateInit(&z));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&FZRec->Z); }

int64_t TZDecompressionStream::Read(void* Buffer, int64_t Count)
{
    z_stream& z = FZRec->Z;
    uint8_t* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count && !FStreamEnd) {
        // Reads more source only when inflate has consumed the whole buffer.
        if (z.avail_in == 0) {
            if (FStrm.Position() != FStrmPos)
                FStrm.SetPosition(FStrmPos);
            int64_t got = FStrm.Read(FBuffer.data(), ZBufferSize);
            // When the source ends before the stream end, the loop stops without error and Read
            // returns fewer bytes than asked.
            if (got <= 0)
                break;
            FStrmPos = FStrm.Position();
            z.next_in = FBuffer.data();
            z.avail_in = uInt(got);
            Progress(this);
        }
        uInt slice = uInt(std::min<int64_t>(Count - done, 1 << 30));
        z.next_out = out + done;
        z.avail_out = slice;
        bool ended = InflateStep(z);
        // The bytes produced are the room given minus the room left.
        done += slice - z.avail_out;
        // Once the end is reached, later Reads return 0.
        FStreamEnd = ended;
    }
    return done;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) { InvalidOperation(); }

void TZDecompressionStream::Discard(int64_t Count)
{
    uint8_t scrap[4096];
    while (Count > 0) {
        int64_t got = Read(scrap, std::min<int64_t>(Count, sizeof scrap));
        // Stops at the end of the data, so skipping past it does not throw.
        if (got <= 0)
            break;
        Count -= got;
    }
}

int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    z_stream& z = FZRec->Z;
    // Rewinding resets inflate and moves the source back to where it stood at construction.
    if (Offset == 0 && Origin == soBeginning) {
        DCheck(inflateReset(&z));
        z.next_in = FBuffer.data();
        z.avail_in = 0;
        FStrmPos = FStartPos;
        FStrm.SetPosition(FStartPos);
        FStreamEnd = false;
    } else if (Origin == soCurrent && Offset >= 0) {
        Discard(Offset);
    } else if (Origin == soBeginning && Offset > int64_t(z.total_out)) {
        Discard(Offset - int64_t(z.total_out));
    } else {
        InvalidOperation();
    }
    return int64_t(z.total_out);
}

// ---------------------------------------------------------------------------------------------

// The Adler-32 of a picture's rows is summed here rather than by zlib, whose loop takes a
// byte at a time; zlib still reads the trailer, which is compared once the stream ends.
struct TZBlockInflater::ZState {
    z_stream Z{};
    uint32_t Adler = 1;
};

TZBlockInflater::TZBlockInflater(const uint8_t* Data, int64_t Size)
    : FZRec(std::make_unique<ZState>()), FData(Data), FSize(std::max<int64_t>(Size, 0))
{
    DCheck(inflateInit(&FZRec->Z));
    // With 0, zlib skips its own check-value computation; Read computes the Adler-32 instead.
    DCheck(inflateValidate(&FZRec->Z, 0));
}

TZBlockInflater::~TZBlockInflater() { inflateEnd(&FZRec->Z); }

int64_t TZBlockInflater::Read(void* Buffer, int64_t Count)
{
    z_stream& z = FZRec->Z;
    uint8_t* out = static_cast<uint8_t*>(Buffer);
    const uLong startOut = z.total_out;
    FLastRead = 0;
    while (FLastRead < Count && !FStreamEnd) {
        if (z.avail_in == 0) {
            // Input is taken straight from the block in ZBufferSize slices, with no copy.
            int64_t got = std::min<int64_t>(FSize - FUsed, ZBufferSize);
            if (got <= 0)
                break;
            z.next_in = const_cast<Bytef*>(FData + FUsed);
            z.avail_in = uInt(got);
            FUsed += got;
            // Records the output count at this refill for RefilledAfterLastByte.
            FRefillOut = z.total_out;
        }
        z.next_out = out + FLastRead;
        z.avail_out = uInt(std::min<int64_t>(Count - FLastRead, 1 << 30));
        try {
            FStreamEnd = InflateStep(z);
        } catch (...) {
            // FLastRead still counts the bytes produced before the error, so the caller can see
            // how far decoding got.
            FLastRead = int64_t(z.total_out - startOut);
            throw;
        }
        const int64_t before = FLastRead;
        FLastRead = int64_t(z.total_out - startOut);
        // Only the bytes this step produced are added to the running sum.
        FZRec->Adler = Adler32Update(FZRec->Adler, out + before, size_t(FLastRead - before));
        // The trailer is the four bytes zlib took last; a wrong one is the "data error"
        // zlib itself would have raised.
        if (FStreamEnd && (z.next_in - FData < 4 || GetU32BE(z.next_in - 4) != FZRec->Adler))
            throw EZDecompressionError(ZErrorText(Z_DATA_ERROR));
    }
    return FLastRead;
}

// True when nothing has been produced since the latest input slice was taken.
bool TZBlockInflater::RefilledAfterLastByte() const { return FRefillOut == FZRec->Z.total_out; }

} // namespace kv
