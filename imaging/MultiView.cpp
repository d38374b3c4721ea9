/*
 * A multi-image view control and a companion I/O object that follows it. The view keeps one record
 * per image and loads each picture on demand, from a file through TImagingIO or from the
 * OnImageIDRequest handler, into a shared DIB cache. It lays the records out as a grid or as a
 * single image, scrolls them with two 0..65535 scroll bars, handles selection from mouse and
 * keyboard, and paints thumbnails with captions, margins and rings. It can also play the list as a
 * slideshow with transitions, driven by a Qt timer. Update settles the layout and the bars
 * together, with FUpdating keeping bar changes from feeding back into the scroll position.
 * TImagingMIO keeps one parameter set per image in step with the view through a list observer and
 * a change callback.
 */
#include "imaging/MultiView.h"

#include "imaging/IEBitmaps.h"
#include "imaging/IOParams.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingProc.h"
#include "platform/QtBridge.h"

#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace kv {

// One record per image in the list. EnsureLoaded fills Cached from ID or FileName. StorePicture
// replaces the cached picture and frees the old one first.
struct TImagingMView::TImageRec {
    int32_t Cached = -1; // the picture's handle in the cache, -1 until it is had
    std::string FileName;
    // A value of 0 or more makes EnsureLoaded ask OnImageIDRequest, and FileName is then not read
    // at all.
    int32_t ID = -1;
    // InsertImage overwrites this with the view's background; a file load replaces it with the
    // loader's background.
    TColor Background = clBtnFace;
    // Milliseconds PlayStep waits after showing this frame, raised to at least 10.
    int32_t Delay = 0;
    TIEMCaption Captions[3]; // by TIEMCaptionKind
};

namespace {

// The bars always run over this range. UpdateBars and the valueChanged handlers convert between
// bar units and pixels with the same scale, (client + max offset - 1) / 65536.
constexpr int32_t BarRange = 65535;
// Pixels a visible bar takes from ClientWidth or ClientHeight.
constexpr int32_t BarThickness = 16;

} // namespace

TImagingMView::TImagingMView(QWidget* AOwner)
    : TIEViewControl(AOwner), FCache(std::make_unique<TIEVirtualDIBList>()), FIO(std::make_unique<TImagingIO>()),
      FTransitionFrame(std::make_unique<TBitmap>()), FWallPaper(std::make_unique<TPicture>()),
      FHScrollBarParams(std::make_unique<TIEScrollBarParams>()),
      FVScrollBarParams(std::make_unique<TIEScrollBarParams>())
{
    FTransition = std::make_unique<TIETransitionEffects>(this);
    // SetImageCacheSize changes this later, never below 1.
    FCache->ViewLimit = 10;
    FGeometry.GridWidth = 0; // one row until the owner asks for columns
    // Both bars stay hidden until UpdateBars finds content larger than the client, or
    // KeepScrollBarsVisible asks for them.
    FHorzBar = new QScrollBar(Qt::Horizontal, this);
    FVertBar = new QScrollBar(Qt::Vertical, this);
    FHorzBar->hide();
    FVertBar->hide();
    // Bar units to pixels. With client 400 and extent 1000, the maximum offset is 600; value 32768
    // gives 32768 * 999 / 65536 = 499, and SetViewXY clamps the result. FUpdating is set while
    // UpdateBars moves the bar itself, so that move does not come back as a scroll.
    QObject::connect(FHorzBar, &QScrollBar::valueChanged, this, [this](int V) {
        if (!FUpdating)
            SetViewXY(int32_t(int64_t(V) * (ClientWidth() + std::max(0, FExtent.cx - ClientWidth()) - 1) / 65536),
                      FScroll.Y);
    });
    // The vertical counterpart of the handler above, using the height and FExtent.cy.
    QObject::connect(FVertBar, &QScrollBar::valueChanged, this, [this](int V) {
        if (!FUpdating)
            SetViewXY(FScroll.X,
                      int32_t(int64_t(V) * (ClientHeight() + std::max(0, FExtent.cy - ClientHeight()) - 1) / 65536));
    });
    // The key handler below only receives arrow and page keys once the control can take focus.
    setFocusPolicy(Qt::StrongFocus);
    FWallPaper->OnChange = [this](TObject*) { Invalidate(); };
    // The starting size until the owner sets its own.
    SetBounds(0, 0, 180, 90);
}

TImagingMView::~TImagingMView()
{
    // From here Update returns at once, so nothing relayouts a view that is going away.
    FDestroying = true;
    // No PlayStep may run once teardown has started.
    StopPlayTimer();
    // Observers hear that the view goes away before anything is freed, and must not
    // call back: the lists are emptied first, so a late unregister finds nothing.
    auto Callbacks = std::move(FCallbacks);
    // A moved-from vector is valid but unspecified, so it is cleared explicitly before any
    // callback runs.
    FCallbacks.clear();
    FListObservers.clear();
    // Only change callbacks hear ievcGoingAway; list observers are dropped without a call.
    for (auto& [Handle, Callback] : Callbacks)
        if (Callback)
            Callback(ievcGoingAway);
}

// ---- The view face ----------------------------------------------------------------

void TImagingMView::SetBackground(TColor Value)
{
    // Only new records and the free area take this colour; records already in the list keep the
    // Background they were given.
    FBackground = Value;
    Invalidate();
}

// A zero leaves that axis as it was.
void TImagingMView::SetDPI(int32_t DpiX, int32_t DpiY)
{
    if (DpiX != 0)
        FDpiX = DpiX;
    if (DpiY != 0)
        FDpiY = DpiY;
}

int32_t TImagingMView::RegisterChangeCallback(TIEViewCallback Callback)
{
    // Callbacks and list observers draw handles from the same counter, so a handle never names an
    // entry in both lists.
    FCallbacks.emplace_back(FNextHandle, std::move(Callback));
    return FNextHandle++;
}

void TImagingMView::UnregisterChangeCallback(int32_t Handle)
{
    // An unknown handle, or one already removed, is ignored.
    auto It = std::find_if(FCallbacks.begin(), FCallbacks.end(), [&](const auto& C) { return C.first == Handle; });
    if (It != FCallbacks.end())
        FCallbacks.erase(It);
}

int32_t TImagingMView::RegisterListObserver(TIEListObserver Observer)
{
    // Shares FNextHandle with RegisterChangeCallback.
    FListObservers.emplace_back(FNextHandle, std::move(Observer));
    return FNextHandle++;
}

void TImagingMView::UnregisterListObserver(int32_t Handle)
{
    // An unknown handle is ignored, as in UnregisterChangeCallback.
    auto It =
        std::find_if(FListObservers.begin(), FListObservers.end(), [&](const auto& C) { return C.first == Handle; });
    if (It != FListObservers.end())
        FListObservers.erase(It);
}

void TImagingMView::NotifyList(TIEListChange Kind, int32_t Index)
{
    // Because the loop runs over the copy, an observer removed during the loop is still called
    // this time.
    const auto Observers = FListObservers; // an observer may unregister itself
    for (const auto& [Handle, Observer] : Observers)
        if (Observer)
            Observer(Kind, Index);
}

void TImagingMView::NotifyChanged()
{
    // Iterated over a copy, as in NotifyList, so a callback can unregister during the call.
    const auto Callbacks = FCallbacks;
    for (const auto& [Handle, Callback] : Callbacks)
        if (Callback)
            Callback(ievcChanged);
}

void TImagingMView::ShowTransitionFrame(TBitmap& Frame)
{
    // repaint paints at once. Paint shows this frame instead of the list while the transition
    // runs.
    FTransitionFrame->Assign(&Frame);
    repaint();
}

// ---- Images -----------------------------------------------------------------------

int32_t TImagingMView::ImageCount() const { return int32_t(FImages.size()); }

int32_t TImagingMView::InsertImage(int32_t Index)
{
    // Out-of-range indexes are clamped: -5 becomes 0, and 99 in a list of 3 becomes 3, an append.
    // The caller gets the index actually used.
    Index = std::clamp(Index, 0, ImageCount());
    FImages.insert(FImages.begin() + Index, TImageRec{});
    FImages[size_t(Index)].Background = FBackground;
    // The selection indexes at and after Index shift before observers hear of the insert.
    FSelection.Inserted(Index);
    NotifyList(ielcInserted, Index);
    Update();
    return Index;
}

int32_t TImagingMView::AppendFile(const std::string& FileName)
{
    // Only the name is stored; the file is read when the image is first painted or copied.
    const int32_t Index = AppendImage();
    FImages[size_t(Index)].FileName = FileName;
    return Index;
}

int32_t TImagingMView::AppendImageID(int32_t ID)
{
    // The picture is asked of OnImageIDRequest when first needed.
    const int32_t Index = AppendImage();
    FImages[size_t(Index)].ID = ID;
    return Index;
}

void TImagingMView::StorePicture(TImageRec& Rec, TBitmap& Picture)
{
    TBitmap Stored;
    TBitmap* Source = &Picture;
    // In thumbnail mode the stored picture is shrunk to fit the thumbnail box, and a picture of
    // zero size is stored as it is. 1-bit pictures go through IEShrink1Bit into a 24-bit target.
    if (StoreType == ietThumb && Picture.Width() > 0 && Picture.Height() > 0) {
        const TSize Size =
            FitThumbnail(Picture.Width(), Picture.Height(), FGeometry.ThumbWidth(), FGeometry.ThumbHeight());
        if (Picture.PixelFormat() == pf1bit) {
            Stored.SetPixelFormat(pf24bit);
            Stored.SetSize(Size.cx, Size.cy);
            IEShrink1Bit(Picture, 0, 0, Picture.Width() - 1, Picture.Height() - 1, Stored);
        } else {
            // Read where it lies: other depths reach 24 bits a band of rows at a time.
            IEFastLinearResample(Picture, Stored, Size.cx, Size.cy, nullptr);
        }
        Source = &Stored;
    }
    if (Rec.Cached >= 0)
        FCache->Delete(Rec.Cached);
    // The record never holds the deleted handle, even if AddBitmap throws.
    Rec.Cached = -1;
    Rec.Cached = FCache->AddBitmap(Source);
}

void TImagingMView::SetImage(int32_t Index, TBitmap* Bitmap)
{
    // Out-of-range indexes and a null bitmap are ignored without notice.
    if (Index < 0 || Index >= ImageCount() || !Bitmap)
        return;
    StorePicture(FImages[size_t(Index)], *Bitmap);
    NotifyList(ielcOther, Index);
    Invalidate();
}

void TImagingMView::DeleteImage(int32_t Index)
{
    if (Index < 0 || Index >= ImageCount())
        return;
    // The cache entry is freed before the record is erased, since the handle lives only in the
    // record.
    if (FImages[size_t(Index)].Cached >= 0)
        FCache->Delete(FImages[size_t(Index)].Cached);
    FImages.erase(FImages.begin() + Index);
    // The selection is adjusted against the new count.
    FSelection.Deleted(Index, ImageCount());
    NotifyList(ielcDeleted, Index);
    // Playback stops when the last image is gone.
    if (FPlaying && ImageCount() == 0)
        SetPlaying(false);
    Update();
}

void TImagingMView::Clear()
{
    // Deleting from the end erases the last record each time, and observers hear one ielcDeleted
    // per image.
    while (ImageCount() > 0)
        DeleteImage(ImageCount() - 1);
}

// Tries the cache first, then the ID handler, then the file. On failure the record stays without a
// picture, so the next call tries again.
bool TImagingMView::EnsureLoaded(int32_t Index)
{
    TImageRec& Rec = FImages[size_t(Index)];
    if (Rec.Cached >= 0)
        return true;
    if (Rec.ID >= 0 && OnImageIDRequest) {
        // With an ID and a handler, a failed request is final for this call, even when a file name
        // is set.
        TBitmap* Supplied = OnImageIDRequest(Self(), Rec.ID);
        // An empty bitmap is an image that could not be had, as a missing one is.
        if (!Supplied || Supplied->Width() < 1 || Supplied->Height() < 1)
            return false;
        StorePicture(Rec, *Supplied);
        return true;
    }
    if (Rec.FileName.empty())
        return false;
    TBitmap Picture;
    // A 1x1 24-bit target that the loader resizes to the picture.
    Picture.SetPixelFormat(pf24bit);
    Picture.SetSize(1, 1);
    FIO->SetBitmap(&Picture);
    FIO->SetBackground(Rec.Background);
    FIO->OnProgress = OnIOProgress;
    const bool Thumb = StoreType == ietThumb;
    // For thumbnails, JpegScale 0 with the thumbnail size lets the JPEG reader choose the largest
    // of 8, 4, 2 or 1 that still covers the box. A 4000x3000 file into 160x120 gives 500x375 at
    // 1/8. Scale 1 is full size.
    FIO->Params().JpegScale = Thumb ? 0 : 1;
    FIO->Params().Width = Thumb ? FGeometry.ThumbWidth() : 0;
    FIO->Params().Height = Thumb ? FGeometry.ThumbHeight() : 0;
    // Only std::exception is caught here. Either way the loader is detached from the local bitmap
    // before returning.
    try {
        FIO->LoadFromFile(Rec.FileName);
    } catch (const std::exception&) {
        FIO->SetBitmap(nullptr);
        return false;
    }
    FIO->SetBitmap(nullptr);
    // A load that set aborting counts as a failure, for example a damaged or over-size JPEG.
    if (FIO->Aborting())
        return false;
    Rec.Background = FIO->Background();
    StorePicture(Rec, Picture);
    return true;
}

bool TImagingMView::CopyImage(int32_t Index, TBitmap& Bitmap)
{
    // Loads the picture first when it is not yet cached.
    if (Index < 0 || Index >= ImageCount() || !EnsureLoaded(Index))
        return false;
    FCache->CopyToTBitmap(FImages[size_t(Index)].Cached, &Bitmap);
    return true;
}

bool TImagingMView::HasPicture(int32_t Index) const
{
    // Unlike CopyImage, this never loads; it only reports what is cached.
    return Index >= 0 && Index < ImageCount() && FImages[size_t(Index)].Cached >= 0;
}

std::string TImagingMView::ImageFileName(int32_t Index) const
{
    return Index >= 0 && Index < ImageCount() ? FImages[size_t(Index)].FileName : std::string();
}

void TImagingMView::SetImageDelay(int32_t Index, int32_t Milliseconds)
{
    if (Index >= 0 && Index < ImageCount())
        FImages[size_t(Index)].Delay = Milliseconds;
}

TIEMCaption* TImagingMView::ImageCaption(int32_t Index, TIEMCaptionKind Kind)
{
    // Null for an out-of-range index, so the text setters below then only invalidate.
    return Index >= 0 && Index < ImageCount() ? &FImages[size_t(Index)].Captions[Kind] : nullptr;
}

void TImagingMView::SetImageTopText(int32_t Index, const std::string& Text)
{
    if (TIEMCaption* C = ImageCaption(Index, iecTop))
        C->Text = Text;
    Invalidate();
}

void TImagingMView::SetImageBottomText(int32_t Index, const std::string& Text)
{
    if (TIEMCaption* C = ImageCaption(Index, iecBottom))
        C->Text = Text;
    Invalidate();
}

void TImagingMView::SetImageInfoText(int32_t Index, const std::string& Text)
{
    if (TIEMCaption* C = ImageCaption(Index, iecInfo))
        C->Text = Text;
    Invalidate();
}

void TImagingMView::SetWallPaperStyle(TIEWallPaperStyle Value)
{
    FWallPaperStyle = Value;
    Invalidate();
}

int32_t TImagingMView::ImageCacheSize() const { return FCache->ViewLimit; }

// Values below 1 become 1.
void TImagingMView::SetImageCacheSize(int32_t Value) { FCache->ViewLimit = std::max(1, Value); }

// ---- Layout and scrolling ---------------------------------------------------------

int32_t TImagingMView::ClientWidth() const
{
    // The frame is taken from both sides, the vertical bar only while it is visible; the result is
    // never negative.
    return std::max(0, Width() - 2 * FrameWidth() - (FVertBar->isVisible() ? BarThickness : 0));
}

int32_t TImagingMView::ClientHeight() const
{
    return std::max(0, Height() - 2 * FrameWidth() - (FHorzBar->isVisible() ? BarThickness : 0));
}

// Content coordinates: the scroll offset is not subtracted.
int32_t TImagingMView::ImageX(int32_t Index) const { return FGeometry.CellPosition(Index, ClientWidth()).X; }

int32_t TImagingMView::ImageY(int32_t Index) const { return FGeometry.CellPosition(Index, ClientWidth()).Y; }

int32_t TImagingMView::ImageAtPos(int32_t X, int32_t Y) const
{
    // X and Y are client coordinates; the hit test adds FScroll itself.
    return FGeometry.HitTest(X, Y, FScroll, ImageCount(), ClientWidth());
}

void TImagingMView::Layout()
{
    // While playing, the layout is a single image whatever the display mode.
    FGeometry.SingleImage = FDisplayMode == mdSingle || FPlaying;
    FExtent = FGeometry.Extent(ImageCount(), ClientWidth());
}

void TImagingMView::SetViewXY(int32_t X, int32_t Y)
{
    // Clamped to 0..extent - client. With extent 1000 and client 400, X 700 becomes 600.
    const int32_t MaxX = std::max(0, FExtent.cx - ClientWidth());
    const int32_t MaxY = std::max(0, FExtent.cy - ClientHeight());
    const TPoint New{std::clamp(X, 0, MaxX), std::clamp(Y, 0, MaxY)};
    // An unchanged position fires no OnViewChange and paints nothing.
    if (New == FScroll)
        return;
    FScroll = New;
    if (OnViewChange)
        OnViewChange(Self());
    UpdateBars();
    Invalidate();
}

void TImagingMView::UpdateBars()
{
    const bool WasUpdating = FUpdating;
    // Set so that setValue below does not re-enter SetViewXY through valueChanged; the old value
    // is restored at the end, so nested calls keep an outer guard.
    FUpdating = true;
    const bool WantH = FScrollBars == iesbHorizontal || FScrollBars == iesbBoth;
    const bool WantV = FScrollBars == iesbVertical || FScrollBars == iesbBoth;
    struct TAxis {
        QScrollBar* Bar;
        bool Wanted;
        int32_t Client, Extent, Offset, Cell;
        const TIEScrollBarParams* Params;
    } const Axes[] = {
        {FHorzBar, WantH, ClientWidth(), FExtent.cx, FScroll.X, FGeometry.CellWidth(), FHScrollBarParams.get()},
        {FVertBar, WantV, ClientHeight(), FExtent.cy, FScroll.Y, FGeometry.CellHeight(), FVScrollBarParams.get()}};
    for (const TAxis& A : Axes) {
        const int32_t MaxOffset = std::max(0, A.Extent - A.Client);
        // A client of no size has nothing to show a page of.
        if (!A.Wanted || A.Client < 1 || (MaxOffset == 0 && !KeepScrollBarsVisible)) {
            A.Bar->hide();
            continue;
        }
        // The content fits, but KeepScrollBarsVisible shows the bar disabled.
        if (MaxOffset == 0) {
            A.Bar->setEnabled(false);
            A.Bar->show();
            continue;
        }
        // Pixels per bar unit. With client 400 and maximum offset 600 the scale is 999 / 65536;
        // the page becomes 400 / scale = 26240, and offset 300 becomes bar value 19680.
        const double Scale = (double(A.Client) + MaxOffset - 1) / 65536.0;
        A.Bar->setRange(0, BarRange);
        IESetScrollBar(this, A.Bar == FHorzBar ? iesbkHorizontal : iesbkVertical, std::max(1, int(A.Client / Scale)),
                       iesrKeep);
        A.Bar->setValue(int(A.Offset / Scale));
        // A LineStep below 1 makes one arrow click move one cell.
        const int32_t Line = A.Params->LineStep >= 1 ? A.Params->LineStep : A.Cell;
        A.Bar->setSingleStep(std::max(1, int(Line / Scale)));
        A.Bar->setTracking(A.Params->Tracking);
        A.Bar->setEnabled(true);
        A.Bar->show();
    }
    const int32_t F = FrameWidth();
    // The geometry is set whether the bar is shown or not, from the client size just computed.
    FHorzBar->setGeometry(F, Height() - F - BarThickness, ClientWidth(), BarThickness);
    FVertBar->setGeometry(Width() - F - BarThickness, F, BarThickness, ClientHeight());
    FUpdating = WasUpdating;
}

void TImagingMView::Update()
{
    // Skipped while painting is locked; UnLockPaint calls this when the lock count reaches zero.
    if (FUpdating || FDestroying || FPaintLock > 0)
        return;
    FUpdating = true;
    Layout();
    // The bars take room from the client, which can change the layout: settle it.
    for (int32_t Round = 0; Round < 9; ++Round) {
        const int32_t W = ClientWidth(), H = ClientHeight();
        FUpdating = false;
        UpdateBars();
        FUpdating = true;
        Layout();
        const TPoint Old = FScroll;
        // Clamped in place rather than through SetViewXY, so a round does no bar update or
        // invalidate of its own; OnViewChange still fires when the position moved.
        FScroll.X = std::clamp(FScroll.X, 0, std::max(0, FExtent.cx - ClientWidth()));
        FScroll.Y = std::clamp(FScroll.Y, 0, std::max(0, FExtent.cy - ClientHeight()));
        if (!(Old == FScroll) && OnViewChange)
            OnViewChange(Self());
        if (W == ClientWidth() && H == ClientHeight())
            break;
    }
    FUpdating = false;
    // Callbacks hear ievcChanged once per settled update, not once per round.
    NotifyChanged();
    Invalidate();
}

void TImagingMView::SetScrollBars(TIEScrollBars Value)
{
    FScrollBars = Value;
    Update();
}

void TImagingMView::SetDisplayMode(TIEMDisplayMode Value)
{
    // While playing, the mode is only stored; SetPlaying(false) restores it.
    if (FPlaying) {
        FSavedDisplayMode = Value;
        return;
    }
    FDisplayMode = Value;
    Update();
}

void TImagingMView::UnLockPaint()
{
    // An unlock without a matching lock does nothing.
    if (FPaintLock > 0 && --FPaintLock == 0)
        Update();
}

void TImagingMView::Resize()
{
    TIEViewControl::Resize();
    // A new size can change the columns and the need for bars.
    Update();
}

// ---- Selection --------------------------------------------------------------------

void TImagingMView::SetSelectedImage(int32_t Index)
{
    // An out-of-range index clears the selection to -1. OnImageSelect is skipped for -1, but list
    // observers still hear it.
    FSelection.Selected = Index >= 0 && Index < ImageCount() ? Index : -1;
    FSelection.Multi.clear();
    if (VisibleSelection)
        Invalidate();
    if (OnImageSelect && FSelection.Selected >= 0)
        OnImageSelect(Self(), FSelection.Selected);
    NotifyList(ielcSelected, FSelection.Selected);
}

void TImagingMView::SelectAt(int32_t Index, TShiftState Shift)
{
    if (Index < 0 || Index >= ImageCount())
        return;
    // The selection grows only with multi-select on and Shift or Ctrl held; otherwise the
    // multi-list is emptied.
    const bool Additive = EnableMultiSelect && (Shift & (ssShift | ssCtrl)) != 0;
    if (!Additive) {
        FSelection.Multi.clear();
    } else {
        // Puts an index into Multi at most once.
        auto Add = [&](int32_t I) {
            if (!FSelection.IsSelected(I) || I == FSelection.Selected)
                if (std::find(FSelection.Multi.begin(), FSelection.Multi.end(), I) == FSelection.Multi.end())
                    FSelection.Multi.push_back(I);
        };
        const int32_t From = FSelection.Selected;
        // The previously focused image joins the multi-list, so it stays selected.
        if (From >= 0)
            Add(From);
        if ((Shift & ssShift) && From >= 0) {
            const int32_t Columns = std::max(1, FGeometry.Columns(ClientWidth()));
            // A block between the two cells. With 4 columns, from 1 (row 0, column 1) to 10 (row
            // 2, column 2), it adds 1, 2, 5, 6, 9 and 10. Cells past the end of the list are
            // skipped.
            if (MultiSelectRectangle) {
                const int32_t C0 = std::min(From % Columns, Index % Columns);
                const int32_t C1 = std::max(From % Columns, Index % Columns);
                const int32_t R0 = std::min(From / Columns, Index / Columns);
                const int32_t R1 = std::max(From / Columns, Index / Columns);
                for (int32_t R = R0; R <= R1; ++R)
                    for (int32_t C = C0; C <= C1; ++C)
                        if (R * Columns + C < ImageCount())
                            Add(R * Columns + C);
            } else {
                // List order, both ends included.
                for (int32_t I = std::min(From, Index); I <= std::max(From, Index); ++I)
                    Add(I);
            }
        }
        Add(Index);
    }
    // The clicked image becomes the focused one in every case.
    FSelection.Selected = Index;
    if (VisibleSelection)
        Invalidate();
    if (OnImageSelect)
        OnImageSelect(Self(), Index);
    NotifyList(ielcSelected, Index);
}

void TImagingMView::ShowSelected()
{
    const int32_t I = FSelection.Selected;
    // Nothing is selected, so there is nothing to bring into view.
    if (I < 0)
        return;
    const TPoint Cell = FGeometry.CellPosition(I, ClientWidth());
    int32_t X = FScroll.X, Y = FScroll.Y;
    // Scrolls only as far as needed. With client width 400, scroll 0 and a 100-wide cell at X 450,
    // X becomes 150.
    if (Cell.X < X)
        X = Cell.X;
    else if (Cell.X + FGeometry.ThumbWidth() > X + ClientWidth())
        X = Cell.X + FGeometry.ThumbWidth() - ClientWidth();
    if (Cell.Y < Y)
        Y = Cell.Y;
    else if (Cell.Y + FGeometry.ThumbHeight() > Y + ClientHeight())
        Y = Cell.Y + FGeometry.ThumbHeight() - ClientHeight();
    SetViewXY(X, Y);
}

void TImagingMView::MoveSelected(TIEMViewKey Key, TShiftState Shift)
{
    if (FPlaying || ImageCount() == 0)
        return;
    // A GridWidth of 0 is treated here as a single column for moving.
    const int32_t Columns = FGeometry.GridWidth == 0 ? 1 : FGeometry.Columns(ClientWidth());
    // A page is the number of whole cells that fit the client height, at least 1.
    const int32_t Rows = std::max(1, ClientHeight() / FGeometry.CellHeight());
    // With no selection, movement starts from the first image.
    const int32_t From = std::max(0, FSelection.Selected);
    SelectAt(MoveSelection(Key, From, ImageCount(), Columns, Rows), Shift);
    ShowSelected();
}

// ---- Input ------------------------------------------------------------------------

// The mouse arrives in the control's coordinates; the grid, and the events' handlers,
// work in the client area's, inside the frame.
void TImagingMView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    X -= FrameWidth();
    Y -= FrameWidth();
    if (focusPolicy() != Qt::NoFocus)
        setFocus();
    // Drag scrolling measures from the press point and the scroll position at press time.
    FPressPoint = {X, Y};
    FPressScroll = FScroll;
    FPressImage = ImageAtPos(X, Y);
    FPressed = true;
    TIEViewControl::MouseDown(Button, Shift, X, Y);
}

void TImagingMView::MouseMove(TShiftState Shift, int32_t X, int32_t Y)
{
    X -= FrameWidth();
    Y -= FrameWidth();
    if (FPressed) {
        // Dragging across images extends the selection as a Shift-click would.
        if ((MouseInteract & mmiSelect) && EnableMultiSelect) {
            const int32_t I = ImageAtPos(X, Y);
            if (I >= 0 && I != FSelection.Selected)
                SelectAt(I, Shift | ssShift);
        }
        // The view moves against the pointer: dragging right by 50 from scroll X 200 gives 150.
        if (MouseInteract & mmiScroll)
            SetViewXY(FPressScroll.X - (X - FPressPoint.X), FPressScroll.Y - (Y - FPressPoint.Y));
    }
    TIEViewControl::MouseMove(Shift, X, Y);
}

void TImagingMView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    X -= FrameWidth();
    Y -= FrameWidth();
    // Nothing is selected on release while playing. ImageAtPos may give -1, which SelectAt
    // ignores.
    if (FPressed && Button == mbLeft && !FPlaying) {
        if (MouseInteract & mmiSelect)
            SelectAt(ImageAtPos(X, Y), Shift);
        if (MouseInteract & mmiScroll)
            SetViewXY(FPressScroll.X - (X - FPressPoint.X), FPressScroll.Y - (Y - FPressPoint.Y));
    }
    FPressed = false;
    TIEViewControl::MouseUp(Button, Shift, X, Y);
}

bool TImagingMView::DoMouseWheelDefault(TShiftState Shift, int32_t WheelDelta, TPoint MousePos)
{
    // One cell a message, whatever the delta: up when positive, down otherwise.
    const int32_t Step = FGeometry.CellHeight();
    SetViewXY(FScroll.X, FScroll.Y + (WheelDelta > 0 ? -Step : Step));
    return true;
}

void TImagingMView::keyPressEvent(QKeyEvent* Event)
{
    // While playing, or without mkiMoveSelected, every key goes to the base class.
    if (!(KeyInteract & mkiMoveSelected) || FPlaying) {
        TCustomControl::keyPressEvent(Event);
        return;
    }
    TShiftState Shift = 0;
    if (Event->modifiers() & Qt::ShiftModifier)
        Shift |= ssShift;
    if (Event->modifiers() & Qt::ControlModifier)
        Shift |= ssCtrl;
    switch (Event->key()) {
    case Qt::Key_Left: MoveSelected(TIEMViewKey::Left, Shift); break;
    case Qt::Key_Right: MoveSelected(TIEMViewKey::Right, Shift); break;
    case Qt::Key_Up: MoveSelected(TIEMViewKey::Up, Shift); break;
    case Qt::Key_Down: MoveSelected(TIEMViewKey::Down, Shift); break;
    case Qt::Key_Home: MoveSelected(TIEMViewKey::Home, Shift); break;
    case Qt::Key_End: MoveSelected(TIEMViewKey::End, Shift); break;
    case Qt::Key_PageUp: MoveSelected(TIEMViewKey::PageUp, Shift); break;
    case Qt::Key_PageDown: MoveSelected(TIEMViewKey::PageDown, Shift); break;
    default: TCustomControl::keyPressEvent(Event);
    }
}

// ---- Painting ---------------------------------------------------------------------

namespace {

// The rectangle's edges, one pixel wide and inside it.
void FrameQRect(QPainter& P, const QRect& R, TColor Color)
{
    // Qt's right() and bottom() are the last pixel inside, so all four strips lie within R.
    const QColor C = ToQColor(Color);
    P.fillRect(QRect(R.left(), R.top(), R.width(), 1), C);
    P.fillRect(QRect(R.left(), R.bottom(), R.width(), 1), C);
    P.fillRect(QRect(R.left(), R.top(), 1, R.height()), C);
    P.fillRect(QRect(R.right(), R.top(), 1, R.height()), C);
}

// Left and top edges in TopLeft, right and bottom in BottomRight.
void Outline(QPainter& P, const QRect& R, TColor TopLeft, TColor BottomRight)
{
    // The bottom-right strips start one pixel in, so the top-left colour keeps the corners it
    // shares.
    P.fillRect(QRect(R.left(), R.top(), R.width(), 1), ToQColor(TopLeft));
    P.fillRect(QRect(R.left(), R.top(), 1, R.height()), ToQColor(TopLeft));
    P.fillRect(QRect(R.right(), R.top() + 1, 1, R.height() - 1), ToQColor(BottomRight));
    P.fillRect(QRect(R.left() + 1, R.bottom(), R.width() - 1, 1), ToQColor(BottomRight));
}

int32_t CaptionHeight(const TIEMCaption& Caption)
{
    // An empty caption takes no height, so its strip collapses in the layout.
    return Caption.Text.empty() ? 0 : QFontMetrics(ToQFont(*Caption.Font)).height();
}

// TRect's Right and Bottom lie one past the last pixel, so they give QRect's width and height
// directly.
QRect ToQRect(const TRect& R) { return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top); }

// Which of In pixels each of Out pixels shows when a painter scales a line without
// smoothing, learnt from the painter itself: a line of pixels that carry their own
// index is drawn to the size asked for.
std::vector<int32_t> SampledIndices(int32_t In, int32_t Out)
{
    QImage Line(In, 1, QImage::Format_RGB32);
    auto* Index = reinterpret_cast<QRgb*>(Line.scanLine(0));
    // Each pixel's 24 colour bits hold its own index, so the scaled line says which source pixel
    // each output pixel took.
    for (int32_t I = 0; I < In; ++I)
        Index[I] = 0xFF000000u | uint32_t(I);
    QImage Scaled(Out, 1, QImage::Format_RGB32);
    {
        QPainter P(&Scaled);
        P.setRenderHint(QPainter::SmoothPixmapTransform, false);
        P.drawImage(QRect(0, 0, Out, 1), Line);
    }
    std::vector<int32_t> Picked(size_t(std::max(Out, 0)));
    const auto* Shown = reinterpret_cast<const QRgb*>(Scaled.constScanLine(0));
    for (int32_t I = 0; I < Out; ++I)
        Picked[size_t(I)] = std::clamp(int32_t(Shown[I] & 0xFFFFFFu), 0, In - 1);
    return Picked;
}

// The cached image scaled to W x H as the painter scales it without smoothing (each
// axis on its own), built from the rows and columns it shows.
QImage SampledPicture(TIEVirtualDIBList& Cache, int32_t Image, int32_t W, int32_t H)
{
    // Only the sampled rows are copied out of the cache; columns are then picked from each row
    // after it is converted to 32-bit words.
    const int32_t CW = Cache.ImageWidth(Image), CH = Cache.ImageHeight(Image);
    const std::vector<int32_t> Columns = SampledIndices(CW, W);
    TBitmap Rows;
    Cache.CopyRowsToTBitmap(Image, SampledIndices(CH, H), &Rows);
    QImage Out(W, H, QImage::Format_ARGB32);
    std::vector<uint32_t> Words(static_cast<size_t>(CW));
    TBitmap Row; // one row at a time as 32-bit words, as the whole bitmap would give them
    Row.SetPixelFormat(Rows.PixelFormat());
    Row.SetSize(CW, 1);
    // The palette travels with the row so indexed pixels convert as in the whole bitmap.
    Row.SetPaletteEntries(Rows.PaletteEntries());
    for (int32_t Y = 0; Y < H; ++Y) {
        // Both bitmaps share width and format, so one scan line is the same byte count in each.
        std::memcpy(Row.ScanLine(0), Rows.ScanLine(Y), size_t(Rows.BytesPerScanLine()));
        BitmapToPixels32(Row, Words.data());
        auto* Line = reinterpret_cast<uint32_t*>(Out.scanLine(Y));
        for (int32_t X = 0; X < W; ++X)
            Line[X] = Words[size_t(Columns[size_t(X)])];
    }
    return Out;
}

} // namespace

TRect TImagingMView::ImagePictureRect(int32_t Index)
{
    // An uncached image has an empty rect, and PaintImage then paints a plain cell.
    if (!HasPicture(Index))
        return Rect(0, 0, 0, 0);
    const TImageRec& Rec = FImages[size_t(Index)];
    const int32_t TW = FGeometry.ThumbWidth(), TH = FGeometry.ThumbHeight();
    const TPoint Cell = FGeometry.CellPosition(Index, ClientWidth());
    const int32_t X = Cell.X - FScroll.X, Y = Cell.Y - FScroll.Y;
    // The room for the picture: the thumbnail less the gaps and the bottom caption.
    const int32_t Room = std::max(1, TH - UpperGap - BottomGap - CaptionHeight(Rec.Captions[iecBottom]));
    const TSize Fit = FitThumbnail(FCache->ImageWidth(Rec.Cached), FCache->ImageHeight(Rec.Cached), TW, Room);
    // Centred in the width and in the room below the upper gap: a 128x96 fit in a 160-wide cell
    // starts 16 pixels in and UpperGap down.
    return Bounds(X + (TW - Fit.cx) / 2, Y + UpperGap + (Room - Fit.cy) / 2, Fit.cx, Fit.cy);
}

// Draws one cell clipped to Free, the part of the client no earlier cell has claimed: picture,
// margins, captions, 3D outlines, the user's drawing, then rings. The cell and its rings are then
// removed from Free.
void TImagingMView::PaintImage(int32_t Index, QPainter& P, QRegion& Free)
{
    const int32_t TW = FGeometry.ThumbWidth(), TH = FGeometry.ThumbHeight();
    const TPoint Cell = FGeometry.CellPosition(Index, ClientWidth());
    const QRect Thumb(Cell.X - FScroll.X, Cell.Y - FScroll.Y, TW, TH);
    const int32_t X = Thumb.x(), Y = Thumb.y();
    TImageRec& Rec = FImages[size_t(Index)];
    const bool Selected = VisibleSelection && !FGeometry.SingleImage &&
                          (Index == FSelection.Selected || (EnableMultiSelect && FSelection.IsSelected(Index)));
    const bool Highlighted = Selected && SelectionStyle == iessACD;
    P.setClipRegion(Free);
    P.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const TRect Picture = ImagePictureRect(Index);
    const QRect Pic = ToQRect(Picture);
    if (Pic.isEmpty()) {
        P.fillRect(Thumb, ToQColor(Highlighted ? clHighlight : ThumbnailsBackground));
    } else {
        // Copies, not a check-out: painting never writes the picture back.
        const int32_t CW = FCache->ImageWidth(Rec.Cached), CH = FCache->ImageHeight(Rec.Cached);
        // A 1-bit picture drawn smaller than stored is shrunk with IEShrink1Bit rather than
        // sampled.
        if (FCache->ImageBitCount(Rec.Cached) == 1 && (Pic.width() < CW || Pic.height() < CH)) {
            TBitmap Cached;
            FCache->CopyToTBitmap(Rec.Cached, &Cached);
            TBitmap Shrunk;
            Shrunk.SetPixelFormat(pf24bit);
            Shrunk.SetSize(Pic.width(), Pic.height());
            IEShrink1Bit(Cached, 0, 0, Cached.Width() - 1, Cached.Height() - 1, Shrunk);
            P.drawImage(Pic, BitmapToQImage(Shrunk));
        } else {
            // Only the pixels the scaled drawing shows are read, so a picture stored
            // whole is never copied whole to be painted small.
            P.drawImage(Pic.topLeft(), SampledPicture(*FCache, Rec.Cached, Pic.width(), Pic.height()));
        }
        // The four margins around the picture.
        const QColor Margin = ToQColor(Highlighted           ? clHighlight
                                       : DrawImageBackground ? Rec.Background
                                                             : ThumbnailsBackground);
        // The top, bottom, left and right strips between the cell's edge and the picture.
        P.fillRect(QRect(X, Y, TW, Pic.top() - Y), Margin);
        P.fillRect(QRect(X, Pic.bottom() + 1, TW, Y + TH - Pic.bottom() - 1), Margin);
        P.fillRect(QRect(X, Pic.top(), Pic.left() - X, Pic.height()), Margin);
        P.fillRect(QRect(Pic.right() + 1, Pic.top(), X + TW - Pic.right() - 1, Pic.height()), Margin);
    }
    // The captions stay inside the thumbnail.
    P.setClipRegion(Free.intersected(Thumb));
    // The text is centred across the strip; the background fills the whole strip only when it is
    // taller than the text, otherwise just the text box.
    auto DrawCaption = [&](const TIEMCaption& C, const QRect& Strip) {
        const QFont Font = ToQFont(*C.Font);
        const QFontMetrics Metrics(Font);
        const int32_t Width = Metrics.horizontalAdvance(QString::fromStdString(C.Text));
        const QRect Text(Strip.x() + (Strip.width() - Width) / 2, Strip.y(), Width, Metrics.height());
        P.fillRect(Strip.height() > Metrics.height() ? Strip : Text,
                   ToQColor(Highlighted ? clHighlight : C.Background));
        P.setFont(Font);
        P.setPen(ToQColor(Highlighted ? clHighlightText : C.Font->Color()));
        P.drawText(Text.x(), Text.y() + Metrics.ascent(), QString::fromStdString(C.Text));
    };
    const TIEMCaption& Top = Rec.Captions[iecTop];
    const TIEMCaption& Bottom = Rec.Captions[iecBottom];
    const TIEMCaption& Info = Rec.Captions[iecInfo];
    const int32_t BottomH = CaptionHeight(Bottom);
    if (!Top.Text.empty())
        DrawCaption(Top, QRect(X, Y, TW, CaptionHeight(Top)));
    if (!Bottom.Text.empty())
        DrawCaption(Bottom, QRect(X, Y + TH - BottomGap - BottomH, TW, BottomH));
    // The info strip: its text's height and 3 pixels, at the bottom of the cell.
    const QRect InfoStrip(X, Y + TH - CaptionHeight(Info) - 3, TW, CaptionHeight(Info) + 3);
    if (!Info.Text.empty())
        DrawCaption(Info, InfoStrip.adjusted(0, 1, 0, 0));
    // The 3D style outlines the picture one pixel outside it, the cell when gaps or a bottom
    // caption exist, and the info strip.
    if (Style == iems3D) {
        if (!Pic.isEmpty())
            Outline(P, Pic.adjusted(-1, -1, 1, 1), clWhite, TColor(0x808080));
        if (UpperGap > 0 || BottomGap > 0 || BottomH > 0)
            Outline(P, Thumb, clBlack, clWhite);
        if (!Info.Text.empty())
            Outline(P, InfoStrip, clWhite, TColor(0x808080));
    }
    P.setClipRegion(Free);
    // The handler draws in client coordinates with the same clip as the rings.
    if (OnImageDraw) {
        TPainterCanvas Canvas(P, ClientWidth(), ClientHeight());
        OnImageDraw(Self(), Index, &Canvas, X, Y);
    }
    // Selection rings, then border rings further out; all of it is kept from later
    // drawing.
    int32_t Ring = 0;
    // Selection rings are SelectionWidth deep while the control has focus and 1 without; border
    // rings continue outward from there.
    if (Selected && SelectionStyle == iessAround)
        for (const int32_t Last = hasFocus() ? SelectionWidth : 1; Ring < Last; ++Ring)
            FrameQRect(P, Thumb.adjusted(-Ring - 1, -Ring - 1, Ring + 1, Ring + 1), SelectionColor);
    for (const int32_t Last = Ring + ThumbnailsBorderWidth; Ring < Last; ++Ring)
        FrameQRect(P, Thumb.adjusted(-Ring - 1, -Ring - 1, Ring + 1, Ring + 1), ThumbnailsBorderColor);
    // With selection width 3 and border width 2, Ring is 5, and the cell grown by 5 on each side
    // is kept from later drawing and the background fill.
    Free -= QRegion(Thumb.adjusted(-Ring, -Ring, Ring, Ring));
}

void TImagingMView::PaintWallPaper(QPainter& P)
{
    TGraphic* Graphic = FWallPaper->Graphic();
    const int32_t W = FWallPaper->Width(), H = FWallPaper->Height();
    // Without a graphic of real size there is nothing to draw.
    if (!Graphic || Graphic->Empty() || W < 1 || H < 1)
        return;
    TPainterCanvas Canvas(P, ClientWidth(), ClientHeight());
    switch (FWallPaperStyle) {
    case iewoNormal: Graphic->Draw(Canvas, Bounds(0, 0, W, H)); break;
    case iewoStretch: Graphic->Draw(Canvas, Rect(0, 0, ClientWidth(), ClientHeight())); break;
    case iewoTile:
        // Tiles start at the client's top-left corner and cover it, the last row and column
        // possibly cut.
        for (int32_t Y = 0; Y < ClientHeight(); Y += H)
            for (int32_t X = 0; X < ClientWidth(); X += W)
                Graphic->Draw(Canvas, Bounds(X, Y, W, H));
        break;
    }
}

// False when the image could not be had and was removed: the list has changed.
bool TImagingMView::PaintOne(int32_t Index, QPainter& P, QRegion& Free)
{
    // Progress is reported only for lists of two or more; image 3 of 8 gives 37.
    const int32_t Count = ImageCount();
    if (OnDrawProgress && Count >= 2)
        OnDrawProgress(Self(), int32_t(int64_t(Index) * 100 / Count), Index);
    const TPoint Cell = FGeometry.CellPosition(Index, ClientWidth());
    const QRect Thumb(Cell.X - FScroll.X, Cell.Y - FScroll.Y, FGeometry.ThumbWidth(), FGeometry.ThumbHeight());
    // Cells outside the client are skipped before loading, so scrolled-away images are never read.
    if (!Thumb.intersects(QRect(0, 0, ClientWidth(), ClientHeight())))
        return true;
    // Without RemoveCorrupted, an image that fails to load is painted as an empty cell.
    if (!EnsureLoaded(Index) && RemoveCorrupted) {
        DeleteImage(Index);
        return false;
    }
    PaintImage(Index, P, Free);
    return true;
}

void TImagingMView::PaintContent(QPainter& P, int32_t Frame)
{
    const QRect Client(0, 0, ClientWidth(), ClientHeight());
    QRegion Free(Client);
    // Frame is 0 or more when a transition frame is rendered; the playback frame or the selection
    // is used otherwise.
    if (Frame >= 0 || FGeometry.SingleImage) {
        // One image; an empty list has no frame to show.
        const int32_t Shown = Frame >= 0 ? Frame : FPlaying ? FShownFrame : std::max(0, FSelection.Selected);
        // Out-of-range frames clamp to the last image.
        if (ImageCount() > 0 && Shown >= 0)
            PaintOne(std::min(Shown, ImageCount() - 1), P, Free);
    } else {
        // After a removal every cell is repainted from the start, with Free reset to the whole
        // client.
        for (int32_t I = 0; I < ImageCount(); ++I)
            if (!PaintOne(I, P, Free)) { // the list changed: start again
                Free = QRegion(Client);
                I = -1;
            }
    }
    // The background and wallpaper go only where no cell or ring was drawn.
    P.setClipRegion(Free);
    P.fillRect(Client, ToQColor(FBackground));
    PaintWallPaper(P);
}

void TImagingMView::Paint()
{
    QPainter P(&CanvasImage());
    // Filled first so the square between two visible bars is not left unpainted.
    P.fillRect(rect(), ToQColor(clBtnFace)); // the corner between the bars
    PaintFrame(P);
    P.translate(FrameWidth(), FrameWidth());
    P.setClipRect(0, 0, ClientWidth(), ClientHeight());
    // While a transition runs, only its current frame is shown.
    if (FTransition->Running()) {
        P.drawImage(0, 0, BitmapToQImage(*FTransitionFrame));
        return;
    }
    PaintContent(P, -1);
}

void TImagingMView::RenderFrame(int32_t Index, TBitmap& Into)
{
    // At least 1x1 so a QImage can be painted even for an empty target.
    QImage Shot(std::max(1, Into.Width()), std::max(1, Into.Height()), QImage::Format_ARGB32);
    {
        QPainter P(&Shot);
        P.setClipRect(Shot.rect());
        PaintContent(P, Index);
    }
    // Rows are written as B, G, R bytes, 3 per pixel, for Into's own width and height.
    for (int32_t Y = 0; Y < Into.Height(); ++Y) {
        const auto* In = reinterpret_cast<const QRgb*>(Shot.constScanLine(Y));
        uint8_t* Out = Into.ScanLine(Y);
        for (int32_t X = 0; X < Into.Width(); ++X, Out += 3) {
            Out[0] = uint8_t(qBlue(In[X]));
            Out[1] = uint8_t(qGreen(In[X]));
            Out[2] = uint8_t(qRed(In[X]));
        }
    }
}

void TImagingMView::StartTransition(int32_t From, int32_t To)
{
    // No transition without an effect, for the first frame shown, for an unchanged frame or for an
    // empty client.
    if (TransitionEffect == iettNone || From < 0 || To < 0 || From == To || ClientWidth() < 1 || ClientHeight() < 1)
        return;
    if (FTransition->Running())
        FTransition->Stop();
    FTransition->Prepare(ClientWidth(), ClientHeight());
    RenderFrame(From, *FTransition->Source());
    RenderFrame(To, *FTransition->Target());
    // The shown frame starts as the source until the effect supplies frames of its own.
    FTransitionFrame->Assign(FTransition->Source());
    FTransition->SetTransition(TransitionEffect);
    FTransition->SetDuration(TransitionDuration);
    FTransition->Start();
}

// ---- Playback ---------------------------------------------------------------------

void TImagingMView::SetPlaying(bool Value)
{
    if (Value == FPlaying)
        return;
    if (Value) {
        // An empty list cannot start playing.
        if (ImageCount() == 0)
            return;
        // Mode and selection are saved here and restored when playback stops.
        FSavedDisplayMode = FDisplayMode;
        FSavedSelected = FSelection.Selected;
        FSelection.Selected = -1;
        FSelection.Multi.clear();
        FPlaying = true;
        FFrame = 0;
        FShownFrame = -1;
        // The first frame is shown at once rather than after a delay.
        PlayStep();
    } else {
        StopPlayTimer();
        FTransition->Stop();
        FPlaying = false;
        FShownFrame = -1;
        FDisplayMode = FSavedDisplayMode;
        // A saved selection past the end of a shrunk list becomes -1.
        FSelection.Selected = FSavedSelected < ImageCount() ? FSavedSelected : -1;
        Update();
    }
}

void TImagingMView::PlayStep()
{
    // Guards against a nested call while the repaint below runs; a repaint can delete images and
    // so stop playback.
    if (FInPlayStep)
        return;
    FInPlayStep = true;
    StopPlayTimer();
    if (FPlaying && ImageCount() == 0)
        FPlaying = false; // nothing left to play
    if (FPlaying) {
        FDisplayMode = mdSingle;
        Layout();
        // Removals during earlier steps may have left FFrame past the end.
        FFrame = std::clamp(FFrame, 0, ImageCount() - 1);
        const int32_t Previous = FShownFrame;
        FShownFrame = FFrame;
        // The change from the picture shown to the next one is animated; the paint
        // shows the transition's frames while it runs.
        StartTransition(Previous, FFrame);
        const int32_t CountBefore = ImageCount();
        repaint();
        // The paint removes a frame that failed to load (RemoveCorrupted): the next
        // frame then sits at the same index, and the list may now be empty.
        const bool Removed = ImageCount() < CountBefore;
        if (ImageCount() == 0) {
            FInPlayStep = false;
            SetPlaying(false);
            return;
        }
        // After a removal the next image already sits at FFrame, so it is shown without delay or
        // advance.
        const int32_t Delay = Removed ? 0 : FImages[size_t(FFrame)].Delay;
        if (!Removed)
            ++FFrame;
        // At the wrap, callbacks hear ievcChanged, and playback ends unless PlayLoop is set.
        if (FFrame >= ImageCount()) {
            FFrame = 0;
            NotifyChanged();
            if (!PlayLoop) {
                FInPlayStep = false;
                SetPlaying(false);
                return;
            }
        }
        // A frame's delay starts when its transition has ended, so that a short delay
        // does not cut every transition off at its start.
        const int64_t Wait = std::max(Delay, 10) + (FTransition->Running() ? std::max(0, TransitionDuration) : 0);
        RestartPlayTimer(int32_t(std::min<int64_t>(Wait, INT32_MAX)));
    }
    FInPlayStep = false;
}

// The timer repeats, but PlayStep kills it and starts a new one on each step.
void TImagingMView::RestartPlayTimer(int32_t Delay) { FPlayTimer = startTimer(Delay); }

void TImagingMView::StopPlayTimer()
{
    // Zero means no timer is running.
    if (FPlayTimer != 0)
        killTimer(FPlayTimer);
    FPlayTimer = 0;
}

void TImagingMView::timerEvent(QTimerEvent* Event)
{
    // Timers other than the playback one go to the base class.
    if (Event->timerId() == FPlayTimer)
        PlayStep();
    else
        TCustomControl::timerEvent(Event);
}

// ---- Multi-image I/O --------------------------------------------------------------

TImagingMIO::TImagingMIO()
    : FPreviewFont(std::make_unique<TFont>()), FTWainParams(std::make_unique<TIETWainParams>(this, true))
{
}

// Unregisters from the view so it never calls back into a destroyed object.
TImagingMIO::~TImagingMIO() { Detach(); }

void TImagingMIO::Detach()
{
    // Nothing to undo when never attached, or when the view has already gone away.
    if (!FView)
        return;
    FView->UnregisterListObserver(FListHandle);
    FView->UnregisterChangeCallback(FViewHandle);
    FView = nullptr;
}

void TImagingMIO::SetAttachedMView(TImagingMView* Value)
{
    if (Value == FView)
        return;
    Detach();
    FView = Value;
    if (!FView) {
        // Detached, no parameter sets are kept.
        FParams.Reset(0);
        return;
    }
    // A view that already holds images gets one parameter set for each.
    FParams.Reset(FView->ImageCount());
    // Inserts and deletes are mirrored so FParams keeps the view's indexes; other changes are
    // ignored.
    FListHandle = FView->RegisterListObserver([this](TIEListChange Kind, int32_t Index) {
        if (Kind == ielcInserted)
            FParams.Inserted(Index);
        else if (Kind == ielcDeleted)
            FParams.Deleted(Index);
    });
    // Clearing FView makes Detach skip the unregister calls on a view being destroyed.
    FViewHandle = FView->RegisterChangeCallback([this](TIEViewChange Change) {
        // The view is being destroyed: drop it and never call it again.
        if (Change == ievcGoingAway)
            FView = nullptr;
    });
}

} // namespace kv
