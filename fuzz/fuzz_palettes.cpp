// The palette scan on random bytes (made palette-like in part): every candidate lies inside the
// dump with its layout's bytes, holds the entries found there, is 6-bit only when they are, and
// scanning in two ranges finds what one scan finds.

#include <vector>

#include "detect/palette_scan.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const auto shape = in.Take<uint8_t>();
    const auto split = in.Take<uint32_t>();
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    // Small values (6-bit-like), or ramps added to the bytes, so that the later stages run.
    std::vector<uint8_t> dump(n);
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = rest[i];
        if ((shape & 1) != 0) b &= 63;
        if ((shape & 2) != 0) b = static_cast<uint8_t>(b / 16 + (i / 3) % 64 * ((i % 3) + 1));
        dump[i] = b;
    }
    const memsift::MemorySource source(dump);
    const memsift::PaletteScanResult whole = memsift::FindPalettes(source, {});
    for (const memsift::PaletteCandidate& c : whole.candidates) {
        FUZZ_CHECK(c.offset + memsift::PaletteLayoutBytes(c.layout) <= n);
        const memsift::PaletteRgb at = memsift::PaletteEntriesAt(dump.data() + c.offset, c.layout);
        FUZZ_CHECK(at == c.rgb);
        bool six = true;
        for (const uint8_t b : c.rgb) six = six && b <= 64;
        FUZZ_CHECK((c.depth == 6) == six);
        FUZZ_CHECK(c.score >= 0.2 && c.score <= 1);
    }
    // Two ranges, split anywhere, give the same candidates.
    const uint64_t middle = n == 0 ? 0 : split % n;
    memsift::PaletteScanner scanner;
    std::vector<memsift::PaletteHit> hits = scanner.Scan(source, {0, middle}, {});
    std::vector<memsift::PaletteHit> more = scanner.Scan(source, {middle, n}, {});
    hits.insert(hits.end(), more.begin(), more.end());
    const std::vector<memsift::PaletteCandidate> parts = memsift::RankPalettes(hits);
    FUZZ_CHECK(parts.size() == whole.candidates.size());
    for (size_t i = 0; i < parts.size(); ++i) FUZZ_CHECK(parts[i].offset == whole.candidates[i].offset);
    return 0;
}
