// Background > Copy to Layer on a picture larger than the view, whatever the view shows:
// the copy lies exactly over the background, the background is left cleared to
// transparent white and drawn opaque, one undo step gives its pixels back, and a save
// writes exactly what the view shows, at every opacity of the copy and without it.
#include "EditorFixture.h"

#include "platform/Dialogs.h"

#include <QSlider>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace kv;
using namespace kv::test;

namespace {

constexpr int32_t W = 300, H = 200; // wider than high, larger than the view at 100%

// Distinct colours everywhere, and an alpha that is not 255 on every fifth column: the
// copy is made opaque, so those must not show through in any save.
TColor32 Photo(int32_t X, int32_t Y)
{
    const uint32_t Alpha = X % 5 == 0 ? 0x30u : 0xFFu;
    return Alpha << 24 | uint32_t(X & 0xFF) << 16 | uint32_t((X * 3 + Y) & 0xFF) << 8 | uint32_t(Y & 0xFF);
}

// One channel of an opaque layer at master alpha 128 over white: the weight is
// (255 * 128) shr 8 = 127, and the blend (F * 127 + B * 129 + 128) shr 8 with B = 255:
// 0 gives 128, 1 gives 129, 255 stays 255.
uint32_t OverWhiteAtHalf(uint32_t F) { return (F * 127 + 255 * 129 + 128) >> 8; }

TColor32 HalfOverWhite(TColor32 C)
{
    return 0xFF000000u | OverWhiteAtHalf((C >> 16) & 0xFF) << 16 | OverWhiteAtHalf((C >> 8) & 0xFF) << 8 |
           OverWhiteAtHalf(C & 0xFF);
}

class CopyToLayerTest : public IsolatedEditorTest {
protected:
    void SetUp() override { MakeForm("kv_copylayer_", {"data"}, 160, 120); }

    TBitmap32* Bg() { return Form->ImgView->Bitmap(); }

    void MakePhoto()
    {
        Form->NewBackground(W, H, 0);
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X)
                Bg()->SetPixelFast(X, Y, Photo(X, Y));
    }

    // Save As bitmap under Name, then the file read back.
    void SaveAndRead(const std::string& Name, TBitmap32& Back)
    {
        const std::string Path = (Root / Name).string();
        TScriptedAnswers Answers;
        TDialogAnswer File;
        File.Result = mrOk;
        File.FileName = Path;
        File.FilterIndex = 2;
        Answers.Then(File);
        ASSERT_TRUE(Form->N3Click());
        Back.LoadFromFile(Path);
    }

    static void ExpectEveryPixel(const TBitmap32& B, const std::function<TColor32(int32_t, int32_t)>& Want,
                                 const std::string& What)
    {
        ASSERT_EQ(B.Width(), W) << What;
        ASSERT_EQ(B.Height(), H) << What;
        int32_t Wrong = 0;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X)
                if (B.GetPixelFast(X, Y) != Want(X, Y) && ++Wrong <= 3)
                    ADD_FAILURE() << What << " at " << X << ", " << Y << ": " << std::hex << B.GetPixelFast(X, Y)
                                  << " for " << Want(X, Y);
        EXPECT_EQ(Wrong, 0) << What;
    }
};

TEST_F(CopyToLayerTest, CopyLiesExactlyOverTheBackgroundWhateverTheViewShows)
{
    const struct {
        const char* View;
        std::function<void(TMainForm&)> Show;
    } Views[] = {
        {"actual size, top left",
         [](TMainForm& F) {
             F.N1002Click();
             F.ImgView->ScrollToCenter(0, 0);
         }},
        {"actual size, bottom right",
         [](TMainForm& F) {
             F.N1002Click();
             F.ImgView->ScrollToCenter(W, H);
         }},
        {"fit to screen", [](TMainForm& F) { F.N35Click(); }},
        {"250%", [](TMainForm& F) { F.ImgView->SetScale(2.5f); }},
    };
    for (const auto& V : Views) {
        SCOPED_TRACE(V.View);
        MakePhoto();
        V.Show(*Form);
        Form->N63Click();
        auto* L = dynamic_cast<TBitmapLayer*>(Form->Selection());
        ASSERT_NE(L, nullptr);
        EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{0, 0, float(W), float(H)}));
        EXPECT_TRUE(SameRect(Form->RBLayer()->Placement(), L->Placement()));
        EXPECT_TRUE(L->ScaleWithView());
        EXPECT_EQ(L->Bitmap()->DrawMode(), dmBlend);
        ExpectEveryPixel(
            *L->Bitmap(), [](int32_t X, int32_t Y) { return Photo(X, Y) | 0xFF000000u; }, "copy");
        // The background as the command leaves it: transparent white, drawn opaque.
        EXPECT_EQ(Bg()->DrawMode(), dmOpaque);
        ExpectEveryPixel(
            *Bg(), [](int32_t, int32_t) { return 0x00FFFFFFu; }, "background");

        TBitmap32 Saved;
        SaveAndRead(std::string(V.View) + ".bmp", Saved);
        ExpectEveryPixel(
            Saved, [](int32_t X, int32_t Y) { return Photo(X, Y) | 0xFF000000u; }, "saved");
    }
}

TEST_F(CopyToLayerTest, UndoGivesTheBackgroundItsPixelsBack)
{
    MakePhoto();
    Form->N1002Click();
    Form->N63Click();
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Canvas);
    Form->N17Click();
    ExpectEveryPixel(*Bg(), Photo, "undone");
    EXPECT_EQ(Form->RedoSlot.Kind, TUndoKind::Canvas);
    Form->N18Click();
    ExpectEveryPixel(
        *Bg(), [](int32_t, int32_t) { return 0x00FFFFFFu; }, "redone");
}

// The copy at half opacity shows the photo faded on the cleared background's white; the
// copy deleted shows white. A save writes that, opaque, and never the render's alpha.
TEST_F(CopyToLayerTest, SaveWritesWhatTheViewShows)
{
    MakePhoto();
    Form->N1002Click();
    Form->ImgView->ScrollToCenter(0, 0);
    Form->N63Click();
    Form->LayerOpacity->setValue(128);
    auto* L = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(L->Bitmap()->MasterAlpha(), 128u);
    TBitmap32 Half;
    SaveAndRead("half.bmp", Half);
    ExpectEveryPixel(
        Half, [](int32_t X, int32_t Y) { return HalfOverWhite(Photo(X, Y)); }, "half opacity");
    // What the view shows on the screen: the same colours, rendered by the view itself.
    TBitmap32 Screen;
    Screen.SetSize(W, H);
    Form->ImgView->RenderTo(&Screen, TRect{0, 0, W, H});
    ExpectEveryPixel(
        Half, [&Screen](int32_t X, int32_t Y) { return Screen.GetPixelFast(X, Y) | 0xFF000000u; }, "as rendered");

    Form->SetSelection(L); // the save's render let it go
    Form->mnDeleteClick();
    TBitmap32 White;
    SaveAndRead("white.bmp", White);
    ExpectEveryPixel(
        White, [](int32_t, int32_t) { return 0xFFFFFFFFu; }, "layer deleted");

    // Flatten gives what the view shows too: the photo given back by Undo, drawn opaque,
    // its see-through columns included.
    Form->N17Click();
    ASSERT_GT(Form->ImgView->Layers()->Count(), 0); // the rubber band
    Form->mnFlattenClick();
    ExpectEveryPixel(
        *Bg(), [](int32_t X, int32_t Y) { return Photo(X, Y) | 0xFF000000u; }, "flattened");
}

} // namespace
