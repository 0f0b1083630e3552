#include "detect/picture_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "detect/width_guess.h"

namespace memsift {

namespace {

// Pictures the map reports are at least this wide, this tall and this large: narrower "pictures"
// are columns of numbers (arrays of 16- and 32-bit values line up at widths 2, 4 and 8).
constexpr int32_t kMinMapWidth = 8;
constexpr int32_t kMinRows = 4;
constexpr uint64_t kMinPictureBytes = 384;
// The width is guessed from at most this many bytes at a time, and at least this many (fewer
// only where the run ends).
constexpr size_t kGuessWindow = 64 * 1024;
constexpr size_t kSmallestGuessWindow = 4 * 1024;
// A guess below this score finds no rows that line up (random bytes score about 0.01).
constexpr double kMinPictureScore = 0.05;
// A run of picture-like cells ends at two text, code or noise cells in a row (as for the width
// guess), or at more fill cells in a row than this (16 KiB: a gap between pictures, not a flat
// area inside one).
constexpr int kMaxFillCells = 64;
// How two rows compare: a byte matches the byte below when they differ by at most this.
constexpr int kMatchTolerance = 4;
// Rows (or, for narrow pictures, groups of rows) are compared over at least this many bytes.
constexpr int32_t kMinCompareBytes = 64;
// A pair of rows lines up when its bytes match the row below this much more often than they
// match the row below moved by kShift bytes (which stands for an unrelated row); the comparison
// with the moved row keeps smooth non-pictures (audio, tables) from lining up at every width.
constexpr int kShift = 3;
constexpr double kLineUpMargin = 0.1;
// Rows that are smooth along the row (a vertical gradient: every row one colour) line up when this
// share of bytes match the row below.
constexpr double kGradientMatch = 0.9;
// A pair of rows whose bytes match the row below no more often than the moved row (by this
// margin) is where one picture ends and the next begins.
constexpr double kSplitMargin = 0.0;
// A picture needs this many pairs of rows in a row that line up to be seen at all.
constexpr int kSeedPairs = 3;
// At each end of a picture, the first byte is looked for within this many rows before the rows
// that line up (flat margins of sprites are part of the picture).
constexpr int32_t kEdgeRows = 2;
// Rows that repeat the row above exactly (and are not flat) make a table, not a picture, when
// this share of the rows do.
constexpr double kMaxRepeatedRows = 0.9;
// Palettes are fitted to at most this many bytes of a picture, against at most this many of the
// best candidates; a fit below kMinFit is no fit (random palettes give about 0).
constexpr uint64_t kFitBytes = 64 * 1024;
constexpr size_t kFitCandidates = 24;
constexpr double kMinFit = 0.15;

std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

enum class Pair : uint8_t { LinedUp, Flat, Weak, Split };

// Reads [offset, offset + n) of the source into buf (resized); returns the bytes read.
size_t ReadInto(const ByteSource& source, uint64_t offset, size_t n, std::vector<uint8_t>& buf,
                bool& failed) {
    buf.resize(n);
    const int64_t got = source.Read(offset, std::span<uint8_t>(buf.data(), n));
    if (got < 0) {
        failed = true;
        buf.clear();
        return 0;
    }
    buf.resize(size_t(got));
    return size_t(got);
}

// Cuts the pictures out of runs of picture-like cells.
class RunAnalyzer {
public:
    RunAnalyzer(const ByteSource& source, std::vector<PictureRegion>& out, MapSink* sink)
        : source_(source), out_(out), sink_(sink) {}

    void Analyse(uint64_t begin, uint64_t end);
    bool failed() const { return failed_; }

private:
    // Compares the rows at x (relative to buf_) and x + W over `rows` rows.
    Pair Compare(size_t x, size_t W, size_t rows) const;
    // Returns how many bytes from `at` (relative to buf_) a picture of width W takes, or 0.
    bool Trace(uint64_t at, int32_t W, int32_t phase, bool seam, double score, uint64_t limit,
               uint64_t& next);

    const ByteSource& source_;
    std::vector<PictureRegion>& out_;
    MapSink* sink_;
    WidthAnalyzer widths_;
    std::vector<uint8_t> buf_;
    uint64_t bufOffset_ = 0;
    std::vector<Pair> pairs_;
    bool failed_ = false;
};

Pair RunAnalyzer::Compare(size_t x, size_t W, size_t rows) const {
    const uint8_t* a = buf_.data() + x;
    const size_t n = W * rows;
    size_t below = 0;
    size_t moved = 0;
    size_t smooth = 0;
    bool identical = true;
    bool flat = true;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int{a[i]} - int{a[i + W]});
        below += d <= kMatchTolerance ? 1 : 0;
        moved += std::abs(int{a[i]} - int{a[i + W + kShift]}) <= kMatchTolerance ? 1 : 0;
        smooth += i + 1 < n && std::abs(int{a[i + 1]} - int{a[i]}) <= kMatchTolerance ? 1 : 0;
        identical = identical && d == 0;
        flat = flat && a[i] == a[0];
    }
    if (identical && flat) return Pair::Flat;
    const double rb = double(below) / double(n);
    const double rm = double(moved) / double(n);
    if (rb >= rm + kLineUpMargin) return Pair::LinedUp;
    if (double(smooth) >= kGradientMatch * double(n - 1) && rb >= kGradientMatch) return Pair::LinedUp;
    if (rb <= rm + kSplitMargin) return Pair::Split;
    return Pair::Weak;
}

bool RunAnalyzer::Trace(uint64_t at, int32_t W, int32_t phase, bool seam, double score,
                        uint64_t limit, uint64_t& next) {
    // Rows from the phase, compared in groups of at least kMinCompareBytes bytes.
    const size_t w = size_t(W);
    const size_t group = std::max<size_t>(1, (kMinCompareBytes + w - 1) / w);
    const size_t first = size_t(at - bufOffset_) + size_t(phase);
    const size_t avail = buf_.size();
    if (first + 2 * w + kShift >= avail) return false;
    const size_t units = (avail - first - w - kShift) / (w * group);
    pairs_.resize(units);
    for (size_t u = 0; u < units; ++u) pairs_[u] = Compare(first + u * w * group, w, group);

    // The first seed of lined-up pairs.
    size_t seed = units;
    for (size_t u = 0, streak = 0; u < units; ++u) {
        streak = pairs_[u] == Pair::LinedUp ? streak + 1 : (pairs_[u] == Pair::Flat ? streak : 0);
        if (streak >= size_t(kSeedPairs)) {
            seed = u;
            break;
        }
    }
    if (seed == units) return false;
    size_t lo = seed;
    while (lo > 0 && (pairs_[lo - 1] == Pair::LinedUp || pairs_[lo - 1] == Pair::Weak)) --lo;
    size_t hi = seed;  // last unit of the picture
    int weak = 0;
    for (size_t u = seed + 1; u < units; ++u) {
        if (pairs_[u] == Pair::Split) break;
        if (pairs_[u] == Pair::Weak) {
            if (++weak >= 2) break;
        } else {
            weak = 0;
        }
        if (pairs_[u] == Pair::LinedUp) hi = u;
    }
    // Rows [lo, hi + 1] line up (unit u compares rows u and u + 1 of the group).
    uint64_t coreStart = bufOffset_ + first + lo * w * group;
    uint64_t coreEnd = bufOffset_ + first + (hi + 1) * w * group + w * group;
    coreEnd = std::min<uint64_t>(coreEnd, bufOffset_ + avail);

    // The first byte: where bytes stop failing to match the row below them and start matching
    // it, looked for from kEdgeRows rows before the lined-up rows to one row into them. Likewise
    // the end, against the row above.
    const uint64_t bufEnd = bufOffset_ + avail;
    auto matches = [&](uint64_t i, uint64_t j) {
        if (i < bufOffset_ || j < bufOffset_ || i >= bufEnd || j >= bufEnd) return false;
        return std::abs(int{buf_[i - bufOffset_]} - int{buf_[j - bufOffset_]}) <= kMatchTolerance;
    };
    const uint64_t startFrom =
        std::max<uint64_t>(at, coreStart >= kEdgeRows * w ? coreStart - kEdgeRows * w : 0);
    uint64_t start = startFrom;
    {
        int64_t gain = 0;
        int64_t best = 0;
        for (uint64_t i = startFrom; i < coreStart + w; ++i) {
            gain += matches(i, i + w) ? -1 : 1;
            if (gain > best) {
                best = gain;
                start = i + 1;
            }
        }
    }
    if (seam) {
        // The change of bytes may be blurred (a flat first row after zeros): the seam between
        // rows says which byte of the row the picture starts at.
        const uint64_t want = (at + uint64_t(phase)) % w;
        const uint64_t off = (start % w + w - want) % w;  // start is `off` bytes past a row start
        if (off != 0) start = off <= w / 2 || start < w ? start - std::min(start, off) : start + (w - off);
    }
    uint64_t end = coreEnd;
    {
        const uint64_t from = std::max(start + w, coreEnd >= w ? coreEnd - w : 0);
        const uint64_t to = std::min<uint64_t>(limit, coreEnd + kEdgeRows * w);
        int64_t gain = 0;
        int64_t best = 0;
        end = from;
        for (uint64_t i = from; i < to; ++i) {
            gain += matches(i, i - w) ? 1 : -1;
            if (gain > best) {
                best = gain;
                end = i + 1;
            }
        }
    }
    const int64_t height = int64_t((end - start + w / 2) / w);
    next = std::max(end, at + 1);
    if (height < kMinRows || uint64_t(height) * w < kMinPictureBytes) return true;

    // Rows that repeat exactly, one after another, make a table.
    size_t repeated = 0;
    size_t counted = 0;
    for (size_t u = lo; u <= hi && u < units; ++u) {
        if (pairs_[u] == Pair::Flat) continue;
        ++counted;
        const uint8_t* r = buf_.data() + first + u * w * group;
        repeated += std::equal(r, r + w, r + w) ? 1 : 0;
    }
    if (counted > 0 && double(repeated) >= kMaxRepeatedRows * double(counted)) return true;

    PictureRegion p;
    p.offset = start;
    p.width = W;
    p.height = int32_t(height);
    p.score = score;
    p.reason = "rows line up every " + std::to_string(W) + " bytes for " + std::to_string(height) +
               " rows (width score " + Fixed(score) + ")";
    out_.push_back(p);
    if (sink_ != nullptr) sink_->OnPicture(p);
    next = start + uint64_t(height) * w;
    return true;
}

void RunAnalyzer::Analyse(uint64_t begin, uint64_t end) {
    uint64_t p = begin;
    size_t window = kGuessWindow;
    while (p + kMinPictureBytes <= end && !failed_) {
        const size_t n = size_t(std::min<uint64_t>(end - p, window));
        // The window and the rows past its end that tracing compares against.
        const size_t extra = 2 * 640 + kShift + 1;
        bufOffset_ = p;
        ReadInto(source_, p, size_t(std::min<uint64_t>(end - p, n + extra)), buf_, failed_);
        if (buf_.size() < kMinPictureBytes) break;
        WidthOptions options;
        options.minWidth = kMinMapWidth;
        options.trimToPicture = false;
        const WidthGuess g =
            widths_.Guess(std::span<const uint8_t>(buf_.data(), std::min(n, buf_.size())), p, options);
        uint64_t next = p + n;
        bool traced = false;
        if (g.score() >= kMinPictureScore) {
            traced = Trace(p, g.width(), g.seamFound ? g.phase : 0, g.seamFound, g.score(),
                           std::min<uint64_t>(end, p + buf_.size()), next);
        }
        if (traced) {
            p = next;
            window = kGuessWindow;
        } else if (window > kSmallestGuessWindow) {
            window /= 4;  // a smaller picture may be drowned by what follows it
        } else {
            p += n;
            window = kGuessWindow;
        }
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

double PaletteFit(const uint8_t* pixels, int32_t width, int32_t height, const AppliedPalette& palette) {
    if (width <= 0 || height <= 0) return 0;
    // Colours on one scale, 0..255 a channel.
    std::array<std::array<int, 3>, 256> colour{};
    for (int k = 0; k < 256; ++k) {
        for (int ch = 0; ch < 3; ++ch) {
            const int v = palette.rgb[size_t(3 * k + ch)];
            colour[size_t(k)][size_t(ch)] = palette.depth == 6 ? std::min(v, 63) * 255 / 63 : v;
        }
    }
    auto dist = [&](uint8_t a, uint8_t b) {
        const auto& x = colour[a];
        const auto& y = colour[b];
        return std::abs(x[0] - y[0]) + std::abs(x[1] - y[1]) + std::abs(x[2] - y[2]);
    };
    std::array<uint32_t, 256> hist{};
    double near = 0;
    uint64_t pairs = 0;
    const size_t w = size_t(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * w;
        for (size_t x = 0; x < w; ++x) {
            ++hist[row[x]];
            if (x + 1 < w && row[x] != row[x + 1]) {
                near += dist(row[x], row[x + 1]);
                ++pairs;
            }
            if (y + 1 < height && row[x] != row[x + w]) {
                near += dist(row[x], row[x + w]);
                ++pairs;
            }
        }
    }
    if (pairs == 0) return 0;
    double random = 0;
    double weight = 0;
    for (int a = 0; a < 256; ++a) {
        if (hist[size_t(a)] == 0) continue;
        for (int b = a + 1; b < 256; ++b) {
            if (hist[size_t(b)] == 0) continue;
            const double n = double(hist[size_t(a)]) * double(hist[size_t(b)]);
            random += n * dist(uint8_t(a), uint8_t(b));
            weight += n;
        }
    }
    if (weight == 0 || random == 0) return 0;
    return 1 - (near / double(pairs)) / (random / weight);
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
    std::vector<uint8_t> pixels;
    bool failed = false;
    const size_t candidates = std::min(map.palettes.size(), kFitCandidates);
    for (PictureRegion& p : map.pictures) {
        const uint64_t rows = std::min<uint64_t>(uint64_t(p.height), std::max<uint64_t>(1, kFitBytes / uint64_t(p.width)));
        ReadInto(source, p.offset, size_t(rows * uint64_t(p.width)), pixels, failed);
        const int32_t h = int32_t(pixels.size() / size_t(p.width));
        double best = kMinFit;
        double second = 0;
        for (size_t c = 0; c < candidates; ++c) {
            const double fit = PaletteFit(pixels.data(), p.width, h, map.palettes[c].Applied());
            if (fit > best) {
                second = best;
                best = fit;
                p.palette = map.palettes[c].offset;
            } else {
                second = std::max(second, fit);
            }
        }
        if (p.palette) {
            p.paletteFit = best;
            p.reason += "; palette at " + std::to_string(*p.palette) + " fits best (" + Fixed(best) +
                        (second > 0 ? ", next " + Fixed(second) : "") + ")";
        } else if (candidates > 0) {
            p.reason += "; no palette candidate fits";
        }
    }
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
