// Pictures ImageMagick makes through MagickWand, so that the pixel benchmarks meet
// content no code of ours drew: a plasma fractal (soft clouds of colour with fine
// detail, as a photograph has), handed over as top-down B, G, R rows.
#pragma once

#include <cstdint>
#include <vector>

#ifdef KV_HAVE_IMAGEMAGICK
#include <wand/MagickWand.h>
#endif

namespace kvbench {

#ifdef KV_HAVE_IMAGEMAGICK
// W x H B, G, R bytes without padding; empty when ImageMagick refuses. The same seed
// each run, so that two runs of a benchmark time the same pixels.
inline std::vector<uint8_t> MagickPlasmaBgr(int W, int H)
{
    MagickWandGenesis();
    SetRandomSecretKey(20261210);
    MagickWand* Wand = NewMagickWand();
    MagickSetSize(Wand, size_t(W), size_t(H));
    std::vector<uint8_t> Bgr;
    if (MagickReadImage(Wand, "plasma:fractal") == MagickTrue) {
        Bgr.resize(size_t(W) * size_t(H) * 3);
        if (MagickExportImagePixels(Wand, 0, 0, size_t(W), size_t(H), "BGR", CharPixel, Bgr.data()) != MagickTrue)
            Bgr.clear();
    }
    DestroyMagickWand(Wand);
    return Bgr;
}

// W x H R, G, B pixels as ImageMagick writes them in Format ("JPEG", "TIFF", "PNG24"),
// every setting left at ImageMagick's own default, as `convert in.ppm out.jpg` writes;
// empty when this ImageMagick has no writer for it.
inline std::vector<uint8_t> MagickEncodeRgb(int W, int H, const std::vector<uint8_t>& Rgb, const char* Format)
{
    static const bool Started = [] {
        MagickWandGenesis();
        return true;
    }();
    (void)Started;
    MagickWand* Wand = NewMagickWand();
    std::vector<uint8_t> Bytes;
    size_t Length = 0;
    unsigned char* Blob = nullptr;
    if (MagickConstituteImage(Wand, size_t(W), size_t(H), "RGB", CharPixel, Rgb.data()) == MagickTrue &&
        MagickSetImageFormat(Wand, Format) == MagickTrue)
        Blob = MagickGetImageBlob(Wand, &Length);
    if (Blob) {
        Bytes.assign(Blob, Blob + Length);
        MagickRelinquishMemory(Blob);
    }
    DestroyMagickWand(Wand);
    return Bytes;
}
#endif

} // namespace kvbench
