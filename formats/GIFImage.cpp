// GIFImage: the block model. Each item reads and writes exactly its own block; what the
// reader can live with is reported as a warning, what it cannot raises GIFException.
#include "formats/GIFImage.h"

#include <algorithm>
#include <cstring>

namespace kv::GIFImage {

// SaveToStream writes the three bytes of the entry its version selects, and it throws for
// gvUnknown before it gets this far.
const char* const GIFVersions[3] = {"", "87a", "89a"};

namespace {

// The three bytes that can begin a top-level block: an extension, an image descriptor, or the end
// of the data.
constexpr uint8_t bsExtensionIntroducer = 0x21; // '!'
constexpr uint8_t bsImageSeparator = 0x2C;      // ','
constexpr uint8_t bsTrailer = 0x3B;             // ';'

// Shared so that every reader reports the same wording for the same trouble.
constexpr const char* sPrematureEnd = "Premature end of data";
constexpr const char* sInvalidColor = "Invalid color index";

// Every fixed-size read of the model goes through here.
void ReadExact(TStream& Stream, void* Buffer, int64_t Count)
{
    // Any short read throws, so no caller ever goes on with a half-filled buffer.
    if (Stream.Read(Buffer, Count) != Count)
        throw GIFException(sPrematureEnd);
}

// Throws at the end of the stream. TryReadByte below returns false there instead, for readers that
// treat the end as a normal place to stop.
uint8_t ReadByte(TStream& Stream)
{
    uint8_t b;
    ReadExact(Stream, &b, 1);
    return b;
}

bool TryReadByte(TStream& Stream, uint8_t& b) { return Stream.Read(&b, 1) == 1; }

void WriteByte(TStream& Stream, uint8_t b) { Stream.WriteBuffer(&b, 1); }

// Data sub-blocks: a length byte and that many bytes, up to a zero length. The bytes go
// into strings of up to 255 (what one sub-block holds, so that they are written back as
// they came when the blocks were full): a string per sub-block would cost some 70 bytes
// of list for each, tens of times the file for one-byte sub-blocks.
void ReadSubBlocksAsStrings(TStream& Stream, TStringList& Text)
{
    // Clear first, so the list holds only this block's text.
    Text.Clear();
    std::string line;
    for (;;) {
        uint8_t n = ReadByte(Stream);
        if (n == 0)
            break;
        const size_t at = line.size();
        line.resize(at + n);
        ReadExact(Stream, line.data() + at, n);
        // The buffer is under 255 bytes before each sub-block and a sub-block adds at most 255, so
        // one flush per pass is enough. Example: sub-blocks of 200 and 100 bytes give 300 bytes;
        // 255 are flushed, and the 45 left go out after the terminator.
        if (line.size() >= 255) {
            Text.Add(line.substr(0, 255));
            line.erase(0, 255);
        }
    }
    // The tail is under 255 bytes. A block with no sub-blocks adds no string at all.
    if (!line.empty())
        Text.Add(line);
}

void WriteStringsAsSubBlocks(TStream& Stream, TStringList& Text)
{
    // Each string is cut into 255-byte sub-blocks; a 300-byte string becomes 255 + 45. Empty
    // strings write nothing. The terminator is always written, so an empty list gives a lone zero
    // byte.
    for (int32_t i = 0; i < Text.Count(); ++i) {
        const std::string& s = Text[i];
        for (size_t p = 0; p < s.size(); p += 255) {
            size_t n = std::min<size_t>(255, s.size() - p);
            WriteByte(Stream, uint8_t(n));
            Stream.WriteBuffer(s.data() + p, int64_t(n));
        }
    }
    WriteByte(Stream, 0);
}

void SkipSubBlocks(TStream& Stream)
{
    // Reaching the end before the terminator just stops. A length that runs past the end throws
    // instead, and lengths that fit are seeked over without reading.
    for (;;) {
        uint8_t n;
        if (!TryReadByte(Stream, n) || n == 0)
            return;
        if (Stream.Remaining() < n)
            throw GIFException(sPrematureEnd);
        Stream.Seek(n, soCurrent);
    }
}

} // namespace

TGIFSettings& GIFSettings()
{
    // Built on the first call and shared by every caller after that.
    static TGIFSettings settings;
    return settings;
}

// ---------------------------------------------------------------------------------------
// TGIFItem

void TGIFItem::Warning(TGIFSeverity Severity, const std::string& Message)
{
    // An item with no owning image drops its warnings.
    if (FImage)
        FImage->Warning(this, Severity, Message);
}

void TGIFItem::SaveToFile(const std::string& FileName)
{
    // The callback always reports a complete write; a failure in SaveToStream leaves the lambda as
    // an exception.
    SaveFileSafely(FileName, [this](TStream& Stream) {
        SaveToStream(Stream);
        return TWriteOutcome::Complete;
    });
}

void TGIFItem::LoadFromFile(const std::string& FileName)
{
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------
// TGIFColorMap

void TGIFColorMap::SetCount(int32_t Value)
{
    // Examples: 1 to 16 colours give 16; 17 gives 32; 40 gives 64; 250 and 256 both give 256.
    FCount = Value;
    // Capacity as the table would grow it: 16, then multiples of 32, never above 256.
    FCapacity = Value == 0 ? 0 : Value <= 16 ? 16 : std::min(256, (Value + 31) / 32 * 32);
}

int32_t TGIFColorMap::Add(TGIFColor Color)
{
    // The colour goes in at the end as three bytes (red, green, blue). The table no longer counts
    // as sorted by use, because the new entry was not placed by how often it is used.
    if (FCount >= MaxColors)
        throw GIFException("Color table overflow");
    int32_t index = FCount;
    FData[size_t(index) * 3] = Color.Red;
    FData[size_t(index) * 3 + 1] = Color.Green;
    FData[size_t(index) * 3 + 2] = Color.Blue;
    SetCount(FCount + 1);
    FOptimized = false;
    Changed();
    return index;
}

int32_t TGIFColorMap::AddUnique(TGIFColor Color)
{
    // Returns an existing index when the colour is already there, so repeated calls do not grow
    // the table.
    int32_t index = IndexOf(Color);
    return index >= 0 ? index : Add(Color);
}

int32_t TGIFColorMap::IndexOf(TGIFColor Color) const
{
    auto matches = [&](int32_t i) {
        return FData[size_t(i) * 3] == Color.Red && FData[size_t(i) * 3 + 1] == Color.Green &&
               FData[size_t(i) * 3 + 2] == Color.Blue;
    };
    // A sorted table has its most used colours first.
    if (FOptimized) {
        // When a colour is listed twice, a sorted table returns the first copy and an unsorted one
        // the last copy. Absent colours give -1.
        for (int32_t i = 0; i < FCount; ++i)
            if (matches(i))
                return i;
    } else {
        for (int32_t i = FCount - 1; i >= 0; --i)
            if (matches(i))
                return i;
    }
    return -1;
}

void TGIFColorMap::Delete(int32_t Index)
{
    // Later entries move down one place; deleting the last entry moves zero bytes. Pixels that
    // used the later indices are not remapped here.
    if (Index < 0 || Index >= FCount)
        throw GIFException(sInvalidColor);
    std::memmove(&FData[size_t(Index) * 3], &FData[size_t(Index + 1) * 3], size_t(FCount - Index - 1) * 3);
    SetCount(FCount - 1);
    FOptimized = false;
    Changed();
}

void TGIFColorMap::Clear()
{
    // All 256 entries are zeroed, not only the counted ones.
    FData.fill(0);
    SetCount(0);
    FOptimized = false;
    Changed();
}

TGIFColor TGIFColorMap::Colors(int32_t Index)
{
    // An out-of-range index warns and falls back to entry 0. Only an empty table, which has no
    // entry 0, throws.
    if (Index < 0 || Index >= FCount) {
        Warning(1, sInvalidColor);
        if (FCount == 0)
            throw GIFException("Color table is empty");
        Index = 0;
    }
    return TGIFColor{FData[size_t(Index) * 3], FData[size_t(Index) * 3 + 1], FData[size_t(Index) * 3 + 2]};
}

void TGIFColorMap::SetColors(int32_t Index, TGIFColor Color)
{
    // An out-of-range index warns and changes nothing.
    if (Index < 0 || Index >= FCount) {
        Warning(1, sInvalidColor);
        return;
    }
    FData[size_t(Index) * 3] = Color.Red;
    FData[size_t(Index) * 3 + 1] = Color.Green;
    FData[size_t(Index) * 3 + 2] = Color.Blue;
    Changed();
}

void TGIFColorMap::ImportRGB(const uint32_t* RGBQuads, int32_t Count)
{
    Clear();
    // A negative Count gives an empty table. Each value is read as 0x00RRGGBB, so 0x00FF8000 gives
    // red 255, green 128, blue 0.
    Count = std::clamp(Count, 0, MaxColors);
    for (int32_t i = 0; i < Count; ++i)
        Add(TGIFColor{uint8_t(RGBQuads[i] >> 16), uint8_t(RGBQuads[i] >> 8), uint8_t(RGBQuads[i])});
}

void TGIFColorMap::ImportPalette(const TGIFPalette& Palette)
{
    Clear();
    // Entries beyond MaxColors are dropped instead of overflowing Add.
    int32_t n = std::min<int32_t>(int32_t(Palette.size()), MaxColors);
    for (int32_t i = 0; i < n; ++i)
        Add(TGIFColor{Palette[size_t(i)].Red, Palette[size_t(i)].Green, Palette[size_t(i)].Blue});
}

TGIFPalette TGIFColorMap::ExportPalette() const
{
    // One entry per counted colour; an empty table gives an empty palette.
    TGIFPalette pal(static_cast<size_t>(FCount));
    for (int32_t i = 0; i < FCount; ++i)
        pal[size_t(i)] = TGIFPaletteEntry{FData[size_t(i) * 3], FData[size_t(i) * 3 + 1], FData[size_t(i) * 3 + 2], 4};
    return pal;
}

int32_t TGIFColorMap::BitsPerPixel() const
{
    // An empty table gives 0 bits. Otherwise the result is the smallest n of at least 1 with 2^n
    // >= count: 1 or 2 colours give 1, 3 gives 2, 17 gives 5, 256 gives 8.
    if (FCount == 0)
        return 0;
    int32_t n = 1;
    while ((1 << n) < FCount)
        ++n;
    return n;
}

void TGIFColorMap::Optimize()
{
    // Tables of zero or one colour have nothing to reorder.
    if (FCount <= 1)
        return;
    // Pairs of (use count, old index). BuildHistogram adds the pixel counts from the pictures that
    // use this table.
    std::vector<std::pair<uint32_t, int32_t>> histogram(static_cast<size_t>(FCount));
    for (int32_t i = 0; i < FCount; ++i)
        histogram[size_t(i)] = {0, i};
    BuildHistogram(histogram);
    // Ties keep their old order so that an already sorted table stays as it is.
    std::stable_sort(histogram.begin(), histogram.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // When the sort moved no colour, the method returns without remapping and without setting the
    // sorted flag.
    bool changed = false;
    for (int32_t i = 0; i < FCount; ++i)
        changed = changed || histogram[size_t(i)].second != i;
    if (!changed)
        return;
    // The map starts as the identity, so pixel values at or beyond FCount keep their value.
    std::array<uint8_t, 256> map{};
    for (int32_t i = 0; i < 256; ++i)
        map[size_t(i)] = uint8_t(i);
    // The entries are overwritten in place, so they are copied from a snapshot. Example: counts
    // old0=5, old1=9, old2=9 sort to old1, old2, old0, giving map[1]=0, map[2]=1, map[0]=2.
    std::array<uint8_t, 256 * 3> old = FData;
    for (int32_t newIndex = 0; newIndex < FCount; ++newIndex) {
        int32_t oldIndex = histogram[size_t(newIndex)].second;
        map[size_t(oldIndex)] = uint8_t(newIndex);
        std::memcpy(&FData[size_t(newIndex) * 3], &old[size_t(oldIndex) * 3], 3);
    }
    // The pixels and transparent indices are rewritten so that each picture still shows the same
    // colours.
    MapImages(map);
    FOptimized = true;
    Changed();
}

void TGIFColorMap::Assign(TPersistent* Source)
{
    if (auto* src = dynamic_cast<TGIFColorMap*>(Source)) {
        // All 256 entries and the sorted flag are copied. A source that is not a colour map goes
        // to the base class.
        FData = src->FData;
        SetCount(src->FCount);
        FOptimized = src->FOptimized;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

void TGIFColorMap::LoadFromStream(TStream& Stream, int32_t Count)
{
    // The count is set only after the read succeeds, so a short read leaves an empty table.
    Clear();
    ReadExact(Stream, FData.data(), int64_t(Count) * 3);
    SetCount(Count);
}

void TGIFColorMap::SaveToStream(TStream& Stream) const
{
    // An empty table writes nothing. Otherwise the table is padded with black to a power of two: 5
    // colours give 3 bits, that is 8 entries, so 3 zero entries follow.
    if (FCount == 0)
        return;
    Stream.WriteBuffer(FData.data(), int64_t(FCount) * 3);
    static const uint8_t zeros[256 * 3] = {};
    int32_t padded = (1 << BitsPerPixel()) - FCount;
    if (padded > 0)
        Stream.WriteBuffer(zeros, int64_t(padded) * 3);
}

namespace {
void CountPixels(TGIFSubImage& sub, std::vector<std::pair<uint32_t, int32_t>>& histogram)
{
    // Pixel values at or beyond the table size are not counted.
    for (uint8_t index : sub.Data())
        if (index < histogram.size())
            ++histogram[index].first;
}

void RemapPixels(TGIFSubImage& sub, const std::array<uint8_t, 256>& map)
{
    for (uint8_t& index : sub.Data())
        index = map[index];
    // The transparent index follows its colour. FreeRender drops the cached rendering, which was
    // built from the old indices.
    if (auto* gce = sub.GraphicControlExtension())
        gce->SetTransparentColorIndex(map[gce->TransparentColorIndex()]);
    sub.FreeRender();
}
} // namespace

void TGIFGlobalColorMap::Warning(TGIFSeverity Severity, const std::string& Message)
{
    // The global table reports through the header item.
    FHeaderItem->Warning(Severity, Message);
}

void TGIFGlobalColorMap::BuildHistogram(std::vector<std::pair<uint32_t, int32_t>>& Histogram)
{
    TGIFImage* image = FHeaderItem->Image();
    // Only sub-images whose active table is this one are counted, that is, those with no local
    // colours. With no image, nothing is counted.
    for (int32_t i = 0; image && i < image->Images().Count(); ++i)
        if (&image->Images()[i]->ActiveColorMap() == this)
            CountPixels(*image->Images()[i], Histogram);
}

void TGIFGlobalColorMap::MapImages(const std::array<uint8_t, 256>& Map)
{
    TGIFImage* image = FHeaderItem->Image();
    for (int32_t i = 0; image && i < image->Images().Count(); ++i)
        if (&image->Images()[i]->ActiveColorMap() == this)
            RemapPixels(*image->Images()[i], Map);
}

void TGIFLocalColorMap::Warning(TGIFSeverity Severity, const std::string& Message)
{
    FSubImage->Warning(Severity, Message);
}

void TGIFLocalColorMap::BuildHistogram(std::vector<std::pair<uint32_t, int32_t>>& Histogram)
{
    // A local table serves only its own sub-image.
    CountPixels(*FSubImage, Histogram);
}

void TGIFLocalColorMap::MapImages(const std::array<uint8_t, 256>& Map) { RemapPixels(*FSubImage, Map); }

// ---------------------------------------------------------------------------------------
// TGIFHeader

TGIFHeader::TGIFHeader(TGIFImage* AImage) : TGIFItem(AImage), FColorMap(this) {}

// The 89a version is needed as soon as the sort flag or an aspect ratio is present.
TGIFVersion TGIFHeader::Version() const { return (FColorMap.Optimized() || FAspectRatio != 0) ? gv89a : gv87a; }

void TGIFHeader::Clear()
{
    FColorMap.Clear();
    FWidth = FHeight = 0;
    // Width and height are reset as well, not only the colour table.
    FPacked = FBackgroundColorIndex = FAspectRatio = 0;
}

void TGIFHeader::Assign(TPersistent* Source)
{
    // The packed byte is copied too, but SaveToStream rebuilds it with Prepare before writing.
    if (auto* src = dynamic_cast<TGIFHeader*>(Source)) {
        FWidth = src->FWidth;
        FHeight = src->FHeight;
        FPacked = src->FPacked;
        FBackgroundColorIndex = src->FBackgroundColorIndex;
        FAspectRatio = src->FAspectRatio;
        FColorMap.Assign(&src->FColorMap);
        return;
    }
    TGIFItem::Assign(Source);
}

void TGIFHeader::Prepare()
{
    // Bit 7 marks a global table and bit 3 the sort flag. A header with no colours leaves bit 7
    // clear, so SaveToStream writes no table.
    uint8_t packed = 0;
    if (FColorMap.Count() > 0)
        packed = FColorMap.Optimized() ? 0x88 : 0x80;
    // The image-wide depth covers every table of the picture, so it can exceed this table's own
    // depth. Without an image, the table's own depth is used, at least 1.
    int32_t bpp = FImage ? FImage->BitsPerPixel() : std::max(1, FColorMap.BitsPerPixel());
    int32_t resolution = bpp - 1;
    // Resolution goes in bits 4-6 and the size in bits 0-2. Example: bpp 8 with an unsorted table
    // gives 0x80 | 0x70 | 0x07 = 0xF7.
    packed = uint8_t(packed | ((resolution << 4) & 0x70) | ((bpp - 1) & 7));
    FPacked = packed;
}

void TGIFHeader::LoadFromStream(TStream& Stream)
{
    int64_t start = Stream.Position();
    uint8_t sig[6];
    ReadExact(Stream, sig, 6);
    auto isGIF = [&] {
        // Only the first three letters are checked, in either case; the three version bytes are
        // read but not compared.
        return std::toupper(sig[0]) == 'G' && std::toupper(sig[1]) == 'I' && std::toupper(sig[2]) == 'F';
    };
    if (!isGIF()) {
        // Some writers put a 4-byte prefix before the signature.
        Stream.Seek(start + 4, soBeginning);
        // The retry reads six bytes starting four bytes past the first try, from the same starting
        // point.
        if (Stream.Read(sig, 6) != 6 || !isGIF())
            throw GIFException("Invalid GIF signature");
    }
    // Logical Screen Descriptor: Width u16, Height u16, Packed, BackgroundColorIndex, AspectRatio.
    uint8_t lsd[7];
    static_assert(sizeof(lsd) == 7);
    ReadExact(Stream, lsd, 7);
    FWidth = GetU16LE(lsd);
    FHeight = GetU16LE(lsd + 2);
    FPacked = lsd[4];
    FBackgroundColorIndex = lsd[5];
    // Example of the bound below: with 1,000 bytes left, the screen may hold at most 1,000 * 4 *
    // 4096 = 16,384,000 pixels. Width and height are 16-bit, so their product cannot overflow the
    // 64-bit sum.
    FAspectRatio = lsd[6];
    // Every render allocates the whole screen: one that frames filling the rest of the
    // stream could not cover (the bound each frame meets) is refused, not left to cost
    // a gigabyte per paste of a few bytes.
    if (int64_t(FWidth) * FHeight > std::max<int64_t>(0, Stream.Remaining()) * 4 * 4096)
        throw GIFException("Invalid GIF data");
    if (FPacked & 0x80) {
        // The size field n gives 2^(n+1) entries: 0 gives 2, 7 gives 256. For the global table,
        // the sort flag sits in bit 3.
        int32_t count = 1 << ((FPacked & 7) + 1);
        if (count < 2 || count > 256)
            throw GIFException("Invalid number of colors specified in Screen Descriptor");
        FColorMap.LoadFromStream(Stream, count);
        FColorMap.SetOptimized((FPacked & 0x08) != 0);
    } else
        FColorMap.Clear();
}

void TGIFHeader::SaveToStream(TStream& Stream)
{
    // The image's version wins over the header's own, because a single sub-image can require 89a.
    TGIFVersion version = FImage ? FImage->Version() : Version();
    if (version == gvUnknown)
        throw GIFException("Unsupported GIF version");
    // FPacked is rebuilt from the current table before anything is written, so the stored flags
    // always match what follows.
    Prepare();
    Stream.WriteBuffer("GIF", 3);
    Stream.WriteBuffer(GIFVersions[version], 3);
    uint8_t lsd[7];
    PutU16LE(lsd, FWidth);
    PutU16LE(lsd + 2, FHeight);
    lsd[4] = FPacked;
    lsd[5] = FBackgroundColorIndex;
    lsd[6] = FAspectRatio;
    Stream.WriteBuffer(lsd, 7);
    if (FPacked & 0x80) {
        FColorMap.SaveToStream(Stream);
        // The size field counts the widest table of the picture; a frame's local table
        // can be wider than this one, and a reader takes as many entries as the field says.
        const int32_t written = 1 << FColorMap.BitsPerPixel();
        // Example: a global table of 4 colours writes 4 entries, and an image depth of 8 states
        // 256, so 252 zero entries are added.
        const int32_t stated = 1 << ((FPacked & 7) + 1);
        static const uint8_t zeros[256 * 3] = {};
        if (stated > written)
            Stream.WriteBuffer(zeros, int64_t(stated - written) * 3);
    }
}

// ---------------------------------------------------------------------------------------
// Extensions

namespace {

// A class that answers with itself ends the descent in FindExtension.
const TGIFExtensionClass* SameClass(const TGIFExtensionClass* Self, TStream&) { return Self; }

// Looks at the block size and the identifier to pick the application class.
const TGIFExtensionClass* FindApplicationSubClass(const TGIFExtensionClass* Self, TStream& Stream)
{
    // The stream stands just after the label. FindExtension seeks back after each call, so the
    // position this leaves only matters on the paths that do not return.
    int64_t start = Stream.Position();
    uint8_t size;
    if (!TryReadByte(Stream, size))
        return Self;
    // A 10-byte block is always read as unknown application data. If fewer than 10 bytes follow,
    // nullptr is returned, and the list reader then throws "Unknown extension type".
    if (size == 10) {
        uint8_t skip[10];
        if (Stream.Read(skip, 10) != 10)
            return nullptr;
        return &TGIFUnknownAppExtension::Class;
    }
    if (size == 11) {
        TGIFApplicationRec ident;
        if (Stream.Read(ident.data(), 11) == 11) {
            // An identifier nobody registered still gets a class that keeps its data, so the data
            // is not skipped.
            const TGIFExtensionClass* cls = FindAppExtensionClass(ident);
            return cls ? cls : &TGIFUnknownAppExtension::Class;
        }
    } else if (size > 11) {
        // Read by its real length and kept as opaque sub-blocks.
        return &TGIFUnknownAppExtension::Class;
    }
    // A size under 10, or a short identifier read, rewinds and keeps the class. The plain
    // application class then throws on a size under 10 when it loads.
    Stream.Seek(start, soBeginning);
    return Self;
}

// The factory stored in each class record.
template <class T> std::unique_ptr<TGIFExtension> Make(TGIFSubImage* SubImage) { return std::make_unique<T>(SubImage); }

// Lookups search both lists from the back, so later registrations override earlier ones.
struct TRegistries {
    std::vector<const TGIFExtensionClass*> Extensions;
    std::vector<std::pair<TGIFApplicationRec, const TGIFExtensionClass*>> AppExtensions;
};

TGIFApplicationRec Ident(const char* s)
{
    // Exactly 11 bytes are copied; every caller passes an 11-character literal.
    TGIFApplicationRec r{};
    std::memcpy(r.data(), s, 11);
    return r;
}

// Created on first use, lives until the program ends.
TRegistries& Registries()
{
    // Built once by the lambda, the first time any lookup or registration runs. Both identifiers
    // lead to the loop class.
    static TRegistries r = [] {
        TRegistries init;
        init.Extensions = {&TGIFTextExtension::Class, &TGIFGraphicControlExtension::Class, &TGIFCommentExtension::Class,
                           &TGIFApplicationExtension::Class};
        init.AppExtensions = {{Ident("NETSCAPE2.0"), &TGIFAppExtNSLoop::Class},
                              {Ident("ANIMEXTS1.0"), &TGIFAppExtNSLoop::Class}};
        return init;
    }();
    return r;
}

} // namespace

// Each record holds a name, a label byte, a factory and a sub-class finder. The three application
// classes share label 0xFF and the same finder.
const TGIFExtensionClass TGIFGraphicControlExtension::Class{"TGIFGraphicControlExtension", 0xF9,
                                                            &Make<TGIFGraphicControlExtension>, &SameClass};
const TGIFExtensionClass TGIFTextExtension::Class{"TGIFTextExtension", 0x01, &Make<TGIFTextExtension>, &SameClass};
const TGIFExtensionClass TGIFCommentExtension::Class{"TGIFCommentExtension", 0xFE, &Make<TGIFCommentExtension>,
                                                     &SameClass};
const TGIFExtensionClass TGIFApplicationExtension::Class{"TGIFApplicationExtension", 0xFF,
                                                         &Make<TGIFApplicationExtension>, &FindApplicationSubClass};
const TGIFExtensionClass TGIFUnknownAppExtension::Class{"TGIFUnknownAppExtension", 0xFF, &Make<TGIFUnknownAppExtension>,
                                                        &FindApplicationSubClass};
const TGIFExtensionClass TGIFAppExtNSLoop::Class{"TGIFAppExtNSLoop", 0xFF, &Make<TGIFAppExtNSLoop>,
                                                 &FindApplicationSubClass};

const TGIFExtensionClass* FindExtensionClass(uint8_t Label)
{
    auto& list = Registries().Extensions;
    // Searching from the back lets a class registered later for a label replace a built-in one.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->Label == Label)
            return *it;
    return nullptr;
}

const TGIFExtensionClass* FindAppExtensionClass(const TGIFApplicationRec& AIdent)
{
    auto& list = Registries().AppExtensions;
    // As above: the latest registration for an identifier wins.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->first == AIdent)
            return it->second;
    return nullptr;
}

// No duplicate check: a second class for a label hides the first instead of being refused.
void RegisterExtensionClass(const TGIFExtensionClass* Class) { Registries().Extensions.push_back(Class); }

void RegisterAppExtensionClass(const TGIFApplicationRec& AIdent, const TGIFExtensionClass* Class)
{
    Registries().AppExtensions.emplace_back(AIdent, Class);
}

const TGIFExtensionClass* FindExtension(TStream& Stream)
{
    // Expects the stream at the label byte, just after the introducer, and leaves it there again.
    int64_t start = Stream.Position();
    uint8_t label;
    const TGIFExtensionClass* cls = nullptr;
    if (TryReadByte(Stream, label)) {
        cls = FindExtensionClass(label);
        int64_t afterLabel = Stream.Position();
        // Descend until a class answers for itself; a cycle cannot last longer than the
        // number of classes there are.
        for (int guard = 0; cls && guard < 64; ++guard) {
            const TGIFExtensionClass* answer = cls->FindSubExtension(cls, Stream);
            // Each finder reads ahead, so every step starts again from just after the label.
            Stream.Seek(afterLabel, soBeginning);
            if (answer == cls)
                break;
            cls = answer;
        }
    }
    Stream.Seek(start, soBeginning);
    return cls;
}

// With no sub-image there is no image either, and warnings are dropped.
TGIFExtension::TGIFExtension(TGIFSubImage* ASubImage)
    : TGIFItem(ASubImage ? ASubImage->Image() : nullptr), FSubImage(ASubImage)
{
}

void TGIFExtension::SaveToStream(TStream& Stream)
{
    // Subclasses write their bodies after these two bytes.
    WriteByte(Stream, bsExtensionIntroducer);
    WriteByte(Stream, ExtensionType());
}

void TGIFExtension::LoadFromStream(TStream& Stream)
{
    if (ReadByte(Stream) != bsExtensionIntroducer)
        throw GIFException("Invalid extension introducer");
    // A label that differs means the class that was chosen does not match this block.
    if (ReadByte(Stream) != ExtensionType())
        throw GIFException("Internal error: Extension Instance does not match Extension Label");
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* ASubImage) : TGIFExtension(ASubImage)
{
    // Only the first graphic control extension of a sub-image becomes the linked one. Any later
    // one stays in the list without the link.
    if (FSubImage && !FSubImage->GraphicControlExtension())
        FSubImage->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    // The link is cleared only while it still points here, so destroying an unlinked duplicate
    // leaves the real link in place.
    if (FSubImage && FSubImage->GraphicControlExtension() == this)
        FSubImage->SetGraphicControlExtension(nullptr);
}

void TGIFGraphicControlExtension::SetTransparent(bool Value)
{
    // Bit 0 is the transparency flag. The sub-image keeps its own copy, which is updated
    // alongside.
    FPacked = uint8_t(Value ? (FPacked | 0x01) : (FPacked & ~0x01));
    if (FSubImage)
        FSubImage->SetTransparentFlag(Value);
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(uint8_t Value)
{
    if (FSubImage) {
        TGIFColorMap& map = FSubImage->ActiveColorMap();
        // The index is checked against the table the sub-image actually uses. An empty table
        // accepts any value, while an out-of-range one warns and becomes 0.
        if (map.Count() > 0 && Value >= map.Count()) {
            Warning(1, sInvalidColor);
            Value = 0;
        }
    }
    FTransparentColorIndex = Value;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& Stream)
{
    TGIFExtension::SaveToStream(Stream);
    // BlockSize, Packed, Delay (LE), TransparentColorIndex, terminator.
    uint8_t rec[6] = {FBlockSize, FPacked, 0, 0, FTransparentColorIndex, FTerminator};
    static_assert(sizeof(rec) == 6);
    // The delay goes little-endian at offset 2. The block size and terminator are written as they
    // were read, not forced to fixed values.
    PutU16LE(rec + 2, FDelay);
    Stream.WriteBuffer(rec, 6);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    uint8_t rec[6] = {};
    // A short read only warns: bytes that were not read stay 0, and loading goes on.
    if (Stream.Read(rec, 6) != 6)
        Warning(1, sPrematureEnd);
    FBlockSize = rec[0];
    FPacked = rec[1];
    FDelay = GetU16LE(rec + 2);
    FTransparentColorIndex = rec[4];
    FTerminator = rec[5];
    // A set flag is passed on to the sub-image; a clear flag is not pushed here.
    if ((FPacked & 0x01) && FSubImage)
        FSubImage->SetTransparentFlag(true);
}

std::unique_ptr<TGIFExtension> TGIFGraphicControlExtension::Clone(TGIFSubImage* ASubImage) const
{
    // The constructor links the copy to ASubImage only when that sub-image has no link yet.
    auto copy = std::make_unique<TGIFGraphicControlExtension>(ASubImage);
    copy->FBlockSize = FBlockSize;
    copy->FPacked = FPacked;
    copy->FDelay = FDelay;
    copy->FTransparentColorIndex = FTransparentColorIndex;
    copy->FTerminator = FTerminator;
    // Transparency reaches the sub-image only when the copy became its linked extension.
    if (Transparent() && ASubImage && ASubImage->GraphicControlExtension() == copy.get())
        ASubImage->SetTransparentFlag(true);
    return copy;
}

void TGIFTextExtension::SaveToStream(TStream& Stream)
{
    TGIFExtension::SaveToStream(Stream);
    uint8_t rec[13];
    static_assert(sizeof(rec) == 13);
    rec[0] = BlockSize;
    PutU16LE(rec + 1, Left);
    PutU16LE(rec + 3, Top);
    PutU16LE(rec + 5, GridWidth);
    PutU16LE(rec + 7, GridHeight);
    rec[9] = CharWidth;
    rec[10] = CharHeight;
    rec[11] = ForegroundColorIndex;
    rec[12] = BackgroundColorIndex;
    Stream.WriteBuffer(rec, 13);
    WriteStringsAsSubBlocks(Stream, FText);
}

// Unlike the graphic control extension, a short record here throws.
void TGIFTextExtension::LoadFromStream(TStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    uint8_t rec[13];
    ReadExact(Stream, rec, 13);
    BlockSize = rec[0];
    Left = GetU16LE(rec + 1);
    Top = GetU16LE(rec + 3);
    GridWidth = GetU16LE(rec + 5);
    GridHeight = GetU16LE(rec + 7);
    CharWidth = rec[9];
    CharHeight = rec[10];
    ForegroundColorIndex = rec[11];
    BackgroundColorIndex = rec[12];
    ReadSubBlocksAsStrings(Stream, FText);
}

std::unique_ptr<TGIFExtension> TGIFTextExtension::Clone(TGIFSubImage* ASubImage) const
{
    auto copy = std::make_unique<TGIFTextExtension>(ASubImage);
    copy->BlockSize = BlockSize;
    copy->Left = Left;
    copy->Top = Top;
    copy->GridWidth = GridWidth;
    copy->GridHeight = GridHeight;
    copy->CharWidth = CharWidth;
    copy->CharHeight = CharHeight;
    copy->ForegroundColorIndex = ForegroundColorIndex;
    copy->BackgroundColorIndex = BackgroundColorIndex;
    // Assign takes a non-const pointer, hence the cast; the source list is only read.
    copy->FText.Assign(const_cast<TStringList*>(&FText));
    return copy;
}

void TGIFCommentExtension::SaveToStream(TStream& Stream)
{
    TGIFExtension::SaveToStream(Stream);
    WriteStringsAsSubBlocks(Stream, FText);
}

void TGIFCommentExtension::LoadFromStream(TStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    ReadSubBlocksAsStrings(Stream, FText);
}

std::unique_ptr<TGIFExtension> TGIFCommentExtension::Clone(TGIFSubImage* ASubImage) const
{
    auto copy = std::make_unique<TGIFCommentExtension>(ASubImage);
    copy->FText.Assign(const_cast<TStringList*>(&FText));
    return copy;
}

void TGIFApplicationExtension::SaveToStream(TStream& Stream)
{
    TGIFExtension::SaveToStream(Stream);
    // A size of 11 and the identifier are always written, whatever size was read.
    WriteByte(Stream, 11);
    Stream.WriteBuffer(FIdent.data(), 11);
    SaveData(Stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    // Example: a size of 14 reads 11 identifier bytes and skips 3. A size of 10 reads 10 bytes and
    // leaves the 11th at zero.
    uint8_t size = ReadByte(Stream);
    if (size < 10)
        throw GIFException("Unsupported Application Extension block size");
    FIdent.fill(0);
    ReadExact(Stream, FIdent.data(), std::min<int64_t>(size, 11));
    if (size > 11) {
        // The remaining bytes are checked before the seek, so a seek past the end is reported as
        // premature data.
        if (Stream.Remaining() < size - 11)
            throw GIFException(sPrematureEnd);
        Stream.Seek(size - 11, soCurrent);
    }
    LoadData(Stream);
}

// The plain class knows nothing of the data: it is skipped, and written back empty.
void TGIFApplicationExtension::SaveData(TStream& Stream) { WriteByte(Stream, 0); }
void TGIFApplicationExtension::LoadData(TStream& Stream) { SkipSubBlocks(Stream); }

// Only the identifier is copied, because the plain class keeps no data.
std::unique_ptr<TGIFExtension> TGIFApplicationExtension::Clone(TGIFSubImage* ASubImage) const
{
    auto copy = std::make_unique<TGIFApplicationExtension>(ASubImage);
    copy->FIdent = FIdent;
    return copy;
}

void TGIFUnknownAppExtension::SaveData(TStream& Stream)
{
    // Each sub-block is kept with its own length, so the data goes back out byte for byte.
    for (const TGIFBlock& block : FBlocks) {
        WriteByte(Stream, block.Size);
        Stream.WriteBuffer(block.Data.data(), block.Size);
    }
    WriteByte(Stream, 0);
}

void TGIFUnknownAppExtension::LoadData(TStream& Stream)
{
    FBlocks.clear();
    for (;;) {
        // A short read of the sub-blocks throws, leaving FBlocks holding the blocks read so far.
        uint8_t n = ReadByte(Stream);
        if (n == 0)
            break;
        TGIFBlock block;
        block.Size = n;
        block.Data.resize(n);
        ReadExact(Stream, block.Data.data(), n);
        FBlocks.push_back(std::move(block));
    }
}

std::unique_ptr<TGIFExtension> TGIFUnknownAppExtension::Clone(TGIFSubImage* ASubImage) const
{
    auto copy = std::make_unique<TGIFUnknownAppExtension>(ASubImage);
    copy->FIdent = FIdent;
    copy->FBlocks = FBlocks;
    return copy;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* ASubImage) : TGIFApplicationExtension(ASubImage)
{
    // A loaded extension takes its identifier from the stream afterwards, so "ANIMEXTS1.0"
    // survives a round trip.
    FIdent = GIFImage::Ident("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::SaveData(TStream& Stream)
{
    // Sub-block 1: the loop count; sub-block 2: the buffer size, only when given.
    uint8_t loops[4] = {3, 1, 0, 0};
    // Layout: length 3, id 1, then the loop count as u16.
    PutU16LE(loops + 2, FLoops);
    Stream.WriteBuffer(loops, 4);
    if (FBufferSize != 0) {
        // Layout: length 5, id 2, then the buffer size as u32.
        uint8_t buffer[6] = {5, 2, 0, 0, 0, 0};
        PutU32LE(buffer + 2, FBufferSize);
        Stream.WriteBuffer(buffer, 6);
    }
    WriteByte(Stream, 0);
}

void TGIFAppExtNSLoop::LoadData(TStream& Stream)
{
    for (;;) {
        uint8_t n = ReadByte(Stream);
        if (n == 0)
            break;
        // A length byte is at most 255, so the buffer always fits.
        uint8_t block[255];
        ReadExact(Stream, block, n);
        // The sub-block id sits in the low three bits of its first byte. A sub-block too short for
        // its field throws, and unknown ids are ignored.
        uint8_t id = block[0] & 7;
        if (id == 1) {
            if (n - 1 < 2)
                throw GIFException("Invalid GIF data");
            FLoops = GetU16LE(block + 1);
        } else if (id == 2) {
            if (n - 1 < 4)
                throw GIFException("Invalid GIF data");
            FBufferSize = GetU32LE(block + 1);
        }
    }
}

std::unique_ptr<TGIFExtension> TGIFAppExtNSLoop::Clone(TGIFSubImage* ASubImage) const
{
    auto copy = std::make_unique<TGIFAppExtNSLoop>(ASubImage);
    copy->FIdent = FIdent;
    copy->FLoops = FLoops;
    copy->FBufferSize = FBufferSize;
    return copy;
}

TGIFExtension* TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> Item)
{
    // The list takes ownership and returns a pointer that stays valid until the item is deleted.
    FItems.push_back(std::move(Item));
    return FItems.back().get();
}

void TGIFExtensionList::Delete(int32_t Index)
{
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    // Erasing destroys the extension; a graphic control extension clears its link as it goes.
    FItems.erase(FItems.begin() + Index);
}

void TGIFExtensionList::Remove(TGIFExtension* Item)
{
    // A pointer that is not in the list does nothing.
    for (int32_t i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].get() == Item) {
            Delete(i);
            return;
        }
}

void TGIFExtensionList::Clear() { FItems.clear(); }

void TGIFExtensionList::LoadFromStream(TStream& Stream, TGIFSubImage* Parent)
{
    uint8_t b;
    if (!TryReadByte(Stream, b))
        return;
    // Extensions are read until an image separator or the trailer. A stray byte warns and stops
    // the list.
    while (b != bsImageSeparator && b != bsTrailer) {
        if (b != bsExtensionIntroducer) {
            Parent->Warning(1, "Invalid extension introducer");
            break;
        }
        const TGIFExtensionClass* cls = FindExtension(Stream);
        if (!cls)
            throw GIFException("Unknown extension type");
        // The extension reads its own introducer and label, so step back over the introducer.
        Stream.Seek(-1, soCurrent);
        std::unique_ptr<TGIFExtension> ext = cls->Create(Parent);
        ext->LoadFromStream(Stream);
        Add(std::move(ext));
        // At the end of the stream, the return skips the step back below.
        if (!TryReadByte(Stream, b))
            return;
    }
    // The separator, the trailer or the stray byte is put back for the next reader. A stray byte
    // then makes the image list warn "Unknown GIF block type" and stop.
    Stream.Seek(-1, soCurrent);
}

void TGIFExtensionList::SaveToStream(TStream& Stream)
{
    for (auto& ext : FItems)
        ext->SaveToStream(Stream);
}

// ---------------------------------------------------------------------------------------
// TGIFSubImage

TGIFSubImage::TGIFSubImage(TGIFImage* AImage) : TGIFItem(AImage), FColorMap(this), FExtensions(this) {}

TGIFSubImage::~TGIFSubImage()
{
    // The graphic control extension clears its link back to us as it goes.
    FExtensions.Clear();
}

// Any extension at all, or a sorted local table, requires 89a.
TGIFVersion TGIFSubImage::Version() const { return (FColorMap.Optimized() || FExtensions.Count() > 0) ? gv89a : gv87a; }

void TGIFSubImage::Clear()
{
    // Extensions are cleared first so that the graphic control extension can still clear its own
    // link; FGCE is reset at the end as well.
    FExtensions.Clear();
    FColorMap.Clear();
    FData.clear();
    // Releases the pixel memory, not only the count.
    FData.shrink_to_fit();
    FreeRender();
    FLeft = FTop = FWidth = FHeight = 0;
    FPacked = 0;
    FTransparent = false;
    FGCE = nullptr;
}

void TGIFSubImage::SetSize(uint16_t AWidth, uint16_t AHeight)
{
    FWidth = AWidth;
    FHeight = AHeight;
    // Resizing discards the old pixels and fills the new ones with index 0.
    FData.assign(size_t(AWidth) * AHeight, 0);
    FreeRender();
}

TGIFColorMap& TGIFSubImage::ActiveColorMap()
{
    // The local table is used when it has colours or when there is no image; otherwise the global
    // table is.
    if (FColorMap.Count() > 0 || !FImage)
        return FColorMap;
    return FImage->GlobalColorMap();
}

int32_t TGIFSubImage::BitsPerPixel() { return ActiveColorMap().BitsPerPixel(); }

// Uses the depth of the active table, one less than its bits per pixel.
int32_t TGIFSubImage::ColorResolution() { return BitsPerPixel() - 1; }

void TGIFSubImage::LoadFromStream(TStream& Stream)
{
    Clear();
    FExtensions.LoadFromStream(Stream, this);
    uint8_t b;
    if (!TryReadByte(Stream, b))
        return;
    // The byte was only peeked at; it is put back for the descriptor read or for the list reader.
    Stream.Seek(-1, soCurrent);
    // An extension-only block before the trailer (or anything that is no image
    // descriptor) leaves the sub-image without picture.
    if (b != bsImageSeparator)
        return;
    // Image Descriptor: Separator, Left u16, Top u16, Width u16, Height u16, Packed.
    uint8_t desc[10];
    static_assert(sizeof(desc) == 10);
    ReadExact(Stream, desc, 10);
    FSeparator = desc[0];
    FLeft = GetU16LE(desc + 1);
    FTop = GetU16LE(desc + 3);
    FWidth = GetU16LE(desc + 5);
    FHeight = GetU16LE(desc + 7);
    FPacked = desc[9];
    // A zero width or height is replaced by the screen size, with a warning.
    if (FWidth == 0 || FHeight == 0) {
        FWidth = FImage ? uint16_t(FImage->Width()) : 0;
        FHeight = FImage ? uint16_t(FImage->Height()) : 0;
        Warning(1, "Image exceeds Logical Screen size");
    }
    if (FPacked & 0x80) {
        int32_t count = 1 << ((FPacked & 7) + 1);
        if (count < 2 || count > 256)
            throw GIFException("Invalid number of colors specified in Image Descriptor");
        FColorMap.LoadFromStream(Stream, count);
        // In the image descriptor the sort flag is bit 5, not bit 3 as in the screen descriptor.
        FColorMap.SetOptimized((FPacked & 0x20) != 0);
    }
    Decode(Stream);
}

void TGIFSubImage::Decode(TStream& Stream) { DecodeSubImage(*this, Stream); }

void TGIFSubImage::Encode(TStream& Stream)
{
    // A local table supplies its own depth and count. Otherwise the image-wide depth is used with
    // 2^bpp colours, or 8 bits (256 colours) with no image.
    int32_t bpp;
    int32_t colorCount;
    if (FColorMap.Count() > 0) {
        bpp = FColorMap.BitsPerPixel();
        colorCount = FColorMap.Count();
    } else {
        bpp = FImage ? FImage->BitsPerPixel() : 8;
        colorCount = 1 << bpp;
    }
    uint8_t compression = FImage ? FImage->Compression() : 0;
    EncodeImageData(Stream, bpp, colorCount, FData.data(), Interlaced(), FWidth, FHeight, compression);
}

void TGIFSubImage::SaveToStream(TStream& Stream)
{
    FExtensions.SaveToStream(Stream);
    // The extensions are always written, but a sub-image without pixels writes nothing more.
    if (FData.empty() || FWidth == 0 || FHeight == 0)
        return;
    // With a local table, the flags are rebuilt. Otherwise the table, sort and size bits are
    // cleared and the interlace bit (bit 6) and bits 3-4 are kept.
    if (FColorMap.Count() > 0)
        FPacked = uint8_t((FColorMap.Optimized() ? 0xA0 : 0x80) | ((FColorMap.BitsPerPixel() - 1) & 7));
    else
        FPacked &= 0x58;
    uint8_t desc[10];
    desc[0] = bsImageSeparator;
    PutU16LE(desc + 1, FLeft);
    PutU16LE(desc + 3, FTop);
    PutU16LE(desc + 5, FWidth);
    PutU16LE(desc + 7, FHeight);
    desc[9] = FPacked;
    Stream.WriteBuffer(desc, 10);
    // An empty local table writes nothing here.
    FColorMap.SaveToStream(Stream);
    Encode(Stream);
}

// ---------------------------------------------------------------------------------------
// Trailer and image list

void TGIFTrailer::SaveToStream(TStream& Stream) { WriteByte(Stream, bsTrailer); }

void TGIFTrailer::LoadFromStream(TStream& Stream)
{
    // The byte is read and consumed. The end of the stream passes silently, and any byte other
    // than the trailer warns.
    uint8_t b;
    if (TryReadByte(Stream, b) && b != bsTrailer)
        Warning(1, "Invalid Image trailer");
}

int32_t TGIFImageList::Add(std::unique_ptr<TGIFSubImage> Item)
{
    // Returns the index of the new item.
    FItems.push_back(std::move(Item));
    return Count() - 1;
}

void TGIFImageList::Delete(int32_t Index)
{
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    FItems.erase(FItems.begin() + Index);
}

void TGIFImageList::Clear() { FItems.clear(); }

void TGIFImageList::LoadFromStream(TStream& Stream, TGIFImage* Parent)
{
    for (;;) {
        uint8_t b;
        bool got;
        // Zero bytes between blocks are skipped.
        do
            got = TryReadByte(Stream, b);
        while (got && b == 0);
        if (!got)
            return; // no trailer: the trailer reader finds nothing and says nothing
        // The block byte is put back so that the sub-image reader, or the trailer reader, sees it
        // again.
        Stream.Seek(-1, soCurrent);
        if (b == bsTrailer)
            return;
        if (b != bsExtensionIntroducer && b != bsImageSeparator) {
            Parent->Warning(Parent, 1, "Unknown GIF block type");
            return;
        }
        auto sub = std::make_unique<TGIFSubImage>(Parent);
        sub->LoadFromStream(Stream);
        Add(std::move(sub));
        int64_t size = Stream.Size();
        // Example: at position 500 of a 2,000-byte stream the progress is 25.
        Parent->Progress(Parent, psRunning, size > 0 ? int32_t(Stream.Position() * 100 / size) : 0, "Loading...");
    }
}

void TGIFImageList::SaveToStream(TStream& Stream)
{
    for (int32_t i = 0; i < Count(); ++i) {
        FItems[size_t(i)]->SaveToStream(Stream);
        // Example: 4 images report 25, 50, 75 and 100. With no images the loop never runs, so
        // there is no division by zero.
        FImage->Progress(FImage, psRunning, (i + 1) * 100 / Count(), "Saving...");
    }
}

} // namespace kv::GIFImage

namespace kv::GIFImage {

void TGIFSubImage::Assign(TPersistent* Source)
{
    // Assigning to itself would clear the source first.
    if (Source == this)
        return;
    if (auto* src = dynamic_cast<TGIFSubImage*>(Source)) {
        // Clearing first drops this sub-image's extensions and its link to a graphic control
        // extension.
        Clear();
        FLeft = src->FLeft;
        FTop = src->FTop;
        FWidth = src->FWidth;
        FHeight = src->FHeight;
        FPacked = src->FPacked;
        FSeparator = src->FSeparator;
        FData = src->FData;
        FColorMap.Assign(&src->FColorMap);
        FNeedMask = src->FNeedMask;
        for (int32_t i = 0; i < src->FExtensions.Count(); ++i)
            FExtensions.Add(src->FExtensions.Extensions(i)->Clone(this));
        // Copied last, after the clones may already have set the flag.
        FTransparent = src->FTransparent;
        return;
    }
    // Sources that are not sub-images go to the general graphic assignment.
    AssignGraphic(Source);
}

} // namespace kv::GIFImage
