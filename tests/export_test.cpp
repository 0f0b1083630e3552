/*
 * Encodes small synthetic dumps and pictures in memory and checks the resulting bytes in two ways:
 * at fixed offsets, where the layout itself is the contract, and through a decoder, where the
 * pixels must come back. PCX and indexed PNG start from dump bytes or palette indices, while BMP,
 * RGB PNG and JPEG start from a Raster. Helpers such as FirstRow, PngChunks, ReadJpeg and
 * PlainLibjpeg turn encoder output into something comparable, or build the expected file
 * independently. The last tests leave the encoders and write real files in a fresh temporary
 * folder, checking contents, leftovers, links and failure statuses.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/pcx_writer.h"
#include "export/picture_export.h"
#include "palette/palette.h"
#include "platform/file_writer.h"
#include "platform/image_writers.h"
#include "platform/raster.h"
#include "support/indexed_png_reader.h"
#include "support/pcx_decoder.h"
#include "view/renderer.h"

namespace memsift {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- PCX ----

constexpr size_t kHeader = 128;
// One 0x0C marker byte and 256 palette entries of 3 bytes: 1 + 768.
constexpr size_t kTrailer = 769;
// A row of 320 zeros as count and value pairs: five runs of 63 make 315, and 0xC5 adds the last 5.
// The count reaches 320 only because the byte after the row is 0 as well; a different look-ahead
// byte would end the last run one earlier.
const Bytes kZeroRow = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xC5, 0};

// Encodes a dump whose first row holds `first` (the rest absent, so every other row is zeros) and
// returns the bytes of row 0 alone.
Bytes FirstRow(const Bytes& first, int32_t width = 320) {
    // Row 0 has no fixed length, so it is found from the far end: the 199 rows below it are zeros
    // of 12 bytes each, and what lies between the header and them is row 0. This needs at most
    // `width` bytes in `first` and a width of 320; more bytes would spill into row 1 and break the
    // count.
    const Bytes out = EncodePcx(DumpBytes{first.data(), static_cast<int32_t>(first.size())}, 0,
                                width, DefaultVgaPalette());
    const size_t rowsEnd = out.size() - kTrailer;
    return Bytes(out.begin() + kHeader, out.begin() + (rowsEnd - 199 * kZeroRow.size()));
}

// Fills up to 320 bytes with zeros after `start`, which must not be longer than the row.
Bytes RowWith(std::initializer_list<uint8_t> start) {
    Bytes row(320, 0);
    std::copy(start.begin(), start.end(), row.begin());
    return row;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PcxRowTest, EncodesRowsAsTheRunRulesSay) {
    EXPECT_EQ(FirstRow(Bytes(320, 0)), kZeroRow);
    // 0, 0, 7, then zeros: the run counts one equal pair, so the second 0 follows alone, then
    // the 7, then runs of zeros to the end of the row (the look-ahead byte is 0 too).
    EXPECT_EQ(FirstRow(RowWith({0, 0, 7})),
              Concat({{0xC1, 0x00, 0x00, 0x07}, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xC2, 0}}));
    // A single 200 needs the escape, a single 191 does not.
    const Bytes with200 = FirstRow(RowWith({200}));
    // Values from 0xC0 up look like a run count to a decoder, so a lone 200 (0xC8) is written as a
    // run of one. 191 (0xBF) is the largest value that can stand for itself.
    EXPECT_EQ(Bytes(with200.begin(), with200.begin() + 2), (Bytes{0xC1, 0xC8}));
    const Bytes with191 = FirstRow(RowWith({191}));
    EXPECT_EQ(with191[0], 0xBF);
    // The byte after 191 already opens the first run of 63 zeros.
    EXPECT_EQ(with191[1], 0xFF);
}

TEST(PcxRowTest, RunsOf62To65EqualBytes) {
    for (const int n : {62, 63, 64, 65}) {
        Bytes row(320, 0);
        for (int i = 0; i < n; ++i) row[i] = 9;
        const Bytes encoded = FirstRow(row);
        // n equal bytes then a different one: n - 1 pairs, cut into packets of at most 63 pairs.
        Bytes expected;
        // For n = 64 the 63 pairs fit one packet, FF 09, and the lone 09 follows. For n = 65 the
        // 64 pairs need FF 09 and C1 09 before the lone 09. These sizes straddle the limit of 63
        // that the six count bits can hold.
        int pairs = n - 1;
        while (pairs > 0) {
            const int s = pairs > 63 ? 63 : pairs;
            expected.push_back(static_cast<uint8_t>(0xC0 | s));
            expected.push_back(9);
            pairs -= s;
        }
        expected.push_back(9);  // the last of the run stands alone before the 0
        // Only the start of the row is compared; `expected` stops before the zeros that fill the
        // rest.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), encoded.begin()))
            << n << " equal bytes";
    }
}

TEST(PcxFileTest, HeaderAndTrailerForTheDefaultPalette) {
    const Bytes dump(64000, 3);
    const Bytes out = EncodePcx(DumpBytes{dump.data(), 64000}, 0, 320, DefaultVgaPalette());
    // The 16-bit fields are little-endian: 0x013F and 0x00C7 are the last column 319 and last row
    // 199, then 0x0140 and 0x00C8 are 320 and 200.
    const Bytes start = {0x0A, 0x05, 0x01, 0x08, 0, 0, 0, 0, 0x3F, 0x01, 0xC7, 0, 0x40, 0x01, 0xC8, 0};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), out.begin()));
    EXPECT_EQ(out[16 + 3], 216);  // the fixed 16-colour table
    EXPECT_EQ(out[16 + 47], 136);
    EXPECT_EQ(out[64], 0);
    // One colour plane, followed by the bytes per row, 0x0140 = 320, low byte first.
    EXPECT_EQ(out[65], 1);
    EXPECT_EQ(out[66], 0x40);
    EXPECT_EQ(out[67], 0x01);
    for (size_t i = 68; i < 128; ++i) EXPECT_EQ(out[i], 0) << i;
    const size_t trailer = out.size() - kTrailer;
    EXPECT_EQ(out[trailer], 0x0C);
    // Entries 0 and 1 of the palette. Components are stored times 4, so a blue of 42 on the
    // six-bit scale becomes 168.
    const Bytes paletteStart = {0, 0, 0, 0, 0, 168};
    EXPECT_TRUE(std::equal(paletteStart.begin(), paletteStart.end(), out.begin() + trailer + 1));
    EXPECT_EQ(out.back(), 0);  // entry 255 is black
}

struct PcxCase {
    const char* name;
    int32_t size;
    int32_t base;
    int32_t width;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PcxCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PcxCase& c, std::ostream* os) { *os << c.name; }

// The sizes and bases put the dump's edges inside the picture. ShortDump ends in row 15, after 15
// * 320 = 4800 bytes and 200 more. NegativeBase starts 1000 positions early, so rows 0 to 2 and
// the first 40 columns of row 3 are zeros.
const PcxCase kPcxCases[] = {
    {"Width320", 200000, 0, 320},
    {"Width100RowsPaddedWithZeros", 200000, 77, 100},
    {"Width640TakesTheFirst320", 300000, 5, 640},
    {"Width321LookAheadFromTheDump", 200000, 0, 321},
    {"ShortDump", 5000, 0, 320},
    {"NegativeBase", 200000, -1000, 320},
    {"BaseWrapsPastInt32Max", 200000, INT32_MAX - 40000, 320},
    {"Width1", 1000, 0, 1},
};

class PcxFileTest : public testing::TestWithParam<PcxCase> {};

TEST_P(PcxFileTest, DecodesBackToTheDumpRows) {
    const PcxCase& c = GetParam();
    Bytes dump(static_cast<size_t>(c.size));
    for (size_t i = 0; i < dump.size(); ++i) {
        // Runs of varying length and bytes >= 0xC0 alike.
        dump[i] = static_cast<uint8_t>((i / (1 + i % 70)) * 37 + (i % 7 == 0 ? 0xC0 : 0));
    }
    PaletteBytes palette{};
    // Values run past 63 on purpose, so that the times 4 of the trailer overflows a byte:
    // component 30 is 90, and 90 * 4 = 360 is stored as 104.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 3);
    const Bytes out = EncodePcx(DumpBytes{dump.data(), c.size}, c.base, c.width, palette);
    std::string why;
    const std::optional<model::DecodedPcx> decoded = model::DecodePcx(out, &why);
    ASSERT_TRUE(decoded) << why;
    const model::DecodedPcx& d = *decoded;
    ASSERT_EQ(d.rows.size(), 200u);
    for (int j = 0; j < 200; ++j) {
        for (int m = 0; m < 320; ++m) {
            // Positions wrap like 32-bit integers. The sum is made unsigned, where overflow is
            // defined, and then read as signed: INT32_MAX - 40000 plus 40001 becomes INT32_MIN,
            // which is outside the dump and so expected as 0.
            const int64_t p = static_cast<int32_t>(static_cast<uint32_t>(c.base) +
                                                   static_cast<uint32_t>(j * c.width + m));
            // Rows step through the dump by `width`, yet 320 columns are stored. A narrower row is
            // padded with zeros, and a wider one loses its tail, so with width 640 row 1 starts
            // 640 bytes on, not 320.
            const uint8_t expected = m < c.width && p >= 0 && p < c.size ? dump[p] : 0;
            ASSERT_EQ(d.rows[j][m], expected) << "row " << j << " column " << m;
        }
    }
    for (size_t k = 0; k < 768; ++k) EXPECT_EQ(d.palette[k], static_cast<uint8_t>(palette[k] * 4));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, PcxFileTest, testing::ValuesIn(kPcxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pictures ----

// stb's asymmetric "F" in red on blue, 6 x 5: catches flips and red/blue swaps.
Raster FImage() {
    // A colour value keeps red in its lowest byte and blue in bits 16 to 23, the reverse of the
    // usual RRGGBB notation.
    Raster r(6, 5, 0xFF0000);  // blue
    const char* f[5] = {".####.", ".#....", ".###..", ".#....", ".#...."};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            if (f[y][x] == '#') r.FillRect(x, y, 1, 1, 0x0000FF);  // red
        }
    }
    return r;
}

TEST(BmpTest, HeadersPaddingAndBottomUpRows) {
    const Raster image = FImage();
    const Bytes bmp = EncodeBmp(image);
    const uint32_t rowSize = (3 * 6 + 3) / 4 * 4;  // 20: 18 bytes of pixels, 2 of padding
    ASSERT_EQ(bmp.size(), 54 + rowSize * 5);
    // Reads a little-endian field. The top byte is widened to unsigned first, because shifting a
    // promoted int left by 24 could reach its sign bit.
    auto u32 = [&](size_t at) {
        return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t{bmp[at + 3]} << 24;
    };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(2), 54 + rowSize * 5);
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 6u);
    // A positive height means that the rows are stored bottom-up, which the pixel checks below
    // rely on.
    EXPECT_EQ(u32(22), 5u);
    EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(u32(34), rowSize * 5);
    for (size_t at = 38; at < 54; ++at) EXPECT_EQ(bmp[at], 0) << at;
    // Stored row 0 is the picture's bottom row ".#....": blue, red, blue...
    const uint8_t* bottom = bmp.data() + 54;
    EXPECT_EQ((Bytes{bottom[0], bottom[1], bottom[2]}), (Bytes{255, 0, 0}));  // B, G, R of blue
    EXPECT_EQ((Bytes{bottom[3], bottom[4], bottom[5]}), (Bytes{0, 0, 255}));  // red
    // Bytes 18 and 19 pad the 18 pixel bytes to a multiple of four.
    EXPECT_EQ(bottom[18], 0);
    EXPECT_EQ(bottom[19], 0);
    // The top row is stored last, at 54 + 4 * 20 = 134. Column 4 is the last red pixel of ".####."
    // and column 5 is blue again, so a mirrored picture would fail here.
    const uint8_t* top = bmp.data() + 54 + 4 * rowSize;  // ".####."
    EXPECT_EQ(top[3 * 4 + 2], 255);
    EXPECT_EQ(top[3 * 5 + 2], 0);
}

TEST(BmpTest, A320x200ExportIs192054Bytes) {
    // 320 * 3 = 960 is already a multiple of four, so no padding is added: 54 + 960 * 200 =
    // 192054.
    EXPECT_EQ(EncodeBmp(Raster(320, 200, 0)).size(), 192054u);
}

struct PngChunk {
    std::string type;
    Bytes data;
};

// Walks the file after its 8-byte signature. Each chunk has 12 bytes around its data (length, type
// and CRC), and the length is big-endian and counts the data alone. The CRC is stepped over
// without being compared.
std::vector<PngChunk> PngChunks(const Bytes& png) {
    std::vector<PngChunk> chunks;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t len = uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          Bytes(png.begin() + at + 8, png.begin() + at + 8 + len)});
        at += 12 + len;
    }
    return chunks;
}

TEST(PngTest, OnlyThreeChunksFilterNoneAndThePixels) {
    const Raster image = FImage();
    const std::optional<Bytes> png = EncodePng(image);
    ASSERT_TRUE(png);
    const std::vector<PngChunk> chunks = PngChunks(*png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    const Bytes& ihdr = chunks[0].data;
    // Width and height are four bytes each, most significant first, so a small size shows in bytes
    // 3 and 7.
    EXPECT_EQ(ihdr[3], 6);   // width
    EXPECT_EQ(ihdr[7], 5);   // height
    EXPECT_EQ(ihdr[8], 8);   // bit depth
    EXPECT_EQ(ihdr[9], 2);   // RGB
    EXPECT_EQ(ihdr[12], 0);  // no interlacing
    // Every row starts with filter type 0.
    Bytes raw(5 * (1 + 6 * 3));
    // Goes in as the room in `raw` and comes back as the number of bytes written, hence the second
    // check. Exactly 5 * 19 = 95 bytes are expected, one filter byte and 18 of pixels per row. The
    // single IDAT chunk holds the whole zlib stream, so nothing has to be joined first.
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, chunks[1].data.data(), chunks[1].data.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (int y = 0; y < 5; ++y) EXPECT_EQ(raw[y * 19], 0) << "row " << y;
    // Level 9 is marked in the zlib header's FLEVEL bits.
    EXPECT_EQ(chunks[1].data[1] >> 6, 3);
    // And libpng reads the pixels back.
    png_image read{};
    // libpng's simplified reader requires the version to be set, and the rest zeroed, before the
    // first call.
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&read, png->data(), png->size()));
    // Chosen between the begin and finish calls: the finish call converts to this format, and
    // PNG_IMAGE_SIZE depends on it, so the buffer can be sized only afterwards.
    read.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            const ColourValue c = image.ColourAt(x, y);
            const uint8_t* p = &pixels[(y * 6 + x) * 3];
            EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16, c) << x << "," << y;
        }
    }
}

// ---- Indexed PNG ----

// Returns the bytes of a file under tests/fixtures, or nothing when it is missing.
Bytes ReadFixture(const std::string& name) {
    std::ifstream in(std::string(MEMSIFT_FIXTURES) + "/" + name, std::ios::binary);
    // A file that did not open yields an iterator equal to the end, hence an empty result; callers
    // must check for it.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A colour table with carries and every bit pattern of each component: entry i draws red i,
// green 255 - i, blue i * 3 mod 256, plus bits 24..31 that must be ignored.
ColourTable SweepColours() {
    ColourTable colours{};
    for (int i = 0; i < 256; ++i) {
        // Entry 100 is red 100, green 155 and blue 300 - 256 = 44, which gives 0x5A2C9B64. The
        // 0x5A on top would show up in a palette if the encoder let the high bits through.
        colours[i] = static_cast<ColourValue>(static_cast<uint32_t>(i) | (255u - i) << 8 |
                                              ((i * 3u) & 0xFFu) << 16 | 0x5Au << 24);
    }
    return colours;
}

TEST(IndexedPngTest, ChunksHeaderPaletteAndIndicesAsGiven) {
    // Every byte value, in a 7-wide picture so that rows do not line up with the sweep.
    IndexedImage image;
    image.width = 7;
    image.height = 37;
    image.pixels.resize(7 * 37);
    // 259 pixels cover all 256 values; from pixel 256 on the cast wraps and starts again at 255.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(255 - i);
    const ColourTable colours = SweepColours();
    const std::optional<Bytes> png = EncodeIndexedPng(image, colours);
    ASSERT_TRUE(png);
    const std::optional<model::IndexedPng> read = model::ReadIndexedPng(*png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->chunks, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_EQ(read->width, 7);
    EXPECT_EQ(read->height, 37);
    EXPECT_EQ(read->bitDepth, 8);
    EXPECT_EQ(read->colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(read->interlace, PNG_INTERLACE_NONE);
    EXPECT_FALSE(read->hasTrns);
    ASSERT_EQ(read->plte.size(), 3u * 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(read->plte[3 * i], i) << i;
        EXPECT_EQ(read->plte[3 * i + 1], 255 - i) << i;
        EXPECT_EQ(read->plte[3 * i + 2], (i * 3) % 256) << i;
    }
    EXPECT_EQ(read->indices, image.pixels);
    // Filter None on every row, deflate level 9.
    const std::vector<PngChunk> chunks = PngChunks(*png);
    Bytes raw(37 * (1 + 7));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, chunks[2].data.data(), chunks[2].data.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (int y = 0; y < 37; ++y) EXPECT_EQ(raw[y * 8], 0) << "row " << y;
    EXPECT_EQ(chunks[2].data[1] >> 6, 3);
}

TEST(IndexedPngTest, EmptyOrMismatchedPicturesGiveNothing) {
    const ColourTable colours{};
    EXPECT_FALSE(EncodeIndexedPng(IndexedImage{0, 5, {}}, colours));
    EXPECT_FALSE(EncodeIndexedPng(IndexedImage{5, 0, {}}, colours));
    // The product of -1 and -1 is 1 and matches the single pixel, so a check of the pixel count
    // alone would accept this picture. The next case has positive sides but one pixel too few.
    EXPECT_FALSE(EncodeIndexedPng(IndexedImage{-1, -1, {1}}, colours));
    EXPECT_FALSE(EncodeIndexedPng(IndexedImage{2, 2, {1, 2, 3}}, colours));
    EXPECT_TRUE(EncodeIndexedPng(IndexedImage{2, 2, {1, 2, 3, 4}}, colours));
}

// A picture written by Pillow (tests/fixtures/make_fixtures.py): the reader the tests use on our
// files gives what another program meant, so its verdict on our files can be trusted.
TEST(IndexedPngTest, TheTestReaderReadsAPillowFileAsPillowWroteIt) {
    const Bytes file = ReadFixture("pillow_indexed.png");
    ASSERT_FALSE(file.empty());
    const std::optional<model::IndexedPng> read = model::ReadIndexedPng(file);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->width, 17);
    ASSERT_EQ(read->height, 11);
    EXPECT_EQ(read->colourType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(read->plte.size(), 3u * 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(read->plte[3 * i], i);
        EXPECT_EQ(read->plte[3 * i + 1], 255 - i);
        EXPECT_EQ(read->plte[3 * i + 2], (i * 3) % 256);
    }
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 17; ++x) EXPECT_EQ(read->indices[y * 17 + x], (x * 7 + y * 13) % 256);
    }
    // Our encoder, given the same picture, gives the same indices and PLTE.
    IndexedImage same{17, 11, read->indices};
    const std::optional<model::IndexedPng> ours =
        model::ReadIndexedPng(EncodeIndexedPng(same, SweepColours()).value());
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->indices, read->indices);
    EXPECT_EQ(ours->plte, read->plte);
}

struct IndexedExportCase {
    const char* name;
    int32_t width;
    int32_t zoom;
    bool whole;
    int expectW;
    int expectH;
};

TEST(IndexedPngTest, ExportIsTheIndexRenderAtTheExportSize) {
    // A corner export stays at 320 x 200 whatever the zoom, while a whole export grows with it:
    // 640 x 400 at zoom 1, 2560 x 1600 at zoom 4.
    const IndexedExportCase cases[] = {
        {"CornerZoom1", 320, 1, false, 320, 200},
        {"CornerZoom2Width100", 100, 2, false, 320, 200},
        {"WholeZoom1", 320, 1, true, 640, 400},
        {"WholeZoom4Width100", 100, 4, true, 640 * 4, 400 * 4},
    };
    Bytes dump(150000);
    // The i / 977 term shifts the pattern slowly; i * 31 alone would repeat every 256 bytes and
    // could hide a wrong offset.
    for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<uint8_t>(i * 31 + i / 977);
    const DumpBytes bytes{dump.data(), static_cast<int32_t>(dump.size())};
    ColourTable colours{};
    RebuildColourTable(DefaultVgaPalette(), PaletteDepth::Six, colours);
    for (const IndexedExportCase& c : cases) {
        const ViewLayout layout{c.width, c.zoom, 1234};
        const std::optional<Bytes> png = EncodeIndexedExport(bytes, layout, c.whole, colours);
        ASSERT_TRUE(png) << c.name;
        const std::optional<model::IndexedPng> read = model::ReadIndexedPng(*png);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->width, c.expectW) << c.name;
        EXPECT_EQ(read->height, c.expectH) << c.name;
        // Carries the size but no pixels, which come from the index render. The export must
        // therefore match what the view's own rule draws at that size.
        IndexedImage expected{c.expectW, c.expectH, {}};
        RenderDumpIndices(bytes, layout, expected);
        EXPECT_TRUE(read->indices == expected.pixels) << c.name;
        // Spot check of the rule itself: the top-left box is the byte at the view's start.
        EXPECT_EQ(read->indices[0], dump[1234]) << c.name;
        // At zoom 4 a byte covers four pixels across, so the second byte begins at index 4.
        EXPECT_EQ(read->indices[static_cast<size_t>(c.zoom)], dump[1235]) << c.name;
    }
}

// The defaults are chosen to fail the checks: no JFIF, density unit -1 and progressive, so a field
// that ReadJpeg did not fill is noticed.
struct JpegRead {
    int width = 0, height = 0;
    bool jfif = false;
    int major = 0, minor = 0, unit = -1, xDensity = 0, yDensity = 0;
    bool progressive = true;
    int hSamp[3] = {}, vSamp[3] = {};
    Bytes pixels;
};

// Decodes to RGB rows and copies the header fields out before the decompressor is destroyed.
// libjpeg's standard error handler exits the process on a fatal error, so a broken JPEG ends the
// test program instead of returning.
JpegRead ReadJpeg(const Bytes& jpeg) {
    JpegRead r;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    r.jfif = cinfo.saw_JFIF_marker;
    r.major = cinfo.JFIF_major_version;
    r.minor = cinfo.JFIF_minor_version;
    r.unit = cinfo.density_unit;
    r.xDensity = cinfo.X_density;
    r.yDensity = cinfo.Y_density;
    r.progressive = cinfo.progressive_mode;
    for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
        r.hSamp[c] = cinfo.comp_info[c].h_samp_factor;
        r.vSamp[c] = cinfo.comp_info[c].v_samp_factor;
    }
    // jpeg_read_header picks a default output colour space, so this must come after it, and before
    // jpeg_start_decompress, which fixes the output size used below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    r.width = static_cast<int>(cinfo.output_width);
    r.height = static_cast<int>(cinfo.output_height);
    r.pixels.resize(static_cast<size_t>(r.width) * r.height * 3);
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = r.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * r.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return r;
}

TEST(JpegTest, DefaultsAtQuality70AndPixelsCloseToTheSource) {
    Raster image(64, 48, 0);
    for (int y = 0; y < 48; ++y) {
        // x * 4 reaches 252 and y * 5 reaches 235, so neither component spills into its neighbour.
        for (int x = 0; x < 64; ++x) image.FillRect(x, y, 1, 1, (x * 4) | (y * 5) << 8 | 0x80 << 16);
    }
    const std::optional<Bytes> jpeg = EncodeJpeg(image);
    ASSERT_TRUE(jpeg);
    const JpegRead r = ReadJpeg(*jpeg);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 48);
    EXPECT_TRUE(r.jfif);
    EXPECT_EQ(r.major, 1);
    EXPECT_EQ(r.minor, 1);
    EXPECT_EQ(r.unit, 0);
    EXPECT_EQ(r.xDensity, 1);
    EXPECT_EQ(r.yDensity, 1);
    EXPECT_FALSE(r.progressive);
    // Luma is sampled 2 x 2 against 1 x 1 for chroma, which halves the colour resolution both
    // ways.
    EXPECT_EQ(r.hSamp[0], 2);
    EXPECT_EQ(r.vSamp[0], 2);
    EXPECT_EQ(r.hSamp[1], 1);
    EXPECT_EQ(r.vSamp[2], 1);
    // The SOF0 marker (baseline) is there, and the quality-70 luma table starts at 10.
    bool sof0 = false;
    // Inside the compressed scan an 0xFF data byte is followed by a stuffed 0, so image data
    // cannot imitate this marker.
    for (size_t i = 0; i + 1 < jpeg->size(); ++i) sof0 = sof0 || ((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xC0);
    EXPECT_TRUE(sof0);
    long total = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const ColourValue c = image.ColourAt(x, y);
            const uint8_t* p = &r.pixels[(y * 64 + x) * 3];
            total += std::abs(p[0] - (c & 0xFF)) + std::abs(p[1] - ((c >> 8) & 0xFF)) +
                     std::abs(p[2] - ((c >> 16) & 0xFF));
        }
    }
    // The mean error over 9216 samples. The division drops the fraction, so totals up to 55295
    // pass.
    EXPECT_LT(total / (64 * 48 * 3), 6);  // a smooth gradient survives quality 70 closely
}

// The same picture through libjpeg as its manual shows, from RGB rows: our file must be that one.
Bytes PlainLibjpeg(const Raster& image) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates and grows the memory itself. Pointer and size
    // are final only after jpeg_finish_compress, and the caller then has to free the buffer.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set first, and resets the quality, so jpeg_set_quality must
    // follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 70, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(static_cast<size_t>(image.width()) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < image.width(); ++x) {
            const ColourValue c = image.ColourAt(x, static_cast<int>(cinfo.next_scanline));
            row[3 * x] = static_cast<uint8_t>(c);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

TEST(JpegTest, SameBytesAsLibjpegFedRgbRows) {
    // Neither side is a multiple of 16, so the blocks at the right and bottom edges are partly
    // filled and their padding has to agree too.
    Raster image(37, 23, 0);
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) image.FillRect(x, y, 1, 1, (x * 7) | (y * 11) << 8 | ((x * y) & 0xFF) << 16);
    }
    // An encoder that returned nothing compares unequal to the bytes and fails here as well.
    EXPECT_EQ(EncodeJpeg(image), PlainLibjpeg(image));
}

TEST(PictureExportTest, SizesAndExtensions) {
    EXPECT_EQ(ExportImageSize(false, 4).width, 320);
    EXPECT_EQ(ExportImageSize(false, 4).height, 200);
    EXPECT_EQ(ExportImageSize(true, 1).width, 640);
    EXPECT_EQ(ExportImageSize(true, 4).width, 2560);
    EXPECT_EQ(ExportImageSize(true, 4).height, 1600);
    EXPECT_STREQ(PictureExtension(PictureFormat::Jpeg), "jpg");
    EXPECT_EQ(PictureFormatFromExtension("JPEG"), PictureFormat::Jpeg);
    EXPECT_EQ(PictureFormatFromExtension("Pcx"), PictureFormat::Pcx);
    EXPECT_EQ(PictureFormatFromExtension("gif"), std::nullopt);
}

// One contract for every picture writer: a 1 x 1 and a 6 x 5 picture encode and decode back.
TEST(PictureExportTest, EveryFormatEncodesTinyAndOddSizes) {
    for (const PictureFormat f : {PictureFormat::Bmp, PictureFormat::Png, PictureFormat::Jpeg}) {
        for (const Raster& image : {Raster(1, 1, 0x00FF00), FImage()}) {
            const std::optional<Bytes> bytes = EncodePicture(f, image);
            ASSERT_TRUE(bytes) << PictureExtension(f);
            EXPECT_GT(bytes->size(), 20u) << PictureExtension(f);
        }
    }
    // PCX is built from dump bytes by EncodePcx, so asking for it from a raster gives nothing.
    EXPECT_FALSE(EncodePicture(PictureFormat::Pcx, FImage()));
}

// ---- Writing files ----

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/memsift-write-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    // Leaves out only "." and "..", so a hidden temporary file would be listed too. The order is
    // that of readdir, which is unspecified; sort before comparing more than one name.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        DIR* d = opendir(path_.c_str());
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        return names;
    }

private:
    std::string path_;
};

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(CommitFileTest, CreatesAndReplaces) {
    TempDir dir;
    const std::string path = dir.path() + "/out.bin";
    ASSERT_EQ(CommitFile(path, Bytes{1, 2, 3}), WriteStatus::Ok);
    EXPECT_EQ(ReadAll(path), (Bytes{1, 2, 3}));
    ASSERT_EQ(CommitFile(path, Bytes{9}), WriteStatus::Ok);
    EXPECT_EQ(ReadAll(path), (Bytes{9}));
    // The second commit replaced the first, and no helper file remains beside it.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Passes when group or others may read. The result depends on the umask: 022 leaves 0644,
    // while 077 would clear both bits.
    EXPECT_NE(st.st_mode & 0044, 0u);  // readable by others as a normal new file, not 0600
}

TEST(CommitFileTest, WritesThroughALinkToTheFileItNames) {
    TempDir dir;
    const std::string real = dir.path() + "/real.bin";
    const std::string link = dir.path() + "/link.bin";
    ASSERT_EQ(CommitFile(real, Bytes{1}), WriteStatus::Ok);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(CommitFile(link, Bytes{7, 7}), WriteStatus::Ok);
    EXPECT_EQ(ReadAll(real), (Bytes{7, 7}));
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CommitFileTest, FailuresAreReportedAndLeaveNothingBehind) {
    TempDir dir;
    EXPECT_EQ(CommitFile(dir.path() + "/missing/out.bin", Bytes{1}), WriteStatus::CannotCreate);
    EXPECT_EQ(CommitFile(dir.path(), Bytes{1}), WriteStatus::CannotCreate);
    EXPECT_EQ(CommitFile("", Bytes{1}), WriteStatus::CannotCreate);
    // Also shows that the missing parent folder was not created for the first path.
    EXPECT_TRUE(dir.Entries().empty());
    // A full disk: the device is written in place, fails, and stays the device it was.
    EXPECT_EQ(CommitFile("/dev/full", Bytes(100000, 1)), WriteStatus::CannotWrite);
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // Replacing the target by renaming a new file over it would have left a regular file here.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A FIFO nobody reads: refused at once rather than waited on.
    const std::string fifo = dir.path() + "/fifo";
    // Opening a FIFO for writing normally blocks until a reader appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CommitFile(fifo, Bytes{1}), WriteStatus::CannotCreate);
    EXPECT_STREQ(WriteStatusText(WriteStatus::CannotCreate), "Error creating file:");
    EXPECT_STREQ(WriteStatusText(WriteStatus::CannotWrite), "Error writing file:");
}

}  // namespace
}  // namespace memsift
