#pragma once

#include <string>

#include "palette/palette.h"
#include "palette/palette_formats.h"
#include "platform/file_reader.h"

namespace memsift {

enum class [[nodiscard]] PaletteFileStatus {
    Ok,
    Unreadable,  // the file could not be opened or read (missing, a folder, a FIFO, an I/O error)
    Malformed,   // read, but not a palette in the format its content or extension names
};

// Returns what a failed read means, to follow the file's name in a message: "cannot be read" or
// "is not a palette file it can read"; "" for Ok.
[[nodiscard]] const char* PaletteFileStatusText(PaletteFileStatus status);

struct PaletteFileRead {
    PaletteFileStatus status = PaletteFileStatus::Unreadable;
    DecodedPalette palette;  // when Ok
};

// Reads a palette file of any format this tool knows, deciding the format from the content, else
// the extension (DetectPaletteFormat). At most kMaxPaletteFileBytes are read: a longer text or RIFF
// file is Malformed, a longer raw file gives its first 768 bytes as always.
[[nodiscard]] PaletteFileRead ReadPaletteFile(const FileReader& files, const std::string& path);

}  // namespace memsift
