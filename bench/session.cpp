// A whole editing session in one fresh process, for scripts/session.py, which starts
// this program once per sample beside ImageMagick's convert doing the same steps.
//
//   bench_session make FILE      writes FILE, a 6000 x 4000 JPEG from libjpeg
//   bench_session ours IN OUT    builds the editor's window as the program starts, then
//                                File > Open IN, Image Size to half the width (the height
//                                kept in proportion, bilinear), Filters > Sharpen, the
//                                picture turned by 10 degrees into its rotated bounds
//                                with the Rotate dialog's routine (bilinear), and File >
//                                Save As OUT, a JPEG of quality 90
//
// "ours" prints one line: the milliseconds of the steps, the processor milliseconds of
// every thread meanwhile, and the final picture's width and height. The script takes the
// wall time and the peak memory of the whole process from outside, as for convert.
#include "editor/ApplicationForms.h"
#include "editor/MainUnit.h"
#include "effects/CompressUnit.h"
#include "effects/GeometryDialogs.h"
#include "fx/GeometryRoutines.h"
#include "platform/Dialogs.h"
#include "platform/KvShell.h"
#include "startup/UnitsStartup.h"

#include "bench/BenchJpeg.h"
#include "bench/BenchReporter.h"
#include "bench/EditorForm.h"
#include "bench/OpenInputs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

using namespace kv;
using kvbench::CpuMs;
using kvbench::NowMs;

namespace {

constexpr int JpegW = 6000, JpegH = 4000;
constexpr double AngleDegrees = 10;
constexpr int32_t JpegQuality = 90;

int Make(const std::string& Name)
{
    std::mt19937 Rng(1);
    kvbench::WriteLibjpegFile(Name, JpegW, JpegH,
                              [&Rng](int Y, uint8_t* Rgb) { kvbench::PhotoRow(JpegW, JpegH, Y, Rng, Rgb); });
    return 0;
}

// Answers every dialog of the session as a user would: the file names, the Image Size
// fields, the JPEG options' quality, Yes to replacing OUT.
TDialogAnswer Answer(const TDialogRequest& R, const std::string& In, const std::string& Out)
{
    TDialogAnswer A;
    A.Result = mrOk;
    switch (R.Kind) {
    case dkOpenFile: A.FileName = In; break;
    case dkSaveFile:
        A.FileName = Out;
        A.FilterIndex = 3; // JPEG
        break;
    case dkMessage: A.Result = (R.Buttons & (1u << mbYes)) ? mrYes : mrOk; break;
    case dkModalForm:
        if (auto* Size = dynamic_cast<TRasm*>(R.Form)) {
            Size->Prop->setChecked(true);
            Size->UpDown1->setValue(Size->UpDown1->value() / 2);
            Size->Resample->setCurrentIndex(1);
        } else if (auto* Options = dynamic_cast<TCompress*>(R.Form))
            Options->SetQuality(JpegQuality);
        break;
    default: A.Result = mrCancel;
    }
    return A;
}

int Ours(const std::string& In, const std::string& Out, char* Argv0)
{
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("kv_session_" + std::to_string(getpid()));
    int Result = 1;
    {
        kvbench::TOffscreenApplication App(Argv0);
        StartUnits();
        auto Form = kvbench::MakeEditorForm(Dir);
        SetDialogAnswerer([&](const TDialogRequest& R) { return Answer(R, In, Out); });

        const double Cpu = CpuMs(), Start = NowMs();
        Form->mnFileOpenClick();
        Form->N37Click(); // Image Size
        Form->N74Click(); // Sharpen
        TBitmap32& Picture = *Form->ImgView->Bitmap();
        RotateBitmap(Picture, AngleDegrees, TResampling::Bilinear);
        Form->ImgView->Changed();
        const bool Saved = Form->N3Click();
        const double Ms = NowMs() - Start, Busy = CpuMs() - Cpu;
        SetDialogAnswerer(nullptr);
        if (Saved && std::filesystem::exists(Out)) {
            std::printf("%.3f %.3f %d %d\n", Ms, Busy, Picture.Width(), Picture.Height());
            Result = 0;
        } else
            std::fprintf(stderr, "the session did not save %s\n", Out.c_str());
    }
    std::error_code E;
    std::filesystem::remove_all(Dir, E);
    return Result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "make") == 0)
        return Make(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "ours") == 0)
        return Ours(argv[2], argv[3], argv[0]);
    std::fprintf(stderr, "usage: %s make FILE | ours IN OUT\n", argv[0]);
    return 2;
}
