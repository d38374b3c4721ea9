/*
 * Shrinks a picture into a small 24-bit bitmap by nearest-pixel sampling. DrawnBitmap finds the
 * bitmap behind a bitmap or JPEG graphic, and ShrinkBitmap reads one source pixel from it for each
 * target pixel.
 */
#include "widgets/PictureShrink.h"

#include "platform/Jpeg.h"

#include <cstdint>

namespace kv {

TBitmap* DrawnBitmap(TGraphic& Source)
{
    if (auto* Bitmap = dynamic_cast<TBitmap*>(&Source))
        return Bitmap;
    if (auto* Jpeg = dynamic_cast<TJPEGImage*>(&Source))
        return Jpeg->Bitmap();
    return nullptr;
}

void ShrinkBitmap(const TBitmap& Bitmap, TBitmap& Small)
{
    const int64_t W = Bitmap.Width(), H = Bitmap.Height();
    const int32_t FitW = Small.Width(), FitH = Small.Height();
    // clNone is no pixel's colour: an opaque bitmap skips none.
    const TColor Key = Bitmap.Transparent() ? ColorToRGB(Bitmap.TransparentColor()) : clNone;
    for (int32_t Y = 0; Y < FitH; ++Y) {
        // The 64-bit product cannot overflow, and the index stays below H: Y = 9 of FitH = 10 with
        // H = 1000 picks row 900.
        const int32_t SourceY = int32_t(int64_t(Y) * H / FitH);
        uint8_t* Row = Small.ScanLine(Y);
        for (int32_t X = 0; X < FitW; ++X) {
            const TColor C = Bitmap.PixelColor(int32_t(int64_t(X) * W / FitW), SourceY); // 0x00BBGGRR
            if (C == Key)
                continue;
            Row[3 * X] = uint8_t(C >> 16);
            Row[3 * X + 1] = uint8_t(C >> 8);
            Row[3 * X + 2] = uint8_t(C);
        }
    }
}

} // namespace kv
