#include "platform/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <sys/mman.h>

namespace kv {

void Abort() { throw EAbort("Operation aborted"); }

int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return -1;
    int64_t product = int64_t(a) * int64_t(b);
    int64_t num = product < 0 ? -product : product;
    int64_t den = c < 0 ? -int64_t(c) : int64_t(c);
    int64_t q = (num + den / 2) / den;
    bool negative = (product < 0) != (c < 0);
    int64_t result = negative ? -q : q;
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return int32_t(result);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

static bool ParseInt(const std::string& text, int32_t& out)
{
    std::string s = Trim(text);
    if (s.empty())
        return false;
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char ch = s[i];
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v >= (int64_t(1) << 32))
            return false;
    }
    if (neg)
        v = -v;
    if (base == 10 && (v > INT32_MAX || v < INT32_MIN))
        return false;
    out = int32_t(uint32_t(v));
    return true;
}

int32_t StrToInt(const std::string& s)
{
    int32_t v;
    if (!ParseInt(s, v))
        throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int32_t StrToIntDef(const std::string& s, int32_t defaultValue)
{
    int32_t v;
    return ParseInt(s, v) ? v : defaultValue;
}

std::string UpperCase(const std::string& s)
{
    std::string r = s;
    for (auto& ch : r)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    return r;
}

std::string LowerCase(const std::string& s)
{
    std::string r = s;
    for (auto& ch : r)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return r;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= ' ')
        ++b;
    while (e > b && uint8_t(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

static size_t LastDelimiter(const std::string& s)
{
    size_t p = s.find_last_of("/\\");
    return p;
}

std::string ExtractFileExt(const std::string& fileName)
{
    size_t slash = LastDelimiter(fileName);
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return fileName.substr(dot);
}

std::string ExtractFileName(const std::string& fileName)
{
    size_t slash = LastDelimiter(fileName);
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& fileName)
{
    size_t slash = LastDelimiter(fileName);
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext)
{
    std::string old = ExtractFileExt(fileName);
    return fileName.substr(0, fileName.size() - old.size()) + ext;
}

bool FileExists(const std::string& fileName)
{
    std::error_code ec;
    return !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
}

bool DirectoryExists(const std::string& dir)
{
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_directory(dir, ec);
}

bool DeleteFile(const std::string& fileName)
{
    std::error_code ec;
    return std::filesystem::remove(fileName, ec);
}

std::string IncludeTrailingPathDelimiter(const std::string& dir)
{
    if (!dir.empty() && dir.back() == '/')
        return dir;
    return dir + "/";
}

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool PixelBufferSizeOk(int64_t width, int64_t height)
{
    return width >= 0 && height >= 0 && width <= MaxPixelSide && height <= MaxPixelSide &&
           width * height <= MaxPixelCount;
}

std::string PixelBufferSizeMessage(int64_t width, int64_t height, const char* what)
{
    return std::string(what) + ": picture size " + std::to_string(width) + " x " + std::to_string(height) +
           " is too large";
}

void CheckPixelBufferSize(int64_t width, int64_t height, const char* what)
{
    if (!PixelBufferSizeOk(width, height))
        throw EOutOfResources(PixelBufferSizeMessage(width, height, what));
}

namespace {

// Blocks from this size up are mapped straight from the kernel: its pages come zeroed,
// so no second pass touches them, and a picture's block goes back to the system whole
// when it is freed. Smaller blocks come from the heap and are cleared by hand.
constexpr size_t MappedBlockMin = size_t(256) << 10;
// Blocks from this size up take large pages: below it a block holds few whole ones.
constexpr size_t LargePageBlockMin = size_t(4) << 20;
// The pixels start this far into the block, past the header: 64-byte aligned rows for
// the SIMD paths, whichever road the block came by.
constexpr size_t HeaderBytes = 64;

struct TBlockHeader {
    void* Base;
    size_t MappedBytes; // 0 for a heap block
};
static_assert(sizeof(TBlockHeader) <= HeaderBytes);

TBlockHeader* HeaderOf(uint8_t* Pixels) { return reinterpret_cast<TBlockHeader*>(Pixels - HeaderBytes); }

uint8_t* MapBlock(size_t Bytes, TPixelFill Fill)
{
    void* base = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    // A large page costs a fraction of its 512 small ones, faulted in or fetched ahead:
    // a 24-megapixel block came in 5-7 ms against 40-45 ms. Right after the system has
    // sat idle it may cost more, but no rule known before the call tells when.
    if (Bytes >= LargePageBlockMin)
        madvise(base, Bytes, MADV_HUGEPAGE);
    // A block its caller overwrites whole in one call is fetched in one system call, not
    // one fault per page; one written as it is read is left to come as the rows land.
    if (Fill == TPixelFill::Overwritten)
        madvise(base, Bytes, MADV_POPULATE_WRITE);
    auto* header = static_cast<TBlockHeader*>(base);
    *header = TBlockHeader{base, Bytes};
    return static_cast<uint8_t*>(base) + HeaderBytes;
}

uint8_t* HeapZeroedBlock(size_t Bytes)
{
    void* base = std::aligned_alloc(HeaderBytes, Bytes);
    if (!base)
        return nullptr;
    std::memset(base, 0, Bytes);
    auto* header = static_cast<TBlockHeader*>(base);
    *header = TBlockHeader{base, 0};
    return static_cast<uint8_t*>(base) + HeaderBytes;
}

uint8_t* AllocBlock(size_t bytes, TPixelFill fill)
{
    const size_t size = (bytes + HeaderBytes + HeaderBytes - 1) & ~(HeaderBytes - 1);
    if (size < MappedBlockMin)
        return HeapZeroedBlock(size);
    return MapBlock(size, fill);
}

} // namespace

uint8_t* AllocPixelBuffer(int64_t width, int64_t height, int64_t bytesPerRow, const char* what, TPixelFill fill)
{
    CheckPixelBufferSize(width, height, what);
    int64_t bytes = bytesPerRow * height;
    if (bytesPerRow < 0 || bytes < 0 || bytes > MaxPixelCount * 8)
        throw EOutOfResources(std::string(what) + ": buffer too large");
    if (bytes == 0)
        return nullptr;
    uint8_t* p = AllocBlock(size_t(bytes), fill);
    if (!p)
        throw EOutOfResources(std::string(what));
    return p;
}

uint8_t* AllocGrowingBlock(size_t bytes)
{
    // Written little by little from the front, and most of its pages may never be
    // touched: fetching them all at once would cost what it saves.
    uint8_t* p = bytes > 0 ? AllocBlock(bytes, TPixelFill::WrittenAsRead) : nullptr;
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FreePixelBuffer(uint8_t* buffer)
{
    if (!buffer)
        return;
    const TBlockHeader header = *HeaderOf(buffer);
    if (header.MappedBytes)
        munmap(header.Base, header.MappedBytes);
    else
        std::free(header.Base);
}

} // namespace kv
