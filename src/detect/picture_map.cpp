#include "detect/picture_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "base/number.h"
#include "detect/palette_copies.h"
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
// least this share of the best width's score; else its bytes are searched again at the width
// they say. (Nearly all of it: art whose rows also line up a byte off its width, along diagonal
// shading or streaks, scores that width within a fifth of its own, and the window that found it
// may have said the neighbour for the art beside it.)
constexpr double kConfirmShare = 0.95;
// A stretch is confirmed by a guess over its own bytes, unless all but this share of the bytes
// of the guess that found it are its own.
constexpr double kSameGuessShare = 0.05;
// A window whose rows the row-by-row evidence does not find is one stretch when the guess over it
// scores at least this (twice the least score of rows that line up at all), the guesses over each
// of its halves say the same width, and that width is at least a compared unit (kMinCompareBytes):
// instruction streams and records repeat at short periods that a guess alone does not tell from
// rows.
constexpr double kGuessOnlyScore = 2 * kMinPictureScore;
// A stretch that stands is looked at in halves when each holds at least this many bytes (and
// kHalfUnits units): a half whose own guess finds rows lining up at another width, with the
// stretch's width scoring under kHalfOtherShare of that width's, holds another picture that rows
// of this width ran on over (a texture that also repeats at half its width swallows the dirt
// texture after it). That half is searched again on its own; the other is kept, and looked at in
// halves in turn.
// The guesses are made only where the rows of one half line up at this width clearly less well
// than the other's (their mean row evidence under kHalfEvidenceShare of the other's): one
// picture's rows line up about as well all through.
constexpr size_t kHalfBytes = 2048;
constexpr size_t kHalfUnits = 8;
constexpr double kHalfOtherShare = 0.6;
constexpr double kHalfEvidenceShare = 0.85;
// Where a stretch's colours change, one picture may end and another begin that rows of the
// stretch's width run on over (a picture's rows line up somewhat at most widths). Blocks of
// kBreakBlock bytes are compared with the block before the one before them (the change lies in
// the block between, wherever it falls): at least kBreakShare of the block's bytes have a value
// not within one of any there (inside a picture that is rare, at a picture's first byte common).
// The change's byte is the first of kBreakEdge bytes that hold that share of new values. The
// kBreakSide bytes on each side are then guessed on their own, as a stretch's own bytes are
// (kConfirmShare); a side that does not say the stretch's width is searched again on its own.
// Up to kBreakTests changes are tried in a stretch (the halves it is looked at in try more), each
// at least half a side after the last (a picture's own changes of colour come close together).
constexpr size_t kBreakBlock = 512;
constexpr double kBreakShare = 0.4;
constexpr size_t kBreakEdge = 64;
constexpr size_t kBreakSide = 16 * 1024;
constexpr int kBreakTests = 8;
// Two stretches of one width are one picture when the second's rows are at most this many bytes
// out of the first's phase.
constexpr size_t kJoinPhaseSlack = 4;
// Out of phase, they are one picture when every row's worth of bytes across the joint matches the
// rows below at least this share of the rate the pieces' own first kRunOnRows rows do. (On the
// evaluation corpora, pieces of one picture that the phase kept apart clear 0.6 about ten times
// as often as pieces of two pictures do.)
constexpr double kRunOnShare = 0.6;
constexpr size_t kRunOnRows = 64;
// A range where nothing lines up is searched again in halves down to this size.
constexpr size_t kSmallestSearch = 2048;
// Searching what is left over goes at most this deep.
constexpr int kMaxDepth = 64;
// A run of picture-like cells ends at kEndCells text, code or noise cells in a row, or at more
// cells than kMaxFillCells after its last data cell (16 KiB of fill: a gap between pictures, not
// a flat area inside one; whatever the cells, so that a scan starting that far back knows whether
// a run is going). Detailed art (scenery, rough stone) reads as code or noise a cell or two at a
// time, and two such cells cut a picture into runs that are searched apart and never joined; four
// cut fewer pictures (on the evaluation corpora, found 0.6 to 1.9 points more) with no more
// regions that are no picture.
constexpr int kEndCells = 4;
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
// From this width on, where two pictures meet is placed byte by byte: a window of one row slid
// over the rows compared; the second picture starts after the window that matches the row below
// least. Narrower rows are compared in groups, and too few bytes to place a seam by.
constexpr size_t kMinByteSplitWidth = 33;
// Rows of two pictures stored one after the other mostly share no colour at all: where a row's
// bytes match the row below in at most this share, while the kSplitContext rows on each side
// match theirs in at least kSplitAround on average, a second picture starts. Half of the seams
// between pictures of the evaluation corpus match in no byte; rows inside one picture rarely do.
constexpr double kSeamMatch = 0.02;
// Inside one picture, rows around such a row still share colours (a band of another colour with
// the picture's own colours beside it); two pictures drawn from different ramps of a palette
// share none. A seam stands where, in the kSplitContext rows on one side of it, at most this share
// of the bytes has a colour found in those on the other side (of the seams between pictures of
// the evaluation corpus nearly all share none; of the rows cut inside one, most share many).
constexpr double kMaxSharedColours = 0.25;
// Where the colours are shared, the edges decide: inside one picture its vertical edges go on
// across a band (tiles, walls, a line drawn over it), so the rows on each side step in the same
// columns far more often than rows of unrelated art (about as often as chance: at most 1.5 times
// at the seams between pictures of the evaluation corpus that share colours).
constexpr double kEdgesOverChance = 2.0;
// Nor does it stand where a band of rows of one colour each (this share of a row one value, two
// rows on) meets a row of detail (at most kDetailedRow of it one value): a sky or a floor meets
// the rest of its own picture so, in whatever colours, and the colours of flat rows say little.
constexpr double kBandFlat = 0.99;
constexpr double kDetailedRow = 0.5;
// A picture's match rate is measured over at most this many of its first rows; half of it, kept
// within these bounds, tells its bytes from those before and after it.
constexpr size_t kRateRows = 8;
constexpr double kMinCut = 0.1;
constexpr double kMaxCut = 0.9;
// Rows found only where they line up clearly leave out the rows at a picture's edges that line up
// less (a sprite's thin top, dark rows fading out at the bottom): once the pictures of a piece are
// joined, each takes in the rows before and after it that still match the row below at the cut
// its own first (last) kRateRows rows give, up to as many rows as it had on each side, and never
// into the picture before or after it.
// A picture's own row seam: its rows are folded (at most kRowSeamBytes of them) and the column
// whose summed byte step is largest stands out when it is at least kRowSeamOverMedian times the
// median column's and kRowSeamOverOthers times any column more than one away from it (the
// width guess's seam test).
constexpr size_t kRowSeamBytes = 64 * 1024;
constexpr double kRowSeamOverMedian = 2.0;
constexpr double kRowSeamOverOthers = 1.3;
// The first byte on the row seam stands when its gain is within this share of a row of the best
// gain anywhere.
constexpr double kSeamSlack = 0.05;
// A picture's first byte is looked for from a unit before the rows that line up, its last up to
// this many units after them (but not past a seam), and each this many units inside them: rows
// of unrelated bytes next to a picture line up by chance now and then, and a picture's weak
// rows at its edge do not, so the rows that line up may end a few units off its edge. Bytes of
// the picture weigh against a first (last) byte inside it, so looking further in is safe.
constexpr size_t kEdgeInUnits = 4;
// Rows that repeat the row above exactly (and are not flat) make a table, not a picture, when
// this share of the rows do ...
constexpr double kMaxRepeatedRows = 0.6;
// ... unless they are flat-colour art, which repeats its rows as well (a flat ground with a band
// down its side, small details here and there): rows that look like a picture's, fewer than
// kMaxArtRepeatedRows of them repeated, and fewer than kMaxArtUnitSteps of the steps along them
// exactly +1 (tables of colours step by one along runs of their indices; such art keeps to a few
// flat colours).
constexpr double kMaxArtRepeatedRows = 0.9;
constexpr double kMaxArtUnitSteps = 0.1;
// What arrays of numbers and records have and pictures have not (bounds that 97 % of the pictures
// of the evaluation corpus keep within): bytes in even and odd columns differing on average by
// more than this share of the bytes' spread (16- and 32-bit numbers, structures); bytes matching
// the byte below more often than the byte beside by more than this share (columns of a table);
// fewer neighbours along a row equal than this share (pictures have flat runs, sound and numbers
// rarely; rough stone and dirt textures have few, about one in seven, and random bytes one in
// 256); more steps of exactly +1 along a row than this share (identity and shade tables).
constexpr double kMaxColumnParity = 0.22;
constexpr double kMaxDownOverAcross = 0.12;
constexpr double kMinFlatSteps = 0.12;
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
// ... or when, with as many bytes about 128, the change from one step along a row to the next is
// on average less than kMinBendOverStep times the step itself: a sampled wave bends smoothly
// (its steps follow each other), while the steps between a picture's indices are jumps between
// palette entries that owe nothing to the step before (a flat run then an edge: twice the step).
// No picture of the evaluation corpus falls below 1.4 (5 % below 1.65); a third of the sound the
// map took for pictures did.
constexpr double kMinBendOverStep = 1.4;
// ... or when it is near silence: at least kQuietShare of the bytes within kQuietBand of 128, and
// at least kQuietSide of them on each side of it (below 128, and 128 or above). So quiet a wave
// moves by a level or two at a time, which neither its slopes nor its bends tell from a picture's
// steps; the few pictures of the evaluation corpora drawn in indices that near 128 keep to one
// side of it (a ramp of a palette ending at 127), and sound near silence swings both ways.
constexpr int kQuietBand = 8;
constexpr double kQuietShare = 0.9;
constexpr double kQuietSide = 0.2;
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

// LooksLikePicture with a bound of its own on the steps of exactly +1 along the rows.
bool LooksLikePictureWith(const uint8_t* a, size_t w, size_t h, double maxUnitSteps) {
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
    uint64_t quietBelow = 0;  // bytes within kQuietBand below 128
    uint64_t quietAbove = 0;  // bytes 128 up to kQuietBand above it
    uint64_t slopes = 0;  // changes that carry on the change before (kMaxSlopeSteps)
    uint64_t stepSum = 0;  // |step| along the rows
    uint64_t bendSum = 0;  // |step - the step before| along the rows
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = a + y * w;
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = row[x];
            ((x & 1) == 0 ? even : odd) += v;
            sum += v;
            sumSq += uint64_t(v) * v;
            level += std::abs(int(v) - 128) <= kSoundBand ? 1 : 0;
            quietBelow += v < 128 && v >= 128 - kQuietBand ? 1 : 0;
            quietAbove += v >= 128 && v <= 128 + kQuietBand ? 1 : 0;
            if (x + 1 < w) {
                const int step = int{row[x + 1]} - int(v);
                across += std::abs(step) <= kMatchTolerance ? 1 : 0;
                flat += step == 0 ? 1 : 0;
                unit += step == 1 ? 1 : 0;
                if (x > 0) {
                    const int before = int(v) - int{row[x - 1]};
                    stepSum += uint64_t(std::abs(step));
                    bendSum += uint64_t(std::abs(step - before));
                    if (step != 0 && std::abs(step) <= kSlopeStep) {
                        slopes += (before > 0) == (step > 0) && before != 0 && std::abs(before) <= kSlopeStep ? 1 : 0;
                    }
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
    const bool quiet = double(quietBelow + quietAbove) >= kQuietShare * n &&
                       double(quietBelow) >= kQuietSide * n && double(quietAbove) >= kQuietSide * n;
    const bool sound = quiet || (double(level) >= kSoundLevelShare * n && changes > 0 &&
                                 (double(slopes) > kMaxSlopeSteps * double(changes) ||
                                  double(bendSum) < kMinBendOverStep * double(stepSum)));
    return parity <= kMaxColumnParity && downShare - acrossShare <= kMaxDownOverAcross &&
           double(flat) / steps >= kMinFlatSteps && double(unit) / steps <= maxUnitSteps && !sound &&
           !LooksLikeColourTable(a, w * h);
}

}  // namespace

bool LooksLikePicture(const uint8_t* a, size_t w, size_t h) {
    return LooksLikePictureWith(a, w, h, kMaxUnitSteps);
}

namespace {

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

// Whether a guess says its bytes have rows of width W: W wins, or scores nearly as well as the
// winner (kConfirmShare).
bool SaysWidth(const WidthGuess& g, size_t W) {
    return g.width() == int32_t(W) || g.ScoreOf(int32_t(W)) >= kConfirmShare * g.score();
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
        bool exactStart = false;  // coreStart is the first byte (found where two pictures meet)
        bool exactEnd = false;    // coreEnd is the next picture's first byte
        size_t breaksFrom = 0;    // changes of colour before this were already looked at
    };
    void FindAtWidth(size_t e, size_t W, size_t rows, std::vector<Stretch>& stretches);
    // The first change of colours in a stretch of width W (see kBreakBlock) where the bytes on
    // one side do not say W; `testedTo` is where the changes looked at end.
    struct WidthBreak {
        size_t at = 0;
        bool found = false;
        bool firstKeeps = false;   // the bytes before `at` say W
        bool secondKeeps = false;  // the bytes from `at` say W
        size_t testedTo = 0;
    };
    WidthBreak FindWidthBreak(const Stretch& st, size_t W);
    // The first change of colours (see kBreakBlock) at a block starting from `from` (at least two
    // blocks into buf_) up to `last` (a block and kBreakEdge bytes before buf_'s end at most): the
    // block, and the change's first byte.
    struct ColourChange {
        size_t block = 0;
        size_t at = 0;
        bool found = false;
    };
    ColourChange NextColourChange(size_t from, size_t last) const;
    // Searches the window at b of [b, e) and what the pictures found there leave free, and
    // returns where the search along the range goes on (e when it is done).
    size_t SearchFrom(size_t b, size_t e, int depth);
    // Whether the bytes from the last rows of `a` into the first rows of `b` (a picture of one
    // width found in two pieces, b after a) go on matching the byte a row below as the pieces' own
    // bytes do: over every row's worth of bytes of the joint, at least kRunOnShare of the share
    // the less alike piece matches over its first rows. Where two pictures meet, some row matches
    // the next far less.
    [[nodiscard]] bool RowsRunOn(const PictureRegion& a, const PictureRegion& b) const;
    // The column of buf_ positions (position % W) where rows of width W in [from, to) start, as
    // the step from a row's last byte to the next row's first shows it.
    struct RowSeam {
        size_t phase = 0;
        bool found = false;
    };
    RowSeam FindRowSeam(size_t from, size_t to, size_t W);
    // Returns the first byte of the second of two pictures of width W that meet about where the
    // row at `at` is compared with the row below (within half a row).
    size_t PlaceSeam(size_t at, size_t W) const;
    // Sets seams_ to the first bytes of the pictures after the first that meet in the rows of
    // width W in [s0, s1), in order: rows that share no colour with the row below (not a byte
    // within kMatchTolerance), amid rows that match the row below.
    void FindSeams(size_t s0, size_t s1, size_t W);
    // Says whether two pictures meet at `at` (rows of width W in [s0, s1)), where a row shares no
    // colour with the row below: the rows on one side share (almost) no colour with those on the
    // other as wholes or the edges of the rows meeting there do not line up, and it is not where a
    // band of one-colour rows meets rows of detail.
    bool PicturesMeet(size_t at, size_t W, size_t s0, size_t s1) const;
    // Says whether a and b (b right after a, one width) meet where two pictures do: a's last row
    // shares no colour with b's first (as FindSeams asks) and PicturesMeet says so.
    bool MeetAt(const PictureRegion& a, const PictureRegion& b) const;
    // Says whether the rows meeting at `at` step from one value to another (by more than
    // kMatchTolerance) in the same columns kEdgesOverChance times as often as unrelated rows do.
    bool EdgesLineUp(size_t at, size_t W) const;
    // The share of the bytes of the k rows below `at` whose value (within kMatchTolerance) is
    // found in the k rows above, and the same of the rows above; rows within [s0, s1).
    std::pair<double, double> SharedColours(size_t at, size_t W, size_t k, size_t s0, size_t s1) const;
    // Joins the pieces of one picture among the pictures found (same width, rows in phase, a few
    // units apart, not cut apart at a seam) and reports them.
    void JoinAndReport();
    // Emits the picture of width W whose lined-up rows are [coreStart, coreEnd), after finding
    // its exact first and last bytes; returns its extent.
    std::pair<size_t, size_t> Emit(const Stretch& st, size_t W, size_t b, size_t e, size_t rows,
                                   bool seam, double score);
    // Guesses the width of the n bytes at buf_ position `at` as the map does (widths from
    // kMinMapWidth, over all the bytes given).
    WidthGuess GuessAt(size_t at, size_t n);
    // Emits a stretch that stands at width W, unless the bytes after a change of colours in it
    // (see kBreakBlock) or one of its halves (see kHalfBytes) hold another picture: then that part
    // is searched again and the rest emitted the same way. Appends what it covers to `covered`.
    void EmitByHalves(const Stretch& st, size_t W, size_t b, size_t e, size_t rows, bool seam, double score,
                      int depth, std::vector<std::pair<size_t, size_t>>& covered);

    const ByteSource& source_;
    std::vector<PictureRegion>& out_;
    MapSink* sink_;
    // The pictures of the piece being analysed, joined and reported when it is done.
    struct Found {
        PictureRegion picture;
        bool afterSeam = false;  // starts where another picture of its width ends
        int pieces = 1;
    };
    std::vector<Found> found_;
    // Grows each of the pictures (in offset order, one piece's) over the rows before and after it
    // that still line up as its own (see kRateRows).
    void GrowEdges(std::vector<Found>& pictures) const;
    // Half the share of the n bytes from `from` that match the byte W on, within kMinCut and
    // kMaxCut (see kRateRows); 0.5 when none can be compared.
    double HalfMatchRate(size_t from, size_t n, size_t W) const;
    WidthAnalyzer widths_;
    std::vector<uint8_t> buf_;
    uint64_t bufOffset_ = 0;
    size_t growEnd_ = 0;  // buf_'s bytes of the piece: pictures grow no further (GrowEdges)
    std::vector<RowPair> pairs_;
    std::vector<uint64_t> fold_;
    std::vector<uint32_t> matchSums_;  // scratch of FindSeams
    std::vector<size_t> seams_;
    std::vector<uint64_t> sortedFold_;
    std::vector<double> startGains_;  // Emit's edge gains, kept to reuse their memory
    std::vector<double> endGains_;
    bool failed_ = false;
};

std::pair<size_t, size_t> RunAnalyzer::Emit(const Stretch& st, size_t W, size_t b, size_t e, size_t rows,
                                            bool seam, double score) {
    const size_t w = W;
    const size_t coreStart = st.coreStart;
    const size_t coreEnd = st.coreEnd;
    auto matches = [&](size_t i, size_t j) {
        return std::abs(int{buf_[i]} - int{buf_[j]}) <= kMatchTolerance;
    };
    const size_t unit = w * RowGroup(w);
    // How often a byte of the picture matches the byte below (over its first rows): a byte is
    // taken for the picture's when bytes there match at least half as often. Detailed art matches
    // the byte below in well under half of its bytes, yet far more often than unrelated bytes do;
    // flat art matches in nearly all, and a pattern at its top edge in fewer.
    const double cut =
        HalfMatchRate(coreStart, std::min(coreEnd > coreStart + w ? coreEnd - coreStart - w : 0, kRateRows * w), w);
    // The picture's own row seam: the column whose byte step is largest is its first column.
    const RowSeam own = FindRowSeam(coreStart, coreEnd, w);
    auto aligned = [&](size_t at) { return !own.found || at % w == own.phase; };
    // The first byte: where bytes stop failing to match the byte below and start matching it.
    const size_t startFrom = std::max(b, coreStart >= unit ? coreStart - unit : 0);
    // gain(S): over the bytes before S, those that fail to match the byte below weigh `cut`,
    // those that match 1 - cut against; the first byte is the S where it is highest (the earliest
    // of equals), on the picture's own seam when it shows.
    size_t start = startFrom;
    double best = 0;
    // startGains[k]: gain(startFrom + k), kept to weigh other first bytes against the last byte
    // (none when the first byte is exact).
    std::vector<double>& startGains = startGains_;
    startGains.clear();
    if (st.exactStart) {
        start = coreStart;
        seam = false;
    } else {
        double gain = 0;
        bool have = aligned(startFrom);
        double bestAny = 0;
        size_t startAny = startFrom;
        startGains.push_back(0);
        // Rows are compared in units of several rows for narrow pictures: the first byte may lie
        // anywhere in the first unit.
        for (size_t i = startFrom; i < coreStart + kEdgeInUnits * unit && i + w < buf_.size(); ++i) {
            gain += matches(i, i + w) ? cut - 1 : cut;
            startGains.push_back(gain);
            if (aligned(i + 1) && (!have || gain >= best)) {
                have = true;
                best = gain;
                start = i + 1;
            }
            if (gain >= bestAny) {
                bestAny = gain;
                startAny = i + 1;
            }
        }
        // The seam decides among nearly equal first bytes only: a strong edge inside the picture
        // (tiles side by side) can outdo its own first column.
        if (own.found && best < bestAny - kSeamSlack * double(w)) {
            best = bestAny;
            start = startAny;
        }
        if (own.found) seam = false;
    }
    // (The gain weighs a byte half as much as a count of bytes does at cut 0.5.)
    if (seam && best < kClearEdge * 0.5 * double(w)) {
        // A blurred change (a flat first row after zeros): the seam between rows says which byte
        // of the row the picture starts at.
        const size_t off = (start + w - rows % w) % w;
        if (off != 0) start = off <= w / 2 && start >= off ? start - off : start + (w - off);
    }
    // The last byte: where bytes stop matching the byte above.
    size_t end = coreEnd;
    if (!st.exactEnd) {
        const size_t from = std::max(start + w, coreEnd >= kEdgeInUnits * unit ? coreEnd - kEdgeInUnits * unit : 0);
        const size_t to = std::min(e, coreEnd + kEdgeInUnits * unit);
        double gain = 0;
        double best = 0;
        end = from;
        std::vector<double>& endGains = endGains_;  // endGains[k]: gain(from + k)
        endGains.assign(1, 0);
        // Past the rows that line up, a row that shares no colour with the row above (a seam:
        // another picture starts) ends the search.
        uint32_t window = 0;
        for (size_t i = from; i < to; ++i) {
            const bool m = matches(i, i - w);
            gain += m ? 1 - cut : -cut;
            window += m ? 1u : 0u;
            if (i >= from + w) window -= matches(i - w, i - 2 * w) ? 1u : 0u;
            if (i >= coreEnd + w && double(window) <= kSeamMatch * double(w)) break;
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
            // An edge out of reach of the gains found weighs nothing against one in reach; an
            // exact first byte (where two pictures meet) stays.
            constexpr double kNone = -1e300;
            auto startGain = [&](size_t at) {
                if (st.exactStart) return 0.0;
                return at >= startFrom && at - startFrom < startGains.size() ? startGains[at - startFrom] : kNone;
            };
            auto endGain = [&](size_t at) {
                return at >= from && at - from < endGains.size() ? endGains[at - from] : kNone;
            };
            // The best end in the start's phase, and the best start in the end's phase.
            size_t endInPhase = end;
            double endInPhaseGain = kNone;
            for (size_t k = 0; k < endGains.size(); ++k) {
                const size_t at = from + k;
                if (at > start && (at - start) % w == 0 && endGains[k] > endInPhaseGain) {
                    endInPhaseGain = endGains[k];
                    endInPhase = at;
                }
            }
            size_t startInPhase = start;
            double startInPhaseGain = kNone;
            for (size_t k = 0; k < startGains.size(); ++k) {
                const size_t at = startFrom + k;
                if (at < end && (end - at) % w == 0 && startGains[k] > startInPhaseGain) {
                    startInPhaseGain = startGains[k];
                    startInPhase = at;
                }
            }
            const double keepStart = startGain(start) + endInPhaseGain;
            const double keepEnd = startInPhaseGain + endGain(end);
            // Pairs less than half a byte's weight apart are equal (summed over other spans of
            // bytes, equal gains differ in their last bits): the first byte, the surer edge, stays.
            const double tie = 0.5 * std::min(cut, 1 - cut);
            if (keepEnd > keepStart + tie) {
                start = startInPhase;
            } else if (endInPhaseGain > kNone) {
                end = endInPhase;
            }
        }
    }
    // Whole rows, rounded, never past the bytes searched: past e lies another picture found
    // before this search (or the next piece's bytes), and a row rounded into it would overlap.
    size_t height = end > start ? (end - start + w / 2) / w : 0;
    height = std::min(height, (e - std::min(start, e)) / w);
    size_t extentEnd = start + height * w;
    if (height < size_t(kMinRows) || height * w < kMinPictureBytes) return {start, std::max(extentEnd, start)};
    if (st.counted > 0 && double(st.repeated) >= kMaxRepeatedRows * double(st.counted)) {
        const bool art = double(st.repeated) < kMaxArtRepeatedRows * double(st.counted) &&
                         LooksLikePictureWith(buf_.data() + start, w, height, kMaxArtUnitSteps);
        if (!art) return {start, extentEnd};
    }
    // The rows have the make of a picture, not of sound, tables or words of numbers.
    auto picture = [&](size_t rows) {
        return LooksLikePicture(buf_.data() + start, w, rows) &&
               WordPhaseShare(buf_.data() + start, rows * w, bufOffset_ + start) <= kMaxWordPhaseShare;
    };
    if (!picture(height)) {
        // Rows taken in past those that line up may be what makes it look like no picture.
        const size_t lined = coreEnd > start ? (coreEnd - start + w / 2) / w : 0;
        if (lined >= height || lined < size_t(kMinRows) || !picture(lined)) return {start, extentEnd};
        height = lined;
        extentEnd = start + height * w;
    }
    PictureRegion p;
    p.offset = bufOffset_ + start;
    p.width = int32_t(W);
    p.height = int32_t(height);
    p.score = score;
    found_.push_back({p, st.exactStart, 1});
    return {start, extentEnd};
}

void RunAnalyzer::JoinAndReport() {
    std::sort(found_.begin(), found_.end(),
              [](const Found& a, const Found& b) { return a.picture.offset < b.picture.offset; });
    std::vector<Found> joined;
    for (const Found& f : found_) {
        if (!joined.empty()) {
            PictureRegion& a = joined.back().picture;
            const PictureRegion& b = f.picture;
            const uint64_t aEnd = a.offset + a.bytes();
            const uint64_t W = uint64_t(a.width);
            // The bytes from a's end to b's first byte (less than none where they overlap), and
            // how far b's rows are out of a's phase.
            const int64_t gap = int64_t(b.offset) - int64_t(aEnd);
            const int64_t phase = ((gap % int64_t(W)) + int64_t(W)) % int64_t(W);
            const int64_t offPhase = std::min(phase, int64_t(W) - phase);
            const int64_t allowed = int64_t(kJoinPhaseSlack);
            // Stretches of one picture whose rows did not all line up well enough keep its rows'
            // phase: the next starts a whole number of rows after the last ends (within
            // kJoinPhaseSlack bytes: a first byte found a few bytes off), a few units on (or
            // right there, or overlapping by less than a row, unless a seam between two pictures
            // was found there).
            // Two found apart (each in its own part of the run) that meet where two pictures do
            // stay apart as well.
            // Stretches out of each other's phase (a first byte searched for in the bytes before
            // a picture, or a piece split off inside it) are one picture too when the rows run on
            // across the joint; the first piece's first byte stays.
            const bool meet = (gap == 0 && f.afterSeam) || (std::abs(gap) <= allowed && MeetAt(a, b));
            const bool inPhase = gap > -int64_t(W) && offPhase <= allowed;
            if (b.width == a.width && !meet && gap <= int64_t(kBridgeUnits * W * RowGroup(size_t(W))) &&
                b.offset + b.bytes() > aEnd && (inPhase || (b.offset > a.offset && RowsRunOn(a, b)))) {
                const uint64_t span = b.offset + b.bytes() - a.offset;
                a.height = int32_t(inPhase ? span / W : (span + W / 2) / W);
                a.score = std::max(a.score, b.score);
                joined.back().pieces += f.pieces;
                continue;
            }
        }
        joined.push_back(f);
    }
    // Pictures whose found edges still overlap (out of each other's phase, or of other widths)
    // are made to meet: one that lies wholly inside the one before is the same bytes found again,
    // and otherwise the first byte found stays and the one before loses its last rows (the last
    // byte is the less sure edge: it is rounded to whole rows).
    std::vector<Found> apart;
    for (Found& f : joined) {
        while (!apart.empty()) {
            PictureRegion& a = apart.back().picture;
            const uint64_t aEnd = a.offset + a.bytes();
            if (f.picture.offset >= aEnd) break;
            if (f.picture.offset + f.picture.bytes() <= aEnd) break;
            a.height = int32_t((f.picture.offset - a.offset) / uint64_t(a.width));
            if (a.height >= kMinRows && a.bytes() >= kMinPictureBytes) break;
            apart.pop_back();
        }
        if (!apart.empty() && f.picture.offset < apart.back().picture.offset + apart.back().picture.bytes()) continue;
        apart.push_back(f);
    }
    found_.clear();
    GrowEdges(apart);
    for (Found& f : apart) {
        PictureRegion& p = f.picture;
        p.reason = "rows line up every " + std::to_string(p.width) + " bytes for " + std::to_string(p.height) + " rows" +
                   (f.pieces > 1 ? " in " + std::to_string(f.pieces) + " stretches" : std::string()) +
                   " (width score " + Fixed(p.score) + ")";
        out_.push_back(f.picture);
        if (sink_ != nullptr) sink_->OnPicture(f.picture);
    }
}

double RunAnalyzer::HalfMatchRate(size_t from, size_t n, size_t W) const {
    uint32_t below = 0;
    size_t counted = 0;
    for (size_t i = from; i < from + n && i + W < buf_.size(); ++i, ++counted) {
        below += std::abs(int{buf_[i]} - int{buf_[i + W]}) <= kMatchTolerance ? 1u : 0u;
    }
    return counted > 0 ? std::clamp(double(below) / (2 * double(counted)), kMinCut, kMaxCut) : 0.5;
}

void RunAnalyzer::GrowEdges(std::vector<Found>& pictures) const {
    for (size_t i = 0; i < pictures.size(); ++i) {
        PictureRegion& p = pictures[i].picture;
        const size_t W = size_t(p.width);
        const size_t h = size_t(p.height);
        if (p.offset < bufOffset_ || h < 2) continue;
        const size_t first = size_t(p.offset - bufOffset_);
        size_t start = first;
        size_t end = first + h * W;
        if (end + W > buf_.size()) continue;
        // The bytes of the pictures on either side (and of the next piece) are not taken in.
        const size_t lo = i == 0 ? 0
                                 : size_t(std::max(pictures[i - 1].picture.offset + pictures[i - 1].picture.bytes(),
                                                   bufOffset_) - bufOffset_);
        const size_t hi = std::min(growEnd_, i + 1 < pictures.size()
                                                    ? size_t(pictures[i + 1].picture.offset - bufOffset_)
                                                    : buf_.size());
        // The share of the row at `at` that matches the row below.
        auto matched = [&](size_t at) {
            size_t m = 0;
            for (size_t k = at; k < at + W; ++k) m += std::abs(int{buf_[k]} - int{buf_[k + W]}) <= kMatchTolerance ? 1 : 0;
            return double(m) / double(W);
        };
        const size_t n = std::min(h - 1, kRateRows) * W;
        const double headCut = HalfMatchRate(first, n, W);
        const double tailCut = HalfMatchRate(end - W - n, n, W);
        // (A picture that starts where another of its width ends starts there.)
        for (size_t added = 0; !pictures[i].afterSeam && added < h && start >= lo + W && matched(start - W) >= headCut;
             ++added) {
            start -= W;
        }
        for (size_t added = 0; added < h && end + W <= hi && matched(end - W) >= tailCut; ++added) end += W;
        p.offset = bufOffset_ + start;
        p.height = int32_t((end - start) / W);
    }
}

RunAnalyzer::RowSeam RunAnalyzer::FindRowSeam(size_t from, size_t to, size_t W) {
    RowSeam seam;
    to = std::min({to, buf_.size(), from + kRowSeamBytes});
    if (W < 3 || to < from + 4 * W) return seam;
    fold_.assign(W, 0);
    for (size_t i = from + 1, col = 1; i < to; ++i) {
        fold_[col] += uint64_t(std::abs(int{buf_[i]} - int{buf_[i - 1]}));
        if (++col == W) col = 0;
    }
    const FoldPeak fp = PeakOfFold(fold_, sortedFold_);
    const size_t peak = fp.peak;
    const double median = fp.median;
    const uint64_t other = fp.other;
    seam.phase = (from + peak) % W;
    seam.found = double(fold_[peak]) >= kRowSeamOverMedian * median &&
                 double(fold_[peak]) >= kRowSeamOverOthers * double(other);
    return seam;
}

void RunAnalyzer::FindSeams(size_t s0, size_t s1, size_t W) {
    seams_.clear();
    if (s1 > buf_.size() || s1 < s0 + (2 * size_t(kSplitContext) + 2) * W) return;
    // matchSums_[k]: how many of the bytes s0 .. s0 + k - 1 match the byte W on.
    const size_t n = s1 - W - s0;
    matchSums_.resize(n + 1);
    matchSums_[0] = 0;
    const uint8_t* a = buf_.data() + s0;
    for (size_t i = 0; i < n; ++i) {
        matchSums_[i + 1] = matchSums_[i] + (std::abs(int{a[i]} - int{a[i + W]}) <= kMatchTolerance ? 1u : 0u);
    }
    // window(j): the bytes of the row at s0 + j that match the row below.
    auto window = [&](size_t j) { return double(matchSums_[j + W] - matchSums_[j]); };
    const size_t ctxRows = size_t(kSplitContext);
    const size_t context = ctxRows * W;
    const double none = kSeamMatch * double(W);
    size_t lastSeam = 0;
    bool have = false;
    size_t bestJ = 0;
    double bestV = 0;
    for (size_t j = context; j + W + context <= n; ++j) {
        if (have && j > bestJ + W) {
            seams_.push_back(s0 + bestJ + W);
            lastSeam = bestJ + W;
            have = false;
        }
        const double here = window(j);
        if (here > none || (!seams_.empty() && j + W < lastSeam + context)) continue;
        double before = 0;
        double after = 0;
        for (size_t k = 1; k <= ctxRows; ++k) {
            before += window(j - k * W);
            after += window(j + k * W);
        }
        const double least = std::min(before, after) / double(ctxRows);
        if (least < kSplitAround * double(W) || here > kSplitShare * least) continue;
        if (!have || here <= bestV) {  // of equal windows the last, as in PlaceSeam
            have = true;
            bestJ = j;
            bestV = here;
        }
    }
    if (have) seams_.push_back(s0 + bestJ + W);
    // A row that shares no colour with the row below is also what a band inside one picture
    // looks like (a horizon, a tile row of other colours): only the seams the rows around them
    // confirm stand.
    seams_.erase(std::remove_if(seams_.begin(), seams_.end(), [&](size_t at) { return !PicturesMeet(at, W, s0, s1); }),
                 seams_.end());
}

bool RunAnalyzer::MeetAt(const PictureRegion& a, const PictureRegion& b) const {
    const size_t W = size_t(a.width);
    if (b.offset < bufOffset_ + W || b.offset + W > bufOffset_ + buf_.size()) return false;
    const size_t at = size_t(b.offset - bufOffset_);
    size_t same = 0;
    for (size_t i = at - W; i < at; ++i) same += std::abs(int{buf_[i]} - int{buf_[i + W]}) <= kMatchTolerance ? 1 : 0;
    if (double(same) > kSeamMatch * double(W)) return false;
    const size_t s0 = a.offset > bufOffset_ ? size_t(a.offset - bufOffset_) : 0;
    return PicturesMeet(at, W, s0, std::min(buf_.size(), size_t(b.offset + b.bytes() - bufOffset_)));
}

bool RunAnalyzer::PicturesMeet(size_t at, size_t W, size_t s0, size_t s1) const {
    if (at < s0 + W || at + W > std::min(s1, buf_.size())) return true;
    const auto [below, above] = SharedColours(at, W, size_t(kSplitContext), s0, s1);
    if (std::min(below, above) > kMaxSharedColours && EdgesLineUp(at, W)) return false;
    if (at < s0 + 2 * W || at + 2 * W > std::min(s1, buf_.size())) return true;
    auto flatShare = [&](size_t row) {
        std::array<uint32_t, 256> counts{};
        uint32_t most = 0;
        for (size_t i = row; i < row + W; ++i) most = std::max(most, ++counts[buf_[i]]);
        return double(most) / double(W);
    };
    const bool bandBelow = flatShare(at) >= kBandFlat && flatShare(at + W) >= kBandFlat && flatShare(at - W) < kDetailedRow;
    const bool bandAbove = flatShare(at - W) >= kBandFlat && flatShare(at - 2 * W) >= kBandFlat && flatShare(at) < kDetailedRow;
    return !bandBelow && !bandAbove;
}

bool RunAnalyzer::EdgesLineUp(size_t at, size_t W) const {
    const uint8_t* a = buf_.data() + at - W;
    const uint8_t* b = buf_.data() + at;
    size_t stepsA = 0;
    size_t stepsB = 0;
    size_t both = 0;
    for (size_t x = 0; x + 1 < W; ++x) {
        const bool stepA = std::abs(int{a[x + 1]} - int{a[x]}) > kMatchTolerance;
        const bool stepB = std::abs(int{b[x + 1]} - int{b[x]}) > kMatchTolerance;
        stepsA += stepA ? 1 : 0;
        stepsB += stepB ? 1 : 0;
        both += stepA && stepB ? 1 : 0;
    }
    // Columns where both rows step, against as many as rows with no relation would share.
    const double chance = double(stepsA) * double(stepsB) / double(W - 1);
    return both > 0 && double(both) >= kEdgesOverChance * chance;
}

std::pair<double, double> RunAnalyzer::SharedColours(size_t at, size_t W, size_t k, size_t s0, size_t s1) const {
    const size_t up0 = at >= s0 + k * W ? at - k * W : s0;
    const size_t dn1 = std::min({at + k * W, s1, buf_.size()});
    if (up0 >= at || dn1 <= at) return {0.0, 0.0};
    std::array<bool, 256> inUp{};
    std::array<bool, 256> inDn{};
    auto mark = [](std::array<bool, 256>& set, int v) {
        for (int d = -kMatchTolerance; d <= kMatchTolerance; ++d) {
            if (v + d >= 0 && v + d < 256) set[size_t(v + d)] = true;
        }
    };
    std::array<bool, 256> seenUp{};
    std::array<bool, 256> seenDn{};
    for (size_t i = up0; i < at; ++i) seenUp[buf_[i]] = true;
    for (size_t i = at; i < dn1; ++i) seenDn[buf_[i]] = true;
    for (int v = 0; v < 256; ++v) {
        if (seenUp[size_t(v)]) mark(inUp, v);
        if (seenDn[size_t(v)]) mark(inDn, v);
    }
    size_t below = 0;
    size_t above = 0;
    for (size_t i = up0; i < at; ++i) above += inDn[buf_[i]] ? 1 : 0;
    for (size_t i = at; i < dn1; ++i) below += inUp[buf_[i]] ? 1 : 0;
    return {double(below) / double(dn1 - at), double(above) / double(at - up0)};
}

size_t RunAnalyzer::PlaceSeam(size_t at, size_t W) const {
    // window(j): the bytes of the row at j that match the row below; the row whose window is
    // least is the first picture's last, the row after it starts the second.
    const size_t lo = at >= W / 2 ? at - W / 2 : 0;
    const size_t hi = std::min(at + W / 2, buf_.size() >= 2 * W ? buf_.size() - 2 * W : 0);
    if (hi < lo) return at + W;
    auto matches = [&](size_t i) { return std::abs(int{buf_[i]} - int{buf_[i + W]}) <= kMatchTolerance ? 1 : 0; };
    int window = 0;
    for (size_t i = lo; i < lo + W; ++i) window += matches(i);
    size_t best = lo;
    int least = window;
    for (size_t j = lo + 1; j <= hi; ++j) {
        window += matches(j + W - 1) - matches(j - 1);
        // Of equal windows the last: bytes between two pictures (a block header) match neither,
        // and the second picture starts where its rows begin to match.
        if (window <= least) {
            least = window;
            best = j;
        }
    }
    return best + W;
}

void RunAnalyzer::FindAtWidth(size_t e, size_t W, size_t rows, std::vector<Stretch>& stretches) {
    const size_t unit = W * RowGroup(W);
    pairs_.clear();  // (read after the call: the units compared from `rows`, or none)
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
    auto countRows = [&](size_t u0, size_t u1, Stretch& out) {
        out.repeated = 0;
        out.counted = 0;
        for (size_t k = u0; k < u1 && k < units; ++k) {
            out.repeated += pairs_[k].repeat ? 1 : 0;
            out.counted += pairs_[k].flat ? 0 : 1;
        }
    };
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
        size_t fromAt = rows + bestA * unit;
        bool fromExact = false;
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
            Stretch piece{fromAt, rows + u * unit + W, 0, 0, fromExact, false};
            size_t next = rows + (u + 1) * unit;
            if (W >= kMinByteSplitWidth) {
                next = PlaceSeam(rows + u * unit, W);
                // (A band inside one picture shows the same dip: it stays whole.)
                if (!PicturesMeet(next, W, rows + bestA * unit, rows + bestB * unit + W)) continue;
                piece.coreEnd = next;
                piece.exactEnd = true;
            }
            countRows(from, u, piece);
            stretches.push_back(piece);
            from = u + 1;
            fromAt = next;
            fromExact = W >= kMinByteSplitWidth;
        }
        Stretch last{fromAt, rows + bestB * unit + W, 0, 0, fromExact, false};
        countRows(from, bestB, last);
        stretches.push_back(last);
    }
    if (W < kMinByteSplitWidth) return;
    // Pictures that meet where no row is compared with the next across the seam (the grid of
    // compared rows is another's) are cut where a row shares no colour with the row below.
    std::vector<Stretch> cut;
    for (const Stretch& st : stretches) {
        FindSeams(st.coreStart, st.coreEnd, W);
        Stretch piece = st;
        for (const size_t at : seams_) {
            piece.coreEnd = at;
            piece.exactEnd = true;
            countRows((piece.coreStart - rows) / unit, (at - rows) / unit, piece);
            cut.push_back(piece);
            piece.coreStart = at;
            piece.exactStart = true;
            piece.coreEnd = st.coreEnd;
            piece.exactEnd = st.exactEnd;
        }
        if (!seams_.empty()) countRows((piece.coreStart - rows) / unit, (piece.coreEnd - rows) / unit, piece);
        cut.push_back(piece);
    }
    stretches.swap(cut);
}

bool RunAnalyzer::RowsRunOn(const PictureRegion& a, const PictureRegion& b) const {
    const size_t W = size_t(a.width);
    if (a.offset < bufOffset_ || b.offset < a.offset) return false;
    const size_t a0 = size_t(a.offset - bufOffset_);
    const size_t a1 = a0 + size_t(a.bytes());
    const size_t b0 = size_t(b.offset - bufOffset_);
    const size_t b1 = b0 + size_t(b.bytes());
    if (b1 + W > buf_.size()) return false;
    auto match = [&](size_t i) { return std::abs(int{buf_[i]} - int{buf_[i + W]}) <= kMatchTolerance ? size_t{1} : 0; };
    auto share = [&](size_t from, size_t to) {
        to = std::min(to, from + kRunOnRows * W);
        if (to <= from + W) return 0.0;
        size_t m = 0;
        for (size_t i = from; i + W < to; ++i) m += match(i);
        return double(m) / double(to - W - from);
    };
    const double own = std::min(share(a0, a1), share(b0, b1));
    if (own <= 0) return false;
    // The joint: two rows either side of the bytes between the pieces (or of their overlap).
    const size_t lo = std::min(a1, b0);
    const size_t z0 = std::max(a0, lo >= 2 * W ? lo - 2 * W : 0);
    const size_t z1 = std::min(b1 - W, std::max(a1, b0) + 2 * W);
    if (z1 < z0 + W + 1) return false;
    size_t window = 0;
    for (size_t i = z0; i < z0 + W; ++i) window += match(i);
    size_t least = window;
    for (size_t i = z0 + W; i < z1; ++i) {
        window += match(i);
        window -= match(i - W);
        least = std::min(least, window);
    }
    return double(least) >= kRunOnShare * own * double(W);
}

WidthGuess RunAnalyzer::GuessAt(size_t at, size_t n) {
    WidthOptions options;
    options.minWidth = kMinMapWidth;
    options.trimToPicture = false;
    options.rankAll = false;
    return widths_.Guess(std::span<const uint8_t>(buf_.data() + at, n), bufOffset_ + at, options);
}

void RunAnalyzer::EmitByHalves(const Stretch& st, size_t W, size_t b, size_t e, size_t rows, bool seam,
                                double score, int depth, std::vector<std::pair<size_t, size_t>>& covered) {
    const size_t unit = W * RowGroup(W);
    const size_t len = st.coreEnd > st.coreStart ? st.coreEnd - st.coreStart : 0;
    const size_t least = std::max(kHalfBytes, kHalfUnits * unit);
    // (A stretch whose last rows reach past e is left whole: what lies past e is not this search's.)
    if (st.coreEnd > e || depth > kMaxDepth) {
        covered.push_back(Emit(st, W, b, e, rows, seam, score));
        return;
    }
    // The stretch's compared units: each with the rows below it (and kShift more) in the stretch
    // and in the buffer.
    auto compared = [&](size_t at) {
        return at + unit + W <= st.coreEnd && at + unit + W + kShift <= buf_.size();
    };
    auto countRows = [&](Stretch& part) {
        for (size_t at = part.coreStart; at + unit <= part.coreEnd && compared(at); at += unit) {
            const RowPair pair = CompareRows(buf_.data() + at, W, unit);
            part.repeated += pair.repeat ? 1 : 0;
            part.counted += pair.flat ? 0 : 1;
        }
    };
    const WidthBreak wb = FindWidthBreak(st, W);
    if (wb.found) {
        const size_t x = wb.at;
        if (wb.firstKeeps) {
            Stretch kept{st.coreStart, x, 0, 0, st.exactStart, false, x};
            countRows(kept);
            EmitByHalves(kept, W, b, x, rows, seam, score, depth + 1, covered);
        } else {
            AnalyseRange(st.coreStart, x, depth + 1);
            covered.push_back({st.coreStart, x});
        }
        if (wb.secondKeeps) {
            Stretch kept{x, st.coreEnd, 0, 0, false, st.exactEnd, x};
            countRows(kept);
            EmitByHalves(kept, W, x, e, rows, seam, score, depth + 1, covered);
        }
        // (Bytes from a change whose rows do not say W are left uncovered: the search goes on
        // from there with a window of its own, over the picture there whole rather than up to
        // where rows of W stopped lining up.)
        return;
    }
    if (len < 2 * least) {
        covered.push_back(Emit(st, W, b, e, rows, seam, score));
        return;
    }
    const size_t mid = st.coreStart + len / 2 / unit * unit;
    std::array<double, 2> evidence{};
    std::array<size_t, 2> units{};
    for (size_t at = st.coreStart; compared(at); at += unit) {
        const size_t k = at < mid ? 0 : 1;
        evidence[k] += CompareRows(buf_.data() + at, W, unit).evidence;
        ++units[k];
    }
    evidence[0] /= double(std::max<size_t>(units[0], 1));
    evidence[1] /= double(std::max<size_t>(units[1], 1));
    if (std::min(evidence[0], evidence[1]) >= kHalfEvidenceShare * std::max(evidence[0], evidence[1])) {
        covered.push_back(Emit(st, W, b, e, rows, seam, score));
        return;
    }
    std::array<bool, 2> other{};
    const std::array<size_t, 2> from{st.coreStart, mid};
    const std::array<size_t, 2> to{mid, st.coreEnd};
    for (size_t k = 0; k < 2; ++k) {
        const WidthGuess g = GuessAt(from[k], std::min(to[k] - from[k], kGuessWindow));
        other[k] = g.width() != int32_t(W) && g.score() >= kMinPictureScore &&
                   g.ScoreOf(int32_t(W)) < kHalfOtherShare * g.score();
    }
    // When both halves say other widths, rows line up at W over the whole stretch and at no one
    // other width across it: it stands as it is.
    if (other[0] == other[1]) {
        covered.push_back(Emit(st, W, b, e, rows, seam, score));
        return;
    }
    if (other[1]) {
        Stretch kept{st.coreStart, mid, 0, 0, st.exactStart, false, wb.testedTo};
        countRows(kept);
        EmitByHalves(kept, W, b, mid, rows, seam, score, depth + 1, covered);
        AnalyseRange(mid, st.coreEnd, depth + 1);
        covered.push_back({mid, st.coreEnd});
    } else {
        AnalyseRange(st.coreStart, mid, depth + 1);
        covered.push_back({st.coreStart, mid});
        Stretch kept{mid, st.coreEnd, 0, 0, false, st.exactEnd, wb.testedTo};
        countRows(kept);
        EmitByHalves(kept, W, mid, e, rows, seam, score, depth + 1, covered);
    }
}

RunAnalyzer::ColourChange RunAnalyzer::NextColourChange(size_t from, size_t last) const {
    ColourChange change;
    std::array<bool, 256> before{};
    // (0 and 255 count as neighbours of each other here: an edge case that only makes a change a
    // little harder to see.)
    auto isNew = [&before](uint8_t v) { return !before[v] && !before[uint8_t(v - 1)] && !before[uint8_t(v + 1)]; };
    for (size_t p = from; p <= last; p += kBreakBlock) {
        before.fill(false);
        for (size_t i = p - 2 * kBreakBlock; i < p - kBreakBlock; ++i) before[buf_[i]] = true;
        size_t fresh = 0;
        for (size_t i = p; i < p + kBreakBlock; ++i) fresh += isNew(buf_[i]) ? 1 : 0;
        if (double(fresh) < kBreakShare * double(kBreakBlock)) continue;
        // The change lies in [p - kBreakBlock, p]: its first byte is where a run of kBreakEdge
        // bytes first holds the share of new values.
        change.block = p;
        change.at = p;
        size_t inRun = 0;
        const size_t lo = p - kBreakBlock;
        for (size_t i = lo; i < lo + kBreakEdge; ++i) inRun += isNew(buf_[i]) ? 1 : 0;
        for (size_t i = lo; i <= p; ++i) {
            if (double(inRun) >= kBreakShare * double(kBreakEdge)) {
                change.at = i;
                break;
            }
            inRun += isNew(buf_[i + kBreakEdge]) ? 1 : 0;
            inRun -= isNew(buf_[i]) ? 1 : 0;
        }
        change.found = true;
        return change;
    }
    return change;
}

RunAnalyzer::WidthBreak RunAnalyzer::FindWidthBreak(const Stretch& st, size_t W) {
    WidthBreak wb;
    // Each side keeps at least two blocks and four rows.
    const size_t margin = std::max(2 * kBreakBlock, 4 * W);
    wb.testedTo = st.coreEnd;
    if (st.coreEnd < st.coreStart + 2 * margin) return wb;
    // (A side with no rows at all says nothing against W.)
    auto says = [&](const WidthGuess& g) { return g.score() < kMinPictureScore || SaysWidth(g, W); };
    size_t p = std::max(st.coreStart + margin, st.breaksFrom + kBreakBlock);
    for (int tests = 0;; ++tests) {
        const ColourChange change = NextColourChange(p, st.coreEnd - margin);
        if (!change.found) return wb;
        if (tests == kBreakTests) {
            wb.testedTo = change.block - kBreakBlock;
            return wb;
        }
        const size_t x = change.at;
        // (A change within half a side of one looked at is looked at with nearly the same bytes.)
        p = std::max(change.block + kBreakBlock, x + kBreakSide / 2);
        const size_t n0 = std::min(kBreakSide, x - st.coreStart);
        const size_t n1 = std::min(kBreakSide, st.coreEnd - x);
        const bool first = says(GuessAt(x - n0, n0));
        const bool second = says(GuessAt(x, n1));
        if (first && second) continue;
        wb.at = x;
        wb.found = true;
        wb.firstKeeps = first;
        wb.secondKeeps = second;
        return wb;
    }
}

void RunAnalyzer::AnalyseRange(size_t b, size_t e, int depth) {
    // The search goes on along the range in this loop, not deeper: a run may hold megabytes of
    // windows with nothing in them before a picture, and kMaxDepth bounds only the searches inside
    // a window (its halves, what pictures leave free between them).
    while (b < e) {
        const size_t next = SearchFrom(b, e, depth);
        if (next <= b) return;
        b = next;
    }
}

size_t RunAnalyzer::SearchFrom(size_t b, size_t e, int depth) {
    if (e <= b || e - b < kMinPictureBytes || depth > kMaxDepth) return e;
    const size_t n = std::min(e - b, kGuessWindow);
    const WidthGuess g = GuessAt(b, n);
    std::vector<std::pair<size_t, size_t>> covered;
    if (g.score() >= kMinPictureScore) {
        const size_t W = size_t(g.width());
        const size_t rows = b + size_t(g.seamFound ? g.phase : 0);
        std::vector<Stretch> stretches;
        FindAtWidth(e, W, rows, stretches);
        if (stretches.empty() && g.score() >= kGuessOnlyScore && W >= kMinCompareBytes && rows < b + n) {
            // Rows the guess finds but the row-by-row evidence does not (detailed or dithered art,
            // whose bytes match those a few columns on about as often as the byte below) are a
            // stretch when each half of the window says the same width.
            const size_t unit = W * RowGroup(W);
            const size_t units = (b + n - rows) / unit;
            bool agree = units >= 4;
            const size_t half = (b + n - rows) / 2;
            for (size_t k = 0; k < 2 && agree; ++k) {
                const size_t at = rows + k * half;
                agree = GuessAt(at, half).width() == int32_t(W);
            }
            if (agree) {
                // The picture goes on window by window while the guess over the next window
                // still gives its width (nearly) the best score.
                size_t end = rows + units * unit;
                while (end < e) {
                    const size_t len = std::min(kGuessWindow, e - end) / unit * unit;
                    if (len < 4 * unit) break;
                    const WidthGuess next = GuessAt(end, len);
                    const double atW = next.ScoreOf(int32_t(W));
                    if (atW < kMinPictureScore || atW < kConfirmShare * next.score()) break;
                    end += len;
                }
                const size_t total = (end - rows) / unit;
                Stretch st{rows, end, 0, 0};
                for (size_t u = 0; u < total && u < pairs_.size(); ++u) {
                    st.repeated += pairs_[u].repeat ? 1 : 0;
                    st.counted += pairs_[u].flat ? 0 : 1;
                }
                stretches.push_back(st);
            }
        }
        for (const Stretch& st : stretches) {
            // A stretch stands when its own bytes say rows repeat at this width too; otherwise it
            // is searched again at the width they do say.
            // (A stretch that is nearly all of the bytes just guessed over says what they said.)
            const size_t len = std::min(st.coreEnd - st.coreStart, kGuessWindow);
            const size_t outside = (st.coreStart > b ? st.coreStart - b : 0) +
                                   (b + n > st.coreStart + len ? b + n - st.coreStart - len : 0);
            const bool same = double(outside) <= kSameGuessShare * double(n);
            const WidthGuess own = same ? g : GuessAt(st.coreStart, len);
            if (SaysWidth(own, W)) {
                EmitByHalves(st, W, b, e, rows, g.seamFound, g.score(), depth, covered);
            } else if (st.coreEnd - st.coreStart < e - b) {
                // (A stretch's last rows are compared with the row below, which may lie past e.)
                const size_t stEnd = std::min(st.coreEnd, e);
                AnalyseRange(st.coreStart, stEnd, depth + 1);
                covered.push_back({st.coreStart, stEnd});
            }
        }
    }
    if (covered.empty()) {
        // Nothing at this window's width: a picture, if any, lies further on, or is drowned by
        // what lies around it (rows line up at some width here, only not as a picture's), so
        // each half is searched on its own.
        if (n < e - b) return b + n / 2;
        if (g.score() >= kMinPictureScore && e - b >= 2 * kSmallestSearch) {
            const size_t mid = b + (e - b) / 2;
            AnalyseRange(b, mid, depth + 1);
            AnalyseRange(mid, e, depth + 1);
        }
        return e;
    }
    // What the pictures found leave free is searched again, at its own width: the gaps between
    // them as searches of their own, what follows the last as the rest of this range.
    std::sort(covered.begin(), covered.end());
    size_t at = b;
    for (const auto& [s, t] : covered) {
        if (s > at) AnalyseRange(at, s, depth + 1);
        at = std::max(at, t);
    }
    return at > b ? at : e;
}

void RunAnalyzer::Analyse(uint64_t begin, uint64_t end) {
    for (uint64_t piece = begin; piece < end && !failed_; piece += kRunPiece) {
        const size_t n = size_t(std::min<uint64_t>(end - piece, kRunPiece));
        // The piece and the rows past its end that the last rows are compared with.
        const size_t extra = 2 * 640 + kShift + 1;
        bufOffset_ = piece;
        ReadInto(source_, piece, n + extra, buf_, failed_);
        // (Past the piece lie the next piece's bytes, or the next run's, searched on their own.)
        growEnd_ = std::min(n, buf_.size());
        AnalyseRange(0, std::min(n, buf_.size()), 0);
        JoinAndReport();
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
    // Cells are aligned in the dump; a run belongs to the range that holds its first cell's first
    // byte (a range starting inside a cell leaves that cell to the range before). The scan starts
    // far enough back to know whether a run is already going at range.begin.
    const uint64_t firstCell = (range.begin + kCellBytes - 1) / kCellBytes;
    const uint64_t lookback = uint64_t(kMaxFillCells + 3);
    const uint64_t scanCell = firstCell >= lookback ? firstCell - lookback : 0;
    const uint64_t scanFrom = scanCell * kCellBytes;

    RunAnalyzer runs(source, part.pictures, sink);
    PaletteScanner palettes;
    bool inRun = false;
    uint64_t runFirst = 0;  // first cell of the run
    uint64_t lastData = 0;  // last data cell of the run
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

    // Chunks that stay in a core's own cache with their overlaps, as the palette scan's (6-14 %
    // faster than 4 MiB on dumps of 8 and 43 MiB).
    constexpr size_t kChunk = size_t{1} << 20;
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
                endStreak = 0;
            } else if (cls == ByteClass::Fill) {
                if (inRun && c - lastData > uint64_t(kMaxFillCells)) closeRun(c);
                endStreak = 0;
            } else {
                if (inRun && (++endStreak >= kEndCells || c - lastData > uint64_t(kMaxFillCells))) closeRun(c);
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

namespace {

// Keeps pictures out of the palettes found: a picture is cut around the palettes its rows reach
// into (a table of fades stored right before a sprite sheet lines up with its rows at the
// sheet's width), and what is left of it on either side stands where it is rows enough of the
// make of a picture. (A table of palettes alone lines up at a row of 32 entries, its ramps, like
// a picture, and leaves nothing.)
void KeepPicturesOutOfPalettes(const ByteSource& source, const std::vector<PaletteHit>& hits,
                               std::vector<PictureRegion>& pictures, bool& failed) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(hits.size());
    for (const PaletteHit& h : hits) spans.push_back({h.offset, h.offset + PaletteLayoutBytes(h.layout)});
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& sp : spans) {
        if (!merged.empty() && sp.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, sp.second);
        } else {
            merged.push_back(sp);
        }
    }
    if (merged.empty()) return;
    std::vector<PictureRegion> kept;
    kept.reserve(pictures.size());
    std::vector<uint8_t> bytes;
    for (const PictureRegion& p : pictures) {
        const uint64_t w = uint64_t(p.width);
        const uint64_t end = p.offset + p.bytes();
        // The picture's rows [at, at + rows * w), said so in its reason.
        auto part = [&p](uint64_t at, uint64_t rows) {
            PictureRegion piece = p;
            piece.offset = at;
            piece.height = int32_t(rows);
            piece.reason = "rows line up every " + std::to_string(p.width) + " bytes for " + std::to_string(rows) +
                           " rows beside palettes (width score " + Fixed(p.score) + ")";
            return piece;
        };
        // The first merged span that ends after the picture's first byte.
        auto it = std::upper_bound(merged.begin(), merged.end(), p.offset,
                                   [](uint64_t v, const std::pair<uint64_t, uint64_t>& sp) { return v < sp.second; });
        if (it == merged.end() || it->first >= end) {
            kept.push_back(p);
            continue;
        }
        // A palette found inside a picture that lies mostly outside palettes is a stretch of its
        // pixels that happens to look like one: only its ends are cut.
        uint64_t inside = 0;
        for (auto at = it; at != merged.end() && at->first < end; ++at) {
            inside += std::min(at->second, end) - std::max(at->first, p.offset);
        }
        if (2 * inside < p.bytes()) {
            uint64_t begin = p.offset;
            uint64_t stop = end;
            if (it->first <= begin) begin += (it->second - begin + w - 1) / w * w;
            auto last = std::upper_bound(merged.begin(), merged.end(), std::make_pair(stop, uint64_t{0}));
            if (last != merged.begin() && std::prev(last)->second >= stop && std::prev(last)->first > begin) {
                stop = begin + (std::prev(last)->first - begin) / w * w;
            }
            const uint64_t rows = stop > begin ? (stop - begin) / w : 0;
            if (begin == p.offset && stop == end) {
                kept.push_back(p);
            } else if (rows >= uint64_t(kMinRows) && rows * w >= kMinPictureBytes) {
                kept.push_back(part(begin, rows));
            }
            continue;
        }
        // The whole rows between palettes, in the picture's own row phase.
        uint64_t at = p.offset;
        for (;; ++it) {
            const uint64_t stop = it == merged.end() ? end : std::min(end, it->first);
            const uint64_t rows = stop > at ? (stop - at) / w : 0;
            if (rows >= uint64_t(kMinRows) && rows * w >= kMinPictureBytes) {
                ReadInto(source, at, size_t(rows * w), bytes, failed);
                if (bytes.size() == rows * w && LooksLikePicture(bytes.data(), size_t(w), size_t(rows))) {
                    kept.push_back(part(at, rows));
                }
            }
            if (it == merged.end() || it->first >= end || it->second >= end) break;
            at += (it->second - at + w - 1) / w * w;
        }
    }
    pictures.swap(kept);
}

}  // namespace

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
    bool failed = false;
    PlaceByCopies(source, hits, failed);
    KeepPicturesOutOfPalettes(source, hits, map.pictures, failed);
    map.palettes = RankPalettes(std::move(hits));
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
