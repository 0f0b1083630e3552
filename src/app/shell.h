#pragma once

#include <string>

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

}  // namespace memsift
