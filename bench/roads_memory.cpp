// Peak memory and time of one editor road, in a process of its own, so that
// /usr/bin/time's maximum resident size belongs to that one job:
//   bench_roads_memory project FILE        File > Open of a project (LoadProject)
//   bench_roads_memory close N [magn]      a document of N picture layers (or magnifiers)
//                                          replaced by a new one; prints the seconds that
//                                          took
//   bench_roads_memory savejpeg W H OUT    Save As JPEG of a W x H document through the
//                                          JPEG options dialog, at quality 90
//   bench_roads_memory newlayer FILE       New Layer From File onto a 16 x 16 document
//   bench_roads_memory thumb FILE          one thumbnail of the browser, shrunk to its box
//   bench_roads_memory tiff FILE           the imaging library's TIFF read into a bitmap
//   bench_roads_memory mview FILE [full] [paint]
//                                          one image of the multi-image view loaded as a
//                                          thumbnail (or whole) and copied out (or painted)
//   bench_roads_memory mviewbits BITS W H [full]
//                                          one W x H picture of BITS bits a pixel (1, 4, 8,
//                                          15, 16, 24, 32) handed to the multi-image view
//   bench_roads_memory picture FILE        the picture class of the file's extension read
//                                          whole (TPicture::LoadFromFile)
// Run each as: /usr/bin/time -f "%e s %M KB" build/bench/bench_roads_memory MODE ARGS
#include "editor/MainUnit.h"
#include "effects/CompressUnit.h"
#include "imaging/ImagingIO.h"
#include "imaging/MultiView.h"
#include "platform/Dialogs.h"
#include "startup/UnitsStartup.h"
#include "widgets/ThumbNail.h"

#include "bench/BenchReporter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace kv;

namespace {

// A picture with some detail, so the JPEG coder has work like a photograph's.
void FillDocument(TMainForm& Form, int32_t W, int32_t H)
{
    Form.NewBackground(W, H, 0xFF000000);
    TBitmap32* Bg = Form.ImgView->Bitmap();
    for (int32_t Y = 0; Y < H; ++Y) {
        TColor32* Row = Bg->RowAddress(Y);
        for (int32_t X = 0; X < W; ++X)
            Row[X] = 0xFF000000u | uint32_t((X * 7 + Y) & 255) << 16 | uint32_t(((X ^ Y) * 3) & 255) << 8 |
                     uint32_t((Y * 5 + (X >> 4)) & 255);
    }
}

int Run(int argc, char** argv)
{
    const std::string Mode = argv[1];
    TMainForm Form;
    Form.ImgView->SetBounds(0, 0, 800, 600);
    if (Mode == "project" && argc > 2) {
        Form.NewBackground(16, 16, 0xFF000000);
        try {
            Form.LoadProject(argv[2]);
        } catch (const std::exception& E) {
            std::printf("refused: %s (document %d x %d, %d layers)\n", E.what(), Form.ImgView->Bitmap()->Width(),
                        Form.ImgView->Bitmap()->Height(), Form.ImgView->Layers()->Count());
            return 1;
        }
        std::printf("opened: %d x %d, %d layers\n", Form.ImgView->Bitmap()->Width(), Form.ImgView->Bitmap()->Height(),
                    Form.ImgView->Layers()->Count());
        return 0;
    }
    if (Mode == "close" && argc > 2) {
        const int32_t N = std::stoi(argv[2]);
        Form.NewBackground(16, 16, 0xFF000000);
        const bool Magnifiers = argc > 3 && std::string(argv[3]) == "magn";
        for (int32_t I = 0; I < N; ++I) {
            if (Magnifiers) {
                TPositionedLayer* L = Form.CreatePositionedLayer();
                L->SetTag(TagMagnifier);
                L->SetPlacement(TSingleRect{0, 0, 1, 1});
                continue;
            }
            auto* L = Form.ImgView->Layers()->Add<TBitmapLayer>();
            L->Bitmap()->SetSize(1, 1);
            L->SetPlacement(TSingleRect{0, 0, 1, 1});
        }
        const auto T0 = std::chrono::steady_clock::now();
        Form.NewBackground(16, 16, 0xFF000000); // replaces the document: every layer goes
        const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
        std::printf("closed %d layers in %.3f s\n", N, S);
        return 0;
    }
    if (Mode == "savejpeg" && argc > 4) {
        FillDocument(Form, std::stoi(argv[2]), std::stoi(argv[3]));
        TCompress Dialog;
        Dialog.PARY = Form.PARY.get();
        Dialog.SetQuality(90);
        TScriptedAnswers Answers;
        Answers.Then(mrOk).Then(mrYes);
        TBitmap32* Flat = Form.RenderFlattened();
        const bool Written = Dialog.Execute(*Flat, argv[4]);
        Form.ReleaseFlatImage();
        return Written ? 0 : 1;
    }
    if (Mode == "tiff" && argc > 2) {
        TImagingIO IO(nullptr);
        TBitmap Picture;
        IO.SetBitmap(&Picture);
        IO.LoadFromFileTiff(argv[2]);
        std::printf("%s: %d x %d\n", IO.Aborting() ? "failed" : "read", Picture.Width(), Picture.Height());
        return IO.Aborting() ? 1 : 0;
    }
    if (Mode == "mview" && argc > 2) {
        auto Asked = [&](const char* Word) {
            return std::find(argv + 3, argv + argc, std::string(Word)) != argv + argc;
        };
        TImagingMView View;
        View.StoreType = Asked("full") ? ietNormal : ietThumb;
        View.AppendFile(argv[2]);
        if (Asked("paint")) {
            const bool Painted = !View.grab().isNull() && View.HasPicture(0);
            const TRect Pic = View.ImagePictureRect(0);
            std::printf("%s: %d x %d\n", Painted ? "painted" : "failed", Pic.Right - Pic.Left, Pic.Bottom - Pic.Top);
            return Painted ? 0 : 1;
        }
        TBitmap Thumb;
        const bool Loaded = View.CopyImage(0, Thumb);
        std::printf("%s: %d x %d\n", Loaded ? "loaded" : "failed", Thumb.Width(), Thumb.Height());
        return Loaded ? 0 : 1;
    }
    if (Mode == "mviewbits" && argc > 4) {
        const int Bits = std::stoi(argv[2]);
        const TPixelFormat Format = Bits == 1    ? pf1bit
                                    : Bits == 4  ? pf4bit
                                    : Bits == 8  ? pf8bit
                                    : Bits == 15 ? pf15bit
                                    : Bits == 16 ? pf16bit
                                    : Bits == 24 ? pf24bit
                                                 : pf32bit;
        TBitmap Picture;
        Picture.SetPixelFormat(Format);
        Picture.SetSize(std::stoi(argv[3]), std::stoi(argv[4]));
        if (Bits <= 8) {
            std::vector<TPaletteEntry> Palette(size_t(1) << Bits);
            for (size_t I = 0; I < Palette.size(); ++I)
                Palette[I] = TPaletteEntry{uint8_t(I * 37), uint8_t(I * 11), uint8_t(255 - I), 0};
            Picture.SetPaletteEntries(Palette);
        }
        for (int32_t Y = 0; Y < Picture.Height(); ++Y) { // every byte, alpha too, varies
            uint8_t* Row = Picture.ScanLine(Y);
            for (int32_t I = 0; I < Picture.BytesPerScanLine(); ++I)
                Row[I] = uint8_t(I * 7 + Y * 13 + (I >> 5));
        }
        TImagingMView View;
        View.StoreType = argc > 5 && std::string(argv[5]) == "full" ? ietNormal : ietThumb;
        View.AppendImage();
        View.SetImage(0, &Picture);
        TBitmap Thumb;
        const bool Loaded = View.CopyImage(0, Thumb);
        std::printf("%s: %d x %d\n", Loaded ? "stored" : "failed", Thumb.Width(), Thumb.Height());
        return Loaded ? 0 : 1;
    }
    if (Mode == "thumb" && argc > 2) {
        Tthumbnail Thumb;
        Thumb.SetMinimizeMemory(true);
        Thumb.SetFilename(argv[2]);
        std::printf("%s: %d x %d\n", Thumb.Filename().empty() ? "failed" : "shown", Thumb.ImageWidth(),
                    Thumb.ImageHeight());
        return Thumb.Filename().empty() ? 1 : 0;
    }
    if (Mode == "picture" && argc > 2) {
        TPicture Picture;
        Picture.LoadFromFile(argv[2]);
        std::printf("%s: %d x %d\n", Picture.Graphic()->ClassName().c_str(), Picture.Width(), Picture.Height());
        return 0;
    }
    if (Mode == "newlayer" && argc > 2) {
        Form.NewBackground(16, 16, 0xFF000000);
        TDialogAnswer Open;
        Open.Result = mrOk;
        Open.FileName = argv[2];
        TScriptedAnswers Answers;
        Answers.Then(Open);
        Form.mnNewBitmapLayerClick();
        std::printf("%d layers\n", Form.ImgView->Layers()->Count());
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_roads_memory project FILE | close N [magn] | savejpeg W H OUT | newlayer "
                             "FILE | thumb FILE | tiff FILE | mview FILE [full] [paint] | mviewbits BITS W H [full] "
                             "| picture FILE\n");
        return 2;
    }
    kvbench::TOffscreenApplication App(argv[0]);
    StartUnits();
    try {
        return Run(argc, argv);
    } catch (const std::exception& E) {
        std::printf("error: %s\n", E.what());
        return 1;
    }
}
