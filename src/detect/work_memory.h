#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace memsift {

// Memory for a scan's large work buffers (chunks of the source, per-byte sums). A scan touches
// each page of them once, and a first touch of a 4 KiB page costs some microseconds (on a virtual
// machine about ten: a thousand such pages were a sixth of the palette scan of a 43 MiB dump), so
// buffers of a megabyte or more are taken in huge pages where the system gives them on request.
// Throws std::bad_alloc when there is no memory.
[[nodiscard]] void* AllocateWork(size_t bytes);
void FreeWork(void* p) noexcept;

template <typename T>
struct WorkAllocator {
    using value_type = T;
    WorkAllocator() = default;
    template <typename U>
    WorkAllocator(const WorkAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
    [[nodiscard]] T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateWork(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { FreeWork(p); }
    template <typename U>
    bool operator==(const WorkAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using WorkVector = std::vector<T, WorkAllocator<T>>;

}  // namespace memsift
