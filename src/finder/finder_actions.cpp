/*
 * Runs the palette finder window: opens and closes it, redraws its grid and takes a palette from
 * the dump at the chosen place. The displacement is not kept in the state but worked out from the
 * spin and the field whenever it is needed, so a handler changes those controls first and draws or
 * catches afterwards.
 */
#include "finder/finder_actions.h"

#include "app/app_state.h"
#include "app/layout.h"
#include "base/number.h"
#include "finder/finder_grid.h"
#include "palette/palette_editor.h"
#include "platform/ui.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

int32_t Displacement(const Ui& ui) {
    return FinderDisplacement(ui.Position(ControlId::FinderSpin),
                              ParseNumber(ui.Text(ControlId::FinderField)));
}

}  // namespace

bool IsFinderOpen(const Ui& ui) { return ui.IsWindowOpen(WindowId::Finder); }

void OpenFinder(AppState& s, Ui& ui) {
    if (IsFinderOpen(ui)) return;
    ui.SetMenuEnabled(MenuId::FindPalette, false);
    const Point main = ui.OuterTopLeft(WindowId::Main);
    if (!ui.OpenWindow(WindowId::Finder, "Palette finder", kFinderClientWidth, kFinderClientHeight,
                       Point{main.x + kFinderOffsetX, main.y})) {
        // No window came up, so nothing would ever enable the menu item again but this.
        ui.SetMenuEnabled(MenuId::FindPalette, true);
        return;
    }
    // DrawFinder reads the spin and the field and draws on the canvas, so the controls come first.
    for (const ControlSpec& desc : FinderControls()) {
        ui.CreateControl(WindowId::Finder, desc);
    }
    DrawFinder(s, ui);
}

void CloseFinder(AppState& /*s*/, Ui& ui) {
    ui.CloseWindow(WindowId::Finder);
    ui.SetMenuEnabled(MenuId::FindPalette, true);
}

void DrawFinder(AppState& s, Ui& ui) {
    if (!IsFinderOpen(ui)) return;
    const int32_t d = Displacement(ui);
    ui.SetTitle(WindowId::Finder, FinderTitle(d));
    DrawFinderGrid(s.dump(), d, s.depth, ui.CanvasRaster(ControlId::FinderCanvas));
    ui.CanvasChanged(ControlId::FinderCanvas);
}

void FinderClick(AppState& s, Ui& ui) {
    if (!IsFinderOpen(ui)) return;
    const Point mouse = ui.PointerPosition(WindowId::Finder);
    const auto column = static_cast<int>(mouse.x / static_cast<double>(kFinderCell));
    const auto row = static_cast<int>(mouse.y / static_cast<double>(kFinderCell));
    const int64_t field = ParseNumber(ui.Text(ControlId::FinderField));
    // The spin stays as it is, so the clicked swatch becomes the first of the grid: with field 0,
    // a click on row 1, column 2 gives (64 + 2) * 3 = 198.
    ui.SetText(ControlId::FinderField, Decimal(FinderFieldAfterClick(field, row, column)));
    CatchPalette(s, ui);
}

void FinderSpin(AppState& s, Ui& ui) {
    if (!IsFinderOpen(ui)) return;
    ui.SetText(ControlId::FinderSpin, Decimal(ui.Position(ControlId::FinderSpin)));
    DrawFinder(s, ui);
}

void CatchPalette(AppState& s, Ui& ui) {
    if (!IsFinderOpen(ui)) return;
    DrawFinder(s, ui);
    CatchPaletteAt(s.dump(), Displacement(ui), s.palette);
    // The editor draws its strip and swatch from the colour table, so the table is rebuilt first.
    RebuildColourTable(s.palette, s.depth, s.colours);
    RefreshPaletteEditor(s, ui);
    RedrawMainView(s, ui);
}

}  // namespace memsift
