#pragma once

#include <string>
#include <string_view>

#include "view/dump.h"

namespace memsift {

// Shows text from the command line inside a message: control characters (a newline in a name) are
// written as \xNN, so every message stays on one line.
[[nodiscard]] std::string Shown(std::string_view text);

// Returns what is wrong with a dump that could not be loaded, as every command words it: "no such
// file", "is a folder", "cannot be read", "is 2 GiB or larger".
[[nodiscard]] const char* LoadProblem(LoadStatus status);

}  // namespace memsift
