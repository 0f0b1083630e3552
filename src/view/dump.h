#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/byte_buffer.h"
#include "platform/file_reader.h"

namespace memsift {

// The bytes of a dump as every reader sees them: position p is present when 0 <= p < size.
struct DumpBytes {
    const uint8_t* data = nullptr;
    int32_t size = 0;

    [[nodiscard]] bool Present(int32_t p) const { return p >= 0 && p < size; }
    // Returns the byte at p, or 0 where p is not present.
    [[nodiscard]] uint8_t At(int32_t p) const { return Present(p) ? data[p] : 0; }
};

enum class LoadStatus {
    Loaded,      // bytes and size hold the file
    Missing,     // nothing at the path
    Folder,      // the path names a folder: an empty dump
    Unreadable,  // exists, but could not be opened or read (or is a FIFO, a device, ...)
    Denied,      // this user may not read it, or not enter a folder on its way
    TooLarge,    // 2 GiB or more: positions are signed 32-bit
};

struct LoadedDump {
    LoadStatus status = LoadStatus::Missing;
    ByteBuffer bytes;  // the file's bytes when Loaded
    int32_t size = 0;  // the number of bytes read when Loaded
};

// Reads a whole file as a dump, straight into one buffer of the file's size (no second copy).
// A file that shrinks while it is read gives the bytes that were there.
[[nodiscard]] LoadedDump ReadDumpFile(const FileReader& files, const std::string& path);

// A run of dump positions: first, first + 1, ... count of them, wrapping modulo 2^32 as every
// position walk does.
struct PositionRun {
    int32_t first = 0;
    int64_t count = 0;
};

// Reads only the given runs of a file, each byte at its own position in a buffer of the file's
// size; the rest of the buffer is never touched, so it costs no memory and no time. For a reader
// that knows which positions it will look at (a headless export reads one view of a dump of any
// size): positions outside the runs must not be read. Statuses as ReadDumpFile.
[[nodiscard]] LoadedDump ReadDumpParts(const FileReader& files, const std::string& path,
                                       std::initializer_list<PositionRun> runs);

// The vertical scroll bar's range for a dump: it counts rows of 320 bytes, one page being 400 rows.
struct RowScrollRange {
    int32_t maximum = 0;
    int32_t page = 0;
};
[[nodiscard]] RowScrollRange RowScrollRangeFor(int32_t size);

}  // namespace memsift
