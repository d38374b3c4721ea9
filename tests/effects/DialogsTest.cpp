// The new-picture and save dialogs and the small windows, driven through their handlers
// with scripted answers.
#include "FakeMainForm.h"
#include "effects/BackLaUnit.h"
#include "effects/BackgroundCommands.h"
#include "effects/CompressUnit.h"
#include "effects/EffectFrame.h"
#include "effects/GifTypeUnit.h"
#include "effects/NewImageUnit.h"
#include "effects/SmallWindows.h"
#include "effects/TexturUnit.h"
#include "formats/GIFImage.h"
#include "formats/KvGIF.h"
#include "fx/BackFill.h"
#include "platform/Controls.h"
#include "raster/Raster32.h"
#include "raster/Raster32_Image.h"
#include "raster/Raster32_Layers.h"
#include "raster/Raster32_RangeBars.h"
#include "tools/assetgen/AssetGen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Each process gets its own directory under the system temp folder, named with the process id so
// parallel runs do not share files. The lambda runs only on the first call and creates the
// directory then. Later calls return the same path. Nothing here removes the directory.
fs::path Scratch()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kv_dialogs" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Reads the whole file as raw bytes. If the file cannot be opened, the stream is already failed,
// so both iterators compare equal and the result is an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& P)
{
    std::ifstream in(P, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds one scripted reply that accepts a colour dialog with C, for TScriptedAnswers::Then to
// queue.
TDialogAnswer ColorAnswer(TColor C)
{
    TDialogAnswer a;
    a.Result = mrOk;
    a.Color = C;
    return a;
}

// Builds one scripted reply that accepts a file dialog with Name as the chosen path.
TDialogAnswer FileAnswer(const std::string& Name)
{
    TDialogAnswer a;
    a.Result = mrOk;
    a.FileName = Name;
    return a;
}

// Writes a W x H bitmap of the single colour C into the scratch directory and returns its path.
// Calling it again with the same name overwrites the earlier file.
std::string WriteTile(const std::string& Name, int W, int H, TColor32 C)
{
    TBitmap32 t;
    t.SetSize(W, H);
    t.ClearTo(C);
    std::string p = (Scratch() / Name).string();
    t.SaveToFile(p);
    return p;
}

} // namespace

// ---- New Project -------------------------------------------------------------------------

TEST(NewImageForm, SizesFollowTheProportionAndStopAtTheLimits)
{
    TNewImageForm f;
    // A fresh form starts at 640 x 480.
    EXPECT_EQ(f.ImageWidthValue(), 640);
    EXPECT_EQ(f.ImageHeightValue(), 480);
    f.ComboBox1->setCurrentIndex(6); // 16:9: the height follows the width at once
    EXPECT_EQ(f.ImageHeightValue(), 358);
    // With a proportion chosen, setting the width recomputes the height at once, and the reverse.
    f.UpDown1->setValue(2000);
    EXPECT_EQ(f.ImageHeightValue(), 1120);
    f.UpDown2->setValue(1200); // width 2143 stops at 2000
    EXPECT_EQ(f.ImageWidthValue(), 2000);
    // Golden ratio, worked: 640 / 1.618 = 395.6, rounded to 396. In the other direction, 480 *
    // 1.618 = 776.6, rounded to 777.
    f.ComboBox1->setCurrentIndex(2); // golden ratio
    f.UpDown1->setValue(640);
    EXPECT_EQ(f.ImageHeightValue(), 396);
    f.UpDown2->setValue(480);
    EXPECT_EQ(f.ImageWidthValue(), 777);
    // The proportion at index 3 turns a width of 6 into a height of 4.
    f.ComboBox1->setCurrentIndex(3);
    f.UpDown1->setValue(6);
    EXPECT_EQ(f.ImageHeightValue(), 4);
    // Each side is held between 1 and 2000: 5000 becomes 2000 and 0 becomes 1.
    f.UpDown1->setValue(5000);
    EXPECT_EQ(f.ImageWidthValue(), 2000);
    f.UpDown1->setValue(0);
    EXPECT_EQ(f.ImageWidthValue(), 1);
    // Free: the other side stays.
    f.ComboBox1->setCurrentIndex(0);
    // The earlier steps left the height at 1. With no proportion, changing the width does not
    // touch it.
    f.UpDown1->setValue(100);
    EXPECT_EQ(f.ImageHeightValue(), 1);
}

TEST(NewImageForm, ActivationResetsTheListsAndColourButtonsStartFromTheSolidColour)
{
    TNewImageForm f;
    f.ComboBox1->setCurrentIndex(4);
    f.ComboBox2->setCurrentIndex(1);
    f.Panel1->SetColor(TColor(0x123456));
    TScriptedAnswers script;
    script.Then(mrOk);
    // The single mrOk answers the modal request, and the script records what was asked. Showing
    // the form resets both lists to their first entry and points the picture dialog at the data
    // directory.
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(f.OpenPictureDialog.InitialDir, DataDir());
    EXPECT_EQ(script.Requests[0].Kind, dkModalForm);
    EXPECT_EQ(script.Requests[0].FormName, "TNewImageForm");

    // Each Then queues one reply, and Requests lists the requests in order. Here the second
    // request is this colour dialog. It opens with the solid colour from Panel1, not Panel3's own
    // colour, and the accepted colour goes to Panel3.
    script.Then(ColorAnswer(TColor(0x00FF00)));
    f.SpeedButton4Click();
    EXPECT_EQ(script.Requests[1].Color, TColor(0x123456));
    EXPECT_EQ(f.Panel3->Color(), TColor(0x00FF00));
    // A cancelled colour dialog also starts from Panel1's colour, but it leaves Panel2 at its
    // default white.
    script.Then(mrCancel);
    f.SpeedButton2Click();
    EXPECT_EQ(script.Requests[2].Color, TColor(0x123456));
    EXPECT_EQ(f.Panel2->Color(), clWhite);

    // The edit shows only the file name, while the dialog keeps the full path that MakeBackground
    // reads.
    script.Then(FileAnswer("/some/where/tile.bmp"));
    f.SpeedButton3Click();
    EXPECT_EQ(f.Edit1->text().toStdString(), "tile.bmp");
    EXPECT_EQ(f.OpenPictureDialog.FileName, "/some/where/tile.bmp");
}

TEST(NewImageForm, EnablingFollowsTheKind)
{
    TNewImageForm f;
    // KindClick must be called after changing the radio button, since it is what sets the buttons'
    // enabling.
    f.Grad->setChecked(true);
    f.KindClick();
    EXPECT_FALSE(f.SpeedButton1->isEnabled());
    EXPECT_TRUE(f.SpeedButton2->isEnabled());
    EXPECT_TRUE(f.ComboBox2->isEnabled());
    EXPECT_FALSE(f.SpeedButton3->isEnabled());
    f.Tile->setChecked(true);
    f.KindClick();
    EXPECT_TRUE(f.SpeedButton3->isEnabled());
    EXPECT_TRUE(f.Edit1->isEnabled());
    EXPECT_FALSE(f.SpeedButton4->isEnabled());
}

TEST(NewImageForm, MakeBackgroundFromEachKind)
{
    TNewImageForm f;
    // Solid kind, worked: the TColor 0x0000FF keeps red in its low byte. In the 32-bit picture it
    // comes out as 0xFFFF0000, with full alpha and red in the high colour byte.
    f.SetImageSize(256, 4);
    f.Panel1->SetColor(TColor(0x0000FF));
    TBitmap32 bg;
    f.MakeBackground(bg);
    EXPECT_EQ(bg.Width(), 256);
    EXPECT_EQ(bg.GetPixelFast(255, 3), 0xFFFF0000u);

    f.Grad->setChecked(true);
    f.Panel2->SetColor(clBlack);
    f.Panel3->SetColor(clWhite);
    // The gradient runs across the width, from Panel2 to Panel3. At column 128 of 256 it is 0x80.
    // The last column is 0xFE, one step short of white, and every row is the same.
    f.MakeBackground(bg);
    EXPECT_EQ(bg.GetPixelFast(128, 0), 0xFF808080u);
    EXPECT_EQ(bg.GetPixelFast(255, 2), 0xFFFEFEFEu);

    f.Tile->setChecked(true);
    // The 100 x 100 tile is repeated over 250 x 120, so even the far corner is green.
    f.OpenPictureDialog.FileName = WriteTile("green.bmp", 100, 100, 0xFF00FF00);
    f.SetImageSize(250, 120);
    f.MakeBackground(bg);
    EXPECT_EQ(bg.Width(), 250);
    EXPECT_EQ(bg.GetPixelFast(249, 119), 0xFF00FF00u);
    // A missing texture leaves the solid colour.
    f.OpenPictureDialog.FileName = (Scratch() / "missing.bmp").string();
    // The previous call left bg green, so the red here shows that MakeBackground repaints the
    // solid colour before trying the file.
    f.MakeBackground(bg);
    EXPECT_EQ(bg.GetPixelFast(10, 10), 0xFFFF0000u);
}

// ---- Simple Layer ------------------------------------------------------------------------

TEST(BackLa, PlacementAndLayerBuiltOnOk)
{
    // Centring, worked: the picture is centred on the given point. So 400 - 300/2 = 250 and 300 -
    // 200/2 = 200. An odd size gives half-pixel edges: 400 - 301/2 = 249.5.
    TSingleRect r = TBackLa::CenteredPlacement(400, 300, 300, 200);
    EXPECT_EQ(r, (TSingleRect{250, 200, 550, 400}));
    r = TBackLa::CenteredPlacement(400, 300, 301, 201);
    EXPECT_EQ(r, (TSingleRect{249.5f, 199.5f, 550.5f, 400.5f}));

    test::TFakeMainForm main;
    // The dialog adds its layer to the view of the window passed in. The fake window counts clicks
    // and records the selection.
    TBackLa d(nullptr, main);
    d.Panel5->SetColor(TColor(0x00FF00));
    TScriptedAnswers script;
    script.Then(mrOk);
    // On Ok the dialog builds a 300 x 200 blended bitmap layer filled with Panel5's colour, makes
    // it the selection and lets it scale with the view.
    EXPECT_EQ(d.ShowModal(), mrOk);
    ASSERT_EQ(main.View()->Layers()->Count(), 1);
    auto* layer = dynamic_cast<TBitmapLayer*>(main.View()->Layers()->Items(0));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(main.Selected, layer);
    EXPECT_EQ(layer->Bitmap()->Width(), 300);
    EXPECT_EQ(layer->Bitmap()->Height(), 200);
    EXPECT_EQ(layer->Bitmap()->DrawMode(), dmBlend);
    EXPECT_EQ(layer->Bitmap()->GetPixelFast(5, 5), 0xFF00FF00u);
    EXPECT_TRUE(layer->ScaleWithView());
    EXPECT_FLOAT_EQ(layer->Placement().Right - layer->Placement().Left, 300.0f);
    // The layer's mouse-down is routed to the main window's LayerMouseDown, which the fake counts.
    layer->OnMouseDown(layer, mbLeft, 0, 1, 1);
    EXPECT_EQ(main.LayerClicks, 1);

    script.Then(mrCancel);
    // Cancel adds no layer.
    EXPECT_EQ(d.ShowModal(), mrCancel);
    EXPECT_EQ(main.View()->Layers()->Count(), 1);
}

TEST(BackLa, MissingTextureGivesATransparentPictureAndPreviewWaitsForAFile)
{
    test::TFakeMainForm main;
    TBackLa d(nullptr, main);
    // The second radio button selects a texture, and the path names a file that does not exist.
    d.RadioButton2->setChecked(true);
    d.Edit3->setText(QString::fromStdString((Scratch() / "none.bmp").string()));
    TBitmap32 p;
    p.SetSize(3, 3);
    p.ClearTo(clWhite32);
    // The 3 x 3 white picture is resized to 30 x 20, and every pixel becomes 0, fully transparent
    // black. So nothing of the old contents or of a texture remains.
    d.MakePicture(30, 20, p);
    EXPECT_EQ(p.Width(), 30);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(p.GetPixelFast(x, y), 0u);
    d.Edit3->clear();
    // With an empty edit, the preview is given no picture, or an empty one.
    d.Button3Click();
    EXPECT_TRUE(d.ProImage1->Picture()->Graphic() == nullptr || d.ProImage1->Picture()->Graphic()->Empty());
    d.Edit3->setText(QString::fromStdString(WriteTile("red.bmp", 4, 4, 0xFFFF0000)));
    // Once the edit names a real file, the preview loads it and tiles it at its own 4-pixel size.
    d.Button3Click();
    EXPECT_TRUE(d.ProImage1->Tiled());
    EXPECT_EQ(d.ProImage1->Picture()->Width(), 4);
}

TEST(BackLa, GradientDownStyleAndColourDialogKeepsItsColour)
{
    test::TFakeMainForm main;
    TBackLa d(nullptr, main);
    d.RadioButton1->setChecked(true);
    // Gradient style index 1 runs down the height. So row 128 of 256 is 0x80 and the last row is
    // 0xFE, whatever the column.
    d.ComboBox2->setCurrentIndex(1);
    d.Panel6->SetColor(clBlack);
    d.Panel7->SetColor(clWhite);
    TBitmap32 p;
    d.MakePicture(2, 256, p);
    EXPECT_EQ(p.GetPixelFast(1, 128), 0xFF808080u);
    EXPECT_EQ(p.GetPixelFast(0, 255), 0xFFFEFEFEu);
    TScriptedAnswers script;
    // Two replies are queued for the two buttons in turn: a colour for the first and Cancel for
    // the second.
    script.Then(ColorAnswer(TColor(0x010203))).Then(mrCancel);
    d.SpeedButton1Click();
    d.SpeedButton2Click();
    // The second dialog opens with the colour accepted in the first. Cancelling it leaves Panel5
    // with that colour.
    EXPECT_EQ(script.Requests[1].Color, TColor(0x010203));
    EXPECT_EQ(d.Panel5->Color(), TColor(0x010203));
}

// ---- Background commands -----------------------------------------------------------------

TEST(BackgroundCommands, UndoIsTakenOnlyWhenTheBackgroundChanges)
{
    // The commands read through the reader they are given; the file's own pixels here.
    const TPictureReader ReadPlain = [](const std::string& Name, TBitmap32& Into) {
        // Any result LoadFromFile gives is taken as a complete read. A missing file is reported
        // only by the bitmap staying empty.
        Into.LoadFromFile(Name);
        return true;
    };
    // The load commands set this flag to whether the reader read the whole file.
    bool whole = false;
    test::TFakeMainForm main;
    TColorDialog colours;
    TOpenDialog files;
    TScriptedAnswers script;
    script.Then(mrCancel);
    // A cancelled colour dialog changes nothing, so no undo step is saved.
    EXPECT_FALSE(FillBackgroundWithColor(main, colours));
    EXPECT_EQ(main.UndoCanvas, 0);
    script.Then(ColorAnswer(TColor(0x563412)));
    // The accepted TColor 0x563412 fills the whole 800 x 600 picture as 0xFF123456, its bytes
    // reversed with full alpha, and takes one undo step.
    EXPECT_TRUE(FillBackgroundWithColor(main, colours));
    EXPECT_EQ(main.UndoCanvas, 1);
    EXPECT_EQ(main.View()->Bitmap()->GetPixelFast(799, 599), 0xFF123456u);

    script.Then(FileAnswer((Scratch() / "nothing_here.bmp").string()));
    // The reader gives no pixels for a missing file, so the command returns false and the undo
    // count stays at 1.
    EXPECT_FALSE(LoadBackgroundTexture(main, files, ReadPlain, whole));
    EXPECT_EQ(main.UndoCanvas, 1);
    script.Then(FileAnswer(WriteTile("blue.bmp", 16, 16, 0xFF0000FF)));
    // A texture is tiled over the picture at the picture's current 800 x 600 size, rather than
    // replacing its size.
    EXPECT_TRUE(LoadBackgroundTexture(main, files, ReadPlain, whole));
    EXPECT_EQ(main.UndoCanvas, 2);
    EXPECT_EQ(main.View()->Bitmap()->Width(), 800);
    EXPECT_EQ(main.View()->Bitmap()->GetPixelFast(799, 599), 0xFF0000FFu);

    std::string status;
    script.Then(FileAnswer(WriteTile("big.bmp", 640, 480, 0xFF00FF00)));
    // Loading from a file replaces the picture and its size. The status text reads width x height,
    // and the flag reports a complete read.
    EXPECT_TRUE(LoadBackgroundFromFile(main, files, ReadPlain, status, whole));
    EXPECT_EQ(status, "640x480");
    EXPECT_EQ(main.View()->Bitmap()->Width(), 640);
    EXPECT_EQ(main.UndoCanvas, 3);
    EXPECT_TRUE(whole);

    // A file read in part still loads, and says so; one that gives no pixels changes
    // nothing and takes no undo step.
    const TPictureReader ReadPart = [](const std::string&, TBitmap32& Into) {
        Into.SetSize(5, 3);
        Into.ClearTo(0xFF102030u);
        return false;
    };
    const TPictureReader ReadNothing = [](const std::string&, TBitmap32&) { return true; };
    // The three file replies are used in order by the next three calls. The readers ignore the
    // names.
    script.Then(FileAnswer(WriteTile("part.bmp", 2, 2, 0)))
        .Then(FileAnswer(WriteTile("none.bmp", 2, 2, 0)))
        .Then(FileAnswer(WriteTile("none.bmp", 2, 2, 0)));
    // ReadPart reports an incomplete read, yet its 5 x 3 pixels still replace the background. The
    // flag is cleared and the status follows the new size.
    EXPECT_TRUE(LoadBackgroundFromFile(main, files, ReadPart, status, whole));
    EXPECT_FALSE(whole);
    EXPECT_EQ(status, "5x3");
    EXPECT_EQ(main.View()->Bitmap()->GetPixelFast(4, 2), 0xFF102030u);
    // ReadNothing claims success but leaves the bitmap empty, so both commands refuse it.
    EXPECT_FALSE(LoadBackgroundTexture(main, files, ReadNothing, whole));
    EXPECT_FALSE(LoadBackgroundFromFile(main, files, ReadNothing, status, whole));
    // Only the partial load took an undo step: 3 before plus 1 gives 4.
    EXPECT_EQ(main.UndoCanvas, 4);
    EXPECT_EQ(main.View()->Bitmap()->Width(), 5);
}

TEST(BackgroundCommands, CountImageColorsShowsTheCount)
{
    test::TFakeMainForm main;
    // One row of 256 pixels whose third component runs from 0 to 255, so every pixel is a
    // different colour.
    main.View()->Bitmap()->SetSize(256, 1);
    for (int x = 0; x < 256; ++x)
        main.View()->Bitmap()->SetPixelFast(x, 0, MakeColor32(10, 20, x));
    TScriptedAnswers script;
    script.Then(mrOk);
    // The count is returned and also shown in a single information message, answered here by the
    // queued mrOk.
    EXPECT_EQ(CountImageColors(main), 256);
    ASSERT_EQ(script.Requests.size(), 1u);
    EXPECT_EQ(script.Requests[0].Text, "The number of unique colors used in this image is 256.");
    EXPECT_EQ(script.Requests[0].DlgType, mtInformation);
}

// ---- Save as GIF -------------------------------------------------------------------------

namespace {

void BlackAndWhite(TBitmap32& b)
{
    // A 9 x 5 picture with black where (x + y) is a multiple of 3 and white elsewhere, so it holds
    // exactly two colours.
    b.SetSize(9, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            b.SetPixelFast(x, y, (x + y) % 3 == 0 ? clBlack32 : clWhite32);
}

// The GIF fields the depth test checks: the screen descriptor's packed byte, the number of global
// table entries, the image descriptor's packed byte and the LZW minimum code size.
struct TGifLayout {
    uint8_t ScreenPacked, ImagePacked, CodeSize;
    size_t TableEntries;
};

// Reads the fields by fixed offsets from the GIF layout. The 6-byte signature and 7-byte screen
// descriptor put the packed byte at offset 10. If its top bit is set, a global table of 2 << (low
// 3 bits) entries of 3 bytes follows. This expects the image descriptor (0x2C) right after that
// table, with no extension blocks in between. Its packed byte is at +9 and the code size at +10.
TGifLayout Layout(const std::vector<uint8_t>& G)
{
    TGifLayout l{};
    l.ScreenPacked = G.at(10);
    l.TableEntries = (G[10] & 0x80) ? size_t(2) << (G[10] & 7) : 0;
    const size_t desc = 13 + 3 * l.TableEntries;
    EXPECT_EQ(G.at(desc), 0x2C);
    l.ImagePacked = G.at(desc + 9);
    l.CodeSize = G.at(desc + 10);
    return l;
}

} // namespace

TEST(GifType, EachDepthWritesItsTable)
{
    TBitmap32 flat;
    BlackAndWhite(flat);
    TGifType d;
    // Expected screen bytes, worked. 0x80 is a table with 1-bit colour, giving 2 entries and the
    // smallest LZW code size of 2. 0xB3 has resolution and size 3, giving 4 bits and 16 entries.
    // 0xF7 gives 8 bits and 256 entries, which both remaining buttons produce.
    struct {
        QRadioButton* Button;
        uint8_t Packed;
        size_t Entries;
        uint8_t CodeSize;
    } cases[] = {{d.RadioButton1, 0x80, 2, 2},
                 {d.RadioButton3, 0xB3, 16, 4},
                 {d.RadioButton2, 0xF7, 256, 8},
                 {d.RadioButton4, 0xF7, 256, 8}};
    int n = 0;
    for (auto& c : cases) {
        // The same dialog is reused, so each case only changes which depth button is checked
        // before Execute.
        c.Button->setChecked(true);
        const fs::path file = Scratch() / ("depth" + std::to_string(n++) + ".gif");
        TScriptedAnswers script;
        script.Then(mrOk);
        ASSERT_TRUE(d.Execute(flat, file.string()));
        EXPECT_EQ(d.WrittenName(), file.string());
        // Nothing of the intermediate GIF bitmap is kept once the file is written.
        EXPECT_EQ(d.GifBmp(), nullptr);
        auto g = ReadAll(file);
        ASSERT_GT(g.size(), 20u);
        EXPECT_EQ(std::string(g.begin(), g.begin() + 6), "GIF87a");
        EXPECT_EQ(g.back(), 0x3B);
        TGifLayout l = Layout(g);
        EXPECT_EQ(l.ScreenPacked, c.Packed);
        EXPECT_EQ(l.TableEntries, c.Entries);
        // An image packed byte of 0 means no local colour table and no interlacing.
        EXPECT_EQ(l.ImagePacked, 0x00);
        EXPECT_EQ(l.CodeSize, c.CodeSize);
        // Black and white survive every depth, through both GIF readers.
        kv::TGIFImage doc;
        // The file is read back by both the GIF document class and TBitmap32's own loader. The
        // exact 0 and 255 values must come through each.
        doc.LoadFromFile(file.string());
        TBitmap back;
        back.Assign(&doc);
        back.SetPixelFormat(pf24bit);
        TBitmap32 model;
        model.LoadFromFile(file.string());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                const uint8_t want = (x + y) % 3 == 0 ? 0 : 255;
                // The first byte of each 3-byte pixel in the 24-bit scan line is enough, since
                // black and white have equal channels.
                ASSERT_EQ(back.ScanLine(y)[3 * x], want);
                ASSERT_EQ(model.GetPixelFast(x, y) & 0xFFFFFF, want ? 0xFFFFFFu : 0u);
            }
    }
}

TEST(GifType, NotWrittenUnlessSavedAndNamesAreNotDoubled)
{
    TBitmap32 flat;
    BlackAndWhite(flat);
    TGifType d;
    TScriptedAnswers script;
    script.Then(mrCancel);
    const fs::path never = Scratch() / "never.gif";
    // A cancelled dialog returns false and creates no file.
    EXPECT_FALSE(d.Execute(flat, never.string()));
    EXPECT_FALSE(fs::exists(never));
    EXPECT_EQ(d.GifBmp(), nullptr);

    script.Then(mrOk);
    const fs::path bare = Scratch() / "bare";
    // A name without an extension gets ".gif" added.
    EXPECT_TRUE(d.Execute(flat, bare.string()));
    EXPECT_TRUE(fs::exists(bare.string() + ".gif"));
    script.Then(mrOk);
    const fs::path upper = Scratch() / "UPPER.GIF";
    // An uppercase ".GIF" counts as the extension, so the name is kept as given.
    EXPECT_TRUE(d.Execute(flat, upper.string()));
    EXPECT_EQ(d.WrittenName(), upper.string());
    EXPECT_FALSE(fs::exists(upper.string() + ".gif"));

    // A writer error is shown and reported as not written.
    script.Then(mrOk).Then(mrOk);
    EXPECT_FALSE(d.Execute(flat, (Scratch() / "no_dir" / "x.gif").string()));
    ASSERT_EQ(script.Requests.size(), 5u);
    EXPECT_EQ(script.Requests[4].Kind, dkMessage);
    // The information line counts the picture's colours.
    EXPECT_EQ(d.Panel1->text().toStdString(), "The number of unique colors used in this image is 2.");
}

TEST(GifType, ExtensionRule)
{
    // The extension is added unless the name already ends with it, compared without regard to
    // case. Any other extension stays, with the new one added after it.
    EXPECT_EQ(WithExtension("x", ".gif"), "x.gif");
    EXPECT_EQ(WithExtension("x.gif", ".gif"), "x.gif");
    EXPECT_EQ(WithExtension("x.Gif", ".gif"), "x.Gif");
    EXPECT_EQ(WithExtension("x.jpg", ".gif"), "x.jpg.gif");
    EXPECT_EQ(WithExtension("x.jpg", ".jpg"), "x.jpg");
}

// ---- JPEG Options ------------------------------------------------------------------------

namespace {

// The 64 values of quantisation table 0 in the file's (zigzag) order.
std::vector<int> QuantTable0(const std::vector<uint8_t>& J)
{
    // Scans from offset 2, past the start-of-image marker, for a DQT marker (0xFF 0xDB). The two
    // length bytes follow it, then a byte whose low nibble is the table id, which must be 0. The
    // 64 values begin after that and are taken as 8-bit. If no such table is found, the result is
    // empty.
    for (size_t i = 2; i + 4 < J.size(); ++i)
        if (J[i] == 0xFF && J[i + 1] == 0xDB && (J[i + 4] & 0x0F) == 0)
            return std::vector<int>(J.begin() + ptrdiff_t(i + 5), J.begin() + ptrdiff_t(i + 5 + 64));
    return {};
}

} // namespace

TEST(Compress, QualityReachesTheFile)
{
    TBitmap32 flat;
    flat.SetSize(16, 16);
    flat.ClearTo(0xFF336699);
    TCompress d;
    // The default quality is 70. The slider and the spin box copy each other's value in both
    // directions.
    EXPECT_EQ(d.Quality(), 70);
    d.TrackBar1->SetPosition(33);
    EXPECT_EQ(d.UpDown1->value(), 33);
    d.UpDown1->setValue(70);
    EXPECT_EQ(d.TrackBar1->Position(), 70);

    TScriptedAnswers script;
    script.Then(mrOk);
    const fs::path x = Scratch() / "x";
    // With no extension in the name, ".jpg" is added to the file actually written.
    ASSERT_TRUE(d.Execute(flat, x.string()));
    EXPECT_EQ(d.WrittenName(), x.string() + ".jpg");
    auto q = QuantTable0(ReadAll(x.string() + ".jpg"));
    ASSERT_EQ(q.size(), 64u);
    // The quantisation values follow libjpeg's scaling. A quality of 70 gives a scale of 200 - 2 *
    // 70 = 60 percent, so the first luminance base value of 16 becomes 10.
    EXPECT_EQ(q[0], 10); // (16 * 60 + 50) / 100

    // Quality 100 gives a scale of 0, and every value is clamped up to 1.
    d.SetQuality(100);
    script.Then(mrOk);
    const fs::path y = Scratch() / "y.jpg";
    ASSERT_TRUE(d.Execute(flat, y.string()));
    EXPECT_EQ(d.WrittenName(), y.string());
    q = QuantTable0(ReadAll(y));
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int v) { return v == 1; }));

    // Writing over y asks first: No writes nothing, Yes replaces the file.
    d.SetQuality(1);
    // The first reply accepts the options and the second answers the overwrite question. No leaves
    // y.jpg exactly as the quality-100 run wrote it.
    script.Then(mrOk).Then(mrNo);
    EXPECT_FALSE(d.Execute(flat, y.string()));
    q = QuantTable0(ReadAll(y));
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int v) { return v == 1; }));
    // Quality 1 gives a scale of 5000 percent, so every value reaches the 8-bit limit of 255. The
    // question names only the file, without its directory.
    script.Then(mrOk).Then(mrYes);
    ASSERT_TRUE(d.Execute(flat, y.string()));
    EXPECT_EQ(script.Requests.back().Text, "y.jpg already exists. Do you want to replace it?");
    q = QuantTable0(ReadAll(y));
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int v) { return v == 255; }));

    script.Then(mrCancel);
    const fs::path z = Scratch() / "z.jpg";
    // Cancel returns false before anything is written, so z.jpg never appears.
    EXPECT_FALSE(d.Execute(flat, z.string()));
    EXPECT_FALSE(fs::exists(z));
}

// ---- Small windows -----------------------------------------------------------------------

TEST(SmallWindows, TransparentColourWindowEndsThePickHoweverItCloses)
{
    TCustomControl view;
    TSTC stc;
    stc.View = &view;
    int closes = 0;
    stc.OnClose = [&](TObject*) { ++closes; };
    // The cross cursor stands for the pick in progress, and closing must put the view back to the
    // default cursor.
    view.SetCursor(crCross);
    stc.Show();
    // Closing by the window's own close and by Button2 each reset the cursor and call OnClose
    // once.
    stc.close(); // the title bar's button
    EXPECT_EQ(view.Cursor(), crDefault);
    EXPECT_EQ(closes, 1);
    view.SetCursor(crCross);
    stc.Show();
    stc.Button2Click();
    EXPECT_EQ(view.Cursor(), crDefault);
    EXPECT_EQ(closes, 2);
}

TEST(SmallWindows, AboutBoxWithAndWithoutTheIcon)
{
    const fs::path empty = Scratch() / "empty_data";
    fs::create_directories(empty);
    // A data directory with no assets, so the about box finds no icon.
    SetDataDir(empty.string());
    {
        TAboutKVN about;
        EXPECT_FALSE(about.HasIcon());
        TScriptedAnswers script;
        script.Then(mrOk);
        EXPECT_EQ(about.ShowModal(), mrOk);
    }
    const fs::path data = Scratch() / "data";
    // Generated assets put an icon where the about box looks. The textures folder is resolved
    // under the current data directory.
    assetgen::GenerateAssets(data.string());
    SetDataDir(data.string());
    TAboutKVN about;
    EXPECT_TRUE(about.HasIcon());
    EXPECT_EQ(TTextur::TexturesFolder(), data.string() + "/Textures");
    // The data directory is reset so later tests do not inherit this one.
    SetDataDir("");
}

TEST(SmallWindows, FullScreenPreviewTakesACopy)
{
    TBitmap32 pic;
    pic.SetSize(20, 10);
    pic.ClearTo(0xFF102030);
    TFull full;
    TScriptedAnswers script;
    // The queued Cancel ends the preview's modal loop, so ShowPicture returns.
    script.Then(mrCancel);
    full.ShowPicture(pic);
    // The preview holds the picture's size and pixels and draws it stretched with linear
    // filtering.
    EXPECT_EQ(full.Image321->Bitmap()->Width(), 20);
    EXPECT_EQ(full.Image321->Bitmap()->GetPixelFast(19, 9), 0xFF102030u);
    EXPECT_EQ(full.Image321->Bitmap()->StretchFilter(), sfLinear);
    EXPECT_EQ(script.Requests[0].FormName, "TFull");
}

// A frameless window made maximised while hidden kept its first tiny size and was never
// mapped on X11: the preview's modal loop then waited on an invisible window.
TEST(SmallWindows, FullScreenPreviewCoversTheScreenBeforeItShows)
{
    TBitmap32 pic;
    pic.SetSize(20, 10);
    TFull full;
    TScriptedAnswers script;
    script.Then(mrCancel);
    full.ShowPicture(pic);
    // These checks run after the modal loop has ended. The window keeps the geometry it was given
    // before it was shown.
    ASSERT_NE(full.screen(), nullptr);
    EXPECT_EQ(full.geometry(), full.screen()->availableGeometry());
    EXPECT_TRUE(full.windowState() & Qt::WindowMaximized);
}

// A routine that works in the first copy alone gets no second one sized for it (on a
// large picture's first command that is tens of megabytes of fresh pages); one that
// writes the second gets it at the target's size. Both get the first filled.
TEST(EffectFrame, SecondCopySizedOnlyForRoutinesThatWriteIt)
{
    // A 5 x 3 window filled with one colour. The loop runs once with a routine that leaves the
    // second copy alone and once with one that writes it.
    kv::test::TFakeMainForm Main(5, 3, TColor32(0xFF102030));
    for (const TSecondCopy Uses : {TSecondCopy::Unused, TSecondCopy::Used}) {
        // The guard is made inside the loop, so each pass starts with fresh copies, as a new
        // command would.
        TPreviewBackupGuard Command(Main); // as a command runs it: the copies made fresh
        int32_t FirstW = -1, SecondW = -1, SecondH = -1;
        RunEffectFrame(
            Main,
            [&](TBitmap& First, TBitmap& Second) {
                FirstW = First.Width();
                SecondW = Second.Width();
                SecondH = Second.Height();
                // None returns no result. Only the sizes the routine saw are checked.
                return TEffectResult::None;
            },
            TPreviewBackup::Skip, Uses);
        EXPECT_EQ(FirstW, 5);
        EXPECT_EQ(SecondW == 5 && SecondH == 3, Uses == TSecondCopy::Used) << SecondW << " x " << SecondH;
    }
}

// A layer gets the routine's colours and keeps its own alpha, whichever road the frame
// takes: the result at the layer's size (straight in) or at another size (assigned, the
// alpha given back from its grey copy). The frame takes the preview backup exactly when
// its caller asks for it, inside a command or not.
TEST(EffectFrame, LayerKeepsItsAlphaAndPlainCommandsTakeNoBackup)
{
    kv::test::TFakeMainForm Main(4, 3, TColor32(0xFF000000));
    // The layer is selected, so the frame works on its 4 x 3 bitmap instead of the view's picture.
    auto* Layer = new TBitmapLayer(Main.View()->Layers());
    Main.Selected = Layer;
    TBitmap32& Pixels = *Layer->Bitmap();
    // Every pixel gets distinct channels: alpha I*23, red I*20, green 200-I and blue I. For
    // example, pixel 11 is alpha 253, red 220, green 189, blue 11.
    auto Reload = [&] {
        Pixels.SetSize(4, 3);
        for (int32_t I = 0; I < 12; ++I)
            Pixels.Bits()[I] =
                (uint32_t(I * 23) << 24) | (uint32_t(I * 20) << 16) | (uint32_t(200 - I) << 8) | uint32_t(I);
    };
    // The working copy has 3 bytes per pixel, so inverting Width*3 bytes per row flips every
    // colour byte and has no alpha to touch.
    auto InvertFirst = [](TBitmap& First, TBitmap&) {
        for (int32_t Y = 0; Y < First.Height(); ++Y)
            for (int32_t X = 0; X < First.Width() * 3; ++X)
                First.ScanLine(Y)[X] ^= 0xFF;
        return TEffectResult::First;
    };
    // All four pairings of running inside RunFilterCommand or under a dialog's guard, with the
    // backup taken or skipped.
    const struct {
        bool Plain; // inside RunFilterCommand, else under a dialog's guard
        TPreviewBackup Backup;
    } runs[] = {{true, TPreviewBackup::Skip},
                {false, TPreviewBackup::Take},
                {true, TPreviewBackup::Take},
                {false, TPreviewBackup::Skip}};
    for (const auto& r : runs) {
        const bool Plain = r.Plain;
        Reload();
        // The backup is emptied before each run, so what the routine sees can only come from this
        // run.
        Main.PreviewBackup()->SetSize(0, 0);
        int32_t ChangesSeen = 0;
        Pixels.OnChange = [&](TObject*) { ++ChangesSeen; };
        bool BackupDuring = false;
        TBitmap32 Backup;
        auto Run = [&] {
            RunEffectFrame(
                Main,
                [&](TBitmap& First, TBitmap& Second) {
                    // The backup is copied while the routine runs, since the guard empties it when
                    // the command ends.
                    Backup.Assign(Main.PreviewBackup());
                    BackupDuring = !Backup.IsEmpty();
                    return InvertFirst(First, Second);
                },
                r.Backup, TSecondCopy::Unused);
        };
        const std::vector<TColor32> Before(Pixels.Bits(), Pixels.Bits() + 12);
        if (Plain) {
            RunFilterCommand(Main, Run);
        } else {
            TPreviewBackupGuard Command(Main);
            Run();
        }
        Pixels.OnChange = nullptr;
        EXPECT_EQ(BackupDuring, r.Backup == TPreviewBackup::Take) << Plain;
        // The backup keeps the layer's own alpha bytes, not only the colours the routine works on.
        if (BackupDuring) { // every byte of the target as it was, alpha included
            ASSERT_EQ(Backup.Width(), 4);
            ASSERT_EQ(Backup.Height(), 3);
            EXPECT_EQ(std::vector<TColor32>(Backup.Bits(), Backup.Bits() + 12), Before);
        }
        EXPECT_TRUE(Main.PreviewBackup()->IsEmpty()) << "the guard empties it as the command ends";
        EXPECT_GE(ChangesSeen, 1);
        for (int32_t I = 0; I < 12; ++I) {
            // Worked for pixel 11: the alpha stays 253, while red 220, green 189 and blue 11
            // become 35, 66 and 244.
            const uint32_t Want = (uint32_t(I * 23) << 24) | ((uint32_t(I * 20) ^ 0xFF) << 16) |
                                  ((uint32_t(200 - I) ^ 0xFF) << 8) | (uint32_t(I) ^ 0xFF);
            EXPECT_EQ(Pixels.Bits()[I], Want) << Plain << " pixel " << I;
        }
    }

    // A result of another size goes the long way: the grey copy of the alpha is made,
    // and what it gives back sizes the layer again, each pixel with its old alpha.
    Reload();
    RunFilterCommand(Main, [&] {
        RunEffectFrame(
            Main,
            [](TBitmap& First, TBitmap&) {
                // The result is 2 x 2, not the layer's 4 x 3, so the frame cannot write it
                // straight into the layer.
                First.SetSize(2, 2);
                for (int32_t Y = 0; Y < 2; ++Y)
                    for (int32_t X = 0; X < 6; ++X)
                        First.ScanLine(Y)[X] = uint8_t(0x40 + X);
                return TEffectResult::First;
            },
            TPreviewBackup::Skip, TSecondCopy::Unused);
    });
    ASSERT_EQ(Pixels.Width(), 4);
    ASSERT_EQ(Pixels.Height(), 3);
    // The alpha's grey copy was made at the layer's size, and each pixel gets its old alpha back
    // from it.
    EXPECT_EQ(Main.AlphaScratch()->Width(), 4);
    for (int32_t I = 0; I < 12; ++I)
        EXPECT_EQ(Pixels.Bits()[I] >> 24, uint32_t(I * 23)) << "pixel " << I;
}

// The frame keeps its working copies and the backup's source in the window it runs for,
// until that window's command ends: another window's restore never takes the backup for
// its own target, and a command's end leaves nothing held.
TEST(EffectFrame, WorkingCopiesAndBackupSourceBelongToTheirWindow)
{
    // Two windows of the same size but different colours, so a restore into the wrong one would
    // show in B's pixels.
    kv::test::TFakeMainForm A(6, 4, TColor32(0xFF102030)), B(6, 4, TColor32(0xFF405060));
    {
        TPreviewBackupGuard Command(A);
        // Inside A's command, the frame with Take records A's picture as the backup source and
        // keeps 6 x 4 working copies in A's state only.
        RunEffectFrame(
            A, [](TBitmap&, TBitmap&) { return TEffectResult::None; }, TPreviewBackup::Take);
        EXPECT_EQ(A.EffectFrameState().BackupSource, A.View()->Bitmap());
        EXPECT_EQ(A.EffectFrameState().First.Width(), 6);
        EXPECT_EQ(A.EffectFrameState().Second.Height(), 4);
        EXPECT_EQ(B.EffectFrameState().BackupSource, nullptr);
        EXPECT_TRUE(B.EffectFrameState().First.Empty());
        // B holds a backup of its own size that no frame of B took: nothing is restored.
        B.PreviewBackup()->SetSize(6, 4);
        RestorePreviewBackup(B);
        EXPECT_EQ(B.View()->Bitmap()->GetPixelFast(5, 3), TColor32(0xFF405060));
        B.PreviewBackup()->SetSize(0, 0);
        // A's picture is spoiled, then restored from the backup taken of its own picture.
        A.View()->Bitmap()->ClearTo(0xFFFFFFFFu);
        RestorePreviewBackup(A);
        EXPECT_EQ(A.View()->Bitmap()->GetPixelFast(5, 3), TColor32(0xFF102030));
    }
    // After the guard's scope ends, A holds no source, no working copies and no backup.
    EXPECT_EQ(A.EffectFrameState().BackupSource, nullptr);
    EXPECT_TRUE(A.EffectFrameState().First.Empty());
    EXPECT_TRUE(A.EffectFrameState().Second.Empty());
    EXPECT_TRUE(A.PreviewBackup()->IsEmpty());
}
