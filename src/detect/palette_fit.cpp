#include "detect/palette_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/number.h"
#include "detect/byte_kernels.h"
#include "detect/two_threads.h"
#include "palette/palette.h"

namespace memsift {

namespace {

// Palettes are fitted to at most this many bytes of a picture (its first rows: on the evaluation
// corpora 32 KiB choose as well as 64 KiB, and a fit is a fifth of a scan), against at most this
// many of the best candidates (a game's dump may hold a palette for each level and screen: the
// evaluation corpora's largest hold 20 to 27 of them, some ranked below 24th). A fit of kMinFit
// or less is no fit: neighbouring pixels are no more alike in its colours than random pairs of the
// picture's pixels. Any better fit is named, however weak: pictures of few colours with hard
// edges (fonts, icons) fit even their own palette weakly, and where the dump holds it a weak best
// fit (below 0.15) is that palette about a quarter of the time; naming none never is.
constexpr uint64_t kFitBytes = 32 * 1024;
constexpr size_t kFitCandidates = 48;
constexpr double kMinFit = 0.0;
// A value that covers at least this share of a picture's pixels is taken for its background (the
// sprite sheets of the evaluation corpus: a third and more; a picture's commonest colour: less).
constexpr double kBackgroundShare = 0.25;
// Fewer pictures than this are fitted on the calling thread alone (a second thread costs more
// than it saves).
constexpr size_t kPicturesForTwoThreads = 4;
// The few candidates a picture fits best are weighed again by how near in colour its neighbouring
// pixels are among all of its pixels (NearestFit), and the best of them by that is chosen: the
// mean distance of neighbours over that of random pairs (PaletteFit) favours palettes that give
// parts of a picture hues far apart, each shaded smoothly (another palette of the same game that
// shares the picture's ramps). On the evaluation corpora NearestFit alone picks a picture's own
// palette among those of its dump more often; weighing only the best two picks it as often as
// weighing the best three or eight, and costs far less (a tenth of a scan's time, against a fifth
// for all 48).
constexpr size_t kNearestCandidates = 2;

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

namespace {

// A palette's colours on one scale, 0..255 a channel (6-bit values above 63 taken as 63).
using Colours = std::array<std::array<int, 3>, 256>;

Colours ColoursOf(const AppliedPalette& palette) {
    Colours colour{};
    for (int k = 0; k < 256; ++k) {
        for (int ch = 0; ch < 3; ++ch) {
            const int v = palette.rgb[size_t(3 * k + ch)];
            colour[size_t(k)][size_t(ch)] = palette.depth == PaletteDepth::Six ? ComponentScale(std::min(v, 63)) : v;
        }
    }
    return colour;
}

int SquaredDistance(const Colours& colour, uint8_t a, uint8_t b) {
    const auto& x = colour[a];
    const auto& y = colour[b];
    const int dr = x[0] - y[0], dg = x[1] - y[1], db = x[2] - y[2];
    return dr * dr + dg * dg + db * db;
}

// The most common value (the lowest of equals) when it covers kBackgroundShare of the pixels, else
// 256: a background or a see-through index, whose edges with every other value say nothing of
// which colours lie side by side.
uint32_t BackgroundOf(const PixelPairs& pairs) {
    uint32_t background = 256;
    uint64_t pixels = 0;
    for (const uint8_t v : pairs.used) {
        pixels += pairs.hist[v];
        if (background == 256 || pairs.hist[v] > pairs.hist[background]) background = v;
    }
    if (background != 256 && double(pairs.hist[background]) < kBackgroundShare * double(pixels)) background = 256;
    return background;
}

}  // namespace

double PaletteFit(const PixelPairs& pairs, const AppliedPalette& palette) {
    const Colours colour = ColoursOf(palette);
    // The straight-line distance between two colours: a step along all three channels (a shade of
    // one hue) counts less than the same sum of steps in one channel (another hue), as the eye
    // sees them. (Fitting the evaluation corpus's pictures, it picks their own palette among the
    // dump's more often than the sum of the channel steps does, on both corpora.)
    auto dist = [&](uint8_t a, uint8_t b) { return std::sqrt(double(SquaredDistance(colour, a, b))); };
    const uint32_t background = BackgroundOf(pairs);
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

double NearestFit(const PixelPairs& pairs, const AppliedPalette& palette, NearestScratch& scratch) {
    const Colours colour = ColoursOf(palette);
    const uint32_t background = BackgroundOf(pairs);
    // The values that count (the background aside), each at its slot.
    std::array<int16_t, 256> slot;
    slot.fill(-1);
    std::vector<uint8_t>& values = scratch.values;
    values.clear();
    uint64_t total = 0;
    for (const uint8_t v : pairs.used) {
        if (uint32_t{v} == background) continue;
        slot[v] = int16_t(values.size());
        values.push_back(v);
        total += pairs.hist[v];
    }
    const size_t m = values.size();
    if (m < 2 || total == 0) return 0;
    // For each value, the squared distances to the values it meets (sorted, each once: a few of
    // all), and for each of those the pixels whose colour lies strictly nearer to it. One pass
    // over all values per value, each put with the first distance it is nearer than: far cheaper
    // than sorting the distances to all of them.
    std::vector<uint32_t>& from = scratch.from;
    std::vector<int>& met = scratch.met;
    std::vector<uint64_t>& nearer = scratch.nearer;
    from.assign(m + 2, 0);
    auto counted = [&](uint32_t cell) { return slot[cell >> 8] >= 0 && slot[cell & 255] >= 0; };
    for (const uint32_t cell : pairs.touched) {
        if (!counted(cell)) continue;
        ++from[size_t(slot[cell >> 8]) + 2];
        ++from[size_t(slot[cell & 255]) + 2];
    }
    for (size_t i = 2; i < m + 2; ++i) from[i] += from[i - 1];
    met.resize(from[m + 1]);
    for (const uint32_t cell : pairs.touched) {
        if (!counted(cell)) continue;
        const int d = SquaredDistance(colour, uint8_t(cell >> 8), uint8_t(cell & 255));
        met[from[size_t(slot[cell >> 8]) + 1]++] = d;
        met[from[size_t(slot[cell & 255]) + 1]++] = d;
    }
    // Now value i's distances are met[from[i] .. from[i + 1]); sorted, each once, they keep
    // their start and end at `ends`.
    std::vector<uint32_t>& ends = scratch.ends;
    ends.resize(m);
    nearer.assign(met.size(), 0);
    for (size_t i = 0; i < m; ++i) {
        int* first = met.data() + from[i];
        int* last = met.data() + from[i + 1];
        std::sort(first, last);
        ends[i] = uint32_t(std::unique(first, last) - met.data());
    }
    for (size_t i = 0; i < m; ++i) {
        const int* first = met.data() + from[i];
        const int* last = met.data() + ends[i];
        if (first == last) continue;
        uint64_t* near = nearer.data() + from[i];
        const size_t k = size_t(last - first);
        for (size_t j = 0; j < m; ++j) {
            const int x = SquaredDistance(colour, values[i], values[j]);
            // The first distance above x (k when none), by halving without branches.
            const int* at = first;
            for (size_t len = k; len > 1; len -= len / 2) at = at[len / 2] <= x ? at + len / 2 : at;
            const size_t above = size_t(at - first) + (*at <= x ? 1 : 0);
            if (above < k) near[above] += pairs.hist[values[j]];
        }
        for (size_t q = 1; q < k; ++q) near[q] += near[q - 1];
    }
    // The pixels strictly nearer to value i than d, one of its distances.
    auto nearerThan = [&](size_t i, int d) {
        const int* first = met.data() + from[i];
        const int* last = met.data() + ends[i];
        return nearer[from[i] + size_t(std::lower_bound(first, last, d) - first)];
    };
    double sum = 0;
    uint64_t n = 0;
    for (const uint32_t cell : pairs.touched) {
        if (!counted(cell)) continue;
        const uint8_t a = uint8_t(cell >> 8);
        const uint8_t b = uint8_t(cell & 255);
        const uint32_t count = pairs.counts[cell];
        const int d = SquaredDistance(colour, a, b);
        // Two values given one colour tell nothing: as a random pair, half the pixels are nearer.
        const double share = d == 0 ? 0.5
                                    : double(nearerThan(size_t(slot[a]), d) + nearerThan(size_t(slot[b]), d)) /
                                          (2.0 * double(total));
        sum += double(count) * share;
        n += count;
    }
    return n == 0 ? 0 : 1 - 2 * sum / double(n);
}

double PaletteFit(const uint8_t* pixels, int32_t width, int32_t height, const AppliedPalette& palette) {
    PixelPairs pairs;
    pairs.Count(pixels, width, height);
    return PaletteFit(pairs, palette);
}

namespace {

// A candidate found a few entries off its palette's first byte shows every picture in wrong
// colours, and its pictures then fit it badly. Where the pictures that chose a candidate fit the
// same bytes moved by whole entries (up to kMoveEntries either way) clearly better, the candidate
// moves there: at least kMoveEvidence pictures (one picture alone finds a better fit among so many
// moves by chance), kMoveGain better on average over the kMovePictures largest of them and better
// for kMoveAgree of them, and the moved bytes must look as much like a palette (kMoveKeepsScore of
// the score where it was; a move onto the bytes around a palette scores less).
constexpr int kMoveEntries = 16;
constexpr size_t kMoveEvidence = 2;
constexpr size_t kMovePictures = 8;
constexpr double kMoveGain = 0.1;
constexpr double kMoveAgree = 2.0 / 3.0;
constexpr double kMoveKeepsScore = 0.95;

// Runs `work(readFailed)` on this thread and, for at least kPicturesForTwoThreads items on a
// machine of two cores or more, on one more at the same time (each run takes the next item left);
// sets `failed` when a read of either run fails.
template <typename Work>
void FitOnTwoThreads(size_t items, const Work& work, bool& failed) {
    bool failedBy[2] = {false, false};
    OnTwoThreads(items >= kPicturesForTwoThreads && std::thread::hardware_concurrency() >= 2,
                 [&](size_t thread) { work(failedBy[thread]); });
    if (failedBy[0] || failedBy[1]) failed = true;
}

// Counts a picture's pixels: as many whole rows as kFitBytes holds (at least one).
void CountPicture(const ByteSource& source, const PictureRegion& p, std::vector<uint8_t>& pixels, PixelPairs& pairs,
                  bool& readFailed) {
    const uint64_t rows = std::min<uint64_t>(uint64_t(p.height), std::max<uint64_t>(1, kFitBytes / uint64_t(p.width)));
    ReadInto(source, p.offset, size_t(rows * uint64_t(p.width)), pixels, readFailed);
    pairs.Count(pixels.data(), p.width, int32_t(pixels.size() / size_t(p.width)));
}

// The palette a picture fits best: of the kNearestCandidates candidates it fits best by PaletteFit
// (better than kMinFit), the one it fits best by NearestFit (the first of equals), with the best
// fits of the others. `nearest` holds the NearestFit of each candidate, NaN where not yet known:
// those the choice needs are worked out with `nearestOf`.
struct Choice {
    int candidate = -1;
    double fit = kMinFit;
    double next = 0;
    double nearest = 0;
    double nextNearest = 0;
};

template <typename NearestOf>
Choice Best(std::span<const double> fits, std::span<double> nearest, const NearestOf& nearestOf) {
    // The few best, best first (the earlier of equal fits first).
    std::array<size_t, kNearestCandidates> top{};
    size_t count = 0;
    while (count < kNearestCandidates) {
        size_t pick = fits.size();
        for (size_t k = 0; k < fits.size(); ++k) {
            if (!(fits[k] > kMinFit) || std::find(top.begin(), top.begin() + long(count), k) != top.begin() + long(count)) {
                continue;
            }
            if (pick == fits.size() || fits[k] > fits[pick]) pick = k;
        }
        if (pick == fits.size()) break;
        top[count++] = pick;
    }
    Choice c;
    if (count == 0) {
        for (const double f : fits) c.next = std::max(c.next, f);
        return c;
    }
    for (size_t j = 0; j < count; ++j) {
        if (std::isnan(nearest[top[j]])) nearest[top[j]] = nearestOf(top[j]);
    }
    size_t chosen = top[0];
    for (size_t j = 1; j < count; ++j) {
        if (nearest[top[j]] > nearest[chosen]) chosen = top[j];
    }
    c.candidate = int(chosen);
    c.fit = fits[chosen];
    c.nearest = nearest[chosen];
    for (size_t k = 0; k < fits.size(); ++k) {
        if (k != chosen) c.next = std::max(c.next, fits[k]);
    }
    for (size_t j = 0; j < count; ++j) {
        if (top[j] != chosen) c.nextNearest = std::max(c.nextNearest, nearest[top[j]]);
    }
    return c;
}

// A candidate's bytes moved by whole entries, and how much better its pictures fit them.
struct Move {
    uint64_t offset = 0;
    AppliedPalette applied;
    double gain = 0;
    size_t pictures = 0;
};

// Returns where the pictures `chose` (indices into `pictures`, largest first) say the candidate's
// palette really starts, if they say so clearly (see kMoveEntries).
std::optional<Move> MoveByPictures(const ByteSource& source, const PaletteCandidate& candidate,
                                   const std::vector<PictureRegion>& pictures, const std::vector<size_t>& chose,
                                   const std::vector<double>& chosenFit, std::vector<uint8_t>& pixels,
                                   std::vector<PixelPairs>& pairs, bool& readFailed) {
    const size_t n = std::min(chose.size(), kMovePictures);
    if (pairs.size() < n) pairs.resize(n);
    for (size_t m = 0; m < n; ++m) CountPicture(source, pictures[chose[m]], pixels, pairs[m], readFailed);
    const size_t entry = candidate.layout == PaletteLayout::Rgb ? 3 : 4;
    const size_t span = PaletteLayoutBytes(candidate.layout);
    const uint64_t reach = uint64_t(kMoveEntries) * entry;
    const uint64_t from = candidate.offset >= reach ? candidate.offset - reach : candidate.offset % entry;
    std::vector<uint8_t> bytes;
    if (ReadInto(source, from, size_t(candidate.offset - from + reach) + span, bytes, readFailed) <
        candidate.offset - from + span) {
        return std::nullopt;
    }
    const double here = PaletteScanner::ScoreWindow(bytes.data() + (candidate.offset - from), candidate.offset,
                                                    candidate.layout).score;
    const size_t mayFitWorse = n - size_t(std::ceil(kMoveAgree * double(n)));
    std::optional<Move> best;
    for (size_t at = 0; at + span <= bytes.size(); at += entry) {
        const uint64_t offset = from + at;
        if (offset == candidate.offset) continue;
        const uint8_t* window = bytes.data() + at;
        if (candidate.depth == 6 && MaxByte(window, span) > kMax6) continue;
        if (PaletteScanner::ScoreWindow(window, offset, candidate.layout).score < kMoveKeepsScore * here) continue;
        const AppliedPalette applied{PaletteEntriesAt(window, candidate.layout), candidate.Applied().depth};
        // Most moves fit most pictures worse: the count stops once too many do.
        double gain = 0;
        size_t worse = 0;
        for (size_t m = 0; m < n && worse <= mayFitWorse; ++m) {
            const double d = PaletteFit(pairs[m], applied) - chosenFit[chose[m]];
            gain += d;
            worse += d > 0 ? 0 : 1;
        }
        gain /= double(n);
        if (worse > mayFitWorse || gain < kMoveGain || (best && gain <= best->gain)) continue;
        best = Move{offset, applied, gain, n};
    }
    return best;
}

// Moves a candidate, and its copies and fades with it (a copy only where its bytes still match).
void MoveCandidate(const ByteSource& source, PaletteCandidate& candidate, const Move& move, bool& readFailed) {
    const int64_t by = int64_t(move.offset) - int64_t(candidate.offset);
    const size_t span = PaletteLayoutBytes(candidate.layout);
    std::vector<uint8_t> own;
    std::vector<uint8_t> other;
    ReadInto(source, move.offset, span, own, readFailed);
    auto moved = [&](std::vector<uint64_t>& offsets, bool sameBytes) {
        std::vector<uint64_t> kept;
        for (const uint64_t o : offsets) {
            if (by < 0 && o < uint64_t(-by)) continue;
            const uint64_t to = uint64_t(int64_t(o) + by);
            if (to + span > source.Size()) continue;
            if (sameBytes && (ReadInto(source, to, span, other, readFailed) != span || other != own)) continue;
            kept.push_back(to);
        }
        offsets = std::move(kept);
    };
    moved(candidate.copies, true);
    moved(candidate.fades, false);
    moved(candidate.table, false);
    candidate.rgb = move.applied.rgb;
    candidate.reason += "; moved " + std::to_string(by < 0 ? -by : by) + " bytes " + (by < 0 ? "back" : "on") +
                        ", where the " + std::to_string(move.pictures) + " pictures that chose it fit it " +
                        Fixed(move.gain) + " better";
    candidate.offset = move.offset;
}

}  // namespace

void ChoosePicturePalettes(const ByteSource& source, std::vector<PaletteCandidate>& palettes,
                           std::vector<PictureRegion>& pictures, bool& failed) {
    const size_t candidates = std::min(palettes.size(), kFitCandidates);
    std::vector<AppliedPalette> applied;
    for (size_t c = 0; c < candidates; ++c) applied.push_back(palettes[c].Applied());
    // A ramp of greys makes any picture drawn along the ramps of its own palette look smooth, and
    // outfits the colour palettes of such pictures: it is offered only where the dump holds no other.
    std::vector<bool> offered(candidates, true);
    {
        bool anyColour = false;
        for (size_t c = 0; c < candidates; ++c) anyColour = anyColour || !IsGreyRamp(palettes[c].rgb);
        for (size_t c = 0; c < candidates && anyColour; ++c) offered[c] = !IsGreyRamp(palettes[c].rgb);
    }
    // Every picture's fit to every candidate, a row of `candidates` each. Each picture is fitted on
    // its own, so two threads take the next picture left in turn; the choices are the same
    // whichever thread makes them. (Fitting is a tenth or more of a scan's time, and comes after
    // the cores' parts are done.)
    std::vector<double> fits(pictures.size() * candidates);
    std::vector<double> nearest(pictures.size() * candidates, std::nan(""));
    std::vector<Choice> choices(pictures.size());
    auto fitAll = [&](const std::vector<size_t>& which) {
        std::atomic<size_t> next{0};
        FitOnTwoThreads(pictures.size(), [&](bool& readFailed) {
            std::vector<uint8_t> pixels;
            PixelPairs pairs;
            NearestScratch scratch;
            for (size_t i = next++; i < pictures.size(); i = next++) {
                CountPicture(source, pictures[i], pixels, pairs, readFailed);
                double* row = fits.data() + i * candidates;
                double* near = nearest.data() + i * candidates;
                for (const size_t c : which) {
                    row[c] = PaletteFit(pairs, applied[c]);
                    near[c] = std::nan("");
                }
                choices[i] = Best({row, candidates}, {near, candidates},
                                  [&](size_t c) { return NearestFit(pairs, applied[c], scratch); });
            }
        }, failed);
    };
    std::vector<size_t> all;
    for (size_t c = 0; c < candidates; ++c) {
        if (offered[c]) all.push_back(c);
    }
    fitAll(all);

    // Candidates that enough pictures chose are checked for a first byte a few entries away.
    std::vector<std::vector<size_t>> chose(candidates);
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (choices[i].candidate >= 0) chose[size_t(choices[i].candidate)].push_back(i);
    }
    std::vector<double> chosenFit(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) chosenFit[i] = choices[i].fit;
    std::vector<size_t> checked;
    for (size_t c = 0; c < candidates; ++c) {
        if (chose[c].size() < kMoveEvidence) continue;
        std::stable_sort(chose[c].begin(), chose[c].end(),
                         [&](size_t a, size_t b) { return pictures[a].bytes() > pictures[b].bytes(); });
        checked.push_back(c);
    }
    std::vector<std::optional<Move>> moves(candidates);
    std::atomic<size_t> nextChecked{0};
    FitOnTwoThreads(checked.size(), [&](bool& readFailed) {
        std::vector<uint8_t> pixels;
        std::vector<PixelPairs> pairs;
        for (size_t k = nextChecked++; k < checked.size(); k = nextChecked++) {
            const size_t c = checked[k];
            moves[c] = MoveByPictures(source, palettes[c], pictures, chose[c], chosenFit, pixels, pairs, readFailed);
        }
    }, failed);
    std::vector<size_t> moved;
    for (size_t c = 0; c < candidates; ++c) {
        if (!moves[c]) continue;
        // A move onto another candidate leaves the choice to that one.
        if (std::any_of(palettes.begin(), palettes.end(),
                        [&](const PaletteCandidate& o) { return o.offset == moves[c]->offset; })) {
            continue;
        }
        MoveCandidate(source, palettes[c], *moves[c], failed);
        applied[c] = moves[c]->applied;
        moved.push_back(c);
    }
    if (!moved.empty()) fitAll(moved);

    for (size_t i = 0; i < pictures.size(); ++i) {
        PictureRegion& p = pictures[i];
        const Choice& choice = choices[i];
        if (choice.candidate >= 0) {
            p.palette = palettes[size_t(choice.candidate)].offset;
            p.paletteFit = choice.fit;
            p.reason += "; palette at " + std::to_string(*p.palette) + " fits best (" + Fixed(choice.fit) +
                        (choice.next > 0 ? ", next " + Fixed(choice.next) : "") + "; neighbours nearest in colour " +
                        Fixed(choice.nearest) + (choice.nextNearest > 0 ? ", next " + Fixed(choice.nextNearest) : "") +
                        ")";
        } else if (candidates > 0) {
            p.reason += "; no palette candidate fits";
        }
    }
}

}  // namespace memsift
