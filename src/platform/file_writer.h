#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace memsift {

enum class [[nodiscard]] WriteStatus {
    Ok,
    CannotCreate,  // the file could not be made: a missing folder, a folder in its place, no rights
    CannotWrite,   // made, but a write or the close failed (a full disk, an I/O error)
};

// Returns the start of the message the user sees for a failed write, to be followed by the name:
// "Error creating file:" or "Error writing file:"; "" for Ok.
[[nodiscard]] const char* WriteStatusText(WriteStatus status);

// Writes bytes as the whole content of the file at path, replacing what was there, and writes
// only what opening path for writing with truncation would write:
// - symbolic links are followed and their target written (a dangling link creates its target);
//   a link the kernel will not follow (a loop, a link it protects) gives CannotCreate, and one only
//   the kernel can follow (/dev/stdout or /proc/self/fd/N on a pipe) writes what it leads to;
// - a folder, a missing folder, a folder we may not search, and a file the user may not write
//   (write-protected, or someone else's without write permission) give CannotCreate and change
//   nothing; root may write what root may;
// - a new file, or an existing one that is ours, has no other names and sits in a folder we may
//   write, is written to a temporary file beside it, flushed to disk and renamed over it only once
//   every byte is there: a failure leaves the old file as it was and no partial file behind. Its
//   permissions and group are kept;
// - any other existing regular file (other names, another owner, a folder we may not write, a
//   file mounted over its name) is truncated and written in place, keeping its names, owner, group and permissions; a failed write
//   there is reported as CannotWrite and leaves the file partly written;
// - a device or FIFO is written in place and never replaced or removed (/dev/full reports
//   CannotWrite; a FIFO with no reader CannotCreate, without waiting; a FIFO whose reader is
//   slower than us is waited for, as any writer waits).
// No file written here keeps or gets a set-user-ID, set-group-ID or sticky bit.
// This overwrites an existing file without asking.
WriteStatus CommitFile(const std::string& path, std::span<const uint8_t> bytes);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files CommitFile is writing at that moment
// (on any thread) before the process ends as the signal would end it: a save cut short leaves no
// hidden partial file beside its target. For programs that do not handle those signals themselves.
void RemoveTemporaryFilesOnSignals();

// Says whether two names lead (through links) to one existing file: the same device and inode.
[[nodiscard]] bool NamesSameFile(const std::string& a, const std::string& b);

}  // namespace memsift
