#include "detect/width_guess.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/number.h"
#include "detect/byte_kernels.h"
#include "detect/cell_class.h"

namespace memsift {

namespace {

// Each signal is first summed over the lags L - 1, L and L + 1: in a picture the row below is close
// straight down and diagonally both ways, while at L - 1 one of the three is two columns off (a
// dithered picture, whose straight-down neighbour differs and diagonal ones agree, is centred
// right). The dip at L is measured against the nearby lags L - 8 .. L - 3 and L + 3 .. L + 8,
// which share no lag with L's sum.
constexpr int kSideNear = 3;
constexpr int kSideFar = 8;
// A region shorter than this is not trimmed further: a picture of a few rows is all there is.
constexpr size_t kMinAnalysed = 512;
// The picture that starts a region is looked for in its first this many bytes at most.
constexpr size_t kFitLongest = 64 * 1024;
// Regions longer than this are compared in every other block of kSampleBlock bytes.
constexpr size_t kSampleAbove = 16 * 1024;
constexpr size_t kSampleBlock = 2048;
// A width needs this many rows in the analysed bytes to be measured.
constexpr size_t kMinRows = 3;
// Added to both sides of the mean-difference ratios (in byte units), so that a flat region, where
// every lag differs by almost nothing, does not turn rounding into a deep dip.
constexpr double kDifferenceFloor = 0.5;
// Added to 1 - baseline in the equality dip, for the same reason.
constexpr double kEqualityFloor = 0.01;
// Below this score nothing repeats: random bytes give about 0.01.
constexpr double kMinEvidence = 0.02;
// A divisor of the winner replaces it when it scores this share of the winner's score, and every
// multiple of it in between scores kBetweenShare (rows 2, 3, ... apart still look alike).
constexpr double kDivisorShare = 0.9;
constexpr double kBetweenShare = 0.6;
// The seam between rows shows when the step folded at the width peaks at this multiple of the
// median column, and this multiple of any column other than its neighbours.
constexpr double kSeamOverMedian = 2.0;
constexpr double kSeamOverOthers = 1.3;
constexpr size_t kSeamRows = 4;
// Widths within two of the winner that score this share of its score are compared by their seams:
// one whose seam is this many times stronger than the winner's takes its place.
constexpr double kNeighbourShare = 0.8;
constexpr double kSeamLead = 1.5;
// Wide pictures (backgrounds, screens) are often dithered, and a dither's pixel straight below
// differs where the diagonal ones agree: the nearest lags then outscore the true width by one to
// three. Rows two apart share the dither's phase, so a winner of at least kTwoRowsFrom is moved
// to the width within kTwoRowsReach whose rows two apart differ least, when that difference is a
// clear low (below its neighbours, and kTwoRowsSides below those two on). Narrow art keeps its
// winner: lines drawn one pixel a row run on through the rows two apart as well.
constexpr int kTwoRowsFrom = 128;
constexpr int kTwoRowsReach = 3;
constexpr double kTwoRowsSides = 0.02;
// Rows that line up from the start of the region are judged unit by unit (RowGroup rows, at least
// kMinCompareBytes): a unit's evidence is how far its pair-averaged bytes differ less from the
// bytes W on than from those W +- 3..8 on (as a share of the latter), or how much more often they
// are equal, like the whole region's dip. A unit of an unrelated row pair scores about 0 and
// spreads about 0.1 either way; rows of a picture 0.2 and more.
constexpr double kStartBar = 0.1;
// The stretch of lined-up rows ends where its sum of evidence less the bar falls this much below
// its best (some ten unrelated units), and counts when that best reaches kStartMinEvidence.
constexpr double kStartDrop = 1.0;
constexpr double kStartMinEvidence = 0.3;
// A unit whose bytes differ by less than this (in byte units) at every nearby lag is flat or
// nearly: it tells nothing about the width, and counts as the bar.
constexpr double kFlatUnitDifference = 0.25;

// A winner is tested as a period along the rows of a wider picture against the widths above it
// that score this share of it (the best kWrapCandidates of them, best first).
constexpr double kWrapShare = 0.5;
constexpr size_t kWrapCandidates = 8;
// Such a width takes the winner's place when the winner's mismatch, folded over its rows, is this
// many times higher on the band where its rows wrap than elsewhere, plus kWrapFloor byte units.
constexpr double kWrapLead = 4.0;
constexpr double kWrapFloor = 1.0;
// The fold needs this many rows of W; multiples of the winner up to this many times it are tried
// even without a score of their own.
constexpr size_t kWrapRows = 16;
constexpr size_t kWrapSweeps = 3;
constexpr int kWrapMultiples = 4;
// A winner whose rows come in runs of k exact copies from the first byte (k up to kMaxCopies, for
// kCopyRuns runs at least) is one tile of a picture k times as wide, repeated along its rows (a
// texture drawn as a pattern), unless this share of its pixel pairs along the rows are doubled
// too: art shown at twice its size doubles its pixels both ways, and stays the winner.
constexpr size_t kMaxCopies = 8;
constexpr size_t kCopyRuns = 8;
constexpr double kDoubledPixels = 0.9;
// The tile may be up to this many of the winner's widths (the winner a finer period inside it).
constexpr int kCopyTileMultiples = 4;

// Returns how many copies of each row the rows of `width` bytes from the start of `bytes` come in,
// when they come in runs of k exact copies (k from 2 to kMaxCopies) for at least kCopyRuns runs
// in a row, else 0; `copied` is set to the bytes those runs cover.
size_t RowCopies(std::span<const uint8_t> bytes, size_t width, size_t& copied) {
    copied = 0;
    const size_t rows = width > 0 ? bytes.size() / width : 0;
    auto same = [&](size_t a, size_t b) {
        return std::memcmp(&bytes[a * width], &bytes[b * width], width) == 0;
    };
    size_t copies = 0;
    size_t runs = 0;
    size_t r = 0;
    while (r < rows) {
        size_t k = 1;
        while (r + k < rows && k <= kMaxCopies && same(r, r + k)) ++k;
        if (copies == 0) copies = k;
        if (copies == 1) return 0;
        if (k != copies || r + k == rows) break;  // a run cut by the end of the bytes proves nothing
        ++runs;
        r += k;
    }
    if (copies < 2 || copies > kMaxCopies || runs < kCopyRuns) return 0;
    copied = r * width;
    return copies;
}

// Returns whether nearly all pairs of bytes (2x, 2x + 1) of `bytes` are equal: pixels drawn twice
// along the rows.
bool PixelsDoubled(std::span<const uint8_t> bytes) {
    size_t pairs = 0;
    size_t equal = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2, ++pairs) equal += bytes[i] == bytes[i + 1] ? 1 : 0;
    return pairs > 0 && double(equal) >= kDoubledPixels * double(pairs);
}

double Median6(std::array<double, 6> v, int n) {
    if (n == 6) {
        // All six (every lag but the first and last few): a sorting network of twelve compares,
        // without the branches an insertion sort mispredicts (this runs for most lags of every
        // guess).
        auto order = [&v](size_t a, size_t b) {
            const double lo = std::min(v[a], v[b]);
            v[b] = std::max(v[a], v[b]);
            v[a] = lo;
        };
        order(0, 5), order(1, 3), order(2, 4), order(1, 2), order(3, 4), order(0, 3);
        order(2, 5), order(0, 1), order(2, 3), order(4, 5), order(1, 2), order(3, 4);
        return (v[2] + v[3]) / 2;
    }
    // Insertion sort: n is at most 6.
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && v[size_t(j)] < v[size_t(j - 1)]; --j) std::swap(v[size_t(j)], v[size_t(j - 1)]);
    }
    return n % 2 == 1 ? v[size_t(n / 2)] : (v[size_t(n / 2 - 1)] + v[size_t(n / 2)]) / 2;
}

// Returns the level of `series` around lag L: the medians of the near lags on each side, the
// lower (for differences) or higher (for equality) of the two, so a steady rise or fall through
// L is no dip. Lags outside [1, last] are not used.
double Baseline(const std::vector<double>& series, int L, int last, bool lowerIsCloser) {
    std::array<double, 6> left{};
    std::array<double, 6> right{};
    int nl = 0;
    int nr = 0;
    for (int d = kSideNear; d <= kSideFar; ++d) {
        if (L - d >= 1) left[nl++] = series[L - d];
        if (L + d <= last) right[nr++] = series[L + d];
    }
    if (nl == 0 && nr == 0) return series[L];
    if (nl == 0) return Median6(right, nr);
    if (nr == 0) return Median6(left, nl);
    const double a = Median6(left, nl);
    const double b = Median6(right, nr);
    return lowerIsCloser ? std::min(a, b) : std::max(a, b);
}

// Returns one unit's evidence that rows W apart line up (kStartBar describes it); `a` holds the
// unit's `unit` pair-averaged bytes and W + kSideFar more.
double UnitDip(const uint8_t* a, size_t W, size_t unit, double inv) {
    std::array<double, 6> leftDiff{}, rightDiff{}, leftEqual{}, rightEqual{};
    int nl = 0;
    int nr = 0;
    for (int d = kSideNear; d <= kSideFar; ++d) {
        if (W > size_t(d)) {
            const DiffAndEqual left = SumAbsDiffAndCountEqual(a, a + W - size_t(d), unit);
            leftDiff[size_t(nl)] = double(left.diff) * inv;
            leftEqual[size_t(nl)] = double(left.equal) * inv;
            ++nl;
        }
        const DiffAndEqual right = SumAbsDiffAndCountEqual(a, a + W + size_t(d), unit);
        rightDiff[size_t(nr)] = double(right.diff) * inv;
        rightEqual[size_t(nr)] = double(right.equal) * inv;
        ++nr;
    }
    const DiffAndEqual at = SumAbsDiffAndCountEqual(a, a + W, unit);
    const double diff = double(at.diff) * inv;
    const double equal = double(at.equal) * inv;
    const double baseDiff = nl == 0 ? Median6(rightDiff, nr) : std::min(Median6(leftDiff, nl), Median6(rightDiff, nr));
    const double baseEqual =
        nl == 0 ? Median6(rightEqual, nr) : std::max(Median6(leftEqual, nl), Median6(rightEqual, nr));
    if (baseDiff < kFlatUnitDifference && diff < kFlatUnitDifference) {
        return kStartBar;
    }
    const double byDiff = (baseDiff - diff) / (baseDiff + kDifferenceFloor);
    const double byEqual = (equal - baseEqual) / (1 - baseEqual + kEqualityFloor);
    return std::clamp(std::max(byDiff, byEqual), -1.0, 1.0);
}

// Says how `width` relates to `best`: "2x 160", "1/3 of 480", or "".
std::string Relation(int32_t width, int32_t best) {
    if (best <= 0 || width == best) return "";
    if (width % best == 0) return std::to_string(width / best) + "x " + std::to_string(best);
    if (best % width == 0) return "1/" + std::to_string(best / width) + " of " + std::to_string(best);
    return "";
}

}  // namespace

WidthAnalyzer::Seam WidthAnalyzer::FindSeam(size_t W, size_t n) {
    Seam seam;
    const size_t rows = W > 0 ? n / W : 0;
    if (W < 3 || rows < kSeamRows) return seam;
    fold_.assign(W, 0);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = step_.data() + r * W;
        for (size_t p = 0; p < W; ++p) fold_[p] += row[p];
    }
    const FoldPeak fp = PeakOfFold(fold_, sortedFold_);
    const size_t peak = fp.peak;
    const double median = fp.median;
    const uint64_t other = fp.other;
    seam.peak = peak;
    seam.strength = double(fold_[peak]) / median;
    seam.found = seam.strength >= kSeamOverMedian && double(fold_[peak]) >= kSeamOverOthers * double(other);
    return seam;
}

WidthAnalyzer::StartFit WidthAnalyzer::FitFromStart(size_t W, size_t meanOver) {
    StartFit fit;
    const size_t n = startAverage_.size();
    const size_t unit = W * RowGroup(W);
    if (W == 0 || n < unit + W + kSideFar) return fit;
    const size_t units = (n - W - kSideFar) / unit;
    // Units are measured as the stretch reaches them, so a short picture costs only its rows.
    unitDip_.clear();
    const double inv = 1.0 / double(unit);
    auto dipOf = [&](size_t u) {
        while (unitDip_.size() <= u) unitDip_.push_back(UnitDip(startAverage_.data() + unitDip_.size() * unit, W, unit, inv));
        return unitDip_[u];
    };
    double sum = 0;
    double best = 0;
    size_t bestEnd = 0;
    for (size_t u = 0; u < units; ++u) {
        sum += dipOf(u) - kStartBar;
        if (sum > best) {
            best = sum;
            bestEnd = u + 1;
        }
        if (best - sum > kStartDrop) break;
    }
    if (best >= kStartMinEvidence) fit.lined = std::min(n + 1, bestEnd * unit + W);
    const size_t over = meanOver == 0 ? bestEnd : std::clamp<size_t>(meanOver / unit, 1, units);
    double total = 0;
    for (size_t u = 0; u < over; ++u) total += dipOf(u);
    fit.mean = over > 0 ? total / double(over) : 0;
    return fit;
}

bool WidthAnalyzer::WrapsAt(std::span<const uint8_t> region, size_t p, size_t W) {
    if (p == 0 || W < 2 * p || region.size() < p) return false;
    const size_t count = region.size() - p;
    const size_t rows = count / W;
    // Were p the width, the rows of W would drift by W mod p columns each over the p-picture's own
    // pattern of columns; only when they sweep it kWrapSweeps times does that pattern fold flat.
    // (A multiple of p folds that pattern onto each band of p columns alike.)
    const size_t drift = std::min(W % p, p - W % p);
    if (rows < kWrapRows || (drift > 0 && rows * drift < kWrapSweeps * p)) return false;
    fold_.assign(W, 0);
    const uint8_t* b = region.data();
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = b + r * W;
        for (size_t c = 0; c < W; ++c) fold_[c] += uint64_t(std::abs(int{row[c]} - int{row[c + p]}));
    }
    uint64_t total = 0;
    for (size_t c = 0; c < W; ++c) total += fold_[c];
    uint64_t window = 0;
    for (size_t c = 0; c < p; ++c) window += fold_[c];
    uint64_t band = window;
    for (size_t c = 0; c < W; ++c) {
        window += fold_[(c + p) % W] - fold_[c];
        band = std::max(band, window);
    }
    const double perBand = double(band) / double(p * rows);
    const double perRest = double(total - band) / double((W - p) * rows);
    // A tile repeated across the rows of a multiple is repeated exactly, or all but; rows of a
    // picture p wide, each drawn twice (pixels doubled down), differ from the next pair a little.
    if (W % p == 0 && perRest > kWrapFloor) return false;
    return perBand >= kWrapLead * perRest + kWrapFloor;
}

WidthGuess WidthAnalyzer::Guess(std::span<const uint8_t> region, uint64_t start,
                                const WidthOptions& options) {
    // Bytes that would lie past the last offset there can be are no part of any dump: without
    // them a proposed start (start + phase, inside the bytes) cannot wrap round.
    const uint64_t addressable = std::numeric_limits<uint64_t>::max() - start;
    if (region.size() > addressable) region = region.first(static_cast<size_t>(addressable));
    WidthGuess g;
    g.start = start;
    g.proposedStart = start;
    if (options.trimToPicture) {
        // Starts of the region, halving from the whole, each give a width; those whose rows line
        // up from the first byte over at least half of that start are the candidates, and the
        // one whose rows line up best over the bytes all of them cover wins (a multiple of the
        // true width lines up too, and may go on over something else of that width).
        struct Fit {
            int32_t width;
            size_t lined;
        };
        std::array<Fit, 16> fits{};
        size_t nFits = 0;
        // Every width a start found, with the longest start that found it (`lined` holds that
        // length here), for when no start's rows line up from the first byte.
        std::array<Fit, 16> found{};
        size_t nFound = 0;
        startAverage_.resize(region.size() > 0 ? region.size() - 1 : 0);
        if (!startAverage_.empty()) PairAverage(region.data(), startAverage_.data(), startAverage_.size());
        for (size_t length = std::min(region.size(), kFitLongest); length >= kMinAnalysed && nFits < fits.size();
             length /= 2) {
            GuessAll(region.first(length), start, options.minWidth, options.maxWidth, g, false, false);
            if (g.score() < kMinEvidence) continue;
            bool known = false;
            for (size_t i = 0; i < nFound; ++i) known = known || found[i].width == g.width();
            if (!known && nFound < found.size()) found[nFound++] = {g.width(), length};
            bool seen = false;
            for (size_t i = 0; i < nFits; ++i) seen = seen || fits[i].width == g.width();
            if (seen) continue;
            const size_t here = FitFromStart(size_t(g.width()), 0).lined;
            if (here * 2 < length) continue;
            fits[nFits++] = {g.width(), here};
        }
        if (nFits > 0) {
            size_t shared = fits[0].lined;
            for (size_t i = 1; i < nFits; ++i) shared = std::min(shared, fits[i].lined);
            int32_t widest = 0;
            for (size_t i = 0; i < nFits; ++i) widest = std::max(widest, fits[i].width);
            // A width found in a short start cannot speak against a wider one over less than the
            // rows the wider one needs to be measured at all.
            shared = std::min(region.size(), std::max(shared, MinWidthRegion(widest)));
            size_t best = 0;
            double bestEvidence = -1;
            for (size_t i = 0; i < nFits; ++i) {
                const double e = FitFromStart(size_t(fits[i].width), shared).mean;
                if (e > bestEvidence || (e == bestEvidence && fits[i].width < fits[best].width)) {
                    bestEvidence = e;
                    best = i;
                }
            }
            GuessAll(region.first(std::max(fits[best].lined, std::min(region.size(), kMinAnalysed))), start,
                     options.minWidth, options.maxWidth, g, true, options.rankAll);
            return g;
        }
        // No start lines up: the width guessed over the picture-like start of the region stands,
        // unless a width some start found lines up better over those same bytes (a texture that
        // runs on into other pictures can drown its own width in the longer guess). A width one
        // or two off is the same rows, and the guess over more bytes decides between them.
        const size_t extent = std::max(PictureLikeExtent(region), std::min(region.size(), kMinAnalysed));
        GuessAll(region.first(extent), start, options.minWidth, options.maxWidth, g, true, options.rankAll);
        if (g.score() >= kMinEvidence && nFound > 0) {
            const int32_t own = g.width();
            int32_t widest = own;
            for (size_t i = 0; i < nFound; ++i) widest = std::max(widest, found[i].width);
            const size_t over = std::min(region.size(), std::max(extent, MinWidthRegion(widest)));
            double bestEvidence = FitFromStart(size_t(own), over).mean;
            size_t best = nFound;
            for (size_t i = 0; i < nFound; ++i) {
                if (std::abs(found[i].width - own) <= 2) continue;
                // (A start too short to hold the rows of the width guessed over the picture-like
                // bytes could not have found that width, and has no say against it.)
                if (found[i].lined < MinWidthRegion(own)) continue;
                const double e = FitFromStart(size_t(found[i].width), over).mean;
                if (e > bestEvidence) {
                    bestEvidence = e;
                    best = i;
                }
            }
            if (best < nFound) {
                GuessAll(region.first(found[best].lined), start, options.minWidth, options.maxWidth, g, true,
                         options.rankAll);
            }
        }
    } else {
        GuessAll(region, start, options.minWidth, options.maxWidth, g, true, options.rankAll);
    }
    return g;
}

void WidthAnalyzer::GuessAll(std::span<const uint8_t> region, uint64_t start, int32_t minWidthAsked,
                             int32_t maxWidthAsked, WidthGuess& g, bool settleNear, bool rankAll) {
    g = WidthGuess{};
    g.start = start;
    g.proposedStart = start;
    const size_t extent = region.size();
    g.analysedBytes = extent;
    if (extent < 2) {
        g.reason = "too few bytes to compare rows";
        return;
    }
    const size_t n = extent - 1;  // the signals need b[i + 1]
    const int32_t minWidth = std::max<int32_t>(minWidthAsked, 1);
    const int32_t maxWidth =
        static_cast<int32_t>(std::min<size_t>(std::max<int32_t>(maxWidthAsked, 0), n / kMinRows));
    if (maxWidth < minWidth) {
        g.reason = "too few bytes for " + std::to_string(kMinRows) + " rows of " +
                   std::to_string(minWidth);
        return;
    }
    const int last = static_cast<int>(std::min<size_t>(size_t(maxWidth) + kSideFar + 1, n - 1));

    average_.resize(n);
    step_.resize(n);
    PairAverage(region.data(), average_.data(), n);
    NeighbourStep(region.data(), step_.data(), n);
    dipAverage_.assign(size_t(last) + 1, 0);
    dipStep_.assign(size_t(last) + 1, 0);
    equal_.assign(size_t(last) + 1, 0);
    // Long regions are compared in every other block of kSampleBlock bytes: the dips are means
    // over thousands of rows, and half of them tell the same. A block is compared at every lag
    // before the next is read, while its bytes and those up to the widest lag on are in the
    // nearest cache (lag by lag over the whole region, each pass read them from farther away).
    const bool sampled = n > kSampleAbove;
    const size_t block = sampled ? kSampleBlock : n;
    const size_t stride = sampled ? 2 * kSampleBlock : n;
    // averageSums_[L]: |a - b| and equal bytes of the pair averages at lag L; stepSums_[L]: |a - b|
    // of the steps.
    averageSums_.assign(size_t(last) + 1, DiffAndEqual{});
    stepSums_.assign(size_t(last) + 1, DiffAndEqual{});
    used_.assign(size_t(last) + 1, 0);
    const size_t lags = size_t(last);
    for (size_t at = 0; at + 1 < n; at += stride) {
        // Lag L compares min(block, n - L - at) bytes from at: the first `common` of them, which
        // every lag compares, go in one pass for all lags, and each lag's rest on its own.
        const size_t common = n - at > lags ? std::min(block, n - at - lags) : 0;
        if (common > 0) {
            AddLagSums(average_.data() + at, common, 1, lags, true, averageSums_.data() + 1);
            AddLagSums(step_.data() + at, common, 1, lags, false, stepSums_.data() + 1);
        }
        for (size_t L = 1; L <= lags && at < n - L; ++L) {
            const size_t len = std::min(block, n - L - at);
            if (len > common) {
                AddLagSums(average_.data() + at + common, len - common, L, 1, true, &averageSums_[L]);
                AddLagSums(step_.data() + at + common, len - common, L, 1, false, &stepSums_[L]);
            }
            used_[L] += len;
        }
    }
    for (int L = 1; L <= last; ++L) {
        const double inv = 1.0 / double(used_[size_t(L)]);
        dipAverage_[L] = double(averageSums_[size_t(L)].diff) * inv;
        dipStep_[L] = double(stepSums_[size_t(L)].diff) * inv;
        equal_[L] = double(averageSums_[size_t(L)].equal) * inv;
    }

    // The sums over L - 1, L, L + 1 (as means), kept in the same vectors: lag 1 and the last
    // have one neighbour only.
    auto blur = [last](std::vector<double>& v) {
        double previous = v[1];
        for (int L = 1; L <= last; ++L) {
            const double here = v[L];
            const double next = L < last ? v[L + 1] : here;
            v[L] = L == 1 ? (here + next) / 2 : (previous + here + next) / 3;
            previous = here;
        }
    };
    blur(dipAverage_);
    blur(dipStep_);
    blur(equal_);
    const int lastCentre = last - 1;
    score_.assign(size_t(maxWidth) + 1, 0);
    // A signal dips at L only where it lies beyond the median of each side (below it for the
    // differences, above it for equality): that is counted first, and the medians are taken only
    // then (most lags are no dip at all).
    auto beyondBothMedians = [&](const std::vector<double>& v, int L, bool lower) {
        int left = 0, leftBeyond = 0, right = 0, rightBeyond = 0;
        for (int d = kSideNear; d <= kSideFar; ++d) {
            if (L - d >= 1) {
                ++left;
                leftBeyond += (lower ? v[L] < v[L - d] : v[L] > v[L - d]) ? 1 : 0;
            }
            if (L + d <= lastCentre) {
                ++right;
                rightBeyond += (lower ? v[L] < v[L + d] : v[L] > v[L + d]) ? 1 : 0;
            }
        }
        return (left == 0 || 2 * leftBeyond > left) && (right == 0 || 2 * rightBeyond > right);
    };
    for (int L = std::max(minWidth, 1 + kSideNear); L <= maxWidth && L <= lastCentre; ++L) {
        double best = 0;
        if (beyondBothMedians(dipAverage_, L, true)) {
            const double ba = Baseline(dipAverage_, L, lastCentre, true);
            best = std::max(best, 1 - (dipAverage_[L] + kDifferenceFloor) / (ba + kDifferenceFloor));
        }
        if (beyondBothMedians(dipStep_, L, true)) {
            const double bs = Baseline(dipStep_, L, lastCentre, true);
            best = std::max(best, 1 - (dipStep_[L] + kDifferenceFloor) / (bs + kDifferenceFloor));
        }
        if (beyondBothMedians(equal_, L, false)) {
            const double be = Baseline(equal_, L, lastCentre, false);
            best = std::max(best, (equal_[L] - be) / (1 - be + kEqualityFloor));
        }
        score_[L] = std::clamp(best, 0.0, 1.0);
    }

    // The winner, then a divisor that explains it as well.
    int best = minWidth;
    for (int L = minWidth; L <= maxWidth; ++L) {
        if (score_[L] > score_[best]) best = L;
    }
    const int top = best;
    if (score_[top] >= kMinEvidence) {
        for (int k = 2; top / k >= minWidth; ++k) {
            if (top % k != 0) continue;
            const int d = top / k;
            bool explains = score_[d] >= kDivisorShare * score_[top];
            for (int j = 2; explains && j < k; ++j) {
                explains = score_[j * d] >= kBetweenShare * score_[top];
            }
            // Unless the divisor is a period along the winner's rows (a tile repeated across them).
            if (explains && !WrapsAt(region, size_t(d), size_t(top))) best = d;
        }
    }

    // A winner may be a period along the rows of a wider picture (tiles or frames side by side):
    // its rows then match but where the picture's rows wrap.
    if (score_[best] >= kMinEvidence) {
        std::array<int, kWrapCandidates> wider{};
        size_t nWider = 0;
        for (int L = best + 1; L <= maxWidth; ++L) {
            if (L % best == 0 || score_[L] < kWrapShare * score_[best]) continue;
            if (nWider < wider.size()) {
                wider[nWider++] = L;
            } else if (score_[L] > score_[wider.back()]) {
                wider.back() = L;
            } else {
                continue;
            }
            for (size_t at = nWider - 1; at > 0 && score_[wider[at]] > score_[wider[at - 1]]; --at) {
                std::swap(wider[at], wider[at - 1]);
            }
        }
        bool wraps = false;
        for (size_t i = 0; i < nWider && !wraps; ++i) {
            wraps = WrapsAt(region, size_t(best), size_t(wider[i]));
            if (wraps) best = wider[i];
        }
        // A tile repeated k times across each row of a picture whose rows are unlike each other
        // gives its multiples no score of their own: such multiples are tried as they are (one
        // that scores well is rows of the winner drawn twice, and stays the winner's).
        const int base = best;
        for (int k = 2; !wraps && k <= kWrapMultiples && k * base <= maxWidth; ++k) {
            if (score_[k * base] >= kWrapShare * score_[base]) continue;
            wraps = WrapsAt(region, size_t(base), size_t(k * base));
            if (wraps) best = k * base;
        }
    }

    // Rows in runs of exact copies: a tile repeated along the rows of a wider picture. The tile
    // may itself be a few periods of a finer pattern that wins (a 64-wide flat drawn as two copies
    // of a 32-wide tile, each of which repeats nearly every 16 bytes), so the winner's small
    // multiples are tried as the tile too.
    if (score_[best] >= kMinEvidence) {
        const int base = best;
        for (int m = 1; m <= kCopyTileMultiples && best == base && m * base <= maxWidth; ++m) {
            size_t copied = 0;
            const size_t k = RowCopies(region.first(n), size_t(m * base), copied);
            const int wider = int(k) * m * base;
            if (k >= 2 && wider <= maxWidth && score_[wider] >= kMinEvidence &&
                !PixelsDoubled(region.first(copied))) {
                best = wider;
            }
        }
    }

    // A width one or two off scores nearly as well where the picture's texture runs diagonally;
    // the true width is the one whose rows end at a seam, when one of them shows one.
    if (score_[best] >= kMinEvidence) {
        const Seam atBest = FindSeam(size_t(best), n);
        double strongest = std::max(atBest.strength, 1.0) * kSeamLead;
        const int centre = best;
        for (int L = std::max(minWidth, centre - 2); L <= std::min(maxWidth, centre + 2); ++L) {
            if (L == centre || score_[L] < kNeighbourShare * score_[centre]) continue;
            const Seam at = FindSeam(size_t(L), n);
            if (at.found && at.strength >= strongest) {
                strongest = at.strength;
                best = L;
            }
        }
    }

    if (settleNear && score_[best] >= kMinEvidence && best >= kTwoRowsFrom) {
        const int settled = NearestByTwoRows(best, minWidth, maxWidth, n);
        g.byTwoRows = settled != best;
        best = settled;
    }

    g.ranked.reserve(size_t(maxWidth - minWidth + 1));
    g.ranked.push_back({best, score_[best]});
    for (int L = minWidth; L <= maxWidth; ++L) {
        if (L != best) g.ranked.push_back({L, score_[L]});
    }
    if (rankAll) {
        std::stable_sort(g.ranked.begin() + 1, g.ranked.end(),
                         [](const WidthCandidate& a, const WidthCandidate& b) { return a.score > b.score; });
    }

    // The seam between rows: the step at the end of each row, folded over the rows.
    const Seam seam = FindSeam(size_t(best), n);
    if (score_[best] >= kMinEvidence && seam.found) {
        g.seamFound = true;
        g.phase = static_cast<int32_t>((seam.peak + 1) % size_t(best));
        g.proposedStart = start + uint64_t(g.phase);
    }
    if (rankAll) g.reason = WidthCandidateReason(g, 0);
}

int WidthAnalyzer::NearestByTwoRows(int best, int minWidth, int maxWidth, size_t n) const {
    const int lo = best - kTwoRowsReach - 2;
    const int hi = best + kTwoRowsReach + 2;
    // Every lag compared needs a row's bytes at least.
    if (lo < 1 || n < 2 * size_t(hi) + size_t(best)) return best;
    std::array<double, 2 * (kTwoRowsReach + 2) + 1> apart{};
    for (int L = lo; L <= hi; ++L) {
        const size_t len = n - 2 * size_t(L);
        const DiffAndEqual d = SumAbsDiffAndCountEqual(average_.data(), average_.data() + 2 * L, len);
        apart[size_t(L - lo)] = double(d.diff) / double(len) + kDifferenceFloor;
    }
    auto at = [&](int L) { return apart[size_t(L - lo)]; };
    int least = best;
    for (int L = std::max(minWidth, best - kTwoRowsReach); L <= std::min(maxWidth, best + kTwoRowsReach); ++L) {
        if (at(L) < at(least) || (at(L) == at(least) && L < least)) least = L;
    }
    const bool clear = least != best && at(least - 1) > at(least) && at(least + 1) > at(least) &&
                       std::min(at(least - 2), at(least + 2)) > (1 + kTwoRowsSides) * at(least);
    return clear ? least : best;
}

std::string WidthCandidateReason(const WidthGuess& g, size_t rank) {
    if (g.ranked.empty()) return g.reason;
    if (rank >= g.ranked.size()) return "";
    const WidthCandidate& c = g.ranked[rank];
    const int32_t best = g.ranked.front().width;
    if (rank > 0) {
        const std::string rel = Relation(c.width, best);
        return "rows " + std::to_string(c.width) + " bytes apart match with score " + Fixed(c.score) +
               (rel.empty() ? "" : " (" + rel + ")");
    }
    if (c.score < kMinEvidence) {
        return "no width stands out (best " + std::to_string(c.width) + " at " + Fixed(c.score) +
               "): not a picture, or too little of one";
    }
    std::string s = "rows repeat every " + std::to_string(c.width) + " bytes (score " +
                    Fixed(c.score) + ")";
    // The strongest multiple and the runner-up, as the user weighs them.
    for (size_t i = 1; i < g.ranked.size() && i < 64; ++i) {
        const WidthCandidate& m = g.ranked[i];
        if (m.width % best == 0) {
            s += "; " + std::to_string(m.width / best) + "x scores " + Fixed(m.score);
            if (m.score > c.score) s += " but is a multiple";
            break;
        }
    }
    for (size_t i = 1; i < g.ranked.size(); ++i) {
        const WidthCandidate& m = g.ranked[i];
        if (m.width % best != 0) {
            s += "; next " + std::to_string(m.width) + " at " + Fixed(m.score);
            // Only a period along the winner's rows (at most half of it) outscores it and loses,
            // or a width next to it that rows two apart speak against.
            if (m.score > c.score && 2 * m.width <= best) s += " but repeats along the rows";
            if (m.score > c.score && g.byTwoRows && std::abs(m.width - best) <= kTwoRowsReach) {
                s += " but rows two apart match less";
            }
            break;
        }
    }
    if (g.seamFound && g.phase != 0) {
        s += "; rows start " + std::to_string(g.phase) + " bytes in";
    }
    return s;
}

}  // namespace memsift
