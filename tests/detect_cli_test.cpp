/*
 * Runs the width, palettes, scan, rip and export commands in-process through RunCli against real
 * files, and checks the exit status, both output streams and what lands on disk. SetUp builds one
 * dump whose palette and picture offsets are recorded while it is assembled, so the expected JSON,
 * file names and messages are derived from the same numbers. Each test gets its own temporary
 * folder, removed afterwards. Run replaces the captured output on each call, so a test has to
 * check one command's output before running the next. Status 1 stands for input or output files
 * that cannot be used, status 2 for bad arguments.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/detect_fixtures.h"

namespace memsift {
namespace {

using fixtures::Append;
using fixtures::Noise;

// A dump with a 6-bit palette at `palette` and a 100 x 70 picture at `picture`, among noise and
// text, written to a temporary folder.
class DetectCliTest : public testing::Test {
protected:
    // Each offset is the size of the dump just before its piece is appended. The noise puts the
    // palette at 6000; its 768 bytes and 3000 bytes of text put the picture at 6000 + 768 + 3000 =
    // 9768. Reordering or resizing a piece moves the offsets along with it.
    void SetUp() override {
        char pattern[] = "/tmp/memsift-detect-cli-XXXXXX";
        // mkdtemp writes the folder's name over the X's, so the pattern has to be a writable array
        // and not a string literal; dir keeps its own copy.
        dir = mkdtemp(pattern);
        dump = dir + "/dump.bin";
        std::vector<uint8_t> bytes = Noise(6000, 1);
        const auto pal = fixtures::RampPalette(63, 7);
        palette = bytes.size();
        bytes.insert(bytes.end(), pal.begin(), pal.end());
        Append(bytes, fixtures::Text(3000));
        picture = bytes.size();
        Append(bytes, fixtures::Picture(100, 70, 12));
        Append(bytes, Noise(5003, 2));
        Write(dump, bytes);
    }
    // Runs after a failed ASSERT in a test body too. rm removes symbolic links themselves, not
    // what they point to, so the links and the FIFO some tests make go with the folder.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a command opens it. An existing file is replaced.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Takes the arguments without a program name and returns the exit status. Fresh streams are
    // used for each call, so out and err hold the last command's text alone.
    int Run(std::vector<std::string> args) {
        std::ostringstream o;
        std::ostringstream e;
        const int status = RunCli(args, o, e);
        out = o.str();
        err = e.str();
        return status;
    }
    // A file that cannot be opened reads as an empty vector, not as an error, so callers check the
    // size before they index into the result.
    std::vector<uint8_t> Read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir, dump, out, err;
    // Byte offsets into the dump, set by SetUp.
    size_t palette = 0;
    size_t picture = 0;
};

// Says whether text at `at` is a score as the JSON writes it: one digit, a point, four digits.
bool ScoreAt(const std::string& text, size_t at) {
    // Six characters are needed, as in "0.8312": index 1 is the point, indexes 0 and 2 to 5 are
    // digits. What follows them is not looked at.
    if (at + 6 > text.size()) return false;
    for (size_t i = 0; i < 6; ++i) {
        const char c = text[at + i];
        if (i == 1 ? c != '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

// Says whether text is exactly one JSON object on one line (braces and brackets balanced outside
// strings, nothing after the closing brace but the line feed).
bool OneJsonObject(const std::string& text) {
    // The shortest text that passes is "{}" with its line feed, three characters.
    if (text.size() < 3 || text.front() != '{' || text.back() != '\n') return false;
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (c == '\n') return false;
        // The brace that brings the depth back to 0 must be the last character before the line
        // feed. In "{}" plus line feed it is at i = 1 and 1 + 2 equals the size 3, which passes;
        // in "{}{}" plus line feed the size is 5, so the first closing brace already fails.
        if (depth == 0 && i + 2 < text.size()) return false;
    }
    return depth == 0 && !inString;
}

TEST_F(DetectCliTest, WidthAnswersWithRankedCandidates) {
    ASSERT_EQ(Run({"width", dump, "--offset", std::to_string(picture), "--json", "--top", "3"}), 0) << err;
    EXPECT_TRUE(OneJsonObject(out)) << out;
    EXPECT_TRUE(err.empty());
    const std::string first = "\"candidates\":[{\"width\":100,\"score\":";
    const size_t at = out.find(first);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(ScoreAt(out, at + first.size())) << out;
    // --top 3: three candidates.
    EXPECT_EQ(std::count(out.begin(), out.end(), '{') - 1, 3) << out;
    // The table for a person: a header and one row a candidate.
    ASSERT_EQ(Run({"width", dump, "--offset", "$" + [this] {
                       // The same offset in hexadecimal, written with a leading $: 9768 becomes
                       // $2628.
                       std::ostringstream h;
                       h << std::hex << picture;
                       return h.str();
                   }(), "--top", "2"}), 0);
    EXPECT_NE(out.find("rank  width  score"), std::string::npos) << out;
    // Rank is right-aligned in four columns and width in five, two spaces apart, to stand under
    // the header's words.
    EXPECT_NE(out.find("   1    100"), std::string::npos) << out;
}

TEST_F(DetectCliTest, PalettesAnswersWithOffsetAndDepth) {
    ASSERT_EQ(Run({"palettes", dump, "--json"}), 0) << err;
    EXPECT_TRUE(OneJsonObject(out)) << out;
    const std::string first = "{\"candidates\":[{\"offset\":" + std::to_string(palette) + ",\"depth\":6,";
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the expected text.
    EXPECT_EQ(out.rfind(first, 0), 0u) << out;
    const size_t score = out.find("\"score\":");
    ASSERT_NE(score, std::string::npos) << out;
    // The quoted key and its colon are 8 characters, so the number starts right after them.
    EXPECT_TRUE(ScoreAt(out, score + 8)) << out;
    ASSERT_EQ(Run({"palettes", dump}), 0);
    EXPECT_NE(out.find("rank  offset  depth  layout  score"), std::string::npos) << out;
}

TEST_F(DetectCliTest, ScanListsThePictureWithItsPalette) {
    ASSERT_EQ(Run({"scan", dump, "--json"}), 0) << err;
    EXPECT_TRUE(OneJsonObject(out)) << out;
    const std::string want = "{\"offset\":" + std::to_string(picture) +
                             ",\"width\":100,\"height\":70,\"palette\":" + std::to_string(palette) + ",\"score\":";
    // The picture has to be the first one listed, and its palette is named by its offset in the
    // dump.
    EXPECT_NE(out.find("{\"pictures\":[" + want), std::string::npos) << out;
}

TEST_F(DetectCliTest, RipWritesEveryPictureAndAnIndex) {
    const std::string folder = dir + "/ripped";
    ASSERT_EQ(Run({"rip", dump, "-o", folder}), 0) << err;
    const std::string name = "0001-" + std::to_string(picture) + "-100x70.png";
    const std::vector<uint8_t> png = Read(folder + "/" + name);
    // The PNG signature (8 bytes) and the whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum)
    // make 33 bytes, so the indexes below stay inside the file.
    ASSERT_GT(png.size(), 33u);
    // An indexed PNG by default: IHDR's colour type is 3.
    EXPECT_EQ(png[1], 'P');
    // 8 bytes of signature, 8 of chunk length and type, then 9 bytes into the data, past width,
    // height and bit depth.
    EXPECT_EQ(png[8 + 8 + 9], 3);
    const std::vector<uint8_t> index = Read(folder + "/index.json");
    const std::string text(index.begin(), index.end());
    EXPECT_TRUE(OneJsonObject(text)) << text;
    EXPECT_NE(text.find("\"file\":\"" + name + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"palette_source\":\"map\""), std::string::npos) << text;

    struct FormatCase {
        const char* format;
        const char* extension;
        uint8_t firstByte;
    };
    const FormatCase formats[] = {{"png", "png", 0x89}, {"pcx", "pcx", 10}, {"bmp", "bmp", 'B'}};
    // Each format goes to a folder of its own, and the first byte of the file shows that the
    // content changed with the extension.
    for (const FormatCase& f : formats) {
        const std::string into = dir + "/" + f.format;
        ASSERT_EQ(Run({"rip", dump, "-o", into, "--format", f.format}), 0) << f.format << ": " << err;
        const std::vector<uint8_t> file =
            Read(into + "/0001-" + std::to_string(picture) + "-100x70." + f.extension);
        ASSERT_FALSE(file.empty()) << f.format;
        EXPECT_EQ(file[0], f.firstByte) << f.format;
    }
    // Only the last folder of the path is made, and a folder that cannot be made says why.
    EXPECT_EQ(Run({"rip", dump, "-o", dir + "/missing/deep"}), 1);
    EXPECT_EQ(err, "memsift-cli: cannot make the folder " + dir + "/missing/deep: the folder it goes in does not exist\n");
    struct stat none {};
    EXPECT_NE(stat((dir + "/missing").c_str(), &none), 0);
}

TEST_F(DetectCliTest, RipNeverWritesOverTheDumpItReads) {
    // The dump kept in the folder under the name the picture gets, or as index.json: the rip
    // refuses before writing anything, and the dump is left as it was.
    const std::vector<uint8_t> before = Read(dump);
    const std::string names[] = {"0001-" + std::to_string(picture) + "-100x70.png", "index.json"};
    for (const std::string& name : names) {
        const std::string folder = dir + "/keep-" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string kept = folder + "/" + name;
        Write(kept, before);
        EXPECT_EQ(Run({"rip", kept, "-o", folder}), 1) << name << ": " << out;
        EXPECT_NE(err.find("is the dump itself; nothing written"), std::string::npos) << name << ": " << err;
        EXPECT_EQ(Read(kept), before) << name;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
        // The kept dump is the one file in the folder, so neither a picture nor an index was
        // written beside it.
        EXPECT_EQ(files, 1u) << name;
    }
    // Through a link to the dump as well.
    const std::string linked = dir + "/linked";
    ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
    // Here the dump is named by its own path and the link has another, so comparing path names
    // would not show that they are one file.
    ASSERT_EQ(symlink(dump.c_str(), (linked + "/index.json").c_str()), 0);
    EXPECT_EQ(Run({"rip", dump, "-o", linked}), 1) << out;
    EXPECT_EQ(Read(dump), before);
    // A folder where index.json goes: refused before any picture is written (it failed only
    // after all of them, leaving them without their index).
    const std::string taken = dir + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((taken + "/index.json").c_str(), 0700), 0);
    EXPECT_EQ(Run({"rip", dump, "-o", taken}), 1) << out;
    EXPECT_EQ(err, "memsift-cli: Error creating file:" + taken + "/index.json\n");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(taken)) files += entry.is_regular_file() ? 1 : 0;
    // index.json is a folder here and is not counted as a regular file, so zero means no picture
    // was written.
    EXPECT_EQ(files, 0u);
}

TEST_F(DetectCliTest, BadInputGetsTheWordsAndStatusOfExport) {
    // A blocking open of a FIFO nobody writes to would wait forever, so a command that tried it
    // would hang this test.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // The target is resolved relative to the link's own folder, so the link points to itself and
    // cannot be followed to a file.
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"Missing", dir + "/none.bin", "no such file"},
        {"Folder", dir, "is a folder"},
        {"Fifo", dir + "/fifo", "cannot be read"},
        {"Device", "/dev/zero", "cannot be read"},
        {"LinkLoop", dir + "/loop", "cannot be read"},
    };
    for (const Case& c : cases) {
        for (const std::string command : {"width", "palettes", "scan", "rip"}) {
            std::vector<std::string> args = {command, c.path};
            // Without -o, rip would stop at its usage check with status 2 and never get to the
            // file.
            if (command == "rip") args.insert(args.end(), {"-o", dir + "/out"});
            ASSERT_EQ(Run(args), 1) << c.name << " " << command;
            EXPECT_EQ(err, "memsift-cli: " + c.path + ": " + c.says + "\n") << c.name << " " << command;
            EXPECT_TRUE(out.empty()) << c.name << " " << command;
            // export says the same of the same file.
            ASSERT_EQ(Run({"export", c.path, "-o", dir + "/x.png"}), 1) << c.name;
            EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        }
    }
}

TEST_F(DetectCliTest, APaletteFileThatCannotBeUsedIsWordedAsADumpWouldBe) {
    // The header lines are well formed, so it is the number of colours that makes this file
    // unusable.
    const std::string cut = "JASC-PAL\n0100\n256\n1 2 3\n";  // says 256 colours, holds one
    Write(dir + "/cut.pal", std::vector<uint8_t>(cut.begin(), cut.end()));
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"Missing", dir + "/none.pal", "no such file"},
        {"Folder", dir, "is a folder"},
        {"NoPalette", dir + "/cut.pal", "is not a palette file it can read"},
    };
    for (const Case& c : cases) {
        // The message names the palette file, not the dump, and is the same for both commands.
        const std::string expected = "memsift-cli: " + c.path + ": " + c.says + "\n";
        ASSERT_EQ(Run({"export", dump, "-o", dir + "/x.png", "--palette", c.path}), 1) << c.name;
        EXPECT_EQ(err, expected) << c.name;
        ASSERT_EQ(Run({"rip", dump, "-o", dir + "/out", "--palette", c.path}), 1) << c.name;
        EXPECT_EQ(err, expected) << c.name;
    }
}

TEST_F(DetectCliTest, AnEmptyDumpHoldsNothing) {
    const std::string empty = dir + "/empty.bin";
    Write(empty, {});
    ASSERT_EQ(Run({"palettes", empty, "--json"}), 0) << err;
    EXPECT_EQ(out, "{\"candidates\":[]}\n");
    ASSERT_EQ(Run({"scan", empty, "--json"}), 0) << err;
    EXPECT_EQ(out, "{\"pictures\":[],\"palettes\":[]}\n");
    ASSERT_EQ(Run({"width", empty, "--json"}), 0) << err;
    // The width answer is checked only for its empty list, the two above for their whole text.
    EXPECT_NE(out.find("\"candidates\":[]"), std::string::npos) << out;
}

TEST_F(DetectCliTest, BadUsageExits2WithOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    // The word DUMP is replaced by the real dump's path below, so that the argument at fault is
    // what gets reported. TopPast64Bits is 2 to the 64th plus 1: a parser that wrapped round would
    // read it as 1, a valid count.
    const Case cases[] = {
        {"NoDump", {"scan"}, "no DUMP"},
        {"UnknownOption", {"scan", "DUMP", "--colour"}, "unknown option: --colour"},
        {"NotThisCommands", {"scan", "DUMP", "--top", "3"}, "scan does not take --top"},
        {"TopZero", {"palettes", "DUMP", "--top", "0"}, "--top 0: must be 1.."},
        {"LengthZero", {"width", "DUMP", "--length", "0"}, "--length 0: must be 1.."},
        {"NegativeOffset", {"width", "DUMP", "--offset", "-5"}, "--offset -5: must be 0.."},
        {"RipWithoutFolder", {"rip", "DUMP"}, "no output folder"},
        {"RipGif", {"rip", "DUMP", "-o", "x", "--format", "gif"}, "--format gif: must be png8, png, pcx or bmp"},
        {"BothPalettes", {"rip", "DUMP", "-o", "x", "--palette", "a.pal", "--palette-at", "5"}, "exclude each other"},
        {"MissingValue", {"width", "DUMP", "--offset"}, "--offset needs a value"},
        {"CStyleHex", {"width", "DUMP", "--offset", "0x10"}, "--offset 0x10: not a number"},
        {"TopWithLetters", {"palettes", "DUMP", "--top", "5x"}, "--top 5x: not a number"},
        {"HexWithoutDigits", {"rip", "DUMP", "-o", "x", "--palette-at", "$"}, "--palette-at $: not a number"},
        {"EmptyPaletteName", {"rip", "DUMP", "-o", "x", "--palette", ""}, "an empty --palette name"},
        {"TopPast64Bits", {"palettes", "DUMP", "--top", "18446744073709551617"}, "--top 18446744073709551617: too large"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "DUMP") a = dump;
        }
        EXPECT_EQ(Run(args), 2) << c.name;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        // One line feed means one message, however many arguments follow the bad one.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    ASSERT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out.find("memsift-cli scan DUMP [--json]"), std::string::npos);
    EXPECT_NE(out.find("memsift-cli rip DUMP -o FOLDER [--format png8|png|pcx|bmp]"), std::string::npos);
}

TEST_F(DetectCliTest, RipTakesTheGivenPaletteWhereTheMapHasNone) {
    // A dump with the picture and no palette: the one given colours it.
    std::vector<uint8_t> bytes = Noise(5000, 4);
    const size_t at = bytes.size();
    Append(bytes, fixtures::Picture(100, 70, 12));
    Append(bytes, Noise(5000, 5));
    const std::string plain = dir + "/plain.bin";
    Write(plain, bytes);
    std::vector<uint8_t> pal(768);
    // Entry k is grey k % 64, so the 256 entries climb from 0 to 63 four times and no value
    // exceeds 6 bits.
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>((i / 3) % 64);
    Write(dir + "/grey.pal", pal);
    ASSERT_EQ(Run({"rip", plain, "-o", dir + "/g", "--palette", dir + "/grey.pal", "--format", "pcx"}), 0) << err;
    const std::vector<uint8_t> pcx = Read(dir + "/g/0001-" + std::to_string(at) + "-100x70.pcx");
    // A 256-colour PCX ends with a marker byte and 768 palette bytes, hence at least 769 before
    // indexing from the end. Entry 10 starts at byte 30 of those 768, and 10 * 255 / 63 is 40 in
    // whole numbers.
    ASSERT_GT(pcx.size(), 769u);
    // The palette at the end of the PCX: entry 10 is grey 10 in 6 bits, shown as 10 * 255 / 63.
    EXPECT_EQ(pcx[pcx.size() - 768 + 30], 10 * 255 / 63);
    const std::vector<uint8_t> index = Read(dir + "/g/index.json");
    // The palette offset is null because the colours came from a file and not from a place in the
    // dump.
    EXPECT_NE(std::string(index.begin(), index.end()).find("\"palette\":null,\"palette_source\":\"given\""),
              std::string::npos);
    // A palette taken from past the dump's end is no palette: refused before anything is made.
    const std::string size = std::to_string(bytes.size());
    // The offset equals the dump's size, the first position that holds no byte. This counts as a
    // bad argument, so the status is 2 and not 1.
    EXPECT_EQ(Run({"rip", plain, "-o", dir + "/past", "--palette-at", size}), 2);
    EXPECT_EQ(err, "memsift-cli: --palette-at " + size + ": past the end of " + plain + " (" + size + " bytes)\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/past"));
}

}  // namespace
}  // namespace memsift
