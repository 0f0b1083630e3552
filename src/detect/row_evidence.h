#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace memsift {

// How rows of a guessed width line up, row by row: the evidence the picture map cuts pictures by
// and the width guess fits its region to.

// A byte matches the byte below when they differ by at most this.
inline constexpr int kMatchTolerance = 4;
// Rows (or, for narrow pictures, groups of rows) are compared over at least this many bytes.
inline constexpr size_t kMinCompareBytes = 64;
// The evidence that a row belongs to a picture with the row below: how much more often its bytes
// match the byte below than the byte below moved by kShift (which stands for an unrelated row), as
// a share of the row; for differences within kMatchTolerance or for exact equality, whichever is
// more. Rows of random bytes, code, audio and tables give about 0 at any width; rows of detailed
// art 0.05 and more, smooth art 0.3 and more (measured on the evaluation corpus).
inline constexpr size_t kShift = 3;
// A picture is a stretch of rows whose evidence, less this much a row, adds up.
inline constexpr double kRowBar = 0.03;
// A flat row over an equal flat row (fill, a blank margin) counts as this share of the bar: a
// margin does not end a picture, a long fill after one does not join it.
inline constexpr double kFlatShare = 0.75;
// Rows that keep one value along this share of the row and match the row below in this share of
// bytes (a vertical gradient: every row one colour, the next a shade on) count as twice the bar.
inline constexpr double kGradientMatch = 0.9;
// A stretch needs this much evidence above the bar in all to be a picture, and ends where its sum
// falls this much below its best (a gap of unrelated rows, about 15 of them, between pictures).
inline constexpr double kMinStretchEvidence = 0.5;
inline constexpr double kDropEvidence = 0.5;

// One pair of rows (or groups of rows) compared.
struct RowPair {
    double evidence = 0;  // as kRowBar describes; flat and gradient rows already turned into it
    bool flat = false;
    bool repeat = false;  // the rows below again, but for a few bytes a step off; not flat
    bool still = false;   // nearly all bytes match the byte below (a blank or even margin)
    double match = 0;     // the share of bytes that match the byte below
};

// Returns how many rows of width W are compared as one unit: enough for kMinCompareBytes.
[[nodiscard]] constexpr size_t RowGroup(size_t W) {
    return W >= kMinCompareBytes ? 1 : (kMinCompareBytes + W - 1) / W;
}

// Compares the n bytes at a with the n bytes W on (and W + kShift on); a must hold
// n + W + kShift bytes.
[[nodiscard]] RowPair CompareRows(const uint8_t* a, size_t W, size_t n);

// A stretch of units [first, end) whose evidence adds up.
struct RowStretch {
    size_t first = 0;
    size_t end = 0;
};

// Appends the stretches of `units` compared units: each goes on while its sum of evidence less
// the bar has not fallen more than kDropEvidence below its best, ends at its best, and counts when
// that best reaches kMinStretchEvidence.
void FindRowStretches(const RowPair* pairs, size_t units, std::vector<RowStretch>& out);

// How the largest of a row's columns of summed changes (a fold: fold[p] adds up what happens at
// column p of every row) stands out: the seam between rows shows as that peak, well above the
// fold's median and above every column not next to it.
struct FoldPeak {
    size_t peak = 0;     // the largest column, the first of equals
    double median = 1;   // the fold's median, at least 1
    uint64_t other = 0;  // the largest column more than one away from the peak (wrapping round)
};

// Reads the peak of a fold of at least one column; `sorted` is scratch.
[[nodiscard]] FoldPeak PeakOfFold(const std::vector<uint64_t>& fold, std::vector<uint64_t>& sorted);

// Returns how many bytes from the start of `bytes` are rows of width W that line up, when such
// rows start there (after any still margin, within two units); 0 when they do not. `pairs` is
// scratch.
[[nodiscard]] size_t LinedUpFromStart(std::span<const uint8_t> bytes, size_t W,
                                      std::vector<RowPair>& pairs);

// Returns the mean evidence of the units of width W that cover the first `length` bytes of
// `bytes` (flat units count as the bar's share); 0 when not one unit fits. `pairs` is scratch.
[[nodiscard]] double MeanEvidence(std::span<const uint8_t> bytes, size_t W, size_t length,
                                  std::vector<RowPair>& pairs);

}  // namespace memsift
