#pragma once

#include <cstddef>
#include <cstdint>

namespace memsift {

// A zero-filled, heap-owned block of bytes of a fixed size, movable, not copyable.
// Large blocks come straight from anonymous memory aligned and advised for huge pages: for a dump
// of hundreds of MiB the page faults of filling the block cost more than copying the bytes, and
// huge pages cut them by a factor of 512.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Allocates `size` zero bytes; on failure the buffer is empty (check `ok()`).
    explicit ByteBuffer(size_t size);
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    [[nodiscard]] uint8_t* data() { return data_; }
    [[nodiscard]] const uint8_t* data() const { return data_; }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool ok() const { return data_ != nullptr; }

private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // bytes mapped for a large block; 0 for a small heap block
};

}  // namespace memsift
