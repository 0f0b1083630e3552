// The renderer on a random dump, width, offset text, row, zoom, palette and target size, held to
// the plain drawing rule pixel for pixel and byte for byte; the index render to the same rule.

#include <vector>

#include "base/number.h"
#include "fuzz_common.h"
#include "support/render_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const int32_t width = 1 + in.Take<uint16_t>() % 640;
    const int32_t zoom = 1 << (in.Take<uint8_t>() % 3);
    const std::string offsetText = in.Text(24);
    const int32_t row = in.Take<uint16_t>();
    const int w = 1 + in.Take<uint16_t>() % 700;
    const int h = 1 + in.Take<uint16_t>() % 500;
    memsift::PaletteBytes palette{};
    for (auto& b : palette) b = in.Take<uint8_t>();
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    // The dump: the rest of the input, tiled to a length chosen by its first bytes.
    const size_t dumpSize = n == 0 ? 0 : (static_cast<size_t>(rest[0]) << 10 | rest[n > 1 ? 1 : 0]);
    std::vector<uint8_t> dump(dumpSize + 1);
    for (size_t i = 0; i < dumpSize; ++i) dump[i] = rest[i % n];

    memsift::ColourTable colours{};
    memsift::RebuildColourTable(palette, memsift::PaletteDepth::Six, colours);
    const memsift::ViewLayout layout{width, zoom,
                                     memsift::ViewBase(memsift::ParseNumber(offsetText), row, width)};
    memsift::Raster target(w, h, 0x00ABCDEF);
    memsift::Capture capture;
    capture.fill(0x55);
    memsift::RenderDump(memsift::DumpBytes{dump.data(), static_cast<int32_t>(dumpSize)}, layout,
                        colours, target, capture);
    memsift::IndexedImage indices;
    indices.width = w;
    indices.height = h;
    memsift::RenderDumpIndices(memsift::DumpBytes{dump.data(), static_cast<int32_t>(dumpSize)},
                               layout, indices);
    FUZZ_CHECK(indices.pixels.size() == static_cast<size_t>(w) * h);

    // One model render tells both apart: each colour marked by bit 22 with its byte below, which
    // neither the black box (0) nor the target's start colour (0xABCDEF) has. Where the model draws
    // a byte, the colour render shows colours[byte] and the index render the byte; elsewhere the
    // colour render shows what the model shows and the index is 0.
    constexpr memsift::ColourValue kMark = 0x400000;
    static_assert((0x00ABCDEF & kMark) == 0);
    memsift::ColourTable marked{};
    for (int i = 0; i < memsift::kPaletteEntries; ++i) marked[i] = kMark | i;
    const memsift::model::RenderedView m = memsift::model::Render(
        dump.data(), static_cast<int32_t>(dumpSize), layout, marked, w, h, 0x00ABCDEF);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const memsift::ColourValue model = m.pixels[static_cast<size_t>(y) * w + x];
            const uint8_t index = indices.pixels[static_cast<size_t>(y) * w + x];
            if ((model & kMark) != 0) {
                const auto b = static_cast<uint8_t>(model);
                FUZZ_CHECK(target.ColourAt(x, y) == (colours[b] & 0xFFFFFF));
                FUZZ_CHECK(index == b);
            } else {
                FUZZ_CHECK(target.ColourAt(x, y) == model);
                FUZZ_CHECK(index == 0);
            }
        }
    }
    FUZZ_CHECK(capture == m.capture);
    return 0;
}
