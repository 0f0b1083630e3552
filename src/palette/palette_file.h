#pragma once

#include <string>

#include "palette/palette.h"
#include "platform/file_reader.h"

namespace memsift {

// Reads a .pal file (raw palette bytes, no header) over the start of palette: the first
// min(length, 768) bytes replace palette's first bytes, the rest of palette stays, bytes after the
// 768th are ignored. The file is read whole before palette changes, so a file that fails leaves
// palette as it was. Returns false when the file cannot be opened or read.
[[nodiscard]] bool ReadPaletteFile(const FileReader& files, const std::string& path,
                                   PaletteBytes& palette);

}  // namespace memsift
