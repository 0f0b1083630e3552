#pragma once

#include <string>
#include <vector>

namespace memsift {

struct AppState;
class Ui;
struct Event;

// Builds the main window with its menu bar and controls, sets the default palette and renders
// once. Returns false when the main window cannot be opened.
bool StartUp(AppState& s, Ui& ui);

// Sends one event to its action.
void Dispatch(AppState& s, Ui& ui, const Event& e);

// "Open binary...": asks for a file and shows it.
void OpenDumpDialog(AppState& s, Ui& ui);

// Opens a file as dropping it on the main window does: a palette file (its name ending in .pal,
// .gpl or .act, in any case) loads over the palette, any other file as the dump. Redraws.
void OpenFile(AppState& s, Ui& ui, const std::string& path);

// Opens the files named on the command line: one as OpenFile does, or a dump and then a palette
// file (of any name) to show it with. Redraws.
void OpenCommandLineFiles(AppState& s, Ui& ui, const std::vector<std::string>& files);

}  // namespace memsift
