// A tiled picture wider than tall in a control taller than wide: the columns step by
// the picture's width and the rows by its height, to the control's own sides.
#include "widgets/ProImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kv;

namespace {

// Stands in for a picture by appending each destination rectangle handed to Draw to the caller's
// vector, which must outlive the painting. A zero side makes it Empty, and streaming does nothing.
class TPlacesGraphic : public TGraphic {
public:
    TPlacesGraphic(int32_t W, int32_t H, std::vector<TRect>* Log) : FW(W), FH(H), FLog(Log) {}
    int32_t Width() const override { return FW; }
    int32_t Height() const override { return FH; }
    bool Empty() const override { return FW == 0 || FH == 0; }
    void Draw(TCanvas&, const TRect& R) override { FLog->push_back(R); }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}

private:
    int32_t FW, FH;
    std::vector<TRect>* FLog;
};

// Gives a 32-bit W x H canvas filled white, so any pixel the painting leaves alone reads back as
// white.
std::unique_ptr<TBitmap> Surface(int32_t W, int32_t H)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf32bit);
    B->SetSize(W, H);
    B->Canvas()->Brush()->SetColor(clWhite);
    B->Canvas()->FillRect(Rect(0, 0, W, H));
    return B;
}

} // namespace

TEST(ProImageShape, TilesStepByEachSideOfThePicture)
{
    struct {
        int32_t PicW, PicH, CtlW, CtlH;
    } cases[] = {{30, 7, 70, 40}, {7, 30, 40, 70}, {16, 9, 105, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.PicW) + " x " + std::to_string(c.PicH));
        TProImage Image;
        Image.SetBounds(0, 0, c.CtlW, c.CtlH);
        // The expected tiles are measured against these sides, so the bounds must have taken
        // before painting.
        ASSERT_EQ(Image.Width(), c.CtlW);
        ASSERT_EQ(Image.Height(), c.CtlH);
        std::vector<TRect> Log;
        Image.Picture()->TakeGraphic(std::make_unique<TPlacesGraphic>(c.PicW, c.PicH, &Log));
        Image.SetTiled(true);
        auto Out = Surface(c.CtlW, c.CtlH);
        Image.PaintOn(*Out->Canvas());
        std::vector<TRect> Want;
        // The expected order is columns outer and rows inner, and every tile keeps the full
        // picture size, so the last one may overhang. For example, 30 x 7 in 70 x 40 gives X = 0,
        // 30, 60 and Y = 0 to 35: 18 tiles, the last being Bounds(60, 35, 30, 7).
        for (int32_t X = 0; X < c.CtlW; X += c.PicW)
            for (int32_t Y = 0; Y < c.CtlH; Y += c.PicH)
                Want.push_back(Bounds(X, Y, c.PicW, c.PicH));
        EXPECT_EQ(Log, Want);
    }
}

TEST(ProImageShape, TiledPixelsRepeatAPictureWiderThanTall)
{
    TProImage Image;
    Image.SetBounds(0, 0, 61, 47);
    TBitmap Pic;
    Pic.SetPixelFormat(pf24bit);
    Pic.SetSize(13, 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 13; ++x)
            Pic.SetPixelColor(x, y, RGB(uint8_t(x * 17), uint8_t(y * 40), 0x80));
    Image.Picture()->SetGraphic(&Pic);
    Image.SetTiled(true);
    auto Out = Surface(61, 47);
    Image.PaintOn(*Out->Canvas());
    // Each control pixel must equal the picture pixel at x % 13, y % 5, so (60, 46) reads picture
    // pixel (8, 1).
    for (int32_t y = 0; y < 47; ++y)
        for (int32_t x = 0; x < 61; ++x)
            ASSERT_EQ(Out->PixelColor(x, y), Pic.PixelColor(x % 13, y % 5)) << x << "," << y;
}
