#include "detect/palette_copies.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "detect/byte_kernels.h"

namespace memsift {

namespace {

// How far an 8-bit copy is moved to match a 6-bit palette (whole entries), and how well they must
// match: kCopyShare of the entries compared (pairs of two black entries aside, which zero fill
// matches anywhere), at least kCopyEntries of them, where at its place now fewer than kCopyBefore
// match. A channel matches within kCopySlack of the 6-bit value scaled to 8 bits (programs scale
// by 4, by 4 and a bit, or round 255 / 63).
constexpr int kCopyShift = 32;
constexpr double kCopyShare = 0.95;
constexpr int kCopyEntries = 128;
constexpr double kCopyBefore = 0.5;
constexpr int kCopySlack = 5;
// Only the best this many hits of each depth are compared.
constexpr size_t kCopyHits = 64;

// More entries than this that differ rule out a match (kCopyShare of at most 256 entries).
constexpr int kCopyMisses = int((1 - kCopyShare) * 256);
// A copy has at least this many entries matched (kCopyShare of kCopyEntries, rounded up).
constexpr int kCopyNeeded = int(kCopyShare * kCopyEntries + 0.999);

struct CopyMatch {
    int compared = 0;
    int matched = 0;
    [[nodiscard]] double share() const { return compared > 0 ? double(matched) / double(compared) : 0; }
    // Whether this is a match of a copy (kCopyShare of at least kCopyEntries).
    [[nodiscard]] bool copy() const { return compared >= kCopyEntries && share() >= kCopyShare; }
};

// Compares 6-bit entries `six` [i] with 8-bit entries `eight` [i + shift] (red and blue swapped in
// `eight` when `swapped`), over the entries both hold; gives up (no match) after `maxMisses`
// entries that differ, so that most shifts, far from a match, cost a few entries.
CopyMatch MatchAt(const PaletteRgb& six, const PaletteRgb& eight, int shift, bool swapped,
                  int maxMisses = 256) {
    CopyMatch m;
    const int from = std::max(0, -shift);
    const int to = std::min(256, 256 - shift);
    for (int i = from; i < to; ++i) {
        const uint8_t* a = six.data() + 3 * i;
        const uint8_t* b = eight.data() + 3 * (i + shift);
        if ((a[0] | a[1] | a[2] | b[0] | b[1] | b[2]) == 0) continue;
        ++m.compared;
        bool same = true;
        for (int ch = 0; ch < 3 && same; ++ch) {
            const int v8 = b[swapped ? 2 - ch : ch];
            same = std::abs(v8 * 63 - int{std::min<uint8_t>(a[ch], 63)} * 255) <= kCopySlack * 63;
        }
        m.matched += same ? 1 : 0;
        if (m.compared - m.matched > maxMisses) return {};
    }
    return m;
}

// The colours of a 6-bit palette as 8-bit ones, in cells of 16 values a channel: a cell is marked
// when some colour of the palette matches (within kCopySlack) a colour in it. An 8-bit palette
// with fewer entries in marked cells than a copy needs matched cannot match at any shift: the
// shifts are not tried (most pairs of palettes are of different art, and this is far cheaper).
struct CopyCells {
    std::array<uint64_t, 64> bits{};  // 16 x 16 x 16 cells
    void Mark(const PaletteRgb& six) {
        bits.fill(0);
        for (int i = 0; i < 256; ++i) {
            int lo[3], hi[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int a = std::min<int>(six[size_t(3 * i + ch)], 63);
                // The 8-bit values v with |v * 63 - a * 255| <= kCopySlack * 63.
                lo[ch] = std::max(0, (a * 255 - kCopySlack * 63 + 62) / 63) >> 4;
                hi[ch] = std::min(255, (a * 255 + kCopySlack * 63) / 63) >> 4;
            }
            for (int r = lo[0]; r <= hi[0]; ++r) {
                for (int g = lo[1]; g <= hi[1]; ++g) {
                    for (int b = lo[2]; b <= hi[2]; ++b) {
                        const int cell = (r << 8) | (g << 4) | b;
                        bits[size_t(cell >> 6)] |= uint64_t{1} << (cell & 63);
                    }
                }
            }
        }
    }
    // How many entries of `eight` (red and blue swapped when `swapped`) lie in marked cells.
    [[nodiscard]] int Covered(const PaletteRgb& eight, bool swapped) const {
        int n = 0;
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = eight.data() + 3 * i;
            const int r = e[swapped ? 2 : 0] >> 4, g = e[1] >> 4, b = e[swapped ? 0 : 2] >> 4;
            const int cell = (r << 8) | (g << 4) | b;
            n += int((bits[size_t(cell >> 6)] >> (cell & 63)) & 1);
        }
        return n;
    }
};

}  // namespace

void PlaceByCopies(const ByteSource& source, std::vector<PaletteHit>& hits, bool& failed) {
    auto best = [&](int depth) {
        std::vector<size_t> idx;
        for (size_t i = 0; i < hits.size(); ++i) {
            if (hits[i].depth == depth) idx.push_back(i);
        }
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return hits[a].score > hits[b].score; });
        if (idx.size() > kCopyHits) idx.resize(kCopyHits);
        return idx;
    };
    const std::vector<size_t> sixes = best(6);
    if (sixes.empty()) return;
    std::vector<CopyCells> cells(sixes.size());
    for (size_t k = 0; k < sixes.size(); ++k) cells[k].Mark(hits[sixes[k]].rgb);
    // A step of a table moves with its table, not alone.
    std::vector<uint64_t> tables;
    for (const PaletteHit& o : hits) tables.push_back(o.table);
    std::sort(tables.begin(), tables.end());
    auto alone = [&](uint64_t table) {
        const auto [a, b] = std::equal_range(tables.begin(), tables.end(), table);
        return b - a == 1;
    };
    std::vector<uint8_t> window;
    for (const size_t e : best(8)) {
        PaletteHit& h = hits[e];
        if (!alone(h.table)) continue;
        const size_t entryBytes = h.layout == PaletteLayout::Rgb ? 3 : 4;
        // The 1024-byte layouts' red and blue may be the wrong way round (the order is a guess).
        const int readings = h.layout == PaletteLayout::Rgb ? 1 : 2;
        // Where some 6-bit palette matches it as it is, it stays (another copy may be the one off).
        bool matched = false;
        for (const size_t si : sixes) {
            for (int r = 0; r < readings; ++r) {
                matched = matched || MatchAt(hits[si].rgb, h.rgb, 0, r == 1, kCopyMisses).copy();
            }
        }
        if (matched) continue;
        for (size_t k = 0; k < sixes.size(); ++k) {
            const PaletteHit& six = hits[sixes[k]];
            int bestShift = 0;
            bool bestSwapped = false;
            double bestShare = 0;
            for (int r = 0; r < readings; ++r) {
                if (cells[k].Covered(h.rgb, r == 1) < kCopyNeeded) continue;
                for (int shift = -kCopyShift; shift <= kCopyShift; ++shift) {
                    if (shift == 0) continue;
                    const CopyMatch m = MatchAt(six.rgb, h.rgb, shift, r == 1, kCopyMisses);
                    if (m.copy() && m.share() > bestShare) {
                        bestShare = m.share();
                        bestShift = shift;
                        bestSwapped = r == 1;
                    }
                }
            }
            if (bestShare == 0 || MatchAt(six.rgb, h.rgb, 0, bestSwapped).share() >= kCopyBefore) continue;
            const int64_t to = int64_t(h.offset) + int64_t(bestShift) * int64_t(entryBytes);
            const size_t span = PaletteLayoutBytes(h.layout);
            if (to < 0 || uint64_t(to) + span > source.Size()) continue;
            if (ReadInto(source, uint64_t(to), span, window, failed) != span) return;
            bool pads = true;
            for (size_t k = 0; entryBytes == 4 && k < 256; ++k) pads = pads && window[4 * k + 3] == 0;
            if (!pads) continue;
            const PaletteRgb moved = PaletteEntriesAt(window.data(), h.layout);
            if (!MatchAt(six.rgb, moved, 0, bestSwapped).copy() || MaxByte(moved.data(), moved.size()) <= kMax6) continue;
            h.offset = uint64_t(to);
            h.table = uint64_t(to);
            h.rgb = moved;
            h.reason += "; placed to match the 6-bit palette at " + std::to_string(six.offset);
            break;
        }
    }
}

}  // namespace memsift
