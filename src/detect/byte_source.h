#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "detect/work_memory.h"
#include "platform/file_reader.h"

namespace memsift {

// Where a scan reads the dump's bytes from. Positions are 64-bit: a file on disk may be larger than
// the window's 2 GiB dumps. Reads may come from several threads at once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    [[nodiscard]] virtual uint64_t Size() const = 0;
    // Copies the bytes at [offset, offset + dst.size()) into dst; bytes past the end are not read.
    // Returns how many were copied, or -1 when the read failed.
    [[nodiscard]] virtual int64_t Read(uint64_t offset, std::span<uint8_t> dst) const = 0;
};

// Reads [offset, offset + n) of the source into buf, resized to the bytes read (fewer past the
// end); returns how many. A failed read leaves buf empty, sets `failed` and returns 0.
size_t ReadInto(const ByteSource& source, uint64_t offset, size_t n, std::vector<uint8_t>& buf,
                bool& failed);

// A source over bytes already in memory (the window's dump, a test fixture). Keeps no copy: the
// bytes must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] uint64_t Size() const override { return bytes_.size(); }
    [[nodiscard]] int64_t Read(uint64_t offset, std::span<uint8_t> dst) const override;
    [[nodiscard]] std::span<const uint8_t> bytes() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

// A source over a regular file of any size, read on demand through a FileReader. The size is taken
// once, when the source is made. A file that has become shorter since reads as failed, and says
// so (`Shrank`): a scan that went on would report what it found in part of the file as all of it.
class FileSource final : public ByteSource {
public:
    FileSource(const FileReader& files, std::string path, uint64_t size)
        : files_(files), path_(std::move(path)), size_(size) {}
    [[nodiscard]] uint64_t Size() const override { return size_; }
    [[nodiscard]] int64_t Read(uint64_t offset, std::span<uint8_t> dst) const override;
    // Whether a read ended before the size taken at the start.
    [[nodiscard]] bool Shrank() const { return shrank_.load(std::memory_order_relaxed); }

private:
    const FileReader& files_;
    std::string path_;
    uint64_t size_;
    mutable std::atomic<bool> shrank_{false};
};

// The part of a source a scan covers: [begin, end).
struct ScanRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// How a caller steers a long scan: a flag that stops it at the next chunk (nullptr: never), and a
// callback told how many bytes of the range are done, after every chunk (empty: none). The scan
// calls both on its own thread.
struct ScanControl {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(uint64_t done, uint64_t total)> progress;

    [[nodiscard]] bool Cancelled() const {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    }
};

// One piece of a range as a ChunkReader hands it out: bytes[0] is at `offset`. The first `lead`
// bytes repeat the end of the previous chunk (the overlap), so a pattern that crosses the seam is
// seen whole; the bytes from `offset + lead` on are new. Past the range's end the chunk goes on by
// up to `tail` bytes of look-ahead (while the source has them), so a pattern that starts inside
// the range is seen whole too.
struct Chunk {
    uint64_t offset = 0;
    std::span<const uint8_t> bytes;
    size_t lead = 0;
    size_t tail = 0;
    // Whether `bytes` reach the source's last byte (with the look-ahead or without it).
    bool atSourceEnd = false;
    // At the source's end, this many bytes after `bytes` may be read too and are 0 (a scan that
    // looks a fixed distance past every start then needs no copy of the last chunk).
    size_t zeros = 0;

    // Returns the end of the bytes this chunk brings new to the range (excluding the look-ahead).
    [[nodiscard]] uint64_t NewEnd() const { return offset + bytes.size() - tail; }
};

// Reads a range of a source as a sequence of chunks of at most `chunkBytes` new bytes, each
// starting with `overlap` bytes of the previous one (none for the first) and followed by up to
// `overlap` bytes past the range (the look-ahead). The buffer is allocated once: memory stays at
// chunkBytes + 2 * overlap whatever the size of the source.
class ChunkReader {
public:
    ChunkReader(const ByteSource& source, ScanRange range, size_t chunkBytes, size_t overlap);

    // Reads the next chunk. Returns false at the end of the range, when a read fails (failed()
    // then says so) or when control's cancel flag is set.
    [[nodiscard]] bool Next(Chunk& chunk, const ScanControl& control);
    [[nodiscard]] bool failed() const { return failed_; }
    // Returns how many bytes of the range have been handed out as new.
    [[nodiscard]] uint64_t done() const { return next_ - range_.begin; }

private:
    const ByteSource& source_;
    ScanRange range_;
    size_t chunkBytes_;
    size_t overlap_;
    size_t bufferBytes_;
    struct Free {
        void operator()(uint8_t* p) const noexcept { FreeWork(p); }
    };
    std::unique_ptr<uint8_t[], Free> buffer_;  // not cleared: every byte handed out is read first
    uint64_t next_;       // the first byte not yet handed out as new
    bool failed_ = false;
};

}  // namespace memsift
