#pragma once

// own
#include "platform/ui.h"

// std
#include <string_view>

class QWidget;

namespace memsift {

// Shows a modal file dialog over parent: the save style or the open style, starting in the current
// directory with an empty name. It neither asks before overwriting nor appends an extension, and
// leaves the current directory as it is.
FileDialogAnswer RunFileDialog(QWidget* parent, const FileDialogRequest& request);

// Shows the modal "Error!" box with the text, an OK button and no icon.
void RunErrorBox(QWidget* parent, std::string_view text);

// Shows a modal box with a title, the text and an OK button, no icon.
void RunInfoBox(QWidget* parent, std::string_view title, std::string_view text);

}  // namespace memsift
