// The imaging library's PNG, BMP and TGA filters on a 4000 x 3000 24-bit picture.
//
// PNG, like with like (see bench/BenchReporter.h): loads of three files of the same
// picture, written by libpng with its defaults (adaptive row filters, zlib's default
// level), by ImageMagick (when its MagickWand library was found; made at start-up) and
// by our own writer, each beside libpng called directly (B, G, R rows, its CRC and
// Adler-32 checks on as it ships). Each load has a "first" line (both sides into
// fresh pages) and a "repeated" line (both into the pixels of the previous load), and
// ours runs twice: held to one processor (every thread it starts shares that one) beside
// libpng held to one processor too, and free to use every core beside libpng unheld.
// Saves run beside libpng with the same settings (zlib level 5, no row filter), both
// into an empty memory stream, again on one processor each and unheld.
//
// Two files no usual writer makes are read beside libpng on one processor each: an
// 8192 x 8192 picture of RGB zeros deflated as one zlib stream with a sync flush after
// every 1024 or 4096 bytes of rows and one IDAT a flush (196,617 and 49,155 IDATs, each
// ending in 00 00 FF FF; scripts/make-flushed-zeros-png.py --flush-every makes the same).
//
// BMP and TGA loads run beside a memcpy of their pixel bytes into memory already held,
// which no load can beat. Prints theirs / ours from the medians (1.0 is as fast, above 1
// is faster).
#include "imaging/BmpFilter.h"
#include "imaging/PngFilter.h"
#include "imaging/TgaFilter.h"

#include "bench/BenchReporter.h"
#include "bench/MagickInputs.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kv;

using kvbench::DropHeldMemory;
using kvbench::TMemoryState;
using kvbench::TOneCore;
using kvbench::TReferenceBlock;

namespace {

constexpr int W = 4000, H = 3000;
constexpr int PngLevel = 5;

// A photo-like picture: smooth gradients with a little noise.
void MakePicture(TBitmap& b)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(W, H);
    std::mt19937 rng(1);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < W; ++x, p += 3) {
            const int n = int(rng() % 5);
            p[0] = uint8_t((x / 16 + y / 24 + n) & 255);
            p[1] = uint8_t(((x + y) / 20 + n) & 255);
            p[2] = uint8_t((128 + (x - y) / 30 + n) & 255);
        }
    }
}

std::vector<uint8_t> LibpngEncode(const TBitmap& b, bool Defaults);
std::vector<uint8_t> MagickPng(const TBitmap& b);

constexpr int FlushedSide = 8192;
constexpr size_t FlushEvery[] = {1024, 4096};

void AppendChunk(std::vector<uint8_t>& File, const char* Type, const uint8_t* Data, size_t Count)
{
    uint8_t head[8];
    PutU32BE(head, uint32_t(Count));
    std::memcpy(head + 4, Type, 4);
    File.insert(File.end(), head, head + 8);
    File.insert(File.end(), Data, Data + Count);
    uLong crc = crc32(0, head + 4, 4);
    if (Count > 0)
        crc = crc32(crc, Data, uInt(Count));
    PutU32BE(head, uint32_t(crc));
    File.insert(File.end(), head, head + 4);
}

std::vector<uint8_t> FlushedZerosPng(size_t Every)
{
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {};
    PutU32BE(ihdr, FlushedSide);
    PutU32BE(ihdr + 4, FlushedSide);
    ihdr[8] = 8;
    ihdr[9] = 2;
    AppendChunk(f, "IHDR", ihdr, 13);
    const size_t rows = size_t(FlushedSide) * (1 + size_t(FlushedSide) * 3);
    const std::vector<uint8_t> zeros(Every, 0);
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<uint8_t> out(deflateBound(&z, uLong(Every)) + 64);
    for (size_t at = 0; at <= rows; at += Every) {
        const bool last = at + Every > rows;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(std::min(Every, rows - at));
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        AppendChunk(f, "IDAT", out.data(), out.size() - z.avail_out);
    }
    deflateEnd(&z);
    AppendChunk(f, "IEND", nullptr, 0);
    return f;
}

struct TFixture {
    TBitmap Picture;
    std::vector<uint8_t> Flushed[2];
    std::vector<uint8_t> Png, Bmp, Tga;
    std::vector<uint8_t> LibpngPng, MagickPng;
    TFixture()
    {
        MakePicture(Picture);
        LibpngPng = LibpngEncode(Picture, true);
        MagickPng = ::MagickPng(Picture);
        TIOParamsVals p(nullptr);
        p.PngCompression = PngLevel;
        p.TgaCompressed = 0;
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        TMemoryStream png, bmp, tga;
        WritePngStream(png, Picture, p, progress, nullptr);
        SaveBmpToStream(bmp, Picture, p, progress);
        WriteTgaStream(tga, Picture, p, progress);
        Png = png.Bytes();
        Bmp = bmp.Bytes();
        Tga = tga.Bytes();
        for (int i = 0; i < 2; ++i)
            Flushed[i] = FlushedZerosPng(FlushEvery[i]);
    }
};

TFixture& F()
{
    static TFixture f;
    return f;
}

struct TPngSource {
    const std::vector<uint8_t>* Data;
    size_t Pos;
};

void LibpngRead(png_structp p, png_bytep d, size_t n)
{
    auto* r = static_cast<TPngSource*>(png_get_io_ptr(p));
    if (r->Pos + n > r->Data->size())
        png_error(p, "short");
    std::memcpy(d, r->Data->data() + r->Pos, n);
    r->Pos += n;
}

void LibpngWrite(png_structp p, png_bytep d, size_t n)
{
    static_cast<TStream*>(png_get_io_ptr(p))->Write(d, int64_t(n));
}

void LibpngFlush(png_structp) {}

void LibpngDecode(const std::vector<uint8_t>& file, uint8_t* pixels)
{
    TPngSource r{&file, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return;
    }
    png_set_read_fn(p, &r, LibpngRead);
    png_read_info(p, info);
    png_set_bgr(p);
    png_read_update_info(p, info);
    const png_uint_32 w = png_get_image_width(p, info), h = png_get_image_height(p, info);
    for (png_uint_32 y = 0; y < h; ++y)
        png_read_row(p, pixels + size_t(y) * w * 3, nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
}

// Into Out, as our writer writes into its stream: zlib level 5 and no row filter, or
// (Defaults) libpng's own choices, as a program that sets nothing writes a file.
void LibpngEncodeTo(TStream& Out, const TBitmap& b, bool Defaults)
{
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return;
    }
    png_set_write_fn(p, &Out, LibpngWrite, LibpngFlush);
    png_set_IHDR(p, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!Defaults) {
        png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(p, PngLevel);
    }
    png_set_bgr(p);
    png_write_info(p, info);
    for (int y = 0; y < H; ++y)
        png_write_row(p, b.ScanLine(y));
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
}

std::vector<uint8_t> LibpngEncode(const TBitmap& b, bool Defaults)
{
    TMemoryStream s;
    LibpngEncodeTo(s, b, Defaults);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// The picture as ImageMagick writes a 24-bit PNG with its own defaults, empty when its
// MagickWand library was not found.
std::vector<uint8_t> MagickPng(const TBitmap& b)
{
#ifdef KV_HAVE_IMAGEMAGICK
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = b.ScanLine(y);
        uint8_t* q = rgb.data() + size_t(y) * W * 3;
        for (int x = 0; x < W; ++x) {
            q[x * 3] = p[x * 3 + 2];
            q[x * 3 + 1] = p[x * 3 + 1];
            q[x * 3 + 2] = p[x * 3];
        }
    }
    return kvbench::MagickEncodeRgb(W, H, rgb, "PNG24");
#else
    (void)b;
    return {};
#endif
}

using TLoader = void (*)(TStream&, TBitmap&, TIOParamsVals&, TProgressRec&);

// Into the bitmap of the previous load of the same picture, as the references write
// into memory they already hold.
void Load(const std::vector<uint8_t>& file, TLoader loader, TBitmap& b)
{
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    TIOParamsVals p(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    loader(s, b, p, progress);
    benchmark::DoNotOptimize(b.Bits());
}

void PngLoad(TStream& s, TBitmap& b, TIOParamsVals& p, TProgressRec& pr) { ReadPngStream(s, b, p, pr, false, nullptr); }
void BmpLoad(TStream& s, TBitmap& b, TIOParamsVals& p, TProgressRec& pr) { LoadBmpFromStream(s, b, 0, p, pr, false); }
void TgaLoad(TStream& s, TBitmap& b, TIOParamsVals& p, TProgressRec& pr) { ReadTgaStream(s, b, p, pr, false); }

// The pixel bytes copied into memory already held, which a load cannot beat.
void CopyPixels(const std::vector<uint8_t>& file, size_t offset, uint8_t* px)
{
    std::memcpy(px, file.data() + offset, size_t(W) * H * 3);
    benchmark::DoNotOptimize(px);
}

// ---- PNG, like with like --------------------------------------------------------------

const std::vector<uint8_t>& PngFile(int Which)
{
    return Which == 0 ? F().LibpngPng : Which == 1 ? F().MagickPng : F().Png;
}
const char* const PngFileNames[] = {"libpng", "magick", "ours"};

// Ours, loading into a fresh bitmap with no held block left (first) or into the bitmap
// of the previous load (repeated); OneCore holds every thread of the load to one
// processor.
void PngLoadOurs(benchmark::State& st, int Which, TMemoryState Mem, bool OneCore)
{
    const std::vector<uint8_t>& file = PngFile(Which);
    if (file.empty()) {
        st.SkipWithError("no such file (ImageMagick's MagickWand missing)");
        return;
    }
    std::unique_ptr<TOneCore> pin(OneCore ? new TOneCore : nullptr);
    auto b = std::make_unique<TBitmap>();
    if (Mem == TMemoryState::Repeated)
        Load(file, PngLoad, *b); // untimed: the first timed load too goes into held pixels
    for (auto _ : st) {
        if (Mem == TMemoryState::First) {
            st.PauseTiming();
            b = std::make_unique<TBitmap>();
            DropHeldMemory();
            st.ResumeTiming();
        }
        Load(file, PngLoad, *b);
        if (b->Width() != W || b->Height() != H)
            st.SkipWithError("the picture did not load");
    }
}

void PngLoadLibpng(benchmark::State& st, int Which, TMemoryState Mem, bool OneCore)
{
    std::unique_ptr<TOneCore> pin(OneCore ? new TOneCore : nullptr);
    const std::vector<uint8_t>& file = PngFile(Which);
    if (file.empty()) {
        st.SkipWithError("no such file (ImageMagick's MagickWand missing)");
        return;
    }
    const size_t bytes = size_t(W) * H * 3;
    auto px = std::make_unique<TReferenceBlock>(bytes);
    px->Warm();
    for (auto _ : st) {
        if (Mem == TMemoryState::First) {
            st.PauseTiming();
            px.reset();
            DropHeldMemory();
            px = std::make_unique<TReferenceBlock>(bytes);
            st.ResumeTiming();
        }
        LibpngDecode(file, px->Data());
        benchmark::DoNotOptimize(px->Data());
    }
}

void PngSaveOurs(benchmark::State& st, bool OneCore)
{
    std::unique_ptr<TOneCore> pin(OneCore ? new TOneCore : nullptr);
    TIOParamsVals p(nullptr);
    p.PngCompression = PngLevel;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    for (auto _ : st) {
        TMemoryStream s;
        WritePngStream(s, F().Picture, p, progress, nullptr);
        benchmark::DoNotOptimize(s.Memory());
    }
}
void PngSaveLibpng(benchmark::State& st, bool OneCore)
{
    std::unique_ptr<TOneCore> pin(OneCore ? new TOneCore : nullptr);
    for (auto _ : st) {
        TMemoryStream s;
        LibpngEncodeTo(s, F().Picture, false);
        benchmark::DoNotOptimize(s.Memory());
    }
}

// The many-IDAT files, both sides on one processor into pixels they already hold.
void FlushedLoadOurs(benchmark::State& st, int Which)
{
    TOneCore pin;
    TBitmap b;
    Load(F().Flushed[Which], PngLoad, b);
    for (auto _ : st) {
        Load(F().Flushed[Which], PngLoad, b);
        if (b.Width() != FlushedSide || b.Height() != FlushedSide)
            st.SkipWithError("the picture did not load");
    }
}
void FlushedLoadLibpng(benchmark::State& st, int Which)
{
    TOneCore pin;
    TReferenceBlock px(size_t(FlushedSide) * FlushedSide * 3);
    px.Warm();
    for (auto _ : st) {
        LibpngDecode(F().Flushed[Which], px.Data());
        benchmark::DoNotOptimize(px.Data());
    }
}

void RegisterPng()
{
    for (int which = 0; which < 2; ++which) {
        const std::string name = "PngLoad_flushed" + std::to_string(FlushEvery[which]);
        benchmark::RegisterBenchmark((name + "/OursOneCore").c_str(),
                                     [=](benchmark::State& st) { FlushedLoadOurs(st, which); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "/LibpngOneCore").c_str(),
                                     [=](benchmark::State& st) { FlushedLoadLibpng(st, which); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int which = 0; which < 3; ++which)
        for (TMemoryState mem : {TMemoryState::First, TMemoryState::Repeated}) {
            const std::string name = std::string("PngLoad_") + PngFileNames[which] + "_" + kvbench::StateName(mem);
            benchmark::RegisterBenchmark((name + "/OursOneCore").c_str(),
                                         [=](benchmark::State& st) { PngLoadOurs(st, which, mem, true); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((name + "/OursAllCores").c_str(),
                                         [=](benchmark::State& st) { PngLoadOurs(st, which, mem, false); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((name + "/Libpng").c_str(),
                                         [=](benchmark::State& st) { PngLoadLibpng(st, which, mem, false); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((name + "/LibpngOneCore").c_str(),
                                         [=](benchmark::State& st) { PngLoadLibpng(st, which, mem, true); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    benchmark::RegisterBenchmark("PngSave/OursOneCore", [](benchmark::State& st) { PngSaveOurs(st, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("PngSave/OursAllCores", [](benchmark::State& st) { PngSaveOurs(st, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("PngSave/Libpng", [](benchmark::State& st) { PngSaveLibpng(st, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("PngSave/LibpngOneCore", [](benchmark::State& st) { PngSaveLibpng(st, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_BmpLoadOurs(benchmark::State& st)
{
    TBitmap b;
    for (auto _ : st)
        Load(F().Bmp, BmpLoad, b);
}
void BM_BmpMemcpy(benchmark::State& st)
{
    std::vector<uint8_t> px(size_t(W) * H * 3);
    for (auto _ : st)
        CopyPixels(F().Bmp, 54, px.data());
}
void BM_TgaLoadOurs(benchmark::State& st)
{
    TBitmap b;
    for (auto _ : st)
        Load(F().Tga, TgaLoad, b);
}
void BM_TgaMemcpy(benchmark::State& st)
{
    std::vector<uint8_t> px(size_t(W) * H * 3);
    for (auto _ : st)
        CopyPixels(F().Tga, 19, px.data());
}

BENCHMARK(BM_BmpLoadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaLoadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaMemcpy)->Unit(benchmark::kMillisecond);

void PrintRatios(const kvbench::TRatioReporter& r)
{
    const int cores = kvbench::UsableCores();
    for (int which = 0; which < 3; ++which)
        for (TMemoryState mem : {TMemoryState::First, TMemoryState::Repeated}) {
            const std::string name = std::string("PngLoad_") + PngFileNames[which] + "_" + kvbench::StateName(mem);
            kvbench::PrintComparison(name + " one core", r.MedianOf(name + "/OursOneCore"),
                                     r.MedianOf(name + "/LibpngOneCore"), 1, 1, 1.0);
            kvbench::PrintComparison(name + " all cores", r.MedianOf(name + "/OursAllCores"),
                                     r.MedianOf(name + "/Libpng"), cores, 1);
        }
    // Within 1.2 x libpng's time: one stream, whatever the chunks cut it into.
    for (size_t every : FlushEvery) {
        const std::string name = "PngLoad_flushed" + std::to_string(every);
        kvbench::PrintComparison(name + " one core", r.MedianOf(name + "/OursOneCore"),
                                 r.MedianOf(name + "/LibpngOneCore"), 1, 1, 1 / 1.2);
    }
    if (F().MagickPng.empty())
        std::printf("ImageMagick's MagickWand not found: no ImageMagick-written file\n");
    kvbench::PrintComparison("PngSave one core", r.MedianOf("PngSave/OursOneCore"), r.MedianOf("PngSave/LibpngOneCore"),
                             1, 1, 0.9);
    kvbench::PrintComparison("PngSave all cores", r.MedianOf("PngSave/OursAllCores"), r.MedianOf("PngSave/Libpng"),
                             cores, 1);
    const struct {
        const char* What;
        const char* Ours;
        const char* Theirs;
        double Required;
    } rows[] = {
        {"BMP 24-bit load vs memcpy", "BM_BmpLoadOurs", "BM_BmpMemcpy", 0.5},
        {"TGA 24-bit load vs memcpy", "BM_TgaLoadOurs", "BM_TgaMemcpy", 0.5},
    };
    for (const auto& row : rows) {
        const double ours = r.MedianOf(row.Ours), theirs = r.MedianOf(row.Theirs);
        if (ours > 0 && theirs > 0)
            std::printf("%s: ours %.2f ms, theirs %.2f ms, ratio (theirs/ours) %.2f (required >= %.1f)\n", row.What,
                        ours, theirs, theirs / ours, row.Required);
    }
}

} // namespace

int main(int argc, char** argv)
{
    F(); // the pictures are made before any timing
    RegisterPng();
    return kvbench::RunBenchmarks(argc, argv, PrintRatios, 9, 0.2);
}
