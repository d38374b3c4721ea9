#include "effects/EffectFrame.h"

#include "effects/MainWindowFace.h"
#include "raster/Raster32_Filters.h"

namespace kv {

namespace {

// A 24-bit bitmap of the given size whose pixels the caller will overwrite: the
// buffer is kept when the size already fits, else taken fresh (never converted).
void SizeWorkingCopy(TBitmap& Copy, int32_t Width, int32_t Height)
{
    if (Copy.PixelFormat() != pf24bit) {
        Copy.SetSize(0, 0);
        Copy.SetPixelFormat(pf24bit);
    }
    if (Copy.Width() != Width || Copy.Height() != Height) {
        Copy.SetSize(0, 0); // the old block goes first: nothing of it is worth keeping
        Copy.SetSizeForOverwrite(Width, Height);
    }
}

// The target's colours as blue, green, red rows: what assigning it to a bitmap and
// setting that to 24 bits gives, in one pass.
void FillWorkingCopy(const TBitmap32& Target, TBitmap& Copy)
{
    const int32_t W = Target.Width(), H = Target.Height();
    SizeWorkingCopy(Copy, W, H);
    const TColor32* Source = Target.Bits();
    for (int32_t Y = 0; Y < H; ++Y, Source += W) {
        uint8_t* Row = Copy.ScanLine(Y);
        for (int32_t X = 0; X < W; ++X, Row += 3) {
            const TColor32 C = Source[X];
            Row[0] = uint8_t(C);
            Row[1] = uint8_t(C >> 8);
            Row[2] = uint8_t(C >> 16);
        }
    }
}

// The result's colours into a layer that keeps its own alpha: what assigning the result
// and giving the alpha back from its grey copy comes to, without the grey copy (the
// routine changed only the working copies, so the layer still holds its alpha).
void ColoursKeepingAlpha(TBitmap& Result, TBitmap32& Target)
{
    const int32_t W = Target.Width(), H = Target.Height();
    TColor32* Dest = Target.Bits();
    for (int32_t Y = 0; Y < H; ++Y, Dest += W) {
        const uint8_t* Row = Result.ScanLine(Y);
        for (int32_t X = 0; X < W; ++X, Row += 3)
            Dest[X] = (Dest[X] & 0xFF000000u) | (uint32_t(Row[2]) << 16) | (uint32_t(Row[1]) << 8) | Row[0];
    }
    Target.Changed();
}

} // namespace

void CopyPixelsExactly(const TBitmap32& Source, TBitmap32& Dest)
{
    // Every pixel is copied over, so a fresh block need not be cleared first.
    Dest.SetSizeForOverwrite(Source.Width(), Source.Height());
    if (!Source.IsEmpty())
        std::copy_n(Source.Bits(), int64_t(Source.Width()) * Source.Height(), Dest.Bits());
}

TBitmap32* EffectTarget(IMainForm& Main)
{
    TPositionedLayer* Selected = Main.SelectedLayer();
    if (!Selected)
        return Main.View()->Bitmap();
    auto* Picture = dynamic_cast<TBitmapLayer*>(Selected);
    return Picture ? Picture->Bitmap() : nullptr;
}

TBitmap32* CommandTarget(IMainForm& Main)
{
    TBitmap32* Target = EffectTarget(Main);
    return Target && !Main.View()->Bitmap()->IsEmpty() ? Target : nullptr;
}

void RunFilterCommand(IMainForm& Main, const std::function<void()>& Apply)
{
    if (!CommandTarget(Main))
        return;
    TPreviewBackupGuard Guard(Main);
    Main.SaveUndoEffect();
    Apply();
}

void RunEffectFrame(IMainForm& Main, const TEffectRoutine& Routine, TPreviewBackup Backup, TSecondCopy Uses)
{
    TBitmap32* Target = EffectTarget(Main);
    if (!Target)
        return;
    const bool OnLayer = Main.SelectedLayer() != nullptr;
    TEffectFrameState& State = Main.EffectFrameState();
    TBitmap& First = State.First;
    TBitmap& Second = State.Second;
    FillWorkingCopy(*Target, First);
    if (Backup == TPreviewBackup::Take) {
        CopyPixelsExactly(*Target, *Main.PreviewBackup());
        State.BackupSource = Target;
    }
    if (Uses == TSecondCopy::Used)
        SizeWorkingCopy(Second, Target->Width(), Target->Height());
    const TEffectResult Result = Routine(First, Second);
    if (Result == TEffectResult::None)
        return;
    TBitmap& Out = Result == TEffectResult::First ? First : Second;
    if (OnLayer && Out.PixelFormat() == pf24bit && Out.Width() == Target->Width() && Out.Height() == Target->Height() &&
        !Target->IsEmpty()) {
        ColoursKeepingAlpha(Out, *Target);
        return;
    }
    // A result of another size or depth goes the long way: the alpha kept aside as grey
    // before the target is replaced.
    if (OnLayer)
        GrayFromAlpha(Main.AlphaScratch(), Target);
    Target->Assign(&Out);
    if (OnLayer)
        AlphaFromIntensity(Target, Main.AlphaScratch());
}

void TakePreviewBackup(IMainForm& Main)
{
    TBitmap32* Target = EffectTarget(Main);
    if (!Target)
        return;
    CopyPixelsExactly(*Target, *Main.PreviewBackup());
    Main.EffectFrameState().BackupSource = Target;
}

void RestorePreviewBackup(IMainForm& Main)
{
    TBitmap32* Backup = Main.PreviewBackup();
    TBitmap32* Target = EffectTarget(Main);
    if (Backup->IsEmpty() || !Target || Target != Main.EffectFrameState().BackupSource)
        return;
    // Pixels only: the target keeps its own draw mode and master alpha.
    CopyPixelsExactly(*Backup, *Target);
    Target->Changed();
}

TPreviewBackupGuard::~TPreviewBackupGuard()
{
    FMain.PreviewBackup()->SetSize(0, 0);
    TEffectFrameState& State = FMain.EffectFrameState();
    State.BackupSource = nullptr;
    State.First.SetSize(0, 0);
    State.Second.SetSize(0, 0);
}

} // namespace kv
