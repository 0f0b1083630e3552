#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detect/byte_source.h"
#include "detect/palette_fit.h"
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
    const double fit = PaletteFit(px.data(), w, h, {palette, PaletteDepth::Six});
    EXPECT_GT(fit, 0.2) << c.name;
    for (const auto& colour : {std::array<uint8_t, 3>{0, 0, 0}, {63, 63, 63}, {31, 20, 40}}) {
        const auto moved = withColour(background, colour[0], colour[1], colour[2]);
        EXPECT_DOUBLE_EQ(PaletteFit(px.data(), w, h, {moved, PaletteDepth::Six}), fit) << c.name;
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
    const Case cases[] = {
        {"OwnAmongOthers", {CandidateOf(1000, none), CandidateOf(2000, own), CandidateOf(3000, weak)}, 2000},
        {"OnlyAWeakFit", {CandidateOf(1000, none), CandidateOf(3000, weak)}, 3000},
        {"NothingFits", {CandidateOf(1000, none)}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<PictureRegion> pictures(1);
        pictures[0].width = kW;
        pictures[0].height = kH;
        bool failed = false;
        ChoosePicturePalettes(source, c.candidates, pictures, failed);
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(pictures[0].palette, c.named) << c.name << ": " << pictures[0].reason;
        const std::string said = c.named ? "fits best" : "no palette candidate fits";
        EXPECT_NE(pictures[0].reason.find(said), std::string::npos) << c.name << ": " << pictures[0].reason;
    }
}

}  // namespace
}  // namespace memsift
