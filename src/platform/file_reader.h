#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace memsift {

enum class FileKind {
    Missing,  // nothing at the path
    Denied,   // the path or the file may not be looked at or read by this user
    Folder,
    Regular,
    Other,    // a FIFO, a device, a socket
};

struct FileStat {
    FileKind kind = FileKind::Missing;
    uint64_t size = 0;  // bytes, for a regular file
};

// The file system as the loaders see it. The default methods use the real system; tests derive
// from it to reach paths a real file cannot (a read that fails, a file larger than the disk).
class FileReader {
public:
    virtual ~FileReader() = default;

    // Says whether path names nothing, a folder, a regular file (with its size) or something else
    // (a FIFO, a device, a socket), or that this user may not know or may not read it (a folder on
    // the way that cannot be entered, a file without read permission). Links are followed.
    [[nodiscard]] virtual FileStat Stat(const std::string& path) const;

    // Reads the file's first bytes into dst, at most `capacity` of them. Returns how many were read
    // (fewer when the file is shorter), or nothing when the file cannot be opened, is not a regular
    // file, or a read fails. Never blocks on a FIFO.
    [[nodiscard]] std::optional<size_t> ReadPrefix(const std::string& path, uint8_t* dst,
                                                   size_t capacity) const {
        return ReadAt(path, 0, dst, capacity);
    }

    // Reads at most `capacity` bytes starting at byte `offset` of the file, as ReadPrefix does.
    [[nodiscard]] virtual std::optional<size_t> ReadAt(const std::string& path, uint64_t offset,
                                                       uint8_t* dst, size_t capacity) const;
};

// Returns the reader over the real file system.
[[nodiscard]] const FileReader& SystemFileReader();

}  // namespace memsift
