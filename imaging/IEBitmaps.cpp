/*
 * Keeps pixel data in three kinds of storage and moves it between them and the platform TBitmap.
 * TIEBitmap holds one image in process memory, in an unlinked memory-mapped temporary file, or in
 * a platform bitmap, as FLocation says, and falls back to memory when the file cannot be made.
 * TIEMask is a 1- or 8-bit mask that tracks the bounding box of its nonzero pixels and whether it
 * is fully opaque. TIEVirtualDIBList packs many images into one unlinked temporary file as blocks
 * of 64 KiB multiples, each a header followed by bottom-up rows. Rows move through pread and
 * pwrite, and only ViewLimit blocks stay mapped, most recently used last. Smaller helpers cover a
 * scratch buffer, a byte list, a hashed set of 32-bit values and Qt scroll bar and outline
 * drawing.
 */
#include "imaging/IEBitmaps.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

// Any format outside the listed ones, such as a device format, gives 0, which the image list's
// AllocateBlock rejects as an unsupported bit count.
int32_t IEPixelFormatBits(TPixelFormat Format)
{
    switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

int64_t IEBitmapRowLen(const TBitmap& Bitmap) { return IERowLen(Bitmap.Width(), Bitmap.BitsPerPixel()); }

namespace {

// Looks the internal format code up by position in the table; codes of 6 and above give 0 bits.
int32_t BitCountOf(uint8_t PixelFormat)
{
    static const int32_t bits[6] = {0, 1, 8, 8, 16, 24};
    return PixelFormat < 6 ? bits[PixelFormat] : 0;
}

// The result always ends in '/', so a file name pattern can be appended directly; for example,
// TMPDIR=/var/tmp gives "/var/tmp/", and an unset or empty TMPDIR gives "/tmp/".
std::string TempFolder()
{
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

// Reserves the bytes on disk as well: a sparse file would turn a full disk into a
// bus error on the first write through the mapping instead of a clear failure.
bool ReserveFileSize(int fd, int64_t OldSize, int64_t NewSize)
{
    // Shrinking, or keeping the size, only truncates; growing allocates just the new tail, and
    // posix_fallocate extends the file length as well. It returns an error number rather than -1,
    // hence the comparison with 0.
    if (NewSize <= OldSize)
        return ftruncate(fd, off_t(NewSize)) == 0;
    return posix_fallocate(fd, off_t(OldSize), off_t(NewSize - OldSize)) == 0;
}

// Entry i has all three components set to i, so an 8-bit index shows as grey level i.
std::vector<TPaletteEntry> GreyRamp()
{
    std::vector<TPaletteEntry> e(256);
    for (int i = 0; i < 256; ++i)
        e[size_t(i)] = TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return e;
}

} // namespace

// ---- TIEBitmap --------------------------------------------------------------------

TIEBitmap::TIEBitmap() = default;

TIEBitmap::~TIEBitmap() { FreeStorage(); }

// FIsAlpha is set before Allocate so AllocateStorage does not give the alpha bitmap an alpha
// channel of its own; the channel is 8-bit grey in the owner's location.
std::unique_ptr<TIEBitmap> TIEBitmap::CreateAlpha(int32_t Width, int32_t Height, uint8_t Location)
{
    auto b = std::make_unique<TIEBitmap>();
    b->FIsAlpha = true;
    b->FLocation = Location;
    b->Allocate(Width, Height, ie8g);
    return b;
}

// Whatever was held before, including pixels, palette and alpha channel, is freed first. The new
// storage goes where FLocation says.
void TIEBitmap::Allocate(int32_t Width, int32_t Height, uint8_t PixelFormat)
{
    FreeStorage();
    FWidth = Width;
    FHeight = Height;
    FPixelFormat = PixelFormat;
    AllocateStorage();
}

// On any failure the descriptor is closed and no member is touched, so AllocateStorage can fall
// back to memory. FTempFileName keeps the name even though the file is already unlinked.
bool TIEBitmap::AllocateFile(int64_t Size)
{
    std::string pattern = TempFolder() + "imagingXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // Unlinked at once: the blocks vanish with the descriptor, even after a crash.
    unlink(name.data());
    struct stat st {};
    // The fstat comparison confirms the file really reached Size bytes before it is mapped.
    if (!ReserveFileSize(fd, 0, Size) || fstat(fd, &st) != 0 || int64_t(st.st_size) != Size) {
        close(fd);
        return false;
    }
    void* map = mmap(nullptr, size_t(Size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return false;
    }
    FFileHandle = fd;
    FMapping = static_cast<uint8_t*>(map);
    FMappingSize = Size;
    FTempFileName = name.data();
    return true;
}

// Unmaps before closing. The fields are reset, so a second call finds nothing to release.
void TIEBitmap::ReleaseFile()
{
    if (FMapping)
        munmap(FMapping, size_t(FMappingSize));
    if (FFileHandle >= 0)
        close(FFileHandle);
    FMapping = nullptr;
    FMappingSize = 0;
    FFileHandle = -1;
    FTempFileName.clear();
}

// A size below 1x1 or the ie0None format allocates nothing. The steps run in order: alpha channel,
// palette, format adjustment, then bit count and row length. The row length must come after the
// 16-bit grey change so it matches the stored format.
void TIEBitmap::AllocateStorage()
{
    if (FWidth < 1 || FHeight < 1 || FPixelFormat == ie0None)
        return;
    CheckPixelBufferSize(FWidth, FHeight, "TIEBitmap");
    FFlag = false;
    if (!FIsAlpha)
        FAlphaChannel = CreateAlpha(FWidth, FHeight, FLocation);
    if (FPixelFormat == ie8p) {
        FPalette.assign(256, TRGB{});
        FPaletteCount = 256;
    }
    if (FLocation == ieLocationTBitmap && FPixelFormat == ie16g)
        FPixelFormat = ie8g; // the platform bitmap has no 16-bit grey
    FBitCount = BitCountOf(FPixelFormat);
    FRowLen = IERowLen(FWidth, FBitCount);
    // The product is computed in 64 bits, so a large row length times height does not wrap.
    const int64_t size = FRowLen * FHeight;
    // A file location that cannot be created switches FLocation itself to memory, so every later
    // ScanLine uses the memory branch.
    if (FLocation == ieLocationFile && !AllocateFile(size))
        FLocation = ieLocationMemory;
    if (FLocation == ieLocationMemory) {
        FMemory = AllocPixelBuffer(FWidth, FHeight, FRowLen, "TIEBitmap");
    } else if (FLocation == ieLocationTBitmap) {
        FBitmap = std::make_unique<TBitmap>();
        // The bitmap is shrunk to 1x1 while its format and palette change, then sized for real.
        // 1-bit grey maps to pf1bit, 24-bit RGB to pf24bit, and both 8-bit formats to pf8bit.
        FBitmap->SetSize(1, 1);
        FBitmap->SetPixelFormat(FPixelFormat == ie1g ? pf1bit : FPixelFormat == ie24RGB ? pf24bit : pf8bit);
        if (FPixelFormat == ie8g)
            FBitmap->SetPaletteEntries(GreyRamp());
        FBitmap->SetSize(FWidth, FHeight);
    }
}

// FLocation, FPixelFormat and FIsAlpha are kept, so a following AllocateStorage builds the same
// kind of storage again.
void TIEBitmap::FreeStorage()
{
    FAlphaChannel.reset();
    FPalette.clear();
    ReleaseFile();
    if (FMemory)
        FreePixelBuffer(FMemory);
    FMemory = nullptr;
    FBitmap.reset();
    FWidth = FHeight = FBitCount = 0;
    FRowLen = 0;
    FPaletteCount = 0;
    FFlag = false;
}

// Memory storage is bottom-up and file storage top-down; for example, with FHeight 10, row 0 in
// memory starts at 9 * FRowLen. Row is not range-checked.
uint8_t* TIEBitmap::ScanLine(int32_t Row)
{
    switch (FLocation) {
    case ieLocationMemory: return FMemory ? FMemory + int64_t(FHeight - Row - 1) * FRowLen : nullptr;
    case ieLocationFile: return FMapping ? FMapping + int64_t(Row) * FRowLen : nullptr;
    default: return FBitmap ? FBitmap->ScanLine(Row) : nullptr;
    }
}

// Hands every resource to Dest and clears this object's pointers and descriptor, so its destructor
// cannot free what Dest now owns. This object keeps its FLocation and FPixelFormat.
void TIEBitmap::MoveStorageTo(TIEBitmap* Dest)
{
    Dest->FreeStorage();
    Dest->FWidth = FWidth;
    Dest->FHeight = FHeight;
    Dest->FBitCount = FBitCount;
    Dest->FFileHandle = FFileHandle;
    Dest->FMapping = FMapping;
    Dest->FMappingSize = FMappingSize;
    Dest->FTempFileName = std::move(FTempFileName);
    Dest->FRowLen = FRowLen;
    Dest->FPixelFormat = FPixelFormat;
    Dest->FPalette = std::move(FPalette);
    Dest->FPaletteCount = FPaletteCount;
    Dest->FAlphaChannel = std::move(FAlphaChannel);
    Dest->FMemory = FMemory;
    Dest->FBitmap = std::move(FBitmap);
    Dest->FLocation = FLocation;
    FFileHandle = -1;
    FMapping = nullptr;
    FMappingSize = 0;
    FMemory = nullptr;
    FTempFileName.clear();
    FPalette.clear();
    FWidth = FHeight = FBitCount = FPaletteCount = 0;
    FRowLen = 0;
}

// Formats outside the listed cases leave Bitmap at 1x1 with no pixels copied. 16-bit grey is
// reduced to 8 bits by taking each sample's high byte.
void TIEBitmap::CopyToTBitmap(TBitmap* Bitmap)
{
    Bitmap->SetSize(1, 1);
    switch (FPixelFormat) {
    case ie1g:
        Bitmap->SetPixelFormat(pf1bit);
        Bitmap->SetPaletteEntries({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}});
        break;
    case ie8p: {
        Bitmap->SetPixelFormat(pf8bit);
        std::vector<TPaletteEntry> e(256);
        for (size_t i = 0; i < 256 && i < FPalette.size(); ++i)
            e[i] = TPaletteEntry{FPalette[i].r, FPalette[i].g, FPalette[i].b, 0};
        Bitmap->SetPaletteEntries(e);
        break;
    }
    case ie8g:
    case ie16g:
        Bitmap->SetPixelFormat(pf8bit);
        Bitmap->SetPaletteEntries(GreyRamp());
        break;
    case ie24RGB: Bitmap->SetPixelFormat(pf24bit); break;
    default: return;
    }
    Bitmap->SetSize(FWidth, FHeight);
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* src = ScanLine(y);
        uint8_t* dst = Bitmap->ScanLine(y);
        if (FPixelFormat == ie16g) {
            for (int32_t x = 0; x < FWidth; ++x)
                dst[x] = src[2 * x + 1]; // high byte of a little-endian sample
        } else {
            // Copying the shorter of the two row lengths keeps either buffer from being overrun
            // when their padding differs.
            std::memcpy(dst, src, size_t(std::min<int64_t>(FRowLen, Bitmap->BytesPerScanLine())));
        }
    }
}

// A 1-bit source stays 1-bit, a 4- or 8-bit source becomes 8-bit palette, and anything else
// becomes 24-bit. Each 4-bit pixel is unpacked to one byte per pixel, high nibble first.
void TIEBitmap::CopyFromTBitmap(TBitmap* Bitmap)
{
    const TPixelFormat pf = Bitmap->PixelFormat();
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    uint8_t format = pf == pf1bit ? ie1g : (pf == pf4bit || pf == pf8bit) ? ie8p : ie24RGB;
    Allocate(w, h, format);
    if (format == ie8p) {
        const auto& entries = Bitmap->PaletteEntries();
        for (size_t i = 0; i < entries.size() && i < FPalette.size(); ++i)
            FPalette[i] = TRGB{entries[i].peBlue, entries[i].peGreen, entries[i].peRed};
        if (FLocation == ieLocationTBitmap && FBitmap)
            FBitmap->SetPaletteEntries(entries);
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = Bitmap->ScanLine(y);
        uint8_t* dst = ScanLine(y);
        switch (pf) {
        case pf1bit:
        case pf8bit:
        case pf24bit: std::memcpy(dst, src, size_t(FRowLen)); break;
        case pf4bit:
            for (int32_t x = 0; x < w; ++x)
                dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            break;
        case pf15bit:
        case pf16bit:
            for (int32_t x = 0; x < w; ++x) {
                // Each 5-bit field is shifted left by 3 and the 6-bit green of 16-bit pixels by 2.
                // For example, 0xFFFF gives bytes 248, 252, 248, and the low field goes to byte 0.
                uint16_t v = GetU16LE(src + 2 * x);
                if (pf == pf15bit) {
                    dst[3 * x] = uint8_t((v & 0x1F) << 3);
                    dst[3 * x + 1] = uint8_t(((v >> 5) & 0x1F) << 3);
                    dst[3 * x + 2] = uint8_t(((v >> 10) & 0x1F) << 3);
                } else {
                    dst[3 * x] = uint8_t((v & 0x1F) << 3);
                    dst[3 * x + 1] = uint8_t(((v >> 5) & 0x3F) << 2);
                    dst[3 * x + 2] = uint8_t(((v >> 11) & 0x1F) << 3);
                }
            }
            break;
        default: // 32 bits (and the device format, stored as 32)
            // The fourth byte of each 32-bit pixel is dropped.
            for (int32_t x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
            break;
        }
    }
}

// The current storage is moved into a local bitmap, new storage is built at the new location, and
// the rows are copied across. The old storage is freed when the local goes out of scope. A file
// location that cannot be created ends up in memory.
void TIEBitmap::SetLocation(uint8_t Location)
{
    if (FLocation == Location)
        return;
    TIEBitmap old;
    MoveStorageTo(&old);
    FLocation = Location;
    Allocate(old.FWidth, old.FHeight, old.FPixelFormat);
    if (FWidth < 1 || FHeight < 1)
        return;
    // Only a move into the platform bitmap turns 16-bit grey into 8-bit, so that case takes each
    // sample's high byte instead of copying whole rows.
    if (old.FPixelFormat == ie16g && FPixelFormat == ie8g) {
        for (int32_t y = 0; y < FHeight; ++y) {
            const uint8_t* src = old.ScanLine(y);
            uint8_t* dst = ScanLine(y);
            for (int32_t x = 0; x < FWidth; ++x)
                dst[x] = src[2 * x + 1];
        }
    } else {
        for (int32_t y = 0; y < FHeight; ++y)
            std::memcpy(ScanLine(y), old.ScanLine(y), size_t(FRowLen));
    }
    // FPalette is filled only for the 8-bit palette format, so for other formats this loop does
    // nothing.
    for (size_t i = 0; i < FPalette.size() && i < old.FPalette.size(); ++i)
        FPalette[i] = old.FPalette[i];
    // A platform bitmap keeps its own palette, so the copied entries are pushed into it as well.
    if (FBitmap && FPixelFormat == ie8p) {
        std::vector<TPaletteEntry> e(256);
        for (size_t i = 0; i < 256; ++i)
            e[i] = TPaletteEntry{FPalette[i].r, FPalette[i].g, FPalette[i].b, 0};
        FBitmap->SetPaletteEntries(e);
    }
}

// ---- TIEMask ----------------------------------------------------------------------

TIEMask::TIEMask() = default;

// 1-bit rows are padded to 32-bit multiples: width 33 gives (64 / 32) * 4 = 8 bytes. 8-bit rows
// are exactly Width bytes. The bounding box starts empty, with X1 greater than X2.
void TIEMask::AllocateBits(int32_t Width, int32_t Height, int32_t BitsPerPixel)
{
    FreeBits();
    CheckPixelBufferSize(Width, Height, "TIEMask");
    FWidth = Width;
    FHeight = Height;
    FBitsPerPixel = BitsPerPixel;
    FRowLen = BitsPerPixel == 1 ? ((Width + 31) / 32) * 4 : Width;
    FBits.assign(size_t(int64_t(FRowLen) * Height), 0);
    X1 = Y1 = INT32_MAX;
    X2 = Y2 = 0;
    FFull = false;
}

void TIEMask::FreeBits()
{
    FBits.clear();
    FBits.shrink_to_fit();
    FWidth = FHeight = FRowLen = 0;
}

// The bounding box is left as it is.
void TIEMask::Fill(uint8_t Value)
{
    std::fill(FBits.begin(), FBits.end(), Value);
    // Only an all-255 fill is fully opaque, for 1-bit masks as for 8-bit ones.
    FFull = Value == 255;
}

// Out-of-range pixels are ignored. Nonzero values grow the bounding box, clamped to the mask.
// FFull can only be cleared here: a 1-bit mask stays full for any nonzero value, an 8-bit one only
// for 255.
void TIEMask::SetPixel(int32_t X, int32_t Y, uint8_t Value)
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return;
    if (Value != 0) {
        X1 = std::max(0, std::min(X1, X));
        Y1 = std::max(0, std::min(Y1, Y));
        X2 = std::min(FWidth - 1, std::max(X2, X));
        Y2 = std::min(FHeight - 1, std::max(Y2, Y));
    }
    if (FFull)
        FFull = FBitsPerPixel == 1 ? Value != 0 : Value == 255;
    uint8_t* row = ScanLine(Y);
    if (FBitsPerPixel == 1) {
        if (Value)
            row[X >> 3] |= uint8_t(0x80 >> (X & 7));
        else
            row[X >> 3] &= uint8_t(~(0x80 >> (X & 7)));
    } else {
        row[X] = Value;
    }
}

// Bits are most significant first: X = 10 reads byte 1 with mask 0x80 >> 2 = 0x20. A 1-bit pixel
// reads as 255 or 0, and out-of-range pixels read as 0.
uint8_t TIEMask::GetPixel(int32_t X, int32_t Y) const
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return 0;
    const uint8_t* row = ScanLine(Y);
    if (FBitsPerPixel == 1)
        return (row[X >> 3] & (0x80 >> (X & 7))) ? 255 : 0;
    return row[X];
}

void TIEMask::Assign(const TIEMask* Source)
{
    if (!Source || Source == this)
        return;
    FWidth = Source->FWidth;
    FHeight = Source->FHeight;
    FBitsPerPixel = Source->FBitsPerPixel;
    FRowLen = Source->FRowLen;
    FBits = Source->FBits;
    X1 = Source->X1;
    Y1 = Source->Y1;
    X2 = Source->X2;
    Y2 = Source->Y2;
    FFull = Source->FFull;
}

// ---- TIEWorkBitmap ------------------------------------------------------------------

TIEWorkBitmap::TIEWorkBitmap(int32_t Width, int32_t Height, int32_t BitCount)
{
    if (Width >= 1 && Height >= 1)
        Allocate(Width, Height, BitCount);
}

// Asking again for the same size and depth keeps the buffer and its contents; any change gives a
// new zero-filled buffer.
void TIEWorkBitmap::Allocate(int32_t Width, int32_t Height, int32_t BitCount)
{
    if (Width == FWidth && Height == FHeight && BitCount == FBitCount && !FBits.empty())
        return;
    CheckPixelBufferSize(Width, Height, "TIEWorkBitmap");
    FWidth = Width;
    FHeight = Height;
    FBitCount = BitCount;
    FRowLen = IERowLen(Width, BitCount);
    FBits.assign(size_t(FRowLen * Height), 0);
}

void TIEWorkBitmap::FreeBits()
{
    FBits.clear();
    FBits.shrink_to_fit();
    FWidth = FHeight = 0;
    FRowLen = 0;
}

// ---- TIEList ------------------------------------------------------------------------

void TIEList::SetCount(int32_t N)
{
    // A negative count is treated as 0.
    if (N < 0)
        N = 0;
    // Kept items stay, new ones start zeroed.
    FItems.resize(size_t(N) * size_t(FItemSize), 0);
    FCount = N;
    // Bit 0 of Flags is set on every change to the items; Clear resets Flags to 0.
    Flags |= 1;
}

// An out-of-range index is ignored; later items move down by one place.
void TIEList::Delete(int32_t Index)
{
    if (Index < 0 || Index >= FCount)
        return;
    FItems.erase(FItems.begin() + ptrdiff_t(Index) * FItemSize, FItems.begin() + ptrdiff_t(Index + 1) * FItemSize);
    --FCount;
    Flags |= 1;
}

void TIEList::Clear()
{
    FItems.clear();
    FCount = 0;
    Flags = 0;
}

void TIEList::Assign(const TIEList* Source)
{
    if (!Source || Source == this)
        return;
    FCount = Source->FCount;
    FItemSize = Source->FItemSize;
    Flags = Source->Flags;
    FItems = Source->FItems;
}

// ---- THash1 -------------------------------------------------------------------------

THash1::THash1(int32_t HashBits)
    : FHashBits(std::clamp(HashBits, 0, 24)), FSlotCount(1u << FHashBits), FSlots(FSlotCount, 0), FState(FSlotCount, 0)
{
}

// Only slots in state 2 hold a chain pointer in the integer slot; states 0 and 1 own nothing to
// free.
THash1::~THash1()
{
    for (uint32_t i = 0; i < FSlotCount; ++i) {
        if (FState[i] != 2)
            continue;
        for (TNode* n = reinterpret_cast<TNode*>(FSlots[i]); n;) {
            TNode* next = n->Next;
            delete n;
            n = next;
        }
    }
}

// The slot is the value's low FHashBits bits; with 4 bits there are 16 slots and 0x123 lands in
// slot 3. State 0 is empty, 1 holds one value inline, and 2 holds a pointer to a chain. A
// duplicate returns false and is not counted.
bool THash1::Insert(uint32_t Value)
{
    const uint32_t slot = Value & (FSlotCount - 1);
    switch (FState[slot]) {
    case 0:
        FSlots[slot] = Value;
        FState[slot] = 1;
        break;
    case 1: {
        if (uint32_t(FSlots[slot]) == Value)
            return false;
        // A second distinct value moves the inline value into a node at the head of a new two-node
        // chain.
        TNode* second = new TNode{Value, nullptr};
        TNode* first = new TNode{uint32_t(FSlots[slot]), second};
        FSlots[slot] = reinterpret_cast<uintptr_t>(first);
        FState[slot] = 2;
        break;
    }
    default: {
        TNode* n = reinterpret_cast<TNode*>(FSlots[slot]);
        while (true) {
            if (n->Value == Value)
                return false;
            if (!n->Next)
                break;
            n = n->Next;
        }
        n->Next = new TNode{Value, nullptr};
        break;
    }
    }
    ++FCount;
    return true;
}

// In states 0 and 1 the state equals the number of stored values, so it is returned directly. at()
// throws std::out_of_range for a slot past the table.
int32_t THash1::ChainLength(uint32_t Slot) const
{
    if (FState.at(Slot) != 2)
        return FState[Slot];
    int32_t n = 0;
    for (const TNode* p = reinterpret_cast<const TNode*>(FSlots[Slot]); p; p = p->Next)
        ++n;
    return n;
}

// Right and Bottom are exclusive, hence the -1. The left and top edges are drawn in TopLeft, then
// the right and bottom edges in BottomRight, continuing from the top-right corner.
void IEDrawOutline(TCanvas& Canvas, const TRect& R, TColor TopLeft, TColor BottomRight)
{
    Canvas.Pen()->SetColor(TopLeft);
    Canvas.MoveTo(R.Left, R.Bottom - 1);
    Canvas.LineTo(R.Left, R.Top);
    Canvas.LineTo(R.Right - 1, R.Top);
    Canvas.Pen()->SetColor(BottomRight);
    Canvas.LineTo(R.Right - 1, R.Bottom - 1);
    Canvas.LineTo(R.Left, R.Bottom - 1);
}

// The search starts at Component's parent, not at Component itself. It returns null unless the
// nearest widget ancestor already has its native window created.
QWidget* IEFindHandle(const QObject* Component)
{
    QObject* Owner = Component ? Component->parent() : nullptr;
    while (Owner && !Owner->isWidgetType())
        Owner = Owner->parent();
    auto* Window = static_cast<QWidget*>(Owner);
    return Window && Window->testAttribute(Qt::WA_WState_Created) ? Window : nullptr;
}

namespace {

// A scroll area gives its own bar. Otherwise the first direct child scroll bar with the wanted
// orientation is used, or null if there is none.
QScrollBar* BarOf(QWidget* Window, TIEScrollBarKind Bar)
{
    if (auto* Area = qobject_cast<QAbstractScrollArea*>(Window))
        return Bar == iesbkHorizontal ? Area->horizontalScrollBar() : Area->verticalScrollBar();
    const Qt::Orientation Wanted = Bar == iesbkHorizontal ? Qt::Horizontal : Qt::Vertical;
    for (QScrollBar* Child : Window->findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (Child->orientation() == Wanted)
            return Child;
    return nullptr;
}

} // namespace

// Only the page step changes, with negative pages clamped to 0. A missing window or bar does
// nothing.
void IESetScrollBar(QWidget* Window, TIEScrollBarKind Bar, int32_t Page, TIEScrollRedraw Redraw)
{
    QScrollBar* Target = Window ? BarOf(Window, Bar) : nullptr;
    if (!Target)
        return;
    Target->setPageStep(std::max(0, Page));
    if (Redraw == iesrRedraw)
        Target->update();
}

} // namespace kv

// ---- TIEVirtualDIBList ------------------------------------------------------------

namespace kv {

namespace {

// Every block and every growth of the image file is a multiple of this unit.
constexpr int64_t kVirtualBlockUnit = 65536;
constexpr int64_t kVirtualHeaderSize = int64_t(sizeof(TIEVirtualDIBHeader));

bool ValidVirtualBitCount(int32_t Bits)
{
    return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 15 || Bits == 16 || Bits == 24 || Bits == 32;
}

TPixelFormat PixelFormatOfBits(int32_t Bits)
{
    switch (Bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    // Validation before allocation admits only the listed depths, so here only 32 reaches the
    // default.
    default: return pf32bit;
    }
}

// A blank image's palette: black and white for one bit, an even grey ramp otherwise.
std::vector<TPaletteEntry> DefaultVirtualPalette(int32_t Bits)
{
    if (Bits > 8)
        return {};
    // For 4 bits n is 16 and entry 1 is 1 * 255 / 15 = 17; for 8 bits each entry equals its index.
    const int n = 1 << Bits;
    std::vector<TPaletteEntry> e(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(i * 255 / (n - 1));
        e[size_t(i)] = TPaletteEntry{v, v, v, 0};
    }
    return e;
}

// BITMAPINFOHEADER: size 40, width, height, planes 1, bit count, the rest 0; then
// three 255 bytes and padding to 48.
void WriteVirtualHeader(uint8_t* h, int32_t Width, int32_t Height, int32_t BitCount)
{
    std::memset(h, 0, sizeof(TIEVirtualDIBHeader));
    PutU32LE(h, 40);
    PutU32LE(h + 4, uint32_t(Width));
    PutU32LE(h + 8, uint32_t(Height));
    PutU16LE(h + 12, 1);
    PutU16LE(h + 14, uint16_t(BitCount));
    h[40] = h[41] = h[42] = 255;
}

// Rows go to and from the file through the descriptor, about this many bytes at a time:
// a picture copied through a mapping would stay resident in the process beside the
// bitmap it came from or goes to.
constexpr int64_t kVirtualTransferBytes = int64_t(1) << 20;

// Moves Size bytes at Offset through Io (pread or pwrite), taking short transfers and
// interruptions as they come.
template <typename TData, typename TIo>
void TransferAt(TIo Io, int Fd, int64_t Offset, TData* Data, size_t Size, const char* Failure)
{
    // A return of 0 counts as a failure, so a read past the end of the file throws instead of
    // looping forever. EINTR is retried.
    while (Size > 0) {
        const ssize_t n = Io(Fd, Data, Size, off_t(Offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EOutOfResources(Failure);
        Data += n;
        Offset += n;
        Size -= size_t(n);
    }
}

void WriteAt(int Fd, int64_t Offset, const uint8_t* Data, size_t Size)
{
    TransferAt(::pwrite, Fd, Offset, Data, Size, "Cannot write an image of the image list");
}

void ReadAt(int Fd, int64_t Offset, uint8_t* Data, size_t Size)
{
    TransferAt(::pread, Fd, Offset, Data, Size, "Cannot read an image of the image list");
}

// Bitmap at a cached image's depth and palette, Width x Height, before its rows are read.
void ShapeLike(TBitmap& Bitmap, int32_t BitCount, const std::vector<TPaletteEntry>& Palette, int32_t Width,
               int32_t Height)
{
    // The bitmap is shrunk to 1x1 before its format changes. The palette is set only when the
    // record has one.
    Bitmap.SetSize(1, 1);
    Bitmap.SetPixelFormat(PixelFormatOfBits(BitCount));
    if (!Palette.empty())
        Bitmap.SetPaletteEntries(Palette);
    Bitmap.SetSize(Width, Height);
}

} // namespace

// The file is made at once, so a list that could not create its file throws EFCreateError from the
// constructor.
TIEVirtualDIBList::TIEVirtualDIBList(const std::string& Folder) : FFolder(Folder) { CreateFile(); }

TIEVirtualDIBList::~TIEVirtualDIBList()
{
    Clear();
    CloseFile();
}

// Tries the given folder, with a '/' added if needed, and then the temporary folder. FFolder
// records the one that worked, and the file starts at one block unit.
void TIEVirtualDIBList::CreateFile()
{
    std::vector<std::string> folders;
    if (!FFolder.empty())
        folders.push_back(FFolder.back() == '/' ? FFolder : FFolder + '/');
    folders.push_back(TempFolder());
    for (const std::string& dir : folders) {
        std::string pattern = dir + "imagingXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0)
            continue;
        // Unlinked at once: the blocks vanish with the descriptor, even after a crash.
        unlink(name.data());
        if (!ReserveFileSize(fd, 0, kVirtualBlockUnit)) {
            close(fd);
            continue;
        }
        FFileHandle = fd;
        FFileName = name.data();
        FFolder = dir;
        FFileSize = kVirtualBlockUnit;
        FAllocatedEnd = 0;
        FGrowthStep = kVirtualBlockUnit;
        FLastBlockSize = 0;
        return;
    }
    throw EFCreateError("Cannot create the temporary file of the image list");
}

void TIEVirtualDIBList::CloseFile()
{
    if (FFileHandle >= 0)
        close(FFileHandle);
    FFileHandle = -1;
}

const TIEVirtualDIBList::TImageRec& TIEVirtualDIBList::Rec(int32_t Image) const
{
    // Both overloads range-check here and throw EListError with the index.
    if (Image < 0 || Image >= Count())
        throw EListError("List index out of bounds (" + std::to_string(Image) + ")");
    return *FImages[size_t(Image)];
}

TIEVirtualDIBList::TImageRec& TIEVirtualDIBList::Rec(int32_t Image)
{
    return const_cast<TImageRec&>(static_cast<const TIEVirtualDIBList*>(this)->Rec(Image));
}

// R is written only after every check and growth succeeds, so a throw leaves it untouched.
void TIEVirtualDIBList::AllocateBlock(TImageRec& R, int32_t Width, int32_t Height, int32_t BitCount)
{
    if (!ValidVirtualBitCount(BitCount))
        throw EInvalidGraphic("Unsupported bit count " + std::to_string(BitCount) + " in the image list");
    if (Width < 1 || Height < 1)
        throw EOutOfResources("Image list: empty image " + std::to_string(Width) + " x " + std::to_string(Height));
    CheckPixelBufferSize(Width, Height, "TIEVirtualDIBList");
    // The block is rounded up to the unit: a used size of 70000 bytes takes 131072. First fit
    // takes a whole free block even when it is larger, so BlockSize can exceed the rounded size.
    const int64_t used = kVirtualHeaderSize + VirtualRowLen(Width, BitCount) * Height;
    const int64_t n = (used + kVirtualBlockUnit - 1) / kVirtualBlockUnit * kVirtualBlockUnit;
    int64_t offset = -1, size = n;
    for (size_t i = 0; i < FFree.size(); ++i)
        if (FFree[i].Size >= n) {
            offset = FFree[i].Offset;
            size = FFree[i].Size;
            FFree.erase(FFree.begin() + std::ptrdiff_t(i));
            break;
        }
    if (offset < 0) {
        // A block larger than the growth step raises the step to the last block's size plus this
        // one. For example, with step 65536, last 65536 and n 131072, the step becomes 196608,
        // which covers n.
        if (FGrowthStep < n)
            FGrowthStep = FLastBlockSize + n;
        if (FAllocatedEnd + n > FFileSize) {
            if (!ReserveFileSize(FFileHandle, FFileSize, FFileSize + FGrowthStep))
                throw EOutOfResources("Cannot grow the temporary file of the image list");
            FFileSize += FGrowthStep;
        }
        offset = FAllocatedEnd;
        FAllocatedEnd += n;
        FLastBlockSize = n;
    }
    R.Offset = offset;
    R.BlockSize = size;
    R.UsedSize = used;
    R.Width = Width;
    R.Height = Height;
    R.BitCount = BitCount;
}

// Free blocks stay sorted by offset, neighbours merged, so first fit takes the lowest.
void TIEVirtualDIBList::FreeBlock(TImageRec& R)
{
    // The view is unmapped first because the block may be reused. A BlockSize of 0 marks a record
    // already freed, so a second call does nothing. Merging joins [0,64K), [64K,128K) and
    // [128K,192K) into one block. The file itself never shrinks here.
    UnmapView(R);
    if (R.BlockSize <= 0)
        return;
    TFreeBlock b{R.Offset, R.BlockSize};
    auto it = std::lower_bound(FFree.begin(), FFree.end(), b,
                               [](const TFreeBlock& a, const TFreeBlock& c) { return a.Offset < c.Offset; });
    it = FFree.insert(it, b);
    if (it + 1 != FFree.end() && it->Offset + it->Size == (it + 1)->Offset) {
        it->Size += (it + 1)->Size;
        FFree.erase(it + 1);
    }
    if (it != FFree.begin() && (it - 1)->Offset + (it - 1)->Size == it->Offset) {
        (it - 1)->Size += it->Size;
        FFree.erase(it);
    }
    R.BlockSize = 0;
}

uint8_t* TIEVirtualDIBList::MapView(TImageRec& R)
{
    // A mapped view moves to the back of FMapped, which keeps least recently used first.
    if (R.View) {
        auto it = std::find(FMapped.begin(), FMapped.end(), &R);
        FMapped.erase(it);
        FMapped.push_back(&R);
        return R.View;
    }
    const size_t limit = size_t(std::max(ViewLimit, 1));
    // The oldest views are unmapped until there is room. Pointers from earlier PixelBits, ScanLine
    // or ImageHeader calls for an evicted image become invalid.
    while (FMapped.size() >= limit)
        UnmapView(*FMapped.front());
    void* v = mmap(nullptr, size_t(R.BlockSize), PROT_READ | PROT_WRITE, MAP_SHARED, FFileHandle, off_t(R.Offset));
    if (v == MAP_FAILED)
        throw EOutOfResources("Cannot map an image of the image list");
    R.View = static_cast<uint8_t*>(v);
    FMapped.push_back(&R);
    return R.View;
}

void TIEVirtualDIBList::UnmapView(TImageRec& R)
{
    if (!R.View)
        return;
    munmap(R.View, size_t(R.BlockSize));
    R.View = nullptr;
    FMapped.erase(std::find(FMapped.begin(), FMapped.end(), &R));
}

uint8_t* TIEVirtualDIBList::RowOf(TImageRec& R, int32_t Row)
{
    // Rows are bottom-up in the block: row 0 is the last row.
    return MapView(R) + kVirtualHeaderSize + int64_t(R.Height - 1 - Row) * VirtualRowLen(R.Width, R.BitCount);
}

int32_t TIEVirtualDIBList::AddPrepared(std::unique_ptr<TImageRec> R)
{
    // The header is written after the pixels are in place, and only then does the list take
    // ownership. The new image's index is returned.
    WriteVirtualHeader(MapView(*R), R->Width, R->Height, R->BitCount);
    FImages.push_back(std::move(R));
    return Count() - 1;
}

int32_t TIEVirtualDIBList::AddBlankImage(int32_t Width, int32_t Height, int32_t BitCount)
{
    auto r = std::make_unique<TImageRec>();
    AllocateBlock(*r, Width, Height, BitCount);
    try {
        // If mapping fails, the block goes back to the free list before the exception passes on.
        MapView(*r);
        // A reused block still holds the pixels of the image it was freed from.
        std::memset(r->View + kVirtualHeaderSize, 0, size_t(r->UsedSize - kVirtualHeaderSize));
    } catch (...) {
        FreeBlock(*r);
        throw;
    }
    r->Palette = DefaultVirtualPalette(BitCount);
    return AddPrepared(std::move(r));
}

int32_t TIEVirtualDIBList::AddBitmap(TBitmap* Bitmap)
{
    // An unsupported depth gives 0, and AllocateBlock throws before any block is taken.
    const int32_t bits = IEPixelFormatBits(Bitmap->PixelFormat());
    auto r = std::make_unique<TImageRec>();
    AllocateBlock(*r, Bitmap->Width(), Bitmap->Height(), bits);
    try {
        WriteRows(*r, *Bitmap);
    } catch (...) {
        FreeBlock(*r);
        throw;
    }
    r->Palette = bits <= 8 ? Bitmap->PaletteEntries() : std::vector<TPaletteEntry>{};
    return AddPrepared(std::move(r));
}

void TIEVirtualDIBList::WriteRows(const TImageRec& R, const TBitmap& Bitmap)
{
    const int64_t rowLen = VirtualRowLen(R.Width, R.BitCount);
    const size_t n = size_t(std::min<int64_t>(rowLen, Bitmap.BytesPerScanLine()));
    // band is the number of rows per write of about 1 MiB, at least 1 and at most Height. For a
    // 3000-byte row, band is 349, so 1000 rows go out as 349, 349 and 302.
    const int32_t band = int32_t(std::clamp<int64_t>(kVirtualTransferBytes / rowLen, 1, R.Height));
    std::vector<uint8_t> buffer(size_t(rowLen * band)); // the tail of a shortened row stays 0
    // File rows run bottom-up: the band of file rows First.. holds bitmap rows
    // Height - 1 - First downwards.
    for (int32_t first = 0; first < R.Height; first += band) {
        const int32_t count = std::min(band, R.Height - first);
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(buffer.data() + size_t(rowLen * i), Bitmap.ScanLine(R.Height - 1 - (first + i)), n);
        WriteAt(FFileHandle, R.Offset + kVirtualHeaderSize + rowLen * first, buffer.data(), size_t(rowLen * count));
    }
}

// The mirror of WriteRows: each band is read with one pread, then its rows go bottom-up into the
// bitmap, up to the shorter row length.
void TIEVirtualDIBList::ReadRows(const TImageRec& R, TBitmap& Bitmap)
{
    const int64_t rowLen = VirtualRowLen(R.Width, R.BitCount);
    const size_t n = size_t(std::min<int64_t>(rowLen, Bitmap.BytesPerScanLine()));
    const int32_t band = int32_t(std::clamp<int64_t>(kVirtualTransferBytes / rowLen, 1, R.Height));
    std::vector<uint8_t> buffer(size_t(rowLen * band));
    for (int32_t first = 0; first < R.Height; first += band) {
        const int32_t count = std::min(band, R.Height - first);
        ReadAt(FFileHandle, R.Offset + kVirtualHeaderSize + rowLen * first, buffer.data(), size_t(rowLen * count));
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(Bitmap.ScanLine(R.Height - 1 - (first + i)), buffer.data() + size_t(rowLen * i), n);
    }
}

// Later images move down one index. Removing the last image resets the whole file through Clear.
void TIEVirtualDIBList::Delete(int32_t Image)
{
    TImageRec& r = Rec(Image);
    FreeBlock(r);
    FImages.erase(FImages.begin() + Image);
    if (FImages.empty())
        Clear();
}

void TIEVirtualDIBList::Clear()
{
    // FMapped holds raw pointers into the records, so every view is unmapped before the records
    // are destroyed.
    while (!FMapped.empty())
        UnmapView(*FMapped.front());
    FImages.clear();
    FFree.clear();
    // Start the file afresh; the descriptor stays, so nothing can fail to reopen.
    if (FFileHandle >= 0 && FFileSize != kVirtualBlockUnit) {
        if (ftruncate(FFileHandle, 0) == 0 && ReserveFileSize(FFileHandle, 0, kVirtualBlockUnit))
            FFileSize = kVirtualBlockUnit;
        else
            FFileSize = 0; // the next block grows the file again
    }
    FAllocatedEnd = 0;
    FGrowthStep = kVirtualBlockUnit;
    FLastBlockSize = 0;
}

uint8_t* TIEVirtualDIBList::PixelBits(int32_t Image) { return MapView(Rec(Image)) + kVirtualHeaderSize; }

// Rows outside the image throw ERangeError. The pointer stays valid only while the image's view
// stays mapped.
uint8_t* TIEVirtualDIBList::ScanLine(int32_t Image, int32_t Row)
{
    TImageRec& r = Rec(Image);
    if (Row < 0 || Row >= r.Height)
        throw ERangeError("Row " + std::to_string(Row) + " outside the image");
    return RowOf(r, Row);
}

const uint8_t* TIEVirtualDIBList::ImageHeader(int32_t Image) { return MapView(Rec(Image)); }

void TIEVirtualDIBList::CopyToTBitmap(int32_t Image, TBitmap* Bitmap)
{
    TImageRec& r = Rec(Image);
    ShapeLike(*Bitmap, r.BitCount, r.Palette, r.Width, r.Height);
    ReadRows(r, *Bitmap);
}

// Every row is checked before the bitmap is touched, so a bad row leaves it as it was. Bitmap row
// i receives image row Rows[i]. Duplicates are allowed, and an empty list gives a bitmap of height
// 0.
void TIEVirtualDIBList::CopyRowsToTBitmap(int32_t Image, const std::vector<int32_t>& Rows, TBitmap* Bitmap)
{
    TImageRec& r = Rec(Image);
    for (int32_t row : Rows)
        if (row < 0 || row >= r.Height)
            throw ERangeError("Row " + std::to_string(row) + " outside the image");
    ShapeLike(*Bitmap, r.BitCount, r.Palette, r.Width, int32_t(Rows.size()));
    const int64_t rowLen = VirtualRowLen(r.Width, r.BitCount);
    const size_t n = size_t(std::min<int64_t>(rowLen, Bitmap->BytesPerScanLine()));
    for (size_t i = 0; i < Rows.size(); ++i)
        ReadAt(FFileHandle, r.Offset + kVirtualHeaderSize + rowLen * (r.Height - 1 - Rows[i]),
               Bitmap->ScanLine(int32_t(i)), n);
}

void TIEVirtualDIBList::CopyFromTBitmap(int32_t Image, TBitmap* Bitmap)
{
    TImageRec& r = Rec(Image);
    const int32_t bits = IEPixelFormatBits(Bitmap->PixelFormat());
    if (Bitmap->Width() != r.Width || Bitmap->Height() != r.Height || bits != r.BitCount) {
        // The new block is taken before the old one is given up, so a refusal
        // leaves the image as it was.
        TImageRec fresh;
        // A bitmap of unsupported depth makes AllocateBlock throw here, before the old block is
        // freed.
        AllocateBlock(fresh, Bitmap->Width(), Bitmap->Height(), bits);
        FreeBlock(r);
        r.Offset = fresh.Offset;
        r.BlockSize = fresh.BlockSize;
        r.UsedSize = fresh.UsedSize;
        r.Width = fresh.Width;
        r.Height = fresh.Height;
        r.BitCount = fresh.BitCount;
        // A fresh block has no header yet, so one is written before the rows.
        WriteVirtualHeader(MapView(r), r.Width, r.Height, r.BitCount);
    }
    WriteRows(r, *Bitmap);
    r.Palette = bits <= 8 ? Bitmap->PaletteEntries() : std::vector<TPaletteEntry>{};
}

// The bitmap is built once and cached in the record, and the list keeps owning it. Edits reach the
// file only through ReleaseBitmap, and deleting the image drops the cache.
TBitmap* TIEVirtualDIBList::GetBitmap(int32_t Image)
{
    TImageRec& r = Rec(Image);
    if (!r.Checked) {
        auto b = std::make_unique<TBitmap>();
        CopyToTBitmap(Image, b.get());
        r.Checked = std::move(b);
    }
    return r.Checked.get();
}

// Does nothing when no bitmap is out. If the write-back throws, the cached bitmap stays in place.
void TIEVirtualDIBList::ReleaseBitmap(int32_t Image)
{
    TImageRec& r = Rec(Image);
    if (!r.Checked)
        return;
    CopyFromTBitmap(Image, r.Checked.get());
    r.Checked.reset();
}

} // namespace kv
