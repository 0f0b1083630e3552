// Palette files of any length and content, served from memory through the file seam under any of
// the names that choose a format: a file that reads changes only what it brings; a failing read or
// a malformed file gives no palette.

#include <algorithm>
#include <cstring>

#include "base/path.h"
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

const char* const kNames[] = {"any.pal", "any.GPL", "any.act", "any", "dir.act/x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const auto seed = in.Take<uint8_t>();
    const bool fail = (seed & 1) != 0;
    const char* name = kNames[(seed >> 1) % std::size(kNames)];
    MemoryFile file;
    file.bytes = in.Rest(&file.size);
    file.fail = fail;
    const memsift::PaletteFileRead read = memsift::ReadPaletteFile(file, name);
    FUZZ_CHECK(!fail || read.status == memsift::PaletteFileStatus::Unreadable);
    if (read.status != memsift::PaletteFileStatus::Ok) return 0;
    const std::vector<uint8_t>& rgb = read.palette.rgb;
    FUZZ_CHECK(rgb.size() <= 768);
    const auto format =
        memsift::DetectPaletteFormat({file.bytes, file.size}, memsift::Extension(name));
    FUZZ_CHECK(read.palette.format == format);
    if (format == memsift::PaletteFormat::Raw) {
        // Raw: the first min(n, 768) bytes, as they always were.
        FUZZ_CHECK(rgb.size() == std::min<size_t>(file.size, 768));
        FUZZ_CHECK(std::equal(rgb.begin(), rgb.end(), file.bytes));
    } else {
        FUZZ_CHECK(rgb.size() % 3 == 0);
        FUZZ_CHECK(file.size <= memsift::kMaxPaletteFileBytes);
    }
    return 0;
}
