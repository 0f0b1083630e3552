#pragma once

namespace memsift {

struct AppState;
class Ui;

// True while the palette finder window is open.
[[nodiscard]] bool IsFinderOpen(const Ui& ui);

// "Find palette...": greys the menu item and opens the finder beside the main window, at
// displacement 0.
void OpenFinder(AppState& s, Ui& ui);

// Closes the finder and enables "Find palette..." again; its field and spin are forgotten.
void CloseFinder(AppState& s, Ui& ui);

// Redraws the swatch grid and the finder's title for the current displacement.
void DrawFinder(AppState& s, Ui& ui);

// A click on the grid moves the field to the clicked swatch's position and takes the palette there.
void FinderClick(AppState& s, Ui& ui);

// The spin moved (or its text was edited): shows its value and redraws the grid, without taking the
// palette.
void FinderSpin(AppState& s, Ui& ui);

// Takes 768 bytes at the displacement as the palette and shows the picture in it.
void CatchPalette(AppState& s, Ui& ui);

}  // namespace memsift
