#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "detect/byte_source.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"

namespace memsift {

// The pixels of a picture as a palette fit sees them: how often each value occurs, and how often
// each pair of different values sits side by side or one above the other. Reused between
// pictures (the pair table is 256 x 256 counts).
struct PixelPairs {
    std::array<uint32_t, 256> hist{};
    std::vector<uint32_t> counts;   // by (low value << 8 | high value)
    std::vector<uint32_t> touched;  // the cells of counts that are not 0
    std::vector<uint8_t> used;      // the values that occur
    void Count(const uint8_t* pixels, int32_t width, int32_t height);
};

// Returns how well a palette fits counted pixels (as the overload below).
[[nodiscard]] double PaletteFit(const PixelPairs& pairs, const AppliedPalette& palette);

// Work memory of NearestFit, reused between calls.
struct NearestScratch {
    std::vector<uint8_t> values;
    std::vector<uint32_t> from;
    std::vector<uint32_t> ends;
    std::vector<int> met;
    std::vector<uint64_t> nearer;
};

// Returns how well a palette fits counted pixels by how near in colour neighbouring pixels are
// among all of the picture's: for two different values side by side, the share of the pixels whose
// colour lies nearer to either of them than the two lie to each other, weighed by how often they
// meet; 1 - twice its mean. 1 when every neighbour is among the nearest colours, about 0 for an
// unrelated palette. A palette that gives parts of a picture far apart hues, each shaded smoothly,
// fits PaletteFit well (its random pairs lie far apart) and this less (the hues meet at the parts'
// edges). The background is left out as in PaletteFit.
[[nodiscard]] double NearestFit(const PixelPairs& pairs, const AppliedPalette& palette, NearestScratch& scratch);

// Returns how well a palette fits indexed pixels (row-major, `width` a row): 1 - the mean colour
// distance of neighbouring different pixels over that of random pairs of the same pixels (a
// neighbouring pair the palette gives one colour counts as a random pair); about 0 for a palette
// unrelated to the picture. The most common value, when it covers a quarter of the pixels (a
// background, a see-through index), is left out of both. Pixels of one value give 0.
[[nodiscard]] double PaletteFit(const uint8_t* pixels, int32_t width, int32_t height,
                                const AppliedPalette& palette);

// Gives each picture the palette candidate (of the first few, best first) whose colours make its
// neighbouring pixels most alike, reading the pictures' bytes again from the source; adds the
// choice to each picture's reason. A candidate whose pictures clearly fit its bytes better a few
// whole entries away is moved there first (its first byte was found off). Sets `failed` when a
// read fails.
void ChoosePicturePalettes(const ByteSource& source, std::vector<PaletteCandidate>& palettes,
                           std::vector<PictureRegion>& pictures, bool& failed);

}  // namespace memsift
