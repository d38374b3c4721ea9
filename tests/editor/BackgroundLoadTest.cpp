// Background > Load From File and Load form Texture read a picture with alpha the way
// File > Open does: laid on the blank canvas's white, so a colour hidden under alpha 0
// never shows, on the screen or in a save.
#include "EditorFixture.h"

#include "platform/Dialogs.h"

#include <QImage>

#include <string>

using namespace kv;
using namespace kv::test;

namespace {

// A 3 x 2 PNG with straight alpha: each pixel as written, and as it lies on white,
// channel by channel (c * a + 255 * (255 - a) + 127) / 255:
//   red under alpha 0          -> 255, 255, 255
//   blue at alpha 128          -> (0 + 32385 + 127) / 255 = 127; blue (32640 + 32385 + 127) / 255 = 255
//   green, opaque              -> as it is
//   0x123456, opaque           -> as it is
//   white at alpha 192         -> white
//   black at alpha 1           -> (0 + 64770 + 127) / 255 = 254
constexpr uint32_t Written[2][3] = {{0x00FF0000u, 0x800000FFu, 0xFF00FF00u}, {0xFF123456u, 0xC0FFFFFFu, 0x01000000u}};
constexpr TColor32 OnWhite[2][3] = {{0xFFFFFFFFu, 0xFF7F7FFFu, 0xFF00FF00u}, {0xFF123456u, 0xFFFFFFFFu, 0xFFFEFEFEu}};

class BackgroundLoadTest : public IsolatedEditorTest {
protected:
    void SetUp() override
    {
        MakeForm("kv_bgload_", {"data"}, 400, 300);
        Png = (Root / "alpha.png").string();
        QImage I(3, 2, QImage::Format_ARGB32);
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 3; ++X)
                I.setPixel(X, Y, Written[Y][X]);
        ASSERT_TRUE(I.save(QString::fromStdString(Png), "PNG"));
    }

    TBitmap32* Bg() { return Form->ImgView->Bitmap(); }

    static TDialogAnswer FileAnswer(const std::string& Name, int32_t Filter = 0)
    {
        TDialogAnswer A;
        A.Result = mrOk;
        A.FileName = Name;
        A.FilterIndex = Filter;
        return A;
    }

    void ExpectTiled(const TBitmap32& B, int32_t W, int32_t H, const char* What)
    {
        ASSERT_EQ(B.Width(), W) << What;
        ASSERT_EQ(B.Height(), H) << What;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X)
                EXPECT_EQ(B.GetPixelFast(X, Y), OnWhite[Y % 2][X % 3]) << What << " at " << X << ", " << Y;
    }

    void SaveAndRead(const std::string& Name, TBitmap32& Back)
    {
        const std::string Path = (Root / Name).string();
        TScriptedAnswers Answers;
        Answers.Then(FileAnswer(Path, 2));
        ASSERT_TRUE(Form->N3Click());
        Back.LoadFromFile(Path);
    }

    std::string Png;
};

TEST_F(BackgroundLoadTest, TextureLiesOnWhiteAsFileOpenShowsIt)
{
    Form->NewBackground(7, 5, 0xFF000000u);
    {
        TScriptedAnswers Answers;
        Answers.Then(FileAnswer(Png));
        Form->N115Click();
    }
    ExpectTiled(*Bg(), 7, 5, "texture");
    EXPECT_EQ(Form->UndoSlot.Kind, TUndoKind::Canvas);
    TBitmap32 Saved;
    SaveAndRead("texture.bmp", Saved);
    ExpectTiled(Saved, 7, 5, "saved texture");
}

TEST_F(BackgroundLoadTest, LoadFromFileGivesWhatFileOpenGives)
{
    Form->NewBackground(7, 5, 0xFF000000u);
    {
        TScriptedAnswers Answers;
        Answers.Then(FileAnswer(Png));
        Form->N120Click();
    }
    ExpectTiled(*Bg(), 3, 2, "loaded");
    EXPECT_EQ(Form->StatusText(1), "3x2");
    TBitmap32 Saved;
    SaveAndRead("loaded.bmp", Saved);
    ExpectTiled(Saved, 3, 2, "saved");

    // File > Open of the same file: the same pixels.
    Form->ModifiedState = msSaved;
    {
        TScriptedAnswers Answers;
        Answers.Then(FileAnswer(Png));
        Form->mnFileOpenClick();
    }
    ASSERT_EQ(Form->CurrentFileName(), Png);
    ExpectTiled(*Bg(), 3, 2, "opened");
}

} // namespace
