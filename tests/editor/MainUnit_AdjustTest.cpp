// The tone commands driven through their handlers: the live Brightness / Contrast and
// Color Balance dialogs, the Sharpness and Softness previews, Sharpen, Soften and
// Grayscale, each on a layer with transparent and half-transparent pixels, and undo.
#include "editor/ApplicationForms.h"
#include "editor/EditorFixture.h"
#include "editor/MainUnit.h"
#include "effects/AdjustDialogs.h"
#include "fx/ToneFilters.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "raster/Raster32_RangeBars.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>

#include <vector>

using namespace kv;

namespace {

// Copies Width * Height colours row after row, so snapshots compare with == and an empty bitmap
// gives an empty vector.
std::vector<TColor32> Pixels(const TBitmap32& B) { return {B.Bits(), B.Bits() + B.Width() * B.Height()}; }

// Answers every modal dialog by running Script on it and closing with Result.
class TDialogScript {
public:
    // Unlike a cancel-only script, this answers every request of any kind. It records the form
    // name, runs Script with the requesting form as Sender, and returns Result; the previous
    // answerer comes back in the destructor.
    TDialogScript(TModalResult Result, std::function<void(TObject*)> Script)
    {
        FPrevious = SetDialogAnswerer([this, Result, Script](const TDialogRequest& R) {
            Names.push_back(R.FormName);
            Script(R.Form);
            TDialogAnswer A;
            A.Result = Result;
            return A;
        });
    }
    ~TDialogScript() { SetDialogAnswerer(FPrevious); }
    std::vector<std::string> Names;

private:
    TDialogAnswerer FPrevious;
};

// The fixture builds the dialog objects once per test, so settings such as a gauge position or a
// check box carry over between commands in one test.
class AdjustTest : public test::EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        CreateApplicationForms(*Form);
    }
    // A 6 x 5 layer, selected: grey 100 everywhere but a brighter centre, with alpha 0
    // in its first row, 128 in its second and 255 below; master alpha 200.
    TBitmapLayer* Layer()
    {
        // Each call adds a new layer and selects it, so tests that call Layer() in a loop stack
        // fresh layers and always work on the newest one.
        TBitmapLayer* L = AddPicture(6, 5, 0xFF646464u, {0, 0, 6, 5});
        for (int32_t X = 0; X < 6; ++X) {
            // Row 0 is fully transparent and row 1 half-transparent; both keep the grey 100
            // colour, so an effect's colour change and its alpha handling can be told apart.
            L->Bitmap()->SetPixelFast(X, 0, 0x00646464u);
            L->Bitmap()->SetPixelFast(X, 1, 0x80646464u);
        }
        L->Bitmap()->SetPixelFast(2, 2, 0xFF787878u);
        // Master alpha 200 is checked afterwards to show that the effects leave it alone.
        L->Bitmap()->SetMasterAlpha(200);
        Form->SetSelection(L);
        return L;
    }
};

} // namespace

TEST_F(AdjustTest, SharpenKeepsTransparencyAndUndoes)
{
    TBitmapLayer* L = Layer();
    const auto Before = Pixels(*L->Bitmap());
    // Sharpen runs with no dialog. It sets the Effect gauge to 5 and applies directly, leaving no
    // preview backup behind.
    Form->N74Click();
    EXPECT_EQ(Form->Effect->Value->Position(), 5);
    EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
    // Centre 120 among 100s at Alpha 5: 5 * 120 - 0.8 * 520 = 184; a neighbour of it
    // 5 * 100 - 416 = 84.
    EXPECT_EQ(L->Bitmap()->GetPixelFast(2, 2), 0xFFB8B8B8u);
    // 184 is 0xB8 and 84 is 0x54, as worked out in the comment above.
    EXPECT_EQ(L->Bitmap()->GetPixelFast(2, 3), 0xFF545454u);
    for (int32_t X = 0; X < 6; ++X) {
        // Both transparent rows keep their alpha exactly: 0 in row 0 and 0x80 in row 1.
        EXPECT_EQ(L->Bitmap()->GetPixelFast(X, 0) >> 24, 0u);
        EXPECT_EQ(L->Bitmap()->GetPixelFast(X, 1) >> 24, 0x80u);
    }
    EXPECT_EQ(L->Bitmap()->MasterAlpha(), 200u);
    // N17Click is Undo, and a single step brings back every pixel.
    Form->N17Click();
    EXPECT_EQ(Pixels(*L->Bitmap()), Before);
}

TEST_F(AdjustTest, SharpenOnATinyPictureRaisesAndChangesNothing)
{
    // A 2 x 2 picture is below the 3 x 3 that the sharpen filter demands.
    TBitmapLayer* L = AddPicture(2, 2, 0x80102030u, {0, 0, 2, 2});
    Form->SetSelection(L);
    // The command has to throw EAssertionFailed with the filter's message; if nothing is thrown,
    // ADD_FAILURE reports it.
    try {
        Form->N74Click();
        ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& E) {
        EXPECT_EQ(std::string(E.what()), "Bitmap must be at least 3x3");
    }
    EXPECT_EQ(Pixels(*L->Bitmap()), std::vector<TColor32>(4, 0x80102030u));
    EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
    // A later dialog's restore finds no stale backup to paste over the background.
    const auto Background = Pixels(*Bg());
    Form->SetSelection(nullptr);
    // Button2Click restores from the preview backup onto the current selection, here the
    // background. Because the backup is empty, the background has to stay as it was.
    Form->Effect->Button2Click();
    EXPECT_EQ(Pixels(*Bg()), Background);
}

TEST_F(AdjustTest, PreviewThenCancelLeavesTheLayerAndTakesNoUndo)
{
    TBitmapLayer* L = Layer();
    const auto Before = Pixels(*L->Bitmap());
    {
        // Two previews in a row at value 4: the second has to start again from the backup rather
        // than sharpen the first preview a second time.
        TDialogScript Script(mrCancel, [this, L](TObject*) {
            Form->Effect->Value->SetPosition(4);
            Form->Effect->Button3Click();
            Form->Effect->Button3Click();
            EXPECT_NE(Pixels(*L->Bitmap()), Pixels(*Form->PreviewBackup())); // the preview shows
        });
        Form->N78Click();
        // Soft is installed while Script is still alive and takes over the answerer, so only the
        // DeFoc dialog reaches it. The destructors then unwind in reverse: Soft restores Script's
        // answerer, and Script restores the original.
        TDialogScript Soft(mrCancel, [this](TObject*) {
            Form->DeFoc->Value->SetPosition(3);
            Form->DeFoc->Button3Click();
        });
        Form->N76Click();
        EXPECT_EQ((Soft.Names), std::vector<std::string>{"TDeFoc"});
    }
    EXPECT_EQ(Pixels(*L->Bitmap()), Before);
    // A cancelled preview dialog takes no undo step.
    EXPECT_TRUE(Form->UndoSlot.Empty());
    EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
}

TEST_F(AdjustTest, SeveralPreviewsThenOkApplyTheFinalValueOnce)
{
    struct TCase {
        std::function<void()> Run;         // the command with its previews
        std::function<void()> ApplyDirect; // one application of the final value
        TColor32 Centre, Below;            // (2, 2) and (2, 3) worked out for that value, or 0
    } const Cases[] = {
        {[this] {
             TDialogScript Script(mrOk, [this](TObject*) {
                 // Three previews end at 3, and only that final value should be applied, once, on
                 // OK.
                 for (int32_t V : {5, 2, 3}) {
                     Form->Effect->Value->SetPosition(V);
                     Form->Effect->Button3Click();
                 }
             });
             Form->N78Click();
         },
         [this] { SharpenBitmap(*Form, 3, TPreviewBackup::Take); },
         // At Alpha 3: 3 * 120 - 0.4 * 520 = 152 and 3 * 100 - 0.4 * 520 = 92.
         0xFF989898u, 0xFF5C5C5Cu},
        {[this] {
             TDialogScript Script(mrOk, [this](TObject*) {
                 // Ras checked corresponds to TSoftFocus::On in the direct call that is compared
                 // against below.
                 Form->DeFoc->Ras->setChecked(true);
                 for (int32_t V : {4, 1, 2}) {
                     Form->DeFoc->Value->SetPosition(V);
                     Form->DeFoc->Button3Click();
                 }
             });
             Form->N76Click();
         },
         [this] { SoftenBitmap(*Form, 2, TSoftFocus::On, TPreviewBackup::Take); }, 0, 0},
    };
    for (const TCase& Case : Cases) {
        TBitmapLayer* L = Layer();
        const auto Before = Pixels(*L->Bitmap());
        Case.Run();
        const auto After = Pixels(*L->Bitmap());
        // A Centre of 0 means no worked spot values for that case; only the whole-picture
        // comparison with the direct call applies.
        if (Case.Centre) {
            EXPECT_EQ(L->Bitmap()->GetPixelFast(2, 2), Case.Centre);
            EXPECT_EQ(L->Bitmap()->GetPixelFast(2, 3), Case.Below);
        }
        EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
        Form->N17Click();
        EXPECT_EQ(Pixels(*L->Bitmap()), Before);
        // Applying the final value once, directly, to the undone layer has to reproduce the
        // dialog's result exactly, which proves the earlier previews did not pile up.
        Case.ApplyDirect();
        EXPECT_EQ(Pixels(*L->Bitmap()), After);
        // The direct call with Take leaves a backup behind; emptying it lets the next case start
        // with no backup, as its check expects.
        Form->PreviewBackup()->SetSize(0, 0);
    }
}

TEST_F(AdjustTest, SoftenSetsSoftFocusAndGrayscaleWorksOnTheBackground)
{
    // A 1 x 1 layer: every index of the blur stays on its one pixel.
    TBitmapLayer* Dot = AddPicture(1, 1, 0x80A0B0C0u, {0, 0, 1, 1});
    Form->SetSelection(Dot);
    Form->N75Click();
    EXPECT_EQ(Dot->Bitmap()->GetPixelFast(0, 0), 0x80A0B0C0u);
    // Soften sets the DeFoc dialog to value 1 with soft focus on.
    EXPECT_EQ(Form->DeFoc->Value->Position(), 1);
    EXPECT_TRUE(Form->DeFoc->Ras->isChecked());
    // On a 3 x 1 picture the blur averages the two outer pixels into the middle one,
    // rounded: (0 + 0 + 255 + 255 + 2) shr 2.
    TBitmapLayer* Row = AddPicture(3, 1, 0xFF000000u, {0, 0, 3, 1});
    Row->Bitmap()->SetPixelFast(2, 0, 0xFF0000FFu);
    Form->SetSelection(Row);
    Form->N75Click();
    // 512 shr 2 = 128, so the middle pixel's blue becomes 0x80.
    EXPECT_EQ(Row->Bitmap()->GetPixelFast(1, 0), 0xFF000080u);
    Form->N17Click();
    EXPECT_EQ(Row->Bitmap()->GetPixelFast(1, 0), 0xFF000000u);
    // A flat picture stays flat at every setting, however many passes run.
    for (const bool Focus : {false, true})
        for (const int32_t Value : {1, 50, 100}) {
            // Six flat layers are added in turn: three values times two soft-focus settings, each
            // selected before the command runs.
            TBitmapLayer* Flat = AddPicture(40, 30, 0xFF9D9D9Du, {0, 0, 40, 30});
            const auto Before = Pixels(*Flat->Bitmap());
            Form->SetSelection(Flat);
            // No preview is clicked here; OK alone applies the dialog's current settings.
            TDialogScript Script(mrOk, [&](TObject*) {
                Form->DeFoc->Ras->setChecked(Focus);
                Form->DeFoc->Value->SetPosition(Value);
            });
            Form->N76Click();
            EXPECT_EQ(Pixels(*Flat->Bitmap()), Before) << Value << (Focus ? " soft focus" : "");
        }
    Form->SetSelection(nullptr);
    // Three background pixels with alphas 0x80, 0xFF and 0; Grayscale gives all three alpha 0xFF,
    // the transparent one included.
    Bg()->SetSize(3, 1);
    Bg()->SetPixelFast(0, 0, 0x80FF0000u);
    Bg()->SetPixelFast(1, 0, 0xFF00FF00u);
    Bg()->SetPixelFast(2, 0, 0x000000FFu);
    const auto Before = Pixels(*Bg());
    Form->N77Click();
    EXPECT_EQ(Pixels(*Bg()), (std::vector<TColor32>{0xFF4C4C4Cu, 0xFF969696u, 0xFF1C1C1Cu}));
    EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
    Form->N17Click();
    EXPECT_EQ(Pixels(*Bg()), Before);
}

TEST_F(AdjustTest, BrightnessContrastFollowsTheGaugeReleasedLast)
{
    struct TCase {
        bool ContrastLast;
        TColor32 Result;
    } const Cases[] = {{true, 0xFF6B6B6Bu}, {false, 0xFF747474u}}; // 107 and 116
    for (const TCase& Case : Cases) {
        TBitmapLayer* L = Layer();
        const auto Before = Pixels(*L->Bitmap());
        TDialogScript Script(mrOk, [&](TObject* Sender) {
            auto* Brid = dynamic_cast<TBrid*>(Sender);
            ASSERT_NE(Brid, nullptr);
            // Setting a position does not apply anything by itself; only a Release applies, so the
            // release order decides which gauge's result stays.
            Brid->GaugeBar1->SetPosition(50);
            Brid->GaugeBar2->SetPosition(100);
            if (Case.ContrastLast) {
                Brid->GaugeBar1Release();
                Brid->GaugeBar2Release();
            } else {
                Brid->GaugeBar2Release();
                Brid->GaugeBar1Release();
            }
        });
        Form->N38Click();
        EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 4), Case.Result);
        // Row 1 keeps its half alpha through Brightness / Contrast.
        EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 1) >> 24, 0x80u);
        Form->N17Click();
        EXPECT_EQ(Pixels(*L->Bitmap()), Before);
    }
}

TEST_F(AdjustTest, LiveDialogsCancelledLeaveTheLayerExactly)
{
    TBitmapLayer* L = Layer();
    const auto Before = Pixels(*L->Bitmap());
    // The opacity control set to 200 matches the layer's master alpha of 200.
    Form->LayerOpacity->setValue(200);
    int32_t OpacityWhileOpen = 0;
    uint32_t MasterWhileOpen = 0;
    {
        TDialogScript Script(mrCancel, [&](TObject* Sender) {
            // While a live dialog is open, both the opacity control and the master alpha read 255;
            // after Cancel both return to 200.
            OpacityWhileOpen = Form->LayerOpacityPosition();
            MasterWhileOpen = L->Bitmap()->MasterAlpha();
            if (auto* Brid = dynamic_cast<TBrid*>(Sender)) {
                Brid->GaugeBar1->SetPosition(-120);
                Brid->GaugeBar1Release();
                Brid->GaugeBar2->SetPosition(170);
                Brid->GaugeBar2Release();
            } else if (auto* Gamma = dynamic_cast<TGamma*>(Sender)) {
                Gamma->GaugeBar1->SetPosition(50);
                Gamma->GaugeBar3->SetPosition(-30);
                Gamma->BalanceChange();
                // Switching to quality and calling BalanceChange again makes a second preview in
                // the other mode, which Cancel also has to undo.
                Gamma->Qval->setChecked(true);
                Gamma->BalanceChange();
            }
            EXPECT_NE(Pixels(*L->Bitmap()), Before);
        });
        Form->N38Click();
        Form->N39Click();
        EXPECT_EQ(Script.Names, (std::vector<std::string>{"TBrid", "TGamma"}));
    }
    EXPECT_EQ(Pixels(*L->Bitmap()), Before);
    EXPECT_EQ(OpacityWhileOpen, 255);
    EXPECT_EQ(MasterWhileOpen, 255u);
    EXPECT_EQ(Form->LayerOpacityPosition(), 200);
    EXPECT_EQ(L->Bitmap()->MasterAlpha(), 200u);
    EXPECT_EQ(L->Bitmap()->DrawMode(), dmBlend);
    // Undo is taken before the dialog opens, so it survives the Cancel.
    EXPECT_FALSE(Form->UndoSlot.Empty()); // taken before the dialog, as the menu does
}

TEST_F(AdjustTest, ColourBalanceMovesTowardsTheCaptionsAndResetClears)
{
    // Right is Cyan, Magenta and Yellow: red 100 towards Cyan by 50 loses 50 in speed
    // mode, 100 * 100 div 255 = 39 in quality mode; blue towards Yellow by 30 loses 30,
    // or 100 * 60 div 255 = 23; green towards Green by 20 gains 20, or 4000 div 255 = 15.
    struct TCase {
        // The expected values are the channel results in hex: 0x32 = 50, 0x3D = 61, 0x46 = 70,
        // 0x4D = 77, 0x78 = 120, 0x73 = 115, 0x96 = 150 and 0x8B = 139.
        bool Quality;
        int32_t Red, Green, Blue;
        TColor32 Result;
    } const Cases[] = {{false, 50, 0, 0, 0x326464u},  {true, 50, 0, 0, 0x3D6464u},   {false, 0, 0, 30, 0x646446u},
                       {true, 0, 0, 30, 0x64644Du},   {false, 0, -20, 0, 0x647864u}, {true, 0, -20, 0, 0x647364u},
                       {false, -50, 0, 0, 0x966464u}, {true, 0, 0, -50, 0x64648Bu}};
    for (const TCase& Case : Cases) {
        TBitmapLayer* L = Layer();
        TDialogScript Script(mrOk, [&](TObject* Sender) {
            auto* Gamma = dynamic_cast<TGamma*>(Sender);
            ASSERT_NE(Gamma, nullptr);
            EXPECT_TRUE(Gamma->Speed->isChecked());
            // A green move is previewed first and then cleared by Button3Click, so the case's
            // result can only come from a clean start.
            Gamma->GaugeBar2->SetPosition(40);
            Gamma->BalanceChange();
            Gamma->Button3Click();
            (Case.Quality ? Gamma->Qval : Gamma->Speed)->setChecked(true);
            Gamma->GaugeBar1->SetPosition(Case.Red);
            Gamma->GaugeBar2->SetPosition(Case.Green);
            Gamma->GaugeBar3->SetPosition(Case.Blue);
            Gamma->BalanceChange();
            // Speed is checked again only after the last BalanceChange, so the result comes from
            // the mode chosen for the case, and the dialog opens in speed mode for the next case,
            // as the check at its start expects.
            Gamma->Speed->setChecked(true);
        });
        Form->N39Click();
        EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 4), 0xFF000000u | Case.Result) << Case.Red << Case.Green << Case.Blue;
        // The alpha-0 pixel gets the same colour change and keeps alpha 0.
        EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 0), Case.Result);
        Form->N17Click();
        EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 4), 0xFF646464u);
        EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 0), 0x00646464u);
    }
}

TEST_F(AdjustTest, NothingHappensWithAMagnifierSelected)
{
    Form->SetSelection(AddMagnifier());
    ASSERT_NE(Form->Selection(), nullptr);
    const auto Background = Pixels(*Bg());
    TDialogScript Script(mrOk, [](TObject*) {});
    // None of the seven handlers opens a dialog, takes an undo step, or touches the background
    // while a magnifier is selected.
    for (auto Handler : {&TMainForm::N38Click, &TMainForm::N39Click, &TMainForm::N74Click, &TMainForm::N78Click,
                         &TMainForm::N75Click, &TMainForm::N76Click, &TMainForm::N77Click})
        (Form.get()->*Handler)();
    EXPECT_TRUE(Script.Names.empty());
    EXPECT_TRUE(Form->UndoSlot.Empty());
    EXPECT_EQ(Pixels(*Bg()), Background);
}

// No form is made in SetUp; the test builds its own so that it can look at the commands before the
// dialogs exist.
class AdjustEnablingTest : public test::IsolatedEditorTest {};

TEST_F(AdjustEnablingTest, CommandsFollowThePictureRuleAndTheirWindows)
{
    MakeForm("kv_adjust_", {"data"}, 300, 300);
    const char* const Names[] = {"N38", "N39", "N74", "N78", "N75", "N76", "N77", "Shar", "Soft", "Monoh"};
    // Enabling is refreshed before every read, since the state depends on the current selection
    // and on which dialogs exist.
    auto Enabled = [this](const char* Name) {
        Form->UpdateCommandEnabling();
        return Form->Command(Name)->isEnabled();
    };
    Form->NewBackground(20, 20, 0xFF000000u);
    // Brightness / Contrast stays disabled until the dialogs exist, while Grayscale is enabled
    // without them.
    EXPECT_FALSE(Enabled("N38")); // no window yet
    EXPECT_TRUE(Enabled("N77"));  // Grayscale needs none
    CreateApplicationForms(*Form);
    for (const char* Name : Names)
        EXPECT_TRUE(Enabled(Name)) << Name;
    // Selecting a magnifier disables all ten commands.
    Form->mnMagnifierClick();
    ASSERT_NE(Form->Selection(), nullptr);
    for (const char* Name : Names)
        EXPECT_FALSE(Enabled(Name)) << Name;
}
