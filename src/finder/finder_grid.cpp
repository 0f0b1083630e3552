#include "finder/finder_grid.h"

#include <algorithm>

#include "base/number.h"

namespace memsift {

int32_t FinderDisplacement(int32_t spin, int64_t field) {
    return Low32(static_cast<int64_t>(static_cast<uint64_t>(field) + static_cast<uint64_t>(spin)));
}

std::string FinderTitle(int32_t d) { return "Palette finder,disp:" + Decimal(d); }

namespace {

constexpr ColourValue kRed = 255;

// A crossed-out swatch: the 10 x 10 black box with both diagonals in red. The lines run one pixel
// further, to (x + 10, y + 10), (x + 10, y) and (x, y + 10); those three end points are plotted
// separately. Stamping the box row by row is several times faster than plotting the lines.
struct CrossStamp {
    uint32_t rows[kFinderCell][kFinderCell];
    CrossStamp() {
        for (int y = 0; y < kFinderCell; ++y) {
            for (int x = 0; x < kFinderCell; ++x) {
                const bool onLine = x == y || x == kFinderCell - y;
                rows[y][x] = NativePixel(onLine ? kRed : kBlack);
            }
        }
    }
};

void DrawCross(Raster& canvas, int x, int y) {
    static const CrossStamp stamp;
    if (canvas.xorMode() || x + kFinderCell > canvas.width() || y + kFinderCell > canvas.height()) {
        canvas.FillRect(x, y, kFinderCell, kFinderCell, kBlack);
        canvas.Line(x, y, x + kFinderCell, y + kFinderCell, kRed);
        canvas.Line(x + kFinderCell, y, x, y + kFinderCell, kRed);
        return;
    }
    for (int r = 0; r < kFinderCell; ++r) {
        std::copy_n(stamp.rows[r], kFinderCell, canvas.row(y + r) + x);
    }
    canvas.Plot(x + kFinderCell, y + kFinderCell, kRed);
    canvas.Plot(x + kFinderCell, y, kRed);
    canvas.Plot(x, y + kFinderCell, kRed);
}

}  // namespace

void DrawFinderGrid(const DumpBytes& dump, int32_t d, PaletteDepth depth, Raster& canvas) {
    const int64_t limit = int64_t{dump.size} - 3;
    for (int i = 0; i < kFinderCells; ++i) {
        for (int j = 0; j < kFinderCells; ++j) {
            // In 64 bits: a displacement near the 32-bit limit runs past it, and is absent.
            const int64_t a = int64_t{d} + 3 * (int64_t{kFinderCells} * i + j);
            const int x = kFinderCell * j;
            const int y = kFinderCell * i;
            if (a >= 0 && a < limit) {
                const uint8_t* t = dump.data + a;
                canvas.FillRect(x, y, kFinderCell - 1, kFinderCell - 1,
                                EntryColour(t[0], t[1], t[2], depth));
            } else {
                DrawCross(canvas, x, y);
            }
        }
    }
}

void CatchPaletteAt(const DumpBytes& dump, int32_t d, PaletteBytes& palette) {
    for (int i = 0; i < kPaletteBytes; ++i) {
        palette[static_cast<size_t>(i)] = dump.At(Low32(int64_t{d} + i));
    }
}

int64_t FinderFieldAfterClick(int64_t field, int row, int column) {
    const int64_t step = (int64_t{row} * kFinderCells + column) * 3;
    return static_cast<int64_t>(static_cast<uint64_t>(field) + static_cast<uint64_t>(step));
}

}  // namespace memsift
