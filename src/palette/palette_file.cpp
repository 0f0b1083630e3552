/*
 * Reads a palette file in one pass: a bounded read of its start, a choice of format from those
 * bytes and the extension, then decoding. A failure comes back as a status without a palette.
 */
#include "palette/palette_file.h"

#include <algorithm>
#include <vector>

#include "base/path.h"

namespace memsift {

const char* PaletteFileStatusText(PaletteFileStatus status) {
    switch (status) {
        case PaletteFileStatus::Ok:
            return "";
        case PaletteFileStatus::Unreadable:
            return "cannot be read";
        case PaletteFileStatus::Malformed:
            return "is not a palette file it can read";
    }
    return "";
}

PaletteFileRead ReadPaletteFile(const FileReader& files, const std::string& path) {
    // No more than the file holds, and one byte past the limit to tell a file at the limit from a
    // longer one.
    const FileStat stat = files.Stat(path);
    const uint64_t expected = stat.kind == FileKind::Regular ? stat.size : kMaxPaletteFileBytes;
    std::vector<uint8_t> bytes(std::min<uint64_t>(expected, kMaxPaletteFileBytes) + 1);
    const std::optional<size_t> n = files.ReadPrefix(path, bytes.data(), bytes.size());
    // The default status is Unreadable, so an empty result reports the failed read.
    if (!n) return {};
    bytes.resize(*n);
    const PaletteFormat format = DetectPaletteFormat(bytes, Extension(path));
    // Only a raw file may be longer than the limit, since decoding takes no more than its first
    // 768 bytes.
    if (format != PaletteFormat::Raw && bytes.size() > kMaxPaletteFileBytes) {
        return {PaletteFileStatus::Malformed, {}};
    }
    std::optional<DecodedPalette> decoded = DecodePalette(bytes, format);
    if (!decoded) return {PaletteFileStatus::Malformed, {}};
    return {PaletteFileStatus::Ok, std::move(*decoded)};
}

}  // namespace memsift
