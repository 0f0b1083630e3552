#pragma once

#include <string>

namespace memsift {

struct AppState;
class Raster;
class Ui;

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

}  // namespace memsift
