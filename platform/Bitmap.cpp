// The platform bitmap: storage in the Windows DIB layout, pixel-format conversion, its
// canvas, drawing itself, and the conversions to and from Qt images. The BMP codec is
// in BmpCodec.cpp.
#include "platform/CanvasSurface.h"
#include "platform/QtBridge.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kv {

std::vector<TPaletteEntry> HalftonePaletteEntries(); // Graphics.cpp
uint32_t NearestPaletteIndex(const std::vector<TPaletteEntry>& Entries, TColor Color);

// 15-bit and 16-bit pixels both take two bytes. Any format not listed, pfDevice among them, counts
// as 32 bits.
int32_t PixelFormatBits(TPixelFormat Format)
{
    switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

namespace {

bool IsPaletted(TPixelFormat Format) { return Format == pf1bit || Format == pf4bit || Format == pf8bit; }
// pfDevice and pf32bit both pass, which lets SetPixelFormat switch between them without
// converting.
bool Is32(TPixelFormat Format) { return PixelFormatBits(Format) == 32; }

// The palette a paletted bitmap is given when it has none: black then white for 1 bit, the
// halftone palette for 8 bits, and nothing for formats without a palette.
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat Format)
{
    switch (Format) {
    case pf1bit: return {{0, 0, 0, 0}, {255, 255, 255, 0}};
    case pf4bit: {
        // The sixteen VGA colours in their classic order.
        static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                           {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                           {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                           {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        std::vector<TPaletteEntry> e(16);
        for (int i = 0; i < 16; ++i)
            e[i] = {vga[i][0], vga[i][1], vga[i][2], 0};
        return e;
    }
    case pf8bit: return HalftonePaletteEntries();
    default: return {};
    }
}

// Widens a channel by repeating its top bits in the freed low bits, so the full range maps onto
// 0..255: for 31, 248 | 7 gives 255, and 0 stays 0.
inline uint8_t Expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
inline uint8_t Expand6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

// Index of pixel X in a paletted row.
inline uint32_t RowIndex(const uint8_t* Row, int Bits, int32_t X)
{
    switch (Bits) {
    // The leftmost pixel is in the most significant bit. For X = 10 that is byte 1, shifted right
    // by 5.
    case 1: return (Row[X >> 3] >> (7 - (X & 7))) & 1;
    // An even X sits in the high nibble and an odd X in the low one.
    case 4: return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15;
    default: return Row[X];
    }
}

inline void SetRowIndex(uint8_t* Row, int Bits, int32_t X, uint32_t Index)
{
    switch (Bits) {
    case 1: {
        // Only this pixel's bit is set or cleared; the other seven pixels in the byte keep theirs.
        uint8_t m = uint8_t(0x80 >> (X & 7));
        Row[X >> 3] = uint8_t(Index & 1 ? Row[X >> 3] | m : Row[X >> 3] & ~m);
        break;
    }
    case 4:
        // The other pixel sharing the byte keeps its nibble.
        if (X & 1)
            Row[X >> 1] = uint8_t((Row[X >> 1] & 0xF0) | (Index & 15));
        else
            Row[X >> 1] = uint8_t((Row[X >> 1] & 0x0F) | ((Index & 15) << 4));
        break;
    default: Row[X] = uint8_t(Index);
    }
}

// Pixel X of a row as 0xAARRGGBB (opaque unless the format has a fourth byte).
inline uint32_t ReadPixel(const TBitmap& B, const uint8_t* Row, int32_t X)
{
    switch (B.PixelFormat()) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
        uint32_t i = RowIndex(Row, B.BitsPerPixel(), X);
        const auto& pal = B.PaletteEntries();
        // An index past the palette's end reads as opaque black instead of reading outside the
        // entries.
        if (i >= pal.size())
            return 0xFF000000u;
        return 0xFF000000u | (uint32_t(pal[i].peRed) << 16) | (uint32_t(pal[i].peGreen) << 8) | pal[i].peBlue;
    }
    case pf15bit: {
        // The layout is 5-5-5 little-endian, and the top bit is ignored.
        uint32_t v = GetU16LE(Row + 2 * X);
        return 0xFF000000u | (uint32_t(Expand5((v >> 10) & 31)) << 16) | (uint32_t(Expand5((v >> 5) & 31)) << 8) |
               Expand5(v & 31);
    }
    case pf16bit: {
        // The layout is 5-6-5, so green gets six bits.
        uint32_t v = GetU16LE(Row + 2 * X);
        return 0xFF000000u | (uint32_t(Expand5((v >> 11) & 31)) << 16) | (uint32_t(Expand6((v >> 5) & 63)) << 8) |
               Expand5(v & 31);
    }
    case pf24bit: {
        // Bytes are stored blue, green, red.
        const uint8_t* p = Row + 3 * X;
        return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    // 32-bit pixels are returned as stored, alpha byte included, so they are not forced opaque.
    default: return GetU32LE(Row + 4 * X);
    }
}

// Writes 0xAARRGGBB into pixel X of a row; paletted formats take the nearest entry
// (Cache remembers the answers of one conversion).
inline void WritePixel(TBitmap& B, uint8_t* Row, int32_t X, uint32_t Pixel,
                       std::unordered_map<uint32_t, uint8_t>* Cache)
{
    uint32_t r = (Pixel >> 16) & 0xFF, g = (Pixel >> 8) & 0xFF, b = Pixel & 0xFF;
    switch (B.PixelFormat()) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
        uint32_t rgb = Pixel & 0xFFFFFF;
        uint32_t index;
        // Without a cache the iterator is default-made, and it is only compared after Cache has
        // been checked.
        auto it = Cache ? Cache->find(rgb) : decltype(Cache->end()){};
        if (Cache && it != Cache->end()) {
            index = it->second;
        } else {
            // On a cache miss the palette is searched, and the answer is remembered for the rest
            // of this conversion.
            index = NearestPaletteIndex(B.PaletteEntries(), RGB(uint8_t(r), uint8_t(g), uint8_t(b)));
            if (Cache)
                (*Cache)[rgb] = uint8_t(index);
        }
        SetRowIndex(Row, B.BitsPerPixel(), X, index);
        break;
    }
    // Each channel keeps only its top bits, so 255 becomes 31 and values 0 to 7 all become 0.
    case pf15bit: PutU16LE(Row + 2 * X, uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))); break;
    case pf16bit: PutU16LE(Row + 2 * X, uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))); break;
    case pf24bit:
        Row[3 * X] = uint8_t(b);
        Row[3 * X + 1] = uint8_t(g);
        Row[3 * X + 2] = uint8_t(r);
        break;
    // The whole word is stored, so a 32-bit target keeps the alpha it is given.
    default: PutU32LE(Row + 4 * X, Pixel);
    }
}

} // namespace

namespace {

// Paletted rows through a table of the words ReadPixel gives for each index.
void PalettedToPixels32(const TBitmap& Bitmap, uint32_t* Dest)
{
    // The table covers all 256 indices, so an index beyond the palette needs no bounds check and
    // maps to opaque black, just as ReadPixel does.
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    const int bits = Bitmap.BitsPerPixel();
    const auto& pal = Bitmap.PaletteEntries();
    uint32_t table[256];
    for (size_t i = 0; i < 256; ++i)
        table[i] = i < pal.size()
                       ? 0xFF000000u | (uint32_t(pal[i].peRed) << 16) | (uint32_t(pal[i].peGreen) << 8) | pal[i].peBlue
                       : 0xFF000000u;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        uint32_t* out = Dest + size_t(y) * size_t(w);
        // 8-bit rows index the table by byte directly, without going through RowIndex.
        if (bits == 8)
            for (int32_t x = 0; x < w; ++x)
                out[x] = table[row[x]];
        else
            for (int32_t x = 0; x < w; ++x)
                out[x] = table[RowIndex(row, bits, x)];
    }
}

} // namespace

// A bitmap that is not Empty loads into a fresh bitmap and is updated by Assign only after Load
// returns, so a throw leaves it as it was. Otherwise Load writes into it directly. On a throw its
// size, format and palette are put back over newly allocated pixels, and the exception carries on.
void LoadHeldOnce(TBitmap& Bitmap, const std::function<void(TBitmap&)>& Load)
{
    if (!Bitmap.Empty()) {
        TBitmap fresh;
        Load(fresh);
        Bitmap.Assign(&fresh);
        return;
    }
    const int32_t width = Bitmap.Width(), height = Bitmap.Height();
    const TPixelFormat format = Bitmap.PixelFormat();
    const std::vector<TPaletteEntry> palette = Bitmap.PaletteEntries();
    try {
        Load(Bitmap);
    } catch (...) {
        // Going through 0 by 0 makes the later SetSize reallocate, because SetSize does nothing
        // when the size is unchanged.
        Bitmap.SetSize(0, 0);
        Bitmap.SetPixelFormat(format);
        Bitmap.SetPaletteEntries(palette);
        Bitmap.SetSize(width, height);
        throw;
    }
}

// Dest must hold Width times Height words, top row first. ScanLine hides the bottom-up storage.
void BitmapToPixels32(const TBitmap& Bitmap, uint32_t* Dest)
{
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    const TPixelFormat format = Bitmap.PixelFormat();
    if (format == pf1bit || format == pf4bit || format == pf8bit) {
        PalettedToPixels32(Bitmap, Dest);
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = Bitmap.ScanLine(y);
        uint32_t* out = Dest + size_t(y) * size_t(w);
        // 32-bit rows are already 0xAARRGGBB words, so they are copied whole.
        if (Is32(Bitmap.PixelFormat()))
            std::memcpy(out, row, size_t(w) * 4);
        else
            for (int32_t x = 0; x < w; ++x)
                out[x] = ReadPixel(Bitmap, row, x);
    }
}

// Source is top row first. With a Snapshot, only pixels that differ from it are written back. A
// paletted pixel the drawing did not touch therefore keeps its exact index instead of being
// matched to the nearest colour again. The cache serves every row of one call.
void PixelsToBitmap32(TBitmap& Bitmap, const uint32_t* Source, const uint32_t* Snapshot)
{
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    std::unordered_map<uint32_t, uint8_t> cache;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = Bitmap.ScanLine(y);
        const uint32_t* in = Source + size_t(y) * size_t(w);
        const uint32_t* old = Snapshot ? Snapshot + size_t(y) * size_t(w) : nullptr;
        if (Is32(Bitmap.PixelFormat()) && !old) {
            std::memcpy(row, in, size_t(w) * 4);
            continue;
        }
        for (int32_t x = 0; x < w; ++x)
            if (!old || old[x] != in[x])
                WritePixel(Bitmap, row, x, in[x], &cache);
    }
}

// ---- TBitmap ----------------------------------------------------------------------------

TBitmap::TBitmap() = default;

// The canvas goes first because it holds a pointer to this bitmap.
TBitmap::~TBitmap()
{
    FCanvas.reset();
    DeletePalette(FPaletteHandle);
    FreePixelBuffer(FBits);
}

// Rows are padded to whole 32-bit words, with the product taken in 64 bits. For example, width 3
// at 24 bits gives (72 + 31) / 32 = 3 words, which is 12 bytes, 9 of them used.
int32_t TBitmap::BytesPerScanLine(int32_t Width, int32_t BitsPerPixel)
{
    return int32_t(((int64_t(Width) * BitsPerPixel + 31) / 32) * 4);
}

int TBitmap::BitsPerPixel() const { return PixelFormatBits(FPixelFormat); }

// The new block is allocated before the old one is freed. Old pixels are copied only when
// KeepPixels is set, both blocks exist and the format is unchanged, and only the overlapping rows
// and bytes are copied.
void TBitmap::Reallocate(int32_t Width, int32_t Height, TPixelFormat Format, bool KeepPixels, TPixelFill Fill)
{
    CheckPixelBufferSize(Width, Height, "Bitmap");
    int32_t stride = BytesPerScanLine(Width, PixelFormatBits(Format));
    // A zero width or height keeps no buffer at all, and ScanLine then throws.
    uint8_t* bits = (Width > 0 && Height > 0) ? AllocPixelBuffer(Width, Height, stride, "Bitmap", Fill) : nullptr;
    if (KeepPixels && FBits && bits && Format == FPixelFormat) {
        // The top-left corner stays where it was; rows are stored bottom-up.
        int32_t rows = std::min(Height, FHeight);
        size_t bytes = size_t(std::min(stride, FStride));
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(bits + size_t(Height - 1 - y) * stride, FBits + size_t(FHeight - 1 - y) * FStride, bytes);
    }
    FreePixelBuffer(FBits);
    FBits = bits;
    FWidth = Width;
    FHeight = Height;
    FStride = stride;
    FPixelFormat = Format;
}

// A negative size throws. An unchanged size returns without calling Changed.
void TBitmap::SetSize(int32_t Width, int32_t Height)
{
    if (Width < 0 || Height < 0)
        throw EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " + std::to_string(Height));
    if (Width == FWidth && Height == FHeight)
        return;
    Reallocate(Width, Height, FPixelFormat, true);
    // The default palette is given only when the bitmap has no entries, so a palette that was set
    // survives a resize.
    if (IsPaletted(FPixelFormat) && FPaletteEntries.empty())
        SetPaletteEntries(DefaultPalette(FPixelFormat));
    Changed(this);
}

// This works like SetSize, but the old pixels are not copied into the new block.
void TBitmap::SetSizeForOverwrite(int32_t Width, int32_t Height)
{
    if (Width < 0 || Height < 0)
        throw EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " + std::to_string(Height));
    if (Width == FWidth && Height == FHeight)
        return;
    Reallocate(Width, Height, FPixelFormat, false, TPixelFill::Overwritten);
    if (IsPaletted(FPixelFormat) && FPaletteEntries.empty())
        SetPaletteEntries(DefaultPalette(FPixelFormat));
    Changed(this);
}

void TBitmap::SetWidth(int32_t Value) { SetSize(Value, FHeight); }
void TBitmap::SetHeight(int32_t Value) { SetSize(FWidth, Value); }

// The conversion goes through 0xAARRGGBB words. Every pixel is read out, the buffer is reallocated
// in the new format and the words are written back. Paletted targets take the nearest entry, and
// 15/16-bit targets drop low bits.
void TBitmap::SetPixelFormat(TPixelFormat Value)
{
    if (Value == pfCustom)
        throw EInvalidGraphic("Invalid pixel format");
    if (Value == FPixelFormat)
        return;
    // Between the two 32-bit formats only the tag changes.
    if (Is32(Value) && Is32(FPixelFormat)) {
        FPixelFormat = Value; // pfDevice is kept as 32 bits: nothing to convert
        Changed(this);
        return;
    }
    std::vector<uint32_t> pixels(size_t(FWidth) * size_t(FHeight));
    BitmapToPixels32(*this, pixels.data());
    std::vector<TPaletteEntry> palette;
    if (IsPaletted(Value)) {
        // A palette that fits the new depth stays; otherwise the depth's default one.
        size_t limit = size_t(1) << PixelFormatBits(Value);
        palette = IsPaletted(FPixelFormat) && !FPaletteEntries.empty() && FPaletteEntries.size() <= limit
                      ? FPaletteEntries
                      : DefaultPalette(Value);
    }
    // Pixels come back from the saved words, so the old block need not be kept.
    Reallocate(FWidth, FHeight, Value, false);
    // A format without a palette gets an empty vector here, which clears the entries.
    SetPaletteEntries(palette);
    PixelsToBitmap32(*this, pixels.data(), nullptr);
    Changed(this);
}

// Turning monochrome off goes to pfDevice.
void TBitmap::SetMonochrome(bool Value)
{
    if (Value != Monochrome())
        SetPixelFormat(Value ? pf1bit : pfDevice);
}

// Y counts from the top. An out-of-range Y or a missing buffer throws. With height 10, Y = 0 gives
// stored row 9.
uint8_t* TBitmap::ScanLine(int32_t Y)
{
    if (Y < 0 || Y >= FHeight || !FBits)
        throw EInvalidGraphicOperation("Scan line index out of range");
    return FBits + size_t(FHeight - 1 - Y) * size_t(FStride);
}

const uint8_t* TBitmap::ScanLine(int32_t Y) const { return const_cast<TBitmap*>(this)->ScanLine(Y); }

// The handle is built on first request and cached. SetPaletteEntries deletes it, so the next call
// builds one that matches the new entries.
HPALETTE TBitmap::Palette() const
{
    if (!FPaletteHandle && !FPaletteEntries.empty())
        FPaletteHandle = CreatePalette(FPaletteEntries);
    return FPaletteHandle;
}

void TBitmap::SetPalette(HPALETTE Value)
{
    SetPaletteEntries(kv::PaletteEntries(Value));
    Changed(this);
}

// More than 256 entries are cut to 256. The old handle is freed because it no longer matches.
void TBitmap::SetPaletteEntries(const std::vector<TPaletteEntry>& Entries)
{
    FPaletteEntries = Entries;
    if (FPaletteEntries.size() > 256)
        FPaletteEntries.resize(256);
    DeletePalette(FPaletteHandle);
    FPaletteHandle = nullptr;
}

// Fixed mode with a set colour returns that colour. Otherwise the bottom-left pixel is used, and
// clDefault when there are no pixels.
TColor TBitmap::TransparentColor() const
{
    if (FTransparentMode == tmFixed && FTransparentColor != clDefault)
        return FTransparentColor;
    if (Empty())
        return clDefault;
    return PixelColor(0, FHeight - 1);
}

// clDefault switches to automatic mode and any other colour to fixed, so mode and colour always
// change together.
void TBitmap::SetTransparentColor(TColor Value)
{
    if (Value == FTransparentColor)
        return;
    FTransparentColor = Value;
    FTransparentMode = Value == clDefault ? tmAuto : tmFixed;
    Changed(this);
}

// Switching to fixed freezes the colour now in effect, which may be the bottom-left pixel.
void TBitmap::SetTransparentMode(TTransparentMode Value)
{
    if (Value == FTransparentMode)
        return;
    if (Value == tmAuto)
        SetTransparentColor(clDefault);
    else
        SetTransparentColor(TransparentColor());
}

// The canvas is made on first use and owned by the bitmap.
TCanvas* TBitmap::Canvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TBitmapCanvas>(this);
    return FCanvas.get();
}

// Outside the bitmap the result is -1 rather than a throw.
TColor TBitmap::PixelColor(int32_t X, int32_t Y) const
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return -1;
    return PixelToColor(ReadPixel(*this, ScanLine(Y), X));
}

// Writes outside the bitmap are ignored. No cache is passed, so each call to a paletted bitmap
// searches the palette again.
void TBitmap::SetPixelColor(int32_t X, int32_t Y, TColor Color)
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return;
    WritePixel(*this, ScanLine(Y), X, ColorToPixel(Color), nullptr);
    Changed(this);
}

// A null source empties the bitmap but keeps its format. A graphic that is not a bitmap goes to
// TGraphic::Assign, and assigning to itself does nothing. Otherwise pixels, palette and
// transparency settings are copied.
void TBitmap::Assign(TPersistent* Source)
{
    if (!Source) {
        Reallocate(0, 0, FPixelFormat, false);
        Changed(this);
        return;
    }
    auto* src = dynamic_cast<TBitmap*>(Source);
    if (!src)
        return TGraphic::Assign(Source); // the source's AssignTo draws it
    if (src == this)
        return;
    // Every byte of the block is copied over next: no need to clear it first.
    Reallocate(src->FWidth, src->FHeight, src->FPixelFormat, false,
               src->FBits ? TPixelFill::Overwritten : TPixelFill::Zeroed);
    // With no source pixels the new block is left zeroed, as the fill above asks.
    if (FBits && src->FBits)
        std::memcpy(FBits, src->FBits, size_t(FStride) * size_t(FHeight));
    SetPaletteEntries(src->FPaletteEntries);
    FTransparentColor = src->FTransparentColor;
    FTransparentMode = src->FTransparentMode;
    FIgnorePalette = src->FIgnorePalette;
    TGraphic::SetTransparent(src->Transparent());
    Changed(this);
}

// The whole bitmap is first widened to 32-bit words, whatever its format, and each path draws from
// those words.
void TBitmap::Draw(TCanvas& ACanvas, const TRect& Rect)
{
    if (Empty() || Rect.Width() == 0 || Rect.Height() == 0)
        return;
    std::vector<uint32_t> pixels(size_t(FWidth) * size_t(FHeight));
    BitmapToPixels32(*this, pixels.data());
    if (!Transparent()) {
        TCanvas source;
        source.AttachBuffer(pixels.data(), FWidth, FHeight, FWidth * 4);
        // The opaque path lets StretchBlt scale into Rect using the canvas's copy mode.
        StretchBlt(&ACanvas, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), &source, 0, 0, FWidth, FHeight,
                   ACanvas.CopyMode());
        return;
    }
    // Transparent: every pixel of the transparent colour leaves the canvas as it was.
    const uint32_t key = ColorToPixel(TransparentColor()) & 0xFFFFFF;
    TCanvasDrawing guard(ACanvas, true);
    TCanvasSurface* s = ACanvas.Surface();
    if (!s)
        return;
    // On a painter surface, matching pixels become fully transparent and the rest are forced
    // opaque. Qt then scales the image into Rect.
    if (s->Painter) {
        QImage image(FWidth, FHeight, QImage::Format_ARGB32);
        for (int32_t y = 0; y < FHeight; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
            const uint32_t* in = pixels.data() + size_t(y) * FWidth;
            for (int32_t x = 0; x < FWidth; ++x)
                out[x] = (in[x] & 0xFFFFFF) == key ? 0 : (in[x] | 0xFF000000u);
        }
        s->Painter->drawImage(QRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()), image);
        return;
    }
    // On a pixel surface the stretch is nearest-neighbour and clipped to the surface. A negative
    // width or height mirrors the picture. For a width of 100 drawn 200 wide, x - left = 150 reads
    // source column 75.
    if (!s->HasBits())
        return;
    int32_t left = std::min(Rect.Left, Rect.Right), top = std::min(Rect.Top, Rect.Bottom);
    int32_t w = std::abs(Rect.Width()), h = std::abs(Rect.Height());
    for (int32_t y = std::max(top, 0); y < std::min(top + h, s->Height); ++y) {
        int32_t sy = int32_t(int64_t(y - top) * FHeight / h);
        if (Rect.Height() < 0)
            sy = FHeight - 1 - sy;
        uint32_t* row = s->Row(y);
        const uint32_t* in = pixels.data() + size_t(sy) * FWidth;
        for (int32_t x = std::max(left, 0); x < std::min(left + w, s->Width); ++x) {
            int32_t sx = int32_t(int64_t(x - left) * FWidth / w);
            if (Rect.Width() < 0)
                sx = FWidth - 1 - sx;
            if ((in[sx] & 0xFFFFFF) != key)
                row[x] = in[sx];
        }
    }
}

void TBitmap::LoadFromClipboardFormat(TClipboardFormat Format, const std::vector<uint8_t>& Data, HPALETTE)
{
    // The palette argument is not used.
    if (Format != CF_DIB && Format != CF_BITMAP)
        throw EInvalidGraphic("Unsupported clipboard format");
    // A packed DIB: the file header is missing; the reader finds the pixels after the
    // colour table when the offset is 0.
    TMemoryStream s;
    // The header written is a signature word, the total size (14 plus the data), and two zero
    // words, the last being the pixel offset.
    s.WriteU16LE(0x4D42);
    s.WriteU32LE(uint32_t(14 + Data.size()));
    s.WriteU32LE(0);
    s.WriteU32LE(0);
    s.WriteBuffer(Data.data(), int64_t(Data.size()));
    s.SetPosition(0);
    LoadFromStream(s);
}

// The bitmap is saved as a BMP, and everything after its 14-byte file header becomes the packed
// DIB. No palette handle is returned.
void TBitmap::SaveToClipboardFormat(TClipboardFormat& Format, std::vector<uint8_t>& Data, HPALETTE& Palette)
{
    TMemoryStream s;
    SaveToStream(s);
    Format = CF_DIB;
    Data.assign(s.Memory() + 14, s.Memory() + s.Size());
    Palette = nullptr;
}

// ---- TBitmapCanvas ------------------------------------------------------------------

void TBitmapCanvas::BeginDrawing()
{
    // Nested calls only count depth, so the outermost call alone converts the pixels. Paletted
    // bitmaps keep a snapshot so that EndDrawing writes back only changed pixels. The surface is
    // re-attached only when the buffer moved or the size changed.
    if (FDepth++ > 0)
        return;
    FChanged = false;
    const int32_t w = FBitmap->Width(), h = FBitmap->Height();
    if (FBitmap->Empty()) {
        FPixels.clear();
        SetSurface(nullptr);
        return;
    }
    FPixels.resize(size_t(w) * size_t(h));
    BitmapToPixels32(*FBitmap, FPixels.data());
    if (IsPaletted(FBitmap->PixelFormat()))
        FSnapshot = FPixels;
    else
        FSnapshot.clear();
    TCanvasSurface* s = Surface();
    if (!s || s->Bits != FPixels.data() || s->Width != w || s->Height != h)
        SetSurface(TCanvasSurface::OverBits(FPixels.data(), w, h, w * 4));
}

void TBitmapCanvas::EndDrawing(bool Changed)
{
    // A change reported at any nesting level is kept until the outermost call ends.
    FChanged = FChanged || Changed;
    if (--FDepth > 0)
        return;
    // If the bitmap was resized while drawing, the pixel buffer no longer fits it and nothing is
    // written back.
    if (!FChanged || FBitmap->Empty() || FPixels.size() != size_t(FBitmap->Width()) * size_t(FBitmap->Height()))
        return;
    PixelsToBitmap32(*FBitmap, FPixels.data(), FSnapshot.empty() ? nullptr : FSnapshot.data());
    FBitmap->Changed(FBitmap);
}

// ---- Qt bridge -------------------------------------------------------------------------

QImage BitmapToQImage(const TBitmap& Bitmap)
{
    // Each pixel is copied as stored, alpha included. An empty bitmap gives a null QImage.
    if (Bitmap.Empty())
        return QImage();
    QImage image(Bitmap.Width(), Bitmap.Height(), QImage::Format_ARGB32);
    std::vector<uint32_t> pixels(size_t(Bitmap.Width()) * size_t(Bitmap.Height()));
    BitmapToPixels32(Bitmap, pixels.data());
    for (int32_t y = 0; y < Bitmap.Height(); ++y)
        std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * Bitmap.Width(), size_t(Bitmap.Width()) * 4);
    return image;
}

// The image is built in a fresh 32-bit bitmap and handed over by Assign, so Bitmap is unchanged if
// anything before that throws. A null result from converting a non-null image is taken as running
// out of memory.
void QImageToBitmap(const QImage& Image, TBitmap& Bitmap, const char* What)
{
    CheckPixelBufferSize(Image.width(), Image.height(), What);
    const bool hasAlpha = Image.hasAlphaChannel();
    const QImage image = Image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() && !Image.isNull())
        throw EOutOfResources(std::string("Out of memory while converting the ") + What);
    TBitmap fresh;
    fresh.SetPixelFormat(pf32bit);
    fresh.SetSize(image.width(), image.height());
    for (int32_t y = 0; y < fresh.Height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(fresh.ScanLine(y));
        std::memcpy(row, image.constScanLine(y), size_t(fresh.Width()) * 4);
        if (!hasAlpha) // whatever the fourth byte held, the picture is opaque
            for (int32_t x = 0; x < fresh.Width(); ++x)
                row[x] |= 0xFF000000u;
    }
    Bitmap.Assign(&fresh);
}

// This canvas draws through the painter rather than over pixel bits, so TBitmap::Draw takes its
// painter path on it.
TPainterCanvas::TPainterCanvas(QPainter& Painter, int32_t Width, int32_t Height)
{
    SetSurface(TCanvasSurface::OverPainter(&Painter, Width, Height));
}

} // namespace kv
