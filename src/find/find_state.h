#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect/cell_class.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"
#include "detect/width_guess.h"
#include "find/background_job.h"
#include "palette/palette.h"

namespace memsift {

// A scan's progress as the window shows it.
struct ScanProgress {
    uint64_t done = 0;   // bytes scanned
    uint64_t total = 0;  // bytes to scan
    double seconds = 0;  // since the scan started
    bool running = false;
    bool cancelled = false;
    bool failed = false;
};

// What detection found in the dump as it is now, the scans still running for it, and what the
// windows of the "Find" menu show. Results of an older dump never land here: every post carries
// the generation it was started for.
struct FindState {
    FindState() = default;
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;
    // Drops the results still on their way (their posts find `alive` gone) before the jobs are
    // cancelled and joined.
    ~FindState() { alive.reset(); }

    std::shared_ptr<int> alive = std::make_shared<int>(0);
    uint64_t generation = 0;  // counts the dumps loaded; a result for another one is dropped
    uint64_t mapScan = 0;     // counts the map scans started or cancelled; the same for a map

    WidthAnalyzer widths;  // reused by every "Guess width"

    // Palette candidates, best first, and the window's list.
    std::vector<PaletteCandidate> candidates;
    ScanProgress paletteProgress;
    int candidateTop = 0;                // the first row shown
    std::optional<size_t> appliedCandidate;
    // The palette as it was before the last apply (of a candidate or a picture's palette).
    struct PaletteBefore {
        PaletteBytes palette;
        PaletteDepth depth;
    };
    std::optional<PaletteBefore> undo;

    // The picture map: pictures in offset order (without palettes until the scan is done), one
    // class per block of kMapBlockBytes (Data where not scanned yet), the palettes it found.
    std::vector<PictureRegion> pictures;
    std::vector<ByteClass> blocks;
    std::vector<PaletteCandidate> mapPalettes;
    ScanProgress mapProgress;
    bool mapComplete = false;  // the scan ran to its end and palettes are chosen
    int pictureTop = 0;
    std::optional<size_t> shownPicture;
    // What the picture list shows now: it is drawn again only when that would change, so a running
    // scan's batches cost the window little once the visible rows are full.
    struct ListDrawn {
        size_t pictures = 0;
        int top = 0;
        std::optional<size_t> shown;
        std::optional<uint64_t> firstPaletteShown;  // the first row's palette: set once the map is done
        bool valid = false;
    } listDrawn;
    std::string ripSummary;  // what the last "Rip all..." did
    bool ripWaiting = false;  // "Rip all..." was asked for while the scan ran

    std::unique_ptr<BackgroundJob> paletteJob;
    std::unique_ptr<BackgroundJob> mapJob;
    std::unique_ptr<BackgroundJob> ripJob;
    RetiredJobs retired;  // declared last: joined first when the state goes
};

}  // namespace memsift
