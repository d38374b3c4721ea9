/*
 * Implements a thumbnail cell: a panel (Tthumbnail) holding a title strip and a picture control
 * (tThumbimage). The picture control loads a file, can shrink it to the view's box, and turns it
 * in quarter steps. Clicks and mouse events on the two children go to the parent thumbnail, with
 * coordinates moved into its frame, and the thumbnail forwards presses to its owning view.
 * SetFilename drives a load: a JPEG may be decoded at a reduced scale, and other pictures load
 * whole and are then shrunk when FMinimizeMemory is set. File times and size are read next, and
 * FitImage centres the picture.
 */
#include "widgets/ThumbNail.h"

#include "formats/GIFImage.h"
#include "formats/Pcx_unit.h"
#include "formats/Targa.h"
#include "platform/Forms.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "widgets/PictureShrink.h"
#include "widgets/Thumbview.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv {

// ---- misc --------------------------------------------------------------------------

int32_t RoundAwayFromZero(double X)
{
    // Whole numbers pass through unchanged; others move one step away from zero, so 2.1 gives 3
    // and -2.1 gives -3.
    const double T = std::trunc(X);
    if (T == X)
        return int32_t(T);
    return int32_t(X > 0 ? T + 1 : T - 1);
}

TSize FitSize(TSize Size, TSize Box)
{
    // Each side's ratio to the box is a percentage, and the smaller one scales both sides,
    // truncated. For example, 400x200 into 100x100 gives A=25, B=50, P=25, so the result is
    // 100x50. Smaller pictures grow: 50x40 gives 100x80. A zero side makes P 0 and the result 0x0.
    const float A = Size.cx == 0 ? 0.0f : float(double(Box.cx) / Size.cx * 100.0);
    const float B = Size.cy == 0 ? 0.0f : float(double(Box.cy) / Size.cy * 100.0);
    const float P = std::min(A, B);
    return TSize{int32_t(std::trunc(double(Size.cx) / 100.0 * P)), int32_t(std::trunc(double(Size.cy) / 100.0 * P))};
}

std::string DateTimeToStr(int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    // The date follows the system locale's short form, the time is always 24-hour hh:mm:ss, and
    // one space joins them.
    const QLocale L = QLocale::system();
    const QString D = L.toString(QDate(Year, Month, Day), QLocale::ShortFormat);
    const QString T = QTime(Hour, Minute, Second).toString(QStringLiteral("hh:mm:ss"));
    return (D + QLatin1Char(' ') + T).toStdString();
}

namespace {

// A file time through local time and the two-second DOS date-time, as the platform's
// FileTimeToLocalFileTime / FileTimeToDosDateTime / FileDateToDateTime road gives it.
std::string FileTimeText(const struct statx_timestamp& Stamp)
{
    const time_t T = time_t(Stamp.tv_sec);
    struct tm Local {};
    // A time that localtime_r cannot convert reads as Unknown.
    if (!localtime_r(&T, &Local))
        return "Unknown";
    const int Year = Local.tm_year + 1900;
    // Only years the DOS date field can hold, 1980 to 2107, get a text.
    if (Year < 1980 || Year > 2107)
        return "Unknown";
    // Seconds are rounded down to even, so 13 shows as 12.
    return DateTimeToStr(Year, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec / 2 * 2);
}

// Reads or writes pixel X of a row of a bitmap with Bpp bits per pixel (raw value:
// a palette index, or the packed colour bytes).
uint32_t GetRaw(const uint8_t* Row, int32_t X, int Bpp)
{
    // 1-bit rows keep the leftmost pixel in the high bit, and 4-bit rows keep the even pixel in
    // the high nibble. Wider formats copy Bpp/8 bytes from offset X*Bpp/8; for example, 24-bit
    // pixel 2 starts at byte 6.
    switch (Bpp) {
    case 1: return (Row[X >> 3] >> (7 - (X & 7))) & 1u;
    case 4: return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 0x0Fu;
    default: {
        uint32_t V = 0;
        std::memcpy(&V, Row + size_t(X) * size_t(Bpp / 8), size_t(Bpp / 8));
        return V;
    }
    }
}

void SetRaw(uint8_t* Row, int32_t X, int Bpp, uint32_t V)
{
    switch (Bpp) {
    case 1: {
        // Only the pixel's own bit or nibble changes; neighbours sharing the byte are kept.
        const uint8_t Bit = uint8_t(0x80u >> (X & 7));
        Row[X >> 3] = uint8_t(V ? Row[X >> 3] | Bit : Row[X >> 3] & ~Bit);
        break;
    }
    case 4: {
        const int Shift = (X & 1) ? 0 : 4;
        Row[X >> 1] = uint8_t((Row[X >> 1] & ~(0x0F << Shift)) | ((V & 0x0F) << Shift));
        break;
    }
    // Writes back the same bytes GetRaw reads, so a raw value round-trips unchanged.
    default: std::memcpy(Row + size_t(X) * size_t(Bpp / 8), &V, size_t(Bpp / 8));
    }
}

} // namespace

// ---- Title strip and picture ---------------------------------------------------------

static Tthumbnail* ThumbParent(QWidget* W) { return dynamic_cast<Tthumbnail*>(W->parentWidget()); }

// The title strip and picture hand clicks to their Tthumbnail parent, and act on them themselves
// only when they are not inside one.
template <class TBase> void TThumbPart<TBase>::Click()
{
    if (auto* P = ThumbParent(this))
        P->Click();
    else
        TBase::Click();
}

template <class TBase> void TThumbPart<TBase>::DblClick()
{
    if (auto* P = ThumbParent(this))
        P->DblClick();
    else
        TBase::DblClick();
}

template <class TBase> void TThumbPart<TBase>::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    // Coordinates are shifted by this part's position into the thumbnail's frame: a press at 5,5
    // in a picture placed at 20,30 arrives as 25,35.
    if (auto* P = ThumbParent(this))
        P->ForwardMouseDown(Button, Shift, X + this->Left(), Y + this->Top());
    else
        TBase::MouseDown(Button, Shift, X, Y);
}

template <class TBase> void TThumbPart<TBase>::MouseMove(TShiftState Shift, int32_t X, int32_t Y)
{
    if (auto* P = ThumbParent(this))
        P->ForwardMouseMove(Shift, X + this->Left(), Y + this->Top());
    else
        TBase::MouseMove(Shift, X, Y);
}

template <class TBase> void TThumbPart<TBase>::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    if (auto* P = ThumbParent(this))
        P->ForwardMouseUp(Button, Shift, X + this->Left(), Y + this->Top());
    else
        TBase::MouseUp(Button, Shift, X, Y);
}

// Explicit instantiations for the two bases in use, so these member definitions exist for both the
// panel part and the image part.
template class TThumbPart<TPanel>;
template class TThumbPart<TImage>;

// ---- Picture control -----------------------------------------------------------------

tThumbimage::tThumbimage(QWidget* AOwner) : TThumbPart(AOwner) {}

namespace {

// Only PCX and TGA bypass the picture registry; Ext must already be in upper case.
bool HasOwnLoader(const std::string& Ext) { return Ext == ".PCX" || Ext == ".TGA"; }

// Reads a PCX or TGA file (Ext in upper case) through its loader, which raises nothing:
// its message comes back, empty when the file read.
std::string LoadThroughLoader(const std::string& Ext, const std::string& FileName, TBitmap& Bitmap)
{
    // A loader that fails without a message gets a generic one, so a non-empty result always means
    // failure.
    if (Ext == ".PCX" ? LoadPCXFile(FileName, &Bitmap) : LoadTGAFile(FileName, &Bitmap))
        return {};
    const std::string& Error = Ext == ".PCX" ? PCXErrorText : TGAErrorText;
    return Error.empty() ? "Cannot read " + FileName : Error;
}

// The whole picture of a file, read by the road LoadFile takes; a file that does not
// read raises and gives nothing.
std::unique_ptr<TGraphic> ReadWholePicture(const std::string& FileName)
{
    // Takes the same road as LoadFile, but builds a free-standing graphic, so the caller hands it
    // over only once it has read.
    const std::string Ext = UpperCase(ExtractFileExt(FileName));
    if (HasOwnLoader(Ext)) {
        auto Bitmap = std::make_unique<TBitmap>();
        if (const std::string Error = LoadThroughLoader(Ext, FileName, *Bitmap); !Error.empty())
            throw EInvalidGraphic(Error);
        return Bitmap;
    }
    const TGraphicClass* Class = TPicture::FindGraphicClass(ExtractFileExt(FileName));
    if (!Class)
        throw EInvalidGraphic("Unknown picture file extension (" + LowerCase(ExtractFileExt(FileName)) + ")");
    std::unique_ptr<TGraphic> Graphic = Class->Create();
    Graphic->LoadFromFile(FileName);
    return Graphic;
}

// No painter thread for a thumbnail: GIFs never animate here.
void StopAnimation(TGraphic* Graphic)
{
    // Clearing only the animate flag keeps the other draw options.
    if (auto* Gif = dynamic_cast<GIFImage::TGIFImage*>(Graphic))
        Gif->SetDrawOptions(uint16_t(Gif->DrawOptions() & ~GIFImage::doAnimate));
}

} // namespace

void tThumbimage::LoadFile(const std::string& FileName)
{
    const std::string Ext = UpperCase(ExtractFileExt(FileName));
    if (HasOwnLoader(Ext)) {
        // The bitmap is handed to the picture before it is filled, so a failed load still leaves
        // that bitmap in place, and the picture is repainted before the error is raised.
        auto Bitmap = std::make_unique<TBitmap>();
        TBitmap* B = Bitmap.get();
        Picture()->TakeGraphic(std::move(Bitmap));
        const std::string Error = LoadThroughLoader(Ext, FileName, *B);
        Invalidate();
        if (!Error.empty())
            throw EInvalidGraphic(Error);
    } else {
        LoadPicture(FileName);
    }
    // Reached only after a load that raised nothing; a freshly loaded picture is upright.
    FAngle = AT0;
}

void tThumbimage::Shrink(int32_t MaxW, int32_t MaxH)
{
    TGraphic* G = Picture()->Graphic();
    if (!G)
        return;
    const TSize Fit = FitSize(TSize{G->Width(), G->Height()}, TSize{MaxW, MaxH});
    // Only a picture smaller than the fit on both sides is kept as it is. For example, 50x40 into
    // 100x100 fits to 100x80 and is kept, while 200x40 fits to 100x20 and is shrunk.
    if (G->Width() < Fit.cx && G->Height() < Fit.cy)
        return;
    if (Fit.cx <= 0 || Fit.cy <= 0)
        return; // nothing to shrink into: keep the picture rather than an empty one
    TakeStretched(*G, Fit);
}

void tThumbimage::TakeStretched(TGraphic& Source, TSize Fit)
{
    auto Small = std::make_unique<TBitmap>();
    Small->SetPixelFormat(pf24bit);
    Small->SetSize(Fit.cx, Fit.cy);
    const TRect Whole = Rect(0, 0, Fit.cx, Fit.cy);
    auto* Gif = dynamic_cast<GIFImage::TGIFImage*>(&Source);
    // A bitmap or a JPEG is sampled pixel by pixel without a canvas. A GIF first tries
    // DrawIndexed. Anything else, or a GIF that declines, is stretch-drawn through the canvas.
    if (TBitmap* Bitmap = DrawnBitmap(Source))
        ShrinkBitmap(*Bitmap, *Small);
    else if (!Gif || !Gif->DrawIndexed(*Small, Whole))
        Small->Canvas()->StretchDraw(Whole, &Source);
    // Taken only after drawing, because in Shrink the source is the picture's own current graphic,
    // which this replaces.
    Picture()->TakeGraphic(std::move(Small));
    FModified = true;
}

namespace {

bool IsRegistryJpeg(const std::string& FileName)
{
    const std::string Ext = UpperCase(ExtractFileExt(FileName));
    // PCX and TGA have their own loaders, so the registry's class for them never counts here.
    if (Ext == ".PCX" || Ext == ".TGA")
        return false;
    const TGraphicClass* Class = TPicture::FindGraphicClass(ExtractFileExt(FileName));
    return Class && Class->Name == "TJPEGImage";
}

// The whole file, as TJPEGImage reads it (an empty file is no JPEG).
std::vector<uint8_t> ReadJpegBytes(const std::string& FileName)
{
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    // Reads from the current position to the end; an empty file raises EJPEG rather than returning
    // no bytes.
    const int64_t N = Stream.Size() - Stream.Position();
    if (N <= 0)
        throw EJPEG("JPEG error #53: Not a JPEG file");
    std::vector<uint8_t> Data(static_cast<size_t>(N));
    Stream.ReadBuffer(Data.data(), N);
    return Data;
}

} // namespace

bool tThumbimage::LoadShrunkJpeg(const std::string& FileName, int32_t MaxW, int32_t MaxH, TSize& Full)
{
    // false means nothing was loaded and the caller must load the file whole; a failed read raises
    // instead.
    if (!IsRegistryJpeg(FileName))
        return false;
    const std::vector<uint8_t> Data = ReadJpegBytes(FileName);
    TSize Size{0, 0};
    ReadJpegSize(Data.data(), Data.size(), Size.cx, Size.cy);
    const TSize Fit = FitSize(Size, TSize{MaxW, MaxH});
    // Same keep rule as Shrink. In addition, a zero fit, as from a header giving a zero size,
    // falls back to a whole load.
    if ((Size.cx < Fit.cx && Size.cy < Fit.cy) || Fit.cx <= 0 || Fit.cy <= 0)
        return false;
    // DCT scaling costs a fraction of a whole decode and keeps every detail the
    // stretch down to the fit would keep.
    TBitmap Scaled;
    // JpegScaleFor picks the decode scale from the full and fit sizes, and the scaled bitmap is
    // then sampled down to the exact fit.
    DecodeJpegScaled(Data.data(), Data.size(), Scaled,
                     TJpegDecodeOptions{false, false, JpegScaleFor(Size.cx, Size.cy, Fit.cx, Fit.cy)});
    TakeStretched(Scaled, Fit);
    FAngle = AT0;
    // Full reports the file's real size, not the decoded one.
    Full = Size;
    return true;
}

bool tThumbimage::CanModify() const
{
    TGraphic* G = const_cast<tThumbimage*>(this)->Picture()->Graphic();
    if (!G || G->Empty())
        return false;
    // Icons and metafiles are never turned, and neither are missing or empty graphics.
    return !dynamic_cast<TIcon*>(G) && G->ClassName() != "TMetafile";
}

void tThumbimage::SetAngle(Tangle Value)
{
    if (!Picture()->Graphic() || !CanModify() || Value == FAngle)
        return;
    // A mathematical modulo: from AT90 back to AT0 is one counter-clockwise turn.
    const int Quarters = ((int(Value) - int(FAngle)) % 4 + 4) % 4;
    const bool Done = Turn(Quarters);
    // Only one or three quarters swap width and height, so only they need a refit. The refit runs
    // even when the turn was broken off.
    if (Quarters != 2)
        if (auto* P = ThumbParent(this))
            P->FitImage();
    if (!Done)
        return; // broken off: the picture and its angle stay as they were
    FAngle = Value;
    // Turning back to AT0 clears the modified mark.
    FModified = Value != AT0;
}

bool tThumbimage::Turn(int Quarters)
{
    TBitmap Work;
    // Works on a bitmap copy, so any graphic can be read by scanline. Raw values move palette
    // indices unchanged, which is why the palette goes along at 8 bits or fewer.
    Work.Assign(Picture()->Graphic());
    const int32_t R = Work.Width(), B = Work.Height();
    const int Bpp = Work.BitsPerPixel();
    auto Target = std::make_unique<TBitmap>();
    Target->SetPixelFormat(Work.PixelFormat());
    if (Bpp <= 8)
        Target->SetPaletteEntries(Work.PaletteEntries());
    // A half turn keeps the size; a quarter turn either way swaps width and height.
    if (Quarters == 2)
        Target->SetSize(R, B);
    else
        Target->SetSize(B, R);
    // Without a progress handler, the hourglass cursor shows instead.
    const bool Busy = !OnRotate;
    if (Busy)
        Screen()->SetCursor(crHourGlass);
    const double Area = double(R) * double(B);
    for (int32_t X = 0; X < R; ++X) {
        for (int32_t Y = 0; Y < B; ++Y) {
            const uint32_t V = GetRaw(Work.ScanLine(Y), X, Bpp);
            int32_t TX, TY;
            // Case 1 sends (X, Y) to (B-Y-1, X), case 2 mirrors both axes, and the remaining case
            // (3 quarters from SetAngle) sends it to (Y, R-X-1). For example, in a 4x2 bitmap,
            // case 1 moves (0,0) to (1,0).
            switch (Quarters) {
            case 1:
                TX = B - Y - 1;
                TY = X;
                break;
            case 2:
                TX = R - X - 1;
                TY = B - Y - 1;
                break;
            default:
                TX = Y;
                TY = R - X - 1;
                break;
            }
            SetRaw(Target->ScanLine(TY), TX, Bpp, V);
            if (OnRotate) {
                FBreak = false;
                // Progress is X times Y over the area: X=50, Y=50 in a 100x100 picture reports 25.
                // The handler may set the break flag to stop.
                OnRotate(this, uint8_t(std::trunc(double(X) * double(Y) / Area * 100.0)), FBreak);
                if (FBreak) {
                    FBreak = false;
                    // A broken-off turn returns before TakeGraphic, so the picture is left
                    // unturned.
                    return false;
                }
            }
        }
    }
    if (Busy)
        Screen()->SetCursor(crArrow);
    Picture()->TakeGraphic(std::move(Target));
    Invalidate();
    return true;
}

// ---- Thumbnail -----------------------------------------------------------------------

Tthumbnail::Tthumbnail(QWidget* AOwner) : TPanel(AOwner), FTitleFont(std::make_unique<TFont>())
{
    // Null when the owner is not a view. Sizes then fall back to 120x120, and shrinking uses the
    // thumbnail's own size.
    FOwnerView = dynamic_cast<TTHumbview*>(AOwner);
    hide(); // shown once the view parents it
    FImage = new tThumbimage(this);
    FImage->SetAutoSize(false);
    FImage->SetStretch(true);
    // FImageReady is true only once the picture's loading reports its end stage.
    FImage->OnProgress = [this](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&, const std::string&) {
        FImageReady = Stage == psEnding;
    };
    FTitleStrip = new TThumbTitle(this);
    FTitleStrip->SetHeight(15);
    FTitleStrip->SetAlign(alTop);
    FTitleStrip->SetAlignment(taCenter);
    FTitleStrip->SetColor(clBtnFace);
    FTitleStrip->SetBevelOuter(bvLowered);
    FTitleStrip->SetVisible(FTitlePlacement != T_None);
    // Changes to the title font are copied onto the strip.
    FTitleFont->OnChange = [this](TObject*) { FTitleStrip->Font()->Assign(FTitleFont.get()); };
    if (FOwnerView)
        SetBounds(10, 10, FOwnerView->MaxWidth(), FOwnerView->MaxHeight());
    else
        SetBounds(10, 10, 120, 120);
    SetBevelOuter(bvRaised);
}

Tthumbnail::~Tthumbnail()
{
    // The handlers that capture this are cleared, so neither the picture nor the font calls back
    // into a thumbnail being destroyed.
    FDestroying = true;
    FImage->OnProgress = nullptr;
    FTitleFont->OnChange = nullptr;
}

void Tthumbnail::SetTitle(const std::string& Value)
{
    if (Value == FTitle)
        return;
    FTitle = Value;
    FTitleStrip->SetCaption(Value);
}

void Tthumbnail::SetTitleColor(TColor Value)
{
    FTitleColor = Value;
    FTitleStrip->SetColor(Value);
}

void Tthumbnail::SetShowTitle(bool Value)
{
    if (Value == FShowTitle)
        return;
    FShowTitle = Value;
    FTitleStrip->SetVisible(Value);
}

void Tthumbnail::SetTitlePlacement(TTitlePos Value)
{
    switch (Value) {
    case T_Up: FTitleStrip->SetAlign(alTop); break;
    case T_Down: FTitleStrip->SetAlign(alBottom); break;
    // T_None only hides the strip; the earlier alignment stays.
    case T_None: FTitleStrip->SetVisible(false); break;
    }
    FTitlePlacement = Value;
    // Refits because the picture's vertical offset depends on the placement.
    FitImage();
}

TSize Tthumbnail::ShrinkBox() const
{
    // The view's maximum cell size when there is a view, otherwise the thumbnail's current size.
    return FOwnerView ? TSize{FOwnerView->MaxWidth(), FOwnerView->MaxHeight()} : TSize{Width(), Height()};
}

void Tthumbnail::ShrinkToBox()
{
    const TSize Box = ShrinkBox();
    FImage->Shrink(Box.cx, Box.cy);
}

void Tthumbnail::SetFilename(const std::string& Value)
{
    // Previous restores FFilename on failure and tells whether the title came from the old name.
    const std::string Previous = FFilename;
    std::string NewName;
    bool Loaded = false;
    bool Shrunk = false;
    if (Value.empty()) {
        NewName.clear();
    } else if (FAutoload) {
        try {
            NewName = Value;
            // A JPEG about to be shrunk is decoded no larger than the shrink needs.
            const TSize Box = ShrinkBox();
            TSize Full{0, 0};
            // The reduced JPEG decode is tried only when memory is being minimised. Otherwise, or
            // when it declines, the whole file loads.
            Shrunk = FMinimizeMemory && FImage->LoadShrunkJpeg(Value, Box.cx, Box.cy, Full);
            if (!Shrunk) {
                FImage->LoadFile(Value);
                if (TGraphic* Whole = FImage->Picture()->Graphic())
                    Full = TSize{Whole->Width(), Whole->Height()};
            }
            TGraphic* G = FImage->Picture()->Graphic();
            FImageWidth = Full.cx;
            FImageHeight = Full.cy;
            FTitleAsked = false;
            StopAnimation(G);
            // ReadFileInfo reads FFilename, so it holds the new name just for that call; the last
            // statement sets it for good.
            FFilename = Value; // the file information is the new file's
            ReadFileInfo();
            FFilename = Previous;
            FitImage();
            FImage->SetVisible(true);
            Loaded = true;
        } catch (const std::exception&) {
            // NewName no longer equals Value, so the title is left alone and FFilename ends empty.
            NewName.clear();
            FFilename = Previous;
        }
    } else {
        // Without autoload, only the name is taken and no picture is read.
        NewName = Value;
    }
    // Every successful load is shrunk, the first one too: the browser loads each
    // thumbnail once, and a whole photograph per cell would exhaust memory.
    if (FMinimizeMemory && Loaded && !Shrunk) {
        ShrinkToBox();
        FitImage();
    }
    // The title changes only if it was empty or still the old file's name, so a custom title
    // survives a new file.
    if (NewName == Value) {
        if (FTitle.empty() || FTitle == ExtractFileName(Previous))
            SetTitle(ExtractFileName(NewName));
    }
    FFilename = NewName;
}

void Tthumbnail::SetMinimizeMemory(bool Value)
{
    // With no picture, only the flag changes.
    if (!FImage->Picture()->Graphic()) {
        FMinimizeMemory = Value;
        return;
    }
    if (Value == FMinimizeMemory)
        return;
    if (Value) {
        // Turning the flag on shrinks the current picture in place.
        if (!FFilename.empty())
            ShrinkToBox();
    } else if (!FFilename.empty()) {
        // The whole picture again, through the same road as the first load, handed
        // over rather than copied; a file that no longer reads keeps the picture shown.
        try {
            FImage->Picture()->TakeGraphic(ReadWholePicture(FFilename));
            StopAnimation(FImage->Picture()->Graphic());
            // A whole reload is upright and matches the file, so the angle and the modified mark
            // reset.
            FImage->FAngle = AT0;
            FImage->FModified = false;
        } catch (const std::exception&) {
        }
    }
    FMinimizeMemory = Value;
    FitImage();
}

void Tthumbnail::FitImage()
{
    if (!FImage || !FTitleStrip)
        return;
    // Plain ints clamped at 0: a thumbnail smaller than its strip has no room, not a
    // wrapped-around huge box.
    FClientHeight = std::max(0, Height() - FTitleStrip->Height() - 8);
    FClientWidth = std::max(0, Width() - 2 * BorderWidth() - 8);
    TGraphic* G = FImage->Picture()->Graphic();
    const int32_t PW = G ? G->Width() : 0, PH = G ? G->Height() : 0;
    int32_t P = 100;
    // Pictures that fit show at 100 percent; larger ones scale down by the tighter side, never up.
    // For example, 200x100 in a 100x100 client gives 50 and 100, so P = 50 and the picture shows
    // at 100x50.
    if (!(PW <= FClientWidth && PH <= FClientHeight)) {
        // A zero picture side has no term of its own.
        float Scale = 100.0f;
        if (PW > 0)
            Scale = std::min(Scale, float(double(FClientWidth) / PW * 100.0));
        if (PH > 0)
            Scale = std::min(Scale, float(double(FClientHeight) / PH * 100.0));
        P = std::clamp(int32_t(std::trunc(Scale)), 0, 100);
    }
    const int32_t IW = int32_t(std::trunc(double(PW) / 100.0 * P));
    const int32_t IH = int32_t(std::trunc(double(PH) / 100.0 * P));
    // The picture is centred on the whole panel, then moved half the strip's height away from the
    // strip.
    const int32_t IL = int32_t(std::trunc(double(Width()) / 2.0 - double(IW) / 2.0));
    int32_t IT = Height() / 2 - IH / 2;
    if (FTitlePlacement == T_Up)
        IT += FTitleStrip->Height() / 2;
    else if (FTitlePlacement == T_Down)
        IT -= FTitleStrip->Height() / 2;
    FImage->SetBounds(IL, IT, IW, IH);
}

void Tthumbnail::ReadFileInfo()
{
    struct statx Info {};
    // A missing name or a failed statx leaves the previous file's values in place.
    if (FFilename.empty() ||
        statx(AT_FDCWD, FFilename.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &Info) != 0)
        return;
    // Each time is filled only when statx reports it; birth time is not available on every
    // filesystem.
    FFileAccessed = (Info.stx_mask & STATX_ATIME) ? FileTimeText(Info.stx_atime) : "Unknown";
    FFileChanged = (Info.stx_mask & STATX_MTIME) ? FileTimeText(Info.stx_mtime) : "Unknown";
    FFileCreated = (Info.stx_mask & STATX_BTIME) ? FileTimeText(Info.stx_btime) : "Unknown";
    FFileSize = Info.stx_size;
}

void Tthumbnail::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    // As a button, a left press sinks the panel and raises the strip, reversing their usual
    // bevels.
    if (FAsbutton && Button == mbLeft) {
        FPressed = true;
        SetBevelOuter(bvLowered);
        FTitleStrip->SetBevelOuter(bvRaised);
    }
    // The press is forwarded, shifted into the view's frame, only when the thumbnail sits directly
    // in its view; the panel's own handling is then skipped.
    if (FOwnerView && parentWidget() == FOwnerView)
        FOwnerView->ForwardMouseDown(Button, Shift, X + Left(), Y + Top());
    else
        TPanel::MouseDown(Button, Shift, X, Y);
}

void Tthumbnail::MouseMove(TShiftState Shift, int32_t X, int32_t Y)
{
    if (FAsbutton && FPressed) {
        // While pressed, the bevel follows whether the pointer is inside the panel, edges
        // included.
        const bool Inside = X >= 0 && X <= Width() && Y >= 0 && Y <= Height();
        SetBevelOuter(Inside ? bvLowered : bvRaised);
        FTitleStrip->SetBevelOuter(Inside ? bvRaised : bvLowered);
    }
    TPanel::MouseMove(Shift, X, Y);
}

void Tthumbnail::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    if (FAsbutton && Button == mbLeft) {
        FPressed = false;
        SetBevelOuter(bvRaised);
        FTitleStrip->SetBevelOuter(bvLowered);
    }
    TPanel::MouseUp(Button, Shift, X, Y);
}

void Tthumbnail::Resize()
{
    // The picture is refitted on every size change.
    FitImage();
    TPanel::Resize();
}

void Tthumbnail::SettleTitle()
{
    // Asked once per load, because SetFilename clears FTitleAsked after each successful load.
    if (FTitleAsked)
        return;
    std::string T = FTitle;
    // A handler may replace the title outright. Without one, an empty title falls back to the file
    // name.
    if (OnGetTitle)
        OnGetTitle(this, FFilename, T);
    else if (T.empty())
        T = ExtractFileName(FFilename);
    SetTitle(T);
    FTitleAsked = true;
}

void Tthumbnail::paintEvent(QPaintEvent* Event)
{
    // The title is settled at paint time, so the handler is asked only for thumbnails that are
    // drawn.
    SettleTitle();
    TPanel::paintEvent(Event);
}

} // namespace kv
