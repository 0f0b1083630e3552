#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/raster.h"

namespace memsift {

// Each encoder turns a raster into the bytes of a file; CommitFile writes them.

// A 24-bit BMP: 54 bytes of headers, no colour table, rows bottom-up in blue, green, red, each
// padded with zeros to a multiple of 4 bytes.
[[nodiscard]] std::vector<uint8_t> EncodeBmp(const Raster& image);

// A PNG through libpng: 8-bit RGB, no interlacing, filter None on every row, deflate level 9,
// only IHDR, IDAT and IEND. Nothing when libpng fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodePng(const Raster& image);

// An indexed PNG through libpng: colour type 3 (palette), bit depth 8, no interlacing, filter None
// on every row, deflate level 9, chunks IHDR, PLTE, IDAT and IEND only (no tRNS: every entry is
// opaque). The pixels are image.pixels as they are; PLTE has 256 entries, entry i being the colour
// colours[i] draws: red from bits 0..7, green from 8..15, blue from 16..23. Nothing when the image
// is empty, its pixels do not match its size, or libpng fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeIndexedPng(const IndexedImage& image,
                                                                   const ColourTable& colours);

// A JPEG through libjpeg: the library's defaults at quality 70 (baseline, 2 x 2 luma sampling,
// standard tables, JFIF 1.01 with density 1 x 1 and no unit). Nothing when libjpeg fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeJpeg(const Raster& image);

}  // namespace memsift
