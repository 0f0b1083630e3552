#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detect/byte_kernels.h"
#include "detect/byte_source.h"
#include "detect/work_memory.h"
#include "palette/palette.h"

namespace memsift {

// How a palette's 256 entries are laid out in the dump.
enum class PaletteLayout : uint8_t {
    Rgb,   // 768 bytes: red, green, blue
    Rgb0,  // 1024 bytes: red, green, blue, 0
    Bgr0,  // 1024 bytes: blue, green, red, 0
};

// Chunks of a palette scan overlap by this much on each side: a table of palettes up to this long
// is seen whole by one chunk.
inline constexpr size_t kPaletteChunkOverlap = 64 * 1024;

// Returns "rgb", "rgb0" or "bgr0".
[[nodiscard]] const char* PaletteLayoutName(PaletteLayout layout);
// Returns how many bytes a layout's 256 entries take: 768 or 1024.
[[nodiscard]] constexpr size_t PaletteLayoutBytes(PaletteLayout layout) {
    return layout == PaletteLayout::Rgb ? 768 : 1024;
}

// 256 entries as red, green, blue, in the values the dump stores (0..63 or 64 for 6-bit, 0..255
// for 8-bit).
using PaletteRgb = PaletteBytes;

// A palette taken from the dump the way the window and the CLI apply it: the 768 bytes in red,
// green, blue order and the depth they are shown at.
struct AppliedPalette {
    PaletteRgb rgb{};
    PaletteDepth depth = PaletteDepth::Six;  // Six: VGA DAC values 0..63 (64 seen too); Eight: 0..255
};

// Returns the 256 entries stored at `bytes` in `layout` in red, green, blue order. `bytes` must hold
// PaletteLayoutBytes(layout) bytes.
[[nodiscard]] PaletteRgb PaletteEntriesAt(const uint8_t* bytes, PaletteLayout layout);

// A 6-bit palette holds values 0..63; some programs write 64 for full intensity.
inline constexpr uint8_t kMax6 = 64;

// One place in the dump where 256 entries look like a palette, as a scan of a range reports it.
struct PaletteHit {
    uint64_t offset = 0;  // the exact first byte
    PaletteLayout layout = PaletteLayout::Rgb;
    int depth = 6;
    double score = 0;     // 0..1: how much the bytes look like a palette and like nothing else
    // False for the 1024-byte layouts: red-first and blue-first hold the same numbers, so the
    // layout is a guess (the warmer reading: more red than blue, as most art has).
    bool orderKnown = true;
    // Palettes stored back to back, each a relative of the next (a fade table, a game's set of
    // tinted palettes), form a table: its first byte, and which step of it this is.
    uint64_t table = 0;
    int step = 0;
    PaletteRgb rgb{};     // the entries, red, green, blue, as stored
    std::string reason;   // one line: what made it score
};

// Returns whether 256 entries are a ramp of greys (every entry three equal channels, rising to the
// brightest or falling from it through many levels), as greyscale art keeps its palette.
[[nodiscard]] bool IsGreyRamp(const PaletteRgb& rgb);

// A palette candidate after grouping: one entry per distinct palette, with the offsets of its
// exact copies and of its darker fades (the candidate itself is the brightest of them).
struct PaletteCandidate {
    uint64_t offset = 0;
    PaletteLayout layout = PaletteLayout::Rgb;
    int depth = 6;
    double score = 0;
    bool orderKnown = true;  // as PaletteHit::orderKnown
    PaletteRgb rgb{};
    std::vector<uint64_t> copies;  // other offsets holding the same entries
    std::vector<uint64_t> fades;   // offsets holding the same palette darker, brightest first
    std::vector<uint64_t> table;   // the other palettes of its table (fades, tints), in order
    std::string reason;

    [[nodiscard]] AppliedPalette Applied() const {
        return {rgb, depth == 8 ? PaletteDepth::Eight : PaletteDepth::Six};
    }
};

// Scans [range.begin, range.end) of a source for palettes: every 768-byte RGB and 1024-byte RGB0
// and BGR0 stretch, at every byte, in 6 and 8 bits. First a cheap pass over 64-byte blocks keeps
// only stretches whose bytes could be a palette (6-bit: every byte <= 64; 8-bit: the same channel
// in the next entry is much closer than the next byte, as in a palette of ramps), then each start
// in them is scored at the byte: channel interleave (|b[i+3] - b[i]| against |b[i+1] - b[i]| and
// |b[i+2] - b[i]|: tables, sine and sawtooth waves, small integers and pictures are smooth at the
// byte, palettes at the entry), the entry structure (within an entry the channels are closer than
// across entries), and how many distinct colours there are (zero fill and short fills have few).
// Reports hits that start inside the range (reading up to 1 KiB past its end), best first among
// overlapping starts; deterministic. Stops early on cancel; `failed` is set when a read fails.
class PaletteScanner {
public:
    PaletteScanner();
    [[nodiscard]] std::vector<PaletteHit> Scan(const ByteSource& source, ScanRange range,
                                               const ScanControl& control, bool* failed = nullptr);
    // Scores the entries of the window at `window` (PaletteLayoutBytes(layout) bytes), as Scan
    // scores each start; for tests and for the window's "apply" checks.
    [[nodiscard]] static PaletteHit ScoreWindow(const uint8_t* window, uint64_t offset,
                                                PaletteLayout layout);

    // Scans a chunk's bytes that lie in [ownedBegin, ownedEnd) as starts (the chunk must hold the
    // 1024 bytes after each); appends hits. For callers that stream chunks themselves (the map).
    void ScanChunk(const Chunk& chunk, uint64_t ownedBegin, uint64_t ownedEnd,
                   std::vector<PaletteHit>& hits);

private:
    void ScanBytes(const Chunk& chunk, uint64_t ownedBegin, uint64_t ownedEnd, std::vector<PaletteHit>& hits);
    void ScanArea(const uint8_t* base, size_t size, uint64_t baseOffset, size_t first, size_t last,
                  std::vector<PaletteHit>& hits);
    // Looks for grey ramps in `layout` (Rgb, or Rgb0 for both 1024-byte layouts), which the block
    // pass and the quick scores pass over as smooth tables, in runs of exact grey entries that
    // start in [from, to); appends them, those of one run as one table.
    void ScanGreys(const uint8_t* base, size_t size, uint64_t baseOffset, PaletteLayout layout, size_t from,
                   size_t to, std::vector<PaletteHit>& hits);
    // Returns the start near `guess` in [first, last] where the bytes one entry apart stay close
    // over the longest part of the palette: the exact first byte.
    size_t Refine(const uint8_t* base, uint64_t baseOffset, size_t first, size_t last, size_t guess,
                  size_t entryBytes);
    std::vector<BlockSums> blocks_;
    std::vector<PaletteHit> found_;
    std::vector<std::pair<size_t, size_t>> taken_;  // bytes of the chunk kept palettes hold
    // Bytes of the chunk where grey ramps may lie, in 3-byte and in 4-byte entries.
    std::vector<std::pair<size_t, size_t>> greyAreas3_;
    std::vector<std::pair<size_t, size_t>> greyAreas4_;
    std::vector<int32_t> evidence_;
    std::vector<uint8_t> near_;
    std::vector<uint8_t> valid_;
    std::vector<int32_t> pads_;
    std::vector<double> scores_;
    // The running sums of an area (a megabyte each for the longest: see AllocateWork).
    WorkVector<uint32_t> steps_;
    std::vector<uint32_t> thirds_;
    WorkVector<uint32_t> fourths_;
    std::vector<uint8_t> layouts_;
    std::vector<uint8_t> shifts_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> padded_;  // the source's last chunk with zero bytes after it
};

// Groups hits (from one scan or the concatenated scans of consecutive ranges, in offset order)
// into candidates: exact copies together, darker fades under their brightest, and ranks them best
// first (score, then offset). Candidates scoring below the reporting bar are dropped.
[[nodiscard]] std::vector<PaletteCandidate> RankPalettes(std::vector<PaletteHit> hits);

// Scans a whole source and ranks what it finds.
struct PaletteScanResult {
    std::vector<PaletteCandidate> candidates;
    bool cancelled = false;
    bool failed = false;
};
[[nodiscard]] PaletteScanResult FindPalettes(const ByteSource& source, const ScanControl& control);

}  // namespace memsift
