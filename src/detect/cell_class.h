#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace memsift {

// What a stretch of bytes looks like, as the picture map and its strip tell them apart.
enum class ByteClass : uint8_t {
    Fill,     // zero fill, or one byte value repeated
    Text,     // printable characters
    Code,     // machine code: varied, unsmooth bytes with a code-like histogram
    Noise,    // random or compressed data: every value about equally likely, no smoothness
    Data,     // anything else with structure: tables, audio, arrays, and pictures not (yet) found
    Picture,  // inside a picture the map found
};

// Returns the lower-case name of a class: "fill", "text", "code", "noise", "data", "picture".
[[nodiscard]] const char* ByteClassName(ByteClass c);

// The bytes are looked at in cells of this many, aligned to multiples of it in the dump, so that
// every scan of the same dump sees the same cells however it was split.
inline constexpr size_t kCellBytes = 256;

// The few numbers a cell is judged by, each over the cell's bytes.
struct CellStats {
    uint16_t distinct = 0;   // how many different byte values occur
    uint16_t topCount = 0;   // how often the most common value occurs
    uint16_t printable = 0;  // bytes 32..126, tab, line feed, carriage return
    uint16_t lineBreaks = 0;  // line feeds and carriage returns
    uint16_t spaces = 0;      // blanks
    uint16_t sameNext = 0;   // i with b[i] == b[i + 1], of kCellBytes - 1
    uint32_t stepSum = 0;    // sum of |b[i + 1] - b[i]|
};

// Measures a cell of exactly kCellBytes bytes.
[[nodiscard]] CellStats MeasureCell(const uint8_t* cell);

// Classifies a measured cell as Fill, Text, Code, Noise or Data (never Picture).
[[nodiscard]] ByteClass ClassifyCell(const CellStats& stats);

// Returns true for the classes that cannot be inside a picture: text, code and noise. Fill can
// (flat backgrounds, transparent sprite margins) and Data is what pictures are made of.
[[nodiscard]] constexpr bool EndsPicture(ByteClass c) {
    return c == ByteClass::Text || c == ByteClass::Code || c == ByteClass::Noise;
}

// Returns how many bytes from the start of `bytes` look like one picture could lie in them: up to
// the first two cells in a row that are text, code or noise (cells counted from the start of
// `bytes`). A picture shorter than a cell or two is not told from its neighbours.
[[nodiscard]] size_t PictureLikeExtent(std::span<const uint8_t> bytes);

}  // namespace memsift
