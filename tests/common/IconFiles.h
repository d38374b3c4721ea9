// Icon files of one image built byte by byte, wider than tall or taller than wide, with
// colours and an AND mask that differ at every pixel, so that a row, a column or a side
// taken for another shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

struct TIconPixel {
    uint8_t R, G, B;
    bool Clear; // the AND mask's bit
};

// The colour of (X, Y) at 24 or 32 bits; at 8 bits, the palette entry of index
// (X + 3 * Y) % 7.
inline TIconPixel IconPixel(int32_t X, int32_t Y, int Bits)
{
    if (Bits == 8) {
        const int i = (X + 3 * Y) % 7;
        return {uint8_t(30 * i), uint8_t(255 - 20 * i), uint8_t(7 * i + 1), (X + 2 * Y) % 3 == 0};
    }
    return {uint8_t(X * 9 + Y * 3 + 1), uint8_t(20 + Y * 37), uint8_t(10 + X * 5), (X + 2 * Y) % 3 == 0};
}

inline void IconPut(std::vector<uint8_t>& v, uint32_t x, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
inline void IconPut16(std::vector<uint8_t>& v, uint32_t x) { IconPut(v, x, 2); }
inline void IconPut32(std::vector<uint8_t>& v, uint32_t x) { IconPut(v, x, 4); }

// Bits 8, 24 or 32 (alpha 0 throughout at 32, so that the mask decides). W up to 256.
inline std::vector<uint8_t> MakeShapedIcon(int32_t W, int32_t H, int Bits)
{
    std::vector<uint8_t> img;
    IconPut32(img, 40);
    IconPut32(img, uint32_t(W));
    IconPut32(img, uint32_t(2 * H));
    IconPut16(img, 1);
    IconPut16(img, uint16_t(Bits));
    for (int i = 0; i < 6; ++i)
        IconPut32(img, 0);
    if (Bits == 8)
        for (int i = 0; i < 256; ++i) {
            const TIconPixel p = IconPixel(i % 7, 0, 8); // index i % 7 at row 0
            IconPut(img, uint32_t(p.B) | uint32_t(p.G) << 8 | uint32_t(p.R) << 16, 4);
        }
    const int32_t bpp = Bits / 8;
    const size_t xorStride = (size_t(W) * size_t(bpp) + 3) & ~size_t(3);
    const size_t andStride = ((size_t(W) + 31) / 32) * 4;
    for (int32_t y = H - 1; y >= 0; --y) {
        std::vector<uint8_t> row(xorStride, 0);
        for (int32_t x = 0; x < W; ++x) {
            const TIconPixel p = IconPixel(x, y, Bits);
            if (Bits == 8) {
                row[size_t(x)] = uint8_t((x + 3 * y) % 7);
            } else {
                row[size_t(x * bpp)] = p.B;
                row[size_t(x * bpp + 1)] = p.G;
                row[size_t(x * bpp + 2)] = p.R;
            }
        }
        img.insert(img.end(), row.begin(), row.end());
    }
    for (int32_t y = H - 1; y >= 0; --y) {
        std::vector<uint8_t> row(andStride, 0);
        for (int32_t x = 0; x < W; ++x)
            if (IconPixel(x, y, Bits).Clear)
                row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        img.insert(img.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> f;
    IconPut16(f, 0);
    IconPut16(f, 1);
    IconPut16(f, 1);
    IconPut(f, uint32_t(W & 0xFF) | uint32_t(H & 0xFF) << 8, 4); // sides (0: 256), colours, reserved
    IconPut16(f, 1);
    IconPut16(f, uint16_t(Bits));
    IconPut32(f, uint32_t(img.size()));
    IconPut32(f, 22);
    f.insert(f.end(), img.begin(), img.end());
    return f;
}

} // namespace kvtest
