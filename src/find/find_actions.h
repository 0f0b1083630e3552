#pragma once

#include "platform/ui.h"

namespace memsift {

struct AppState;

// The "Find" menu: detection in the window. The scans run on threads of their own and hand their
// results back through the UI poster, so the window keeps answering while they run.

// Sets detection up for a run: it is told when the dump changes.
void AttachFind(AppState& s);

// Cancels the scans of the old dump, drops their results and, for an open window, starts again
// on the new one.
void OnDumpChanged(AppState& s, Ui& ui);

// "Guess width": guesses the row width of the bytes at the view's start and applies it as typing
// it into the width field would; when the rows' seam shows a better first byte, the offset moves
// there too. The status line says what was chosen and the runner-up.
void GuessWidthAtStart(AppState& s, Ui& ui);

// "Palette candidates...": opens the list of palettes the dump holds and starts looking for them.
void OpenPaletteCandidates(AppState& s, Ui& ui);
void CloseCandidates(AppState& s, Ui& ui);
// A click on the list applies the candidate under the mouse, as a catch from the finder would,
// with its depth.
void CandidateListClick(AppState& s, Ui& ui);
void CandidateScrolled(AppState& s, Ui& ui);
// "Undo palette apply": brings back the palette the last apply replaced.
void UndoPaletteApply(AppState& s, Ui& ui);

// Shows the palette of the last apply's list in the candidates window, if it is open.
void DrawCandidates(AppState& s, Ui& ui);

// The keyboard steps of the "Find" menu: width -1/+1, start -1/+1 byte, a row or a page up or
// down, each as the matching control would do it.
void StepView(AppState& s, Ui& ui, MenuId step);

// "Keys...": the keyboard's commands, in a box.
void ShowKeys(Ui& ui);

// Returns the text of "Keys...": every key of the "Find" menu and what it does.
[[nodiscard]] const char* KeysText();

}  // namespace memsift
