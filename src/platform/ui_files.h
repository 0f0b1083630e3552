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

// Returns path as the current folder sees it now, made whole ("d.bin" becomes "/home/u/d.bin"), so
// that it names the same file once opening a dump has moved the current folder; path itself when
// it cannot be made whole.
[[nodiscard]] std::string AbsolutePath(const std::string& path);

// Writes bytes as the file name (replacing it) and reports a failure in the "Error!" box:
// "Error creating file:" or "Error writing file:" followed by the name. A name that leads to the
// file `keep` (the open dump, through any link) is refused as a file that cannot be created, so a
// save never replaces the dump it was taken from. Returns whether it worked.
bool WriteFileOrReport(Ui& ui, const std::string& name,
                       std::optional<std::span<const uint8_t>> bytes, const std::string& keep);

}  // namespace memsift
