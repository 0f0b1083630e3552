#pragma once

#include <string>
#include <string_view>

#include "palette/palette_file.h"
#include "view/dump.h"

namespace memsift {

// Shows text from the command line inside a message: control characters (a newline in a name) are
// written as \xNN, so every message stays on one line.
[[nodiscard]] std::string Shown(std::string_view text);

// Returns the usage message for a number option's value that is not a whole number ("--offset
// 0x10: not a number ...") or does not fit in 64 bits, or an empty string when it is fine.
[[nodiscard]] std::string NumberProblem(std::string_view option, std::string_view value);

// Returns what is wrong with a dump that could not be loaded, as every command words it: "no such
// file", "is a folder", "cannot be read", "is 2 GiB or larger".
[[nodiscard]] const char* LoadProblem(LoadStatus status);

// Returns what is wrong with the palette file at `path` that gave `status`, worded as for a dump
// where the file is missing, a folder or not this user's to read ("no such file", "is a folder",
// "permission denied"), else as the palette reader says ("cannot be read", "is not a palette file
// it can read").
[[nodiscard]] const char* PaletteFileProblem(const std::string& path, PaletteFileStatus status);

}  // namespace memsift
