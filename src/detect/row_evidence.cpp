#include "detect/row_evidence.h"

#include <algorithm>
#include <cstdlib>

namespace memsift {

namespace {

// Rows that line up from the start of a region may start this many units after its still margin.
constexpr size_t kStartSlack = 2;
// A unit repeats the row below when all its bytes match and this share are equal.
constexpr double kRepeatSame = 0.9;
// A unit is still when this share of its bytes match the byte below.
constexpr double kStillMatch = 0.9;

}  // namespace

RowPair CompareRows(const uint8_t* a, size_t W, size_t n) {
    uint32_t below = 0;
    uint32_t moved = 0;
    uint32_t same = 0;
    uint32_t sameMoved = 0;
    uint32_t flatCount = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int{a[i]} - int{a[i + W]});
        const int m = std::abs(int{a[i]} - int{a[i + W + kShift]});
        below += d <= kMatchTolerance ? 1u : 0u;
        moved += m <= kMatchTolerance ? 1u : 0u;
        same += d == 0 ? 1u : 0u;
        sameMoved += m == 0 ? 1u : 0u;
        flatCount += a[i] == a[0] ? 1u : 0u;
    }
    uint32_t steady = 0;
    for (size_t i = 0; i + 1 < n; ++i) steady += a[i + 1] == a[i] ? 1u : 0u;
    RowPair r;
    const double dn = double(n);
    r.flat = flatCount == n && same == n;
    r.still = double(below) >= kStillMatch * dn;
    r.match = double(below) / dn;
    // A repeat: the row below is the same row, but for a few bytes a step off (a table computed
    // in floating point and rounded).
    r.repeat = !r.flat && below == n && double(same) >= kRepeatSame * dn;
    if (r.flat) {
        r.evidence = kFlatShare * kRowBar;
        return r;
    }
    r.evidence = std::max(double(below) - double(moved), double(same) - double(sameMoved)) / dn;
    if (double(steady) >= kGradientMatch * (dn - 1) && double(below) >= kGradientMatch * dn) {
        r.evidence = std::max(r.evidence, 2 * kRowBar);
    }
    return r;
}

void FindRowStretches(const RowPair* pairs, size_t units, std::vector<RowStretch>& out) {
    size_t u = 0;
    while (u < units) {
        double sum = 0;
        double best = 0;
        const size_t start = u;
        size_t bestEnd = u;
        for (; u < units; ++u) {
            sum += pairs[u].evidence - kRowBar;
            if (sum > best) {
                best = sum;
                bestEnd = u + 1;
            }
            if (sum <= 0 || best - sum > kDropEvidence) break;
        }
        if (best >= kMinStretchEvidence) out.push_back({start, bestEnd});
        // A stretch restarts after its best; a sum that fell to nothing restarts after the fall.
        u = sum <= 0 ? std::max(u + 1, bestEnd) : std::max(bestEnd, start + 1);
    }
}

size_t LinedUpFromStart(std::span<const uint8_t> bytes, size_t W, std::vector<RowPair>& pairs) {
    if (W == 0) return 0;
    const size_t unit = W * RowGroup(W);
    if (bytes.size() < unit + W + kShift) return 0;
    const size_t units = (bytes.size() - W - kShift) / unit;
    pairs.resize(units);
    for (size_t u = 0; u < units; ++u) pairs[u] = CompareRows(bytes.data() + u * unit, W, unit);
    std::vector<RowStretch> stretches;
    FindRowStretches(pairs.data(), units, stretches);
    size_t margin = 0;
    while (margin < units && pairs[margin].still) ++margin;
    if (stretches.empty() || stretches.front().first > margin + kStartSlack) return 0;
    return std::min(bytes.size(), stretches.front().end * unit + W);
}

double MeanEvidence(std::span<const uint8_t> bytes, size_t W, size_t length, std::vector<RowPair>& pairs) {
    if (W == 0) return 0;
    const size_t unit = W * RowGroup(W);
    if (bytes.size() < unit + W + kShift) return 0;
    const size_t units = std::max<size_t>(1, std::min(length / unit, (bytes.size() - W - kShift) / unit));
    pairs.resize(units);
    double sum = 0;
    for (size_t u = 0; u < units; ++u) sum += CompareRows(bytes.data() + u * unit, W, unit).evidence;
    return sum / double(units);
}

FoldPeak PeakOfFold(const std::vector<uint64_t>& fold, std::vector<uint64_t>& sorted) {
    FoldPeak out;
    const size_t W = fold.size();
    if (W == 0) return out;
    for (size_t p = 1; p < W; ++p) {
        if (fold[p] > fold[out.peak]) out.peak = p;
    }
    sorted.assign(fold.begin(), fold.end());
    std::nth_element(sorted.begin(), sorted.begin() + long(W / 2), sorted.end());
    out.median = std::max(double(sorted[W / 2]), 1.0);
    for (size_t p = 0; p < W; ++p) {
        const size_t dist = std::min((p + W - out.peak) % W, (out.peak + W - p) % W);
        if (dist > 1) out.other = std::max(out.other, fold[p]);
    }
    return out;
}

}  // namespace memsift
