/*
 * Turns a picture pixel into a dump position and its display text, keeping no state.
 */
#include "view/readout.h"

#include "base/number.h"
#include "view/renderer.h"

namespace memsift {

int32_t ReadoutPosition(int64_t offset, int32_t rowScroll, int32_t width, int32_t x, int32_t y) {
    // Unsigned sums wrap where signed ones would overflow: offset 1000, scroll 2, width 100, pixel
    // (5, 3) gives 1000 + 200 + 965 = 2165.
    const uint64_t sum = static_cast<uint64_t>(offset) +
                         static_cast<uint64_t>(int64_t{rowScroll} * width) +
                         static_cast<uint64_t>(int64_t{y} * kCaptureWidth + x);
    return Low32(static_cast<int64_t>(sum));
}

std::string ReadoutText(int32_t x, int32_t y, int value) {
    return "x:" + Decimal(x) + ",y:" + Decimal(y) + ",col=" + Decimal(value);
}

}  // namespace memsift
