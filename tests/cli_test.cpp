/*
 * Runs memsift-cli's command line inside the test process and checks its exit status, its two
 * output streams and the files it leaves. The fixture makes a folder and a patterned dump for each
 * test, Run hands a complete argument list to RunCli, and the tests compare the captured text or
 * the files read back with values taken from the dump. Status 2 stands for a command line that is
 * refused, 1 for a file that cannot be read or written, and 0 for success. Captured text lasts
 * only until the next Run, so checks on it have to come before that. Some tests change state
 * outside the fixture, such as the working directory or file modes, and must put it back before
 * clean-up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "palette/palette.h"
#include "support/as_user.h"

namespace memsift {
namespace {

class CliTest : public testing::Test {
protected:
    // The dump is 100000 bytes, more than the 64000 of a default 320 x 200 view, so an export at
    // offset 0 is filled with dump bytes throughout.
    void SetUp() override {
        char pattern[] = "/tmp/memsift-cli-XXXXXX";
        dir = mkdtemp(pattern);
        dump = dir + "/dump.bin";
        std::vector<char> bytes(100000);
        // The i / 320 term makes neighbouring rows differ by more than the plain step of 7, and
        // breaks the repeat every 256 bytes that i * 7 alone would have.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 320);
        std::ofstream(dump, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Nothing is added to `args`, so a test can leave out the command or the dump. Both streams
    // are replaced on each call, and a test that compares two runs has to copy `out` in between.
    int Run(std::vector<std::string> args) {
        std::ostringstream o;
        std::ostringstream e;
        const int status = RunCli(args, o, e);
        out = o.str();
        err = e.str();
        return status;
    }
    // A file that cannot be opened reads as empty, so tests check a size or compare contents and
    // do not rely on an error here.
    std::vector<uint8_t> Read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // access follows symbolic links, so a dangling link or a link loop counts as not existing.
    bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }

    std::string dir, dump, out, err;
};

// One command line that must be refused. Unless `whole` is set, `args` is added to an export that
// would otherwise succeed, so the flaw in `args` is the only cause for refusal.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // after "export DUMP -o OUT.png" unless `whole`
    const char* says;               // a part of the one-line message
    bool whole = false;             // args are the whole command line
};

TEST_F(CliTest, BadUsageExits2WithOneLineNamingTheProblem) {
    const UsageCase cases[] = {
        {"NoCommand", {}, "no command", true},
        {"UnknownCommand", {"convert"}, "unknown command: convert", true},
        {"NoDump", {"export", "-o", "x.png"}, "no DUMP", true},
        {"NoOutput", {"export", "DUMP"}, "no output", true},
        {"EmptyOutput", {"export", "DUMP", "-o", ""}, "no output", true},
        {"EmptyDump", {"export", "", "-o", "x.png"}, "an empty DUMP name", true},
        {"UnknownOption", {"--colour", "3"}, "unknown option: --colour"},
        {"MissingValue", {"--width"}, "--width needs a value"},
        {"WidthZero", {"--width", "0"}, "--width 0: must be 1..640"},
        {"Width641", {"--width", "641"}, "--width 641: must be 1..640"},
        {"WidthNotANumber", {"--width", "abc"}, "--width abc: not a number"},
        // A word the window's fields would read only in part is refused, not taken as 0 or 12.
        {"OffsetCStyleHex", {"--offset", "0x10"}, "--offset 0x10: not a number"},
        {"OffsetWithLetters", {"--offset", "12k"}, "--offset 12k: not a number"},
        {"PaletteAtEmpty", {"--palette-at", ""}, "--palette-at \"\": not a number"},
        {"SignAlone", {"--offset", "-"}, "--offset -: not a number"},
        // Nor is a number past 64 bits taken for what it wraps to (2^64 + 320 is no width 320).
        {"WidthPast64Bits", {"--width", "18446744073709551936"}, "--width 18446744073709551936: too large"},
        {"Zoom3", {"--zoom", "3"}, "--zoom 3: must be 1|2|4"},
        {"Zoom8", {"--zoom", "8"}, "--zoom 8"},
        {"NegativeRow", {"--row", "-1"}, "--row -1"},
        {"UnknownFormat", {"--format", "gif"}, "--format gif"},
        {"BothPalettes", {"--palette", "a.pal", "--palette-at", "5"}, "exclude each other"},
        {"EmptyPaletteName", {"--palette", ""}, "an empty --palette name"},
        {"TwoDumps", {"other.bin"}, "more than one DUMP"},
        // Text from the command line cannot break the message over lines.
        {"NewlineInCommand", {"exp\nort"}, "unknown command: exp\\x0aort", true},
        {"NewlineInValue", {"--zoom", "3\n"}, "--zoom 3\\x0a: not a number"},
    };
    for (const UsageCase& c : cases) {
        // The cases are const and the list is edited below, so each round works on a copy.
        std::vector<std::string> args = c.args;
        if (!c.whole) args.insert(args.begin(), {"export", dump, "-o", dir + "/x.png"});
        for (std::string& a : args) {
            // The word DUMP in a case stands for the real dump's path. With a file that exists,
            // the refusal cannot come from a missing dump.
            if (a == "DUMP") a = dump;
        }
        EXPECT_EQ(Run(args), 2) << c.name;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        // Exactly one newline proves that a line break inside an argument was escaped: "exp\nort"
        // has to appear as exp\x0aort.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // A new name without a known extension gives no format, so the message has to point to
    // --format.
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/noext"}), 2);
    EXPECT_NE(err.find("--format"), std::string::npos);
    // No refused command line may have created its output.
    EXPECT_FALSE(Exists(dir + "/x.png"));
}

TEST_F(CliTest, HelpAndVersion) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out.find("usage: memsift-cli export DUMP -o OUT"), std::string::npos);
    // Run overwrites `out`, so the general help is kept for comparison with each command's.
    const std::string help = out;
    // --help after a command is answered even though the DUMP is missing, which would be a usage
    // error otherwise.
    for (const char* command : {"export", "width", "palettes", "scan", "rip"}) {
        EXPECT_EQ(Run({command, "--help"}), 0) << command << ": " << err;
        EXPECT_EQ(out, help) << command;
    }
    EXPECT_NE(out.find("--palette-at N"), std::string::npos);
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out, "memsift-cli 0.1.0\n");
    EXPECT_TRUE(err.empty());
}

TEST_F(CliTest, AWordAfterDoubleDashIsTheDumpWhateverItStartsWith) {
    // The file is given to cp with its folder in front, so cp does not take the leading dash for
    // an option.
    ASSERT_EQ(std::system(("cp '" + dump + "' '" + dir + "/-dash.bin'").c_str()), 0);
    // With a null buffer getcwd allocates the result itself, which is why it is freed at the end.
    char* before = getcwd(nullptr, 0);
    // Only a bare name can start with a dash, so the test has to work from inside the folder. The
    // working directory belongs to the whole process; the checks from here to the second chdir are
    // EXPECTs, so a failed one still reaches the step back.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(Run({"export", "-o", "x.pcx", "-dash.bin"}), 2);
    EXPECT_NE(err.find("unknown option: -dash.bin"), std::string::npos) << err;
    EXPECT_EQ(Run({"export", "-o", "x.pcx", "--", "-dash.bin"}), 0) << err;
    EXPECT_TRUE(Exists(dir + "/x.pcx"));
    EXPECT_EQ(Run({"width", "--top", "1", "--", "-dash.bin"}), 0) << err;
    EXPECT_NE(out.find("rank"), std::string::npos) << out;
    // Options after it are names too.
    EXPECT_EQ(Run({"scan", "--", "-dash.bin", "--json"}), 2);
    EXPECT_NE(err.find("more than one DUMP: --json"), std::string::npos) << err;
    EXPECT_EQ(chdir(before), 0);
    std::free(before);
}

TEST_F(CliTest, FileProblemsExit1NamingTheFile) {
    EXPECT_EQ(Run({"export", dir + "/missing.bin", "-o", dir + "/x.png"}), 1);
    EXPECT_EQ(err, "memsift-cli: " + dir + "/missing.bin: no such file\n");
    EXPECT_EQ(Run({"export", dir, "-o", dir + "/x.png"}), 1);
    EXPECT_NE(err.find("is a folder"), std::string::npos);
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/x.png", "--palette", dir + "/none.pal"}), 1);
    EXPECT_NE(err.find(dir + "/none.pal"), std::string::npos);
    // The folder does not exist, so this fails when the file is created; /dev/full below can be
    // opened and fails only when written. The two have different messages.
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/no/folder/x.png"}), 1);
    EXPECT_EQ(err, "memsift-cli: Error creating file:" + dir + "/no/folder/x.png\n");
    // The link gives the device a name ending in .pcx, so the format is known without --format.
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.pcx").c_str()), 0);
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/full.pcx"}), 1);
    EXPECT_EQ(err, "memsift-cli: Error writing file:" + dir + "/full.pcx\n");
    // A link loop is a name that exists: refused as it is, never written beside as loop.pcx.
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    // The link points to itself, so opening it fails with too many levels of links.
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/loop", "--format", "pcx"}), 1);
    EXPECT_EQ(err, "memsift-cli: Error creating file:" + dir + "/loop\n");
    EXPECT_FALSE(Exists(dir + "/loop.pcx"));
    EXPECT_FALSE(Exists(dir + "/x.png"));
}

// One export and where it has to end up. An empty `magic` matches any contents, as raw bytes have
// no signature to look for.
struct OutputCase {
    const char* name;
    const char* out;     // OUT, inside the test folder
    const char* format;  // --format, or "" for none
    const char* written; // the file that holds the export afterwards
    const char* magic;   // its first bytes
};

// OUT is the file written; only a new name without a known extension gets the format's.
TEST_F(CliTest, WritesOutAsNamedAddingTheExtensionOnlyToANewBareName) {
    const OutputCase cases[] = {
        {"KnownExtensionAnyCase", "shot.PNG", "", "shot.PNG", "\x89PNG"},
        {"OtherKnownExtensionIsKept", "shot.bmp", "png", "shot.bmp", "\x89PNG"},
        {"JpegIsAJpegName", "photo.jpeg", "", "photo.jpeg", "\xFF\xD8"},
        {"JpegAnyCase", "photo.JPEG", "", "photo.JPEG", "\xFF\xD8"},
        {"BareNewNameGetsTheExtension", "raw", "bin", "raw.bin", ""},
        {"UnknownExtensionGetsTheFormats", "shot.v2", "pcx", "shot.v2.pcx", "\x0A\x05"},
        {"ExistingBareNameIsWrittenAsItIs", "existing", "png", "existing", "\x89PNG"},
        {"DanglingBareLinkWritesItsTarget", "dangling", "pcx", "target", "\x0A\x05"},
    };
    // The plain file and the link have to be there before the loop, since whether OUT already
    // exists decides if an extension is added. The link's target is relative, so it resolves to
    // "target" inside the test folder.
    std::ofstream(dir + "/existing") << "old";
    ASSERT_EQ(symlink("target", (dir + "/dangling").c_str()), 0);
    for (const OutputCase& c : cases) {
        std::vector<std::string> args = {"export", dump, "-o", dir + "/" + c.out};
        if (c.format[0] != '\0') args.insert(args.end(), {"--format", c.format});
        ASSERT_EQ(Run(args), 0) << c.name << ": " << err;
        EXPECT_TRUE(out.empty() && err.empty()) << c.name;
        const std::vector<uint8_t> bytes = Read(dir + "/" + c.written);
        // Also keeps the signature comparison below within the data.
        ASSERT_GT(bytes.size(), 10u) << c.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(std::strlen(c.magic))),
                  c.magic)
            << c.name;
    }
    // The names an extension wrongly added would have produced.
    EXPECT_FALSE(Exists(dir + "/shot.bmp.png"));
    EXPECT_FALSE(Exists(dir + "/photo.jpeg.jpg"));
    EXPECT_FALSE(Exists(dir + "/existing.png"));
    EXPECT_FALSE(Exists(dir + "/dangling.pcx"));
    // The raw export of the default view is one byte a pixel, 320 * 200 = 64000. With --verbose
    // the message has to give the final name, extension included, and it goes to the error stream.
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/raw2", "--format", "bin", "--verbose"}), 0);
    EXPECT_EQ(Read(dir + "/raw2.bin").size(), 64000u);
    EXPECT_NE(err.find("wrote " + dir + "/raw2.bin"), std::string::npos);
}

TEST_F(CliTest, AFolderIsNoOutputAndADeviceIsWrittenItself) {
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // Three spellings are tried: an existing folder with and without a slash at the end, and a new
    // name whose slash alone marks it as a folder.
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/sub/", "--format", "png"}), 1);
    EXPECT_EQ(err, "memsift-cli: " + dir + "/sub/: is a folder\n");
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/sub", "--format", "png"}), 1);
    EXPECT_EQ(Run({"export", dump, "-o", dir + "/new/", "--format", "png"}), 1);
    EXPECT_NE(err.find("names a folder"), std::string::npos);
    struct stat st {};
    // The refused exports must not have replaced the folder with a file.
    ASSERT_EQ(stat((dir + "/sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Appending the extension to "sub/" would have made this hidden file.
    EXPECT_FALSE(Exists(dir + "/sub/.png"));
    EXPECT_FALSE(Exists(dir + "/new"));
    // A device is the file: nothing appended, nothing created beside it.
    EXPECT_EQ(Run({"export", dump, "-o", "/dev/null", "--format", "png"}), 0) << err;
    EXPECT_FALSE(Exists("/dev/null.png"));
}

TEST_F(CliTest, DashWritesStandardOutput) {
    ASSERT_EQ(Run({"export", dump, "-o", "-", "--format", "pcx"}), 0) << err;
    // Copied now because the next Run clears `out`. The same export to a file then has to give
    // identical bytes, so no message may be mixed into standard output.
    const std::vector<uint8_t> piped(out.begin(), out.end());
    ASSERT_EQ(Run({"export", dump, "-o", dir + "/same.pcx"}), 0);
    EXPECT_EQ(piped, Read(dir + "/same.pcx"));
    // "-" must not be taken for a file name in the working directory, with or without the format's
    // extension.
    EXPECT_FALSE(Exists("-") || Exists("-.pcx"));
    EXPECT_EQ(Run({"export", dump, "-o", "-"}), 2);  // no format to tell from "-"
}

// OUT naming the dump, through any name, is refused before anything is written.
TEST_F(CliTest, NeverWritesOverTheDump) {
    const std::vector<uint8_t> original = Read(dump);
    ASSERT_EQ(symlink(dump.c_str(), (dir + "/link.png").c_str()), 0);
    // A hard link is the same file under a second name with no link to follow, so comparing
    // resolved paths would not find it.
    ASSERT_EQ(link(dump.c_str(), (dir + "/hard.pcx").c_str()), 0);
    // In the last command OUT "e1" does not exist, so it gets ".bin" and only then becomes the
    // dump's name. The check therefore has to look at the final name, not at OUT as typed.
    const std::string bare = dir + "/e1";
    std::filesystem::copy_file(dump, bare + ".bin");
    const std::vector<std::vector<std::string>> commands = {
        {"export", dump, "-o", dump},
        {"export", dump, "-o", dump, "--format", "pal"},
        {"export", dump, "-o", dir + "/link.png"},
        {"export", dump, "-o", dir + "/hard.pcx"},
        {"export", dir + "/link.png", "-o", dump, "--format", "png"},
        {"export", bare + ".bin", "-o", bare, "--format", "bin"},
    };
    for (const auto& args : commands) {
        EXPECT_EQ(Run(args), 1) << args[3];
        EXPECT_NE(err.find("is the dump itself"), std::string::npos) << err;
    }
    // The refusal alone is not enough: an output opened and cut to nothing before the check would
    // show here.
    EXPECT_EQ(Read(dump), original);
    EXPECT_EQ(Read(bare + ".bin"), original);
}

// A dump the user may not read is not "missing"; run as an unprivileged user, since root reads all.
TEST_F(CliTest, ADumpWeMayNotReadIsPermissionDenied) {
    const testing_support::TestUser user = testing_support::UnprivilegedUser();
    // mkdtemp creates the folder with mode 0700. It has to be opened so that another user can get
    // as far as the files in it; otherwise both paths would fail at this folder.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // The two paths are denied in different ways: one file lies in a folder that may not be
    // entered, the other is itself unreadable.
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0700), 0);
    std::filesystem::copy_file(dump, dir + "/closed/in.bin");
    std::filesystem::copy_file(dump, dir + "/secret.bin");
    ASSERT_EQ(chmod((dir + "/secret.bin").c_str(), 0), 0);
    if (!user.droppedFromRoot) {
        // Run as the user itself: the folder and file are its own, so close them to it.
        ASSERT_EQ(chmod((dir + "/closed").c_str(), 0), 0);
    }
    for (const std::string& path : {dir + "/closed/in.bin", dir + "/secret.bin"}) {
        // The status and the message are checked inside the callback and folded into 0 or 1, and
        // the EXPECT below reports that result together with the path.
        const int status = testing_support::RunAsUser(user, [&] {
            std::ostringstream o;
            std::ostringstream e;
            const int exit = RunCli({"export", path, "-o", "/dev/null", "--format", "pcx"}, o, e);
            return exit == 1 && e.str() == "memsift-cli: " + path + ": permission denied\n" ? 0 : 1;
        });
        // Without the change of user the permissions would not be put to the test, so this ends as
        // skipped, not failed.
        if (status == testing_support::kCouldNotDrop) GTEST_SKIP() << "could not become user nobody";
        EXPECT_EQ(status, 0) << path;
    }
    // Gives the owner access again, so that TearDown can empty and delete the folder.
    chmod((dir + "/closed").c_str(), 0700);
}

TEST_F(CliTest, NumbersReadAsTheFieldsReadThem) {
    // --width 2^32 + 1 is width 1; $ is hex; --palette-at takes 768 bytes from the dump.
    ASSERT_EQ(Run({"export", dump, "-o", dir + "/a.bin", "--width", "4294967297", "--offset", "$10"}), 0);
    const std::vector<uint8_t> raw = Read(dir + "/a.bin");
    const std::vector<uint8_t> bytes = Read(dump);
    // $10 is 16, so the view starts at byte 16. With one byte a row, the next byte, 17, begins the
    // second row at 320, and the rest of the first row is 0.
    EXPECT_EQ(raw[0], bytes[16]);
    EXPECT_EQ(raw[320], bytes[17]);  // one byte a row
    EXPECT_EQ(raw[1], 0);
    // The offset may be negative. The first two palette bytes then lie before the dump and read as
    // 0, and the dump's byte k lands at k + 2, so the last one, 767, is byte 765.
    ASSERT_EQ(Run({"export", dump, "-o", dir + "/p.pal", "--palette-at", "-2"}), 0);
    const std::vector<uint8_t> pal = Read(dir + "/p.pal");
    ASSERT_EQ(pal.size(), 768u);
    EXPECT_EQ(pal[0], 0);  // before the dump
    EXPECT_EQ(pal[2], bytes[0]);
    EXPECT_EQ(pal[767], bytes[765]);
    ASSERT_EQ(Run({"export", dump, "-o", dir + "/d.pal"}), 0);
    const std::vector<uint8_t> def = Read(dir + "/d.pal");
    // With no palette options the raw file is the default palette in its own 6-bit values,
    // unscaled.
    EXPECT_TRUE(std::equal(def.begin(), def.end(), DefaultVgaPalette().begin()));
}

}  // namespace
}  // namespace memsift
