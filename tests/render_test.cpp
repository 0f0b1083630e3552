#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/number.h"
#include "palette/palette.h"
#include "platform/raster.h"
#include "view/readout.h"
#include "view/renderer.h"
#include "support/render_model.h"

namespace memsift {
namespace {

struct LayoutCase {
    const char* name;
    int32_t size;       // dump bytes
    int32_t width;
    int32_t zoom;
    int64_t offset;     // the offset field's number
    int32_t rowScroll;  // the row scroll bar's position
    int targetW = 640;
    int targetH = 400;
};

constexpr int32_t kBig = 400 * 640 * 3;  // more than any view shows

const LayoutCase kLayoutCases[] = {
    {"Width320Zoom1", kBig, 320, 1, 0, 0},
    {"Width320Zoom2", kBig, 320, 2, 0, 0},
    {"Width320Zoom4", kBig, 320, 4, 0, 0},
    {"Width640OneStrip", kBig, 640, 1, 0, 0},
    {"Width100FourStrips", kBig, 100, 1, 0, 0},
    {"Width100Zoom4", kBig, 100, 4, 0, 0},
    {"Width160Zoom2", kBig, 160, 2, 5, 0},
    {"Width7ManyStrips", kBig, 7, 1, 3, 0},
    {"Width1", kBig, 1, 1, 0, 0},
    {"Width1Zoom4", kBig, 1, 4, 0, 0},
    {"Width321", kBig, 321, 1, 0, 0},
    {"ShortDump", 1000, 320, 1, 0, 0},
    {"ShortDumpZoom2", 1000, 100, 2, 0, 0},
    {"EmptyDump", 0, 320, 1, 0, 0},
    {"OffsetPastTheEnd", 5000, 320, 1, 6000, 0},
    {"NegativeOffset", 200000, 320, 1, -1000, 0},
    {"NegativeOffsetZoom2", 200000, 100, 2, -12345, 0},
    {"RowScroll", kBig, 160, 1, 0, 3},
    {"RowScrollAndOffset", kBig, 320, 2, 17, 2},
    // The offset cut to 32 bits: 2^32 - 5000 starts 5000 bytes before the dump.
    {"OffsetWrapsTo32Bits", 200000, 320, 1, (int64_t{1} << 32) - 5000, 0},
    // base near the 32-bit limit: positions run past 2^31 - 1 into the negatives, all absent.
    {"BaseNearInt32Max", 200000, 320, 1, INT32_MAX - 100, 0},
    // base just below 2^32 as unsigned: the walk wraps onto position 0 within a row.
    {"WrapOntoZeroMidRow", 200000, 640, 1, -300, 0},
    {"WrapOntoZeroZoom4", 200000, 100, 4, -250, 0},
    {"HexOffsetWidthOne", kBig, 1, 2, 0x100, 0},
    // Export images: the view at zoom times its size, and the 320 x 200 corner.
    {"ExportWholeZoom2", kBig, 320, 2, 0, 0, 1280, 800},
    {"ExportWholeZoom4Width100", kBig, 100, 4, 0, 0, 2560, 1600},
    {"ExportCornerZoom2", kBig, 320, 2, 0, 0, 320, 200},
    {"TinyTarget", kBig, 33, 4, 0, 0, 3, 5},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RenderLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(RenderLayoutTest, PixelsAndCaptureMatchTheModel) {
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> data(static_cast<size_t>(c.size) + 1);
    uint32_t seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    ColourTable colours{};
    PaletteBytes palette = DefaultVgaPalette();
    palette[3 * 248] = 200;  // an entry whose red carries into green
    RebuildColourTable(palette, PaletteDepth::Six, colours);

    ViewLayout layout;
    layout.width = c.width;
    layout.zoom = c.zoom;
    layout.base = ViewBase(c.offset, c.rowScroll, c.width);

    // Canvases start white: cells that are not drawn keep what the target held, outside the
    // black background box.
    Raster target(c.targetW, c.targetH, 0x123456);
    Capture capture;
    capture.fill(0xAA);  // stale bytes must be cleared
    RenderDump(DumpBytes{data.data(), c.size}, layout, colours, target, capture);

    const model::RenderedView m =
        model::Render(data.data(), c.size, layout, colours, c.targetW, c.targetH, 0x123456);
    int wrong = 0;
    for (int y = 0; y < c.targetH && wrong < 5; ++y) {
        for (int x = 0; x < c.targetW && wrong < 5; ++x) {
            if (target.ColourAt(x, y) != m.pixels[static_cast<size_t>(y) * c.targetW + x]) {
                ADD_FAILURE() << "pixel " << x << "," << y;
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(capture == m.capture);
}

// The index render against the colour render of the same layout: where the view draws a byte, the
// index is that byte and its colour is the colour pixel; everywhere else the index is 0.
TEST_P(RenderLayoutTest, IndicesSitWhereTheColourRenderDrawsBytes) {
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> data(static_cast<size_t>(c.size) + 1);
    uint32_t seed = 777;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    ColourTable colours{};
    PaletteBytes palette = DefaultVgaPalette();
    palette[3 * 248] = 200;
    RebuildColourTable(palette, PaletteDepth::Six, colours);
    ViewLayout layout;
    layout.width = c.width;
    layout.zoom = c.zoom;
    layout.base = ViewBase(c.offset, c.rowScroll, c.width);
    const DumpBytes dump{data.data(), c.size};

    Raster rgb(c.targetW, c.targetH, kBlack);  // as the export image starts
    Capture capture{};
    RenderDump(dump, layout, colours, rgb, capture);
    IndexedImage indices;
    indices.width = c.targetW;
    indices.height = c.targetH;
    indices.pixels.assign(3, 0xEE);  // stale content must go
    RenderDumpIndices(dump, layout, indices);
    ASSERT_EQ(indices.pixels.size(), static_cast<size_t>(c.targetW) * c.targetH);

    // Where a byte is drawn: the model with every colour marked by bit 23 and its index below.
    ColourTable marked{};
    for (int i = 0; i < kPaletteEntries; ++i) marked[i] = 0x800000 | i;
    const model::RenderedView where =
        model::Render(data.data(), c.size, layout, marked, c.targetW, c.targetH, 0);
    int wrong = 0;
    for (int y = 0; y < c.targetH && wrong < 5; ++y) {
        for (int x = 0; x < c.targetW && wrong < 5; ++x) {
            const size_t at = static_cast<size_t>(y) * c.targetW + x;
            const bool present = (where.pixels[at] & 0x800000) != 0;
            const uint8_t index = indices.pixels[at];
            const uint8_t expected = present ? static_cast<uint8_t>(where.pixels[at]) : 0;
            const bool colourOk = !present || (colours[index] & 0xFFFFFF) == rgb.ColourAt(x, y);
            if (index != expected || !colourOk) {
                ADD_FAILURE() << "pixel " << x << "," << y << " index " << int{index};
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RenderLayoutTest, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Spot checks that read as the rules do, on a dump whose byte at p is p mod 256.
class RenderSpotTest : public testing::Test {
protected:
    void SetUp() override {
        data.resize(kBig);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
        RebuildColourTable(DefaultVgaPalette(), PaletteDepth::Six, colours);
    }
    void Render(int32_t width, int32_t zoom, int32_t base, int32_t size = kBig) {
        layout = {width, zoom, base};
        RenderDump(DumpBytes{data.data(), size}, layout, colours, canvas, capture);
    }
    ColourValue At(int x, int y) const { return canvas.ColourAt(x, y); }
    ColourValue ByteColour(int64_t p) const { return colours[static_cast<uint8_t>(p)] & 0xFFFFFF; }

    std::vector<uint8_t> data;
    ColourTable colours{};
    Raster canvas{640, 400, kWhite};
    Capture capture{};
    ViewLayout layout;
};

TEST_F(RenderSpotTest, Width320ShowsTwoStripsOf400Rows) {
    Render(320, 1, 0);
    EXPECT_EQ(At(0, 0), ByteColour(0));
    EXPECT_EQ(At(319, 0), ByteColour(319));
    EXPECT_EQ(At(5, 399), ByteColour(399 * 320 + 5));
    EXPECT_EQ(At(320, 0), ByteColour(400 * 320));
    EXPECT_EQ(At(639, 399), ByteColour(400 * 320 + 399 * 320 + 319));
    EXPECT_EQ(capture[199 * 320 + 319], static_cast<uint8_t>(199 * 320 + 319));
}

TEST_F(RenderSpotTest, Width100LeavesTheRightBlackAndPadsTheCapture) {
    Render(100, 1, 0);
    EXPECT_EQ(At(300, 0), ByteColour(3 * 400 * 100));
    for (int x = 400; x < 640; ++x) EXPECT_EQ(At(x, 123), kBlack) << x;
    EXPECT_EQ(capture[1 * 320 + 99], static_cast<uint8_t>(199));
    for (int m = 100; m < 320; ++m) EXPECT_EQ(capture[1 * 320 + m], 0) << m;
}

TEST_F(RenderSpotTest, Zoom4ShowsTheCornerAsBoxesAndCapturesAsAtZoom1) {
    Render(320, 4, 0);
    const Capture atZoom4 = capture;
    EXPECT_EQ(At(4 * 159 + 3, 4 * 99 + 3), ByteColour(99 * 320 + 159));
    EXPECT_EQ(At(4, 0), ByteColour(1));
    Render(320, 1, 0);
    EXPECT_TRUE(atZoom4 == capture);
}

TEST_F(RenderSpotTest, OffsetPastTheEndIsAllBlack) {
    Render(320, 1, 9000, 5000);
    for (int y = 0; y < 400; y += 7) {
        for (int x = 0; x < 640; x += 5) EXPECT_EQ(At(x, y), kBlack);
    }
    for (const uint8_t b : capture) EXPECT_EQ(b, 0);
}

TEST(ViewBaseTest, SumsIn64BitsAndCutsTo32) {
    EXPECT_EQ(ViewBase(0, 0, 320), 0);
    EXPECT_EQ(ViewBase(256, 2, 100), 456);
    EXPECT_EQ(ViewBase(-10, 1, 320), 310);
    EXPECT_EQ(ViewBase(INT32_MAX, 1, 1), INT32_MIN);
    EXPECT_EQ(ViewBase((int64_t{1} << 32) + 7, 0, 320), 7);
    EXPECT_EQ(ViewBase(INT64_MAX, 6710886, 640), Low32(int64_t{6710886} * 640 - 1));
}

TEST(ReadoutTest, RowsOf320WhateverTheWidthCutTo32Bits) {
    EXPECT_EQ(ReadoutPosition(0, 0, 320, 12, 7), 7 * 320 + 12);
    EXPECT_EQ(ReadoutPosition(1000, 0, 160, 10, 1), 1000 + 330);
    EXPECT_EQ(ReadoutPosition(5, 3, 100, 0, 0), 305);
    EXPECT_EQ(ReadoutPosition(INT32_MAX, 0, 320, 1, 0), INT32_MIN);
    EXPECT_EQ(ReadoutPosition((int64_t{1} << 32) - 1, 0, 320, 1, 0), 0);
    EXPECT_EQ(ReadoutPosition(0, 0, 320, 0, -1), -320);  // the pointer left the window: (-1, -1)
    EXPECT_EQ(ReadoutText(12, 7, 255), "x:12,y:7,col=255");
}

TEST(ViewTitleTest, NamesWidthOffsetAndZoom) {
    EXPECT_EQ(ViewTitle({320, 1, 0}), "Memsift,size:320,ofs:0,zoom:1");
    EXPECT_EQ(ViewTitle({100, 4, -5}), "Memsift,size:100,ofs:-5,zoom:4");
}

TEST(StripCountTest, OneMoreThanWholeRowsOf320) {
    EXPECT_EQ(StripCount(320), 2);
    EXPECT_EQ(StripCount(160), 3);
    EXPECT_EQ(StripCount(100), 4);
    EXPECT_EQ(StripCount(64), 6);
    EXPECT_EQ(StripCount(1), 321);
    EXPECT_EQ(StripCount(321), 1);
    EXPECT_EQ(StripCount(640), 1);
}

}  // namespace
}  // namespace memsift
