/*
 * Works on paths purely as text, without asking the file system, and takes both slashes as
 * separators on every platform.
 */
#include "base/path.h"

namespace memsift {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string FolderPart(std::string_view path) {
    const size_t last = path.find_last_of("/\\");
    return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string Extension(std::string_view path) {
    const size_t dot = path.rfind('.');
    // The test for 0 comes before path[dot - 1], which would otherwise index before the start.
    if (dot == std::string_view::npos || dot == 0 || IsSeparator(path[dot - 1])) {
        return {};
    }
    const std::string_view after = path.substr(dot + 1);
    // In "a.b/c" the last dot belongs to the folder, leaving "b/c" here, so there is no extension.
    if (after.find_first_of("/\\ ") != std::string_view::npos) {
        return {};
    }
    return std::string(after);
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string EnsureExtension(std::string_view name, std::string_view ext) {
    const std::string wanted = "." + std::string(ext);
    // Without the size test, size() - 4 would wrap for shorter names and substr would throw.
    const std::string_view tail = name.size() > 4 ? name.substr(name.size() - 4) : name;
    if (ToLowerAscii(tail) == wanted) {
        return std::string(name);
    }
    return std::string(name) + wanted;
}

}  // namespace memsift
