// Stops a JPEG whose scans cost more than any real file's: every reader that drives
// libjpeg installs one, so no road can be held for minutes by a small progressive file
// that repeats its scans.
#pragma once

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

namespace kv {

// Real progressive files have about ten scans.
inline constexpr int32_t MaxJpegScans = 100;
// A consistent progression names each coefficient in one first scan and at most 13
// refinements (one per bit of the point transform): scans that together walk more
// coefficients than 14 times the picture's repeat one another.
inline constexpr int64_t MaxJpegCoefficientPasses = 14;

// libjpeg's progress monitor, counting the scans as they start. Once the next scan would
// pass either bound, the data is made to end there: libjpeg warns that the file ended
// early, as for a cut file, and gives the picture the earlier scans built.
class TJpegScanGuard {
public:
    // Before jpeg_start_decompress; the guard must outlive the decompress object's use.
    void Install(jpeg_decompress_struct& Info);
    // Whether the data was ended here.
    bool Tripped() const { return FTripped; }
    int32_t Scans() const { return FScans; }

private:
    static void Monitor(j_common_ptr Info);
    void Trip(jpeg_decompress_struct& Info);

    jpeg_progress_mgr FPub{}; // first member: libjpeg hands back this address
    // libjpeg's record of each coefficient's precision as the accepted scans left it:
    // the scan the guard stops has already entered its band there, which would tell
    // the output's smoothing that coefficients it never got are known.
    int FCoefBits[MAX_COMPONENTS][DCTSIZE2] = {};
    int32_t FLastScan = 0;
    int32_t FScans = 0;
    int64_t FWalked = 0; // coefficients walked by the scans started so far
    bool FTripped = false;
};

} // namespace kv
