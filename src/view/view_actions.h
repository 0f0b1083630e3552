#pragma once

#include <string>

#include "platform/ui.h"

namespace memsift {

struct AppState;
class Raster;

// Replaces the dump with the file at path and resets the row scroll bar to its size. Makes the
// file's folder the current directory so that the next file dialog starts there. A missing file
// empties the view and keeps the scroll bar; a folder gives an empty dump. A file that cannot be
// read, or of 2 GiB or more, is reported in the error box and the previous dump stays.
void LoadDump(AppState& s, Ui& ui, const std::string& path);

// Draws the view into target (the canvas or the export image), sets the main window's title,
// refills the capture, then runs the after-render hook.
void RenderView(AppState& s, Ui& ui, Raster& target);

// Renders the view on the main canvas and shows it.
void RedrawMainView(AppState& s, Ui& ui);

// Field "Width": a number 1..640 becomes the row width, moves the width bar along and re-renders;
// anything else is ignored and the field keeps its text.
void ApplyWidthText(AppState& s, Ui& ui);

// Width bar: its position becomes the row width, shown in the field, and the view re-renders.
void ApplyWidthScroll(AppState& s, Ui& ui);

// Zoom buttons x1, x2, x4 (controls 8, 9, 10).
void SelectZoom(AppState& s, Ui& ui, ControlId button);

// Shows the picture coordinates under the mouse and the byte there (0 where it is not present).
void UpdateReadout(AppState& s, Ui& ui);

}  // namespace memsift
