// The palette finder's full 64 x 64 grid, as every spin step and field edit redraws it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "finder/finder_grid.h"
#include "platform/raster.h"

namespace memsift {
namespace {

// Arg: the displacement; 0 draws every swatch in colour, a displacement past the end crosses them
// all out (two lines each).
void BM_DrawFinder(benchmark::State& state) {
    std::vector<uint8_t> bytes(size_t{1} << 16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    Raster canvas(640, 640, kWhite);
    const DumpBytes dump{bytes.data(), static_cast<int32_t>(bytes.size())};
    const auto d = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        DrawFinderGrid(dump, d, PaletteDepth::Six, canvas);
        benchmark::DoNotOptimize(canvas.pixels());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawFinder)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace memsift
