// GIFImage: the picture class. It owns the model, reads and writes whole streams, turns
// other pictures into frames, renders frames into platform bitmaps and meets the
// graphic-class registry and the clipboard.
#include "formats/GIFImage.h"

#include "platform/Clipbrd.h"
#include "platform/Icon.h"
#include "platform/ReadAheadStream.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kv::GIFImage {

// Releases the palette handle the frame's cache owns; a handle returned by FramePalette for this
// frame stays valid only while the cache lives.
TGIFRenderCache::~TGIFRenderCache() { DeletePalette(Palette); }

TGIFClock& GIFClock()
{
    // Built once, on first call, and shared by every caller: ticks come from GetTickCount, and a
    // wait of 0 ms yields the thread instead of sleeping.
    static TGIFClock clock{[] { return GetTickCount(); },
                           [](uint32_t ms) {
                               if (ms == 0)
                                   std::this_thread::yield();
                               else
                                   std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                           }};
    return clock;
}

// Returned by reference so callers can set it; Dithering reads it only when doAutoDither is set.
bool& PaletteDevice()
{
    // Every display here has at least 9 bits a pixel: never a palette device.
    static bool paletteDevice = false;
    return paletteDevice;
}

TClipboardFormat CF_GIF()
{
    // Registered once, on first call; a function-local static is initialised only once even with
    // several threads calling.
    static const TClipboardFormat format = RegisterClipboardFormat("GIF Image");
    return format;
}

namespace {
// Copies the entries in order, flags byte included; ToPlatform below is the exact inverse.
TGIFPalette FromPlatform(const std::vector<TPaletteEntry>& entries)
{
    TGIFPalette pal;
    for (const TPaletteEntry& e : entries)
        pal.push_back(TGIFPaletteEntry{e.peRed, e.peGreen, e.peBlue, e.peFlags});
    return pal;
}

std::vector<TPaletteEntry> ToPlatform(const TGIFPalette& pal)
{
    std::vector<TPaletteEntry> out;
    for (const TGIFPaletteEntry& e : pal)
        out.push_back(TPaletteEntry{e.Red, e.Green, e.Blue, e.Flags});
    return out;
}

// Indexed palettes of rendered frames hold 256 entries, so that any index in the data
// (a corrupt one too) has a colour.
std::vector<TPaletteEntry> Padded(std::vector<TPaletteEntry> entries)
{
    // Short tables get black entries appended (a 4-colour table gains 252), and a table longer
    // than 256 is cut to 256.
    entries.resize(256, TPaletteEntry{0, 0, 0, 0});
    return entries;
}
} // namespace

TGIFPalette SystemPalette20() { return FromPlatform(SystemPaletteEntries()); }

TGIFPalette HalftonePalette()
{
    // The platform handle is deleted after its entries are copied, so the caller owns only the
    // returned copy.
    HPALETTE pal = CreateHalftonePalette();
    TGIFPalette out = FromPlatform(PaletteEntries(pal));
    DeletePalette(pal);
    return out;
}

// ---------------------------------------------------------------------------------------
// Construction and the model's operations

TGIFImage::TGIFImage()
    : FHeader(this), FImages(this), FLink(std::make_shared<TGIFImageLink>()),
      FDrawOptions(GIFSettings().DefaultDrawOptions), FReductionMethod(GIFSettings().DefaultReductionMethod),
      FQuantizeBits(GIFSettings().DefaultQuantizeBits), FDitherMethod(GIFSettings().DefaultDitherMethod),
      FCompression(GIFSettings().DefaultCompression), FPainterPriority(GIFSettings().DefaultPainterPriority),
      FPlaySpeed(GIFSettings().DefaultPlaySpeed)
{
    // Painters reach the picture through this shared link; the destructor sets it to null under
    // the link's lock.
    FLink->Image = this;
    // Clear also prepares the header, so a new picture starts with the same state as a cleared
    // one.
    Clear();
}

TGIFImage::~TGIFImage()
{
    // Drawing stops before any member is torn down, so no painter draws from frames that are being
    // freed.
    StopDraw();
    {
        // Painters still listed forget the picture.
        std::lock_guard<std::mutex> guard(FLink->Lock);
        // Under the link's lock, a painter reading Image sees either the whole picture or null,
        // never a half-destroyed object.
        FLink->Image = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(FPaintersLock);
        FPainters.clear();
        FPainter = nullptr;
    }
    FImages.Clear();
    DeletePalette(FPalette);
}

TGIFVersion TGIFImage::Version()
{
    // An empty picture has no version. Otherwise the result is the highest of the header's and the
    // frames' versions; the loop stops as soon as gv89a is reached.
    if (FImages.Count() == 0)
        return gvUnknown;
    TGIFVersion v = FHeader.Version();
    for (int32_t i = 0; i < FImages.Count() && v < gv89a; ++i)
        v = std::max(v, FImages[i]->Version());
    return v;
}

int32_t TGIFImage::BitsPerPixel()
{
    // Highest of the global table and every frame, never below 1: a global table of 0 bits with
    // frames of 3 and 5 gives 5, and no tables at all give 1.
    int32_t bpp = FHeader.ColorMap().BitsPerPixel();
    for (int32_t i = 0; i < FImages.Count(); ++i)
        bpp = std::max(bpp, FImages[i]->BitsPerPixel());
    return std::max(1, bpp);
}

// One less than BitsPerPixel: 8 bits give 7, 1 bit gives 0.
int32_t TGIFImage::ColorResolution() { return BitsPerPixel() - 1; }

void TGIFImage::Warning(TObject* Sender, TGIFSeverity Severity, const std::string& Message)
{
    // Without a handler, warnings are dropped.
    if (OnWarning)
        OnWarning(Sender, Severity, Message);
}

void TGIFImage::Progress(TObject* Sender, TProgressStage Stage, int32_t Percent, const std::string& Msg)
{
    // Percent is clamped into 0..100 (150 becomes 100, -5 becomes 0) and passed on with no redraw
    // request and an empty rectangle.
    TGraphic::Progress(Sender, Stage, uint8_t(std::clamp(Percent, 0, 100)), false, TRect{}, Msg);
}

// The composed bitmap is rebuilt by the next call to Bitmap().
void TGIFImage::DropBitmap() { FBitmap.reset(); }

void TGIFImage::Clear()
{
    // Drawing stops before the frames go, and the bitmap is dropped first, so SetPalette(nullptr)
    // below only deletes the owned palette and raises no Changed.
    StopDraw();
    DropBitmap();
    FImages.Clear();
    FHeader.Clear();
    FHeader.Prepare();
    SetPalette(nullptr);
}

int32_t TGIFImage::Add(std::unique_ptr<TGIFSubImage> SubImage)
{
    // Painters stop before the frame list changes under them.
    StopPainter();
    DropBitmap();
    // The logical screen grows to hold the new frame; it never shrinks.
    FHeader.SetWidth(uint16_t(std::max<int32_t>(FHeader.Width(), SubImage->Left() + SubImage->Width())));
    FHeader.SetHeight(uint16_t(std::max<int32_t>(FHeader.Height(), SubImage->Top() + SubImage->Height())));
    int32_t index = FImages.Add(std::move(SubImage));
    Changed(this);
    return index;
}

int32_t TGIFImage::Add(TPersistent* Source)
{
    // Anything other than a graphic, a frame or a picture is rejected before the picture changes.
    if (!dynamic_cast<TGraphic*>(Source) && !dynamic_cast<TGIFSubImage*>(Source) && !dynamic_cast<TPicture*>(Source))
        throw GIFException("Object type not supported for operation");
    // The new frame converts the source itself (AssignGraphic for pictures and graphics) and is
    // then added through the overload above, so the screen grows to fit it.
    auto sub = std::make_unique<TGIFSubImage>(this);
    sub->Assign(Source);
    return Add(std::move(sub));
}

void TGIFImage::SetWidth(int32_t Value)
{
    // The frame check comes before the equality test: with a frame at left 10 and width 30, a
    // width of 39 throws and 40 is accepted.
    for (int32_t i = 0; i < FImages.Count(); ++i)
        if (FImages[i]->Left() + FImages[i]->Width() > Value)
            throw GIFException("Image width too small for contained frames");
    if (Value == FHeader.Width())
        return;
    StopPainter();
    DropBitmap();
    FHeader.SetWidth(uint16_t(Value));
    Changed(this);
}

void TGIFImage::SetHeight(int32_t Value)
{
    // Same rule as SetWidth, measured with the frames' Top and Height.
    for (int32_t i = 0; i < FImages.Count(); ++i)
        if (FImages[i]->Top() + FImages[i]->Height() > Value)
            throw GIFException("Image height too small for contained frames");
    if (Value == FHeader.Height())
        return;
    StopPainter();
    DropBitmap();
    FHeader.SetHeight(uint16_t(Value));
    Changed(this);
}

void TGIFImage::LoadFromStream(TStream& Stream)
{
    Progress(this, psStarting, 0, "Loading...");
    int64_t start = 0;
    // Reset for each load; the loop after the trailer sets it when any frame ran short.
    FPartlyRead = false;
    // The blocks ask for a byte, a size and a seek per sub-block: through the view those
    // cost no system call. It leaves Stream where the reading ended.
    TReadAheadStream view(Stream);
    try {
        // Blocks are read in stream order: header, frames, then the trailer.
        Clear();
        start = view.Position();
        FHeader.LoadFromStream(view);
        FImages.LoadFromStream(view, this);
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(view);
        // A frame whose data ends early keeps its fill colour below the last pixel read.
        for (int32_t i = 0; i < FImages.Count(); ++i)
            FPartlyRead = FPartlyRead || FImages[i]->DataTruncated();
    } catch (...) {
        // On failure the view, and so Stream, goes back to where reading began. A psEnding report
        // at 0 follows before the exception is passed on.
        view.Seek(start, soBeginning);
        Progress(this, psEnding, 0, "Loading...");
        throw;
    }
    Progress(this, psEnding, 100, "Loading...");
    // Listeners hear of the new content only after a complete load.
    Changed(this);
}

void TGIFImage::SaveToStream(TStream& Stream)
{
    Progress(this, psStarting, 0, "Saving...");
    // Nothing is rewound on failure: bytes already written stay in Stream.
    try {
        FHeader.SaveToStream(Stream);
        FImages.SaveToStream(Stream);
        TGIFTrailer trailer(this);
        trailer.SaveToStream(Stream);
    } catch (...) {
        Progress(this, psEnding, 0, "Saving...");
        throw;
    }
    Progress(this, psEnding, 100, "Saving...");
}

bool TGIFImage::Dithering() const
{
    // doDither alone always dithers. With doAutoDither also set, dithering happens only when
    // PaletteDevice() is true, and that is false unless someone sets it.
    return (FDrawOptions & doDither) && (!(FDrawOptions & doAutoDither) || PaletteDevice());
}

void TGIFImage::SetDrawOptions(uint16_t Value)
{
    if (Value == FDrawOptions)
        return;
    // A change of options can change dithering and so every palette and pixel. The composed
    // bitmap, the picture's palette and every frame's render are therefore dropped.
    StopPainter();
    FDrawOptions = Value;
    DropBitmap();
    DeletePalette(FPalette);
    FPalette = nullptr;
    for (int32_t i = 0; i < FImages.Count(); ++i)
        FImages[i]->FreeRender();
    // A single frame's own table serves as the picture's.
    if (GlobalColorMap().Count() == 0 && FImages.Count() == 1) {
        GlobalColorMap().Assign(&FImages[0]->ColorMap());
        FImages[0]->ColorMap().Clear();
    }
    Changed(this);
}

// ---------------------------------------------------------------------------------------
// Palettes

HPALETTE TGIFImage::Palette() const
{
    // The method is const to callers but caches the palette it builds; the cast lets it set the
    // recursion guard.
    auto* self = const_cast<TGIFImage*>(this);
    // Set while a palette is being built. A frame without a table calls back here through
    // FramePalette, and that second call throws instead of looping forever.
    if (FInGetPalette)
        throw GIFException("No global or local color table defined");
    // Order of preference: the composed bitmap's palette, the cached palette, the web palette when
    // dithering, the global table, and last the first frame's palette.
    if (FBitmap && !FBitmap->PaletteEntries().empty())
        return FBitmap->Palette();
    if (FPalette)
        return FPalette;
    self->FInGetPalette = true;
    try {
        if (Dithering())
            FPalette = CreatePalette(ToPlatform(WebPalette()));
        else if (self->GlobalColorMap().Count() > 0)
            FPalette = CreatePalette(ToPlatform(self->GlobalColorMap().ExportPalette()));
        else if (FImages.Count() > 0) {
            // The first frame's palette; it asks back here when it has no table of its own.
            HPALETTE framePalette = self->FramePalette(*FImages[0]);
            self->FInGetPalette = false;
            return framePalette;
        }
    } catch (...) {
        // The guard is cleared on every way out, so a later call can try again.
        self->FInGetPalette = false;
        throw;
    }
    self->FInGetPalette = false;
    // Null when there is no global table and no frame.
    return FPalette;
}

void TGIFImage::SetPalette(HPALETTE Value)
{
    if (Value == FPalette)
        return;
    // The picture takes ownership of Value and deletes the palette it held before.
    DeletePalette(FPalette);
    FPalette = Value;
    // A composed bitmap with another palette no longer matches, so it is dropped and listeners are
    // told.
    if (FBitmap && FBitmap->Palette() != Value) {
        DropBitmap();
        Changed(this);
    }
}

HPALETTE TGIFImage::FramePalette(TGIFSubImage& Sub)
{
    // Handles created here stay in the frame's cache, and the cache's destructor deletes them.
    TGIFRenderCache& cache = Sub.EnsureRenderCache();
    if (cache.Bitmap && !cache.Bitmap->PaletteEntries().empty())
        return cache.Bitmap->Palette();
    if (cache.Palette)
        return cache.Palette;
    if (Dithering())
        cache.Palette = CreatePalette(ToPlatform(WebPalette()));
    else if (Sub.ColorMap().Count() == 0)
        return Palette();
    else
        cache.Palette = CreatePalette(ToPlatform(Sub.ColorMap().ExportPalette()));
    return cache.Palette;
}

// ---------------------------------------------------------------------------------------
// Rendering frames

TGIFRenderCache& TGIFSubImage::EnsureRenderCache()
{
    // Created on first use and kept until the frame frees it.
    if (!FRender)
        FRender = std::make_unique<TGIFRenderCache>();
    return *FRender;
}

void TGIFImage::RenderFrame(TGIFSubImage& Sub)
{
    TGIFRenderCache& cache = Sub.EnsureRenderCache();
    auto bmp = std::make_unique<TBitmap>();
    // An empty frame gets a blank 8-bit bitmap of its size, with no palette set and the mask
    // fields left as they were.
    if (Sub.Empty()) {
        bmp->SetPixelFormat(pf8bit);
        bmp->SetSize(Sub.Width(), Sub.Height());
        cache.Bitmap = std::move(bmp);
        return;
    }
    Progress(this, psStarting, 0, "Rendering...");
    const int32_t w = Sub.Width(), h = Sub.Height();
    bmp->SetPixelFormat(pf8bit);
    bmp->SetSize(w, h);
    const bool dither = Dithering();
    TGIFColorMap& map = Sub.ActiveColorMap();
    // The frame's table, padded to 256 entries. When dithering it only supplies RGB for each
    // source index, and the bitmap carries the web palette instead.
    std::vector<TPaletteEntry> colours = Padded(ToPlatform(map.ExportPalette()));
    bmp->SetPaletteEntries(dither ? Padded(ToPlatform(WebPalette())) : colours);

    // A mask is built only when the frame needs one, is transparent and has a graphic control
    // extension holding the index.
    const bool wantMask = Sub.NeedMask() && Sub.Transparent() && Sub.GraphicControlExtension();
    const uint8_t transparentIndex = wantMask ? Sub.GraphicControlExtension()->TransparentColorIndex() : 0;
    // One bit a pixel, rows rounded up to whole 16-bit words: a width of 20 needs 3 bytes and gets
    // 4.
    cache.MaskStride = ((w + 15) / 16) * 2;
    cache.Mask.assign(wantMask ? size_t(cache.MaskStride) * size_t(h) : 0, 0);
    bool anyMasked = false;

    TNetscapeColorLookup web;
    std::unique_ptr<TDitherEngine> ditherer;
    if (dither)
        ditherer = std::make_unique<TFloydSteinbergDitherer>(w, web);
    for (int32_t y = 0; y < h; ++y) {
        // Each row is read as w bytes at y*w, so Data must hold at least w*h indices.
        const uint8_t* src = Sub.Data().data() + size_t(y) * size_t(w);
        uint8_t* dst = bmp->ScanLine(y);
        if (dither) {
            uint8_t r, g, b;
            // The ditherer chooses the order of the columns; the row ends when it reports a column
            // outside 0..w-1.
            for (int32_t x = ditherer->Column(); x >= 0 && x < w; x = ditherer->Column()) {
                const TPaletteEntry& c = colours[src[x]];
                dst[x] = uint8_t(ditherer->Dither(c.peRed, c.peGreen, c.peBlue, r, g, b));
            }
            ditherer->NextLine();
        } else
            std::memcpy(dst, src, size_t(w));
        if (wantMask)
            for (int32_t x = 0; x < w; ++x)
                if (src[x] == transparentIndex) {
                    // Most significant bit first: x = 9 sets bit 0x40 of byte 1 in the row.
                    cache.Mask[size_t(y) * size_t(cache.MaskStride) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                    anyMasked = true;
                }
        // Reports every 32 rows: with h = 100, row 31 reports 31%.
        if (y % 32 == 31)
            Progress(this, psRunning, y * 100 / h, "Rendering...");
    }
    // The mask is kept only when at least one pixel was transparent.
    cache.HasMask = anyMasked;
    if (!anyMasked)
        cache.Mask.clear();
    cache.Bitmap = std::move(bmp);
    Progress(this, psEnding, 100, "Rendering...");
}

TBitmap* TGIFImage::FrameBitmap(TGIFSubImage& Sub)
{
    TGIFRenderCache& cache = Sub.EnsureRenderCache();
    // Rendered once and reused until the frame's render is freed, for example by SetDrawOptions.
    if (!cache.Bitmap)
        RenderFrame(Sub);
    return cache.Bitmap.get();
}

namespace {
// Two bitmaps for a masked draw through raster operations: the mask (white where the
// frame is transparent) and the picture with its transparent pixels black.
void MakeMaskPair(TBitmap& frame, const TGIFRenderCache& cache, TBitmap& mask, TBitmap& image)
{
    // Both bitmaps are 24-bit, 3 bytes a pixel, and have the frame's size; the bits come from the
    // cache's mask, one per pixel.
    const int32_t w = frame.Width(), h = frame.Height();
    mask.SetPixelFormat(pf24bit);
    mask.SetSize(w, h);
    image.Assign(&frame);
    image.SetPixelFormat(pf24bit);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* m = mask.ScanLine(y);
        uint8_t* p = image.ScanLine(y);
        const uint8_t* bits = cache.Mask.data() + size_t(y) * size_t(cache.MaskStride);
        for (int32_t x = 0; x < w; ++x) {
            bool transparent = (bits[x / 8] & (0x80 >> (x % 8))) != 0;
            uint8_t v = transparent ? 255 : 0;
            m[3 * x] = m[3 * x + 1] = m[3 * x + 2] = v;
            if (transparent)
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = 0;
        }
    }
}

void DrawBitmapInRect(TBitmap& frame, const TGIFRenderCache* cache, TCanvas& canvas, const TRect& r, bool masked)
{
    // Empty or inverted rectangles draw nothing.
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    // A frame is drawn unmasked unless masking is asked for and its cache holds a mask with at
    // least one transparent pixel.
    if (!masked || !cache || !cache->HasMask) {
        canvas.StretchDraw(r, &frame);
        return;
    }
    TBitmap mask, image;
    MakeMaskPair(frame, *cache, mask, image);
    // Where the mask is white the target stays; elsewhere the picture replaces it.
    StretchBlt(canvas.Handle(), r.Left, r.Top, r.Width(), r.Height(), mask.Canvas()->Handle(), 0, 0, mask.Width(),
               mask.Height(), SRCAND);
    // The picture's transparent pixels are black, so ORing them leaves the target untouched; its
    // opaque pixels land where the AND pass blacked the target out.
    StretchBlt(canvas.Handle(), r.Left, r.Top, r.Width(), r.Height(), image.Canvas()->Handle(), 0, 0, image.Width(),
               image.Height(), SRCPAINT);
}
} // namespace

void TGIFImage::DrawFrame(TGIFSubImage& Sub, TCanvas& ACanvas, const TRect& Rect, bool ATransparent, bool ATile)
{
    const int32_t w = Width(), h = Height();
    // A picture without a size has nothing to scale from and nothing to tile.
    if (w <= 0 || h <= 0 || Sub.Empty())
        return;
    TBitmap* frame = FrameBitmap(Sub);
    const TGIFRenderCache* cache = Sub.RenderCache();
    const bool masked = ATransparent && Sub.Transparent();
    if (!ATile) {
        // The frame's place on the screen is scaled into Rect. Example: picture width 100, Rect
        // width 200, frame at left 10 with width 30 gives left Rect.Left+20 and right
        // Rect.Left+80.
        TRect r{Rect.Left + MulDiv(Sub.Left(), Rect.Width(), w), Rect.Top + MulDiv(Sub.Top(), Rect.Height(), h),
                Rect.Left + MulDiv(Sub.Left() + Sub.Width(), Rect.Width(), w),
                Rect.Top + MulDiv(Sub.Top() + Sub.Height(), Rect.Height(), h)};
        DrawBitmapInRect(*frame, cache, ACanvas, r, masked);
        return;
    }
    // Tiles step by the picture's unscaled size, and each holds the frame unscaled at its offset.
    // The last tiles may reach past Rect's right and bottom edges.
    for (int32_t y = Rect.Top; y < Rect.Bottom; y += h)
        for (int32_t x = Rect.Left; x < Rect.Right; x += w)
            DrawBitmapInRect(*frame, cache, ACanvas, Bounds(x + Sub.Left(), y + Sub.Top(), Sub.Width(), Sub.Height()),
                             masked);
}

bool TGIFImage::DrawIndexed(TBitmap& Target, const TRect& Rect)
{
    // False asks the caller to draw the usual way. That happens for a non-24-bit target, a draw in
    // progress, dithering, tiling, animation of several frames, an already rendered frame, or data
    // shorter than the frame.
    if (Target.PixelFormat() != pf24bit || FIsDrawing || Dithering() || (FDrawOptions & doTile) ||
        (FImages.Count() > 1 && (FDrawOptions & doAnimate)))
        return false;
    // True means the work is done, including when there was nothing to draw.
    if (Empty())
        return true;
    TGIFSubImage& sub = *FImages[0];
    const int32_t w = Width(), h = Height();
    if (w <= 0 || h <= 0 || sub.Empty())
        return true;
    const int32_t sw = sub.Width(), sh = sub.Height();
    const TGIFRenderCache* cache = sub.RenderCache();
    if ((cache && cache->Bitmap) || sub.Data().size() < size_t(sw) * size_t(sh))
        return false;
    // The frame's place and the nearest-pixel walk of DrawFrame and the canvas's stretch.
    const TRect r{Rect.Left + MulDiv(sub.Left(), Rect.Width(), w), Rect.Top + MulDiv(sub.Top(), Rect.Height(), h),
                  Rect.Left + MulDiv(sub.Left() + sw, Rect.Width(), w),
                  Rect.Top + MulDiv(sub.Top() + sh, Rect.Height(), h)};
    const int32_t rw = r.Width(), rh = r.Height();
    if (rw <= 0 || rh <= 0)
        return true;
    // Transparent pixels leave the target as it was, as the mask pair would.
    const bool masked =
        (FDrawOptions & doTransparent) && sub.Transparent() && sub.NeedMask() && sub.GraphicControlExtension();
    // -1 when unmasked, so no 8-bit index can match and every pixel is written.
    const int32_t transparentIndex = masked ? sub.GraphicControlExtension()->TransparentColorIndex() : -1;
    const std::vector<TPaletteEntry> colours = Padded(ToPlatform(sub.ActiveColorMap().ExportPalette()));
    // Only the part of the frame's rectangle inside the target is visited.
    const int32_t x0 = std::max(r.Left, 0), x1 = std::min(r.Right, Target.Width());
    const int32_t y0 = std::max(r.Top, 0), y1 = std::min(r.Bottom, Target.Height());
    for (int32_t y = y0; y < y1; ++y) {
        // Nearest source row: with sh = 10 and rh = 25, target row 12 of the frame reads row
        // 120/25 = 4. Columns are picked the same way.
        const uint8_t* src = sub.Data().data() + size_t(int64_t(y - r.Top) * sh / rh) * size_t(sw);
        uint8_t* dst = Target.ScanLine(y);
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t index = src[int64_t(x - r.Left) * sw / rw];
            if (index == transparentIndex)
                continue;
            const TPaletteEntry& c = colours[index];
            // 24-bit scan lines hold blue, green, red in that order.
            dst[3 * x] = c.peBlue;
            dst[3 * x + 1] = c.peGreen;
            dst[3 * x + 2] = c.peRed;
        }
    }
    return true;
}

TBitmap* TGIFImage::Bitmap()
{
    // The composed bitmap shows only the first frame, and it is cached until DropBitmap.
    if (Empty())
        return nullptr;
    if (FBitmap)
        return FBitmap.get();
    auto bmp = std::make_unique<TBitmap>();
    TGIFSubImage& first = *FImages[0];
    // A frame covering the whole screen is copied from its render. Otherwise it is drawn without
    // transparency, at its offset, onto a 24-bit bitmap of the screen's size.
    if (first.Left() == 0 && first.Top() == 0 && first.Width() == Width() && first.Height() == Height()) {
        bmp->Assign(FrameBitmap(first));
    } else {
        bmp->SetPixelFormat(pf24bit);
        bmp->SetSize(Width(), Height());
        DrawFrame(first, *bmp->Canvas(), Rect(0, 0, Width(), Height()), false, false);
    }
    // Edits made to the returned bitmap mark the picture as changed.
    bmp->OnChange = [this](TObject*) { Changed(this); };
    FBitmap = std::move(bmp);
    return FBitmap.get();
}

void TGIFImage::ShowBitmap(TCanvas& ACanvas, const TRect& Rect)
{
    // Draws only an already composed bitmap; it never composes one itself.
    if (!FBitmap)
        return;
    if (!(FDrawOptions & doTile)) {
        ACanvas.StretchDraw(Rect, FBitmap.get());
        return;
    }
    const int32_t w = Width(), h = Height();
    if (w <= 0 || h <= 0)
        return;
    // Tiles use the picture's size and are unscaled.
    for (int32_t y = Rect.Top; y < Rect.Bottom; y += h)
        for (int32_t x = Rect.Left; x < Rect.Right; x += w)
            ACanvas.Draw(x, y, FBitmap.get());
}

// ---------------------------------------------------------------------------------------
// Assigning

void TGIFImage::AssignTo(TPersistent* Dest)
{
    if (auto* bmp = dynamic_cast<TBitmap*>(Dest)) {
        // An empty picture leaves the target bitmap at 0x0.
        if (TBitmap* composed = Bitmap())
            bmp->Assign(composed);
        else
            bmp->SetSize(0, 0);
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TGIFImage::Assign(TPersistent* Source)
{
    // Assigning a picture to itself changes nothing; a null source clears it.
    if (Source == this)
        return;
    if (!Source) {
        Clear();
        return;
    }
    if (auto* src = dynamic_cast<TGIFImage*>(Source)) {
        Clear();
        // For the time of the copy, progress and warnings go to the source's handlers.
        OnProgress = src->OnProgress;
        OnWarning = src->OnWarning;
        try {
            Progress(this, psStarting, 0, "Copying...");
            FHeader.Assign(&src->FHeader);
            // Quantize bits, compression and play speed keep this picture's values.
            FPainterPriority = src->FPainterPriority;
            FBackgroundColor = src->FBackgroundColor;
            FDrawOptions = src->FDrawOptions;
            FReductionMethod = src->FReductionMethod;
            FDitherMethod = src->FDitherMethod;
            for (int32_t i = 0; i < src->FImages.Count(); ++i) {
                auto sub = std::make_unique<TGIFSubImage>(this);
                sub->Assign(src->FImages[i]);
                // Frames go straight into the list, so the screen size comes from the copied
                // header instead of growing with each Add.
                FImages.Add(std::move(sub));
                // Reports per frame: 3 frames give 33, 66 and 100.
                Progress(this, psRunning, (i + 1) * 100 / src->FImages.Count(), "Copying...");
            }
            Progress(this, psEnding, 100, "Copying...");
        } catch (...) {
            // Both handlers end null whether the copy succeeds or fails.
            OnProgress = nullptr;
            OnWarning = nullptr;
            throw;
        }
        OnProgress = nullptr;
        OnWarning = nullptr;
        Changed(this);
        return;
    }
    if (dynamic_cast<TGraphic*>(Source) || dynamic_cast<TPicture*>(Source)) {
        // Any other picture or graphic becomes a single frame, converted by TGIFSubImage.
        Clear();
        Add(Source);
        return;
    }
    TGraphic::Assign(Source);
}

namespace {
// Indices of a 1, 4 or 8-bit row; bits and nibbles most significant first.
void UnpackRow(const uint8_t* row, int32_t bits, int32_t width, uint8_t* out)
{
    // Example: the 4-bit byte 0xAB gives 0xA at the even column and 0xB at the odd one; in 1-bit
    // rows bit 7 is the first pixel.
    for (int32_t x = 0; x < width; ++x) {
        if (bits == 8)
            out[x] = row[x];
        else if (bits == 4)
            out[x] = uint8_t((x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
        else
            out[x] = uint8_t((row[x / 8] >> (7 - (x % 8))) & 1);
    }
}
} // namespace

void TGIFSubImage::AssignGraphic(TPersistent* Source)
{
    // A picture stands for its graphic; one with no graphic clears the frame.
    if (auto* picture = dynamic_cast<TPicture*>(Source)) {
        if (picture->Graphic())
            AssignGraphic(picture->Graphic());
        else
            Clear();
        return;
    }
    if (auto* bmp = dynamic_cast<TBitmap*>(Source)) {
        Clear();
        // Frame dimensions are stored as 16 bits, so larger bitmaps are refused before any buffer
        // is sized.
        if (bmp->Width() > 65535 || bmp->Height() > 65535)
            throw GIFException("Invalid image dimensions");
        const int32_t w = bmp->Width(), h = bmp->Height();
        CheckPixelBufferSize(w, h, "GIF frame");
        TPixelFormat pf = bmp->PixelFormat();
        if (pf == pf1bit || pf == pf4bit || pf == pf8bit) {
            const int32_t bits = pf == pf1bit ? 1 : pf == pf4bit ? 4 : 8;
            TGIFPalette pal = FromPlatform(bmp->PaletteEntries());
            // The table is cut to the entries the format can index, 2 to the power of bits: 16 for
            // 4-bit, 2 for 1-bit.
            pal.resize(std::min<size_t>(pal.size(), size_t(1) << bits));
            FColorMap.ImportPalette(pal);
            SetSize(uint16_t(w), uint16_t(h));
            for (int32_t y = 0; y < h; ++y) {
                UnpackRow(bmp->ScanLine(y), bits, w, FData.data() + size_t(y) * size_t(w));
                if (FImage && h > 0)
                    FImage->Progress(FImage, psRunning, (y + 1) * 100 / h, "Converting...");
            }
            // Indices past the table's end would not survive writing.
            if (FColorMap.Count() > 0)
                for (uint8_t& index : FData)
                    if (index >= FColorMap.Count())
                        index = 0;
            return;
        }
        // Every other format is converted to 24-bit and reduced to indices. The settings come from
        // the owning picture; a frame without one uses web 216, nearest colour and 8 bits.
        TBitmap rgb;
        rgb.Assign(bmp);
        rgb.SetPixelFormat(pf24bit);
        TRGBSource src{w, h, [&rgb](int32_t y) { return static_cast<const uint8_t*>(rgb.ScanLine(y)); }};
        uint8_t method = FImage ? FImage->ReductionMethod() : crWeb216;
        uint8_t dither = FImage ? FImage->DitherMethod() : uint8_t(dkNearest);
        int32_t bits = FImage ? FImage->QuantizeBits() : 8;
        if (FImage)
            FImage->Progress(FImage, psStarting, 0, "Converting...");
        TReducedImage reduced = ReduceColorsToIndices(src, method, dither, bits, nullptr);
        FColorMap.ImportPalette(reduced.Palette);
        SetSize(uint16_t(w), uint16_t(h));
        FData = std::move(reduced.Indices);
        if (FImage)
            FImage->Progress(FImage, psEnding, 100, "Converting...");
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(Source)) {
        TBitmap bmp;
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(graphic->Width(), graphic->Height());
        // Other graphics are drawn onto a 24-bit bitmap of their size and converted as a bitmap.
        // Icons then get their mask applied.
        bmp.Canvas()->Draw(0, 0, graphic);
        AssignGraphic(&bmp);
        if (auto* icon = dynamic_cast<TIcon*>(graphic))
            ApplyIconMask(*icon);
        return;
    }
    TGIFItem::Assign(Source);
}

// The icon's mask is where its image is fully transparent (the AND mask of an icon file
// reads as alpha 0). Those pixels take a new black entry that becomes the frame's
// transparent colour; a full table, or no pixel under the mask, leaves the frame opaque.
void TGIFSubImage::ApplyIconMask(const TIcon& Icon)
{
    const TBitmap& image = Icon.Image();
    // Skipped when the table has no free entry or the icon's image does not match the frame's
    // size.
    if (FColorMap.Count() >= TGIFColorMap::MaxColors || image.Width() != FWidth || image.Height() != FHeight)
        return;
    const int32_t index = FColorMap.Add(TGIFColor{0, 0, 0});
    bool any = false;
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* row = image.ScanLine(y);
        for (int32_t x = 0; x < FWidth; ++x)
            if (row[4 * x + 3] == 0) {
                FData[size_t(y) * FWidth + size_t(x)] = uint8_t(index);
                any = true;
            }
    }
    if (!any) {
        // Nothing was masked, so the added entry goes again and the table is unchanged.
        FColorMap.Delete(index);
        return;
    }
    auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
    gce->SetTransparentColorIndex(uint8_t(index));
    gce->SetTransparent(true);
    FExtensions.Add(std::move(gce));
    // The old render lacks the mask, so the next draw renders the frame again.
    FreeRender();
}

// ---------------------------------------------------------------------------------------
// Clipboard

void TGIFImage::LoadFromClipboardFormat(TClipboardFormat Format, const std::vector<uint8_t>& Data, HPALETTE APalette)
{
    std::vector<uint8_t> block = Data;
    // No data was passed for GIF, so the bytes are taken from the clipboard itself.
    if (block.empty() && Format == CF_GIF())
        block = Clipboard()->GetAsHandle(CF_GIF());
    if (!block.empty() && Format == CF_GIF()) {
        TReadOnlyMemoryStream stream(block.data(), int64_t(block.size()));
        // GIF bytes are parsed as a whole stream, so every frame survives.
        LoadFromStream(stream);
        return;
    }
    if (Format != CF_BITMAP || block.empty())
        throw GIFException("Unsupported clipboard format");
    TBitmap bmp;
    bmp.LoadFromClipboardFormat(Format, block, APalette);
    // A clipboard bitmap becomes a single converted frame through Assign.
    Assign(&bmp);
}

void TGIFImage::SaveToClipboardFormat(TClipboardFormat& Format, std::vector<uint8_t>& Data, HPALETTE& APalette)
{
    if (Empty())
        return;
    // The composed first frame fills the caller's format, data and palette. The full GIF stream
    // goes onto the clipboard under its own format as well, so animation survives there.
    Bitmap()->SaveToClipboardFormat(Format, Data, APalette);
    TMemoryStream stream;
    SaveToStream(stream);
    Clipboard()->SetAsHandle(CF_GIF(), stream.Bytes());
}

// ---------------------------------------------------------------------------------------
// Registration: RegisterPictureFormats (formats/PictureFormats.h) makes it after the
// editor's own GIF codec, so this class wins "gif" lookups.

void RegisterGIFImageClass()
{
    // Each lookup creates a new, empty picture through this factory.
    TGraphicClass cls{"TGIFImage", [] { return std::unique_ptr<TGraphic>(new TGIFImage); }};
    TPicture::RegisterFileFormat("GIF", "GIF Image", cls);
    // The file extension and the clipboard format both map to the same class.
    TPicture::RegisterClipboardFormat(CF_GIF(), cls);
}

} // namespace kv::GIFImage
