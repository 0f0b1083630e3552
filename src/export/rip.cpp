/*
 * Turns the pictures a map lists into files in a folder, with an index.json that describes them.
 * RipPictures drives it: it tests the names it would write, then for each picture reads the bytes,
 * settles on a palette, encodes and commits, and at the end writes the index from the entries it
 * collected. EncodeRipPicture has two routes: PCX and indexed PNG keep the dump's bytes as
 * indices, while RGB PNG and BMP go through a Raster of finished colours. The work stops at the
 * first failure, and the RipResult then tells what was written before it.
 */
#include "export/rip.h"

#include <algorithm>

#include "base/json_writer.h"
#include "base/path.h"
#include "platform/file_reader.h"
#include "platform/image_writers.h"
#include "palette/palette.h"
#include "platform/raster.h"

namespace memsift {

namespace {

// A run byte is 0xC0 with the count in its low six bits, so 63 is the largest count it can carry.
constexpr int kPcxMaxRun = 63;
constexpr int32_t kPcxMaxSide = 65535;

// Appends the low byte first, then the high one: 319 (0x013F) becomes 3F 01.
void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A 256-colour PCX of any size: 128-byte header, run-length rows of an even number of bytes, then
// 12 and the 8-bit palette.
std::optional<std::vector<uint8_t>> EncodePcxImage(const uint8_t* pixels, int32_t width,
                                                   int32_t height, const ColourTable& colours) {
    if (width <= 0 || height <= 0 || width > kPcxMaxSide || height > kPcxMaxSide) return std::nullopt;
    const int32_t line = width + (width & 1);  // bytes per line: even, as the format requires
    std::vector<uint8_t> out;
    // A starting size, not a limit: a row of lone values from 0xC0 up takes two bytes a pixel. The
    // 769 is the marker byte and 256 colours of three bytes.
    out.reserve(128 + size_t(line) * size_t(height) + 769);
    out.push_back(10);  // manufacturer
    out.push_back(5);   // version
    out.push_back(1);   // run-length encoding
    out.push_back(8);   // bits per pixel per plane
    Put16(out, 0);
    Put16(out, 0);
    // The header holds the last column and row, not the size: 320 x 200 is stored as 319 and 199.
    Put16(out, width - 1);
    Put16(out, height - 1);
    Put16(out, 72);  // resolution
    Put16(out, 72);
    out.resize(out.size() + 48, 0);  // 16-colour table, unused at 8 bits
    out.push_back(0);                // reserved
    out.push_back(1);                // planes
    Put16(out, line);
    Put16(out, 1);  // colour palette
    // The fields above end at byte 70; zeros fill the header up to 128, where the rows must start.
    out.resize(128, 0);
    // Cleared once: the copies below overwrite the first `width` bytes, so the padding byte of an
    // odd width stays 0 in all rows.
    std::vector<uint8_t> row(size_t(line), 0);
    for (int32_t y = 0; y < height; ++y) {
        std::copy(pixels + size_t(y) * size_t(width), pixels + size_t(y + 1) * size_t(width), row.begin());
        for (int32_t x = 0; x < line;) {
            int32_t run = 1;
            while (x + run < line && run < kPcxMaxRun && row[size_t(x + run)] == row[size_t(x)]) ++run;
            const uint8_t v = row[size_t(x)];
            // A lone value below 0xC0 stands for itself; from 0xC0 up it would be taken for a
            // count, so it gets a run byte of one. Five 7s become C5 07, a lone C8 becomes C1 C8,
            // and 100 equal bytes v become FF v, E5 v (63 + 37).
            if (run > 1 || v >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(v);
            x += run;
        }
    }
    out.push_back(12);
    // A ColourValue has red in its low byte, so these shifts write red, green, blue.
    for (const ColourValue c : colours) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c >> 16));
    }
    return out;
}

}  // namespace

std::optional<RipFormat> RipFormatNamed(std::string_view name) {
    const std::string n = ToLowerAscii(std::string(name));
    if (n == "png8") return RipFormat::Png8;
    if (n == "png") return RipFormat::Png;
    if (n == "pcx") return RipFormat::Pcx;
    if (n == "bmp") return RipFormat::Bmp;
    return std::nullopt;
}

// Both PNG formats share an extension, so rips in either of them give the same file names.
const char* RipFormatExtension(RipFormat format) {
    switch (format) {
        case RipFormat::Png8:
        case RipFormat::Png:
            return "png";
        case RipFormat::Pcx:
            return "pcx";
        case RipFormat::Bmp:
            return "bmp";
    }
    return "";
}

// These words end up in index.json as "palette_source"; changing one changes what readers of that
// file see.
const char* RipPaletteSourceName(RipPaletteSource source) {
    switch (source) {
        case RipPaletteSource::Map:
            return "map";
        case RipPaletteSource::Given:
            return "given";
        case RipPaletteSource::Default:
            return "default";
    }
    return "";
}

// `pixels` must hold width * height bytes without row padding; nothing here can check that.
std::optional<std::vector<uint8_t>> EncodeRipPicture(RipFormat format, const uint8_t* pixels,
                                                     int32_t width, int32_t height,
                                                     const AppliedPalette& palette) {
    if (width <= 0 || height <= 0) return std::nullopt;
    ColourTable colours{};
    RebuildColourTable(palette.rgb, palette.depth, colours);
    if (format == RipFormat::Pcx) return EncodePcxImage(pixels, width, height, colours);
    if (format == RipFormat::Png8) {
        IndexedImage image;
        image.width = width;
        image.height = height;
        image.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
        return EncodeIndexedPng(image, colours);
    }
    Raster image(width, height, kBlack);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = image.row(y);
        const uint8_t* src = pixels + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) row[x] = NativePixel(colours[src[x]]);
    }
    if (format == RipFormat::Bmp) return EncodeBmp(image);
    return EncodePng(image);
}

std::string RipFileName(size_t number, const PictureRegion& picture, RipFormat format) {
    std::string n = std::to_string(number);
    // The test also keeps 4 - n.size() from wrapping: 7 becomes 0007, while 12345 stays as it is.
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    return n + "-" + std::to_string(picture.offset) + "-" + std::to_string(picture.width) + "x" +
           std::to_string(picture.height) + "." + RipFormatExtension(format);
}

// A failed read sets readFailed and leaves status at Ok, so a caller has to look at both. After
// any failure `written` still lists the pictures already committed, but no index is written for
// them.
RipResult RipPictures(const ByteSource& source, const PictureMap& map, const std::string& folder,
                      RipFormat format, const AppliedPalette& fallback,
                      RipPaletteSource fallbackSource, const std::string& keep) {
    RipResult result;
    // An empty folder stays empty instead of becoming "/", which would be the root.
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // The dump is the user's data, and it is read again picture by picture: no name written here
    // may lead to it (a dump kept in the folder under a name a picture gets, or as index.json).
    // Nor may a name be a folder's: that write would fail, and only after the pictures before it
    // (a folder named index.json would leave every picture written and no index of them).
    auto cannotTake = [&](const std::string& path) {
        const bool kept = NamesSameFile(path, keep);
        if (!kept && SystemFileReader().Stat(path).kind != FileKind::Folder) return false;
        result.status = WriteStatus::CannotCreate;
        result.failedPath = path;
        result.replacesKept = kept;
        return true;
    };
    // Tests the very names the loop below will use: there the number is written.size() + 1, which
    // equals i + 1 because that loop returns at the first picture it cannot write.
    for (size_t i = 0; i < map.pictures.size(); ++i) {
        if (cannotTake(dir + RipFileName(i + 1, map.pictures[i], format))) return result;
    }
    if (cannotTake(dir + "index.json")) return result;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> paletteBytes(1024);
    for (const PictureRegion& p : map.pictures) {
        pixels.resize(size_t(p.bytes()));
        const int64_t got = source.Read(p.offset, pixels);
        if (got < 0) {
            result.readFailed = true;
            return result;
        }
        // After a short read the buffer's tail could still hold the previous picture's bytes, as
        // it is reused. With 60000 of 64000 bytes read, the last 4000 become index 0.
        std::fill(pixels.begin() + got, pixels.end(), 0);
        AppliedPalette palette = fallback;
        RipPaletteSource from = fallbackSource;
        // The map names a palette by its offset. When no candidate has that offset, the fallback
        // and its source stay in force.
        if (p.palette) {
            for (const PaletteCandidate& c : map.palettes) {
                if (c.offset == *p.palette) {
                    palette = c.Applied();
                    from = RipPaletteSource::Map;
                }
            }
        }
        const std::optional<std::vector<uint8_t>> bytes =
            EncodeRipPicture(format, pixels.data(), p.width, p.height, palette);
        RipEntry entry{RipFileName(result.written.size() + 1, p, format), p, from};
        // A picture the encoder refuses is reported as CannotCreate, just like a file that cannot
        // be made.
        const WriteStatus status = bytes ? CommitFile(dir + entry.file, *bytes) : WriteStatus::CannotCreate;
        if (status != WriteStatus::Ok) {
            result.status = status;
            result.failedPath = dir + entry.file;
            return result;
        }
        result.written.push_back(std::move(entry));
    }
    // Comes last, so that it lists committed files; a map without pictures still gets an index
    // with an empty list.
    const std::string index = RipIndexJson(result);
    const WriteStatus status = CommitFile(
        dir + "index.json", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(index.data()), index.size()));
    if (status != WriteStatus::Ok) {
        result.status = status;
        result.failedPath = dir + "index.json";
    }
    return result;
}

// The palette offset is given only when that palette was really used; a picture coloured by the
// fallback gets null, even if the map had named an offset for it.
std::string RipIndexJson(const RipResult& result) {
    JsonWriter j;
    j.BeginObject().Key("pictures").BeginArray();
    for (const RipEntry& e : result.written) {
        j.BeginObject()
            .Key("file").String(e.file)
            .Key("offset").Uint(e.picture.offset)
            .Key("width").Int(e.picture.width)
            .Key("height").Int(e.picture.height)
            .Key("palette").OptionalUint(e.paletteSource == RipPaletteSource::Map ? e.picture.palette : std::nullopt)
            .Key("palette_source").String(RipPaletteSourceName(e.paletteSource))
            .Key("score").Score(e.picture.score)
            .EndObject();
    }
    j.EndArray().EndObject();
    return j.text() + "\n";
}

}  // namespace memsift
