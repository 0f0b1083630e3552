/*
 * Shows and edits the selected palette entry. A click on the strip changes s.selected, a slider
 * changes a byte of s.palette, and both end by redrawing the editor from the state. The strip and
 * the swatch are drawn from s.colours while the sliders and labels show the stored bytes, so the
 * colour table must be rebuilt after a byte changes.
 */
#include "palette/palette_editor.h"

#include "app/app_state.h"
#include "base/number.h"
#include "palette/palette_strip.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

constexpr int kStripX = 0;
constexpr int kStripY = 480;

struct ComponentControls {
    ControlId slider;
    ControlId label;
    const char* name;
};

constexpr ComponentControls kComponents[3] = {
    {ControlId::RedSlider, ControlId::RedLabel, "Red:"},
    {ControlId::GreenSlider, ControlId::GreenLabel, "Green:"},
    {ControlId::BlueSlider, ControlId::BlueLabel, "Blue:"},
};

}  // namespace

void RefreshPaletteEditor(AppState& s, Ui& ui) {
    DrawPaletteStrip(s.colours, s.selected, ui.CanvasRaster(ControlId::PaletteStrip));
    ui.CanvasChanged(ControlId::PaletteStrip);

    DrawSwatch(s.colours[static_cast<size_t>(s.selected)], ui.RenderText(Decimal(s.selected)),
               ui.CanvasRaster(ControlId::Swatch));
    ui.CanvasChanged(ControlId::Swatch);

    // A 6-bit palette's sliders run 0..63 (a stored byte above 63 shows as 63); an 8-bit one's
    // run 0..255, so that every value can be set.
    const int top = s.depth == PaletteDepth::Eight ? 255 : 63;
    for (int c = 0; c < 3; ++c) {
        const uint8_t stored = s.palette[static_cast<size_t>(3 * s.selected + c)];
        // The range goes first, so that the position is set against the range of the current
        // depth.
        ui.SetTrackRange(kComponents[c].slider, 0, top);
        ui.SetPosition(kComponents[c].slider, stored);
        ui.SetText(kComponents[c].label, kComponents[c].name + Decimal(stored));
    }
    ui.SetMenuChecked(MenuId::EightBitPalette, s.depth == PaletteDepth::Eight);
}

void SelectPaletteCell(AppState& s, Ui& ui) {
    const Point mouse = ui.PointerPosition(WindowId::Main);
    // The strip's corner is taken off first: a pointer at (5, 490) is looked up as (5, 10).
    const std::optional<int> entry = StripEntryAt(mouse.x - kStripX, mouse.y - kStripY);
    if (!entry) return;
    s.selected = *entry;
    RefreshPaletteEditor(s, ui);
}

void SetComponent(AppState& s, Ui& ui, ControlId slider) {
    // This needs the three slider ids to be consecutive in the order red, green, blue: green gives
    // 1, so for entry 10 byte 31 changes.
    const int component = static_cast<int>(slider) - static_cast<int>(ControlId::RedSlider);
    s.palette[static_cast<size_t>(3 * s.selected + component)] =
        static_cast<uint8_t>(ui.Position(slider));
    RebuildColourTable(s.palette, s.depth, s.colours);
    RefreshPaletteEditor(s, ui);
    RedrawMainView(s, ui);
}

}  // namespace memsift
