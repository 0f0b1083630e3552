#include "detect/cell_class.h"

#include <algorithm>
#include <bit>

namespace memsift {

namespace {

// The bounds below were read off cells of 256 bytes from quantised photographs and icons, x86-64
// machine code, English text, random and deflate-compressed bytes, and 8-bit audio.

// A fill: one value covers this many bytes of a cell (95 %).
constexpr int kFillCount = 243;
// Text: this many bytes are printable (95 %; English text has 100 %), and fewer than this many
// neighbours are equal (text has about 3 %, a flat picture area in the printable range 100 %) or
// a line breaks in it (ruled lines of dashes).
constexpr int kTextPrintable = 243;
constexpr int kTextMaxSameNext = 64;
// Without a line break, text uses at least this many different characters in a cell (English:
// about 30) and this many blanks (English: one character in six; numbers between commas and
// blanks too); a picture's two-colour stripes or fine texture in the printable range do not.
constexpr int kTextDistinct = 8;
constexpr int kTextSpaces = 8;
// Noise: at least this many different values (random 256 bytes show about 162, pictures up to
// about 140) and a mean step of at least this much (random: 85; pictures: under 35).
constexpr int kNoiseDistinct = 128;
constexpr int kNoiseMeanStep = 60;
// Code: a mean step of at least this much (x86 code: 69..85) with at least this many different
// values but fewer than noise (code: 69..94; a picture's dither or fine stripes step as much
// between a handful of values).
constexpr int kCodeMeanStep = 50;
constexpr int kCodeDistinct = 24;

}  // namespace

const char* ByteClassName(ByteClass c) {
    switch (c) {
        case ByteClass::Fill:
            return "fill";
        case ByteClass::Text:
            return "text";
        case ByteClass::Code:
            return "code";
        case ByteClass::Noise:
            return "noise";
        case ByteClass::Data:
            return "data";
        case ByteClass::Picture:
            return "picture";
    }
    return "";
}

CellStats MeasureCell(const uint8_t* cell) {
    uint16_t counts[256] = {};
    for (size_t i = 0; i < kCellBytes; ++i) ++counts[cell[i]];
    CellStats s;
    uint16_t top = 0;
    uint16_t distinct = 0;
    for (const uint16_t c : counts) {
        top = std::max(top, c);
        distinct = static_cast<uint16_t>(distinct + (c != 0 ? 1 : 0));
    }
    s.distinct = distinct;
    s.topCount = top;
    s.printable = static_cast<uint16_t>(counts[9] + counts[10] + counts[13]);
    s.lineBreaks = static_cast<uint16_t>(counts[10] + counts[13]);
    s.spaces = counts[32];
    for (int v = 32; v < 127; ++v) s.printable = static_cast<uint16_t>(s.printable + counts[v]);
    uint32_t same = 0;
    uint32_t steps = 0;
    for (size_t i = 0; i + 1 < kCellBytes; ++i) {
        const int d = int{cell[i + 1]} - int{cell[i]};
        steps += static_cast<uint32_t>(d < 0 ? -d : d);
        same += d == 0 ? 1u : 0u;
    }
    s.sameNext = static_cast<uint16_t>(same);
    s.stepSum = steps;
    return s;
}

ByteClass ClassifyCell(const CellStats& s) {
    if (s.topCount >= kFillCount) return ByteClass::Fill;
    if (s.printable >= kTextPrintable &&
        (s.lineBreaks > 0 ||
         (s.spaces >= kTextSpaces && s.sameNext < kTextMaxSameNext && s.distinct >= kTextDistinct))) {
        return ByteClass::Text;
    }
    const uint32_t steps = kCellBytes - 1;
    if (s.distinct >= kNoiseDistinct && s.stepSum >= kNoiseMeanStep * steps) return ByteClass::Noise;
    if (s.stepSum >= kCodeMeanStep * steps && s.distinct >= kCodeDistinct) return ByteClass::Code;
    return ByteClass::Data;
}

size_t PictureLikeExtent(std::span<const uint8_t> bytes) {
    const size_t cells = bytes.size() / kCellBytes;
    int ending = 0;
    for (size_t k = 0; k < cells; ++k) {
        if (EndsPicture(ClassifyCell(MeasureCell(bytes.data() + k * kCellBytes)))) {
            if (++ending == 2) return (k - 1) * kCellBytes;
        } else {
            ending = 0;
        }
    }
    return bytes.size();
}

}  // namespace memsift
