// The detectors' costs. A 64 MiB buffer of the demo dump repeated (code, data, a palette, a
// picture and a sprite sheet every 256 KiB) is read through a plain checksum as the baseline,
// then scanned for palettes and for the picture map on one thread; the width is guessed over a
// 64 KiB region of a picture. Bytes per second are reported beside each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "detect/byte_kernels.h"
#include "detect/byte_source.h"
#include "detect/palette_fit.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"
#include "detect/width_guess.h"

namespace memsift {
namespace {

constexpr size_t kBufferBytes = size_t{64} << 20;
constexpr uint64_t kDemoPicture = 84486;

const std::vector<uint8_t>& Demo() {
    static const std::vector<uint8_t> demo = [] {
        std::ifstream in(BENCH_DEMO_DUMP, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return demo;
}

const std::vector<uint8_t>& Buffer() {
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b;
        b.reserve(kBufferBytes);
        while (!Demo().empty() && b.size() < kBufferBytes) b.insert(b.end(), Demo().begin(), Demo().end());
        b.resize(kBufferBytes);
        return b;
    }();
    return buffer;
}

// The floor: every byte read once and added up.
void BM_ReadChecksum(benchmark::State& state) {
    const std::vector<uint8_t>& b = Buffer();
    for (auto _ : state) {
        uint64_t sum = std::accumulate(b.begin(), b.end(), uint64_t{0});
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_ReadChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scans `b` for palettes once an iteration, on one thread.
void ScanPalettes(benchmark::State& state, const std::vector<uint8_t>& b) {
    const MemorySource source(b);
    for (auto _ : state) {
        PaletteScanResult r = FindPalettes(source, {});
        benchmark::DoNotOptimize(r.candidates.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_PaletteScan(benchmark::State& state) { ScanPalettes(state, Buffer()); }
BENCHMARK(BM_PaletteScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arrays of small 32- and 16-bit numbers (counters, indices, coordinates), common in process
// memory: every byte in the 6-bit range and smooth a number on, so a palette scan must pass them
// over cheaply; and 32-bit numbers below 4096 (sizes, offsets), whose two high bytes are 0.
void BM_PaletteScanSmallNumbers(benchmark::State& state) {
    std::vector<uint8_t> b(size_t{16} << 20, 0);
    uint32_t x = 1;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        switch ((i >> 16) % 3) {  // 64 KiB of each in turn
            case 0:
                b[i] = uint8_t((x >> 24) % 64);
                break;
            case 1:
                b[i] = uint8_t((x >> 24) % 64);
                b[i + 2] = uint8_t((x >> 16) % 64);
                break;
            default:
                b[i] = uint8_t(x >> 24);
                b[i + 1] = uint8_t((x >> 16) % 16);
                break;
        }
    }
    ScanPalettes(state, b);
}
BENCHMARK(BM_PaletteScanSmallNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureMapScan(benchmark::State& state) {
    const std::vector<uint8_t>& b = Buffer();
    const MemorySource source(b);
    for (auto _ : state) {
        PictureMap m = ScanPictureMap(source, {});
        benchmark::DoNotOptimize(m.pictures.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_PictureMapScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The map's palette choice for one picture: the demo picture's pixel pairs counted, then fitted
// against the demo's palette and 23 rotations of it (the map tries up to 48 candidates), the best
// two weighed again by NearestFit.
void BM_PaletteFitDemoPicture(benchmark::State& state) {
    constexpr uint64_t kDemoPalette = 45041;
    const std::vector<uint8_t>& d = Demo();
    if (d.size() < kDemoPicture + 320 * 200) {
        state.SkipWithError("demo dump missing");
        return;
    }
    std::vector<AppliedPalette> palettes(24);
    for (size_t c = 0; c < palettes.size(); ++c) {
        for (size_t i = 0; i < 768; ++i) palettes[c].rgb[i] = d[kDemoPalette + (i + 3 * c) % 768];
    }
    PixelPairs pairs;
    NearestScratch scratch;
    for (auto _ : state) {
        pairs.Count(d.data() + kDemoPicture, 320, 200);
        std::array<double, 24> fits{};
        for (size_t c = 0; c < palettes.size(); ++c) fits[c] = PaletteFit(pairs, palettes[c]);
        // The best two, weighed again.
        std::array<size_t, 24> order{};
        for (size_t c = 0; c < order.size(); ++c) order[c] = c;
        std::partial_sort(order.begin(), order.begin() + 2, order.end(),
                          [&](size_t a, size_t b) { return fits[a] > fits[b]; });
        double nearest = 0;
        for (size_t k = 0; k < 2; ++k) nearest = std::max(nearest, NearestFit(pairs, palettes[order[k]], scratch));
        benchmark::DoNotOptimize(nearest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 320 * 200);
}
BENCHMARK(BM_PaletteFitDemoPicture)->Unit(benchmark::kMicrosecond);

// One width guess over 64 KiB starting at the demo's picture, as "Guess width" asks it.
void BM_WidthGuess64K(benchmark::State& state) {
    const std::vector<uint8_t>& d = Demo();
    if (d.size() < kDemoPicture + 65536) {
        state.SkipWithError("no demo dump");
        return;
    }
    const std::span<const uint8_t> region(d.data() + kDemoPicture, 65536);
    WidthAnalyzer analyzer;
    for (auto _ : state) {
        WidthGuess g = analyzer.Guess(region, kDemoPicture);
        benchmark::DoNotOptimize(g.ranked.data());
    }
}
BENCHMARK(BM_WidthGuess64K)->Unit(benchmark::kMillisecond);

// The same over 64 KiB of random bytes, where no start fits a picture and every halving is tried.
void BM_WidthGuess64KNoise(benchmark::State& state) {
    std::vector<uint8_t> noise(65536);
    uint32_t x = 1;
    for (uint8_t& v : noise) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    WidthAnalyzer analyzer;
    for (auto _ : state) {
        WidthGuess g = analyzer.Guess(noise, 0);
        benchmark::DoNotOptimize(g.ranked.data());
    }
}
BENCHMARK(BM_WidthGuess64KNoise)->Unit(benchmark::kMillisecond);

// The same over 64 KiB of short pictures of different widths back to back, some drawn with a tile
// repeated along the rows: every halving of the region finds another width to fit and to test.
void BM_WidthGuess64KMixed(benchmark::State& state) {
    static constexpr int kWidths[] = {95, 37, 320, 24, 150, 64, 500, 13, 200, 71, 640, 30};
    std::vector<uint8_t> mixed;
    for (size_t k = 0; mixed.size() < 65536; ++k) {
        const int w = kWidths[k % std::size(kWidths)];
        const int tile = k % 2 == 0 ? 24 : w;
        for (int y = 0; y * w < 5000; ++y) {
            for (int x = 0; x < w; ++x) {
                const int t = x % tile;
                mixed.push_back(uint8_t(64 + (t * 7 + y * 5 + int(k) * 13) / 9 % 48 + ((t * y) % 11 == 0 ? 3 : 0)));
            }
        }
    }
    mixed.resize(65536);
    WidthAnalyzer analyzer;
    for (auto _ : state) {
        WidthGuess g = analyzer.Guess(mixed, 0);
        benchmark::DoNotOptimize(g.ranked.data());
    }
}
BENCHMARK(BM_WidthGuess64KMixed)->Unit(benchmark::kMillisecond);

// The width guess's inner step: the bytes of 64 KiB of the demo dump against those 320 on, as the
// SIMD kernel (one pass for both sums) and as a plain loop the compiler vectorises alone.
void BM_DiffAndEqualKernel(benchmark::State& state) {
    const std::vector<uint8_t>& b = Buffer();
    constexpr size_t kBytes = 65536;
    for (auto _ : state) {
        const DiffAndEqual r = SumAbsDiffAndCountEqual(b.data(), b.data() + 320, kBytes);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_DiffAndEqualKernel);

void BM_DiffAndEqualPlainLoop(benchmark::State& state) {
    const std::vector<uint8_t>& b = Buffer();
    constexpr size_t kBytes = 65536;
    for (auto _ : state) {
        uint64_t diff = 0;
        uint64_t equal = 0;
        for (size_t i = 0; i < kBytes; ++i) {
            const int d = int{b[i]} - int{b[i + 320]};
            diff += uint64_t(d < 0 ? -d : d);
            equal += b[i] == b[i + 320] ? 1 : 0;
        }
        benchmark::DoNotOptimize(diff);
        benchmark::DoNotOptimize(equal);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_DiffAndEqualPlainLoop);

// The palette scan's first pass: a few sums of every 64-byte block.
void BM_MeasureBlocks(benchmark::State& state) {
    const std::vector<uint8_t>& b = Buffer();
    constexpr size_t kBlocks = 1024;
    std::vector<BlockSums> sums(kBlocks);
    for (auto _ : state) {
        MeasureBlocks(b.data(), kBlocks, sums.data());
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlocks * kSumBlock));
}
BENCHMARK(BM_MeasureBlocks);

}  // namespace
}  // namespace memsift
