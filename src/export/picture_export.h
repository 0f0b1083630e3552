#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "palette/palette.h"
#include "platform/raster.h"
#include "view/dump.h"
#include "view/renderer.h"

namespace memsift {

// The formats of "Save picture...", in the order of its filter list.
enum class PictureFormat { Pcx = 0, Bmp = 1, Png = 2, Jpeg = 3 };

// Returns the file extension a format's files get: "pcx", "bmp", "png" or "jpg".
[[nodiscard]] const char* PictureExtension(PictureFormat format);

// Returns the format named by an extension, whatever its case ("jpeg" too), or nothing.
[[nodiscard]] std::optional<PictureFormat> PictureFormatFromExtension(const std::string& ext);

// Returns the export picture's size: the whole 640 x 400 view at zoom times its size, or the
// 320 x 200 top-left corner of the zoomed view.
struct ImageSize {
    int width;
    int height;
};
[[nodiscard]] ImageSize ExportImageSize(bool wholeView, int32_t zoom);

// Renders the dump's bytes as palette indices for an export of the given size (the 320 x 200
// corner, or the whole view at zoom times its size) and encodes them as an indexed PNG whose PLTE
// holds the colours the view shows. Pixels without a dump byte get index kAbsentIndex (0). Nothing
// when libpng fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeIndexedExport(const DumpBytes& dump,
                                                                      const ViewLayout& layout,
                                                                      bool wholeView,
                                                                      const ColourTable& colours);

// Encodes a rendered picture as BMP, PNG or JPEG; nothing for PCX (encoded from the dump bytes)
// or when the encoder fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodePicture(PictureFormat format,
                                                                const Raster& image);

}  // namespace memsift
