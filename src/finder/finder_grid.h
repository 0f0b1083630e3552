#pragma once

#include <cstdint>
#include <string>

#include "palette/palette.h"
#include "platform/raster.h"
#include "view/dump.h"

namespace memsift {

// The finder shows the dump as 64 x 64 swatches of 10 x 10 pixels; swatch n (row n / 64, column
// n % 64) is the triplet of bytes at d + 3n read as red, green, blue.
inline constexpr int kFinderCells = 64;
inline constexpr int kFinderCell = 10;

// Returns the displacement: the spin's value plus the field's number, cut to 32 bits.
[[nodiscard]] int32_t FinderDisplacement(int32_t spin, int64_t field);

// Returns the finder's title, "Palette finder,disp:" + d.
[[nodiscard]] std::string FinderTitle(int32_t d);

// Draws the grid for displacement d. A swatch whose triplet starts at a with 0 <= a < size - 3 is
// a 9 x 9 box in the colour the three bytes would show as a palette entry at depth (scaled as 6-bit
// values, or as they are at 8 bits); its tenth row and column keep what the
// canvas held. Every other swatch is black with a red cross from corner to corner, end points
// included: the last complete triplet of the dump is crossed out too.
void DrawFinderGrid(const DumpBytes& dump, int32_t d, PaletteDepth depth, Raster& canvas);

// Takes 768 bytes from the dump at d as the palette; bytes that are not present become 0.
void CatchPaletteAt(const DumpBytes& dump, int32_t d, PaletteBytes& palette);

// Returns the field's new number after a click on swatch (row, column): field + (row * 64 + column)
// * 3, summed in 64 bits.
[[nodiscard]] int64_t FinderFieldAfterClick(int64_t field, int row, int column);

}  // namespace memsift
