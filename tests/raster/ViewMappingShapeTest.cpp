// The view's mapping of a picture wider than tall, placed with unequal offsets and
// stretched by unequal factors: each axis takes its own side, offset and scale.
#include "raster/Raster32.h"
#include "raster/Raster32_Image.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(ViewMappingShape, EachAxisHasItsOwnShiftAndScale)
{
    TImage32 Img;
    Img.SetBounds(0, 0, 300, 160);
    Img.Bitmap()->SetSize(50, 20);
    Img.SetBitmapAlign(baCustom);
    Img.SetOffsetHorz(10);
    Img.SetOffsetVert(30);
    Img.SetScaleMode(smScale);
    Img.SetScale(2);
    EXPECT_EQ(Img.GetBitmapRect(), (TRect{10, 30, 110, 70}));
    EXPECT_EQ(Img.ViewToBitmap({30, 34}), (TPoint{10, 2}));
    EXPECT_EQ(Img.ViewMapping().ShiftX, 10);
    EXPECT_EQ(Img.ViewMapping().ShiftY, 30);

    // Stretched to the control's size, 6 across and 8 down, at the same offsets.
    Img.SetScaleMode(smStretch);
    EXPECT_EQ(Img.GetBitmapRect(), (TRect{10, 30, 310, 190}));
    Img.UpdateViewMapping();
    EXPECT_EQ(Img.ViewMapping().ScaleX, 6 * 65536);
    EXPECT_EQ(Img.ViewMapping().ScaleY, 8 * 65536);
    EXPECT_EQ(Img.ViewMapping().RevScaleX, 10923); // 65536 x 50 / 300, rounded
    EXPECT_EQ(Img.ViewMapping().RevScaleY, 8192);
    EXPECT_EQ(Img.ViewToBitmap({299, 159}), (TPoint{48, 16}));
    EXPECT_EQ(Img.ViewToBitmap({130, 70}), (TPoint{20, 5}));
}
