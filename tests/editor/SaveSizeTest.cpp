// File > Save As down every road of the editor (.kvn, .bmp, .jpg, .gif) with a picture
// several times the save road's 64 KiB buffer, non-square, read back pixel for pixel:
// a piece lost or doubled where a buffer ends, or a width taken for a height, shows.
#include "editor/ApplicationForms.h"
#include "editor/EditorFixture.h"
#include "editor/MainUnit.h"
#include "effects/CompressUnit.h"
#include "effects/GifTypeUnit.h"
#include "platform/Dialogs.h"
#include "raster/Raster32.h"
#include "raster/Raster32_Layers.h"

#include <gtest/gtest.h>

#include <QRadioButton>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

using namespace kv;

namespace {

// Both sides are odd and unequal, so a swapped width and height shows. A row is 613 * 4 = 2452
// bytes, and 65536 / 2452 is about 26.7, so buffer ends fall inside rows rather than between them.
constexpr int32_t W = 613, H = 291; // 713 KiB of 32-bit pixels

// Hashes a coordinate pair and a seed into 32 bits with unsigned multiplies, which wrap, and
// xor-shifts. The same arguments always give the same value, so each seed gives its own repeatable
// noise.
uint32_t Mix(uint32_t x, uint32_t y, uint32_t Seed)
{
    uint32_t v = x * 0x9E3779B1u ^ (y + Seed) * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return v;
}

// Colours: 0 for noise of every colour, else one of 64 colours well apart.
void Noise(TBitmap32& B, int32_t Width, int32_t Height, uint32_t Seed, bool FewColours)
{
    B.SetSize(Width, Height);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            uint32_t v = Mix(uint32_t(x), uint32_t(y), Seed);
            if (FewColours) {
                // Splits i (0..63) into three 2-bit fields and scales each by 85 to get 0, 85, 170
                // or 255 in the blue, green and red bytes. For example, i = 27 gives 255, 170 and
                // 85. Channels 85 apart keep colours distinct under the GIF test's tolerance of
                // 12.
                const uint32_t i = v % 64;
                v = (i & 3) * 85 | ((i >> 2) & 3) * 85 << 8 | ((i >> 4) & 3) * 85 << 16;
            }
            // Alpha is forced opaque and only the low 24 bits of v are kept; FirstDifference also
            // ignores alpha.
            B.SetPixelFast(x, y, TColor32(0xFF000000u | (v & 0xFFFFFFu)));
        }
}

// Grey noise on a slope, which JPEG at quality 100 keeps within a few levels.
void GreyTexture(TBitmap32& B, int32_t Width, int32_t Height)
{
    B.SetSize(Width, Height);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            // v stays within 40..245: the slopes add at most 119 and 39, and the noise adds at
            // most 47. It never spills into another channel's byte.
            const uint32_t v =
                40 + uint32_t(x * 120 / Width) + uint32_t(y * 40 / Height) + Mix(uint32_t(x), uint32_t(y), 5) % 48;
            B.SetPixelFast(x, y, TColor32(0xFF000000u | v << 16 | v << 8 | v));
        }
}

// The first pixel whose colour differs by more than Tolerance in a channel; with
// Consistent, also each colour of A must come back as one colour.
std::string FirstDifference(const TBitmap32& A, const TBitmap32& B, int32_t Tolerance = 0, bool Consistent = false)
{
    // A size mismatch is reported before any pixel; the message gives B's size first, then A's.
    if (A.Width() != B.Width() || A.Height() != B.Height())
        return "size " + std::to_string(B.Width()) + " x " + std::to_string(B.Height()) + ", not " +
               std::to_string(A.Width()) + " x " + std::to_string(A.Height());
    // Maps each colour of A to the first colour it came back as in B.
    std::map<uint32_t, uint32_t> to;
    for (int32_t y = 0; y < A.Height(); ++y)
        for (int32_t x = 0; x < A.Width(); ++x) {
            const uint32_t a = A.GetPixelFast(x, y) & 0xFFFFFFu, b = B.GetPixelFast(x, y) & 0xFFFFFFu;
            bool same = true;
            for (int s = 0; s < 24; s += 8)
                same = same && std::abs(int32_t(a >> s & 255) - int32_t(b >> s & 255)) <= Tolerance;
            // emplace leaves an existing entry alone and returns it, so a colour already mapped to
            // another B colour fails. Without Consistent, the short-circuit skips the map
            // entirely.
            if (!same || (Consistent && to.emplace(a, b).first->second != b))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    // An empty string means every pixel matched; the tests compare against "".
    return "";
}

// An OK answer to a file dialog; Filter 0 is what the Open helper passes.
TDialogAnswer FileAnswer(const std::string& Name, int32_t Filter = 0)
{
    TDialogAnswer a;
    a.Result = mrOk;
    a.FileName = Name;
    a.FilterIndex = Filter;
    return a;
}

class EditorSaveSizeTest : public test::IsolatedEditorTest {
protected:
    void SetUp() override
    {
        MakeForm("kv_savesize_", {"files"}, 500, 300);
        CreateApplicationForms(*Form);
    }
    std::string File(const std::string& Name) const { return (Root / "files" / Name).string(); }
    void Open(const std::string& Name)
    {
        TScriptedAnswers answers;
        answers.Then(FileAnswer(Name));
        Form->mnFileOpenClick();
        ASSERT_EQ(Form->CurrentFileName(), Name);
    }
    std::string OpenPicture(TBitmap32& B, const std::string& Name)
    {
        const std::string name = File(Name);
        B.SaveToFile(name);
        Open(name);
        return name;
    }
    // Filter indices as used below: 1 for .kvn, 2 for .bmp, 3 for .jpg and 4 for .gif. JPEG and
    // GIF open an options window, which takes the second, plain OK answer.
    void SaveAs(const std::string& Name, int32_t Filter, bool OptionsWindow)
    {
        TScriptedAnswers answers;
        answers.Then(FileAnswer(Name, Filter));
        if (OptionsWindow)
            answers.Then(mrOk);
        ASSERT_TRUE(Form->N3Click());
        ASSERT_EQ(Form->CurrentFileName(), Name);
    }
    TBitmap32* Bg() { return Form->ImgView->Bitmap(); }
};

} // namespace

// The output must exceed three 64 KiB buffers and read back exactly, both through TBitmap32 and
// after reopening in the editor.
TEST_F(EditorSaveSizeTest, BitmapRoundTripsAPictureLargerThanTheSaveBuffer)
{
    TBitmap32 src;
    Noise(src, W, H, 3, false);
    OpenPicture(src, "src.bmp");
    const std::string name = File("out.bmp");
    SaveAs(name, 2, false);
    EXPECT_GT(std::filesystem::file_size(name), 3u * 65536u);
    TBitmap32 back;
    back.LoadFromFile(name);
    EXPECT_EQ(FirstDifference(src, back), "");
    Open(name);
    EXPECT_EQ(FirstDifference(src, *Bg()), "");
}

// At double width (1226 x 291), the grey texture at quality 100 must come back within 6 levels per
// channel.
TEST_F(EditorSaveSizeTest, JpegRoundTripsAPictureLargerThanTheSaveBuffer)
{
    TBitmap32 src;
    GreyTexture(src, 2 * W, H);
    OpenPicture(src, "src.bmp");
    Form->Compress->SetQuality(100);
    const std::string name = File("out.jpg");
    SaveAs(name, 3, true);
    EXPECT_GT(std::filesystem::file_size(name), 2u * 65536u);
    TBitmap32 back;
    back.LoadFromFile(name);
    EXPECT_EQ(FirstDifference(src, back, 6), "");
}

// GIF saved with the fourth type option. Each source colour must come back within 12 levels and as
// a single colour. The reopened picture is then compared with the decoded file, not the source.
TEST_F(EditorSaveSizeTest, GifRoundTripsAPictureLargerThanTheSaveBuffer)
{
    TBitmap32 src;
    Noise(src, W, H, 4, true);
    OpenPicture(src, "src.bmp");
    Form->GifType->RadioButton4->setChecked(true);
    const std::string name = File("out.gif");
    SaveAs(name, 4, true);
    EXPECT_GT(std::filesystem::file_size(name), 2u * 65536u);
    TBitmap32 back;
    back.LoadFromFile(name);
    EXPECT_EQ(FirstDifference(src, back, 12, true), "");
    Open(name);
    EXPECT_EQ(FirstDifference(back, *Bg()), "");
}

// The project keeps the background and each layer apart: two noisy layers of other
// shapes, placed off the axes, come back with their pixels and places.
TEST_F(EditorSaveSizeTest, ProjectRoundTripsPicturesLargerThanTheSaveBuffer)
{
    TBitmap32 src;
    Noise(src, W, H, 5, false);
    OpenPicture(src, "src.bmp");
    TBitmap32 tall, wide;
    Noise(tall, 97, 411, 6, false);
    Noise(wide, 389, 53, 7, false);
    auto add = [&](TBitmap32& B, const TSingleRect& R) {
        auto* L = Form->ImgView->Layers()->Add<TBitmapLayer>();
        L->Bitmap()->Assign(&B);
        L->SetPlacement(R);
        return L;
    };
    // Offsets such as 11.5 and 140.25, and the width 389 * 1.5 = 583.5, are exact in binary
    // floating point, so the placements can be compared with EXPECT_EQ.
    add(tall, {11.5f, 7, 11.5f + 97, 7 + 411});
    add(wide, {30, 140.25f, 30 + 389 * 1.5f, 140.25f + 53});
    Form->ModifiedState = msChanged;
    const std::string name = File("out.kvn");
    SaveAs(name, 1, false);
    EXPECT_GT(std::filesystem::file_size(name), 4u * 65536u);
    // Opening another picture first replaces what the editor holds, so what is checked next must
    // come from the project file.
    OpenPicture(tall, "other.bmp");
    Open(name);
    EXPECT_EQ(FirstDifference(src, *Bg()), "");
    std::vector<TBitmapLayer*> pictures;
    // Only picture layers are collected; other kinds of layer are skipped.
    for (int32_t i = 0; i < Form->ImgView->Layers()->Count(); ++i)
        if (auto* L = dynamic_cast<TBitmapLayer*>(Form->ImgView->Layers()->Items(i)))
            pictures.push_back(L);
    ASSERT_EQ(pictures.size(), 2u);
    const struct {
        const TBitmap32* Pixels;
        TSingleRect Place;
    } want[] = {{&tall, {11.5f, 7, 11.5f + 97, 7 + 411}}, {&wide, {30, 140.25f, 30 + 389 * 1.5f, 140.25f + 53}}};
    // The layers are expected back in the order they were added: the tall one, then the wide one.
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TBitmapLayer* L = pictures[size_t(i)];
        EXPECT_EQ(FirstDifference(*want[i].Pixels, *L->Bitmap()), "");
        EXPECT_EQ(L->Placement().Left, want[i].Place.Left);
        EXPECT_EQ(L->Placement().Top, want[i].Place.Top);
        EXPECT_EQ(L->Placement().Right, want[i].Place.Right);
        EXPECT_EQ(L->Placement().Bottom, want[i].Place.Bottom);
    }
}
