#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/ui.h"

namespace memsift {

// The dialogs and file writes that every "Open..." and "Save..." action shares.

// Asks for a file with the dialog's title and filter ("description|pattern|..."); returns the
// answer, or nothing when the user cancelled.
[[nodiscard]] std::optional<FileDialogAnswer> AskForFile(Ui& ui, bool saveStyle,
                                                         const char* title, const char* filter);

// Writes bytes as the file name (replacing it) and reports a failure in the "Error!" box:
// "Error creating file:" or "Error writing file:" followed by the name. A name that leads to the
// file `keep` (the open dump, through any link) is refused as a file that cannot be created, so a
// save never replaces the dump it was taken from. Returns whether it worked.
bool WriteFileOrReport(Ui& ui, const std::string& name,
                       std::optional<std::span<const uint8_t>> bytes, const std::string& keep);

}  // namespace memsift
