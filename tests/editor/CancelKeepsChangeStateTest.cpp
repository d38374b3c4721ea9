// Every dialog opened on the document, previewed and closed with Cancel: the document is
// exactly as it was, and so is its change state, so the next New or Open does not ask
// to save an unchanged picture.
#include "editor/ApplicationForms.h"
#include "editor/EditorFixture.h"
#include "editor/MainUnit.h"
#include "effects/AdjustDialogs.h"
#include "effects/BorderDialogs.h"
#include "effects/EffectDialogs.h"
#include "effects/GeometryDialogs.h"
#include "platform/Dialogs.h"
#include "raster/Raster32_RangeBars.h"

#include <QAction>
#include <QLineEdit>
#include <QSlider>

#include <functional>
#include <string>
#include <vector>

using namespace kv;

namespace {

// Copies the bitmap's Width * Height colours, row after row, into a vector so that two snapshots
// can be compared pixel for pixel with ==. An empty bitmap gives an empty vector.
std::vector<TColor32> Pixels(const TBitmap32& B) { return {B.Bits(), B.Bits() + B.Width() * B.Height()}; }

// Answers every modal form by running Script on it and closing with Cancel; any other
// question (a colour, a file) is cancelled too.
class TCancelScript {
public:
    // SetDialogAnswerer hands back the answerer it replaces; keeping it in FPrevious lets the
    // destructor put it back. The override therefore lasts exactly as long as this object's scope.
    explicit TCancelScript(std::function<void()> Script)
    {
        // The lambda captures this, because it writes into Forms, so the object must stay alive
        // for as long as the answerer is installed.
        FPrevious = SetDialogAnswerer([this, Script](const TDialogRequest& R) {
            // Only modal forms are recorded and scripted. Every request, a colour or file question
            // included, gets a default-constructed TDialogAnswer, which these tests take as
            // Cancel.
            if (R.Kind == dkModalForm) {
                Forms.push_back(R.FormName);
                // Script runs while the dialog is still open, before the handler sees the answer,
                // so any preview it makes is on the document when Cancel comes.
                Script();
            }
            return TDialogAnswer{};
        });
    }
    ~TCancelScript() { SetDialogAnswerer(FPrevious); }
    // Names of the modal forms asked for, in order; each case expects exactly one.
    std::vector<std::string> Forms;

private:
    TDialogAnswerer FPrevious;
};

class CancelKeepsChangeStateTest : public test::EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The cases reach Brid, Gamma, Effect and the other dialogs through the form, so they are
        // built here before any handler runs.
        CreateApplicationForms(*Form);
        // A 100 x 80 background: a gradient with every seventh pixel darker (something for
        // Sharpness to sharpen), and a 9 x 7 half-transparent layer.
        for (int32_t Y = 0; Y < 80; ++Y)
            for (int32_t X = 0; X < 100; ++X)
                Bg()->SetPixelFast(X, Y,
                                   0xFF000000u | uint32_t(X * 2) << 16 | uint32_t(Y * 3) << 8 |
                                       ((X + Y) % 7 == 0 ? 0x20u : 0x60u));
        // The layer sits at 10,10 to 19,17, exactly its own 9 x 7 size, at alpha 0xC0. Its row 3
        // is then overwritten with an opaque blue ramp (0, 25, ... 200) to give the effects an
        // edge to work on.
        Layer = AddPicture(9, 7, 0xC0A08060u, {10, 10, 19, 17});
        for (int32_t X = 0; X < 9; ++X)
            Layer->Bitmap()->SetPixelFast(X, 3, 0xFF000000u | uint32_t(X * 25));
    }

    TBitmapLayer* Layer = nullptr;
};

struct TCancelCase {
    const char* Name;
    bool OnLayer; // the selected picture layer, else the background
    // A pointer to a TMainForm member, called on the fixture's form as if the menu item were
    // clicked.
    void (TMainForm::*Handler)();
    // A null Preview opens the dialog and cancels it untouched; Previewed must then stay false.
    std::function<void(TMainForm&)> Preview; // what the user does before Cancel, if anything
};

TEST_F(CancelKeepsChangeStateTest, EveryDialogCancelledLeavesTheStateItFound)
{
    const std::vector<TCancelCase> Cases = {
        {"Brightness / Contrast", false, &TMainForm::N38Click,
         [](TMainForm& F) {
             F.Brid->GaugeBar1->SetPosition(80);
             F.Brid->GaugeBar1Release();
         }},
        {"Color Balance", true, &TMainForm::N39Click,
         [](TMainForm& F) {
             F.Gamma->GaugeBar1->SetPosition(30);
             F.Gamma->BalanceChange();
         }},
        {"Sharpness", false, &TMainForm::N78Click,
         [](TMainForm& F) {
             F.Effect->Value->SetPosition(4);
             F.Effect->Button3Click();
         }},
        {"Softness", true, &TMainForm::N76Click,
         [](TMainForm& F) {
             F.DeFoc->Value->SetPosition(3);
             F.DeFoc->Button3Click();
         }},
        {"Spray", false, &TMainForm::N50Click,
         [](TMainForm& F) {
             F.SprayWin->Value->SetPosition(20);
             F.SprayWin->Button3Click();
         }},
        {"Posterize", true, &TMainForm::N51Click,
         [](TMainForm& F) {
             F.Posta->Value->SetPosition(40);
             F.Posta->Button3Click();
         }},
        {"Wave", false, &TMainForm::N86Click,
         [](TMainForm& F) {
             F.Waves->Value->SetPosition(10);
             F.Waves->Button3Click();
         }},
        {"Add Borders (background)", false, &TMainForm::N122Click, [](TMainForm& F) { F.Sbor->Button3Click(); }},
        {"Add Borders (layer)", true, &TMainForm::N107Click, [](TMainForm& F) { F.Sbor->Button3Click(); }},
        {"Relief Borders (background)", false, &TMainForm::N123Click, [](TMainForm& F) { F.Raiser->Draw(); }},
        {"Relief Borders (layer)", true, &TMainForm::N7Click, [](TMainForm& F) { F.Raiser->Draw(); }},
        {"Rotate", true, &TMainForm::N13Click,
         [](TMainForm& F) {
             F.Povor->Edit1->setText("30");
             F.Povor->Button3Click();
         }},
        {"Mask", true, &TMainForm::N69Click, nullptr},
        {"Crop Layer", true, &TMainForm::N54Click, nullptr},
        {"Image Size", false, &TMainForm::N37Click, nullptr},
        {"Canvas Size", false, &TMainForm::N11Click, nullptr},
        {"Geometry", false, &TMainForm::N124Click, nullptr},
        {"Simple Layer", false, &TMainForm::N61Click, nullptr},
        {"New Frame", false, &TMainForm::N42Click, nullptr},
        {"Add Text", false, &TMainForm::N33Click, nullptr},
        {"Print", true, &TMainForm::N70Click, nullptr},
    };
    for (const TCancelCase& C : Cases) {
        // Each case runs from each of the three change states, so Cancel has to restore whichever
        // state it found rather than one fixed value.
        for (int32_t Found : {msSaved, msUntouched, msChanged}) {
            SCOPED_TRACE(std::string(C.Name) + ", state " + std::to_string(Found));
            Form->SetSelection(C.OnLayer ? Layer : nullptr);
            // The layer's placement is captured for background cases too, so a background command
            // is also checked for not moving the layer.
            const TSingleRect Placement = Layer->Placement();
            const auto Background = Pixels(*Bg());
            const auto LayerPixels = Pixels(*Layer->Bitmap());
            const int32_t LayerCount = Layers()->Count();
            // The state is set after the snapshots and just before the handler, so nothing in the
            // setup can change it.
            Form->ModifiedState = Found;
            bool Previewed = false;
            {
                TCancelScript Script([&] {
                    if (!C.Preview)
                        return;
                    C.Preview(*Form);
                    // The preview counts as reaching the document if either the background or the
                    // layer differs from its snapshot.
                    Previewed = Pixels(*Bg()) != Background || Pixels(*Layer->Bitmap()) != LayerPixels;
                });
                (Form.get()->*C.Handler)();
                // This assertion sits inside the scope, so even when it fails the TCancelScript
                // destructor still restores the previous answerer.
                ASSERT_EQ(Script.Forms.size(), 1u);
            }
            EXPECT_EQ(Form->ModifiedState, Found);
            EXPECT_TRUE(Pixels(*Bg()) == Background);
            EXPECT_TRUE(Pixels(*Layer->Bitmap()) == LayerPixels);
            EXPECT_TRUE(test::SameRect(Layer->Placement(), Placement));
            EXPECT_EQ(Layers()->Count(), LayerCount);
            // An empty backup shows that Cancel both restored the pixels and released what the
            // preview saved.
            EXPECT_TRUE(Form->PreviewBackup()->IsEmpty());
            // The preview did reach the document, so Cancel had something to put back.
            EXPECT_EQ(Previewed, bool(C.Preview));
        }
    }
}

// OK still marks the document changed.
TEST_F(CancelKeepsChangeStateTest, OkMarksTheDocumentChanged)
{
    // With nothing selected, Sharpness works on the background.
    Form->SetSelection(nullptr);
    Form->ModifiedState = msSaved;
    TScriptedAnswers Answers;
    // The scripted OK answers the Sharpness dialog, which is applied at the position set on the
    // next line.
    Answers.Then(mrOk);
    Form->Effect->Value->SetPosition(4);
    Form->N78Click();
    // Starting from msSaved, applying the effect has to move the state to msChanged.
    EXPECT_EQ(Form->ModifiedState, msChanged);
}

} // namespace
