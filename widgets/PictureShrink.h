// Shrinking a large picture into a small box by picking its pixels where they lie: a
// stretch through the canvas would first copy the whole picture at 32 bits a pixel.
#pragma once

#include "platform/Graphics.h"

namespace kv {

// The bitmap a picture draws itself through, where it has one (a bitmap, or the bitmap
// of a JPEG picture); nullptr for the others.
TBitmap* DrawnBitmap(TGraphic& Source);

// Fills Small (24-bit) as the canvas's stretch shrinks Bitmap, each pixel the source
// pixel i * source / small along each side; pixels of a transparent bitmap's key colour
// leave Small as it was.
void ShrinkBitmap(const TBitmap& Bitmap, TBitmap& Small);

} // namespace kv
