// memsift-cli's indexed PNG, palette depth and palette file formats.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/path.h"
#include "cli/cli.h"
#include "palette/palette.h"
#include "palette/palette_formats.h"
#include "support/indexed_png_reader.h"

namespace memsift {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own temporary folder and dump. The dump is held twice, as a file for the
// command and in `bytes`, so expected pixels and palettes are worked out from memory and not from
// what the command wrote.
class CliFormatsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/memsift-cli-formats-XXXXXX";
        dir = mkdtemp(pattern);
        dump = dir + "/dump.bin";
        bytes.resize(150000);
        // i * 7 alone repeats every 256 bytes. Adding i / 320 moves the pattern on by one for
        // every 320 bytes, so a view shifted by 256 bytes does not match. Byte 1000, for example,
        // is 7000 + 3 = 7003, kept as 91.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 320);
        Write(dump, bytes);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The stream is a temporary, so the file is closed and complete at the end of the statement,
    // before a Run opens it.
    static void Write(const std::string& path, const Bytes& b) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
    // `args` holds only what follows "export DUMP". Normal output is dropped and `err` is replaced
    // on every call, so a message has to be checked before the next Run.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"export", dump});
        std::ostringstream o;
        std::ostringstream e;
        const int status = RunCli(args, o, e);
        err = e.str();
        return status;
    }
    // The palette the dump holds at `at`, as a table of what is drawn at a depth.
    ColourTable CaughtColours(size_t at, PaletteDepth depth) const {
        // The copy has no range check: `at` may be at most 150000 - 768 = 149232.
        PaletteBytes p{};
        std::copy_n(bytes.begin() + static_cast<long>(at), 768, p.begin());
        ColourTable colours{};
        RebuildColourTable(p, depth, colours);
        return colours;
    }
    // A ColourTable entry packs red in its lowest byte, then green, then blue, while PLTE holds
    // them as three bytes in that order. The size is asserted first because the loop indexes up to
    // 767. A failed ASSERT leaves only this helper; the calling test goes on.
    static void ExpectPlte(const Bytes& plte, const ColourTable& colours) {
        ASSERT_EQ(plte.size(), 768u);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(plte[3 * i], colours[i] & 0xFF) << i;
            EXPECT_EQ(plte[3 * i + 1], (colours[i] >> 8) & 0xFF) << i;
            EXPECT_EQ(plte[3 * i + 2], (colours[i] >> 16) & 0xFF) << i;
        }
    }

    std::string dir, dump, err;
    Bytes bytes;
};

TEST_F(CliFormatsTest, Png8IsTheDumpBytesWithThePalettesColours) {
    // OUT has no extension, so the format has to supply the ".png" of the name read back below.
    // The default view takes 320 * 200 = 64000 bytes from offset 1000, well inside the dump.
    ASSERT_EQ(
        Run({"-o", dir + "/x", "--format", "png8", "--offset", "1000", "--palette-at", "5000"}), 0)
        << err;
    const std::optional<model::IndexedPng> png = model::ReadIndexedPng(Read(dir + "/x.png"));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 320);
    ASSERT_EQ(png->height, 200);
    EXPECT_EQ(png->colourType, 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            // ASSERT stops at the first wrong pixel; a shifted view could otherwise report
            // thousands.
            ASSERT_EQ(png->indices[y * 320 + x], bytes[1000 + y * 320 + x]) << x << "," << y;
        }
    }
    ExpectPlte(png->plte, CaughtColours(5000, PaletteDepth::Six));
    // Worked out by hand, so that it does not rest on RebuildColourTable as the check above does.
    // The last red is byte 5765, which is 181: 181 * 255 / 63 = 732, and the cast keeps 220. Bytes
    // above 63 wrap after scaling; they are not clamped.
    EXPECT_EQ(png->plte[3 * 255], static_cast<uint8_t>(bytes[5000 + 765] * 255 / 63));
}

TEST_F(CliFormatsTest, Png8WholeViewAtZoomAndDepth8) {
    ASSERT_EQ(Run({"-o", dir + "/w.png", "--format", "png8", "--whole", "--zoom", "2", "--width",
                   "100", "--palette-at", "0", "--depth", "8"}),
              0)
        << err;
    const std::optional<model::IndexedPng> png = model::ReadIndexedPng(Read(dir + "/w.png"));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 640 * 2);
    ASSERT_EQ(png->height, 400 * 2);
    // Strip 1 starts 400 rows on; the view's strips end at 4 * 100 bytes, black beyond: index 0.
    EXPECT_EQ(png->indices[0], bytes[0]);
    // At zoom 2 a byte covers two columns, so output column 3 is still source column 1.
    EXPECT_EQ(png->indices[3], bytes[1]);
    // Output row 10 is source row 5, and column 214 is source column 107, which is column 7 of
    // strip 1. That makes it byte 40000 + 500 + 7 = 40507.
    EXPECT_EQ(png->indices[static_cast<size_t>(5 * 2) * 1280 + 200 + 7 * 2],
              bytes[400 * 100 + 5 * 100 + 7]);
    // Output column 801 is source column 400, the first one to the right of the four strips.
    EXPECT_EQ(png->indices[static_cast<size_t>(10) * 1280 + 4 * 100 * 2 + 1], 0);
    ExpectPlte(png->plte, CaughtColours(0, PaletteDepth::Eight));
}

// The extension .pal alone means a raw palette. JASC and RIFF files also end in .pal, so they can
// only be asked for with --format. "a.ACT" and "GPL" show that case matters in neither place.
TEST_F(CliFormatsTest, PaletteOutputFormatsByNameAndExtension) {
    struct Case {
        const char* out;
        const char* format;  // "" for OUT's extension
        const char* written;
        PaletteFormat expected;
    };
    const Case cases[] = {
        {"a.gpl", "", "a.gpl", PaletteFormat::Gimp},
        {"a.ACT", "", "a.ACT", PaletteFormat::Act},
        {"a.pal", "", "a.pal", PaletteFormat::Raw},
        {"j", "jasc", "j.pal", PaletteFormat::Jasc},
        {"r.pal", "riff", "r.pal", PaletteFormat::Riff},
        {"g", "GPL", "g.gpl", PaletteFormat::Gimp},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", dir + "/" + c.out, "--palette-at", "300"};
        if (c.format[0] != '\0') args.insert(args.end(), {"--format", c.format});
        ASSERT_EQ(Run(args), 0) << c.out << ": " << err;
        const Bytes file = Read(dir + "/" + c.written);
        ASSERT_FALSE(file.empty()) << c.written;
        // Detection gets the written name's extension as well as the contents, as a raw palette
        // has no header to go by.
        EXPECT_EQ(DetectPaletteFormat(file, Extension(c.written)), c.expected) << c.written;
        const std::optional<DecodedPalette> d = DecodePalette(file, c.expected);
        ASSERT_TRUE(d) << c.written;
        // The dump's bytes are a 6-bit palette: the raw file keeps them, the 8-bit files hold the
        // colours they show.
        PaletteBytes caught{};
        std::copy_n(bytes.begin() + 300, 768, caught.begin());
        const PaletteBytes expected =
            c.expected == PaletteFormat::Raw
                ? caught
                : ConvertPaletteDepth(caught, PaletteDepth::Six, PaletteDepth::Eight);
        EXPECT_EQ(d->rgb, Bytes(expected.begin(), expected.end())) << c.written;
    }
}

TEST_F(CliFormatsTest, PaletteFilesOfEveryFormatAndTheDepthRule) {
    PaletteBytes eight{};
    // Stepping by 5 passes through all 256 byte values, so many of them cannot survive a cut to 6
    // bits. A conversion made by mistake, or one left out, therefore shows up in the comparisons.
    for (size_t i = 0; i < eight.size(); ++i) eight[i] = static_cast<uint8_t>(i * 5 + 2);
    const PaletteBytes asSix = ConvertPaletteDepth(eight, PaletteDepth::Eight, PaletteDepth::Six);
    struct Case {
        const char* name;
        PaletteFormat format;
    };
    for (const Case& c :
         {Case{"in.jasc.pal", PaletteFormat::Jasc}, Case{"in.riff.pal", PaletteFormat::Riff},
          Case{"in.gpl", PaletteFormat::Gimp}, Case{"in.act", PaletteFormat::Act}}) {
        const std::string in = dir + "/" + c.name;
        Write(in, EncodePalette(eight, c.format));
        // An 8-bit file brings depth 8: the raw output holds its bytes as they are.
        ASSERT_EQ(Run({"-o", dir + "/out8.pal", "--palette", in}), 0) << c.name << ": " << err;
        // The output names are reused for each format, so a file left by the previous round would
        // match here too. The ASSERT on Run's status above rules that out.
        EXPECT_EQ(Read(dir + "/out8.pal"), Bytes(eight.begin(), eight.end())) << c.name;
        // --depth 6 converts it: the raw output is the nearest 6-bit palette.
        ASSERT_EQ(Run({"-o", dir + "/out6.pal", "--palette", in, "--depth", "6"}), 0) << c.name;
        EXPECT_EQ(Read(dir + "/out6.pal"), Bytes(asSix.begin(), asSix.end())) << c.name;
        // Its PNG shows the 8-bit colours as they are.
        ASSERT_EQ(Run({"-o", dir + "/p.png", "--format", "png8", "--palette", in}), 0) << c.name;
        const std::optional<model::IndexedPng> png = model::ReadIndexedPng(Read(dir + "/p.png"));
        ASSERT_TRUE(png);
        EXPECT_EQ(png->plte, Bytes(eight.begin(), eight.end())) << c.name;
    }
    // A raw file is taken at --depth (6 when not given): the same bytes, shown two ways.
    const std::string raw = dir + "/raw.pal";
    Write(raw, Bytes(eight.begin(), eight.end()));
    for (const char* depth : {"6", "8"}) {
        ASSERT_EQ(
            Run({"-o", dir + "/r.png", "--format", "png8", "--palette", raw, "--depth", depth}), 0);
        const std::optional<model::IndexedPng> png = model::ReadIndexedPng(Read(dir + "/r.png"));
        ASSERT_TRUE(png);
        ColourTable colours{};
        // The same bytes are expected to give different colours at each depth, which shows that
        // --depth reinterprets a raw file and does not convert it.
        RebuildColourTable(eight, depth[0] == '8' ? PaletteDepth::Eight : PaletteDepth::Six,
                           colours);
        ExpectPlte(png->plte, colours);
    }
    // The default palette at --depth 8 is converted, not shown four times too dark.
    ASSERT_EQ(Run({"-o", dir + "/d.pal", "--depth", "8"}), 0);
    const PaletteBytes vga8 =
        ConvertPaletteDepth(DefaultVgaPalette(), PaletteDepth::Six, PaletteDepth::Eight);
    EXPECT_EQ(Read(dir + "/d.pal"), Bytes(vga8.begin(), vga8.end()));
    // A fixed value beside the computed ones: 6-bit components stop at 63, so 255 can only come
    // from scaling.
    EXPECT_EQ(vga8[3 * 15], 255);
}

TEST_F(CliFormatsTest, PcxPaletteFollowsTheDepth) {
    ASSERT_EQ(Run({"-o", dir + "/p.pcx", "--palette-at", "77", "--depth", "8"}), 0);
    const Bytes pcx = Read(dir + "/p.pcx");
    ASSERT_GT(pcx.size(), 769u);
    // A 256-colour PCX ends with a marker byte of 12 and then 768 palette bytes, so the marker is
    // 769 bytes from the end.
    EXPECT_EQ(pcx[pcx.size() - 769], 12);
    EXPECT_TRUE(std::equal(pcx.end() - 768, pcx.end(), bytes.begin() + 77));
    ASSERT_EQ(Run({"-o", dir + "/p6.pcx", "--palette-at", "77"}), 0);
    const Bytes pcx6 = Read(dir + "/p6.pcx");
    for (size_t k = 0; k < 768; ++k) {
        // At depth 6 the PCX palette is multiplied by 4, not scaled by 255 / 63 as in the PNG, so
        // 63 becomes 252. Larger bytes wrap: byte 83 of the dump is 69, and 69 * 4 = 276 is stored
        // as 20.
        ASSERT_EQ(pcx6[pcx6.size() - 768 + k], static_cast<uint8_t>(bytes[77 + k] * 4)) << k;
    }
}

TEST_F(CliFormatsTest, BadDepthsFormatsAndPaletteFiles) {
    EXPECT_EQ(Run({"-o", dir + "/x.png", "--depth", "7"}), 2);
    EXPECT_NE(err.find("--depth 7: must be 6|8"), std::string::npos) << err;
    EXPECT_EQ(Run({"-o", dir + "/x.png", "--format", "png9"}), 2);
    // The refusal of an unknown format has to mention png8 among its words, so the user can find
    // the right name.
    EXPECT_NE(err.find("png8"), std::string::npos) << err;
    // png8, jasc and riff name formats, not extensions: OUT's extension cannot choose them.
    for (const char* out : {"/x.png8", "/x.jasc", "/x.riff"}) {
        EXPECT_EQ(Run({"-o", dir + out}), 2) << out;
        EXPECT_NE(err.find("cannot tell the format"), std::string::npos) << err;
    }
    // The header is that of a GIMP palette, but the one line after it holds a single number where
    // a colour needs three. This is a file problem, so the status is 1 and not the 2 of the bad
    // options above.
    Write(dir + "/bad.gpl",
          Bytes{'G', 'I', 'M', 'P', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', '\n', '9', '\n'});
    EXPECT_EQ(Run({"-o", dir + "/x.png", "--palette", dir + "/bad.gpl"}), 1);
    EXPECT_EQ(err, "memsift-cli: " + dir + "/bad.gpl: is not a palette file it can read\n");
    // Covers the earlier runs as well: none of those that named x.png may have left it behind.
    EXPECT_FALSE(Exists(dir + "/x.png"));
}

}  // namespace
}  // namespace memsift
