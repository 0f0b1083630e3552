#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/palette.h"

namespace memsift {

// Returns the stored pixel (0xFFRRGGBB, the layout of a 32-bit RGB image) for a colour value, taking
// red from bits 0..7, green from bits 8..15 and blue from bits 16..23 and ignoring bits 24..31.
[[nodiscard]] constexpr uint32_t NativePixel(ColourValue colour) {
    const auto v = static_cast<uint32_t>(colour);
    return 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

// Returns the colour value (red + green * 256 + blue * 65536) of a stored pixel.
[[nodiscard]] constexpr ColourValue ColourOfPixel(uint32_t pixel) {
    return static_cast<ColourValue>(((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) |
                                    ((pixel & 0xFFu) << 16));
}

// Text as the drawing layer takes it: the text's extent rectangle, with 1 where a glyph pixel is
// and 0 elsewhere, row-major. The toolkit renders it in its stock font (Ui::RenderText).
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> ink;
};

// A picture of palette indices, one byte per pixel, row-major with no padding (width bytes a row).
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

inline constexpr ColourValue kWhite = 0xFFFFFF;
inline constexpr ColourValue kBlack = 0;

// A block of RGB pixels that canvases and off-screen images draw into. Rows are contiguous,
// `width` pixels each, so a toolkit image can show the same memory without a copy.
// Every drawing call clips to the raster: parts outside are dropped, the rest is drawn. In XOR mode
// each drawn pixel is XORed with the colour instead of replaced by it.
class Raster {
public:
    // Creates a raster of width x height pixels, all of one colour (canvases start white, new
    // images black). Negative sizes count as 0.
    Raster(int width, int height, ColourValue fill);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] uint32_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    [[nodiscard]] const uint32_t* row(int y) const {
        return pixels_.data() + static_cast<size_t>(y) * width_;
    }
    [[nodiscard]] uint32_t* pixels() { return pixels_.data(); }
    [[nodiscard]] const uint32_t* pixels() const { return pixels_.data(); }

    // Returns the colour value of pixel (x, y), which must lie inside the raster.
    [[nodiscard]] ColourValue ColourAt(int x, int y) const { return ColourOfPixel(row(y)[x]); }

    void SetXorMode(bool on) { xor_ = on; }
    [[nodiscard]] bool xorMode() const { return xor_; }

    // Fills the w x h box whose top-left pixel is (x, y).
    void FillRect(int x, int y, int w, int h, ColourValue colour);
    // Draws the 1-pixel outline of the w x h box at (x, y): its top and bottom rows and its left and
    // right columns, each pixel once (so an XOR outline inverts every border pixel exactly once).
    void Outline(int x, int y, int w, int h, ColourValue colour);
    // Draws a line from (x0, y0) to (x1, y1), both end points included, each pixel once.
    void Line(int x0, int y0, int x1, int y1, ColourValue colour);
    // Draws text with its top-left corner at (x, y): glyph pixels in front, every other pixel of the
    // extent rectangle in back. In XOR mode both are XORed instead, so with front 0 and back C over
    // a box of colour C the digits keep C and the rest of the rectangle turns black.
    void DrawText(int x, int y, const TextMask& text, ColourValue front, ColourValue back);
    // Sets (or in XOR mode inverts by) one pixel; outside the raster nothing happens.
    void Plot(int x, int y, ColourValue colour);

private:
    int width_;
    int height_;
    bool xor_ = false;
    std::vector<uint32_t> pixels_;
};

}  // namespace memsift
