/*
 * Implements object assignment, a byte-stream hierarchy and a string list, plus the lookup of the
 * configuration and data folders. Every stream builds its exact-count reads and writes,
 * fixed-width integer helpers and copying on its own virtual Read, Write and Seek. The memory
 * stream grows a byte vector; the read-only stream reads a fixed span at FData; the file stream
 * wraps stdio and sends vectored piece I/O straight to the descriptor, then moves the stdio offset
 * to match. The safe-save stream writes a hidden temporary file beside the target and renames it
 * over the target only in Commit. SaveFileSafely runs a writer callback against it, and
 * TStringList keeps strings with object pointers, optionally sorted, and reports changes through
 * OnChange.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kv {

// ---- TPersistent ----------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source)
{
    // The source picks the conversion through its AssignTo; a null source goes straight to the
    // error, which names it "nil".
    if (Source) {
        Source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

// No conversion is known at this level, so the destination raises the error and names this object
// as the source.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source)
{
    std::string sourceName = Source ? Source->ClassName() : std::string("nil");
    // Throws whenever it is reached, so neither Assign nor AssignTo returns normally on a failed
    // conversion.
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---- TStream --------------------------------------------------------------------

void TStream::ReadBuffer(void* Buffer, int64_t Count)
{
    // A zero count never calls Read, and a negative count or a short read both throw, so callers
    // get all the bytes or an exception.
    if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count))
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count)
{
    if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count))
        throw EWriteError("Stream write error");
}

// Pieces are written in order; the first failing piece throws and the ones after it are not
// written.
void TStream::WritePieces(const TWritePiece* Pieces, int64_t Count)
{
    for (int64_t I = 0; I < Count; ++I)
        WriteBuffer(Pieces[I].Data, Pieces[I].Count);
}

void TStream::ReadPieces(const TReadPiece* Pieces, int64_t Count)
{
    for (int64_t I = 0; I < Count; ++I)
        ReadBuffer(Pieces[I].Data, Pieces[I].Count);
}

// A zero Count rewinds the source and copies all of it; otherwise Count bytes are taken from the
// source's current position, and a short source makes ReadBuffer throw.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count)
{
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    int64_t result = Count;
    // The buffer is at most 61441 bytes: for Count 200000 the loop copies 61441 three times and
    // then 15677.
    std::vector<uint8_t> buffer(size_t(std::min<int64_t>(Count, 0xF000)) + 1);
    while (Count > 0) {
        int64_t n = std::min<int64_t>(Count, int64_t(buffer.size()));
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        Count -= n;
    }
    return result;
}

// Relies on Seek returning the new offset, and restores the caller's position after measuring the
// end.
int64_t TStream::Size()
{
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream does not support SetSize"); }

// Each fixed-width reader takes exactly its byte count through ReadBuffer, so a stream that ends
// early throws EReadError rather than yielding a partial value.
uint8_t TStream::ReadU8()
{
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}
uint16_t TStream::ReadU16LE()
{
    uint8_t b[2];
    ReadBuffer(b, 2);
    return GetU16LE(b);
}
uint32_t TStream::ReadU32LE()
{
    uint8_t b[4];
    ReadBuffer(b, 4);
    return GetU32LE(b);
}
uint16_t TStream::ReadU16BE()
{
    uint8_t b[2];
    ReadBuffer(b, 2);
    return GetU16BE(b);
}
uint32_t TStream::ReadU32BE()
{
    uint8_t b[4];
    ReadBuffer(b, 4);
    return GetU32BE(b);
}
// The writers encode into a small local buffer first, so each value reaches the stream in a single
// WriteBuffer call.
void TStream::WriteU8(uint8_t v) { WriteBuffer(&v, 1); }
void TStream::WriteU16LE(uint16_t v)
{
    uint8_t b[2];
    PutU16LE(b, v);
    WriteBuffer(b, 2);
}
void TStream::WriteU32LE(uint32_t v)
{
    uint8_t b[4];
    PutU32LE(b, v);
    WriteBuffer(b, 4);
}
void TStream::WriteU16BE(uint16_t v)
{
    uint8_t b[2];
    PutU16BE(b, v);
    WriteBuffer(b, 2);
}
void TStream::WriteU32BE(uint32_t v)
{
    uint8_t b[4];
    PutU32BE(b, v);
    WriteBuffer(b, 4);
}

// ---- TMemoryStream --------------------------------------------------------------

int64_t TMemoryStream::Read(void* Buffer, int64_t Count)
{
    // The position may lie past the end after a Seek; such a read returns 0, which makes
    // ReadBuffer throw.
    if (Count <= 0 || FPosition >= int64_t(FData.size()))
        return 0;
    int64_t n = std::min<int64_t>(Count, int64_t(FData.size()) - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    // The part past the end is appended rather than zero-filled first and then
    // overwritten: a large write into a growing stream passes over its bytes once.
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    const size_t pos = size_t(FPosition), size = FData.size();
    // After a Seek past the end, the gap up to the position is zero-filled before the new bytes
    // are appended.
    if (pos > size)
        FData.resize(pos);
    // Example: a 10-byte stream at position 8 given 5 bytes copies 2 over bytes 8 and 9 and
    // appends 3, leaving 13 bytes.
    const size_t inside = pos < size ? std::min(size - pos, size_t(Count)) : 0;
    if (inside > 0)
        std::memcpy(FData.data() + pos, bytes, inside);
    FData.insert(FData.end(), bytes + inside, bytes + Count);
    FPosition += Count;
    return Count;
}

// Negative results clamp to 0, but positions past the end stay as they are for a later Write to
// fill.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = int64_t(FData.size()) + Offset; break;
    }
    if (FPosition < 0)
        FPosition = 0;
    return FPosition;
}

// Growing zero-fills the new bytes; shrinking pulls the position back to the new end.
void TMemoryStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0)
        NewSize = 0;
    FData.resize(size_t(NewSize));
    if (FPosition > NewSize)
        FPosition = NewSize;
}

void TMemoryStream::Clear()
{
    FData.clear();
    // Gives the capacity back as well, unlike SetSize(0).
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream)
{
    // The whole source is loaded from its start, whatever its position was, and this stream is
    // rewound afterwards.
    Stream.SetPosition(0);
    int64_t n = Stream.Size();
    SetSize(n);
    if (n > 0)
        Stream.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream)
{
    // Writes every byte regardless of FPosition and leaves FPosition unchanged.
    if (!FData.empty())
        Stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& FileName)
{
    // Goes through the temporary-file save, so an existing file is replaced only after all bytes
    // have been written and synced.
    SaveFileSafely(FileName, [this](TStream& Stream) {
        SaveToStream(Stream);
        return TWriteOutcome::Complete;
    });
}

// ---- TReadOnlyMemoryStream ------------------------------------------------------

int64_t TReadOnlyMemoryStream::Read(void* Buffer, int64_t Count)
{
    // Same rules as the memory stream, over FSize bytes at FData; there is no Write here.
    if (Count <= 0 || FPosition >= FSize)
        return 0;
    int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FData + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TReadOnlyMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FSize + Offset; break;
    }
    // Clamped at 0 only; a position past FSize just makes Read return 0.
    if (FPosition < 0)
        FPosition = 0;
    return FPosition;
}

// ---- TFileStream ----------------------------------------------------------------

namespace {

// A write past the file-size limit (ulimit -f) raises SIGXFSZ, whose default action ends
// the process with the unsaved work; ignored, the write fails with EFBIG and the save
// reports it. Checked at every file opened for writing rather than once at start-up, so
// library callers are covered and a handler the host installed is left alone.
void ReceiveFileSizeErrors()
{
    struct sigaction Current {};
    // Leaves the signal alone unless it still has the default action, so a handler or an ignore
    // set by the host stays in place.
    if (sigaction(SIGXFSZ, nullptr, &Current) != 0 || Current.sa_handler != SIG_DFL ||
        (Current.sa_flags & SA_SIGINFO) != 0)
        return;
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    sigaction(SIGXFSZ, &Ignore, nullptr);
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName)
{
    // fmCreate is compared as a whole value, and any other mode whose low two bits are not
    // read-only also gets the file-size signal ignored.
    if (Mode == fmCreate || (Mode & 3) != fmOpenRead)
        ReceiveFileSizeErrors();
    if (Mode == fmCreate) {
        // "w+b" creates or truncates the file and opens it for both reading and writing.
        FFile = std::fopen(FileName.c_str(), "w+b");
        if (!FFile)
            throw EFCreateError("Cannot create file \"" + FileName + "\"");
        return;
    }
    // Only the low two bits choose the stdio mode; the other flags, such as fmShareDenyWrite, do
    // not change it. "r+b" needs an existing file and keeps its contents.
    const char* how = "rb";
    switch (Mode & 3) {
    case fmOpenWrite:
    case fmOpenReadWrite: how = "r+b"; break;
    default: break;
    }
    // A directory is turned down before fopen, so it is reported as an open error at construction
    // instead of failing on later reads.
    if (!std::filesystem::is_directory(FileName))
        FFile = std::fopen(FileName.c_str(), how);
    if (!FFile)
        throw EFOpenError("Cannot open file \"" + FileName + "\"");
}

TFileStream::~TFileStream()
{
    if (FFile)
        std::fclose(FFile);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    // fread's count may be short at end of file or on error; ReadBuffer turns either into an
    // exception.
    return int64_t(std::fread(Buffer, 1, size_t(Count), FFile));
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    return int64_t(std::fwrite(Buffer, 1, size_t(Count), FFile));
}

namespace {

// Hands the pieces to Write in batches of vectors (well below the system's limit on
// pieces per call), stepping over what a short write sent. Fail(error, bytes written so
// far) must throw. Returns the bytes written.
template <class TWriteFn, class TFailFn>
int64_t WriteAllPieces(const TWritePiece* Pieces, int64_t Count, TWriteFn Write, TFailFn Fail)
{
    constexpr int64_t Batch = 512;
    int64_t Written = 0;
    std::vector<iovec> Vec;
    for (int64_t First = 0; First < Count; First += Batch) {
        Vec.clear();
        // Zero-length pieces are dropped from the batch and a negative length throws before
        // anything in that batch is written.
        for (int64_t I = First; I < std::min(Count, First + Batch); ++I)
            if (Pieces[I].Count > 0)
                Vec.push_back({const_cast<void*>(Pieces[I].Data), size_t(Pieces[I].Count)});
            else if (Pieces[I].Count < 0)
                throw EWriteError("Stream write error");
        // Next is the first vector not yet fully sent. Example: lengths 100, 50 and 200 with 180
        // bytes written skip the first two (30 bytes left), then start the third 30 bytes in, with
        // 170 bytes to go.
        size_t Next = 0;
        while (Next < Vec.size()) {
            const ssize_t N = Write(Vec.data() + Next, int(Vec.size() - Next));
            // An interrupted call is retried with the same vectors.
            if (N < 0 && errno == EINTR)
                continue;
            // A call that writes nothing would loop forever, so it counts as EIO; Fail is given
            // the bytes written before it.
            if (N <= 0)
                Fail(N < 0 ? errno : EIO, Written);
            Written += N;
            size_t Left = size_t(N);
            while (Next < Vec.size() && Left >= Vec[Next].iov_len)
                Left -= Vec[Next++].iov_len;
            if (Left > 0) {
                Vec[Next].iov_base = static_cast<uint8_t*>(Vec[Next].iov_base) + Left;
                Vec[Next].iov_len -= Left;
            }
        }
    }
    return Written;
}

} // namespace

void TFileStream::WritePieces(const TWritePiece* Pieces, int64_t Count)
{
    // What the stream buffered goes first; then the pieces go straight to the file, and
    // the stream is told the new position (it keeps its own idea of the offset).
    if (std::fflush(FFile) != 0)
        throw EWriteError("Stream write error");
    // Start is where the stdio stream stands after the flush; the final position is Start plus the
    // bytes the descriptor took.
    const off_t Start = ftello(FFile);
    if (Start < 0)
        throw EWriteError("Stream write error");
    const int Fd = fileno(FFile);
    const int64_t Written = WriteAllPieces(
        Pieces, Count, [Fd](const iovec* Vec, int N) { return ::writev(Fd, Vec, N); },
        [this, Start](int, int64_t Done) {
            // On failure the stdio position is set just past the bytes that did reach the file,
            // and the error is then thrown.
            fseeko(FFile, Start + off_t(Done), SEEK_SET);
            throw EWriteError("Stream write error");
        });
    // writev moves the descriptor's offset but not stdio's idea of it, so the position is set
    // explicitly.
    if (fseeko(FFile, Start + off_t(Written), SEEK_SET) != 0)
        throw EWriteError("Stream write error");
}

void TFileStream::ReadPieces(const TReadPiece* Pieces, int64_t Count)
{
    // Pending writes go first; the pieces are read from the stream's idea of the offset,
    // and the stream is then told the new one.
    if (std::fflush(FFile) != 0)
        throw EReadError("Stream read error");
    const off_t Start = ftello(FFile);
    if (Start < 0)
        throw EReadError("Stream read error");
    const int Fd = fileno(FFile);
    constexpr int64_t Batch = 512;
    int64_t Done = 0;
    std::vector<iovec> Vec;
    for (int64_t First = 0; First < Count; First += Batch) {
        Vec.clear();
        for (int64_t I = First; I < std::min(Count, First + Batch); ++I)
            if (Pieces[I].Count > 0)
                Vec.push_back({Pieces[I].Data, size_t(Pieces[I].Count)});
            else if (Pieces[I].Count < 0)
                throw EReadError("Stream read error");
        size_t Next = 0;
        while (Next < Vec.size()) {
            // preadv reads at explicit offsets, so the descriptor's own offset is neither used nor
            // moved.
            const ssize_t N = ::preadv(Fd, Vec.data() + Next, int(Vec.size() - Next), Start + off_t(Done));
            if (N < 0 && errno == EINTR)
                continue;
            // Zero bytes means the file ended before every piece was filled; that counts as an
            // error, and the stream is left just after the bytes that were read.
            if (N <= 0) {
                fseeko(FFile, Start + off_t(Done), SEEK_SET);
                throw EReadError("Stream read error");
            }
            Done += N;
            size_t Left = size_t(N);
            while (Next < Vec.size() && Left >= Vec[Next].iov_len)
                Left -= Vec[Next++].iov_len;
            if (Left > 0) {
                Vec[Next].iov_base = static_cast<uint8_t*>(Vec[Next].iov_base) + Left;
                Vec[Next].iov_len -= Left;
            }
        }
    }
    if (fseeko(FFile, Start + off_t(Done), SEEK_SET) != 0)
        throw EReadError("Stream read error");
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    // Returns -1 on failure rather than throwing; callers such as TStream::Size get the offset
    // from ftello.
    if (fseeko(FFile, off_t(Offset), whence) != 0)
        return -1;
    return int64_t(ftello(FFile));
}

void TFileStream::SetSize(int64_t NewSize)
{
    // Buffered bytes are flushed first so they land before the truncation; the flush result is not
    // checked.
    std::fflush(FFile);
    if (ftruncate(fileno(FFile), off_t(NewSize)) != 0)
        throw EWriteError("Stream write error");
    // A position beyond the new end is moved back to it.
    if (Position() > NewSize)
        Seek(NewSize, soBeginning);
}

// ---- TSafeFileStream ------------------------------------------------------------

namespace {

// Writes smaller than this gather in FBuffer; writes of at least this size flush and go straight
// to the file.
constexpr size_t SafeBufferSize = 64 * 1024;

std::string WriteFailure(const std::string& FileName, const std::string& Reason)
{
    return "Cannot write file \"" + FileName + "\": " + Reason;
}

// The final component followed through every symbolic link: the file that a save
// replaces. Links inside the folder part are the system's to follow.
std::string FollowLinks(const std::string& FileName)
{
    std::string path = FileName;
    // At most 40 links are followed; a longer chain fails with ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // A link's st_size is its target's length; when it is 0 the buffer falls back to 255
        // bytes, and readlink is given one byte less than the buffer.
        std::vector<char> to(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(path.c_str(), to.data(), to.size() - 1);
        if (n <= 0)
            return path;
        std::string next(to.data(), size_t(n));
        // An absolute target replaces the path; a relative one is taken from the folder that holds
        // the link.
        path = next[0] == '/' ? next : ExtractFilePath(path) + next;
    }
    throw EFCreateError("Cannot create file \"" + FileName + "\": " + std::strerror(ELOOP));
}

// The process's file-creation mask, read without changing it (umask() would, for every
// thread, for a moment).
mode_t CurrentUmask()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    // 022 is assumed when /proc cannot be read or has no Umask line.
    mode_t mask = 022;
    if (!f)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) {
            // strtoul in base 8 skips the tab after the label, so "Umask:\t0027" gives 027.
            mask = mode_t(std::strtoul(line + 6, nullptr, 8));
            break;
        }
    std::fclose(f);
    return mask;
}

// The rename needs only the folder's permission, so a file the user could not write in
// place (another user's 0644 file in a shared folder) would be replaced and become the
// user's. Asked with the effective ids, as the open would be.
void RefuseUnwritable(const std::string& FileName, const std::string& Target)
{
    // AT_EACCESS checks with the effective ids; a refusal throws with the system's reason.
    if (faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) != 0)
        throw EWriteError(WriteFailure(FileName, std::strerror(errno)));
}

// Makes the rename itself durable. Some file systems cannot sync a folder; the new file
// is in place and complete by now, so that is not reported as a failed save.
void SyncFolder(const std::string& FileName)
{
    const std::string dir = ExtractFilePath(FileName);
    // An empty folder part means the current directory. Failures to open or to sync are not
    // reported.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// Resolving links first makes the rename replace the file a link points to while the link itself
// stays a link.
TSafeFileStream::TSafeFileStream(const std::string& FileName) : FFileName(FileName), FTarget(FollowLinks(FileName))
{
    ReceiveFileSizeErrors();
    struct stat st {};
    // A missing target is not an error: the save creates a new file, and Commit gives it the
    // default mode.
    if (::stat(FTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw EFCreateError("Cannot create file \"" + FileName + "\": " + std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode))
            throw EWriteError(WriteFailure(FileName, "Not a regular file"));
        // The mode bits, not access(): root may write anything, but the user said no.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            throw EWriteError(WriteFailure(FileName, "The file is read-only"));
        RefuseUnwritable(FileName, FTarget);
        FReplaces = true;
        // The mode and owner are kept so that Commit can give them to the replacement.
        FMode = uint32_t(st.st_mode & 07777);
        FOwner = uint32_t(st.st_uid);
        FGroup = uint32_t(st.st_gid);
    }
    const std::string dir = ExtractFilePath(FTarget);
    // The temporary file is hidden in the target's own folder, so the rename stays within one file
    // system; a bare "notes.txt" gives "./.notes.txt.XXXXXX".
    std::string pattern = (dir.empty() ? std::string("./") : dir) + "." + ExtractFileName(FTarget) + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkostemp replaces the X's with a unique suffix, creates the file with mode 0600 and stores
    // the name back in buf.
    FFd = mkostemp(buf.data(), O_CLOEXEC);
    if (FFd < 0)
        throw EFCreateError("Cannot create file \"" + FileName + "\": " + std::strerror(errno));
    FTempName = buf.data();
    FBuffer.reserve(SafeBufferSize);
}

TSafeFileStream::~TSafeFileStream()
{
    // Without a Commit, the temporary file is removed and the target is left untouched.
    if (!FCommitted)
        Discard();
}

void TSafeFileStream::Discard()
{
    // Each step resets its field, so Discard may run more than once, as Fail and then the
    // destructor do.
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTempName.empty()) {
        ::unlink(FTempName.c_str());
        FTempName.clear();
    }
    FBuffer.clear();
}

void TSafeFileStream::Fail(int Error)
{
    // Only the first error is kept; RaiseIfFailed throws it again from every later Write, Flush or
    // Commit.
    if (FError.empty())
        FError = WriteFailure(FFileName, std::strerror(Error));
    Discard();
    throw EWriteError(FError);
}

void TSafeFileStream::RaiseIfFailed() const
{
    if (!FError.empty())
        throw EWriteError(FError);
}

void TSafeFileStream::WriteAt(int64_t Offset, const uint8_t* Data, int64_t Count)
{
    while (Count > 0) {
        // pwrite writes at an explicit offset and is repeated until every byte is written, since
        // it may write fewer bytes than asked.
        const ssize_t n = ::pwrite(FFd, Data, size_t(Count), off_t(Offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is treated as EIO so that the loop ends.
        if (n <= 0)
            Fail(n < 0 ? errno : EIO);
        Data += n;
        Offset += n;
        Count -= n;
    }
}

void TSafeFileStream::Flush()
{
    RaiseIfFailed();
    if (FBuffer.empty())
        return;
    // The buffer always holds one contiguous run that starts at FBufferStart.
    WriteAt(FBufferStart, FBuffer.data(), int64_t(FBuffer.size()));
    FBuffer.clear();
}

int64_t TSafeFileStream::Write(const void* Buffer, int64_t Count)
{
    RaiseIfFailed();
    if (Count <= 0)
        return 0;
    // A Seek away from the end of the buffered run flushes it before new bytes start a run
    // elsewhere.
    if (!FBuffer.empty() && FBufferStart + int64_t(FBuffer.size()) != FPosition)
        Flush();
    const auto* data = static_cast<const uint8_t*>(Buffer);
    if (size_t(Count) >= SafeBufferSize) {
        Flush();
        WriteAt(FPosition, data, Count);
        FPosition += Count;
        return Count;
    }
    if (FBuffer.empty())
        FBufferStart = FPosition;
    // Example: 60000 bytes buffered plus a 10000-byte write would pass 65536, so the 60000 go out
    // and the 10000 start a new run.
    if (FBuffer.size() + size_t(Count) > SafeBufferSize) {
        Flush();
        FBufferStart = FPosition;
    }
    FBuffer.insert(FBuffer.end(), data, data + Count);
    FPosition += Count;
    return Count;
}

void TSafeFileStream::WritePieces(const TWritePiece* Pieces, int64_t Count)
{
    Flush();
    WriteAllPieces(
        Pieces, Count,
        [this](const iovec* Vec, int N) {
            // FPosition advances after every partial call, so it ends past all the pieces and the
            // writer stays in step with each retry.
            const ssize_t Sent = ::pwritev(FFd, Vec, N, off_t(FPosition));
            if (Sent > 0)
                FPosition += Sent;
            return Sent;
        },
        [this](int Error, int64_t) { Fail(Error); });
}

int64_t TSafeFileStream::Read(void* Buffer, int64_t Count)
{
    // A failed stream reads nothing. Buffered bytes are flushed first so that the read sees them.
    if (Count <= 0 || Failed())
        return 0;
    Flush();
    int64_t got = 0;
    auto* data = static_cast<uint8_t*>(Buffer);
    while (got < Count) {
        const ssize_t n = ::pread(FFd, data + got, size_t(Count - got), off_t(FPosition + got));
        if (n < 0 && errno == EINTR)
            continue;
        // An error or end of file ends the loop; the count read so far is returned and ReadBuffer
        // turns a short count into an exception.
        if (n <= 0)
            break;
        got += n;
    }
    FPosition += got;
    return got;
}

int64_t TSafeFileStream::Size()
{
    struct stat st {};
    // The size on disk, extended by any buffered bytes not yet written.
    int64_t size = FFd >= 0 && ::fstat(FFd, &st) == 0 ? int64_t(st.st_size) : 0;
    if (!FBuffer.empty())
        size = std::max(size, FBufferStart + int64_t(FBuffer.size()));
    return size;
}

int64_t TSafeFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // soEnd measures from Size, which counts buffered bytes. A negative result returns -1 and
    // keeps the old position; positions past the end are allowed.
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
    if (base + Offset < 0)
        return -1;
    FPosition = base + Offset;
    return FPosition;
}

void TSafeFileStream::SetSize(int64_t NewSize)
{
    Flush();
    // A failed truncation goes through Fail, so the temporary file is discarded.
    if (::ftruncate(FFd, off_t(NewSize)) != 0)
        Fail(errno);
    if (FPosition > NewSize)
        FPosition = NewSize;
}

void TSafeFileStream::Commit()
{
    // The order matters: data, owner and mode are final and synced before the rename, so the
    // target name only ever points at a complete file.
    Flush();
    if (FReplaces) {
        // As root the old owner comes back; as anyone else this fails and the file is
        // the saver's, as any new file of theirs would be. The mode goes after it:
        // a change of owner clears the set-id bits.
        if (::fchown(FFd, uid_t(FOwner), gid_t(FGroup)) != 0)
            errno = 0;
        if (::fchmod(FFd, mode_t(FMode)) != 0)
            Fail(errno);
    } else if (::fchmod(FFd, 0666 & ~CurrentUmask()) != 0) {
        Fail(errno);
    }
    if (::fsync(FFd) != 0)
        Fail(errno);
    const int fd = FFd;
    // The descriptor is cleared before close so that a Fail here does not let Discard close it a
    // second time.
    FFd = -1;
    if (::close(fd) != 0)
        Fail(errno);
    if (::rename(FTempName.c_str(), FTarget.c_str()) != 0)
        Fail(errno);
    // Once renamed, the temporary name is cleared so that the destructor cannot unlink a later
    // file that has the same name.
    FTempName.clear();
    FCommitted = true;
    SyncFolder(FTarget);
}

TWriteOutcome SaveFileSafely(const std::string& FileName, const std::function<TWriteOutcome(TStream&)>& Writer)
{
    TSafeFileStream stream(FileName);
    TWriteOutcome outcome = TWriteOutcome::Aborted;
    try {
        outcome = Writer(stream);
    } catch (...) {
        // If the writer threw after a stream error, the stream's EWriteError is thrown in place of
        // the writer's exception.
        stream.RaiseIfFailed();
        throw;
    }
    // Also catches a writer that swallowed the stream's exception and still returned Complete.
    stream.RaiseIfFailed();
    // Only Complete is committed; any other outcome leaves the target as it was.
    if (outcome == TWriteOutcome::Complete)
        stream.Commit();
    return outcome; // an aborted one's temporary goes with the stream
}

// ---- TStringList ----------------------------------------------------------------

void TStringList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

const std::string& TStringList::Strings(int32_t Index) const
{
    CheckIndex(Index);
    return FItems[size_t(Index)].S;
}

void TStringList::SetStrings(int32_t Index, const std::string& S)
{
    // Replacing a string could break a sorted list's order, so it is refused.
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(Index);
    FItems[size_t(Index)].S = S;
    Changed();
}

TObject* TStringList::Objects(int32_t Index) const
{
    CheckIndex(Index);
    return FItems[size_t(Index)].Obj;
}

void TStringList::SetObjects(int32_t Index, TObject* Obj)
{
    CheckIndex(Index);
    FItems[size_t(Index)].Obj = Obj;
    Changed();
}

int TStringList::Compare(const std::string& A, const std::string& B) const
{
    if (FCaseSensitive)
        return A.compare(B);
    // Case-insensitive comparison converts both strings with UpperCase on every call.
    return UpperCase(A).compare(UpperCase(B));
}

// Binary search for S that returns whether it was found and where it is or would be inserted.
// Without dupAccept it stops at the first match it meets; with dupAccept it keeps going to the
// first equal item. Example: in [a, c], searching for b gives Index 1 and false. In [b, b, b],
// searching for b gives Index 1 without dupAccept and Index 0 with it.
bool TStringList::Find(const std::string& S, int32_t& Index) const
{
    int32_t lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        int c = Compare(FItems[size_t(mid)].S, S);
        if (c < 0)
            lo = mid + 1;
        else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (FDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    Index = lo;
    return found;
}

int32_t TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

int32_t TStringList::AddObject(const std::string& S, TObject* Obj)
{
    // An unsorted list always appends; a sorted one inserts at the position Find returns, which
    // keeps the order.
    int32_t index = Count();
    if (FSorted) {
        if (Find(S, index)) {
            // Under dupIgnore the index of the existing match is returned and nothing is added or
            // reported as changed.
            if (FDuplicates == dupIgnore)
                return index;
            if (FDuplicates == dupError)
                throw EStringListError("String list does not allow duplicates");
        }
    }
    FItems.insert(FItems.begin() + index, Item{S, Obj});
    Changed();
    return index;
}

void TStringList::Insert(int32_t Index, const std::string& S)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    // Index may equal Count, which appends.
    if (Index < 0 || Index > Count())
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
    FItems.insert(FItems.begin() + Index, Item{S, nullptr});
    Changed();
}

void TStringList::Delete(int32_t Index)
{
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
    Changed();
}

void TStringList::Exchange(int32_t A, int32_t B)
{
    CheckIndex(A);
    CheckIndex(B);
    std::swap(FItems[size_t(A)], FItems[size_t(B)]);
    Changed();
}

void TStringList::Clear()
{
    if (FItems.empty())
        return;
    FItems.clear();
    Changed();
}

int32_t TStringList::IndexOf(const std::string& S) const
{
    if (FSorted) {
        int32_t index;
        // Find's Index on a match is the found item's position, so a sorted lookup costs a binary
        // search rather than a scan.
        return Find(S, index) ? index : -1;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (Compare(FItems[size_t(i)].S, S) == 0)
            return i;
    return -1;
}

void TStringList::Sort()
{
    // The stable sort keeps equal strings in their old relative order. Sorting does not set
    // FSorted.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item& a, const Item& b) { return Compare(a.S, b.S) < 0; });
    Changed();
}

void TStringList::SetSorted(bool Value)
{
    if (FSorted == Value)
        return;
    // The list is sorted before the flag is set; turning the flag off keeps the current order.
    if (Value)
        Sort();
    FSorted = Value;
}

std::string TStringList::Text() const
{
    std::string r;
    for (const auto& it : FItems) {
        r += it.S;
        // Every line, the last one included, ends in CRLF, and an empty list gives an empty
        // string.
        r += "\r\n";
    }
    return r;
}

// CR, LF or CRLF each end a line, and a final terminator adds no empty line: "a\r\nb\n" gives a
// and b, while "a\n\nb" gives a, an empty string and b.
void TStringList::SetText(const std::string& Text)
{
    FItems.clear();
    size_t i = 0, n = Text.size();
    while (i < n) {
        size_t start = i;
        while (i < n && Text[i] != '\r' && Text[i] != '\n')
            ++i;
        std::string line = Text.substr(start, i - start);
        // In a sorted list each line goes through AddObject, so the duplicate rules apply and
        // OnChange fires for every line as well as once at the end.
        if (FSorted)
            AddObject(line, nullptr);
        else
            FItems.push_back(Item{line, nullptr});
        if (i < n && Text[i] == '\r')
            ++i;
        if (i < n && Text[i] == '\n')
            ++i;
    }
    Changed();
}

void TStringList::LoadFromStream(TStream& Stream)
{
    // Reads from the current position to the end of the stream, not from its start.
    int64_t n = Stream.Size() - Stream.Position();
    std::string text(size_t(std::max<int64_t>(n, 0)), '\0');
    if (n > 0)
        Stream.ReadBuffer(text.data(), n);
    SetText(text);
}

void TStringList::SaveToStream(TStream& Stream) const
{
    std::string text = Text();
    Stream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TStringList::LoadFromFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TStringList::SaveToFile(const std::string& FileName) const
{
    SaveFileSafely(FileName, [this](TStream& Stream) {
        SaveToStream(Stream);
        return TWriteOutcome::Complete;
    });
}

void TStringList::Assign(TPersistent* Source)
{
    // Only the items are copied; object pointers are copied as pointers, and the sorted, duplicate
    // and case settings of this list stay its own.
    if (auto* list = dynamic_cast<TStringList*>(Source)) {
        FItems = list->FItems;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

void TStringList::Changed()
{
    if (OnChange)
        OnChange(this);
}

// ---- Folders --------------------------------------------------------------------

static std::string& ConfigDirOverride()
{
    static std::string dir;
    return dir;
}
static std::string& DataDirOverride()
{
    static std::string dir;
    return dir;
}

void SetConfigDir(const std::string& Dir)
{
    // An empty string clears the override, which brings back the default lookup.
    ConfigDirOverride() = Dir.empty() ? Dir : IncludeTrailingPathDelimiter(Dir);
}
void SetDataDir(const std::string& Dir) { DataDirOverride() = Dir.empty() ? Dir : IncludeTrailingPathDelimiter(Dir); }

// Order of lookup: the override, then XDG_CONFIG_HOME, then HOME's .config folder, then /tmp's;
// the folder is created on each call and creation errors are ignored.
std::string ConfigDir()
{
    std::string dir = ConfigDirOverride();
    if (dir.empty()) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (xdg && *xdg)
            dir = IncludeTrailingPathDelimiter(xdg) + "kelvane/";
        else
            dir = IncludeTrailingPathDelimiter(home && *home ? home : "/tmp") + ".config/kelvane/";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// Order of lookup: the override, then a share folder beside the program's bin folder, then a data
// folder next to the program, then the program's own folder; "./" when /proc/self/exe cannot be
// read.
std::string DataDir()
{
    if (!DataDirOverride().empty())
        return DataDirOverride();
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = exe.parent_path();
        auto installed = beside.parent_path() / "share" / "kelvane";
        if (std::filesystem::is_directory(installed, ec))
            return IncludeTrailingPathDelimiter(installed.string());
        // The build tree keeps the program beside a copy of data/, or the sources' data/.
        if (std::filesystem::is_directory(beside / "data", ec))
            return IncludeTrailingPathDelimiter((beside / "data").string());
        return IncludeTrailingPathDelimiter(beside.string());
    }
    return "./";
}

} // namespace kv
