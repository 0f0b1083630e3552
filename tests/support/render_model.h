#pragma once

// The view's drawing rule written out plainly, for tests and fuzzers to hold the renderer to: one
// zoom x zoom box per present cell with its own clip, and the position walk done in 64 bits and cut
// to 32 at every step.

#include <cstdint>
#include <vector>

#include "base/number.h"
#include "palette/palette.h"
#include "view/renderer.h"

namespace memsift::model {

struct RenderedView {
    int w = 0;
    int h = 0;
    std::vector<ColourValue> pixels;  // colour values, bits 0..23
    Capture capture{};
};

inline RenderedView Render(const uint8_t* data, int32_t size, const ViewLayout& v,
                           const ColourTable& colours, int w, int h, ColourValue start) {
    RenderedView m{w, h, std::vector<ColourValue>(static_cast<size_t>(w) * h, start & 0xFFFFFF), {}};
    auto box = [&](int64_t x, int64_t y, int64_t bw, int64_t bh, ColourValue c) {
        for (int64_t yy = y; yy < y + bh; ++yy) {
            for (int64_t xx = x; xx < x + bw; ++xx) {
                if (xx >= 0 && yy >= 0 && xx < w && yy < h) m.pixels[yy * w + xx] = c & 0xFFFFFF;
            }
        }
    };
    box(0, 0, 641, 481, 0);
    const int strips = static_cast<int>(320.0 / v.width) + 1;
    int32_t p = v.base;
    for (int k = 0; k < strips; ++k) {
        for (int l = 0; l < 400; ++l) {
            for (int col = 0; col < v.width; ++col) {
                if (p >= 0 && p < size) {
                    const uint8_t b = data[p];
                    if (k == 0 && col < 320 && l < 200) m.capture[l * 320 + col] = b;
                    box(int64_t{k} * v.width * v.zoom + int64_t{col} * v.zoom, int64_t{l} * v.zoom,
                        v.zoom, v.zoom, colours[b]);
                }
                p = Low32(int64_t{p} + 1);
            }
        }
    }
    return m;
}

}  // namespace memsift::model
