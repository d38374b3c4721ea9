// Roads that make or write one picture hold it about once: each runs in a child whose
// address space may grow by the picture it makes plus 48 MiB, where one more full copy
// of a 4096 x 4096 picture (64 MiB) cannot fit.
#include "EditorFixture.h"
#include "common/MemoryLimit.h"

#include "editor/ApplicationForms.h"
#include "platform/Dialogs.h"
#include "platform/Jpeg.h"

#include <filesystem>
#include <string>

using namespace kv;
using namespace kv::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t Side = 4096;
constexpr uint64_t PictureBytes = uint64_t(Side) * Side * 4;

class RoadMemoryTest : public IsolatedEditorTest {
protected:
    void SetUp() override
    {
        MakeForm("kv_roadmemory_", {"data"}, 400, 300);
        CreateApplicationForms(*Form);
    }
};

} // namespace

TEST_F(RoadMemoryTest, SaveAsJpegHoldsTheRenderAndRowsOnly)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    Form->NewBackground(Side, Side, 0xFF336699);
    const std::string Name = (Root / "flat.jpg").string();
    const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(PictureBytes + (48u << 20), [&] {
        TScriptedAnswers Answers;
        TDialogAnswer File;
        File.Result = mrOk;
        File.FileName = Name;
        File.FilterIndex = 3; // JPEG
        Answers.Then(File).Then(mrOk);
        return std::string(Form->N3Click() ? "saved" : "not saved");
    });
    EXPECT_TRUE(R.Finished);
    EXPECT_EQ(R.Text, "saved");
    ASSERT_TRUE(fs::exists(Name));
    TJPEGImage Back;
    Back.LoadFromFile(Name);
    EXPECT_EQ(Back.Width(), Side);
    EXPECT_EQ(Back.Height(), Side);
}

TEST_F(RoadMemoryTest, NewLayerFromFileHoldsThePictureOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit would refuse the sanitizer's shadow memory";
#endif
    // A plain 4096 x 4096 JPEG: a few hundred kilobytes that decode to 64 MiB.
    const std::string Name = (Root / "plain.jpg").string();
    {
        TBitmap Plain;
        Plain.SetPixelFormat(pf24bit);
        Plain.SetSize(Side, Side);
        TJPEGImage Jpeg;
        Jpeg.Assign(&Plain);
        Jpeg.SaveToFile(Name);
    }
    ASSERT_LT(fs::file_size(Name), 2u << 20);
    Form->NewBackground(16, 8, 0xFF336699);
    const kvtest::TChildOutcome R = kvtest::RunWithGrowthLimit(PictureBytes + (48u << 20), [&] {
        TScriptedAnswers Answers;
        TDialogAnswer Open;
        Open.Result = mrOk;
        Open.FileName = Name;
        Answers.Then(Open);
        Form->mnNewBitmapLayerClick();
        auto* L = dynamic_cast<TBitmapLayer*>(Form->Selection());
        if (!L)
            return std::string("no layer");
        return std::to_string(L->Bitmap()->Width()) + " x " + std::to_string(L->Bitmap()->Height()) + " at " +
               std::to_string(L->Placement().Right - L->Placement().Left);
    });
    EXPECT_TRUE(R.Finished);
    EXPECT_EQ(R.Text, "4096 x 4096 at 4096.000000");
}
