#pragma once

#include <optional>
#include <string>

#include "palette/palette.h"

namespace memsift {

struct AppState;
class Ui;

// Copies the default VGA palette into the state at depth 6 and rebuilds the colour table. Does not
// redraw; callers do.
void ResetPalette(AppState& s);

// Loads a palette file of any format over the palette and shows the picture in its colours. The
// format is decided by the content, else the extension; an 8-bit format sets depth 8, a raw file
// keeps the depth (its bytes are taken as they are). A file that cannot be read or is malformed is
// reported in the error box and the palette stays as it was.
void LoadPaletteFile(AppState& s, Ui& ui, const std::string& path);

// "Open palette...": asks for a .pal file and loads it.
void OpenPaletteDialog(AppState& s, Ui& ui);

// "Save palette...": asks for a name and writes the 768 palette bytes there as they are (".pal" is
// added when the name does not end in it). A file that cannot be written is reported.
void SavePaletteDialog(AppState& s, Ui& ui);

// "Open palette file...": asks for a palette file in any format and loads it. The dialog's filter
// names each format; choosing "Raw 6-bit" or "Raw 8-bit" takes a raw file at that depth.
void OpenPaletteFileDialog(AppState& s, Ui& ui);

// "Save palette as...": asks for a name and a format (by the dialog's filter: raw 6-bit, raw 8-bit,
// JASC-PAL, RIFF PAL, GIMP, Adobe ACT) and writes the palette in it, converting its values to the
// format's depth. The format's extension is added when the name does not end in it.
void SavePaletteAsDialog(AppState& s, Ui& ui);

// Puts a whole palette in place at its depth and shows it, as catching one from the dump does: an
// open finder follows a change of depth, and the picture and the editor take the new colours.
void SetPalette(AppState& s, Ui& ui, const PaletteBytes& palette, PaletteDepth depth);

// "8-bit palette": switches how the palette bytes are shown, 6-bit or 8-bit; the bytes themselves
// stay (a palette caught from a dump is shown the other way).
void ToggleEightBitPalette(AppState& s, Ui& ui);

}  // namespace memsift
