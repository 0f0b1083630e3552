// The full view render beside the least work that could produce it: 256,000 bytes mapped through a
// 256-entry table into 32-bit pixels.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "palette/palette.h"
#include "platform/raster.h"
#include "view/renderer.h"

namespace memsift {
namespace {

constexpr int kCells = 640 * 400;

std::vector<uint8_t> SomeBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t seed = 99;
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

void BM_TableLookupBaseline(benchmark::State& state) {
    const std::vector<uint8_t> bytes = SomeBytes(kCells);
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
    std::vector<uint32_t> out(kCells);
    for (auto _ : state) {
        for (int i = 0; i < kCells; ++i) out[i] = table[bytes[i]];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_TableLookupBaseline);

// Arg: zoom. Width 320 on the 640 x 400 canvas over a dump larger than the view.
void BM_RenderView(benchmark::State& state) {
    const auto zoom = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> bytes = SomeBytes(size_t{1} << 20);
    ColourTable colours{};
    RebuildColourTable(DefaultVgaPalette(), PaletteDepth::Six, colours);
    Raster canvas(640, 400, kWhite);
    Capture capture{};
    const ViewLayout layout{320, zoom, 1000};
    for (auto _ : state) {
        RenderDump(DumpBytes{bytes.data(), static_cast<int32_t>(bytes.size())}, layout, colours,
                   canvas, capture);
        benchmark::DoNotOptimize(canvas.pixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_RenderView)->Arg(1)->Arg(2)->Arg(4);

}  // namespace
}  // namespace memsift
