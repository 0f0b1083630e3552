#pragma once

#include <cstdint>
#include <string>

namespace memsift {

// Returns the dump position the readout names for picture pixel (x, y): the offset field's number
// plus the row scroll position times the width plus y rows of 320 bytes plus x, summed in 64 bits
// and cut to 32. The row step is 320 whatever the width, and strips are not counted: the position is
// the byte under the mouse when the width is 320 over strip 0.
[[nodiscard]] int32_t ReadoutPosition(int64_t offset, int32_t rowScroll, int32_t width, int32_t x,
                                      int32_t y);

// Returns the readout text, "x:12,y:7,col=255".
[[nodiscard]] std::string ReadoutText(int32_t x, int32_t y, int value);

}  // namespace memsift
