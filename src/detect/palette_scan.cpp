#include "detect/palette_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/number.h"
#include "detect/byte_kernels.h"
#include "detect/palette_copies.h"

namespace memsift {

namespace {

// The cheap first pass looks at blocks of this many bytes, aligned in the dump; a palette of 768
// bytes covers at least kWindowBlocks whole blocks wherever it starts.
constexpr size_t kBlock = 64;
constexpr size_t kWindowBlocks = 11;
// Every start scanned needs this many bytes after it in the chunk: the longest layout and the
// look-ahead of the running sums.
constexpr size_t kWindowRoom = 1024 + 16;
// The block pass keeps a stretch for 8-bit palettes when the same channel one entry on
// (|b[i+3] - b[i]|, or |b[i+4] - b[i]| with a pad byte) is at least this much closer than the next
// byte, as a share (palettes of ramps: 0.4 .. 1; random bytes and code: about 0; pictures and
// tables, smooth at the byte: below 0).
constexpr double kBlockInterleave8 = 0.25;
// ... and for 6-bit palettes, whose range alone already rules out most bytes, much less: unsorted
// palettes show about 0.05; tables and pictures smooth at the byte fall well below 0.
constexpr double kBlockInterleave6 = -0.3;
// A 6-bit palette has dark colours: at least this share of its bytes are below 32 (the corpus's
// palettes: 37 % and more); text of digits and punctuation, all below 64 too, has only its line
// breaks there (2 %).
constexpr double kMinDark6 = 0.1;
// A 1024-byte palette has a quarter of its bytes 0 (the pads) and some black entries: the corpus's
// have at most half (91 % for one padded to 256 from a few colours); 32-bit numbers have more.
constexpr double kMaxZeros4 = 0.6;
// A place of four (every fourth byte of a window) counts as all 0 from this share of its bytes.
constexpr double kNumberZeros = 0.97;
// ... and as holding the low bytes of numbers when at most this share of its bytes are 0.
constexpr double kNumberLowZeros = 0.5;
// The exact score of a start: the channel interleave (same formula as the block pass, over the
// 256 entries) must not be below this (sine, sawtooth and shade tables and pictures are), ...
constexpr double kTableInterleave = -0.15;
// ... and the entry structure (channels of one entry closer than the last channel of an entry to
// the first of the next: unsorted palettes of real colours) counts at this weight.
constexpr double kEntryWeight = 0.8;
// A full palette has at least this many distinct entries; fewer scale the score down (zero fill,
// a few colours and padding).
constexpr double kFullDistinct = 64;
// In a palette every channel takes other values than its most common one in at least this share
// of the entries (padding with black entries aside); an "entry" whose green is 0 in nearly all
// entries is an array of small numbers.
constexpr double kChannelSpread = 0.5;
// ... and takes at least this many different values (a palette of few colours, padded with black,
// has fewer and scores 0 anyway through kFullDistinct).
constexpr int kMinChannelValues = 12;
// A palette's values span at least this share of its depth's range (the corpus's palettes: 0.98
// and more; they all hold near-black and bright colours).
constexpr double kMinValueSpan = 0.5;
// Greyscale art keeps a palette of greys in a ramp, which the interleave takes for a smooth table:
// every entry an exact grey (three equal channels), the greys rising to the brightest as the last
// entry (or falling from it as the first), in at most kMaxGreyRounds rounds, through at least
// kMinGreyLevels levels over at least kMinValueSpan of the depth's range. Bytes that climb so long
// in runs of exactly three (or three and a pad 0) are no table a program makes by chance; such a
// ramp scores kGreyScore.
constexpr int kMinGreyLevels = 16;
constexpr int kMaxGreyRounds = 4;
constexpr double kGreyScore = 0.5;
// The block pass marks for a search for grey ramps the windows whose bytes change at all but
// whose levels change in all by at most kGreyLevelSteps (up through the whole 8-bit range and down
// again in every round): in 3-byte entries the steps byte to byte add up to that (only where one
// entry meets the next), and one entry on to three times that; in 4-byte entries the steps one
// entry on add up to three times that, and a place of four is 0 throughout (the pads). At most
// a quarter of the entries are black.
constexpr uint32_t kGreyLevelSteps = 2 * 255 * kMaxGreyRounds;
constexpr double kGreyPadZeros = 0.95;
// A run of grey entries that may hold such a ramp ends at more black entries in a row than this:
// zero fill, not the black entries a ramp starts with.
constexpr size_t kMaxBlackEntries = 64;
// Hits scoring at least this are kept before those scoring less (see ScanArea).
constexpr double kSureScore = 0.4;
// Starts whose quick score (interleave and structure only) is below this are not scored in full.
constexpr double kMinQuick = 0.2;
// Hits scoring below this are not reported (random 6-bit data scores about 0.05, unsorted real
// palettes 0.3 and more).
constexpr double kReportScore = 0.2;
// A start whose full score is below this is not refined to its exact byte (the refined start
// scores at most a little more).
constexpr double kRefineScore = 0.7 * kReportScore;
// An area is scanned in pieces of at most this many starts.
constexpr size_t kAreaPiece = 64 * 1024;
// Quick scores are taken every this many starts (a palette's stays high over hundreds).
constexpr size_t kSample = 8;
// After a start is scored in full and rejected, starts this close are skipped.
constexpr size_t kRejectRadius = 48;
// The exact first byte is looked for this far either side of the best quick score (a quick score
// changes slowly where a palette borders other small values).
constexpr size_t kRefineReach = 384;
// A start found at the edge of that reach is looked for again around itself, at most this often.
constexpr int kRefineAgain = 3;
// ... where the same channel one entry on differs by no more than this share of the palette's own
// steps do (its quantile) over the most bytes (less up to kPlateau), and then where a palette's
// ends look like one (black or white first and last entries, scoring 1 each), the entries just
// outside differ (kEdgeBonus each), and the start lies on 16 bytes (kAlignedBonus; memory blocks
// and arrays are placed so); each extra byte of evidence adds kGainWeight.
constexpr double kCloseQuantile = 0.85;
constexpr int64_t kPlateau = 6;
constexpr double kEdgeBonus = 0.3;
constexpr double kAlignedBonus = 0.5;
constexpr double kGainWeight = 0.01;
// A 6-bit palette's end next to a byte above the 6-bit range is certain: it counts this much.
constexpr double kRangeEdgeBonus = 1.0;
// Memory blocks start on this many bytes, after a header as long.
constexpr size_t kBlockHeader = 16;
// The first byte of a table is looked for among starts whose table evidence is at most this much
// below the best (the bytes of one entry moved across the edge).
constexpr int64_t kTablePlateau = 4;
// ... and up to this many steps before the first step joined to the table (a fade of 32 steps
// stored darkest first may have all but its brightest few unjoined).
constexpr int kTableDarkSteps = 32;
// Palettes end with white or their last colour far more often than with black: unused entries are
// black and sit at the end, and zero bytes often follow a palette (fill, the dark steps of a fade
// table), so a black last entry next to another black one, inside the window or just after it, is
// no sign of where the storage ends and counts this much of an end.
constexpr double kBlackRunShare = 0.0;
// Two palettes are the same when every byte matches; a fade when every channel is a common share
// of the brighter palette's (within kFadeSlack of rounding) in at least kFadeAgree of the entries.
constexpr int kFadeSlack = 2;
constexpr double kFadeAgree = 0.95;
// Two palettes back to back belong to one table when their bytes differ by at most this share of
// what unrelated colours differ by (fades and tints of one palette: about 0.1 .. 0.3).
constexpr double kRelatedShare = 0.5;
// The last palette of a table leads it when its bytes add up to this much more than the first's.
constexpr double kBrighterEnd = 1.5;
// A table of fades is turned to another phase when its steps there are this much nearer being
// fades of each other (FadeMisfit, over its brightest kMisfitSteps steps). Of the 109 fade tables
// of the evaluation corpora, none has at any other phase within half a step less than 93 % of the
// misfit at its own; found half a step off, the true phase of two of them had half the misfit.
// Turns within kMisfitSlack of the least misfit are told apart by their steps' ends. Turns are
// tried every kCoarseTurn entries, then entry by entry about the best.
constexpr double kTurnMisfit = 0.75;
constexpr double kMisfitSlack = 0.05;
constexpr size_t kMisfitSteps = 5;
constexpr int64_t kCoarseTurn = 4;
// A found palette (or table) is moved by up to this many whole entries to where its ends look like
// a palette's: index 0 black right after something that is not, and the last index white. The
// refined starts that miss land within a few ramps of 16 entries of the truth.
constexpr int kSnapEntries = 32;
// ... only to a window whose ends score at least this (a black start after fill counts half, a
// white end one; a run of black at the end counts against), and at least kSnapMargin more than
// where it was: one clear end more, not a half.
constexpr double kSnapNeeded = 1.5;
constexpr double kSnapMargin = 0.6;
// "White": every channel at least this share of the depth's top.
constexpr double kWhiteShare = 0.9;

// Whether the palette window at w is taken for 6-bit: its middle is in the 6-bit range (its ends
// may hold a few foreign bytes when it is a guess).
bool SixBitMiddle(const uint8_t* w, size_t span) { return MaxByte(w + kSample * 8, span - 2 * kSample * 8) <= kMax6; }

// The starts [lo, hi] Refine looks at for a palette whose quick score peaked at `guess`.
std::pair<size_t, size_t> RefineReach(size_t first, size_t last, size_t guess) {
    return {std::max(first, guess >= kRefineReach ? guess - kRefineReach : 0), std::min(last, guess + kRefineReach)};
}

// Makes `v` hold at least `n` elements. Work buffers only grow: every element a scan reads it has
// written first, and shrinking then growing again would fill the new part with zeros each time
// (a large area after small ones).
template <typename Vector>
void GrowTo(Vector& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

// Writes out[j] = value(j) + out[j - K] (out[j] = value(j) for j < K) for j < n: running sums
// every K-th element, each of the K kept in a register (a sum read back from `out` would wait for
// its own store).
template <size_t K, typename Value>
void StrideSums(size_t n, Value value, uint32_t* out) {
    uint32_t run[K] = {};
    size_t j = 0;
    for (; j + K <= n; j += K) {
        for (size_t k = 0; k < K; ++k) out[j + k] = run[k] += value(j + k);
    }
    for (size_t k = 0; j + k < n; ++k) out[j + k] = run[k] += value(j + k);
}

struct Interleave {
    double e1 = 0;
    double e2 = 0;
    double e3 = 0;
    double within = 0;
    double cross = 0;
};

double StructureOf(const Interleave& v) {
    const double inter = 1 - (v.e3 + 1) / (std::min(v.e1, v.e2) + 1);
    if (inter < kTableInterleave) return 0;
    const double entry = 1 - (v.within + 1) / (v.cross + 1);
    return std::clamp(std::max(inter, kEntryWeight * entry), 0.0, 1.0);
}

// StructureOf(v) where it reaches kMinQuick, else 0 (which no comparison of quick scores tells
// apart from the real value: both are below every sample that is tried). The bars are checked
// multiplied out first, as this runs for every sampled start of every area.
double QuickStructure(const Interleave& v) {
    const double near = std::min(v.e1, v.e2) + 1;
    const double step = v.e3 + 1;
    if (step > (1 - kTableInterleave) * near) return 0;  // inter below kTableInterleave
    if (step > (1 - kMinQuick) * near && v.within + 1 > (1 - kMinQuick / kEntryWeight) * (v.cross + 1)) return 0;
    return StructureOf(v);
}

Interleave InterleaveOf(const PaletteRgb& c) {
    Interleave v;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    uint32_t s3 = 0;
    for (size_t i = 0; i + 1 < c.size(); ++i) s1 += uint32_t(std::abs(int{c[i + 1]} - int{c[i]}));
    for (size_t i = 0; i + 2 < c.size(); ++i) s2 += uint32_t(std::abs(int{c[i + 2]} - int{c[i]}));
    for (size_t i = 0; i + 3 < c.size(); ++i) s3 += uint32_t(std::abs(int{c[i + 3]} - int{c[i]}));
    uint32_t within = 0;
    uint32_t cross = 0;
    for (size_t k = 0; k < 256; ++k) {
        within += uint32_t(std::abs(int{c[3 * k]} - int{c[3 * k + 1]}) +
                           std::abs(int{c[3 * k + 1]} - int{c[3 * k + 2]}));
        if (k + 1 < 256) cross += uint32_t(std::abs(int{c[3 * k + 2]} - int{c[3 * k + 3]}));
    }
    v.e1 = s1 / 767.0;
    v.e2 = s2 / 766.0;
    v.e3 = s3 / 765.0;
    v.within = within / 512.0;
    v.cross = cross / 255.0;
    return v;
}

uint32_t Brightness(const PaletteRgb& c) {
    uint32_t s = 0;
    for (const uint8_t b : c) s += b;
    return s;
}

// Returns true when `dark` is `bright` scaled by one common factor below 1.
bool IsFadeOf(const PaletteRgb& dark, const PaletteRgb& bright) {
    const uint32_t sb = Brightness(bright);
    const uint32_t sd = Brightness(dark);
    if (sb == 0 || sd >= sb) return false;
    const double f = double(sd) / double(sb);
    int agree = 0;
    for (size_t i = 0; i < dark.size(); ++i) {
        const double want = bright[i] * f;
        agree += std::fabs(dark[i] - want) <= kFadeSlack + 0.05 * bright[i] ? 1 : 0;
    }
    return agree >= kFadeAgree * double(dark.size());
}

// Returns how many different values 256 colours (24-bit) hold, through a small open hash table,
// or `enough` once that many are found.
int CountDistinct(const std::array<uint32_t, 256>& colours, int enough = 256) {
    constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::array<uint32_t, 512> slots;
    slots.fill(kEmpty);
    int distinct = 0;
    for (const uint32_t c : colours) {
        uint32_t h = (c * 2654435761u) >> 23;  // 9 bits
        while (slots[h] != kEmpty && slots[h] != c) h = (h + 1) & 511u;
        if (slots[h] == kEmpty) {
            slots[h] = c;
            if (++distinct == enough) break;
        }
    }
    return distinct;
}

// Whether the start `s` is where a memory block's data begins after a header with a byte above
// the 6-bit range: a 6-bit palette in a block of its own starts there, on 16 after its header.
bool StartsBlockAfterHeader(const uint8_t* base, size_t s, uint64_t baseOffset) {
    return (baseOffset + s) % kBlockHeader == 0 && s >= kBlockHeader &&
           MaxByte(base + s - kBlockHeader, kBlockHeader) > kMax6;
}

// Returns how much the window at `s` (`span` bytes of `entryBytes`-byte entries; the entries just
// before and after it must be readable) looks like where a palette starts and ends: black first
// (or white, with black last), black or white last (a run of black at the end: kBlackRunShare),
// the entries just outside not repeating them (kEdgeBonus each), and a start on 16 bytes as memory
// blocks and arrays are placed (kAlignedBonus).
double EndScore(const uint8_t* base, size_t s, size_t span, size_t entryBytes, bool six,
                uint64_t baseOffset) {
    const uint8_t* firstEntry = base + s;
    const uint8_t* lastEntry = base + s + span - entryBytes;
    const int top = six ? 63 : 255;
    auto black = [](const uint8_t* e) { return e[0] == 0 && e[1] == 0 && e[2] == 0; };
    auto white = [top](const uint8_t* e) { return e[0] >= top && e[1] >= top && e[2] >= top; };
    auto differs = [](const uint8_t* a, const uint8_t* b) {
        return a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    };
    const bool before = s >= entryBytes;
    // Palettes that start with white end with black (white to black is one of the two orders of
    // system palettes); a white entry with anything else last is a palette's white ramp, or its
    // last entry, seen from a few entries on.
    double firstEnd = 0;
    if (white(firstEntry) && black(lastEntry)) firstEnd = 1;
    if (black(firstEntry)) firstEnd = 1;
    double lastEnd = 0;
    if (white(lastEntry)) lastEnd = 1;
    if (black(lastEntry)) {
        lastEnd = black(lastEntry - entryBytes) || black(lastEntry + entryBytes) ? kBlackRunShare : 1.0;
    }
    // In 6 bits a byte above the range next to an end says for certain that the palette's bytes
    // stop there.
    double rangeEnds = 0;
    if (six) {
        auto big = [](const uint8_t* e, size_t n) { return MaxByte(e, n) > kMax6; };
        // A memory block's header (16 bytes, the block on 16) may stand between such a byte and
        // the palette: a start on 16 with one in the 16 bytes before counts as well. (A palette
        // with black first entries has a rival on the header's zero word, right after its size
        // word: the same black start after a byte above the range, but off 16.)
        const bool bigBefore =
            before && (big(firstEntry - entryBytes, entryBytes) || StartsBlockAfterHeader(base, s, baseOffset));
        rangeEnds = kRangeEdgeBonus * ((bigBefore ? 1 : 0) + (big(lastEntry + entryBytes, entryBytes) ? 1 : 0));
    }
    return firstEnd + lastEnd + rangeEnds + ((baseOffset + s) % kBlockHeader == 0 ? kAlignedBonus : 0.0) +
           kEdgeBonus * ((before && differs(firstEntry - entryBytes, firstEntry) ? 1 : 0) +
                         (differs(lastEntry + entryBytes, lastEntry) ? 1 : 0));
}

// Returns how much the window at `s` ends the way most palettes do: index 0 black (1, or 1/2 when
// the entry before it is black too and it may be zero fill) and index 255 white (1, none when a
// whiter entry follows; two black entries there count -1: unused black entries sit at a
// palette's start, fill after its end).
// The entries just before and after the window must be readable.
double EndShape(const uint8_t* base, size_t s, size_t span, size_t entryBytes, bool six) {
    const int white = int(std::ceil(kWhiteShare * (six ? 63 : 255)));
    auto isBlack = [](const uint8_t* e) { return (e[0] | e[1] | e[2]) == 0; };
    auto isWhite = [white](const uint8_t* e) { return e[0] >= white && e[1] >= white && e[2] >= white; };
    const uint8_t* first = base + s;
    const uint8_t* last = base + s + span - entryBytes;
    // A white last entry followed by a whiter one (in range) is a step of the palette's last ramp,
    // one short of its end.
    const int top = six ? kMax6 : 255;
    auto whiter = [isWhite, top](const uint8_t* e, const uint8_t* than) {
        return isWhite(e) && std::max({e[0], e[1], e[2]}) <= top &&
               int{e[0]} + e[1] + e[2] > int{than[0]} + than[1] + than[2];
    };
    double score = 0;
    // A black first entry after a black one may be zero fill's; after one and before another it
    // lies inside a run of fill as likely as at a palette's head, and tells nothing.
    if (isBlack(first) && !(isBlack(first - entryBytes) && isBlack(first + entryBytes))) {
        score += isBlack(first - entryBytes) ? 0.5 : 1.0;
    }
    if (isWhite(last)) {
        score += whiter(last + entryBytes, last) ? 0 : 1;
    } else if (isBlack(last) && isBlack(last - entryBytes)) {
        score -= 1;
    }
    return score;
}

// Returns how many bytes (a multiple of `entryBytes`, within kSnapEntries entries) to move the
// palette window at `s` so that its ends look like a palette's (EndShape), or 0 when no move is
// clearly better. Only windows that can hold a palette are looked at: in range for 6 bits, pads 0
// for the 1024-byte layouts, inside [lo, hi) with an entry to spare either side.
int64_t SnapToEnds(const uint8_t* base, size_t lo, size_t hi, size_t s, size_t span, size_t entryBytes,
                   bool six) {
    auto possible = [&](size_t t) {
        if (t < lo + entryBytes || t + span + entryBytes > hi) return false;
        if (six && MaxByte(base + t, span) > kMax6) return false;
        if (entryBytes == 4) {
            for (size_t k = 0; k < 256; ++k) {
                if (base[t + 4 * k + 3] != 0) return false;
            }
        }
        return true;
    };
    if (!possible(s)) return 0;
    const double here = EndShape(base, s, span, entryBytes, six);
    double best = -2;
    int64_t move = 0;
    // Nearest first, earlier before later at the same distance: the first best is kept.
    for (int d = 1; d <= kSnapEntries; ++d) {
        for (const int sign : {-1, 1}) {
            const int64_t by = int64_t(sign * d) * int64_t(entryBytes);
            if (by < 0 && size_t(-by) > s) continue;
            const size_t t = size_t(int64_t(s) + by);
            if (!possible(t)) continue;
            const double v = EndShape(base, t, span, entryBytes, six);
            if (v > best) {
                best = v;
                move = by;
            }
        }
    }
    return best >= kSnapNeeded && best >= here + kSnapMargin ? move : 0;
}

// Returns the first byte of a table of palettes `span` bytes apart whose first palette starts near
// `guess`: where the bytes stop being unlike the bytes one palette on and start being like them
// (each step of a table is a relative of the next, what lies before the table is not), then
// turned to the rotation with the most exact greys.
size_t TableStart(const uint8_t* base, size_t size, uint64_t baseOffset, size_t guess, size_t span,
                  size_t entryBytes) {
    if (guess + 2 * span > size) return guess;  // a table of one step (the caller finds two)
    // How close a byte and the byte one palette on are inside the table: most pairs of the
    // guessed first step are this close.
    std::array<uint8_t, 1024> d{};
    for (size_t j = 0; j < span; ++j) d[j] = uint8_t(std::abs(int{base[guess + j + span]} - int{base[guess + j]}));
    std::nth_element(d.begin(), d.begin() + long(span * 3 / 4), d.begin() + long(span));
    const int close = d[span * 3 / 4];
    auto related = [&](size_t j) { return std::abs(int{base[j + span]} - int{base[j]}) <= close ? 1 : -1; };
    // With a pad byte to every entry, only starts whose pads are all 0 can be the table's.
    auto possible = [&](size_t t) {
        if (entryBytes != 4) return true;
        for (size_t k = 0; k < 256; ++k) {
            if (base[t + 4 * k + 3] != 0) return false;
        }
        return true;
    };
    const bool six = MaxByte(base + guess, span) <= kMax6;
    const size_t hi = std::min(guess + span / 2, size >= 2 * span + 4 ? size - 2 * span - 4 : 0);
    // The best start in [lo, hi] (none when no start there can be the table's), and whether the
    // most gain lies at lo, the edge of the reach.
    struct Found {
        size_t at;
        bool atEdge;
    };
    auto search = [&](size_t lo) -> std::optional<Found> {
        // gain(T) = sum over [T - span, T) of -r + sum over [T, T + span) of r, kept as T moves;
        // a table in the first palette's length of the bytes has only the bytes before it there.
        int64_t gain = 0;
        for (size_t j = lo >= span ? lo - span : 0; j < lo; ++j) gain -= related(j);
        for (size_t j = lo; j < lo + span; ++j) gain += related(j);
        std::vector<int64_t> gains(hi - lo + 1);
        int64_t best = INT64_MIN;
        for (size_t t = lo; t <= hi; ++t) {
            // Byte t - 1 moves from the table side to the outside; t - 1 - span leaves the outside;
            // t - 1 + span joins the table side.
            if (t > lo) {
                gain += -2 * related(t - 1) + (t > span ? related(t - 1 - span) : 0) + related(t - 1 + span);
            }
            gains[t - lo] = possible(t) ? gain : INT64_MIN;
            best = std::max(best, gains[t - lo]);
        }
        if (best == INT64_MIN) return std::nullopt;
        // Starts that gain nearly as much (a byte or two of the edge may go either way: a white
        // last entry of a fade step is not "close" to the next step's) are told apart by their
        // ends.
        Found found{lo, gains[0] == best};
        double atEnds = -1;
        for (size_t t = lo; t <= hi; ++t) {
            if (gains[t - lo] < best - kTablePlateau) continue;
            const double ends = EndScore(base, t, span, entryBytes, six, baseOffset) +
                                kGainWeight * double(gains[t - lo] - best);
            if (ends > atEnds) {
                atEnds = ends;
                found.at = t;
            }
        }
        return found;
    };
    // The start is looked for up to one step and a half before the guess, and a step further back
    // each time the most gain lies at the edge of that reach (at most kTableDarkSteps times): the
    // dark steps of a fade, near black, may not have been joined to the table.
    std::optional<Found> found;
    for (int again = 0; again <= kTableDarkSteps; ++again) {
        const size_t back = span + span / 2 + size_t(again) * span;
        const size_t lo = guess >= back ? guess - back : 0;
        const std::optional<Found> further = lo <= hi ? search(lo) : std::nullopt;
        if (!further) break;
        found = further;
        if (!found->atEdge || lo == 0) break;
    }
    if (!found) return guess;
    const size_t at = found->at;
    if (entryBytes != 3) return at;
    // The rotation: the start at most one byte away whose entries hold the most exact greys.
    auto greys = [&](size_t s) {
        int g = 0;
        for (size_t k = 0; k < 256; ++k) {
            const uint8_t* e = base + s + 3 * k;
            g += e[0] == e[1] && e[1] == e[2] ? 1 : 0;
        }
        return g;
    };
    size_t bestStart = at;
    int most = greys(at);
    for (const size_t s : {at - 1, at + 1}) {
        if ((at == 0 && s == at - 1) || s + span > size) continue;  // (at - 1 wraps round when at is 0)
        const int g = greys(s);
        if (g > most) {
            most = g;
            bestStart = s;
        }
    }
    return bestStart;
}

// Returns true when the `span` bytes at b are a relative of those at a: a fade or a tint of them,
// so that each byte is much closer to the same byte of the other than to an unrelated one (the
// byte 37 entries on, a stand-in for any other colour; half of them on in fewer than 74 entries).
// Spans of fewer than two entries are too few bytes to tell, and count as related.
bool Related(const uint8_t* a, const uint8_t* b, size_t span, size_t entryBytes) {
    const size_t entries = span / entryBytes;
    if (entries < 2) return true;
    uint32_t same = 0;
    uint32_t other = 0;
    const size_t shift = entryBytes * (entries < 74 ? entries / 2 : 37);
    for (size_t i = 0; i < span; ++i) {
        same += uint32_t(std::abs(int{a[i]} - int{b[i]}));
        other += uint32_t(std::abs(int{a[i]} - int{b[(i + shift) % span]}));
    }
    return other > 0 && double(same) <= kRelatedShare * double(other);
}

// Returns true when every one of the n bytes at a is at most the same byte at b, or every one at
// least, and they are not all equal: a darker or brighter copy of them.
bool OneSide(const uint8_t* a, const uint8_t* b, size_t n) {
    bool below = true;
    bool above = true;
    for (size_t i = 0; i < n; ++i) {
        below = below && a[i] <= b[i];
        above = above && a[i] >= b[i];
    }
    return below != above;
}

// How far the `steps` palettes of `span` bytes from t are from being fades of each other: for
// each two side by side, the bytes of the darker less the brighter's scaled by the one factor
// that fits best, summed. In the table's phase each step is the next one scaled (up to rounding);
// out of it a window holds parts of two steps, and its neighbour parts of two others, each pair
// scaled by its own factor. The sum stops once it passes `limit` (the phases looked at are mostly
// far out, and stop after a pair or two).
double FadeMisfit(const uint8_t* t, size_t steps, size_t span, double limit) {
    double total = 0;
    for (size_t k = 0; k + 1 < steps && total <= limit; ++k) {
        const uint8_t* a = t + k * span;
        const uint8_t* b = a + span;
        uint64_t sumA = 0;
        uint64_t sumB = 0;
        uint64_t aa = 0;
        uint64_t ab = 0;
        uint64_t bb = 0;
        for (size_t i = 0; i < span; ++i) {
            sumA += a[i];
            sumB += b[i];
            aa += uint64_t(a[i]) * a[i];
            ab += uint64_t(a[i]) * b[i];
            bb += uint64_t(b[i]) * b[i];
        }
        // The darker of the two is the brighter scaled.
        if (sumA > sumB) {
            std::swap(a, b);
            std::swap(aa, bb);
        }
        if (bb == 0) continue;
        const double r = double(ab) / double(bb);
        for (size_t i = 0; i < span; ++i) total += std::fabs(double(a[i]) - r * double(b[i]));
    }
    return total;
}

// Returns how many bytes (a multiple of `entryBytes`, up to half a step either way) to move the
// table of palettes [t0, t1) of `span`-byte steps so that its steps are fades of each other, or 0.
// A fade table placed out of phase (stored darkest first, its near-black steps give TableStart
// little to go by) holds in each window the end of one step and the start of the next: it is
// turned to where its steps are clearly nearer being fades of each other (kTurnMisfit), taking in
// only bytes that hold entries (`six`: in the 6-bit range) and are relatives of the step beside
// them (or a darker or brighter copy of them: near black, rounding leaves a fade few levels to be
// told by), and that `free(from, to)` says no kept palette holds.
template <typename Free>
int64_t FadeTurn(const uint8_t* base, size_t size, size_t t0, size_t t1, size_t span, size_t entryBytes,
                 bool six, const Free& free) {
    const size_t steps = (t1 - t0) / span;
    // The bytes a turn takes in (those of the table were looked at as it was kept) must
    // hold entries too: in range for 6 bits, pads 0 for the 1024-byte layouts.
    auto entriesIn = [&](size_t from, size_t to) {
        if (six && MaxByte(base + from, to - from) > kMax6) return false;
        if (entryBytes == 4) {
            for (size_t j = from + 3; j < to; j += 4) {
                if (base[j] != 0) return false;
            }
        }
        return true;
    };
    if (!entriesIn(t0, t1)) return 0;
    auto canTurn = [&](int64_t by) {
        const int64_t m0 = int64_t(t0) + by;
        const int64_t m1 = int64_t(t1) + by;
        if (m0 < int64_t(entryBytes) || m1 + int64_t(entryBytes) > int64_t(size) - 4) return false;
        const size_t n = size_t(by > 0 ? by : -by);
        const size_t from = by > 0 ? t1 - span : size_t(m0);
        const bool entries = by > 0 ? entriesIn(t1, size_t(m1)) : entriesIn(size_t(m0), t0);
        return entries && free(size_t(m0), size_t(m1)) &&
               (Related(base + from, base + from + span, n, entryBytes) ||
                OneSide(base + from, base + from + span, n));
    };
    // The misfit is weighed over the brightest kMisfitSteps steps (their levels are the
    // finest: near black, rounding blurs a fade).
    const size_t weighed = std::min(steps, kMisfitSteps);
    uint64_t firstSum = 0;
    uint64_t lastSum = 0;
    for (size_t j = 0; j < span; ++j) {
        firstSum += base[t0 + j];
        lastSum += base[t1 - span + j];
    }
    const size_t skip = lastSum > firstSum ? (steps - weighed) * span : 0;
    const double here =
        FadeMisfit(base + t0 + skip, weighed, span, std::numeric_limits<double>::infinity());
    // Turns a few entries apart hardly differ in misfit (black and repeated entries move
    // in and out): among those within kMisfitSlack of the least, the one whose steps' ends
    // look most like a palette's is taken (the nearest of equals).
    std::vector<std::pair<int64_t, double>> tried;
    double least = here;
    int64_t leastAt = 0;
    auto tryTurn = [&](int64_t by) {
        if (by == 0 || !canTurn(by)) return;
        for (const auto& [done, misfit] : tried) {
            if (done == by) return;
        }
        // (Only turns below kTurnMisfit of here, and near the least, are weighed.)
        const double limit = std::min(kTurnMisfit * here, (1 + kMisfitSlack) * least);
        tried.push_back({by, FadeMisfit(base + size_t(int64_t(t0) + by) + skip, weighed, span, limit)});
        if (tried.back().second < least) {
            least = tried.back().second;
            leastAt = by;
        }
    };
    // Every kCoarseTurn entries first, then every entry about the best of those: the misfit
    // grows with the share of each window that lies in the wrong step.
    const int64_t entry = int64_t(entryBytes);
    const int64_t reach = int64_t(span / 2 / entryBytes) * entry;
    for (int64_t d = kCoarseTurn * entry; d <= reach; d += kCoarseTurn * entry) {
        tryTurn(-d);
        tryTurn(d);
    }
    const int64_t around = leastAt;
    for (int64_t d = -(kCoarseTurn - 1) * entry; d <= (kCoarseTurn - 1) * entry; d += entry) {
        if (std::abs(around + d) <= reach) tryTurn(around + d);
    }
    std::sort(tried.begin(), tried.end(), [](const auto& a, const auto& b) {
        return std::make_pair(std::abs(a.first), a.first) < std::make_pair(std::abs(b.first), b.first);
    });
    int64_t turn = 0;
    double turnMisfit = here;
    double bestEnds = -1e300;
    for (const auto& [by, misfit] : tried) {
        if (misfit > (1 + kMisfitSlack) * least) continue;
        double ends = 0;
        for (size_t k = 0; k < steps; ++k) {
            ends += EndShape(base, size_t(int64_t(t0) + by) + k * span, span, entryBytes, six);
        }
        if (ends > bestEnds) {
            bestEnds = ends;
            turn = by;
            turnMisfit = misfit;
        }
    }
    return turn != 0 && turnMisfit < kTurnMisfit * here ? turn : 0;
}

}  // namespace

const char* PaletteLayoutName(PaletteLayout layout) {
    switch (layout) {
        case PaletteLayout::Rgb:
            return "rgb";
        case PaletteLayout::Rgb0:
            return "rgb0";
        case PaletteLayout::Bgr0:
            return "bgr0";
    }
    return "";
}

PaletteRgb PaletteEntriesAt(const uint8_t* bytes, PaletteLayout layout) {
    PaletteRgb c{};
    switch (layout) {
        case PaletteLayout::Rgb:
            std::copy(bytes, bytes + 768, c.begin());
            break;
        case PaletteLayout::Rgb0:
            for (size_t k = 0; k < 256; ++k) {
                c[3 * k] = bytes[4 * k];
                c[3 * k + 1] = bytes[4 * k + 1];
                c[3 * k + 2] = bytes[4 * k + 2];
            }
            break;
        case PaletteLayout::Bgr0:
            for (size_t k = 0; k < 256; ++k) {
                c[3 * k] = bytes[4 * k + 2];
                c[3 * k + 1] = bytes[4 * k + 1];
                c[3 * k + 2] = bytes[4 * k];
            }
            break;
    }
    return c;
}

namespace {

// The grey levels of 256 entries when they make a grey ramp (kMinGreyLevels describes it): how
// many levels, the lowest and the highest; levels 0 when they do not.
struct GreyRamp {
    int levels = 0;
    uint8_t low = 0;
    uint8_t high = 0;
};

// The grey ramp of the 256 entries at `e`, `entry` bytes apart, each red, green, blue first.
GreyRamp GreyRampAt(const uint8_t* e, size_t entry) {
    GreyRamp ramp;
    int rises = 0;
    int falls = 0;
    uint8_t low = 255;
    uint8_t high = 0;
    // Most windows fail at their first entry: the levels are counted only for those that pass.
    for (size_t k = 0; k < 256; ++k) {
        const uint8_t* c = e + k * entry;
        const uint8_t v = c[0];
        if (c[1] != v || c[2] != v) return ramp;
        if (k > 0) {
            const uint8_t before = e[(k - 1) * entry];
            rises += v > before ? 1 : 0;
            falls += v < before ? 1 : 0;
        }
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const int range = high <= kMax6 ? 63 : 255;
    // Brightest last and rising, or brightest first and falling; a ramp may come in a few rounds.
    const bool rising = e[255 * entry] == high && falls <= kMaxGreyRounds - 1;
    const bool falling = e[0] == high && rises <= kMaxGreyRounds - 1;
    if ((!rising && !falling) || double(high - low) < kMinValueSpan * range) return ramp;
    std::array<bool, 256> seen{};
    int levels = 0;
    for (size_t k = 0; k < 256; ++k) {
        levels += seen[e[k * entry]] ? 0 : 1;
        seen[e[k * entry]] = true;
    }
    if (levels < kMinGreyLevels) return ramp;
    return {levels, low, high};
}

GreyRamp GreyRampOf(const PaletteRgb& rgb) { return GreyRampAt(rgb.data(), 3); }

}  // namespace

bool IsGreyRamp(const PaletteRgb& rgb) { return GreyRampOf(rgb).levels > 0; }

namespace {

// Scores a window as PaletteScanner::ScoreWindow does; without `withReason` the reason is left
// empty and a window without a palette's structure is not looked at further (its score is 0
// either way), for the scan's many checks that need the score only.
PaletteHit ScoreAt(const uint8_t* window, uint64_t offset, PaletteLayout layout, bool withReason) {
    PaletteHit h;
    h.offset = offset;
    h.layout = layout;
    h.rgb = PaletteEntriesAt(window, layout);
    const uint8_t top = MaxByte(h.rgb.data(), h.rgb.size());
    h.depth = top <= kMax6 ? 6 : 8;
    if (layout != PaletteLayout::Rgb) {
        h.orderKnown = false;
        for (size_t k = 0; k < 256; ++k) {
            if (window[4 * k + 3] != 0) {
                h.reason = "pad bytes are not 0";
                return h;
            }
        }
        // Red-first or blue-first: take the warmer reading.
        uint32_t first = 0;
        uint32_t third = 0;
        for (size_t k = 0; k < 256; ++k) {
            first += window[4 * k];
            third += window[4 * k + 2];
        }
        h.layout = first >= third ? PaletteLayout::Rgb0 : PaletteLayout::Bgr0;
        h.rgb = PaletteEntriesAt(window, h.layout);
    }
    const GreyRamp grey = GreyRampOf(h.rgb);
    if (grey.levels > 0) {
        h.score = kGreyScore;
        if (withReason) {
            h.reason = std::to_string(h.depth) + "-bit " + PaletteLayoutName(h.layout) + ": a ramp of " +
                       std::to_string(grey.levels) + " greys from " + std::to_string(grey.low) + " to " +
                       std::to_string(grey.high);
        }
        return h;
    }
    const Interleave v = InterleaveOf(h.rgb);
    const double structure = StructureOf(v);
    if (!withReason && structure == 0) return h;

    std::array<uint32_t, 256> packed{};
    // Each channel's count of every value, and as they are counted its commonest value's count
    // and how many values it takes.
    std::array<std::array<uint16_t, 256>, 3> values{};
    std::array<uint16_t, 3> modes{};
    std::array<int, 3> taken{};
    for (size_t k = 0; k < 256; ++k) {
        packed[k] = uint32_t(h.rgb[3 * k]) << 16 | uint32_t(h.rgb[3 * k + 1]) << 8 | h.rgb[3 * k + 2];
        for (size_t ch = 0; ch < 3; ++ch) {
            const uint16_t n = ++values[ch][h.rgb[3 * k + ch]];
            modes[ch] = std::max(modes[ch], n);
            taken[ch] += n == 1 ? 1 : 0;
        }
    }
    double spread = 1;
    int fewest = 256;
    for (size_t ch = 0; ch < 3; ++ch) {
        spread = std::min(spread, (256.0 - modes[ch]) / 256.0);
        fewest = std::min(fewest, taken[ch]);
    }
    // The high bytes of 16-bit numbers read as one channel take a handful of values.
    if (fewest < kMinChannelValues) spread = 0;
    // Such a channel scores 0 whatever the colours: arrays of numbers, many of them in a dump,
    // are not counted further.
    if (!withReason && spread == 0) return h;
    // The score counts distinct colours up to kFullDistinct; the reason tells them all.
    const int distinct = CountDistinct(packed, withReason ? 256 : int(kFullDistinct));
    const double fd = std::min(1.0, double(distinct) / kFullDistinct);
    const double fc = std::min(1.0, spread / kChannelSpread);
    // A palette holds black or dark colours and bright ones (the dark steps of a fade: black and
    // dim ones); a window whose values keep to a narrow band above black (sound near its middle
    // value, a slowly changing table) is none.
    const uint8_t lowest = *std::min_element(h.rgb.begin(), h.rgb.end());
    const int range = h.depth == 6 ? 63 : 255;
    const bool narrow = lowest > 0 && double(top - lowest) < kMinValueSpan * range;
    h.score = narrow ? 0.0 : structure * fd * fc;
    if (!withReason) return h;

    const double inter = 1 - (v.e3 + 1) / (std::min(v.e1, v.e2) + 1);
    std::string why;
    if (inter < kTableInterleave) {
        why = "smooth byte to byte, not entry to entry (a table or picture)";
    } else {
        why = "entries step " + Fixed(v.e3) + " per channel against " + Fixed(std::min(v.e1, v.e2)) +
              " byte to byte";
    }
    why += "; " + std::to_string(distinct) + " distinct colours";
    if (fc < 1) why += "; a channel barely varies";
    if (narrow) why += "; values span only " + std::to_string(top - lowest) + " of " + std::to_string(range);
    if (!h.orderKnown) why += "; red and blue told apart by warmth only";
    h.reason = std::to_string(h.depth) + "-bit " + PaletteLayoutName(h.layout) + ": " + why;
    return h;
}

// Returns the start of a 6-bit palette that scores above `score` at an end of the longest run of
// bytes in the 6-bit range that overlaps the window at `s`, when that run is at least a palette
// long; else `s`. Starts are kept on the window's grid of entries and within [first, last] (the
// area's starts); the run is followed no further than a palette beyond the window either way
// (zero fill can go on for megabytes). In the 1024-byte layouts a start whose pad bytes are not
// all 0 scores 0.
size_t SixBitInside(const uint8_t* base, size_t first, size_t last, size_t size, size_t s, size_t span,
                    size_t entryBytes, PaletteLayout layout, uint64_t baseOffset, double score) {
    auto small = [&](size_t j) { return base[j] <= kMax6; };
    const size_t farthestBack = s >= span ? s - span : 0;
    const size_t farthestOn = std::min(size, s + 2 * span);
    // The longest run inside the window, followed out of it.
    size_t from = SIZE_MAX;
    size_t longest = 0;
    for (size_t j = s, run = 0; j < s + span; ++j) {
        run = small(j) ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            from = j;
        }
    }
    if (from == SIZE_MAX) return s;
    size_t lo = from;
    while (lo > farthestBack && small(lo - 1)) --lo;
    size_t hi = from + 1;
    while (hi < farthestOn && small(hi)) ++hi;
    if (hi - lo < span || (lo <= s && hi >= s + span)) return s;  // too short, or the window is in it
    size_t best = s;
    double bestScore = score;
    // A run that holds one palette and at most a couple of entries more, between bytes above the
    // range on both sides, is where a 6-bit palette lies: that palette stands whenever it scores as
    // one at all (the 8-bit window scored higher by taking in bytes of what lies beside it).
    const bool holdsOne = hi - lo <= span + 2 * entryBytes && lo > farthestBack && hi < farthestOn;
    if (holdsOne) bestScore = std::min(bestScore, kReportScore);
    auto consider = [&](size_t t) {
        if (t < first || t > last || t + span > hi || t < lo || t + span + 4 > size) return;
        const PaletteHit h = ScoreAt(base + t, baseOffset + t, layout, false);
        if (h.depth == 6 && h.score > bestScore) {
            bestScore = h.score;
            best = t;
        }
    };
    // The run's first start on the grid, and its last.
    const size_t up = lo > s ? s + (lo - s + entryBytes - 1) / entryBytes * entryBytes
                             : s - (s - lo) / entryBytes * entryBytes;
    consider(up);
    if (hi >= span) {
        const size_t end = hi - span;
        const size_t down = end >= s ? s + (end - s) / entryBytes * entryBytes
                                     : s - (s - end + entryBytes - 1) / entryBytes * entryBytes;
        if (down != up) consider(down);
    }
    return best;
}

}  // namespace

PaletteHit PaletteScanner::ScoreWindow(const uint8_t* window, uint64_t offset,
                                       PaletteLayout layout) {
    return ScoreAt(window, offset, layout, true);
}

PaletteScanner::PaletteScanner() = default;

void PaletteScanner::ScanArea(const uint8_t* base, size_t size, uint64_t baseOffset, size_t first,
                              size_t last, std::vector<PaletteHit>& hits) {
    // Quick scores for every start in [first, last]: the interleave and entry structure of the
    // 768 bytes at the start as red, green, blue, from running sums, so each start costs the same
    // whatever the area's length. Where every fourth byte is 0 the 1024-byte layouts are scored
    // the same way from their entries.
    const size_t count = last - first + 1;
    const size_t span = count + 1024 + 4;
    GrowTo(steps_, 4 * (span + 1));
    uint32_t* p1 = steps_.data();
    uint32_t* p2 = p1 + span + 1;
    uint32_t* p3 = p2 + span + 1;
    uint32_t* pad = p3 + span + 1;  // pad[j + 1]: non-zero bytes at j, j - 4, j - 8, ...
    p1[0] = p2[0] = p3[0] = 0;
    const uint8_t* a = base + first;
    // The step from a byte to the byte x + 1 on.
    auto step = [a](size_t x, size_t j) { return uint32_t(std::abs(int{a[j + x + 1]} - int{a[j]})); };
    // Stride-3 running sums of the byte step: q[j] = step[j] + q[j - 3].
    GrowTo(thirds_, span);
    uint32_t* q = thirds_.data();
    // The running sums are kept in registers: the arrays share one buffer, so a sum read back
    // from the array would wait for its own store on every byte.
    {
        uint32_t s1 = 0, s2 = 0, s3 = 0;
        for (size_t j = 0; j < span; ++j) {
            s1 += step(0, j);
            s2 += step(1, j);
            s3 += step(2, j);
            p1[j + 1] = s1;
            p2[j + 1] = s2;
            p3[j + 1] = s3;
        }
        StrideSums<3>(span, [&step](size_t j) { return step(0, j); }, q);
        StrideSums<4>(span, [a](size_t j) { return a[j] != 0 ? 1u : 0u; }, pad + 1);
    }
    // Sum of step[from + 3k] for k < n.
    auto every3 = [q](size_t from, size_t n) {
        const size_t lastIndex = from + 3 * (n - 1);
        return q[lastIndex] - (from >= 3 ? q[from - 3] : 0);
    };
    // Stride-4 running sums of the steps one to four bytes on, for the 1024-byte layouts:
    // fourths_[x][j] = |b[j + x + 1] - b[j]| + fourths_[x][j - 4].
    // A start can be a 1024-byte layout's only where its 256 pad bytes are 0.
    auto padsZero = [pad](size_t j) {
        const uint32_t padsBefore = j + 3 >= 4 ? pad[j] : 0;
        return pad[j + 3 + 4 * 255 + 1] - padsBefore == 0;
    };
    bool anyPadded = false;
    for (size_t j = 0; j < count && !anyPadded; ++j) anyPadded = padsZero(j);
    // (Only needed, and so only summed, where some start has its pads 0.)
    if (anyPadded) GrowTo(fourths_, 4 * span);
    // Without pads there are no sums: the rows stay null rather than offsets from an empty buffer.
    uint32_t* f[4] = {};
    if (anyPadded) {
        for (size_t x = 0; x < 4; ++x) f[x] = fourths_.data() + x * span;
    }
    for (size_t x = 0; x < 4 && anyPadded; ++x) {
        StrideSums<4>(span, [&step, x](size_t j) { return step(x, j); }, f[x]);
    }
    // Sum of step (x + 1 bytes on) at from + 4k for k < n.
    auto every4 = [&f](size_t x, size_t from, size_t n) {
        const size_t lastIndex = from + 4 * (n - 1);
        return f[x][lastIndex] - (from >= 4 ? f[x][from - 4] : 0);
    };
    // Quick scores every kSample starts: a palette's quick score stays high over a stretch of
    // starts around it, and its exact byte is found by Refine.
    const size_t samples = (count + kSample - 1) / kSample;
    GrowTo(scores_, samples);
    GrowTo(layouts_, samples);
    GrowTo(shifts_, samples);
    for (size_t k = 0; k < samples; ++k) {
        const size_t i = k * kSample;
        Interleave v;
        v.e1 = (p1[i + 767] - p1[i]) / 767.0;
        v.e2 = (p2[i + 766] - p2[i]) / 766.0;
        v.e3 = (p3[i + 765] - p3[i]) / 765.0;
        v.within = (every3(i, 256) + every3(i + 1, 256)) / 512.0;
        v.cross = every3(i + 2, 255) / 255.0;
        scores_[k] = QuickStructure(v);
        layouts_[k] = uint8_t(PaletteLayout::Rgb);
        shifts_[k] = 0;
        // Where every fourth byte is 0, the 1024-byte layouts, as their 768 bytes of entries:
        // one byte on within an entry is one on in the dump, across entries two on; two on is two
        // or three on; the same channel one entry on is four on. Any of the kSample starts the
        // sample stands for may have its pads at 0: between bytes that are not 0 only the
        // palette's exact first byte has all of them 0, so each is looked at.
        for (size_t d = 0; d < kSample && i + d < count; ++d) {
            const size_t j = i + d;
            if (!padsZero(j)) continue;
            Interleave w;
            const double within4 = double(every4(0, j, 256) + every4(0, j + 1, 256));
            const double cross4 = double(every4(1, j + 2, 255));
            w.e1 = (within4 + cross4) / 767.0;
            w.e2 = double(every4(1, j, 256) + every4(2, j + 1, 255) + every4(2, j + 2, 255)) / 766.0;
            w.e3 = double(every4(3, j, 255) + every4(3, j + 1, 255) + every4(3, j + 2, 255)) / 765.0;
            w.within = within4 / 512.0;
            w.cross = cross4 / 255.0;
            const double q4 = QuickStructure(w);
            if (q4 > scores_[k]) {
                scores_[k] = q4;
                layouts_[k] = uint8_t(PaletteLayout::Bgr0);
                shifts_[k] = uint8_t(d);
            }
        }
    }
    // Best first: refine to the exact byte, score in full, keep, and skip the starts a kept
    // palette overlaps. Only samples that score highest within kRejectRadius either side are
    // tried: any other is overlapped by one of those, or by what it rejects.
    const size_t reach = kRejectRadius / kSample;
    order_.clear();
    for (size_t k = 0; k < samples; ++k) {
        if (scores_[k] < kMinQuick) continue;
        bool highest = true;
        for (size_t m = k >= reach ? k - reach : 0; m <= std::min(samples - 1, k + reach) && highest; ++m) {
            highest = scores_[m] < scores_[k] || (scores_[m] == scores_[k] && m >= k);
        }
        if (highest) order_.push_back(uint32_t(k));
    }
    std::sort(order_.begin(), order_.end(), [this](uint32_t x, uint32_t y) {
        return scores_[x] != scores_[y] ? scores_[x] > scores_[y] : x < y;
    });
    // Samples in [lo, hi) are done with.
    auto drop = [&](size_t lo, size_t hi) {
        for (size_t k = lo / kSample; k < samples && k * kSample < hi; ++k) {
            if (k * kSample >= lo) scores_[k] = 0;
        }
    };
    // Two rounds, each best quick score first: windows that score at least kSureScore in full are
    // kept first, the others only then, where they still fit. (A window taking in the last entries
    // of a palette and numbers after it, which read as entries with a channel that barely varies,
    // can have a better quick score than the palette itself, and kept the palette out.)
    struct Pending {
        uint32_t k;
        size_t rejectLo;
        size_t rejectHi;
        size_t s;
        PaletteHit found;
    };
    std::vector<Pending> pending;
    // Keeps the window `found` at s (with the table it may lead), unless kept ones hold too much of
    // it; drops the samples it covers, or those in [rejectLo, rejectHi) when it is not kept.
    auto keep = [&](size_t rejectLo, size_t rejectHi, size_t s, const PaletteHit& found) {
        const PaletteLayout layout = found.layout;
        const size_t entryBytes = layout == PaletteLayout::Rgb ? 3 : 4;
        const size_t span = PaletteLayoutBytes(layout);
        // Palettes stored back to back make a table, related or not: find its ends, and place
        // its first byte where the steps stop being related to what lies before. A table never
        // takes bytes a palette already kept holds (so that the same bytes give the same tables
        // whichever palette of them is found first).
        // How many bytes of [from, to) palettes kept before hold.
        auto shared = [&](size_t from, size_t to) {
            size_t n = 0;
            for (const auto& [a, b] : taken_) {
                if (from < b && a < to) n += std::min(b, to) - std::max(a, from);
            }
            return n;
        };
        auto free = [&](size_t from, size_t to) { return shared(from, to) == 0; };
        // (A window of 8-bit bytes next to a 6-bit palette joins its table only as a relative
        // of the step before: the brighter steps of an 8-bit fade table stored darkest first,
        // whose dark steps are in the 6-bit range. Numbers that read as entries are none.)
        const bool six = found.depth == 6;
        auto joins = [&](size_t from, size_t to) {
            return free(to, to + span) &&
                   (Related(base + from, base + to, span, entryBytes) ||
                    ((!six || MaxByte(base + to, span) <= kMax6) &&
                     ScoreAt(base + to, baseOffset + to, layout, false).score >= kReportScore));
        };
        // A palette kept before may lie a few entries off its own first byte, into this one (an
        // 8-bit copy slid along zero fill into a 6-bit palette before it): a window that shares
        // at most an eighth of its bytes with kept ones still stands (PlaceByCopies may then move
        // the other to where they meet).
        if (shared(s, s + span) > span / 8) {
            drop(rejectLo, rejectHi);
            return;
        }
        size_t t0 = s;
        while (t0 >= span && joins(t0, t0 - span)) t0 -= span;
        size_t t1 = s + span;
        while (t1 + span <= size - 4 && joins(t1 - span, t1)) t1 += span;
        const size_t steps = (t1 - t0) / span;
        // Only the steps of a fade or tint table are like the next step, and tell where the table
        // starts; palettes that merely lie back to back keep the start each was refined to.
        bool placed = false;
        if (steps > 1 && Related(base + t0, base + t0 + span, span, entryBytes)) {
            // The table ends where it was found to end; its start decides its steps.
            const size_t start = TableStart(base, size, baseOffset, t0, span, entryBytes);
            const size_t whole = t1 > start ? (t1 - start + span / 2) / span : 1;
            size_t end = start + whole * span;
            while (end > size - 4) end -= span;
            // Found out of the table's phase, the walk may have stopped more than half a step
            // short of its last step: steps that join in phase still belong to it.
            while (end + span <= size - 4 && joins(end - span, end)) end += span;
            if (free(start, end)) {
                t0 = start;
                t1 = end;
                placed = true;
            }
        }
        // A fade table found out of its phase is turned into it (FadeTurn); its phase then
        // stands: its lead is not snapped apart.
        bool fade = false;
        for (size_t t = t0; t + 2 * span <= t1 && !fade; t += span) {
            fade = Related(base + t, base + t + span, span, entryBytes);
        }
        const int64_t turn = fade ? FadeTurn(base, size, t0, t1, span, entryBytes, six, free) : 0;
        const bool turned = turn != 0;
        if (turned) {
            t0 = size_t(int64_t(t0) + turn);
            t1 = size_t(int64_t(t1) + turn);
            // Turned, the table may reach a step further at either end.
            while (t1 + span <= size - 4 && joins(t1 - span, t1)) t1 += span;
            while (t0 >= span && joins(t0, t0 - span)) t0 -= span;
        }
        // The whole table moves with the palette that will lead it (its brighter end) to where
        // that palette's ends look like a palette's (unless all its steps placed it).
        if (!turned) {
            auto sum = [&](size_t at) {
                uint32_t total = 0;
                for (size_t j = 0; j < span; ++j) total += base[at + j];
                return total;
            };
            const bool lastLeads = t1 - t0 > span && double(sum(t1 - span)) > kBrighterEnd * double(sum(t0));
            const size_t lead = lastLeads ? t1 - span : t0;
            const bool six = MaxByte(base + lead, span) <= kMax6;
            // A 6-bit palette that starts a memory block (on 16, a byte above the range in the
            // header before it) is where its block puts it.
            const bool blockStart = six && StartsBlockAfterHeader(base, lead, baseOffset);
            const int64_t by = blockStart ? 0 : SnapToEnds(base, 0, size - 4, lead, span, entryBytes, six);
            // A table whose first byte TableStart found moves only as far as its steps go on: the
            // bytes it takes in at its end (or start) must be a relative of those a step before (or
            // after) them. (A palette of ramps that each start black and end white looks as much
            // like a palette a ramp on, where the table's last step runs past its end.)
            if (by != 0 && int64_t(t0) + by >= 0 && int64_t(t1) + by <= int64_t(size)) {
                const size_t m0 = size_t(int64_t(t0) + by);
                const size_t m1 = size_t(int64_t(t1) + by);
                const size_t moved = size_t(int64_t(lead) + by);
                const size_t n = size_t(by > 0 ? by : -by);
                const size_t from = by > 0 ? t1 - span : m0;
                const bool staysInTable = !placed || Related(base + from, base + from + span, n, entryBytes);
                if (staysInTable && free(m0, m1) &&
                    ScoreAt(base + moved, baseOffset + moved, layout, false).score >= kReportScore) {
                    t0 = m0;
                    t1 = m1;
                }
            }
        }
        taken_.push_back({t0, t1});
        const size_t tableSteps = (t1 - t0) / span;
        for (size_t t = t0; t < t1; t += span) {
            PaletteHit h = ScoreWindow(base + t, baseOffset + t, layout);
            h.table = baseOffset + t0;
            h.step = int((t - t0) / span);
            if (h.score >= kReportScore || tableSteps > 1) hits.push_back(h);
        }
        drop(t0 >= first + span - 1 ? t0 - first - (span - 1) : 0, t1 > first ? t1 - first : 0);
    };
    for (const uint32_t k : order_) {
        if (scores_[k] < kMinQuick) continue;  // overlapped by a kept palette
        // The sample's start, or the start next to it whose pad bytes are 0.
        const size_t at = size_t(k) * kSample + shifts_[k];
        const PaletteLayout layout = PaletteLayout(layouts_[k]);
        const size_t entryBytes = layout == PaletteLayout::Rgb ? 3 : 4;
        const size_t span = PaletteLayoutBytes(layout);
        const size_t rejectLo = at >= kRejectRadius ? at - kRejectRadius : 0;
        const size_t rejectHi = std::min(count, at + kRejectRadius + 1);
        // Starts that score far from a palette even where the quick score put them are passed
        // over without looking for their exact byte.
        if (ScoreAt(base + first + at, baseOffset + first + at, layout, false).score < kRefineScore) {
            drop(rejectLo, rejectHi);
            continue;
        }
        // The exact byte near a guess. The quick score can peak on palette-like bytes beside a
        // palette (a smooth table, another palette): a start found at the edge of the reach is
        // looked for again around itself.
        auto exact = [&](size_t guess) {
            size_t s = Refine(base, baseOffset, first, last, guess, entryBytes);
            for (int again = 0; again < kRefineAgain; ++again) {
                const std::pair<size_t, size_t> reach = RefineReach(first, last, guess);
                const size_t reachLo = reach.first;
                const size_t reachHi = reach.second;
                const bool atEdge = (s + 2 * entryBytes > reachHi && reachHi < last) ||
                                    (s < reachLo + 2 * entryBytes && reachLo > first);
                if (!atEdge) break;
                guess = s;
                s = Refine(base, baseOffset, first, last, guess, entryBytes);
                if (s == guess) break;
            }
            // Refine takes a palette for 6-bit by the middle of the window it was guessed at; one
            // guessed a few hundred bytes off may have judged it 8-bit and placed it by 8-bit
            // ends. Its window in the 6-bit range is placed again as 6-bit.
            if (s != guess && MaxByte(base + s, span) <= kMax6 && !SixBitMiddle(base + guess, span)) {
                s = Refine(base, baseOffset, first, last, s, entryBytes);
            }
            return s;
        };
        size_t s = exact(first + at);
        PaletteHit found = ScoreWindow(base + s, baseOffset + s, layout);
        // An 8-bit window may take in part of a 6-bit palette and bytes beside it (sound, a
        // table) that look like entries too. The 6-bit palette's bytes stop at the first byte
        // above its range: where a run of bytes in that range at least a palette long overlaps
        // the window, the palettes at each end of the run are scored as well, and the best stands.
        if (found.depth == 8) {
            const size_t t = SixBitInside(base, first, last, size, s, span, entryBytes, layout, baseOffset, found.score);
            if (t != s) {
                // Its exact byte as for any palette, from the end of the run that scored.
                const PaletteHit atRun = ScoreWindow(base + t, baseOffset + t, layout);
                const size_t r = exact(t);
                const PaletteHit refined = r == t ? atRun : ScoreWindow(base + r, baseOffset + r, layout);
                const bool keepRefined = refined.depth == 6 && refined.score >= atRun.score;
                s = keepRefined ? r : t;
                found = keepRefined ? refined : atRun;
            }
        }
        if (found.score < kReportScore) {
            drop(rejectLo, rejectHi);
            continue;
        }
        if (found.score < kSureScore) {
            pending.push_back({k, rejectLo, rejectHi, s, std::move(found)});
            continue;
        }
        keep(rejectLo, rejectHi, s, found);
    }
    for (const Pending& p : pending) {
        if (scores_[p.k] >= kMinQuick) keep(p.rejectLo, p.rejectHi, p.s, p.found);
    }
}

void PaletteScanner::ScanGreys(const uint8_t* base, size_t size, uint64_t baseOffset, PaletteLayout layout,
                               size_t from, size_t to, std::vector<PaletteHit>& hits) {
    const size_t entry = layout == PaletteLayout::Rgb ? 3 : 4;
    const size_t span = PaletteLayoutBytes(layout);
    auto grey = [&](size_t j) {
        return base[j] == base[j + 1] && base[j] == base[j + 2] && (entry == 3 || base[j + 3] == 0);
    };
    // A run of at least 256 grey entries holds one of every 256th entry on its grid: only
    // those are looked at first, and a run is followed from one that is grey (as far as a
    // table of palettes a chunk sees whole can go either way).
    const size_t reach = kPaletteChunkOverlap / entry * entry;
    for (size_t phase = 0; phase < entry; ++phase) {
        size_t done = 0;  // where the last run followed ended
        for (size_t probe = from + phase; probe < to + span && probe + entry <= size; probe += 256 * entry) {
            if (probe < done || !grey(probe)) continue;
            // (More than kMaxBlackEntries black entries in a row are fill, and end a run.)
            size_t r0 = probe;
            for (size_t black = 0; r0 >= entry && probe - r0 < reach && grey(r0 - entry); r0 -= entry) {
                black = base[r0 - entry] == 0 ? black + 1 : 0;
                if (black > kMaxBlackEntries) break;
            }
            size_t r1 = probe;
            for (size_t black = 0; r1 + entry <= size && r1 - probe < reach && grey(r1); r1 += entry) {
                black = base[r1] == 0 ? black + 1 : 0;
                if (black > kMaxBlackEntries) break;
            }
            done = r1;
            const size_t n = (r1 - r0) / entry;
            if (n < 256) continue;
            auto level = [&](size_t k) { return base[r0 + k * entry]; };
            // (A fill of one grey, or of a few, holds no ramp.)
            int changes = 0;
            for (size_t k = 1; k < n && changes < kMinGreyLevels; ++k) changes += level(k) != level(k - 1) ? 1 : 0;
            if (changes < kMinGreyLevels - 1) continue;
            // A ramp ends at its brightest entry: windows are placed back from the last top of
            // the run (a rising ramp, or a table of them darkest last), and on from its first
            // top (a falling one). Black entries before and after (zero fill) belong to the
            // run, and only the tops tell where the ramps stop.
            std::vector<size_t> starts;
            size_t lastTop = n;
            for (size_t k = n; k-- > 0;) {
                if (level(k) > 0 && (k + 1 == n || level(k + 1) < level(k))) {
                    lastTop = k;
                    break;
                }
            }
            for (size_t end = lastTop + 1; lastTop < n && end >= 256; end -= 256) {
                const size_t t = r0 + (end - 256) * entry;
                if (GreyRampAt(base + t, entry).levels > 0) starts.push_back(end - 256);
            }
            size_t firstTop = n;
            for (size_t k = 0; k < n; ++k) {
                if (level(k) > 0 && (k == 0 || level(k - 1) < level(k))) {
                    firstTop = k;
                    break;
                }
            }
            for (size_t begin = firstTop; firstTop < n && begin + 256 <= n; begin += 256) {
                const size_t t = r0 + begin * entry;
                if (GreyRampAt(base + t, entry).levels > 0) starts.push_back(begin);
            }
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            uint64_t table = 0;
            int step = 0;
            for (const size_t k : starts) {
                const size_t t = r0 + k * entry;
                bool free = true;
                for (const auto& [a, b] : taken_) free = free && (t + span <= a || b <= t);
                if (!free) continue;
                PaletteHit h = ScoreAt(base + t, baseOffset + t, layout, true);
                if (h.score != kGreyScore) continue;
                if (step == 0) table = baseOffset + t;
                h.table = table;
                h.step = step++;
                taken_.push_back({t, t + span});
                hits.push_back(std::move(h));
            }
        }
    }
}

size_t PaletteScanner::Refine(const uint8_t* base, uint64_t baseOffset, size_t first, size_t last,
                              size_t guess, size_t entryBytes) {
    const size_t span = entryBytes == 3 ? 768 : 1024;
    const size_t pairs = span - entryBytes;  // bytes j of a window with j + entryBytes inside it
    const std::pair<size_t, size_t> reach = RefineReach(first, last, guess);
    const size_t lo = reach.first;
    const size_t hi = reach.second;
    // "Close": the same channel one entry on differs by no more than most of the guessed
    // window's steps do.
    // (Zero fill in the guessed window is left out: its steps are 0 and would make "close" 0.)
    near_.clear();
    for (size_t j = 0; j < pairs; ++j) {
        const uint8_t* b = base + guess + j;
        if ((b[0] | b[1] | b[2] | b[entryBytes]) == 0) continue;
        near_.push_back(uint8_t(std::abs(int{b[entryBytes]} - int{b[0]})));
    }
    int close = 0;
    if (!near_.empty()) {
        const size_t q = size_t(kCloseQuantile * double(near_.size()));
        std::nth_element(near_.begin(), near_.begin() + long(q), near_.end());
        close = near_[q];
    }
    const bool six = SixBitMiddle(base + guess, span);
    // Running sums from lo of the evidence that a byte is a palette's: +1 where the same channel
    // one entry on is close but the next bytes are not (a palette's signature), 0 where all are
    // close (smooth tables, grey ramps: could be either), -1 where it is not close or all are 0
    // (zero fill: a palette has a few black entries, not rows of them); also of the bytes above
    // the 6-bit range, and of exact greys (three equal bytes) at each start.
    const size_t n = hi - lo + span;
    GrowTo(evidence_, 3 * (n + 1));
    int32_t* ev = evidence_.data();
    int32_t* big = ev + n + 1;
    int32_t* grey = big + n + 1;
    ev[0] = big[0] = 0;
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* b = base + lo + j;
        int32_t e = 0;
        if (j < hi - lo + pairs) {
            const bool entry = std::abs(int{b[entryBytes]} - int{b[0]}) <= close;
            const bool bytes = std::abs(int{b[1]} - int{b[0]}) <= close && std::abs(int{b[2]} - int{b[0]}) <= close;
            const bool fill = (b[0] | b[1] | b[2] | b[entryBytes]) == 0;
            // An exact grey stepping to the next (a grey ramp, in steps up to twice "close") is a
            // palette's too. In 3-byte entries it must be an entry of its own, the entry before it
            // ending in another value: a slowly climbing table or a sine holds runs of every length
            // at every byte, and would pass for a grey ramp in whatever rotation. (In 4-byte
            // entries the pad bytes break such runs.)
            const int step = std::abs(int{b[entryBytes]} - int{b[0]});
            const bool alone = entryBytes == 4 || lo + j == 0 || b[-1] != b[0];
            const bool greyStep = b[0] == b[1] && b[1] == b[2] && alone && step != 0 && step <= 2 * close;
            e = fill ? -1 : (greyStep ? 1 : (entry ? (bytes ? 0 : 1) : -1));
        }
        ev[j + 1] = ev[j] + e;
        big[j + 1] = big[j] + (b[0] > kMax6 ? 1 : 0);
        // grey[j + 1]: exact greys among the entries at j, j - 3, j - 6, ...
        const int32_t g = b[0] == b[1] && b[1] == b[2] ? 1 : 0;
        grey[j + 1] = g + (j >= entryBytes ? grey[j + 1 - entryBytes] : 0);
    }
    auto greys = [&](size_t i) {  // exact greys among the 256 entries of the window at lo + i
        const size_t lastEntry = i + span - entryBytes;
        return grey[lastEntry + 1] - (i >= entryBytes ? grey[i + 1 - entryBytes] : 0);
    };
    // Which starts are possible: no byte above the 6-bit range in a 6-bit palette, and for the
    // 1024-byte layouts every fourth byte 0 (counted with running sums every fourth byte).
    valid_.assign(hi - lo + 1, 1);
    for (size_t s = lo; s <= hi; ++s) {
        const size_t i = s - lo;
        if (six && big[i + span] - big[i] != 0) valid_[i] = 0;
    }
    if (entryBytes == 4) {
        // pads[j] counts non-zero bytes at lo + 3 + j, j - 4, j - 8, ...
        GrowTo(pads_, n);
        for (size_t j = 0; j + 3 < n; ++j) {
            pads_[j] = (base[lo + 3 + j] != 0 ? 1 : 0) + (j >= 4 ? pads_[j - 4] : 0);
        }
        for (size_t s = lo; s <= hi; ++s) {
            const size_t i = s - lo;
            const size_t lastPad = i + span - 4;
            if (pads_[lastPad] - (i >= 4 ? pads_[i - 4] : 0) != 0) valid_[i] = 0;
        }
    }
    auto valid = [&](size_t s) { return valid_[s - lo] != 0; };
    // The starts whose windows hold the most palette evidence (within kPlateau)...
    int64_t most = INT64_MIN;
    for (size_t s = lo; s <= hi; ++s) {
        if (valid(s)) most = std::max<int64_t>(most, ev[s - lo + pairs] - ev[s - lo]);
    }
    if (most == INT64_MIN) return guess;
    // ... of the rotation whose windows hold the most exact greys (a rotated palette has
    // almost none) ...
    int32_t rotationGreys[4] = {-1, -1, -1, -1};
    for (size_t s = lo; s <= hi; ++s) {
        if (!valid(s) || ev[s - lo + pairs] - ev[s - lo] < most - kPlateau) continue;
        rotationGreys[s % entryBytes] = std::max(rotationGreys[s % entryBytes], greys(s - lo));
    }
    size_t rotation = 0;
    for (size_t r = 1; r < entryBytes; ++r) {
        if (rotationGreys[r] > rotationGreys[rotation]) rotation = r;
    }
    // ... and of those, the one that looks most like where a palette starts and ends: black (or
    // white) as its first and last entries, the entries just outside not repeating them, and a
    // start on 16 bytes as memory blocks and arrays are placed.
    size_t best = guess;
    double bestScore = -1;
    for (size_t s = lo; s <= hi; ++s) {
        if (s % entryBytes != rotation || !valid(s)) continue;
        const int64_t gain = ev[s - lo + pairs] - ev[s - lo];
        if (gain < most - kPlateau) continue;
        const double score = EndScore(base, s, span, entryBytes, six, baseOffset) +
                             kGainWeight * double(gain - (most - kPlateau));
        const size_t dist = s > guess ? s - guess : guess - s;
        const size_t bestDist = best > guess ? best - guess : guess - best;
        if (score > bestScore || (score == bestScore && dist < bestDist)) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

void PaletteScanner::ScanChunk(const Chunk& chunk, uint64_t ownedBegin, uint64_t ownedEnd,
                               std::vector<PaletteHit>& hits) {
    // Every start is scanned with kWindowRoom bytes after it. Only a chunk that reaches the
    // source's end lacks them (elsewhere the look-ahead holds far more): it is scanned with zero
    // bytes after that end, so that a palette in the last bytes of a dump is found too, and what
    // is found is kept only where its bytes lie inside the chunk. Every chunk that reaches the end
    // is scanned so, whatever part of it is owned: the same bytes then give the same palettes
    // however a dump is split into ranges.
    const uint64_t end = chunk.offset + chunk.bytes.size();
    if (ownedBegin >= ownedEnd || (!chunk.atSourceEnd && end >= ownedEnd + kWindowRoom)) {
        ScanBytes(chunk, ownedBegin, ownedEnd, hits);
        return;
    }
    Chunk padded = chunk;
    if (chunk.zeros >= kWindowRoom) {
        // The reader left zero bytes after the source's end: no copy needed.
        padded.bytes = std::span<const uint8_t>(chunk.bytes.data(), chunk.bytes.size() + kWindowRoom);
    } else {
        padded_.assign(chunk.bytes.begin(), chunk.bytes.end());
        padded_.resize(chunk.bytes.size() + kWindowRoom, 0);
        padded.bytes = padded_;
    }
    const size_t before = hits.size();
    ScanBytes(padded, ownedBegin, ownedEnd, hits);
    hits.erase(std::remove_if(hits.begin() + long(before), hits.end(),
                              [end](const PaletteHit& h) {
                                  return h.offset + PaletteLayoutBytes(h.layout) > end;
                              }),
               hits.end());
}

void PaletteScanner::ScanBytes(const Chunk& chunk, uint64_t ownedBegin, uint64_t ownedEnd,
                               std::vector<PaletteHit>& hits) {
    const uint8_t* data = chunk.bytes.data();
    const size_t size = chunk.bytes.size();
    const size_t hitsBefore = hits.size();
    // Blocks aligned in the dump: block j starts at blockBase + j * kBlock inside the chunk.
    const size_t blockBase = size_t((kBlock - chunk.offset % kBlock) % kBlock);
    if (size < blockBase + kBlock + 4) return;
    const size_t nBlocks = (size - blockBase - 4) / kBlock;
    blocks_.resize(nBlocks);
    MeasureBlocks(data + blockBase, nBlocks, blocks_.data());
    // Windows of kWindowBlocks blocks that could lie inside a palette mark their starts. The
    // whole chunk is looked at (its overlap and look-ahead too), so that a table of palettes that
    // crosses the chunk's edges is seen whole; only hits whose table starts in the owned part are
    // kept.
    const size_t room = size >= kWindowRoom ? size - kWindowRoom : 0;
    found_.clear();
    taken_.clear();
    greyAreas3_.clear();
    greyAreas4_.clear();
    size_t areaFirst = 0;
    size_t areaLast = 0;
    bool open = false;
    auto flush = [&] {
        if (!open) return;
        open = false;
        const size_t hiIncl = std::min(areaLast, room);
        if (areaFirst > hiIncl || size < kWindowRoom) return;
        // Long areas go in pieces, so that the running sums stay small and are reused.
        for (size_t from = areaFirst; from <= hiIncl; from += kAreaPiece) {
            ScanArea(data, size, chunk.offset, from, std::min(hiIncl, from + kAreaPiece - 1), found_);
        }
    };
    uint32_t s1 = 0, s2 = 0, s3 = 0, s4 = 0, dark = 0, zeros = 0;
    uint32_t zeroAt[4] = {};
    size_t lastBig = SIZE_MAX;  // the last block with a byte above the 6-bit range
    for (size_t k = 0; k + 1 < kWindowBlocks && k < nBlocks; ++k) {
        dark += blocks_[k].dark;
        zeros += blocks_[k].zeros;
        for (size_t x = 0; x < 4; ++x) zeroAt[x] += blocks_[k].zeroAt[x];
        s1 += blocks_[k].step1;
        s2 += blocks_[k].step2;
        s3 += blocks_[k].step3;
        s4 += blocks_[k].step4;
        if (blocks_[k].max > kMax6) lastBig = k;
    }
    for (size_t j = 0; j + kWindowBlocks <= nBlocks; ++j) {
        const size_t in = j + kWindowBlocks - 1;
        dark += blocks_[in].dark;
        zeros += blocks_[in].zeros;
        for (size_t x = 0; x < 4; ++x) zeroAt[x] += blocks_[in].zeroAt[x];
        s1 += blocks_[in].step1;
        s2 += blocks_[in].step2;
        s3 += blocks_[in].step3;
        s4 += blocks_[in].step4;
        if (blocks_[in].max > kMax6) lastBig = in;
        const bool small = lastBig == SIZE_MAX || lastBig < j;
        const double n = double(kWindowBlocks * kBlock);
        // One entry on against one or two bytes on (two bytes on is close in arrays of 16-bit
        // numbers, which are close four bytes on too).
        const double near = std::min(s1, s2);
        // Four bytes on counts only where at most kMaxZeros4 of the bytes are 0: arrays of small
        // 32-bit numbers are close four bytes on too, with three of their four bytes 0.
        const bool fourCounts = double(zeros) <= kMaxZeros4 * n;
        // Whether the interleave 1 - (s3 + n) / (near + n), or the same with s4, reaches `bar`
        // (multiplied out: this runs for every block of the dump).
        auto interleaves = [&](double bar) {
            const double most = (1 - bar) * (near + n);
            return s3 + n <= most || (fourCounts && s4 + n <= most);
        };
        // Arrays of small 16- and 32-bit numbers: their high bytes are 0 at two places of four
        // (every other byte, or the two high bytes of 32-bit numbers below 65536) or three. A
        // palette cannot hold such a pattern: in the 1024-byte layouts it leaves a channel black
        // throughout, in the 3-byte one it makes entries that are black in one or two channels
        // of three. Those arrays are common in memory and smooth enough to pass for palettes
        // here; passing them over saves most of the scan's time on them.
        // (The low bytes must be mostly not 0: a window of zero fill with a few bytes of
        // something else is no such array, and stays as it was.)
        bool numbers = false;
        {
            bool none[4];
            bool full[4];
            for (size_t x = 0; x < 4; ++x) {
                none[x] = double(zeroAt[x]) >= kNumberZeros * (n / 4);
                full[x] = double(zeroAt[x]) <= kNumberLowZeros * (n / 4);
            }
            for (size_t x = 0; x < 4; ++x) {
                numbers = numbers || (full[x] && none[(x + 1) % 4] && none[(x + 2) % 4] && none[(x + 3) % 4]) ||
                          (full[x] && full[(x + 1) % 4] && none[(x + 2) % 4] && none[(x + 3) % 4]);
            }
            numbers = numbers || (none[0] && none[2] && full[1] && full[3]) || (none[1] && none[3] && full[0] && full[2]);
        }
        {
            // (In whole numbers, the cheapest test first: this runs for every block.)
            constexpr uint32_t kWindowBytes = kWindowBlocks * kBlock;
            constexpr uint32_t kPadZeros = uint32_t(kGreyPadZeros * (kWindowBytes / 4));
            const size_t at = blockBase + j * kBlock;
            auto mark = [at](std::vector<std::pair<size_t, size_t>>& areas) {
                if (!areas.empty() && areas.back().second >= at) {
                    areas.back().second = at + kWindowBytes;
                } else {
                    areas.push_back({at, at + kWindowBytes});
                }
            };
            if (s1 <= kGreyLevelSteps && s1 > 0 && s3 <= 3 * kGreyLevelSteps && zeros <= kWindowBytes / 4) {
                mark(greyAreas3_);
            }
            if (s4 <= 3 * kGreyLevelSteps && s4 > 0 && zeros <= kWindowBytes / 2 &&
                std::max({zeroAt[0], zeroAt[1], zeroAt[2], zeroAt[3]}) >= kPadZeros) {
                mark(greyAreas4_);
            }
        }
        const bool six = !numbers && small && s1 > 0 && double(dark) >= kMinDark6 * n && interleaves(kBlockInterleave6);
        const bool eight = !numbers && s1 > 0 && interleaves(kBlockInterleave8);
        const size_t blockStart = blockBase + j * kBlock;
        dark -= blocks_[j].dark;
        zeros -= blocks_[j].zeros;
        for (size_t x = 0; x < 4; ++x) zeroAt[x] -= blocks_[j].zeroAt[x];
        s1 -= blocks_[j].step1;
        s2 -= blocks_[j].step2;
        s3 -= blocks_[j].step3;
        s4 -= blocks_[j].step4;
        if (six || eight) {
            const size_t first = blockStart >= kBlock - 1 ? blockStart - (kBlock - 1) : 0;
            if (open && first <= areaLast + 1) {
                areaLast = blockStart;
            } else {
                flush();
                areaFirst = first;
                areaLast = blockStart;
                open = true;
            }
        }
    }
    flush();
    // A grey ramp starts up to a palette before the first window inside it.
    for (const auto& [from, to] : greyAreas3_) {
        ScanGreys(data, size, chunk.offset, PaletteLayout::Rgb, from >= 768 ? from - 768 : 0, to, found_);
    }
    for (const auto& [from, to] : greyAreas4_) {
        ScanGreys(data, size, chunk.offset, PaletteLayout::Rgb0, from >= 1024 ? from - 1024 : 0, to, found_);
    }
    for (const PaletteHit& h : found_) {
        if (h.table >= ownedBegin && h.table < ownedEnd) hits.push_back(h);
    }
    std::sort(hits.begin() + long(hitsBefore), hits.end(),
              [](const PaletteHit& a, const PaletteHit& b) { return a.offset < b.offset; });
}

std::vector<PaletteHit> PaletteScanner::Scan(const ByteSource& source, ScanRange range,
                                             const ScanControl& control, bool* failed) {
    std::vector<PaletteHit> hits;
    // A chunk and its overlaps fit a core's second-level cache, so the block sums and the
    // scoring read what the read has just written there: 4 MiB chunks spill to the shared cache
    // and were 10-17 % slower on dumps of 8 and 43 MiB, though they scan their overlaps a quarter
    // as often.
    constexpr size_t kChunk = size_t{1} << 20;
    ChunkReader reader(source, range, kChunk, kPaletteChunkOverlap);
    Chunk chunk;
    while (reader.Next(chunk, control)) {
        ScanChunk(chunk, chunk.offset + chunk.lead, chunk.NewEnd(), hits);
        if (control.progress) control.progress(reader.done(), range.end - range.begin);
    }
    if (failed != nullptr) *failed = reader.failed();
    return hits;
}

std::vector<PaletteCandidate> RankPalettes(std::vector<PaletteHit> hits) {
    // The same start found twice (the two sides of a split) counts once.
    std::sort(hits.begin(), hits.end(), [](const PaletteHit& a, const PaletteHit& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.score > b.score;
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const PaletteHit& a, const PaletteHit& b) { return a.offset == b.offset; }),
               hits.end());
    // A table stands as one candidate: its first palette, or its last when that is clearly the
    // brighter (a fade table stored from dark to bright); the other steps are listed with it. It
    // stands on that palette's own score: arrays of records and unrolled code repeat every few
    // hundred bytes and make tables of windows of which one may look like a palette by chance,
    // and a table placed half a step off leads with no palette at all.
    std::vector<PaletteHit> leaders;
    std::vector<std::vector<uint64_t>> tables;
    for (size_t i = 0; i < hits.size();) {
        size_t j = i;
        while (j < hits.size() && hits[j].table == hits[i].table) ++j;
        size_t lead = i;
        if (j - i > 1 && double(Brightness(hits[j - 1].rgb)) > kBrighterEnd * double(Brightness(hits[i].rgb))) {
            lead = j - 1;
        }
        PaletteHit leader = hits[lead];
        std::vector<uint64_t> others;
        for (size_t k = i; k < j; ++k) {
            if (k != lead) others.push_back(hits[k].offset);
        }
        if (leader.score >= kReportScore) {
            leaders.push_back(leader);
            tables.push_back(std::move(others));
        }
        i = j;
    }
    // Brightest first, so every fade finds the palette it darkens already placed.
    std::vector<size_t> order(leaders.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const uint32_t ba = Brightness(leaders[a].rgb);
        const uint32_t bb = Brightness(leaders[b].rgb);
        if (ba != bb) return ba > bb;
        return leaders[a].offset < leaders[b].offset;
    });
    std::vector<PaletteCandidate> out;
    for (const size_t i : order) {
        const PaletteHit& h = leaders[i];
        bool grouped = false;
        for (PaletteCandidate& c : out) {
            if (c.depth != h.depth) continue;
            if (c.rgb == h.rgb) {
                c.copies.push_back(h.offset);
                grouped = true;
                break;
            }
            if (IsFadeOf(h.rgb, c.rgb)) {
                c.fades.push_back(h.offset);
                grouped = true;
                break;
            }
        }
        if (grouped) continue;
        PaletteCandidate c;
        c.offset = h.offset;
        c.layout = h.layout;
        c.depth = h.depth;
        c.score = h.score;
        c.orderKnown = h.orderKnown;
        c.rgb = h.rgb;
        c.table = tables[i];
        c.reason = h.reason;
        out.push_back(std::move(c));
    }
    for (PaletteCandidate& c : out) {
        std::sort(c.copies.begin(), c.copies.end());
        if (!c.copies.empty()) c.reason += "; " + std::to_string(c.copies.size()) + " more copies";
        if (!c.fades.empty()) c.reason += "; " + std::to_string(c.fades.size()) + " darker fades";
        if (!c.table.empty()) {
            c.reason += "; first of a table of " + std::to_string(c.table.size() + 1) + " related palettes";
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const PaletteCandidate& a, const PaletteCandidate& b) {
        return a.score != b.score ? a.score > b.score : a.offset < b.offset;
    });
    return out;
}

PaletteScanResult FindPalettes(const ByteSource& source, const ScanControl& control) {
    PaletteScanResult r;
    PaletteScanner scanner;
    std::vector<PaletteHit> hits = scanner.Scan(source, {0, source.Size()}, control, &r.failed);
    r.cancelled = control.Cancelled();
    PlaceByCopies(source, hits, r.failed);
    r.candidates = RankPalettes(std::move(hits));
    return r;
}

}  // namespace memsift
