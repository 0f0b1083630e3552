#include "view/dump.h"

#include <algorithm>
#include <limits>

#include "view/renderer.h"

namespace memsift {

namespace {

// Looks at the file and makes a zeroed buffer of its size; any status but Loaded ends the load.
LoadedDump Prepare(const FileReader& files, const std::string& path) {
    LoadedDump out;
    const FileStat st = files.Stat(path);
    switch (st.kind) {
        case FileKind::Missing:
            out.status = LoadStatus::Missing;
            return out;
        case FileKind::Folder:
            out.status = LoadStatus::Folder;
            return out;
        case FileKind::Denied:
            out.status = LoadStatus::Denied;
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
    out.bytes = ByteBuffer(static_cast<size_t>(st.size));
    if (!out.bytes.ok()) {
        out.status = LoadStatus::Unreadable;
        return out;
    }
    out.status = LoadStatus::Loaded;
    out.size = static_cast<int32_t>(st.size);
    return out;
}

LoadedDump Failed(LoadStatus status) {
    LoadedDump out;
    out.status = status;
    return out;
}

}  // namespace

LoadedDump ReadDumpFile(const FileReader& files, const std::string& path) {
    LoadedDump out = Prepare(files, path);
    if (out.status != LoadStatus::Loaded) return out;
    const std::optional<size_t> got = files.ReadPrefix(path, out.bytes.data(), out.bytes.size());
    if (!got) return Failed(LoadStatus::Unreadable);
    out.size = static_cast<int32_t>(*got);
    return out;
}

LoadedDump ReadDumpParts(const FileReader& files, const std::string& path,
                         std::initializer_list<PositionRun> runs) {
    LoadedDump out = Prepare(files, path);
    if (out.status != LoadStatus::Loaded) return out;
    const auto size = static_cast<uint64_t>(out.size);
    for (const PositionRun& run : runs) {
        // As unsigned 32-bit numbers the run is [u, u + count), possibly wrapping past 2^32 onto
        // 0; only positions below size are present (negative ones sit above 2^31).
        const uint64_t u = static_cast<uint32_t>(run.first);
        const uint64_t count = static_cast<uint64_t>(std::max<int64_t>(run.count, 0));
        const uint64_t end = u + count;
        const uint64_t pieces[2][2] = {{u, std::min(end, uint64_t{1} << 32)},
                                       {0, end > (uint64_t{1} << 32) ? end - (uint64_t{1} << 32) : 0}};
        for (const auto& piece : pieces) {
            const uint64_t lo = piece[0];
            const uint64_t hi = std::min(piece[1], size);
            if (lo >= hi) continue;
            const std::optional<size_t> got =
                files.ReadAt(path, lo, out.bytes.data() + lo, static_cast<size_t>(hi - lo));
            if (!got) return Failed(LoadStatus::Unreadable);
            // A file that shrank since it was looked at ends where the read ended.
            if (*got < hi - lo) out.size = static_cast<int32_t>(std::min<uint64_t>(out.size, lo + *got));
        }
    }
    return out;
}

RowScrollRange RowScrollRangeFor(int32_t size) {
    // Whole rows of 320 bytes; integer division equals the truncated quotient for sizes >= 0.
    const int32_t rows = size > 0 ? size / kCaptureWidth : 0;
    return {rows, rows / kViewRows};
}

}  // namespace memsift
