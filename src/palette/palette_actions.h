#pragma once

#include <string>

namespace memsift {

struct AppState;
class Ui;

// Copies the default VGA palette into the state and rebuilds the colour table. Does not redraw;
// callers do.
void ResetPalette(AppState& s);

// Loads a .pal file over the palette and shows the picture in its colours. A file that cannot be
// read is reported in the error box and the palette stays as it was.
void LoadPaletteFile(AppState& s, Ui& ui, const std::string& path);

// "Open palette...": asks for a .pal file and loads it.
void OpenPaletteDialog(AppState& s, Ui& ui);

// "Save palette...": asks for a name and writes the 768 palette bytes there (".pal" is added when
// the name does not end in it). A file that cannot be written is reported.
void SavePaletteDialog(AppState& s, Ui& ui);

}  // namespace memsift
