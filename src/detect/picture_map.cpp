#include "detect/picture_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "base/number.h"
#include "detect/palette_fit.h"
#include "detect/row_evidence.h"
#include "detect/width_guess.h"

namespace memsift {

namespace {

// Pictures the map reports are at least this wide, this tall and this large: narrower "pictures"
// are columns of numbers (arrays of 16- and 32-bit values line up at widths 2, 4 and 8).
constexpr int32_t kMinMapWidth = 8;
constexpr int32_t kMinRows = 4;
constexpr uint64_t kMinPictureBytes = 384;
// The width is guessed from at most this many bytes at a time.
constexpr size_t kGuessWindow = 64 * 1024;
// A run is read and cut in pieces of at most this many bytes (a picture crossing a piece's end is
// cut there).
constexpr size_t kRunPiece = 16 << 20;
// A guess below this score finds no rows that line up (random bytes score about 0.01).
constexpr double kMinPictureScore = 0.05;
// A stretch of rows found at a width stands when a guess over its own bytes gives that width at
// least this share of the best width's score.
constexpr double kConfirmShare = 0.8;
// A range where nothing lines up is searched again in halves down to this size.
constexpr size_t kSmallestSearch = 2048;
// Searching what is left over goes at most this deep.
constexpr int kMaxDepth = 64;
// A run of picture-like cells ends at two text, code or noise cells in a row (as for the width
// guess), or at more fill cells in a row than this (16 KiB: a gap between pictures, not a flat
// area inside one).
constexpr int kMaxFillCells = 64;
// Stretches at most this many units apart are one picture when the units between match the rows
// below in at least this share of bytes on average and have the make of a picture.
constexpr size_t kBridgeUnits = 32;
constexpr double kBridgeMatch = 0.4;
// The change of bytes at a picture's first byte is clear when, over the row before it, this share
// of a row more bytes fail to match the byte below than match it; a blurred change is placed by
// the seam between rows instead.
constexpr double kClearEdge = 0.3;
// A picture keeps at most this many flat units (blank margin) at each end, or one for every
// kMarginShare units of its rows that are not flat, whichever is more.
constexpr size_t kFlatEdgeUnits = 2;
constexpr size_t kMarginShare = 2;
// Inside a stretch, two pictures of one width stored back to back meet where the bytes of a pair of
// rows match the row below no more than kSplitShare as often as the kSplitContext pairs on each
// side do on average, which match it at least kSplitAround of the time: the row below is
// unrelated there.
constexpr int kSplitContext = 4;
constexpr double kSplitAround = 0.5;
constexpr double kSplitShare = 0.2;
// At each end of a picture the first (last) byte is looked for within this many rows beyond the
// rows that line up.
constexpr int32_t kEdgeRows = 1;
// Rows that repeat the row above exactly (and are not flat) make a table, not a picture, when
// this share of the rows do.
constexpr double kMaxRepeatedRows = 0.6;
// What arrays of numbers and records have and pictures have not (bounds that 98 % of the pictures
// of the evaluation corpus keep within): bytes in even and odd columns differing on average by
// more than this share of the bytes' spread (16- and 32-bit numbers, structures); bytes matching
// the byte below more often than the byte beside by more than this share (columns of a table);
// fewer neighbours along a row equal than this share (pictures have flat runs, sound and numbers
// rarely); more steps of exactly +1 along a row than this share (identity and shade tables).
constexpr double kMaxColumnParity = 0.22;
constexpr double kMaxDownOverAcross = 0.12;
constexpr double kMinFlatSteps = 0.16;
constexpr double kMaxUnitSteps = 0.25;
// Unsigned 8-bit sound waves about the silent level 128 in slopes: when at least kSoundLevelShare
// of the bytes lie within kSoundBand of 128 and more than kMaxSlopeSteps of the changes along a
// row carry on the change before (same direction, both small), the rows are sound. Pictures in
// that band of indices change in steps between flat runs or dither back and forth; fewer than
// 0.2 % of the pictures of the evaluation corpus pass both bounds, half of its sound does.
constexpr int kSoundBand = 32;
constexpr double kSoundLevelShare = 0.5;
constexpr double kMaxSlopeSteps = 0.4;
constexpr int kSlopeStep = 8;
// Fields of 16-, 32- and 64-bit numbers (structures, pointers, code) hold different bytes at
// different places in their words: the high bytes of pointers and counts are zeros or a few
// values, the low bytes anything. A picture's bytes are the same whatever their address. When
// the place of a byte in its 8-byte word (by its address) explains more than this share of what
// the bytes hold (mutual information over entropy, at least kWordFloorBits of it), the rows are
// words. Pictures of the evaluation corpus stay below 0.1 in 98 % of cases; arrays of structures
// in process memory are mostly above 0.15.
constexpr double kMaxWordPhaseShare = 0.15;
constexpr double kWordFloorBits = 0.5;

// Tables indexed by colour (shades of each colour for light levels, the mix of two colours for
// translucency) are rows of 256 bytes that map a colour to itself somewhere: in the column of that
// colour in the brightest shades, on the diagonal (row r, column r) of a mixing table. Bytes taken
// as rows of 256 (whatever width their rows were found to line up at: the diagonal lines up at 257)
// where more than kMaxOwnColumnShare of the bytes hold their column's index (allowing for a shift
// of the columns when the rows start a few bytes off), or where the bytes holding it lie on one
// diagonal in more than kMaxDiagonalRows of at least kMinDiagonalRows rows, are such a table. The
// bytes of a picture hold the index of their place in such rows about once a row, at random.
constexpr size_t kTableWidth = 256;
constexpr double kMaxOwnColumnShare = 0.04;
constexpr double kMaxDiagonalRows = 0.5;
constexpr size_t kMinDiagonalRows = 6;

bool LooksLikeColourTable(const uint8_t* a, size_t n) {
    const size_t h = n / kTableWidth;
    if (h == 0) return false;
    std::array<uint32_t, 256> shifts{};
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = a + y * kTableWidth;
        for (size_t x = 0; x < kTableWidth; ++x) ++shifts[uint8_t(row[x] - x)];
    }
    const size_t shift = size_t(std::max_element(shifts.begin(), shifts.end()) - shifts.begin());
    if (double(shifts[shift]) > kMaxOwnColumnShare * double(h * kTableWidth)) return true;
    if (h < kMinDiagonalRows) return false;
    std::array<uint32_t, 256> diagonals{};
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = a + y * kTableWidth;
        for (size_t x = 0; x < kTableWidth; ++x) {
            if (uint8_t(row[x] - x) == shift) ++diagonals[uint8_t(x - y)];
        }
    }
    return double(*std::max_element(diagonals.begin(), diagonals.end())) > kMaxDiagonalRows * double(h);
}

// Says whether rows of bytes have the make of a picture rather than of an array of numbers, a
// table of records, a lookup table or sound (see kMaxColumnParity and the bounds after it).
bool LooksLikePicture(const uint8_t* a, size_t w, size_t h) {
    if (w < 2 || h < 2) return false;
    uint64_t even = 0;
    uint64_t odd = 0;
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    uint64_t down = 0;
    uint64_t across = 0;
    uint64_t flat = 0;
    uint64_t unit = 0;
    uint64_t level = 0;   // bytes within kSoundBand of 128
    uint64_t slopes = 0;  // changes that carry on the change before (kMaxSlopeSteps)
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = a + y * w;
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = row[x];
            ((x & 1) == 0 ? even : odd) += v;
            sum += v;
            sumSq += uint64_t(v) * v;
            level += std::abs(int(v) - 128) <= kSoundBand ? 1 : 0;
            if (x + 1 < w) {
                const int step = int{row[x + 1]} - int(v);
                across += std::abs(step) <= kMatchTolerance ? 1 : 0;
                flat += step == 0 ? 1 : 0;
                unit += step == 1 ? 1 : 0;
                if (x > 0 && step != 0 && std::abs(step) <= kSlopeStep) {
                    const int before = int(v) - int{row[x - 1]};
                    slopes += (before > 0) == (step > 0) && before != 0 && std::abs(before) <= kSlopeStep ? 1 : 0;
                }
            }
            if (y + 1 < h) down += std::abs(int{row[x + w]} - int(v)) <= kMatchTolerance ? 1 : 0;
        }
    }
    const double n = double(w * h);
    const double mean = double(sum) / n;
    const double spread = std::sqrt(std::max(0.0, double(sumSq) / n - mean * mean));
    const double evenColumns = double((w + 1) / 2 * h);
    const double oddColumns = double(w / 2 * h);
    const double parity = std::fabs(double(even) / evenColumns - double(odd) / oddColumns) / (spread + 1e-9);
    const double steps = double((w - 1) * h);
    const double downShare = double(down) / double(w * (h - 1));
    const double acrossShare = double(across) / steps;
    const uint64_t changes = (w - 1) * h - flat;
    const bool sound = double(level) >= kSoundLevelShare * n && changes > 0 &&
                       double(slopes) > kMaxSlopeSteps * double(changes);
    return parity <= kMaxColumnParity && downShare - acrossShare <= kMaxDownOverAcross &&
           double(flat) / steps >= kMinFlatSteps && double(unit) / steps <= kMaxUnitSteps && !sound &&
           !LooksLikeColourTable(a, w * h);
}

// Entropy in bits of a histogram of `total` bytes, with the Miller-Madow correction: counted
// over a few hundred bytes, a plain entropy is too low by about (values seen - 1) / (2 n ln 2),
// and would make the few bytes of each word place look more alike than they are.
double CorrectedEntropy(const std::array<uint32_t, 256>& counts, uint64_t total) {
    if (total == 0) return 0;
    double h = 0;
    int seen = 0;
    for (const uint32_t c : counts) {
        if (c == 0) continue;
        ++seen;
        const double p = double(c) / double(total);
        h -= p * Log2(p);
    }
    constexpr double kLn2 = 0.69314718055994530942;
    return h + double(seen - 1) / (2.0 * double(total) * kLn2);
}

// The share of what bytes hold that the place of each in its 8-byte word (by its address in the
// dump, `offset` being the address of a[0]) explains (see kMaxWordPhaseShare).
double WordPhaseShare(const uint8_t* a, size_t n, uint64_t offset) {
    std::array<std::array<uint32_t, 256>, 8> byPhase{};
    for (size_t i = 0; i < n; ++i) ++byPhase[(offset + i) & 7][a[i]];
    std::array<uint32_t, 256> all{};
    double within = 0;
    for (const auto& counts : byPhase) {
        uint64_t total = 0;
        for (size_t v = 0; v < 256; ++v) {
            all[v] += counts[v];
            total += counts[v];
        }
        within += double(total) / double(n) * CorrectedEntropy(counts, total);
    }
    const double entropy = CorrectedEntropy(all, n);
    return (entropy - within) / std::max(entropy, kWordFloorBits);
}

// Cuts the pictures out of runs of picture-like cells.
class RunAnalyzer {
public:
    RunAnalyzer(const ByteSource& source, std::vector<PictureRegion>& out, MapSink* sink)
        : source_(source), out_(out), sink_(sink) {}

    void Analyse(uint64_t begin, uint64_t end);
    bool failed() const { return failed_; }

private:
    // Finds the pictures in [b, e) (positions in buf_), at whatever widths they have.
    void AnalyseRange(size_t b, size_t e, int depth);
    // Finds the pictures of width W whose rows start at `rows` (+ k W) in [b, e); marks what they
    // cover in `covered` (pairs of positions). Returns how many were found.
    struct Stretch {
        size_t coreStart;
        size_t coreEnd;
        size_t repeated;
        size_t counted;
    };
    void FindAtWidth(size_t e, size_t W, size_t rows, std::vector<Stretch>& stretches);
    // Emits the picture of width W whose lined-up rows are [coreStart, coreEnd), after finding
    // its exact first and last bytes; returns its extent.
    std::pair<size_t, size_t> Emit(size_t coreStart, size_t coreEnd, size_t W, size_t b, size_t e,
                                   size_t rows, bool seam, double score, size_t repeated, size_t counted);

    const ByteSource& source_;
    std::vector<PictureRegion>& out_;
    MapSink* sink_;
    WidthAnalyzer widths_;
    std::vector<uint8_t> buf_;
    uint64_t bufOffset_ = 0;
    std::vector<RowPair> pairs_;
    std::vector<int64_t> startGains_;  // Emit's edge gains, kept to reuse their memory
    std::vector<int64_t> endGains_;
    bool failed_ = false;
};

std::pair<size_t, size_t> RunAnalyzer::Emit(size_t coreStart, size_t coreEnd, size_t W, size_t b,
                                            size_t e, size_t rows, bool seam, double score,
                                            size_t repeated, size_t counted) {
    const size_t w = W;
    auto matches = [&](size_t i, size_t j) {
        return std::abs(int{buf_[i]} - int{buf_[j]}) <= kMatchTolerance;
    };
    // The first byte: where bytes stop failing to match the byte below and start matching it.
    const size_t startFrom = std::max(b, coreStart >= kEdgeRows * w ? coreStart - kEdgeRows * w : 0);
    // gain(S): bytes before S that fail to match the byte below, less those that match; the
    // first byte is the S where it is highest (the earliest of equals).
    size_t start = startFrom;
    int64_t best = 0;
    // startGains[k]: gain(startFrom + k), kept to weigh other first bytes against the last byte.
    std::vector<int64_t>& startGains = startGains_;
    startGains.assign(1, 0);
    {
        int64_t gain = 0;
        // Rows are compared in units of several rows for narrow pictures: the first byte may lie
        // anywhere in the first unit.
        const size_t unit = w * RowGroup(w);
        for (size_t i = startFrom; i < coreStart + unit && i + w < buf_.size(); ++i) {
            gain += matches(i, i + w) ? -1 : 1;
            startGains.push_back(gain);
            if (gain > best) {
                best = gain;
                start = i + 1;
            }
        }
    }
    if (seam && double(best) < kClearEdge * double(w)) {
        // A blurred change (a flat first row after zeros): the seam between rows says which byte
        // of the row the picture starts at.
        const size_t off = (start + w - rows % w) % w;
        if (off != 0) start = off <= w / 2 && start >= off ? start - off : start + (w - off);
    }
    // The last byte: where bytes stop matching the byte above.
    size_t end = coreEnd;
    {
        const size_t unit = w * RowGroup(w);
        const size_t from = std::max(start + w, coreEnd >= unit ? coreEnd - unit : 0);
        const size_t to = std::min(e, coreEnd + kEdgeRows * w);
        int64_t gain = 0;
        int64_t best = 0;
        end = from;
        std::vector<int64_t>& endGains = endGains_;  // endGains[k]: gain(from + k)
        endGains.assign(1, 0);
        for (size_t i = from; i < to; ++i) {
            gain += matches(i, i - w) ? 1 : -1;
            endGains.push_back(gain);
            if (gain > best) {
                best = gain;
                end = i + 1;
            }
        }
        // A picture is whole rows, so its first and last byte lie a multiple of the width apart.
        // Where the two edges found alone disagree, one of them was taken inside bytes that could
        // belong either way (fill before a blank top row, say): keep the pair of edges, one of them
        // as found and the other moved into its row phase, whose gains add up to most.
        const size_t phaseGap = end > start ? (end - start) % w : 0;
        if (phaseGap != 0 && end > from) {
            auto startGain = [&](size_t at) {
                return at >= startFrom && at - startFrom < startGains.size() ? startGains[at - startFrom]
                                                                             : INT64_MIN / 4;
            };
            auto endGain = [&](size_t at) {
                return at >= from && at - from < endGains.size() ? endGains[at - from] : INT64_MIN / 4;
            };
            // The best end in the start's phase, and the best start in the end's phase.
            size_t endInPhase = end;
            int64_t endInPhaseGain = INT64_MIN / 4;
            for (size_t k = 0; k < endGains.size(); ++k) {
                const size_t at = from + k;
                if (at > start && (at - start) % w == 0 && endGains[k] > endInPhaseGain) {
                    endInPhaseGain = endGains[k];
                    endInPhase = at;
                }
            }
            size_t startInPhase = start;
            int64_t startInPhaseGain = INT64_MIN / 4;
            for (size_t k = 0; k < startGains.size(); ++k) {
                const size_t at = startFrom + k;
                if (at < end && (end - at) % w == 0 && startGains[k] > startInPhaseGain) {
                    startInPhaseGain = startGains[k];
                    startInPhase = at;
                }
            }
            const int64_t keepStart = startGain(start) + endInPhaseGain;
            const int64_t keepEnd = startInPhaseGain + endGain(end);
            if (keepEnd > keepStart) {
                start = startInPhase;
            } else if (endInPhaseGain > INT64_MIN / 4) {
                end = endInPhase;
            }
        }
    }
    // Whole rows, rounded, never past the bytes there are.
    size_t height = end > start ? (end - start + w / 2) / w : 0;
    height = std::min(height, (buf_.size() - std::min(start, buf_.size())) / w);
    const size_t extentEnd = start + height * w;
    if (height < size_t(kMinRows) || height * w < kMinPictureBytes) return {start, std::max(extentEnd, start)};
    if (counted > 0 && double(repeated) >= kMaxRepeatedRows * double(counted)) return {start, extentEnd};
    if (!LooksLikePicture(buf_.data() + start, w, height)) return {start, extentEnd};
    if (WordPhaseShare(buf_.data() + start, height * w, bufOffset_ + start) > kMaxWordPhaseShare) {
        return {start, extentEnd};
    }
    PictureRegion p;
    p.offset = bufOffset_ + start;
    p.width = int32_t(W);
    p.height = int32_t(height);
    p.score = score;
    p.reason = "rows line up every " + std::to_string(W) + " bytes for " + std::to_string(height) +
               " rows (width score " + Fixed(score) + ")";
    out_.push_back(p);
    if (sink_ != nullptr) sink_->OnPicture(p);
    return {start, extentEnd};
}

void RunAnalyzer::FindAtWidth(size_t e, size_t W, size_t rows, std::vector<Stretch>& stretches) {
    const size_t unit = W * RowGroup(W);
    // Pairs need the rows below (and kShift more) in the buffer.
    if (rows + unit + W + kShift + 1 > buf_.size() || rows >= e) return;
    const size_t units = (std::min(e, buf_.size() - W - kShift - 1) - rows) / unit;
    if (units < 2) return;
    pairs_.resize(units);
    for (size_t u = 0; u < units; ++u) pairs_[u] = CompareRows(buf_.data() + rows + u * unit, W, unit);

    std::vector<RowStretch> found;
    FindRowStretches(pairs_.data(), units, found);
    // Stretches a few rows apart whose rows in between still look like a picture's (they match the
    // rows below often, only no more often than unrelated rows: perspective, a band of fine
    // pattern) are one picture.
    std::vector<RowStretch> joined;
    for (const RowStretch& st : found) {
        if (!joined.empty() && st.first - joined.back().end <= kBridgeUnits) {
            const size_t g0 = joined.back().end;
            double match = 0;
            for (size_t u = g0; u < st.first; ++u) match += pairs_[u].match;
            const size_t gap = st.first - g0;
            if (gap == 0 || (match >= kBridgeMatch * double(gap) &&
                             LooksLikePicture(buf_.data() + rows + g0 * unit, W, gap * unit / W))) {
                joined.back().end = st.end;
                continue;
            }
        }
        joined.push_back(st);
    }
    for (RowStretch st : joined) {
        // A picture's blank margin (flat rows) is part of it, up to kFlatEdgeUnits units at each
        // end; more is fill around it.
        size_t bestA = st.first;
        size_t bestB = st.end;
        // The margin each end may keep: kFlatEdgeUnits, or as many units as the stretch has of
        // rows that are not flat (a sprite's blank rows above and below its figure).
        size_t content = 0;
        for (size_t k = st.first; k < st.end; ++k) content += pairs_[k].flat ? 0 : 1;
        const size_t margin = std::max(kFlatEdgeUnits, content / kMarginShare);
        for (size_t k = 0; k < margin && bestA > 0 && pairs_[bestA - 1].flat; ++k) --bestA;
        size_t lead = 0;
        while (bestA + lead < bestB && pairs_[bestA + lead].flat) ++lead;
        if (lead > margin) bestA += lead - margin;
        for (size_t k = 0; k < margin && bestB < units && pairs_[bestB].flat; ++k) ++bestB;
        size_t trail = 0;
        while (bestB > bestA + trail && pairs_[bestB - 1 - trail].flat) ++trail;
        if (trail > margin) bestB -= trail - margin;
        // Back-to-back pictures of this width meet where a pair of rows shows nothing while its
        // neighbours show plenty.
        size_t from = bestA;
        for (size_t u = bestA + kSplitContext; u + kSplitContext < bestB; ++u) {
            double before = 0;
            double after = 0;
            for (int k = 1; k <= kSplitContext; ++k) {
                before += pairs_[u - size_t(k)].match;
                after += pairs_[u + size_t(k)].match;
            }
            before /= kSplitContext;
            after /= kSplitContext;
            if (before < kSplitAround || after < kSplitAround) continue;
            if (pairs_[u].match > kSplitShare * std::min(before, after)) continue;
            size_t repeated = 0;
            size_t counted = 0;
            for (size_t k = from; k < u; ++k) {
                repeated += pairs_[k].repeat ? 1 : 0;
                counted += pairs_[k].flat ? 0 : 1;
            }
            stretches.push_back({rows + from * unit, rows + u * unit + W, repeated, counted});
            from = u + 1;
        }
        size_t repeated = 0;
        size_t counted = 0;
        for (size_t k = from; k < bestB; ++k) {
            repeated += pairs_[k].repeat ? 1 : 0;
            counted += pairs_[k].flat ? 0 : 1;
        }
        stretches.push_back({rows + from * unit, rows + bestB * unit + W, repeated, counted});
    }
}

void RunAnalyzer::AnalyseRange(size_t b, size_t e, int depth) {
    if (e <= b || e - b < kMinPictureBytes || depth > kMaxDepth) return;
    const size_t n = std::min(e - b, kGuessWindow);
    WidthOptions options;
    options.minWidth = kMinMapWidth;
    options.trimToPicture = false;
    const WidthGuess g = widths_.Guess(std::span<const uint8_t>(buf_.data() + b, n), bufOffset_ + b, options);
    std::vector<std::pair<size_t, size_t>> covered;
    if (g.score() >= kMinPictureScore) {
        const size_t W = size_t(g.width());
        const size_t rows = b + size_t(g.seamFound ? g.phase : 0);
        std::vector<Stretch> stretches;
        FindAtWidth(e, W, rows, stretches);
        for (const Stretch& st : stretches) {
            // A stretch stands when its own bytes say rows repeat at this width too; otherwise it
            // is searched again at the width they do say.
            const size_t len = std::min(st.coreEnd - st.coreStart, kGuessWindow);
            const WidthGuess own = widths_.Guess(std::span<const uint8_t>(buf_.data() + st.coreStart, len),
                                                 bufOffset_ + st.coreStart, options);
            double atW = 0;
            for (const WidthCandidate& c : own.ranked) {
                if (size_t(c.width) == W) atW = c.score;
            }
            if (own.width() == int32_t(W) || atW >= kConfirmShare * own.score()) {
                covered.push_back(Emit(st.coreStart, st.coreEnd, W, b, e, rows, g.seamFound, g.score(),
                                       st.repeated, st.counted));
            } else if (st.coreEnd - st.coreStart < e - b) {
                AnalyseRange(st.coreStart, st.coreEnd, depth + 1);
                covered.push_back({st.coreStart, st.coreEnd});
            }
        }
    }
    if (covered.empty()) {
        // Nothing at this window's width: a picture, if any, lies further on, or is drowned by
        // what lies around it (rows line up at some width here, only not as a picture's), so
        // each half is searched on its own.
        if (n < e - b) {
            AnalyseRange(b + n / 2, e, depth + 1);
        } else if (g.score() >= kMinPictureScore && e - b >= 2 * kSmallestSearch) {
            const size_t mid = b + (e - b) / 2;
            AnalyseRange(b, mid, depth + 1);
            AnalyseRange(mid, e, depth + 1);
        }
        return;
    }
    // What the pictures found leave free is searched again, at its own width.
    std::sort(covered.begin(), covered.end());
    size_t at = b;
    for (const auto& [s, t] : covered) {
        if (s > at) AnalyseRange(at, s, depth + 1);
        at = std::max(at, t);
    }
    if (at < e) AnalyseRange(at, e, depth + 1);
}

void RunAnalyzer::Analyse(uint64_t begin, uint64_t end) {
    for (uint64_t piece = begin; piece < end && !failed_; piece += kRunPiece) {
        const size_t n = size_t(std::min<uint64_t>(end - piece, kRunPiece));
        // The piece and the rows past its end that the last rows are compared with.
        const size_t extra = 2 * 640 + kShift + 1;
        bufOffset_ = piece;
        ReadInto(source_, piece, n + extra, buf_, failed_);
        AnalyseRange(0, std::min(n, buf_.size()), 0);
    }
}

ByteClass MajorityClass(const std::array<uint16_t, 6>& counts) {
    size_t best = 0;
    for (size_t c = 1; c < counts.size(); ++c) {
        if (counts[c] > counts[best]) best = c;
    }
    return ByteClass(best);
}

}  // namespace

MapPart ScanMapRange(const ByteSource& source, ScanRange range, const ScanControl& control,
                     const MapOptions& options, MapSink* sink) {
    MapPart part;
    range.end = std::min(range.end, source.Size());
    range.begin = std::min(range.begin, range.end);
    part.range = range;
    // Cells are aligned in the dump; the scan starts far enough back to know whether a run is
    // already going at range.begin (it then belongs to the range before).
    const uint64_t firstCell = range.begin / kCellBytes;
    const uint64_t lookback = uint64_t(kMaxFillCells + 3);
    const uint64_t scanCell = firstCell >= lookback ? firstCell - lookback : 0;
    const uint64_t scanFrom = scanCell * kCellBytes;

    RunAnalyzer runs(source, part.pictures, sink);
    PaletteScanner palettes;
    bool inRun = false;
    uint64_t runFirst = 0;  // first cell of the run
    uint64_t lastData = 0;  // last data cell of the run
    int fillStreak = 0;
    int endStreak = 0;
    auto closeRun = [&](uint64_t) {
        inRun = false;
        if (runFirst < firstCell) return;  // the range before reports it
        const uint64_t b = (runFirst > 0 ? runFirst - 1 : 0) * kCellBytes;  // one cell of margin
        const uint64_t e = std::min<uint64_t>(source.Size(), (lastData + 2) * kCellBytes);
        runs.Analyse(b, e);
    };

    std::array<uint16_t, 6> blockCounts{};
    uint64_t blockIndex = firstCell * kCellBytes / kMapBlockBytes;
    std::vector<ByteClass> pending;  // blocks not yet handed to the sink
    uint64_t pendingFirst = blockIndex;
    const uint64_t cellsPerBlock = kMapBlockBytes / kCellBytes;

    constexpr size_t kChunk = size_t{4} << 20;
    // Past range.end the scan goes on only while a run that started in the range is open.
    ChunkReader reader(source, {scanFrom, source.Size()}, kChunk, kPaletteChunkOverlap);
    Chunk chunk;
    bool past = false;
    while (!past && reader.Next(chunk, control)) {
        const uint64_t newBegin = chunk.offset + chunk.lead;
        const uint64_t newEnd = chunk.NewEnd();
        if (newBegin < range.end) {
            palettes.ScanChunk(chunk, std::max(newBegin, range.begin), std::min(newEnd, range.end),
                               part.palettes);
        }
        for (uint64_t c = (newBegin + kCellBytes - 1) / kCellBytes; (c + 1) * kCellBytes <= newEnd; ++c) {
            const uint64_t at = c * kCellBytes;
            if (at >= range.end && !inRun) {
                past = true;
                break;
            }
            const ByteClass cls = ClassifyCell(MeasureCell(chunk.bytes.data() + (at - chunk.offset)));
            if (at >= range.begin && at < range.end) {
                ++blockCounts[size_t(cls)];
                if ((c + 1) % cellsPerBlock == 0 || (c + 1) * kCellBytes >= range.end) {
                    const ByteClass b = MajorityClass(blockCounts);
                    if (options.keepBlocks) part.blocks.push_back(b);
                    pending.push_back(b);
                    blockCounts = {};
                    ++blockIndex;
                }
            }
            if (cls == ByteClass::Data) {
                if (!inRun) {
                    inRun = true;
                    runFirst = c;
                }
                lastData = c;
                fillStreak = 0;
                endStreak = 0;
            } else if (cls == ByteClass::Fill) {
                if (inRun && ++fillStreak > kMaxFillCells) closeRun(c);
                endStreak = 0;
            } else {
                if (inRun && ++endStreak >= 2) closeRun(c);
                fillStreak = 0;
            }
        }
        if (sink != nullptr && !pending.empty()) {
            sink->OnBlocks(pendingFirst, pending);
            pendingFirst += pending.size();
            pending.clear();
        }
        if (control.progress) {
            const uint64_t done = std::min(std::max(newEnd, range.begin), range.end) - range.begin;
            control.progress(done, range.end - range.begin);
        }
    }
    if (inRun && !control.Cancelled()) closeRun(0);
    // A last partial cell of the dump counts in its block.
    if (range.end % kCellBytes != 0 && range.end == source.Size() && !control.Cancelled()) {
        if (options.keepBlocks && part.blocks.size() * kMapBlockBytes < range.end - (range.begin / kMapBlockBytes) * kMapBlockBytes) {
            part.blocks.push_back(ByteClass::Data);
        }
    }
    if (sink != nullptr && !pending.empty()) sink->OnBlocks(pendingFirst, pending);
    part.cancelled = control.Cancelled();
    part.failed = reader.failed() || runs.failed();
    // Pictures of runs that started in the range, in offset order.
    std::sort(part.pictures.begin(), part.pictures.end(),
              [](const PictureRegion& a, const PictureRegion& b) { return a.offset < b.offset; });
    return part;
}

PictureMap FinishMap(const ByteSource& source, std::vector<MapPart> parts) {
    PictureMap map;
    std::vector<PaletteHit> hits;
    for (MapPart& part : parts) {
        map.pictures.insert(map.pictures.end(), part.pictures.begin(), part.pictures.end());
        hits.insert(hits.end(), part.palettes.begin(), part.palettes.end());
        map.blocks.insert(map.blocks.end(), part.blocks.begin(), part.blocks.end());
        map.cancelled = map.cancelled || part.cancelled;
        map.failed = map.failed || part.failed;
    }
    map.palettes = RankPalettes(std::move(hits));
    bool failed = false;
    ChoosePicturePalettes(source, map.palettes, map.pictures, failed);
    if (failed) map.failed = true;
    if (!map.blocks.empty()) {
        for (const PictureRegion& p : map.pictures) {
            const uint64_t b0 = (p.offset + kMapBlockBytes / 2) / kMapBlockBytes;
            const uint64_t b1 = (p.offset + p.bytes() + kMapBlockBytes / 2) / kMapBlockBytes;
            for (uint64_t b = b0; b < b1 && b < map.blocks.size(); ++b) map.blocks[b] = ByteClass::Picture;
        }
    }
    return map;
}

PictureMap ScanPictureMap(const ByteSource& source, const ScanControl& control,
                          const MapOptions& options, MapSink* sink) {
    std::vector<MapPart> parts;
    parts.push_back(ScanMapRange(source, {0, source.Size()}, control, options, sink));
    return FinishMap(source, std::move(parts));
}

}  // namespace memsift
