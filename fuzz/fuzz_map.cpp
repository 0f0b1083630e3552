// The picture map on random bytes (partly made of rows that repeat): every picture lies inside the
// dump, is at least 8 wide and 4 rows tall, pictures do not overlap, and a scan in two ranges
// split at a block finds what one scan finds.

#include <vector>

#include "detect/picture_map.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const auto width = 1 + in.Take<uint16_t>() % 700;
    const auto split = in.Take<uint16_t>();
    const auto shape = in.Take<uint8_t>();
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    // Rows of `width` that drift slowly make pictures for the later stages to cut.
    std::vector<uint8_t> dump(n * ((shape & 3) + 1));
    for (size_t i = 0; i < dump.size(); ++i) {
        const uint8_t noise = rest[i % n == 0 ? 0 : i % n];
        dump[i] = (shape & 4) != 0 ? static_cast<uint8_t>((i % width) * 2 + i / width + (noise & 3)) : noise;
    }
    const memsift::MemorySource source(dump);
    const memsift::PictureMap whole = memsift::ScanPictureMap(source, {});
    uint64_t end = 0;
    for (const memsift::PictureRegion& p : whole.pictures) {
        FUZZ_CHECK(p.width >= 8 && p.height >= 4);
        FUZZ_CHECK(p.offset + p.bytes() <= dump.size());
        FUZZ_CHECK(p.offset >= end);
        end = p.offset + p.bytes();
        if (p.palette) {
            bool known = false;
            for (const memsift::PaletteCandidate& c : whole.palettes) known = known || c.offset == *p.palette;
            FUZZ_CHECK(known);
        }
    }
    const uint64_t middle = uint64_t(split) * memsift::kMapBlockBytes % (dump.size() + 1);
    std::vector<memsift::MapPart> parts;
    parts.push_back(memsift::ScanMapRange(source, {0, middle}, {}));
    parts.push_back(memsift::ScanMapRange(source, {middle, dump.size()}, {}));
    const memsift::PictureMap two = memsift::FinishMap(source, std::move(parts));
    FUZZ_CHECK(two.pictures.size() == whole.pictures.size());
    for (size_t i = 0; i < two.pictures.size(); ++i) {
        FUZZ_CHECK(two.pictures[i].offset == whole.pictures[i].offset);
        FUZZ_CHECK(two.pictures[i].width == whole.pictures[i].width);
    }
    return 0;
}
