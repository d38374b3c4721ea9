// PNG decode and encode of 24-bit photo-like pictures through TPNGImage against libpng
// called directly, at three sizes; prints theirs / ours (libpng's median time divided by
// ours: 1.0 is as fast, above 1 is faster) with both times and the threads of each side.
//
// Like with like (see bench/BenchReporter.h):
//   - the files decoded are written by other programs: libpng with its defaults (plain and
//     interlaced) and ImageMagick (when its MagickWand library was found), never by ours;
//   - both decoders check what the file carries (CRCs, the Adler-32) and hand over B, G, R
//     rows;
//   - every line comes in two states: "first" (both sides into fresh pages: ours with the
//     heap trimmed, libpng into a block mapped for that run) and "repeated" (ours
//     into the bitmap of its previous load, libpng into
//     a block it has written before);
//   - the encoders work at zlib's default level, ours from the picture libpng wrote, and
//     both write the whole file into memory: ours into a memory stream, libpng into a
//     block large enough for the worst case.
#include "formats/PNGImage.h"

#include "bench/BenchReporter.h"
#include "bench/MagickInputs.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace kv;

using kvbench::DropHeldMemory;
using kvbench::StateName;
using kvbench::TMemoryState;
using kvbench::TReferenceTarget;

namespace {

struct TSize {
    int W, H;
};
constexpr TSize Sizes[] = {{2000, 1500}, {4000, 3000}, {6000, 4000}};

enum TSource { LibpngPlain, LibpngInterlaced, MagickWritten, SourceCount };
const char* const SourceNames[SourceCount] = {"libpng", "libpng interlaced", "ImageMagick"};

// A photo-like picture: smooth gradients with a little noise, R, G, B.
std::vector<uint8_t> MakeRGB(int W, int H)
{
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * W + x) * 3;
            int n = int(rng() % 5);
            p[0] = uint8_t((x / 16 + y / 24 + n) & 255);
            p[1] = uint8_t(((x + y) / 20 + n) & 255);
            p[2] = uint8_t((128 + (x - y) / 30 + n) & 255);
        }
    return rgb;
}

// libpng's output: into a growing vector when making the inputs, into a block of fixed
// size when timed.
struct TWriter {
    std::vector<uint8_t>* Grow = nullptr;
    uint8_t* Block = nullptr;
    size_t Size = 0, Pos = 0;
};

void WriteFn(png_structp p, png_bytep d, png_size_t n)
{
    auto* w = static_cast<TWriter*>(png_get_io_ptr(p));
    if (w->Grow) {
        w->Grow->insert(w->Grow->end(), d, d + n);
        return;
    }
    if (n > w->Size - w->Pos)
        png_error(p, "output block too small");
    std::memcpy(w->Block + w->Pos, d, n);
    w->Pos += n;
}
void FlushFn(png_structp) {}

// The most a file of the picture can take: zlib's stored blocks of every filtered row,
// with room to spare for the headers and chunk framing.
size_t EncodeBound(TSize S) { return (size_t(S.W) * 3 + 1) * size_t(S.H) * 101 / 100 + (1 << 20); }

// False when libpng gave up.
bool LibpngEncode(TWriter& Out, const std::vector<uint8_t>& rgb, TSize S, bool interlace)
{
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return false;
    }
    png_set_write_fn(p, &Out, WriteFn, FlushFn);
    png_set_compression_level(p, 6); // zlib's default, as TZCompressionStream uses
    png_set_IHDR(p, info, png_uint_32(S.W), png_uint_32(S.H), 8, PNG_COLOR_TYPE_RGB,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    std::vector<png_bytep> rows(size_t(S.H));
    for (int y = 0; y < S.H; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(rgb.data() + size_t(y) * size_t(S.W) * 3);
    png_write_image(p, rows.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return true;
}

std::vector<uint8_t> LibpngFile(const std::vector<uint8_t>& rgb, TSize S, bool interlace)
{
    std::vector<uint8_t> out;
    TWriter w;
    w.Grow = &out;
    return LibpngEncode(w, rgb, S, interlace) ? out : std::vector<uint8_t>{};
}

// The picture as ImageMagick writes a 24-bit PNG with its own defaults; empty without it.
std::vector<uint8_t> MagickFile(const std::vector<uint8_t>& rgb, TSize S)
{
#ifdef KV_HAVE_IMAGEMAGICK
    return kvbench::MagickEncodeRgb(S.W, S.H, rgb, "PNG24");
#else
    (void)rgb;
    (void)S;
    return {};
#endif
}

struct TReader {
    const std::vector<uint8_t>* Data;
    size_t Pos;
};
void ReadFn(png_structp p, png_bytep d, png_size_t n)
{
    auto* r = static_cast<TReader*>(png_get_io_ptr(p));
    if (n > r->Data->size() - r->Pos)
        png_error(p, "short");
    std::memcpy(d, r->Data->data() + r->Pos, n);
    r->Pos += n;
}

// libpng decodes into B, G, R rows, as our bitmap holds them, with its checks as it
// ships (CRCs and the Adler-32 on); false when it refuses the file.
bool LibpngDecode(const std::vector<uint8_t>& file, TSize S, uint8_t* pixels)
{
    TReader r{&file, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &r, ReadFn);
    png_read_info(p, info);
    png_set_bgr(p);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    std::vector<png_bytep> rows(size_t(S.H));
    for (int y = 0; y < S.H; ++y)
        rows[size_t(y)] = pixels + size_t(y) * size_t(S.W) * 3;
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

void OurDecode(const std::vector<uint8_t>& file, TPNGImage& png)
{
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    png.LoadFromStream(s);
}

struct TPicture {
    TSize Size;
    std::vector<uint8_t> Rgb;
    std::vector<uint8_t> Files[SourceCount];
    TPNGImage Source; // what ours encodes: the plain libpng file, loaded
    explicit TPicture(TSize S) : Size(S), Rgb(MakeRGB(S.W, S.H))
    {
        Files[LibpngPlain] = LibpngFile(Rgb, S, false);
        Files[LibpngInterlaced] = LibpngFile(Rgb, S, true);
        Files[MagickWritten] = MagickFile(Rgb, S);
        OurDecode(Files[LibpngPlain], Source);
    }
};

TPicture& Picture(int Index)
{
    static std::unique_ptr<TPicture> pictures[std::size(Sizes)];
    if (!pictures[Index])
        pictures[Index] = std::make_unique<TPicture>(Sizes[Index]);
    return *pictures[Index];
}

std::string SizeName(TSize S) { return std::to_string(S.W) + "x" + std::to_string(S.H); }

std::string RunName(const char* Job, const char* Side, int Size, int Source, TMemoryState Mem)
{
    std::string name = std::string(Job) + "/" + Side + "/" + SizeName(Sizes[Size]);
    if (Source >= 0)
        name += std::string("/") + SourceNames[Source];
    return name + "/" + StateName(Mem);
}

void DecodeOurs(benchmark::State& st, int Size, int Source, TMemoryState Mem)
{
    const std::vector<uint8_t>& file = Picture(Size).Files[Source];
    std::optional<TPNGImage> png;
    png.emplace();
    OurDecode(file, *png); // the held bitmap of the repeated runs
    for (auto _ : st) {
        if (Mem == TMemoryState::First) {
            st.PauseTiming();
            png.reset();
            DropHeldMemory();
            png.emplace();
            st.ResumeTiming();
        }
        OurDecode(file, *png);
        benchmark::DoNotOptimize(png->ScanLine(0));
    }
}

void DecodeLibpng(benchmark::State& st, int Size, int Source, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    TReferenceTarget target(size_t(pic.Size.W) * size_t(pic.Size.H) * 3, Mem);
    for (auto _ : st) {
        st.PauseTiming();
        uint8_t* pixels = target.Next();
        st.ResumeTiming();
        if (!LibpngDecode(pic.Files[Source], pic.Size, pixels)) {
            st.SkipWithError("libpng refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels);
    }
}

void EncodeOurs(benchmark::State& st, int Size, TMemoryState Mem)
{
    TPNGImage& source = Picture(Size).Source;
    kvbench::TimeOurs(st, Mem, [&] {
        TMemoryStream s;
        source.SaveToStream(s);
        benchmark::DoNotOptimize(s.Memory());
    });
}

void EncodeLibpng(benchmark::State& st, int Size, TMemoryState Mem)
{
    const TPicture& pic = Picture(Size);
    const size_t bytes = EncodeBound(pic.Size);
    TReferenceTarget target(bytes, Mem);
    for (auto _ : st) {
        st.PauseTiming();
        TWriter w;
        w.Block = target.Next();
        w.Size = bytes;
        st.ResumeTiming();
        if (!LibpngEncode(w, pic.Rgb, pic.Size, false)) {
            st.SkipWithError("libpng could not write the picture");
            break;
        }
        benchmark::DoNotOptimize(w.Block);
    }
}

// Encodes take seconds a run at the largest size and show nothing the two smaller do not.
bool EncodesAt(int Size) { return Sizes[Size].W * Sizes[Size].H <= 4000 * 3000; }

constexpr TMemoryState States[] = {TMemoryState::First, TMemoryState::Repeated};

void Register()
{
    for (int size = 0; size < int(std::size(Sizes)); ++size) {
        for (int source = 0; source < SourceCount; ++source) {
            if (Picture(size).Files[source].empty())
                continue;
            for (TMemoryState mem : States) {
                benchmark::RegisterBenchmark(RunName("Decode", "ours", size, source, mem).c_str(),
                                             [=](benchmark::State& st) { DecodeOurs(st, size, source, mem); })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(RunName("Decode", "libpng", size, source, mem).c_str(),
                                             [=](benchmark::State& st) { DecodeLibpng(st, size, source, mem); })
                    ->Unit(benchmark::kMillisecond);
            }
        }
        if (!EncodesAt(size))
            continue;
        for (TMemoryState mem : States) {
            benchmark::RegisterBenchmark(RunName("Encode", "ours", size, -1, mem).c_str(), [=](benchmark::State& st) {
                EncodeOurs(st, size, mem);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RunName("Encode", "libpng", size, -1, mem).c_str(), [=](benchmark::State& st) {
                EncodeLibpng(st, size, mem);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

void PrintRatios(const kvbench::TRatioReporter& R)
{
    for (int size = 0; size < int(std::size(Sizes)); ++size) {
        for (int source = 0; source < SourceCount; ++source)
            for (TMemoryState mem : States)
                kvbench::PrintComparison("decode " + SizeName(Sizes[size]) + " " + SourceNames[source] + " " +
                                             StateName(mem),
                                         R.MedianOf(RunName("Decode", "ours", size, source, mem)),
                                         R.MedianOf(RunName("Decode", "libpng", size, source, mem)), 1, 1);
        if (!EncodesAt(size))
            continue;
        for (TMemoryState mem : States)
            kvbench::PrintComparison("encode " + SizeName(Sizes[size]) + " " + StateName(mem),
                                     R.MedianOf(RunName("Encode", "ours", size, -1, mem)),
                                     R.MedianOf(RunName("Encode", "libpng", size, -1, mem)), 1, 1, 0.8);
        TMemoryStream ours;
        Picture(size).Source.SaveToStream(ours);
        std::printf("  %s file sizes: ours %lld bytes, libpng's %zu\n", SizeName(Sizes[size]).c_str(),
                    static_cast<long long>(ours.Size()), Picture(size).Files[LibpngPlain].size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The pictures and files are made before any timing.
    for (int size = 0; size < int(std::size(Sizes)); ++size)
        Picture(size);
    Register();
    return kvbench::RunBenchmarks(argc, argv, PrintRatios, 9, 0.2);
}
