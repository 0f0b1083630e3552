#include "view/renderer.h"

#include <algorithm>
#include <cstring>

#include "base/number.h"

namespace memsift {

namespace {

// The columns [begin, end) of a row whose positions are present: for the row's first position u
// (a 32-bit position taken as unsigned) and n columns, column m is present when u + m, wrapped
// modulo 2^32, is below size. Present positions of one row always form one run.
struct Span {
    int32_t begin = 0;
    int32_t end = 0;
};

Span PresentSpan(uint32_t u, int32_t n, uint32_t size) {
    if (u < size) {
        // size < 2^31, so a run that starts present never wraps.
        return {0, static_cast<int32_t>(std::min<uint64_t>(n, uint64_t{size} - u))};
    }
    // Absent at the start; the row can still wrap past 2^32 back onto position 0.
    const uint64_t toWrap = (uint64_t{1} << 32) - u;
    if (toWrap >= static_cast<uint64_t>(n)) {
        return {};
    }
    const auto begin = static_cast<int32_t>(toWrap);
    return {begin, static_cast<int32_t>(std::min<uint64_t>(n, toWrap + size))};
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Draws strip after strip into rows of `Pixel` (stride targetW), each byte as lookup(byte) in a
// zoom x zoom box, clipped to targetW x targetH; absent positions are left as they are. Only the
// rows and columns that fall on the target are walked. Shared by the colour render and the index
// render so that both lay the view out the same way.
template <typename Pixel, typename Lookup>
void DrawStrips(const DumpBytes& dump, uint32_t base, int32_t width, int32_t zoom, Pixel* pixels,
                int32_t targetW, int32_t targetH, const Lookup& lookup) {
    const auto size = static_cast<uint32_t>(std::max(dump.size, 0));
    const auto rowOf = [&](int32_t y) { return pixels + static_cast<size_t>(y) * targetW; };
    const int32_t rows = std::min(kViewRows, CeilDiv(targetH, zoom));
    const int32_t strips = StripCount(width);
    for (int32_t k = 0; k < strips; ++k) {
        const int32_t x0 = k * width * zoom;
        if (x0 >= targetW) {
            break;
        }
        const int32_t cols = std::min(width, CeilDiv(targetW - x0, zoom));
        for (int32_t l = 0; l < rows; ++l) {
            const uint32_t u = base + static_cast<uint32_t>((k * kViewRows + l) * width);
            const Span s = PresentSpan(u, cols, size);
            if (s.begin >= s.end) {
                continue;
            }
            const int32_t y = l * zoom;
            Pixel* line = rowOf(y) + x0;
            const uint8_t* src = dump.data + (u + s.begin);
            if (zoom == 1) {
                for (int32_t m = s.begin; m < s.end; ++m) {
                    line[m] = lookup(*src++);
                }
                continue;
            }
            // One row of zoom-wide boxes, then copied down to the box's other rows.
            const int32_t xEnd = std::min(s.end * zoom, targetW - x0);
            for (int32_t m = s.begin; m < s.end; ++m) {
                const Pixel px = lookup(*src++);
                const int32_t xs = m * zoom;
                std::fill_n(line + xs, std::min(zoom, xEnd - xs), px);
            }
            const int32_t xBegin = s.begin * zoom;
            const int32_t yEnd = std::min(y + zoom, targetH);
            for (int32_t yy = y + 1; yy < yEnd; ++yy) {
                std::memcpy(rowOf(yy) + x0 + xBegin, line + xBegin,
                            static_cast<size_t>(xEnd - xBegin) * sizeof(Pixel));
            }
        }
    }
}

}  // namespace

int32_t ViewBase(int64_t offset, int32_t rowScroll, int32_t width) {
    const uint64_t sum = static_cast<uint64_t>(offset) +
                         static_cast<uint64_t>(int64_t{rowScroll} * int64_t{width});
    return Low32(static_cast<int64_t>(sum));
}

int32_t StripCount(int32_t width) { return kCaptureWidth / width + 1; }

std::string ViewTitle(const ViewLayout& layout) {
    return "Memsift,size:" + Decimal(layout.width) + ",ofs:" + Decimal(layout.base) +
           ",zoom:" + Decimal(layout.zoom);
}

void RenderDump(const DumpBytes& dump, const ViewLayout& layout, const ColourTable& colours,
                Raster& target, Capture& capture) {
    const int32_t width = std::clamp(layout.width, 1, kMaxWidth);
    const int32_t zoom = std::max(layout.zoom, 1);
    const auto base = static_cast<uint32_t>(layout.base);
    const auto size = static_cast<uint32_t>(std::max(dump.size, 0));

    // The black background: 641 x 481 at the origin, clipped.
    const int32_t targetW = target.width();
    const int32_t targetH = target.height();
    const uint32_t black = NativePixel(kBlack);
    for (int32_t y = 0; y < std::min(targetH, 481); ++y) {
        std::fill_n(target.row(y), std::min(targetW, 641), black);
    }

    // The capture: strip 0, rows 0..199, columns 0..min(width, 320) - 1.
    capture.fill(0);
    const int32_t captureCols = std::min(width, kCaptureWidth);
    for (int32_t l = 0; l < kCaptureHeight; ++l) {
        const uint32_t u = base + static_cast<uint32_t>(l * width);
        const Span s = PresentSpan(u, captureCols, size);
        if (s.begin < s.end) {
            std::memcpy(capture.data() + l * kCaptureWidth + s.begin, dump.data + (u + s.begin),
                        static_cast<size_t>(s.end - s.begin));
        }
    }

    std::array<uint32_t, kPaletteEntries> pixelOf{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        pixelOf[i] = NativePixel(colours[i]);
    }
    DrawStrips(dump, base, width, zoom, target.pixels(), targetW, targetH,
               [&pixelOf](uint8_t b) { return pixelOf[b]; });
}

void RenderDumpIndices(const DumpBytes& dump, const ViewLayout& layout, IndexedImage& target) {
    const int32_t width = std::clamp(layout.width, 1, kMaxWidth);
    const int32_t zoom = std::max(layout.zoom, 1);
    const int32_t w = std::max(target.width, 0);
    const int32_t h = std::max(target.height, 0);
    target.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), kAbsentIndex);
    DrawStrips(dump, static_cast<uint32_t>(layout.base), width, zoom, target.pixels.data(), w, h,
               [](uint8_t b) { return b; });
}

}  // namespace memsift
