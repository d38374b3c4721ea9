// One read of one file through one of the program's roads, in a process of its own, so
// that /usr/bin/time measures that road alone (scripts/make-hostile-files.py makes files
// that punish a careless reader):
//   bench_road_open imaging FILE   the imaging library (TImagingIO, by the extension)
//   bench_road_open picture FILE   the graphic-class registry into a TPicture (New Layer
//                                  From File and the decoration loads)
//   bench_road_open thumb FILE     the thumbnail browser's picture (a JPEG shrunk to 100 x 100)
//   bench_road_open gifmodel FILE  the GIF model (formats/GIFImage)
//   bench_road_open kvgif FILE     the editor's GIF reader (formats/KvGIF)
//   bench_road_open ani FILE       the animated-cursor reader
// File > Open itself is `bench_first_open ours FILE`.
// Prints what the road made (size, or the error) on one line.
#include "formats/AniFile.h"
#include "formats/GIFImage.h"
#include "formats/KvGIF.h"
#include "imaging/ImagingIO.h"
#include "platform/Graphics.h"
#include "startup/UnitsStartup.h"
#include "widgets/ThumbNail.h"

#include "bench/BenchReporter.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace kv;

namespace {

int Road(const std::string& Mode, const std::string& Name)
{
    if (Mode == "imaging") {
        TBitmap bitmap;
        TImagingIO io;
        io.SetBitmap(&bitmap);
        io.LoadFromFile(Name);
        std::printf("%d x %d, aborting %d\n", bitmap.Width(), bitmap.Height(), int(io.Aborting()));
    } else if (Mode == "picture") {
        TPicture picture;
        picture.LoadFromFile(Name);
        std::printf("%d x %d\n", picture.Width(), picture.Height());
    } else if (Mode == "thumb") {
        tThumbimage image;
        TSize full{};
        if (!image.LoadShrunkJpeg(Name, 100, 100, full))
            image.LoadFile(Name);
        std::printf("%d x %d\n", image.Picture()->Width(), image.Picture()->Height());
    } else if (Mode == "gifmodel") {
        GIFImage::TGIFImage gif;
        gif.LoadFromFile(Name);
        std::printf("%d x %d, %d frames\n", gif.Width(), gif.Height(), gif.Images().Count());
    } else if (Mode == "kvgif") {
        kv::TGIFImage gif;
        gif.LoadFromFile(Name);
        std::printf("%d x %d, %d frames\n", gif.Width(), gif.Height(), gif.Count());
    } else if (Mode == "ani") {
        TAnimatedCursorImage ani;
        ani.LoadFromFile(Name);
        std::printf("%d frames\n", ani.FrameCount());
    } else {
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s imaging|picture|thumb|gifmodel|kvgif|ani FILE\n", argv[0]);
        return 2;
    }
    kvbench::TOffscreenApplication app(argv[0]);
    StartUnits();
    try {
        return Road(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
}
