// What the map takes for rows of a picture: index art and sprites, not sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "detect/picture_map.h"
#include "support/detect_fixtures.h"

namespace memsift {
namespace {

// Unsigned 8-bit sound as a game's effects hold it: silence at 128 (now and then a step of 1),
// then a burst of a loud tone of `period` samples swelling and fading, again and again. Its
// steps are too big to count as gentle slopes, and half of it is flat like a picture's runs.
std::vector<uint8_t> ToneBursts(size_t n, double period, int amplitude, size_t quiet, size_t loud) {
    fixtures::Lcg rng{17};
    std::vector<uint8_t> out(n, 128);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = i % (quiet + loud);
        double v = 128;
        if (at >= quiet) {
            const double envelope = std::sin(M_PI * double(at - quiet) / double(loud));
            v += amplitude * envelope * std::sin(2 * M_PI * double(i) / period);
        }
        if (rng.Below(20) == 0) v += rng.Below(2) == 0 ? -1 : 1;
        out[i] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
    }
    return out;
}

// A texture of rough stone as wall and floor art draws it: a slow swell of shades with every pixel
// a few shades off at random, so that few neighbours along a row are equal (about one in seven).
std::vector<uint8_t> RoughTexture(size_t w, size_t h) {
    fixtures::Lcg rng{29};
    std::vector<uint8_t> out(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double swell = 100 + 20 * std::sin(double(x) / 9) * std::cos(double(y) / 7);
            out[y * w + x] = static_cast<uint8_t>(std::lround(swell) + int(rng.Below(7)) - 3);
        }
    }
    return out;
}

// Sound near silence as a game's sound buffer holds it: a chirp of `period` samples that moves the
// level by one or two steps either side of 128, with a step of 1 of noise now and then, so its
// slopes are a level long and its bends no smoother than a picture's.
std::vector<uint8_t> NearSilence(size_t n, double period) {
    fixtures::Lcg rng{41};
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double envelope = 0.6 + 0.4 * std::sin(double(i) / 500);
        double v = 127.5 + 2.5 * envelope * std::sin(2 * M_PI * double(i) / period);
        if (rng.Below(6) == 0) v += rng.Below(2) == 0 ? -1 : 1;
        out[i] = static_cast<uint8_t>(std::lround(v));
    }
    return out;
}

// A rough texture drawn in the last shades of a ramp that ends just below the middle (indices
// 120..127, as a green slime texture is): art whose indices all lie near 128, on one side of it.
std::vector<uint8_t> RoughRampBelowTheMiddle(size_t w, size_t h) {
    std::vector<uint8_t> out = RoughTexture(w, h);
    for (uint8_t& v : out) v = static_cast<uint8_t>(120 + std::clamp((int(v) - 80) * 7 / 40, 0, 7));
    return out;
}

// The share of neighbours along rows of width w that are equal.
double EqualNeighbours(const std::vector<uint8_t>& a, size_t w) {
    size_t equal = 0;
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        if ((i + 1) % w == 0) continue;
        equal += a[i] == a[i + 1] ? 1 : 0;
        ++pairs;
    }
    return double(equal) / double(pairs);
}

struct MakeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t width;
    bool picture;
};

TEST(LooksLikePictureTest, TellsArtFromSound) {
    const MakeCase cases[] = {
        {"Picture", fixtures::Picture(64, 100, 3), 64, true},
        {"Sprites", fixtures::Sprites(16, 12, 5), 16, true},
        {"QuietSlowSound", fixtures::QuietSound(16384, 64, 8), 64, false},
        // Tones whose period is no divisor of the width, as the rows of sound line up by chance.
        {"ToneBurstsIn8", ToneBursts(16384, 7.33, 50, 1024, 1024), 8, false},
        {"ToneBurstsIn12", ToneBursts(16384, 13.7, 40, 1024, 1024), 12, false},
        {"ToneBurstsIn24", ToneBursts(16384, 11.3, 45, 900, 700), 24, false},
        {"ShortBurstsIn8", ToneBursts(16384, 7.33, 30, 1500, 700), 8, false},
        // Art with fewer flat runs than most, as rough textures have.
        {"RoughTexture", RoughTexture(64, 64), 64, true},
        // Sound so quiet that it moves a level or two at a time, in rows of about one or three of
        // its periods as the map finds them, and art whose indices lie as near the middle.
        {"NearSilenceIn14", NearSilence(16384, 13.9), 14, false},
        {"NearSilenceIn41", NearSilence(16384, 13.7), 41, false},
        {"RoughRampBelowTheMiddle", RoughRampBelowTheMiddle(64, 64), 64, true},
    };
    // The texture stands for the art that has few flat runs, not for the art with none.
    const double rough = EqualNeighbours(RoughTexture(64, 64), 64);
    ASSERT_GT(rough, 0.12);
    ASSERT_LT(rough, 0.16);
    for (const MakeCase& c : cases) {
        const size_t h = c.bytes.size() / c.width;
        EXPECT_EQ(LooksLikePicture(c.bytes.data(), c.width, h), c.picture) << c.name;
    }
}

}  // namespace
}  // namespace memsift
