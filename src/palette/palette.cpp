#include "palette/palette.h"

namespace memsift {

namespace {

// The default palette's 16 standard colours, then 16 greys, then nine blocks of 24 hues that each
// walk the colour wheel at five levels, then 8 blacks.
constexpr uint8_t kStandardColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};
constexpr uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
constexpr uint8_t kHueBlockLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
};
// One block as level indices (0 = s0 .. 4 = s4) of red, green, blue: blue alone, then red rising,
// blue falling, green rising, red falling, blue rising and green falling.
constexpr uint8_t kHueWalk[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

constexpr PaletteBytes MakeDefaultVgaPalette() {
    PaletteBytes p{};
    int i = 0;
    for (const auto& rgb : kStandardColours) {
        for (const uint8_t c : rgb) p[i++] = c;
    }
    for (const uint8_t grey : kGreys) {
        for (int c = 0; c < 3; ++c) p[i++] = grey;
    }
    for (const auto& levels : kHueBlockLevels) {
        for (const auto& walk : kHueWalk) {
            for (const uint8_t level : walk) p[i++] = levels[level];
        }
    }
    // Entries 248..255 stay black from the zero initialisation.
    return p;
}

constexpr PaletteBytes kDefaultVgaPalette = MakeDefaultVgaPalette();

}  // namespace

const PaletteBytes& DefaultVgaPalette() { return kDefaultVgaPalette; }

void RebuildColourTable(const PaletteBytes& palette, PaletteDepth depth, ColourTable& colours) {
    for (int i = 0; i < kPaletteEntries; ++i) {
        colours[i] = EntryColour(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], depth);
    }
}

}  // namespace memsift
