// Every file writer of the imaging library saves through one road: a failed write, a
// read-only target and a symbolic link behave alike for each (tests/common/SaveFailure.h).
#include "common/SaveFailure.h"
#include "imaging/GifFilter.h"
#include "imaging/ImagingIO.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

void Picture(TBitmap& b, int32_t w, int32_t h)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 3 * w; ++x)
            b.ScanLine(y)[x] = uint8_t((x * 37) ^ (y * 11));
}

// The component's save by the file's extension, the way the editor's JPEG save calls it.
std::function<void(const std::string&)> SaveByName(int32_t Side)
{
    return [Side](const std::string& Name) {
        TBitmap b;
        Picture(b, Side, Side * 3 / 4 + 1); // wider than tall: no side stands in for the other
        TImagingIO io;
        io.SetBitmap(&b);
        io.SaveToFile(Name);
        if (io.Aborting())
            throw EWriteError("aborted: " + io.AbortReason());
    };
}

// The component clears its flag as a save starts: its progress callback sets it, at the
// first report (the start) or at the first of PartWayPercent or more.
void AbortFromProgress(TImagingIO& Io, TAbortPoint At)
{
    Io.OnProgress = [&Io, At](TObject*, int32_t Percent) {
        if (At == TAbortPoint::AtStart || Percent >= PartWayPercent)
            Io.SetAborting(true);
    };
}

std::function<bool(const std::string&, TAbortPoint)> SaveByNameAborted(int32_t Side)
{
    return [Side](const std::string& Name, TAbortPoint At) {
        TBitmap b;
        Picture(b, Side, Side);
        TImagingIO io;
        io.SetBitmap(&b);
        AbortFromProgress(io, At);
        io.SaveToFile(Name);
        return io.Aborting();
    };
}

// The GIF filter's free save, its caller's flag set before the call or by the callback.
bool SaveGifFilterAborted(const std::string& Name, TAbortPoint At)
{
    TBitmap b;
    Picture(b, 48, 48);
    TIOParamsVals p(nullptr);
    bool aborting = At == TAbortPoint::AtStart;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnProgress = [&aborting](TObject*, int32_t Percent) {
        if (Percent >= PartWayPercent)
            aborting = true;
    };
    SaveGifToFile(Name, b, p, progress);
    return aborting;
}

} // namespace

TEST(SaveRoad, EveryImagingWriterKeepsTheOldFileAndFollowsLinks)
{
    const TSaveRoadCase cases[] = {
        {"JPEG", "a.jpg", SaveByName(48), 300, SaveByNameAborted(48)},
        {"PNG", "a.png", SaveByName(48), 300, SaveByNameAborted(48)},
        {"TIFF", "a.tif", SaveByName(48), 300, SaveByNameAborted(48)},
        {"PCX", "a.pcx", SaveByName(48), 300, SaveByNameAborted(48)},
        {"GIF", "a.gif", SaveByName(48), 300, SaveByNameAborted(48)},
        {"BMP", "a.bmp", SaveByName(48), 300, SaveByNameAborted(48)},
        {"TGA", "a.tga", SaveByName(48), 300, SaveByNameAborted(48)},
        {"PPM", "a.ppm", SaveByName(48), 300, SaveByNameAborted(48)},
        // Larger than the road's buffer: these fail in the middle of the writer's work.
        {"BMP, large", "large.bmp", SaveByName(200), 70000, SaveByNameAborted(200)},
        {"TIFF, large", "large.tif", SaveByName(200), 70000, SaveByNameAborted(200)},
        {"PNG, large", "large.png", SaveByName(400), 70000, SaveByNameAborted(400)},
        {"JPEG by its own call", "own.jpeg",
         [](const std::string& Name) {
             TBitmap b;
             Picture(b, 48, 48);
             TImagingIO io;
             io.SetBitmap(&b);
             io.Params().JpegQuality = 100;
             io.SaveToFileJpeg(Name);
         },
         300,
         [](const std::string& Name, TAbortPoint At) {
             TBitmap b;
             Picture(b, 48, 48);
             TImagingIO io;
             io.SetBitmap(&b);
             AbortFromProgress(io, At);
             io.SaveToFileJpeg(Name);
             return io.Aborting();
         }},
        {"GIF filter's file save", "filter.gif",
         [](const std::string& Name) {
             TBitmap b;
             Picture(b, 48, 48);
             TIOParamsVals p(nullptr);
             bool aborting = false;
             TProgressRec progress;
             progress.Aborting = &aborting;
             SaveGifToFile(Name, b, p, progress);
         },
         300, SaveGifFilterAborted},
    };
    for (const auto& c : cases)
        CheckSaveRoad(c);
}

// The component reports a failed write through its abort flag as well as by raising.
TEST(SaveRoad, ImagingFailedWriteSetsTheAbortFlagAndReason)
{
    TSaveFolder dir;
    const std::string name = dir / "x.png";
    PutFileBytes(name, OldFileBytes());
    const TChildOutcome r = RunUnderFileSizeLimit(100, [&] {
        TBitmap b;
        Picture(b, 32, 32);
        TImagingIO io;
        io.SetBitmap(&b);
        try {
            io.SaveToFile(name);
        } catch (const EWriteError& e) {
            return std::string(io.Aborting() ? "aborting: " : "not aborting: ") + io.AbortReason() + " | " + e.what();
        }
        return std::string("no error");
    });
    EXPECT_FALSE(r.Raised);
    EXPECT_EQ(r.Text, "aborting: " + TooLargeMessage(name) + " | " + TooLargeMessage(name));
    EXPECT_EQ(FileBytes(name), OldFileBytes());
}

// The GIF filter writes its headers before it reports 70 %: aborted there, or with the flag
// set before the call, its free file save once left a header-only or empty file in place
// of the old one while it reported the abort.
TEST(SaveRoad, AbortedGifFilterFileSaveKeepsTheOldFile)
{
    // Part-way, the writer has written something: the road, not the writer, keeps the file.
    TBitmap b;
    Picture(b, 48, 48);
    TIOParamsVals p(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnProgress = [&aborting](TObject*, int32_t Percent) {
        if (Percent >= PartWayPercent)
            aborting = true;
    };
    TMemoryStream written;
    SaveGifToStream(written, b, p, progress);
    EXPECT_TRUE(aborting);
    EXPECT_GT(written.Size(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.Memory()), 3), "GIF");

    for (const TAbortPoint at : {TAbortPoint::AtStart, TAbortPoint::PartWay}) {
        TSaveFolder dir;
        const std::string name = dir / "kept.gif";
        const std::string old = OldFileBytes(2000);
        PutFileBytes(name, old);
        EXPECT_TRUE(SaveGifFilterAborted(name, at));
        EXPECT_EQ(FileBytes(name).size(), 2000u);
        EXPECT_TRUE(FileBytes(name) == old);
        EXPECT_EQ(FolderNames(dir.Path), std::vector<std::string>{"kept.gif"});
    }
    // Not aborted, the same save replaces it with the whole picture.
    TSaveFolder dir;
    const std::string name = dir / "kept.gif";
    PutFileBytes(name, OldFileBytes(2000));
    aborting = false;
    progress.OnProgress = nullptr;
    SaveGifToFile(name, b, p, progress);
    EXPECT_FALSE(aborting);
    const std::string saved = FileBytes(name);
    ASSERT_GT(int64_t(saved.size()), written.Size());
    EXPECT_EQ(saved.substr(0, 6), std::string(reinterpret_cast<const char*>(written.Memory()), 6));
    EXPECT_EQ(saved.back(), ';');
}

// Whatever stops a component's save (a refused target, the writer's own abort) leaves its
// flag set and says why when something was raised; an abort alone raises nothing.
TEST(SaveRoad, ImagingSaveThatRaisesSetsTheFlagAndTheRaisedReason)
{
    TSaveFolder dir;
    const std::string name = dir / "ro.bmp";
    PutFileBytes(name, OldFileBytes());
    chmod(name.c_str(), 0444);
    TBitmap b;
    Picture(b, 16, 16);
    TImagingIO io;
    io.SetBitmap(&b);
    EXPECT_THROW(io.SaveToFile(name), EWriteError);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.AbortReason(), "Cannot write file \"" + name + "\": The file is read-only");
    EXPECT_EQ(FileBytes(name), OldFileBytes());

    // The next save starts clear; one its callback aborts reports no reason.
    const std::string other = dir / "other.bmp";
    PutFileBytes(other, OldFileBytes());
    AbortFromProgress(io, TAbortPoint::PartWay);
    EXPECT_NO_THROW(io.SaveToFile(other));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.AbortReason(), "");
    EXPECT_EQ(FileBytes(other), OldFileBytes());
}

// The same rule for loads: a file that cannot be opened raises, and the flag and reason
// say so; a reader that meets a stream's error reports it through the flag alone.
TEST(SaveRoad, ImagingLoadThatRaisesSetsTheFlagAndTheRaisedReason)
{
    TSaveFolder dir;
    TBitmap b;
    TImagingIO io;
    io.SetBitmap(&b);
    std::string message;
    try {
        io.LoadFromFile(dir / "missing.png");
    } catch (const Exception& e) {
        message = e.Message();
    }
    EXPECT_NE(message, "");
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.AbortReason(), message);

    class TRaisingStream : public TMemoryStream {
    public:
        int64_t Read(void*, int64_t) override { throw EReadError("the stream's own error"); }
    } raising;
    EXPECT_NO_THROW(io.LoadFromStreamBmp(raising));
    EXPECT_TRUE(io.Aborting());
}

// A free save that fails raises the system's reason and sets its caller's flag too, also
// when the failure comes only as the road writes out what it held (a small file).
TEST(SaveRoad, FailedGifFilterFileSaveRaisesAndSetsTheFlag)
{
    TSaveFolder dir;
    const std::string name = dir / "small.gif";
    PutFileBytes(name, OldFileBytes());
    const TChildOutcome r = RunUnderFileSizeLimit(100, [&] {
        TBitmap b;
        Picture(b, 48, 48);
        TIOParamsVals p(nullptr);
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        try {
            SaveGifToFile(name, b, p, progress);
        } catch (const EWriteError& e) {
            return std::string(aborting ? "aborting: " : "not aborting: ") + e.what();
        }
        return std::string("no error");
    });
    EXPECT_FALSE(r.Raised);
    EXPECT_EQ(r.Text, "aborting: " + TooLargeMessage(name));
    EXPECT_EQ(FileBytes(name), OldFileBytes());
    EXPECT_EQ(FolderNames(dir.Path), std::vector<std::string>{"small.gif"});
}
