#pragma once

#include <cstddef>

namespace memsift {

struct AppState;
class Ui;

// The picture map window: the whole dump as a strip of blocks coloured by what they hold, and the
// pictures found, filled in while the scan runs.

// "Picture map...": opens the window and scans the dump, unless a map of it is there already.
void OpenPictureMap(AppState& s, Ui& ui);
// Closing the window cancels a scan still running; what was found stays for the next opening.
void ClosePictureMap(AppState& s, Ui& ui);

// Starts scanning the dump for the map, replacing what an earlier scan found.
void StartMapScan(AppState& s, Ui& ui);
// "Cancel": stops the scan at once; what it found so far stays listed.
void CancelMapScan(AppState& s, Ui& ui);

// Redraws the strip, the list, the progress bar and the status line.
void DrawPictureMap(AppState& s, Ui& ui);

// A click on the strip shows the picture at that block (or moves the view's start there); a click
// on the list shows that picture: offset, width and palette in the main window.
void MapStripClick(AppState& s, Ui& ui);
void PictureListClick(AppState& s, Ui& ui);
void PictureScrolled(AppState& s, Ui& ui);

// Shows picture `index` of the map in the main window: start, width and (when it has one) its
// palette, which "Undo palette apply" takes back.
void ShowPicture(AppState& s, Ui& ui, size_t index);

// "Rip all...": asks for a folder and writes every picture of the map into it, each with its
// palette, as memsift-cli rip does, with an index.json.
void RipAll(AppState& s, Ui& ui);

}  // namespace memsift
