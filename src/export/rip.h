#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/byte_source.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"
#include "platform/file_writer.h"

namespace memsift {

// The formats "rip" writes each found picture in: indexed PNG (the dump's bytes as they are, with
// the palette), RGB PNG, PCX (indices and palette) and BMP.
enum class RipFormat { Png8, Png, Pcx, Bmp };

// Returns the format a name stands for ("png8", "png", "pcx", "bmp", any case), or nothing.
[[nodiscard]] std::optional<RipFormat> RipFormatNamed(std::string_view name);
// Returns the extension a format's files get.
[[nodiscard]] const char* RipFormatExtension(RipFormat format);

// Encodes indexed pixels (row-major, width a row) with a palette, coloured as the window shows it
// (RebuildColourTable): indexed PNG and PCX hold the indices with the colours as their palette (PCX
// of any size up to 65535 x 65535, rows padded to an even length), PNG and BMP the colours.
// Nothing when the encoder fails or the size is out of range.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeRipPicture(RipFormat format, const uint8_t* pixels,
                                                                   int32_t width, int32_t height,
                                                                   const AppliedPalette& palette);

// Where a ripped picture's colours came from.
enum class RipPaletteSource { Map, Given, Default };
[[nodiscard]] const char* RipPaletteSourceName(RipPaletteSource source);

struct RipEntry {
    std::string file;  // the name inside the folder
    PictureRegion picture;
    RipPaletteSource paletteSource = RipPaletteSource::Default;
};

struct RipResult {
    std::vector<RipEntry> written;
    WriteStatus status = WriteStatus::Ok;  // the first failure, if any; writing stops there
    std::string failedPath;
    bool readFailed = false;
    bool replacesKept = false;  // failedPath names the dump itself
};

// Returns the file name a picture gets: its number (from 1), offset and size, e.g.
// "0001-84486-320x200.png".
[[nodiscard]] std::string RipFileName(size_t number, const PictureRegion& picture, RipFormat format);

// Writes every picture of the map into `folder` (which must exist), each with the palette the map
// chose for it, else `fallback` (a palette the user gave, or the default), then "index.json"
// listing what was written. Each file goes through CommitFile. When any of those names leads to
// the file `keep` (the dump the pictures come from), nothing is written: status is CannotCreate,
// failedPath that name and replacesKept set.
[[nodiscard]] RipResult RipPictures(const ByteSource& source, const PictureMap& map,
                                    const std::string& folder, RipFormat format,
                                    const AppliedPalette& fallback, RipPaletteSource fallbackSource,
                                    const std::string& keep);

// Returns the index.json text for a rip: {"pictures":[{"file":..., "offset":..., "width":...,
// "height":..., "palette":N|null, "palette_source":"map"|"given"|"default", "score":...}, ...]}.
[[nodiscard]] std::string RipIndexJson(const RipResult& result);

}  // namespace memsift
