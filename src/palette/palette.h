#pragma once

#include <array>
#include <cstdint>

namespace memsift {

// 256 entries of (red, green, blue) in VGA DAC form, entry i at 3i, 3i + 1, 3i + 2. Bytes are kept
// as they came (a .pal file or the dump may bring values above 63).
inline constexpr int kPaletteEntries = 256;
inline constexpr int kPaletteBytes = 3 * kPaletteEntries;
using PaletteBytes = std::array<uint8_t, kPaletteBytes>;

// A colour value: red + green * 256 + blue * 65536 without masking, drawn from bits 0..23 (red in
// 0..7, green in 8..15, blue in 16..23); bits 24..31 are ignored by everything that draws.
using ColourValue = int32_t;
using ColourTable = std::array<ColourValue, kPaletteEntries>;

// Scales a 6-bit DAC component to 0..255: trunc(c * 255 / 63). Bytes above 63 scale past 255
// (up to 1032 for 255) on purpose; PackColour lets them carry into the next component.
[[nodiscard]] constexpr int32_t ComponentScale(int32_t c) { return c * 255 / 63; }

// Packs three scaled components into a colour value: r + g * 256 + b * 65536. Components above 255
// carry into their neighbour's bits instead of being clamped.
[[nodiscard]] constexpr ColourValue PackColour(int32_t r, int32_t g, int32_t b) {
    return r + g * 256 + b * 65536;
}

// How palette bytes are shown. Six: VGA DAC values, nominally 0..63, each scaled by ComponentScale
// (bytes above 63 carry into the next component, as they always have). Eight: 0..255 shown as they
// are, so no byte can carry. The tool starts at Six; 8-bit palette files set Eight.
enum class PaletteDepth { Six, Eight };

// Returns the colour value of one entry at a depth: PackColour of the scaled components for Six,
// r + g * 256 + b * 65536 for Eight.
[[nodiscard]] constexpr ColourValue EntryColour(uint8_t r, uint8_t g, uint8_t b,
                                                PaletteDepth depth) {
    if (depth == PaletteDepth::Eight) return PackColour(r, g, b);
    return PackColour(ComponentScale(r), ComponentScale(g), ComponentScale(b));
}

// Returns the VGA BIOS default 256-colour palette in 6-bit values.
[[nodiscard]] const PaletteBytes& DefaultVgaPalette();

// Fills colours[i] from palette entry i at the given depth, for all 256 entries.
void RebuildColourTable(const PaletteBytes& palette, PaletteDepth depth, ColourTable& colours);

}  // namespace memsift
