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

// Writes bytes as the whole content of the file at path, replacing what was there.
// A regular file (or a new one) is written to a temporary file beside it that replaces it by rename
// only once every byte is written and the file is closed, so a failure leaves the old file as it
// was and no partial file behind. A device or FIFO at path is written in place and never replaced
// or removed (/dev/full reports CannotWrite; a FIFO with no reader CannotCreate, without waiting).
// This overwrites an existing file without asking.
WriteStatus CommitFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace memsift
