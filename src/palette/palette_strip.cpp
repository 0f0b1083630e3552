/*
 * Maps palette entries to grid cells for drawing and points back to entries for picking, both in
 * row-major order, so the two must change together.
 */
#include "palette/palette_strip.h"

namespace memsift {

void DrawPaletteStrip(const ColourTable& colours, int selected, Raster& strip) {
    for (int j = 0; j < kStripRows; ++j) {
        for (int k = 0; k < kStripColumns; ++k) {
            const int entry = j * kStripColumns + k;
            const int x = kStripCell * k;
            const int y = kStripCell * j;
            strip.FillRect(x, y, kStripCell, kStripCell, colours[entry]);
            // A selected value outside 0..255 matches no cell, so no ring is drawn.
            if (entry == selected) {
                strip.SetXorMode(true);
                strip.Outline(x, y, kStripCell, kStripCell, kWhite);
                strip.SetXorMode(false);
            }
        }
    }
}

void DrawSwatch(ColourValue c, const TextMask& number, Raster& swatch) {
    swatch.FillRect(0, 0, swatch.width(), swatch.height(), c);
    swatch.SetXorMode(true);
    // Digits are XORed with 0, the box with c, and c ^ c is 0.
    swatch.DrawText(0, 0, number, 0, c);
    swatch.SetXorMode(false);
}

std::optional<int> StripEntryAt(int x, int y) {
    const auto column = static_cast<int>(x / static_cast<double>(kStripCell));
    const auto row = static_cast<int>(y / static_cast<double>(kStripCell));
    // Without the column check, x = 640 in row 0 would give 64, the next row's first entry.
    if (row < 0 || row >= kStripRows || column < 0 || column >= kStripColumns) return std::nullopt;
    return row * kStripColumns + column;
}

}  // namespace memsift
