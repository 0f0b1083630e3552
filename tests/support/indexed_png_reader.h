/*
 * Decodes a PNG held in memory, then walks the same bytes again for the chunk names.
 * ReadIndexedPng passes the file to Decode, which fills the caller's struct while libpng pulls its
 * input through ReadFromMemory. An error libpng raises on the way jumps back into Decode and
 * becomes an empty result, so chunks are listed only for a file that decoded.
 */
#pragma once

// Reads an indexed PNG with libpng's low-level API and no transforms, so the tests see the file's
// own indices and PLTE, not a conversion of them. Also lists the chunk types in file order.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace memsift::model {

struct IndexedPng {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colourType = -1;
    int interlace = -1;
    std::vector<uint8_t> plte;     // 3 bytes an entry, as stored
    // Stays empty unless the image is 8-bit, palette type and not interlaced; other images still
    // read successfully.
    std::vector<uint8_t> indices;  // width * height, row-major
    bool hasTrns = false;
    std::vector<std::string> chunks;
};

namespace detail {

struct MemoryInput {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

inline void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in Decode, so the copy below never reads
    // past the end.
    if (in->at + n > in->bytes->size()) png_error(png, "truncated");
    std::copy_n(in->bytes->data() + in->at, n, out);
    in->at += n;
}

// Kept free of objects with destructors between setjmp and the calls that may longjmp.
inline bool Decode(const std::vector<uint8_t>& file, IndexedPng* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // A libpng error lands here with a nonzero value. png and info are set before this point and
    // not changed after it, so both are still valid to destroy.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    MemoryInput in{&file, 0};
    png_set_read_fn(png, &in, ReadFromMemory);
    png_read_info(png, info);
    out->width = static_cast<int>(png_get_image_width(png, info));
    out->height = static_cast<int>(png_get_image_height(png, info));
    out->bitDepth = png_get_bit_depth(png, info);
    out->colourType = png_get_color_type(png, info);
    out->interlace = png_get_interlace_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0) {
        out->plte.resize(static_cast<size_t>(count) * 3);
        for (int i = 0; i < count; ++i) {
            out->plte[3 * i] = colours[i].red;
            out->plte[3 * i + 1] = colours[i].green;
            out->plte[3 * i + 2] = colours[i].blue;
        }
    }
    out->hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Only this layout gives exactly one byte a pixel in a single pass, which the row reads below
    // rely on.
    if (out->bitDepth == 8 && out->colourType == PNG_COLOR_TYPE_PALETTE && out->interlace == 0) {
        out->indices.resize(static_cast<size_t>(out->width) * out->height);
        for (int y = 0; y < out->height; ++y) {
            png_read_row(png, out->indices.data() + static_cast<size_t>(y) * out->width, nullptr);
        }
        // Reads on to the end of the file, so one cut off after its pixels fails too.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace detail

inline std::optional<IndexedPng> ReadIndexedPng(const std::vector<uint8_t>& file) {
    IndexedPng out;
    if (!detail::Decode(file, &out)) return std::nullopt;
    // Chunks start after the 8-byte signature, and each adds 12 bytes (length, type, CRC) to its
    // data: a 13-byte IHDR at 8 puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                             uint32_t{file[at + 2]} << 8 | file[at + 3];
        out.chunks.emplace_back(file.begin() + static_cast<long>(at) + 4,
                                file.begin() + static_cast<long>(at) + 8);
        at += 12 + static_cast<size_t>(len);
    }
    return out;
}

}  // namespace memsift::model
