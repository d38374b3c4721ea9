// The selection band dragged in a zoomed view: a band much wider than tall, on a
// picture wider than tall, centred with unequal margins, so that an X taken for a Y
// (a width for a height, a left for a top) moves or sizes it to another place.
#include "raster/Raster32.h"
#include "raster/Raster32_Image.h"
#include "raster/Raster32_Layers.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct TBandInView {
    TImgView32 View;
    TRubberbandLayer* Band = nullptr;
    TBandInView()
    {
        View.ScrollBars()->SetSize(16);
        View.SetBounds(0, 0, 316, 216); // a viewport of 300 x 200
        View.Bitmap()->SetSize(100, 60);
        View.SetScale(2); // 200 x 120, centred: 50 across, 40 down
        View.UpdateViewMapping();
        Band = View.Layers()->Add<TRubberbandLayer>();
        Band->SetScaleWithView(true);
        Band->SetPlacement({10, 20, 70, 45}); // in the view: 70, 80, 190, 130
    }
    TSingleRect Drag(int32_t FromX, int32_t FromY, int32_t ToX, int32_t ToY, TRBDragState Want)
    {
        Band->SetPlacement({10, 20, 70, 45});
        View.Layers()->MouseDown(mbLeft, ssLeft, FromX, FromY);
        EXPECT_EQ(Band->DragState(), Want) << FromX << "," << FromY;
        View.Layers()->MouseMove(ssLeft, ToX, ToY);
        View.Layers()->MouseUp(mbLeft, 0, ToX, ToY);
        return Band->Placement();
    }
};

} // namespace

TEST(RubberbandShape, BandInAZoomedViewTakesEachAxisFromItsOwnSide)
{
    TBandInView T;
    ASSERT_EQ(T.View.GetBitmapRect(), (TRect{50, 40, 250, 160}));
    ASSERT_EQ(T.Band->GetViewPlacement(), (TSingleRect{70, 80, 190, 130}));
    // The handles: the centre of the band in the view is (129, 104).
    EXPECT_EQ(T.Band->HandleUnderCursor(189, 104), dsSizeR);
    EXPECT_EQ(T.Band->HandleUnderCursor(70, 104), dsSizeL);
    EXPECT_EQ(T.Band->HandleUnderCursor(129, 80), dsSizeT);
    EXPECT_EQ(T.Band->HandleUnderCursor(129, 129), dsSizeB);
    EXPECT_EQ(T.Band->HandleUnderCursor(104, 104), dsMove);
    EXPECT_EQ(T.Band->HandleUnderCursor(129, 94), dsMove);

    struct {
        int32_t FromX, FromY, ToX, ToY;
        TRBDragState State;
        TSingleRect Want; // worked out in picture pixels: a view pixel is half of one
    } cases[] = {
        // Moved by (+20, -10) view pixels: (+10, -5) picture pixels, the size kept.
        {100, 100, 120, 90, dsMove, {20, 15, 80, 40}},
        // Grabbed off its corner, moved by (-30, +24): (-15, +12).
        {150, 120, 120, 144, dsMove, {-5, 32, 55, 57}},
        {189, 104, 229, 104, dsSizeR, {10, 20, 89.5f, 45}},
        {70, 104, 50, 104, dsSizeL, {0, 20, 70, 45}},
        {129, 80, 129, 60, dsSizeT, {10, 10, 70, 45}},
        {129, 129, 129, 150, dsSizeB, {10, 20, 70, 55}},
        {189, 129, 209, 139, dsSizeBR, {10, 20, 79.5f, 49.5f}},
        {70, 80, 90, 90, dsSizeTL, {20, 25, 70, 45}},
        {189, 80, 169, 70, dsSizeTR, {10, 15, 59.5f, 45}},
        {70, 129, 60, 149, dsSizeBL, {5, 20, 70, 54.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.FromX) + "," + std::to_string(c.FromY));
        EXPECT_EQ(T.Drag(c.FromX, c.FromY, c.ToX, c.ToY, c.State), c.Want);
    }
}

// A band that moves its target: the picture layer follows in picture pixels.
TEST(RubberbandShape, TargetFollowsTheBandInAZoomedView)
{
    TBandInView T;
    auto* Picture = T.View.Layers()->Add<TBitmapLayer>();
    Picture->Bitmap()->SetSize(60, 25);
    Picture->SetScaleWithView(true);
    Picture->SetPlacement({10, 20, 70, 45});
    T.Band->SetTarget(Picture);
    T.Band->BringToFront(); // above the picture, as the editor keeps it
    T.Band->SetPlacement({10, 20, 70, 45});
    T.View.Layers()->MouseDown(mbLeft, ssLeft, 100, 100);
    T.View.Layers()->MouseMove(ssLeft, 90, 130);
    T.View.Layers()->MouseUp(mbLeft, 0, 90, 130);
    EXPECT_EQ(Picture->Placement(), (TSingleRect{5, 35, 65, 60}));
    EXPECT_EQ(Picture->GetViewPlacement(), (TSingleRect{60, 110, 180, 160}));
}
