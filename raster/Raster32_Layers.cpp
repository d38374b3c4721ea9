/*
 * Keeps the layers of a view and lets them draw, take mouse input and track each other. The
 * collection holds layer pointers in paint order, index 0 at the bottom and the last on top. It
 * nests BeginUpdate and EndUpdate so that one Changing and one Changed reach its listeners per
 * outermost update. Mouse events go to a captured listener, or else to the topmost layer whose
 * options and HitTest accept the point. A layer inserts itself when built with a collection and
 * removes itself when destroyed, and its notification list lets layers drop pointers to one
 * another. Positioned layers map their placement through the collection's view mapping: bitmap
 * layers stretch their TBitmap32 into it, and the rubberband layer drags and resizes its placement
 * and mirrors it onto a target layer.
 */
#include "raster/Raster32_Layers.h"

#include "raster/Raster32.h"
#include "raster/Raster32_Transforms.h"

#include <algorithm>
#include <cmath>

namespace kv {

// ---- Helpers -------------------------------------------------------------------------

int32_t SafeRound(double Value)
{
    // Values beyond plus or minus 2^30 (1073741824) are clamped, so the conversion to int32 is
    // always defined: 3e9 gives 1073741824 and -5e9 gives -1073741824.
    constexpr double Limit = double(1 << 30);
    // NaN must be caught first: every comparison with NaN is false, so it would pass both limit
    // tests and reach the conversion.
    if (std::isnan(Value))
        return 0;
    if (Value > Limit)
        return int32_t(Limit);
    if (Value < -Limit)
        return -int32_t(Limit);
    // With halves to even, 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0.
    return int32_t(std::nearbyint(Value)); // the default rounding mode: halves to even
}

// Each edge is rounded on its own, so the rounded width can differ from the rounded float width:
// Left 0.5 and Right 1.5 become 0 and 2, a width of 2 for a float width of 1.
TRect SafeRoundRect(const TSingleRect& R)
{
    return TRect{SafeRound(R.Left), SafeRound(R.Top), SafeRound(R.Right), SafeRound(R.Bottom)};
}

// Opposite edges and opposite corners share one double-headed cursor; dsMove, dsNone and any other
// state get crDefault.
TCursor DragStateCursor(TRBDragState State)
{
    switch (State) {
    case dsSizeL:
    case dsSizeR: return crSizeWE;
    case dsSizeT:
    case dsSizeB: return crSizeNS;
    case dsSizeTL:
    case dsSizeBR: return crSizeNWSE;
    case dsSizeTR:
    case dsSizeBL: return crSizeNESW;
    default: return crDefault;
    }
}

namespace {

// One bit per button, shifted by the enum's value; MouseUp tests the low three bits, so these are
// the buttons whose value is below 3.
constexpr uint8_t ButtonBit(TMouseButton Button) { return uint8_t(1u << unsigned(Button)); }

// Keeps a drawing rectangle within what the pixel routines can step through without
// overflowing: a placement this far out has nothing visible to draw anyway.
bool DrawableRect(const TRect& R)
{
    // 2^24 is 16777216; every edge must lie strictly inside that range on both sides, or the layer
    // draws nothing.
    constexpr int32_t Limit = 1 << 24;
    return R.Left > -Limit && R.Top > -Limit && R.Right < Limit && R.Bottom < Limit;
}

} // namespace

// ---- TLayerCollection ------------------------------------------------------------------

TLayerCollection::TLayerCollection(TObject* AOwner) : FOwner(AOwner) {}

TLayerCollection::~TLayerCollection()
{
    // A nonzero count makes Clear's BeginUpdate skip Changing and leaves its EndUpdate at 1, so
    // Changed never fires; the events are also cleared so no handler runs on a collection being
    // destroyed.
    FUpdateCount = 1; // no more notifications
    OnChange = nullptr;
    OnChanging = nullptr;
    OnGDIUpdate = nullptr;
    Clear();
}

// Appends on top: FindLayerAtPos searches from the end, so the newest layer is hit first.
// Duplicates are not checked. Outside an update this fires one Changing and one Changed.
void TLayerCollection::Insert(TCustomLayer* Item)
{
    BeginUpdate();
    FItems.push_back(Item);
    Item->FLayerCollection = this;
    EndUpdate();
}

void TLayerCollection::Remove(TCustomLayer* Item)
{
    BeginUpdate();
    // From the top down: Clear and closing a document free the topmost layer first, so
    // each is found at once and erased without moving the rest.
    for (auto It = FItems.end(); It != FItems.begin();) {
        // Counts every comparison the search makes, one per layer looked at.
        ++FRemoveSteps;
        if (*--It == Item) {
            FItems.erase(It);
            break;
        }
    }
    // The back pointer is cleared even when the layer was not found in the list.
    Item->FLayerCollection = nullptr;
    // A removed layer must not keep receiving captured mouse events.
    if (FMouseListener == Item)
        FMouseListener = nullptr;
    EndUpdate();
}

void TLayerCollection::Clear()
{
    BeginUpdate();
    try {
        // This loop ends only because each layer's destructor calls Remove, which erases that
        // layer from the back of the list.
        while (!FItems.empty())
            delete FItems.back(); // the layer takes itself out
    } catch (...) {
        // Closing the update before rethrowing keeps the count from staying raised, which would
        // silence every later Changing and Changed.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TCustomLayer* TLayerCollection::Items(int32_t Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    return FItems[size_t(Index)];
}

int32_t TLayerCollection::IndexOf(const TCustomLayer* Item) const
{
    auto It = std::find(FItems.begin(), FItems.end(), Item);
    return It == FItems.end() ? -1 : int32_t(It - FItems.begin());
}

void TLayerCollection::Move(int32_t CurIndex, int32_t NewIndex)
{
    // Both indices are checked through Items before anything moves, so a bad index raises with the
    // list untouched. With A B C, Move(0, 2) erases A and inserts it at 2, giving B C A. Move
    // fires no notification itself.
    TCustomLayer* L = Items(CurIndex);
    Items(NewIndex);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, L);
}

void TLayerCollection::BeginUpdate()
{
    // Only the outermost BeginUpdate fires Changing; nested ones just count.
    if (FUpdateCount == 0)
        Changing();
    ++FUpdateCount;
}

// Checked before the decrement: an unpaired call leaves the count at 0, so later
// notifications still pair up.
void TLayerCollection::EndUpdate()
{
    Assert(FUpdateCount > 0, "Unpaired EndUpdate");
    --FUpdateCount;
    if (FUpdateCount == 0)
        Changed();
}

void TLayerCollection::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TLayerCollection::Changing()
{
    if (OnChanging)
        OnChanging(this);
}

void TLayerCollection::GDIUpdate()
{
    // Skipped during an update, so GDI overlay refreshes are not raised mid-change.
    if (FUpdateCount == 0 && OnGDIUpdate)
        OnGDIUpdate(this);
}

void TLayerCollection::Assign(TPersistent* Source)
{
    auto* Src = dynamic_cast<TLayerCollection*>(Source);
    if (!Src) {
        TPersistent::Assign(Source);
        return;
    }
    // Without this check the loop below would free the very layers it is about to copy.
    if (Src == this)
        return;
    // The whole rebuild is one update, so listeners see a single Changing and a single Changed.
    BeginUpdate();
    try {
        while (!FItems.empty())
            delete FItems.back();
        for (int32_t I = 0; I < Src->Count(); ++I) {
            TCustomLayer* SrcLayer = Src->Items(I);
            // Each copy comes from the source layer's CreateLike with this collection, then takes
            // the source's properties through Assign; the loop itself inserts nothing.
            TCustomLayer* L = SrcLayer->CreateLike(this);
            L->Assign(SrcLayer);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TCustomLayer* TLayerCollection::FindLayerAtPos(int32_t X, int32_t Y, uint32_t OptionsMask) const
{
    // Top down, so the first layer that matches the option mask and accepts the point wins; null
    // when none does.
    for (int32_t I = Count() - 1; I >= 0; --I) {
        TCustomLayer* L = FItems[size_t(I)];
        if ((L->FLayerOptions & OptionsMask) != 0 && L->HitTest(X, Y))
            return L;
    }
    return nullptr;
}

void TLayerCollection::SetMouseEvents(bool Value)
{
    FMouseEvents = Value;
    // Changing the mouse setting always drops any capture.
    SetMouseListener(nullptr);
}

void TLayerCollection::SetMouseListener(TCustomLayer* Value)
{
    if (Value == FMouseListener)
        return;
    // Clearing the old listener's button bits lets a later capture start with no buttons held.
    if (FMouseListener)
        FMouseListener->FButtonState = 0;
    FMouseListener = Value;
}

TCustomLayer* TLayerCollection::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    TCustomLayer* L = FMouseListener ? FMouseListener : FindLayerAtPos(X, Y, LOB_MOUSE_EVENTS);
    // Only a left press changes capture: on empty space it releases it, and on a layer without
    // LOB_NO_CAPTURE it captures that layer. A right press on an uncaptured layer returns that
    // layer but calls no MouseDown, since only the listener gets the event.
    if (Button == mbLeft && L != FMouseListener) {
        if (!L)
            SetMouseListener(nullptr);
        else if ((L->FLayerOptions & LOB_NO_CAPTURE) == 0)
            SetMouseListener(L);
    }
    if (FMouseListener) {
        FMouseListener->FButtonState |= ButtonBit(Button);
        FMouseListener->MouseDown(Button, Shift, X, Y);
    }
    return L;
}

TCustomLayer* TLayerCollection::MouseMove(TShiftState Shift, int32_t X, int32_t Y)
{
    TCustomLayer* L = FMouseListener ? FMouseListener : FindLayerAtPos(X, Y, LOB_MOUSE_EVENTS);
    if (L)
        L->MouseMove(Shift, X, Y);
    else if (auto* Owner = dynamic_cast<ILayerOwner*>(FOwner))
        Screen()->SetCursor(Owner->LayerOwnerCursor());
    return L;
}

TCustomLayer* TLayerCollection::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    TCustomLayer* L = FMouseListener ? FMouseListener : FindLayerAtPos(X, Y, LOB_MOUSE_EVENTS);
    if (L) {
        L->FButtonState &= uint8_t(~ButtonBit(Button));
        L->MouseUp(Button, Shift, X, Y);
    }
    // Capture ends only when no button bit is left: with left and right held, releasing left keeps
    // the capture until right is released too.
    if (FMouseListener && (FMouseListener->FButtonState & 7) == 0)
        SetMouseListener(nullptr);
    return L;
}

// ---- TCustomLayer ------------------------------------------------------------------------

TCustomLayer::TCustomLayer(TLayerCollection* ALayerCollection)
{
    // Insertion happens in the base constructor, before any derived constructor sets layer
    // options.
    if (ALayerCollection)
        ALayerCollection->Insert(this);
}

TCustomLayer::~TCustomLayer()
{
    // Derived destructors call this first, while their members still exist; FDestroying turns this
    // later call into a no-op.
    BeforeDestruction();
    if (FLayerCollection)
        FLayerCollection->Remove(this);
}

void TCustomLayer::BeforeDestruction()
{
    if (FDestroying)
        return;
    FDestroying = true;
    if (OnDestroy)
        OnDestroy(this);
    // Last first; each listener also forgets us, so neither side keeps a dangling entry.
    while (!FFreeNotifies.empty()) {
        // The entry is popped before the callbacks run, so the loop advances whatever the listener
        // does with its own list.
        TCustomLayer* L = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        L->RemoveNotification(this);
        L->Notification(this);
    }
}

void TCustomLayer::AddNotification(TCustomLayer* ALayer)
{
    // Null and duplicates are ignored, so each layer appears at most once.
    if (ALayer && !HasNotification(ALayer))
        FFreeNotifies.push_back(ALayer);
}

void TCustomLayer::RemoveNotification(TCustomLayer* ALayer)
{
    auto It = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), ALayer);
    if (It != FFreeNotifies.end())
        FFreeNotifies.erase(It);
}

bool TCustomLayer::HasNotification(const TCustomLayer* ALayer) const
{
    return std::find(FFreeNotifies.begin(), FFreeNotifies.end(), ALayer) != FFreeNotifies.end();
}

void TCustomLayer::SetLayerCollection(TLayerCollection* Value)
{
    if (Value == FLayerCollection)
        return;
    if (FLayerCollection)
        FLayerCollection->Remove(this);
    // Joining a collection appends the layer on top of it.
    if (Value)
        Value->Insert(this);
}

int32_t TCustomLayer::Index() const { return FLayerCollection ? FLayerCollection->IndexOf(this) : -1; }

void TCustomLayer::SetIndex(int32_t Value)
{
    if (!FLayerCollection)
        return;
    const int32_t Cur = Index();
    if (Value == Cur)
        return;
    // Out of range indices are clamped: BringToFront passes Count, which becomes Count - 1, the
    // top.
    Value = std::clamp(Value, 0, FLayerCollection->Count() - 1);
    if (Value == Cur)
        return;
    // A visible layer's move is wrapped in an update so listeners see one Changing and one
    // Changed; a hidden layer moves without notifying.
    if (Visible()) {
        FLayerCollection->BeginUpdate();
        FLayerCollection->Move(Cur, Value);
        FLayerCollection->EndUpdate();
    } else {
        FLayerCollection->Move(Cur, Value);
    }
}

void TCustomLayer::BringToFront()
{
    if (FLayerCollection)
        SetIndex(FLayerCollection->Count());
}

void TCustomLayer::SendToBack() { SetIndex(0); }

void TCustomLayer::SetLayerOptions(uint32_t Value)
{
    // Changing tests the options before the store and Changed tests them after it.
    Changing();
    FLayerOptions = Value;
    Changed();
}

void TCustomLayer::SetVisible(bool Value)
{
    SetLayerOptions(Value ? (FLayerOptions | LOB_VISIBLE) : (FLayerOptions & ~LOB_VISIBLE));
}

void TCustomLayer::SetReceivesMouse(bool Value)
{
    SetLayerOptions(Value ? (FLayerOptions | LOB_MOUSE_EVENTS) : (FLayerOptions & ~LOB_MOUSE_EVENTS));
}

void TCustomLayer::Changing()
{
    // Only a visible, updatable layer inside a collection announces a coming change.
    if (Visible() && FLayerCollection && (FLayerOptions & LOB_NO_UPDATE) == 0)
        FLayerCollection->Changing();
}

void TCustomLayer::Changed()
{
    if (!FLayerCollection || (FLayerOptions & LOB_NO_UPDATE) != 0)
        return;
    // A hidden layer still asks for a GDI refresh when it is flagged as a GDI overlay.
    if (Visible())
        FLayerCollection->Changed();
    else if (FLayerOptions & LOB_GDI_OVERLAY)
        FLayerCollection->GDIUpdate();
}

// The base layer accepts every point, so it is hit wherever its options match the mask.
bool TCustomLayer::HitTest(int32_t, int32_t) { return true; }

void TCustomLayer::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TCustomLayer::MouseMove(TShiftState Shift, int32_t X, int32_t Y)
{
    // Hovering shows this layer's cursor; MouseUp below puts back the default one.
    Screen()->SetCursor(FCursor);
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void TCustomLayer::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    Screen()->SetCursor(crDefault);
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TCustomLayer::DoPaint(TBitmap32* Buffer)
{
    // Paint runs first so that an OnPaint handler draws over the layer's own output.
    Paint(Buffer);
    if (OnPaint)
        OnPaint(this, Buffer);
}

// ---- TPositionedLayer --------------------------------------------------------------------

TPositionedLayer::TPositionedLayer(TLayerCollection* ALayerCollection) : TCustomLayer(ALayerCollection)
{
    InitLayerOptions(LOB_VISIBLE | LOB_MOUSE_EVENTS);
}

void TPositionedLayer::SetPlacement(const TSingleRect& Value)
{
    Changing();
    DoSetPlacement(Value);
    Changed();
}

void TPositionedLayer::SetScaleWithView(bool Value)
{
    if (Value == FScaleWithView)
        return;
    Changing();
    FScaleWithView = Value;
    Changed();
}

TSingleRect TPositionedLayer::GetViewPlacement() const
{
    TSingleRect R = FPlacement;
    const TViewMapping* M = CollectionMapping();
    if (FScaleWithView && M) {
        // ScaleX and ScaleY are 16.16 fixed point: ScaleX 131072 (2.0) with ShiftX 10 maps Left 5
        // to 20. Without a mapping, or with ScaleWithView off, the placement is returned
        // unchanged.
        R.Left = float(double(M->ScaleX) * R.Left / 65536.0 + M->ShiftX);
        R.Top = float(double(M->ScaleY) * R.Top / 65536.0 + M->ShiftY);
        R.Right = float(double(M->ScaleX) * R.Right / 65536.0 + M->ShiftX);
        R.Bottom = float(double(M->ScaleY) * R.Bottom / 65536.0 + M->ShiftY);
    }
    return R;
}

bool TPositionedLayer::HitTest(int32_t X, int32_t Y)
{
    const TSingleRect R = GetViewPlacement();
    // Half open: the left and top edges hit, the right and bottom edges do not.
    return R.Left <= X && X < R.Right && R.Top <= Y && Y < R.Bottom;
}

// ---- TBitmapLayer ------------------------------------------------------------------------

TBitmapLayer::TBitmapLayer(TLayerCollection* ALayerCollection)
    : TPositionedLayer(ALayerCollection), FBitmap(std::make_unique<TBitmap32>())
{
    // Any change to the layer's own bitmap is passed on as a change of the layer.
    FBitmap->OnChange = [this](TObject*) { Changed(); };
}

TBitmapLayer::~TBitmapLayer()
{
    BeforeDestruction();
    // The handlers capture this, so they are cleared before the bitmap member is destroyed after
    // this body.
    FBitmap->OnChange = nullptr;
    FBitmap->OnResize = nullptr;
}

// The layer keeps its own bitmap; the argument's contents are copied into it.
void TBitmapLayer::SetBitmap(TBitmap32* Value) { FBitmap->Assign(Value); }

void TBitmapLayer::SetClipToImage(bool Value)
{
    if (Value == FClipToImage)
        return;
    FClipToImage = Value;
    Changed();
}

bool TBitmapLayer::HitTest(int32_t X, int32_t Y)
{
    if (!TPositionedLayer::HitTest(X, Y))
        return false;
    if (!FHitByAlpha)
        return true;
    const TSingleRect R = GetViewPlacement();
    const int32_t W = SafeRound(double(R.Right) - R.Left);
    const int32_t H = SafeRound(double(R.Bottom) - R.Top);
    // W and H are integers here, so these tests reject a placement of zero or negative size.
    if (W < 0.5 || H < 0.5)
        return false;
    // The source pixel that contains the point, as the renderer draws it: rounding would
    // move every hit half a source pixel towards the next one.
    const int32_t BX = SafeRound(std::floor((X - double(R.Left)) * FBitmap->Width() / W));
    const int32_t BY = SafeRound(std::floor((Y - double(R.Top)) * FBitmap->Height() / H));
    return (FBitmap->GetPixelClipped(BX, BY) & 0xFF000000u) != 0;
}

void TBitmapLayer::Paint(TBitmap32* Buffer)
{
    if (FBitmap->IsEmpty() || !Buffer || Buffer->IsEmpty())
        return;
    TRect R = SafeRoundRect(GetViewPlacement());
    TRect SrcRect{0, 0, FBitmap->Width(), FBitmap->Height()};
    auto* Owner = LayerCollection() ? dynamic_cast<ILayerOwner*>(LayerCollection()->Owner()) : nullptr;
    // When clipping applies, R is cut to the owner's bitmap rectangle and the cut edges are mapped
    // back to source pixels in proportion: R 0 to 200 over a bitmap 100 wide, cut at 50, gives a
    // source left of 25.
    if (FClipToImage && Owner && !Owner->LayerOwnerRenderingTo()) {
        const double W = double(R.Right) - R.Left, H = double(R.Bottom) - R.Top;
        if (W < 0.5 || H < 0.5)
            return;
        TRect C;
        IntersectRects(C, R, Owner->LayerOwnerBitmapRect());
        SrcRect = TRect{SafeRound((C.Left - double(R.Left)) * FBitmap->Width() / W),
                        SafeRound((C.Top - double(R.Top)) * FBitmap->Height() / H),
                        SafeRound((C.Right - double(R.Left)) * FBitmap->Width() / W),
                        SafeRound((C.Bottom - double(R.Top)) * FBitmap->Height() / H)};
        R = C;
    }
    // Nothing is drawn when either rectangle is empty or the target lies beyond the drawable
    // range.
    if (RectIsEmpty(R) || RectIsEmpty(SrcRect) || !DrawableRect(R))
        return;
    FBitmap->DrawOntoRectFrom(Buffer, R, SrcRect);
}

// ---- TRubberbandLayer --------------------------------------------------------------------

TRubberbandLayer::TRubberbandLayer(TLayerCollection* ALayerCollection) : TPositionedLayer(ALayerCollection)
{
    InitLayerOptions(LOB_VISIBLE | LOB_MOUSE_EVENTS);
}

TRubberbandLayer::~TRubberbandLayer() { BeforeDestruction(); }

void TRubberbandLayer::UpdateTargetFlag()
{
    // With a target the band takes LOB_NO_UPDATE, so its own Changing and Changed stay out of the
    // collection. Options are set only when the flag really changes, which avoids needless
    // notifications.
    const uint32_t Flags = FTarget ? (LayerOptions() | LOB_NO_UPDATE) : (LayerOptions() & ~LOB_NO_UPDATE);
    if (Flags != LayerOptions())
        SetLayerOptions(Flags);
}

// The band and its target watch each other: whichever goes first is forgotten by the
// other, so neither keeps a dangling pointer.
void TRubberbandLayer::SetTarget(TPositionedLayer* Value)
{
    if (Value == FTarget)
        return;
    if (FTarget) {
        RemoveNotification(FTarget);
        FTarget->RemoveNotification(this);
    }
    FTarget = Value;
    if (Value) {
        // FTarget is already set, so DoSetPlacement also writes this same rectangle back to the
        // target.
        SetPlacement(Value->Placement());
        SetScaleWithView(Value->ScaleWithView());
        AddNotification(Value);
        Value->AddNotification(this);
    }
    UpdateTargetFlag();
}

void TRubberbandLayer::Notification(TCustomLayer* ALayer)
{
    // Reached when the target is destroyed: any drag in progress ends and the update flag is
    // lifted.
    if (ALayer == FTarget) {
        FTarget = nullptr;
        FIsDragging = false;
        UpdateTargetFlag();
    }
}

void TRubberbandLayer::DoSetPlacement(const TSingleRect& Value)
{
    TPositionedLayer::DoSetPlacement(Value);
    // Every placement change, from code or from a drag, is mirrored onto the target.
    if (FTarget)
        FTarget->SetPlacement(Placement());
}

void TRubberbandLayer::SetHandles(TRBHandles Value)
{
    if (Value == FHandles)
        return;
    FHandles = Value;
    Changed();
}

void TRubberbandLayer::SetHandleSize(int32_t Value)
{
    // Negative sizes become 0.
    Value = std::max(0, Value);
    if (Value == FHandleSize)
        return;
    FHandleSize = Value;
    Changed();
}

TRBDragState TRubberbandLayer::HandleUnderCursor(int32_t X, int32_t Y)
{
    TRect R = SafeRoundRect(GetViewPlacement());
    // The shrunk edges are the last pixels inside the rectangle; D is the handle size plus one
    // pixel of tolerance. For 0 to 100 with size 3, Right is 99 and X from 95 to 103 counts as
    // near the right edge.
    R.Right -= 1;
    R.Bottom -= 1;
    const int64_t D = int64_t(FHandleSize) + 1;
    const int64_t CX = (int64_t(R.Left) + R.Right) / 2; // truncating toward zero
    const int64_t CY = (int64_t(R.Top) + R.Bottom) / 2;
    const bool NearL = std::llabs(int64_t(X) - R.Left) <= D;
    const bool NearR = std::llabs(int64_t(X) - R.Right) <= D;
    const bool NearCX = std::llabs(int64_t(X) - CX) <= D;
    const bool NearT = std::llabs(int64_t(Y) - R.Top) <= D;
    const bool NearB = std::llabs(int64_t(Y) - R.Bottom) <= D;
    const bool NearCY = std::llabs(int64_t(Y) - CY) <= D;
    const bool Corners = (FHandles & rhCorners) != 0, Sides = (FHandles & rhSides) != 0;
    // Order decides overlaps: corners come before sides, the bottom-right corner first, and move
    // is tested last.
    if (Corners && NearR && NearB)
        return dsSizeBR;
    if (Corners && NearL && NearB)
        return dsSizeBL;
    if (Corners && NearR && NearT)
        return dsSizeTR;
    if (Corners && NearL && NearT)
        return dsSizeTL;
    if (Sides && NearR && NearCY)
        return dsSizeR;
    if (Sides && NearCX && NearB)
        return dsSizeB;
    if (Sides && NearL && NearCY)
        return dsSizeL;
    if (Sides && NearT && NearCX)
        return dsSizeT;
    if ((FHandles & rhMove) && R.Left <= X && X < R.Right && R.Top <= Y && Y < R.Bottom)
        return dsMove;
    return dsNone;
}

// A band is hit only on a handle, or inside it when rhMove is set.
bool TRubberbandLayer::HitTest(int32_t X, int32_t Y) { return HandleUnderCursor(X, Y) != dsNone; }

void TRubberbandLayer::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    // A press during a drag neither restarts nor changes it.
    if (FIsDragging)
        return;
    FDragState = HandleUnderCursor(X, Y);
    FIsDragging = FDragState != dsNone;
    if (FIsDragging) {
        FOldLocation = Placement();
        if (FDragState == dsMove) {
            const TSingleRect V = GetViewPlacement();
            // A move keeps the grab point's offset from the view's top left so the rectangle does
            // not jump to the cursor; when sizing the offset is 0, so the dragged edge follows the
            // cursor.
            FMouseShiftX = X - V.Left;
            FMouseShiftY = Y - V.Top;
        } else {
            FMouseShiftX = 0;
            FMouseShiftY = 0;
        }
    }
    TPositionedLayer::MouseDown(Button, Shift, X, Y);
}

void TRubberbandLayer::MouseMove(TShiftState Shift, int32_t X, int32_t Y)
{
    // While hovering, the cursor shows the handle under the pointer, and the layer's own cursor
    // inside the move area.
    if (!FIsDragging) {
        FDragState = HandleUnderCursor(X, Y);
        Screen()->SetCursor(FDragState == dsMove ? Cursor() : DragStateCursor(TRBDragState(FDragState)));
        return;
    }
    float Mx = X - FMouseShiftX;
    float My = Y - FMouseShiftY;
    if (ScaleWithView()) {
        const TSingleRect V = GetViewPlacement();
        if (SingleRectIsEmpty(V))
            return;
        const TSingleRect P = Placement();
        // View coordinates are mapped back to placement coordinates: a view 0 to 200 over a
        // placement 0 to 100 turns a mouse X of 150 into 75.
        Mx = (Mx - V.Left) / (V.Right - V.Left) * (P.Right - P.Left) + P.Left;
        My = (My - V.Top) / (V.Bottom - V.Top) * (P.Bottom - P.Top) + P.Top;
    }
    TSingleRect N = FOldLocation;
    const uint8_t S = FDragState;
    if (S == dsMove) {
        const float W = N.Right - N.Left, H = N.Bottom - N.Top;
        N.Left = Mx;
        N.Top = My;
        N.Right = Mx + W;
        N.Bottom = My + H;
    } else {
        // The left edge follows the mouse, then the minimum width and, only when it exceeds the
        // minimum, the maximum width are enforced: with Right 100, minimum 10 and the mouse at 95,
        // Left becomes 90.
        if (S == dsSizeL || S == dsSizeTL || S == dsSizeBL) {
            N.Left = Mx;
            if (N.Right - N.Left < FMinWidth)
                N.Left = N.Right - FMinWidth;
            if (FMaxWidth > FMinWidth && N.Right - N.Left > FMaxWidth)
                N.Left = N.Right - FMaxWidth;
        }
        if (S == dsSizeR || S == dsSizeTR || S == dsSizeBR) {
            N.Right = Mx;
            if (N.Right - N.Left < FMinWidth)
                N.Right = N.Left + FMinWidth;
            if (FMaxWidth > FMinWidth && N.Right - N.Left > FMaxWidth)
                N.Right = N.Left + FMaxWidth;
        }
        if (S == dsSizeT || S == dsSizeTL || S == dsSizeTR) {
            N.Top = My;
            if (N.Bottom - N.Top < FMinHeight)
                N.Top = N.Bottom - FMinHeight;
            if (FMaxHeight > FMinHeight && N.Bottom - N.Top > FMaxHeight)
                N.Top = N.Bottom - FMaxHeight;
        }
        if (S == dsSizeB || S == dsSizeBL || S == dsSizeBR) {
            N.Bottom = My;
            if (N.Bottom - N.Top < FMinHeight)
                N.Bottom = N.Top + FMinHeight;
            if (FMaxHeight > FMinHeight && N.Bottom - N.Top > FMaxHeight)
                N.Bottom = N.Top + FMaxHeight;
        }
    }
    // The OnResizing handler may still change N; when the result equals the current placement
    // nothing is set and no OnUserChange fires.
    Resizing(FOldLocation, N, TRBDragState(S), Shift);
    if (N == Placement())
        return;
    SetPlacement(N);
    if (FTarget)
        FTarget->SetPlacement(Placement());
    // Fired only by drags, never by SetPlacement called from code.
    if (OnUserChange)
        OnUserChange(this);
}

void TRubberbandLayer::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)
{
    // Any button's release ends the drag.
    FIsDragging = false;
    TPositionedLayer::MouseUp(Button, Shift, X, Y);
}

void TRubberbandLayer::Resizing(const TSingleRect& OldLocation, TSingleRect& NewLocation, TRBDragState State,
                                TShiftState Shift)
{
    if (OnResizing)
        OnResizing(this, OldLocation, NewLocation, State, Shift);
}

void TRubberbandLayer::Paint(TBitmap32* Buffer)
{
    if (!Buffer || Buffer->IsEmpty())
        return;
    const TRect R = SafeRoundRect(GetViewPlacement());
    if (!DrawableRect(R))
        return;
    // Two white then two black pixels give the dashed frame; the counter is reset so the dash
    // starts at the same phase every paint.
    Buffer->SetLinePattern({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u});
    Buffer->SetLinePatternCounter(0);
    Buffer->SetLinePatternStep(1.0f);
    Buffer->FrameRectPatterned(R.Left, R.Top, R.Right, R.Bottom);
    const int32_t S = FHandleSize;
    auto DrawHandle = [&](int32_t X, int32_t Y) {
        // Each handle is a white square of side 2S with a black frame, centred on a corner or side
        // midpoint; S 0 draws nothing.
        Buffer->FillRectClipped(X - S, Y - S, X + S, Y + S, 0xFFFFFFFFu);
        Buffer->FrameRectClipped(X - S, Y - S, X + S, Y + S, 0xFF000000u);
    };
    if (FHandles & rhCorners) {
        DrawHandle(R.Left, R.Top);
        DrawHandle(R.Right, R.Top);
        DrawHandle(R.Left, R.Bottom);
        DrawHandle(R.Right, R.Bottom);
    }
    if (FHandles & rhSides) {
        // The sum is taken in 64 bits so two large edges cannot overflow.
        const int32_t Cx = int32_t((int64_t(R.Left) + R.Right) / 2);
        const int32_t Cy = int32_t((int64_t(R.Top) + R.Bottom) / 2);
        DrawHandle(Cx, R.Top);
        DrawHandle(R.Left, Cy);
        DrawHandle(R.Right, Cy);
        DrawHandle(Cx, R.Bottom);
    }
}

} // namespace kv
