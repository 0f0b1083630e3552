#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/cell_class.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"
#include "platform/raster.h"
#include "view/dump.h"

namespace memsift {

// The drawings of the "Find" windows: plain functions over a Raster, the text rendered by the
// toolkit through `TextFn`.
using TextFn = std::function<TextMask(std::string_view)>;

// Rows of the lists, in pixels.
inline constexpr int kCandidateRowHeight = 44;
inline constexpr int kPictureRowHeight = 72;
// The thumbnail box of a picture row.
inline constexpr int kThumbWidth = 96;
inline constexpr int kThumbHeight = 64;

// Returns how many whole rows of `rowHeight` fit a list of `height` pixels (at least 1).
[[nodiscard]] int VisibleRows(int height, int rowHeight);

// Breaks text at spaces into at most `maxLines` lines that each render at most `width` pixels
// wide; when words are left over, the last line ends in "..." (a single word wider than `width`
// makes a line of its own, cut where it is drawn).
[[nodiscard]] std::vector<std::string> WrapLines(std::string_view text, int width, size_t maxLines,
                                                 const TextFn& render);

// Returns the colour each of a palette candidate's entries shows, at its depth.
[[nodiscard]] ColourTable CandidateColours(const AppliedPalette& palette);

// Returns the candidate's line of text: "#1  offset 45041  6-bit rgb  score 0.97  2 copies".
[[nodiscard]] std::string CandidateLine(size_t index, const PaletteCandidate& c);

// Draws the candidates from `top` on: each row its line of text and a strip of its 256 colours;
// the applied one is outlined.
void DrawCandidateList(Raster& target, const std::vector<PaletteCandidate>& candidates, int top,
                       std::optional<size_t> applied, const TextFn& text);

// How the map strip lays the dump's blocks out: cells of `cell` x `cell` pixels, `columns` a row,
// each covering `blocksPerCell` blocks, the first cell at the top left.
struct StripLayout {
    int cell = 1;
    int columns = 1;
    uint64_t blocksPerCell = 1;

    // Returns the first block of the cell at pixel (x, y), or nothing outside the cells.
    [[nodiscard]] std::optional<uint64_t> BlockAt(int x, int y, uint64_t blocks) const;
};

// Lays `blocks` blocks out on a strip of width x height pixels: the largest square cells that
// fit them all, one block a cell; a dump with more blocks than pixels puts several in each.
[[nodiscard]] StripLayout LayOutStrip(uint64_t blocks, int width, int height);

// Returns the colour a class is drawn in on the strip.
[[nodiscard]] ColourValue ClassColour(ByteClass c);

// Draws the map strip: each cell in the colour of its blocks' class (a cell of several blocks
// shows "picture" if any of them is, else the class most of them have), blocks not classed yet in
// light grey, and the blocks of the shown picture outlined.
void DrawMapStrip(Raster& target, const std::vector<ByteClass>& blocks, uint64_t dumpBlocks,
                  std::optional<std::pair<uint64_t, uint64_t>> shownBlocks);

// Draws the pictures from `top` on: a thumbnail of each (its bytes from the dump through the
// colours of its palette, nearest-neighbour to fit the box) and its offset, size, palette and
// reason. `coloursOf` gives the colours a picture is shown in; before `palettesChosen` (the map
// picks palettes once its scan is done) a picture's palette reads as not chosen yet.
void DrawPictureList(Raster& target, const std::vector<PictureRegion>& pictures, int top,
                     std::optional<size_t> shown, const DumpBytes& dump, bool palettesChosen,
                     const std::function<ColourTable(const PictureRegion&)>& coloursOf,
                     const TextFn& text);

// Draws a progress bar: the done part green, the rest grey.
void DrawProgress(Raster& target, double fraction);

}  // namespace memsift
