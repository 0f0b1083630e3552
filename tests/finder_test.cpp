/*
 * Holds DrawFinderGrid to a plain model that paints the same 640 x 640 canvas swatch by swatch,
 * comparing every pixel until five differ. Single pixels then pin where colour gives way to
 * crosses. The last test pins the arithmetic behind the grid: displacements, clicks, and a palette
 * caught partly outside the dump.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "finder/finder_grid.h"

namespace memsift {
namespace {

// The grid rule drawn literally: one box and two clipped lines per crossed swatch.
void DrawModel(const std::vector<uint8_t>& data, int32_t size, int32_t d, Raster& canvas) {
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
            // The sum is 64-bit because d may lie near INT32_MAX and the last swatch adds 3 * 4095
            // = 12285.
            const int64_t a = int64_t{d} + 3 * (64 * i + j);
            const int x = 10 * j;
            const int y = 10 * i;
            // A triplet that ends on the dump's last byte is crossed too: with size 100 and d = 1,
            // a = 94 is coloured and a = 97 is not. Sizes up to 3 colour nothing.
            if (a >= 0 && a < int64_t{size} - 3) {
                canvas.FillRect(x, y, 9, 9,
                                PackColour(ComponentScale(data[a]), ComponentScale(data[a + 1]),
                                           ComponentScale(data[a + 2])));
            } else {
                canvas.FillRect(x, y, 10, 10, 0);
                canvas.Line(x, y, x + 10, y + 10, 255);
                canvas.Line(x + 10, y, x, y + 10, 255);
            }
        }
    }
}

struct GridCase {
    const char* name;
    int32_t size;
    int32_t d;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

const GridCase kGridCases[] = {
    {"HundredBytesAt0", 100, 0},
    {"HundredBytesAt1", 100, 1},
    {"HundredBytesAtMinus3", 100, -3},
    {"TinyDump", 3, 0},
    {"Empty", 0, 0},
    {"MixedAcrossTheEnd", 20000, 5000},
    {"AllColour", 20000, 0},
    {"NearInt32Max", 20000, INT32_MAX - 50},
    {"NearInt32Min", 20000, INT32_MIN},
};

class FinderGridTest : public testing::TestWithParam<GridCase> {};

TEST_P(FinderGridTest, MatchesTheLiteralRuleOverAnEarlierPass) {
    const GridCase& c = GetParam();
    // The 3 extra bytes lie outside the dump passed on, and keep the vector non-empty when size is
    // 0.
    std::vector<uint8_t> data(static_cast<size_t>(c.size) + 3);
    // The shift keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 16.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + (i >> 4));
    // The tenth row and column keep what an earlier pass left: start both from the same
    // half-crossed grid drawn at another displacement.
    Raster fast(640, 640, kWhite);
    Raster model(640, 640, kWhite);
    // At size 20000 this colours the first 499 swatches (3 * 498 = 1494 is below 1497) and crosses
    // the rest.
    DrawModel(data, c.size, c.size - 1500, fast);
    DrawModel(data, c.size, c.size - 1500, model);
    DrawFinderGrid(DumpBytes{data.data(), c.size}, c.d, PaletteDepth::Six, fast);
    DrawModel(data, c.size, c.d, model);
    int wrong = 0;
    for (int y = 0; y < 640 && wrong < 5; ++y) {
        for (int x = 0; x < 640 && wrong < 5; ++x) {
            if (fast.ColourAt(x, y) != model.ColourAt(x, y)) {
                ADD_FAILURE() << "pixel " << x << "," << y;
                ++wrong;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, FinderGridTest, testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FinderGridTest, CrossesExactlyFromTheLastCompleteTriplet) {
    std::vector<uint8_t> data(100, 7);
    Raster canvas(640, 640, kWhite);
    DrawFinderGrid(DumpBytes{data.data(), 100}, 0, PaletteDepth::Six, canvas);
    EXPECT_EQ(canvas.ColourAt(32 * 10 + 4, 4), PackColour(28, 28, 28));  // a = 96
    // The two diagonals meet at the swatch's centre; the next pixel checked lies on neither, so it
    // shows the black fill.
    EXPECT_EQ(canvas.ColourAt(33 * 10 + 5, 5), 255);                      // a = 99: crossed
    EXPECT_EQ(canvas.ColourAt(33 * 10 + 1, 5), kBlack);
    EXPECT_EQ(canvas.ColourAt(32 * 10 + 9, 4), kWhite);  // the tenth column is not drawn
}

TEST(FinderValuesTest, DisplacementClickAndCatch) {
    EXPECT_EQ(FinderDisplacement(1, 399), 400);
    EXPECT_EQ(FinderDisplacement(-3, 0), -3);
    // The sum keeps its low 32 bits, so one past INT32_MAX wraps to INT32_MIN.
    EXPECT_EQ(FinderDisplacement(1, INT32_MAX), INT32_MIN);
    EXPECT_EQ(FinderDisplacement(0, (int64_t{1} << 32) + 9), 9);
    EXPECT_EQ(FinderTitle(-3), "Palette finder,disp:-3");
    // Row 2, column 5 is swatch 64 * 2 + 5 = 133, at 3 bytes each 399.
    EXPECT_EQ(FinderFieldAfterClick(0, 2, 5), 399);
    EXPECT_EQ(FinderFieldAfterClick(6, 0, 1), 9);
    EXPECT_EQ(FinderFieldAfterClick(INT64_MAX, 0, 1), INT64_MIN + 2);  // shown in full, wrapping

    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    PaletteBytes palette;
    // A non-zero fill shows that the bytes past the dump's end are written as 0, not skipped.
    palette.fill(0xEE);
    CatchPaletteAt(DumpBytes{data.data(), 1000}, 400, palette);
    for (int i = 0; i < 600; ++i) EXPECT_EQ(palette[i], static_cast<uint8_t>(400 + i)) << i;
    for (int i = 600; i < 768; ++i) EXPECT_EQ(palette[i], 0) << i;
    CatchPaletteAt(DumpBytes{data.data(), 1000}, -10, palette);
    // The first catch left 409 - 256 = 153 here, so 0 proves that positions before the dump are
    // cleared.
    EXPECT_EQ(palette[9], 0);
    EXPECT_EQ(palette[10], 0);  // byte 0 of the dump is 0 too
    EXPECT_EQ(palette[11], 1);
}

}  // namespace
}  // namespace memsift
