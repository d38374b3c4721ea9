/*
 * Reads TIFF pages into 24-bit or 1-bit bitmaps and writes bitmaps as single-strip 1-bit, palette,
 * RGB, CMYK or CIELab TIFFs. Reading checks the byte-order mark, walks the directory chain to the
 * requested page, loads that directory into TDirectory, and ReadTags fills the parameters and a
 * TLayout whose conversion rule ConvertRow applies to each decoded row. TTiffReader then picks
 * old-style JPEG, new-style JPEG, tiles, planar strips or chunky strips; every failure only sets
 * the progress record's aborting flag, which later steps check before orientation is applied.
 * Writing puts an 8-byte place-holder, the values too long for an entry and the rows first, then a
 * sorted directory, and patches the header last. The PackBits and plain CMYK helpers serve both
 * directions.
 */
#include "imaging/TiffFilter.h"

#include "imaging/Ccitt.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingProc.h"
#include "imaging/JpegFilter.h"
#include "imaging/PalettedPrep.h"
#include "imaging/Quantizer.h"
#include "imaging/SwapRgb24.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>

namespace kv {

namespace {

// Tags the filter reads or writes.
enum : uint16_t {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagDocumentName = 269,
    tagImageDescription = 270,
    tagMake = 271,
    tagModel = 272,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagPageName = 285,
    tagXPosition = 286,
    tagYPosition = 287,
    tagT4Options = 292,
    tagT6Options = 293,
    tagResolutionUnit = 296,
    tagPageNumber = 297,
    tagSoftware = 305,
    tagDateTime = 306,
    tagTransferFunction = 301,
    tagArtist = 315,
    tagPredictor = 317,
    tagWhitePoint = 318,
    tagPrimaryChromaticities = 319,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagInkSet = 332,
    tagNumberOfInks = 334,
    tagExtraSamples = 338,
    tagJpegTables = 347,
    tagJpegProc = 512,
    tagJpegInterchange = 513,
    tagJpegInterchangeLength = 514,
    tagJpegRestartInterval = 515,
    tagJpegLosslessPredictors = 517,
    tagJpegPointTransforms = 518,
    tagJpegQTables = 519,
    tagJpegDCTables = 520,
    tagJpegACTables = 521,
    tagYCbCrCoefficients = 529,
    tagYCbCrPositioning = 531,
    tagReferenceBlackWhite = 532,
    tagCopyright = 33432,
    tagExposureTime = 33434,
    tagFNumber = 33437,
    tagExifIfd = 34665,
    tagExposureProgram = 34850,
    tagIsoSpeedRatings = 34855,
    tagExifVersion = 36864,
    tagDateTimeOriginal = 36867,
    tagDateTimeDigitized = 36868,
    tagCompressedBitsPerPixel = 37122,
    tagShutterSpeedValue = 37377,
    tagApertureValue = 37378,
    tagBrightnessValue = 37379,
    tagExposureBiasValue = 37380,
    tagMaxApertureValue = 37381,
    tagSubjectDistance = 37382,
    tagMeteringMode = 37383,
    tagLightSource = 37384,
    tagFlash = 37385,
    tagFocalLength = 37386,
    tagSubsecTime = 37520,
    tagSubsecTimeOriginal = 37521,
    tagSubsecTimeDigitized = 37522,
    tagFlashpixVersion = 40960,
    tagColorSpace = 40961,
    tagPixelXDimension = 40962,
    tagPixelYDimension = 40963,
    tagRelatedSoundFile = 40964,
    tagFocalPlaneXResolution = 41486,
    tagFocalPlaneYResolution = 41487,
    tagFocalPlaneResolutionUnit = 41488,
    tagExposureIndex = 41493,
    tagSensingMethod = 41495,
    tagFileSource = 41728,
    tagSceneType = 41729,
};

// Names only the types the code tests by name; the signed, floating and other numeric types are
// handled by number in TypeSize and Number.
enum TTiffType : uint16_t { ttByte = 1, ttAscii = 2, ttShort = 3, ttLong = 4, ttRational = 5 };

// Bounds the directory walk even for a chain that never repeats an offset.
constexpr int32_t MaxDirectories = 65536;
// A read one byte past a strip's counted bytes, as UnpackRow makes for a row's last sample, then
// finds zeros inside the allocation.
constexpr int64_t StripPadding = 8; // zero bytes after every strip buffer

// Rows of a strip handled at a time: a few hundred KiB, so that a picture in one strip is
// never held whole beside its bitmap and each batch is still in cache when it is turned.
int32_t RowsPerBatch(int64_t RowBytes, int32_t Rows)
{
    // 256 KiB divided by the row size, clamped to 1..Rows: rows of 3000 bytes give 87, cut to 50
    // for a 50-row strip; a row of 0 bytes counts as 1, and Rows of 0 still yields 1.
    return int32_t(std::clamp<int64_t>((int64_t(256) << 10) / std::max<int64_t>(RowBytes, 1), 1, std::max(Rows, 1)));
}

int64_t TypeSize(uint16_t Type)
{
    // Byte sizes of the numeric TIFF field types 1 to 13; any other type gives 0, which Bytes
    // treats as no value.
    switch (Type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4; // IFD: an offset held like a LONG
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
    }
}

// One 12-byte directory entry; Field keeps the last four bytes raw, in file byte order, because
// they are either the value itself or its offset and only the type and count tell which.
struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Field[4] = {};
};

// The loaded directory and the bounded reads of its values.
class TDirectory {
public:
    // FEnd is the stream size at construction, and every offset read through this object is taken
    // relative to Base.
    TDirectory(TStream& S, int64_t Base, bool Big) : FS(S), FBase(Base), FEnd(S.Size()), FBig(Big) {}

    TStream& Stream() const { return FS; }
    bool Big() const { return FBig; }
    bool Bad() const { return FBad; }
    int64_t Base() const { return FBase; }
    int64_t End() const { return FEnd; }
    uint16_t U16(const uint8_t* p) const { return FBig ? GetU16BE(p) : GetU16LE(p); }
    uint32_t U32(const uint8_t* p) const { return FBig ? GetU32BE(p) : GetU32LE(p); }

    bool ReadAt(int64_t Offset, uint8_t* Out, int64_t Count)
    {
        const int64_t at = FBase + Offset;
        // Offsets and counts come from the file: a negative one, or a range ending past the
        // stream, is refused before seeking. With Base 100 and a 160-byte stream, 12 bytes at
        // offset 50 would end at 162 and fail.
        if (Offset < 0 || Count < 0 || at + Count > FEnd)
            return false;
        FS.Seek(at, soBeginning);
        return FS.Read(Out, Count) == Count;
    }

    bool Load(int64_t Offset)
    {
        uint8_t head[2];
        if (!ReadAt(Offset, head, 2))
            return false;
        // A directory holds at most 65535 entries of 12 bytes, so raw never exceeds 786420 bytes;
        // a count of 0 loads an empty directory and succeeds.
        const int64_t n = U16(head);
        std::vector<uint8_t> raw(size_t(n * 12));
        if (!ReadAt(Offset + 2, raw.data(), n * 12))
            return false;
        // FEntries is replaced only after the whole entry table was read, so a failed load leaves
        // the previous entries in place.
        FEntries.resize(size_t(n));
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* p = raw.data() + i * 12;
            TEntry& e = FEntries[size_t(i)];
            e.Tag = U16(p);
            e.Type = U16(p + 2);
            e.Count = U32(p + 4);
            std::memcpy(e.Field, p + 8, 4);
        }
        return true;
    }

    const TEntry* Find(uint16_t Tag) const
    {
        // Linear search; with a duplicated tag the first entry wins.
        for (const TEntry& e : FEntries)
            if (e.Tag == Tag)
                return &e;
        return nullptr;
    }

    // The value bytes of an entry; an unknown type gives none, a value that does not
    // fit in the stream marks the directory bad.
    bool Bytes(const TEntry& e, std::vector<uint8_t>& Out)
    {
        // The type size is at most 8 and the count below 2^32, so the product fits in int64. A
        // SHORT of count 2 is 4 bytes and lies in Field; a count of 3 is 6 bytes and is read at
        // the offset Field holds.
        const int64_t size = TypeSize(e.Type) * int64_t(e.Count);
        if (size == 0)
            return false;
        if (size <= 4) {
            Out.assign(e.Field, e.Field + size);
            return true;
        }
        const int64_t offset = U32(e.Field);
        // The offset is unsigned, and the range is checked here as well as in ReadAt so that
        // either refusal marks the whole directory bad, which ReadTags and the block readers then
        // turn into a refused picture.
        if (FBase + offset + size > FEnd) {
            FBad = true;
            return false;
        }
        Out.resize(size_t(size));
        if (!ReadAt(offset, Out.data(), size)) {
            FBad = true;
            return false;
        }
        return true;
    }

    double Number(const TEntry& e, const std::vector<uint8_t>& b, uint32_t i) const
    {
        const int64_t size = TypeSize(e.Type);
        // An index past the count, or a sample that would end past the fetched bytes, gives 0
        // rather than reading outside b; a type with no case below gives 0 as well.
        if (i >= e.Count || int64_t(i + 1) * size > int64_t(b.size()))
            return 0;
        const uint8_t* p = b.data() + int64_t(i) * size;
        switch (e.Type) {
        case 1:
        case 7: return p[0];
        case 6: return int8_t(p[0]);
        case 3: return U16(p);
        case 8: return int16_t(U16(p));
        case 4:
        case 13: return U32(p);
        case 9: return int32_t(U32(p));
        case 5: { // a zero denominator counts as 1
            const uint32_t d = U32(p + 4);
            return double(U32(p)) / (d ? d : 1);
        }
        case 10: {
            const int32_t d = int32_t(U32(p + 4));
            return double(int32_t(U32(p))) / (d ? d : 1);
        }
        case 11: {
            float f;
            uint32_t v = U32(p);
            // memcpy reinterprets the 32 bits as a float without breaking the aliasing rules.
            std::memcpy(&f, &v, 4);
            return f;
        }
        default: return 0;
        }
    }

    double Value(uint16_t Tag, double Default, uint32_t Index = 0)
    {
        const TEntry* e = Find(Tag);
        std::vector<uint8_t> b;
        // Default covers an absent tag, an index past its count and a value that could not be
        // fetched; the last may also have marked the directory bad.
        if (!e || Index >= e->Count || !Bytes(*e, b))
            return Default;
        return Number(*e, b, Index);
    }

    // Integer values are clamped rather than converted out of range.
    int64_t Int(uint16_t Tag, int64_t Default, uint32_t Index = 0)
    {
        const double d = Value(Tag, double(Default), Index);
        if (!std::isfinite(d))
            return Default;
        // The range spans both SLONG and LONG, so 5e9 becomes 4294967295 and -3e9 becomes
        // -2147483648; NaN and infinities take Default.
        return int64_t(std::clamp(d, -2147483648.0, 4294967295.0));
    }

    std::string Ascii(uint16_t Tag)
    {
        const TEntry* e = Find(Tag);
        std::vector<uint8_t> b;
        // Only type ASCII is accepted, whatever the tag.
        if (!e || e->Type != ttAscii || !Bytes(*e, b))
            return "";
        const char* s = reinterpret_cast<const char*>(b.data());
        // strnlen stops at the first NUL or at the end of the fetched bytes, so a string without
        // its terminator still ends inside b.
        return std::string(s, strnlen(s, b.size()));
    }

    std::vector<uint32_t> Array(uint16_t Tag)
    {
        std::vector<uint32_t> out;
        const TEntry* e = Find(Tag);
        std::vector<uint8_t> b;
        // Only BYTE, SHORT and LONG arrays are read; any other type, or a value outside the
        // stream, gives an empty vector, which callers take as absent.
        if (!e || (e->Type != ttShort && e->Type != ttLong && e->Type != ttByte) || !Bytes(*e, b))
            return out;
        out.resize(e->Count);
        for (uint32_t i = 0; i < e->Count; ++i)
            out[i] = uint32_t(Number(*e, b, i));
        return out;
    }

    bool Has(uint16_t Tag) const { return Find(Tag) != nullptr; }

private:
    TStream& FS;
    int64_t FBase;
    int64_t FEnd;
    bool FBig;
    bool FBad = false;
    std::vector<TEntry> FEntries;
};

// Narrows clamped 64-bit values to int32 without wrapping.
int32_t ClampInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The EXIF fields of the parameters, from a directory's tags.
void ReadExifTags(TDirectory& d, TIOParamsVals& p)
{
    // Each helper assigns only when the tag is present, so fields keep earlier values: ReadTags
    // runs this first on the main directory and again on the EXIF sub-directory, which overrides
    // only what it holds.
    auto str = [&](uint16_t tag, std::string& field) {
        if (d.Has(tag))
            field = d.Ascii(tag);
    };
    auto num = [&](uint16_t tag, double& field) {
        if (d.Has(tag))
            field = d.Value(tag, 0);
    };
    auto integer = [&](uint16_t tag, int32_t& field) {
        if (d.Has(tag))
            field = ClampInt(d.Int(tag, 0));
    };
    // An index past the tag's count reads as 0, so a WhitePoint holding one value leaves 0 in the
    // second slot.
    auto array = [&](uint16_t tag, double* field, uint32_t n) {
        if (d.Has(tag))
            for (uint32_t i = 0; i < n; ++i)
                field[i] = d.Value(tag, 0, i);
    };
    str(tagImageDescription, p.EXIF_ImageDescription);
    str(tagMake, p.EXIF_Make);
    str(tagModel, p.EXIF_Model);
    integer(tagOrientation, p.EXIF_Orientation);
    num(tagXResolution, p.EXIF_XResolution);
    num(tagYResolution, p.EXIF_YResolution);
    integer(tagResolutionUnit, p.EXIF_ResolutionUnit);
    str(tagSoftware, p.EXIF_Software);
    str(tagDateTime, p.EXIF_DateTime);
    str(tagArtist, p.EXIF_Artist);
    array(tagWhitePoint, p.EXIF_WhitePoint, 2);
    array(tagPrimaryChromaticities, p.EXIF_PrimaryChromaticities, 6);
    array(tagYCbCrCoefficients, p.EXIF_YCbCrCoefficients, 3);
    array(tagReferenceBlackWhite, p.EXIF_ReferenceBlackWhite, 6);
    str(tagCopyright, p.EXIF_Copyright);
    num(tagExposureTime, p.EXIF_ExposureTime);
    num(tagFNumber, p.EXIF_FNumber);
    integer(tagExposureProgram, p.EXIF_ExposureProgram);
    // Up to two ratings; a tag with one value gives 0 for the second.
    if (d.Has(tagIsoSpeedRatings))
        for (uint32_t i = 0; i < 2; ++i)
            p.EXIF_ISOSpeedRatings[i] = ClampInt(d.Int(tagIsoSpeedRatings, 0, i));
    str(tagDateTimeOriginal, p.EXIF_DateTimeOriginal);
    integer(tagFlash, p.EXIF_Flash);
    num(tagFocalLength, p.EXIF_FocalLength);
    integer(tagPixelXDimension, p.EXIF_ExifImageWidth);
    integer(tagPixelYDimension, p.EXIF_ExifImageHeight);
    // The version tags are four bytes held in the entry itself.
    auto version = [&](uint16_t tag, std::string& field) {
        const TEntry* e = d.Find(tag);
        // Four one-byte values fit inside the entry, so Field is taken as it stands without
        // calling Bytes.
        if (e && e->Count == 4 && TypeSize(e->Type) == 1)
            field.assign(reinterpret_cast<const char*>(e->Field), 4);
    };
    TIEExifMoreTags& m = p.EXIF_More;
    version(tagExifVersion, m.ExifVersion);
    str(tagDateTimeDigitized, m.DateTimeDigitized);
    num(tagCompressedBitsPerPixel, m.CompressedBitsPerPixel);
    num(tagShutterSpeedValue, m.ShutterSpeedValue);
    num(tagApertureValue, m.ApertureValue);
    num(tagBrightnessValue, m.BrightnessValue);
    num(tagExposureBiasValue, m.ExposureBiasValue);
    num(tagMaxApertureValue, m.MaxApertureValue);
    num(tagSubjectDistance, m.SubjectDistance);
    integer(tagMeteringMode, m.MeteringMode);
    integer(tagLightSource, m.LightSource);
    str(tagSubsecTime, m.SubsecTime);
    str(tagSubsecTimeOriginal, m.SubsecTimeOriginal);
    str(tagSubsecTimeDigitized, m.SubsecTimeDigitized);
    version(tagFlashpixVersion, m.FlashpixVersion);
    integer(tagColorSpace, m.ColorSpace);
    str(tagRelatedSoundFile, m.RelatedSoundFile);
    num(tagFocalPlaneXResolution, m.FocalPlaneXResolution);
    num(tagFocalPlaneYResolution, m.FocalPlaneYResolution);
    integer(tagFocalPlaneResolutionUnit, m.FocalPlaneResolutionUnit);
    num(tagExposureIndex, m.ExposureIndex);
    integer(tagSensingMethod, m.SensingMethod);
    integer(tagFileSource, m.FileSource);
    integer(tagSceneType, m.SceneType);
}

// The directory's tags that only go to the parameters; absent ones take their defaults.
void ReadMoreTiffTags(TDirectory& d, int32_t Bps, TIETiffMoreTags& m)
{
    // Reset first so that tags absent from this directory end at the defaults given below, not at
    // values left from another page.
    m = {};
    m.T6Options = ClampInt(d.Int(tagT6Options, 0));
    m.InkSet = ClampInt(d.Int(tagInkSet, 1));
    m.NumberOfInks = ClampInt(d.Int(tagNumberOfInks, 4));
    m.YCbCrPositioning = ClampInt(d.Int(tagYCbCrPositioning, 1));
    m.JpegProc = ClampInt(d.Int(tagJpegProc, 0));
    m.JpegRestartInterval = ClampInt(d.Int(tagJpegRestartInterval, 0));
    m.JpegLosslessPredictors = d.Array(tagJpegLosslessPredictors);
    m.JpegPointTransforms = d.Array(tagJpegPointTransforms);
    m.JpegQTables = d.Array(tagJpegQTables);
    m.JpegDCTables = d.Array(tagJpegDCTables);
    m.JpegACTables = d.Array(tagJpegACTables);
    // 2^BitsPerSample values per curve; a single curve stands for all three.
    if (Bps < 1 || Bps > 16 || !d.Has(tagTransferFunction))
        return;
    // Bps is at most 16 here, so n is at most 65536; an 8-bit picture needs 256 or 768 values.
    const size_t n = size_t(1) << Bps;
    const std::vector<uint32_t> v = d.Array(tagTransferFunction);
    if (v.size() != n && v.size() != 3 * n)
        return;
    m.TransferFunction.resize(3 * n);
    for (size_t i = 0; i < 3 * n; ++i)
        m.TransferFunction[i] = uint16_t(v[v.size() == n ? i % n : i]);
}

// A resolution is used only when it is a sane whole number of dots.
int32_t SaneDpi(double v) { return std::isfinite(v) && v >= 1.0 && v < 65536.0 ? int32_t(v) : 0; }

// How a row of samples becomes a bitmap row: the first matching rule of the filter's
// conversion table.
enum TConversion : uint8_t {
    // No rule matches: ReadPixels then refuses the picture unless it takes one of the JPEG paths.
    cvNone,
    cvRgb8,
    cvRgb16,
    cvRgb555,
    cvPaletteAlpha,
    cvPalette,
    cvGrey8,
    cvGrey4,
    cvGrey16,
    cvBilevel,
    cvCmyk,
    cvLab,
};

// The reading state derived from the directory: defaults are the TIFF defaults, Conversion and
// RowBytes are set last by ReadTags, ReadTiles resets RowBytes to the tile width, and Map is the
// palette ConvertRow indexes.
struct TLayout {
    int32_t Width = 0, Height = 0;
    int32_t Spp = 1, Bps = 1;
    int32_t Compression = 1;
    int32_t Photometric = 2;
    int32_t Planar = 1;
    int32_t Predictor = 1;
    int32_t FillOrder = 1;
    int32_t T4Options = 0;
    int32_t ExtraSamples = 0;
    bool Big = false;
    // Set by a particular Software string; 16-bit grey then takes bits 4 to 11 rather than the
    // high byte.
    bool Molli = false;
    TConversion Conversion = cvNone;
    int64_t RowBytes = 0; // one decoded row of the strip or tile
    // Indexed by a whole byte, so any 8-bit sample stays inside the table.
    TRGB Map[256];
};

// TIFF codes 2, 3 and 4: modified Huffman, Group 3 and Group 4 fax.
bool IsCcitt(int32_t Compression) { return Compression >= 2 && Compression <= 4; }

TConversion ChooseConversion(const TLayout& l)
{
    const int32_t ph = l.Photometric, spp = l.Spp, bps = l.Bps;
    // RGB with a fourth sample keeps only the first three; the fourth reaches the mask only for
    // unassociated alpha.
    if (ph == 2 && (spp == 3 || spp == 4) && bps == 8)
        return cvRgb8;
    if (ph == 2 && (spp == 3 || spp == 4) && bps == 16)
        return cvRgb16;
    // A single 16-bit sample with RGB photometric is read as packed 5-5-5 RGB.
    if (ph == 2 && spp == 1 && bps == 16)
        return cvRgb555;
    if (ph == 3 && spp == 2 && bps == 8)
        return cvPaletteAlpha;
    // A palette of 0 bits has no index to hold: nothing of the picture is stored.
    if (ph == 3 && (spp == 1 ? bps >= 1 && bps <= 8 : bps == 8))
        return cvPalette;
    // Photometric 0 (WhiteIsZero), 1 (BlackIsZero) and any lower value read as grey.
    if (ph <= 1 && spp == 1) {
        switch (bps) {
        case 8: return cvGrey8;
        case 4: return cvGrey4;
        // 16-bit grey only when uncompressed; compressed ones get no rule.
        case 16: return l.Compression == 1 ? cvGrey16 : cvNone;
        case 1: return cvBilevel;
        default: return cvNone;
        }
    }
    if (ph == 5 && spp == 4 && bps == 8)
        return cvCmyk;
    if (ph == 8 && spp == 3 && bps == 8)
        return cvLab;
    return cvNone;
}

// Samples narrower than a byte (other than bilevel rows) are handed over one byte each.
bool NeedsUnpack(const TLayout& l) { return l.Bps < 8 && l.Conversion != cvBilevel; }

void UnpackRow(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Bps)
{
    // Samples are taken most significant bit first from a two-byte window: with Bps 4, pixel 1
    // starts at bit 4, shifts right by 16 - 4 - 4 = 8 and is masked with 15, giving the low nibble
    // of byte 0. Every sample reads the byte after its own, so the source needs one byte after the
    // row, which the padding and slack buffers give.
    const uint32_t mask = (1u << Bps) - 1;
    int64_t bit = 0;
    for (int32_t x = 0; x < Width; ++x, bit += Bps) {
        const uint32_t word = (uint32_t(Src[bit >> 3]) << 8) | Src[(bit >> 3) + 1];
        Dst[x] = uint8_t((word >> (16 - (bit & 7) - Bps)) & mask);
    }
}

// Predictor 2: each sample from the second pixel on adds the same sample of the pixel
// before; 16-bit samples add in the file's byte order.
void UndoPredictor(uint8_t* Row, int32_t Width, int32_t Spp, int32_t Bps, bool Big)
{
    // Sums wrap modulo 256 or 65536; the loop starts after the first pixel's Spp samples, so that
    // pixel stays as stored.
    if (Bps == 8) {
        for (int64_t i = Spp; i < int64_t(Width) * Spp; ++i)
            Row[i] = uint8_t(Row[i] + Row[i - Spp]);
        return;
    }
    // This branch takes 16-bit samples: PredictorApplies allows only 8 and 16.
    for (int64_t i = Spp; i < int64_t(Width) * Spp; ++i) {
        uint8_t* p = Row + 2 * i;
        const uint8_t* q = p - 2 * Spp;
        if (Big)
            PutU16BE(p, uint16_t(GetU16BE(p) + GetU16BE(q)));
        else
            PutU16LE(p, uint16_t(GetU16LE(p) + GetU16LE(q)));
    }
}

// The common photograph's rows, predictor 2 on 8-bit R, G, B, undone and turned into
// B, G, R in one pass with the running sums held in registers: undoing in place first
// would make every byte wait for the store of the byte three before it.
void UndoPredictorRgbToBgr(const uint8_t* s, uint8_t* d, int32_t Width)
{
    // The sums start at 0, so the first pixel comes through as stored.
    uint8_t r = 0, g = 0, b = 0;
    for (int32_t x = 0; x < Width; ++x, s += 3, d += 3) {
        r = uint8_t(r + s[0]);
        g = uint8_t(g + s[1]);
        b = uint8_t(b + s[2]);
        d[0] = b;
        d[1] = g;
        d[2] = r;
    }
}

bool PredictorApplies(const TLayout& l)
{
    // Only LZW strips undo the predictor here; a predictor tag with other compressions or sample
    // layouts is read as if absent.
    return l.Predictor == 2 && l.Compression == 5 &&
           ((l.Bps == 8 && (l.Spp == 1 || l.Spp == 3 || l.Spp == 4)) || (l.Bps == 16 && l.Spp == 3));
}

void PutBgr(uint8_t* d, uint8_t r, uint8_t g, uint8_t b)
{
    d[0] = b;
    d[1] = g;
    d[2] = r;
}

// Converts Width pixels of a decoded row to the bitmap row Dst (B, G, R or packed bits).
void ConvertRow(const TLayout& l, const uint8_t* s, uint8_t* d, int32_t Width)
{
    const int32_t spp = l.Spp;
    switch (l.Conversion) {
    case cvRgb8:
        // Three samples go through the chosen swap routine; four are stepped through pixel by
        // pixel, dropping the fourth.
        if (spp == 3)
            SwapRgb24Row()(s, Width, d);
        else
            for (int32_t x = 0; x < Width; ++x, s += spp, d += 3)
                PutBgr(d, s[0], s[1], s[2]);
        break;
    case cvRgb16: {
        // The index of each sample's high byte, 0 big-endian and 1 little-endian, so the top 8 of
        // 16 bits are kept.
        const int32_t hi = l.Big ? 0 : 1;
        for (int32_t x = 0; x < Width; ++x, s += 2 * spp, d += 3)
            PutBgr(d, s[hi], s[2 + hi], s[4 + hi]);
        break;
    }
    case cvRgb555:
        for (int32_t x = 0; x < Width; ++x, s += 2, d += 3) {
            const uint16_t v = GetU16LE(s);
            // Each 5-bit field is shifted up by 3: 31 becomes 248, not 255. The word is read
            // little-endian whatever the file's order.
            PutBgr(d, uint8_t(((v >> 10) & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t((v & 31) << 3));
        }
        break;
    case cvPaletteAlpha:
    case cvPalette: {
        // Palette with alpha skips the second sample; an 8-bit palette of more samples uses the
        // first of each.
        const int32_t step = l.Conversion == cvPaletteAlpha ? 2 : spp;
        for (int32_t x = 0; x < Width; ++x, s += step, d += 3) {
            const TRGB c = l.Map[s[0]];
            PutBgr(d, c.r, c.g, c.b);
        }
        break;
    }
    case cvGrey8:
    case cvGrey4:
        for (int32_t x = 0; x < Width; ++x, d += 3) {
            // A 4-bit value times 17 spreads 0..15 over 0..255: 8 becomes 136. Photometric 0 is
            // then inverted.
            uint8_t v = l.Conversion == cvGrey4 ? uint8_t((s[x] & 15) * 17) : s[x];
            if (l.Photometric == 0)
                v = uint8_t(255 - v);
            d[0] = d[1] = d[2] = v;
        }
        break;
    case cvGrey16:
        for (int32_t x = 0; x < Width; ++x, s += 2, d += 3) {
            uint32_t v = l.Big ? GetU16BE(s) : GetU16LE(s);
            if (l.Photometric == 0)
                v = 65535 - v;
            // Keeps the high byte, or for Molli files bits 4 to 11, the cast dropping the bits
            // above.
            d[0] = d[1] = d[2] = uint8_t(v >> (l.Molli ? 4 : 8));
        }
        break;
    case cvBilevel: {
        const int64_t bytes = (int64_t(Width) + 7) / 8;
        const bool ccitt = IsCcitt(l.Compression);
        // Whole bytes are copied, so the last byte also carries any bits past Width; the bit sense
        // is turned for uncompressed photometric 0 and for CCITT photometric 1.
        const bool invert = (l.Photometric == 0 && !ccitt) || (l.Photometric == 1 && ccitt);
        if (invert)
            for (int64_t i = 0; i < bytes; ++i)
                d[i] = uint8_t(~s[i]);
        else
            std::memcpy(d, s, size_t(bytes));
        break;
    }
    case cvCmyk:
        for (int32_t x = 0; x < Width; ++x, s += 4, d += 3) {
            const TRGB c = PlainCmykToRgb(s);
            PutBgr(d, c.r, c.g, c.b);
        }
        break;
    case cvLab:
        for (int32_t x = 0; x < Width; ++x, s += 3, d += 3) {
            TCIELab lab;
            // L goes from 0..255 to 0..100; a and b are signed bytes.
            lab.L = s[0] * 100.0 / 255.0;
            lab.a = int8_t(s[1]);
            lab.b = int8_t(s[2]);
            const TRGB c = IELab2RGB(lab);
            PutBgr(d, c.r, c.g, c.b);
        }
        break;
    case cvNone: break;
    }
}

// The JPEG reader raises on a damaged stream; inside a TIFF that fails the strip.
bool ReadEmbeddedJpeg(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    // Only Exception is caught; the embedded reader's failure becomes a false return.
    try {
        LoadJpegFromStream(Stream, Bitmap, Params, false, Progress);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// A strip's bytes, kept from strip to strip so that a picture of many strips takes its
// buffer once. Nothing is cleared: every reader of it stops at the count it was given,
// and the zero padding behind that count is written on each use.
class TStripBuffer {
public:
    // Grows only: a smaller request reuses the buffer, a larger one replaces it without keeping
    // its bytes. With capacity 1008, Reserve(2000) reallocates to 2008.
    uint8_t* Reserve(int64_t Count)
    {
        if (Count + StripPadding > FCapacity) {
            FData.reset(new uint8_t[size_t(Count + StripPadding)]);
            FCapacity = Count + StripPadding;
        }
        // The padding after this request's count is zeroed every time, since an earlier, longer
        // strip leaves its bytes there.
        std::memset(FData.get() + Count, 0, size_t(StripPadding));
        return FData.get();
    }
    uint8_t* Data() const { return FData.get(); }

private:
    std::unique_ptr<uint8_t[]> FData;
    int64_t FCapacity = 0;
};

// One coded strip (LZW, PackBits or none) decoded a piece at a time.
class TStripDecoder {
public:
    TStripDecoder(int32_t Compression, TIETiffLzwDecompressProc Lzw, const uint8_t* In, int64_t InCount)
        : FCompression(Compression), FLzw(Lzw), FData(In), FCount(InCount)
    {
    }
    ~TStripDecoder()
    {
        // When an LZW state exists, the procedure is called once more with no data and that state,
        // as its last call.
        if (FLzwState)
            FLzw(nullptr, 0, nullptr, 0, FLzwState);
    }
    TStripDecoder(const TStripDecoder&) = delete;
    TStripDecoder& operator=(const TStripDecoder&) = delete;

    // LZW counts as supported only when a decompress procedure was given.
    bool Supported() const { return FCompression == 1 || FCompression == 32773 || (FCompression == 5 && FLzw); }

    // The next Count bytes into Out: the bytes produced, fewer where the strip ends, or
    // -1 for a strip that cannot be decoded.
    int64_t Next(uint8_t* Out, int64_t Count)
    {
        switch (FCompression) {
        case 1: {
            // Uncompressed: a plain copy from the running position, short at the strip's end.
            const int64_t n = std::min(Count, FCount - FAt);
            std::memcpy(Out, FData + FAt, size_t(n));
            FAt += n;
            return n;
        }
        // The cursor keeps its place and any unfinished run between calls, so successive pieces
        // join without a gap.
        case 32773: return FPackBits.Decode(FData, FCount, Out, Count);
        // FLzwState carries the procedure's state from one call to the next.
        case 5: return FLzw ? FLzw(FData, FCount, Out, Count, FLzwState) : -1;
        default: return -1;
        }
    }

private:
    int32_t FCompression;
    TIETiffLzwDecompressProc FLzw;
    const uint8_t* FData;
    int64_t FCount;
    int64_t FAt = 0;
    TPackBitsCursor FPackBits;
    intptr_t FLzwState = 0;
};

class TTiffReader {
public:
    // The mask is kept only for 8-bit RGB with four samples and ExtraSamples 2, unassociated
    // alpha; otherwise it is null and no alpha is stored.
    TTiffReader(TStream& S, TBitmap& B, TIOParamsVals& P, TProgressRec& Pr, TDirectory& D, TLayout& L, TIEMask* Mask)
        : FS(S), FB(B), FP(P), FProgress(Pr), FD(D), FL(L),
          FMask(L.Conversion == cvRgb8 && L.Spp == 4 && L.ExtraSamples == 2 ? Mask : nullptr)
    {
    }

    void ReadPixels();

private:
    // Sets the aborting flag and returns false, so callers can end with return Fail().
    bool Fail()
    {
        FProgress.SetAborting();
        return false;
    }
    bool BlockRange(int64_t Offset, int64_t& Count) const;
    bool ReadBlock(int64_t Offset, int64_t Count, std::vector<uint8_t>& Out);
    int64_t ReadBlock(int64_t Offset, int64_t Count, TStripBuffer& Out);
    bool RowDone();
    int64_t BlocksListed(const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts,
                         uint16_t CountsTag) const;
    bool ReadStrips();
    bool ReadPlanarStrips();
    bool ReadTiles();
    bool ReadBlockRows(int64_t Offset, int64_t Count, int32_t Rows, int32_t DecodeWidth, int32_t Width, TPoint Origin,
                       const std::function<uint8_t*(int32_t)>& Target);
    void StoreAlpha(const uint8_t* Row, int32_t Width, TPoint Origin);
    bool ReadOldJpeg();
    void PrepareBitmap(TPixelFormat Format);
    void ClearRowsFrom(int32_t Row);
    bool ReadJpegBlocks();
    bool ReadJpegBlock(int64_t Offset, int64_t Count, TPoint Origin);

    TStream& FS;
    TBitmap& FB;
    TIOParamsVals& FP;
    TProgressRec& FProgress;
    TDirectory& FD;
    TLayout& FL;
    TIEMask* FMask; // given and the file has unassociated alpha
    std::vector<uint8_t> FJpegTables;
    TStripBuffer FIn, FOut; // the coded strip and a batch of its decoded rows
    // Set by PrepareBitmap when an earlier bitmap is decoded into as it is; a failed read then
    // clears its stale rows.
    bool FReused = false;
};

// The fourth sample of unassociated alpha goes to the mask, which is allocated (and so
// no longer full) on the first row.
void TTiffReader::StoreAlpha(const uint8_t* Row, int32_t Width, TPoint Origin)
{
    // Row holds four samples a pixel, the fourth taken as alpha; pixels beyond the picture are
    // dropped.
    if (FMask->Width() != FL.Width || FMask->Height() != FL.Height)
        FMask->AllocateBits(FL.Width, FL.Height, 8);
    if (Origin.Y >= FL.Height)
        return;
    for (int32_t x = 0; x < Width && Origin.X + x < FL.Width; ++x)
        FMask->SetPixel(Origin.X + x, Origin.Y, Row[x * 4 + 3]);
}

// The strips or tiles that both lists locate; a byte-count tag present but unreadable
// (a type other than BYTE, SHORT or LONG) locates none.
int64_t TTiffReader::BlocksListed(const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts,
                                  uint16_t CountsTag) const
{
    const int64_t n = int64_t(Offsets.size());
    // Without a byte-count tag the offsets alone count, and each block then takes count 0, meaning
    // the rest of the stream.
    return FD.Has(CountsTag) ? std::min(n, int64_t(Counts.size())) : n;
}

bool TTiffReader::RowDone()
{
    // One counter step per decoded row; a false result ends the read once the progress record
    // reports an abort.
    ++FProgress.Counter;
    FProgress.Report();
    return !FProgress.IsAborting();
}

// Count bytes at Offset (0: the rest of the stream), clamped to what the stream holds.
// An offset past the end fails.
bool TTiffReader::BlockRange(int64_t Offset, int64_t& Count) const
{
    // End 1000, Base 0, Offset 900: 100 bytes remain, so Count 500 or 0 becomes 100; Offset 1100
    // fails.
    const int64_t left = FD.End() - (FD.Base() + Offset);
    if (Offset < 0 || left < 0)
        return false;
    if (Count <= 0 || Count > left)
        Count = left;
    return true;
}

// The block above, followed by zero padding.
bool TTiffReader::ReadBlock(int64_t Offset, int64_t Count, std::vector<uint8_t>& Out)
{
    if (!BlockRange(Offset, Count))
        return false;
    // assign zero-fills the padding too; a short read fails the block.
    Out.assign(size_t(Count + StripPadding), 0);
    FS.Seek(FD.Base() + Offset, soBeginning);
    return FS.Read(Out.data(), Count) == Count;
}

// The block above into the kept buffer; the bytes read, or -1.
int64_t TTiffReader::ReadBlock(int64_t Offset, int64_t Count, TStripBuffer& Out)
{
    if (!BlockRange(Offset, Count))
        return -1;
    // Reserve zeroes the padding behind Count; a short read returns -1.
    uint8_t* p = Out.Reserve(Count);
    FS.Seek(FD.Base() + Offset, soBeginning);
    return FS.Read(p, Count) == Count ? Count : -1;
}

// Decodes the first Rows rows of a strip or tile whose rows hold DecodeWidth pixels and
// hands the first Width pixels of each, converted, to Target (the bitmap row, or a tile
// row buffer).
bool TTiffReader::ReadBlockRows(int64_t Offset, int64_t Count, int32_t Rows, int32_t DecodeWidth, int32_t Width,
                                TPoint Origin, const std::function<uint8_t*(int32_t)>& Target)
{
    // Sized for the row plus slack, and used only when samples are narrower than a byte.
    std::vector<uint8_t> unpacked(NeedsUnpack(FL) ? size_t(Width) + 8 : 0);
    auto convert = [&](const uint8_t* row, int32_t r) {
        const uint8_t* src = row;
        // Narrow samples are spread to a byte each, the converted row goes to Target, and with a
        // mask the fourth samples of that row follow.
        if (NeedsUnpack(FL)) {
            UnpackRow(row, unpacked.data(), Width, FL.Bps);
            src = unpacked.data();
        }
        ConvertRow(FL, src, Target(r), Width);
        if (FMask)
            StoreAlpha(src, Width, TPoint{Origin.X, Origin.Y + r});
    };
    // A layout of no samples has rows of no bytes: nothing in the strip can be a row.
    if (FL.RowBytes <= 0)
        return Fail();
    if (FL.Compression == 1) {
        // Uncompressed rows are read a few hundred KiB at a time where they lie: a picture
        // in one strip would otherwise be held twice more, as read and as unpacked, and a
        // read a row would cost a system call a row.
        const int64_t left = FD.End() - (FD.Base() + Offset);
        if (Offset < 0 || left < 0)
            return Fail();
        // A block count of 0, or one past the stream, means the rest of the stream.
        const int64_t available = Count <= 0 || Count > left ? left : Count;
        const int32_t batch = RowsPerBatch(FL.RowBytes, Rows);
        uint8_t* rows = FIn.Reserve(int64_t(batch) * FL.RowBytes);
        FS.Seek(FD.Base() + Offset, soBeginning);
        for (int32_t r = 0; r < Rows; r += batch) {
            // The rows of this batch that the strip holds whole; a short strip fails its row.
            const int64_t want = std::min<int64_t>(batch, Rows - r);
            // Rows this block holds whole from row r on: with rows of 300 bytes and 1000 bytes
            // available, 3 rows are held, so a 4-row strip converts 3 and then fails.
            const int64_t held = std::clamp<int64_t>(available / FL.RowBytes - r, 0, want);
            // A short read rounds down to whole rows, and the missing ones fail below.
            const int64_t got = held > 0 ? FS.Read(rows, held * FL.RowBytes) / FL.RowBytes : 0;
            for (int64_t i = 0; i < got; ++i) {
                uint8_t* row = rows + i * FL.RowBytes;
                if (FL.FillOrder == 2)
                    ReverseBitsInPlace(row, FL.RowBytes);
                convert(row, r + int32_t(i));
                if (!RowDone())
                    return false;
            }
            if (got < want)
                return Fail();
        }
        return true;
    }
    // Compressed blocks are read whole into the kept buffer, then decoded.
    const int64_t inCount = ReadBlock(Offset, Count, FIn);
    if (inCount < 0)
        return Fail();
    uint8_t* in = FIn.Data();
    // Fill order 2 stores each byte's bits backwards, whatever the compression.
    if (FL.FillOrder == 2)
        ReverseBitsInPlace(in, inCount);
    if (IsCcitt(FL.Compression)) {
        // T4Options bit 0 marks two-dimensional Group 3 coding.
        const TCcittCoding coding = FL.Compression == 2   ? ccModifiedHuffman
                                    : FL.Compression == 4 ? ccGroup4
                                    : (FL.T4Options & 1)  ? ccGroup3TwoD
                                                          : ccGroup3OneD;
        // DecodeWidth is the width coded in the block, a tile's for tiles; only Width pixels of
        // each row are converted.
        TCcittDecoder decoder(coding, DecodeWidth);
        decoder.StartStrip(in, inCount);
        // The row buffer has slack beyond RowBytes for the decoder.
        std::vector<uint8_t> row(size_t(FL.RowBytes) + 8);
        for (int32_t r = 0; r < Rows; ++r) {
            if (!decoder.DecodeRow(row.data()))
                return Fail();
            convert(row.data(), r);
            if (!RowDone())
                return false;
        }
        return true;
    }
    // LZW and PackBits are decoded piece by piece into a batch buffer of whole rows.
    TStripDecoder decoder(FL.Compression, FP.TiffLzwDecompress, in, inCount);
    if (!decoder.Supported())
        return Fail();
    const int32_t batch = RowsPerBatch(FL.RowBytes, Rows);
    uint8_t* rows = FOut.Reserve(int64_t(batch) * FL.RowBytes);
    // Predictor 2 on three 8-bit samples with no mask is undone and turned to B, G, R in one pass
    // straight into Target, skipping convert.
    const bool fused =
        PredictorApplies(FL) && FL.Bps == 8 && FL.Spp == 3 && FL.Conversion == cvRgb8 && !NeedsUnpack(FL) && !FMask;
    for (int32_t r = 0; r < Rows; r += batch) {
        const int64_t want = int64_t(std::min(batch, Rows - r)) * FL.RowBytes;
        const int64_t produced = decoder.Next(rows, want);
        if (produced < 0)
            return Fail();
        // Rows the strip holds whole; a short strip fails its row.
        const int32_t got = int32_t(produced / FL.RowBytes);
        for (int32_t i = 0; i < got; ++i) {
            uint8_t* row = rows + int64_t(i) * FL.RowBytes;
            if (fused)
                UndoPredictorRgbToBgr(row, Target(r + i), Width);
            else if (PredictorApplies(FL))
                UndoPredictor(row, Width, FL.Spp, FL.Bps, FL.Big);
            if (!fused)
                convert(row, r + i);
            if (!RowDone())
                return false;
        }
        // The decoder ran dry before the batch was full: rows already converted stay, and the
        // block fails.
        if (produced < want)
            return Fail();
    }
    return true;
}

bool TTiffReader::ReadStrips()
{
    const std::vector<uint32_t> offsets = FD.Array(tagStripOffsets);
    const std::vector<uint32_t> counts = FD.Array(tagStripByteCounts);
    // RowsPerStrip defaults to the height and is capped at it; 0 or negative also means one strip.
    int64_t rps = FD.Int(tagRowsPerStrip, FL.Height);
    if (rps <= 0 || rps > FL.Height)
        rps = FL.Height;
    // Strips the height needs: Height 100 and 30 rows a strip give 4, the last of 10 rows.
    const int64_t needed = (FL.Height + rps - 1) / rps;
    const int64_t strips = std::min(needed, BlocksListed(offsets, counts, tagStripByteCounts));
    // Checked after the arrays are fetched, since fetching them can mark the directory bad.
    if (FD.Bad())
        return Fail();
    for (int64_t s = 0; s < strips; ++s) {
        const int32_t top = int32_t(s * rps);
        const int32_t rows = int32_t(std::min<int64_t>(rps, FL.Height - top));
        // A strip beyond the byte-count list reads to the stream's end.
        const int64_t count = s < int64_t(counts.size()) ? counts[size_t(s)] : 0;
        if (!ReadBlockRows(offsets[size_t(s)], count, rows, FL.Width, FL.Width, TPoint{0, top},
                           [&](int32_t r) { return FB.ScanLine(top + r); }))
            return false;
    }
    // Strips the directory does not locate leave their rows unread.
    return strips == needed || Fail();
}

// Three groups of strips, the red, green and blue planes, merged row by row.
bool TTiffReader::ReadPlanarStrips()
{
    const std::vector<uint32_t> offsets = FD.Array(tagStripOffsets);
    const std::vector<uint32_t> counts = FD.Array(tagStripByteCounts);
    int64_t rps = FD.Int(tagRowsPerStrip, FL.Height);
    if (rps <= 0 || rps > FL.Height)
        rps = FL.Height;
    const int64_t perPlane = (FL.Height + rps - 1) / rps;
    // Only 8-bit RGB, with exactly three strips per band listed: all red strips first, then all
    // green, then all blue. Byte counts, if present, must match the offsets one for one.
    if (FD.Bad() || FL.Conversion != cvRgb8 || FL.Spp != 3 || int64_t(offsets.size()) != 3 * perPlane ||
        (FD.Has(tagStripByteCounts) && counts.size() != offsets.size()))
        return Fail();
    for (int64_t s = 0; s < perPlane; ++s) {
        const int32_t top = int32_t(s * rps);
        const int32_t rows = int32_t(std::min<int64_t>(rps, FL.Height - top));
        // The three planes' strips are decoded side by side, a batch of rows at a time.
        std::vector<uint8_t> in[3];
        std::unique_ptr<TStripDecoder> decoders[3];
        for (int32_t c = 0; c < 3; ++c) {
            // Strip s of plane c: with 4 strips a plane, green's second strip is index 5.
            const size_t i = size_t(s + c * perPlane);
            if (!ReadBlock(offsets[i], i < counts.size() ? counts[i] : 0, in[c]))
                return Fail();
            // The vector holds the block plus padding, so the coded length is its size less the
            // padding.
            const int64_t inCount = int64_t(in[c].size()) - StripPadding;
            if (FL.FillOrder == 2)
                ReverseBitsInPlace(in[c].data(), inCount);
            decoders[c] = std::make_unique<TStripDecoder>(FL.Compression, FP.TiffLzwDecompress, in[c].data(), inCount);
            if (!decoders[c]->Supported())
                return Fail();
        }
        // One plane's row is Width bytes at 8 bits.
        const int32_t batch = RowsPerBatch(FL.Width, rows);
        std::vector<uint8_t> planes[3];
        for (int32_t r = 0; r < rows; r += batch) {
            const int32_t n = std::min(batch, rows - r);
            for (int32_t c = 0; c < 3; ++c) {
                planes[c].resize(size_t(int64_t(n) * FL.Width));
                if (decoders[c]->Next(planes[c].data(), int64_t(n) * FL.Width) < int64_t(n) * FL.Width)
                    return Fail();
                // Each plane row is undone as one sample a pixel.
                if (PredictorApplies(FL))
                    for (int32_t i = 0; i < n; ++i)
                        UndoPredictor(planes[c].data() + int64_t(i) * FL.Width, FL.Width, 1, 8, FL.Big);
            }
            for (int32_t i = 0; i < n; ++i) {
                uint8_t* d = FB.ScanLine(top + r + i);
                const int64_t at = int64_t(i) * FL.Width;
                for (int32_t x = 0; x < FL.Width; ++x, d += 3)
                    PutBgr(d, planes[0][size_t(at + x)], planes[1][size_t(at + x)], planes[2][size_t(at + x)]);
                if (!RowDone())
                    return false;
            }
        }
    }
    return true;
}

// Tiles are decoded into their own rows and copied clipped into the bitmap.
bool TTiffReader::ReadTiles()
{
    // -1 when a tile tag is absent, which the check below refuses.
    const int64_t tw = FD.Int(tagTileWidth, -1), th = FD.Int(tagTileLength, -1);
    // Tile sides must be positive and within the pixel limits; separate planes are not read as
    // tiles.
    if (tw <= 0 || th <= 0 || tw > MaxPixelSide || th > MaxPixelSide || FL.Planar != 1 || !PixelBufferSizeOk(tw, th))
        return Fail();
    const std::vector<uint32_t> offsets = FD.Array(tagTileOffsets);
    const std::vector<uint32_t> counts = FD.Array(tagTileByteCounts);
    const int64_t across = (FL.Width + tw - 1) / tw, down = (FL.Height + th - 1) / th;
    const int64_t tiles = std::min(across * down, BlocksListed(offsets, counts, tagTileByteCounts));
    if (FD.Bad())
        return Fail();
    const bool bilevel = FL.Conversion == cvBilevel;
    // Rows are tile-wide here, replacing the picture-wide value ReadTags set.
    FL.RowBytes = (int64_t(FL.Spp) * tw * FL.Bps + 7) / 8;
    // Only the part of a tile inside the picture is decoded and kept: tiles far larger
    // than a small picture cost no more than the picture.
    const int64_t keptW = std::min<int64_t>(tw, FL.Width), keptH = std::min<int64_t>(th, FL.Height);
    // Bilevel rows stay packed; others take 3 bytes a pixel.
    const int64_t outRow = bilevel ? (keptW + 7) / 8 : keptW * 3;
    std::vector<uint8_t> rows(size_t(outRow * keptH + 8));
    const double factor = FProgress.Factor;
    // Each band of tiles advances the counter once per picture row per tile across, so the step
    // shrinks by the tile count across: Height 100 and 4 tiles across give 0.25 a row, 100 at the
    // end.
    FProgress.Factor = factor / double(across); // every tile row advances the counter
    for (int64_t t = 0; t < tiles; ++t) {
        // Tiles run left to right, then down: with Width 1000 and 256-wide tiles, across is 4,
        // tile 5 starts at x 256 in the second band, and the last column is 232 wide.
        const int64_t x0 = (t % across) * tw, y0 = (t / across) * th;
        const int64_t w = std::min<int64_t>(tw, FL.Width - x0), h = std::min<int64_t>(th, FL.Height - y0);
        if (!ReadBlockRows(offsets[size_t(t)], t < int64_t(counts.size()) ? counts[size_t(t)] : 0, int32_t(h),
                           int32_t(tw), int32_t(w), TPoint{int32_t(x0), int32_t(y0)},
                           [&](int32_t r) { return rows.data() + r * outRow; }))
            return false;
        for (int64_t r = 0; r < h; ++r) {
            uint8_t* d = FB.ScanLine(int32_t(y0 + r));
            if (bilevel)
                CopyBitRun(d, rows.data() + r * outRow, x0, w, 0);
            else
                std::memcpy(d + x0 * 3, rows.data() + r * outRow, size_t(w * 3));
        }
    }
    FProgress.Factor = factor;
    // A shortfall in the tile lists fails after the listed tiles are read.
    return tiles == across * down || Fail();
}

// Old-style JPEG: the interchange stream is read whole by the JPEG reader.
bool TTiffReader::ReadOldJpeg()
{
    // The interchange offset; -1 when absent or unreadable.
    const int64_t offset = FD.Int(tagJpegInterchange, -1);
    const int64_t left = FD.End() - (FD.Base() + offset);
    if (offset < 0 || left <= 0)
        return Fail();
    // Length defaults to the rest of the stream and never passes it.
    const int64_t length = std::min<int64_t>(FD.Int(tagJpegInterchangeLength, left), left);
    std::vector<uint8_t> data;
    if (length <= 0 || !ReadBlock(offset, length, data))
        return Fail();
    // Only the bytes read, not the padding.
    TReadOnlyMemoryStream mem(data.data(), length);
    // A separate parameter set keeps the JPEG reader's own values off the TIFF's.
    TIOParamsVals temp(nullptr);
    if (!ReadEmbeddedJpeg(mem, FB, temp, FProgress))
        return Fail();
    // The embedded reader drives the same progress record.
    return !FProgress.IsAborting();
}

// New-style JPEG: each strip or tile is a JPEG stream that may leave its tables to the
// JPEGTables tag; the two are joined (the tables' EOI and the strip's SOI dropped) and
// read by the JPEG reader, and its rows are copied clipped into the bitmap.
bool TTiffReader::ReadJpegBlock(int64_t Offset, int64_t Count, TPoint Origin)
{
    std::vector<uint8_t> strip;
    if (!ReadBlock(Offset, Count, strip))
        return Fail();
    // Padding dropped so that the tables join the strip's true last byte.
    strip.resize(strip.size() - size_t(StripPadding));
    std::vector<uint8_t> stream = FJpegTables;
    // Tables ending in EOI (FF D9) and a strip starting with SOI (FF D8) are joined: the tables
    // without their EOI, then the strip after its SOI. Otherwise the strip is read alone.
    if (stream.size() >= 4 && stream[stream.size() - 2] == 0xFF && stream[stream.size() - 1] == 0xD9 &&
        strip.size() >= 2 && strip[0] == 0xFF && strip[1] == 0xD8) {
        stream.resize(stream.size() - 2);
        stream.insert(stream.end(), strip.begin() + 2, strip.end());
    } else {
        stream = std::move(strip);
    }
    TReadOnlyMemoryStream mem(stream.data(), int64_t(stream.size()));
    TIOParamsVals temp(nullptr);
    TBitmap block;
    bool aborting = false;
    // The block gets its own progress record and aborting flag, so its reader leaves the picture's
    // counter and flag alone; an abort inside it still fails the block.
    TProgressRec progress;
    progress.Aborting = &aborting;
    if (!ReadEmbeddedJpeg(mem, block, temp, progress) || aborting || block.Width() < 1)
        return Fail();
    // The block may come back in another format; it is made 24-bit to match the picture's rows.
    if (block.PixelFormat() != pf24bit)
        block.SetPixelFormat(pf24bit);
    // Clipped to the picture's right edge; a negative width copies nothing.
    const int32_t w = std::min(block.Width(), FL.Width - Origin.X);
    for (int32_t r = 0; r < block.Height() && Origin.Y + r < FL.Height; ++r) {
        // Copied at the block's origin, three bytes a pixel.
        std::memcpy(FB.ScanLine(Origin.Y + r) + int64_t(Origin.X) * 3, block.ScanLine(r), size_t(std::max(w, 0)) * 3);
        if (!RowDone())
            return false;
    }
    return true;
}

bool TTiffReader::ReadJpegBlocks()
{
    // Only 8-bit grey or RGB, chunky.
    if (FL.Bps != 8 || (FL.Spp != 1 && FL.Spp != 3) || FL.Planar != 1)
        return Fail();
    if (const TEntry* e = FD.Find(tagJpegTables))
        FD.Bytes(*e, FJpegTables);
    PrepareBitmap(pf24bit);
    // Here only TileWidth selects tiling; strips are full-width blocks of RowsPerStrip rows.
    const bool tiled = FD.Has(tagTileWidth);
    const int64_t tw = tiled ? FD.Int(tagTileWidth, 0) : FL.Width;
    int64_t th = tiled ? FD.Int(tagTileLength, 0) : FD.Int(tagRowsPerStrip, FL.Height);
    if (!tiled && (th <= 0 || th > FL.Height))
        th = FL.Height;
    if (tw <= 0 || th <= 0 || tw > MaxPixelSide || th > MaxPixelSide)
        return Fail();
    const std::vector<uint32_t> offsets = FD.Array(tiled ? tagTileOffsets : tagStripOffsets);
    const std::vector<uint32_t> counts = FD.Array(tiled ? tagTileByteCounts : tagStripByteCounts);
    const int64_t across = (FL.Width + tw - 1) / tw, down = (FL.Height + th - 1) / th;
    const int64_t blocks =
        std::min(across * down, BlocksListed(offsets, counts, tiled ? tagTileByteCounts : tagStripByteCounts));
    if (FD.Bad())
        return Fail();
    for (int64_t b = 0; b < blocks; ++b)
        if (!ReadJpegBlock(offsets[size_t(b)], b < int64_t(counts.size()) ? counts[size_t(b)] : 0,
                           TPoint{int32_t((b % across) * tw), int32_t((b / across) * th)}))
            return false;
    return blocks == across * down || Fail();
}

void TTiffReader::ReadPixels()
{
    // Old-style JPEG comes first, before the size checks, since its reader sizes the bitmap
    // itself.
    if (FL.Compression == 6 && FD.Has(tagJpegInterchange)) {
        ReadOldJpeg();
        return;
    }
    if (FL.Width < 1 || FL.Height < 1 || !PixelBufferSizeOk(FL.Width, FL.Height)) {
        Fail();
        return;
    }
    // Counter times Factor reaches 100 at the last row.
    FProgress.Factor = 100.0 / FL.Height;
    FProgress.Counter = 0;
    if (FL.Compression == 7) {
        if (!ReadJpegBlocks() && FReused)
            ClearRowsFrom(0);
        return;
    }
    const bool known = FL.Compression == 1 || IsCcitt(FL.Compression) || FL.Compression == 5 || FL.Compression == 32773;
    // CCITT coding is accepted only for bilevel rows.
    if (!known || FL.Conversion == cvNone || (IsCcitt(FL.Compression) && FL.Conversion != cvBilevel)) {
        Fail();
        return;
    }
    PrepareBitmap(FL.Conversion == cvBilevel ? pf1bit : pf24bit);
    // Either tile tag selects tiles.
    const bool tiled = FD.Has(tagTileWidth) || FD.Has(tagTileLength);
    const bool ok = tiled ? ReadTiles() : FL.Planar == 2 ? ReadPlanarStrips() : ReadStrips();
    // Strips fill rows from the top; a reused bitmap loses its old rows below them.
    if (!ok && FReused)
        ClearRowsFrom(tiled ? 0 : FProgress.Counter);
}

// A bitmap of the same format and size from an earlier read is decoded into as it is:
// fresh pages cost as much as the fax decoder itself.
void TTiffReader::PrepareBitmap(TPixelFormat Format)
{
    // Kept as it is only when format and size both match.
    FReused = FB.PixelFormat() == Format && FB.Width() == FL.Width && FB.Height() == FL.Height;
    if (FReused)
        return;
    // Shrunk first, so the format change converts one pixel rather than the old picture, then
    // grown to the new size.
    FB.SetSize(1, 1);
    FB.SetPixelFormat(Format);
    FB.SetSize(FL.Width, FL.Height);
}

void TTiffReader::ClearRowsFrom(int32_t Row)
{
    // From Row, or 0 if negative, to the bottom, whole scan lines zeroed.
    for (int32_t y = std::max(Row, 0); y < FB.Height(); ++y)
        std::memset(FB.ScanLine(y), 0, size_t(FB.BytesPerScanLine()));
}

// Orientation 2..8, applied after reading.
void ApplyOrientation(TBitmap& B, int32_t Orientation)
{
    // The turned copy is put back into B.
    auto turn = [&](bool clockwise) {
        TBitmap turned;
        if (clockwise)
            Rotate90Right(B, turned);
        else
            Rotate90Left(B, turned);
        CopyBitmap(turned, B);
    };
    // TIFF orientation: 2 mirrors, 3 is a half turn by two flips, 4 flips vertically, 5 is a right
    // turn then a mirror, 6 a right turn, 7 a right turn then a vertical flip, 8 a left turn; 1
    // and any other value leave B alone.
    switch (Orientation) {
    case 2: IEFlip(B, fdHorizontal); break;
    case 3:
        IEFlip(B, fdHorizontal);
        IEFlip(B, fdVertical);
        break;
    case 4: IEFlip(B, fdVertical); break;
    case 5:
        turn(true);
        IEFlip(B, fdHorizontal);
        break;
    case 6: turn(true); break;
    case 7:
        turn(true);
        IEFlip(B, fdVertical);
        break;
    case 8: turn(false); break;
    default: break;
    }
}

int32_t CompressionToParams(int32_t Compression, int32_t T4Options)
{
    // TIFF compression codes to the parameters' numbering: Group 3 splits into 2 (one-dimensional)
    // and 3 (two-dimensional) by T4Options bit 0, PackBits is 8, and an unknown code is 9.
    switch (Compression) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (T4Options & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 32773: return 8;
    default: return 9;
    }
}

// Walks the directory chain (ending at 0, a repeat, an offset past the end, or 65536
// directories), loading the directory Index. Returns false when it was not found.
bool WalkDirectories(TDirectory& d, int64_t First, int32_t Index, int32_t& Count)
{
    // Offsets already seen end the walk, so a chain that loops back stops at its repeat.
    std::set<int64_t> visited;
    bool loaded = false;
    int64_t offset = First;
    Count = 0;
    while (offset != 0 && Count < MaxDirectories && visited.insert(offset).second) {
        uint8_t head[2];
        if (!d.ReadAt(offset, head, 2))
            break;
        // Only the entry count is read to find the next pointer; the entries themselves are loaded
        // just for the requested index.
        const int64_t n = d.U16(head);
        if (Count == Index)
            loaded = d.Load(offset);
        // Every directory reached is counted, those past the loaded one too, so the page count is
        // known.
        ++Count;
        uint8_t next[4];
        // The next-directory offset follows the entries: a directory at 8 with 10 entries has it
        // at 130.
        if (!d.ReadAt(offset + 2 + n * 12, next, 4))
            break;
        offset = d.U32(next);
    }
    return loaded;
}

void ReadColorMap(TDirectory& d, TLayout& l, TIOParamsVals& p)
{
    // Cleared first, so indexes past the file's entries give black.
    for (int32_t i = 0; i < 256; ++i)
        l.Map[i] = TRGB{};
    // 2^Bps entries for at most 8 bits; Bps 0 gives 1 entry, wider samples none.
    const int32_t entries = l.Bps <= 8 ? 1 << l.Bps : 0;
    const std::vector<uint32_t> map = d.Array(tagColorMap);
    // ColorMap holds three arrays of 16-bit values, all reds, then greens, then blues; the high
    // byte of each is kept. With 4 bits, 16 entries need 48 values: red i, green 16 + i, blue 32 +
    // i.
    if (entries && int64_t(map.size()) >= 3 * int64_t(entries)) {
        for (int32_t i = 0; i < entries; ++i)
            l.Map[i] = CreateRGB(uint8_t(map[size_t(i)] >> 8), uint8_t(map[size_t(entries + i)] >> 8),
                                 uint8_t(map[size_t(2 * entries + i)] >> 8));
        p.SetColorMap(l.Map, entries);
    } else if (entries > 1) {
        for (int32_t i = 0; i < entries; ++i) {
            const uint8_t v = uint8_t(i * 255 / (entries - 1));
            l.Map[i] = CreateRGB(v, v, v);
        }
    }
}

// The tags into Params and the layout; false when the file cannot be read further.
bool ReadTags(TDirectory& d, TIOParamsVals& p, TLayout& l)
{
    l.Width = int32_t(std::clamp<int64_t>(d.Int(tagImageWidth, 0), 0, INT32_MAX));
    l.Height = int32_t(std::clamp<int64_t>(d.Int(tagImageLength, 0), 0, INT32_MAX));
    // Samples per pixel clamped to 0..65535.
    l.Spp = int32_t(std::clamp<int64_t>(d.Int(tagSamplesPerPixel, 1), 0, 65535));
    l.Bps = 1;
    // All BitsPerSample values must be equal, else the picture is refused; a tag of unreadable
    // type leaves 1.
    if (d.Has(tagBitsPerSample)) {
        std::vector<uint32_t> bits = d.Array(tagBitsPerSample);
        if (!bits.empty())
            l.Bps = int32_t(std::min<uint32_t>(bits[0], 65535));
        for (uint32_t v : bits)
            if (int32_t(v) != l.Bps)
                return false;
    }
    l.Compression = int32_t(d.Int(tagCompression, 1));
    l.Photometric = int32_t(d.Int(tagPhotometric, 2));
    l.FillOrder = int32_t(d.Int(tagFillOrder, 1));
    l.Planar = int32_t(d.Int(tagPlanarConfig, 1));
    l.Predictor = int32_t(d.Int(tagPredictor, 1));
    l.T4Options = int32_t(d.Int(tagT4Options, 0));
    l.ExtraSamples = int32_t(d.Int(tagExtraSamples, 0));
    l.Big = d.Big();
    // compare gives 0 only when the first 15 characters equal the literal.
    l.Molli = d.Ascii(tagSoftware).compare(0, 15, "Look@Molli v1.1") == 0;
    // A 1-bit single-sample RGB claim, uncompressed or fax, is read as photometric 0.
    if (l.Spp == 1 && l.Bps == 1 && l.Photometric == 2 && l.Compression >= 1 && l.Compression <= 4)
        l.Photometric = 0;

    p.Width = l.Width;
    p.Height = l.Height;
    p.BitsPerSample = l.Bps;
    p.SamplesPerPixel = l.Spp;
    p.DpiX = SaneDpi(d.Value(tagXResolution, 0));
    p.DpiY = SaneDpi(d.Value(tagYResolution, 0));
    p.TiffCompression = CompressionToParams(l.Compression, l.T4Options);
    // CIELab (8) becomes 7 in the parameters; other values are clamped to 0..6.
    p.TiffPhotometInterpret = l.Photometric == 8 ? 7 : std::clamp(l.Photometric, 0, 6);
    p.TiffPlanarConf = l.Planar;
    p.TiffFillOrder = l.FillOrder;
    // The double is clamped before the conversion so that large positions fit the integer.
    p.TiffXPos = ClampInt(int64_t(std::clamp(d.Value(tagXPosition, 0), -2147483648.0, 2147483647.0)));
    p.TiffYPos = ClampInt(int64_t(std::clamp(d.Value(tagYPosition, 0), -2147483648.0, 2147483647.0)));
    p.TiffDocumentName = d.Ascii(tagDocumentName);
    p.TiffImageDescription = d.Ascii(tagImageDescription);
    p.TiffPageName = d.Ascii(tagPageName);
    // PageNumber holds the page and then the count.
    p.TiffPageNumber = ClampInt(d.Int(tagPageNumber, 0, 0));
    p.TiffPageCount = ClampInt(d.Int(tagPageNumber, 0, 1));
    p.TiffByteOrder = d.Big() ? 2 : 1;
    ReadColorMap(d, l, p);
    ReadMoreTiffTags(d, l.Bps, p.TiffMore);
    ReadExifTags(d, p);
    // EXIF is metadata: a sub-directory that cannot be read is skipped, never a reason
    // to refuse the picture.
    if (d.Has(tagExifIfd)) {
        TDirectory exif(d.Stream(), d.Base(), d.Big());
        if (exif.Load(d.Int(tagExifIfd, -1)))
            ReadExifTags(exif, p);
    }
    l.Conversion = ChooseConversion(l);
    if (l.Conversion != cvNone)
        l.RowBytes = l.Planar == 2 ? int64_t(l.Width) * l.Bps / 8 : (int64_t(l.Spp) * l.Width * l.Bps + 7) / 8;
    // Any value found outside the stream refuses the picture.
    return !d.Bad();
}

} // namespace

void ReadTiff(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly, TProgressRec& Progress,
              const TTiffReadOptions& Options)
{
    const int64_t start = Stream.Position();
    uint8_t head[8];
    // The header: byte order II or MM, then at byte 4 the first directory's offset in that order.
    if (Stream.Read(head, 8) != 8 || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        Progress.SetAborting();
        return;
    }
    // With tobStreamStart offsets count from 0; otherwise from where the header starts.
    TDirectory dir(Stream, Options.Offsets == tobStreamStart ? 0 : start, head[0] == 'M');
    int32_t count = 0;
    const bool found = WalkDirectories(dir, dir.U32(head + 4), Params.TiffImageIndex, count);
    // Set even when the requested page was not found.
    Params.TiffImageCount = count;
    TLayout layout;
    if (!found || !ReadTags(dir, Params, layout)) {
        Progress.SetAborting();
        return;
    }
    // Parameters only: no pixels, no orientation.
    if (ParamsOnly)
        return;
    TTiffReader reader(Stream, Bitmap, Params, Progress, dir, layout, Options.Mask);
    reader.ReadPixels();
    // Orientation is applied only to a picture read without abort.
    if (!Progress.IsAborting())
        ApplyOrientation(Bitmap, int32_t(dir.Int(tagOrientation, 1)));
}

// ---- PackBits and plain CMYK --------------------------------------------------------

void PackBitsEncodeRow(const uint8_t* Row, int64_t Count, std::vector<uint8_t>& Out)
{
    // Bytes waiting for a literal run; flush writes a count of length - 1 and then the bytes.
    std::vector<uint8_t> literal;
    auto flush = [&] {
        if (literal.empty())
            return;
        Out.push_back(uint8_t(literal.size() - 1));
        Out.insert(Out.end(), literal.begin(), literal.end());
        literal.clear();
    };
    int64_t i = 0;
    while (i < Count) {
        int64_t run = 1;
        // A run is at most 128 bytes.
        while (i + run < Count && run < 128 && Row[i + run] == Row[i])
            ++run;
        // Four or more equal bytes become a repeat, count 1 - run, so 4 gives -3 (FD), then the
        // byte: 41 41 41 41 42 encodes as FD 41 00 42.
        if (run >= 4) {
            flush();
            Out.push_back(uint8_t(1 - run));
            Out.push_back(Row[i]);
            i += run;
            continue;
        }
        for (int64_t k = 0; k < run; ++k) {
            literal.push_back(Row[i + k]);
            // Literals are flushed at 128, the longest a count byte can describe.
            if (literal.size() == 128)
                flush();
        }
        i += run;
    }
    // An empty row writes nothing.
    flush();
}

// The cursor carries the input position and any unfinished literal or repeat between calls, so
// output can be asked for a piece at a time.
int64_t TPackBitsCursor::Decode(const uint8_t* Data, int64_t Count, uint8_t* Out, int64_t OutCount)
{
    int64_t out = 0;
    for (;;) {
        // The rest of a run that the last piece ended inside.
        if (FLiteral > 0) {
            // A literal is bounded by both the input left and the room left.
            const int64_t len = std::min({FLiteral, Count - FIn, OutCount - out});
            std::memcpy(Out + out, Data + FIn, size_t(len));
            out += len;
            FIn += len;
            FLiteral -= len;
        }
        if (FRepeat > 0) {
            const int64_t len = std::min(FRepeat, OutCount - out);
            std::memset(Out + out, FValue, size_t(len));
            out += len;
            FRepeat -= len;
        }
        // Returns the bytes produced: OutCount when full, fewer when the input ran out.
        if (out >= OutCount || FIn >= Count)
            return out;
        // Count byte n: 0..127 copies n + 1 literal bytes, -1..-127 repeats the next byte 1 - n
        // times (FF 41 gives 41 41), and -128 does nothing.
        const int32_t n = int8_t(Data[FIn++]);
        if (n >= 0) {
            FLiteral = n + 1;
        } else if (n != -128) {
            // A repeat count with no value byte ends the input.
            if (FIn >= Count)
                return out;
            FValue = Data[FIn++];
            FRepeat = 1 - n;
        }
    }
}

int64_t PackBitsDecode(const uint8_t* Data, int64_t Count, uint8_t* Out, int64_t OutCount)
{
    // A fresh cursor: one whole buffer decoded at once.
    TPackBitsCursor cursor;
    return cursor.Decode(Data, Count, Out, OutCount);
}

void RgbToPlainCmyk(uint8_t R, uint8_t G, uint8_t B, uint8_t* Cmyk)
{
    // K is 255 minus the brightest channel and C, M, Y are measured against it: (200, 100, 0)
    // gives m 200, C 0, M 255 - 127 = 128, Y 255, K 55; black gives 255 on all four, the divisor
    // being 1.
    const int32_t m = std::max({R, G, B});
    const int32_t div = m ? m : 1;
    Cmyk[0] = uint8_t(255 - R * 255 / div);
    Cmyk[1] = uint8_t(255 - G * 255 / div);
    Cmyk[2] = uint8_t(255 - B * 255 / div);
    Cmyk[3] = uint8_t(255 - m);
}

TRGB PlainCmykToRgb(const uint8_t* Cmyk)
{
    // The inverse: (0, 128, 255, 55) gives k 200, R 200, G 200 * 127 / 255 = 99, B 0, so integer
    // division loses a step on the way back.
    const int32_t k = 255 - Cmyk[3];
    return CreateRGB(uint8_t(k * (255 - Cmyk[0]) / 255), uint8_t(k * (255 - Cmyk[1]) / 255),
                     uint8_t(k * (255 - Cmyk[2]) / 255));
}

// ---- Writer -----------------------------------------------------------------------

namespace {

struct TOutEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    uint32_t Value; // the value itself (SHORTs left-justified) or its offset
};

class TTiffWriter {
public:
    TTiffWriter(TStream& S, TIOParamsVals& P, TProgressRec& Pr, int64_t Base)
        : FS(S), FP(P), FProgress(Pr), FStart(S.Position()), FBase(Base)
    {
    }
    void Write(TBitmap& Bitmap);

private:
    bool Put(const void* Data, int64_t Count)
    {
        // A short write sets aborting; a count of 0 writes nothing.
        if (Count > 0 && FS.Write(Data, Count) != Count) {
            FProgress.SetAborting();
            return false;
        }
        return true;
    }
    // Offsets relative to FBase, cut to the 32 bits the format stores.
    uint32_t Here() { return uint32_t(FS.Position() - FBase); }
    void Add(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value)
    {
        FEntries.push_back({Tag, Type, Count, Value});
    }
    void AddShort(uint16_t Tag, uint16_t V) { Add(Tag, ttShort, 1, V); }
    void AddLong(uint16_t Tag, uint32_t V) { Add(Tag, ttLong, 1, V); }
    void AddString(uint16_t Tag, const std::string& S)
    {
        // Empty strings are left out.
        if (S.empty())
            return;
        const uint32_t at = Here();
        // The string and its NUL are written at once; when they fit in four bytes the entry holds
        // them and the written copy goes unused.
        Put(S.c_str(), int64_t(S.size()) + 1);
        Add(Tag, ttAscii, uint32_t(S.size() + 1), S.size() + 1 <= 4 ? Inline(S) : at);
    }
    static uint32_t Inline(const std::string& S)
    {
        uint8_t b[4] = {};
        // Copies the NUL too, at most 4 bytes, read little-endian so that written out
        // little-endian the bytes land in order.
        std::memcpy(b, S.c_str(), S.size() + 1);
        return GetU32LE(b);
    }
    void AddRational(uint16_t Tag, uint32_t Num, uint32_t Den)
    {
        // Numerator and denominator go to the stream now; the entry keeps their offset.
        const uint32_t at = Here();
        uint8_t b[8];
        PutU32LE(b, Num);
        PutU32LE(b + 4, Den);
        Put(b, 8);
        Add(Tag, ttRational, 1, at);
    }
    void WriteRows(TBitmap& Source, bool OneBit);
    void WriteDirectory();

    TStream& FS;
    TIOParamsVals& FP;
    TProgressRec& FProgress;
    int64_t FStart; // where the header goes
    int64_t FBase;  // what offsets count from
    std::vector<TOutEntry> FEntries;
    // FT4 of -1 means no T4Options tag; 0 or 1 is its value.
    int32_t FCompression = 1, FPhotometric = 2, FSpp = 3, FBps = 8, FPredictor = 1, FT4 = -1;
    TRGB FPalette[256];
    // Built only for palette output.
    std::unique_ptr<TIEQuantizer> FQuantizer;
    TIETiffLzwCompressProc FLzw = nullptr;
};

void TTiffWriter::WriteRows(TBitmap& Source, bool OneBit)
{
    const int32_t w = Source.Width(), h = Source.Height();
    // Progress is reported before each row as y times 100 / h.
    FProgress.Factor = 100.0 / h;
    std::vector<uint8_t> out;
    intptr_t lzw = 0;
    std::unique_ptr<TCcittEncoder> fax;
    // A fax encoder for 1-bit rows with codes 2, 3 or 4; FT4 1 chooses two-dimensional Group 3.
    if (OneBit && IsCcitt(FCompression))
        fax = std::make_unique<TCcittEncoder>(FCompression == 2   ? ccModifiedHuffman
                                              : FCompression == 4 ? ccGroup4
                                              : FT4 == 1          ? ccGroup3TwoD
                                                                  : ccGroup3OneD,
                                              w);
    const int32_t samples = FPhotometric == 3 ? 1 : FPhotometric == 5 ? 4 : 3;
    // Output row bytes, rounded up: 10 pixels of 4-bit indexes give 5.
    const int64_t rowBytes = OneBit ? (int64_t(w) + 7) / 8 : (int64_t(w) * FBps * samples + 7) / 8;
    // A byte a sample even for packed palette rows, plus slack.
    std::vector<uint8_t> row(size_t(OneBit ? rowBytes + 4 : int64_t(w) * samples + 4));
    for (int32_t y = 0; y < h; ++y) {
        if (FProgress.OnProgress)
            FProgress.OnProgress(FProgress.Sender, int32_t(y * FProgress.Factor));
        const uint8_t* s = Source.ScanLine(y);
        if (OneBit) {
            std::memcpy(row.data(), s, size_t(rowBytes));
        } else if (FPhotometric == 3) {
            // Zeroed because narrow indexes are ORed in.
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < w; ++x, s += 3) {
                // Bitmap pixels are B, G, R; the quantizer takes R, G, B.
                const uint8_t index = uint8_t(FQuantizer->QuantizerColorIndex(CreateRGB(s[2], s[1], s[0])));
                if (FBps == 8)
                    row[size_t(x)] = index;
                else {
                    const int64_t bit = int64_t(x) * FBps;
                    // Indexes packed most significant first: with 4 bits pixel 1 sits at bit 4,
                    // shift 8 - 4 - 4 = 0, the low nibble of byte 0.
                    row[size_t(bit >> 3)] |= uint8_t(index << (8 - FBps - (bit & 7)));
                }
            }
        } else {
            uint8_t* d = row.data();
            for (int32_t x = 0; x < w; ++x, s += 3) {
                if (FPhotometric == 5) {
                    RgbToPlainCmyk(s[2], s[1], s[0], d);
                    d += 4;
                } else if (FPhotometric == 8) {
                    const TCIELab lab = IERGB2Lab(CreateRGB(s[2], s[1], s[0]));
                    *d++ = uint8_t(std::clamp(lab.L * 255.0 / 100.0 + 0.5, 0.0, 255.0));
                    *d++ = uint8_t(int8_t(std::lround(std::clamp(lab.a, -128.0, 127.0))));
                    *d++ = uint8_t(int8_t(std::lround(std::clamp(lab.b, -128.0, 127.0))));
                } else {
                    *d++ = s[2];
                    *d++ = s[1];
                    *d++ = s[0];
                }
            }
            // Runs from the end back so each byte subtracts the still-unchanged byte three before
            // it: 10 then 20 leaves 10 and 10. Only the first pixel keeps its values.
            if (FPredictor == 2)
                for (int64_t i = int64_t(w) * 3 - 1; i >= 3; --i)
                    row[size_t(i)] = uint8_t(row[size_t(i)] - row[size_t(i - 3)]);
        }
        out.clear();
        bool ok = true;
        // Each path fills out except LZW, whose procedure writes to the stream itself.
        if (fax) {
            fax->EncodeRow(row.data());
            fax->TakeBytes(out);
        } else if (FCompression == 5) {
            // The state in lzw carries the coder from row to row.
            ok = FLzw(row.data(), rowBytes, FS, lzw);
        } else if (FCompression == 32773) {
            PackBitsEncodeRow(row.data(), rowBytes, out);
        } else {
            out.assign(row.begin(), row.begin() + rowBytes);
        }
        if (!ok)
            FProgress.SetAborting();
        else
            Put(out.data(), int64_t(out.size()));
        if (FProgress.IsAborting())
            break;
    }
    // The end-of-image calls run after an abort too.
    out.clear();
    if (fax) {
        // Finish ends the fax data, and its last bytes are written.
        fax->Finish();
        fax->TakeBytes(out);
        Put(out.data(), int64_t(out.size()));
    }
    // A last LZW call with no data ends the coding.
    if (FCompression == 5 && !FLzw(nullptr, 0, FS, lzw))
        FProgress.SetAborting();
}

void TTiffWriter::WriteDirectory()
{
    // Entries sorted by tag, ascending as TIFF requires, while their values were written in the
    // order the tags were added.
    std::stable_sort(FEntries.begin(), FEntries.end(),
                     [](const TOutEntry& a, const TOutEntry& b) { return a.Tag < b.Tag; });
    // A pad byte puts the directory on an even offset.
    if (Here() & 1) {
        const uint8_t zero = 0;
        if (!Put(&zero, 1))
            return;
    }
    const uint32_t ifd = Here();
    const int64_t end = FS.Position();
    // Little-endian header, magic 42, then the directory offset, written over the place-holder at
    // FStart before the stream returns to the end.
    uint8_t head[8] = {'I', 'I', 42, 0};
    PutU32LE(head + 4, ifd);
    FS.Seek(FStart, soBeginning);
    if (!Put(head, 8))
        return;
    FS.Seek(end, soBeginning);
    // Zero-filled, so the next-directory offset is 0: one directory.
    std::vector<uint8_t> d(2 + FEntries.size() * 12 + 4, 0);
    PutU16LE(d.data(), uint16_t(FEntries.size()));
    for (size_t i = 0; i < FEntries.size(); ++i) {
        uint8_t* e = d.data() + 2 + i * 12;
        const TOutEntry& o = FEntries[i];
        PutU16LE(e, o.Tag);
        PutU16LE(e + 2, o.Type);
        PutU32LE(e + 4, o.Count);
        // A single SHORT goes in the field's first two bytes; two SHORTs, as in PageNumber, are
        // the 32-bit value written little-endian, the first in the low half.
        if (o.Type == ttShort && o.Count == 1)
            PutU16LE(e + 8, uint16_t(o.Value));
        else
            PutU32LE(e + 8, o.Value);
    }
    Put(d.data(), int64_t(d.size()));
}

void TTiffWriter::Write(TBitmap& Bitmap)
{
    TIOParamsVals& p = FP;
    // 1 sample of 1 bit writes a bilevel file; every other choice starts from a 24-bit bitmap.
    const bool oneBit = p.SamplesPerPixel == 1 && p.BitsPerSample == 1;
    TBitmap converted;
    TBitmap* source = &Bitmap;
    // At 1 bit a picture of two colours keeps them apart, the darker as 0 (black), as
    // the other writers' two-colour conversion gives them; any other is dithered.
    TIEPreparedPicture bilevel;
    if (oneBit && Bitmap.PixelFormat() != pf1bit) {
        bilevel = IEPrepare1Bit(Bitmap, FProgress);
        source = bilevel.Owned.get();
    } else if (!oneBit && Bitmap.PixelFormat() != pf24bit) {
        CopyBitmapTo24Bit(Bitmap, converted, nullptr);
        source = &converted;
    }
    const int32_t w = source->Width(), h = source->Height();
    // An empty picture aborts before anything is written.
    if (w < 1 || h < 1) {
        FProgress.SetAborting();
        return;
    }
    // Choices from the parameters.
    if (oneBit) {
        FSpp = 1;
        FBps = 1;
        FPhotometric = 1; // rows as they stand: a set bit is white
    } else if (p.SamplesPerPixel == 1 && p.BitsPerSample >= 2 && p.BitsPerSample <= 8) {
        FSpp = 1;
        FBps = p.BitsPerSample;
        FPhotometric = 3;
        p.TiffPhotometInterpret = 3;
        // Palette output keeps LZW or PackBits; other compression choices become none.
        if (p.TiffCompression != 5 && p.TiffCompression != 8)
            p.TiffCompression = 0;
        for (TRGB& c : FPalette)
            c = TRGB{};
        // A palette of 2^Bps entries chosen from the picture; pixels are matched to it in
        // WriteRows.
        FQuantizer =
            TIEQuantizer::CreateQuantizer(*source, std::span<TRGB>(FPalette, size_t(1) << FBps), 1 << FBps, -1);
    } else {
        // Any width but 8 bits becomes 8-bit RGB.
        if (p.BitsPerSample != 8) {
            p.BitsPerSample = 8;
            p.SamplesPerPixel = 3;
            p.TiffPhotometInterpret = 2;
        }
        const int32_t ph = p.TiffPhotometInterpret;
        // The parameters use 5 for CMYK and 7 for CIELab, the file 5 and 8; anything else is RGB.
        FPhotometric = ph == 5 ? 5 : ph == 7 ? 8 : 2;
        FSpp = FPhotometric == 5 ? 4 : 3;
    }
    // The numbering of CompressionToParams, reversed: fax codes 1 to 4 apply only to 1-bit output
    // and become none otherwise; 2 and 3 are Group 3 with FT4 0 or 1.
    switch (p.TiffCompression) {
    case 1: FCompression = oneBit ? 2 : 1; break;
    case 2:
    case 3:
        FCompression = oneBit ? 3 : 1;
        FT4 = oneBit ? (p.TiffCompression == 3 ? 1 : 0) : -1;
        break;
    case 4: FCompression = oneBit ? 4 : 1; break;
    case 5: FCompression = 5; break;
    case 8: FCompression = 32773; break;
    default: FCompression = 1; break;
    }
    if (FCompression == 5) {
        FLzw = p.TiffLzwCompress ? p.TiffLzwCompress : IEGlobalTiffLzwCompress;
        if (!FLzw)
            FCompression = 1; // no coder: written uncompressed, predictor 1
        else if (!oneBit && FPhotometric == 2)
            FPredictor = 2;
    }

    // Header place-holder, then the values that do not fit in an entry.
    const uint8_t placeHolder[8] = {};
    if (!Put(placeHolder, 8))
        return;
    AddLong(tagImageWidth, uint32_t(w));
    AddLong(tagImageLength, uint32_t(h));
    // Three or four SHORTs do not fit in an entry and are written now, the entry keeping their
    // offset.
    if (FSpp > 2) {
        const uint32_t at = Here();
        uint8_t bits[8];
        for (int32_t i = 0; i < FSpp; ++i)
            PutU16LE(bits + 2 * i, uint16_t(FBps));
        Put(bits, 2 * FSpp);
        Add(tagBitsPerSample, ttShort, uint32_t(FSpp), at);
    } else {
        AddShort(tagBitsPerSample, uint16_t(FBps));
    }
    AddShort(tagCompression, uint16_t(FCompression));
    AddShort(tagPhotometric, uint16_t(FPhotometric));
    AddString(tagDocumentName, p.TiffDocumentName);
    AddString(tagImageDescription, p.TiffImageDescription);
    // Rows start here as one strip; its length is the position difference after WriteRows.
    const uint32_t strip = Here();
    const int64_t stripStart = FS.Position();
    WriteRows(*source, oneBit);
    if (FProgress.IsAborting())
        return; // the place-holder stays and no directory is written
    AddLong(tagStripOffsets, strip);
    AddShort(tagSamplesPerPixel, uint16_t(FSpp));
    AddLong(tagRowsPerStrip, uint32_t(h));
    AddLong(tagStripByteCounts, uint32_t(FS.Position() - stripStart));
    // Resolution as dots over 1; a negative value writes 0.
    AddRational(tagXResolution, uint32_t(std::max(p.DpiX, 0)), 1);
    AddRational(tagYResolution, uint32_t(std::max(p.DpiY, 0)), 1);
    AddString(tagPageName, p.TiffPageName);
    // Position stored over a denominator of 10000.
    AddRational(tagXPosition, uint32_t(std::max(p.TiffXPos, 0)) * 10000u, 10000);
    AddRational(tagYPosition, uint32_t(std::max(p.TiffYPos, 0)) * 10000u, 10000);
    // Unit 2 is inches.
    AddShort(tagResolutionUnit, 2);
    // Page number in the low 16 bits, count in the high, matching the little-endian layout of two
    // SHORTs.
    if (p.TiffPageNumber != 0 || p.TiffPageCount != 0)
        Add(tagPageNumber, ttShort, 2,
            uint32_t(uint16_t(p.TiffPageNumber)) | (uint32_t(uint16_t(p.TiffPageCount)) << 16));
    if (FT4 >= 0)
        AddLong(tagT4Options, uint32_t(FT4));
    if (FPredictor == 2)
        AddShort(tagPredictor, 2);
    if (FPhotometric == 3) {
        const int32_t n = 1 << FBps;
        std::vector<uint8_t> map(size_t(6 * n));
        for (int32_t i = 0; i < n; ++i) {
            // Palette bytes scaled to 16 bits by 256, so 255 becomes 65280; reds, greens and blues
            // are written as three arrays of n.
            PutU16LE(map.data() + 2 * i, uint16_t(FPalette[i].r * 256));
            PutU16LE(map.data() + 2 * (n + i), uint16_t(FPalette[i].g * 256));
            PutU16LE(map.data() + 2 * (2 * n + i), uint16_t(FPalette[i].b * 256));
        }
        const uint32_t at = Here();
        Put(map.data(), int64_t(map.size()));
        Add(tagColorMap, ttShort, uint32_t(3 * n), at);
    }
    // The directory is written only when nothing has aborted.
    if (!FProgress.IsAborting())
        WriteDirectory();
}

} // namespace

void WriteTiff(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, TTiffOffsetBase Offsets)
{
    // tobStreamStart counts offsets from 0; otherwise from the current position, where the header
    // goes.
    TTiffWriter writer(Stream, Params, Progress, Offsets == tobStreamStart ? 0 : Stream.Position());
    writer.Write(Bitmap);
}

void LoadTiffFromStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                        TProgressRec& Progress)
{
    TTiffReadOptions options;
    if (Params.Owner) {
        // Offset base and mask come from the owning component when there is one.
        options.Offsets = Params.Owner->StreamHeaders() ? tobStreamStart : tobFileStart;
        options.Mask = Params.Owner->Mask();
        // Emptied so that the component can tell a mask this file filled from an old one.
        if (options.Mask && !ParamsOnly)
            options.Mask->FreeBits();
    }
    ReadTiff(Stream, Bitmap, Params, ParamsOnly, Progress, options);
}

void SaveTiffToStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    // The same offset rule as loading.
    WriteTiff(Stream, Bitmap, Params, Progress,
              Params.Owner && Params.Owner->StreamHeaders() ? tobStreamStart : tobFileStart);
}

} // namespace kv
