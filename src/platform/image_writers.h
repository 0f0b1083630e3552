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

// A JPEG through libjpeg: the library's defaults at quality 70 (baseline, 2 x 2 luma sampling,
// standard tables, JFIF 1.01 with density 1 x 1 and no unit). Nothing when libjpeg fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeJpeg(const Raster& image);

}  // namespace memsift
