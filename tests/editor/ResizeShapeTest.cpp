// The selection resized about its centre (Ctrl held) when it is wider than tall: each
// half-side and each centre comes from its own axis.
#include "EditorFixture.h"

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
