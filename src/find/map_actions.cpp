#include "find/map_actions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "app/app_state.h"
#include "app/layout.h"
#include "base/number.h"
#include "detect/byte_source.h"
#include "export/rip.h"
#include "find/dump_post.h"
#include "find/find_actions.h"
#include "find/find_draw.h"
#include "palette/palette_actions.h"
#include "platform/ui_files.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running scan hands what it found to the window: often enough to watch the map fill
// in, seldom enough that the window spends its time answering the user rather than redrawing.
constexpr auto kPostEvery = std::chrono::milliseconds(100);

uint64_t BlocksOf(int32_t size) { return (uint64_t(std::max(size, 0)) + kMapBlockBytes - 1) / kMapBlockBytes; }

// What a running scan found since its last post.
struct MapBatch {
    std::vector<PictureRegion> pictures;
    uint64_t firstBlock = 0;
    std::vector<ByteClass> blocks;
    uint64_t done = 0;
    uint64_t total = 0;
};

// Collects the scan's findings on its thread and posts them in batches.
class PostingSink final : public MapSink {
public:
    PostingSink(DumpPost post, AppState* state, Ui* ui, uint64_t scan, Clock::time_point start)
        : post_(std::move(post)), state_(state), ui_(ui), scan_(scan), start_(start) {}

    void OnBlocks(uint64_t firstBlock, const std::vector<ByteClass>& classes) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (batch_.blocks.empty()) batch_.firstBlock = firstBlock;
        // Ranges arrive in order from one scan thread, so the blocks join up.
        batch_.blocks.insert(batch_.blocks.end(), classes.begin(), classes.end());
        MaybePost();
    }
    void OnPicture(const PictureRegion& picture) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        batch_.pictures.push_back(picture);
        MaybePost();
    }
    void OnProgress(uint64_t done, uint64_t total) {
        const std::lock_guard<std::mutex> lock(mutex_);
        batch_.done = done;
        batch_.total = total;
        MaybePost();
    }

private:
    void MaybePost() {
        const Clock::time_point now = Clock::now();
        if (now - last_ < kPostEvery) return;
        last_ = now;
        auto batch = std::make_shared<MapBatch>(std::move(batch_));
        batch_ = {};
        AppState* state = state_;
        Ui* ui = ui_;
        const uint64_t scan = scan_;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        post_([state, ui, scan, batch, seconds] {
            FindState& f = state->find;
            if (f.mapScan != scan) return;  // cancelled, or another scan started
            f.pictures.insert(f.pictures.end(), batch->pictures.begin(), batch->pictures.end());
            if (!batch->blocks.empty()) {
                const uint64_t end = batch->firstBlock + batch->blocks.size();
                if (f.blocks.size() < end) f.blocks.resize(end, ByteClass::Data);
                std::copy(batch->blocks.begin(), batch->blocks.end(),
                          f.blocks.begin() + static_cast<std::ptrdiff_t>(batch->firstBlock));
            }
            if (batch->total > 0) {
                f.mapProgress.done = batch->done;
                f.mapProgress.total = batch->total;
            }
            f.mapProgress.seconds = seconds;
            DrawPictureMap(*state, *ui);
        });
    }

    DumpPost post_;
    AppState* state_;
    Ui* ui_;
    uint64_t scan_;
    Clock::time_point start_;
    Clock::time_point last_{};
    std::mutex mutex_;
    MapBatch batch_;
};

std::string Size(uint64_t bytes) {
    char buf[48];
    if (bytes >= (uint64_t{1} << 20)) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / double(1 << 20));
    } else {
        std::snprintf(buf, sizeof buf, "%.1f KiB", double(bytes) / 1024.0);
    }
    return buf;
}

std::string MapStatusText(const FindState& f) {
    const ScanProgress& p = f.mapProgress;
    const std::string found = std::to_string(f.pictures.size()) +
                              (f.pictures.size() == 1 ? " picture" : " pictures");
    char rate[64] = "";
    if (p.seconds > 0) std::snprintf(rate, sizeof rate, ", %.0f MB/s", double(p.done) / p.seconds / 1e6);
    if (p.running) {
        const int percent = p.total > 0 ? int(100 * p.done / p.total) : 0;
        // (The line is written again at every batch: a note set once would be gone at once.)
        return "Scanning: " + std::to_string(percent) + " % of " + Size(p.total) + rate + "; " + found +
               " so far" + (f.ripWaiting ? "; Rip all can start when the scan is done" : "");
    }
    if (p.failed) return "The scan could not read the dump; " + found;
    if (p.cancelled) return "Scan cancelled; " + found + " found before";
    std::string text = found + " in " + Size(p.total);
    if (!f.ripSummary.empty()) text += "; " + f.ripSummary;
    else if (!f.pictures.empty()) text += "; click one to show it";
    return text;
}

// Returns the colours a picture is shown in: those of the palette the map chose for it, else the
// window's own.
ColourTable ColoursOf(const AppState& s, const PictureRegion& p) {
    if (p.palette) {
        for (const PaletteCandidate& c : s.find.mapPalettes) {
            if (c.offset == *p.palette) return CandidateColours(c.Applied());
        }
    }
    return s.colours;
}

}  // namespace

void OpenPictureMap(AppState& s, Ui& ui) {
    if (!ui.IsWindowOpen(WindowId::PictureMap)) {
        if (!ui.OpenWindow(WindowId::PictureMap, "Picture map", kMapClientWidth, kMapClientHeight,
                           std::nullopt)) {
            return;
        }
        for (const ControlSpec& desc : MapControls()) ui.CreateControl(WindowId::PictureMap, desc);
        s.find.listDrawn = {};  // a new canvas: nothing drawn on it yet
    }
    const FindState& f = s.find;
    if (f.mapJob == nullptr && !f.mapComplete) StartMapScan(s, ui);
    DrawPictureMap(s, ui);
}

void ClosePictureMap(AppState& s, Ui& ui) {
    CancelMapScan(s, ui);
    ui.CloseWindow(WindowId::PictureMap);
}

void StartMapScan(AppState& s, Ui& ui) {
    FindState& f = s.find;
    f.retired.Retire(std::move(f.mapJob));
    f.pictures.clear();
    f.blocks.clear();
    f.mapPalettes.clear();
    f.mapComplete = false;
    f.shownPicture.reset();
    f.pictureTop = 0;
    f.ripSummary.clear();
    f.ripWaiting = false;
    f.mapProgress = {0, uint64_t(std::max(s.size, 0)), 0, true};
    const uint64_t scan = ++f.mapScan;
    const std::shared_ptr<const ByteBuffer> bytes = s.data;
    const int32_t size = s.size;
    AppState* state = &s;
    Ui* window = &ui;
    const DumpPost post = PostForThisDump(s, ui);
    const Clock::time_point start = Clock::now();
    f.mapJob = std::make_unique<BackgroundJob>([=](const std::atomic<bool>& cancel) {
        const MemorySource source(std::span<const uint8_t>(bytes->data(), size_t(size)));
        PostingSink sink(post, state, window, scan, start);
        ScanControl control;
        control.cancel = &cancel;
        control.progress = [&sink](uint64_t done, uint64_t total) { sink.OnProgress(done, total); };
        MapOptions options;
        options.keepBlocks = true;
        auto map = std::make_shared<PictureMap>(ScanPictureMap(source, control, options, &sink));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The whole map replaces what came in batches: the same pictures, now with palettes.
        post([=] {
            FindState& found = state->find;
            if (found.mapScan != scan) return;
            found.mapProgress.running = false;
            found.mapProgress.cancelled = map->cancelled;
            found.mapProgress.failed = map->failed;
            found.mapProgress.seconds = seconds;
            if (!map->cancelled && !map->failed) {
                found.pictures = std::move(map->pictures);
                found.blocks = std::move(map->blocks);
                found.mapPalettes = std::move(map->palettes);
                found.mapProgress.done = found.mapProgress.total;
                found.mapComplete = true;
            }
            found.retired.Retire(std::move(found.mapJob));
            DrawPictureMap(*state, *window);
        });
    });
    DrawPictureMap(s, ui);
}

void CancelMapScan(AppState& s, Ui& ui) {
    FindState& f = s.find;
    if (f.mapJob == nullptr) return;
    f.retired.Retire(std::move(f.mapJob));
    f.mapProgress.running = false;
    f.mapProgress.cancelled = true;
    // What the scan posts from now on is for a scan that is over: drop it.
    ++f.mapScan;
    DrawPictureMap(s, ui);
}

void DrawPictureMap(AppState& s, Ui& ui) {
    if (!ui.IsWindowOpen(WindowId::PictureMap)) return;
    FindState& f = s.find;
    const uint64_t dumpBlocks = BlocksOf(s.size);
    std::optional<std::pair<uint64_t, uint64_t>> shownBlocks;
    if (f.shownPicture && *f.shownPicture < f.pictures.size()) {
        const PictureRegion& p = f.pictures[*f.shownPicture];
        shownBlocks = {p.offset / kMapBlockBytes, (p.offset + std::max<uint64_t>(p.bytes(), 1) - 1) / kMapBlockBytes};
    }
    DrawMapStrip(ui.CanvasRaster(ControlId::MapStrip), f.blocks, dumpBlocks, shownBlocks);
    ui.CanvasChanged(ControlId::MapStrip);

    Raster& list = ui.CanvasRaster(ControlId::PictureList);
    const int rows = VisibleRows(list.height(), kPictureRowHeight);
    const int last = std::max(0, int(f.pictures.size()) - rows);
    f.pictureTop = std::clamp(f.pictureTop, 0, last);
    ui.SetScrollRange(ControlId::PictureScroll, 0, last, 1);
    ui.SetPosition(ControlId::PictureScroll, f.pictureTop);
    // The rows shown change when the list scrolls, the shown picture changes, the map is finished
    // (palettes are chosen then), or new pictures land in rows still empty.
    FindState::ListDrawn now{f.pictures.size(), f.pictureTop, f.shownPicture,
                             f.pictures.empty() ? std::nullopt : f.pictures.front().palette, true};
    const FindState::ListDrawn& was = f.listDrawn;
    const bool rowsFilled = size_t(f.pictureTop + rows) <= std::min(was.pictures, now.pictures);
    if (!was.valid || was.top != now.top || was.shown != now.shown || !rowsFilled ||
        was.firstPaletteShown != now.firstPaletteShown || f.mapComplete) {
        DrawPictureList(list, f.pictures, f.pictureTop, f.shownPicture, s.dump(), f.mapComplete,
                        [&s](const PictureRegion& p) { return ColoursOf(s, p); },
                        [&ui](std::string_view t) { return ui.RenderText(t); });
        ui.CanvasChanged(ControlId::PictureList);
        f.listDrawn = now;
    }

    const ScanProgress& p = f.mapProgress;
    DrawProgress(ui.CanvasRaster(ControlId::MapProgress),
                 p.total > 0 ? double(p.done) / double(p.total) : (p.running ? 0.0 : 1.0));
    ui.CanvasChanged(ControlId::MapProgress);
    ui.SetText(ControlId::MapStatus, MapStatusText(f));
}

void ShowPicture(AppState& s, Ui& ui, size_t index) {
    FindState& f = s.find;
    if (index >= f.pictures.size()) return;
    const PictureRegion p = f.pictures[index];
    f.shownPicture = index;
    // As typing the start and the width: the row bar goes back to the top.
    ui.SetText(ControlId::OffsetField, Decimal(int64_t(p.offset)));
    ui.SetPosition(ControlId::RowScroll, 0);
    ui.SetText(ControlId::WidthField, Decimal(p.width));
    ApplyWidthText(s, ui);
    if (p.palette) {
        for (const PaletteCandidate& c : f.mapPalettes) {
            if (c.offset != *p.palette) continue;
            const AppliedPalette applied = c.Applied();
            PaletteBytes palette{};
            std::copy(applied.rgb.begin(), applied.rgb.end(), palette.begin());
            if (palette != s.palette || applied.depth != s.depth) {
                f.undo = FindState::PaletteBefore{s.palette, s.depth};
                SetPalette(s, ui, palette, applied.depth);
            }
            break;
        }
    }
    ui.SetText(ControlId::StatusLine, "Picture " + std::to_string(index + 1) + ": " +
                                          std::to_string(p.width) + " x " + std::to_string(p.height) +
                                          " at " + std::to_string(p.offset));
    DrawPictureMap(s, ui);
}

void MapStripClick(AppState& s, Ui& ui) {
    const FindState& f = s.find;
    const Point at = ui.PointerPosition(WindowId::PictureMap);
    const ControlSpec& strip = MapControls().front();
    const StripLayout layout = LayOutStrip(BlocksOf(s.size), strip.w, strip.h);
    const std::optional<uint64_t> block = layout.BlockAt(at.x - strip.x, at.y - strip.y, BlocksOf(s.size));
    if (!block) return;
    const uint64_t first = *block * kMapBlockBytes;
    const uint64_t end = first + layout.blocksPerCell * kMapBlockBytes;
    // The first picture that overlaps the cell; else the view starts at the cell's first byte.
    for (size_t i = 0; i < f.pictures.size(); ++i) {
        const PictureRegion& p = f.pictures[i];
        if (p.offset < end && p.offset + p.bytes() > first) {
            ShowPicture(s, ui, i);
            return;
        }
    }
    ui.SetText(ControlId::OffsetField, Decimal(int64_t(first)));
    ui.SetPosition(ControlId::RowScroll, 0);
    RedrawMainView(s, ui);
}

void PictureListClick(AppState& s, Ui& ui) {
    const Point at = ui.PointerPosition(WindowId::PictureMap);
    const ControlSpec& list = MapControls()[1];
    if (at.x < list.x || at.x >= list.x + list.w || at.y < list.y || at.y >= list.y + list.h) return;
    ShowPicture(s, ui, size_t(s.find.pictureTop + (at.y - list.y) / kPictureRowHeight));
}

void PictureScrolled(AppState& s, Ui& ui) {
    s.find.pictureTop = ui.Position(ControlId::PictureScroll);
    DrawPictureMap(s, ui);
}

void RipAll(AppState& s, Ui& ui) {
    FindState& f = s.find;
    if (!f.mapComplete) {
        // A rip writes a whole map: the running scan's status line says so until it is done.
        f.ripWaiting = f.mapProgress.running;
        ui.SetText(ControlId::MapStatus, f.mapProgress.running ? MapStatusText(f)
                                                               : "Rip all writes a whole map: scan the dump first");
        return;
    }
    if (f.ripJob != nullptr) return;
    FileDialogRequest request;
    request.saveStyle = true;
    request.folder = true;
    request.title = "Choose the folder to rip into";
    const FileDialogAnswer answer = ui.FileDialog(request);
    if (answer.path.empty()) return;
    // Pictures without a palette of their own are written in the window's colours.
    AppliedPalette fallback;
    std::copy(s.palette.begin(), s.palette.end(), fallback.rgb.begin());
    fallback.depth = s.depth;
    auto map = std::make_shared<PictureMap>();
    map->pictures = f.pictures;
    map->palettes = f.mapPalettes;
    const std::shared_ptr<const ByteBuffer> bytes = s.data;
    const int32_t size = s.size;
    const std::string folder = answer.path;
    const std::string keep = s.dumpPath;
    AppState* state = &s;
    Ui* window = &ui;
    // A rip goes on writing its files when another dump is opened; its failure is still reported
    // then (its summary belongs to the dump it came from, and goes with it).
    const std::shared_ptr<UiPoster> poster = ui.Poster();
    const std::weak_ptr<int> alive = f.alive;
    const uint64_t generation = f.generation;
    f.ripSummary = "ripping...";
    f.ripJob = std::make_unique<BackgroundJob>([=](const std::atomic<bool>&) {
        const MemorySource source(std::span<const uint8_t>(bytes->data(), size_t(size)));
        // Indexed PNGs, as memsift-cli rip writes by default: the pictures' bytes come back exactly.
        auto result = std::make_shared<RipResult>(
            RipPictures(source, *map, folder, RipFormat::Png8, fallback, RipPaletteSource::Given, keep));
        poster->Post([=] {
            // On the UI thread now: the state is there as long as `alive` is.
            if (alive.expired()) return;
            FindState& done = state->find;
            const bool sameDump = done.generation == generation;
            if (sameDump) {
                done.retired.Retire(std::move(done.ripJob));
                done.ripSummary = result->status != WriteStatus::Ok
                                      ? "rip stopped after " + std::to_string(result->written.size()) + " files"
                                      : "ripped " + std::to_string(result->written.size()) + " into " + folder;
            }
            if (result->status != WriteStatus::Ok) window->ErrorBox(WriteStatusText(result->status) + result->failedPath);
            if (sameDump) DrawPictureMap(*state, *window);
        });
    });
    DrawPictureMap(s, ui);
}

}  // namespace memsift
