/*
 * Checks how TProImage paints its picture onto a bitmap canvas and how it sizes and reports
 * itself. A recording graphic logs the rectangles Draw receives, so tile placement is compared
 * exactly. Gradient bitmaps encode each pixel's position in its colour, so painted pixels trace
 * back to picture pixels. DestRect, AutoSize, Opaque, the transparent colour, Qt event forwarding
 * and the palette are covered too.
 */
#include "widgets/ProImage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QWidget>

#include <memory>
#include <vector>

using namespace kv;

namespace {

// A picture class that only records where it is drawn.
class TRecordingGraphic : public TGraphic {
public:
    // Stores each rectangle passed to Draw in the caller's vector, which must outlive the
    // painting. A zero side makes it Empty.
    TRecordingGraphic(int32_t W, int32_t H, std::vector<TRect>* Log) : FW(W), FH(H), FLog(Log) {}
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

// Red is x * 15 and green is y * 15, kept as bytes. Because 15 is odd, every column and row under
// 256 gets its own value, so a colour locates its pixel.
std::unique_ptr<TBitmap> Gradient(int32_t W, int32_t H)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf24bit);
    B->SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            B->SetPixelColor(x, y, RGB(uint8_t(x * 15), uint8_t(y * 15), 0x80));
    return B;
}

// A 32-bit W x H canvas filled with Fill, so untouched pixels read back as that colour.
std::unique_ptr<TBitmap> Surface(int32_t W, int32_t H, TColor Fill)
{
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf32bit);
    B->SetSize(W, H);
    B->Canvas()->Brush()->SetColor(Fill);
    B->Canvas()->FillRect(Rect(0, 0, W, H));
    return B;
}

} // namespace

// The default control is 105 x 105, so 16-pixel tiles start at 0, 16, ..., 96 each way. That makes
// 7 x 7 = 49 rectangles, logged column by column, with the last column and row reaching 112.
// Stretch and Center are set to show that tiling overrides them.
TEST(ProImage, TilesColumnByColumnClippingTheLastRowAndColumn)
{
    TProImage Image;
    EXPECT_EQ(Image.Width(), 105);
    EXPECT_EQ(Image.Height(), 105);
    std::vector<TRect> Log;
    Image.Picture()->TakeGraphic(std::make_unique<TRecordingGraphic>(16, 16, &Log));
    Image.SetTiled(true);
    Image.SetStretch(true); // ignored while tiled
    Image.SetCenter(true);
    auto Out = Surface(105, 105, clWhite);
    Image.PaintOn(*Out->Canvas());
    ASSERT_EQ(Log.size(), 49u);
    size_t i = 0;
    for (int32_t X = 0; X <= 96; X += 16)
        for (int32_t Y = 0; Y <= 96; Y += 16)
            EXPECT_EQ(Log[i++], Bounds(X, Y, 16, 16));
}

TEST(ProImage, TiledPixelsRepeatThePicture)
{
    TProImage Image;
    auto Pic = Gradient(16, 16);
    Image.Picture()->SetGraphic(Pic.get());
    Image.SetTiled(true);
    auto Out = Surface(105, 105, clWhite);
    Image.PaintOn(*Out->Canvas());
    // Tiled pixels come from the picture at each coordinate modulo 16: (100, 3) is (4, 3), (104,
    // 104) is (8, 8) and (17, 33) is (1, 1).
    EXPECT_EQ(Out->PixelColor(100, 3), Pic->PixelColor(4, 3));
    EXPECT_EQ(Out->PixelColor(104, 104), Pic->PixelColor(8, 8));
    EXPECT_EQ(Out->PixelColor(17, 33), Pic->PixelColor(1, 1));
}

TEST(ProImage, EmptyOrFlatPictureDrawsNothing)
{
    TProImage Image;
    auto Out = Surface(105, 105, clWhite);
    Image.SetTiled(true);
    // Painting with no graphic, then with width 0, then with height 0, must neither call Draw nor
    // touch the white surface.
    Image.PaintOn(*Out->Canvas()); // no graphic
    std::vector<TRect> Log;
    Image.Picture()->TakeGraphic(std::make_unique<TRecordingGraphic>(0, 16, &Log));
    Image.PaintOn(*Out->Canvas());
    Image.Picture()->TakeGraphic(std::make_unique<TRecordingGraphic>(16, 0, &Log));
    Image.PaintOn(*Out->Canvas());
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(Out->PixelColor(50, 50), clWhite);
}

TEST(ProImage, DestinationRectangles)
{
    TProImage Image;
    std::vector<TRect> Log;
    Image.Picture()->TakeGraphic(std::make_unique<TRecordingGraphic>(40, 30, &Log));
    // Uncentred, the picture keeps its size at the origin. Centred, it is offset by half the spare
    // space: (105 - 40) / 2 = 32 and (105 - 30) / 2 = 37. Stretched, it fills the client.
    EXPECT_EQ(Image.DestRect(), Bounds(0, 0, 40, 30));
    Image.SetCenter(true);
    EXPECT_EQ(Image.DestRect(), Bounds(32, 37, 40, 30));
    Image.SetStretch(true);
    EXPECT_EQ(Image.DestRect(), Rect(0, 0, 105, 105));

    auto Pic = Gradient(40, 30);
    Image.Picture()->SetGraphic(Pic.get());
    Image.SetStretch(false);
    auto Out = Surface(105, 105, clWhite);
    Image.PaintOn(*Out->Canvas());
    // The picture's corners land at (32, 37) and (32 + 39, 37 + 29) = (71, 66), and the pixel just
    // left of it stays white.
    EXPECT_EQ(Out->PixelColor(32, 37), Pic->PixelColor(0, 0));
    EXPECT_EQ(Out->PixelColor(71, 66), Pic->PixelColor(39, 29));
    EXPECT_EQ(Out->PixelColor(31, 37), clWhite);
    // On a control wider than tall each side is centred by its own length.
    Image.SetBounds(0, 0, 200, 60);
    // (200 - 40) / 2 = 80 across and (60 - 30) / 2 = 15 down.
    EXPECT_EQ(Image.DestRect(), Bounds(80, 15, 40, 30));
}

TEST(ProImage, AutoSizeTakesThePictureSizeInPlace)
{
    TProImage Image;
    Image.SetBounds(7, 9, 105, 105);
    Image.SetAutoSize(true); // empty picture: the size stays
    EXPECT_EQ(Image.BoundsRect(), Bounds(7, 9, 105, 105));
    auto Pic = Gradient(40, 30);
    Image.Picture()->SetGraphic(Pic.get());
    // Setting a graphic resizes the control to 40 x 30, while Left and Top stay 7 and 9.
    EXPECT_EQ(Image.BoundsRect(), Bounds(7, 9, 40, 30));
}

TEST(ProImage, OpaqueOnlyWhenAnOpaquePictureCoversIt)
{
    TProImage Image;
    // Opaque is true only while a non-transparent picture covers the client. No picture, an
    // unstretched 40 x 30 or a transparent one leave it false; stretching, or a 120 x 110 picture
    // larger than 105 x 105, makes it true.
    EXPECT_FALSE(Image.Opaque());
    auto Small = Gradient(40, 30);
    Image.Picture()->SetGraphic(Small.get());
    EXPECT_FALSE(Image.Opaque());
    Image.SetStretch(true);
    EXPECT_TRUE(Image.Opaque());
    Image.SetTransparent(true);
    // The control hands its transparent flag on to the graphic itself.
    EXPECT_TRUE(Image.Picture()->Graphic()->Transparent());
    EXPECT_FALSE(Image.Opaque());
    Image.SetTransparent(false);
    Image.SetStretch(false);
    auto Big = Gradient(120, 110);
    Image.Picture()->SetGraphic(Big.get());
    EXPECT_TRUE(Image.Opaque());
}

TEST(ProImage, TransparentTilesShowWhatLiesBehind)
{
    TProImage Image;
    auto Pic = Gradient(16, 16);
    Pic->SetPixelColor(0, 15, clFuchsia); // the transparent colour (bottom-left)
    Pic->SetPixelColor(5, 5, clFuchsia);
    Image.Picture()->SetGraphic(Pic.get());
    Image.SetTiled(true);
    Image.SetTransparent(true);
    auto Out = Surface(105, 105, clBlue);
    // With pixel (0, 15) making fuchsia transparent, (21, 21) maps to picture pixel (5, 5) and
    // (16, 31) to (0, 15), so both show the blue fill. (22, 21) maps to the opaque (6, 5).
    Image.PaintOn(*Out->Canvas());
    EXPECT_EQ(Out->PixelColor(21, 21), clBlue);
    EXPECT_EQ(Out->PixelColor(16, 31), clBlue);
    EXPECT_EQ(Out->PixelColor(22, 21), Pic->PixelColor(6, 5));
}

TEST(ProImage, EventsAndPalette)
{
    TProImage Image;
    int Enters = 0, Leaves = 0, Progress = 0;
    Image.OnMouseEnter = [&](TObject*) { ++Enters; };
    Image.OnMouseLeave = [&](TObject*) { ++Leaves; };
    QEnterEvent Enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // Sent through Qt's event dispatch, one enter and one leave each reach their handler once.
    QApplication::sendEvent(&Image, &Enter);
    QEvent Leave(QEvent::Leave);
    QApplication::sendEvent(&Image, &Leave);
    EXPECT_EQ(Enters, 1);
    EXPECT_EQ(Leaves, 1);

    auto Pic = Gradient(8, 8);
    Image.Picture()->SetGraphic(Pic.get());
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const std::string& Msg) {
        ++Progress;
        EXPECT_EQ(Stage, psRunning);
        EXPECT_EQ(Percent, 50);
        EXPECT_EQ(Msg, "Loading...");
    };
    // Incremental display installs an OnProgress hook on the graphic, so a progress call made on
    // the graphic reaches the control's handler with its stage, percent and message.
    Image.SetIncrementalDisplay(true);
    TGraphic* G = Image.Picture()->Graphic();
    ASSERT_TRUE(G->OnProgress);
    G->OnProgress(G, psRunning, 50, true, Rect(0, 0, 8, 8), "Loading...");
    EXPECT_EQ(Progress, 1);

    // The control's palette is the graphic's.
    QWidget Parent;
    // The 8-bit picture carries a palette, which GetPalette must return as the graphic's own, with
    // one change counted.
    Image.setParent(&Parent);
    Parent.show();
    auto Paletted = Gradient(8, 8);
    Paletted->SetPixelFormat(pf8bit);
    Image.Picture()->SetGraphic(Paletted.get());
    EXPECT_EQ(Image.GetPalette(), Image.Picture()->Graphic()->Palette());
    EXPECT_NE(Image.GetPalette(), nullptr);
    EXPECT_EQ(Image.PaletteChanges(), 1);
    // Parent is declared after Image and so destroyed first; detaching here keeps Qt from deleting
    // the stack-held Image as its child.
    Image.setParent(nullptr);
}

// A tiled picture wider than tall in a control taller than wide: the columns step by
// the picture's width and the rows by its height, to the control's own sides.
TEST(ProImageShape, TilesStepByEachSideOfThePicture)
{
    struct {
        int32_t PicW, PicH, CtlW, CtlH;
    } cases[] = {{30, 7, 70, 40}, {7, 30, 40, 70}, {16, 9, 105, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.PicW) + " x " + std::to_string(c.PicH));
        TProImage Image;
        Image.SetBounds(0, 0, c.CtlW, c.CtlH);
        ASSERT_EQ(Image.Width(), c.CtlW);
        ASSERT_EQ(Image.Height(), c.CtlH);
        std::vector<TRect> Log;
        Image.Picture()->TakeGraphic(std::make_unique<TRecordingGraphic>(c.PicW, c.PicH, &Log));
        Image.SetTiled(true);
        auto Out = Surface(c.CtlW, c.CtlH, clWhite);
        Image.PaintOn(*Out->Canvas());
        std::vector<TRect> Want;
        // 16 x 9 in 105 x 50 expects 7 columns of 6 rows, each tile full size, so the last column
        // and row overhang.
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
    auto Out = Surface(61, 47, clWhite);
    Image.PaintOn(*Out->Canvas());
    // Each control pixel must be the picture pixel at x % 13, y % 5, so (60, 46) reads (8, 1).
    for (int32_t y = 0; y < 47; ++y)
        for (int32_t x = 0; x < 61; ++x)
            ASSERT_EQ(Out->PixelColor(x, y), Pic.PixelColor(x % 13, y % 5)) << x << "," << y;
}
