// The row-width guess on pictures whose rows repeat along themselves (tiles, frames side by side),
// on wide dithered pictures, and on short pictures followed by other data.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "detect/width_guess.h"
#include "support/detect_fixtures.h"

namespace memsift {
namespace {

using fixtures::Append;
using fixtures::Lcg;
using fixtures::Noise;
using fixtures::Picture;

WidthGuess GuessAt(const std::vector<uint8_t>& region) {
    WidthAnalyzer a;
    return a.Guess(region, 0);
}

// A picture `width` wide whose every row is one row of a `tile`-wide picture drawn again and
// again across it (tiles of a tile set cut out wider than one tile): bytes `tile` on match along
// each row but where it wraps into the next.
std::vector<uint8_t> TiledAcross(int width, int tile, int height, uint32_t seed) {
    const std::vector<uint8_t> tiles = Picture(tile, height, seed);
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out.push_back(tiles[size_t(y) * size_t(tile) + size_t(x % tile)]);
    }
    return out;
}

struct TiledCase {
    const char* name;
    int width;
    int tile;
    int height;
    bool tileLeads;  // the tile's lag scores above the picture's width, and the reason says why it lost
};

class TiledAcrossTest : public testing::TestWithParam<TiledCase> {};

TEST_P(TiledAcrossTest, IsThePicturesWidthNotTheTiles) {
    const TiledCase& c = GetParam();
    std::vector<uint8_t> region = TiledAcross(c.width, c.tile, c.height, uint32_t(c.width));
    Append(region, Noise(2048, 5));
    const WidthGuess g = GuessAt(region);
    ASSERT_FALSE(g.ranked.empty());
    EXPECT_EQ(g.width(), c.width) << c.name << ": " << g.reason;
    double tileScore = 0;
    for (const WidthCandidate& w : g.ranked) {
        if (w.width == c.tile) tileScore = w.score;
    }
    EXPECT_EQ(tileScore > g.score(), c.tileLeads) << c.name << ": " << g.reason;
    EXPECT_EQ(g.reason.find("but repeats along the rows") != std::string::npos, c.tileLeads)
        << c.name << ": " << g.reason;
}

static constexpr TiledCase kTiledCases[] = {
    {"FourTilesLessOne", 4 * 24 - 1, 24, 120, true},  // the wrap lands one column off: a diagonal lag
    {"ThreeAndAHalf", 3 * 24 + 12, 24, 100, false},   // the wrap lands half a tile off
    {"Wide", 5 * 32 + 7, 32, 90, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, TiledAcrossTest, testing::ValuesIn(kTiledCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RepeatCase {
    const char* name;
    int tile;
    int copies;
};

class RepeatedAcrossTest : public testing::TestWithParam<RepeatCase> {};

// A flat whose rows are unlike each other (noise) and each one tile drawn `copies` times: only
// the tile's width scores (every copy matches the one before), the flat's own width not at all.
TEST_P(RepeatedAcrossTest, ExactCopiesAcrossUnlikeRowsKeepTheRowsWidth) {
    const RepeatCase& c = GetParam();
    constexpr int kRows = 64;
    const std::vector<uint8_t> tiles = Noise(size_t(c.tile) * kRows, uint32_t(c.tile));
    std::vector<uint8_t> region;
    for (int y = 0; y < kRows; ++y) {
        for (int k = 0; k < c.copies; ++k) {
            region.insert(region.end(), tiles.begin() + y * c.tile, tiles.begin() + (y + 1) * c.tile);
        }
    }
    Append(region, fixtures::Text(1024));
    const WidthGuess g = GuessAt(region);
    EXPECT_EQ(g.width(), c.tile * c.copies) << c.name << ": " << g.reason;
}

static constexpr RepeatCase kRepeatCases[] = {
    {"TwoCopiesOf32", 32, 2},
    {"TwoCopiesOf24", 24, 2},
    {"ThreeCopiesOf20", 20, 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, RepeatedAcrossTest, testing::ValuesIn(kRepeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows that come in runs of exact copies are one of two things with the same bytes: a pattern
// drawn again and again along the rows of a wider texture, or rows drawn several times down. Art
// is drawn again at twice its size both ways, not down alone: with its pixels doubled along the
// rows too, the rows' width stays; without, it is the pattern's, times the copies.
struct CopiesCase {
    const char* name;
    int drawnWidth;   // the picture drawn, before its rows or pixels are repeated
    int copies;       // each row drawn this many times (along the rows, or down)
    bool pixelsDoubled;  // pixels drawn twice along the rows, rows twice down
    int expected;
};

class RowCopiesTest : public testing::TestWithParam<CopiesCase> {};

TEST_P(RowCopiesTest, ATextureOfAPatternIsItsOwnWidthAndDoubledArtKeepsItsRows) {
    const CopiesCase& c = GetParam();
    constexpr int kRows = 50;
    const std::vector<uint8_t> picture = Picture(c.drawnWidth, kRows, 4);
    std::vector<uint8_t> region;
    for (int y = 0; y < kRows; ++y) {
        const auto row = picture.begin() + y * c.drawnWidth;
        std::vector<uint8_t> drawn;
        for (int x = 0; x < c.drawnWidth; ++x) {
            for (int twice = 0; twice < (c.pixelsDoubled ? 2 : 1); ++twice) drawn.push_back(row[x]);
        }
        for (int k = 0; k < c.copies; ++k) region.insert(region.end(), drawn.begin(), drawn.end());
    }
    Append(region, Noise(1024, 8));
    const WidthGuess g = GuessAt(region);
    EXPECT_EQ(g.width(), c.expected) << c.name << ": " << g.reason;
}

static constexpr CopiesCase kCopiesCases[] = {
    {"PatternOf40TwiceAlongTheRows", 40, 2, false, 80},
    {"PatternOf16FourTimesAlongTheRows", 16, 4, false, 64},
    {"PixelsDoubledBothWays", 40, 2, true, 80},
};
INSTANTIATE_TEST_SUITE_P(Cases, RowCopiesTest, testing::ValuesIn(kCopiesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A flat drawn as two copies of a 32-wide tile along each row, the tile itself a 16-wide pattern
// drawn twice with two pixels changed, and each row of the pattern the one above with four pixels
// changed: the 16 lag matches best, and no row of 16 is an exact copy of the next, but rows of 32
// come in exact pairs.
TEST(RowCopiesTest, ATileThatNearlyRepeatsItselfIsFoundAsTheTile) {
    Lcg rng{22};
    std::vector<uint8_t> pattern(16);
    for (uint8_t& v : pattern) v = uint8_t(rng.Below(256));
    std::vector<uint8_t> region;
    for (int y = 0; y < 64; ++y) {
        for (int k = 0; k < 4; ++k) pattern[rng.Below(16)] = uint8_t(rng.Below(256));
        std::vector<uint8_t> tile = pattern;
        tile.insert(tile.end(), pattern.begin(), pattern.end());
        for (int k = 0; k < 2; ++k) tile[16 + rng.Below(16)] = uint8_t(rng.Below(256));
        for (int k = 0; k < 2; ++k) region.insert(region.end(), tile.begin(), tile.end());
    }
    Append(region, Noise(1024, 23));
    const WidthGuess g = GuessAt(region);
    EXPECT_EQ(g.width(), 64) << g.reason;
}

// A wide dithered picture as error diffusion leaves one: flat bands whose edges stand in the same
// columns on every row, sprinkled with dots of a far value (`percent` of the pixels start one),
// and each dot followed on the next row two columns to its left, never straight below. Rows
// one apart then match best a lag or two off the width; rows two apart only at twice the width.
std::vector<uint8_t> DottedBands(int width, int height, int percent, uint32_t seed) {
    Lcg rng{seed};
    std::vector<uint8_t> colourAt(static_cast<size_t>(width));
    uint8_t colour = uint8_t(rng.Below(256));
    for (int x = 0; x < width; ++x) {
        if (x % 40 == 0) colour = uint8_t(rng.Below(256));
        colourAt[size_t(x)] = colour;
    }
    std::vector<uint8_t> out;
    std::vector<bool> follow(size_t(width), false);
    std::vector<bool> fresh(size_t(width), false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            fresh[size_t(x)] = !follow[size_t(x)] && int(rng.Below(100)) < percent;
            const bool dot = fresh[size_t(x)] || follow[size_t(x)];
            out.push_back(uint8_t(colourAt[size_t(x)] + (dot ? 128 : 0)));
        }
        for (int x = 0; x < width; ++x) follow[size_t(x)] = x + 2 < width && fresh[size_t(x + 2)];
    }
    return out;
}

struct DottedCase {
    const char* name;
    int width;
    int percent;
};

class DottedBandsTest : public testing::TestWithParam<DottedCase> {};

TEST_P(DottedBandsTest, RowsTwoApartSettleTheWidth) {
    const DottedCase& c = GetParam();
    std::vector<uint8_t> region = DottedBands(c.width, 100, c.percent, uint32_t(c.width + c.percent));
    Append(region, Noise(2048, 6));
    const WidthGuess g = GuessAt(region);
    EXPECT_EQ(g.width(), c.width) << c.name << ": " << g.reason;
    EXPECT_NE(g.reason.find("but rows two apart match less"), std::string::npos) << c.name << ": " << g.reason;
}

static constexpr DottedCase kDottedCases[] = {
    {"Screen", 320, 10},
    {"ScreenDense", 320, 20},
    {"Panel", 200, 10},
};
INSTANTIATE_TEST_SUITE_P(Cases, DottedBandsTest, testing::ValuesIn(kDottedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A few rows of fine texture: every byte within a few values of every other, so that a byte
// matches the bytes at any lag within a small tolerance, and nearest to the byte below.
std::vector<uint8_t> Texture(int w, int h, uint32_t seed) {
    Lcg rng{seed};
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int above = y > 0 ? out[size_t(y - 1) * size_t(w) + size_t(x)] : 224 + int(rng.Below(8));
            // Mostly the byte above, now and then one value off, kept within 222..233.
            const int v = above + (rng.Below(4) == 0 ? int(rng.Below(3)) - 1 : 0);
            out[size_t(y) * size_t(w) + size_t(x)] = static_cast<uint8_t>(v < 222 ? 222 : v > 233 ? 233 : v);
        }
    }
    return out;
}

TEST(WidthGuessStartTest, AShortTextureBeforeATableIsTheTexturesWidth) {
    constexpr int kW = 60;
    std::vector<uint8_t> region = Texture(kW, 40, 21);
    // A table of 256-byte rows: each row a ramp, the next one the same ramp a little higher.
    for (int row = 0; row < 48; ++row) {
        for (int i = 0; i < 256; ++i) region.push_back(static_cast<uint8_t>((i / 16) * 16 + row % 16));
    }
    const WidthGuess g = GuessAt(region);
    EXPECT_EQ(g.width(), kW) << g.reason;
}

}  // namespace
}  // namespace memsift
