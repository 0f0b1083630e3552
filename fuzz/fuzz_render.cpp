// The renderer on a random dump, width, offset text, row, zoom, palette and target size, held to
// the plain drawing rule pixel for pixel and byte for byte.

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
    const memsift::model::RenderedView m = memsift::model::Render(
        dump.data(), static_cast<int32_t>(dumpSize), layout, colours, w, h, 0x00ABCDEF);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) FUZZ_CHECK(target.ColourAt(x, y) == m.pixels[y * w + x]);
    }
    FUZZ_CHECK(capture == m.capture);
    return 0;
}
