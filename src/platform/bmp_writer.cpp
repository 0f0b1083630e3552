#include "platform/image_writers.h"

namespace memsift {

namespace {

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Raster& image) {
    const auto width = static_cast<uint32_t>(image.width());
    const auto height = static_cast<uint32_t>(image.height());
    const uint32_t rowSize = (3 * width + 3) / 4 * 4;  // each row padded to whole 32-bit words
    const uint32_t dataSize = rowSize * height;
    std::vector<uint8_t> out(54 + static_cast<size_t>(dataSize), 0);
    uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, 54 + dataSize);  // file size
    Put32(h + 10, 54);            // pixel data offset; the reserved words stay 0
    Put32(h + 14, 40);            // information header size
    Put32(h + 18, width);
    Put32(h + 22, height);  // positive: rows run bottom-up
    Put16(h + 26, 1);       // planes
    Put16(h + 28, 24);      // bits per pixel
    Put32(h + 34, dataSize);  // compression 0, then the image size; resolutions and colours 0
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* src = image.row(static_cast<int>(height - 1 - y));
        uint8_t* dst = out.data() + 54 + static_cast<size_t>(y) * rowSize;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];  // 0xFFRRGGBB
            dst[3 * x] = static_cast<uint8_t>(p);
            dst[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            dst[3 * x + 2] = static_cast<uint8_t>(p >> 16);
        }
    }
    return out;
}

}  // namespace memsift
