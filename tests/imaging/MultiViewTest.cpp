#include "imaging/MultiView.h"
#include "common/DepthPattern.h"
#include "common/MemoryLimit.h"

#include "imaging/IOParams.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingProc.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kv;

namespace {

class TTestView : public TImagingMView {
public:
    using TImagingMView::DoMouseWheel;
};

void Solid(TBitmap& B, int32_t W, int32_t H, uint8_t Blue, uint8_t Green, uint8_t Red)
{
    B.SetPixelFormat(pf24bit);
    B.SetSize(W, H);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            uint8_t* P = B.ScanLine(Y) + 3 * X;
            P[0] = Blue;
            P[1] = Green;
            P[2] = Red;
        }
}

} // namespace

TEST(MultiView, LayoutHitTestWheelAndSelection)
{
    TTestView View;
    View.SetBounds(0, 0, 336, 230); // 320 for the grid beside the vertical bar
    View.SetScrollBars(iesbVertical);
    for (int32_t I = 0; I < 8; ++I)
        View.AppendImage();
    // A new view puts every image in one row; -1 asks for as many columns as fit.
    EXPECT_EQ(View.Geometry().GridWidth, 0);
    EXPECT_EQ(View.ImageX(4), 4 * 104 + 4);
    EXPECT_EQ(View.ImageY(4), 4);
    View.Geometry().GridWidth = -1;
    View.Update();
    EXPECT_EQ(View.ImageX(4), 108);
    EXPECT_EQ(View.ImageY(4), 108);
    EXPECT_EQ(View.ImageAtPos(150, 50), 1);
    EXPECT_EQ(View.ImageAtPos(105, 50), -1);
    // Three rows of 104 do not fit 230: one wheel message scrolls one cell.
    View.DoMouseWheel(0, -1, {0, 0});
    EXPECT_EQ(View.ViewXY().Y, std::min(104, View.Extent().cy - View.ClientHeight()));
    View.DoMouseWheel(0, 120, {0, 0});
    EXPECT_EQ(View.ViewXY().Y, 0);

    View.SetSelectedImage(2);
    View.DeleteImage(0);
    EXPECT_EQ(View.SelectedImage(), 1);
    View.SetSelectedImage(View.ImageCount() - 1);
    View.DeleteImage(View.ImageCount() - 1);
    EXPECT_EQ(View.SelectedImage(), View.ImageCount() - 1);
    View.MoveSelected(TIEMViewKey::Home, 0);
    EXPECT_EQ(View.SelectedImage(), 0);
    View.MoveSelected(TIEMViewKey::Down, 0);
    EXPECT_EQ(View.SelectedImage(), View.Geometry().Columns(View.ClientWidth()));
}

TEST(MultiView, MultiSelectionFollowsShiftAndTheList)
{
    TImagingMView View;
    View.SetBounds(0, 0, 320, 300);
    View.EnableMultiSelect = true;
    for (int32_t I = 0; I < 6; ++I)
        View.AppendImage();
    View.SelectAt(1, 0);
    View.SelectAt(4, ssShift);
    EXPECT_EQ(View.MultiSelectedImages(), (std::vector<int32_t>{1, 2, 3, 4}));
    View.InsertImage(0);
    EXPECT_EQ(View.MultiSelectedImages(), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(View.SelectedImage(), 5);
    View.DeleteImage(3);
    EXPECT_EQ(View.MultiSelectedImages(), (std::vector<int32_t>{2, 3, 4}));
}

// A thumbnail store keeps a 400 x 200 picture as 100 x 50, painted centred in its cell.
TEST(MultiView, ThumbnailIsStoredSmallAndPaintedCentred)
{
    TImagingMView View;
    View.SetBounds(0, 0, 320, 240);
    View.StoreType = ietThumb;
    View.Style = iemsFlat;
    View.SetBackground(clWhite);
    View.ThumbnailsBackground = clWhite;
    View.AppendImage();
    TBitmap Red;
    Solid(Red, 400, 200, 0, 0, 255);
    View.SetImage(0, &Red);
    TBitmap Stored;
    ASSERT_TRUE(View.CopyImage(0, Stored));
    EXPECT_EQ(Stored.Width(), 100);
    EXPECT_EQ(Stored.Height(), 50);
    const QImage Shot = View.grab().toImage();
    EXPECT_EQ(Shot.pixelColor(54, 4 + 25 + 10).red(), 255);
    EXPECT_EQ(Shot.pixelColor(54, 4 + 25 + 10).green(), 0);
    EXPECT_EQ(Shot.pixelColor(54, 4 + 20).green(), 255); // above the picture: background
}

TEST(MultiView, ParametersFollowTheViewAndItsEnd)
{
    auto View = std::make_unique<TImagingMView>();
    View->AppendImage();
    View->AppendImage();
    TImagingMIO IO;
    IO.SetAttachedMView(View.get());
    ASSERT_EQ(IO.ParamsCount(), 2); // one for each image already there
    EXPECT_EQ(IO.Params(1)->TiffImageIndex, 1);
    EXPECT_EQ(IO.Params(1)->GifImageIndex, 1);
    IO.Params(0)->GifImageCount = 9;
    View->InsertImage(0);
    ASSERT_EQ(IO.ParamsCount(), 3);
    EXPECT_EQ(IO.Params(0)->GifImageCount, 9);
    EXPECT_EQ(IO.Params(2)->TiffImageIndex, 2);
    View->DeleteImage(1);
    ASSERT_EQ(IO.ParamsCount(), 2);
    EXPECT_EQ(IO.Params(1)->GifImageIndex, 1);
    View.reset();
    EXPECT_EQ(IO.AttachedMView(), nullptr);
}

// An imaging component attached to the real view hears it go away and never touches it
// afterwards.
TEST(MultiView, AttachedIOSurvivesTheView)
{
    auto View = std::make_unique<TImagingMView>();
    TImagingIO IO;
    IO.SetAttachedImaging(View.get());
    IO.SetBitmap(nullptr);
    View.reset();
    EXPECT_EQ(IO.AttachedImaging(), nullptr);
    try {
        IO.LoadFromFile("/nonexistent/picture.png");
    } catch (const std::exception&) {
    }
}

TEST(MultiView, PlaybackWalksTheFramesAndStopsWhenEmpty)
{
    TImagingMView View;
    View.SetBounds(0, 0, 200, 200);
    TBitmap B;
    Solid(B, 10, 10, 1, 2, 3);
    for (int32_t I = 0; I < 3; ++I)
        View.SetImage(View.AppendImage(), &B);
    View.SetSelectedImage(1);
    View.PlayLoop = false;
    View.SetPlaying(true);
    EXPECT_TRUE(View.Playing());
    EXPECT_EQ(View.SelectedImage(), -1);
    EXPECT_EQ(View.DisplayMode(), mdSingle);
    View.SetDisplayMode(mdGrid); // recorded for later only
    EXPECT_EQ(View.DisplayMode(), mdSingle);
    View.PlayStep();
    View.PlayStep(); // after the last frame, without the loop flag, playback stops
    EXPECT_FALSE(View.Playing());
    EXPECT_EQ(View.SelectedImage(), 1);
    EXPECT_EQ(View.DisplayMode(), mdGrid);

    View.PlayLoop = true;
    View.SetPlaying(true);
    View.Clear();
    EXPECT_FALSE(View.Playing());
    View.PlayStep();
}

// A file that holds no picture is an image that cannot be had, whatever the reader was
// handed to fill: the view's 1 x 1 placeholder is not stored as the picture, and
// RemoveCorrupted drops the image at the next paint. The files are spelled out byte by
// byte; the good one is ImageMagick's (tests/data/iefiles/README.md).
TEST(MultiView, FilesHoldingNoPictureAreCorrupted)
{
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("kv_mview_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    auto Write = [&](const char* Name, const std::vector<uint8_t>& Bytes) {
        std::ofstream(Dir / Name, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        return (Dir / Name).string();
    };
    auto Le32 = [](std::vector<uint8_t>& B, uint32_t V) {
        for (int I = 0; I < 4; ++I)
            B.push_back(uint8_t(V >> (8 * I)));
    };
    // Icon directory: reserved 0, type 1, count 0.
    const std::string NoIcon = Write("none.ico", {0, 0, 1, 0, 0, 0});
    // A 64-byte RLE8 BMP claiming 4000 x 4000 whose data is only the end-of-bitmap escape.
    std::vector<uint8_t> Rle = {'B', 'M'};
    Le32(Rle, 64); // file size
    Le32(Rle, 0);  // reserved
    Le32(Rle, 62); // pixel data offset
    Le32(Rle, 40); // info header size
    Le32(Rle, 4000);
    Le32(Rle, 4000);
    Rle.insert(Rle.end(), {1, 0, 8, 0}); // planes 1, 8 bits
    Le32(Rle, 1);                        // RLE8
    for (int I = 0; I < 3; ++I)
        Le32(Rle, 0);                                    // image size, resolutions
    Le32(Rle, 2);                                        // colours used
    Le32(Rle, 0);                                        // colours important
    Rle.insert(Rle.end(), {0, 0, 255, 0, 255, 0, 0, 0}); // red, blue
    Rle.insert(Rle.end(), {0, 1});                       // end of bitmap
    ASSERT_EQ(Rle.size(), 64u);
    const std::string Forged = Write("forged.bmp", Rle);
    std::filesystem::copy_file(std::string(KV_TEST_DATA) + "/iefiles/bmp24.bmp", Dir / "good.bmp",
                               std::filesystem::copy_options::overwrite_existing);

    TImagingMView View;
    View.SetBounds(0, 0, 400, 240);
    View.AppendFile(NoIcon);
    View.AppendFile(Forged);
    View.AppendFile((Dir / "good.bmp").string());
    TBitmap B;
    EXPECT_FALSE(View.CopyImage(0, B));
    EXPECT_FALSE(View.CopyImage(1, B));
    EXPECT_FALSE(View.HasPicture(0));
    EXPECT_FALSE(View.HasPicture(1));
    ASSERT_TRUE(View.CopyImage(2, B));
    EXPECT_GT(B.Width(), 1);

    View.RemoveCorrupted = true;
    View.grab();
    ASSERT_EQ(View.ImageCount(), 1);
    EXPECT_EQ(View.ImageFileName(0), (Dir / "good.bmp").string());
    std::filesystem::remove_all(Dir);
}

// A thumbnail of any depth is the resample of the picture at 24 bits, the conversion the
// same as the bitmap's own (every depth, a non-square picture).
TEST(MultiView, ThumbnailsOfEveryDepthAreTheResampledPicture)
{
    constexpr int32_t W = 300, H = 130;
    for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TBitmap Source;
        kvtest::FillDepthPattern(Source, Format, W, H);
        TImagingMView View;
        View.StoreType = ietThumb;
        View.AppendImage();
        View.SetImage(0, &Source);
        TBitmap Stored;
        ASSERT_TRUE(View.CopyImage(0, Stored));
        TBitmap Expected;
        if (Format == pf1bit) {
            Expected.SetPixelFormat(pf24bit);
            Expected.SetSize(Stored.Width(), Stored.Height());
            IEShrink1Bit(Source, 0, 0, W - 1, H - 1, Expected);
        } else {
            TBitmap Wide;
            Wide.Assign(&Source);
            Wide.SetPixelFormat(pf24bit);
            IEFastLinearResample(Wide, Expected, 100, 43, nullptr);
        }
        ASSERT_EQ(Stored.Width(), Expected.Width()) << int(Format);
        ASSERT_EQ(Stored.Height(), Expected.Height()) << int(Format);
        for (int32_t Y = 0; Y < Stored.Height(); ++Y)
            for (int32_t X = 0; X < Stored.Width(); ++X)
                ASSERT_EQ(Stored.PixelColor(X, Y), Expected.PixelColor(X, Y))
                    << "format " << int(Format) << " at " << X << ", " << Y;
    }
}

// A 24-bit picture is resampled into its thumbnail where it lies: the view runs in a
// child whose address space may grow by 16 MiB, where a copy of the 48 MiB picture does
// not fit.
TEST(MultiView, ThumbnailOfALargePictureMakesNoCopyOfIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    TBitmap Large;
    Solid(Large, 4096, 4096, 30, 60, 90);
    const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(16u << 20, [&] {
        TImagingMView View;
        View.StoreType = ietThumb;
        View.AppendImage();
        View.SetImage(0, &Large);
        TBitmap Stored;
        if (!View.CopyImage(0, Stored))
            return std::string("not stored");
        return std::to_string(Stored.Width()) + " x " + std::to_string(Stored.Height()) + ", " +
               std::to_string(Stored.PixelColor(50, 50));
    });
    EXPECT_TRUE(R.Finished);
    EXPECT_EQ(R.Text, "100 x 100, " + std::to_string(90 | 60 << 8 | 30 << 16));
}

namespace {

// The thumbnail as the view made it before it resampled other depths where they lie:
// the whole picture converted to 24 bits by the bitmap itself, then resampled.
void OldThumbnail(const TBitmap& Source, int32_t BoxW, int32_t BoxH, TBitmap& Thumb)
{
    TBitmap Wide;
    Wide.Assign(const_cast<TBitmap*>(&Source));
    Wide.SetPixelFormat(pf24bit);
    const TSize Size = FitThumbnail(Source.Width(), Source.Height(), BoxW, BoxH);
    IEFastLinearResample(Wide, Thumb, Size.cx, Size.cy, nullptr);
}

std::string RowsOf(const TBitmap& B)
{
    std::string Text = std::to_string(B.Width()) + " x " + std::to_string(B.Height()) + " at " +
                       std::to_string(B.BitsPerPixel()) + ":";
    for (int32_t Y = 0; Y < B.Height(); ++Y)
        Text.append(reinterpret_cast<const char*>(B.ScanLine(Y)), size_t(B.Width()) * 3);
    return Text;
}

const TPixelFormat OtherDepths[] = {pf4bit, pf8bit, pf15bit, pf16bit, pf32bit, pfDevice};

} // namespace

// A small non-square picture of every depth other than 1 and 24 bits, set directly or
// handed over on request, shrinks and grows into exactly the thumbnail the whole 24-bit
// copy gave (the fourth byte of 32-bit pixels ignored, palettes short or full).
TEST(MultiView, ThumbnailsOfOtherDepthsAreAsTheWholeCopyGave)
{
    struct TBox {
        int32_t W, H;
    };
    for (TPixelFormat Format : OtherDepths)
        for (TBox Box : {TBox{20, 15}, TBox{100, 100}, TBox{37, 9}})
            for (size_t Entries : {size_t(5), size_t(256)})
                for (bool OnRequest : {false, true}) {
                    TBitmap Source;
                    kvtest::FillRowBytes(Source, Format, 37, 23, Entries);
                    TImagingMView View;
                    View.StoreType = ietThumb;
                    View.Geometry().SetThumbWidth(Box.W);
                    View.Geometry().SetThumbHeight(Box.H);
                    if (OnRequest) {
                        View.OnImageIDRequest = [&](TObject*, int32_t ID) { return ID == 7 ? &Source : nullptr; };
                        View.AppendImageID(7);
                    } else {
                        View.AppendImage();
                        View.SetImage(0, &Source);
                    }
                    TBitmap Stored, Expected;
                    ASSERT_TRUE(View.CopyImage(0, Stored));
                    OldThumbnail(Source, Box.W, Box.H, Expected);
                    ASSERT_EQ(RowsOf(Stored), RowsOf(Expected))
                        << "format " << int(Format) << ", box " << Box.W << " x " << Box.H << ", " << Entries
                        << " entries" << (OnRequest ? ", on request" : "");
                }
}

// A picture of any other depth is resampled into its thumbnail a band of rows at a
// time: the view runs in a child whose address space may grow by 16 MiB, where the
// 36 MB 24-bit copy of the 4000 x 3000 picture does not fit; the thumbnail is the one
// the copy gave.
TEST(MultiView, ThumbnailOfALargePictureOfAnyDepthMakesNoWholeCopy)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    for (TPixelFormat Format : OtherDepths) {
        TBitmap Large;
        kvtest::FillRowBytes(Large, Format, 4000, 3000, 256);
        TBitmap Expected;
        OldThumbnail(Large, 100, 100, Expected);
        const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(16u << 20, [&] {
            TImagingMView View;
            View.StoreType = ietThumb;
            View.AppendImage();
            View.SetImage(0, &Large);
            TBitmap Stored;
            return View.CopyImage(0, Stored) ? RowsOf(Stored) : std::string("not stored");
        });
        EXPECT_TRUE(R.Finished) << "format " << int(Format);
        EXPECT_TRUE(R.Text == RowsOf(Expected)) << "format " << int(Format) << ": " << R.Text.substr(0, 20);
    }
}

namespace {

// Body in a child whose resident peak is first brought down to its resident size;
// the text is the peak's growth in KiB, a space, and what Body returned.
kvtest::TChildOutcome RunMeasuringPeak(const std::function<std::string()>& Body)
{
    return kvtest::RunInChild(
        [] {
            std::ofstream Reset("/proc/self/clear_refs");
            Reset << "5";
            Reset.close();
            return bool(Reset) && kvtest::StatusKb("VmHWM") > 0;
        },
        [&] {
            const uint64_t Before = kvtest::StatusKb("VmRSS");
            const std::string Said = Body();
            return std::to_string(kvtest::StatusKb("VmHWM") - Before) + " " + Said;
        });
}

} // namespace

// A picture stored whole goes into the cache's file and comes out of it without the
// cache's pages joining the process: storing a 36 MB picture and copying it out grows
// the resident peak by the copy and far less than a second picture's worth.
TEST(MultiView, PictureStoredWholeIsHeldOnceBesideItsCopy)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow and quarantine blur the resident peak";
#endif
    if (!std::ofstream("/proc/self/clear_refs"))
        GTEST_SKIP() << "this system cannot reset the resident peak";
    TBitmap Large;
    kvtest::FillRowBytes(Large, pf24bit, 4000, 3000, 0);
    const kvtest::TChildOutcome R = RunMeasuringPeak([&] {
        TImagingMView View;
        View.StoreType = ietNormal;
        View.AppendImage();
        View.SetImage(0, &Large);
        TBitmap Copy;
        if (!View.CopyImage(0, Copy))
            return std::string("not stored");
        for (int32_t Y = 0; Y < Large.Height(); ++Y)
            if (Copy.PixelFormat() != pf24bit || Copy.Width() != Large.Width() || Copy.Height() != Large.Height() ||
                std::memcmp(Copy.ScanLine(Y), Large.ScanLine(Y), size_t(Large.Width()) * 3) != 0)
                return std::string("different");
        return std::string("same");
    });
    ASSERT_TRUE(R.Finished);
    const uint64_t GrowthKb = std::stoull(R.Text);
    EXPECT_EQ(R.Text.substr(R.Text.find(' ') + 1), "same");
    EXPECT_LT(GrowthKb, (36000000 + (16u << 20)) / 1024) << "KiB";
}

// A picture of any depth stored whole comes back byte for byte with its palette, rows
// of 15-bit pixels to their last pixel (32 of them fill 64 bytes).
TEST(MultiView, PicturesStoredWholeComeBackAsTheyWere)
{
    for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit})
        for (int32_t W : {32, 37}) {
            TBitmap Source;
            kvtest::FillRowBytes(Source, Format, W, 23, 7);
            TImagingMView View;
            View.StoreType = ietNormal;
            View.AppendImage();
            View.SetImage(0, &Source);
            TBitmap Back;
            ASSERT_TRUE(View.CopyImage(0, Back));
            ASSERT_EQ(Back.PixelFormat(), Format);
            ASSERT_EQ(Back.Width(), W);
            ASSERT_EQ(Back.Height(), 23);
            EXPECT_EQ(Back.PaletteEntries().size(), Source.PaletteEntries().size()) << int(Format);
            const size_t Used = size_t((int64_t(W) * Source.BitsPerPixel() + 7) / 8);
            for (int32_t Y = 0; Y < 23; ++Y)
                ASSERT_EQ(std::memcmp(Back.ScanLine(Y), Source.ScanLine(Y), Used), 0)
                    << "format " << int(Format) << ", width " << W << ", row " << Y;
        }
}
