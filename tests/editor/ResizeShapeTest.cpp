// The selection resized about its centre (Ctrl held) when it is wider than tall: each
// half-side and each centre comes from its own axis.
#include "EditorFixture.h"
#include "raster/Raster32_Image.h"
#include "raster/Raster32_Layers.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

TEST_F(EditorTest, CtrlResizeOfAWideSelectionKeepsEachAxisApart)
{
    // 40 x 20 about the centre (120, 210).
    const TSingleRect Old{100, 200, 140, 220};
    const struct {
        TRBDragState State;
        TSingleRect Dragged, Want;
    } cases[] = {
        {dsSizeL, {110, 200, 140, 220}, {110, 200, 130, 220}}, {dsSizeR, {100, 200, 125, 220}, {115, 200, 125, 220}},
        {dsSizeT, {100, 205, 140, 220}, {100, 205, 140, 215}}, {dsSizeB, {100, 200, 140, 235}, {100, 185, 140, 235}},
        {dsSizeBR, {100, 200, 150, 230}, {90, 190, 150, 230}}, {dsSizeTL, {117, 203, 140, 220}, {117, 203, 123, 217}},
        {dsSizeB, {100, 200, 140, 211}, {100, 208, 140, 212}}, // held to 2 a half-side
        {dsSizeR, {100, 200, 119, 220}, {118, 200, 122, 220}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.State));
        TSingleRect New = c.Dragged;
        Form->RBResizing(nullptr, Old, New, c.State, ssLeft | ssCtrl);
        EXPECT_EQ(New, c.Want);
    }
}

// A picture layer wider than tall, selected in a zoomed view and dragged by its band:
// moved and sized in picture pixels, each axis by its own distance.
TEST_F(EditorTest, SelectedPictureDragsInAZoomedViewAxisByAxis)
{
    TBitmapLayer* P = AddPicture(60, 25, 0xFF808080u, {10, 20, 70, 45});
    Form->SetSelection(P);
    TRubberbandLayer* Band = Form->RBLayer();
    ASSERT_NE(Band, nullptr);
    View()->SetScale(2);
    View()->UpdateViewMapping();
    const TRect B = View()->GetBitmapRect();
    ASSERT_EQ(B.Right - B.Left, 200);
    ASSERT_EQ(B.Bottom - B.Top, 160);
    // The band in the view: (B.Left + 20, B.Top + 40) to (B.Left + 140, B.Top + 90).
    auto drag = [&](int32_t FromX, int32_t FromY, int32_t DX, int32_t DY) {
        P->SetPlacement({10, 20, 70, 45});
        Band->SetPlacement(P->Placement());
        Layers()->MouseDown(mbLeft, ssLeft, B.Left + FromX, B.Top + FromY);
        Layers()->MouseMove(ssLeft, B.Left + FromX + DX, B.Top + FromY + DY);
        Layers()->MouseUp(mbLeft, 0, B.Left + FromX + DX, B.Top + FromY + DY);
        return P->Placement();
    };
    EXPECT_EQ(drag(50, 60, 30, -8), (TSingleRect{25, 16, 85, 41})); // moved by (15, -4)
    EXPECT_EQ(drag(139, 65, 21, 0), (TSingleRect{10, 20, 80, 45})); // right side: x 160 of 20..140
    EXPECT_EQ(drag(79, 89, 0, 13), (TSingleRect{10, 20, 70, 51}));  // bottom side: y 102 of 40..90
    EXPECT_EQ(Form->ModifiedState, msChanged);
}
