#include "detect/work_memory.h"

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace memsift {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* AllocateWork(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePage / 2) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (rounded >= bytes) {
            if (void* p = std::aligned_alloc(kHugePage, rounded)) {
                // Only a hint: where huge pages are not given, the pages are the usual ones.
                (void)madvise(p, rounded, MADV_HUGEPAGE);
                return p;
            }
        }
    }
#endif
    void* p = std::malloc(std::max<size_t>(bytes, 1));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void FreeWork(void* p) noexcept { std::free(p); }

}  // namespace memsift
