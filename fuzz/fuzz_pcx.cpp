// The PCX encoder on a random dump, start and width: its output decodes to 200 rows of exactly 320
// pixels (no packet over a row boundary) equal to the dump bytes, and ends with the palette.

#include <string>
#include <vector>

#include "base/number.h"
#include "export/pcx_writer.h"
#include "fuzz_common.h"
#include "support/pcx_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    const int32_t width = 1 + in.Take<uint16_t>() % 640;
    const auto base = in.Take<int32_t>();
    const auto shift = in.Take<uint8_t>();
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    // Small alphabets make long runs; the high bit set makes bytes >= 0xC0.
    std::vector<uint8_t> dump(n);
    for (size_t i = 0; i < n; ++i) dump[i] = static_cast<uint8_t>(rest[i] << (shift % 8));
    memsift::PaletteBytes palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7 + shift);
    // A base near the dump, or anywhere.
    const int32_t start = (shift & 0x80) != 0 ? base : base % 4096;

    const memsift::DumpBytes bytes{dump.data(), static_cast<int32_t>(n)};
    const std::vector<uint8_t> file = memsift::EncodePcx(bytes, start, width, palette);
    std::string why;
    const auto decoded = memsift::model::DecodePcx(file, &why);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    for (int j = 0; j < 200; ++j) {
        for (int c = 0; c < 320; ++c) {
            const int32_t p = memsift::Low32(int64_t{start} + int64_t{j} * width + c);
            FUZZ_CHECK(decoded->rows[j][c] == (c < width ? bytes.At(p) : 0));
        }
    }
    for (size_t k = 0; k < 768; ++k) FUZZ_CHECK(decoded->palette[k] == static_cast<uint8_t>(palette[k] * 4));
    return 0;
}
