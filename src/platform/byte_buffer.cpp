#include "platform/byte_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace memsift {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

ByteBuffer::ByteBuffer(size_t size) {
    if (size < kHugePage) {
        // calloc of a small block is served from the heap, already zero where it is fresh.
        data_ = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
        size_ = data_ != nullptr ? size : 0;
        return;
    }
    // Map one huge page more than needed, then trim so the block starts on a huge-page boundary:
    // only aligned 2 MiB ranges can be backed by huge pages.
    const size_t length = RoundUp(size, kHugePage);
    const size_t mapped = length + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t tail = aligned + length;
    const uintptr_t end = start + mapped;
    if (end > tail) {
        munmap(reinterpret_cast<void*>(tail), end - tail);
    }
    data_ = reinterpret_cast<uint8_t*>(aligned);
    madvise(data_, length, MADV_HUGEPAGE);
    size_ = size;
    mapped_ = length;
}

ByteBuffer::~ByteBuffer() { Release(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void ByteBuffer::Release() {
    if (data_ == nullptr) {
        return;
    }
    if (mapped_ != 0) {
        munmap(data_, mapped_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace memsift
