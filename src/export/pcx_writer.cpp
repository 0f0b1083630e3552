#include "export/pcx_writer.h"

#include <algorithm>
#include <array>

#include "base/number.h"

namespace memsift {

namespace {

constexpr int kPcxWidth = 320;
constexpr int kPcxHeight = 200;
constexpr int kMaxRun = 63;

// The 16-colour table of the header; it does not depend on the palette.
constexpr uint8_t kHeaderColours[48] = {
    0,   0,   0,   216, 152, 56,  120, 116, 4,   112, 108, 4,   236, 172, 76,  248, 196, 128,
    64,  36,  36,  36,  40,  20,  248, 188, 104, 212, 144, 156, 60,  36,  36,  116, 112, 8,
    120, 116, 8,   124, 120, 8,   52,  48,  4,   240, 196, 136,
};

void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutHeader(std::vector<uint8_t>& out) {
    out.push_back(10);  // manufacturer
    out.push_back(5);   // version
    out.push_back(1);   // run-length encoding
    out.push_back(8);   // bits per pixel per plane
    Put16(out, 0);      // x min
    Put16(out, 0);      // y min
    Put16(out, kPcxWidth - 1);
    Put16(out, kPcxHeight - 1);
    Put16(out, kPcxWidth);  // horizontal resolution
    Put16(out, kPcxHeight);  // vertical resolution
    out.insert(out.end(), std::begin(kHeaderColours), std::end(kHeaderColours));
    out.push_back(0);  // reserved
    out.push_back(1);  // planes
    Put16(out, kPcxWidth);  // bytes per line
    Put16(out, 0);          // palette information
    out.resize(128, 0);     // filler
}

// Encodes one row at out, which has room for the worst case (two bytes a pixel), and returns the
// end of what was written. row[320] is a look-ahead byte: it takes part in the run comparison only,
// so a run that reaches the end of the row may or may not be cut one short.
uint8_t* EncodeRow(const std::array<uint8_t, kPcxWidth + 1>& row, uint8_t* out) {
    int m = 0;
    while (m < kPcxWidth) {
        int s = 0;
        while (m + s < kPcxWidth && s < kMaxRun && row[m + s] == row[m + s + 1]) ++s;
        if (s > 0) {
            *out++ = static_cast<uint8_t>(0xC0 | s);
            *out++ = row[m];
            m += s;
        } else {
            if (row[m] >= 0xC0) *out++ = 0xC1;
            *out++ = row[m];
            ++m;
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> EncodePcx(const DumpBytes& dump, int32_t base, int32_t width,
                               const PaletteBytes& palette, PaletteDepth depth) {
    // Room for the worst case is reserved but not written: rows are appended as they are encoded,
    // so only the bytes the file holds are ever touched. Touching fresh memory is much of what
    // exporting one view costs.
    constexpr size_t kWorstRow = size_t{kPcxWidth} * 2;
    std::vector<uint8_t> out;
    out.reserve(128 + kWorstRow * kPcxHeight + 1 + kPaletteBytes);
    PutHeader(out);
    std::array<uint8_t, kPcxWidth + 1> row{};
    std::array<uint8_t, kWorstRow> encoded{};
    const int columns = std::min(width, kPcxWidth + 1);  // the look-ahead byte included
    for (int j = 0; j < kPcxHeight; ++j) {
        const int32_t start = Low32(int64_t{base} + int64_t{j} * width);
        const bool wholeRow = start >= 0 && int64_t{start} + columns <= dump.size;
        for (int c = 0; c <= kPcxWidth; ++c) {
            if (c >= columns) {
                row[c] = 0;
            } else {
                row[c] = wholeRow ? dump.data[start + c] : dump.At(Low32(int64_t{start} + c));
            }
        }
        const uint8_t* end = EncodeRow(row, encoded.data());
        out.insert(out.end(), encoded.cbegin(), encoded.cbegin() + (end - encoded.data()));
    }
    out.push_back(12);
    const int scale = depth == PaletteDepth::Eight ? 1 : 4;
    for (const uint8_t b : palette) out.push_back(static_cast<uint8_t>(b * scale));
    return out;
}

}  // namespace memsift
