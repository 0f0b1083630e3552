#include "detect/palette_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "detect/byte_kernels.h"

namespace memsift {

namespace {

// The cheap first pass looks at blocks of this many bytes, aligned in the dump; a palette of 768
// bytes covers at least kWindowBlocks whole blocks wherever it starts.
constexpr size_t kBlock = 64;
constexpr size_t kWindowBlocks = 11;
// A 6-bit palette holds values 0..63; some programs write 64 for full intensity.
constexpr uint8_t kMax6 = 64;
// The block pass keeps a stretch for 8-bit palettes when the same channel one entry on
// (|b[i+3] - b[i]|, or |b[i+4] - b[i]| with a pad byte) is at least this much closer than the next
// byte, as a share (palettes of ramps: 0.4 .. 1; random bytes and code: about 0; pictures and
// tables, smooth at the byte: below 0).
constexpr double kBlockInterleave8 = 0.25;
// ... and for 6-bit palettes, whose range alone already rules out most bytes, much less: unsorted
// palettes show about 0.05; tables and pictures smooth at the byte fall well below 0.
constexpr double kBlockInterleave6 = -0.3;
// The exact score of a start: the channel interleave (same formula as the block pass, over the
// 256 entries) must not be below this (sine, sawtooth and shade tables and pictures are), ...
constexpr double kTableInterleave = -0.15;
// ... and the entry structure (channels of one entry closer than the last channel of an entry to
// the first of the next: unsorted palettes of real colours) counts at this weight.
constexpr double kEntryWeight = 0.8;
// A full palette has at least this many distinct entries; fewer scale the score down (zero fill,
// a few colours and padding).
constexpr double kFullDistinct = 64;
// Each channel should span at least this share of its range somewhere in the palette; a palette
// whose green and blue are all 0 is an array of small numbers.
constexpr double kChannelSpan = 0.25;
// Starts whose quick score (interleave and structure only) is below this are not scored in full.
constexpr double kMinQuick = 0.1;
// Hits scoring below this are not reported (random 6-bit data scores about 0.05, unsorted real
// palettes 0.3 and more).
constexpr double kReportScore = 0.2;
// After a start is scored in full and rejected, starts this close are skipped.
constexpr size_t kRejectRadius = 48;
// Two palettes are the same when every byte matches; a fade when every channel is a common share
// of the brighter palette's (within kFadeSlack of rounding) in at least kFadeAgree of the entries.
constexpr int kFadeSlack = 2;
constexpr double kFadeAgree = 0.95;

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

std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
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

PaletteHit PaletteScanner::ScoreWindow(const uint8_t* window, uint64_t offset,
                                       PaletteLayout layout) {
    PaletteHit h;
    h.offset = offset;
    h.layout = layout;
    h.rgb = PaletteEntriesAt(window, layout);
    const uint8_t top = MaxByte(h.rgb.data(), h.rgb.size());
    h.depth = top <= kMax6 ? 6 : 8;
    if (layout != PaletteLayout::Rgb) {
        for (size_t k = 0; k < 256; ++k) {
            if (window[4 * k + 3] != 0) {
                h.reason = "pad bytes are not 0";
                return h;
            }
        }
    }
    const Interleave v = InterleaveOf(h.rgb);
    const double structure = StructureOf(v);

    std::array<uint32_t, 256> packed{};
    uint8_t lo[3] = {255, 255, 255};
    uint8_t hi[3] = {0, 0, 0};
    for (size_t k = 0; k < 256; ++k) {
        packed[k] = uint32_t(h.rgb[3 * k]) << 16 | uint32_t(h.rgb[3 * k + 1]) << 8 | h.rgb[3 * k + 2];
        for (int ch = 0; ch < 3; ++ch) {
            lo[ch] = std::min(lo[ch], h.rgb[3 * k + ch]);
            hi[ch] = std::max(hi[ch], h.rgb[3 * k + ch]);
        }
    }
    std::sort(packed.begin(), packed.end());
    const auto distinct = std::unique(packed.begin(), packed.end()) - packed.begin();
    const double full = h.depth == 6 ? 63.0 : 255.0;
    int narrowest = 255;
    for (int ch = 0; ch < 3; ++ch) narrowest = std::min(narrowest, hi[ch] - lo[ch]);
    const double fd = std::min(1.0, double(distinct) / kFullDistinct);
    const double fc = std::min(1.0, narrowest / (kChannelSpan * full));
    h.score = structure * fd * fc;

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
    h.reason = std::to_string(h.depth) + "-bit " + PaletteLayoutName(layout) + ": " + why;
    return h;
}

PaletteScanner::PaletteScanner() = default;

void PaletteScanner::ScanArea(const uint8_t* base, uint64_t baseOffset, size_t first, size_t last,
                              std::vector<PaletteHit>& hits) {
    // Quick scores for every start in [first, last]: the interleave and entry structure of the
    // 768 bytes at the start as red, green, blue, from running sums, so each start costs the same
    // whatever the area's length. Where every fourth byte is 0 the 1024-byte layouts are scored
    // the same way from their entries.
    const size_t count = last - first + 1;
    const size_t span = count + 768 + 3;
    steps_.resize(3 * (span + 1));
    uint32_t* p1 = steps_.data();
    uint32_t* p2 = p1 + span + 1;
    uint32_t* p3 = p2 + span + 1;
    p1[0] = p2[0] = p3[0] = 0;
    const uint8_t* a = base + first;
    for (size_t j = 0; j < span; ++j) {
        p1[j + 1] = p1[j] + uint32_t(std::abs(int{a[j + 1]} - int{a[j]}));
        p2[j + 1] = p2[j] + uint32_t(std::abs(int{a[j + 2]} - int{a[j]}));
        p3[j + 1] = p3[j] + uint32_t(std::abs(int{a[j + 3]} - int{a[j]}));
    }
    // Stride-3 running sums of the byte step: q[j] = step[j] + q[j - 3].
    thirds_.resize(span);
    uint32_t* q = thirds_.data();
    for (size_t j = 0; j < span; ++j) {
        const uint32_t step = p1[j + 1] - p1[j];
        q[j] = step + (j >= 3 ? q[j - 3] : 0);
    }
    // Sum of step[from + 3k] for k < n.
    auto every3 = [q](size_t from, size_t n) {
        const size_t lastIndex = from + 3 * (n - 1);
        return q[lastIndex] - (from >= 3 ? q[from - 3] : 0);
    };
    scores_.assign(count, 0);
    layouts_.assign(count, uint8_t(PaletteLayout::Rgb));
    for (size_t i = 0; i < count; ++i) {
        Interleave v;
        v.e1 = (p1[i + 767] - p1[i]) / 767.0;
        v.e2 = (p2[i + 766] - p2[i]) / 766.0;
        v.e3 = (p3[i + 765] - p3[i]) / 765.0;
        v.within = (every3(i, 256) + every3(i + 1, 256)) / 512.0;
        v.cross = every3(i + 2, 255) / 255.0;
        scores_[i] = StructureOf(v);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* w = a + i;
        bool pads = true;
        for (size_t k = 0; k < 256 && pads; ++k) pads = w[4 * k + 3] == 0;
        if (!pads) continue;
        const double q4 = StructureOf(InterleaveOf(PaletteEntriesAt(w, PaletteLayout::Rgb0)));
        if (q4 > scores_[i]) {
            // Red-first and blue-first read the same; blue-first is the common 1024-byte table
            // (the colour table of BMP files and of the Windows palette calls).
            scores_[i] = q4;
            layouts_[i] = uint8_t(PaletteLayout::Bgr0);
        }
    }
    // Best first: score in full, keep, and skip the starts a kept palette overlaps.
    order_.clear();
    for (size_t i = 0; i < count; ++i) {
        if (scores_[i] >= kMinQuick) order_.push_back(uint32_t(i));
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [this](uint32_t x, uint32_t y) { return scores_[x] > scores_[y]; });
    for (const uint32_t at : order_) {
        if (scores_[at] < kMinQuick) continue;  // overlapped by a kept palette
        const size_t s = first + at;
        PaletteHit best = ScoreWindow(base + s, baseOffset + s, PaletteLayout(layouts_[at]));
        // A start one or two bytes off shows rotated colours: take the best of the neighbours
        // that keep the same depth.
        for (int d = -2; d <= 2; ++d) {
            if (d == 0 || (d < 0 && size_t(-d) > at) || at + size_t(d) >= count) continue;
            const PaletteHit h = ScoreWindow(base + s + d, baseOffset + s + d, best.layout);
            if (h.depth == best.depth && h.score > best.score) best = h;
        }
        const size_t kept = size_t(best.offset - baseOffset) - first;
        const size_t span = PaletteLayoutBytes(best.layout);
        size_t lo = 0;
        size_t hi = count;
        if (best.score >= kReportScore) {
            hits.push_back(best);
            lo = kept >= span - 1 ? kept - (span - 1) : 0;
            hi = std::min(count, kept + span);
        } else {
            lo = at >= kRejectRadius ? at - kRejectRadius : 0;
            hi = std::min(count, size_t(at) + kRejectRadius + 1);
        }
        for (size_t i = lo; i < hi; ++i) scores_[i] = 0;
    }
}

void PaletteScanner::ScanChunk(const Chunk& chunk, uint64_t ownedBegin, uint64_t ownedEnd,
                               std::vector<PaletteHit>& hits) {
    const uint8_t* data = chunk.bytes.data();
    const size_t size = chunk.bytes.size();
    const size_t hitsBefore = hits.size();
    // Blocks aligned in the dump: block j starts at blockBase + j * kBlock inside the chunk.
    const size_t blockBase = size_t((kBlock - chunk.offset % kBlock) % kBlock);
    if (size < blockBase + kBlock + 4) return;
    const size_t nBlocks = (size - blockBase - 4) / kBlock;
    blocks_.resize(nBlocks);
    for (size_t j = 0; j < nBlocks; ++j) {
        const uint8_t* b = data + blockBase + j * kBlock;
        blocks_[j] = {MaxByte(b, kBlock), uint16_t(SumAbsDiff(b, b + 1, kBlock)),
                      uint16_t(SumAbsDiff(b, b + 3, kBlock)), uint16_t(SumAbsDiff(b, b + 4, kBlock))};
    }
    // Windows of kWindowBlocks blocks that could lie inside a palette mark their starts.
    const size_t minStart = size_t(std::max<uint64_t>(ownedBegin, chunk.offset) - chunk.offset);
    const uint64_t ownedStop = std::min<uint64_t>(ownedEnd, chunk.offset + size);
    const size_t maxStartExcl = ownedStop > chunk.offset ? size_t(ownedStop - chunk.offset) : 0;
    size_t areaFirst = 0;
    size_t areaLast = 0;
    bool open = false;
    auto flush = [&] {
        if (!open) return;
        open = false;
        const size_t lo = std::max(areaFirst, minStart);
        // Every start needs the 1024 bytes of the longest layout in the chunk.
        const size_t room = size >= 1024 ? size - 1024 : 0;
        const size_t hiIncl = std::min({areaLast, room, maxStartExcl == 0 ? 0 : maxStartExcl - 1});
        if (lo > hiIncl || maxStartExcl == 0) return;
        ScanArea(data, chunk.offset, lo, hiIncl, hits);
    };
    uint32_t s1 = 0, s3 = 0, s4 = 0;
    uint8_t mx = 0;
    for (size_t j = 0; j + kWindowBlocks <= nBlocks; ++j) {
        s1 = s3 = s4 = 0;
        mx = 0;
        for (size_t k = j; k < j + kWindowBlocks; ++k) {
            s1 += blocks_[k].step1;
            s3 += blocks_[k].step3;
            s4 += blocks_[k].step4;
            mx = std::max(mx, blocks_[k].max);
        }
        const double n = double(kWindowBlocks * kBlock);
        const double i3 = 1 - (s3 + n) / (s1 + n);
        const double i4 = 1 - (s4 + n) / (s1 + n);
        const bool six = mx <= kMax6 && s1 > 0 && std::max(i3, i4) >= kBlockInterleave6;
        const bool eight = s1 > 0 && std::max(i3, i4) >= kBlockInterleave8;
        const size_t blockStart = blockBase + j * kBlock;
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
    // Areas are scanned in order; keep the hits in offset order.
    std::sort(hits.begin() + long(hitsBefore), hits.end(),
              [](const PaletteHit& a, const PaletteHit& b) { return a.offset < b.offset; });
}

std::vector<PaletteHit> PaletteScanner::Scan(const ByteSource& source, ScanRange range,
                                             const ScanControl& control, bool* failed) {
    std::vector<PaletteHit> hits;
    constexpr size_t kChunk = size_t{4} << 20;
    constexpr size_t kOverlap = 2048;
    ChunkReader reader(source, range, kChunk, kOverlap);
    Chunk chunk;
    while (reader.Next(chunk, control)) {
        ScanChunk(chunk, chunk.offset + chunk.lead, chunk.NewEnd(), hits);
        if (control.progress) control.progress(reader.done(), range.end - range.begin);
    }
    if (failed != nullptr) *failed = reader.failed();
    return hits;
}

std::vector<PaletteCandidate> RankPalettes(std::vector<PaletteHit> hits) {
    // Overlapping hits (from the two sides of a split) keep the better one.
    std::sort(hits.begin(), hits.end(), [](const PaletteHit& a, const PaletteHit& b) {
        return a.score != b.score ? a.score > b.score : a.offset < b.offset;
    });
    std::vector<PaletteHit> kept;
    for (const PaletteHit& h : hits) {
        if (h.score < kReportScore) continue;
        bool overlaps = false;
        for (const PaletteHit& k : kept) {
            const uint64_t a = std::min(h.offset, k.offset);
            const uint64_t b = std::max(h.offset, k.offset);
            if (b - a < PaletteLayoutBytes(a == h.offset ? h.layout : k.layout)) overlaps = true;
        }
        if (!overlaps) kept.push_back(h);
    }
    // Brightest first, so every fade finds the palette it darkens already placed.
    std::stable_sort(kept.begin(), kept.end(), [](const PaletteHit& a, const PaletteHit& b) {
        const uint32_t ba = Brightness(a.rgb);
        const uint32_t bb = Brightness(b.rgb);
        if (ba != bb) return ba > bb;
        if (a.score != b.score) return a.score > b.score;
        return a.offset < b.offset;
    });
    std::vector<PaletteCandidate> out;
    for (const PaletteHit& h : kept) {
        bool grouped = false;
        for (PaletteCandidate& c : out) {
            if (c.rgb == h.rgb && c.depth == h.depth) {
                c.copies.push_back(h.offset);
                grouped = true;
                break;
            }
            if (c.depth == h.depth && IsFadeOf(h.rgb, c.rgb)) {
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
        c.rgb = h.rgb;
        c.reason = h.reason;
        out.push_back(std::move(c));
    }
    for (PaletteCandidate& c : out) {
        std::sort(c.copies.begin(), c.copies.end());
        if (!c.copies.empty()) c.reason += "; " + std::to_string(c.copies.size()) + " more copies";
        if (!c.fades.empty()) c.reason += "; " + std::to_string(c.fades.size()) + " darker fades";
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
    r.candidates = RankPalettes(std::move(hits));
    return r;
}

}  // namespace memsift
