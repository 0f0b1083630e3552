#pragma once

#include <cstdint>
#include <vector>

#include "palette/palette.h"
#include "view/dump.h"

namespace memsift {

// Encodes 200 rows of 320 dump bytes as a 256-colour PCX file, byte for byte:
// a 128-byte header with a fixed 16-colour table, the run-length encoded rows, then the byte 12 and
// the palette in 8 bits: for a 6-bit palette each byte shifted left by two (DAC values to 8 bits,
// kept mod 256), for an 8-bit palette each byte as it is.
// Row j holds the bytes at base + j * width, width of them (320 at most), and zeros where a byte
// is not present or the row is narrower than 320. Runs are at most 63 long and never cross a row;
// a single byte >= 0xC0 is written behind the escape 0xC1.
[[nodiscard]] std::vector<uint8_t> EncodePcx(const DumpBytes& dump, int32_t base, int32_t width,
                                             const PaletteBytes& palette,
                                             PaletteDepth depth = PaletteDepth::Six);

}  // namespace memsift
