#include "detect/palette_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "base/number.h"
#include "palette/palette.h"

namespace memsift {

namespace {

// Palettes are fitted to at most this many bytes of a picture, against at most this many of the
// best candidates. A fit of kMinFit or less is no fit: neighbouring pixels are no more alike in
// its colours than random pairs of the picture's pixels. Any better fit is named, however weak:
// pictures of few colours with hard edges (fonts, icons) fit even their own palette weakly, and
// where the dump holds it a weak best fit (below 0.15) is that palette about a quarter of the
// time; naming none never is.
constexpr uint64_t kFitBytes = 64 * 1024;
constexpr size_t kFitCandidates = 24;
constexpr double kMinFit = 0.0;
// A value that covers at least this share of a picture's pixels is taken for its background (the
// sprite sheets of the evaluation corpus: a third and more; a picture's commonest colour: less).
constexpr double kBackgroundShare = 0.25;
// Fewer pictures than this are fitted on the calling thread alone (a second thread costs more
// than it saves).
constexpr size_t kPicturesForTwoThreads = 4;

}  // namespace

void PixelPairs::Count(const uint8_t* pixels, int32_t width, int32_t height) {
    hist.fill(0);
    for (const uint32_t cell : touched) counts[cell] = 0;
    touched.clear();
    used.clear();
    counts.resize(256 * 256, 0);
    if (width <= 0 || height <= 0) return;
    const size_t w = size_t(width);
    auto add = [this](uint8_t a, uint8_t b) {
        const uint32_t cell = a < b ? uint32_t(a) << 8 | b : uint32_t(b) << 8 | a;
        if (counts[cell]++ == 0) touched.push_back(cell);
    };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * w;
        for (size_t x = 0; x < w; ++x) {
            ++hist[row[x]];
            if (x + 1 < w && row[x] != row[x + 1]) add(row[x], row[x + 1]);
            if (y + 1 < height && row[x] != row[x + w]) add(row[x], row[x + w]);
        }
    }
    for (int v = 0; v < 256; ++v) {
        if (hist[size_t(v)] != 0) used.push_back(uint8_t(v));
    }
}

double PaletteFit(const PixelPairs& pairs, const AppliedPalette& palette) {
    // Colours on one scale, 0..255 a channel (6-bit values above 63 taken as 63).
    std::array<std::array<int, 3>, 256> colour{};
    for (int k = 0; k < 256; ++k) {
        for (int ch = 0; ch < 3; ++ch) {
            const int v = palette.rgb[size_t(3 * k + ch)];
            colour[size_t(k)][size_t(ch)] = palette.depth == PaletteDepth::Six ? ComponentScale(std::min(v, 63)) : v;
        }
    }
    // The straight-line distance between two colours: a step along all three channels (a shade of
    // one hue) counts less than the same sum of steps in one channel (another hue), as the eye
    // sees them. (Fitting the evaluation corpus's pictures, it picks their own palette among the
    // dump's more often than the sum of the channel steps does, on both corpora.)
    auto dist = [&](uint8_t a, uint8_t b) {
        const auto& x = colour[a];
        const auto& y = colour[b];
        const int dr = x[0] - y[0], dg = x[1] - y[1], db = x[2] - y[2];
        return std::sqrt(double(dr * dr + dg * dg + db * db));
    };
    // The most common value (the lowest of equals), when it covers kBackgroundShare of the
    // pixels, is left out: a background or a see-through index, whose edges with every other
    // value say nothing of which colours lie side by side.
    uint32_t background = 256;  // none
    uint64_t pixels = 0;
    for (const uint8_t v : pairs.used) {
        pixels += pairs.hist[v];
        if (background == 256 || pairs.hist[v] > pairs.hist[background]) background = v;
    }
    if (background != 256 && double(pairs.hist[background]) < kBackgroundShare * double(pixels)) background = 256;
    auto counted = [background](uint32_t cell) { return (cell >> 8) != background && (cell & 255) != background; };
    uint64_t n = 0;
    for (const uint32_t cell : pairs.touched) n += counted(cell) ? pairs.counts[cell] : 0;
    if (n == 0) return 0;
    double random = 0;
    double weight = 0;
    for (size_t i = 0; i < pairs.used.size(); ++i) {
        const uint8_t a = pairs.used[i];
        if (uint32_t{a} == background) continue;
        for (size_t j = i + 1; j < pairs.used.size(); ++j) {
            const uint8_t b = pairs.used[j];
            if (uint32_t{b} == background) continue;
            const double w = double(pairs.hist[a]) * double(pairs.hist[b]);
            random += w * dist(a, b);
            weight += w;
        }
    }
    if (weight == 0 || random == 0) return 0;
    // Two different values side by side that a palette gives the same colour tell nothing of how
    // well it fits: they count as a random pair. (Otherwise a palette whose entries are black where
    // the picture's values lie, unused entries or the dark steps of a fade, fits everything.)
    const double unrelated = random / weight;
    double near = 0;
    for (const uint32_t cell : pairs.touched) {
        if (!counted(cell)) continue;
        const double d = dist(uint8_t(cell >> 8), uint8_t(cell & 255));
        near += double(pairs.counts[cell]) * (d == 0 ? unrelated : d);
    }
    return 1 - (near / double(n)) / (random / weight);
}

double PaletteFit(const uint8_t* pixels, int32_t width, int32_t height, const AppliedPalette& palette) {
    PixelPairs pairs;
    pairs.Count(pixels, width, height);
    return PaletteFit(pairs, palette);
}

void ChoosePicturePalettes(const ByteSource& source, const std::vector<PaletteCandidate>& palettes,
                           std::vector<PictureRegion>& pictures, bool& failed) {
    const size_t candidates = std::min(palettes.size(), kFitCandidates);
    std::vector<AppliedPalette> applied;
    for (size_t c = 0; c < candidates; ++c) applied.push_back(palettes[c].Applied());
    // Each picture is fitted on its own, so two threads take the next picture left in turn; the
    // choices are the same whichever thread makes them. (Fitting is a tenth or more of a scan's
    // time, and comes after the cores' parts are done.)
    std::atomic<size_t> next{0};
    auto work = [&](bool& readFailed) {
        std::vector<uint8_t> pixels;
        PixelPairs pairs;
        for (size_t i = next++; i < pictures.size(); i = next++) {
            PictureRegion& p = pictures[i];
            const uint64_t rows =
                std::min<uint64_t>(uint64_t(p.height), std::max<uint64_t>(1, kFitBytes / uint64_t(p.width)));
            ReadInto(source, p.offset, size_t(rows * uint64_t(p.width)), pixels, readFailed);
            const int32_t h = int32_t(pixels.size() / size_t(p.width));
            pairs.Count(pixels.data(), p.width, h);
            double best = kMinFit;
            double second = 0;
            for (size_t c = 0; c < candidates; ++c) {
                const double fit = PaletteFit(pairs, applied[c]);
                if (fit > best) {
                    second = best;
                    best = fit;
                    p.palette = palettes[c].offset;
                } else {
                    second = std::max(second, fit);
                }
            }
            if (p.palette) {
                p.paletteFit = best;
                p.reason += "; palette at " + std::to_string(*p.palette) + " fits best (" + Fixed(best) +
                            (second > 0 ? ", next " + Fixed(second) : "") + ")";
            } else if (candidates > 0) {
                p.reason += "; no palette candidate fits";
            }
        }
    };
    bool failedHere = false;
    bool failedThere = false;
    std::thread other;
    if (pictures.size() >= kPicturesForTwoThreads && std::thread::hardware_concurrency() >= 2) {
        // A thread the system will not give (a process at its limit) leaves the work to this one.
        try {
            other = std::thread(work, std::ref(failedThere));
        } catch (const std::system_error&) {
        }
    }
    work(failedHere);
    if (other.joinable()) other.join();
    if (failedHere || failedThere) failed = true;
}

}  // namespace memsift
