/*
 * Loads and saves bitmaps in a fixed set of raster formats. The format comes from a file
 * extension, an explicit format id, or the leading bytes of a stream. A static registry maps each
 * format id to a name and a semicolon list of extensions, and the lookup helpers and content tests
 * are built on it. TImagingIO runs each load as BeforeLoad, RunReader, AfterLoad, and each save as
 * PrepareSave (plus the IPTC marker step for JPEG) and RunWriter, with file saves going through
 * IESaveFileSafely. Failures are reported through FAborting and FAbortReason, which the load and
 * save routines reset before they start.
 */
#include "imaging/ImagingIO.h"

#include "imaging/BmpFilter.h"
#include "imaging/ExifReader.h"
#include "imaging/GifFilter.h"
#include "imaging/IEFilterIO.h"
#include "imaging/IETwain.h"
#include "imaging/IcoFilter.h"
#include "imaging/ImagingProc.h"
#include "imaging/JpegFilter.h"
#include "imaging/PcxFilter.h"
#include "imaging/PngFilter.h"
#include "imaging/TgaFilter.h"
#include "imaging/TiffFilter.h"
#include <QObject>

#include <QObject>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace kv {

// ---- Registry ---------------------------------------------------------------------

const std::vector<TFileFormatEntry>& FileFormatRegistry()
{
    // The table is built once, on the first call, and the reference lives for the rest of the
    // program, so the finders below can return pointers into it. Entry order matters:
    // FindStreamFormat tries each DetectProc in this order, and FindFileFormatEntryByExt returns
    // the first entry whose list holds the extension.
    static const std::vector<TFileFormatEntry> registry = {
        {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX"},
        {ioGIF, "CompuServe Bitmap", "GIF"},
        {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE"},
        {ioPCX, "PaintBrush", "PCX"},
        {ioBMP, "Windows Bitmap", "BMP;DIB;RLE"},
        {ioICO, "Windows Icon", "ICO"},
        {ioCUR, "Windows Cursor", "CUR"},
        {ioPNG, "Portable Network Graphics", "PNG"},
        {ioWMF, "Windows Metafile", "WMF"},
        {ioEMF, "Enhanced Windows Metafile", "EMF"},
        {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX"},
        {ioPXM, "Portable Pixmap, GreyMap, BitMap", "PXM;PPM;PGM;PBM"},
    };
    return registry;
}

namespace {

// Splits "TIF;TIFF;FAX" into {"TIF", "TIFF", "FAX"}. Empty pieces are dropped, so "A;;B" gives two
// items, "A;" gives one and "" gives none. The loop runs while start <= size so the last piece,
// which has no trailing ';', is still taken.
std::vector<std::string> SplitExtensions(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// FindFileFormatEntryByExt accepts the result with or without a leading dot, and RouteFor compares
// it against dotted lower-case names.
std::string ExtOf(const std::string& FileName) { return LowerCase(ExtractFileExt(FileName)); }

} // namespace

// Linear search that returns the first entry with the id, or nullptr for an id the table lacks;
// the pointer stays valid because the table is static.
const TFileFormatEntry* FindFileFormatEntry(int32_t FileType)
{
    for (const TFileFormatEntry& e : FileFormatRegistry())
        if (e.FileType == FileType)
            return &e;
    return nullptr;
}

// Both sides are lower-cased, so ".TIF", "tif" and "Tif" all find the TIFF entry. Only one leading
// dot is stripped, and "" or "." gives nullptr before the search.
const TFileFormatEntry* FindFileFormatEntryByExt(const std::string& Ext)
{
    std::string ext = LowerCase(Ext);
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    if (ext.empty())
        return nullptr;
    for (const TFileFormatEntry& e : FileFormatRegistry())
        for (const std::string& x : SplitExtensions(e.Extensions))
            if (LowerCase(x) == ext)
                return &e;
    return nullptr;
}

int32_t IEFileFormatExtensionCount(int32_t FileType)
{
    const TFileFormatEntry* e = FindFileFormatEntry(FileType);
    // An unknown id counts as 0 extensions; the TIFF entry counts 3.
    return e ? int32_t(SplitExtensions(e->Extensions).size()) : 0;
}

std::string IEFileFormatExtension(int32_t FileType, int32_t Index)
{
    const TFileFormatEntry* e = FindFileFormatEntry(FileType);
    if (!e)
        return "";
    auto list = SplitExtensions(e->Extensions);
    // Index is zero-based: (ioTIFF, 1) gives "TIFF", in the registry's own case. A negative, too
    // large or unknown index gives "".
    return Index >= 0 && Index < int32_t(list.size()) ? list[size_t(Index)] : "";
}

// ---- Content tests ------------------------------------------------------------------

namespace {

// Reads up to Count bytes from the current position and puts the position back.
std::vector<uint8_t> Peek(TStream& Stream, int64_t Count)
{
    // The saved position is restored even after a short read, so the callers can chain several
    // peeks from the same offset. A count of zero or less skips the read and gives an empty
    // buffer, and a negative result from Read is clamped to zero bytes.
    const int64_t pos = Stream.Position();
    std::vector<uint8_t> buf(size_t(std::max<int64_t>(Count, 0)));
    int64_t got = buf.empty() ? 0 : Stream.Read(buf.data(), int64_t(buf.size()));
    buf.resize(size_t(std::max<int64_t>(got, 0)));
    Stream.Seek(pos, soBeginning);
    return buf;
}

// Checks the icon/cursor directory layout: a 6-byte header (reserved 0, type, entry count)
// followed by 16-byte entries. At least 23 bytes must remain: the header, one entry and one byte
// of image data.
bool IsIconDirectory(TStream& Stream, uint16_t Type)
{
    const int64_t left = Stream.Size() - Stream.Position();
    if (left < 23)
        return false;
    std::vector<uint8_t> head = Peek(Stream, 6);
    if (head.size() < 6 || GetU16LE(head.data()) != 0 || GetU16LE(head.data() + 2) != Type)
        return false;
    const int64_t count = GetU16LE(head.data() + 4);
    // Rejects a directory that claims more entries than the stream holds. Count is at most 65535,
    // so 6 + 16 * count cannot overflow, and the second Peek stays within the stream.
    if (count == 0 || 6 + 16 * count > left)
        return false;
    std::vector<uint8_t> dir = Peek(Stream, 6 + 16 * count);
    for (int64_t i = 0; i < count; ++i) {
        // Each entry needs a zero reserved byte (3), a non-zero data size (offset 8), and a data
        // offset (offset 12) that does not point back into the entries read so far. For example,
        // with two entries the first offset must be at least 22 and the second at least 38.
        const uint8_t* e = dir.data() + 6 + 16 * i;
        const int64_t endOfEntries = 6 + 16 * (i + 1);
        if (e[3] != 0 || GetU32LE(e + 8) == 0 || int64_t(GetU32LE(e + 12)) < endOfEntries)
            return false;
    }
    return true;
}

} // namespace

bool IsPngStream(TStream& Stream)
{
    // The fixed eight-byte PNG file signature; a stream shorter than 8 bytes fails the size check
    // before the compare.
    static const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> b = Peek(Stream, 8);
    return b.size() == 8 && std::memcmp(b.data(), sig, 8) == 0;
}

bool IsIcoStream(TStream& Stream) { return IsIconDirectory(Stream, 1); }
bool IsCurStream(TStream& Stream) { return IsIconDirectory(Stream, 2); }

// Targa has no magic number, so the test accepts an 18-byte header whose image type (byte 2) and
// pixel depth (byte 16) are among the listed values.
bool IsTgaStream(TStream& Stream)
{
    std::vector<uint8_t> h = Peek(Stream, 18);
    if (h.size() < 18)
        return false;
    const uint8_t type = h[2], depth = h[16];
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    // Text PNM headers are excluded because their third byte can pass the type test: in "P6\n" the
    // newline is byte value 10, a listed Targa type, so such a file with a fitting byte 16 would
    // otherwise be taken as TGA.
    const bool looksPnm = h[0] == 'P' && h[1] >= '2' && h[1] <= '6' && (h[2] == ' ' || h[2] == '#' || h[2] == '\n');
    return typeOk && depthOk && !looksPnm;
}

// ---- TIETWainParams -------------------------------------------------------------------

TIETWainParams::TIETWainParams(TObject* AOwner, bool OwnerIsMultiImage)
    : Owner(AOwner), FOwnerIsMultiImage(OwnerIsMultiImage)
{
    // Defaults are set in one place, Reset, which the destructor calls as well.
    Reset();
}

TIETWainParams::~TIETWainParams()
{
    // Any scanner session tied to the owner is closed before the settings are cleared. The
    // dynamic_cast gives null when Owner is null or not a QObject.
    IETWainClose(dynamic_cast<const QObject*>(Owner));
    Reset();
}

// Clears the capability and value lists and restores the defaults: gamma 2.2, threshold 128, a
// visible dialog, zeroed Reserved bytes and empty source strings. AcquireFrameEnabled and
// MultiImage both follow the owner flag given at construction.
void TIETWainParams::Reset()
{
    Capabilities.clear();
    for (TIEDoubleList* l : {&XResolution, &YResolution, &XScaling, &YScaling, &Contrast, &Brightness})
        l->Clear();
    for (TIEIntegerList* l : {&PixelType, &BitDepth, &Orientation})
        l->Clear();
    Gamma = 2.2;
    PhysicalWidth = PhysicalHeight = 0;
    Threshold = 128;
    AcquireFrameEnabled = MultiImage = FOwnerIsMultiImage;
    VisibleDialog = true;
    ShowSettingsOnly = false;
    std::memset(Reserved, 0, sizeof Reserved);
    SelectedSource.clear();
    ProductName.clear();
    Manufacturer.clear();
    Version.clear();
}

// ---- TImagingIO -------------------------------------------------------------------

TImagingIO::TImagingIO(TObject* AOwner) : FOwner(AOwner)
{
    // The scanner settings, preview font and per-image parameters are owned here and freed with
    // the component; FParams is the record every reader fills and every writer reads.
    FTWainParams = std::make_unique<TIETWainParams>(this);
    FPreviewFont = std::make_unique<TFont>();
    FParams = std::make_unique<TIOParamsVals>(this);
}

TImagingIO::~TImagingIO()
{
    // Video for Windows handles are never opened on this platform: nothing to release.
    FAviFile = FAviStream = FAviFrames = nullptr;
}

TProgressRec TImagingIO::MakeProgress()
{
    // The record carries the caller's OnProgress handler, this component as sender, and a pointer
    // to FAborting. A filter can raise the component's own flag through it, so the record must not
    // outlive the component.
    TProgressRec p;
    p.OnProgress = OnProgress;
    p.Sender = this;
    p.Aborting = &FAborting;
    return p;
}

// Only sets the flag and reason; it does not throw, so each caller returns right after. A later
// Abort overwrites the earlier reason.
void TImagingIO::Abort(const std::string& Reason)
{
    FAborting = true;
    FAbortReason = Reason;
}

namespace {

const char* FormatName(int32_t FileType)
{
    const TFileFormatEntry* e = FindFileFormatEntry(FileType);
    // The name points into the static registry, so the pointer stays valid after return; ids the
    // table lacks give "unknown".
    return e ? e->FullName.c_str() : "unknown";
}

// GIF and PCX take more than the table's arguments: RunReader calls them itself, and
// these plain forms answer for them in the table.
void ReadGifPlain(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly, TProgressRec& Progress)
{
    // The frame count the GIF reader reports is discarded, and no mask is passed.
    int32_t imageCount = 0;
    LoadGifFromStream(Stream, Bitmap, imageCount, Params, Progress, ParamsOnly, nullptr);
}

// End of -1 means the end of the stream. The result is clamped to [0, INT32_MAX]: a position
// already past End gives 0 (End 100, position 112), and a very large remainder does not overflow
// the reader's int32 size.
int32_t BytesLeft(TStream& Stream, int64_t End)
{
    const int64_t left = (End >= 0 ? End : Stream.Size()) - Stream.Position();
    return int32_t(std::clamp<int64_t>(left, 0, INT32_MAX));
}

void ReadPcxPlain(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly, TProgressRec& Progress)
{
    LoadPcxFromStream(Stream, Bitmap, Params, BytesLeft(Stream, -1), Progress, ParamsOnly);
}

// The filters this build has. The other formats' filters come with their own units;
// until then their routines end with Aborting set and a reason.
// The readers that also take a mask (or a size) are called by RunReader/RunWriter
// with the component's mask; these table forms serve everyone else.
TIEReadProc BuiltInReader(int32_t FileType)
{
    // Returns nullptr for formats with no built-in reader, so RunReader falls back to the
    // registry's ReadProc. The lambdas capture nothing and only adapt argument order or add the
    // fixed extra arguments: a 0 for BMP, and a null mask for PNG, ICO and CUR.
    switch (FileType) {
    case ioJPEG: return LoadJpegFromStream;
    case ioGIF: return ReadGifPlain;
    case ioPCX: return ReadPcxPlain;
    case ioPXM: return LoadPnmFromStream;
    case ioTIFF: return LoadTiffFromStream;
    case ioBMP:
        return [](TStream& s, TBitmap& b, TIOParamsVals& p, bool po, TProgressRec& pr) {
            LoadBmpFromStream(s, b, 0, p, pr, po);
        };
    case ioICO:
        return [](TStream& s, TBitmap& b, TIOParamsVals& p, bool po, TProgressRec& pr) {
            LoadIcoFromStream(s, b, p, po, pr, nullptr);
        };
    case ioCUR:
        return [](TStream& s, TBitmap& b, TIOParamsVals& p, bool po, TProgressRec& pr) {
            LoadCurFromStream(s, b, p, po, pr, nullptr);
        };
    case ioPNG:
        return [](TStream& s, TBitmap& b, TIOParamsVals& p, bool po, TProgressRec& pr) {
            ReadPngStream(s, b, p, pr, po, nullptr);
        };
    case ioTGA:
        return
            [](TStream& s, TBitmap& b, TIOParamsVals& p, bool po, TProgressRec& pr) { ReadTgaStream(s, b, p, pr, po); };
    default: return nullptr;
    }
}

TIEWriteProc BuiltInWriter(int32_t FileType)
{
    // ICO, CUR, WMF and EMF have no writer here, so for those a registry WriteProc or an abort
    // decides. The PNG form passes no mask; RunWriter calls WritePngStream with the component's
    // mask instead.
    switch (FileType) {
    case ioJPEG: return SaveJpegToStream;
    case ioGIF: return SaveGifToStream;
    case ioPCX: return SavePcxToStream;
    case ioPXM: return SavePnmToStream;
    case ioTIFF: return SaveTiffToStream;
    case ioBMP: return SaveBmpToStream;
    case ioTGA: return WriteTgaStream;
    case ioPNG:
        return [](TStream& s, TBitmap& b, TIOParamsVals& p, TProgressRec& pr) { WritePngStream(s, b, p, pr, nullptr); };
    default: return nullptr;
    }
}

// Converts a filter's RGB triple to TColor with the RGB macro, in r, g, b order.
TColor TRGBToColor(TRGB c) { return RGB(c.r, c.g, c.b); }

} // namespace

void TImagingIO::BeforeLoad()
{
    // Clearing the IPTC record, JPEG markers and info first keeps one image's metadata from
    // leaking into the next load, including params-only reads.
    FParams->IPTCInfo->Clear();
    FParams->JpegMarkers->Clear();
    FParams->ResetInfo();
}

// Returns whether the reader already wrote the mask, which decides if AfterLoad may overwrite it.
// It returns false with an abort when neither the built-in table nor the registry has a reader.
// PNG, ICO, CUR, GIF and PCX are called directly with their extra arguments; the looked-up reader
// is used only for the rest, but it must still exist.
bool TImagingIO::RunReader(TStream& Stream, int32_t FileType, bool ParamsOnly, int64_t PayloadEnd)
{
    TIEReadProc reader = BuiltInReader(FileType);
    if (!reader) {
        const TFileFormatEntry* e = FindFileFormatEntry(FileType);
        reader = e ? e->ReadProc : nullptr;
    }
    if (!reader) {
        Abort(std::string("No reader for ") + FormatName(FileType) + " files in this build");
        return false;
    }
    TProgressRec progress = MakeProgress();
    // PngBackground is seeded with the component's background before the PNG read, and the value
    // left after the read is copied back to the component below.
    if (FileType == ioPNG)
        FParams->PngBackground = ColorToTRGB(Background());
    bool filledMask = false;
    if (FileType == ioPNG) {
        filledMask = ReadPngStream(Stream, *Bitmap(), *FParams, progress, ParamsOnly, Mask());
    } else if (FileType == ioICO) {
        filledMask = LoadIcoFromStream(Stream, *Bitmap(), *FParams, ParamsOnly, progress, Mask());
    } else if (FileType == ioCUR) {
        filledMask = LoadCurFromStream(Stream, *Bitmap(), *FParams, ParamsOnly, progress, Mask());
    } else if (FileType == ioGIF) {
        int32_t imageCount = 0;
        LoadGifFromStream(Stream, *Bitmap(), imageCount, *FParams, progress, ParamsOnly, Mask());
        filledMask = MaskFilledByReader(FileType);
    } else if (FileType == ioPCX) {
        // PCX gets the byte count up to the stream header's payload end, or to the stream end when
        // PayloadEnd is -1. filledMask stays false, so AfterLoad gives it an opaque mask.
        LoadPcxFromStream(Stream, *Bitmap(), *FParams, BytesLeft(Stream, PayloadEnd), progress, ParamsOnly);
    } else {
        reader(Stream, *Bitmap(), *FParams, ParamsOnly, progress);
        filledMask = MaskFilledByReader(FileType);
    }
    // These steps run whenever the reader returns without raising, even if it set the abort flag.
    // GIF uses the transparent colour as background when the file flags one, and otherwise the GIF
    // background colour.
    if (FileType == ioJPEG)
        JpegAfterRead();
    else if (FileType == ioPNG)
        SetBackground(TRGBToColor(FParams->PngBackground));
    else if (FileType == ioGIF)
        SetBackground(TRGBToColor(FParams->GifFlagTranspColor ? FParams->GifTranspColor : FParams->GifBackground));
    return filledMask;
}

void TImagingIO::AfterLoad(int32_t FileType, const std::string& FileName, bool ReaderFilledMask)
{
    // DPI adjustment is skipped after an abort so a partly read bitmap is not resampled.
    if (FAutoAdjustDPI && !FAborting)
        AdjustDPI();
    // When the reader left the mask alone, it is sized to the bitmap as 8 bits per pixel and
    // filled with 255 (fully opaque); an empty bitmap leaves the mask untouched.
    if (Mask() && !ReaderFilledMask && Bitmap()->Width() > 0 && Bitmap()->Height() > 0) {
        Mask()->AllocateBits(Bitmap()->Width(), Bitmap()->Height(), 8);
        Mask()->Fill(255);
    }
    // Name and type are recorded even after an abort. An attached view gets the DPI and a refresh;
    // without one the bitmap is only marked modified.
    FParams->FileName = FileName;
    FParams->FileType = FileType;
    if (AttachedImaging()) {
        AttachedImaging()->SetDPI(FParams->DpiX, FParams->DpiY);
        AttachedImaging()->ImageChange();
        AttachedImaging()->Update();
    } else {
        Bitmap()->SetModified(true);
    }
}

// A PNG or TIFF reader hands its alpha to the mask itself: refilling would wipe it.
bool TImagingIO::MaskFilledByReader(int32_t FileType) const
{
    // For TIFF, any non-empty mask counts as written by the reader. For GIF, a mask as wide as the
    // bitmap counts. Every other format gives false.
    if (FileType == ioTIFF)
        return Mask() && !Mask()->IsEmpty();
    // The GIF reader hands its transparency to the mask without saying so.
    return FileType == ioGIF && Mask() && Mask()->Width() == Bitmap()->Width();
}

// A missing bitmap returns quietly with no abort reason. The stream lives inside the lambda, so
// the file is closed before AfterLoad runs. An exception from opening or reading sets the abort
// state and propagates, and AfterLoad is then skipped.
void TImagingIO::LoadFile(const std::string& FileName, int32_t FileType)
{
    FAborting = false;
    FAbortReason.clear();
    if (!Bitmap())
        return;
    BeforeLoad();
    bool filledMask = false;
    AbortIfRaised([&] {
        TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
        // The PNG, GIF, TIFF, icon and cursor readers hand their alpha to the mask:
        // refilling would wipe it.
        filledMask = RunReader(stream, FileType, false);
    });
    AfterLoad(FileType, FileName, filledMask);
}

// Stream headers are StreamHeaderSize bytes: a 4-byte magic, then a little-endian payload size at
// offset 8. payloadEnd stays -1 when there is no header, which leaves the reader unbounded.
void TImagingIO::LoadStream(TStream& Stream, int32_t FileType)
{
    FAborting = false;
    FAbortReason.clear();
    if (!Bitmap())
        return;
    BeforeLoad();
    int64_t payloadEnd = -1;
    if (FileType == ioJPEG) {
        // A leading "JFIF" header is taken whatever StreamHeaders says.
        const int64_t start = Stream.Position();
        // A stream shorter than the full header, or one not starting with "JFIF", is read as raw
        // JPEG from the original position.
        std::vector<uint8_t> head = Peek(Stream, StreamHeaderSize);
        if (head.size() == StreamHeaderSize && std::memcmp(head.data(), "JFIF", 4) == 0) {
            if (!ReadStreamHeader(Stream, "JFIF", 4, payloadEnd))
                return;
        } else {
            Stream.Seek(start, soBeginning);
        }
    } else if (FileType == ioTIFF && FStreamHeaders) {
        if (!ReadStreamHeader(Stream, "TIFF", 4, payloadEnd))
            return;
    } else if (FileType == ioPCX && FStreamHeaders) {
        // "PCX2" marks the header with a payload size. Any other fourth byte after "PCX" is the
        // 4-byte form, which is skipped and gives no payload bound, so the reader gets every byte
        // to the end of the stream.
        std::vector<uint8_t> head = Peek(Stream, 4);
        if (head.size() < 4 || std::memcmp(head.data(), "PCX", 3) != 0) {
            Abort("Missing PCX stream header");
            return;
        }
        if (head[3] == '2') {
            if (!ReadStreamHeader(Stream, "PCX2", 4, payloadEnd))
                return;
        } else {
            Stream.Seek(4, soCurrent); // the older 4-byte header; the rest is the payload
        }
    }
    bool filledMask = false;
    AbortIfRaised([&] { filledMask = RunReader(Stream, FileType, false, payloadEnd); });
    // After a read that returns, the stream is placed right after the payload whatever the reader
    // consumed, so a following image in the same stream starts at the right offset.
    if (payloadEnd >= 0)
        Stream.Seek(payloadEnd, soBeginning);
    AfterLoad(FileType, "", filledMask);
}

// Reads the 12-byte header; a payload size that is negative or runs past the stream
// aborts before anything is read or allocated.
bool TImagingIO::ReadStreamHeader(TStream& Stream, const char* Magic, size_t MagicLen, int64_t& PayloadEnd)
{
    // Reads from the current position without restoring it on failure. The magic compares only
    // MagicLen bytes of the header.
    uint8_t head[StreamHeaderSize];
    const int64_t start = Stream.Position();
    if (Stream.Read(head, int64_t(StreamHeaderSize)) != int64_t(StreamHeaderSize) ||
        std::memcmp(head, Magic, MagicLen) != 0) {
        Abort("Missing stream header");
        return false;
    }
    // The size is read as a signed 32-bit value, so a stored value with the top bit set becomes
    // negative and is rejected. For example, with start 0 in a 100-byte stream, 88 is accepted
    // (PayloadEnd 100) and 89 is refused.
    const int64_t size = int32_t(GetU32LE(head + 8));
    if (size < 0 || size > Stream.Size() - (start + int64_t(StreamHeaderSize))) {
        Abort("Bad stream header size");
        return false;
    }
    PayloadEnd = start + int64_t(StreamHeaderSize) + size;
    return true;
}

bool TImagingIO::PrepareSave()
{
    FAborting = false;
    FAbortReason.clear();
    if (!Bitmap())
        return false;
    if (Bitmap()->PixelFormat() != pf24bit && Bitmap()->PixelFormat() != pf1bit)
        Bitmap()->SetPixelFormat(pf24bit);
    return true;
}

// The APP13 step of a JPEG save; false when the IPTC block cannot be written.
bool TImagingIO::PrepareJpegMarkers()
{
    TIOParamsVals& p = *FParams;
    // Nothing is touched unless the IPTC record was modified since it was loaded.
    if (!p.IPTCInfo->Modified)
        return true;
    std::vector<uint8_t> block;
    p.IPTCInfo->SaveToBuffer(block);
    // An existing APP13 marker is passed to IEMergeIPTCResource together with the new block. The
    // size check comes before any change, so an oversized block leaves the marker list as it was.
    const int32_t i = p.JpegMarkers->IndexOf(0xED);
    if (i >= 0)
        block = IEMergeIPTCResource(p.JpegMarkers->MarkerData(i), size_t(p.JpegMarkers->MarkerLength(i)), block);
    if (block.size() > IEMaxMarkerLength) {
        Abort("The IPTC block is too large for a JPEG marker");
        return false;
    }
    if (i >= 0)
        p.JpegMarkers->SetMarker(i, 0xED, block.data(), block.size());
    else
        p.JpegMarkers->AddMarker(0xED, block.data(), block.size());
    return true;
}

// Uses the same lookup order as RunReader: the built-in writer first, then the registry. PNG is
// called directly so the mask is written with it.
void TImagingIO::RunWriter(TStream& Stream, int32_t FileType)
{
    TIEWriteProc writer = BuiltInWriter(FileType);
    if (!writer) {
        const TFileFormatEntry* e = FindFileFormatEntry(FileType);
        writer = e ? e->WriteProc : nullptr;
    }
    if (!writer) {
        Abort(std::string("No writer for ") + FormatName(FileType) + " files in this build");
        return;
    }
    TProgressRec progress = MakeProgress();
    if (FileType == ioPNG)
        WritePngStream(Stream, *Bitmap(), *FParams, progress, Mask());
    else
        writer(Stream, *Bitmap(), *FParams, progress);
}

// The library's rule (imaging/IEFilterIO.h) as the component's callers see it: a load or
// save that raised leaves the flag set and its message as the reason (a failed write's
// is the system's reason), and the exception goes on to the caller.
void TImagingIO::AbortIfRaised(const std::function<void()>& Job)
{
    try {
        Job();
    } catch (const Exception& e) {
        Abort(e.Message());
        throw;
    } catch (...) {
        FAborting = true;
        throw;
    }
}

// The file is replaced only when the writer neither raised nor set the flag.
void TImagingIO::SaveThroughRoad(const std::string& FileName, const std::function<void(TStream&)>& Writer)
{
    // The progress record built here goes to IESaveFileSafely; each Writer closure builds its own
    // for the filter.
    TProgressRec progress = MakeProgress();
    AbortIfRaised([&] { IESaveFileSafely(FileName, progress, Writer); });
}

void TImagingIO::SaveFile(const std::string& FileName, int32_t FileType)
{
    // The order matters. The pixel format is converted first, then the JPEG marker step may abort,
    // and the writer check comes before any file is opened, so a format with no writer never
    // creates or replaces the target file.
    if (!PrepareSave())
        return;
    if (FileType == ioJPEG && !PrepareJpegMarkers())
        return;
    if (!BuiltInWriter(FileType) && !(FindFileFormatEntry(FileType) && FindFileFormatEntry(FileType)->WriteProc)) {
        Abort(std::string("No writer for ") + FormatName(FileType) + " files in this build");
        return;
    }
    SaveThroughRoad(FileName, [&](TStream& Stream) { RunWriter(Stream, FileType); });
}

// Needs no bitmap: Rows returns the pixel row for each Y. PrepareSave is not called, so no pixel
// format check or conversion happens here.
void TImagingIO::SaveToFileJpegRows(const std::string& FileName, int32_t Width, int32_t Height,
                                    const std::function<const uint8_t*(int32_t Y)>& Rows)
{
    FAborting = false;
    FAbortReason.clear();
    if (!PrepareJpegMarkers())
        return;
    SaveThroughRoad(FileName, [&](TStream& Stream) {
        TProgressRec progress = MakeProgress();
        SaveJpegRowsToStream(Stream, Width, Height, 4, Rows, *FParams, progress);
    });
}

// With StreamHeaders set, JPEG, TIFF and PCX payloads are framed by a header whose size field is
// filled in after writing. For example, a header at 0 and a writer ending at 1012 store a size of
// 1000.
void TImagingIO::SaveStream(TStream& Stream, int32_t FileType)
{
    if (!PrepareSave())
        return;
    if (FileType == ioJPEG && !PrepareJpegMarkers())
        return;
    const bool header = FStreamHeaders && (FileType == ioJPEG || FileType == ioTIFF || FileType == ioPCX);
    int64_t headerPos = Stream.Position();
    // JPEG writes the whole zeroed header now, TIFF writes 5 bytes and skips the rest, and PCX
    // only skips the header area.
    if (header && FileType != ioPCX) {
        uint8_t head[StreamHeaderSize] = {};
        std::memcpy(head, FileType == ioJPEG ? "JFIF" : "TIFF", 4);
        Stream.WriteBuffer(head, FileType == ioJPEG ? int64_t(StreamHeaderSize) : 5);
        if (FileType != ioJPEG)
            Stream.Seek(headerPos + int64_t(StreamHeaderSize), soBeginning);
    } else if (header) {
        Stream.Seek(headerPos + int64_t(StreamHeaderSize), soBeginning); // PCX: written after success
    }
    RunWriter(Stream, FileType);
    // The header is rewritten only after a PCX write that did not abort; for JPEG and TIFF it is
    // written even after an abort. The stream is left at the payload end either way.
    if (header && (FileType != ioPCX || !FAborting)) {
        const int64_t end = Stream.Position();
        Stream.Seek(headerPos, soBeginning);
        uint8_t head[StreamHeaderSize] = {};
        std::memcpy(head, FileType == ioJPEG ? "JFIF" : FileType == ioTIFF ? "TIFF" : "PCX2", 4);
        const size_t magic = FileType == ioJPEG ? 8 : 5;
        Stream.WriteBuffer(head, int64_t(magic));
        Stream.Seek(headerPos + 8, soBeginning);
        Stream.WriteU32LE(uint32_t(end - headerPos - int64_t(StreamHeaderSize)));
        Stream.Seek(end, soBeginning);
    }
}

// Loads IPTC from APP13 (0xED) and EXIF from APP1 (0xE1). The EXIF resolution replaces the DPI
// only when the parsed DPI is still 1 x 1 and the EXIF marker reads.
void TImagingIO::JpegAfterRead()
{
    TIOParamsVals& p = *FParams;
    int32_t i = p.JpegMarkers->IndexOf(0xED);
    if (i >= 0)
        p.IPTCInfo->LoadFromBuffer(p.JpegMarkers->MarkerData(i), p.JpegMarkers->MarkerLength(i));
    i = p.JpegMarkers->IndexOf(0xE1);
    if (i >= 0 && IEReadExifMarker(p.JpegMarkers->MarkerData(i), size_t(p.JpegMarkers->MarkerLength(i)), p) &&
        p.DpiX == 1 && p.DpiY == 1) {
        // Resolution unit 3 means per centimetre, so 118.11 dots/cm becomes 299.99 dpi, which is
        // truncated to 299.
        const double f = p.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
        const double x = p.EXIF_XResolution * f, y = p.EXIF_YResolution * f;
        // An untrusted double is used only when it converts to a sane resolution.
        if (std::isfinite(x) && std::isfinite(y) && x >= 1.0 && x < 65536.0 && y >= 1.0 && y < 65536.0) {
            p.DpiX = int32_t(x);
            p.DpiY = int32_t(y);
        }
    }
}

void TImagingIO::AdjustDPI()
{
    TIOParamsVals& p = *FParams;
    if (!Bitmap() || p.DpiX == p.DpiY || p.DpiX < 1 || p.DpiY < 1)
        return;
    // 24-bit rows and 1-bit rows (a fax's 204 x 98 dpi is the common case) are
    // resampled; other depths are left alone.
    const bool oneBit = Bitmap()->PixelFormat() == pf1bit;
    if ((!oneBit && Bitmap()->PixelFormat() != pf24bit) || Bitmap()->Width() < 1 || Bitmap()->Height() < 1)
        return;
    // A ratio beyond 16 either way is refused, which also keeps the new sizes from growing out of
    // range.
    const double factor = double(p.DpiY) / double(p.DpiX);
    if (factor > 16.0 || factor < 1.0 / 16.0)
        return; // not a real resolution pair
    const int32_t w = Bitmap()->Width(), h = Bitmap()->Height();
    int64_t newW = w, newH = h;
    // Only the shorter-or-equal side is stretched. For a fax of 1728 x 1100 at 204 x 98 dpi, h <
    // w, so newH = 1100 / 98 * 204 = 2289 and DpiY becomes 204.
    if (h >= w)
        newW = int64_t(double(w) / p.DpiX * p.DpiY);
    else
        newH = int64_t(double(h) / p.DpiY * p.DpiX);
    // The limits are checked in 64 bits before any allocation, so an extreme ratio on a large
    // image cannot overflow.
    if (newW < 1 || newH < 1 || newW > MaxPixelSide || newH > MaxPixelSide || newW * newH > MaxPixelCount)
        return;
    TBitmap result;
    TProgressRec progress = MakeProgress();
    if (oneBit)
        IEResample1Bit(*Bitmap(), result, int32_t(newW), int32_t(newH), 9);
    else
        IEFastLinearResample(*Bitmap(), result, int32_t(newW), int32_t(newH), &progress);
    CopyBitmap(result, *Bitmap());
    // A full mask is rebuilt as opaque at the new size; an 8-bit partial mask is resampled; other
    // masks are left at their old size.
    if (Mask() && !Mask()->IsEmpty()) {
        if (Mask()->Full()) {
            Mask()->AllocateBits(int32_t(newW), int32_t(newH), 8);
            Mask()->Fill(255);
        } else if (Mask()->BitsPerPixel() == 8) {
            TIEMask resized;
            IEFastMaskResample(*Mask(), resized, int32_t(newW), int32_t(newH));
            Mask()->Assign(&resized);
        }
    }
    // Only the DPI and dimension of the changed axis are updated, matching the branch above.
    if (h >= w) {
        p.DpiX = p.DpiY;
        p.Width = int32_t(newW);
    } else {
        p.DpiY = p.DpiX;
        p.Height = int32_t(newH);
    }
}

// ---- Dispatch -----------------------------------------------------------------------

namespace {

// Space-separated dotted extensions and the format ids used by LoadFromFile and SaveToFile.
struct TExtRoute {
    const char* Exts;
    int32_t Load; // 0: registry
    // A Save of 0 makes SaveToFile hand that extension to RegistrySave.
    int32_t Save;
};

// Compared exactly with the lower-cased extension; the first match wins.
const TExtRoute ExtRoutes[] = {
    {".jpg .jpeg .jpe", ioJPEG, ioJPEG},
    {".png", ioPNG, ioPNG},
    {".tif .tiff .fax", ioTIFF, ioTIFF},
    {".pcx", ioPCX, ioPCX},
    {".gif", ioGIF, ioGIF},
    {".wmf .emf", ioWMF, 0},
    {".bmp .dib .rle", ioBMP, ioBMP},
    {".cur", ioCUR, 0},
    {".ico", ioICO, 0},
    {".tga .targa .vda .icb .vst .win", ioTGA, ioTGA},
    {".pxm .ppm .pgm .pbm", ioPXM, ioPXM},
};

// The spaces on both sides make only whole names match: " .tif .tiff .fax " holds " .tif " but not
// " .ti ". The extension must be dotted and lower-case.
const TExtRoute* RouteFor(const std::string& ext)
{
    if (ext.empty())
        return nullptr;
    for (const TExtRoute& r : ExtRoutes) {
        std::string list = std::string(" ") + r.Exts + " ";
        if (list.find(" " + ext + " ") != std::string::npos)
            return &r;
    }
    return nullptr;
}

} // namespace

// Used for extensions that RouteFor does not know. Unlike LoadFile, exceptions from opening or
// reading reach the caller without passing through AbortIfRaised, and AfterLoad is skipped.
// AfterLoad is told the mask was not filled, so an existing mask is made opaque.
void TImagingIO::RegistryLoad(const std::string& FileName, const std::string& Ext)
{
    FAborting = false;
    FAbortReason.clear();
    const TFileFormatEntry* e = FindFileFormatEntryByExt(Ext);
    if (!e || !e->ReadProc) {
        Abort("No reader for the extension \"" + Ext + "\"");
        return;
    }
    if (!Bitmap())
        return;
    FParams->FileType = 0;
    BeforeLoad();
    FParams->FileName = FileName;
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    TProgressRec progress = MakeProgress();
    e->ReadProc(stream, *Bitmap(), *FParams, false, progress);
    AfterLoad(e->FileType, FileName, false);
}

void TImagingIO::RegistrySave(const std::string& FileName, const std::string& Ext)
{
    FAborting = false;
    FAbortReason.clear();
    // The writer check comes before PrepareSave, so an extension with no writer leaves the
    // bitmap's pixel format unchanged.
    const TFileFormatEntry* e = FindFileFormatEntryByExt(Ext);
    if (!e || !e->WriteProc) {
        Abort("No writer for the extension \"" + Ext + "\"");
        return;
    }
    if (!PrepareSave())
        return;
    FParams->FileType = e->FileType;
    FParams->FileName = FileName;
    TProgressRec progress = MakeProgress();
    SaveThroughRoad(FileName, [&](TStream& Stream) { e->WriteProc(Stream, *Bitmap(), *FParams, progress); });
}

void TImagingIO::LoadFromFile(const std::string& FileName)
{
    // Routed extensions go to LoadFile, or to ImportMetafile for .wmf/.emf with -1 sizes; unknown
    // ones go to the registry.
    const std::string ext = ExtOf(FileName);
    const TExtRoute* r = RouteFor(ext);
    if (!r)
        return RegistryLoad(FileName, ext);
    if (r->Load == ioWMF)
        return ImportMetafile(FileName, -1, -1);
    LoadFile(FileName, r->Load);
}

void TImagingIO::SaveToFile(const std::string& FileName)
{
    // An unknown extension, or one whose route has Save 0 such as ".ico", goes to RegistrySave,
    // which aborts unless the registry entry has a WriteProc.
    const std::string ext = ExtOf(FileName);
    const TExtRoute* r = RouteFor(ext);
    if (!r || r->Save == 0)
        return RegistrySave(FileName, ext);
    SaveFile(FileName, r->Save);
}

void TImagingIO::LoadFromFileFormat(const std::string& FileName, int32_t FileType)
{
    // Metafile ids go to ImportMetafile; ids 1 to 12 go straight to LoadFile. Any other id needs a
    // registry entry with a ReadProc, or the call aborts with the id in the reason.
    if (FileType == ioWMF || FileType == ioEMF)
        return ImportMetafile(FileName, -1, -1);
    if (FileType >= 1 && FileType <= 12)
        return LoadFile(FileName, FileType);
    const TFileFormatEntry* e = FindFileFormatEntry(FileType);
    FAborting = false;
    if (!e || !e->ReadProc)
        return Abort("No reader for format " + IntToStr(FileType));
    LoadFile(FileName, FileType);
}

void TImagingIO::LoadFromStreamFormat(TStream& Stream, int32_t FileType)
{
    // The listed ids go straight to LoadStream. Others, including a stream FindStreamFormat could
    // not identify, must have a registry ReadProc.
    if ((FileType >= 1 && FileType <= 8) || FileType == ioTGA || FileType == ioPXM)
        return LoadStream(Stream, FileType);
    FAborting = false;
    const TFileFormatEntry* e = FindFileFormatEntry(FileType);
    if (!e || !e->ReadProc)
        return Abort("No stream reader for format " + IntToStr(FileType));
    LoadStream(Stream, FileType);
}

void TImagingIO::LoadFromStream(TStream& Stream)
{
    // Detection reads ahead, so the position is restored before the load starts from the same
    // offset.
    const int64_t pos = Stream.Position();
    const int32_t id = FindStreamFormat(Stream);
    Stream.Seek(pos, soBeginning);
    LoadFromStreamFormat(Stream, id);
}

void TImagingIO::SaveToStream(TStream& Stream, int32_t FileType)
{
    // Same pattern as LoadFromStreamFormat, but with the narrower set of ids that go straight to
    // SaveStream.
    if ((FileType >= 1 && FileType <= 5) || FileType == ioPNG || FileType == ioTGA || FileType == ioPXM)
        return SaveStream(Stream, FileType);
    FAborting = false;
    const TFileFormatEntry* e = FindFileFormatEntry(FileType);
    if (!e || !e->WriteProc)
        return Abort("No stream writer for format " + IntToStr(FileType));
    SaveStream(Stream, FileType);
}

void TImagingIO::ParamsFromFile(const std::string& FileName)
{
    // The format is taken from the content only; the extension is not checked.
    ParamsFromFileFormat(FileName, FindFileFormat(FileName, false));
}

void TImagingIO::ParamsFromStream(TStream& Stream)
{
    const int64_t pos = Stream.Position();
    const int32_t id = FindStreamFormat(Stream);
    Stream.Seek(pos, soBeginning);
    ParamsFromStreamFormat(Stream, id);
}

// Runs a params-only read. When the component has no bitmap, a local scratch bitmap is handed to
// FAttachment.ExchangeBitmap for the read, and the saved pointer is handed back on success and on
// exception, before scratch goes out of scope. Exceptions are swallowed here; a failure or abort
// leaves FileType 0, while FileName is always recorded.
void TImagingIO::ParamsFromFileFormat(const std::string& FileName, int32_t FileType)
{
    FAborting = false;
    FAbortReason.clear();
    FParams->FileType = FileType;
    BeforeLoad();
    try {
        TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
        TBitmap scratch;
        TBitmap* saved = Bitmap();
        FAttachment.ExchangeBitmap(saved ? saved : &scratch);
        try {
            RunReader(stream, FileType, true);
        } catch (...) {
            FAttachment.ExchangeBitmap(saved);
            throw;
        }
        FAttachment.ExchangeBitmap(saved);
    } catch (...) {
        FParams->FileType = 0;
    }
    if (FAborting)
        FParams->FileType = 0;
    FParams->FileName = FileName;
}

// Same as the file form, but no FileName is set, and the stream is not repositioned, so it stays
// wherever the reader stopped.
void TImagingIO::ParamsFromStreamFormat(TStream& Stream, int32_t FileType)
{
    FAborting = false;
    FAbortReason.clear();
    FParams->FileType = FileType;
    BeforeLoad();
    TBitmap scratch;
    TBitmap* saved = Bitmap();
    FAttachment.ExchangeBitmap(saved ? saved : &scratch);
    try {
        RunReader(Stream, FileType, true);
    } catch (...) {
        FParams->FileType = 0;
    }
    FAttachment.ExchangeBitmap(saved);
    if (FAborting)
        FParams->FileType = 0;
}

int32_t TImagingIO::FindFileFormat(const std::string& FileName, bool VerifyExtension)
{
    int32_t id;
    {
        // The file is opened only for detection and closed at the end of this block.
        TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
        id = FindStreamFormat(stream);
    }
    if (!VerifyExtension)
        return id;
    const TFileFormatEntry* e = FindFileFormatEntryByExt(ExtOf(FileName));
    if (!e)
        return 0;
    // Icons and cursors share a layout, so either content id is accepted when the extension names
    // either one: cursor content named .ico gives ioICO. Any other mismatch, or an unknown
    // extension, gives 0.
    if (id == ioICO || id == ioCUR)
        return e->FileType == ioICO || e->FileType == ioCUR ? e->FileType : 0;
    return id == e->FileType ? id : 0;
}

int32_t TImagingIO::FindStreamFormat(TStream& Stream)
{
    // Registry DetectProcs run first, in table order, with the position restored after each. Then
    // fixed signatures are tried in order, each with a minimum stream size, then the content
    // tests, and last a scan for a JPEG start of image. The result is 0 when nothing matches.
    const int64_t pos = Stream.Position();
    const int64_t size = Stream.Size();
    auto restore = [&] { Stream.Seek(pos, soBeginning); };
    for (const TFileFormatEntry& e : FileFormatRegistry()) {
        if (e.DetectProc) {
            bool hit = e.DetectProc(Stream);
            restore();
            if (hit)
                return e.FileType;
        }
    }
    std::vector<uint8_t> b = Peek(Stream, 4);
    // Zero padding lets the prefix compares run on streams shorter than 4 bytes; the size checks
    // reject those anyway.
    b.resize(4, 0);
    auto starts = [&](const char* s, size_t n) { return std::memcmp(b.data(), s, n) == 0; };
    if (size > 12 && starts("JFIF", 4))
        return ioJPEG;
    if (size > 13 && starts("GIF", 3))
        return ioGIF;
    if (size > 12 && starts("PCX2", 4))
        return ioPCX;
    // The literal's explicit \0 is part of the 4 compared bytes, so this matches only the 4-byte
    // PCX stream header.
    if (size > 4 && starts("PCX\0", 4))
        return ioPCX;
    if (size > 14 && starts("BM", 2))
        return ioBMP;
    // A bare PCX file is recognised by a first byte of 10 and a version byte of at most 5, and
    // only in streams longer than the 128-byte PCX header.
    if (size > 128 && b[0] == 10 && b[1] <= 5)
        return ioPCX;
    if (size > 12 && starts("TIFF", 4))
        return ioTIFF;
    // "II" and "MM" are the TIFF byte-order marks.
    if (size > 8 && (starts("II", 2) || starts("MM", 2)))
        return ioTIFF;
    if (size > 8 && IsPngStream(Stream))
        return ioPNG;
    if (IsIcoStream(Stream))
        return ioICO;
    if (IsCurStream(Stream))
        return ioCUR;
    if (IsTgaStream(Stream))
        return ioTGA;
    if (IsPnmStream(Stream))
        return ioPXM;
    // The JPEG scan can move the position, so it is restored before returning.
    const bool jpeg = JpegFindStartOfImage(Stream) >= 0;
    restore();
    return jpeg ? ioJPEG : 0;
}

void TImagingIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height)
{
    FAborting = false;
    FAbortReason.clear();
    // A zero size returns before any metadata is cleared and without an abort reason; callers pass
    // -1 for "use the file's own size".
    if (Width == 0 || Height == 0)
        return;
    BeforeLoad();
    // No metafile renderer exists on this platform: the import fails cleanly.
    Abort("Metafile import is not available on this platform");
}

// ---- Per-format entry points -------------------------------------------------------

void TImagingIO::LoadFromFileTiff(const std::string& F) { LoadFile(F, ioTIFF); }
// Thin per-format wrappers. The file forms skip extension routing, and the stream forms get the
// stream headers of LoadStream and SaveStream for JPEG, TIFF and PCX.
void TImagingIO::LoadFromStreamTiff(TStream& S) { LoadStream(S, ioTIFF); }
void TImagingIO::SaveToFileTiff(const std::string& F) { SaveFile(F, ioTIFF); }
void TImagingIO::SaveToStreamTiff(TStream& S) { SaveStream(S, ioTIFF); }
void TImagingIO::LoadFromFileGif(const std::string& F) { LoadFile(F, ioGIF); }
void TImagingIO::LoadFromStreamGif(TStream& S) { LoadStream(S, ioGIF); }
void TImagingIO::SaveToFileGif(const std::string& F) { SaveFile(F, ioGIF); }
void TImagingIO::SaveToStreamGif(TStream& S) { SaveStream(S, ioGIF); }
void TImagingIO::LoadFromFileJpeg(const std::string& F) { LoadFile(F, ioJPEG); }
void TImagingIO::LoadFromStreamJpeg(TStream& S) { LoadStream(S, ioJPEG); }
void TImagingIO::SaveToFileJpeg(const std::string& F) { SaveFile(F, ioJPEG); }
void TImagingIO::SaveToStreamJpeg(TStream& S) { SaveStream(S, ioJPEG); }
void TImagingIO::LoadFromFilePcx(const std::string& F) { LoadFile(F, ioPCX); }
void TImagingIO::LoadFromStreamPcx(TStream& S) { LoadStream(S, ioPCX); }
void TImagingIO::SaveToFilePcx(const std::string& F) { SaveFile(F, ioPCX); }
void TImagingIO::SaveToStreamPcx(TStream& S) { SaveStream(S, ioPCX); }
void TImagingIO::LoadFromFileBmp(const std::string& F) { LoadFile(F, ioBMP); }
void TImagingIO::LoadFromStreamBmp(TStream& S) { LoadStream(S, ioBMP); }
void TImagingIO::SaveToFileBmp(const std::string& F) { SaveFile(F, ioBMP); }
void TImagingIO::SaveToStreamBmp(TStream& S) { SaveStream(S, ioBMP); }
// Icons and cursors have load entries only, since there is no built-in writer for them.
void TImagingIO::LoadFromFileIco(const std::string& F) { LoadFile(F, ioICO); }
void TImagingIO::LoadFromStreamIco(TStream& S) { LoadStream(S, ioICO); }
void TImagingIO::LoadFromFileCur(const std::string& F) { LoadFile(F, ioCUR); }
void TImagingIO::LoadFromStreamCur(TStream& S) { LoadStream(S, ioCUR); }
void TImagingIO::LoadFromFilePng(const std::string& F) { LoadFile(F, ioPNG); }
void TImagingIO::LoadFromStreamPng(TStream& S) { LoadStream(S, ioPNG); }
void TImagingIO::SaveToFilePng(const std::string& F) { SaveFile(F, ioPNG); }
void TImagingIO::SaveToStreamPng(TStream& S) { SaveStream(S, ioPNG); }
void TImagingIO::LoadFromFileTga(const std::string& F) { LoadFile(F, ioTGA); }
void TImagingIO::LoadFromStreamTga(TStream& S) { LoadStream(S, ioTGA); }
void TImagingIO::SaveToFileTga(const std::string& F) { SaveFile(F, ioTGA); }
void TImagingIO::SaveToStreamTga(TStream& S) { SaveStream(S, ioTGA); }
void TImagingIO::LoadFromFilePxm(const std::string& F) { LoadFile(F, ioPXM); }
void TImagingIO::LoadFromStreamPxm(TStream& S) { LoadStream(S, ioPXM); }
void TImagingIO::SaveToFilePxm(const std::string& F) { SaveFile(F, ioPXM); }
void TImagingIO::SaveToStreamPxm(TStream& S) { SaveStream(S, ioPXM); }

} // namespace kv
