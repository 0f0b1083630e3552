// Every palette reader on any bytes, chosen by the first input byte: decoding never crashes and
// gives at most 256 whole entries; putting a file over a palette changes the entries it brings and
// keeps what every other entry shows; a decoded palette written in the same format reads back as
// the same palette.

#include <algorithm>

#include "fuzz_common.h"
#include "palette/palette_formats.h"

namespace {

using memsift::PaletteDepth;
using memsift::PaletteFormat;

constexpr PaletteFormat kFormats[] = {PaletteFormat::Raw, PaletteFormat::Jasc, PaletteFormat::Riff,
                                      PaletteFormat::Gimp, PaletteFormat::Act};

memsift::ColourTable Shown(const memsift::PaletteBytes& p, PaletteDepth depth) {
    memsift::ColourTable colours{};
    memsift::RebuildColourTable(p, depth, colours);
    for (auto& c : colours) c &= 0xFFFFFF;
    return colours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const auto choice = in.Take<uint8_t>();
    const PaletteFormat format = kFormats[choice % std::size(kFormats)];
    const PaletteDepth start = (choice & 0x80) != 0 ? PaletteDepth::Eight : PaletteDepth::Six;
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    const std::optional<memsift::DecodedPalette> decoded =
        memsift::DecodePalette({rest, n}, format);
    if (!decoded) {
        FUZZ_CHECK(format != PaletteFormat::Raw);  // raw takes anything
        return 0;
    }
    const std::vector<uint8_t>& rgb = decoded->rgb;
    FUZZ_CHECK(decoded->format == format);
    FUZZ_CHECK(rgb.size() <= 768);
    FUZZ_CHECK(format == PaletteFormat::Raw || rgb.size() % 3 == 0);

    memsift::PaletteBytes palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 37 + choice);
    const memsift::ColourTable before = Shown(palette, start);
    PaletteDepth depth = start;
    memsift::ApplyDecodedPalette(*decoded, std::nullopt, palette, depth);
    FUZZ_CHECK(depth == memsift::FormatDepth(format).value_or(start));
    FUZZ_CHECK(std::equal(rgb.begin(), rgb.end(), palette.begin()));
    // Whole entries the file did not bring show as before (6 to 8 bits keeps every colour).
    const memsift::ColourTable after = Shown(palette, depth);
    for (size_t e = (rgb.size() + 2) / 3; e < 256; ++e) FUZZ_CHECK(after[e] == before[e]);

    const std::vector<uint8_t> again = memsift::EncodePalette(palette, format);
    const std::optional<memsift::DecodedPalette> back = memsift::DecodePalette(again, format);
    FUZZ_CHECK(back && back->rgb.size() == 768 &&
               std::equal(back->rgb.begin(), back->rgb.end(), palette.begin()));
    return 0;
}
