#pragma once

#include "platform/ui.h"

namespace memsift {

struct AppState;

// Redraws the palette strip with the selected entry ringed, the swatch of the selected entry with
// its number, and the three sliders and their labels (a slider stops at 63 for a 6-bit palette, at
// 255 for an 8-bit one; its label shows the stored byte), and checks "8-bit palette" by the depth.
// Runs after every render.
void RefreshPaletteEditor(AppState& s, Ui& ui);

// A left click on the strip selects the entry under the mouse; a click outside it changes nothing.
void SelectPaletteCell(AppState& s, Ui& ui);

// A red, green or blue slider moved: its position becomes that component of the selected entry and
// the picture follows at once.
void SetComponent(AppState& s, Ui& ui, ControlId slider);

}  // namespace memsift
