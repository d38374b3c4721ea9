#include "imaging/PngBands.h"

#include "imaging/IEFilterIO.h"
#include "platform/Adler32.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace kv {

// ---- Ordered workers ------------------------------------------------------------------

TOrderedWorkers::TOrderedWorkers(int32_t Count, std::function<void(int32_t)> Run)
    : FRun(std::move(Run)), FCount(std::max(Count, 0)), FDone(size_t(FCount), 0)
{
    const int32_t workers = std::min(BandWorkerThreads(), FCount - 1);
    FAhead = 2 * (std::max(workers, 0) + 1);
    for (int32_t i = 0; i < workers; ++i)
        try {
            FThreads.emplace_back([this] { Work(); });
        } catch (...) {
            break; // the caller runs what no worker takes
        }
}

TOrderedWorkers::~TOrderedWorkers()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& t : FThreads)
        t.join();
}

void TOrderedWorkers::Wait(int32_t Job)
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FDone[size_t(Job)])
        if (CanClaim())
            RunNext(lock);
        else
            FChanged.wait(lock);
}

void TOrderedWorkers::Release(int32_t Job)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = std::max(FReleased, Job + 1);
    }
    FChanged.notify_all();
}

void TOrderedWorkers::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStop || FNext >= FCount || CanClaim(); });
        if (FStop || FNext >= FCount)
            return;
        RunNext(lock);
    }
}

void TOrderedWorkers::RunNext(std::unique_lock<std::mutex>& Lock)
{
    const int32_t k = FNext++;
    Lock.unlock();
    FRun(k);
    Lock.lock();
    FDone[size_t(k)] = 1;
    FChanged.notify_all();
}

int32_t BandWorkerThreads()
{
    // The processors this process may run on, not those the machine has: pinned to one
    // (taskset, a container's share), extra threads would only take turns with the caller
    // and thrash each other's deflate state.
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = unsigned(CPU_COUNT(&allowed));
#endif
    return int32_t(std::clamp(cores, 1u, 8u)) - 1;
}

// ---- IDAT reader ----------------------------------------------------------------------
// One inflate stream on the caller's thread, whoever wrote the file. libpng's outcome
// for a file comes from how it reads: it takes an IDAT in pieces of 8 KiB, checks a
// chunk's CRC only when it needs data past it, and fails a row only when that row needs
// data it cannot have. The IDATs are read in order, each chunk's CRC checked as its last
// byte is read and reading stopping at the first chunk libpng would fail on; where the
// rows and the stream end, and in which chunk, then decide the outcome as libpng's own
// reading would. The compressed data of as many chunks as fill the input buffer goes to
// one inflate call, so a file of thousands of tiny flushed IDATs costs no more calls than
// one of a few large ones. Beside the bitmap the reader holds its two fixed buffers.

namespace {

constexpr size_t IdatPieceBytes = 8192;
// Compressed data handed to inflate at once, from however many chunks it takes.
constexpr size_t InputBytes = size_t(1) << 16;
// Inflated data on its way to the rows.
constexpr size_t OutputBytes = size_t(1) << 17;

bool IsChunkName(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z')))
            return false;
    return true;
}

bool IsCritical(const uint8_t* Name) { return (Name[0] & 0x20) == 0; }

uint32_t ChunkCrc(const uint8_t* Name, const uint8_t* Data, size_t Count)
{
    const uLong sum = crc32(0, Name, 4);
    // zlib takes a null buffer as a request for the initial value.
    return uint32_t(Count > 0 ? crc32_z(sum, Data, Count) : sum);
}

bool ReadExactly(TStream& Stream, void* Data, int64_t Count)
{
    try {
        return Stream.Read(Data, Count) == Count;
    } catch (...) {
        return false;
    }
}

// libpng's bound on an IDAT's length: what the rows can deflate to at worst.
int64_t IdatLimit(const TPngIdatJob& Job)
{
    const int64_t rowFactor = int64_t(Job.Width) * 3 + 1;
    int64_t limit = int64_t(Job.Height) * rowFactor;
    limit += 6 + 5 * (limit / std::min<int64_t>(rowFactor, 32566) + 1);
    return std::min<int64_t>(limit, 0x7FFFFFFF);
}

// Header of the chunk after an IDAT: false when libpng refuses it.
bool CheckHeader(const uint8_t* Header, const TPngIdatJob& Job)
{
    const uint32_t length = GetU32BE(Header);
    if (length > 0x7FFFFFFFu || !IsChunkName(Header + 4))
        return false;
    int64_t limit = Job.ChunkLimit > 0 ? std::min<int64_t>(Job.ChunkLimit, 0x7FFFFFFF) : 0x7FFFFFFF;
    if (std::memcmp(Header + 4, "IDAT", 4) == 0)
        limit = std::max(limit, IdatLimit(Job));
    return int64_t(length) <= limit;
}

// The chunks after the image data up to IEND, as png_read_end takes them: a critical
// chunk must have its CRC right and be one libpng knows in that place; an ancillary one
// is only skipped.
bool ReadTail(TStream& Stream, const TPngIdatJob& Job, const uint8_t* FirstHeader)
{
    uint8_t header[8];
    std::memcpy(header, FirstHeader, 8);
    std::vector<uint8_t> data;
    for (;;) {
        const uint32_t length = GetU32BE(header);
        const uint8_t* name = header + 4;
        if (IEBytesLeft(Stream) < int64_t(length) + 4)
            return false;
        if (IsCritical(name)) {
            const bool known = std::memcmp(name, "IEND", 4) == 0 || std::memcmp(name, "IDAT", 4) == 0 ||
                               std::memcmp(name, "PLTE", 4) == 0;
            if (!known)
                return false;
            data.resize(length);
            uint8_t crc[4];
            if ((length > 0 && !ReadExactly(Stream, data.data(), length)) || !ReadExactly(Stream, crc, 4))
                return false;
            if (ChunkCrc(name, data.data(), length) != GetU32BE(crc))
                return false;
            if (std::memcmp(name, "IEND", 4) == 0)
                return true;
        } else {
            Stream.Seek(int64_t(length) + 4, soCurrent);
        }
        if (!ReadExactly(Stream, header, 8) || !CheckHeader(header, Job))
            return false;
    }
}

// How many bytes the stream gave, up to Count; 0 when it raised.
size_t ReadSome(TStream& Stream, void* Data, size_t Count)
{
    try {
        const int64_t got = Stream.Read(Data, int64_t(Count));
        return got > 0 ? size_t(got) : 0;
    } catch (...) {
        return 0;
    }
}

// The IDATs' data in order, read as it is asked for.
class TIdatSource {
public:
    TIdatSource(TStream& Stream, const TPngIdatJob& Job)
        : FStream(Stream), FJob(Job), FPosition(Stream.Position()), FEnd(Stream.Size())
    {
        BeginChunk(Job.FirstLength);
    }

    // Up to Room bytes of data into Out, chunk after chunk; Chunks receives, for each run
    // of them, where it ends in Out and the IDAT it came from (counted from the first).
    // 0 once the data has ended.
    size_t Read(uint8_t* Out, size_t Room, std::vector<std::pair<size_t, size_t>>& Chunks)
    {
        Chunks.clear();
        size_t filled = 0;
        while (filled < Room && !FDone) {
            if (FLeft == 0) {
                FinishChunk(nullptr, 0); // an empty chunk
                continue;
            }
            const size_t n = std::min(FLeft, Room - filled);
            // A small chunk's CRC and the next chunk's header come in the same read.
            const bool whole = n == FLeft && !FCut && filled + n + 12 <= Room;
            const size_t got = Take(Out + filled, whole ? n + 12 : n);
            if (got < n) {
                FailsAfter = FDone = true;
                break;
            }
            FCrc = crc32_z(FCrc, Out + filled, n);
            filled += n;
            FLeft -= n;
            if (!Chunks.empty() && Chunks.back().second == FChunks - 1)
                Chunks.back().first = filled;
            else
                Chunks.emplace_back(filled, FChunks - 1);
            if (FLeft == 0) {
                if (whole) {
                    uint8_t after[12];
                    std::memcpy(after, Out + filled, got - n);
                    FinishChunk(after, got - n);
                } else {
                    FinishChunk(nullptr, 0);
                }
            }
        }
        return filled;
    }
    // The rest of the image data, read for its chunk checks and not kept.
    void SkipRest()
    {
        std::vector<uint8_t> scratch(InputBytes);
        std::vector<std::pair<size_t, size_t>> chunks;
        while (Read(scratch.data(), scratch.size(), chunks) > 0) {
        }
    }
    bool ChunkBad(size_t Chunk) const { return LastChunkBad && Chunk + 1 == FChunks; }

    // More data than was read cannot be had: a cut or damaged chunk, or a bad header.
    bool FailsAfter = false;
    // The last chunk begun is itself cut or damaged, which libpng finds when it leaves it.
    bool LastChunkBad = false;
    bool HasTail = false;
    uint8_t TailHeader[8] = {};

private:
    size_t Take(uint8_t* Out, size_t Count)
    {
        const size_t got = ReadSome(FStream, Out, Count);
        FPosition += int64_t(got);
        return got;
    }
    void BeginChunk(uint32_t Length)
    {
        const int64_t left = std::max<int64_t>(FEnd - FPosition, 0);
        FCut = int64_t(Length) > left;
        FLeft = FCut ? size_t(left) / IdatPieceBytes * IdatPieceBytes : Length;
        FCrc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
        ++FChunks;
    }
    // The chunk's data is read: its CRC and the next header follow, Got of them in After
    // already (none: they are read here).
    void FinishChunk(const uint8_t* After, size_t Got)
    {
        FDone = true;
        uint8_t bytes[12];
        if (After)
            std::memcpy(bytes, After, Got);
        else
            Got = FCut ? 0 : Take(bytes, 12);
        if (FCut || Got < 4 || uint32_t(FCrc) != GetU32BE(bytes)) {
            FailsAfter = LastChunkBad = true;
            return;
        }
        const uint8_t* header = bytes + 4;
        if (Got < 12 || !CheckHeader(header, FJob)) {
            FailsAfter = true;
            return;
        }
        if (std::memcmp(header + 4, "IDAT", 4) != 0) {
            std::memcpy(TailHeader, header, 8);
            HasTail = true;
            return;
        }
        FDone = false;
        BeginChunk(GetU32BE(header));
    }

    TStream& FStream;
    const TPngIdatJob& FJob;
    int64_t FPosition, FEnd;
    size_t FChunks = 0; // begun
    size_t FLeft = 0;   // of the chunk being read, that can be read
    bool FCut = false;
    bool FDone = false;
    uLong FCrc = 0;
};

// The rows being rebuilt: filtered R, G, B samples in, unfiltered B, G, R rows out,
// computed in the bitmap's own order (a filter works on each channel alike).
class TRowMaker {
public:
    TRowMaker(TBitmap& Bitmap, TProgressRec& Progress, int32_t Width, int32_t Height)
        : FBitmap(Bitmap), FProgress(Progress), FWidth(Width), FHeight(Height), FRowBytes(1 + size_t(Width) * 3),
          FPending(FRowBytes), FZeros(FRowBytes)
    {
    }
    bool Complete() const { return FY >= FHeight; }
    bool Failed() const { return FFailed; }
    // libpng counts the last row only once the data after it is checked.
    bool CountLastRow()
    {
        if (!Complete() || FFailed)
            return false;
        Count();
        return !FFailed;
    }
    // False once rows can no longer be made (a bad filter type or an abort).
    bool Feed(const uint8_t* Data, size_t Count)
    {
        while (Count > 0 && !Complete() && !FFailed) {
            if (FFill == 0 && Count >= FRowBytes) {
                MakeRow(Data);
                Data += FRowBytes;
                Count -= FRowBytes;
                continue;
            }
            const size_t n = std::min(Count, FRowBytes - FFill);
            std::memcpy(FPending.data() + FFill, Data, n);
            FFill += n;
            Data += n;
            Count -= n;
            if (FFill == FRowBytes) {
                FFill = 0;
                MakeRow(FPending.data());
            }
        }
        return !FFailed;
    }

private:
    void MakeRow(const uint8_t* Filtered)
    {
        const uint8_t filter = Filtered[0];
        if (filter > 4) { // libpng: "bad adaptive filter value"
            FFailed = true;
            return;
        }
        uint8_t* row = FBitmap.ScanLine(FY);
        const uint8_t* up = FY > 0 ? FBitmap.ScanLine(FY - 1) : FZeros.data();
        Unfilter(filter, Filtered + 1, row, up);
        if (++FY < FHeight)
            Count();
    }
    void Count()
    {
        ++FProgress.Counter;
        FProgress.Report();
        if (FProgress.IsAborting())
            FFailed = true;
    }
    // Sample c of a pixel (R, G, B) lands at 2 - c of the bitmap's B, G, R; Up is the row
    // above, zeros above the top one. Each filter has a loop of its own, the three
    // channels side by side, since the left neighbour makes every step wait on the last.
    void Unfilter(uint8_t Filter, const uint8_t* Src, uint8_t* Row, const uint8_t* Up) const
    {
        const int32_t w = FWidth;
        switch (Filter) {
        case 0:
            for (int32_t x = 0; x < w; ++x, Src += 3, Row += 3) {
                Row[0] = Src[2];
                Row[1] = Src[1];
                Row[2] = Src[0];
            }
            return;
        case 1:
            Row[0] = Src[2], Row[1] = Src[1], Row[2] = Src[0];
            for (int32_t x = 1; x < w; ++x) {
                Src += 3, Row += 3;
                Row[0] = uint8_t(Src[2] + Row[-3]);
                Row[1] = uint8_t(Src[1] + Row[-2]);
                Row[2] = uint8_t(Src[0] + Row[-1]);
            }
            return;
        case 2:
            for (int32_t x = 0; x < w; ++x, Src += 3, Row += 3, Up += 3) {
                Row[0] = uint8_t(Src[2] + Up[0]);
                Row[1] = uint8_t(Src[1] + Up[1]);
                Row[2] = uint8_t(Src[0] + Up[2]);
            }
            return;
        case 3:
            for (int o = 0; o < 3; ++o)
                Row[o] = uint8_t(Src[2 - o] + (Up[o] >> 1));
            for (int32_t x = 1; x < w; ++x) {
                Src += 3, Row += 3, Up += 3;
                for (int o = 0; o < 3; ++o)
                    Row[o] = uint8_t(Src[2 - o] + ((Row[o - 3] + Up[o]) >> 1));
            }
            return;
        default:
            for (int o = 0; o < 3; ++o)
                Row[o] = uint8_t(Src[2 - o] + Up[o]); // Paeth of (0, b, 0) is b
            for (int32_t x = 1; x < w; ++x) {
                Src += 3, Row += 3, Up += 3;
                for (int o = 0; o < 3; ++o)
                    Row[o] = uint8_t(Src[2 - o] + PaethPredictor(Row[o - 3], Up[o], Up[o - 3]));
            }
            return;
        }
    }

    TBitmap& FBitmap;
    TProgressRec& FProgress;
    int32_t FWidth, FHeight;
    size_t FRowBytes;
    std::vector<uint8_t> FPending;
    std::vector<uint8_t> FZeros;
    size_t FFill = 0;
    int32_t FY = 0;
    bool FFailed = false;
};

// The IDATs' one deflate stream inflated into the rows; tells how it ended.
class TIdatDecoder {
public:
    TIdatDecoder(TIdatSource& Source, TRowMaker& Rows, size_t ImageBytes)
        : FSource(Source), FRows(Rows), FImageBytes(ImageBytes), FIn(InputBytes), FOut(OutputBytes)
    {
    }
    ~TIdatDecoder()
    {
        if (FStarted)
            inflateEnd(&FZ);
    }
    TIdatDecoder(const TIdatDecoder&) = delete;
    TIdatDecoder& operator=(const TIdatDecoder&) = delete;

    void Decode()
    {
        if (!Refill())
            return;
        // A sound zlib header is read here and the stream inflated raw, so that its
        // Adler-32 is summed by our own loop (zlib's takes a byte at a time) and checked
        // against the trailer at the end. A header zlib would refuse goes to zlib, which
        // says what is wrong with it.
        const uint8_t cmf = FIn[0], flg = FZ.avail_in > 1 ? FIn[1] : 0;
        FRaw = FZ.avail_in > 1 && (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (unsigned(cmf) * 256 + flg) % 31 == 0 &&
               (flg & 0x20) == 0;
        if (inflateInit2(&FZ, FRaw ? -(8 + (cmf >> 4)) : 0) != Z_OK) {
            FStatus = Z_MEM_ERROR;
            return;
        }
        FStarted = true;
        if (FRaw) {
            FZ.next_in += 2;
            FZ.avail_in -= 2;
        }
        uint8_t probe = 0;
        for (;;) {
            if (FZ.avail_in == 0 && !Refill())
                break;
            // No more than the rows still take; once they are complete, a single byte
            // more tells the data goes on.
            const size_t need = FImageBytes - FFed;
            uint8_t* out = need > 0 ? FOut.data() : &probe;
            FZ.next_out = out;
            FZ.avail_out = uInt(need > 0 ? std::min(need, FOut.size()) : 1);
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            const size_t got = size_t(FZ.next_out - out);
            if (FRaw && got > 0)
                FAdler = Adler32Update(FAdler, out, got);
            Feed(out, got);
            if (FStopped)
                break;
            if (rc == Z_STREAM_END) {
                FStatus = Z_STREAM_END;
                break;
            }
            if (rc != Z_OK && (rc != Z_BUF_ERROR || FZ.avail_in > 0)) {
                FStatus = rc;
                break;
            }
        }
        Finish();
    }
    // What libpng checks as it reads the last row: the deflate data ends (bad data past
    // the rows is only warned of, and so is more data than the rows take) within the
    // IDATs, its Adler-32 is right, and the chunk it ends in is sound.
    bool EndsWell() const
    {
        if (FAdlerBad || FEndChunk < 0 || (FStatus == Z_OK && !FTooMuch))
            return false;
        return !FSource.ChunkBad(size_t(FEndChunk));
    }

private:
    // The next compressed data, once inflate has taken all it had; false when it ended.
    bool Refill()
    {
        if (!FChunks.empty())
            FLastChunk = int64_t(FChunks.back().second);
        const size_t n = FSource.Read(FIn.data(), FIn.size(), FChunks);
        FZ.next_in = FIn.data();
        FZ.avail_in = uInt(n);
        return n > 0;
    }
    // The IDAT that byte At of the input buffer came from; before it, the last of the
    // previous buffer's.
    int64_t ChunkOf(size_t At) const
    {
        for (const auto& [end, chunk] : FChunks)
            if (At < end)
                return int64_t(chunk);
        return FLastChunk;
    }
    int64_t ChunkOfLastTaken() const
    {
        const size_t taken = size_t(FZ.next_in - FIn.data());
        return taken > 0 ? ChunkOf(taken - 1) : FLastChunk;
    }
    void Feed(const uint8_t* Data, size_t Count)
    {
        if (Count == 0)
            return;
        const size_t n = std::min(Count, FImageBytes - FFed);
        if (n < Count) // more data than the rows take: libpng warns and reads no further
            FTooMuch = FStopped = true;
        if (n > 0 && !FRows.Feed(Data, n))
            FStopped = true;
        FFed += n;
    }
    void Finish()
    {
        if (!FStarted)
            return;
        FEndChunk = ChunkOfLastTaken();
        if (FTooMuch || FStatus == Z_OK)
            return;
        if (FStatus != Z_STREAM_END) {
            FAdlerBad = !FRaw && FZ.msg && std::strcmp(FZ.msg, "incorrect data check") == 0;
            return;
        }
        if (!FRaw)
            return; // zlib checked its own
        // The raw stream ends in the zlib trailer: the Adler-32 of all the data.
        uint8_t trailer[4];
        size_t got = std::min<size_t>(FZ.avail_in, 4);
        std::memcpy(trailer, FZ.next_in, got);
        FZ.next_in += got;
        FZ.avail_in -= uInt(got);
        FEndChunk = ChunkOfLastTaken();
        while (got < 4) {
            const size_t n = FSource.Read(FIn.data(), 4 - got, FChunks);
            if (n == 0) {
                FEndChunk = -1;
                return;
            }
            std::memcpy(trailer + got, FIn.data(), n);
            got += n;
            FEndChunk = int64_t(FChunks.back().second);
        }
        FAdlerBad = FAdler != GetU32BE(trailer);
    }

    TIdatSource& FSource;
    TRowMaker& FRows;
    size_t FImageBytes;
    size_t FFed = 0;
    std::vector<uint8_t> FIn, FOut;
    std::vector<std::pair<size_t, size_t>> FChunks; // of FIn: where each run ends, its IDAT
    int64_t FLastChunk = -1;
    z_stream FZ{};
    bool FStarted = false;
    bool FRaw = false;
    uint32_t FAdler = 1; // of what a raw stream gave
    bool FStopped = false;
    bool FTooMuch = false;
    bool FAdlerBad = false;
    int FStatus = Z_OK;
    int64_t FEndChunk = -1;
};

} // namespace

TPngIdatResult ReadRgbIdat(TStream& Stream, const TPngIdatJob& Job, TBitmap& Bitmap, TProgressRec& Progress)
{
    TIdatSource source(Stream, Job);
    TRowMaker rows(Bitmap, Progress, Job.Width, Job.Height);
    TIdatDecoder decoder(source, rows, (1 + size_t(Job.Width) * 3) * size_t(Job.Height));
    decoder.Decode();
    TPngIdatResult r;
    r.RowsOk = rows.Complete() && !rows.Failed() && decoder.EndsWell() && rows.CountLastRow();
    if (r.RowsOk)
        source.SkipRest();
    r.EndOk = r.RowsOk && !source.FailsAfter && source.HasTail && ReadTail(Stream, Job, source.TailHeader);
    return r;
}

} // namespace kv
