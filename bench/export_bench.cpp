// Export of the demo dump's picture: our PCX encoder, our indexed PNG export, and our PNG and JPEG
// exports beside libpng and libjpeg alone writing the same pixels with the same settings.

#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "export/pcx_writer.h"
#include "export/picture_export.h"
#include "palette/palette.h"
#include "platform/raster.h"
#include "view/renderer.h"

namespace memsift {
namespace {

// Times encoders on a picture from one dump, which is loaded on first use and shared by the whole
// run. The PNG and JPEG pairs start from the same rendered raster, prepared before timing: the
// export gets the raster itself, the library alone gets it repacked as RGB triples. The PCX and
// indexed PNG loops start from the dump's bytes instead, so getting the pixels out of them is part
// of their time. The library loops set up and tear down their encoder in each iteration.
constexpr int32_t kPictureAt = 84486;  // where the demo generator puts its picture
constexpr int32_t kPaletteAt = 45041;

struct Demo {
    std::vector<uint8_t> bytes;
    PaletteBytes palette{};
    ColourTable colours{};
    Demo() {
        std::ifstream in(BENCH_DEMO_DUMP, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // A file that can't be opened leaves the vector empty and stops here too. The palette lies
        // below the picture, so this one check also covers the copy on the next line.
        if (bytes.size() < static_cast<size_t>(kPictureAt) + 64000) std::abort();
        std::copy_n(bytes.begin() + kPaletteAt, palette.size(), palette.begin());
        RebuildColourTable(palette, PaletteDepth::Six, colours);
    }
    // The view borrows the vector's storage, which stays put because TheDemo() hands out a const
    // object that lives until exit.
    DumpBytes dump() const { return {bytes.data(), static_cast<int32_t>(bytes.size())}; }
};

const Demo& TheDemo() {
    static const Demo demo;
    return demo;
}

// The view rendered as "Save picture..." renders it: Arg 1 is the 320 x 200 corner, 2 the whole
// 640 x 400 view at zoom 1.
Raster Picture(int64_t which) {
    const ImageSize size = ExportImageSize(which == 2, 1);
    Raster image(size.width, size.height, kBlack);
    Capture capture{};
    RenderDump(TheDemo().dump(), ViewLayout{320, 1, kPictureAt}, TheDemo().colours, image, capture);
    return image;
}

// Drops each pixel's top byte and writes red, green, blue without row padding: 0xFF102030 becomes
// 10 20 30. The library loops rely on this when they step width * 3 bytes a row, 960 for a
// 320-pixel one.
std::vector<uint8_t> Rgb(const Raster& image) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t p = image.row(y)[x];
            rgb.push_back(static_cast<uint8_t>(p >> 16));
            rgb.push_back(static_cast<uint8_t>(p >> 8));
            rgb.push_back(static_cast<uint8_t>(p));
        }
    }
    return rgb;
}

void BM_EncodePcx(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> out = EncodePcx(TheDemo().dump(), kPictureAt, 320, TheDemo().palette);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodePcx)->Unit(benchmark::kMicrosecond);

void BM_ExportPng(benchmark::State& state) {
    const Raster image = Picture(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(EncodePicture(PictureFormat::Png, image));
}
BENCHMARK(BM_ExportPng)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The indexed PNG export, render included: Arg 1 is the 320 x 200 corner, 2 the whole view.
void BM_ExportIndexedPng(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeIndexedExport(TheDemo().dump(), ViewLayout{320, 1, kPictureAt},
                                                     state.range(0) == 2, TheDemo().colours));
    }
}
BENCHMARK(BM_ExportIndexedPng)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// libpng hands over the file in pieces; the io pointer is the vector given to png_set_write_fn, so
// each piece goes on its end.
void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// A null flush callback would select libpng's default, which takes the io pointer for a FILE*.
void NoFlush(png_structp) {}

void BM_LibpngAlone(benchmark::State& state) {
    const Raster image = Picture(state.range(0));
    const std::vector<uint8_t> rgb = Rgb(image);
    for (auto _ : state) {
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // With no error handler of our own, libpng reports a fatal error by jumping back here, so
        // this must be set before the calls that can fail.
        if (setjmp(png_jmpbuf(png)) != 0) std::abort();
        png_set_write_fn(png, &out, Append, NoFlush);
        png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (int y = 0; y < image.height(); ++y) {
            png_write_row(png, rgb.data() + static_cast<size_t>(y) * image.width() * 3);
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibpngAlone)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ExportJpeg(benchmark::State& state) {
    const Raster image = Picture(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(EncodePicture(PictureFormat::Jpeg, image));
}
BENCHMARK(BM_ExportJpeg)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LibjpegAlone(benchmark::State& state) {
    const Raster image = Picture(state.range(0));
    std::vector<uint8_t> rgb = Rgb(image);
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr err{};
        // The error handler must be in place before jpeg_create_compress, which can already report
        // errors through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // Starting from null and 0 makes libjpeg allocate and grow the buffer itself. The pointer
        // and size are final after jpeg_finish_compress, and jpeg_destroy_compress leaves the
        // buffer to the caller, hence the free below.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = image.width();
        cinfo.image_height = image.height();
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // Must follow jpeg_set_defaults, which sets a quality of its own. Quality 70 scales the
        // standard tables to 200 - 2 * 70 = 60 percent, so the largest entry, 121, becomes 73 and
        // the FALSE, which allows entries above 255, changes nothing.
        jpeg_set_quality(&cinfo, 70, FALSE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.next_scanline) * image.width() * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::vector<uint8_t> out(buffer, buffer + size);  // as our export hands back a vector
        std::free(buffer);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibjpegAlone)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace memsift
