// The Filters menu's effect commands driven through their handlers: the preview, cancel
// and OK patterns of the dialog effects, alpha kept on layers, undo after each, and the
// preview backup that never outlives its command.
#include "EditorFixture.h"

#include "editor/ApplicationForms.h"
#include "effects/ApplyEffects.h"
#include "effects/EffectDialogs.h"
#include "fx/EffectRandom.h"
#include "platform/Dialogs.h"
#include "raster/Raster32_RangeBars.h"

#include <QComboBox>

#include <functional>
#include <vector>

namespace kv::test {
namespace {

// Installs an answerer that hands each modal form to Script, and answers a colour dialog
// with Color (clNone: cancelled).
class TFormScript {
public:
    explicit TFormScript(std::function<TModalResult(TEffectDialog&)> Script, TColor Color = clNone)
    {
        // SetDialogAnswerer hands back the answerer it replaces, and the destructor puts it back,
        // so the script answers only while this object is in scope and nested scripts unwind in
        // reverse order.
        FPrevious = SetDialogAnswerer([Script, Color](const TDialogRequest& R) {
            TDialogAnswer A;
            if (R.Kind == dkColor) {
                // A colour dialog is OK exactly when a colour was given: clNone gives mrCancel,
                // any other colour gives mrOk with that colour.
                A.Result = Color == clNone ? mrCancel : mrOk;
                A.Color = Color;
            } else if (auto* D = dynamic_cast<TEffectDialog*>(R.Form)) {
                A.Result = Script(*D);
            }
            return A;
        });
    }
    ~TFormScript() { SetDialogAnswerer(FPrevious); }

private:
    TDialogAnswerer FPrevious;
};

// Everything a cancelled dialog must leave as it was: all four bytes, draw mode, master alpha.
struct TSnapshot {
    // The pixel count is computed in int64_t so Width x Height cannot overflow int before the
    // copy.
    std::vector<TColor32> Pixels;
    TDrawMode DrawMode;
    uint32_t MasterAlpha;
    explicit TSnapshot(const TBitmap32& B)
        : Pixels(B.Bits(), B.Bits() + int64_t(B.Width()) * B.Height()), DrawMode(B.DrawMode()),
          MasterAlpha(B.MasterAlpha())
    {
    }
    // The defaulted equality compares every pixel (alpha included), the draw mode and the master
    // alpha, so one == checks the whole restore.
    bool operator==(const TSnapshot&) const = default;
};

// One dialog effect: its label for failure messages, its menu handler, and how to reach the dialog
// the handler shows.
struct TDialogCase {
    const char* Name;
    void (TMainForm::*Command)();
    std::function<TEffectDialog*(TMainForm&)> Dialog;
};

// A main window made as the program makes it, menus and windows, with a background.
class EffectsCommandTest : public IsolatedEditorTest {
protected:
    void SetUp() override
    {
        MakeForm("kv_effects_", {}, 400, 300);
        // CreateApplicationForms makes the dialog windows, such as SprayWin, Posta and Waves, that
        // the commands and DialogCases reach through the form.
        CreateApplicationForms(*Form);
        Form->NewBackground(100, 80, 0xFF204060);
        // Commands are enabled only after this refresh, so Enabled() reflects the new background
        // rather than an empty document.
        Form->UpdateCommandEnabling();
    }
    TBitmap32* Bg() { return Form->ImgView->Bitmap(); }
    bool Enabled(const char* Name) const { return Form->Command(Name)->isEnabled(); }
    // A 40 x 40 picture layer, selected, with a ramp of colours and, in its first rows,
    // fully transparent and half-transparent pixels.
    TBitmapLayer* TransparentLayer()
    {
        auto* L = Form->ImgView->Layers()->Add<TBitmapLayer>();
        L->SetPlacement({10, 10, 50, 50});
        TBitmap32* B = L->Bitmap();
        B->SetSize(40, 40);
        B->SetDrawMode(dmBlend);
        for (int32_t Y = 0; Y < 40; ++Y)
            for (int32_t X = 0; X < 40; ++X) {
                // Rows 0 to 3 get alpha 0, rows 4 to 7 alpha 128, the rest 255; for example (2, 5)
                // becomes 0x800C194D: red 6 x 2 = 12, green 5 x 5 = 25, blue 77.
                const TColor32 Alpha = Y < 4 ? 0u : (Y < 8 ? 128u : 255u);
                // 6 x 39 = 234 and 5 x 39 = 195, so neither channel leaves its byte.
                B->SetPixelFast(X, Y, (Alpha << 24) | (TColor32(6 * X) << 16) | (TColor32(5 * Y) << 8) | 77u);
            }
        // With the layer selected the commands act on its bitmap and not on the background.
        Form->SetSelection(L);
        return L;
    }
    std::vector<TDialogCase> DialogCases()
    {
        // The lambdas read the dialog pointers when called, so each one returns the dialog the
        // form currently holds.
        return {{"Spray", &TMainForm::N50Click, [](TMainForm& F) -> TEffectDialog* { return F.SprayWin; }},
                {"Posterize", &TMainForm::N51Click, [](TMainForm& F) -> TEffectDialog* { return F.Posta; }},
                {"Wave", &TMainForm::N86Click, [](TMainForm& F) -> TEffectDialog* { return F.Waves; }}};
    }
};

TEST_F(EffectsCommandTest, CommandsFollowThePictureRule)
{
    const char* const Commands[] = {"N50", "N51", "N86", "N85", "N87", "N91", "N92",
                                    "N93", "N84", "N81", "N82", "N49", "N111"};
    for (const char* N : Commands)
        EXPECT_TRUE(Enabled(N)) << N;
    TPositionedLayer* Magnifier = Form->CreatePositionedLayer();
    // The tag makes the selection a magnifier, and a magnifier disables every command in the list.
    Magnifier->SetTag(TagMagnifier);
    Form->SetSelection(Magnifier);
    Form->UpdateCommandEnabling();
    for (const char* N : Commands)
        EXPECT_FALSE(Enabled(N)) << N;
    // A stale menu still runs nothing on a magnifier.
    const TSnapshot Before(*Bg());
    // The handlers are called directly, as a stale menu would call them; neither may change the
    // background or leave an undo record.
    Form->N84Click();
    Form->N50Click();
    EXPECT_TRUE(TSnapshot(*Bg()) == Before);
    // N17 is Undo throughout these tests; while it stays disabled, no undo record was taken.
    EXPECT_FALSE(Form->N17->isEnabled());
}

TEST_F(EffectsCommandTest, PreviewThenCancelLeavesTheLayerExactlyAsItWas)
{
    TBitmapLayer* L = TransparentLayer();
    const TSnapshot Before(*L->Bitmap());
    for (const TDialogCase& C : DialogCases()) {
        bool Previewed = false;
        TFormScript Script([&](TEffectDialog& D) {
            for (int32_t V : {3, 9}) {
                D.Value->SetPosition(V);
                D.Button3Click();
            }
            // This is checked while the dialog is still open, because Cancel must take the preview
            // back afterwards.
            Previewed = !(TSnapshot(*L->Bitmap()) == Before);
            return mrCancel;
        });
        (Form.get()->*C.Command)();
        EXPECT_TRUE(Previewed) << C.Name;
        EXPECT_TRUE(TSnapshot(*L->Bitmap()) == Before) << C.Name;
        // The preview backup lives only while its command runs and must be empty once the handler
        // returns.
        EXPECT_TRUE(Form->PreviewBackup()->IsEmpty()) << C.Name;
        EXPECT_FALSE(Form->N17->isEnabled()) << C.Name; // no undo record
    }
}

TEST_F(EffectsCommandTest, SeveralPreviewsThenOkApplyTheFinalValueOnceAndUndo)
{
    TBitmapLayer* L = TransparentLayer();
    const TSnapshot Before(*L->Bitmap());
    for (const TDialogCase& C : DialogCases()) {
        // Run shows the dialog, previews each given value, then settles on 4 and presses OK; it
        // returns what the layer holds afterwards.
        auto Run = [&](std::initializer_list<int32_t> Previews) {
            TFormScript Script([&](TEffectDialog& D) {
                for (int32_t V : Previews) {
                    D.Value->SetPosition(V);
                    D.Button3Click();
                }
                D.Value->SetPosition(4);
                // With the seed fixed here, Spray draws the same numbers on every run, so Run({})
                // can equal Run({2, 7, 5}) only if the previews left no trace.
                RandSeed(99); // the application itself draws the same numbers
                return mrOk;
            });
            (Form.get()->*C.Command)();
            EXPECT_TRUE(Form->PreviewBackup()->IsEmpty()) << C.Name;
            return TSnapshot(*L->Bitmap());
        };
        const TSnapshot Previewed = Run({2, 7, 5});
        EXPECT_FALSE(Previewed == Before) << C.Name;
        // Only the alpha byte (bits 24 to 31) is compared; the colour channels are expected to
        // change.
        for (size_t I = 0; I < Before.Pixels.size(); ++I) // colour moves, transparency stays
            ASSERT_EQ(Previewed.Pixels[I] >> 24, Before.Pixels[I] >> 24) << C.Name;
        Form->N17Click();
        EXPECT_TRUE(TSnapshot(*L->Bitmap()) == Before) << C.Name;
        EXPECT_TRUE(Run({}) == Previewed) << C.Name;
        // The second application is undone too, so the next dialog case starts again from Before.
        Form->N17Click();
    }
}

TEST_F(EffectsCommandTest, EveryDirectCommandUndoesAndRedoesExactlyOnLayerAndBackground)
{
    void (TMainForm::*const Commands[])() = {&TMainForm::N85Click, &TMainForm::N87Click, &TMainForm::N91Click,
                                             &TMainForm::N92Click, &TMainForm::N93Click, &TMainForm::N84Click,
                                             &TMainForm::N81Click, &TMainForm::N82Click, &TMainForm::N111Click};
    TBitmapLayer* L = TransparentLayer();
    for (TBitmap32* Target : {L->Bitmap(), Bg()}) {
        // With nothing selected, the same commands act on the background.
        if (Target == Bg())
            Form->SetSelection(nullptr);
        const TSnapshot Before(*Target);
        for (auto Command : Commands) {
            (Form.get()->*Command)();
            EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
            const TSnapshot After(*Target);
            Form->N17Click();
            ASSERT_TRUE(TSnapshot(*Target) == Before);
            // N18 is Redo, and after it the target must match the snapshot taken right after the
            // command.
            Form->N18Click(); // Redo gives the command's result back exactly
            ASSERT_TRUE(TSnapshot(*Target) == After);
            Form->N17Click();
            ASSERT_TRUE(TSnapshot(*Target) == Before);
        }
    }
}

TEST_F(EffectsCommandTest, InvertKeepsHalfTransparencyAndSepiaAndColorizeWorkedValues)
{
    TBitmapLayer* L = TransparentLayer();
    Form->N84Click();
    const TColor32 Half = L->Bitmap()->GetPixelFast(2, 5);
    // Worked example for (2, 5), which started as alpha 128, red 12, green 25, blue 77: each
    // colour channel becomes 255 minus its value and the alpha stays 128.
    EXPECT_EQ(Half, (128u << 24) | TColor32(255 - 12) << 16 | TColor32(255 - 25) << 8 | (255u - 77));
    // Row 1 began fully transparent and stays so.
    EXPECT_EQ(L->Bitmap()->GetPixelFast(2, 1) >> 24, 0u);

    Form->SetSelection(nullptr);
    // A 2 x 1 background keeps the worked values below to two pixels.
    Bg()->SetSize(2, 1);
    Bg()->SetPixelFast(0, 0, 0xFFFFFFFF);
    Bg()->SetPixelFast(1, 0, 0x80808080); // the background comes back opaque
    Form->N111Click();
    EXPECT_EQ(Bg()->GetPixelFast(0, 0), 0xFFFFFFBDu);
    EXPECT_EQ(Bg()->GetPixelFast(1, 0), 0xFF9E985Fu);
    // N111 also leaves this colour in AllColor; the same colour is later given to the colour
    // dialog for N49.
    EXPECT_EQ(Form->AllColor->Color, TColor(0x77BFC8));

    Bg()->SetPixelFast(0, 0, 0xFF808080);
    {
        TFormScript Cancelled([](TEffectDialog&) { return mrCancel; });
        // Undo puts back the two pixels from before N111, so the next snapshot shows whether N49
        // changes anything when its colour dialog is cancelled.
        Form->N17Click();
        const TSnapshot Before(*Bg());
        Form->N49Click();
        EXPECT_TRUE(TSnapshot(*Bg()) == Before);
        EXPECT_TRUE(Form->N17->isEnabled()); // the record is taken all the same
    }
    // Effect dialogs are cancelled, and only the colour dialog is answered, with OK and this
    // colour.
    TFormScript Chosen([](TEffectDialog&) { return mrCancel; }, TColor(0x77BFC8));
    Bg()->SetPixelFast(0, 0, 0xFF808080);
    Form->N49Click();
    // Colorize gives (100, 96, 60), then brightness +70.
    EXPECT_EQ(Bg()->GetPixelFast(0, 0), 0xFF7F7A4Cu);
}

TEST_F(EffectsCommandTest, StaleOrFailedPreviewsNeverReachTheDocument)
{
    // A backup that no dialog of this command took is not pasted over the background.
    Form->PreviewBackup()->SetSize(2, 2);
    // This 2 x 2 backup was not taken by any dialog; pasting it back would shrink the background
    // to 2 x 2, which the width check would catch.
    Form->PreviewBackup()->ClearTo(0xFFFF0000);
    const TSnapshot Before(*Bg());
    {
        TFormScript Cancel([](TEffectDialog&) { return mrCancel; });
        Form->N50Click();
    }
    EXPECT_EQ(Bg()->Width(), 100);
    EXPECT_TRUE(TSnapshot(*Bg()) == Before);
    EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());

    // A showing that fails after a preview takes the preview back and empties the backup.
    TFormScript Fails([](TEffectDialog& D) -> TModalResult {
        D.Value->SetPosition(40);
        D.Button3Click();
        // The exception comes out of the dialog showing, after a preview with 40 has already
        // changed the background.
        throw Exception("no answer");
    });
    EXPECT_THROW(Form->N51Click(), Exception);
    EXPECT_TRUE(TSnapshot(*Bg()) == Before);
    EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
}

TEST_F(EffectsCommandTest, UnknownNameRefreshesTheBackupOnlyAndWaveStartsLow)
{
    Bg()->SetPixelFast(3, 3, 0xFF112233);
    const TSnapshot Before(*Bg());
    // Neither call changes the document; in Take mode each only copies the background into the
    // preview backup.
    ApplyEffect(*Form, "Invert", TEffectSettings{}, TPreviewBackup::Take);
    ApplyNoise(*Form, "sepia", TEffectSettings{}, TPreviewBackup::Take);
    EXPECT_TRUE(TSnapshot(*Bg()) == Before);
    EXPECT_TRUE(TSnapshot(*Form->PreviewBackup()) == Before);

    // The combo box is left at index 2 before the command; the script reads which index the dialog
    // opens with.
    Form->Waves->Nu->setCurrentIndex(2);
    int32_t ModeShown = -1;
    TFormScript Script([&](TEffectDialog&) {
        ModeShown = Form->Waves->Nu->currentIndex();
        return mrCancel;
    });
    Form->N86Click();
    EXPECT_EQ(ModeShown, 0);
}

} // namespace
} // namespace kv::test
