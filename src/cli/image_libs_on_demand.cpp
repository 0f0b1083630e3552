// libpng and libjpeg for memsift-cli, loaded when an export first calls into them instead of at
// start-up: most runs (PCX, BMP, raw blocks, palettes, --version) never need them, and loading the
// two libraries with zlib and libm is a third of what memsift-cli's start would otherwise cost.
//
// Each library function the core calls is defined here with the library's own prototype (the
// headers are included, so a mismatch does not compile) and forwards to the library's function,
// looked up once through dlopen and dlsym by the library's soname (MEMSIFT_PNG_SONAME and
// MEMSIFT_JPEG_SONAME, from the build). When the core starts calling a function that is missing
// here, memsift-cli fails to link, naming it: add it below.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace {

// Ends the run when a library or one of its functions cannot be found: an installation without
// libpng or libjpeg can write every other format, but not this one.
[[noreturn]] void CannotLoad(const char* what) {
    // Straight to standard error: this runs inside an encoder, which has no stream to report to.
    const std::string message =
        std::string("memsift-cli: ") + (what ? what : "cannot load a library") + "\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
    std::_Exit(1);
}

void* Open(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) CannotLoad(dlerror());
    return handle;
}

void* Png() {
    static void* const handle = Open(MEMSIFT_PNG_SONAME);
    return handle;
}

void* Jpeg() {
    static void* const handle = Open(MEMSIFT_JPEG_SONAME);
    return handle;
}

// Returns the library's function named `name` as a pointer of the type of our own stand-in.
template <typename Function>
Function* Find(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) CannotLoad(dlerror());
    return reinterpret_cast<Function*>(symbol);
}

}  // namespace

// Calls the library's function of the same name as the function it stands in, looked up once
// (thread-safe: a function-local static).
#define MEMSIFT_FORWARD(library, name, ...)                           \
    static auto* const real = Find<decltype(name)>(library(), #name); \
    return real(__VA_ARGS__)

extern "C" {

png_structp png_create_write_struct(png_const_charp version, png_voidp errorPtr,
                                    png_error_ptr onError, png_error_ptr onWarning) {
    MEMSIFT_FORWARD(Png, png_create_write_struct, version, errorPtr, onError, onWarning);
}
png_infop png_create_info_struct(png_const_structrp png) {
    MEMSIFT_FORWARD(Png, png_create_info_struct, png);
}
void png_destroy_write_struct(png_structpp png, png_infopp info) {
    MEMSIFT_FORWARD(Png, png_destroy_write_struct, png, info);
}
png_voidp png_get_io_ptr(png_const_structrp png) { MEMSIFT_FORWARD(Png, png_get_io_ptr, png); }
void png_set_IHDR(png_const_structrp png, png_inforp info, png_uint_32 width, png_uint_32 height,
                  int bitDepth, int colourType, int interlace, int compression, int filter) {
    MEMSIFT_FORWARD(Png, png_set_IHDR, png, info, width, height, bitDepth, colourType, interlace,
                    compression, filter);
}
void png_set_PLTE(png_structrp png, png_inforp info, png_const_colorp palette, int entries) {
    MEMSIFT_FORWARD(Png, png_set_PLTE, png, info, palette, entries);
}
void png_set_compression_level(png_structrp png, int level) {
    MEMSIFT_FORWARD(Png, png_set_compression_level, png, level);
}
void png_set_filter(png_structrp png, int method, int filters) {
    MEMSIFT_FORWARD(Png, png_set_filter, png, method, filters);
}
jmp_buf* png_set_longjmp_fn(png_structrp png, png_longjmp_ptr jump, size_t size) {
    MEMSIFT_FORWARD(Png, png_set_longjmp_fn, png, jump, size);
}
void png_set_write_fn(png_structrp png, png_voidp io, png_rw_ptr writeFn, png_flush_ptr flushFn) {
    MEMSIFT_FORWARD(Png, png_set_write_fn, png, io, writeFn, flushFn);
}
void png_write_info(png_structrp png, png_const_inforp info) {
    MEMSIFT_FORWARD(Png, png_write_info, png, info);
}
void png_write_row(png_structrp png, png_const_bytep row) {
    MEMSIFT_FORWARD(Png, png_write_row, png, row);
}
void png_write_end(png_structrp png, png_inforp info) {
    MEMSIFT_FORWARD(Png, png_write_end, png, info);
}

jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err) { MEMSIFT_FORWARD(Jpeg, jpeg_std_error, err); }
void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t size) {
    MEMSIFT_FORWARD(Jpeg, jpeg_CreateCompress, cinfo, version, size);
}
void jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** buffer, unsigned long* size) {
    MEMSIFT_FORWARD(Jpeg, jpeg_mem_dest, cinfo, buffer, size);
}
void jpeg_set_defaults(j_compress_ptr cinfo) { MEMSIFT_FORWARD(Jpeg, jpeg_set_defaults, cinfo); }
void jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean forceBaseline) {
    MEMSIFT_FORWARD(Jpeg, jpeg_set_quality, cinfo, quality, forceBaseline);
}
void jpeg_start_compress(j_compress_ptr cinfo, boolean allTables) {
    MEMSIFT_FORWARD(Jpeg, jpeg_start_compress, cinfo, allTables);
}
JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count) {
    MEMSIFT_FORWARD(Jpeg, jpeg_write_scanlines, cinfo, rows, count);
}
void jpeg_finish_compress(j_compress_ptr cinfo) {
    MEMSIFT_FORWARD(Jpeg, jpeg_finish_compress, cinfo);
}
void jpeg_destroy_compress(j_compress_ptr cinfo) {
    MEMSIFT_FORWARD(Jpeg, jpeg_destroy_compress, cinfo);
}

}  // extern "C"
