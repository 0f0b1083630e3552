#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "palette/palette.h"

namespace memsift {

// Palette files in the common layouts, encoded and decoded in memory; palette_file.h reads and
// writes them as files.
enum class PaletteFormat {
    Raw,   // the palette bytes as they are, 3 an entry, no header; no depth of its own
    Jasc,  // text: "JASC-PAL", "0100", the entry count, then one "r g b" line an entry; 8-bit
    Riff,  // "RIFF" size "PAL ", a "data" chunk: version, count, then r, g, b, flags an entry;
           // 8-bit
    Gimp,  // text: "GIMP Palette", optional "Name:" / "Columns:", then "r g b name" lines; 8-bit
    Act,   // 768 bytes of 8-bit r, g, b; or 772, ending in a big-endian count (0: all 256) and
           // transparent index
};

// The largest palette file read: no palette needs more, and a text file of 10 MB is refused rather
// than parsed. A raw file may be longer (only its first 768 bytes count, as always).
inline constexpr size_t kMaxPaletteFileBytes = size_t{1} << 20;

// Returns the depth a format's values are in: Eight for every format but Raw, which has none.
[[nodiscard]] std::optional<PaletteDepth> FormatDepth(PaletteFormat format);

// Returns the extension files of a format get: "pal" (Raw, Jasc, Riff), "gpl" or "act".
[[nodiscard]] const char* PaletteExtension(PaletteFormat format);

// Decides a file's format from its content: a first line "JASC-PAL" or "GIMP Palette" (after an
// optional UTF-8 byte order mark), or bytes starting with "RIFF". Otherwise from the extension,
// whatever its case: "gpl" is Gimp, "act" is Act, anything else Raw. Never from the length.
[[nodiscard]] PaletteFormat DetectPaletteFormat(std::span<const uint8_t> bytes,
                                                std::string_view extension);

// The entries a file holds, in its own values (8-bit for every format but Raw).
struct DecodedPalette {
    PaletteFormat format = PaletteFormat::Raw;
    std::vector<uint8_t> rgb;  // 3 bytes an entry, at most 256 entries: later ones are dropped
};

// Decodes bytes as the given format. Nothing when they are malformed: a missing or wrong header, a
// number that is not 0..255 (or not a plain decimal number), an entry with too few numbers, a count
// that promises more entries than there are, a RIFF chunk that runs past its end, an .act file
// that is not 768 or 772 bytes, or text longer than kMaxPaletteFileBytes. Raw takes the first
// min(size, 768) bytes of anything.
[[nodiscard]] std::optional<DecodedPalette> DecodePalette(std::span<const uint8_t> bytes,
                                                          PaletteFormat format);

// Encodes all 256 entries of values, which must already be in the format's own values (8-bit for
// every format but Raw, which writes the bytes as they are: 768 bytes). Jasc writes CR LF lines,
// Gimp the header with a name and 16 columns and one named line an entry, Riff version 0x0300 with
// 256 entries and flags 0, Act 768 bytes.
[[nodiscard]] std::vector<uint8_t> EncodePalette(const PaletteBytes& values, PaletteFormat format);

// Returns palette bytes moved to another depth so that every entry shows as it did. Six to Eight:
// each entry becomes the colour the view draws for it (c * 255 / 63; a byte above 63 becomes what
// its carry draws, as the picture, the PNG and the BMP show it). Eight to Six: c * 63 / 255
// rounded to the nearest, which gives back the 6-bit value of every 6-bit colour. The same depth
// returns the bytes unchanged.
[[nodiscard]] PaletteBytes ConvertPaletteDepth(const PaletteBytes& palette, PaletteDepth from,
                                               PaletteDepth to);

// Puts a decoded file over a palette shown at depth, as raw files always did: the file's entries
// replace the first ones, the others keep their colours. The file's depth (Eight for the 8-bit
// formats; rawDepth for a raw file, where nothing means the palette's own depth) becomes the
// palette's, and the kept entries are converted to it first so that they show as before.
void ApplyDecodedPalette(const DecodedPalette& file, std::optional<PaletteDepth> rawDepth,
                         PaletteBytes& palette, PaletteDepth& depth);

// Encodes a palette shown at depth as a file of the given format. The 8-bit formats get the
// palette's values at depth Eight; Raw gets them at rawDepth (converted when it differs).
[[nodiscard]] std::vector<uint8_t> EncodePaletteFile(const PaletteBytes& palette,
                                                     PaletteDepth depth, PaletteFormat format,
                                                     PaletteDepth rawDepth);

}  // namespace memsift
