/*
 * Turns a picture held in memory into the bytes of a PNG, either as 8-bit RGB or as palette
 * indices. The public encoders check the size, own the buffers and call a helper that runs libpng;
 * libpng hands the finished bytes back through a callback that appends them to the caller's
 * vector. A libpng error jumps back into the helper, which frees libpng's structures and returns
 * false, and the encoder then drops the partial output and returns nothing.
 */
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>

#include "platform/image_writers.h"

namespace memsift {

namespace {

// libpng delivers the file in many pieces, in order, so appending them yields the whole file. The
// vector is the pointer given to png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Needed although it does nothing: given a null flush function, libpng may fall back on its own,
// which treats the io pointer as a FILE.
void NoFlush(png_structp /*png*/) {}

// Runs libpng; returns false when it reported an error. Kept free of objects with destructors
// between setjmp and the calls that may longjmp back to it.
bool WritePng(const Raster& image, std::vector<uint8_t>* out, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // png and info got their values before setjmp and are not changed before an error can jump
    // here, so both are still valid to destroy.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendToVector, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
        const uint32_t* src = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            // 0xFF336699 becomes the bytes 33, 66, 99; the top byte is dropped.
            row[3 * x] = static_cast<uint8_t>(src[x] >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(src[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// As WritePng, for a picture of palette indices with its 256-entry PLTE.
bool WriteIndexedPng(const IndexedImage& image, const png_color* plte, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendToVector, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte, kPaletteEntries);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(image.width);
    // Rows lie end to end without padding: at width 100, row 3 starts at byte 300.
    for (int y = 0; y < image.height; ++y) {
        // libpng takes a non-const row pointer but only reads it.
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + stride * y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeIndexedPng(const IndexedImage& image,
                                                     const ColourTable& colours) {
    // The row loop reads width bytes per row unchecked, so the pixel count must match exactly. The
    // signs are tested first, as a negative size would turn huge in the cast.
    const bool sized = image.width > 0 && image.height > 0 &&
                       image.pixels.size() ==
                           static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (!sized) {
        return std::nullopt;
    }
    std::array<png_color, kPaletteEntries> plte{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        const auto v = static_cast<uint32_t>(colours[i]);
        // Red sits in the low byte here, the reverse of a Raster pixel: 0x00336699 gives red 0x99,
        // green 0x66, blue 0x33.
        plte[i].red = static_cast<png_byte>(v);
        plte[i].green = static_cast<png_byte>(v >> 8);
        plte[i].blue = static_cast<png_byte>(v >> 16);
    }
    std::vector<uint8_t> out;
    if (!WriteIndexedPng(image, plte.data(), &out)) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> EncodePng(const Raster& image) {
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    std::vector<uint8_t> out;
    std::vector<uint8_t> row(static_cast<size_t>(image.width()) * 3);
    if (!WritePng(image, &out, row.data())) return std::nullopt;
    return out;
}

}  // namespace memsift
