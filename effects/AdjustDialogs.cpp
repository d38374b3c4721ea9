/*
 * Builds the brightness/contrast and colour-balance dialogs, the sharpness and softness preview
 * dialogs, the one-shot filters, and the commands that run them. A live dialog takes a copy of the
 * target bitmap when it activates; every gauge release or radio click puts that copy back and
 * applies the whole adjustment to it again, so changes never pile up. Reset and any close other
 * than OK restore the copy, and closing releases it. RunLiveDialog saves an undo point and forces
 * the side panel's opacity gauge to full while the dialog is shown. Sharpen, soften and grayscale
 * go through RunEffectFrame, either previewed from a dialog or run directly by a command with the
 * backup skipped.
 */
#include "effects/AdjustDialogs.h"

#include "effects/EffectFrame.h"
#include "effects/MainWindowFace.h"
#include "fx/Adjustments.h"
#include "fx/ToneFilters.h"
#include "platform/Forms.h"
#include "raster/Raster32_RangeBars.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace kv {

namespace {

TGaugeBar* MakeGauge(QWidget* Owner, int32_t Min, int32_t Max, int32_t Position)
{
    auto* Bar = new TGaugeBar(Owner);
    Bar->SetMax(Max);
    Bar->SetMin(Min);
    Bar->SetPosition(Position);
    Bar->SetShowHandleGrip(true);
    // Gives every gauge at least 200 pixels of travel, even in a narrow grid.
    Bar->setMinimumSize(200, 16);
    return Bar;
}

// A gauge's release runs Handler, inside SafeCall like every handler of the event loop.
void OnRelease(TGaugeBar* Bar, TObject* Sender, std::function<void()> Handler)
{
    // The handler is copied into the lambda, so it lives as long as the bar's OnMouseUp does;
    // Sender is what SafeCall is told the call came from.
    Bar->OnMouseUp = [Sender, Handler](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
        SafeCall(Handler, Sender);
    };
}

// One row per gauge, its labels in columns of their own: every gauge of the grid is as
// long as the others and starts where they start, so their zero points stand in a line
// whatever the labels' widths.
struct TGaugeRow {
    const char* Left;
    TGaugeBar* Gauge;
    // Optional third-column label, used by the balance rows for the opposite colour.
    const char* Right = nullptr;
};

QGridLayout* GaugeGrid(QWidget* Owner, std::initializer_list<TGaugeRow> Rows)
{
    auto* Grid = new QGridLayout;
    int Row = 0;
    for (const TGaugeRow& R : Rows) {
        Grid->addWidget(new QLabel(R.Left, Owner), Row, 0);
        Grid->addWidget(R.Gauge, Row, 1);
        if (R.Right)
            Grid->addWidget(new QLabel(R.Right, Owner), Row, 2);
        ++Row;
    }
    // Only the gauge column stretches, so the label columns keep their natural width.
    Grid->setColumnStretch(1, 1);
    return Grid;
}

// While a live dialog is open the side panel shows full opacity; it gets its own value
// back however the dialog ends.
class TFullOpacityWhileOpen {
public:
    // The panel's own position is remembered, and nothing is set when it is already 255.
    explicit TFullOpacityWhileOpen(IMainForm& Main) : FMain(Main), FOld(Main.LayerOpacityPosition())
    {
        if (FOld != 255)
            FMain.SetLayerOpacityPosition(255);
    }
    // As a destructor it runs on every way out of RunLiveDialog, an exception from ShowModal
    // included.
    ~TFullOpacityWhileOpen()
    {
        if (FOld != 255)
            FMain.SetLayerOpacityPosition(FOld);
    }
    TFullOpacityWhileOpen(const TFullOpacityWhileOpen&) = delete;
    TFullOpacityWhileOpen& operator=(const TFullOpacityWhileOpen&) = delete;

private:
    IMainForm& FMain;
    int32_t FOld;
};

void RunLiveDialog(IMainForm& Main, TDialogForm& Dialog)
{
    // With no command target the dialog does not open and no undo point is saved.
    if (!CommandTarget(Main))
        return;
    // The undo point is saved before the dialog can change any pixel.
    Main.SaveUndoEffect();
    // Declared after the undo save, so the opacity changes only once the dialog really opens and
    // comes back when ShowModal returns.
    TFullOpacityWhileOpen Opacity(Main);
    Dialog.ShowModal();
}

} // namespace

// ---- TKeptCopy ----------------------------------------------------------------------

void TKeptCopy::Take(IMainForm& Main)
{
    TBitmap32* Target = EffectTarget(Main);
    // FSource records which bitmap the copy belongs to, so Restore can refuse any other bitmap.
    FSource = Target;
    if (Target)
        CopyPixelsExactly(*Target, FPixels);
    else
        FPixels.SetSize(0, 0);
}

void TKeptCopy::Restore(IMainForm& Main)
{
    TBitmap32* Target = EffectTarget(Main);
    // Restores only into the same bitmap the copy came from: if the effect target is now another
    // bitmap, or none at all, its pixels are left alone.
    if (!Target || Target != FSource)
        return;
    CopyPixelsExactly(FPixels, *Target);
    Target->Changed();
}

void TKeptCopy::Release()
{
    // Frees the copy's pixels, so nothing is held between openings.
    FPixels.SetSize(0, 0);
    FSource = nullptr;
}

// ---- TLiveDialog --------------------------------------------------------------------

TLiveDialog::TLiveDialog(const std::string& Name, QWidget* Owner, IMainForm& MainWindow)
    : TDialogForm(Name, Owner), MainForm(MainWindow)
{
}

void TLiveDialog::FormActivate()
{
    // Gauges go back to 0 when the copy is taken, so their positions describe changes from that
    // copy.
    for (TGaugeBar* Bar : FGauges)
        Bar->SetPosition(0);
    FKept.Take(MainForm);
}

void TLiveDialog::ChangeFromKept(const std::function<void(TBitmap32&)>& Change)
{
    TBitmap32* Target = EffectTarget(MainForm);
    if (!Target)
        return;
    // Each change starts again from the kept pixels: moving brightness to 50 and then to 60 gives
    // +60 in total, not +110.
    FKept.Restore(MainForm);
    Change(*Target);
    Target->Changed();
}

// Reset puts both the gauges and the pixels back where they stood when the dialog activated.
void TLiveDialog::Button3Click()
{
    for (TGaugeBar* Bar : FGauges)
        Bar->SetPosition(0);
    FKept.Restore(MainForm);
}

void TLiveDialog::FormClose()
{
    // Cancel, Escape or closing the window all restore the kept pixels; only OK keeps the change.
    if (ModalResult() != mrOk)
        FKept.Restore(MainForm);
    // Released after any restore, since Restore reads the copy.
    FKept.Release();
}

// ---- TBrid --------------------------------------------------------------------------

TBrid::TBrid(QWidget* Owner, IMainForm& MainWindow) : TLiveDialog("TBrid", Owner, MainWindow)
{
    SetCaption("Brightness / Contrast");
    SetDialogBorder();
    // Both gauges run from -200 to 200 and start at 0, the position that leaves the picture
    // unchanged.
    GaugeBar1 = MakeGauge(this, -200, 200, 0);
    GaugeBar2 = MakeGauge(this, -200, 200, 0);
    FGauges = {GaugeBar1, GaugeBar2};
    OnRelease(GaugeBar1, this, [this] { GaugeBar1Release(); });
    OnRelease(GaugeBar2, this, [this] { GaugeBar2Release(); });
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(AddButton("Reset", mrNone, [this] { Button3Click(); }));
    Buttons->addStretch();
    Buttons->addWidget(AddButton("OK", mrOk));
    Buttons->addWidget(AddButton("Cancel", mrCancel));
    auto* Main = new QVBoxLayout(this);
    Main->addLayout(GaugeGrid(this, {{"Brightness", GaugeBar1}, {"Contrast", GaugeBar2}}));
    Main->addLayout(Buttons);
}

void TBrid::GaugeBar1Release()
{
    // The gauge that was released is applied first and the other one after it; GaugeBar2Release
    // uses the opposite order.
    ChangeFromKept([this](TBitmap32& Target) {
        AdjustBrightness(Target, GaugeBar1->Position());
        AdjustContrast(Target, GaugeBar2->Position());
    });
}

void TBrid::GaugeBar2Release()
{
    ChangeFromKept([this](TBitmap32& Target) {
        AdjustContrast(Target, GaugeBar2->Position());
        AdjustBrightness(Target, GaugeBar1->Position());
    });
}

// ---- TGamma -------------------------------------------------------------------------

TGamma::TGamma(QWidget* Owner, IMainForm& MainWindow) : TLiveDialog("TGamma", Owner, MainWindow)
{
    SetCaption("Color Balance");
    SetDialogBorder();
    // Each balance gauge runs from -50 to 50 and starts at 0.
    GaugeBar1 = MakeGauge(this, -50, 50, 0);
    GaugeBar2 = MakeGauge(this, -50, 50, 0);
    GaugeBar3 = MakeGauge(this, -50, 50, 0);
    FGauges = {GaugeBar1, GaugeBar2, GaugeBar3};
    for (TGaugeBar* Bar : {GaugeBar1, GaugeBar2, GaugeBar3})
        OnRelease(Bar, this, [this] { BalanceChange(); });
    auto* Balance = new QGroupBox("Set Color Balance", this);
    Balance->setLayout(GaugeGrid(
        Balance, {{"Red", GaugeBar1, "Cyan"}, {"Green", GaugeBar2, "Magenta"}, {"Blue", GaugeBar3, "Yellow"}}));
    auto* Quality = new QGroupBox("Quality", this);
    Speed = new QRadioButton("Best Speed", Quality);
    Qval = new QRadioButton("Best Quality", Quality);
    Speed->setChecked(true);
    auto* QualityRow = new QHBoxLayout(Quality);
    QualityRow->addWidget(Speed);
    QualityRow->addWidget(Qval);
    for (QRadioButton* Radio : {Speed, Qval})
        connect(Radio, &QRadioButton::clicked, this, [this] { SafeCall([this] { BalanceChange(); }, this); });
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(AddButton("Reset", mrNone, [this] { Button3Click(); }));
    Buttons->addStretch();
    Buttons->addWidget(AddButton("OK", mrOk));
    Buttons->addWidget(AddButton("Cancel", mrCancel));
    auto* Main = new QVBoxLayout(this);
    Main->addWidget(Balance);
    Main->addWidget(Quality);
    Main->addLayout(Buttons);
}

void TGamma::BalanceChange()
{
    ChangeFromKept([this](TBitmap32& Target) {
        // Each gauge runs from its colour on the left to the opposite colour on the right,
        // so moving it right takes that much of its own colour away.
        const int32_t R = -GaugeBar1->Position(), G = -GaugeBar2->Position(), B = -GaugeBar3->Position();
        // The two radio buttons pick between ColorBalanceSpeed and ColorBalanceQuality with the
        // same three amounts.
        if (Speed->isChecked())
            ColorBalanceSpeed(Target, R, G, B);
        else
            ColorBalanceQuality(Target, R, G, B);
    });
}

// ---- TEffect and TDeFoc -------------------------------------------------------------

TEffect::TEffect(QWidget* Owner, IMainForm& MainWindow) : TPreviewDialog("TEffect", Owner, MainWindow)
{
    SetCaption("Sharpness");
    SetDialogBorder();
    // Strength runs from 2 to 5, starting at 2.
    Value = MakeGauge(this, 2, 5, 2);
    auto* Main = new QVBoxLayout(this);
    Main->addWidget(Value);
    Main->addLayout(MakePreviewButtons());
}

// The preview path asks the frame to take a backup, unlike RunSharpen, which skips it.
void TEffect::ApplyPreview(IMainForm& Main) { SharpenBitmap(Main, Value->Position(), TPreviewBackup::Take); }

TDeFoc::TDeFoc(QWidget* Owner, IMainForm& MainWindow) : TPreviewDialog("TDeFoc", Owner, MainWindow)
{
    SetCaption("Softness");
    SetDialogBorder();
    // Softness runs from 1 to 100, starting at 1.
    Value = MakeGauge(this, 1, 100, 1);
    Ras = new QCheckBox("Soft Focus", this);
    auto* Main = new QVBoxLayout(this);
    Main->addWidget(Value);
    Main->addWidget(Ras);
    Main->addLayout(MakePreviewButtons());
}

void TDeFoc::ApplyPreview(IMainForm& Main)
{
    SoftenBitmap(Main, Value->Position(), Ras->isChecked() ? TSoftFocus::On : TSoftFocus::Off, TPreviewBackup::Take);
}

// ---- The filters in the frame -------------------------------------------------------

void SharpenBitmap(IMainForm& Main, int32_t Alpha, TPreviewBackup Backup)
{
    RunEffectFrame(
        Main,
        [Alpha](TBitmap& First, TBitmap& Second) {
            // The filter reads First and writes Second, so the frame is told the result is in
            // Second.
            Convolve3x3(First, Second, float(Alpha));
            return TEffectResult::Second;
        },
        Backup);
}

void SoftenBitmap(IMainForm& Main, int32_t Value, TSoftFocus Focus, TPreviewBackup Backup)
{
    RunEffectFrame(
        Main,
        [Value, Focus](TBitmap& First, TBitmap&) {
            // Both blurs work in place on First, so the frame is told the second copy is not
            // needed.
            if (Focus == TSoftFocus::On)
                DiagonalBlur(First, Value);
            else
                RepeatBlur(First, Value);
            return TEffectResult::First;
        },
        Backup, TSecondCopy::Unused);
}

void GrayscaleBitmap(IMainForm& Main, TPreviewBackup Backup)
{
    RunEffectFrame(
        Main,
        [](TBitmap& First, TBitmap&) {
            GrayScale(First);
            return TEffectResult::First;
        },
        Backup, TSecondCopy::Unused);
}

// ---- The commands -------------------------------------------------------------------

void RunBrightnessContrast(IMainForm& Main, TBrid& Brid) { RunLiveDialog(Main, Brid); }

void RunColorBalance(IMainForm& Main, TGamma& Gamma) { RunLiveDialog(Main, Gamma); }

void RunSharpen(IMainForm& Main, TEffect& Effect)
{
    RunFilterCommand(Main, [&] {
        // The dialog's gauge is set to 5 as well, so a later Sharpness dialog opens at the
        // strength this command used.
        Effect.Value->SetPosition(5);
        SharpenBitmap(Main, 5, TPreviewBackup::Skip);
    });
}

void RunSharpness(IMainForm& Main, TEffect& Effect) { RunPreviewDialog(Main, Effect); }

void RunSoften(IMainForm& Main, TDeFoc& DeFoc)
{
    RunFilterCommand(Main, [&] {
        // The dialog is set to 1 with Soft Focus checked, matching what this command applies.
        DeFoc.Value->SetPosition(1);
        DeFoc.Ras->setChecked(true);
        SoftenBitmap(Main, 1, TSoftFocus::On, TPreviewBackup::Skip);
    });
}

void RunSoftness(IMainForm& Main, TDeFoc& DeFoc) { RunPreviewDialog(Main, DeFoc); }

void RunGrayscale(IMainForm& Main)
{
    // Grayscale has no dialog: it always runs directly, with the backup skipped.
    RunFilterCommand(Main, [&] { GrayscaleBitmap(Main, TPreviewBackup::Skip); });
}

} // namespace kv
