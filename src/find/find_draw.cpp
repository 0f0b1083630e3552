/*
 * Paints the palette candidates, the map strip, the picture list and the progress bar into a
 * Raster, and works out the geometry they need. Nothing is kept between calls: the caller hands in
 * the data, the scrolled top row, the selection and a TextFn that renders text. The two lists
 * clear their canvas, draw the rows that exist from `top` on and outline the selected one. The
 * strip takes its cells from LayOutStrip, and StripLayout::BlockAt goes the other way, from a
 * point to a block, so both must be given the same canvas size and block count to agree.
 */
#include "find/find_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/number.h"

namespace memsift {

namespace {

constexpr ColourValue kListBackground = 0xFFFFFF;
constexpr ColourValue kListText = 0x000000;
constexpr ColourValue kHighlight = 0x0000FF;  // red: the applied candidate, the shown picture
constexpr ColourValue kUnscanned = 0xD8D8D8;
constexpr ColourValue kShownOutline = 0xFFFFFF;
constexpr int kTextLeft = 6;
constexpr int kStripEntryWidth = 2;  // a palette entry on the candidate strip
constexpr int kStripHeight = 18;
// The largest cell the map strip draws a block as: a small dump still shows as a few big cells.
constexpr int kMaxCell = 24;

void Text(Raster& target, int x, int y, const std::string& line, const TextFn& text,
          ColourValue background) {
    target.DrawText(x, y, text(line), kListText, background);
}

}  // namespace

// At least 1, so a canvas lower than one row still shows a row and scroll ranges built on this
// stay usable.
int VisibleRows(int height, int rowHeight) { return std::max(1, height / rowHeight); }

// Fills each line with as many words as fit and returns at most maxLines lines; a text without
// words gives none. A single word wider than `width` is not broken, so the caller must allow for a
// line that is too wide.
std::vector<std::string> WrapLines(std::string_view text, int width, size_t maxLines, const TextFn& render) {
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        // Skips the empty pieces between repeated spaces; join puts a single space back between
        // words.
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Rendering text to measure it costs a picture of the text, and the list is drawn on every
    // scroll: each word is measured once, a line's width taken as the sum of its words and
    // spaces, and only a finished line rendered whole to confirm it (it gives back words while
    // the sum missed the font's kerning).
    std::vector<int> wordWidth(words.size());
    for (size_t k = 0; k < words.size(); ++k) wordWidth[k] = render(words[k]).width;
    // The width a space adds between two letters, taken as a difference of two rendered texts.
    const int space = render("a b").width - render("ab").width;
    const int dots = space + render("...").width;
    auto join = [&](size_t from, size_t to) {
        std::string line = words[from];
        for (size_t k = from + 1; k < to; ++k) line += " " + words[k];
        return line;
    };
    std::vector<std::string> lines;
    size_t k = 0;
    while (k < words.size() && lines.size() < maxLines) {
        const size_t first = k;
        // The first word is taken without a test: it gives every line a word and makes the outer
        // loop advance.
        int sum = wordWidth[k++];
        while (k < words.size() && sum + space + wordWidth[k] <= width) sum += space + wordWidth[k++];
        // The last line there is room for, with words left over, ends in "..." and says so.
        const bool last = lines.size() + 1 == maxLines;
        auto make = [&](size_t to) { return join(first, to) + (last && to < words.size() ? " ..." : ""); };
        // Makes room for the dots. With width 100, a space of 5, dots of 15 and words of 40, 30
        // and 20, all three fit exactly (100); if a fourth is left over, the third is given back
        // and 75 + 15 = 90 fits.
        if (last && k < words.size()) {
            while (k > first + 1 && sum + dots > width) sum -= space + wordWidth[--k];
        }
        // `k` is also the outer loop's place in the text, so words given back here start the next
        // line. On the last line, make adds the dots as soon as a word is left out.
        std::string line = make(k);
        while (k > first + 1 && render(line).width > width) line = make(--k);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Entry i takes bytes 3i to 3i + 2 of the palette, so entry 10 is read from 30, 31 and 32; the
// depth tells EntryColour how to read them.
ColourTable CandidateColours(const AppliedPalette& palette) {
    ColourTable colours{};
    const PaletteDepth depth = palette.depth;
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = EntryColour(palette.rgb[3 * i], palette.rgb[3 * i + 1], palette.rgb[3 * i + 2], depth);
    }
    return colours;
}

// The number shown counts from 1 while `index` counts from 0. Copies and fades are mentioned only
// when there are some.
std::string CandidateLine(size_t index, const PaletteCandidate& c) {
    std::string line = "#" + std::to_string(index + 1) + "  offset " + std::to_string(c.offset) + "  " +
                       std::to_string(c.depth) + "-bit " + PaletteLayoutName(c.layout) + "  score " +
                       Fixed(c.score, 2);
    if (!c.copies.empty()) line += "  " + std::to_string(c.copies.size()) + " copies";
    if (!c.fades.empty()) line += "  " + std::to_string(c.fades.size()) + " fades";
    return line;
}

void DrawCandidateList(Raster& target, const std::vector<PaletteCandidate>& candidates, int top,
                       std::optional<size_t> applied, const TextFn& text) {
    target.FillRect(0, 0, target.width(), target.height(), kListBackground);
    const int rows = VisibleRows(target.height(), kCandidateRowHeight);
    for (int r = 0; r < rows; ++r) {
        const size_t i = static_cast<size_t>(top + r);
        // Rows beyond the last candidate keep the background painted above.
        if (top + r < 0 || i >= candidates.size()) break;
        const PaletteCandidate& c = candidates[i];
        const int y = r * kCandidateRowHeight;
        Text(target, kTextLeft, y + 2, CandidateLine(i, c), text, kListBackground);
        const ColourTable colours = CandidateColours(c.Applied());
        for (int e = 0; e < kPaletteEntries; ++e) {
            // Entry e starts at 6 + 2e, so entry 10 is at x = 26; the strip sits below the row's
            // line of text.
            target.FillRect(kTextLeft + e * kStripEntryWidth, y + 21, kStripEntryWidth, kStripHeight,
                            colours[static_cast<size_t>(e)]);
        }
        // An empty `applied` equals no index, so then no row is outlined. Drawn after the row's
        // contents, the outline stays on top of them.
        if (applied == i) {
            target.Outline(1, y + 1, target.width() - 2, kCandidateRowHeight - 2, kHighlight);
        }
    }
}

std::optional<uint64_t> StripLayout::BlockAt(int x, int y, uint64_t blocks) const {
    if (x < 0 || y < 0 || cell <= 0) return std::nullopt;
    const int column = x / cell;
    // Pixels to the right of the last whole cell belong to no block: a width of 100 with cells of
    // 24 has four columns, and x from 96 to 99 gives nothing.
    if (column >= columns) return std::nullopt;
    const uint64_t index = uint64_t(y / cell) * uint64_t(columns) + uint64_t(column);
    // Where a cell holds several blocks the first of them is returned. With cells of 1 pixel, 300
    // columns and 4 blocks a cell, the point (10, 2) is cell 610 and gives block 2440.
    const uint64_t block = index * blocksPerCell;
    if (block >= blocks) return std::nullopt;
    return block;
}

// Looks for the largest cell at which all blocks fit, trying from kMaxCell down. For 1000 blocks
// on 480 x 48, cells of 5 give 96 columns and need 11 rows where 9 fit; cells of 4 give 120
// columns and need 9 of the 12 there are, so 4 is chosen.
StripLayout LayOutStrip(uint64_t blocks, int width, int height) {
    StripLayout layout;
    if (width <= 0 || height <= 0) return layout;
    // An empty dump is laid out as one block, which keeps blocksPerCell from becoming 0;
    // DrawMapStrip divides by it.
    const uint64_t n = std::max<uint64_t>(blocks, 1);
    for (int cell = kMaxCell; cell >= 1; --cell) {
        const int columns = width / cell;
        const uint64_t rows = (n + uint64_t(columns) - 1) / uint64_t(columns);
        if (columns > 0 && rows <= uint64_t(height / cell)) {
            layout.cell = cell;
            layout.columns = columns;
            return layout;
        }
    }
    layout.columns = width;
    const uint64_t cells = uint64_t(width) * uint64_t(height);
    // Rounded up so that the last blocks still find a cell: 100000 blocks on 30000 cells make 4 a
    // cell, not 3.
    layout.blocksPerCell = (n + cells - 1) / cells;
    return layout;
}

ColourValue ClassColour(ByteClass c) {
    switch (c) {
        case ByteClass::Fill:
            return PackColour(40, 40, 40);
        case ByteClass::Text:
            return PackColour(220, 190, 60);
        case ByteClass::Code:
            return PackColour(70, 100, 210);
        case ByteClass::Noise:
            return PackColour(130, 70, 150);
        case ByteClass::Data:
            return PackColour(70, 150, 150);
        case ByteClass::Picture:
            return PackColour(60, 200, 80);
    }
    // A value outside the enum is shown like a block not scanned yet.
    return kUnscanned;
}

void DrawMapStrip(Raster& target, const std::vector<ByteClass>& blocks, uint64_t dumpBlocks,
                  std::optional<std::pair<uint64_t, uint64_t>> shownBlocks) {
    target.FillRect(0, 0, target.width(), target.height(), kListBackground);
    const StripLayout layout = LayOutStrip(dumpBlocks, target.width(), target.height());
    const uint64_t cells = (dumpBlocks + layout.blocksPerCell - 1) / layout.blocksPerCell;
    // Indexed by a ByteClass's value, like `counts` below; a seventh class would need both arrays
    // enlarged.
    std::array<uint32_t, 6> pixelOf{};
    for (size_t k = 0; k < pixelOf.size(); ++k) pixelOf[k] = NativePixel(ClassColour(static_cast<ByteClass>(k)));
    const uint32_t unscanned = NativePixel(kUnscanned);
    int x = 0;
    int y = 0;
    for (uint64_t i = 0; i < cells; ++i) {
        const uint64_t first = i * layout.blocksPerCell;
        // Ends at the blocks scanned so far, as the strip is also drawn during a scan. With 4
        // blocks a cell and 10 scanned, cell 2 is judged by blocks 8 and 9, and cell 3 has none
        // and stays in the unscanned colour.
        const uint64_t last = std::min({first + layout.blocksPerCell, dumpBlocks, uint64_t(blocks.size())});
        uint32_t pixel = unscanned;
        if (last == first + 1) {
            pixel = pixelOf[size_t(blocks[first])];
        } else if (first < last) {
            std::array<uint32_t, 6> counts{};
            for (uint64_t b = first; b < last; ++b) ++counts[size_t(blocks[b])];
            size_t best = 0;
            for (size_t k = 1; k < counts.size(); ++k) {
                // Strictly greater, so on a tie the class with the lower value wins.
                if (counts[k] > counts[best]) best = k;
            }
            // One picture block outweighs any majority, or a small picture would vanish on a large
            // dump: one Picture block among three of Noise still shows as Picture.
            pixel = pixelOf[counts[size_t(ByteClass::Picture)] > 0 ? size_t(ByteClass::Picture) : best];
        }
        // Cells lie inside the strip by construction: written directly, row by row.
        for (int v = 0; v < layout.cell && y + v < target.height(); ++v) {
            uint32_t* line = target.row(y + v) + x;
            std::fill(line, line + std::min(layout.cell, target.width() - x), pixel);
        }
        x += layout.cell;
        // Wraps by column count, not by pixels, which matches BlockAt and leaves a remainder on
        // the right as background.
        if (x / layout.cell >= layout.columns) {
            x = 0;
            y += layout.cell;
        }
    }
    if (!shownBlocks) return;
    // The shown picture: its cells outlined one by one where they are big enough, else marked.
    const uint64_t firstCell = shownBlocks->first / layout.blocksPerCell;
    // The block in `second` counts as part of the picture, so its cell is marked too.
    const uint64_t lastCell = shownBlocks->second / layout.blocksPerCell;
    for (uint64_t i = firstCell; i <= lastCell && i < cells; ++i) {
        // The same order as the drawing above: with 20 columns of 4 pixels, cell 45 is column 5 of
        // row 2, at (20, 8).
        const int x = int(i % uint64_t(layout.columns)) * layout.cell;
        const int y = int(i / uint64_t(layout.columns)) * layout.cell;
        if (layout.cell >= 3) {
            target.Outline(x, y, layout.cell, layout.cell, kShownOutline);
        } else {
            target.FillRect(x, y, layout.cell, layout.cell, kShownOutline);
        }
    }
}

// Reads thumbnails straight from the dump at each draw and asks coloursOf once for each visible
// picture, so that callback should be cheap.
void DrawPictureList(Raster& target, const std::vector<PictureRegion>& pictures, int top,
                     std::optional<size_t> shown, const DumpBytes& dump, bool palettesChosen,
                     const std::function<ColourTable(const PictureRegion&)>& coloursOf,
                     const TextFn& text) {
    target.FillRect(0, 0, target.width(), target.height(), kListBackground);
    const int rows = VisibleRows(target.height(), kPictureRowHeight);
    for (int r = 0; r < rows; ++r) {
        const size_t i = static_cast<size_t>(top + r);
        if (top + r < 0 || i >= pictures.size()) break;
        const PictureRegion& p = pictures[i];
        const int y = r * kPictureRowHeight;
        // The thumbnail: whole pixels scaled up to fit the box, or sampled down when larger.
        const int tx = 4;
        const int ty = y + 4;
        target.FillRect(tx, ty, kThumbWidth, kThumbHeight, kBlack);
        const ColourTable colours = coloursOf(p);
        // The smaller of the two ratios keeps the picture's proportions; the max with 1 avoids
        // dividing by a zero size.
        const double scale = std::min(double(kThumbWidth) / std::max(p.width, 1),
                                      double(kThumbHeight) / std::max(p.height, 1));
        // How many source pixels one thumbnail pixel advances. Enlarging uses whole factors up to
        // 8, so all pixels come out equally large: a scale of 3.7 gives a step of 1/3, and 20
        // gives 1/8. Shrinking uses the exact ratio: 0.25 gives a step of 4.
        const double step = scale >= 1 ? 1.0 / std::min(std::floor(scale), 8.0) : 1.0 / scale;
        const int w = std::min(kThumbWidth, int(p.width / step));
        const int h = std::min(kThumbHeight, int(p.height / step));
        for (int v = 0; v < h; ++v) {
            uint32_t* line = target.row(ty + v) + tx;
            // The product is cut to a whole source row before it is multiplied by the width; a
            // fraction left in would shift the start along the row.
            const uint64_t rowStart = p.offset + uint64_t(v * step) * uint64_t(p.width);
            for (int u = 0; u < w; ++u) {
                const uint64_t at = rowStart + uint64_t(u * step);
                // A picture that reaches past the dump's end keeps the black box there instead of
                // reading beyond the data.
                if (at < uint64_t(dump.size)) line[u] = NativePixel(colours[dump.data[at]]);
            }
        }
        const int x = tx + kThumbWidth + 8;
        Text(target, x, y + 4,
             "#" + std::to_string(i + 1) + "   offset " + std::to_string(p.offset) + "   " +
                 std::to_string(p.width) + " x " + std::to_string(p.height) + "   " +
                 (p.palette        ? "palette at " + std::to_string(*p.palette)
                  : palettesChosen ? std::string("no palette found")
                                   : std::string("palette not chosen yet")) +
                 "   score " + Fixed(p.score, 2),
             text, kListBackground);
        // The reason takes the two lines below, broken between words to the list's width.
        const std::vector<std::string> reason = WrapLines(p.reason, target.width() - x - 6, 2, text);
        for (size_t l = 0; l < reason.size(); ++l) {
            Text(target, x, y + 24 + 20 * int(l), reason[l], text, kListBackground);
        }
        if (shown == i) target.Outline(1, y + 1, target.width() - 2, kPictureRowHeight - 2, kHighlight);
    }
}

void DrawProgress(Raster& target, double fraction) {
    // Clamped so that a fraction outside 0 to 1 cannot paint past the bar: 0.25 of 400 pixels
    // fills 100, and 1.2 fills all 400.
    const int done = int(std::clamp(fraction, 0.0, 1.0) * target.width());
    target.FillRect(0, 0, done, target.height(), PackColour(60, 180, 80));
    target.FillRect(done, 0, target.width() - done, target.height(), PackColour(200, 200, 200));
}

}  // namespace memsift
