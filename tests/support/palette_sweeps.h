#pragma once

#include <cstdint>

#include "palette/palette.h"

namespace memsift::sweeps {

// Every byte value in every component: entry i holds (7i + 3, 255 - i, 3i) mod 256.
inline PaletteBytes EightBitSweep() {
    PaletteBytes p{};
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<uint8_t>(7 * i + 3);
        p[3 * i + 1] = static_cast<uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<uint8_t>(3 * i);
    }
    return p;
}

// Every 6-bit value in every component: entry i holds (i, 63 - i, 5i) mod 64.
inline PaletteBytes SixBitSweep() {
    PaletteBytes p{};
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<uint8_t>(i % 64);
        p[3 * i + 1] = static_cast<uint8_t>(63 - i % 64);
        p[3 * i + 2] = static_cast<uint8_t>((5 * i) % 64);
    }
    return p;
}

}  // namespace memsift::sweeps
