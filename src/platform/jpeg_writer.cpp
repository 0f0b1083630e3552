#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>

#include "platform/image_writers.h"

namespace memsift {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void Silent(j_common_ptr /*cinfo*/, int /*level*/) {}

// Runs libjpeg into a buffer it allocates; returns false when it reported an error. Kept free of
// objects with destructors between setjmp and the calls that may longjmp back to it.
bool WriteJpeg(const Raster& image, unsigned char** buffer, unsigned long* size, JSAMPLE* row) {
    jpeg_compress_struct cinfo{};
    ErrorJump error{};
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOnError;
    error.manager.emit_message = Silent;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
#ifdef JCS_EXTENSIONS
    // The raster's pixels as they lie in memory (blue, green, red, unused: 0xFFRRGGBB on a
    // little-endian machine) go in without a copy; the file is the same as from RGB rows.
    const bool direct = kLittleEndian;
#else
    const bool direct = false;
#endif
    cinfo.input_components = direct ? 4 : 3;
#ifdef JCS_EXTENSIONS
    cinfo.in_color_space = direct ? JCS_EXT_BGRX : JCS_RGB;
#else
    cinfo.in_color_space = JCS_RGB;
#endif
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 70, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint32_t* src = image.row(static_cast<int>(cinfo.next_scanline));
        JSAMPROW rows[1] = {row};
        if (direct) {
            rows[0] = const_cast<JSAMPLE*>(reinterpret_cast<const JSAMPLE*>(src));
        } else {
            for (int x = 0; x < image.width(); ++x) {
                row[3 * x] = static_cast<JSAMPLE>(src[x] >> 16);
                row[3 * x + 1] = static_cast<JSAMPLE>(src[x] >> 8);
                row[3 * x + 2] = static_cast<JSAMPLE>(src[x]);
            }
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeJpeg(const Raster& image) {
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    std::vector<JSAMPLE> row(static_cast<size_t>(image.width()) * 3);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = WriteJpeg(image, &buffer, &size, row.data());
    std::optional<std::vector<uint8_t>> out;
    if (ok && buffer != nullptr) out.emplace(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace memsift
