#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "detect/byte_kernels.h"
#include "detect/byte_source.h"
#include "detect/cell_class.h"
#include "detect/palette_fit.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"
#include "detect/width_guess.h"
#include "detect/work_memory.h"
#include "support/detect_fixtures.h"

namespace memsift {
namespace {

using fixtures::Append;
using fixtures::Noise;
using fixtures::Picture;

// ---------------------------------------------------------------------------------------------
// Reading in chunks

struct ChunkCase {
    const char* name;
    size_t size;
    uint64_t begin;
    uint64_t end;
    size_t chunk;
    size_t overlap;
};

class ChunkReaderTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkReaderTest, HandsOutEveryByteOfTheRangeOnceWithOverlapAndLookAhead) {
    const ChunkCase& c = GetParam();
    std::vector<uint8_t> bytes(c.size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const MemorySource source(bytes);
    ChunkReader reader(source, {c.begin, c.end}, c.chunk, c.overlap);
    Chunk chunk;
    uint64_t next = c.begin;
    while (reader.Next(chunk, {})) {
        // The new bytes start where the last chunk's ended, after `lead` bytes of overlap.
        EXPECT_EQ(chunk.offset + chunk.lead, next) << c.name;
        EXPECT_LE(chunk.lead, c.overlap) << c.name;
        EXPECT_EQ(chunk.lead, std::min<uint64_t>(c.overlap, next)) << c.name;
        EXPECT_LE(chunk.tail, c.overlap) << c.name;
        for (size_t i = 0; i < chunk.bytes.size(); ++i) {
            ASSERT_EQ(chunk.bytes[i], bytes[chunk.offset + i]) << c.name << " at " << chunk.offset + i;
        }
        // Zero bytes may be read past the source's last byte only: `overlap` of them once the new
        // bytes reach it, at most that many while only the look-ahead does.
        const bool atSourceEnd = chunk.offset + chunk.bytes.size() == bytes.size();
        if (!atSourceEnd) {
            EXPECT_EQ(chunk.zeros, 0u) << c.name;
        }
        EXPECT_LE(chunk.zeros, c.overlap) << c.name;
        if (chunk.NewEnd() == bytes.size()) {
            EXPECT_EQ(chunk.zeros, c.overlap) << c.name;
        }
        for (size_t i = 0; i < chunk.zeros; ++i) ASSERT_EQ(chunk.bytes.data()[chunk.bytes.size() + i], 0) << c.name;
        next = chunk.NewEnd();
    }
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(next, std::max(c.begin, std::min<uint64_t>(c.end, c.size))) << c.name;
}

static constexpr ChunkCase kChunkCases[] = {
    {"WholeInOne", 1000, 0, 1000, 4096, 64},
    {"ManyChunks", 10000, 0, 10000, 1000, 100},
    {"RangeInTheMiddle", 10000, 2500, 7001, 999, 128},
    {"OverlapLargerThanChunk", 5000, 100, 5000, 50, 300},
    {"RangePastTheEnd", 3000, 1000, 9000, 700, 64},
    {"EmptyRange", 3000, 1200, 1200, 700, 64},
    // Buffers of a megabyte and more are taken in huge pages where the system gives them.
    {"ChunksOfAMegabyte", 5000000, 1000, 4700001, 1 << 20, 64 * 1024},
};
INSTANTIATE_TEST_SUITE_P(Cases, ChunkReaderTest, testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkReaderTest, StopsAtOnceWhenCancelled) {
    const std::vector<uint8_t> bytes(100000, 1);
    const MemorySource source(bytes);
    ChunkReader reader(source, {0, bytes.size()}, 1000, 10);
    std::atomic<bool> cancel{true};
    ScanControl control;
    control.cancel = &cancel;
    Chunk chunk;
    EXPECT_FALSE(reader.Next(chunk, control));
    EXPECT_EQ(reader.done(), 0u);
}

TEST(WorkMemoryTest, KeepsWhatItHoldsAsItGrowsPastAHugePage) {
    WorkVector<uint32_t> v;
    for (const size_t n : {size_t{10}, size_t{100000}, size_t{300000}, size_t{1500000}}) {
        const size_t before = v.size();
        v.resize(n);
        for (size_t i = before; i < n; ++i) v[i] = uint32_t(i * 2654435761u);
        for (size_t i = 0; i < n; i += 997) ASSERT_EQ(v[i], uint32_t(i * 2654435761u)) << n;
    }
    void* none = AllocateWork(0);
    EXPECT_NE(none, nullptr);
    FreeWork(none);
}

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(ByteKernelTest, AgreeWithPlainLoopsAtEveryLengthAndOffset) {
    const std::vector<uint8_t> a = Noise(20000, 1);
    std::vector<uint8_t> b = Noise(20000, 2);
    for (size_t i = 0; i < b.size(); i += 3) b[i] = a[i];  // a third equal
    // Lengths around the pieces the kernels count in (32 lanes, 255 rounds) and odd offsets.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{8159},
                           size_t{8160}, size_t{8161}, size_t{19990}}) {
        for (const size_t off : {size_t{0}, size_t{1}, size_t{7}}) {
            uint64_t diff = 0;
            uint64_t equal = 0;
            for (size_t i = 0; i < n; ++i) {
                diff += uint64_t(std::abs(int{a[off + i]} - int{b[off + i]}));
                equal += a[off + i] == b[off + i] ? 1 : 0;
            }
            EXPECT_EQ(SumAbsDiff(a.data() + off, b.data() + off, n), diff) << n << " " << off;
            EXPECT_EQ(CountEqual(a.data() + off, b.data() + off, n), equal) << n << " " << off;
            const DiffAndEqual both = SumAbsDiffAndCountEqual(a.data() + off, b.data() + off, n);
            EXPECT_EQ(both.diff, diff) << n << " " << off;
            EXPECT_EQ(both.equal, equal) << n << " " << off;
        }
    }
    // All 256 values against all 256.
    std::vector<uint8_t> x, y;
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            x.push_back(uint8_t(u));
            y.push_back(uint8_t(v));
        }
    }
    EXPECT_EQ(CountEqual(x.data(), y.data(), x.size()), 256u);
    // The sum of |u - v| over all pairs: 2 * sum over d of d * (256 - d).
    uint64_t all = 0;
    for (uint64_t d = 1; d < 256; ++d) all += 2 * d * (256 - d);
    EXPECT_EQ(SumAbsDiff(x.data(), y.data(), x.size()), all);
    EXPECT_EQ(SumAbsDiffAndCountEqual(x.data(), y.data(), x.size()).diff, all);
    EXPECT_EQ(SumAbsDiffAndCountEqual(x.data(), y.data(), x.size()).equal, 256u);
}

TEST(ByteKernelTest, LagSumsAgreeWithOneLagAtATime) {
    std::vector<uint8_t> a = Noise(6000, 4);
    for (size_t i = 0; i < a.size(); i += 5) a[i] = a[(i + 7) % a.size()];  // some equal at lag 7
    // Lengths around the kernels' steps and counter rounds, lag counts below, at and past a group
    // of four, and first lags in and out of a 32-byte step.
    for (const size_t n : {size_t{0}, size_t{31}, size_t{32}, size_t{100}, size_t{4096}}) {
        for (const size_t lags : {size_t{1}, size_t{3}, size_t{4}, size_t{9}}) {
            for (const size_t firstLag : {size_t{1}, size_t{7}, size_t{640}}) {
                for (const bool wantEqual : {true, false}) {
                    std::vector<DiffAndEqual> sums(lags, DiffAndEqual{5, 9});  // added to, not set
                    AddLagSums(a.data(), n, firstLag, lags, wantEqual, sums.data());
                    for (size_t k = 0; k < lags; ++k) {
                        const uint8_t* b = a.data() + firstLag + k;
                        uint64_t diff = 5;
                        uint64_t equal = 9;
                        for (size_t i = 0; i < n; ++i) {
                            diff += uint64_t(std::abs(int{a[i]} - int{b[i]}));
                            equal += wantEqual && a[i] == b[i] ? 1 : 0;
                        }
                        EXPECT_EQ(sums[k].diff, diff) << n << " " << lags << " " << firstLag << " " << k;
                        EXPECT_EQ(sums[k].equal, equal) << n << " " << lags << " " << firstLag << " " << k;
                    }
                }
            }
        }
    }
}

TEST(ByteKernelTest, BlockSumsAgreeWithPlainSums) {
    // Noise, bytes at the ends of the range (0 and 255 side by side make the largest steps) and
    // the edges of what counts as dark (31, 32), each in its own blocks.
    std::vector<uint8_t> bytes = Noise(64 * 40, 3);
    for (size_t i = 64 * 10; i < 64 * 20; ++i) bytes[i] = (i & 1) != 0 ? 255 : 0;
    for (size_t i = 64 * 20; i < 64 * 30; ++i) bytes[i] = uint8_t(31 + i % 3);
    for (size_t i = 64 * 30; i < 64 * 32; ++i) bytes[i] = 0;
    // Small 16- and 32-bit numbers: zeros at two or three places of four.
    for (size_t i = 64 * 32; i < 64 * 34; ++i) bytes[i] = i % 2 == 0 ? uint8_t(i / 2) : 0;
    for (size_t i = 64 * 34; i < 64 * 36; ++i) bytes[i] = i % 4 == 1 ? uint8_t(i / 4) : 0;
    bytes.resize(bytes.size() + 4, 255);  // the 4 bytes the last block's steps reach
    const size_t n = (bytes.size() - 4) / kSumBlock;
    std::vector<BlockSums> sums(n);
    MeasureBlocks(bytes.data(), n, sums.data());
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* b = bytes.data() + j * kSumBlock;
        int most = 0;
        int dark = 0;
        int zeros = 0;
        int zeroAt[4] = {};
        int steps[5] = {};
        for (size_t i = 0; i < kSumBlock; ++i) {
            most = std::max(most, int{b[i]});
            dark += b[i] < 32 ? 1 : 0;
            zeros += b[i] == 0 ? 1 : 0;
            zeroAt[i % 4] += b[i] == 0 ? 1 : 0;
            for (size_t k = 1; k <= 4; ++k) steps[k] += std::abs(int{b[i + k]} - int{b[i]});
        }
        EXPECT_EQ(sums[j].max, most) << j;
        EXPECT_EQ(sums[j].dark, dark) << j;
        EXPECT_EQ(sums[j].zeros, zeros) << j;
        EXPECT_EQ(sums[j].step1, steps[1]) << j;
        EXPECT_EQ(sums[j].step2, steps[2]) << j;
        EXPECT_EQ(sums[j].step3, steps[3]) << j;
        EXPECT_EQ(sums[j].step4, steps[4]) << j;
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(sums[j].zeroAt[k], zeroAt[k]) << j << " " << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Cells

TEST(CellClassTest, TellsFillTextCodeNoiseAndData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> cell;
        ByteClass want;
    };
    std::vector<uint8_t> stripes(kCellBytes);
    for (size_t i = 0; i < kCellBytes; ++i) stripes[i] = (i / 3) % 2 == 0 ? 74 : 82;  // printable
    const Case cases[] = {
        {"Zeros", std::vector<uint8_t>(kCellBytes, 0), ByteClass::Fill},
        {"OneValue", std::vector<uint8_t>(kCellBytes, 0xCC), ByteClass::Fill},
        {"Text", fixtures::Text(kCellBytes), ByteClass::Text},
        {"Noise", Noise(kCellBytes, 5), ByteClass::Noise},
        {"Picture", Picture(16, 16, 3), ByteClass::Data},
        {"TwoColourStripes", stripes, ByteClass::Data},
        {"SineTable", fixtures::Sine6(kCellBytes), ByteClass::Data},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.cell.size(), kCellBytes) << c.name;
        EXPECT_EQ(ClassifyCell(MeasureCell(c.cell.data())), c.want) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Width

// Returns the guessed width of the picture that starts `region`.
WidthGuess GuessAt(const std::vector<uint8_t>& region, const WidthOptions& options = {}) {
    WidthAnalyzer a;
    return a.Guess(region, 0, options);
}

TEST(WidthGuessTest, FindsASixteenByEightRampInsideNoise) {
    // A 16 x 8 ramp: each pixel a little brighter to the right and down.
    std::vector<uint8_t> region;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) region.push_back(static_cast<uint8_t>(40 + 6 * x + 3 * y));
    }
    Append(region, Noise(4096, 11));
    const WidthGuess g = GuessAt(region);
    ASSERT_FALSE(g.ranked.empty());
    EXPECT_EQ(g.width(), 16) << g.reason;
}

struct WidthCase {
    const char* name;
    int width;
    int height;
};

class WidthOfPictureTest : public testing::TestWithParam<WidthCase> {};

TEST_P(WidthOfPictureTest, IsTheTrueWidthNotAMultipleOrADivisor) {
    const WidthCase& c = GetParam();
    std::vector<uint8_t> region = Picture(c.width, c.height, uint32_t(c.width));
    Append(region, Noise(2048, 7));
    const WidthGuess g = GuessAt(region);
    ASSERT_FALSE(g.ranked.empty());
    EXPECT_EQ(g.width(), c.width) << c.name << ": " << g.reason;
    // Every width that fits three rows in the bytes looked at is ranked once.
    std::vector<int32_t> widths;
    for (const WidthCandidate& w : g.ranked) widths.push_back(w.width);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths.front(), 1) << c.name;
    EXPECT_EQ(size_t(widths.back()), std::min<size_t>(640, (g.analysedBytes - 1) / 3)) << c.name;
    EXPECT_EQ(widths.size(), size_t(widths.back())) << c.name;
}

static constexpr WidthCase kWidthCases[] = {
    {"Width37", 37, 60},     // not 74 or 111
    {"Width12", 12, 80},     // the narrowest sprites
    {"Width64", 64, 64},     // a flat of a tile set
    {"Width320", 320, 100},  // a mode 13h screen
    {"Width640", 640, 30},   // the widest
};
INSTANTIATE_TEST_SUITE_P(Cases, WidthOfPictureTest, testing::ValuesIn(kWidthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WidthGuessTest, ASpriteSheetOfSixteenWideSpritesIsSixteenWide) {
    std::vector<uint8_t> region = fixtures::Sprites(16, 12, 4);
    Append(region, Noise(1024, 3));
    EXPECT_EQ(GuessAt(region).width(), 16);
}

TEST(WidthGuessTest, ADitheredPictureIsCentredOnItsWidth) {
    // Two colours mixed in a checkerboard whose share changes slowly: the pixel below always
    // differs, the pixels diagonally below agree.
    constexpr int kW = 40;
    std::vector<uint8_t> region;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int level = (x * 3 + y * 2) / 12;  // 0..18
            const bool on = (x + y) % 2 == 0 ? level % 3 != 0 : level % 3 == 2;
            region.push_back(static_cast<uint8_t>(100 + level * 4 + (on ? 1 : 0)));
        }
    }
    Append(region, Noise(1024, 9));
    EXPECT_EQ(GuessAt(region).width(), kW);
}

// A picture kMidRowWidth wide whose left and right edges differ strongly (the seam shows where
// rows start), from byte kMidRowSkip of its first row on.
constexpr int kMidRowWidth = 50;
constexpr int kMidRowSkip = 17;
std::vector<uint8_t> MidRowRegion() {
    constexpr int kW = kMidRowWidth;
    std::vector<uint8_t> picture(size_t(kW) * 80);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < kW; ++x) picture[size_t(y * kW + x)] = static_cast<uint8_t>(20 + 4 * x + (y & 1));
    }
    return std::vector<uint8_t>(picture.begin() + kMidRowSkip, picture.end());
}

TEST(WidthGuessTest, ProposesTheRowStartWhenTheRegionStartsMidRow) {
    constexpr int kW = kMidRowWidth;
    const std::vector<uint8_t> region = MidRowRegion();
    const WidthGuess g = GuessAt(region, {1, 640, false});
    EXPECT_EQ(g.width(), kW) << g.reason;
    ASSERT_TRUE(g.seamFound) << g.reason;
    EXPECT_EQ(g.phase, kW - kMidRowSkip);
    EXPECT_EQ(g.proposedStart, uint64_t(kW - kMidRowSkip));
}

TEST(WidthGuessTest, AProposedStartNeverWrapsRoundTheLastOffset) {
    // The mid-row region placed so that it ends at the last offset there can be, and then so that
    // it would run past it: the proposed start stays at or after the start.
    constexpr int kW = kMidRowWidth;
    const std::vector<uint8_t> region = MidRowRegion();
    constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();
    WidthAnalyzer analyzer;
    const WidthGuess endsAtLast = analyzer.Guess(region, kLast - (region.size() - 1), {1, 640, false});
    EXPECT_EQ(endsAtLast.width(), kW) << endsAtLast.reason;
    EXPECT_EQ(endsAtLast.proposedStart, endsAtLast.start + uint64_t(kW - kMidRowSkip));
    for (const uint64_t start : {kLast - 10, kLast}) {
        const WidthGuess g = analyzer.Guess(region, start, {1, 640, false});
        EXPECT_GE(g.proposedStart, start) << g.reason;
    }
}

TEST(WidthGuessTest, FindsNoWidthInWhatIsNoPicture) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"Noise", Noise(16384, 1)},
        {"Zeros", std::vector<uint8_t>(16384, 0)},
    };
    for (const Case& c : cases) {
        const WidthGuess g = GuessAt(c.bytes);
        EXPECT_LT(g.score(), 0.05) << c.name << ": " << g.reason;
        EXPECT_FALSE(g.reason.empty()) << c.name;
    }
}

TEST(WidthGuessTest, TooFewBytesGiveNoCandidatesAndSaySo) {
    const std::vector<uint8_t> three = {1, 2, 3};
    const WidthGuess g = GuessAt(three);
    EXPECT_TRUE(g.ranked.empty());
    EXPECT_EQ(g.width(), 0);
    EXPECT_NE(g.reason.find("too few"), std::string::npos) << g.reason;
}

// ---------------------------------------------------------------------------------------------
// Palettes

std::vector<PaletteCandidate> PalettesOf(const std::vector<uint8_t>& dump) {
    const MemorySource source(dump);
    return FindPalettes(source, {}).candidates;
}

TEST(PaletteScanTest, FindsASixBitPaletteAfterThreeHundredZeroBytesAtItsExactFirstByte) {
    const auto pal = fixtures::RampPalette(63, 21);
    std::vector<uint8_t> dump = Noise(5000, 2);
    Append(dump, std::vector<uint8_t>(300, 0));
    const size_t at = dump.size();
    dump.insert(dump.end(), pal.begin(), pal.end());
    Append(dump, Noise(5001, 3));
    const auto c = PalettesOf(dump);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].offset, at) << c[0].reason;
    EXPECT_EQ(c[0].depth, 6);
    EXPECT_EQ(c[0].layout, PaletteLayout::Rgb);
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), c[0].rgb.begin()));
}

struct LayoutCase {
    const char* name;
    PaletteLayout layout;
    int top;  // 63 for 6-bit, 255 for 8-bit
    size_t at;  // odd offsets too
};

class PaletteLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PaletteLayoutTest, EachLayoutAndDepthAtItsExactFirstByte) {
    const LayoutCase& c = GetParam();
    const auto pal = fixtures::RampPalette(c.top, 33);
    std::vector<uint8_t> stored;
    for (int k = 0; k < 256; ++k) {
        const uint8_t r = pal[size_t(3 * k)], g = pal[size_t(3 * k + 1)], b = pal[size_t(3 * k + 2)];
        if (c.layout == PaletteLayout::Rgb) stored.insert(stored.end(), {r, g, b});
        if (c.layout == PaletteLayout::Rgb0) stored.insert(stored.end(), {r, g, b, 0});
        if (c.layout == PaletteLayout::Bgr0) stored.insert(stored.end(), {b, g, r, 0});
    }
    std::vector<uint8_t> dump = Noise(c.at, 5);
    Append(dump, stored);
    Append(dump, Noise(3000, 6));
    const auto found = PalettesOf(dump);
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].offset, c.at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].depth, c.top == 63 ? 6 : 8) << c.name;
    EXPECT_EQ(PaletteLayoutBytes(found[0].layout), stored.size()) << c.name;
    // The 1024-byte orders read alike: which one is only a guess, and said to be.
    EXPECT_EQ(found[0].orderKnown, c.layout == PaletteLayout::Rgb) << c.name;
}

static constexpr LayoutCase kLayoutCases[] = {
    {"Rgb6Odd", PaletteLayout::Rgb, 63, 4097},
    {"Rgb8", PaletteLayout::Rgb, 255, 6000},
    {"Rgb8Odd", PaletteLayout::Rgb, 255, 7001},
    {"Rgb0Six", PaletteLayout::Rgb0, 63, 5003},
    {"Bgr0Eight", PaletteLayout::Bgr0, 255, 4500},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteLayoutTest, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A palette of greys only, as greyscale art keeps: 256 entries climbing from black to the top of
// the depth in `rounds` rounds (each level held for a few entries), or falling from it.
std::vector<uint8_t> GreyRampPalette(int top, int rounds, bool falling, PaletteLayout layout) {
    std::vector<uint8_t> stored;
    const int per = 256 / rounds;
    for (int k = 0; k < 256; ++k) {
        const int i = falling ? 255 - k : k;
        const auto v = static_cast<uint8_t>((i % per) * (top + 1) / per);
        const uint8_t level = i % per == per - 1 ? static_cast<uint8_t>(top) : v;
        stored.insert(stored.end(), {level, level, level});
        if (layout != PaletteLayout::Rgb) stored.push_back(0);
    }
    return stored;
}

struct GreyCase {
    const char* name;
    PaletteLayout layout;
    int top;
    int rounds;
    bool falling;
    bool zerosAround;  // zero fill either side, else noise
};

class GreyPaletteTest : public testing::TestWithParam<GreyCase> {};

// The bytes of a ramp of greys change slowly, byte to byte as much as entry to entry, as those of
// a smooth table do; only their exact greys tell them apart. In zero fill the black entries
// around it belong to no palette, and its brightest entry says where it ends (or starts).
TEST_P(GreyPaletteTest, IsFoundAtItsFirstByte) {
    const GreyCase& c = GetParam();
    const std::vector<uint8_t> pal = GreyRampPalette(c.top, c.rounds, c.falling, c.layout);
    std::vector<uint8_t> dump = Noise(3001, 7);
    if (c.zerosAround) Append(dump, std::vector<uint8_t>(2000, 0));
    const size_t at = dump.size();
    Append(dump, pal);
    if (c.zerosAround) Append(dump, std::vector<uint8_t>(1500, 0));
    Append(dump, Noise(3000, 8));
    const auto found = PalettesOf(dump);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].offset, at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].depth, c.top == 63 ? 6 : 8) << c.name;
    EXPECT_EQ(PaletteLayoutBytes(found[0].layout), pal.size()) << c.name;
}

static constexpr GreyCase kGreyCases[] = {
    {"SixBitRgbInNoise", PaletteLayout::Rgb, 63, 1, false, false},
    {"EightBitRgbTwoRoundsInZeros", PaletteLayout::Rgb, 255, 2, false, true},
    {"EightBitRgb0TwoRoundsInZeros", PaletteLayout::Rgb0, 255, 2, false, true},
    {"SixBitRgb0FallingInZeros", PaletteLayout::Rgb0, 63, 1, true, true},
    {"EightBitRgbFallingInNoise", PaletteLayout::Rgb, 255, 1, true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, GreyPaletteTest, testing::ValuesIn(kGreyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Greys that are no ramp through the range: a few levels, a narrow band, a wave up and down (the
// pixels of a greyscale picture drawn in 24 bits), or levels in no order.
TEST(PaletteScanTest, GreysThatAreNoRampAreNoPalette) {
    fixtures::Lcg rng{9};
    std::vector<uint8_t> fewLevels, narrow, wave, shuffled;
    for (int k = 0; k < 400; ++k) {
        const auto few = static_cast<uint8_t>(k * 8 / 400 * 32);
        const auto band = static_cast<uint8_t>(100 + k * 40 / 400);
        const auto up = static_cast<uint8_t>(k % 42 < 21 ? k % 21 * 7 : 140 - k % 21 * 7);
        const auto any = static_cast<uint8_t>(rng.Below(256));
        fewLevels.insert(fewLevels.end(), {few, few, few});
        narrow.insert(narrow.end(), {band, band, band});
        wave.insert(wave.end(), {up, up, up});
        shuffled.insert(shuffled.end(), {any, any, any});
    }
    for (const auto& [name, bytes] : {std::pair{"FewLevels", fewLevels}, std::pair{"Narrow", narrow},
                                      std::pair{"Wave", wave}, std::pair{"Shuffled", shuffled}}) {
        std::vector<uint8_t> dump = Noise(1500, 1);
        Append(dump, bytes);
        Append(dump, Noise(1500, 2));
        const auto found = PalettesOf(dump);
        EXPECT_TRUE(found.empty()) << name << ": " << (found.empty() ? "" : found[0].reason);
    }
}

// 16-bit numbers below `top`, at random: read in 4-byte entries their high bytes make a channel
// (or the pad) that is 0 throughout.
std::vector<uint8_t> Numbers16(size_t count, int top, uint32_t seed) {
    fixtures::Lcg rng{seed};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) out.insert(out.end(), {static_cast<uint8_t>(rng.Below(uint32_t(top))), 0});
    return out;
}

// Numbers after a 6-bit palette can read as 8-bit entries that score as a palette (a channel that
// barely varies, the high bytes): they are no step of the palette's table, and would lead it as
// its brighter end. In either layout and wherever the palette lies against the 64-byte blocks of
// the first pass, the palette stands alone at its first byte.
TEST(PaletteScanTest, NumbersAfterASixBitPaletteAreNoStepOfItsTable) {
    const auto pal = fixtures::RampPalette(63, 33);
    for (const PaletteLayout layout : {PaletteLayout::Rgb, PaletteLayout::Bgr0}) {
        std::vector<uint8_t> stored;
        for (int k = 0; k < 256; ++k) {
            const uint8_t r = pal[size_t(3 * k)], g = pal[size_t(3 * k + 1)], b = pal[size_t(3 * k + 2)];
            if (layout == PaletteLayout::Rgb) stored.insert(stored.end(), {r, g, b});
            if (layout == PaletteLayout::Bgr0) stored.insert(stored.end(), {b, g, r, 0});
        }
        for (size_t lead = 0; lead < 64; lead += 4) {
            std::vector<uint8_t> dump = Noise(2000 + lead, 1);
            const size_t at = dump.size();
            Append(dump, stored);
            Append(dump, Numbers16(9000, 200, 3));
            Append(dump, Noise(2000, 4));
            const auto found = PalettesOf(dump);
            ASSERT_FALSE(found.empty()) << lead;
            EXPECT_EQ(found[0].offset, at) << lead << ": " << found[0].reason;
            EXPECT_EQ(found[0].depth, 6) << lead << ": " << found[0].reason;
            EXPECT_TRUE(found[0].table.empty()) << lead << ": " << found[0].reason;
        }
    }
}

TEST(PaletteScanTest, EntriesOfEachLayoutComeOutRedGreenBlue) {
    const std::vector<uint8_t> rgb0 = {1, 2, 3, 0, 4, 5, 6, 0};
    const std::vector<uint8_t> bgr0 = {3, 2, 1, 0, 6, 5, 4, 0};
    std::vector<uint8_t> a(1024, 0), b(1024, 0);
    std::copy(rgb0.begin(), rgb0.end(), a.begin());
    std::copy(bgr0.begin(), bgr0.end(), b.begin());
    const PaletteRgb fromRgb0 = PaletteEntriesAt(a.data(), PaletteLayout::Rgb0);
    const PaletteRgb fromBgr0 = PaletteEntriesAt(b.data(), PaletteLayout::Bgr0);
    EXPECT_EQ(fromRgb0, fromBgr0);
    EXPECT_EQ(fromRgb0[0], 1);
    EXPECT_EQ(fromRgb0[5], 6);
}

TEST(PaletteScanTest, ThingsOfSmallBytesAreNoPalettes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> digits;
    for (int i = 0; i < 2000; ++i) {
        const std::string s = std::to_string(i * 37 % 1000) + (i % 16 == 15 ? ",\n" : ",");
        digits.insert(digits.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> sawtooth(2048);
    for (size_t i = 0; i < sawtooth.size(); ++i) sawtooth[i] = static_cast<uint8_t>(i % 64);
    std::vector<uint8_t> lowPicture = Picture(64, 40, 8);
    for (uint8_t& b : lowPicture) b = static_cast<uint8_t>(b / 4);  // a picture using indices 0..63
    const Case cases[] = {
        {"Zeros", std::vector<uint8_t>(4096, 0)},
        {"Digits", digits},
        {"SineTable", fixtures::Sine6(2048)},
        {"Sawtooth", sawtooth},
        {"SmallInts16", fixtures::SmallInts16(2048, 4)},
        {"PictureOfLowIndices", lowPicture},
        {"Text", fixtures::Text(4096)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dump = Noise(1500, 1);
        Append(dump, c.bytes);
        Append(dump, Noise(1500, 2));
        const auto found = PalettesOf(dump);
        EXPECT_TRUE(found.empty()) << c.name << ": " << (found.empty() ? "" : found[0].reason);
    }
}

TEST(PaletteScanTest, CopiesAreOneCandidate) {
    const auto pal = fixtures::RampPalette(63, 40);
    std::vector<uint8_t> dump = Noise(3001, 1);
    const size_t first = dump.size();
    dump.insert(dump.end(), pal.begin(), pal.end());
    Append(dump, Noise(9000, 2));
    const size_t second = dump.size();
    dump.insert(dump.end(), pal.begin(), pal.end());
    Append(dump, Noise(3000, 3));
    const auto c = PalettesOf(dump);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].offset, first);
    ASSERT_EQ(c[0].copies.size(), 1u);
    EXPECT_EQ(c[0].copies[0], second);
}

TEST(PaletteScanTest, AFadeTableStandsAsItsBrightestStep) {
    // Eight steps from the full palette down towards black, one after another.
    const auto pal = fixtures::RampPalette(63, 50);
    constexpr int kSteps = 8;
    std::vector<uint8_t> dump = Noise(2003, 1);
    const size_t table = dump.size();
    for (int s = kSteps; s >= 1; --s) {
        for (const uint8_t v : pal) dump.push_back(static_cast<uint8_t>(v * s / kSteps));
    }
    Append(dump, Noise(2000, 2));
    const auto c = PalettesOf(dump);
    ASSERT_EQ(c.size(), 1u);
    // The darkest steps (values 0..15) may stand apart from the table as no palette at all.
    EXPECT_GE(c[0].table.size(), size_t(kSteps - 2)) << c[0].reason;
    // A table is placed by where its steps stop being alike, which a foreign byte matching by
    // chance can blur by an entry or two; its steps stay a palette apart, brightest first.
    EXPECT_LE(std::max(c[0].offset, uint64_t(table)) - std::min(c[0].offset, uint64_t(table)), 2u * 3u);
    EXPECT_EQ((c[0].offset + 3 - table % 3) % 3, 0u);
    for (size_t i = 0; i < c[0].table.size(); ++i) EXPECT_EQ(c[0].table[i], c[0].offset + (i + 1) * 768);
}

TEST(PaletteScanTest, AFadeTableDarkestFirstIsPlacedByWhereItsDarkestStepBegins) {
    // A fade stored darkest first, dimming as light does (with the square of the step): its
    // darkest steps, near black, are no palettes of their own and are not found alike enough to
    // join the table, so its first byte lies several steps before the first step that does.
    // Found out of the table's phase, its last step lies more than half a step past the others.
    for (const int top : {63, 255}) {
        const auto pal = fixtures::RampPalette(top, 50);
        constexpr int kSteps = 24;
        std::vector<uint8_t> dump = Noise(2003, 1);
        const size_t table = dump.size();
        for (int s = 1; s <= kSteps; ++s) {
            for (const uint8_t v : pal) dump.push_back(static_cast<uint8_t>(v * s * s / (kSteps * kSteps)));
        }
        Append(dump, Noise(2000, 2));
        const auto c = PalettesOf(dump);
        ASSERT_FALSE(c.empty()) << top;
        const size_t brightest = table + (kSteps - 1) * pal.size();
        // Within an entry or two, as for any table (a foreign byte may match by chance).
        EXPECT_LE(std::max(c[0].offset, uint64_t(brightest)) - std::min(c[0].offset, uint64_t(brightest)), 2u * 3u)
            << top << ": " << c[0].reason;
        ASSERT_EQ(c[0].table.size(), size_t(kSteps - 1)) << top << ": " << c[0].reason;
        EXPECT_LE(std::max(c[0].table[0], uint64_t(table)) - std::min(c[0].table[0], uint64_t(table)), 2u * 3u)
            << top;
    }
}

TEST(PaletteScanTest, AppliedPaletteKeepsTheStoredValuesAndTheDepth) {
    const auto pal = fixtures::RampPalette(255, 60);
    std::vector<uint8_t> dump = Noise(1003, 1);
    dump.insert(dump.end(), pal.begin(), pal.end());
    Append(dump, Noise(1000, 2));
    const auto c = PalettesOf(dump);
    ASSERT_FALSE(c.empty());
    const AppliedPalette a = c[0].Applied();
    EXPECT_EQ(a.depth, PaletteDepth::Eight);
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), a.rgb.begin()));
}

// ---------------------------------------------------------------------------------------------
// The picture map

// A dump with one of everything: code-like noise, a palette, a picture in it, text, zeros, a
// sprite sheet and a sine table.
struct MixedDump {
    std::vector<uint8_t> bytes;
    size_t palette = 0;
    size_t picture = 0;
    size_t sprites = 0;
};

MixedDump MakeMixedDump() {
    MixedDump d;
    d.bytes = Noise(6000, 1);
    const auto pal = fixtures::RampPalette(63, 7);
    d.palette = d.bytes.size() + 300;
    Append(d.bytes, std::vector<uint8_t>(300, 0));
    d.bytes.insert(d.bytes.end(), pal.begin(), pal.end());
    Append(d.bytes, fixtures::Text(3000));
    d.picture = d.bytes.size();
    Append(d.bytes, Picture(100, 70, 12));
    Append(d.bytes, Noise(5003, 2));
    d.sprites = d.bytes.size();
    Append(d.bytes, fixtures::Sprites(16, 10, 5));
    Append(d.bytes, Noise(4000, 3));
    Append(d.bytes, std::vector<uint8_t>(5000, 0));
    Append(d.bytes, fixtures::Sine6(1024));
    Append(d.bytes, Noise(3000, 4));
    return d;
}

TEST(PictureMapTest, FindsThePictureAndTheSpriteSheetAndNothingElse) {
    const MixedDump d = MakeMixedDump();
    const MemorySource source(d.bytes);
    const PictureMap map = ScanPictureMap(source, {});
    ASSERT_EQ(map.pictures.size(), 2u);
    const PictureRegion& p = map.pictures[0];
    EXPECT_EQ(p.offset, d.picture) << p.reason;
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 70);
    const PictureRegion& s = map.pictures[1];
    EXPECT_EQ(s.width, 16) << s.reason;
    EXPECT_EQ(s.height * s.width, 16 * 16 * 10) << s.reason << " at " << s.offset << " true " << d.sprites;
    EXPECT_FALSE(p.reason.empty());
    ASSERT_FALSE(map.palettes.empty());
    EXPECT_EQ(map.palettes[0].offset, d.palette);
}

TEST(PictureMapTest, BackToBackPicturesOfOneWidthAreSeparate) {
    std::vector<uint8_t> dump = Noise(4000, 1);
    const size_t first = dump.size();
    Append(dump, Picture(64, 64, 1));
    const size_t second = dump.size();
    Append(dump, Picture(64, 64, 99));
    Append(dump, Noise(4000, 2));
    const MemorySource source(dump);
    const PictureMap map = ScanPictureMap(source, {});
    ASSERT_EQ(map.pictures.size(), 2u);
    EXPECT_EQ(map.pictures[0].offset, first);
    EXPECT_EQ(map.pictures[1].offset, second);
    EXPECT_EQ(map.pictures[0].height, 64);
}

// Art of flat bands: rings of shades around six points.
std::vector<uint8_t> Rings(int w, int h, uint32_t seed) {
    fixtures::Lcg rng{seed};
    int cx[6];
    int cy[6];
    for (int k = 0; k < 6; ++k) cx[k] = int(rng.Below(uint32_t(w)));
    for (int k = 0; k < 6; ++k) cy[k] = int(rng.Below(uint32_t(h)));
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double d = 1e9;
            for (int k = 0; k < 6; ++k) d = std::min(d, std::hypot(double(x - cx[k]), double(y - cy[k])));
            out[size_t(y) * size_t(w) + size_t(x)] = static_cast<uint8_t>(32 + int(d) % 48);
        }
    }
    return out;
}

// A texture of diagonal streaks over columns each a few shades off: its rows line up one byte
// short of its width (along the streaks) nearly as well as at its width.
std::vector<uint8_t> Streaks(int w, int h, uint32_t seed, int streak, int column) {
    fixtures::Lcg rng{seed};
    std::vector<int> shade(static_cast<size_t>(w));
    for (int& v : shade) v = int(rng.Below(uint32_t(2 * column + 1))) - column;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = 100 + int(std::lround(streak * std::sin((x + y) / 6.0 + seed))) + shade[size_t(x)];
            out[size_t(y) * size_t(w) + size_t(x)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    return out;
}

// A picture 63 wide followed by two 64-wide textures: a guess over all of them says 64, and the
// picture's rows line up at 64 too, only less well than at 63. Its own rows decide.
TEST(PictureMapTest, APictureIsKeptAtTheWidthItsOwnRowsSay) {
    struct Case {
        int streak, column;
        uint32_t seed;
    };
    for (const Case c : {Case{10, 12, 4}, Case{10, 16, 7}, Case{20, 8, 4}}) {
        std::vector<uint8_t> dump = fixtures::Text(3000);
        const size_t at = dump.size();
        Append(dump, Rings(63, 100, c.seed));
        Append(dump, Streaks(64, 64, c.seed, c.streak, c.column));
        Append(dump, Streaks(64, 64, c.seed + 10, c.streak, c.column));
        Append(dump, fixtures::Text(6000));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_FALSE(map.pictures.empty()) << c.seed;
        EXPECT_EQ(map.pictures[0].offset, at) << c.seed << ": " << map.pictures[0].reason;
        EXPECT_EQ(map.pictures[0].width, 63) << c.seed << ": " << map.pictures[0].reason;
        EXPECT_EQ(map.pictures[0].height, 100) << c.seed;
    }
}

// A table of fades of one palette (each step a ramp palette a little darker), as games keep them,
// `steps` palettes back to back.
std::vector<uint8_t> FadeTable(int steps, uint32_t seed) {
    const auto rgb = fixtures::RampPalette(63, seed);
    std::vector<uint8_t> out;
    for (int k = steps; k > 0; --k) {
        for (const uint8_t v : rgb) out.push_back(static_cast<uint8_t>(v * k / steps));
    }
    return out;
}

TEST(PictureMapTest, APaletteTableIsNoPictureNorPartOfTheSheetAfterIt) {
    for (const int width : {16, 24, 32}) {
        std::vector<uint8_t> dump = Noise(4000, 1);
        const size_t table = dump.size();
        Append(dump, FadeTable(12, 5));
        const size_t sheet = dump.size();
        Append(dump, fixtures::Sprites(width, 12, 3));
        const size_t sheetEnd = dump.size();
        Append(dump, Noise(4000, 2));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        bool sheetFound = false;
        for (const PictureRegion& p : map.pictures) {
            // Nothing listed lies for the most part in the table ...
            const uint64_t inTable = p.offset < sheet ? std::min<uint64_t>(sheet, p.offset + p.bytes()) - std::max<uint64_t>(table, p.offset) : 0;
            EXPECT_LT(2 * inTable, p.bytes()) << width << ": " << p.offset << " " << p.width << " x " << p.height;
            // ... and the sheet is listed at its width, from within a row of its first byte.
            if (p.width == width && p.offset + uint64_t(width) > sheet && p.offset < sheet + uint64_t(width)) {
                sheetFound = p.offset + p.bytes() + uint64_t(width) > sheetEnd;
            }
        }
        EXPECT_TRUE(sheetFound) << width;
    }
}

TEST(PictureMapTest, WhatIsNoPictureGivesNone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"Noise", Noise(65536, 3)},
        {"Text", fixtures::Text(65536)},
        {"Zeros", std::vector<uint8_t>(65536, 0)},
        {"SineTables", fixtures::Sine6(65536)},
        {"SmallInts16", fixtures::SmallInts16(32768, 9)},
        {"Structures48", fixtures::PointerRecords(65536, 6, 7)},
        {"Structures96", fixtures::PointerRecords(65536, 12, 7)},
        {"Structures416", fixtures::PointerRecords(65536, 52, 7)},
        {"QuietSound", fixtures::QuietSound(65536, 64, 8)},
        {"ShadeTable", fixtures::ShadeTable(fixtures::UnevenRampPalette(7), 32)},
        {"BlendTable", fixtures::BlendTable(fixtures::UnevenRampPalette(7))},
    };
    for (const Case& c : cases) {
        const MemorySource source(c.bytes);
        const PictureMap map = ScanPictureMap(source, {});
        EXPECT_TRUE(map.pictures.empty()) << c.name << ": " << map.pictures.size() << " "
                                         << (map.pictures.empty() ? "" : map.pictures[0].reason);
    }
}

TEST(FileSourceTest, AFileShorterThanWhenItsSizeWasTakenFailsTheScanInsteadOfEndingIt) {
    // The size taken at the start is 60000 bytes more than the file now holds, as when the file
    // is cut short during a scan: the scans report a failure, not what they found before the cut.
    const std::string path = testing::TempDir() + "/memsift_shrunk.bin";
    const std::vector<uint8_t> bytes = MakeMixedDump().bytes;
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    const FileSource whole(SystemFileReader(), path, bytes.size());
    const PictureMap found = ScanPictureMap(whole, {});
    EXPECT_FALSE(found.failed);
    EXPECT_FALSE(found.pictures.empty());
    EXPECT_FALSE(whole.Shrank());

    const FileSource cut(SystemFileReader(), path, bytes.size() + 60000);
    EXPECT_TRUE(ScanPictureMap(cut, {}).failed);
    EXPECT_TRUE(cut.Shrank());
    bool failed = false;
    PaletteScanner scanner;
    const FileSource cut2(SystemFileReader(), path, bytes.size() + 60000);
    (void)scanner.Scan(cut2, {0, cut2.Size()}, {}, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(cut2.Shrank());
    std::remove(path.c_str());
}

// Scans the source in two ranges split at `split` and expects the pictures of one whole scan.
void ExpectTheSameSplitAt(const MemorySource& source, const PictureMap& whole, uint64_t split) {
    std::vector<MapPart> parts;
    parts.push_back(ScanMapRange(source, {0, split}, {}));
    parts.push_back(ScanMapRange(source, {split, source.Size()}, {}));
    const PictureMap two = FinishMap(source, std::move(parts));
    ASSERT_EQ(two.pictures.size(), whole.pictures.size()) << split;
    for (size_t i = 0; i < two.pictures.size(); ++i) {
        EXPECT_EQ(two.pictures[i].offset, whole.pictures[i].offset) << split;
        EXPECT_EQ(two.pictures[i].width, whole.pictures[i].width) << split;
        EXPECT_EQ(two.pictures[i].height, whole.pictures[i].height) << split;
        EXPECT_EQ(two.pictures[i].palette, whole.pictures[i].palette) << split;
    }
}

TEST(PictureMapTest, TheSameWhateverTheSplitIntoRanges) {
    const MixedDump d = MakeMixedDump();
    const MemorySource source(d.bytes);
    const PictureMap whole = ScanPictureMap(source, {});
    // Splits on cell edges and off them (a range may start inside a cell, and inside a picture).
    for (const uint64_t split : {uint64_t{4096}, uint64_t{12288}, uint64_t{20480}, uint64_t{32768}, uint64_t{19},
                                 uint64_t(d.picture) - 19, uint64_t(d.picture) + 19, uint64_t(d.sprites) + 1}) {
        ExpectTheSameSplitAt(source, whole, split);
    }
}

TEST(PictureMapTest, TheSameWhateverTheSplitWhereFillAndNoiseTakeTurns) {
    // Between two pictures, 40 KiB of noise and zero fill a cell at a time: no stretch of either
    // is long enough to end a run, but so long a stretch without data ends it all the same, so a
    // range that starts in it (its scan starting only that far back) sees the run as it is.
    std::vector<uint8_t> bytes = Noise(3000, 1);
    const size_t first = bytes.size();
    Append(bytes, Picture(100, 70, 12));
    const size_t gap = (bytes.size() + kCellBytes - 1) / kCellBytes * kCellBytes + kCellBytes;
    bytes.resize(gap, 0);
    for (int k = 0; k < 80; ++k) {
        Append(bytes, Noise(kCellBytes, uint32_t(10 + k)));
        Append(bytes, std::vector<uint8_t>(kCellBytes, 0));
    }
    const size_t second = bytes.size() + 13;
    Append(bytes, Noise(13, 2));
    Append(bytes, Picture(100, 70, 12));
    Append(bytes, Noise(3000, 3));
    const MemorySource source(bytes);
    const PictureMap whole = ScanPictureMap(source, {});
    ASSERT_EQ(whole.pictures.size(), 2u);
    EXPECT_EQ(whole.pictures[0].offset, first);
    EXPECT_EQ(whole.pictures[1].offset, second) << whole.pictures[1].reason;
    for (const uint64_t split : {uint64_t(gap + 40 * kCellBytes), uint64_t(gap + 90 * kCellBytes),
                                 uint64_t(second - 2 * kCellBytes)}) {
        ExpectTheSameSplitAt(source, whole, split);
    }
}

TEST(PictureMapTest, ClassesEveryBlockWhenAsked) {
    const MixedDump d = MakeMixedDump();
    const MemorySource source(d.bytes);
    MapOptions options;
    options.keepBlocks = true;
    const PictureMap map = ScanPictureMap(source, {}, options);
    ASSERT_EQ(map.blocks.size(), (d.bytes.size() + kMapBlockBytes - 1) / kMapBlockBytes);
    EXPECT_EQ(map.blocks[(d.picture + 4096) / kMapBlockBytes], ByteClass::Picture);
    EXPECT_EQ(map.blocks[0], ByteClass::Noise);
    EXPECT_TRUE(std::count(map.blocks.begin(), map.blocks.end(), ByteClass::Fill) >= 1);
}

TEST(PictureMapTest, ReportsProgressAndStopsWhenCancelled) {
    const std::vector<uint8_t> dump = Noise(size_t{12} << 20, 5);
    const MemorySource source(dump);
    std::atomic<bool> cancel{false};
    uint64_t lastDone = 0;
    int calls = 0;
    ScanControl control;
    control.cancel = &cancel;
    control.progress = [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, dump.size());
        EXPECT_GE(done, lastDone);
        lastDone = done;
        if (++calls == 1) cancel = true;
    };
    const PictureMap map = ScanPictureMap(source, control);
    EXPECT_TRUE(map.cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(lastDone, dump.size());
}

TEST(PictureMapTest, ThePaletteThatFitsIsChosen) {
    // Two palettes; the picture's neighbouring indices are close colours in the first only.
    const auto fits = fixtures::RampPalette(63, 70);
    std::array<uint8_t, 768> shuffled{};
    for (int k = 0; k < 256; ++k) {
        const int from = (k * 97) % 256;  // neighbouring entries far apart
        for (int ch = 0; ch < 3; ++ch) shuffled[size_t(3 * k + ch)] = fits[size_t(3 * from + ch)];
    }
    const std::vector<uint8_t> picture = Picture(80, 60, 3);
    const PixelPairs none{};
    EXPECT_EQ(PaletteFit(none, {fits, PaletteDepth::Six}), 0.0);
    const double good = PaletteFit(picture.data(), 80, 60, {fits, PaletteDepth::Six});
    const double bad = PaletteFit(picture.data(), 80, 60, {shuffled, PaletteDepth::Six});
    EXPECT_GT(good, bad + 0.2) << good << " " << bad;
}

// A ramp of greys fits any picture drawn along the ramps of its own palette about as well as that
// palette does, and often better: where the dump holds other palettes the map does not give it
// to pictures; where it holds none other, it does.
TEST(PictureMapTest, AGreyRampIsChosenOnlyWhereNoOtherPaletteIs) {
    const auto colour = fixtures::RampPalette(63, 70);
    const std::vector<uint8_t> grey = GreyRampPalette(63, 1, false, PaletteLayout::Rgb);
    for (const bool withColour : {true, false}) {
        std::vector<uint8_t> dump = Noise(3000, 1);
        const size_t colourAt = dump.size();
        if (withColour) {
            dump.insert(dump.end(), colour.begin(), colour.end());
            Append(dump, Noise(2000, 2));
        }
        const size_t greyAt = dump.size();
        Append(dump, grey);
        Append(dump, fixtures::Text(3000));
        Append(dump, Picture(100, 70, 12));
        Append(dump, Noise(3000, 3));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_EQ(map.palettes.size(), withColour ? 2u : 1u);
        ASSERT_EQ(map.pictures.size(), 1u) << withColour;
        ASSERT_TRUE(map.pictures[0].palette.has_value()) << withColour;
        EXPECT_EQ(*map.pictures[0].palette, withColour ? colourAt : greyAt) << map.pictures[0].reason;
    }
}

// ---------------------------------------------------------------------------------------------
// The picture map: where pictures start and end

struct SeamCase {
    const char* name;
    int width;
    size_t lead;  // noise bytes before the first picture (its offset against the cells)
    size_t gap;   // noise bytes between the two pictures (a heap block header, say)
};

class PictureSeamTest : public testing::TestWithParam<SeamCase> {};

// A fixture picture whose values are halved and moved up by `base`: two pictures drawn from
// different ramps of a palette, as pieces of different art are, share no value.
std::vector<uint8_t> PictureFrom(int w, int h, uint32_t seed, int base) {
    std::vector<uint8_t> p = Picture(w, h, seed);
    for (uint8_t& v : p) v = static_cast<uint8_t>(base + v / 2);
    return p;
}

// A texture w wide that repeats across its rows every w / 2 bytes (a tile drawn twice side by
// side), h rows.
std::vector<uint8_t> TiledTwiceAcross(int w, int h, uint32_t seed) {
    const std::vector<uint8_t> tile = Rings(w / 2, h, seed);
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) {
        const auto row = tile.begin() + std::ptrdiff_t(y) * (w / 2);
        out.insert(out.end(), row, row + w / 2);
        out.insert(out.end(), row, row + w / 2);
    }
    return out;
}

// The pictures of a map as " offset:widthxheight ..." for a failure's message.
std::string Listed(const PictureMap& map) {
    std::string listed;
    for (const PictureRegion& p : map.pictures) {
        listed += " " + std::to_string(p.offset) + ":" + std::to_string(p.width) + "x" + std::to_string(p.height);
    }
    return listed;
}

// Rows of a texture that repeats at half its width line up at that half as well, and went on
// lining up at it over most of the smooth picture after the texture: a guess over the whole
// stretch found at the half width still said the half width, and the picture was listed in the
// texture's rows. The half of the stretch the picture lies in says the picture's own width. (Of
// the seeds 1..16 of this fixture the map had eight wrong: these two it lists right now, the
// other six not yet, as the halves a stretch is looked at in need not part texture and picture
// where they meet.)
TEST(PictureMapTest, APictureAfterATextureRepeatingAtHalfItsWidthIsFoundAtItsOwn) {
    for (const uint32_t seed : {2u, 11u}) {
        std::vector<uint8_t> dump = fixtures::Text(3000);
        Append(dump, TiledTwiceAcross(64, 64, seed));
        const size_t at = dump.size();
        std::vector<uint8_t> picture = Rings(58, 70, seed + 20);
        for (uint8_t& v : picture) v = static_cast<uint8_t>(150 + v / 2);
        Append(dump, picture);
        Append(dump, fixtures::Text(6000));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        uint64_t own = 0;
        uint64_t other = 0;
        for (const PictureRegion& p : map.pictures) {
            const uint64_t from = std::max<uint64_t>(p.offset, at);
            const uint64_t to = std::min<uint64_t>(p.offset + p.bytes(), at + 58 * 70);
            (p.width == 58 ? own : other) += to > from ? to - from : 0;
        }
        EXPECT_TRUE(own >= 58 * 70 * 9 / 10 && other <= 58 * 70 / 10) << seed << ": picture at " << at << ", listed" << Listed(map);
    }
}

// A picture, and after it a sheet of sprites on colour 0 (which the picture never holds) whose
// width divides the picture's: rows of the picture's width line up over the sheet as well (its
// blank margins match at any width), and ran on over it as one picture of the first width. Where
// the colours change, the bytes after are found to say the sheet's width and are searched on
// their own.
TEST(PictureMapTest, WhereColoursChangeASheetAfterAWiderPictureIsFoundAtItsOwnWidth) {
    struct Case {
        int width;
        int spriteWidth;
        int sprites;
    };
    for (const Case c : {Case{120, 24, 5}, Case{120, 40, 3}}) {
        std::vector<uint8_t> dump = Noise(4000, 5);
        const size_t first = dump.size();
        Append(dump, Picture(c.width, 100, 3));
        const size_t sheet = dump.size();
        Append(dump, fixtures::Sprites(c.spriteWidth, c.sprites, 3));
        Append(dump, Noise(4000, 6));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        // The bytes of [at, at + n) that pictures of width w are listed over.
        auto listedOver = [&map](uint64_t at, uint64_t n, int w) {
            uint64_t bytes = 0;
            for (const PictureRegion& p : map.pictures) {
                const uint64_t from = std::max<uint64_t>(p.offset, at);
                const uint64_t to = std::min<uint64_t>(p.offset + p.bytes(), at + n);
                if (p.width == w && to > from) bytes += to - from;
            }
            return bytes;
        };
        const std::string listed = Listed(map);
        const uint64_t pictureBytes = uint64_t(c.width) * 100;
        const uint64_t sheetBytes = uint64_t(c.spriteWidth) * uint64_t(c.spriteWidth) * uint64_t(c.sprites);
        EXPECT_GE(listedOver(first, pictureBytes, c.width), pictureBytes * 9 / 10) << c.spriteWidth << ":" << listed;
        EXPECT_GE(listedOver(sheet, sheetBytes, c.spriteWidth), sheetBytes * 9 / 10) << c.spriteWidth << ":" << listed;
    }
}

// A sprite frame: a round figure on index 0 with blank rows above and below it. Blank rows are
// no evidence of rows, and only the first few of them were taken in with the figure's rows (the
// first byte found 3 and 4 rows late), yet each matches the row below as well as the figure's
// own rows do, and the frame is all of them. (Within a row: blank rows do not show where rows
// start.)
TEST(PictureMapTest, ASpritesBlankRowsAreTakenIn) {
    for (const int width : {56, 64}) {
        std::vector<uint8_t> dump = Noise(4000, 5);
        const size_t at = dump.size();
        Append(dump, fixtures::Sprites(width, 1, 3));
        const size_t end = dump.size();
        Append(dump, Noise(4000, 6));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        const std::string listed = Listed(map);
        ASSERT_EQ(map.pictures.size(), 1u) << width << ":" << listed;
        const PictureRegion& p = map.pictures[0];
        EXPECT_EQ(p.width, width);
        EXPECT_LT(std::abs(int64_t(p.offset) - int64_t(at)), int64_t(width)) << width << ":" << listed;
        EXPECT_LT(std::abs(int64_t(p.offset + p.bytes()) - int64_t(end)), int64_t(width)) << width << ":" << listed;
    }
}

// A picture that runs to the dump's last byte: its last rows have no row below them, and the map
// reads no byte past the dump to compare them. (It once read a row past the end where it looked
// at a long stretch in halves; the sanitizer build checks reads against the buffers' sizes.)
TEST(PictureMapTest, APictureThatEndsTheDumpIsFoundWhole) {
    struct Case {
        int width;
        uint32_t seed;
    };
    for (const Case c : {Case{64, 1}, Case{64, 3}, Case{100, 3}}) {
        std::vector<uint8_t> dump = Noise(4000, 5);
        const size_t at = dump.size();
        Append(dump, Picture(c.width, 8000 / c.width, c.seed));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_EQ(map.pictures.size(), 1u) << c.width << " " << c.seed;
        EXPECT_EQ(map.pictures[0].offset, at) << c.width << " " << c.seed;
        EXPECT_EQ(map.pictures[0].width, c.width);
        EXPECT_EQ(map.pictures[0].offset + map.pictures[0].bytes(), dump.size()) << c.width << " " << c.seed;
    }
}

// Flat-colour art: one ground colour with a band of another down its right side and a dark
// outline at the band's edge, and small dark details in one row of about every `every` rows: all
// the other rows repeat the row above exactly.
std::vector<uint8_t> FlatGround(int w, int h, int every, uint32_t seed) {
    fixtures::Lcg rng{seed};
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) row[x] = x < w - 12 ? 70 : (x == w - 12 ? 40 : 150);
        if (rng.Below(uint32_t(every)) == 0) {
            const int at = int(rng.Below(uint32_t(w - 20)));
            for (int x = at; x < at + 6; ++x) row[x] = 50;
        }
    }
    return out;
}

// Most rows of such art repeat the row above, as the rows of a table of repeated rows do; its
// rows look like a picture's all the same (flat runs, no steps of one along them), and it is one.
TEST(PictureMapTest, FlatArtWhoseRowsMostlyRepeatIsAPicture) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::vector<uint8_t> dump = fixtures::Text(3000);
        const size_t at = dump.size();
        Append(dump, FlatGround(80, 90, 6, seed));
        Append(dump, fixtures::Text(3000));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_EQ(map.pictures.size(), 1u) << seed;
        const PictureRegion& p = map.pictures[0];
        EXPECT_EQ(p.width, 80) << seed << ": " << p.reason;
        // (The blank rows at its top and bottom edges may go either way.)
        EXPECT_GE(p.offset + p.bytes(), at + 80 * 60) << seed << ": " << p.offset << " x " << p.height;
        EXPECT_LE(p.offset, at + 80 * 30) << seed;
    }
}

// However long a run of bytes with nothing in it goes on (megabytes of small numbers), the search
// goes on along it: a picture after it is found. (It gave up after 64 empty windows, 2 MiB.)
TEST(PictureMapTest, TheSearchGoesOnAlongARunOfAnyLength) {
    fixtures::Lcg rng{3};
    std::vector<uint8_t> dump(size_t{3} << 20);
    for (uint8_t& b : dump) b = static_cast<uint8_t>(rng.Below(41));
    const size_t first = dump.size();
    Append(dump, PictureFrom(200, 60, 7, 0));
    Append(dump, Noise(4000, 2));
    const MemorySource source(dump);
    const PictureMap map = ScanPictureMap(source, {});
    ASSERT_EQ(map.pictures.size(), 1u);
    EXPECT_EQ(map.pictures[0].offset, first) << map.pictures[0].reason;
    EXPECT_EQ(map.pictures[0].width, 200);
}

// Two pictures of one width, one after the other: each is its own entry, the second from its
// exact first byte, wherever the rows the scan compared happen to fall.
TEST_P(PictureSeamTest, BackToBackPicturesStartAtTheirFirstByte) {
    const SeamCase& c = GetParam();
    std::vector<uint8_t> dump = Noise(c.lead, 1);
    const size_t first = dump.size();
    Append(dump, PictureFrom(c.width, 60, 7, 0));
    Append(dump, Noise(c.gap, 3));
    const size_t second = dump.size();
    Append(dump, PictureFrom(c.width, 50, 41, 128));
    Append(dump, Noise(4000, 2));
    const MemorySource source(dump);
    const PictureMap map = ScanPictureMap(source, {});
    ASSERT_EQ(map.pictures.size(), 2u) << c.name;
    EXPECT_EQ(map.pictures[0].offset, first) << c.name << ": " << map.pictures[0].reason;
    EXPECT_EQ(map.pictures[0].width, c.width) << c.name;
    EXPECT_EQ(map.pictures[1].offset, second) << c.name << ": " << map.pictures[1].reason;
    EXPECT_EQ(map.pictures[1].width, c.width) << c.name;
    EXPECT_EQ(map.pictures[1].height, 50) << c.name;
}

static constexpr SeamCase kSeamCases[] = {
    {"Wide", 150, 4003, 0},
    {"WideAfterAHeader", 150, 4000, 16},
    {"OddWidthOddGap", 97, 4001, 5},
    {"JustWideEnoughToPlace", 40, 4096, 3},
};

INSTANTIATE_TEST_SUITE_P(Map, PictureSeamTest, testing::ValuesIn(kSeamCases),
                         [](const testing::TestParamInfo<SeamCase>& i) { return std::string(i.param.name); });

// A picture with a band in colours found nowhere else in it, each row of the band the same (a
// bar of a status panel): the rows around the band match no byte of it, so the picture is cut
// at both its edges, and the band alone is a table of repeated rows, no picture. The parts above
// and below it are one picture all the same: they are a whole number of rows apart.
TEST(PictureMapTest, APictureWithABandOfUnrelatedRowsIsOne) {
    struct Case {
        const char* name;
        int width;
        int bandRows;
    };
    static constexpr Case kCases[] = {{"TenRows", 80, 10}, {"TwelveRows", 120, 12}, {"TwentyRows", 200, 20}};
    for (const Case& c : kCases) {
        const int height = 90;
        std::vector<uint8_t> picture = PictureFrom(c.width, height, 5, 128);
        for (int y = 40; y < 40 + c.bandRows; ++y) {
            for (int x = 0; x < c.width; ++x) picture[size_t(y * c.width + x)] = static_cast<uint8_t>(x * 16 / c.width);
        }
        std::vector<uint8_t> dump = Noise(4003, 1);
        const size_t first = dump.size();
        Append(dump, picture);
        Append(dump, Noise(4000, 2));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_EQ(map.pictures.size(), 1u) << c.name;
        EXPECT_EQ(map.pictures[0].offset, first) << c.name << ": " << map.pictures[0].reason;
        EXPECT_EQ(map.pictures[0].width, c.width) << c.name;
        EXPECT_EQ(map.pictures[0].height, height) << c.name << ": " << map.pictures[0].reason;
    }
}

// A picture whose top rows are noise (a damaged or half-drawn top) is found below them in two
// stretches, and the second's first byte lies out of the first's row phase. Its rows run on
// across the joint, so it is listed once, from the first row after the noise.
TEST(PictureMapTest, StretchesOutOfEachOthersPhaseWhoseRowsRunOnAreOnePicture) {
    // Smooth hills, sums of sines along each axis: no seam between rows to place the pieces by.
    constexpr int kWidth = 150;
    constexpr int kHeight = 157;
    constexpr int kNoiseRows = 25;
    fixtures::Lcg rng{157};
    double f[4][4];
    for (auto& wave : f) {
        for (double& v : wave) v = rng.Below(1000) / 1000.0;
    }
    std::vector<double> hills(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double sum = 0;
            for (const auto& wave : f) {
                sum += std::sin(x * (0.02 + 0.08 * wave[0]) + 6 * wave[1]) + std::sin(y * (0.02 + 0.08 * wave[2]) + 6 * wave[3]);
            }
            hills[size_t(y) * kWidth + size_t(x)] = sum;
        }
    }
    const auto [lo, hi] = std::minmax_element(hills.begin(), hills.end());
    std::vector<uint8_t> picture(hills.size());
    for (size_t i = 0; i < hills.size(); ++i) picture[i] = uint8_t(16 + int((hills[i] - *lo) / (*hi - *lo) * 60));
    const std::vector<uint8_t> top = Noise(size_t(kWidth) * kNoiseRows, 164);
    for (size_t i = 0; i < top.size(); ++i) picture[i] = uint8_t(top[i] / 64 * 64);
    std::vector<uint8_t> dump = Noise(2241, 157);
    const size_t first = dump.size() + size_t(kWidth) * kNoiseRows;
    Append(dump, picture);
    Append(dump, Noise(3000, 158));
    const MemorySource source(dump);
    const PictureMap map = ScanPictureMap(source, {});
    ASSERT_EQ(map.pictures.size(), 1u) << (map.pictures.empty() ? "" : map.pictures[1 % map.pictures.size()].reason);
    EXPECT_EQ(map.pictures[0].offset, first);
    EXPECT_EQ(map.pictures[0].width, kWidth);
    EXPECT_EQ(map.pictures[0].height, kHeight - kNoiseRows) << map.pictures[0].reason;
    EXPECT_NE(map.pictures[0].reason.find("in 2 stretches"), std::string::npos) << map.pictures[0].reason;
}

// A picture of tiles side by side, each in its own range of colours, has an edge down a tile's
// side that outdoes the seam at its own first column; its first byte is still where its bytes
// begin to match the row below, not on that edge.
TEST(PictureMapTest, TilesSideBySideStartAtTheirFirstByte) {
    struct Case {
        const char* name;
        int tile;
        int tiles;
        size_t lead;
    };
    static constexpr Case kCases[] = {{"ThreeTiles", 40, 3, 4097}, {"FourTiles", 32, 4, 4000}, {"ThreeWide", 80, 3, 4003}};
    for (const Case& c : kCases) {
        const int width = c.tile * c.tiles;
        const int height = 60;
        const std::vector<uint8_t> art = Picture(c.tile, height, 3);
        std::vector<uint8_t> picture(size_t(width * height));
        for (int y = 0; y < height; ++y) {
            for (int t = 0; t < c.tiles; ++t) {
                // The first tile dark, the last in the middle, the others bright: the step into
                // the second tile is twice the step from the last tile back to the first.
                const int base = t == 0 ? 0 : t == c.tiles - 1 ? 64 : 128;
                for (int x = 0; x < c.tile; ++x) {
                    picture[size_t(y * width + t * c.tile + x)] = static_cast<uint8_t>(base + art[size_t(y * c.tile + x)] / 2);
                }
            }
        }
        std::vector<uint8_t> dump = Noise(c.lead, 1);
        const size_t first = dump.size();
        Append(dump, picture);
        Append(dump, Noise(4000, 2));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_EQ(map.pictures.size(), 1u) << c.name;
        EXPECT_EQ(map.pictures[0].width, width) << c.name;
        EXPECT_EQ(map.pictures[0].offset, first) << c.name << ": " << map.pictures[0].reason;
        // (Where such a picture ends is found by the rows that line up, not by this seam.)
        EXPECT_GE(map.pictures[0].height * 2, height) << c.name;
    }
}

// A picture whose last rows are a fine pattern that repeats every kShift bytes along the row (a
// dithered floor, say) gives no evidence of rows lining up there (the row above moved matches as
// well as the row above), yet those rows match the row above as often as the picture's do: the
// picture ends with them, not before them.
TEST(PictureMapTest, PatternedLastRowsArePartOfThePicture) {
    struct Case {
        const char* name;
        int width;
        int smoothRows;
    };
    static constexpr Case kCases[] = {{"ThreeRows", 100, 3}, {"FourRows", 160, 4}};
    for (const Case& c : kCases) {
        const int artRows = 50;
        std::vector<uint8_t> picture = PictureFrom(c.width, artRows, 9, 0);
        fixtures::Lcg rng{17};
        for (int y = 0; y < c.smoothRows; ++y) {
            for (int x = 0; x < c.width; ++x) {
                picture.push_back(static_cast<uint8_t>(100 + (x % int(kShift) == 0 ? 3 : 0) + int(rng.Below(2))));
            }
        }
        std::vector<uint8_t> dump = Noise(4003, 1);
        const size_t first = dump.size();
        Append(dump, picture);
        Append(dump, Noise(4000, 2));
        const MemorySource source(dump);
        const PictureMap map = ScanPictureMap(source, {});
        ASSERT_EQ(map.pictures.size(), 1u) << c.name;
        EXPECT_EQ(map.pictures[0].offset, first) << c.name;
        EXPECT_EQ(map.pictures[0].height, artRows + c.smoothRows) << c.name << ": " << map.pictures[0].reason;
    }
}

// ---------------------------------------------------------------------------------------------
// Where a palette starts: palettes whose unused entries are black at the end, next to bytes that
// could pass for a first entry

// A ramp palette that begins with a colour (not black), leaves its last entries unused (black)
// and ends with white, as many games' palettes do; values 0..top.
std::array<uint8_t, 768> PaddedPalette(int top, uint32_t seed) {
    auto p = fixtures::RampPalette(top, seed);
    p[1] = static_cast<uint8_t>(top / 2);  // entry 0: a green key colour
    for (size_t k = 232; k < 255; ++k) p[3 * k] = p[3 * k + 1] = p[3 * k + 2] = 0;
    p[765] = p[766] = p[767] = static_cast<uint8_t>(top);
    return p;
}

// A ramp palette that begins with two black entries and ends with a run of one colour (a palette
// of fewer colours padded with its last), as many games' palettes do; values 0..top.
std::array<uint8_t, 768> BlackPairPalette(int top, uint32_t seed) {
    auto p = fixtures::RampPalette(top, seed);
    p[3] = p[4] = p[5] = 0;
    for (size_t k = 240; k < 256; ++k) {
        p[3 * k] = static_cast<uint8_t>(top / 2);
        p[3 * k + 1] = p[3 * k + 2] = static_cast<uint8_t>(top * 7 / 8);
    }
    return p;
}

struct PaletteStartCase {
    const char* name;
    int top;          // 63: 6-bit, 255: 8-bit
    int steps;        // 1: a palette alone; more: a fade table, brightest first
    bool textBefore;  // text before it, else noise and a block header ending in zero bytes
    bool blackPair;   // BlackPairPalette followed by zero bytes, else PaddedPalette and noise
    size_t at;        // where the palette (the table) starts
};

class PaletteStartTest : public testing::TestWithParam<PaletteStartCase> {};

TEST_P(PaletteStartTest, FoundAtItsExactFirstByte) {
    const PaletteStartCase& c = GetParam();
    const auto pal = c.blackPair ? BlackPairPalette(c.top, 71) : PaddedPalette(c.top, 71);
    std::vector<uint8_t> dump;
    if (c.textBefore) {
        dump = fixtures::Text(c.at);
    } else {
        // Noise, then a 16-byte block header: a size and zero bytes, then the palette.
        dump = Noise(c.at - 16, 3);
        const std::vector<uint8_t> header = {0x23, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Append(dump, header);
    }
    ASSERT_EQ(dump.size(), c.at);
    for (int s = c.steps; s >= 1; --s) {
        for (const uint8_t v : pal) dump.push_back(static_cast<uint8_t>(v * s / c.steps));
    }
    if (c.blackPair) Append(dump, std::vector<uint8_t>(64, 0));
    Append(dump, Noise(3000, 4));
    const auto found = PalettesOf(dump);
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found[0].offset, c.at) << c.name << ": " << found[0].reason;
    EXPECT_EQ(found[0].depth, c.top == 63 ? 6 : 8) << c.name;
}

static constexpr PaletteStartCase kPaletteStartCases[] = {
    // Starting one entry early, in the header's zeros, reads a black first entry and drops the
    // white last one for a black one among the unused: the start on 16 bytes and the white end win.
    {"SixBitAfterABlockHeader", 63, 1, false, false, 4096},
    // A fade table after text: the last entry's white is not "close" to the next step's, so the
    // table's edge is as likely an entry early; the white end decides.
    {"EightBitFadeTableAfterText", 255, 4, true, false, 3001},
    {"SixBitFadeTableAfterText", 63, 4, true, false, 2999},
    // Nothing before it: no byte before the table tells where it starts, and none is read.
    {"SixBitFadeTableAtTheFirstByte", 63, 4, true, false, 0},
    // Fewer bytes before it than a palette holds: its start is looked for among them too.
    {"EightBitFadeTableAfterAFewTextBytes", 255, 4, true, false, 100},
    {"SixBitFadeTableAfterAFewTextBytes", 63, 4, true, false, 617},
    // Two black entries first and zero bytes after: starting an entry late reads a black first
    // entry still and a black last one (the first zero byte after), which is no end: the black
    // runs on past it.
    {"EightBitBlackPairThenZeros", 255, 1, false, true, 5008},
    {"SixBitBlackPairThenZeros", 63, 1, false, true, 6144},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteStartTest, testing::ValuesIn(kPaletteStartCases),
                         [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------------------------
// Palette fit: palettes that give many of a picture's values one colour fit no better for it

struct SameColourCase {
    const char* name;
    int darken;     // entries divided by this (a dark step of a fade): many become equal
    int blackFrom;  // entries from this one on black (unused entries), 256 for none
};

class PaletteFitSameColourTest : public testing::TestWithParam<SameColourCase> {};

TEST_P(PaletteFitSameColourTest, TheTruePaletteFitsBetter) {
    const SameColourCase& c = GetParam();
    const auto right = fixtures::RampPalette(63, 70);
    std::array<uint8_t, 768> wrong{};
    for (size_t i = 0; i < wrong.size(); ++i) {
        wrong[i] = int(i / 3) >= c.blackFrom ? 0 : static_cast<uint8_t>(right[i] / c.darken);
    }
    const std::vector<uint8_t> picture = Picture(80, 60, 3);  // values 16..239, around 128
    const double fitRight = PaletteFit(picture.data(), 80, 60, {right, PaletteDepth::Six});
    const double fitWrong = PaletteFit(picture.data(), 80, 60, {wrong, PaletteDepth::Six});
    EXPECT_GT(fitRight, fitWrong) << c.name;
}

static constexpr SameColourCase kSameColourCases[] = {
    {"DarkStepOfAFade", 16, 256},
    {"BlackWhereThePictureMostlyLies", 1, 128},
};
INSTANTIATE_TEST_SUITE_P(Cases, PaletteFitSameColourTest, testing::ValuesIn(kSameColourCases),
                         [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------------------------
// Ranking: a table stands on its leading palette's own score

TEST(PaletteRankTest, ATableStandsOnItsLeadersOwnScore) {
    struct Case {
        const char* name;
        double leaderScore;
        double otherScore;
        size_t candidates;
    };
    static constexpr Case kCases[] = {
        {"LeaderNoPaletteOtherStepIs", 0.05, 0.9, 0},
        {"LeaderAPalette", 0.6, 0.9, 1},
    };
    const auto pal = fixtures::RampPalette(63, 12);
    for (const Case& c : kCases) {
        std::vector<PaletteHit> hits(2);
        for (size_t k = 0; k < hits.size(); ++k) {
            hits[k].offset = 4096 + 768 * k;
            hits[k].table = 4096;
            hits[k].step = int(k);
            // Equally bright steps: the first leads.
            for (size_t i = 0; i < 768; ++i) hits[k].rgb[i] = pal[(i + 3 * 37 * k) % 768];
        }
        hits[0].score = c.leaderScore;
        hits[1].score = c.otherScore;
        const std::vector<PaletteCandidate> ranked = RankPalettes(hits);
        ASSERT_EQ(ranked.size(), c.candidates) << c.name;
        if (c.candidates == 1) {
            EXPECT_EQ(ranked[0].offset, 4096u) << c.name;
            EXPECT_EQ(ranked[0].score, c.leaderScore) << c.name;
            EXPECT_EQ(ranked[0].table.size(), 1u) << c.name;
        }
    }
}


// ---------------------------------------------------------------------------------------------
// Sound that repeats every three samples is no palette

TEST(PaletteScanTest, SoundWithAThreeSampleToneIsNoPalette) {
    // 8-bit sound around its middle value 128: a slow swell with a faint tone of three samples'
    // period on it, so that every third byte is closer than the next (as a palette's channels).
    std::vector<uint8_t> sound(6000);
    uint32_t noise = 7;
    for (size_t i = 0; i < sound.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const int tone = i % 3 == 0 ? 5 : (i % 3 == 1 ? -4 : 1);
        const int swell = int(12 * std::sin(double(i) / 40.0));
        sound[i] = static_cast<uint8_t>(128 + swell + tone + int((noise >> 16) % 3));
    }
    std::vector<uint8_t> dump = Noise(2001, 1);
    Append(dump, sound);
    Append(dump, Noise(2000, 2));
    const auto found = PalettesOf(dump);
    EXPECT_TRUE(found.empty()) << (found.empty() ? "" : found[0].reason);
}


// ---------------------------------------------------------------------------------------------
// The picture map: a band inside one picture against two pictures stored back to back

// Planks 8 bytes wide, each in one of the colours 20, 36, 52, 68, shaded along a wave (0..12 on)
// with a speck of texture here and there: its vertical edges run down the whole picture.
std::vector<uint8_t> Planks(int w, int h, uint32_t seed) {
    fixtures::Lcg rng{seed};
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t plank = uint32_t(x / 8);
            int v = 20 + 16 * int((plank * 2654435761u) >> 30) +
                    int(6 + 6 * std::sin(x * 0.13 + y * 0.7));
            if (rng.Below(8) == 0) v += 1 + int(rng.Below(3));
            out.push_back(static_cast<uint8_t>(v));
        }
    }
    return out;
}

// 40 rows of a picture, a band of `bandRows` rows that shares no colour with the row above it
// (as a seam between two pictures does), then 40 rows more: what the rows around the band say
// decides whether it is one picture or two.
enum class Band { Recoloured, Flat };

struct BandCase {
    const char* name;
    int width;
    int bandRows;
    Band band;       // the row above drawn again in colours 150 on, or rows of one value each
    bool sameArt;    // the 40 rows after: the planks', or other art's (in colours 128..)
    bool onePicture; // expected: one picture of 80 + bandRows rows, or two
};

class PictureBandTest : public testing::TestWithParam<BandCase> {};

TEST_P(PictureBandTest, ABandIsCutOnlyWhereTheRowsAroundItAreOtherArt) {
    const BandCase& c = GetParam();
    const size_t w = size_t(c.width);
    std::vector<uint8_t> dump = Noise(4003, 1);
    const size_t first = dump.size();
    const std::vector<uint8_t> wall = Planks(c.width, 80, 7);
    dump.insert(dump.end(), wall.begin(), wall.begin() + long(40 * w));
    for (int y = 0; y < c.bandRows; ++y) {
        for (size_t x = 0; x < w; ++x) {
            dump.push_back(static_cast<uint8_t>(c.band == Band::Flat ? 200 + y : 150 + wall[39 * w + x]));
        }
    }
    const std::vector<uint8_t> rest = c.sameArt ? wall : PictureFrom(c.width, 40, 41, 128);
    dump.insert(dump.end(), rest.end() - long(40 * w), rest.end());
    Append(dump, Noise(4000, 2));
    const MemorySource source(dump);
    const PictureMap map = ScanPictureMap(source, {});
    if (c.onePicture) {
        ASSERT_EQ(map.pictures.size(), 1u) << c.name << ": " << (map.pictures.empty() ? "" : map.pictures[0].reason);
        EXPECT_EQ(map.pictures[0].offset, first) << c.name;
        EXPECT_EQ(map.pictures[0].width, c.width) << c.name;
        EXPECT_EQ(map.pictures[0].height, 40 + c.bandRows + 40) << c.name << ": " << map.pictures[0].reason;
    } else {
        ASSERT_EQ(map.pictures.size(), 2u) << c.name << ": " << (map.pictures.empty() ? "" : map.pictures[0].reason);
        EXPECT_EQ(map.pictures[0].offset, first) << c.name;
        EXPECT_EQ(map.pictures[1].offset, first + w * size_t(40 + c.bandRows)) << c.name;
    }
}

static constexpr BandCase kBandCases[] = {
    // A line across the planks in other colours: their edges go on through it.
    {"RecolouredLine", 150, 1, Band::Recoloured, true, true},
    {"TwoRecolouredLines", 97, 2, Band::Recoloured, true, true},
    // A floor of flat rows, each a shade on, between the planks and other art: the colours of flat
    // rows say nothing of which picture they belong to.
    {"FlatFloor", 150, 6, Band::Flat, false, true},
    // Other art right after the planks: two pictures.
    {"OtherArtAfter", 150, 0, Band::Flat, false, false},
    {"OtherArtAfterAnOddWidth", 97, 0, Band::Flat, false, false},
};

INSTANTIATE_TEST_SUITE_P(Map, PictureBandTest, testing::ValuesIn(kBandCases),
                         [](const testing::TestParamInfo<BandCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// A faint texture before a long picture of another width

// A 64 x 64 texture whose rows keep only a few bytes of the row above (so no start of the region
// lines up from its first byte), then smooth rows of another width to 64 KiB: the guess over the
// picture-like start runs on into the second picture and lands on a multiple of its width, while
// the shorter starts find 64, whose rows line up better over those bytes.
TEST(WidthGuessTest, FaintTextureBeforeALongPictureKeepsItsOwnWidth) {
    struct Case {
        const char* name;
        int after;       // the second picture's width
        int changedPct;  // share of each texture row drawn anew
    };
    static constexpr Case kCases[] = {
        {"then 13 wide", 13, 90},
        {"then 17 wide", 17, 90},
        {"then 11 wide", 11, 90},
        {"a little more kept", 13, 88},
    };
    constexpr int kTexture = 64;
    for (const Case& c : kCases) {
        uint32_t x = 12345;
        auto next = [&x] {
            x = x * 1664525u + 1013904223u;
            return x >> 24;
        };
        std::vector<uint8_t> region;
        std::vector<uint8_t> row(kTexture);
        for (uint8_t& v : row) v = uint8_t(next());
        for (int r = 0; r < kTexture; ++r) {
            for (uint8_t& v : row) {
                if (int(next() % 100) < c.changedPct) v = uint8_t(next());
            }
            region.insert(region.end(), row.begin(), row.end());
        }
        std::vector<uint8_t> smooth(size_t(c.after));
        for (uint8_t& v : smooth) v = uint8_t(next() % 64);
        while (region.size() < 65536) {
            for (uint8_t& v : smooth) v = uint8_t(v + next() % 3 - 1);
            region.insert(region.end(), smooth.begin(), smooth.end());
        }
        region.resize(65536);
        WidthAnalyzer analyzer;
        const WidthGuess g = analyzer.Guess(region, 0);
        EXPECT_EQ(g.width(), kTexture) << c.name << ": " << g.reason;
    }
}

}  // namespace
}  // namespace memsift
