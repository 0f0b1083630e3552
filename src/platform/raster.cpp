/*
 * Draws boxes, outlines, text masks and lines into an array of 32-bit pixels. Shapes reach the
 * pixels through FillRect, which clips a box once, or Plot, which tests each point, so they may
 * lie partly or wholly outside the raster. Both obey xor_: when it is set, the colour is XORed
 * into the low 24 bits instead of replacing the pixel.
 */
#include "platform/raster.h"

#include <algorithm>
#include <cstdlib>

namespace memsift {

Raster::Raster(int width, int height, ColourValue fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * height_, NativePixel(fill)) {}

void Raster::FillRect(int x, int y, int w, int h, ColourValue colour) {
    // Clip in 64 bits so that boxes near the int limits cannot overflow.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    // The right and bottom edges are exclusive: x = -3, w = 10 on a raster 5 wide fills columns 0
    // to 4.
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, width_);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + h, height_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const uint32_t pixel = NativePixel(colour);
    for (int64_t yy = y0; yy < y1; ++yy) {
        uint32_t* begin = row(static_cast<int>(yy)) + x0;
        uint32_t* end = row(static_cast<int>(yy)) + x1;
        if (xor_) {
            // The mask keeps the top byte unchanged; drawing the same box twice restores the old
            // pixels.
            for (uint32_t* p = begin; p != end; ++p) *p ^= pixel & 0x00FFFFFFu;
        } else {
            std::fill(begin, end, pixel);
        }
    }
}

void Raster::Outline(int x, int y, int w, int h, ColourValue colour) {
    if (w <= 0 || h <= 0) {
        return;
    }
    FillRect(x, y, w, 1, colour);
    if (h > 1) {
        FillRect(x, y + h - 1, w, 1, colour);
    }
    // The sides leave out the corner rows, since under XOR a pixel drawn twice would vanish.
    if (h > 2) {
        FillRect(x, y + 1, 1, h - 2, colour);
        if (w > 1) {
            FillRect(x + w - 1, y + 1, 1, h - 2, colour);
        }
    }
}

void Raster::Plot(int x, int y, ColourValue colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    uint32_t& p = row(y)[x];
    p = xor_ ? p ^ (NativePixel(colour) & 0x00FFFFFFu) : NativePixel(colour);
}

void Raster::DrawText(int x, int y, const TextMask& text, ColourValue front, ColourValue back) {
    for (int ty = 0; ty < text.height; ++ty) {
        for (int tx = 0; tx < text.width; ++tx) {
            const bool ink = text.ink[static_cast<size_t>(ty) * text.width + tx] != 0;
            // Pixels without ink are painted too, in the back colour.
            Plot(x + tx, y + ty, ink ? front : back);
        }
    }
}

void Raster::Line(int x0, int y0, int x1, int y1, ColourValue colour) {
    // Bresenham over 64-bit error terms: every pixel of the line once, both end points included.
    int64_t x = x0;
    int64_t y = y0;
    const int64_t dx = std::llabs(int64_t{x1} - x0);
    const int64_t dy = -std::llabs(int64_t{y1} - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    // From (0,0) to (2,1), err starts at 2 - 1 = 1 and the loop plots (0,0), (1,1), (2,1).
    int64_t err = dx + dy;
    for (;;) {
        Plot(static_cast<int>(x), static_cast<int>(y), colour);
        if (x == x1 && y == y1) {
            break;
        }
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace memsift
