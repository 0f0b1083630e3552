// The drawings of the "Find" windows: how the map strip lays a dump's blocks out and answers a
// click, and what a cell of several blocks shows.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "find/find_draw.h"

namespace memsift {
namespace {

struct StripCase {
    const char* name;
    uint64_t blocks;
    int width, height;
    int cell;
    int columns;
    uint64_t blocksPerCell;
};

// 260 x 600 is the picture map window's strip.
constexpr StripCase kStripCases[] = {
    {"OneBlockIsOneBigCell", 1, 260, 600, 24, 10, 1},
    {"DemoDumpOf64Blocks", 64, 260, 600, 24, 10, 1},
    {"BlocksJustFillTheBiggestCells", 10 * 25, 260, 600, 24, 10, 1},
    {"OneMoreTakesSmallerCells", 10 * 25 + 1, 260, 600, 23, 11, 1},
    {"EveryPixelABlock", 260 * 600, 260, 600, 1, 260, 1},
    {"OnePixelPastShareCells", 260 * 600 + 1, 260, 600, 1, 260, 2},
    {"OneGiBOfBlocks", (uint64_t{1} << 30) / 4096, 260, 600, 1, 260, 2},
    {"TwoGiBOfBlocks", (uint64_t{2} << 30) / 4096, 260, 600, 1, 260, 4},
};

class StripLayoutTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripLayoutTest, EveryBlockHasACellInsideTheStrip) {
    const StripCase& c = GetParam();
    const StripLayout layout = LayOutStrip(c.blocks, c.width, c.height);
    EXPECT_EQ(layout.cell, c.cell);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.blocksPerCell, c.blocksPerCell);
    const uint64_t cells = (c.blocks + layout.blocksPerCell - 1) / layout.blocksPerCell;
    const uint64_t rows = (cells + uint64_t(layout.columns) - 1) / uint64_t(layout.columns);
    EXPECT_LE(layout.columns * layout.cell, c.width);
    EXPECT_LE(rows * uint64_t(layout.cell), uint64_t(c.height));
    // A click finds the first block of the cell under it; outside the cells, nothing.
    EXPECT_EQ(layout.BlockAt(0, 0, c.blocks), uint64_t{0});
    const uint64_t lastCell = cells - 1;
    const int x = int(lastCell % uint64_t(layout.columns)) * layout.cell + layout.cell - 1;
    const int y = int(lastCell / uint64_t(layout.columns)) * layout.cell + layout.cell - 1;
    EXPECT_EQ(layout.BlockAt(x, y, c.blocks), lastCell * layout.blocksPerCell);
    EXPECT_EQ(layout.BlockAt(layout.columns * layout.cell, 0, c.blocks), std::nullopt);
    EXPECT_EQ(layout.BlockAt(-1, 0, c.blocks), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripLayoutTest, ::testing::ValuesIn(kStripCases),
                         [](const ::testing::TestParamInfo<StripCase>& info) { return info.param.name; });

TEST(MapStripTest, CellsShowTheirClassAPictureWinsAndUnscannedIsGrey) {
    // 260 x 600 pixels of cells for 156,001 blocks: two blocks a cell.
    const uint64_t blocks = 260 * 600 + 1;
    std::vector<ByteClass> classes(1000, ByteClass::Code);
    classes[2] = ByteClass::Text;
    classes[3] = ByteClass::Picture;  // cell 1 holds text and a picture block
    classes[4] = ByteClass::Text;
    classes[5] = ByteClass::Text;  // cell 2: all text
    Raster strip(260, 600, kBlack);
    DrawMapStrip(strip, classes, blocks, std::nullopt);
    EXPECT_EQ(strip.ColourAt(0, 0), ClassColour(ByteClass::Code));
    EXPECT_EQ(strip.ColourAt(1, 0), ClassColour(ByteClass::Picture));
    EXPECT_EQ(strip.ColourAt(2, 0), ClassColour(ByteClass::Text));
    // Cell 499 (blocks 998 and 999) is the last scanned; from cell 500 on nothing is known yet.
    const ColourValue grey = PackColour(0xD8, 0xD8, 0xD8);
    EXPECT_EQ(strip.ColourAt(499 - 260, 1), ClassColour(ByteClass::Code));
    EXPECT_EQ(strip.ColourAt(500 - 260, 1), grey);
    EXPECT_EQ(strip.ColourAt(259, 299), grey);    // cell 77,999
    EXPECT_EQ(strip.ColourAt(1, 300), kWhite);    // past the last cell (78,000): the background
    // The shown picture's cells are marked.
    DrawMapStrip(strip, classes, blocks, std::pair<uint64_t, uint64_t>{4, 7});
    EXPECT_EQ(strip.ColourAt(2, 0), kWhite);
    EXPECT_EQ(strip.ColourAt(3, 0), kWhite);
    EXPECT_EQ(strip.ColourAt(4, 0), ClassColour(ByteClass::Code));
}

// ---- Wrapping a picture's reason into the lines beside its thumbnail ----

// Text 6 pixels a character wide, as a monospaced font draws it.
TextMask Monospaced(std::string_view text) { return {int(text.size()) * 6, 12, {}}; }

struct WrapCase {
    const char* name;
    const char* text;
    int width;
    size_t maxLines;
    std::vector<std::string> lines;
};

class WrapLinesTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapLinesTest, BreaksBetweenWordsAndSaysWhatIsLeftOut) {
    const WrapCase& c = GetParam();
    const std::vector<std::string> lines = WrapLines(c.text, c.width, c.maxLines, Monospaced);
    EXPECT_EQ(lines, c.lines) << c.name;
    for (const std::string& line : lines) {
        // Only a word wider than the list may overflow it.
        if (line.find(' ') != std::string::npos) {
            EXPECT_LE(Monospaced(line).width, c.width) << c.name << ": " << line;
        }
    }
}

// 60 pixels hold 10 characters.
const WrapCase kWrapCases[] = {
    {"FitsOnOneLine", "rows line", 60, 2, {"rows line"}},
    {"ExactlyTheWidth", "rows lines", 60, 2, {"rows lines"}},
    {"BrokenBetweenWords", "rows line up every 64", 60, 3, {"rows line", "up every", "64"}},
    {"LeftOverWordsEndInDots", "rows line up every 64 bytes", 60, 2, {"rows line", "up ..."}},
    {"DotsTakeTheLastWordsRoom", "aaaa bbbb cccc dddd", 60, 1, {"aaaa ..."}},
    {"ALongWordStandsAlone", "palette 0123456789abcdef at", 60, 3, {"palette", "0123456789abcdef", "at"}},
    {"RunsOfSpacesCountOnce", "rows   line", 60, 2, {"rows line"}},
    {"Empty", "", 60, 2, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, WrapLinesTest, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace memsift
