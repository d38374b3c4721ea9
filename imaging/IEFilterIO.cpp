/*
 * Shared helpers for the filters: a write that turns a short or throwing transfer into the abort
 * flag, a save wrapper that maps that flag onto the save road's outcome, resolution conversions,
 * bitmap set-up behind a size check, a test of whether the remaining data can plausibly fill a
 * picture, and row clearing.
 */
#include "imaging/IEFilterIO.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv {

bool IEWriteChecked(TStream& Stream, const void* Data, int64_t Count, TProgressRec& Progress)
{
    // A zero or negative count writes nothing and counts as success.
    if (Count <= 0)
        return true;
    int64_t written = 0;
    try {
        written = Stream.Write(Data, Count);
    } catch (...) {
        // Any exception becomes -1, so it fails the comparison below just like a short write.
        written = -1;
    }
    if (written != Count) {
        Progress.SetAborting();
        return false;
    }
    return true;
}

bool IESaveFileSafely(const std::string& FileName, TProgressRec& Progress, const std::function<void(TStream&)>& Writer)
{
    try {
        return SaveFileSafely(FileName, [&](TStream& Stream) {
                   Writer(Stream);
                   // The writer's verdict is read from the flag only after it returns, so a writer
                   // that set the flag yields Aborted rather than Complete.
                   return Progress.IsAborting() ? TWriteOutcome::Aborted : TWriteOutcome::Complete;
               }) == TWriteOutcome::Complete;
    } catch (...) {
        Progress.SetAborting();
        throw;
    }
}

int32_t IEDpiFromPpm(int64_t PixelsPerMetre, int32_t ScreenDpi)
{
    if (PixelsPerMetre <= 0)
        return ScreenDpi;
    // Example: 3780 ppm gives 3780 / 100 * 2.54 = 96.01, rounded to 96.
    return int32_t(std::lround(double(PixelsPerMetre) / 100.0 * 2.54));
}

// A negative dpi counts as 0. Example: 96 gives 3779.53, rounded to 3780.
int32_t IEPpmFromDpi(int32_t Dpi) { return int32_t(std::lround(double(std::max(Dpi, 0)) / 2.54 * 100.0)); }

bool IEStartBitmap(TBitmap& Bitmap, int64_t Width, int64_t Height, TPixelFormat Format, TProgressRec& Progress,
                   TIEBitmapFill Fill)
{
    if (Width < 1 || Height < 1 || !PixelBufferSizeOk(Width, Height)) {
        Progress.SetAborting();
        return false;
    }
    if (Fill == TIEBitmapFill::Overwritten && Format == pf24bit && Bitmap.PixelFormat() == Format &&
        Bitmap.Width() == Width && Bitmap.Height() == Height)
        return true;
    Bitmap.SetSize(1, 1);
    Bitmap.SetPixelFormat(Format);
    Bitmap.SetSize(int32_t(Width), int32_t(Height));
    return true;
}

bool IEDataCanFill(int64_t NeededBytes, int64_t BytesLeft, int64_t BestRatio)
{
    constexpr int64_t Slack = 65536;
    // Both factors are clamped so that their product stays below 2^62.
    const int64_t left = std::clamp<int64_t>(BytesLeft, 0, int64_t(1) << 50);
    // Example: a claimed 1,000,000 bytes with 100 raw bytes left gives 500,000 > 100 + 65,536, so
    // it is refused; with 200 bytes at ratio 4096 it is accepted, since 819,200 + 65,536 exceeds
    // 500,000.
    return NeededBytes / 2 <= left * std::clamp<int64_t>(BestRatio, 1, 4096) + Slack;
}

void IEClearRows(TBitmap& Bitmap, int32_t First, int32_t Last)
{
    // A negative First starts at row 0, Last is cut at the last row, and First > Last clears
    // nothing.
    for (int32_t y = std::max(First, 0); y <= Last && y < Bitmap.Height(); ++y)
        std::memset(Bitmap.ScanLine(y), 0, size_t(Bitmap.BytesPerScanLine()));
}

int64_t IEBytesLeft(TStream& Stream) { return std::max<int64_t>(0, Stream.Size() - Stream.Position()); }

} // namespace kv
