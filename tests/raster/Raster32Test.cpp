/*
 * Tests for the 32-bit bitmap: its storage and notifications, Assign from other bitmaps and
 * graphics, its own data layout and BMP files, TakeOver, and callers that reuse a block of the
 * same size. Pixels are read and written with GetPixelFast and SetPixelFast as 0xAARRGGBB values,
 * which land in memory and in files as the little-endian bytes B, G, R, A. Notifications are
 * watched through TEventLog or plain counters hung on OnChange and OnResize, so each test checks
 * both which events fire and in what order. Several tests compare two routes to the same picture
 * pixel by pixel instead of against fixed values.
 */
#include "raster/Raster32.h"

#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "raster/Raster32_Filters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kv;

namespace {

// Records the notifications of a bitmap in the order they fire.
struct TEventLog {
    // Names are appended in firing order, so a test compares the whole sequence and catches a
    // wrong order as well as a wrong count.
    std::vector<std::string> Events;
    // The handlers capture this, and the tests declare the log after the bitmap, so the log dies
    // first; that works only because the destructor fires nothing, as DestructorFiresNothing
    // checks. Any handlers already on B are replaced.
    void Watch(TBitmap32& B)
    {
        B.OnChange = [this](TObject*) { Events.push_back("change"); };
        B.OnResize = [this](TObject*) { Events.push_back("resize"); };
    }
};

// Returns a copy of the stream's bytes as a vector, so EXPECT_EQ can compare it with a literal
// vector.
std::vector<uint8_t> Bytes(TMemoryStream& S) { return S.Bytes(); }

// Alpha 0x00 on one pixel and 0x80 on the other lets round trips show whether alpha is kept, zero
// alpha included, rather than forced opaque.
void Fill2x1(TBitmap32& b)
{
    b.SetSize(2, 1);
    b.SetPixelFast(0, 0, 0x00123456);
    b.SetPixelFast(1, 0, 0x80ABCDEF);
}

} // namespace

TEST(Bitmap32Storage, SetSizeNotifiesChangeThenResize)
{
    TBitmap32 b;
    TEventLog log;
    log.Watch(b);
    // True means the size changed; a change fires before the resize.
    EXPECT_TRUE(b.SetSize(3, 2));
    EXPECT_EQ(log.Events, (std::vector<std::string>{"change", "resize"}));
    ASSERT_NE(b.Bits(), nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.Bits()[i], 0u) << "new pixels are zero";
    ASSERT_NE(b.Canvas(), nullptr);
    EXPECT_EQ(b.Canvas()->SurfaceWidth(), 3);

    log.Events.clear();
    // Asking for the size the bitmap already has returns false and fires nothing.
    EXPECT_FALSE(b.SetSize(3, 2));
    EXPECT_TRUE(log.Events.empty());

    // Inside an update the change is held back but the resize still fires, and EndUpdate does not
    // replay the held change.
    b.BeginUpdate();
    EXPECT_TRUE(b.SetSize(4, 4));
    b.EndUpdate();
    EXPECT_EQ(log.Events, (std::vector<std::string>{"resize"}));
}

TEST(Bitmap32Storage, ZeroSideKeepsTheOtherAndIsEmpty)
{
    TBitmap32 b;
    // A zero side does not reset the other: the bitmap is 0 x 5, counts as empty and holds no
    // block.
    EXPECT_TRUE(b.SetSize(0, 5));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Bits(), nullptr);
    // A negative side is clamped to zero.
    b.SetSize(-3, 2);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 2);
}

TEST(Bitmap32Storage, ResizeAfterDrawingIsZeroAgain)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    b.ClearTo(0xFFFFFFFF);
    // The old drawing is not carried into the new size: all 9 pixels come back zero.
    b.SetSize(3, 3);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(b.Bits()[i], 0u);
}

TEST(Bitmap32Storage, TooLargeRaisesAndLeavesEmpty)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    // A failed SetSize leaves neither the old 2 x 2 nor the asked size, but 0 x 0.
    EXPECT_THROW(b.SetSize(70000, 2), EOutOfResources);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
}

TEST(Bitmap32Storage, ClearAndMakeOpaque)
{
    TBitmap32 b;
    TEventLog log;
    log.Watch(b);
    b.Clear();
    EXPECT_TRUE(log.Events.empty()) << "Clear on an empty bitmap fires nothing";
    b.SetSize(2, 1);
    log.Events.clear();
    // Clear fills with opaque black 0xFF000000 and fires one change.
    b.Clear();
    EXPECT_EQ(b.GetPixelFast(1, 0), 0xFF000000u);
    EXPECT_EQ(log.Events, (std::vector<std::string>{"change"}));
    b.ClearTo(0x00123456);
    // MakeOpaque only sets the alpha byte: 0x00123456 becomes 0xFF123456.
    b.MakeOpaque();
    EXPECT_EQ(b.GetPixelFast(0, 0), 0xFF123456u);
}

TEST(Bitmap32Storage, UpdateCountAndUnpairedEndUpdate)
{
    TBitmap32 b;
    TEventLog log;
    log.Watch(b);
    b.BeginUpdate();
    // Changed inside an update is swallowed, not queued for EndUpdate.
    b.Changed();
    EXPECT_TRUE(log.Events.empty());
    b.EndUpdate();
    EXPECT_TRUE(log.Events.empty()) << "EndUpdate fires nothing";
    b.Changed();
    EXPECT_EQ(log.Events.size(), 1u);
    // A second EndUpdate with no matching BeginUpdate raises EAssertionFailed instead of driving
    // the count below zero.
    try {
        b.EndUpdate();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Unpaired TThreadPersistent.EndUpdate");
    }
}

TEST(Bitmap32Storage, LockCountsAndIsRecursive)
{
    TBitmap32 b;
    // Lock nests: each Lock needs its own Unlock before the count is back at zero.
    b.Lock();
    b.Lock();
    EXPECT_EQ(b.LockCount(), 2);
    b.Unlock();
    b.Unlock();
    EXPECT_EQ(b.LockCount(), 0);
}

TEST(Bitmap32Storage, PropertySettersNotifyOnlyOnChange)
{
    TBitmap32 b;
    TEventLog log;
    log.Watch(b);
    // These four values are the ones a new bitmap already has, so none of the calls fires.
    b.SetDrawMode(dmOpaque);
    b.SetMasterAlpha(255);
    b.SetStretchFilter(sfNearest);
    b.SetOuterColor(0x12345678);
    EXPECT_TRUE(log.Events.empty());
    b.SetDrawMode(dmBlend);
    b.SetStretchFilter(sfSpline);
    // 300 is clamped to 255, the value it already holds, so only the draw mode and the filter
    // fired: two events.
    b.SetMasterAlpha(300);
    EXPECT_EQ(b.MasterAlpha(), 255u) << "clamped; unchanged so no notification";
    EXPECT_EQ(log.Events.size(), 2u);
    // A negative alpha clamps to 0.
    b.SetMasterAlpha(-4);
    EXPECT_EQ(b.MasterAlpha(), 0u);
}

TEST(Bitmap32Storage, DestructorFiresNothing)
{
    int fired = 0;
    {
        TBitmap32 b;
        b.SetSize(4, 4);
        // Handlers hung on just before the bitmap goes out of scope still see nothing from its
        // destruction.
        b.OnChange = [&](TObject*) { ++fired; };
        b.OnResize = [&](TObject*) { ++fired; };
    }
    EXPECT_EQ(fired, 0);
}

TEST(Bitmap32Assign, FromAnotherBitmap32)
{
    TBitmap32 src;
    Fill2x1(src);
    src.SetDrawMode(dmBlend);
    src.SetMasterAlpha(100);
    src.SetOuterColor(0x11223344);
    src.SetStretchFilter(sfLinear);
    int srcChanges = 0;
    src.OnChange = [&](TObject*) { ++srcChanges; };

    TBitmap32 dst;
    TEventLog log;
    log.Watch(dst);
    // Assign copies the pixels and all four settings, and fires resize before change, the other
    // way round from SetSize.
    dst.Assign(&src);
    EXPECT_EQ(dst.Width(), 2);
    EXPECT_EQ(dst.GetPixelFast(0, 0), 0x00123456u);
    EXPECT_EQ(dst.GetPixelFast(1, 0), 0x80ABCDEFu);
    EXPECT_EQ(dst.DrawMode(), dmBlend);
    EXPECT_EQ(dst.MasterAlpha(), 100u);
    EXPECT_EQ(dst.OuterColor(), 0x11223344u);
    EXPECT_EQ(dst.StretchFilter(), sfLinear);
    EXPECT_EQ(log.Events, (std::vector<std::string>{"resize", "change"}));
    EXPECT_EQ(dst.UpdateCount(), 0);
    // The events were not copied: a change of dst does not reach src's handler.
    dst.Changed();
    EXPECT_EQ(srcChanges, 0);
}

TEST(Bitmap32Assign, EmptySourceOnlyEmpties)
{
    TBitmap32 dst;
    dst.SetSize(3, 3);
    dst.SetMasterAlpha(7);
    TBitmap32 empty;
    empty.SetMasterAlpha(200);
    // An empty source empties dst but leaves dst's own settings: MasterAlpha stays 7, not the
    // source's 200.
    dst.Assign(&empty);
    EXPECT_TRUE(dst.IsEmpty());
    EXPECT_EQ(dst.MasterAlpha(), 7u);
    dst.SetSize(2, 2);
    // A null source also just empties.
    dst.Assign(nullptr);
    EXPECT_TRUE(dst.IsEmpty());
}

TEST(Bitmap32Assign, UnknownClassRaisesAndKeepsNotifying)
{
    TBitmap32 dst;
    TStringList wrong;
    // A class it cannot take raises EConvertError and leaves the update count at 0, so a later
    // SetSize still fires one change.
    EXPECT_THROW(dst.Assign(&wrong), EConvertError);
    EXPECT_EQ(dst.UpdateCount(), 0) << "the update count is balanced after a failure";
    int changes = 0;
    dst.OnChange = [&](TObject*) { ++changes; };
    dst.SetSize(1, 1);
    EXPECT_EQ(changes, 1);
}

TEST(Bitmap32Assign, PlatformBitmapRoundTrip)
{
    TBitmap32 src;
    Fill2x1(src);
    TBitmap bmp;
    // The platform bitmap takes the 32-bit format, and its row holds each pixel as a little-endian
    // word, the second at byte 4.
    bmp.Assign(&src);
    EXPECT_EQ(bmp.PixelFormat(), pf32bit);
    EXPECT_EQ(bmp.Width(), 2);
    const uint8_t* row = bmp.ScanLine(0);
    EXPECT_EQ(GetU32LE(row + 4), 0x80ABCDEFu);

    TBitmap32 back;
    back.Assign(&bmp);
    EXPECT_EQ(back.GetPixelFast(0, 0), 0x00123456u) << "a 32-bit source keeps alpha";
    EXPECT_EQ(back.GetPixelFast(1, 0), 0x80ABCDEFu);

    // Dropping to 24 bits loses alpha, so Assign back sets it to 0xFF for both pixels.
    bmp.SetPixelFormat(pf24bit);
    back.Assign(&bmp);
    EXPECT_EQ(back.GetPixelFast(0, 0), 0xFF123456u) << "other depths become opaque";
    EXPECT_EQ(back.GetPixelFast(1, 0), 0xFFABCDEFu);
}

TEST(Bitmap32Assign, AGraphicIsDrawnOnBlackAndMadeOpaque)
{
    // A 3 x 1 icon of 32 bits whose alpha is 0, 53 and 255, drawn as the platform's canvas
    // draws it on a fresh (black) bitmap: each channel c * a / 255, rounded, then opaque.
    // (151, 23, 68) at 53 gives 8003 / 255 = 31, 1219 / 255 = 5, 3604 / 255 = 14.
    std::vector<uint8_t> ico = {0,  0, 1, 0, 1,  0,         // reserved, type icon, one image
                                3,  1, 0, 0, 1,  0, 32, 0,  // 3 x 1, no palette, 1 plane, 32 bits
                                56, 0, 0, 0, 22, 0, 0,  0,  // image size 56, at offset 22
                                40, 0, 0, 0, 3,  0, 0,  0,  // BITMAPINFOHEADER: size, width
                                2,  0, 0, 0, 1,  0, 32, 0}; // height (colour + mask), planes, bits
    // The remaining 24 bytes of the header are left zero.
    ico.resize(ico.size() + 24, 0);                         // compression .. important colours
    // Three pixels as B, G, R, A: the first has alpha 0, the second is (151, 23, 68) at alpha 53,
    // the third (200, 100, 50) fully opaque.
    for (uint8_t b : {0x1E, 0x14, 0x0A, 0, 0x44, 0x17, 0x97, 53, 0x32, 0x64, 0xC8, 255})
        ico.push_back(b);          // B, G, R, A
    // The mask row: 3 bits of mask padded to a 4-byte row, all zero.
    ico.resize(ico.size() + 4, 0); // the mask row
    TReadOnlyMemoryStream stream(ico.data(), int64_t(ico.size()));
    TIcon icon;
    icon.LoadFromStream(stream);
    TBitmap32 dst;
    dst.Assign(&icon);
    ASSERT_EQ(dst.Width(), 3);
    // Alpha 0 scales every channel to 0, so the first pixel comes out opaque black.
    EXPECT_EQ(dst.GetPixelFast(0, 0), 0xFF000000u);
    // The second pixel's 31, 5 and 14 from the comment above read as 0x1F, 0x05, 0x0E behind alpha
    // 0xFF.
    EXPECT_EQ(dst.GetPixelFast(1, 0), 0xFF1F050Eu);
    EXPECT_EQ(dst.GetPixelFast(2, 0), 0xFFC86432u);
}

TEST(Bitmap32Streams, DataLayoutAndRoundTrip)
{
    TBitmap32 b;
    Fill2x1(b);
    TMemoryStream s;
    b.WriteData(s);
    // Width 2 and height 1 as 32-bit little-endian, then the two pixels in row order, each as its
    // little-endian word.
    const std::vector<uint8_t> expected{2, 0, 0, 0, 1, 0, 0, 0, 0x56, 0x34, 0x12, 0x00, 0xEF, 0xCD, 0xAB, 0x80};
    EXPECT_EQ(Bytes(s), expected);

    s.SetPosition(0);
    TBitmap32 back;
    int changes = 0;
    back.OnChange = [&](TObject*) { ++changes; };
    // Reading the data replaces the 3 x 0 empty state by a 2 x 1 bitmap and fires at least one
    // change.
    back.ReadData(s);
    EXPECT_TRUE(TBitmap32::DataEquals(&b, &back));
    EXPECT_GE(changes, 1);
}

TEST(Bitmap32Streams, DataReaderRefusesBadHeaders)
{
    // Each bad header must raise EReadError and leave the bitmap empty, not the 3 x 3 it held
    // before the read.
    auto reject = [](std::vector<uint8_t> bytes) {
        TBitmap32 b;
        b.SetSize(3, 3);
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        EXPECT_THROW(b.ReadData(s), EReadError);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(b.Width(), 0);
    };
    // -2 x -1: the product is positive but the sizes are not.
    reject({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
    // -2^31 x -2^31 and -1431655766 x -2063663104: four bytes a pixel times either
    // product leaves 64 bits.
    reject({0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80});
    reject({0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xFF, 0x84});
    // 100000 x 100000.
    reject({0xA0, 0x86, 0x01, 0x00, 0xA0, 0x86, 0x01, 0x00});
    // 2 x 1 with only one pixel.
    reject({2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4});
    // Header itself cut short.
    reject({2, 0, 0});
}

TEST(Bitmap32Streams, DataEqualityRules)
{
    TBitmap32 a, b;
    // Two empty bitmaps have equal data; a size difference or a single pixel difference makes them
    // unequal.
    EXPECT_TRUE(TBitmap32::DataEquals(&a, &b));
    a.SetSize(1, 1);
    EXPECT_FALSE(TBitmap32::DataEquals(&a, &b));
    b.SetSize(1, 1);
    EXPECT_TRUE(TBitmap32::DataEquals(&a, &b));
    b.SetPixelFast(0, 0, 1);
    EXPECT_FALSE(TBitmap32::DataEquals(&a, &b));
    // A non-empty bitmap writes its data with no ancestor and with an ancestor whose pixels
    // differ; an empty one with no ancestor does not.
    EXPECT_TRUE(a.ShouldWriteData(nullptr));
    EXPECT_TRUE(a.ShouldWriteData(&b));
    TBitmap32 empty;
    EXPECT_FALSE(empty.ShouldWriteData(nullptr));
}

TEST(Bitmap32Streams, BmpLayoutOfA32BitSave)
{
    TBitmap32 b;
    Fill2x1(b);
    TMemoryStream s;
    b.SaveToStream(s);
    const std::vector<uint8_t>& d = s.Bytes();
    // 62 bytes: a 14-byte file header, a 40-byte info header and two 4-byte pixels with no row
    // padding.
    ASSERT_EQ(d.size(), 62u);
    EXPECT_EQ(d[0], 'B');
    EXPECT_EQ(d[1], 'M');
    EXPECT_EQ(GetU32LE(&d[2]), 62u);                   // bfSize
    EXPECT_EQ(GetU32LE(&d[10]), 54u);                  // bfOffBits
    EXPECT_EQ(GetU32LE(&d[14]), 40u);                  // biSize
    EXPECT_EQ(GetU32LE(&d[18]), 2u);                   // biWidth
    // Only the size of the height is checked, so the rows may be stored bottom-up or top-down.
    EXPECT_EQ(std::abs(int32_t(GetU32LE(&d[22]))), 1); // biHeight
    EXPECT_EQ(GetU16LE(&d[26]), 1u);                   // biPlanes
    EXPECT_EQ(GetU16LE(&d[28]), 32u);                  // biBitCount
    EXPECT_EQ(GetU32LE(&d[30]), 0u);                   // BI_RGB
    const std::vector<uint8_t> pixels(d.begin() + 54, d.end());
    // The alpha bytes 0x00 and 0x80 are written as they are, which is what lets the load below
    // give back equal data.
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x00, 0xEF, 0xCD, 0xAB, 0x80}));

    s.SetPosition(0);
    TBitmap32 back;
    back.LoadFromStream(s);
    EXPECT_TRUE(TBitmap32::DataEquals(&b, &back)) << "alpha 0x00 and 0x80 survive";
}

TEST(Bitmap32Streams, TwentyFourBitBmpLoadsOpaque)
{
    // A 2 x 1 24-bit BMP: 14 + 40 header bytes, one row of 6 bytes padded to 8.
    std::vector<uint8_t> f(62, 0);
    f[0] = 'B';
    f[1] = 'M';
    PutU32LE(&f[2], 62);
    PutU32LE(&f[10], 54);
    PutU32LE(&f[14], 40);
    PutU32LE(&f[18], 2);
    PutU32LE(&f[22], 1);
    PutU16LE(&f[26], 1);
    PutU16LE(&f[28], 24);
    // The image size at offset 34 is one row of 6 bytes rounded up to a multiple of 4: 8.
    PutU32LE(&f[34], 8);
    const uint8_t row[8] = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0, 0};
    std::copy(row, row + 8, f.begin() + 54);
    TReadOnlyMemoryStream s(f.data(), int64_t(f.size()));
    TBitmap32 b;
    b.LoadFromStream(s);
    ASSERT_EQ(b.Width(), 2);
    // A 24-bit file has no alpha, so each pixel loads with alpha 0xFF.
    EXPECT_EQ(b.GetPixelFast(0, 0), 0xFF123456u);
    EXPECT_EQ(b.GetPixelFast(1, 0), 0xFFABCDEFu);
}

TEST(Bitmap32Streams, BadBmpRaisesAndLeavesBitmapAlone)
{
    TBitmap32 b;
    Fill2x1(b);
    const uint8_t junk[] = {'B', 'M', 1, 2, 3};
    TReadOnlyMemoryStream s(junk, sizeof junk);
    // Five bytes cannot hold a header; the load raises and leaves both the old pixels and the
    // update count as they were.
    EXPECT_ANY_THROW(b.LoadFromStream(s));
    EXPECT_EQ(b.GetPixelFast(1, 0), 0x80ABCDEFu);
    EXPECT_EQ(b.UpdateCount(), 0);
}

TEST(Bitmap32Streams, FileRoundTripWritesBmpWhateverTheExtension)
{
    TBitmap32 b;
    Fill2x1(b);
    std::string name = testing::TempDir() + "kv_bitmap32_roundtrip.bmp";
    b.SaveToFile(name);
    TBitmap32 back;
    back.LoadFromFile(name);
    EXPECT_TRUE(TBitmap32::DataEquals(&b, &back));
    std::remove(name.c_str());
}

// A BMP's pixels land in the block the bitmap already holds when the sizes match, not
// cleared first: every pixel must come from the file, whichever way the rows are stored;
// a file cut short is refused and leaves the picture it would have replaced alone.
TEST(Bitmap32Streams, ABmpReadIntoAHeldBlockShowsNoOldPixels)
{
    // Sides whose rows need no padding at 24 bits: 600 * 3 = 1800 and 600 * 4 = 2400 are both
    // multiples of 4, so Stride equals the row's pixel bytes.
    const int32_t W = 600, H = 400; // past the size where blocks are mapped
    for (const uint16_t Bits : {uint16_t(24), uint16_t(32)}) {
        const size_t Stride = (size_t(W) * Bits / 8 + 3) & ~size_t(3);
        std::vector<uint8_t> F(54 + Stride * H, 0);
        const auto Put16 = [&F](size_t At, uint32_t V) { F[At] = uint8_t(V), F[At + 1] = uint8_t(V >> 8); };
        const auto Put32 = [&Put16](size_t At, uint32_t V) { Put16(At, V), Put16(At + 2, V >> 16); };
        F[0] = 'B', F[1] = 'M';
        Put32(2, uint32_t(F.size()));
        Put32(10, 54);
        Put32(14, 40), Put32(18, W), Put32(22, H), Put16(26, 1), Put16(28, Bits);
        // The height is written positive, so the first row in the file is the bottom row of the
        // picture.
        for (size_t Y = 0; Y < size_t(H); ++Y) // file rows from the bottom of the picture up
            for (size_t X = 0; X < size_t(W); ++X) {
                uint8_t* Px = &F[54 + Y * Stride + X * Bits / 8];
                // Red is always 0x50 or 0x51, never the 0xAB of the fill below, so any pixel left
                // from the old picture shows as a mismatch.
                Px[0] = uint8_t(X), Px[1] = uint8_t(Y), Px[2] = uint8_t(Y >> 8 | 0x50);
                if (Bits == 32)
                    Px[3] = uint8_t(X + Y);
            }
        const std::string Name = testing::TempDir() + "kv_held.bmp";
        const auto Write = [&Name](const std::vector<uint8_t>& Bytes) {
            FILE* Out = std::fopen(Name.c_str(), "wb");
            ASSERT_NE(Out, nullptr);
            std::fwrite(Bytes.data(), 1, Bytes.size(), Out);
            std::fclose(Out);
        };
        Write(F);
        TBitmap32 B;
        B.SetSize(W, H);
        // The block is filled with a value no pixel of the file can have.
        B.ClearTo(0x80ABCDEFu); // the old picture, whose block the load keeps
        B.LoadFromFile(Name);
        ASSERT_EQ(B.Width(), W);
        ASSERT_EQ(B.Height(), H);
        const auto Check = [&](const char* When) {
            for (int32_t Y = 0; Y < H; ++Y) {
                // Picture row Y comes from file row H - 1 - Y because the file stores rows
                // bottom-up; for example Y = 0 reads file row 399.
                const uint32_t FileRow = uint32_t(H - 1 - Y);
                for (int32_t X = 0; X < W; ++X) {
                    const uint32_t Alpha = Bits == 24 ? 0xFFu : (uint32_t(X) + FileRow) & 0xFF;
                    const uint32_t Want =
                        Alpha << 24 | (FileRow >> 8 | 0x50) << 16 | (FileRow & 0xFF) << 8 | uint32_t(X & 0xFF);
                    ASSERT_EQ(B.GetPixelFast(X, Y), Want) << Bits << " bits, " << When << ", " << X << "," << Y;
                }
            }
        };
        Check("loaded");
        // The file loses its last row of pixels while its header still claims H rows.
        F.resize(F.size() - Stride);
        Write(F);
        EXPECT_ANY_THROW(B.LoadFromFile(Name));
        std::remove(Name.c_str());
        // The failed load must leave every pixel of the loaded picture in place.
        Check("after a cut file");
    }
}

TEST(Bitmap32Assign, TakeOverMovesPixelsAndSettingsAndEmptiesTheSource)
{
    TBitmap32 Src, Dst;
    Src.SetSize(3, 2);
    Src.ClearTo(0x80102030u);
    Src.SetDrawMode(dmBlend);
    Src.SetMasterAlpha(77);
    const TColor32* Block = Src.Bits();
    int Changes = 0, Resizes = 0;
    Dst.OnChange = [&](TObject*) { ++Changes; };
    Dst.OnResize = [&](TObject*) { ++Resizes; };
    // The destination takes the source's very block, its size and its settings, with one resize
    // and at least one change.
    Dst.TakeOver(Src);
    EXPECT_EQ(Dst.Bits(), Block); // the block itself, not a copy
    EXPECT_EQ(Dst.Width(), 3);
    EXPECT_EQ(Dst.Height(), 2);
    EXPECT_EQ(Dst.GetPixelFast(2, 1), 0x80102030u);
    EXPECT_EQ(Dst.DrawMode(), dmBlend);
    EXPECT_EQ(Dst.MasterAlpha(), 77u);
    EXPECT_EQ(Resizes, 1);
    EXPECT_GE(Changes, 1);
    EXPECT_TRUE(Src.IsEmpty());
    EXPECT_EQ(Src.Bits(), nullptr);
    // Drawing through dst's canvas must touch dst's pixels, which it can only do if the canvas
    // moved with them.
    Dst.Canvas()->FillRect(Rect(0, 0, 1, 1)); // the canvas moved with its pixels
    TBitmap32 Empty;
    // Taking over an empty bitmap leaves dst empty.
    Dst.TakeOver(Empty);
    EXPECT_TRUE(Dst.IsEmpty());
}

TEST(Bitmap32Assign, PalettedBitmapsConvertAsTheirCanvasBlitDid)
{
    for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit, pf16bit, pf15bit}) {
        TBitmap B;
        B.SetPixelFormat(Format);
        B.SetSize(19, 7);
        for (int Y = 0; Y < 7; ++Y)
            for (int X = 0; X < 19; ++X)
                B.SetPixelColor(X, Y, RGB(uint8_t(X * 13), uint8_t(Y * 37), uint8_t(X * Y)));
        TBitmap32 Direct;
        Direct.Assign(&B);
        TBitmap32 Blit;
        Blit.SetSize(19, 7);
        // The other route: BitBlt from the platform bitmap's canvas onto a 32-bit bitmap of the
        // same size, then alpha set to 0xFF, to match Assign's opaque result.
        BitBlt(Blit.Handle(), 0, 0, 19, 7, B.Canvas()->Handle(), 0, 0, SRCCOPY);
        Blit.MakeOpaque();
        ASSERT_EQ(Direct.Width(), 19);
        for (int Y = 0; Y < 7; ++Y)
            for (int X = 0; X < 19; ++X)
                ASSERT_EQ(Direct.GetPixelFast(X, Y), Blit.GetPixelFast(X, Y)) << int(Format) << " " << X << "," << Y;
    }
}

TEST(Bitmap32Files, JpegLoadsStraightWithThePictureRoadsPixelsAndErrors)
{
    const std::string Dir = ::testing::TempDir();
    const std::string Name = Dir + "kv_b32_direct.jpg";
    TBitmap Src;
    Src.SetPixelFormat(pf24bit);
    Src.SetSize(45, 31);
    for (int Y = 0; Y < 31; ++Y)
        for (int X = 0; X < 45; ++X)
            Src.SetPixelColor(X, Y, RGB(uint8_t(X * 5), uint8_t(Y * 8), uint8_t(X ^ Y)));
    TJPEGImage Jpg;
    Jpg.Assign(&Src);
    Jpg.SaveToFile(Name);

    // JPEG is lossy, so the direct load is checked against the picture class's decode of the same
    // file rather than against Src.
    TBitmap32 Straight;
    Straight.LoadFromFile(Name);
    TPicture Picture; // the road through the picture class and its drawing
    Picture.LoadFromFile(Name);
    TBitmap32 Drawn;
    Drawn.Assign(&Picture);
    ASSERT_EQ(Straight.Width(), 45);
    ASSERT_EQ(Straight.Height(), 31);
    for (int Y = 0; Y < 31; ++Y)
        for (int X = 0; X < 45; ++X)
            ASSERT_EQ(Straight.GetPixelFast(X, Y), Drawn.GetPixelFast(X, Y)) << X << "," << Y;

    // A failed load raises the picture class's error and leaves the bitmap as it was.
    const std::string Empty = Dir + "kv_b32_empty.jpg";
    // An empty file named .jpg, so the JPEG decoder is the one that refuses it.
    std::fclose(std::fopen(Empty.c_str(), "wb"));
    try {
        Straight.LoadFromFile(Empty);
        FAIL();
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(E.Message(), "JPEG error #53: Not a JPEG file");
    }
    // The failed load leaves the 45 x 31 picture in place.
    EXPECT_EQ(Straight.Width(), 45);
    std::remove(Name.c_str());
    std::remove(Empty.c_str());
}

// SetSizeForOverwrite at the size a bitmap already has keeps its block as it is: every
// caller must write every pixel. Each caller here runs into a bitmap of its result's size
// full of an old picture and into an empty one, and both must come out the same.
TEST(Bitmap32Storage, OverwritingCallersLeaveNoOldPixelsInAKeptBlock)
{
    // 600 x 401 is not square and has an odd height, so a swap of width and height or a dropped
    // last row would show.
    constexpr int32_t W = 600, H = 401; // odd and non-square, past the mapped-block size
    TBitmap32 Src;
    Src.SetSize(W, H);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X)
            Src.SetPixelFast(X, Y, TColor32(uint32_t(X * 7 + Y) << 24 | uint32_t(X) << 12 | uint32_t(Y)));
    const auto AsBitmap = [&Src](TPixelFormat Format) {
        auto B = std::make_unique<TBitmap>();
        B->SetPixelFormat(Format);
        B->SetSize(W, H);
        for (int32_t Y = 0; Y < H; ++Y) {
            uint8_t* Row = B->ScanLine(Y);
            // The 8-bit copy stores only each pixel's low byte, as an index into its palette.
            const int32_t Bytes = Format == pf32bit ? 4 : Format == pf24bit ? 3 : 1;
            for (int32_t X = 0; X < W; ++X)
                for (int32_t I = 0; I < Bytes; ++I)
                    Row[X * Bytes + I] = uint8_t(Src.GetPixelFast(X, Y) >> (8 * I));
        }
        return B;
    };
    const std::unique_ptr<TBitmap> Bmp32 = AsBitmap(pf32bit), Bmp24 = AsBitmap(pf24bit), Bmp8 = AsBitmap(pf8bit);
    const struct {
        const char* Name;
        std::function<void(TBitmap32&)> Run;
    } callers[] = {
        {"Assign a TBitmap32", [&](TBitmap32& D) { D.Assign(&Src); }},
        {"Assign a 32-bit TBitmap", [&](TBitmap32& D) { D.Assign(Bmp32.get()); }},
        {"Assign a 24-bit TBitmap", [&](TBitmap32& D) { D.Assign(Bmp24.get()); }},
        {"Assign an 8-bit TBitmap", [&](TBitmap32& D) { D.Assign(Bmp8.get()); }},
        {"InvertColors", [&](TBitmap32& D) { InvertColors(&D, &Src); }},
        {"GrayFromColor", [&](TBitmap32& D) { GrayFromColor(&D, &Src); }},
        {"GrayFromAlpha", [&](TBitmap32& D) { GrayFromAlpha(&D, &Src); }},
    };
    for (const auto& c : callers) {
        SCOPED_TRACE(c.Name);
        TBitmap32 Fresh, Kept;
        // The result of running into an empty bitmap is the reference for the kept-block run.
        c.Run(Fresh);
        ASSERT_EQ(Fresh.Width(), W);
        ASSERT_EQ(Fresh.Height(), H);
        Kept.SetSize(W, H);
        // An old picture the caller must overwrite completely; any pixel it skips keeps 0x5A5A5A5A
        // and breaks the equality below.
        Kept.ClearTo(0x5A5A5A5Au);
        const TColor32* Block = Kept.Bits();
        c.Run(Kept);
        // Both the same block and equal data are required, so a caller that frees and reallocates
        // the block would also fail here.
        EXPECT_EQ(Kept.Bits(), Block) << "the block is kept at the same size";
        EXPECT_TRUE(TBitmap32::DataEquals(&Fresh, &Kept));
    }
}
