/*
 * Checks that a palette keeps its drawn colours through depth changes, through each file format
 * and back, and that broken files are refused whole. The usual path is EncodePaletteFile,
 * DetectPaletteFormat, DecodePalette, then ApplyDecodedPalette, which lays the decoded bytes over
 * an existing palette and may change its depth. Colours are mostly compared as drawn, through one
 * masked colour table, because the same colour has different bytes at 6 and at 8 bits. Most inputs
 * are built in memory; the last groups read files from a temporary folder and from the fixtures
 * folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "export/pcx_writer.h"
#include "finder/finder_grid.h"
#include "palette/palette.h"
#include "palette/palette_file.h"
#include "palette/palette_formats.h"
#include "platform/raster.h"
#include "support/palette_sweeps.h"

namespace memsift {
namespace {

using Bytes = std::vector<uint8_t>;

// The length comes from the view, so zero bytes survive only if the caller passes a sized view or
// a std::string. A plain literal ends at its first zero byte.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// emptiness before they rely on the content. The stream buffer iterator takes every byte as it is,
// whitespace included.
Bytes ReadFixture(const std::string& name) {
    std::ifstream in(std::string(MEMSIFT_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

using sweeps::EightBitSweep;
using sweeps::SixBitSweep;

// The mask drops what a blue above 63 carries out of the low 24 bits at depth 6. Without it, two
// entries that look alike could compare as different.
ColourTable Shown(const PaletteBytes& p, PaletteDepth depth) {
    ColourTable colours{};
    RebuildColourTable(p, depth, colours);
    for (ColourValue& c : colours) c &= 0xFFFFFF;  // what is drawn
    return colours;
}

// ---- Depth ----

TEST(PaletteDepthTest, EightBitShowsBytesAsTheyAreAndNeverCarries) {
    const PaletteBytes p = EightBitSweep();
    ColourTable colours{};
    RebuildColourTable(p, PaletteDepth::Eight, colours);
    for (int i = 0; i < 256; ++i) {
        // Red is the low byte, green the next and blue the third. Since each byte is at most 255,
        // the three terms cannot overlap, so any carry would show up as a wrong sum.
        EXPECT_EQ(colours[i], p[3 * i] + p[3 * i + 1] * 256 + p[3 * i + 2] * 65536) << i;
    }
    PaletteBytes white{};
    white.fill(255);
    // At depth 6 each channel would become 255 * 255 / 63 = 1032, which is 4 * 256 + 8. Red would
    // keep 8 and pass 4 on, and green and blue would each end at 12. Depth 8 must skip that
    // scaling altogether.
    RebuildColourTable(white, PaletteDepth::Eight, colours);
    EXPECT_EQ(colours[0], 0xFFFFFF);  // at depth 6 the same bytes carry to (8, 12, 12)
}

TEST(PaletteDepthTest, SixBitIsTheViewsScaleWithItsCarry) {
    PaletteBytes p{};
    p[0] = 63;
    p[3] = 64;
    ColourTable colours{};
    // The channel is scaled by 255 / 63 before the three are summed: 63 gives exactly 255, while
    // 64 gives 259, which no longer fits in the red byte and so adds 1 to green.
    RebuildColourTable(p, PaletteDepth::Six, colours);
    EXPECT_EQ(colours[0], 255);
    EXPECT_EQ(colours[1], 259);  // red 3 plus one into green, as always
}

TEST(PaletteDepthTest, SixToEightKeepsWhatTheViewShowsAndBackGivesTheSameBytes) {
    // Every 6-bit value goes to c * 255 / 63 and rounds back to itself: never four times too dark.
    const PaletteBytes six = SixBitSweep();
    const PaletteBytes eight = ConvertPaletteDepth(six, PaletteDepth::Six, PaletteDepth::Eight);
    // The division truncates, and the way back must still land on the same value: 31 becomes 7905
    // / 63 = 125, and 125 * 63 / 255 = 30.9 rounds to 31 again. Truncating in both directions
    // would give 30.
    for (size_t k = 0; k < six.size(); ++k) EXPECT_EQ(eight[k], six[k] * 255 / 63) << k;
    EXPECT_EQ(Shown(eight, PaletteDepth::Eight), Shown(six, PaletteDepth::Six));
    EXPECT_EQ(ConvertPaletteDepth(eight, PaletteDepth::Eight, PaletteDepth::Six), six);
    // Bytes above 63 become the colour their carry draws, as the picture and the PNG show them.
    PaletteBytes hot = six;
    // Entry 0 gets a red that spills into its green, and entry 7 a blue that spills past the top
    // of the colour. The conversion therefore has to work on whole entries: scaling each byte
    // alone would lose the 1 that red 64 adds to green.
    hot[0] = 64;
    hot[3 * 7 + 2] = 255;
    EXPECT_EQ(Shown(ConvertPaletteDepth(hot, PaletteDepth::Six, PaletteDepth::Eight),
                    PaletteDepth::Eight),
              Shown(hot, PaletteDepth::Six));
}

TEST(PaletteDepthTest, EightToSixRoundsToTheNearest) {
    PaletteBytes p{};
    // The inputs sit around the points where rounding changes its answer: 2 scales to 0.49 and
    // gives 0, 3 scales to 0.74 and gives 1, 127 gives 31 and 128 gives 32. At the top, 252 gives
    // 62 but 253, at 62.506, already gives 63.
    const uint8_t in[] = {0, 1, 2, 3, 4, 5, 127, 128, 250, 251, 252, 253, 254, 255};
    for (size_t k = 0; k < std::size(in); ++k) p[k] = in[k];
    const PaletteBytes six = ConvertPaletteDepth(p, PaletteDepth::Eight, PaletteDepth::Six);
    for (size_t k = 0; k < std::size(in); ++k) {
        EXPECT_EQ(six[k], static_cast<int>(in[k] * 63.0 / 255.0 + 0.5)) << int{in[k]};
    }
    // Equal depths must hand the bytes back untouched; a pass through the 6-bit scale would round
    // most of them away.
    EXPECT_EQ(ConvertPaletteDepth(p, PaletteDepth::Eight, PaletteDepth::Eight), p);
}

TEST(PaletteDepthTest, PcxPaletteIsTheEightBitValues) {
    const Bytes dump(100, 1);
    const PaletteBytes p = EightBitSweep();
    for (const PaletteDepth depth : {PaletteDepth::Six, PaletteDepth::Eight}) {
        const Bytes out = EncodePcx(DumpBytes{dump.data(), 100}, 0, 320, p, depth);
        ASSERT_GT(out.size(), 769u);
        // The palette is the last 768 bytes of the PCX, with a marker byte of 12 just before it,
        // so both are found by counting from the end whatever length the picture data has.
        EXPECT_EQ(out[out.size() - 769], 12);
        for (size_t k = 0; k < 768; ++k) {
            // At depth 6 the file gets the byte times 4, not the c * 255 / 63 of
            // ConvertPaletteDepth, so 63 is written as 252 and not 255. The sweep also holds bytes
            // above 63, whose product wraps to eight bits: 64 gives 0 and 255 gives 252.
            const uint8_t expected =
                depth == PaletteDepth::Eight ? p[k] : static_cast<uint8_t>(p[k] * 4);
            ASSERT_EQ(out[out.size() - 768 + k], expected) << k;
        }
    }
}

TEST(PaletteDepthTest, FinderSwatchesShowTripletsAtTheDepth) {
    // The grid shows 64 x 64 triplets, and the ten spare bytes let the dump run on past the last
    // cell. The factor 11 makes neighbouring bytes differ, so a swatch read one byte off would
    // show another colour.
    Bytes dump(3 * 64 * 64 + 10);
    for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<uint8_t>(i * 11 + 5);
    for (const PaletteDepth depth : {PaletteDepth::Six, PaletteDepth::Eight}) {
        Raster canvas(640, 640, kWhite);
        DrawFinderGrid(DumpBytes{dump.data(), static_cast<int32_t>(dump.size())}, 0, depth, canvas);
        for (const int n : {0, 1, 63, 64, 777, 4000}) {
            const uint8_t* t = &dump[3 * n];
            // Each cell is 10 pixels square, and the sample is taken 4 pixels in, away from its
            // edges. Triplet 777 is in column 9 of row 12, so it is read at (94, 124).
            EXPECT_EQ(canvas.ColourAt(10 * (n % 64) + 4, 10 * (n / 64) + 4),
                      EntryColour(t[0], t[1], t[2], depth) & 0xFFFFFF)
                << n;
        }
    }
}

// ---- Round trips ----

struct RoundTripCase {
    const char* name;
    PaletteFormat format;
    PaletteDepth depth;  // the palette's depth when written, and the raw file's depth
    const char* ext;
};

// GoogleTest finds this overload by the argument's type and prints a failing parameter by its name
// instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

constexpr RoundTripCase kRoundTrips[] = {
    {"Raw6", PaletteFormat::Raw, PaletteDepth::Six, "pal"},
    {"Raw8", PaletteFormat::Raw, PaletteDepth::Eight, "pal"},
    {"Jasc6", PaletteFormat::Jasc, PaletteDepth::Six, "pal"},
    {"Jasc8", PaletteFormat::Jasc, PaletteDepth::Eight, "pal"},
    {"Riff6", PaletteFormat::Riff, PaletteDepth::Six, "pal"},
    {"Riff8", PaletteFormat::Riff, PaletteDepth::Eight, "pal"},
    {"Gimp6", PaletteFormat::Gimp, PaletteDepth::Six, "gpl"},
    {"Gimp8", PaletteFormat::Gimp, PaletteDepth::Eight, "gpl"},
    {"Act6", PaletteFormat::Act, PaletteDepth::Six, "act"},
    {"Act8", PaletteFormat::Act, PaletteDepth::Eight, "act"},
};

class PaletteRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

// Runs once for each row of kRoundTrips. A 6-bit palette in a format with a fixed 8-bit depth
// comes back with other bytes but the same colours, which is why the bytes are compared directly
// only when the file's depth is the palette's own.
TEST_P(PaletteRoundTripTest, WriteThenReadGivesTheSameColours) {
    const RoundTripCase& c = GetParam();
    const PaletteBytes written = c.depth == PaletteDepth::Eight ? EightBitSweep() : SixBitSweep();
    const Bytes file = EncodePaletteFile(written, c.depth, c.format, c.depth);
    EXPECT_STREQ(PaletteExtension(c.format), c.ext);
    ASSERT_EQ(DetectPaletteFormat(file, c.ext), c.format);
    const std::optional<DecodedPalette> decoded = DecodePalette(file, c.format);
    // The assertion has to stop the test here, since the lines below dereference the optional.
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->rgb.size(), 768u);

    // Read over another palette at the other depth: every entry and the depth come from the file.
    PaletteBytes palette = DefaultVgaPalette();
    PaletteDepth depth = c.depth == PaletteDepth::Six ? PaletteDepth::Eight : PaletteDepth::Six;
    ApplyDecodedPalette(*decoded, c.depth, palette, depth);
    // A format without a depth of its own, such as raw, gives no value here and takes the depth
    // the caller passed to ApplyDecodedPalette. For the others the caller's depth must lose to the
    // format's.
    const PaletteDepth fileDepth = FormatDepth(c.format).value_or(c.depth);
    EXPECT_EQ(depth, fileDepth);
    EXPECT_EQ(Shown(palette, depth), Shown(written, c.depth));
    if (fileDepth == c.depth) {
        EXPECT_EQ(palette, written);  // the same bytes
    } else {
        // A 6-bit palette in an 8-bit file: 8-bit values that give the 6-bit bytes back.
        EXPECT_EQ(ConvertPaletteDepth(palette, depth, c.depth), written);
    }
    // Written again, the file is the same.
    EXPECT_EQ(EncodePaletteFile(palette, depth, c.format, c.depth), file);
}

INSTANTIATE_TEST_SUITE_P(Formats, PaletteRoundTripTest, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Layouts as written ----

TEST(PaletteEncodeTest, EachFormatsLayout) {
    const PaletteBytes p = EightBitSweep();
    const std::string jasc = [&] {
        const Bytes b = EncodePalette(p, PaletteFormat::Jasc);
        return std::string(b.begin(), b.end());
    }();
    // Entry i of the sweep is (7i + 3, 255 - i, 3i), each modulo 256, so entry 1 reads 10 254 3
    // and entry 255 reads 252 0 253. Three different patterns make swapped channels or shifted
    // entries visible.
    EXPECT_TRUE(jasc.starts_with("JASC-PAL\r\n0100\r\n256\r\n3 255 0\r\n10 254 3\r\n"));
    EXPECT_TRUE(jasc.ends_with("\r\n" + std::to_string((7 * 255 + 3) % 256) + " 0 " +
                               std::to_string(3 * 255 % 256) + "\r\n"));

    const Bytes riff = EncodePalette(p, PaletteFormat::Riff);
    // The data chunk holds a 2-byte version, a 2-byte count and 4 bytes an entry: 4 + 1024 = 1028.
    // With the 12-byte RIFF header and the 8-byte chunk header the file is 1048 bytes, and its
    // size field says 1040 because it leaves out the first eight.
    const size_t dataSize = 4 + 4 * 256;
    ASSERT_EQ(riff.size(), 12 + 8 + dataSize);
    EXPECT_EQ(std::string(riff.begin(), riff.begin() + 4), "RIFF");
    const auto le32 = [&](size_t at) {
        return riff[at] | riff[at + 1] << 8 | riff[at + 2] << 16 | uint32_t{riff[at + 3]} << 24;
    };
    EXPECT_EQ(le32(4), riff.size() - 8);
    EXPECT_EQ(std::string(riff.begin() + 8, riff.begin() + 16), "PAL data");
    EXPECT_EQ(le32(16), dataSize);
    EXPECT_EQ(riff[20] | riff[21] << 8, 0x0300);
    EXPECT_EQ(riff[22] | riff[23] << 8, 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(riff[24 + 4 * i], p[3 * i]);
        EXPECT_EQ(riff[24 + 4 * i + 1], p[3 * i + 1]);
        EXPECT_EQ(riff[24 + 4 * i + 2], p[3 * i + 2]);
        EXPECT_EQ(riff[24 + 4 * i + 3], 0);
    }

    const Bytes gpl = EncodePalette(p, PaletteFormat::Gimp);
    const std::string gimp(gpl.begin(), gpl.end());
    EXPECT_TRUE(
        gimp.starts_with("GIMP Palette\nName: Memsift\nColumns: 16\n#\n  3 255   0\tIndex 0\n"));
    EXPECT_TRUE(gimp.ends_with("\tIndex 255\n"));

    // The .act file is written as the bare 768 bytes, without the 4-byte trailer that a 772-byte
    // one carries, so its content equals a raw file's and only the extension tells them apart.
    EXPECT_EQ(EncodePalette(p, PaletteFormat::Act), Bytes(p.begin(), p.end()));
    EXPECT_EQ(EncodePalette(p, PaletteFormat::Raw), Bytes(p.begin(), p.end()));
}

TEST(PaletteEncodeTest, RawFileAtTheOtherDepthIsConverted) {
    const PaletteBytes six = SixBitSweep();
    const Bytes raw8 =
        EncodePaletteFile(six, PaletteDepth::Six, PaletteFormat::Raw, PaletteDepth::Eight);
    const PaletteBytes eight = ConvertPaletteDepth(six, PaletteDepth::Six, PaletteDepth::Eight);
    EXPECT_EQ(raw8, Bytes(eight.begin(), eight.end()));
    const Bytes raw6 =
        EncodePaletteFile(eight, PaletteDepth::Eight, PaletteFormat::Raw, PaletteDepth::Six);
    EXPECT_EQ(raw6, Bytes(six.begin(), six.end()));
}

// ---- Deciding the format ----

TEST(DetectPaletteFormatTest, ContentFirstThenExtensionNeverLength) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* ext;
        PaletteFormat expected;
    };
    // Sevens match no format's signature, so with these bytes the extension alone decides.
    const Bytes raw768(768, 7);
    // A signature beats the extension even when the rest of the file is cut off, as with the bare
    // "RIFF", and extensions match in any case. Detection only picks a decoder and promises
    // nothing about the content: the sevens named GPL are reported as GIMP, though DecodePalette
    // refuses a GIMP file without its header.
    const Case cases[] = {
        {"JascNamedAct", Text("JASC-PAL\r\n0100\r\n0\r\n"), "act", PaletteFormat::Jasc},
        {"JascAfterAByteOrderMark", Text("\xEF\xBB\xBFJASC-PAL\n0100\n0\n"), "pal",
         PaletteFormat::Jasc},
        {"GimpNamedPal", Text("GIMP Palette\n"), "pal", PaletteFormat::Gimp},
        {"RiffNamedGpl", Text(std::string_view("RIFF\x04\0\0\0PAL ", 12)), "gpl",
         PaletteFormat::Riff},
        {"TruncatedRiffIsStillRiff", Text("RIFF"), "pal", PaletteFormat::Riff},
        {"RawNamedGPLInCapitals", raw768, "GPL", PaletteFormat::Gimp},
        {"RawNamedAct", raw768, "Act", PaletteFormat::Act},
        {"RawNamedPal", raw768, "pal", PaletteFormat::Raw},
        {"ActSizedNamedPal", Bytes(772, 1), "pal", PaletteFormat::Raw},
        {"NoExtension", raw768, "", PaletteFormat::Raw},
        {"OtherExtension", Bytes(3, 1), "bin", PaletteFormat::Raw},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectPaletteFormat(c.bytes, c.ext), c.expected) << c.name;
}

// ---- Fewer and more entries ----

TEST(PaletteEntriesTest, FewerFillTheStartAndKeepTheRestShowingAsBefore) {
    const std::optional<DecodedPalette> jasc =
        DecodePalette(Text("JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 0 255\r\n"), PaletteFormat::Jasc);
    ASSERT_TRUE(jasc);
    PaletteBytes palette = DefaultVgaPalette();
    PaletteDepth depth = PaletteDepth::Six;
    const ColourTable before = Shown(palette, depth);
    // The two entries are 8-bit, so the whole palette has to move to depth 8 before they go in.
    // Entries 2 to 255 are rescaled on the way; left as 6-bit bytes they would be drawn at about a
    // quarter of their brightness.
    ApplyDecodedPalette(*jasc, std::nullopt, palette, depth);
    EXPECT_EQ(depth, PaletteDepth::Eight);
    const ColourTable after = Shown(palette, depth);
    EXPECT_EQ(after[0], 255);
    EXPECT_EQ(after[1], 255 * 65536);
    for (int i = 2; i < 256; ++i)
        EXPECT_EQ(after[i], before[i]) << i;  // kept, not four times too dark

    // A raw file keeps the depth unless told, and its bytes are taken as they are.
    const std::optional<DecodedPalette> raw = DecodePalette(Bytes{1, 2, 3, 4}, PaletteFormat::Raw);
    ASSERT_TRUE(raw);
    ApplyDecodedPalette(*raw, std::nullopt, palette, depth);
    EXPECT_EQ(depth, PaletteDepth::Eight);
    // Four bytes replace entry 0 and only the red of entry 1, so a raw file need not end on a
    // whole entry. The fifth byte is still the green 0 that the JASC file put there.
    EXPECT_EQ((Bytes{palette[0], palette[1], palette[2], palette[3], palette[4]}),
              (Bytes{1, 2, 3, 4, 0}));
    // Being told another depth converts the existing palette first and then lays the four bytes
    // over it. Entry 5, touched by neither file, has gone from 6 to 8 bits and back and must still
    // show its first colour.
    ApplyDecodedPalette(*raw, PaletteDepth::Six, palette, depth);
    EXPECT_EQ(depth, PaletteDepth::Six);
    EXPECT_EQ(Shown(palette, depth)[5], before[5]);
}

TEST(PaletteEntriesTest, MoreThan256AreIgnored) {
    std::string jasc = "JASC-PAL\n0100\n300\n";
    std::string gimp = "GIMP Palette\n";
    Bytes riff = Text("RIFF");
    const uint32_t riffData = 4 + 4 * 300;
    for (const uint32_t v : {4 + 8 + riffData})
        riff.insert(riff.end(), {uint8_t(v), uint8_t(v >> 8), 0, 0});
    const Bytes head = Text("PAL data");
    riff.insert(riff.end(), head.begin(), head.end());
    // In order: the chunk size 1204 as four bytes, the version 0x0300 and the count 300 as 44 + 1
    // * 256, all low byte first.
    riff.insert(riff.end(), {uint8_t(riffData), uint8_t(riffData >> 8), 0, 0, 0, 3, 44, 1});  // 300
    for (int i = 0; i < 300; ++i) {
        const std::string line = std::to_string(i % 256) + " " + std::to_string(i / 256) + " 9";
        jasc += line + "\n";
        gimp += line + "\tname " + std::to_string(i) + "\n";
        riff.insert(riff.end(), {uint8_t(i % 256), uint8_t(i / 256), 9, 0});
    }
    for (const auto& [format, bytes] :
         {std::pair{PaletteFormat::Jasc, Text(jasc)}, std::pair{PaletteFormat::Gimp, Text(gimp)},
          std::pair{PaletteFormat::Riff, riff}}) {
        const std::optional<DecodedPalette> d = DecodePalette(bytes, format);
        ASSERT_TRUE(d) << static_cast<int>(format);
        ASSERT_EQ(d->rgb.size(), 768u);
        // Green holds i / 256, so it tells the first 256 entries from the rest. Entry 255 is (255,
        // 0, 9); had the last 256 been kept, or later entries wrapped round over the first, a
        // green of 1 would turn up.
        EXPECT_EQ(d->rgb[3 * 255], 255);
        EXPECT_EQ(d->rgb[3 * 255 + 1], 0);
    }
    // An .act with a count of 16 brings 16 entries.
    Bytes act(772, 200);
    // The count in the .act trailer is stored high byte first, unlike the RIFF fields: 0 then 16
    // means 16.
    act[768] = 0;
    act[769] = 16;
    act[770] = 0xFF;
    act[771] = 0xFF;
    const std::optional<DecodedPalette> d = DecodePalette(act, PaletteFormat::Act);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rgb.size(), 16u * 3);
    // A count of 0 (left unset) brings all 256 stored entries, not none.
    act[769] = 0;
    const std::optional<DecodedPalette> all = DecodePalette(act, PaletteFormat::Act);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rgb, Bytes(act.begin(), act.begin() + 768));
}

// ---- Malformed files ----

struct MalformedCase {
    const char* name;
    PaletteFormat format;
    std::string bytes;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// The size is written as given and never checked against the content, so a case can state a false
// one. An honest value counts the form, the chunk headers and their bodies, but not the first
// eight bytes.
std::string RiffWith(uint32_t riffSize, const std::string& form, const std::string& chunks) {
    std::string s = "RIFF";
    for (int k = 0; k < 4; ++k) s += static_cast<char>(riffSize >> (8 * k));
    return s + form + chunks;
}
// No padding is added after a body of odd length; a caller that wants a well-formed file appends
// the zero byte itself.
std::string Chunk(const std::string& id, uint32_t size, const std::string& body) {
    std::string s = id;
    for (int k = 0; k < 4; ++k) s += static_cast<char>(size >> (8 * k));
    return s + body;
}
std::string Le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Version, count 2 and two 4-byte entries make the 12 bytes that the cases below count on. The
// explicit length 8 keeps the zero bytes in the literal. It must stay above kMalformed, which
// copies it while being initialised.
const std::string kGoodData = Le16(0x0300) + Le16(2) + std::string("\1\2\3\0\4\5\6\0", 8);

// The RIFF cases each break one bound. A chunk of 13 bytes lies inside the file but ends one byte
// past the 24 the RIFF declares. The sizes near 4 GiB catch 32-bit sums that wrap: 0xFFFFFFF8 + 8
// gives 0, which would pass a check against the file's length. A count of 3 needs 4 + 12 bytes
// where the chunk has 12, and the .act count of 257 is more than the 256 entries stored.
const MalformedCase kMalformed[] = {
    {"JascWrongVersion", PaletteFormat::Jasc, "JASC-PAL\n0101\n1\n1 2 3\n"},
    {"JascNoCount", PaletteFormat::Jasc, "JASC-PAL\n0100\n"},
    {"JascCountNotANumber", PaletteFormat::Jasc, "JASC-PAL\n0100\n12a\n"},
    {"JascNegativeCount", PaletteFormat::Jasc, "JASC-PAL\n0100\n-1\n"},
    {"JascCountLies", PaletteFormat::Jasc, "JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n"},
    {"JascHugeCount", PaletteFormat::Jasc, "JASC-PAL\n0100\n99999999999999999999\n1 2 3\n"},
    {"JascValue256", PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n1 256 3\n"},
    {"JascNegativeValue", PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n1 -2 3\n"},
    {"JascFraction", PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n1 2.5 3\n"},
    {"JascTwoNumbers", PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n1 2\n"},
    {"JascFourNumbers", PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n1 2 3 4\n"},
    {"JascHexValue", PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n$10 2 3\n"},
    {"JascNulInALine", PaletteFormat::Jasc,
     "JASC-PAL\n0100\n1\n1 2" + std::string(1, '\0') + " 3\n"},
    {"GimpNoHeader", PaletteFormat::Gimp, "1 2 3\n"},
    {"GimpValue300", PaletteFormat::Gimp, "GIMP Palette\n1 300 3 name\n"},
    {"GimpTwoNumbers", PaletteFormat::Gimp, "GIMP Palette\n12 34\n"},
    {"GimpWords", PaletteFormat::Gimp, "GIMP Palette\nabc def ghi\n"},
    {"GimpSignedValue", PaletteFormat::Gimp, "GIMP Palette\n+5 1 2\n"},
    {"GimpColumnsNotANumber", PaletteFormat::Gimp, "GIMP Palette\nColumns: x\n1 2 3\n"},
    {"GimpFieldAfterEntries", PaletteFormat::Gimp, "GIMP Palette\n1 2 3\nName: late\n"},
    {"RiffOnlyMagic", PaletteFormat::Riff, "RIFF"},
    {"RiffNotAPalette", PaletteFormat::Riff,
     RiffWith(4 + 8 + 12, "WAVE", Chunk("data", 12, kGoodData))},
    {"RiffSizePastTheFile", PaletteFormat::Riff,
     RiffWith(4 + 8 + 12 + 100, "PAL ", Chunk("data", 12, kGoodData))},
    {"RiffSizeNear4GiB", PaletteFormat::Riff,
     RiffWith(0xFFFFFFF8u, "PAL ", Chunk("data", 12, kGoodData))},
    {"RiffChunkPastTheRiff", PaletteFormat::Riff,
     RiffWith(4 + 8 + 12, "PAL ", Chunk("data", 13, kGoodData + "x"))},
    {"RiffChunkSizeNear4GiB", PaletteFormat::Riff,
     RiffWith(4 + 8 + 12, "PAL ", Chunk("data", 0xFFFFFFF0u, kGoodData))},
    {"RiffTruncatedChunkHeader", PaletteFormat::Riff, RiffWith(4 + 4, "PAL ", "data")},
    {"RiffCountLies", PaletteFormat::Riff,
     RiffWith(4 + 8 + 12, "PAL ",
              Chunk("data", 12, Le16(0x0300) + Le16(3) + std::string(8, '\1')))},
    {"RiffDataTooShort", PaletteFormat::Riff,
     RiffWith(4 + 8 + 2, "PAL ", Chunk("data", 2, Le16(0x0300)))},
    {"RiffNoDataChunk", PaletteFormat::Riff, RiffWith(4 + 8 + 4, "PAL ", Chunk("LIST", 4, "abcd"))},
    {"ActTooShort", PaletteFormat::Act, std::string(767, '\1')},
    {"ActTooLong", PaletteFormat::Act, std::string(773, '\1')},
    {"ActEmpty", PaletteFormat::Act, ""},
    {"ActCountLies", PaletteFormat::Act, std::string(768, '\1') + std::string("\1\1\xFF\xFF", 4)},
};

class MalformedPaletteTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedPaletteTest, IsRefused) {
    const MalformedCase& c = GetParam();
    // The format is passed in directly, so detection cannot hide a fault by sending the bytes to
    // another decoder.
    EXPECT_FALSE(DecodePalette(Text(c.bytes), c.format));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedPaletteTest, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedPaletteTest, TheRiffsAroundTheBadOnesAreGood) {
    // The same builders make a file that reads, so the cases above fail for their one fault.
    const std::optional<DecodedPalette> good =
        DecodePalette(Text(RiffWith(4 + 8 + 12 + 12, "PAL ",
                                    Chunk("LIST", 3, "abc") + std::string(1, '\0') +
                                        Chunk("data", 12, kGoodData))),
                      PaletteFormat::Riff);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->rgb, (Bytes{1, 2, 3, 4, 5, 6}));
    // Spaces around the version and the count, and tabs between the numbers, are accepted.
    EXPECT_TRUE(DecodePalette(Text("JASC-PAL\r\n0100 \r\n 1\r\n1\t2 3 \r\n"), PaletteFormat::Jasc));
    EXPECT_TRUE(
        DecodePalette(Text("GIMP Palette\nColumns: 0\n# c\n\n1 2 3\n"), PaletteFormat::Gimp));
}

// ---- Files ----

class PaletteFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so the pattern must be a writable
        // array and not a pointer to a literal. The result is copied into dir before the array
        // goes out of scope.
        char pattern[] = "/tmp/memsift-palette-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = dir + "/" + name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string dir;
};

TEST_F(PaletteFileTest, TenMegabytesOfTextAreRefusedAndARawFileOfAnyLengthReads) {
    std::string lines = "JASC-PAL\r\n0100\r\n256\r\n";
    while (lines.size() < 10'000'000) lines += "1 2 3\r\n";
    EXPECT_EQ(ReadPaletteFile(SystemFileReader(), Write("big.pal", lines)).status,
              PaletteFileStatus::Malformed);
    // Each line is valid and entries beyond 256 are merely ignored in a GIMP file, so only the
    // size limit can refuse this one.
    std::string gimp = "GIMP Palette\n";
    while (gimp.size() < 10'000'000) gimp += "1 2 3\n";
    EXPECT_EQ(ReadPaletteFile(SystemFileReader(), Write("big.gpl", gimp)).status,
              PaletteFileStatus::Malformed);
    // Just at the limit, text is read.
    std::string limit = "GIMP Palette\n";
    // Padding with newlines brings the file to exactly the limit, which is therefore inclusive. It
    // also shows that a GIMP palette without a single entry is accepted.
    limit.resize(kMaxPaletteFileBytes, '\n');
    EXPECT_EQ(ReadPaletteFile(SystemFileReader(), Write("limit.gpl", limit)).status,
              PaletteFileStatus::Ok);
    // A raw file gives its first 768 bytes, however long it is.
    std::string raw(10'000'000, '\x05');
    // Marks the last byte that is kept, so a read that stopped short or began at another offset
    // would find a 5 there.
    raw[767] = 9;
    const PaletteFileRead read = ReadPaletteFile(SystemFileReader(), Write("big-raw.pal", raw));
    ASSERT_EQ(read.status, PaletteFileStatus::Ok);
    ASSERT_EQ(read.palette.rgb.size(), 768u);
    EXPECT_EQ(read.palette.rgb[767], 9);
}

TEST_F(PaletteFileTest, MissingFilesAndFoldersCannotBeRead) {
    EXPECT_EQ(ReadPaletteFile(SystemFileReader(), dir + "/none.pal").status,
              PaletteFileStatus::Unreadable);
    // On Linux a folder can be opened for reading and fails only when it is read, so it is tested
    // apart from a missing path.
    EXPECT_EQ(ReadPaletteFile(SystemFileReader(), dir).status, PaletteFileStatus::Unreadable);
    EXPECT_STREQ(PaletteFileStatusText(PaletteFileStatus::Unreadable), "cannot be read");
    EXPECT_STREQ(PaletteFileStatusText(PaletteFileStatus::Malformed),
                 "is not a palette file it can read");
}

// ---- Files written by other programs (tests/fixtures/make_fixtures.py) ----

TEST(OtherProgramsTest, GimpPalettesReadAsGimpWroteThem) {
    for (const auto& [name, count] : {std::pair{"gimp_300.gpl", 300}, std::pair{"gimp_5.gpl", 5}}) {
        const Bytes file = ReadFixture(name);
        ASSERT_FALSE(file.empty()) << name;
        ASSERT_EQ(DetectPaletteFormat(file, "gpl"), PaletteFormat::Gimp);
        const std::optional<DecodedPalette> d = DecodePalette(file, PaletteFormat::Gimp);
        ASSERT_TRUE(d) << name;
        // The file with 300 entries must be cut to 256, while the one with 5 gives only its own 15
        // bytes. Entry i is (i, 255 - i, 3i) modulo 256, so entry 100 is (100, 155, 44).
        const int entries = std::min(count, 256);
        ASSERT_EQ(d->rgb.size(), 3u * entries) << name;
        for (int i = 0; i < entries; ++i) {
            EXPECT_EQ(d->rgb[3 * i], i % 256) << name << " " << i;
            EXPECT_EQ(d->rgb[3 * i + 1], 255 - i % 256) << name << " " << i;
            EXPECT_EQ(d->rgb[3 * i + 2], (i * 3) % 256) << name << " " << i;
        }
    }
}

TEST(OtherProgramsTest, ImageMagicksColormapReadsAsARawEightBitPalette) {
    // A MAP file: 768 bytes of colormap in ImageMagick's order, then one index a pixel; pixel k of
    // the source had colour (k, 255 - k, 3k mod 256). Read as raw, the first 768 bytes are the
    // palette and the rest is ignored.
    const Bytes file = ReadFixture("imagemagick_sweep.map");
    ASSERT_EQ(file.size(), 768u + 256u);
    ASSERT_EQ(DetectPaletteFormat(file, "map"), PaletteFormat::Raw);
    const std::optional<DecodedPalette> d = DecodePalette(file, PaletteFormat::Raw);
    ASSERT_TRUE(d);
    PaletteBytes palette{};
    PaletteDepth depth = PaletteDepth::Six;
    // The depth has to be given, as a raw file carries none: the palette starts at 6, and without
    // the argument it would stay there and draw these 8-bit values scaled up and carrying.
    ApplyDecodedPalette(*d, PaletteDepth::Eight, palette, depth);
    const ColourTable shown = Shown(palette, depth);
    for (int k = 0; k < 256; ++k) {
        // The order of the colormap is the writing program's choice, so each colour is looked up
        // through the pixel's own index and not by position. Whatever index pixel 100 holds, it
        // must lead to (100, 155, 44).
        EXPECT_EQ(shown[file[768 + k]], k + (255 - k) * 256 + (k * 3 % 256) * 65536) << k;
    }
}

}  // namespace
}  // namespace memsift
