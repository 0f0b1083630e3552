/*
 * Copies bytes out of memory or a file, and cuts a range of either into overlapping chunks that
 * share one buffer. Both sources trim a request to their size, returning 0 at or past the end, and
 * the file source returns -1 when a read fails or comes up short. The chunk reader keeps its place
 * between calls and reuses what the last chunk already holds, so the caller should pass the same
 * chunk object back each time.
 */
#include "detect/byte_source.h"

#include <algorithm>
#include <cstring>

namespace memsift {

// `failed` is set but never cleared here, so one flag can gather the result of several reads; the
// caller must start it at false.
size_t ReadInto(const ByteSource& source, uint64_t offset, size_t n, std::vector<uint8_t>& buf,
                bool& failed) {
    buf.resize(n);
    const int64_t got = source.Read(offset, std::span<uint8_t>(buf.data(), n));
    if (got < 0) {
        failed = true;
        buf.clear();
        return 0;
    }
    buf.resize(size_t(got));
    return size_t(got);
}

int64_t MemorySource::Read(uint64_t offset, std::span<uint8_t> dst) const {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= bytes_.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(dst.size(), bytes_.size() - offset));
    std::memcpy(dst.data(), bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
}

int64_t FileSource::Read(uint64_t offset, std::span<uint8_t> dst) const {
    if (offset >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(dst.size(), size_ - offset));
    const std::optional<size_t> got = files_.ReadAt(path_, offset, dst.data(), n);
    if (!got) return -1;
    // n was already trimmed to size_, so a short count means the file now ends earlier than it did
    // when the source was made.
    if (*got < n) {
        shrank_.store(true, std::memory_order_relaxed);
        return -1;
    }
    return static_cast<int64_t>(*got);
}

// With chunkBytes 64, overlap 8 and a range of 10 bytes, chunkBytes_ becomes 10 and the buffer 26
// bytes. The lower bound of 1 keeps Next moving forward.
ChunkReader::ChunkReader(const ByteSource& source, ScanRange range, size_t chunkBytes,
                         size_t overlap)
    : source_(source),
      range_{range.begin, std::min(range.end, source.Size())},
      chunkBytes_(static_cast<size_t>(std::max<uint64_t>(
          1, std::min<uint64_t>(chunkBytes, range.end > range.begin ? range.end - range.begin : 1)))),
      overlap_(overlap),
      // No more than the range needs: a short range costs a short buffer.
      bufferBytes_(static_cast<size_t>(
          std::min<uint64_t>(chunkBytes_, range.end > range.begin ? range.end - range.begin : 1) + 2 * overlap)),
      buffer_(static_cast<uint8_t*>(AllocateWork(bufferBytes_))),
      next_(range_.begin) {
    // A range that begins past the source's end becomes empty, so the first Next returns false.
    if (range_.end < range_.begin) range_.end = range_.begin;
}

bool ChunkReader::Next(Chunk& chunk, const ScanControl& control) {
    if (failed_ || next_ >= range_.end || control.Cancelled()) return false;
    const uint64_t sourceEnd = source_.Size();
    const uint64_t first = next_ - std::min<uint64_t>(overlap_, next_);
    const uint64_t newEnd = std::min<uint64_t>(range_.end, next_ + chunkBytes_);
    const uint64_t readEnd = std::min<uint64_t>(sourceEnd, newEnd + overlap_);

    // Bytes the previous chunk already holds, [keptFirst, keptEnd), move to the front.
    uint64_t have = first;
    // With overlap 8 and 64 new bytes a chunk, the first chunk from 0 holds [0, 72). The second
    // starts at 56, moves [56, 72) to the front and reads only [72, 136).
    if (chunk.bytes.data() == buffer_.get() && chunk.offset <= first &&
        chunk.offset + chunk.bytes.size() > first) {
        const uint64_t keptEnd = std::min<uint64_t>(chunk.offset + chunk.bytes.size(), readEnd);
        std::memmove(buffer_.get(), buffer_.get() + (first - chunk.offset),
                     static_cast<size_t>(keptEnd - first));
        have = keptEnd;
    }
    const size_t want = static_cast<size_t>(readEnd - have);
    const int64_t got =
        source_.Read(have, std::span<uint8_t>(buffer_.get() + (have - first), want));
    if (got < 0) {
        failed_ = true;
        return false;
    }
    const uint64_t end = have + static_cast<uint64_t>(got);
    if (end <= next_) {
        // The source ended early (a file that shrank): nothing new to hand out.
        return false;
    }
    chunk.offset = first;
    chunk.bytes = std::span<const uint8_t>(buffer_.get(), static_cast<size_t>(end - first));
    chunk.lead = static_cast<size_t>(next_ - first);
    // After the source's last byte, up to `overlap` zero bytes (the buffer always has that room
    // there: the look-ahead it keeps for is missing).
    chunk.zeros = 0;
    chunk.atSourceEnd = end == sourceEnd;
    if (chunk.atSourceEnd) {
        chunk.zeros = std::min(overlap_, bufferBytes_ - static_cast<size_t>(end - first));
        std::memset(buffer_.get() + (end - first), 0, chunk.zeros);
    }
    const uint64_t realNewEnd = std::min(end, newEnd);
    chunk.tail = static_cast<size_t>(end - realNewEnd);
    next_ = realNewEnd;
    // done() then counts the whole range, though its last bytes were not handed out.
    if (realNewEnd < newEnd) next_ = range_.end;  // short read: the range ends here
    return true;
}

}  // namespace memsift
