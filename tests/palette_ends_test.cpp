#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "detect/byte_source.h"
#include "detect/palette_scan.h"
#include "support/detect_fixtures.h"

namespace memsift {
namespace {

using fixtures::Append;
using fixtures::Noise;

// ---------------------------------------------------------------------------------------------
// Where a palette of ramps starts: every ramp begins black, so a window one ramp late or early
// also begins black; only the palette's own ends (black index 0 after bytes that are not black,
// white index 255) say where it is.

enum class Before : uint8_t {
    Noise,
    Text,
    SmallInts32,
    Ints32Below64,
    Ints16Below64,
    Ints32Below4096,
    Sound16,
    Triples,
    Counters16
};

struct RampEndsCase {
    const char* name;
    int top;               // 63: 6-bit, 255: 8-bit
    PaletteLayout layout;  // how the entries are stored
    Before before;         // what lies before the palette
    size_t zerosAfter;     // zero fill after the palette, then noise
    size_t at;             // where the palette starts
};

std::vector<uint8_t> Stored(const std::array<uint8_t, 768>& rgb, PaletteLayout layout) {
    if (layout == PaletteLayout::Rgb) return {rgb.begin(), rgb.end()};
    std::vector<uint8_t> out;
    for (size_t k = 0; k < 256; ++k) {
        const uint8_t r = rgb[3 * k], g = rgb[3 * k + 1], b = rgb[3 * k + 2];
        if (layout == PaletteLayout::Rgb0) {
            out.insert(out.end(), {r, g, b, 0});
        } else {
            out.insert(out.end(), {b, g, r, 0});
        }
    }
    return out;
}

std::vector<uint8_t> BytesBefore(Before kind, size_t n) {
    switch (kind) {
        case Before::Noise:
            return Noise(n, 7);
        case Before::Text:
            return fixtures::Text(n);
        case Before::SmallInts32: {
            // Little-endian 32-bit numbers below 16: entries of a dark red to a reader of RGB0.
            fixtures::Lcg rng{11};
            std::vector<uint8_t> out(n, 0);
            for (size_t i = 0; i + 4 <= n; i += 4) out[i] = static_cast<uint8_t>(rng.Below(16));
            return out;
        }
        case Before::Ints32Below64:
        case Before::Ints16Below64: {
            // Little-endian numbers 0..63 (counters, indices, coordinates): every byte in the
            // 6-bit range, and smooth enough four or two bytes on to pass for entries.
            fixtures::Lcg rng{12};
            const size_t stride = kind == Before::Ints32Below64 ? 4 : 2;
            std::vector<uint8_t> out(n, 0);
            for (size_t i = 0; i + stride <= n; i += stride) out[i] = static_cast<uint8_t>(rng.Below(64));
            return out;
        }
        case Before::Ints32Below4096: {
            // Little-endian 32-bit numbers 0..4095 (sizes, offsets, tile numbers): a low byte of
            // any value, the next below 16, the two high bytes 0.
            fixtures::Lcg rng{14};
            std::vector<uint8_t> out(n, 0);
            for (size_t i = 0; i + 4 <= n; i += 4) {
                const uint32_t v = rng.Below(4096);
                out[i] = static_cast<uint8_t>(v);
                out[i + 1] = static_cast<uint8_t>(v >> 8);
            }
            return out;
        }
        case Before::Triples: {
            // The same three bytes over and over (a fill of one colour, records of one value):
            // its every start scores higher at once than a palette's, and as nothing in full.
            std::vector<uint8_t> out(n);
            for (size_t i = 0; i < n; ++i) out[i] = std::array<uint8_t, 3>{200, 100, 150}[i % 3];
            return out;
        }
        case Before::Counters16:
            return fixtures::SmallInts16(n / 2, 13);
        case Before::Sound16: {
            // 16-bit sound just above its silent level: low bytes in a slow wave above the 6-bit
            // range, high bytes 0, which read as entries of 4 bytes with their pad 0.
            std::vector<uint8_t> out(n, 0);
            for (size_t i = 0; i + 2 <= n; i += 2) {
                out[i] = static_cast<uint8_t>(std::lround(130 + 8 * std::sin(double(i) / 40)));
            }
            return out;
        }
    }
    return {};
}

class RampEndsTest : public testing::TestWithParam<RampEndsCase> {};

TEST_P(RampEndsTest, FoundAtItsFirstByteNotARampAway) {
    const RampEndsCase& c = GetParam();
    const auto rgb = fixtures::RampPalette(c.top, 33);
    ASSERT_EQ(rgb[0] + rgb[1] + rgb[2], 0);                    // black index 0
    ASSERT_EQ(rgb[3 * 16] + rgb[3 * 16 + 1] + rgb[3 * 16 + 2], 0);  // black again one ramp on
    ASSERT_EQ(rgb[765], c.top);                                // white index 255
    std::vector<uint8_t> dump = BytesBefore(c.before, c.at);
    Append(dump, Stored(rgb, c.layout));
    Append(dump, std::vector<uint8_t>(c.zerosAfter, 0));
    Append(dump, Noise(2000, 5));
    const MemorySource source(dump);
    const auto found = FindPalettes(source, {}).candidates;
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].offset, c.at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].depth, c.top == 63 ? 6 : 8) << c.name;
    EXPECT_EQ(found[0].rgb, rgb) << c.name;
}

static constexpr RampEndsCase kRampEndsCases[] = {
    {"SixBitRgbAfterNoiseThenZeros", 63, PaletteLayout::Rgb, Before::Noise, 300, 3001},
    {"EightBitRgbAfterNoiseThenZeros", 255, PaletteLayout::Rgb, Before::Noise, 300, 2999},
    {"EightBitRgbAfterTextThenZeros", 255, PaletteLayout::Rgb, Before::Text, 300, 4000},
    {"SixBitBgr0AfterNoiseThenZeros", 63, PaletteLayout::Bgr0, Before::Noise, 300, 4100},
    {"SixBitRgb0AfterSmallIntsThenZeros", 63, PaletteLayout::Rgb0, Before::SmallInts32, 300, 4096},
    {"SixBitRgbAfterNoiseThenNoise", 63, PaletteLayout::Rgb, Before::Noise, 0, 2049},
    {"SixBitBgr0AfterInts32", 63, PaletteLayout::Bgr0, Before::Ints32Below64, 0, 2464},
    {"SixBitRgb0AfterInts32", 63, PaletteLayout::Rgb0, Before::Ints32Below64, 300, 6000},
    {"SixBitRgbAfterInts32", 63, PaletteLayout::Rgb, Before::Ints32Below64, 0, 3003},
    {"SixBitRgbAfterInts16", 63, PaletteLayout::Rgb, Before::Ints16Below64, 300, 3001},
    {"SixBitBgr0AfterInts16", 63, PaletteLayout::Bgr0, Before::Ints16Below64, 0, 4000},
    {"SixBitRgbAfterInts32Below4096", 63, PaletteLayout::Rgb, Before::Ints32Below4096, 0, 3004},
    {"SixBitRgb0AfterInts32Below4096", 63, PaletteLayout::Rgb0, Before::Ints32Below4096, 300, 4000},
    {"EightBitRgbAfterInts32Below4096", 255, PaletteLayout::Rgb, Before::Ints32Below4096, 0, 2999},
    {"SixBitRgb0AfterSound16", 63, PaletteLayout::Rgb0, Before::Sound16, 0, 4000},
    {"SixBitBgr0AfterSound16", 63, PaletteLayout::Bgr0, Before::Sound16, 300, 3000},
    {"SixBitRgbAfterSound16", 63, PaletteLayout::Rgb, Before::Sound16, 0, 3002},
    {"EightBitRgbAfterTriples", 255, PaletteLayout::Rgb, Before::Triples, 300, 3000},
    {"SixBitRgb0AfterTriples", 63, PaletteLayout::Rgb0, Before::Triples, 0, 2400},
};
INSTANTIATE_TEST_SUITE_P(Cases, RampEndsTest, testing::ValuesIn(kRampEndsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A palette in the last bytes of a dump: no bytes follow it to look ahead into

struct LastBytesCase {
    const char* name;
    int top;
    PaletteLayout layout;
    size_t after;  // bytes after the palette: 0 (it ends the dump) or a few
};

class PaletteInLastBytesTest : public testing::TestWithParam<LastBytesCase> {};

TEST_P(PaletteInLastBytesTest, IsFound) {
    const LastBytesCase& c = GetParam();
    const auto rgb = fixtures::RampPalette(c.top, 21);
    std::vector<uint8_t> dump = Noise(5000, 2);
    const size_t at = dump.size();
    Append(dump, Stored(rgb, c.layout));
    Append(dump, Noise(c.after, 9));
    const MemorySource source(dump);
    const auto found = FindPalettes(source, {}).candidates;
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].offset, at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].depth, c.top == 63 ? 6 : 8) << c.name;
    // Nothing reaches past the end.
    for (const PaletteCandidate& p : found) EXPECT_LE(p.offset + PaletteLayoutBytes(p.layout), dump.size()) << c.name;
}

static constexpr LastBytesCase kLastBytesCases[] = {
    {"SixBitRgbEndsTheDump", 63, PaletteLayout::Rgb, 0},
    {"EightBitRgbThenFiveBytes", 255, PaletteLayout::Rgb, 5},
    {"EightBitRgb0EndsTheDump", 255, PaletteLayout::Rgb0, 0},
    {"SixBitBgr0ThenSixteenBytes", 63, PaletteLayout::Bgr0, 16},
    {"SixBitBgr0ThenMore", 63, PaletteLayout::Bgr0, 3000},
    {"SixBitRgb0ThenSixteenBytes", 63, PaletteLayout::Rgb0, 16},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteInLastBytesTest, testing::ValuesIn(kLastBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A palette after a long sine table (values 0..63): windows that take in part of the table score
// as palettes too, so the quick scores may peak hundreds of bytes before the palette; its first
// byte is still where it starts.

struct AfterSineCase {
    const char* name;
    int top;
    uint32_t seed;  // of the palette's ramps
    size_t sine;    // bytes of the sine table right before the palette
    int period;     // of the sine, in bytes
};

class PaletteAfterSineTableTest : public testing::TestWithParam<AfterSineCase> {};

TEST_P(PaletteAfterSineTableTest, FoundAtItsFirstByte) {
    const AfterSineCase& c = GetParam();
    const auto rgb = fixtures::RampPalette(c.top, c.seed);
    std::vector<uint8_t> dump = Noise(3000, 4);
    for (size_t i = 0; i < c.sine; ++i) {
        dump.push_back(static_cast<uint8_t>(std::lround(31.5 + 31.5 * std::sin(double(i) * 2 * M_PI / c.period))));
    }
    const size_t at = dump.size();
    Append(dump, Stored(rgb, PaletteLayout::Rgb));
    Append(dump, Noise(3000, 6));
    const MemorySource source(dump);
    const auto found = FindPalettes(source, {}).candidates;
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].offset, at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].rgb, rgb) << c.name;
}

static constexpr AfterSineCase kAfterSineCases[] = {
    {"SixBitAfterSlowSine", 63, 1, 1100, 1024},
    {"SixBitAfterLongSine", 63, 2, 1500, 256},
    {"SixBitAfterShortSine", 63, 3, 800, 256},
    {"EightBitAfterSlowSine", 255, 1, 1100, 1024},
    {"EightBitAfterLongSine", 255, 2, 1500, 256},
    {"EightBitAfterLongSlowSine", 255, 3, 1500, 1024},
    {"EightBitAfterShortSine", 255, 5, 800, 256},
    {"EightBitRampsFromBlackAfterShortSine", 255, 4, 800, 256},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteAfterSineTableTest, testing::ValuesIn(kAfterSineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// An 8-bit palette whose last entries are unused (black, then white at index 255), after zero
// fill: a window a few entries early (black first, white last) looks as much like a palette as
// its own. A 6-bit copy of it elsewhere in the dump places it.

struct EightBitCopyCase {
    const char* name;
    PaletteLayout layout;  // of the 8-bit palette
    size_t zerosBefore;    // zero fill right before the 8-bit palette
    int soundBefore;       // or quiet sound of this amplitude (0: none), before the zero fill
    bool sixFirst;         // the 6-bit copy lies before the 8-bit palette
    bool sixRightBefore;   // ... as 1024 bytes R, G, B, 0 right before it
    bool greyRamp;         // the palette has a ramp of exact greys before its unused entries
};

class EightBitPlacedByItsSixBitCopyTest : public testing::TestWithParam<EightBitCopyCase> {};

TEST_P(EightBitPlacedByItsSixBitCopyTest, FoundAtItsFirstByte) {
    const EightBitCopyCase& c = GetParam();
    // Ramps of uneven length (entry 0 not black), 20 unused black entries, white last.
    auto rgb = fixtures::UnevenRampPalette(17);
    for (size_t k = 219; c.greyRamp && k < 235; ++k) {
        rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = static_cast<uint8_t>((k - 218) * 15);
    }
    for (size_t k = 235; k < 255; ++k) rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = 0;
    rgb[765] = rgb[766] = rgb[767] = 255;
    ASSERT_NE(rgb[0] | rgb[1] | rgb[2], 0);
    std::array<uint8_t, 768> six{};
    for (size_t i = 0; i < 768; ++i) six[i] = static_cast<uint8_t>(rgb[i] >> 2);
    std::vector<uint8_t> dump = Noise(2001, 12);
    size_t sixAt = 0;
    if (c.sixFirst) {
        sixAt = dump.size();
        Append(dump, Stored(six, c.sixRightBefore ? PaletteLayout::Rgb0 : PaletteLayout::Rgb));
        if (!c.sixRightBefore) Append(dump, Noise(3000, 13));
    }
    if (c.soundBefore > 0) Append(dump, fixtures::QuietSound(1500, 97, c.soundBefore));
    Append(dump, std::vector<uint8_t>(c.zerosBefore, 0));
    const size_t at = dump.size();
    Append(dump, Stored(rgb, c.layout));
    Append(dump, Noise(3000, 14));
    if (!c.sixFirst) {
        sixAt = dump.size();
        Append(dump, Stored(six, PaletteLayout::Rgb));
        Append(dump, Noise(3000, 15));
    }
    const MemorySource source(dump);
    const auto found = FindPalettes(source, {}).candidates;
    bool eight = false;
    bool sixFound = false;
    for (const PaletteCandidate& p : found) {
        if (p.depth == 8) {
            EXPECT_FALSE(eight) << c.name << ": a second 8-bit candidate at " << p.offset;
            EXPECT_EQ(p.offset, at) << c.name << ": " << p.reason;
            eight = true;
        } else if (p.offset == sixAt) {
            sixFound = true;
        }
    }
    EXPECT_TRUE(eight) << c.name;
    EXPECT_TRUE(sixFound) << c.name;
}

static constexpr EightBitCopyCase kEightBitCopyCases[] = {
    {"RgbAfterZerosSixBefore", PaletteLayout::Rgb, 300, 0, true, false, false},
    {"RgbAfterZerosSixAfter", PaletteLayout::Rgb, 300, 0, false, false, false},
    {"Rgb0AfterZerosSixBefore", PaletteLayout::Rgb0, 300, 0, true, false, false},
    {"RgbAfterFewZeros", PaletteLayout::Rgb, 60, 0, true, false, false},
    {"RgbAfterSound", PaletteLayout::Rgb, 0, 4, true, false, false},
    {"RgbAfterLouderSound", PaletteLayout::Rgb, 0, 12, false, false, false},
    {"RgbAfterSoundThenZeros", PaletteLayout::Rgb, 30, 4, true, false, false},
    {"Rgb0AfterSound", PaletteLayout::Rgb0, 0, 4, false, false, false},
    {"RgbWithGreysRightAfterItsSixBitCopy", PaletteLayout::Rgb, 0, 0, true, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, EightBitPlacedByItsSixBitCopyTest, testing::ValuesIn(kEightBitCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------------------------
// A 6-bit palette in a memory block of its own: the block's 16-byte header ends in zero bytes
// after a word with bytes above the 6-bit range. A window an entry or two early starts black
// right after those bytes, as a palette would, and ends on the near-white step before the
// palette's white; the palette's own first entry is a colour, its last white, and it starts on
// 16 bytes. Zero fill follows it. (After 16-bit counters the quick score peaks in the counters,
// whose bytes are not all 6-bit: the palette is placed again as 6-bit from where it was found.)

struct BlockHeaderCase {
    const char* name;
    PaletteLayout layout;
    Before before;  // what lies before the block
    // Unused black entries at the palette's head, its last entry a colour: then the header's zero
    // word looks like one more black entry right after bytes above the range, and only the
    // block's place on 16 tells the palette's first byte.
    bool blackFirst = false;
};

class PaletteAfterBlockHeaderTest : public testing::TestWithParam<BlockHeaderCase> {};

TEST_P(PaletteAfterBlockHeaderTest, FoundAtItsFirstByteNotAtTheHeadersZeroWord) {
    const BlockHeaderCase& c = GetParam();
    auto rgb = fixtures::RampPalette(63, 33);
    if (c.blackFirst) {
        std::fill(rgb.begin(), rgb.begin() + 9, uint8_t{0});
        rgb[765] = 40;  // index 255 a brown
        rgb[766] = 24;
        rgb[767] = 12;
    } else {
        rgb[0] = 34;  // index 0 a dim purple, not black
        rgb[1] = 30;
        rgb[2] = 46;
        ASSERT_EQ(rgb[765] + rgb[766] + rgb[767], 3 * 63);  // white index 255
    }
    std::vector<uint8_t> dump = BytesBefore(c.before, 4080);
    const std::vector<uint8_t> header = {0x10, 0x04, 0, 0, 0, 0, 0, 0, 99, 112, 0, 0, 0, 0, 0, 0};
    Append(dump, header);
    const size_t at = dump.size();
    ASSERT_EQ(at % 16, 0u);
    Append(dump, Stored(rgb, c.layout));
    Append(dump, std::vector<uint8_t>(300, 0));
    Append(dump, Noise(2000, 5));
    const MemorySource source(dump);
    const auto found = FindPalettes(source, {}).candidates;
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].offset, at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].rgb, rgb) << c.name;
}

static constexpr BlockHeaderCase kBlockHeaderCases[] = {
    {"Bgr0AfterNoise", PaletteLayout::Bgr0, Before::Noise},
    {"Rgb0AfterNoise", PaletteLayout::Rgb0, Before::Noise},
    {"Bgr0AfterText", PaletteLayout::Bgr0, Before::Text},
    {"RgbAfterNoise", PaletteLayout::Rgb, Before::Noise},
    {"RgbAfterText", PaletteLayout::Rgb, Before::Text},
    {"RgbAfterSound16", PaletteLayout::Rgb, Before::Sound16},
    {"RgbAfterSmallInts32", PaletteLayout::Rgb, Before::SmallInts32},
    {"RgbAfterCounters16", PaletteLayout::Rgb, Before::Counters16},
    {"Rgb0AfterCounters16", PaletteLayout::Rgb0, Before::Counters16},
    {"Bgr0BlackFirstAfterNoise", PaletteLayout::Bgr0, Before::Noise, true},
    {"Rgb0BlackFirstAfterText", PaletteLayout::Rgb0, Before::Text, true},
    {"RgbBlackFirstAfterNoise", PaletteLayout::Rgb, Before::Noise, true},
    {"RgbBlackFirstAfterSound16", PaletteLayout::Rgb, Before::Sound16, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteAfterBlockHeaderTest, testing::ValuesIn(kBlockHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A 6-bit palette in a block of its own amid zero fill, its white 32 entries before its end (its
// grey ramp stored before its last colour ramp), black first after the block's small header: a
// window 32 entries early begins in the fill and ends on that white. Fill before and after a
// black first entry says nothing of where a palette begins, so the window stays at its own.

TEST(PaletteInZeroFillTest, StaysAtItsFirstByteNotWhereItsWhiteWouldEndIt) {
    for (const uint32_t seed : {33u, 34u, 35u}) {
        auto rgb = fixtures::RampPalette(63, seed);
        // The grey ramp (240..255, white last) and the ramp at 208..223 change places.
        std::swap_ranges(rgb.begin() + 3 * 208, rgb.begin() + 3 * 224, rgb.begin() + 3 * 240);
        ASSERT_EQ(rgb[3 * 223] + rgb[3 * 223 + 1] + rgb[3 * 223 + 2], 3 * 63);
        std::vector<uint8_t> dump = Noise(3000, seed);
        dump.resize(4088, 0);
        Append(dump, {17, 3, 0, 0, 0, 0, 0, 0});  // a block header: its size and flags
        const size_t at = dump.size();
        Append(dump, Stored(rgb, PaletteLayout::Rgb));
        Append(dump, std::vector<uint8_t>(8, 0));
        Append(dump, Noise(2000, seed + 1));
        const MemorySource source(dump);
        const auto found = FindPalettes(source, {}).candidates;
        ASSERT_FALSE(found.empty()) << seed;
        EXPECT_EQ(found[0].offset, at) << seed << ": " << found[0].reason;
        EXPECT_EQ(found[0].rgb, rgb) << seed;
    }
}

// ---------------------------------------------------------------------------------------------
// A 6-bit palette of long grey ramps (whose entries step little, so that it scores lowish) between
// bytes above the 6-bit range: an 8-bit window a few entries late, taking in the flat start of the
// picture after it, scores higher. The bytes in the 6-bit range, exactly one palette of them, say
// where it lies.

std::vector<uint8_t> GreyRampPalette(uint32_t seed) {
    fixtures::Lcg rng{seed};
    std::vector<uint8_t> p = {0, 0, 0};
    auto add = [&p](int r, int g, int b) { p.insert(p.end(), {uint8_t(r), uint8_t(g), uint8_t(b)}); };
    for (int k = 0; k < 4; ++k) {
        for (const int v : {59, 42, 35, 28, 21, 0}) add(v, v, v);
    }
    for (int v = 63; v >= 0; v -= 2) add(v, v, v);
    while (p.size() < 768) {
        const int r = 20 + int(rng.Below(44)), g = int(rng.Below(64)), b = int(rng.Below(41));
        const int n = 8 + 4 * int(rng.Below(3));
        for (int i = 0; i < n; ++i) add(r * (n - i) / n, g * (n - i) / n, b * (n - i) / n);
    }
    p.resize(768);
    return p;
}

TEST(SixBitPaletteBetweenHighBytesTest, FoundAtItsFirstByte) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        fixtures::Lcg rng{seed + 100};
        std::vector<uint8_t> dump;
        for (int i = 0; i < 3000; ++i) dump.push_back(static_cast<uint8_t>(65 + rng.Below(191)));
        const size_t at = dump.size();
        const std::vector<uint8_t> palette = GreyRampPalette(seed);
        Append(dump, palette);
        // A picture of indices above 64, starting with a flat run.
        dump.insert(dump.end(), 60, 224);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 100; ++x) dump.push_back(static_cast<uint8_t>(180 + (x / 3 + y) % 60));
        }
        const MemorySource source(dump);
        const auto found = FindPalettes(source, {}).candidates;
        ASSERT_FALSE(found.empty()) << seed;
        EXPECT_EQ(found[0].offset, at) << seed << ": " << found[0].reason;
        EXPECT_EQ(found[0].depth, 6) << seed;
    }
}

// ---------------------------------------------------------------------------------------------
// A palette whose fifth entry is white and whose last is a colour (black, two browns and a grey
// before the white, as a well-known game's is), followed by a picture whose first pixels read as
// one more entry of its last ramp: the window four entries late starts with white, holds as much
// palette evidence, and white first looked as much like a palette's start as black first.
// Palettes that start with white end with black.

std::vector<uint8_t> WhiteFifthPalette(uint32_t seed) {
    fixtures::Lcg rng{seed};
    std::vector<uint8_t> p = {0, 0, 0, 31, 23, 11, 23, 15, 7, 75, 75, 75, 255, 255, 255};
    while (p.size() < 768) {
        const int c[3] = {80 + int(rng.Below(176)), 80 + int(rng.Below(176)), 80 + int(rng.Below(176))};
        for (int i = 0; i < 16; ++i) {
            for (const int v : c) p.push_back(static_cast<uint8_t>(v * (64 - 3 * i) / 64));
        }
    }
    p.resize(768);
    // The last ramp falls to a brown-red.
    for (int k = 0; k < 8; ++k) {
        p[size_t(3 * (248 + k))] = static_cast<uint8_t>(167 + 12 * (7 - k));
        p[size_t(3 * (248 + k) + 1)] = p[size_t(3 * (248 + k) + 2)] = static_cast<uint8_t>(107 + 8 * (7 - k));
    }
    return p;
}

TEST(PaletteWithWhiteFifthEntryTest, FoundAtItsBlackFirstEntry) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const std::vector<uint8_t> palette = WhiteFifthPalette(seed);
        std::vector<uint8_t> dump = Noise(3000, seed);
        // A table of 16-bit sines before it.
        for (int i = 0; i < 512; ++i) {
            const auto v = static_cast<int16_t>(std::lround(32767 * std::sin(double(i) * 2 * M_PI / 512)));
            dump.push_back(static_cast<uint8_t>(v & 0xFF));
            dump.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        const size_t at = dump.size();
        Append(dump, palette);
        Append(dump, {155, 99, 99});
        Append(dump, Noise(3000, seed + 1));
        const MemorySource source(dump);
        const auto found = FindPalettes(source, {}).candidates;
        ASSERT_FALSE(found.empty()) << seed;
        EXPECT_EQ(found[0].offset, at) << seed << ": " << found[0].reason;
    }
}

// ---------------------------------------------------------------------------------------------
// A fade table of a palette laid out in ramps of 32 entries, each from two blacks up to white (the
// last up to a colour), after 32-bit numbers whose high bytes are 0: one ramp on, the table's first
// palette would start with black after white and end with white, which looks more like a palette's
// ends than black after the numbers' zeros; but the table would then take in 32 entries past its
// last step, which are no fade of the step before.

TEST(FadeTableOfRampsTest, StaysWhereItsStepsStart) {
    std::array<uint8_t, 768> bright{};
    const int hue[8][3] = {{255, 255, 255}, {255, 96, 64}, {64, 255, 96}, {96, 64, 255},
                           {255, 224, 64}, {64, 224, 255}, {224, 64, 255}, {128, 216, 226}};
    for (int ramp = 0; ramp < 8; ++ramp) {
        for (int i = 0; i < 32; ++i) {
            const int level = i < 2 ? 0 : std::min(255, (i - 1) * 256 / 28);
            for (int ch = 0; ch < 3; ++ch) {
                // The top of each ramp is white, but for the last ramp's: its own colour.
                const int v = level >= 240 && ramp < 7 ? 255 : hue[ramp][ch] * level / 255;
                bright[size_t(3 * (32 * ramp + i) + ch)] = static_cast<uint8_t>(v);
            }
        }
    }
    for (const int steps : {8, 16}) {
        fixtures::Lcg rng{uint32_t(steps)};
        std::vector<uint8_t> dump = Noise(2000, 31);
        for (int i = 0; i < 600; ++i) Append(dump, {uint8_t(rng.Below(256)), 0, 0, 0});
        const size_t at = dump.size();
        for (int step = 0; step < steps; ++step) {
            for (const uint8_t v : bright) dump.push_back(static_cast<uint8_t>(v * (steps - step) / steps));
        }
        Append(dump, Noise(2000, 32));
        const MemorySource source(dump);
        const auto found = FindPalettes(source, {}).candidates;
        ASSERT_FALSE(found.empty()) << steps;
        EXPECT_EQ(found[0].offset, at) << steps << ": " << found[0].reason;
        EXPECT_GE(found[0].table.size(), size_t(steps / 2)) << steps << ": " << found[0].reason;
    }
}

// ---------------------------------------------------------------------------------------------
// A fade table stored darkest first, its first step all black and the next few near it: the
// steps' likeness tells little about where the table starts, and a table placed part of a step
// off holds in each window the last entries of one step and the first of the next. Its steps are
// fades of each other only in the table's own phase.

// A 6-bit palette of 16 ramps of 16 entries from black up, half of them up to white.
std::array<uint8_t, 768> RampsToWhite(uint32_t seed) {
    fixtures::Lcg rng{seed};
    std::array<uint8_t, 768> rgb{};
    for (size_t ramp = 0; ramp < 16; ++ramp) {
        int hue[3];
        for (int& h : hue) h = 10 + int(rng.Below(54));
        const bool toWhite = rng.Below(2) == 0;
        for (size_t i = 0; i < 16; ++i) {
            for (size_t ch = 0; ch < 3; ++ch) {
                const int step = int(i) + 1;
                const int v = toWhite ? std::min(63, hue[ch] * step / 8 + std::max(0, step - 9) * 8)
                                      : hue[ch] * step / 16;
                rgb[3 * (16 * ramp + i) + ch] = uint8_t(toWhite && i == 15 ? 63 : v);
            }
        }
    }
    rgb[0] = rgb[1] = rgb[2] = 0;
    return rgb;
}

TEST(FadeTableDarkestFirstTest, LeadsWithItsBrightestStepAtItsFirstByte) {
    // (Placed by the likeness of its steps and its lead's ends alone, a quarter of these tables
    // were found 128 to 224 entries before their brightest step.)
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::array<uint8_t, 768> bright = RampsToWhite(seed);
        constexpr int kSteps = 7;
        std::vector<uint8_t> dump = Noise(2000, seed);
        for (int step = 0; step <= kSteps; ++step) {
            std::array<uint8_t, 768> faded{};
            for (size_t i = 0; i < 768; ++i) faded[i] = uint8_t((bright[i] * step * 2 + kSteps) / (2 * kSteps));
            Append(dump, Stored(faded, PaletteLayout::Rgb0));
        }
        const size_t brightest = dump.size() - 1024;
        Append(dump, Noise(2000, seed + 100));
        const MemorySource source(dump);
        const auto found = FindPalettes(source, {}).candidates;
        ASSERT_FALSE(found.empty()) << seed;
        EXPECT_EQ(found[0].offset, brightest) << seed << ": " << found[0].reason;
        ASSERT_FALSE(found[0].table.empty()) << seed;
        for (const uint64_t step : found[0].table) EXPECT_EQ((brightest - step) % 1024, 0u) << seed;
    }
}

}  // namespace
}  // namespace memsift
