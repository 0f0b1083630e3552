#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detect/byte_source.h"
#include "detect/palette_fit.h"
#include "detect/palette_scan.h"
#include "support/detect_fixtures.h"

namespace memsift {
namespace {

// ---------------------------------------------------------------------------------------------
// Palette fit: the most common value (a background, a see-through index) borders every colour of
// the art and says nothing of which colours lie side by side, so its colour does not change a fit

struct BackgroundCase {
    const char* name;
    bool sprites;  // sprites on index 0, else a picture with a flat band of one value
};

// A picture of smooth hills whose top third is one flat value (a sky): the most common value.
std::vector<uint8_t> PictureWithSky(int w, int h, uint8_t sky) {
    std::vector<uint8_t> px = fixtures::Picture(w, h, 5);
    for (int y = 0; y < h * 2 / 3; ++y) {
        for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = sky;
    }
    return px;
}

class PaletteFitBackgroundTest : public testing::TestWithParam<BackgroundCase> {};

TEST_P(PaletteFitBackgroundTest, TheBackgroundsColourChangesNothing) {
    const BackgroundCase& c = GetParam();
    constexpr int kW = 96;
    constexpr int kH = 96;
    constexpr uint8_t kSky = 5;
    const std::vector<uint8_t> px = c.sprites ? fixtures::Sprites(24, 16, 8) : PictureWithSky(kW, kH, kSky);
    const int w = c.sprites ? 24 : kW;
    const int h = int(px.size()) / w;
    const uint8_t background = c.sprites ? 0 : kSky;
    const auto palette = fixtures::RampPalette(63, 70);
    auto withColour = [&](uint8_t entry, uint8_t r, uint8_t g, uint8_t b) {
        auto p = palette;
        p[3 * size_t(entry)] = r;
        p[3 * size_t(entry) + 1] = g;
        p[3 * size_t(entry) + 2] = b;
        return p;
    };
    PixelPairs pairs;
    pairs.Count(px.data(), w, h);
    NearestScratch scratch;
    const double fit = PaletteFit(px.data(), w, h, {palette, PaletteDepth::Six});
    const double nearest = NearestFit(pairs, {palette, PaletteDepth::Six}, scratch);
    EXPECT_GT(fit, 0.2) << c.name;
    EXPECT_GT(nearest, 0.2) << c.name;
    for (const auto& colour : {std::array<uint8_t, 3>{0, 0, 0}, {63, 63, 63}, {31, 20, 40}}) {
        const auto moved = withColour(background, colour[0], colour[1], colour[2]);
        EXPECT_DOUBLE_EQ(PaletteFit(px.data(), w, h, {moved, PaletteDepth::Six}), fit) << c.name;
        EXPECT_DOUBLE_EQ(NearestFit(pairs, {moved, PaletteDepth::Six}, scratch), nearest) << c.name;
    }
    // The other values do count: with their colours shuffled (neighbouring entries far apart),
    // the background's kept, the palette fits far worse.
    auto shuffled = palette;
    for (size_t k = 0; k < 256; ++k) {
        if (k == background) continue;
        const size_t from = (k * 97) % 256;
        for (size_t ch = 0; ch < 3; ++ch) shuffled[3 * k + ch] = palette[3 * from + ch];
    }
    EXPECT_LT(PaletteFit(px.data(), w, h, {shuffled, PaletteDepth::Six}), fit - 0.1) << c.name;
    EXPECT_LT(NearestFit(pairs, {shuffled, PaletteDepth::Six}, scratch), nearest - 0.1) << c.name;
}

// ---------------------------------------------------------------------------------------------
// NearestFit's scale: for each pair of neighbouring values, the share of the pixels whose colour
// lies nearer to either of them than they lie to each other

TEST(NearestFitTest, CountsThePixelsNearerThanEachNeighbour) {
    // Five values in columns 0 1 2 3 4 (grey levels 0, 10, 20, 200, 210), every row alike (a fifth
    // of the pixels each: no background): neighbours side by side are 0|1, 1|2, 2|3, 3|4, each as
    // often. Nearer to 0 or to 1 than they lie apart: the value itself, a fifth of the pixels;
    // the same for 1|2 and 3|4; nearer to 2 than 3 is: 0, 1 and 2, to 3 than 2 is: 3 and 4.
    // Shares 1/5, 1/5, 1/2, 1/5: mean 0.275, fit 1 - 2 x 0.275.
    const std::vector<uint8_t> px = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
    std::array<uint8_t, 768> rgb{};
    const int level[5] = {0, 10, 20, 200, 210};
    for (size_t k = 0; k < 5; ++k) rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = uint8_t(level[k]);
    PixelPairs pairs;
    pairs.Count(px.data(), 5, 3);
    NearestScratch scratch;
    EXPECT_NEAR(NearestFit(pairs, {rgb, PaletteDepth::Eight}, scratch), 1 - 2 * 0.275, 1e-12);
    // Values side by side that the palette gives one colour count as half the pixels nearer.
    std::array<uint8_t, 768> flat{};
    EXPECT_NEAR(NearestFit(pairs, {flat, PaletteDepth::Eight}, scratch), 0.0, 1e-12);
}

static constexpr BackgroundCase kBackgroundCases[] = {
    {"SpritesOnIndexZero", true},
    {"PictureUnderAFlatSky", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteFitBackgroundTest, testing::ValuesIn(kBackgroundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Choosing a picture's palette: any candidate that fits better than random colours is named, the
// best of them; one that fits no better is not

// A palette whose entries are `fits`'s in a share of places and far-apart entries elsewhere: the
// fewer kept, the weaker the fit.
std::array<uint8_t, 768> PartlyShuffled(const std::array<uint8_t, 768>& fits, int keepEvery) {
    std::array<uint8_t, 768> p = fits;
    for (size_t k = 0; k < 256; ++k) {
        if (keepEvery > 0 && k % size_t(keepEvery) == 0) continue;
        const size_t from = (k * 97) % 256;  // neighbouring entries far apart
        for (size_t ch = 0; ch < 3; ++ch) p[3 * k + ch] = fits[3 * from + ch];
    }
    return p;
}

PaletteCandidate CandidateOf(uint64_t offset, const std::array<uint8_t, 768>& rgb) {
    PaletteCandidate c;
    c.offset = offset;
    c.depth = 6;
    std::copy(rgb.begin(), rgb.end(), c.rgb.begin());
    return c;
}

TEST(ChoosePicturePalettesTest, AWeakFitIsNamedAndNoFitIsNot) {
    constexpr int kW = 80;
    constexpr int kH = 60;
    const std::vector<uint8_t> px = fixtures::Picture(kW, kH, 3);
    const MemorySource source(px);
    const auto own = fixtures::RampPalette(63, 70);
    const auto weak = PartlyShuffled(own, 2);
    const auto none = PartlyShuffled(own, 0);
    const double weakFit = PaletteFit(px.data(), kW, kH, {weak, PaletteDepth::Six});
    const double noFit = PaletteFit(px.data(), kW, kH, {none, PaletteDepth::Six});
    // The fixtures must be what they stand for: a fit a little above random, and none.
    ASSERT_GT(weakFit, 0.0);
    ASSERT_LT(weakFit, 0.15);
    ASSERT_LE(noFit, 0.0);

    struct Case {
        const char* name;
        std::vector<PaletteCandidate> candidates;
        std::optional<uint64_t> named;
    };
    // A dump of a game holds a palette for each of its levels and screens: a picture's own palette
    // ranked far down among dozens of candidates is still offered.
    std::vector<PaletteCandidate> farDown;
    for (uint64_t k = 0; k < 40; ++k) farDown.push_back(CandidateOf(1000 * (k + 1), none));
    farDown.push_back(CandidateOf(99000, own));
    const Case cases[] = {
        {"OwnAmongOthers", {CandidateOf(1000, none), CandidateOf(2000, own), CandidateOf(3000, weak)}, 2000},
        {"OnlyAWeakFit", {CandidateOf(1000, none), CandidateOf(3000, weak)}, 3000},
        {"NothingFits", {CandidateOf(1000, none)}, std::nullopt},
        {"OwnRankedFarDown", farDown, 99000},
    };
    for (const Case& c : cases) {
        std::vector<PictureRegion> pictures(1);
        pictures[0].width = kW;
        pictures[0].height = kH;
        bool failed = false;
        std::vector<PaletteCandidate> candidates = c.candidates;
        ChoosePicturePalettes(source, candidates, pictures, failed);
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(pictures[0].palette, c.named) << c.name << ": " << pictures[0].reason;
        const std::string said = c.named ? "fits best" : "no palette candidate fits";
        EXPECT_NE(pictures[0].reason.find(said), std::string::npos) << c.name << ": " << pictures[0].reason;
    }
}

// ---------------------------------------------------------------------------------------------
// A candidate found a few entries off its palette's first byte moves to where the pictures that
// chose it fit it clearly better; one picture alone does not move it, nor do pictures that fit it
// where it is

TEST(ChoosePicturePalettesTest, ACandidateFoundEntriesOffMovesWhereItsPicturesFitIt) {
    constexpr int kW = 64;
    constexpr int kH = 48;
    // An 8-bit palette of ramps as games lay theirs out, and pictures of smooth colour drawn in
    // its nearest entries (neighbouring pixels take entries of several ramps): moved by a few
    // entries, it shows them in the colours of the wrong ramps.
    const auto palette = fixtures::UnevenRampPalette(31);
    // Random bytes either side of the palette, then the pictures.
    constexpr uint64_t kAt = 240;
    fixtures::Lcg rng{9};
    std::vector<uint8_t> dump;
    for (size_t i = 0; i < kAt; ++i) dump.push_back(uint8_t(rng.Below(256)));
    dump.insert(dump.end(), palette.begin(), palette.end());
    for (size_t i = 0; i < kAt; ++i) dump.push_back(uint8_t(rng.Below(256)));
    std::vector<PictureRegion> drawn;
    for (int seed = 1; seed <= 3; ++seed) {
        PictureRegion p;
        p.offset = dump.size();
        p.width = kW;
        p.height = kH;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                auto channel = [&](double fx, double fy) {
                    return 128 + int(110 * std::sin(x * fx + y * fy + seed));
                };
                dump.push_back(fixtures::Nearest(palette, channel(0.09, 0.02), channel(0.03, 0.08),
                                                 channel(-0.05, 0.06)));
            }
        }
        drawn.push_back(p);
    }
    const MemorySource source(dump);

    struct Case {
        const char* name;
        uint64_t foundAt;   // where the scan put the candidate
        size_t pictures;    // how many of the pictures are fitted
        uint64_t expected;  // where the candidate and the pictures' palette end up
        const char* said;   // in the candidate's reason, or nullptr for no move
    };
    const Case cases[] = {
        {"FourEntriesOn", kAt + 12, 3, kAt, "moved 12 bytes back, where the 3 pictures"},
        {"EightEntriesBack", kAt - 24, 2, kAt, "moved 24 bytes on, where the 2 pictures"},
        {"OnePictureAlone", kAt + 12, 1, kAt + 12, nullptr},
        {"RightWhereItIs", kAt, 3, kAt, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<PaletteCandidate> candidates(1);
        candidates[0].offset = c.foundAt;
        candidates[0].depth = 8;
        candidates[0].rgb = PaletteEntriesAt(dump.data() + c.foundAt, PaletteLayout::Rgb);
        std::vector<PictureRegion> pictures(drawn.begin(), drawn.begin() + std::ptrdiff_t(c.pictures));
        bool failed = false;
        ChoosePicturePalettes(source, candidates, pictures, failed);
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(candidates[0].offset, c.expected) << c.name << ": " << candidates[0].reason;
        const auto moved = PaletteEntriesAt(dump.data() + c.expected, PaletteLayout::Rgb);
        EXPECT_TRUE(candidates[0].rgb == moved) << c.name << ": the entries are those at the new offset";
        for (const PictureRegion& p : pictures) EXPECT_EQ(p.palette, c.expected) << c.name << ": " << p.reason;
        const bool toldWhy = c.said && candidates[0].reason.find(c.said) != std::string::npos;
        const bool toldNothing = !c.said && candidates[0].reason.find("moved") == std::string::npos;
        EXPECT_TRUE(toldWhy || toldNothing) << c.name << ": " << candidates[0].reason;
    }
}

// ---------------------------------------------------------------------------------------------
// A picture's own palette wins over another that holds the same ramps with the channels of some
// of them turned round (another palette of the same game, its own range of entries in other
// hues): the random pairs of the other lie further apart, which the mean distance of neighbours
// over that of random pairs rewarded.

TEST(ChoosePicturePalettesTest, TheOwnPaletteWinsOverItsRampsInOtherHues) {
    struct Case {
        uint32_t seed;  // of the palette and the picture
        size_t from;    // the first entry whose channels are turned
        size_t turn;    // by how many channels
    };
    constexpr int kW = 64;
    constexpr int kH = 48;
    for (const Case c : {Case{167, 64, 2}, Case{167, 128, 2}, Case{167, 192, 2}, Case{275, 128, 1}}) {
        const auto own = fixtures::UnevenRampPalette(c.seed);
        auto other = own;
        for (size_t k = c.from; k < 256; ++k) {
            for (size_t ch = 0; ch < 3; ++ch) other[3 * k + ch] = own[3 * k + (ch + c.turn) % 3];
        }
        std::vector<uint8_t> px;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                auto channel = [&](double fx, double fy, int k) {
                    return 128 + int(110 * std::sin(x * fx + y * fy + c.seed + k));
                };
                px.push_back(fixtures::Nearest(own, channel(0.09, 0.02, 0), channel(0.03, 0.08, 1),
                                               channel(-0.05, 0.06, 2)));
            }
        }
        // The fixture is what it stands for: the other palette's neighbours over random pairs
        // are the better.
        ASSERT_GT(PaletteFit(px.data(), kW, kH, {other, PaletteDepth::Eight}),
                  PaletteFit(px.data(), kW, kH, {own, PaletteDepth::Eight}))
            << c.seed;
        const MemorySource source(px);
        std::vector<PaletteCandidate> candidates(2);
        for (size_t k = 0; k < 2; ++k) {
            candidates[k].offset = 1000 * (k + 1);
            candidates[k].depth = 8;
            candidates[k].rgb = k == 0 ? other : own;
        }
        std::vector<PictureRegion> pictures(1);
        pictures[0].width = kW;
        pictures[0].height = kH;
        bool failed = false;
        ChoosePicturePalettes(source, candidates, pictures, failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(pictures[0].palette, std::optional<uint64_t>(2000)) << c.seed << " " << c.from << ": "
                                                                       << pictures[0].reason;
    }
}

}  // namespace
}  // namespace memsift
