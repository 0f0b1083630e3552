#include <gtest/gtest.h>

#include "platform/raster.h"

namespace memsift {
namespace {

// Counts the pixels of r that differ from colour.
int CountNot(const Raster& r, ColourValue colour) {
    int n = 0;
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x) n += r.ColourAt(x, y) != colour;
    }
    return n;
}

TEST(RasterTest, StartsInTheGivenColour) {
    EXPECT_EQ(CountNot(Raster(7, 5, kWhite), kWhite), 0);
    EXPECT_EQ(CountNot(Raster(7, 5, kBlack), kBlack), 0);
}

TEST(RasterTest, ColourValueBitsMapToRedGreenBlue) {
    Raster r(1, 1, kBlack);
    r.FillRect(0, 0, 1, 1, 0x7F123456);  // bits 24..31 are ignored
    EXPECT_EQ(r.ColourAt(0, 0), 0x123456);
    EXPECT_EQ(r.pixels()[0], 0xFF563412u);  // stored as 0xFFRRGGBB
}

TEST(RasterTest, FillIsClippedToTheRaster) {
    Raster r(10, 8, kWhite);
    r.FillRect(-3, -2, 5, 4, 0x0000FF);  // covers x 0..1, y 0..1
    r.FillRect(8, 6, 100, 100, 0x00FF00);  // covers x 8..9, y 6..7
    r.FillRect(0, 0, 641, 481, 0);  // as the renderer's background fill
    EXPECT_EQ(CountNot(r, 0), 0);
    Raster q(10, 8, kWhite);
    q.FillRect(-3, -2, 5, 4, 0x0000FF);
    EXPECT_EQ(CountNot(q, kWhite), 4);
    EXPECT_EQ(q.ColourAt(1, 1), 0x0000FF);
    EXPECT_EQ(q.ColourAt(2, 1), kWhite);
    q.FillRect(INT32_MAX - 1, 0, INT32_MAX, 1, 0);  // far outside: nothing, no overflow
    q.FillRect(0, 0, 0, 5, 0);
    EXPECT_EQ(CountNot(q, kWhite), 4);
}

TEST(RasterTest, XorOutlineInvertsEachBorderPixelOnce) {
    Raster r(12, 12, 0x102030);
    r.SetXorMode(true);
    r.Outline(1, 1, 10, 10, kWhite);
    r.SetXorMode(false);
    const ColourValue inverted = 0x102030 ^ 0xFFFFFF;
    int border = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool onBorder =
                x >= 1 && x <= 10 && y >= 1 && y <= 10 && (x == 1 || x == 10 || y == 1 || y == 10);
            EXPECT_EQ(r.ColourAt(x, y), onBorder ? inverted : 0x102030) << x << "," << y;
            border += onBorder;
        }
    }
    EXPECT_EQ(border, 36);
    // A second XOR outline restores the cell exactly: no corner was hit twice.
    r.SetXorMode(true);
    r.Outline(1, 1, 10, 10, kWhite);
    EXPECT_EQ(CountNot(r, 0x102030), 0);
}

TEST(RasterTest, DegenerateOutlinesTouchEachPixelOnce) {
    for (const auto& [w, h] : {std::pair{1, 1}, {1, 4}, {4, 1}, {2, 2}}) {
        Raster r(6, 6, 0);
        r.SetXorMode(true);
        r.Outline(1, 1, w, h, kWhite);
        EXPECT_EQ(CountNot(r, 0), w * h) << w << "x" << h;
        r.Outline(1, 1, w, h, kWhite);
        EXPECT_EQ(CountNot(r, 0), 0) << w << "x" << h;
    }
}

TEST(RasterTest, LinesIncludeBothEndPoints) {
    Raster r(20, 20, kBlack);
    r.Line(0, 0, 10, 10, 255);
    r.Line(10, 0, 0, 10, 255);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(r.ColourAt(i, i), 255) << i;
        EXPECT_EQ(r.ColourAt(10 - i, i), 255) << i;
    }
    EXPECT_EQ(CountNot(r, kBlack), 21);  // 11 + 11, the centre shared
    Raster one(3, 3, kBlack);
    one.Line(1, 1, 1, 1, 255);
    EXPECT_EQ(one.ColourAt(1, 1), 255);
    EXPECT_EQ(CountNot(one, kBlack), 1);
}

TEST(RasterTest, XorLineIsClippedAndHitsEachPixelOnce) {
    Raster r(8, 8, kBlack);
    r.SetXorMode(true);
    r.Line(-4, 3, 12, 3, 0x00FF00);
    EXPECT_EQ(CountNot(r, kBlack), 8);
    r.Line(-4, 3, 12, 3, 0x00FF00);
    EXPECT_EQ(CountNot(r, kBlack), 0);
}

TEST(RasterTest, XorTextKeepsTheColourInTheGlyphsAndBlacksTheRestOfItsBox) {
    // A 3 x 2 "text" whose ink is the top-left and bottom-right pixels.
    const TextMask text{3, 2, {1, 0, 0, 0, 0, 1}};
    const ColourValue c = 0x3366CC;
    Raster r(5, 4, c);
    r.SetXorMode(true);
    r.DrawText(1, 1, text, 0, c);
    r.SetXorMode(false);
    EXPECT_EQ(r.ColourAt(1, 1), c);  // ink XOR 0
    EXPECT_EQ(r.ColourAt(2, 1), kBlack);  // background XOR C
    EXPECT_EQ(r.ColourAt(3, 2), c);
    EXPECT_EQ(r.ColourAt(1, 2), kBlack);
    EXPECT_EQ(r.ColourAt(0, 0), c);  // outside the extent
    EXPECT_EQ(r.ColourAt(4, 3), c);
    EXPECT_EQ(CountNot(r, c), 4);
    // In normal mode the text is opaque: ink in front, the rest in back. Clipped at the edge.
    Raster n(2, 2, kWhite);
    n.DrawText(1, 0, text, 0x0000FF, 0x00FF00);
    EXPECT_EQ(n.ColourAt(1, 0), 0x0000FF);
    EXPECT_EQ(n.ColourAt(1, 1), 0x00FF00);
    EXPECT_EQ(n.ColourAt(0, 0), kWhite);
}

}  // namespace
}  // namespace memsift
