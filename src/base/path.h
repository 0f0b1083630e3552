#pragma once

#include <string>
#include <string_view>

namespace memsift {

// Returns everything up to and including the last "/" or "\" of a path, or "" when there is none.
[[nodiscard]] std::string FolderPart(std::string_view path);

// Returns the text after the last "." of a path, or "" when there is no extension: a dot followed
// later by "/", "\" or a blank, a dot that is the first character, and a dot directly after "/" or
// "\" start no extension (".pal" and "dir/.pal" have none).
[[nodiscard]] std::string Extension(std::string_view path);

// Lower-cases the ASCII letters A..Z; other bytes, including UTF-8 sequences, are kept as they are.
[[nodiscard]] std::string ToLowerAscii(std::string_view text);

// Returns name unchanged when its last four characters, lower-cased, are "." + ext (a shorter name
// is compared whole); otherwise name + "." + ext. So "shot.PNG" stays, "shot.bmp" becomes
// "shot.bmp.png" for ext "png". Meant for three-letter extensions.
[[nodiscard]] std::string EnsureExtension(std::string_view name, std::string_view ext);

}  // namespace memsift
