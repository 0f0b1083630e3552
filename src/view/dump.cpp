#include "view/dump.h"

#include <limits>

#include "view/renderer.h"

namespace memsift {

LoadedDump ReadDumpFile(const FileReader& files, const std::string& path) {
    LoadedDump out;
    const FileStat st = files.Stat(path);
    switch (st.kind) {
        case FileKind::Missing:
            out.status = LoadStatus::Missing;
            return out;
        case FileKind::Folder:
            out.status = LoadStatus::Folder;
            return out;
        case FileKind::Other:
            out.status = LoadStatus::Unreadable;
            return out;
        case FileKind::Regular:
            break;
    }
    if (st.size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        out.status = LoadStatus::TooLarge;
        return out;
    }
    ByteBuffer bytes(static_cast<size_t>(st.size));
    if (!bytes.ok()) {
        out.status = LoadStatus::Unreadable;
        return out;
    }
    const std::optional<size_t> got = files.ReadPrefix(path, bytes.data(), bytes.size());
    if (!got) {
        out.status = LoadStatus::Unreadable;
        return out;
    }
    out.status = LoadStatus::Loaded;
    out.bytes = std::move(bytes);
    out.size = static_cast<int32_t>(*got);
    return out;
}

RowScrollRange RowScrollRangeFor(int32_t size) {
    // Whole rows of 320 bytes; integer division equals the truncated quotient for sizes >= 0.
    const int32_t rows = size > 0 ? size / kCaptureWidth : 0;
    return {rows, rows / kViewRows};
}

}  // namespace memsift
