/*
 * Maps picture formats to and from file extensions and encodes the view in memory. Both the
 * indexed and the rendered export take their size from ExportImageSize, so they agree in
 * dimensions for the same zoom and check box.
 */
#include "export/picture_export.h"

#include "base/path.h"
#include "platform/image_writers.h"
#include "view/renderer.h"

namespace memsift {

const char* PictureExtension(PictureFormat format) {
    switch (format) {
        case PictureFormat::Pcx:
            return "pcx";
        case PictureFormat::Bmp:
            return "bmp";
        case PictureFormat::Png:
            return "png";
        case PictureFormat::Jpeg:
            return "jpg";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "";
}

std::optional<PictureFormat> PictureFormatFromExtension(const std::string& ext) {
    const std::string e = ToLowerAscii(ext);
    if (e == "pcx") return PictureFormat::Pcx;
    if (e == "bmp") return PictureFormat::Bmp;
    if (e == "png") return PictureFormat::Png;
    if (e == "jpg" || e == "jpeg") return PictureFormat::Jpeg;
    return std::nullopt;
}

// Zoom changes only the whole view: at zoom 2 it is 1280 x 800, while the corner stays 320 x 200.
ImageSize ExportImageSize(bool wholeView, int32_t zoom) {
    if (!wholeView) return {kCaptureWidth, kCaptureHeight};
    return {kViewCanvasWidth * zoom, kViewCanvasHeight * zoom};
}

std::optional<std::vector<uint8_t>> EncodeIndexedExport(const DumpBytes& dump,
                                                        const ViewLayout& layout, bool wholeView,
                                                        const ColourTable& colours) {
    const ImageSize size = ExportImageSize(wholeView, layout.zoom);
    IndexedImage image;
    // The size must be set before rendering, since RenderDumpIndices is given it only through the
    // image.
    image.width = size.width;
    image.height = size.height;
    RenderDumpIndices(dump, layout, image);
    return EncodeIndexedPng(image, colours);
}

std::optional<std::vector<uint8_t>> EncodePicture(PictureFormat format, const Raster& image) {
    switch (format) {
        case PictureFormat::Bmp:
            return EncodeBmp(image);
        case PictureFormat::Png:
            return EncodePng(image);
        case PictureFormat::Jpeg:
            return EncodeJpeg(image);
        // Falls out to nullopt; SavePicture handles PCX and returns before it gets here.
        case PictureFormat::Pcx:
            break;
    }
    return std::nullopt;
}

}  // namespace memsift
