/*
 * Follows a palette from its component bytes to the screen: the default bytes, the scaling of one
 * component, the packing of three into a colour value, and the strip that shows the entries in 64
 * columns and 4 rows. Entry reads components before scaling and Drawn reads them after a colour
 * has become a pixel, so the two give different numbers for one entry. EXPECT_RGB compares either
 * triple by component.
 */
#include <gtest/gtest.h>

#include "palette/palette.h"
#include "palette/palette_strip.h"
#include "platform/raster.h"

namespace memsift {
namespace {

struct Rgb {
    int r, g, b;
};

Rgb Entry(int i) {
    // Entries are three bytes each, red first. The index is not checked, so i must stay in 0..255.
    const PaletteBytes& p = DefaultVgaPalette();
    return {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
}

// Red, green and blue as drawn: bits 0..7, 8..15 and 16..23 of a colour value.
Rgb Drawn(ColourValue v) {
    const ColourValue c = ColourOfPixel(NativePixel(v));
    return {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
}

// Evaluates actual once, and the do/while makes it a single statement that can be the body of a
// loop without braces.
#define EXPECT_RGB(actual, R, G, B)          \
    do {                                     \
        const Rgb a_ = (actual);             \
        EXPECT_EQ(a_.r, R) << "red";         \
        EXPECT_EQ(a_.g, G) << "green";       \
        EXPECT_EQ(a_.b, B) << "blue";        \
    } while (0)

TEST(DefaultVgaPaletteTest, StandardColoursGreysHuesAndBlacks) {
    EXPECT_RGB(Entry(0), 0, 0, 0);
    EXPECT_RGB(Entry(1), 0, 0, 42);
    EXPECT_RGB(Entry(6), 42, 21, 0);
    EXPECT_RGB(Entry(15), 63, 63, 63);
    EXPECT_RGB(Entry(16), 0, 0, 0);
    EXPECT_RGB(Entry(23), 24, 24, 24);
    EXPECT_RGB(Entry(31), 63, 63, 63);
    // The first hue block at levels 0, 16, 31, 47, 63.
    EXPECT_RGB(Entry(32), 0, 0, 63);
    EXPECT_RGB(Entry(33), 16, 0, 63);
    // Hues run blue, red, green at 8 entries apart, so 55 is the last step before blue again.
    EXPECT_RGB(Entry(40), 63, 0, 0);
    EXPECT_RGB(Entry(48), 0, 63, 0);
    EXPECT_RGB(Entry(55), 0, 16, 63);
    // The second block starts at 32 + 24 with (s0, s0, s4) = (31, 31, 63).
    EXPECT_RGB(Entry(32 + 24), 31, 31, 63);
    // The last block, levels 11, 12, 13, 15, 16: its last entry is (s0, s1, s4).
    EXPECT_RGB(Entry(32 + 8 * 24), 11, 11, 16);
    EXPECT_RGB(Entry(247), 11, 12, 16);
    // Nine blocks of 24 follow the first 32 entries, and 32 + 9 * 24 = 248.
    for (int i = 248; i < 256; ++i) EXPECT_RGB(Entry(i), 0, 0, 0);
}

TEST(DefaultVgaPaletteTest, EveryByteIsSixBit) {
    for (const uint8_t b : DefaultVgaPalette()) EXPECT_LE(b, 63);
}

TEST(ComponentScaleTest, MatchesTheDoubleFormulaForEveryByte) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(ComponentScale(c), static_cast<int>(c * 255.0 / 63.0)) << c;
        // 255/63 reduces to 85/21, so integers suffice: 64 gives 5440 / 21 = 259, truncated and
        // not clamped to 255.
        EXPECT_EQ(ComponentScale(c), 85 * c / 21) << c;
    }
    EXPECT_EQ(ComponentScale(21), 85);
    EXPECT_EQ(ComponentScale(42), 170);
    EXPECT_EQ(ComponentScale(63), 255);
    EXPECT_EQ(ComponentScale(64), 259);
    EXPECT_EQ(ComponentScale(255), 1032);
}

TEST(ColourTableTest, DefaultEntriesAsDrawn) {
    ColourTable colours{};
    RebuildColourTable(DefaultVgaPalette(), PaletteDepth::Six, colours);
    EXPECT_EQ(colours[1], 170 * 65536);
    EXPECT_EQ(colours[15], 255 + 255 * 256 + 255 * 65536);
    for (int i = 248; i < 256; ++i) EXPECT_EQ(colours[i], 0);
    EXPECT_RGB(Drawn(colours[6]), 170, 85, 0);
}

// Scaled components are added at their shifts without masking, so clamping them would fail here.
TEST(ColourTableTest, ComponentsAbove255CarryIntoTheirNeighbour) {
    PaletteBytes p{};
    p[0] = 64;  // red 259 = red 3 plus one into green
    p[3] = 255;  // entry 1: all three 255 scale to 1032 each
    p[4] = 255;
    p[5] = 255;
    p[8] = 255;  // entry 2: blue 1032, its carry lands in the ignored bits 24..31
    ColourTable colours{};
    RebuildColourTable(p, PaletteDepth::Six, colours);
    EXPECT_EQ(colours[0], 259);
    EXPECT_RGB(Drawn(colours[0]), 3, 1, 0);
    // 1032 = 4 * 256 + 8: red 8, green 8 + 4 = 12, blue 8 + 4 = 12.
    EXPECT_EQ(colours[1], 1032 + 1032 * 256 + 1032 * 65536);
    EXPECT_RGB(Drawn(colours[1]), 8, 12, 12);
    EXPECT_RGB(Drawn(colours[2]), 0, 0, 8);
}

TEST(StripEntryAtTest, CellsOf10TruncatedTowardZero) {
    struct Case {
        int x, y;
        std::optional<int> entry;
    };
    // The entry is 64 * (y / 10) + x / 10, so (635, 35) gives 3 * 64 + 63 = 255. Division
    // truncates: -5 becomes column 0, but -10 becomes -1 and has no entry.
    const Case cases[] = {
        {0, 0, 0},
        {9, 9, 0},
        {10, 0, 1},
        {635, 35, 255},
        {639, 39, 255},
        {155, 15, 64 + 15},
        {640, 0, std::nullopt},
        {0, 40, std::nullopt},
        {-10, 0, std::nullopt},
        // Less than a cell above or left of the strip still truncates to row or column 0.
        {-5, 0, 0},
        {0, -9, 0},
        {-1, -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StripEntryAt(c.x, c.y), c.entry) << c.x << "," << c.y;
}

TEST(PaletteStripTest, EveryCellInItsColourAndOnlyTheSelectedOneRinged) {
    ColourTable colours{};
    for (int i = 0; i < 256; ++i) colours[i] = i * 0x010101;
    Raster strip(640, 40, kWhite);
    DrawPaletteStrip(colours, 77, strip);
    for (int entry = 0; entry < 256; ++entry) {
        const int x = 10 * (entry % 64);
        const int y = 10 * (entry / 64);
        // The ring is XORed with white, so entry 77 turns from 0x4D4D4D to 0xB2B2B2 along its
        // border.
        const ColourValue ring = entry == 77 ? colours[entry] ^ kWhite : colours[entry];
        EXPECT_EQ(strip.ColourAt(x + 5, y + 5), colours[entry]) << entry;
        EXPECT_EQ(strip.ColourAt(x, y), ring) << entry;
        EXPECT_EQ(strip.ColourAt(x + 9, y + 9), ring) << entry;
        EXPECT_EQ(strip.ColourAt(x + 9, y + 4), ring) << entry;
        // One pixel in from the corner is plain again, which holds the ring to a width of one.
        EXPECT_EQ(strip.ColourAt(x + 1, y + 1), colours[entry]) << entry;
    }
}

}  // namespace
}  // namespace memsift
