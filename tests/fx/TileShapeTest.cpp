// Tiles wider than tall on a picture taller than the tiles are wide: a tile's width
// taken for its height (or the picture's) leaves gaps or misplaced rows.
#include "fx/BackFill.h"
#include "raster/Raster32.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(TileShape, EveryPixelComesFromItsPlaceInTheTile)
{
    struct {
        int32_t TileW, TileH, DestW, DestH;
    } cases[] = {{37, 11, 100, 90}, {9, 31, 80, 100}, {50, 7, 50, 49}, {13, 40, 27, 41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.TileW) + " x " + std::to_string(c.TileH));
        TBitmap32 tile;
        tile.SetSize(c.TileW, c.TileH);
        for (int32_t y = 0; y < c.TileH; ++y)
            for (int32_t x = 0; x < c.TileW; ++x)
                tile.SetPixelFast(x, y, MakeColor32(uint8_t(x), uint8_t(y), 7));
        TBitmap32 d;
        d.SetSize(c.DestW, c.DestH);
        d.ClearTo(0xFF000000u);
        TilePicture(tile, d);
        ASSERT_EQ(d.Width(), c.DestW);
        ASSERT_EQ(d.Height(), c.DestH);
        for (int32_t y = 0; y < c.DestH; ++y)
            for (int32_t x = 0; x < c.DestW; ++x)
                ASSERT_EQ(d.GetPixelFast(x, y), MakeColor32(uint8_t(x % c.TileW), uint8_t(y % c.TileH), 7))
                    << x << "," << y;
    }
}
