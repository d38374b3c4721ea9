// Layer commands through their handlers: placements and pixels after each, undo after
// each, and every command with no or the wrong selection doing nothing.
#include "EditorFixture.h"

#include "editor/ApplicationForms.h"
#include "effects/SmallWindows.h"
#include "platform/Classes.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>

#include <cmath>
#include <filesystem>

using namespace kv;
using namespace kv::test;

namespace {

using LayerToolsTest = EditorTest;

// Pixel (x, y) of a W x H bitmap: distinct colour and alpha everywhere.
TColor32 Code(int32_t X, int32_t Y) { return uint32_t(0x10 + X * 7 + Y * 13) << 24 | uint32_t(X) << 8 | uint32_t(Y); }

// Writes Code(X, Y) into every pixel, row by row, so a test can tell where each pixel went after a
// rotate, flip or crop by comparing it with the code of its source position.
void Fill(TBitmap32* B)
{
    for (int32_t Y = 0; Y < B->Height(); ++Y)
        for (int32_t X = 0; X < B->Width(); ++X)
            B->SetPixelFast(X, Y, Code(X, Y));
}

// Compares each edge on its own within Eps. It is used for placements that come out of float
// arithmetic, where exact edges are not expected.
bool Near(const TSingleRect& A, const TSingleRect& B, float Eps = 1e-4f)
{
    return std::fabs(A.Left - B.Left) < Eps && std::fabs(A.Top - B.Top) < Eps && std::fabs(A.Right - B.Right) < Eps &&
           std::fabs(A.Bottom - B.Bottom) < Eps;
}

// A 100 x 50 picture at (10, 10) turns into 50 x 100 and keeps its top-left corner. Its placement
// becomes {10, 10, 60, 110}, and old pixel (X, Y) lands at (49 - Y, X).
TEST_F(LayerToolsTest, RotateClockwiseAndBackByUndo)
{
    TBitmapLayer* L = AddPicture(100, 50, 0, {10, 10, 110, 60});
    Fill(L->Bitmap());
    Form->SetSelection(L);
    Form->N901Click();
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{10, 10, 60, 110}));
    ASSERT_EQ(L->Bitmap()->Width(), 50);
    ASSERT_EQ(L->Bitmap()->Height(), 100);
    for (int32_t Y = 0; Y < 50; ++Y)
        for (int32_t X = 0; X < 100; ++X)
            ASSERT_EQ(L->Bitmap()->GetPixelFast(49 - Y, X), Code(X, Y));
    EXPECT_EQ(L->Bitmap()->GetPixelFast(49, 0), Code(0, 0)); // top-right is the old top-left
    EXPECT_EQ(Form->Selection(), L);
    // The rubber band has to follow the new placement, or its handles would still frame the old
    // 100 x 50 rectangle.
    EXPECT_TRUE(SameRect(Form->RBLayer()->Placement(), L->Placement()));

    // A rotation stores a Geometry undo, so a single undo brings back both the placement and the
    // bitmap's size and pixels.
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Geometry);
    Form->N17Click();
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{10, 10, 110, 60}));
    ASSERT_EQ(L->Bitmap()->Width(), 100);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(99, 49), Code(99, 49));
}

// Counter-clockwise is the mirror of the clockwise mapping: old (X, Y) lands at (Y, 99 - X). So
// old (0, 0) becomes the bottom-left pixel (0, 99).
TEST_F(LayerToolsTest, RotateCounterClockwise)
{
    TBitmapLayer* L = AddPicture(100, 50, 0, {10, 10, 110, 60});
    Fill(L->Bitmap());
    Form->SetSelection(L);
    Form->N902Click();
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{10, 10, 60, 110}));
    for (int32_t Y = 0; Y < 50; ++Y)
        for (int32_t X = 0; X < 100; ++X)
            ASSERT_EQ(L->Bitmap()->GetPixelFast(Y, 99 - X), Code(X, Y));
}

// On a 5 x 4 bitmap a vertical flip maps row Y to row 3 - Y and a horizontal flip maps column X to
// column 4 - X. Each flip undone by a second one gives back every pixel.
TEST_F(LayerToolsTest, FlipsAreExactAndTwiceIsIdentity)
{
    TBitmapLayer* L = AddPicture(5, 4, 0, {0, 0, 5, 4});
    Fill(L->Bitmap());
    L->Bitmap()->SetMasterAlpha(100); // must not take part in the move
    Form->SetSelection(L);
    Form->N24Click(); // vertical
    for (int32_t Y = 0; Y < 4; ++Y)
        for (int32_t X = 0; X < 5; ++X)
            EXPECT_EQ(L->Bitmap()->GetPixelFast(X, Y), Code(X, 3 - Y));
    // Flips store an Effect undo, which holds the pixels and not the placement.
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Effect);
    Form->N24Click();
    for (int32_t Y = 0; Y < 4; ++Y)
        for (int32_t X = 0; X < 5; ++X)
            EXPECT_EQ(L->Bitmap()->GetPixelFast(X, Y), Code(X, Y));

    Form->N53Click(); // horizontal
    for (int32_t Y = 0; Y < 4; ++Y)
        for (int32_t X = 0; X < 5; ++X)
            EXPECT_EQ(L->Bitmap()->GetPixelFast(X, Y), Code(4 - X, Y));
    // The undo goes back to the state just before the horizontal flip, which is the original. The
    // master alpha set before the flips is still 100 afterwards.
    Form->N17Click();
    EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 0), Code(0, 0));
    EXPECT_EQ(L->Bitmap()->MasterAlpha(), 100u);
}

// Pass 0 runs every command with nothing selected, and pass 1 with a magnifier, which is not a
// bitmap layer. Each pass checks that no undo, cursor change, pick or move was left behind.
TEST_F(LayerToolsTest, CommandsWithoutAPictureSelectionDoNothing)
{
    TPositionedLayer* M = AddMagnifier();
    const TSingleRect Where = M->Placement();
    for (int Pass = 0; Pass < 2; ++Pass) {
        Form->SetSelection(Pass == 0 ? nullptr : M);
        Form->ModifiedState = msUntouched;
        Form->N901Click();
        Form->N902Click();
        Form->N24Click();
        Form->N53Click();
        Form->N23Click();
        Form->LayerRescaleClick();
        Form->LayerResetScaleClick();
        EXPECT_TRUE(Form->UndoSlot.Empty());
        EXPECT_EQ(View()->Cursor(), crDefault);
        EXPECT_FALSE(Form->TransparentPickActive());
        EXPECT_TRUE(SameRect(M->Placement(), Where));
    }
    // Duplicate, delete and all four reorder tags are checked only with no selection. The
    // magnifier must stay the only layer at index 0.
    Form->SetSelection(nullptr);
    const int32_t Count = Layers()->Count();
    Form->N88Click();
    Form->mnDeleteClick();
    for (int32_t Tag = 1; Tag <= 4; ++Tag)
        Form->mnReorder(Tag);
    EXPECT_EQ(Layers()->Count(), Count);
    EXPECT_EQ(Layers()->IndexOf(M), 0);
}

// A, B and C start at indices 0, 1 and 2, and selecting A adds the band on top. Bring to Front
// puts A just under the band at index 2, so the band always stays at the last index.
TEST_F(LayerToolsTest, ReorderKeepsTheBandOnTop)
{
    TBitmapLayer* A = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    TBitmapLayer* B = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    TBitmapLayer* C = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    Form->SetSelection(A);
    TRubberbandLayer* Band = Form->RBLayer();
    Form->mnReorder(1); // Bring to Front
    EXPECT_EQ(A->Index(), 2);
    EXPECT_EQ(B->Index(), 0);
    EXPECT_EQ(C->Index(), 1);
    EXPECT_EQ(Band->Index(), 3);
    // Up One Level on the layer right under the band would swap it with the band, so the command
    // leaves both where they are.
    Form->mnReorder(3); // Up One Level on the layer under the band: nothing
    EXPECT_EQ(A->Index(), 2);
    EXPECT_EQ(Band->Index(), 3);

    Form->SetSelection(C);
    Form->mnReorder(2); // Bring to Back: [C, B, A, band]
    EXPECT_EQ(C->Index(), 0);
    Form->mnReorder(4); // Down One Level at 0: nothing
    EXPECT_EQ(C->Index(), 0);
    // Up One Level from index 0 swaps C with B, and the band stays at index 3.
    Form->mnReorder(3);
    EXPECT_EQ(C->Index(), 1);
    EXPECT_EQ(B->Index(), 0);
    EXPECT_EQ(Band->Index(), 3);
}

// A duplicate is placed 30 pixels right and down from its source: {10, 20, 110, 70} becomes {40,
// 50, 140, 100}. It gets the same pixels, blend mode and view scaling, and becomes the selection.
TEST_F(LayerToolsTest, DuplicateOfAPictureAndOfAFrame)
{
    TBitmapLayer* L = AddPicture(100, 50, 0, {10, 20, 110, 70});
    Fill(L->Bitmap());
    Form->SetSelection(L);
    Form->N88Click();
    auto* Copy = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(Copy, nullptr);
    EXPECT_NE(Copy, L);
    EXPECT_TRUE(SameRect(Copy->Placement(), TSingleRect{40, 50, 140, 100}));
    EXPECT_TRUE(TBitmap32::DataEquals(Copy->Bitmap(), L->Bitmap()));
    EXPECT_EQ(Copy->Bitmap()->DrawMode(), dmBlend);
    EXPECT_TRUE(Copy->ScaleWithView());
    // The band is still the last layer after the copy is inserted.
    EXPECT_EQ(Layers()->Items(Layers()->Count() - 1), Form->RBLayer());

    // Duplicating a selection frame gives a layer tagged as a magnifier, not a bitmap layer. It is
    // offset by the same 30 pixels.
    TPositionedLayer* F = AddFrame(TagSelectionFrame);
    const TSingleRect R = F->Placement();
    Form->N88Click();
    TPositionedLayer* M = Form->Selection();
    ASSERT_NE(M, F);
    EXPECT_EQ(M->Tag(), TagMagnifier);
    EXPECT_EQ(dynamic_cast<TBitmapLayer*>(M), nullptr);
    EXPECT_TRUE(SameRect(M->Placement(), TSingleRect{R.Left + 30, R.Top + 30, R.Right + 30, R.Bottom + 30}));
}

// The undo slot names its layer by index. Deleting a layer below it must move that index down, and
// deleting the named layer itself must empty the slot.
TEST_F(LayerToolsTest, DeleteClearsOnlyTheSlotsOfTheDeletedLayer)
{
    TBitmapLayer* A = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    TBitmapLayer* B = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    TBitmapLayer* C = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    Form->SetSelection(C);
    Form->SaveUndoEffect(); // names C at index 2
    Form->SetSelection(A);
    Form->mnDeleteClick();
    EXPECT_EQ(Layers()->IndexOf(A), -1);
    EXPECT_EQ(Form->Selection(), nullptr);
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Effect);
    // A at index 0 is gone, so C moves from index 2 to 1, and the slot's index follows it.
    EXPECT_EQ(Form->UndoSlot.Index(), 1); // followed C down
    Form->SetSelection(C);
    Form->mnDeleteClick();
    EXPECT_TRUE(Form->UndoSlot.Empty());
    EXPECT_NE(Layers()->IndexOf(B), -1);
}

// Fixture for the transparent-colour pick. It adds helpers that turn bitmap pixels into view
// points and hooks that count what the tool window is asked to do.
class PickTest : public LayerToolsTest {
protected:
    // The view point over bitmap pixel (X, Y) at scale 1.
    TPoint ViewPoint(int32_t X, int32_t Y)
    {
        // Valid only at scale 1 and for a layer placed at the bitmap's origin. There a view point
        // is the bitmap rectangle's top-left plus the pixel offset.
        const TRect R = View()->GetBitmapRect();
        return TPoint{R.Left + X, R.Top + Y};
    }
    TBitmapLayer* TwoColours(TColor32 Second)
    {
        // A 4 x 2 layer placed on pixels {0, 0, 4, 2}: columns 0 and 1 hold 0xFF102030 and columns
        // 2 and 3 hold Second. The layer is selected so that N23Click has a picture to act on.
        TBitmapLayer* L = AddPicture(4, 2, 0xFF102030, {0, 0, 4, 2});
        for (int32_t X = 2; X < 4; ++X)
            for (int32_t Y = 0; Y < 2; ++Y)
                L->Bitmap()->SetPixelFast(X, Y, Second);
        Form->SetSelection(L);
        return L;
    }
    // Filled in only by the hooks that InstallTool sets; tests that skip InstallTool do not read
    // them.
    int Shown = 0, Closed = 0;
    TPoint ShownAt{0, 0};
    TColor LastColor = clNone;
    void InstallTool()
    {
        // Each hook records its call: Show counts and keeps the position, ShowColor keeps the last
        // previewed colour, and Close counts closes.
        Form->TransparentColorTool.Show = [this](int32_t Left, int32_t Top) {
            ++Shown;
            ShownAt = TPoint{Left, Top};
        };
        Form->TransparentColorTool.ShowColor = [this](TColor C) { LastColor = C; };
        Form->TransparentColorTool.Close = [this] { ++Closed; };
    }
};

// Picking a colour sets the alpha of only that colour's pixels to 0 and keeps their RGB, so
// 0xFF102030 becomes 0x00102030. The other colour is left as it is, and one undo restores the
// alpha.
TEST_F(PickTest, PickingAColourMakesOnlyItTransparent)
{
    InstallTool();
    TBitmapLayer* L = TwoColours(0xFF405060);
    Form->N23Click();
    EXPECT_TRUE(Form->TransparentPickActive());
    EXPECT_EQ(View()->Cursor(), crCross);
    EXPECT_EQ(Shown, 1);
    // The tool window opens 340 pixels left of the form's right edge and 60 pixels below its top.
    EXPECT_EQ(ShownAt.X, Form->x() + Form->width() - 340);
    EXPECT_EQ(ShownAt.Y, Form->y() + 60);
    const TPoint P = ViewPoint(0, 1);
    // Moving the mouse only previews the colour under it, through Color32ToWinColor. The layer
    // changes only when the mouse button goes down.
    View()->OnMouseMove(View(), 0, P.X, P.Y, nullptr);
    EXPECT_EQ(LastColor, Color32ToWinColor(0xFF102030));
    View()->OnMouseDown(View(), mbLeft, 0, P.X, P.Y, nullptr);
    EXPECT_FALSE(Form->TransparentPickActive());
    EXPECT_EQ(View()->Cursor(), crDefault);
    EXPECT_EQ(Closed, 1);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 0), 0x00102030u);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(1, 1), 0x00102030u);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(2, 0), 0xFF405060u);
    Form->N17Click();
    EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 0), 0xFF102030u);
}

// Picking 0x80405060, a colour that is not fully opaque, leaves every pixel with alpha 0xFF. This
// includes the picked colour's own pixels, such as (3, 1).
TEST_F(PickTest, ASemiTransparentPickMakesEverythingOpaque)
{
    TBitmapLayer* L = TwoColours(0x80405060);
    Form->N23Click();
    const TPoint P = ViewPoint(3, 0);
    View()->OnMouseDown(View(), mbLeft, 0, P.X, P.Y, nullptr);
    for (int32_t X = 0; X < 4; ++X)
        EXPECT_EQ(L->Bitmap()->GetPixelFast(X, 0) >> 24, 0xFFu);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(3, 1), 0xFF405060u);
}

// Deleting the picked layer must end the pick and close the tool once. Otherwise a later mouse
// move would sample a layer that no longer exists.
TEST_F(PickTest, ThePickEndsWhenItsLayerGoes)
{
    InstallTool();
    TwoColours(0xFF405060);
    Form->N23Click();
    Form->mnDeleteClick(); // Del while the tool window is open
    EXPECT_FALSE(Form->TransparentPickActive());
    EXPECT_EQ(View()->Cursor(), crDefault);
    EXPECT_EQ(Closed, 1);
    const TPoint P = ViewPoint(0, 0);
    // LastColor is still clNone, which shows that no preview was asked for after the delete.
    View()->OnMouseMove(View(), 0, P.X, P.Y, nullptr); // no preview, no crash
    EXPECT_EQ(LastColor, clNone);

    // A zero-size placement is no pick target either.
    TBitmapLayer* Z = AddPicture(2, 2, clRed32, {5, 5, 5, 9});
    // Z's placement is 0 wide (Left = Right = 5), so there is no pixel to aim at and N23Click does
    // not start a pick.
    Form->SetSelection(Z);
    Form->N23Click();
    EXPECT_FALSE(Form->TransparentPickActive());
}

// Here the real tool window from CreateApplicationForms is used instead of hooks. Its panel shows
// the colour under the mouse, and closing it ends the pick.
TEST_F(PickTest, TheToolWindowShowsTheColourAndItsCloseEndsThePick)
{
    CreateApplicationForms(*Form); // the tool window as the entry point makes it
    TwoColours(0xFF405060);
    Form->N23Click();
    TSTC* Tool = Form->STC;
    ASSERT_NE(Tool, nullptr);
    EXPECT_TRUE(Tool->Showing());
    const TPoint P = ViewPoint(3, 1);
    View()->OnMouseMove(View(), 0, P.X, P.Y, nullptr);
    EXPECT_EQ(Tool->Panel1->Color(), Color32ToWinColor(0xFF405060));
    Tool->Close();
    EXPECT_FALSE(Form->TransparentPickActive());
    EXPECT_EQ(View()->Cursor(), crDefault);
    // With the pick over, a click at the same point makes no pixels transparent, so no undo is
    // stored.
    View()->OnMouseDown(View(), mbLeft, 0, P.X, P.Y, nullptr); // an ordinary click now
    EXPECT_TRUE(Form->UndoSlot.Empty());
}

// The scripted mrOk answers the simple-layer dialog. The count stays equal because the dialog adds
// one layer and the selection frame made by N71Click is removed.
TEST_F(LayerToolsTest, SimpleLayerDialogAddsItsLayer)
{
    CreateApplicationForms(*Form); // the dialog as the entry point makes it
    Form->N71Click();              // a selection frame goes afterwards
    const int32_t Before = Layers()->Count();
    TScriptedAnswers Answers;
    Answers.Then(mrOk);
    Form->N61Click();
    EXPECT_EQ(Answers.Requests.size(), 1u);
    EXPECT_EQ(Layers()->Count(), Before); // one layer added, the frame gone
    bool Picture = false;
    for (int32_t I = 0; I < Layers()->Count(); ++I) {
        EXPECT_NE(Layers()->Items(I)->Tag(), TagSelectionFrame);
        Picture |= dynamic_cast<TBitmapLayer*>(Layers()->Items(I)) != nullptr;
    }
    EXPECT_TRUE(Picture);
}

// A 20 x 10 rectangular frame grows a 680 x 340 canvas to 880 x 440. The old picture sits at
// offset (100, 50), so it covers x 100..779 and y 50..389, and the new border is black.
TEST_F(LayerToolsTest, RectangularFrameGrowsTheCanvasAndUndoes)
{
    Form->NewBackground(680, 340, 0xFF336699);
    TBitmapLayer* A = AddPicture(10, 10, clRed32, {5, 6, 15, 16});
    TFrameChoice Choice;
    Choice.Frame.SetSize(20, 10);
    Choice.Frame.ClearTo(0xFFFFFFFF);
    Choice.FrameKind = 0;
    Form->AddFrameLayer(Choice);
    auto* F = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(F, nullptr);
    ASSERT_EQ(Bg()->Width(), 880);
    ASSERT_EQ(Bg()->Height(), 440);
    EXPECT_EQ(Bg()->GetPixelFast(99, 49), 0xFF000000u);
    EXPECT_EQ(Bg()->GetPixelFast(100, 50), 0xFF336699u);
    EXPECT_EQ(Bg()->GetPixelFast(779, 389), 0xFF336699u);
    EXPECT_EQ(Bg()->GetPixelFast(780, 390), 0xFF000000u);
    // Layers shift by the same (100, 50) offset as the picture, so A still covers the same part of
    // it.
    EXPECT_TRUE(SameRect(A->Placement(), TSingleRect{105, 56, 115, 66}));
    EXPECT_TRUE(SameRect(F->Placement(), TSingleRect{0, 0, 880, 440}));
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Frame);
    EXPECT_EQ(Form->UndoSlot.FrameKind, TFrameKind::Rect);

    // Undo takes back the canvas growth, the frame layer and the shift of A. Redo applies all
    // three again.
    Form->N17Click();
    EXPECT_EQ(Bg()->Width(), 680);
    EXPECT_EQ(Layers()->IndexOf(F), -1);
    EXPECT_TRUE(SameRect(A->Placement(), TSingleRect{5, 6, 15, 16}));
    Form->N18Click();
    EXPECT_EQ(Bg()->Width(), 880);
    EXPECT_TRUE(SameRect(A->Placement(), TSingleRect{105, 56, 115, 66}));
}

// The 67 x 134 layer's frame reaches 10 pixels past it on each side horizontally and 20
// vertically, giving {-10, -20, 77, 154}. The canvas stays 100 wide.
TEST_F(LayerToolsTest, FrameRoundALayerAndMaskedFrame)
{
    TBitmapLayer* A = AddPicture(67, 134, clRed32, {0, 0, 67, 134});
    Form->SetSelection(A);
    TFrameChoice Choice;
    Choice.Frame.SetSize(4, 2);
    Choice.Frame.ClearTo(0xFF808080);
    Choice.Mask.SetSize(2, 1);
    Choice.Mask.SetPixelFast(0, 0, 0xFFFFFFFF);
    Choice.Mask.SetPixelFast(1, 0, 0xFF000000);
    Choice.ForLayer = true;
    Choice.FrameKind = 0;
    Form->AddFrameLayer(Choice);
    auto* F = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(F, nullptr);
    EXPECT_TRUE(Near(F->Placement(), TSingleRect{-10, -20, 77, 154}));
    EXPECT_TRUE(Form->UndoSlot.Empty()); // no undo copy round a layer
    EXPECT_EQ(Bg()->Width(), 100);
    // The 2 x 1 mask is spread over the 4 x 2 frame. Pixel (0, 0) takes the white half, so it is
    // opaque, and (3, 1) takes the black half, so it is clear.
    EXPECT_EQ(F->Bitmap()->GetPixelFast(0, 0) >> 24, 0xFFu); // white mask: opaque
    EXPECT_EQ(F->Bitmap()->GetPixelFast(3, 1) >> 24, 0x00u); // black mask: clear

    Form->SetSelection(A);
    // With FrameKind 2 the frame takes exactly the layer's placement, and Interpolate gives its
    // bitmap a linear stretch filter.
    Choice.FrameKind = 2;
    Choice.Interpolate = true;
    Form->AddFrameLayer(Choice);
    auto* G = dynamic_cast<TBitmapLayer*>(Form->Selection());
    EXPECT_TRUE(SameRect(G->Placement(), A->Placement()));
    EXPECT_EQ(G->Bitmap()->StretchFilter(), sfLinear);
}

// The frame {-10.4, 20.6, 300.2, 500} reaches past the 640 x 480 picture. Left is clamped to 0,
// Top rounds to 21, Right rounds to 300 and Bottom is clamped to 480. That gives 300 x (480 - 21)
// = 300 x 459.
TEST_F(LayerToolsTest, CropToAFrameReachingBeyondThePicture)
{
    Form->NewBackground(640, 480, 0);
    Fill(Bg());
    TBitmapLayer* A = AddPicture(10, 10, clRed32, {100, 100, 110, 110});
    Form->N114Click();
    TPositionedLayer* F = Form->Selection();
    ASSERT_EQ(F->Tag(), TagCropFrame);
    EXPECT_TRUE(Form->Crops->isVisibleTo(Form.get()));
    F->SetPlacement({-10.4f, 20.6f, 300.2f, 500});
    Form->CropsButton1Click();
    ASSERT_EQ(Bg()->Width(), 300);
    ASSERT_EQ(Bg()->Height(), 459);
    // New pixel (0, 0) is old (0, 21), and new (299, 458) is old (299, 479), the last row.
    EXPECT_EQ(Bg()->GetPixelFast(0, 0), Code(0, 21));
    EXPECT_EQ(Bg()->GetPixelFast(299, 458), Code(299, 479));
    // Layers move up by the 21 cut rows, and the cropped layer is set to clip to the image.
    EXPECT_TRUE(SameRect(A->Placement(), TSingleRect{100, 79, 110, 89}));
    EXPECT_TRUE(A->ClipToImage());
    EXPECT_EQ(Form->StatusText(1), "300x459");
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Crop);
    // The crop undo stores the cut offset (0, 21), so undo can put the layers back at y 100.
    EXPECT_EQ(Form->UndoSlot.CropX, 0);
    EXPECT_EQ(Form->UndoSlot.CropY, 21);
    for (int32_t I = 0; I < Layers()->Count(); ++I)
        EXPECT_NE(Layers()->Items(I)->Tag(), TagCropFrame);

    Form->N17Click();
    EXPECT_EQ(Bg()->Width(), 640);
    EXPECT_EQ(Bg()->Height(), 480);
    EXPECT_TRUE(SameRect(A->Placement(), TSingleRect{100, 100, 110, 110}));
    // Undo and redo must both update the size shown in the status bar, not only the canvas.
    EXPECT_EQ(Form->StatusText(1), "640x480"); // not the cropped size any more
    Form->N18Click();
    EXPECT_EQ(Form->StatusText(1), "300x459");
}

// At scale 0.48 one screen pixel is about two picture pixels, so each drag step lands off the
// pixel grid. After every move the status must equal FramePixels of the frame.
TEST_F(LayerToolsTest, CropSizeInTheStatusBarFollowsEveryMouseMove)
{
    View()->SetScale(0.48f); // moves of whole screen pixels land between picture pixels
    Form->N114Click();
    TPositionedLayer* F = Form->Selection();
    F->SetPlacement({10, 10, 50, 40});
    Form->SetSelection(nullptr);
    // Selecting nothing and then F again makes the band read F's new placement, so the drag below
    // grabs the handle where the frame really is.
    Form->SetSelection(F); // the band takes the placement
    const TSingleRect V = Form->RBLayer()->GetViewPlacement();
    const int32_t X = SafeRound(V.Right), Y = SafeRound(V.Bottom);
    View()->SimulateMouseDown(mbLeft, ssLeft, X, Y); // the bottom-right handle
    std::string status;
    for (int32_t step : {3, 7, 12, 20}) {
        View()->SimulateMouseMove(ssLeft, X + step, Y + step / 2);
        const TRect R = FramePixels(F->Placement());
        status = std::to_string(R.Right - R.Left) + "x" + std::to_string(R.Bottom - R.Top);
        EXPECT_EQ(Form->StatusText(1), status) << "step " << step;
    }
    View()->SimulateMouseUp(mbLeft, 0, X + 20, Y + 10);
    // The final crop gives exactly the size that the last drag step showed.
    Form->CropsButton1Click();
    EXPECT_EQ(Form->StatusText(1), status);
    EXPECT_EQ(std::to_string(Bg()->Width()) + "x" + std::to_string(Bg()->Height()), status);
}

// The list keeps the last proportion; a new crop frame (64 x 64 at first) takes it, so
// the list and the frame agree when the section opens: 64 / 1.618 = 39.55, 64 / 0.618047
// = 103.55, 64 / 1.778 = 36.0; Free Crop leaves the square as it is.
TEST_F(LayerToolsTest, CropCanvasReopensWithItsFrameInTheListsProportion)
{
    const struct {
        int Item;
        bool Portrait;
        float Height;
    } Cases[] = {{2, false, 40}, {2, true, 104}, {3, false, 36}, {1, true, 64}, {0, false, 64}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Item) + (C.Portrait ? " portrait" : ""));
        // Choose a proportion, cancel, then open the crop frame again. The list must keep its
        // item, and the new 64-wide frame must already have that item's height.
        Form->N114Click();
        Form->CropsP->setCurrentIndex(C.Item);
        Form->Obrat->setChecked(C.Portrait);
        Form->CropsPChange();
        Form->CropsButton2Click(); // Cancel
        Form->N114Click();
        TPositionedLayer* F = Form->Selection();
        ASSERT_NE(F, nullptr);
        ASSERT_EQ(F->Tag(), TagCropFrame);
        EXPECT_EQ(Form->CropsP->currentIndex(), C.Item);
        EXPECT_EQ(F->Placement().Right - F->Placement().Left, 64);
        EXPECT_EQ(F->Placement().Bottom - F->Placement().Top, C.Height);
        // The band must start on the proportioned frame, not on the 64 x 64 square.
        EXPECT_TRUE(SameRect(Form->RBLayer()->Placement(), F->Placement()));
        Form->CropsButton2Click();
    }
}

// A frame that does not touch the 100 x 80 picture crops nothing and stores no undo. Cancel then
// removes the frame, and the status still shows the original size.
TEST_F(LayerToolsTest, CropWithAFrameWhollyOutsideChangesNothing)
{
    Form->N114Click();
    TPositionedLayer* F = Form->Selection();
    F->SetPlacement({200, 200, 300, 300});
    Form->CropsButton1Click();
    EXPECT_EQ(Bg()->Width(), 100);
    EXPECT_EQ(Bg()->Height(), 80);
    EXPECT_TRUE(Form->UndoSlot.Empty());
    Form->CropsButton2Click(); // Cancel removes the frame
    for (int32_t I = 0; I < Layers()->Count(); ++I)
        EXPECT_NE(Layers()->Items(I)->Tag(), TagCropFrame);
    EXPECT_EQ(Form->StatusText(1), "100x80");
}

// Every case starts from a 200-wide frame at top 10, and the width is kept. For example, item 2
// gives 200 / 1.618 = 123.6, so height 124; portrait gives 200 / 0.618047 = 323.6, so 324. Item 3
// gives 112 and 356 (200 x 1.778 = 355.6).
TEST_F(LayerToolsTest, CropProportions)
{
    Form->N114Click();
    TPositionedLayer* F = Form->Selection();
    const struct {
        int Item;
        bool Portrait;
        float Height;
    } Cases[] = {{1, false, 200}, {2, false, 124}, {2, true, 324}, {3, false, 112}, {3, true, 356}};
    for (const auto& C : Cases) {
        F->SetPlacement({10, 10, 210, 50});
        Form->CropsP->setCurrentIndex(C.Item);
        Form->Obrat->setChecked(C.Portrait);
        Form->CropsPChange();
        EXPECT_EQ(F->Placement().Bottom, 10 + C.Height) << C.Item << " " << C.Portrait;
        // Changing the proportion keeps the frame selected and moves the band with it.
        EXPECT_EQ(Form->Selection(), F);
        EXPECT_TRUE(SameRect(Form->RBLayer()->Placement(), F->Placement()));
    }
}

// Copying to a layer raises every alpha to 0xFF, so 0x40ABCDEF becomes 0xFFABCDEF. The background
// is left as 0x00FFFFFF in opaque mode, and the new layer covers the whole 100 x 80 canvas.
TEST_F(LayerToolsTest, CopyToLayerEmptiesTheBackground)
{
    Bg()->SetPixelFast(3, 3, 0x40ABCDEF);
    Form->N63Click();
    auto* L = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(0, 0), 0xFF204060u);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(3, 3), 0xFFABCDEFu);
    EXPECT_EQ(L->Bitmap()->DrawMode(), dmBlend);
    for (int32_t Y = 0; Y < Bg()->Height(); ++Y)
        for (int32_t X = 0; X < Bg()->Width(); ++X)
            ASSERT_EQ(Bg()->GetPixelFast(X, Y), 0x00FFFFFFu);
    EXPECT_EQ(Bg()->DrawMode(), dmOpaque);
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{0, 0, 100, 80}));
}

// Flattening draws every layer into the background and then removes all of them, the band
// included. The undo slot is cleared as well, since it named a layer that no longer exists.
TEST_F(LayerToolsTest, FlattenRendersAndClearsEverything)
{
    TBitmapLayer* A = AddPicture(10, 10, 0xFFFF0000, {0, 0, 10, 10});
    Form->SetSelection(A);
    Form->SaveUndoEffect();
    Form->mnFlattenClick();
    EXPECT_EQ(Layers()->Count(), 0);
    EXPECT_EQ(Form->RBLayer(), nullptr);
    EXPECT_TRUE(Form->UndoSlot.Empty());
    EXPECT_EQ(Bg()->GetPixelFast(5, 5), 0xFFFF0000u);
    EXPECT_EQ(Bg()->GetPixelFast(50, 50), 0xFF204060u);

    // An empty background keeps its layers.
    Form->NewBackground(0, 0, 0);
    AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    Form->mnFlattenClick();
    EXPECT_EQ(Layers()->Count(), 1);
}

TEST_F(LayerToolsTest, MagnifierIsSelected)
{
    // Asking for a magnifier removes the selection frame that N71Click made. The new magnifier is
    // selected and its panel is shown.
    Form->N71Click(); // a frame goes first
    Form->mnMagnifierClick();
    TPositionedLayer* M = Form->Selection();
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(M->Tag(), TagMagnifier);
    EXPECT_TRUE(Form->pnlMagn->isVisibleTo(Form.get()));
    for (int32_t I = 0; I < Layers()->Count(); ++I)
        EXPECT_NE(Layers()->Items(I)->Tag(), TagSelectionFrame);
}

// Resampling a 4 x 2 bitmap placed over 8 x 4 gives an 8 x 4 bitmap, keeps the placement and marks
// the document as changed.
TEST_F(LayerToolsTest, RescaleAndActualSize)
{
    TBitmapLayer* L = AddPicture(4, 2, 0xFF00FF00, {10, 10, 18, 14});
    Form->SetSelection(L);
    Form->ModifiedState = msUntouched;
    Form->LayerRescaleClick();
    EXPECT_EQ(L->Bitmap()->Width(), 8);
    EXPECT_EQ(L->Bitmap()->Height(), 4);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(7, 3), 0xFF00FF00u);
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{10, 10, 18, 14}));
    EXPECT_EQ(Form->ModifiedState, msChanged);

    // A placement that rounds to nothing keeps one pixel.
    L->SetPlacement({10, 10, 10.3f, 10.2f});
    Form->LayerRescaleClick();
    EXPECT_EQ(L->Bitmap()->Width(), 1);
    EXPECT_EQ(L->Bitmap()->Height(), 1);
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{10, 10, 11, 11}));

    // A huge placement is refused with a message.
    L->SetPlacement({0, 0, 100000, 100000});
    // No answer is scripted. The single recorded request shows that the message was shown instead
    // of resampling to 100000 x 100000, so the bitmap stays 1 x 1.
    TScriptedAnswers Answers;
    Form->LayerRescaleClick();
    EXPECT_EQ(Answers.Requests.size(), 1u);
    EXPECT_EQ(L->Bitmap()->Width(), 1);

    L->SetPlacement({3, 4, 50, 60});
    // Reset Scale keeps the top-left corner and sizes the placement to the 1 x 1 bitmap: {3, 4, 4,
    // 5}. The band follows.
    Form->LayerResetScaleClick();
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{3, 4, 4, 5}));
    EXPECT_TRUE(SameRect(Form->RBLayer()->Placement(), L->Placement()));
}

// What the tool dialogs call, through the face the window hands them: each call does
// what the window's own command does.
TEST_F(PickTest, TheDialogsFaceRunsTheWindowsLayerCommands)
{
    InstallTool();
    ILayerTools& Tools = Form->LayerTools();
    TBitmapLayer* L = TwoColours(0xFF405060);
    Tools.StartTransparentColourPick();
    EXPECT_TRUE(Tools.TransparentColourPickActive());
    EXPECT_TRUE(Form->TransparentPickActive());
    EXPECT_EQ(Shown, 1);
    Tools.EndTransparentColourPick();
    EXPECT_FALSE(Tools.TransparentColourPickActive());
    EXPECT_EQ(View()->Cursor(), crDefault);

    // The placement is 8 x 2 against the 4 x 2 bitmap, so resampling doubles only the width.
    L->SetPlacement({10, 10, 18, 12}); // twice the 4 x 2 bitmap's width
    Tools.ResampleLayerToPlacement();
    EXPECT_EQ(L->Bitmap()->Width(), 8);
    EXPECT_EQ(L->Bitmap()->Height(), 2);
    L->SetPlacement({3, 4, 50, 60});
    // Fitting sizes the placement to the 8 x 2 bitmap from (3, 4), giving {3, 4, 11, 6}.
    Tools.FitPlacementToLayerBitmap();
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{3, 4, 11, 6}));

    const int32_t Count = Layers()->Count();
    Tools.DeletePreviewLayer(); // the selected layer goes
    EXPECT_EQ(Layers()->Count(), Count - 1);
    EXPECT_EQ(Form->Selection(), nullptr);
}

// Each side-panel control writes straight into the selected layer. Selecting the layer again loads
// its values into the controls, which must not write them back or change them.
TEST_F(LayerToolsTest, SidePanelControlsActOnTheSelectedPicture)
{
    TBitmapLayer* L = AddPicture(2, 2, clRed32, {0, 0, 2, 2});
    Form->SetSelection(L);
    Form->LayerOpacity->setValue(77);
    EXPECT_EQ(L->Bitmap()->MasterAlpha(), 77u);
    Form->LayerInterpolate->click();
    EXPECT_EQ(L->Bitmap()->StretchFilter(), sfLinear);
    Form->Cropped->click();
    EXPECT_TRUE(L->ClipToImage());
    Form->ModifiedState = msUntouched;
    Form->SetSelection(nullptr);
    Form->SetSelection(L); // showing the layer's values changes nothing
    EXPECT_EQ(L->Bitmap()->MasterAlpha(), 77u);
}

// Text source for the text-layer tests. It records the mode of each render call and draws a
// one-column "text" into Picture.
class FakeText : public ITextLayerSource {
public:
    TBitmap32 Picture;
    bool Transparent = false;
    std::vector<int32_t> Modes;
    TBitmap32* Image() override { return &Picture; }
    bool TransparentBackground() override { return Transparent; }
    // TColor stores red in the low byte, so this background converts to the 32-bit colour
    // 0xFF112233 in the layer.
    TColor BackgroundColor() override { return TColor(0x00332211); } // R 0x11, G 0x22, B 0x33
    void RenderText(int32_t Mode) override
    {
        Modes.push_back(Mode);
        // The "text" is the left column: ink in mode 7, white in the mask pass.
        if (Mode == TextRenderMask)
            Picture.ClearTo(0xFF000000);
        for (int32_t Y = 0; Y < Picture.Height(); ++Y)
            Picture.SetPixelFast(0, Y, Mode == TextRenderMask ? 0xFFFFFFFF : 0xFF0000FF);
    }
    bool Interpolation() override { return false; }
};

// LayerCountBeforeTextValue is set to the present count before any text layer is added. The second
// call then replaces the first text layer, as the count of 2 shows.
TEST_F(LayerToolsTest, TextLayerReplacesItsPreview)
{
    FakeText Text;
    Text.Picture.SetSize(3, 2);
    Form->LayerCountBeforeTextValue = Layers()->Count();
    Form->LayerTools().AddRenderedTextLayer(Text);
    auto* First = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(First, nullptr);
    // Pixels outside the text take the source's background colour, and the left column keeps the
    // ink colour 0xFF0000FF.
    EXPECT_EQ(First->Bitmap()->GetPixelFast(2, 1), 0xFF112233u);
    EXPECT_EQ(First->Bitmap()->GetPixelFast(0, 1), 0xFF0000FFu);

    Text.Transparent = true;
    Text.Picture.ClearTo(0xFF00FF00);
    Form->LayerTools().AddRenderedTextLayer(Text); // the preview layer goes
    auto* Second = dynamic_cast<TBitmapLayer*>(Form->Selection());
    EXPECT_EQ(Layers()->Count(), 2); // one text layer and the band
    // With a transparent background the mask pass decides alpha. The white left column keeps the
    // picture's green opaque, and column 1, black in the mask, gets alpha 0.
    EXPECT_EQ(Second->Bitmap()->GetPixelFast(0, 0), 0xFF00FF00u);
    EXPECT_EQ(Second->Bitmap()->GetPixelFast(1, 0), 0x0000FF00u);
    // The two calls together ask for exactly one normal render and then one mask render.
    EXPECT_EQ(Text.Modes, (std::vector<int32_t>{TextRenderNormal, TextRenderMask}));
}

TEST_F(LayerToolsTest, NewLayerFromFileIsOpaqueAndCentred)
{
    // The file is written as 6 x 4 with alpha 0x40. The layer must come in fully opaque, centred
    // on the viewport centre, 3 pixels each side horizontally and 2 vertically.
    const std::string Name = (std::filesystem::temp_directory_path() / "kv_layer_tools_test.bmp").string();
    TBitmap32 Picture;
    Picture.SetSize(6, 4);
    Picture.ClearTo(0x40102030);
    Picture.SaveToFile(Name);
    TDialogAnswer Open;
    Open.Result = mrOk;
    Open.FileName = Name;
    {
        TScriptedAnswers Answers;
        Answers.Then(Open);
        Form->mnNewBitmapLayerClick();
    }
    auto* L = dynamic_cast<TBitmapLayer*>(Form->Selection());
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Bitmap()->GetPixelFast(5, 3), 0xFF102030u);
    const TSinglePoint C = Form->ViewportCentreInBitmap();
    EXPECT_TRUE(SameRect(L->Placement(), TSingleRect{C.X - 3, C.Y - 2, C.X + 3, C.Y + 2}));

    // A file that does not load leaves no layer behind.
    std::filesystem::remove(Name);
    const int32_t Count = Layers()->Count();
    TScriptedAnswers Answers;
    Answers.Then(Open);
    EXPECT_ANY_THROW(Form->mnNewBitmapLayerClick());
    EXPECT_EQ(Layers()->Count(), Count);
}

// Runs the commands through their QActions rather than the handlers, with a form of its own. A
// temporary config directory is used so the test leaves no settings behind.
TEST(LayerToolsCommands, MenuCommandsRunTheHandlers)
{
    const std::string Dir = (std::filesystem::temp_directory_path() / "kv_layer_tools_config").string();
    std::filesystem::create_directories(Dir);
    SetConfigDir(Dir);
    {
        TMainForm Form;
        Form.FormCreate();
        // Bounds and a 50 x 40 background give the commands a view and a picture to act on before
        // their enabling is checked.
        Form.ImgView->SetBounds(0, 0, 400, 300);
        Form.NewBackground(50, 40, 0xFF000000);
        // Enabling is updated only on request, so each check below comes after an
        // UpdateCommandEnabling call.
        Form.UpdateCommandEnabling();
        ASSERT_NE(Form.Command("mnMagnifier"), nullptr);
        EXPECT_TRUE(Form.Command("mnMagnifier")->isEnabled());
        EXPECT_FALSE(Form.Command("N42")->isEnabled()); // no frame dialog yet
        Form.Command("mnMagnifier")->trigger();
        ASSERT_NE(Form.Selection(), nullptr);
        EXPECT_EQ(Form.Selection()->Tag(), TagMagnifier);
        Form.UpdateCommandEnabling();
        EXPECT_TRUE(Form.Command("mnDelete")->isEnabled());
        Form.Command("mnDelete")->trigger();
        EXPECT_EQ(Form.Selection(), nullptr);
        Form.Command("N71")->trigger();
        EXPECT_EQ(Form.Selection()->Tag(), TagSelectionFrame);
        // With an empty clipboard N22 and N47 are disabled. Copying the frame's area with N21
        // fills the clipboard and enables both.
        QGuiApplication::clipboard()->clear();
        Form.UpdateCommandEnabling();
        EXPECT_FALSE(Form.Command("N22")->isEnabled());
        EXPECT_FALSE(Form.Command("N47")->isEnabled());
        Form.Command("N21")->trigger(); // copy the frame's area
        Form.UpdateCommandEnabling();
        EXPECT_TRUE(Form.Command("N22")->isEnabled());
        EXPECT_TRUE(Form.Command("N47")->isEnabled());
        Form.FormClose();
    }
    // The form has been destroyed at the end of the block, so the config directory can be reset
    // and removed.
    SetConfigDir("");
    std::filesystem::remove_all(Dir);
}

} // namespace
