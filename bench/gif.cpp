// GIF codec speed against giflib called directly, one thread each side, on photo-like
// 8-bit pictures (256 grey entries) at 2000 x 1500, 4000 x 3000 and 6000 x 4000. Prints
// theirs / ours (giflib's median time divided by ours: above 1.0 we are faster) with both
// times and the threads of each side.
//
// Like with like (see bench/BenchReporter.h): every line comes in two states, "first"
// (both sides write into fresh pages: ours with the heap trimmed, giflib into a block
// mapped for that run alone) and "repeated" (the same again, ours into fresh pages as
// the program runs it, giflib into memory held from the previous run).
//   decode                the file giflib wrote, never one of ours. Ours: the whole-picture
//                         load through TGIFImage from a memory stream, "first" a new picture
//                         object, "repeated" the object of the previous load, whose bitmap
//                         block the reload takes again. giflib: DGifOpen and the record walk
//                         with DGifGetLine into one block, rows bottom-up as our bitmap keeps
//                         them.
//   whole-picture encode  ours: the 8-bit bitmap assigned to a TGIFImage and saved into a
//                         memory stream; giflib: EGifPutLine of the same indices, the whole
//                         file into a block large enough for the worst case. Goal 1.0.
//   LZW decode / encode   the coder alone: ours DecodeLZW of the same file's image data into
//                         a block handed out as giflib's is, and EncodeLZW of the bitmap's
//                         rows into a memory stream, against the same giflib lines as above,
//                         whose file framing costs next to nothing.
// Apart from these, the editor's GIF "Auto" save of a 12-megapixel 24-bit photo (histogram
// reduction, then LZW) is timed alone, into the blocks the save before gave back.
#include "bench/BenchReporter.h"
#include "bench/GifBenchCommon.h"
#include "formats/KvGIF.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef KV_HAVE_GIFLIB
#include <gif_lib.h>
#endif

using namespace kv;
using namespace kvbench;

namespace {

struct TSize {
    int32_t W, H;
};
constexpr TSize Sizes[] = {{2000, 1500}, {4000, 3000}, {6000, 4000}};
constexpr TMemoryState States[] = {TMemoryState::First, TMemoryState::Repeated};

std::string SizeName(TSize S) { return std::to_string(S.W) + "x" + std::to_string(S.H); }

// The picture as our bitmap holds it: 8 bits, the grey table, rows bottom-up.
void FillBitmap(TBitmap& Bmp, const std::vector<uint8_t>& Indices, TSize S)
{
    Bmp.SetPixelFormat(pf8bit);
    std::vector<TPaletteEntry> pal(256);
    for (int i = 0; i < 256; ++i)
        pal[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    Bmp.SetPaletteEntries(pal);
    Bmp.SetSize(S.W, S.H);
    for (int32_t y = 0; y < S.H; ++y)
        std::memcpy(Bmp.ScanLine(y), Indices.data() + size_t(y) * size_t(S.W), size_t(S.W));
}

// What a picture save costs: the bitmap into a GIF picture, then the stream written.
// Argument 0: into fresh memory (every held block given back first, as a first save of
// a new size); 1: into the blocks the previous save gave back.
void TimeSavePicture(benchmark::State& state, TBitmap& bmp)
{
    TimeOurs(state, state.range(0) == 0 ? TMemoryState::First : TMemoryState::Repeated, [&] {
        TGIFImage gif;
        gif.Assign(&bmp);
        TMemoryStream s;
        gif.SaveToStream(s);
        benchmark::DoNotOptimize(s.Memory());
    });
}

// The editor's GIF "Auto" save of a 24-bit photo: reduction method 0, then LZW.
void BM_KvAutoSave24(benchmark::State& state)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(W, H);
    std::mt19937 rng(9);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int32_t x = 0; x < W; ++x) {
            const int n = int(rng() % 7) - 3;
            row[3 * x] = uint8_t(std::clamp(x * 255 / W + n, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(y * 255 / H + n, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp((x + y) * 255 / (W + H) + ((x / 500) % 2) * 60 + n, 0, 255));
        }
    }
    TimeSavePicture(state, bmp);
}

#ifdef KV_HAVE_GIFLIB

// giflib's output into a block of a memory state, as ours goes into a memory stream.
struct TBlockWriter {
    uint8_t* Data;
    size_t Size, Pos;
};

int WriteToBlock(GifFileType* gif, const GifByteType* buf, int len)
{
    auto* w = static_cast<TBlockWriter*>(gif->UserData);
    if (size_t(len) > w->Size - w->Pos)
        return 0;
    std::memcpy(w->Data + w->Pos, buf, size_t(len));
    w->Pos += size_t(len);
    return len;
}

// giflib writes the top-down Indices with the grey table; Row is its scratch line, as
// EGifPutLine masks the pixels it is given in place. False when giflib gave up.
bool GiflibEncode(GifFileType* Gif, const std::vector<uint8_t>& Indices, TSize S, std::vector<GifPixelType>& Row)
{
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = GifColorType{GifByteType(i), GifByteType(i), GifByteType(i)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    bool ok = EGifPutScreenDesc(Gif, S.W, S.H, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(Gif, 0, 0, S.W, S.H, false, nullptr) == GIF_OK;
    for (int32_t y = 0; ok && y < S.H; ++y) {
        std::memcpy(Row.data(), Indices.data() + size_t(y) * size_t(S.W), size_t(S.W));
        ok = EGifPutLine(Gif, Row.data(), S.W) == GIF_OK;
    }
    int error = 0;
    const bool closed = EGifCloseFile(Gif, &error) == GIF_OK;
    GifFreeMapObject(map);
    return ok && closed;
}

std::vector<uint8_t> GiflibFile(const std::vector<uint8_t>& Indices, TSize S)
{
    std::vector<uint8_t> out;
    std::vector<GifPixelType> row(size_t(S.W));
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToMemory, &error);
    if (!gif || !GiflibEncode(gif, Indices, S, row))
        return {};
    return out;
}

// Where the image data of a one-picture file starts (the minimum code size byte), past
// the screen, its table, any extensions and the image descriptor; 0 when not found.
size_t ImageDataOffset(const std::vector<uint8_t>& File)
{
    if (File.size() < 13)
        return 0;
    size_t pos = 13;
    if (File[10] & 0x80)
        pos += 3 * (size_t(2) << (File[10] & 7));
    while (pos < File.size() && File[pos] == 0x21) {
        pos += 2;
        while (pos < File.size() && File[pos] != 0)
            pos += 1 + size_t(File[pos]);
        ++pos;
    }
    if (pos + 10 > File.size() || File[pos] != 0x2C)
        return 0;
    const uint8_t packed = File[pos + 9];
    pos += 10;
    if (packed & 0x80)
        pos += 3 * (size_t(2) << (packed & 7));
    return pos < File.size() ? pos : 0;
}

// giflib reads the whole file and hands the picture's rows into Pixels, bottom-up with
// Stride bytes a row as our bitmap keeps them, its own record walk as DGifSlurp does it
// but without the raster DGifSlurp would malloc; false when it refuses the file or the
// file holds something else than one S-sized picture.
bool GiflibDecodeInto(const std::vector<uint8_t>& File, TSize S, int64_t Stride, uint8_t* Pixels)
{
    MemoryReader r{File.data(), File.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, ReadFromMemory, &error);
    if (!gif)
        return false;
    bool ok = true, pictureSeen = false;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (ok && type != TERMINATE_RECORD_TYPE) {
        ok = DGifGetRecordType(gif, &type) == GIF_OK;
        if (!ok)
            break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            ok = !pictureSeen && DGifGetImageDesc(gif) == GIF_OK && gif->Image.Width == S.W &&
                 gif->Image.Height == S.H && !gif->Image.Interlace;
            for (int32_t y = 0; ok && y < S.H; ++y)
                ok = DGifGetLine(gif, Pixels + int64_t(S.H - 1 - y) * Stride, S.W) == GIF_OK;
            pictureSeen = true;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            ok = DGifGetExtension(gif, &code, &block) == GIF_OK;
            while (ok && block)
                ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
        } else if (type != TERMINATE_RECORD_TYPE) {
            ok = false;
        }
    }
    DGifCloseFile(gif, &error);
    return ok && pictureSeen;
}

// One size's inputs, made before any timing.
struct TPicture {
    TSize Size;
    int64_t Stride;
    std::vector<uint8_t> Indices; // top-down, as giflib takes them
    TBitmap Bitmap;               // the same, as ours saves it
    std::vector<uint8_t> File;    // as giflib wrote it: what both sides decode
    size_t DataOffset = 0;
    size_t OurFileSize = 0;
    explicit TPicture(TSize S)
        : Size(S), Stride(GIFRowSize(8, S.W)), Indices(PhotoIndices(S.W, S.H)), File(GiflibFile(Indices, S)),
          DataOffset(ImageDataOffset(File))
    {
        FillBitmap(Bitmap, Indices, S);
    }
    size_t PixelBytes() const { return size_t(Stride) * size_t(Size.H); }
    // Room for the most LZW can write (twelve bits a pixel, a length byte every 255) and
    // the header: giflib's codes need not pack as tightly as ours.
    size_t EncodeBound() const { return size_t(Size.W) * size_t(Size.H) * 3 / 2 * 256 / 255 + (64 << 10); }
};

TPicture& Picture(int Index)
{
    static std::unique_ptr<TPicture> pictures[std::size(Sizes)];
    if (!pictures[Index])
        pictures[Index] = std::make_unique<TPicture>(Sizes[Index]);
    return *pictures[Index];
}

void OurLoad(const TPicture& Pic, TGIFImage& Gif)
{
    TReadOnlyMemoryStream s(Pic.File.data(), int64_t(Pic.File.size()));
    Gif.LoadFromStream(s);
}

bool SameRows(const TBitmap& Bmp, const TPicture& Pic)
{
    if (Bmp.Width() != Pic.Size.W || Bmp.Height() != Pic.Size.H || Bmp.PixelFormat() != pf8bit)
        return false;
    for (int32_t y = 0; y < Pic.Size.H; ++y)
        if (std::memcmp(Bmp.ScanLine(y), Pic.Indices.data() + size_t(y) * size_t(Pic.Size.W), size_t(Pic.Size.W)))
            return false;
    return true;
}

// Before anything is timed, every side must give back the picture giflib was given, or
// the lines would compare different work; a failure ends the program.
void CheckInputs(int Index)
{
    TPicture& pic = Picture(Index);
    const std::string name = SizeName(pic.Size);
    auto fail = [&](const char* What) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), What);
        std::exit(1);
    };
    if (pic.File.empty() || pic.DataOffset == 0)
        fail("giflib did not write the picture");

    auto gif = std::make_unique<TGIFImage>();
    OurLoad(pic, *gif);
    if (gif->Count() != 1 || !SameRows(*gif->Frames(0)->Bitmap(), pic))
        fail("our load differs from the picture giflib wrote");
    // The repeated decode line rests on this: a reload frees the old frame before the new
    // bitmap is made, so the new one takes the block the old one gave back.
    const uint8_t* firstBlock = gif->Frames(0)->StoredBitmap()->Bits();
    OurLoad(pic, *gif);
    if (gif->Frames(0)->StoredBitmap()->Bits() != firstBlock)
        std::fprintf(stderr, "%s: a reload did not take the previous bitmap block again\n", name.c_str());

    std::vector<uint8_t> theirs(pic.PixelBytes()), lzw(pic.PixelBytes());
    if (!GiflibDecodeInto(pic.File, pic.Size, pic.Stride, theirs.data()))
        fail("giflib refused its own file");
    if (std::memcmp(theirs.data(), gif->Frames(0)->StoredBitmap()->Bits(), theirs.size()))
        fail("giflib's rows differ from ours");
    bool truncated = false;
    DecodeLZW(pic.File.data() + pic.DataOffset, int64_t(pic.File.size() - pic.DataOffset),
              TGIFBitmapInfo{pic.Size.W, pic.Size.H, 8}, false, nullptr, nullptr, truncated, lzw.data(), 8, false);
    if (truncated || lzw != theirs)
        fail("our LZW decode differs from giflib's");

    TGIFImage saved;
    saved.Assign(&pic.Bitmap);
    TMemoryStream s;
    saved.SaveToStream(s);
    pic.OurFileSize = size_t(s.Size());
}

std::string RunName(const char* Job, const char* Side, int Size, TMemoryState Mem)
{
    return std::string(Job) + "/" + Side + "/" + SizeName(Sizes[Size]) + "/" + StateName(Mem);
}

void DecodeOurs(benchmark::State& st, int Size, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    std::unique_ptr<TGIFImage> gif = std::make_unique<TGIFImage>();
    OurLoad(pic, *gif); // the held picture of the repeated runs
    for (auto _ : st) {
        st.PauseTiming();
        TGIFImage& target = NextOurs(gif, Mem);
        st.ResumeTiming();
        OurLoad(pic, target);
        benchmark::DoNotOptimize(target.Frames(0)->StoredBitmap()->Bits());
    }
}

void DecodeGiflib(benchmark::State& st, int Size, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    TReferenceTarget target(pic.PixelBytes(), Mem);
    for (auto _ : st) {
        st.PauseTiming();
        uint8_t* pixels = target.Next();
        st.ResumeTiming();
        if (!GiflibDecodeInto(pic.File, pic.Size, pic.Stride, pixels)) {
            st.SkipWithError("giflib refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels);
    }
}

// The coder alone into a block handed out exactly as giflib's is.
void DecodeLZWOurs(benchmark::State& st, int Size, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    TReferenceTarget target(pic.PixelBytes(), Mem);
    const uint8_t* data = pic.File.data() + pic.DataOffset;
    const int64_t bytes = int64_t(pic.File.size() - pic.DataOffset);
    for (auto _ : st) {
        st.PauseTiming();
        uint8_t* pixels = target.Next();
        st.ResumeTiming();
        bool truncated = false;
        DecodeLZW(data, bytes, TGIFBitmapInfo{pic.Size.W, pic.Size.H, 8}, false, nullptr, nullptr, truncated, pixels, 8,
                  true);
        benchmark::DoNotOptimize(pixels);
    }
}

void EncodeLZWOurs(benchmark::State& st, int Size, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    const TGIFBitmapInfo info{pic.Size.W, pic.Size.H, 8};
    TimeOurs(st, Mem, [&] {
        TMemoryStream s;
        EncodeLZW(s, info, false, nullptr, nullptr, pic.Bitmap.Bits());
        benchmark::DoNotOptimize(s.Memory());
    });
}

void SaveOurs(benchmark::State& st, int Size) { TimeSavePicture(st, Picture(Size).Bitmap); }

void EncodeGiflib(benchmark::State& st, int Size, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    std::vector<GifPixelType> row(size_t(pic.Size.W));
    const size_t bytes = pic.EncodeBound();
    TReferenceTarget target(bytes, Mem);
    for (auto _ : st) {
        st.PauseTiming();
        TBlockWriter out{target.Next(), bytes, 0};
        st.ResumeTiming();
        int error = 0;
        GifFileType* gif = EGifOpen(&out, WriteToBlock, &error);
        if (!gif || !GiflibEncode(gif, pic.Indices, pic.Size, row)) {
            st.SkipWithError("giflib could not write the picture");
            break;
        }
        benchmark::DoNotOptimize(out.Data);
    }
}

void Register()
{
    for (int size = 0; size < int(std::size(Sizes)); ++size)
        for (TMemoryState mem : States) {
            const int64_t arg = mem == TMemoryState::First ? 0 : 1;
            benchmark::RegisterBenchmark(RunName("Decode", "ours", size, mem).c_str(), [=](benchmark::State& st) {
                DecodeOurs(st, size, mem);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RunName("Decode", "giflib", size, mem).c_str(), [=](benchmark::State& st) {
                DecodeGiflib(st, size, mem);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RunName("DecodeLZW", "ours", size, mem).c_str(), [=](benchmark::State& st) {
                DecodeLZWOurs(st, size, mem);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RunName("Save", "ours", size, mem).c_str(),
                                         [=](benchmark::State& st) { SaveOurs(st, size); })
                ->Arg(arg)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RunName("EncodeLZW", "ours", size, mem).c_str(), [=](benchmark::State& st) {
                EncodeLZWOurs(st, size, mem);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RunName("Encode", "giflib", size, mem).c_str(), [=](benchmark::State& st) {
                EncodeGiflib(st, size, mem);
            })->Unit(benchmark::kMillisecond);
        }
}

#endif

} // namespace

BENCHMARK(BM_KvAutoSave24)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
#ifdef KV_HAVE_GIFLIB
    for (int size = 0; size < int(std::size(Sizes)); ++size)
        CheckInputs(size);
    Register();
#endif
    return RunBenchmarks(
        argc, argv,
        [](const TRatioReporter& reporter) {
#ifdef KV_HAVE_GIFLIB
            auto line = [&](const std::string& Line, const char* Ours, const char* Theirs, int Size, TMemoryState Mem,
                            double Required) {
                PrintComparison(Line + " " + SizeName(Sizes[Size]) + " " + StateName(Mem),
                                reporter.MedianOf(RunName(Ours, "ours", Size, Mem)),
                                reporter.MedianOf(RunName(Theirs, "giflib", Size, Mem)), 1, 1, Required);
            };
            for (int size = 0; size < int(std::size(Sizes)); ++size) {
                for (TMemoryState mem : States)
                    line("decode", "Decode", "Decode", size, mem, 0);
                for (TMemoryState mem : States)
                    line("whole-picture encode", "Save", "Encode", size, mem, 1.0);
                std::printf("  %s file sizes: ours %zu bytes, giflib's %zu\n", SizeName(Sizes[size]).c_str(),
                            Picture(size).OurFileSize, Picture(size).File.size());
            }
            std::printf("the LZW coder alone:\n");
            for (int size = 0; size < int(std::size(Sizes)); ++size)
                for (TMemoryState mem : States) {
                    line("LZW decode", "DecodeLZW", "Decode", size, mem, 0);
                    line("LZW encode", "EncodeLZW", "Encode", size, mem, 0);
                }
#else
            std::printf("giflib not found: no ratios\n");
#endif
            const double autoSave = reporter.MedianOf("BM_KvAutoSave24");
            if (autoSave > 0)
                std::printf("Auto save of a 12-megapixel 24-bit photo: %.0f ms\n", autoSave);
        },
        9, 0.2);
}
