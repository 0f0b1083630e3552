#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detect/byte_source.h"
#include "detect/cell_class.h"
#include "detect/palette_scan.h"

namespace memsift {

// One picture the map found.
struct PictureRegion {
    uint64_t offset = 0;  // the exact first byte
    int32_t width = 0;
    int32_t height = 0;
    double score = 0;     // 0..1: how clearly rows line up at this width
    // The palette candidate that fits best (its offset), or none; set when the map is finished.
    std::optional<uint64_t> palette;
    double paletteFit = 0;  // 0..1 for the chosen palette: how much closer neighbouring pixels'
                            // colours are than random pixels' colours
    std::string reason;

    [[nodiscard]] uint64_t bytes() const { return uint64_t(width) * uint64_t(height); }
};

// The strip the window draws: one class per block of the dump.
inline constexpr size_t kMapBlockBytes = 4096;

// Receives a map scan's results as they are found, on the scan's thread, in offset order within
// a range. Pictures come without palettes (those are chosen when the whole dump is scanned).
class MapSink {
public:
    virtual ~MapSink() = default;
    // Blocks first, first + 1, ... have these classes (Picture where a found picture covers at
    // least half of the block).
    virtual void OnBlocks(uint64_t /*firstBlock*/, const std::vector<ByteClass>& /*classes*/) {}
    virtual void OnPicture(const PictureRegion& /*picture*/) {}
};

// What a scan of one range found. Parts of consecutive ranges are put together by FinishMap.
struct MapPart {
    ScanRange range;
    std::vector<PictureRegion> pictures;  // those starting in the range, in offset order
    std::vector<PaletteHit> palettes;     // palette hits starting in the range
    std::vector<ByteClass> blocks;        // one per block starting in the range, when kept
    bool cancelled = false;
    bool failed = false;
};

struct MapOptions {
    bool keepBlocks = false;  // fill MapPart::blocks (costs one byte per 4 KiB of the range)
};

// Scans [range.begin, range.end) of a source for pictures and palettes in one pass of chunks.
// Cells of 256 bytes are classed (fill, text, code, noise, data); runs of data and fill cells
// are cut into pictures: the width of the bytes at the run's start is guessed (WidthAnalyzer),
// the rows that keep matching the row above at that width make the picture, and the first byte
// and the last are found where bytes stop matching the row below (above) them. Pictures of one
// width stored one after the other are cut where a row shares no colour with the next (or matches
// it far less than the rows around do), and stretches of one picture a whole number of rows
// apart are joined. A run goes on until four text, code or noise cells in a row; a picture whose
// run starts in the range is reported by this range's scan even when it reaches past the range's
// end (the scan reads on), and
// a run already going at the range's start is left to the range before. So cutting a dump into
// ranges at any multiple of kMapBlockBytes gives the same pictures as one scan of the whole.
// Memory does not grow with the source (apart from `blocks` when kept).
[[nodiscard]] MapPart ScanMapRange(const ByteSource& source, ScanRange range, const ScanControl& control,
                                   const MapOptions& options = {}, MapSink* sink = nullptr);

// The whole map: pictures in offset order, each with its palette, and the palette candidates.
struct PictureMap {
    std::vector<PictureRegion> pictures;
    std::vector<PaletteCandidate> palettes;
    std::vector<ByteClass> blocks;  // when kept
    bool cancelled = false;
    bool failed = false;
};

// Puts the parts of consecutive ranges together (in range order), ranks the palettes and gives
// each picture the candidate whose colours make its neighbouring pixels most alike, reading the
// pictures' bytes again from the source.
[[nodiscard]] PictureMap FinishMap(const ByteSource& source, std::vector<MapPart> parts);

// Says whether w x h bytes (row-major) have the make of a picture rather than of an array of
// numbers, a table of records, a lookup table indexed by colour or sound: the map keeps only
// stretches of rows that do.
[[nodiscard]] bool LooksLikePicture(const uint8_t* a, size_t w, size_t h);

// Scans a whole source: ScanMapRange over all of it, then FinishMap.
[[nodiscard]] PictureMap ScanPictureMap(const ByteSource& source, const ScanControl& control,
                                        const MapOptions& options = {}, MapSink* sink = nullptr);

}  // namespace memsift
