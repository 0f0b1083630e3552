// The path helpers and EnsureExtension on any text: their results keep the shapes they promise.

#include <string>

#include "base/path.h"
#include "fuzz_common.h"

// The first bytes give a short extension and the remaining bytes the path, so both may hold
// separators, dots or zero bytes. Each result is checked against the path itself, not against a
// second parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    // Callers name extensions in lower case ("png", "pal").
    const std::string ext = memsift::ToLowerAscii(in.Text(3));
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    const std::string path(reinterpret_cast<const char*>(rest), n);

    const std::string folder = memsift::FolderPart(path);
    FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0);
    FUZZ_CHECK(folder.empty() || folder.back() == '/' || folder.back() == '\\');
    // With the two checks above, this leaves one answer: everything through the last separator, so
    // "a/b.pal" gives "a/".
    FUZZ_CHECK(path.find_first_of("/\\", folder.size()) == std::string::npos);

    const std::string e = memsift::Extension(path);
    // Also keeps the subtraction for dot below from wrapping.
    FUZZ_CHECK(e.size() < path.size() || e.empty());
    if (!e.empty()) {
        FUZZ_CHECK(path.compare(path.size() - e.size(), e.size(), e) == 0);
        const size_t dot = path.size() - e.size() - 1;
        // A name that starts with its only dot, such as "a/.pal", must give no extension.
        FUZZ_CHECK(path[dot] == '.' && dot > 0 && path[dot - 1] != '/' && path[dot - 1] != '\\');
        FUZZ_CHECK(e.find_first_of("/\\ .") == std::string::npos);
    }

    const std::string named = memsift::EnsureExtension(path, ext);
    const std::string tail = "." + ext;
    FUZZ_CHECK(named.compare(0, path.size(), path) == 0);
    FUZZ_CHECK(named == path || named == path + tail);
    // A shorter name would wrap the substr position.
    if (named.size() >= tail.size()) {
        FUZZ_CHECK(memsift::ToLowerAscii(named.substr(named.size() - tail.size())) ==
                   memsift::ToLowerAscii(tail));
    }
    // Applying it twice changes nothing more.
    FUZZ_CHECK(ext.size() != 3 || memsift::EnsureExtension(named, ext) == named);
    return 0;
}
