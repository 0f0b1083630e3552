#include "palette/palette_file.h"

#include <algorithm>

namespace memsift {

bool ReadPaletteFile(const FileReader& files, const std::string& path, PaletteBytes& palette) {
    PaletteBytes read{};
    const std::optional<size_t> n = files.ReadPrefix(path, read.data(), read.size());
    if (!n) return false;
    std::copy_n(read.begin(), *n, palette.begin());
    return true;
}

}  // namespace memsift
