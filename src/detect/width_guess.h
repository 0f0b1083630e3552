#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "detect/byte_kernels.h"
#include "detect/row_evidence.h"

namespace memsift {

// The widths a guess ranks, and how much of the region it reads.
struct WidthOptions {
    int32_t minWidth = 1;
    int32_t maxWidth = 640;
    // Looks only at the picture that starts the region, so that a small picture is not drowned by
    // what follows it: the longest start of the region (halving from the whole) whose guessed
    // rows line up from its first byte over at least half of it; else up to where text, code or
    // noise begins.
    bool trimToPicture = true;
    // Without it only the winner comes first: the other widths follow in width order and the
    // reason is left empty (for callers that only look up the score of a width).
    bool rankAll = true;
};

// One ranked width. The score is the width's own evidence, 0 (none) to 1 (rows match exactly).
struct WidthCandidate {
    int32_t width = 0;
    double score = 0;
};

// What a guess found: widths best first, and where rows start.
struct WidthGuess {
    std::vector<WidthCandidate> ranked;  // every measurable width, best first; empty: too short
    uint64_t start = 0;                  // the region's first byte, as given
    uint64_t analysedBytes = 0;          // how many bytes from `start` the guess read
    // Row starts: start + phase + k * width. When the seam between rows shows (the byte step at
    // the end of each row stands out), `seamFound` is set and `proposedStart` is the first row
    // start at or after `start`; otherwise phase is 0 and proposedStart is start.
    int32_t phase = 0;
    bool seamFound = false;
    uint64_t proposedStart = 0;
    // The winner was moved to a width near it whose rows two apart match best (a dithered
    // picture, where the nearest lags outscore its own).
    bool byTwoRows = false;
    std::string reason;  // one line about the winner and its runners-up

    [[nodiscard]] int32_t width() const { return ranked.empty() ? 0 : ranked.front().width; }
    [[nodiscard]] double score() const { return ranked.empty() ? 0 : ranked.front().score; }
    // The score of width w among the ranked, 0 when it is not ranked.
    [[nodiscard]] double ScoreOf(int32_t w) const {
        for (const WidthCandidate& c : ranked) {
            if (c.width == w) return c.score;
        }
        return 0;
    }
};

// Guesses the row width of the picture whose bytes start the region, from three signals compared
// at every lag 1..maxWidth: the pair-averaged bytes (|b[i] - b[i + L]|, flat over two-pixel
// dither), the horizontal step |b[i + 1] - b[i]| (its vertical edges line up at the width, also
// for smooth gradients), and exact equality (flat-colour art whatever its palette order). A width
// scores by how far each signal dips at L below its level at the nearby lags L +- 2..6, so the
// slow rise of horizontal correlation near lag 0 scores nothing. A winner is replaced by a divisor
// that scores nearly as well (a multiple of the true width repeats rows too), and the divisor's
// multiples in between must score as well (so sprites side by side do not pull a sheet down to
// one sprite). A wide winner gives way to a width within three of it whose rows two apart match
// clearly best (a dithered picture, whose pixel straight below differs). Deterministic; no
// allocation after the first call of a given size.
class WidthAnalyzer {
public:
    [[nodiscard]] WidthGuess Guess(std::span<const uint8_t> region, uint64_t start,
                                   const WidthOptions& options = {});

private:
    // Where rows of width W end, judged from the byte steps folded over the rows: the column whose
    // steps add up most, how many times the median column that is, and whether it stands out.
    struct Seam {
        size_t peak = 0;
        double strength = 0;
        bool found = false;
    };
    Seam FindSeam(size_t W, size_t n);
    // How rows W apart line up from the first byte of the region whose pair-averaged bytes are in
    // startAverage_: the bytes the stretch of lined-up rows covers, and its mean evidence over the
    // first `meanOver` bytes (all of the stretch when 0).
    struct StartFit {
        size_t lined = 0;
        double mean = 0;
    };
    StartFit FitFromStart(size_t W, size_t meanOver);
    // Whether p is a period along the rows of a picture W wide: the bytes p on match but on the
    // band of p columns where each row of W wraps into the next.
    bool WrapsAt(std::span<const uint8_t> region, size_t p, size_t W);
    // Returns the width near `best` whose rows two apart differ least, when that is clear (the
    // pair-averaged bytes of the last guess, n of them, are compared); else best.
    int NearestByTwoRows(int best, int minWidth, int maxWidth, size_t n) const;
    // Guesses over exactly the bytes given. Without settleNear the winner is not moved by the
    // rows two apart (NearestByTwoRows): the guesses over the halved starts of a region are only
    // compared with each other.
    void GuessAll(std::span<const uint8_t> region, uint64_t start, int32_t minWidth, int32_t maxWidth,
                  WidthGuess& g, bool settleNear = true, bool rankAll = true);
    std::vector<uint8_t> startAverage_;
    std::vector<double> unitDip_;
    std::vector<uint8_t> average_;
    std::vector<uint8_t> step_;
    std::vector<double> dipAverage_;
    std::vector<double> dipStep_;
    std::vector<double> equal_;
    // GuessAll's sums at every lag, added up block by block.
    std::vector<DiffAndEqual> averageSums_;
    std::vector<DiffAndEqual> stepSums_;
    std::vector<uint64_t> used_;
    std::vector<double> score_;
    std::vector<uint64_t> fold_;
    std::vector<uint64_t> sortedFold_;
};

// Returns the one-line reason for the candidate at `rank` of a guess (for rank 0, the guess's).
[[nodiscard]] std::string WidthCandidateReason(const WidthGuess& guess, size_t rank);

// The least region a guess reads: 4 rows of the widest candidate, as asked of callers.
[[nodiscard]] constexpr size_t MinWidthRegion(int32_t maxWidth) { return 4 * size_t(maxWidth); }

}  // namespace memsift
