/*
 * Turns user actions in the main window into changes of the shared AppState and a fresh picture.
 * The width and zoom handlers store the new value in the state first and redraw afterwards,
 * because RenderView builds its layout from the state, plus the offset field and row bar as they
 * stand at that moment. Loading a dump draws nothing itself; it ends in the afterDumpChange hook,
 * while each render ends in the afterRender hook, which therefore finds the capture already
 * refilled.
 */
#include "view/view_actions.h"

#include <unistd.h>

#include "app/app_state.h"
#include "base/number.h"
#include "base/path.h"
#include "platform/ui.h"
#include "platform/ui_files.h"
#include "view/dump.h"
#include "view/readout.h"
#include "view/renderer.h"

namespace memsift {

void LoadDump(AppState& s, Ui& ui, const std::string& path) {
    // Made whole before the current folder moves to the file's, or it would name another file.
    const std::string whole = AbsolutePath(path);
    const std::string folder = FolderPart(whole);
    if (!folder.empty()) {
        // A folder that cannot be entered leaves the dialogs where they were; nothing to report.
        [[maybe_unused]] const int ignored = chdir(folder.c_str());
    }
    LoadedDump loaded = ReadDumpFile(*s.files, whole);
    // Whatever looked at the old dump (a scan, its results) is told once the dump has changed.
    const auto changed = [&] {
        if (s.afterDumpChange != nullptr) s.afterDumpChange(s, ui);
    };
    switch (loaded.status) {
        case LoadStatus::Missing:
            s.size = 0;
            changed();
            return;
        case LoadStatus::Folder:
            s.size = 0;
            ui.SetScrollRange(ControlId::RowScroll, 0, 0, 0);
            ui.SetPosition(ControlId::RowScroll, 0);
            changed();
            return;
        case LoadStatus::Unreadable:
        case LoadStatus::Denied:
            // The state is still untouched here, so the dump-change hook is not run.
            ui.ErrorBox("Error reading file");
            return;
        case LoadStatus::TooLarge:
            ui.ErrorBox("File too large:" + path);
            return;
        case LoadStatus::Loaded:
            break;
    }
    // A new buffer replaces the pointer instead of overwriting the old bytes, so another holder of
    // the old pointer keeps them unchanged.
    s.data = std::make_shared<const ByteBuffer>(std::move(loaded.bytes));
    s.size = loaded.size;
    s.dumpPath = whole;
    const RowScrollRange range = RowScrollRangeFor(s.size);
    ui.SetScrollRange(ControlId::RowScroll, 0, range.maximum, range.page);
    ui.SetPosition(ControlId::RowScroll, 0);
    changed();
}

void RenderView(AppState& s, Ui& ui, Raster& target) {
    ViewLayout layout;
    layout.width = s.width;
    layout.zoom = s.zoom;
    layout.base = ViewBase(ParseNumber(ui.Text(ControlId::OffsetField)),
                           ui.Position(ControlId::RowScroll), s.width);
    ui.SetTitle(WindowId::Main, ViewTitle(layout));
    RenderDump(s.dump(), layout, s.colours, target, s.capture);
    if (s.afterRender != nullptr) s.afterRender(s, ui);
}

void ApplyWidthText(AppState& s, Ui& ui) {
    // The cut to 32 bits comes before the range check, so 4294967616, which is 2^32 + 320, is
    // accepted as 320.
    const int32_t w = Low32(ParseNumber(ui.Text(ControlId::WidthField)));
    if (w < 1 || w > kMaxWidth) return;
    s.width = w;
    ui.SetPosition(ControlId::WidthScroll, w);
    RedrawMainView(s, ui);
}

void ApplyWidthScroll(AppState& s, Ui& ui) {
    // Taken without a range check, so the bar's own range has to stay within 1..640.
    s.width = ui.Position(ControlId::WidthScroll);
    ui.SetText(ControlId::WidthField, Decimal(s.width));
    RedrawMainView(s, ui);
}

void SelectZoom(AppState& s, Ui& ui, ControlId button) {
    // The button's distance from ZoomX1 is the table index: controls 8, 9 and 10 give 0, 1 and 2.
    // Another control would index wrongly.
    s.zoom = s.zoomTable[static_cast<size_t>(static_cast<int>(button) -
                                             static_cast<int>(ControlId::ZoomX1))];
    RedrawMainView(s, ui);
}

void UpdateReadout(AppState& s, Ui& ui) {
    // The canvas sits at the client's origin; outside the client both coordinates read -1.
    const Point mouse = ui.PointerPosition(WindowId::Main);
    // Undoes the zoom, so s.zoom must not be 0: at zoom 2, pixel (7, 5) belongs to the byte at
    // column 3, row 2.
    const int32_t x = mouse.x / s.zoom;
    const int32_t y = mouse.y / s.zoom;
    const int32_t p = ReadoutPosition(ParseNumber(ui.Text(ControlId::OffsetField)),
                                      ui.Position(ControlId::RowScroll), s.width, x, y);
    ui.SetText(ControlId::Readout, ReadoutText(x, y, s.dump().At(p)));
}

void RedrawMainView(AppState& s, Ui& ui) {
    RenderView(s, ui, ui.CanvasRaster(ControlId::MainCanvas));
    ui.CanvasChanged(ControlId::MainCanvas);
}

}  // namespace memsift
