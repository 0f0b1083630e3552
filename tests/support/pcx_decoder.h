#pragma once

// A small PCX decoder written from the file layout, for tests and fuzzers: it reads 200 rows of
// exactly 320 pixels, refusing a packet that crosses the end of a row, then the 12 and the palette.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace memsift::model {

struct DecodedPcx {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette;  // 768 bytes as stored
};

// Returns the picture, or the reason the file does not decode.
inline std::optional<DecodedPcx> DecodePcx(const std::vector<uint8_t>& file, std::string* why) {
    constexpr size_t kHeader = 128;
    constexpr size_t kTrailer = 769;
    auto fail = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return std::optional<DecodedPcx>();
    };
    if (file.size() < kHeader + kTrailer) return fail("shorter than header and trailer");
    if (file[0] != 10 || file[1] != 5 || file[2] != 1 || file[3] != 8) return fail("header start");
    DecodedPcx d;
    size_t at = kHeader;
    const size_t end = file.size() - kTrailer;
    for (int y = 0; y < 200; ++y) {
        std::vector<uint8_t> row;
        while (row.size() < 320) {
            if (at >= end) return fail("row " + std::to_string(y) + " runs into the trailer");
            const uint8_t b = file[at++];
            if (b >= 0xC0) {
                if (at >= end) return fail("run without its value");
                row.insert(row.end(), static_cast<size_t>(b & 0x3F), file[at++]);
            } else {
                row.push_back(b);
            }
        }
        if (row.size() != 320) return fail("a packet crosses the end of row " + std::to_string(y));
        d.rows.push_back(std::move(row));
    }
    if (at != end) return fail("bytes left between the rows and the trailer");
    if (file[end] != 12) return fail("no palette marker");
    d.palette.assign(file.begin() + static_cast<std::ptrdiff_t>(end + 1), file.end());
    return d;
}

}  // namespace memsift::model
