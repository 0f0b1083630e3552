#pragma once

#include <optional>

#include "palette/palette.h"
#include "platform/raster.h"

namespace memsift {

// The palette strip: 4 rows of 64 cells, 10 x 10 pixels each; entry j * 64 + k sits at (10k, 10j).
inline constexpr int kStripCell = 10;
inline constexpr int kStripColumns = 64;
inline constexpr int kStripRows = 4;

// Draws every cell in its colour and rings the selected one by inverting its border pixels.
void DrawPaletteStrip(const ColourTable& colours, int selected, Raster& strip);

// Fills the swatch with colour c and XORs the entry's number into its top-left corner: the digits
// keep c, the rest of the text's box turns black (so on a black entry nothing shows).
void DrawSwatch(ColourValue c, const TextMask& number, Raster& swatch);

// Returns the entry under a point given relative to the strip's top-left corner, or nothing when
// the point is outside the strip. Coordinates are divided by the cell size in double precision and
// truncated toward zero, so the row above the strip by less than a cell still counts as row 0.
[[nodiscard]] std::optional<int> StripEntryAt(int x, int y);

}  // namespace memsift
