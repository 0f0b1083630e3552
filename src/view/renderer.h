#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "palette/palette.h"
#include "platform/raster.h"
#include "view/dump.h"

namespace memsift {

inline constexpr int kCaptureWidth = 320;
inline constexpr int kCaptureHeight = 200;
inline constexpr int kViewRows = 400;       // rows of one strip
inline constexpr int kMaxWidth = 640;       // widest row the view takes
inline constexpr int kViewCanvasWidth = 640;
inline constexpr int kViewCanvasHeight = 400;

// The 320 x 200 bytes of strip 0's top-left corner as last rendered, row-major, stride 320;
// 0 where a byte is not present or the row is narrower than 320.
using Capture = std::array<uint8_t, kCaptureWidth * kCaptureHeight>;

struct ViewLayout {
    int32_t width = 320;  // bytes per row, 1..640
    int32_t zoom = 1;     // 1, 2 or 4
    int32_t base = 0;     // dump position of strip 0's first byte
};

// Returns the dump position the view starts at: the offset field's number plus the row scroll
// position times the width, summed in 64 bits and cut to 32 (a large offset wraps on purpose).
[[nodiscard]] int32_t ViewBase(int64_t offset, int32_t rowScroll, int32_t width);

// Returns how many strips of 400 rows are laid side by side: trunc(320 / width) + 1.
[[nodiscard]] int32_t StripCount(int32_t width);

// Returns the main window's title for a view: "Memsift,size:W,ofs:B,zoom:Z".
[[nodiscard]] std::string ViewTitle(const ViewLayout& layout);

// Draws the dump as a picture into target and refills capture.
// The box of 641 x 481 pixels at (0, 0) is first filled black (clipped to the target). Then strip k,
// row l, column m shows the byte at base + (k * 400 + l) * width + m (positions wrap modulo 2^32
// and are read only where present) as a zoom x zoom box at (k * width * zoom + m * zoom, l * zoom)
// in colours[byte], clipped to the target; absent positions are left undrawn. Strip 0's first 200
// rows and 320 columns also go to capture, whatever the target shows.
// Writes the pixels directly, whatever the target's XOR mode, and allocates nothing.
void RenderDump(const DumpBytes& dump, const ViewLayout& layout, const ColourTable& colours,
                Raster& target, Capture& capture);

// The index a pixel gets where no dump byte is drawn (outside the dump, right of narrow strips,
// below the view): 0, as the PCX rows and the raw block have 0 there too. Its colour is palette
// entry 0, which need not be the black the colour render shows there.
inline constexpr uint8_t kAbsentIndex = 0;

// Draws the dump's bytes themselves into target, at target.width x target.height: every pixel that
// RenderDump would draw in colours[b] holds b, laid out, zoomed and clipped exactly as RenderDump
// does (the 320 x 200 corner or the whole view at zoom times its size, as the export's size says);
// every other pixel holds kAbsentIndex. Sizes below 0 count as 0. Resizes target.pixels to fit.
void RenderDumpIndices(const DumpBytes& dump, const ViewLayout& layout, IndexedImage& target);

}  // namespace memsift
