// Palette files of any length and content, served from memory through the file seam: the first
// min(n, 768) bytes replace the palette's start, the rest stays; a failing read changes nothing.

#include <algorithm>
#include <cstring>

#include "fuzz_common.h"
#include "palette/palette_file.h"

namespace {

class MemoryFile : public memsift::FileReader {
public:
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool fail = false;
    memsift::FileStat Stat(const std::string&) const override {
        return {memsift::FileKind::Regular, size};
    }
    std::optional<size_t> ReadAt(const std::string&, uint64_t offset, uint8_t* dst,
                                 size_t capacity) const override {
        if (fail) return std::nullopt;
        if (offset >= size) return 0;
        const size_t n = std::min<size_t>(capacity, size - offset);
        std::memcpy(dst, bytes + offset, n);
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const auto seed = in.Take<uint8_t>();
    const bool fail = (seed & 1) != 0;
    MemoryFile file;
    file.bytes = in.Rest(&file.size);
    file.fail = fail;
    memsift::PaletteBytes palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * seed);
    const memsift::PaletteBytes before = palette;
    const bool ok = memsift::ReadPaletteFile(file, "any.pal", palette);
    FUZZ_CHECK(ok == !fail);
    const size_t n = ok ? std::min<size_t>(file.size, 768) : 0;
    for (size_t i = 0; i < 768; ++i) FUZZ_CHECK(palette[i] == (i < n ? file.bytes[i] : before[i]));
    return 0;
}
