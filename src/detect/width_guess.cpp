#include "detect/width_guess.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "detect/byte_kernels.h"
#include "detect/cell_class.h"

namespace memsift {

namespace {

// The nearby lags a dip is measured against: L - 6 .. L - 2 and L + 2 .. L + 6. The lags right
// next to L are left out: at L +- 1 rows meet diagonally, which is nearly as close as vertically.
constexpr int kSideNear = 2;
constexpr int kSideFar = 6;
// A region shorter than this is not trimmed further: a picture of a few rows is all there is.
constexpr size_t kMinAnalysed = 512;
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

double Median5(std::array<double, 5> v, int n) {
    // Insertion sort: n is at most 5.
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && v[size_t(j)] < v[size_t(j - 1)]; --j) std::swap(v[size_t(j)], v[size_t(j - 1)]);
    }
    return n % 2 == 1 ? v[size_t(n / 2)] : (v[size_t(n / 2 - 1)] + v[size_t(n / 2)]) / 2;
}

// Returns the level of `series` around lag L: the medians of the near lags on each side, the
// lower (for differences) or higher (for equality) of the two, so a steady rise or fall through
// L is no dip. Lags outside [1, last] are not used.
double Baseline(const std::vector<double>& series, int L, int last, bool lowerIsCloser) {
    std::array<double, 5> left{};
    std::array<double, 5> right{};
    int nl = 0;
    int nr = 0;
    for (int d = kSideNear; d <= kSideFar; ++d) {
        if (L - d >= 1) left[nl++] = series[L - d];
        if (L + d <= last) right[nr++] = series[L + d];
    }
    if (nl == 0 && nr == 0) return series[L];
    if (nl == 0) return Median5(right, nr);
    if (nr == 0) return Median5(left, nl);
    const double a = Median5(left, nl);
    const double b = Median5(right, nr);
    return lowerIsCloser ? std::min(a, b) : std::max(a, b);
}

std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Says how `width` relates to `best`: "2x 160", "1/3 of 480", or "".
std::string Relation(int32_t width, int32_t best) {
    if (best <= 0 || width == best) return "";
    if (width % best == 0) return std::to_string(width / best) + "x " + std::to_string(best);
    if (best % width == 0) return "1/" + std::to_string(best / width) + " of " + std::to_string(best);
    return "";
}

}  // namespace

WidthGuess WidthAnalyzer::Guess(std::span<const uint8_t> region, uint64_t start,
                                const WidthOptions& options) {
    WidthGuess g;
    g.start = start;
    g.proposedStart = start;
    size_t extent = region.size();
    if (options.trimToPicture) {
        extent = std::max(PictureLikeExtent(region), std::min(region.size(), kMinAnalysed));
    }
    g.analysedBytes = extent;
    if (extent < 2) {
        g.reason = "too few bytes to compare rows";
        return g;
    }
    const size_t n = extent - 1;  // the signals need b[i + 1]
    const int32_t minWidth = std::max<int32_t>(options.minWidth, 1);
    const int32_t maxWidth =
        static_cast<int32_t>(std::min<size_t>(std::max<int32_t>(options.maxWidth, 0), n / kMinRows));
    if (maxWidth < minWidth) {
        g.reason = "too few bytes for " + std::to_string(kMinRows) + " rows of " +
                   std::to_string(minWidth);
        return g;
    }
    const int last = static_cast<int>(std::min<size_t>(size_t(maxWidth) + kSideFar, n - 1));

    average_.resize(n);
    step_.resize(n);
    PairAverage(region.data(), average_.data(), n);
    NeighbourStep(region.data(), step_.data(), n);
    dipAverage_.assign(size_t(last) + 1, 0);
    dipStep_.assign(size_t(last) + 1, 0);
    equal_.assign(size_t(last) + 1, 0);
    for (int L = 1; L <= last; ++L) {
        const size_t count = n - size_t(L);
        const double inv = 1.0 / double(count);
        dipAverage_[L] = double(SumAbsDiff(average_.data(), average_.data() + L, count)) * inv;
        dipStep_[L] = double(SumAbsDiff(step_.data(), step_.data() + L, count)) * inv;
        equal_[L] = double(CountEqual(average_.data(), average_.data() + L, count)) * inv;
    }

    score_.assign(size_t(maxWidth) + 1, 0);
    for (int L = std::max(minWidth, 1 + kSideNear); L <= maxWidth; ++L) {
        const double ba = Baseline(dipAverage_, L, last, true);
        const double bs = Baseline(dipStep_, L, last, true);
        const double be = Baseline(equal_, L, last, false);
        const double sa = 1 - (dipAverage_[L] + kDifferenceFloor) / (ba + kDifferenceFloor);
        const double ss = 1 - (dipStep_[L] + kDifferenceFloor) / (bs + kDifferenceFloor);
        const double se = (equal_[L] - be) / (1 - be + kEqualityFloor);
        score_[L] = std::clamp(std::max({sa, ss, se}), 0.0, 1.0);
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
            if (explains) best = d;
        }
    }

    g.ranked.reserve(size_t(maxWidth - minWidth + 1));
    g.ranked.push_back({best, score_[best]});
    for (int L = minWidth; L <= maxWidth; ++L) {
        if (L != best) g.ranked.push_back({L, score_[L]});
    }
    std::stable_sort(g.ranked.begin() + 1, g.ranked.end(),
                     [](const WidthCandidate& a, const WidthCandidate& b) { return a.score > b.score; });

    // The seam: the step at the end of each row, folded over the rows.
    const size_t W = size_t(best);
    const size_t rows = n / W;
    if (score_[best] >= kMinEvidence && rows >= kSeamRows) {
        fold_.assign(W, 0);
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* row = step_.data() + r * W;
            for (size_t p = 0; p < W; ++p) fold_[p] += row[p];
        }
        size_t peak = 0;
        for (size_t p = 1; p < W; ++p) {
            if (fold_[p] > fold_[peak]) peak = p;
        }
        sortedFold_.assign(fold_.begin(), fold_.end());
        std::nth_element(sortedFold_.begin(), sortedFold_.begin() + W / 2, sortedFold_.end());
        const double median = double(sortedFold_[W / 2]);
        uint64_t other = 0;
        for (size_t p = 0; p < W; ++p) {
            const size_t dist = std::min((p + W - peak) % W, (peak + W - p) % W);
            if (dist > 1) other = std::max(other, fold_[p]);
        }
        if (W >= 3 && double(fold_[peak]) >= kSeamOverMedian * std::max(median, 1.0) &&
            double(fold_[peak]) >= kSeamOverOthers * double(other)) {
            g.seamFound = true;
            g.phase = static_cast<int32_t>((peak + 1) % W);
            g.proposedStart = start + uint64_t(g.phase);
        }
    }
    g.reason = WidthCandidateReason(g, 0);
    return g;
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
            break;
        }
    }
    if (g.seamFound && g.phase != 0) {
        s += "; rows start " + std::to_string(g.phase) + " bytes in";
    }
    return s;
}

}  // namespace memsift
