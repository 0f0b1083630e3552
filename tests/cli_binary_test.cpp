// The memsift-cli program as built: linked for a fast start (libstdc++ inside, libpng and libjpeg
// loaded on first use, no stream library at start-up), it must write byte for byte what RunCli
// writes in this process, where everything is linked as usual.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

extern char** environ;

namespace memsift {
namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliBinaryTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/memsift-bin-XXXXXX";
        dir = mkdtemp(pattern);
        dump = dir + "/dump.bin";
        // A picture-like dump: smooth rows and runs (for PCX), with a palette of ramps at 1000.
        std::vector<char> bytes(70000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i % 320) / 5 + i / 3200);
        std::ofstream(dump, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs the built program with standard output going to `stdoutPath` (a file made here when
    // empty), and standard error to a file; returns the exit status and both texts.
    Result RunProgram(const std::vector<std::string>& args, std::string stdoutPath = {}) {
        if (stdoutPath.empty()) stdoutPath = dir + "/stdout";
        const std::string errPath = dir + "/stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<std::string> all{MEMSIFT_CLI_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        Result r;
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (stdoutPath != "/dev/full") r.out = ReadAll(stdoutPath);
        r.err = ReadAll(errPath);
        return r;
    }
    // Runs a shell command; returns its exit status and its standard output.
    static Result RunShell(const std::string& command) {
        Result r;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return r;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) r.out.append(chunk, n);
        r.status = pclose(pipe);
        return r;
    }
    // RunCli in this process, on string streams.
    Result RunHere(const std::vector<std::string>& args) {
        std::ostringstream o;
        std::ostringstream e;
        Result r;
        r.status = RunCli(args, o, e);
        r.out = o.str();
        r.err = e.str();
        return r;
    }

    std::string dir, dump;
};

struct FormatCase {
    const char* format;
    const char* extension;  // of the files written
    const char* magic;      // how the file starts
};

constexpr FormatCase kFormats[] = {
    {"pcx", "pcx", "\x0a\x05\x01\x08"},
    {"bmp", "bmp", "BM"},
    {"png", "png", "\x89PNG"},
    {"png8", "png", "\x89PNG"},
    {"jpg", "jpg", "\xff\xd8\xff"},
    {"bin", "bin", ""},
    {"pal", "pal", ""},
    {"gpl", "gpl", "GIMP Palette"},
    {"jasc", "pal", "JASC-PAL"},
    {"riff", "pal", "RIFF"},
    {"act", "act", ""},
};

TEST_F(CliBinaryTest, EveryFormatIsWrittenAsRunCliWritesIt) {
    for (const FormatCase& f : kFormats) {
        const std::vector<std::string> options{"--format",     f.format, "--offset", "64",
                                               "--palette-at", "1000",   "--zoom",   "2",
                                               "--whole"};
        const std::string programFile = dir + "/program-" + f.format + "." + f.extension;
        const std::string hereFile = dir + "/here-" + f.format + "." + f.extension;
        std::vector<std::string> program{"export", dump, "-o", programFile};
        std::vector<std::string> here{"export", dump, "-o", hereFile};
        program.insert(program.end(), options.begin(), options.end());
        here.insert(here.end(), options.begin(), options.end());
        const Result p = RunProgram(program);
        ASSERT_EQ(p.status, 0) << f.format << ": " << p.err;
        ASSERT_EQ(RunHere(here).status, 0) << f.format;
        const std::string written = ReadAll(programFile);
        EXPECT_FALSE(written.empty()) << f.format;
        EXPECT_EQ(written, ReadAll(hereFile)) << f.format;
        EXPECT_EQ(written.compare(0, std::string(f.magic).size(), f.magic), 0) << f.format;
        EXPECT_TRUE(p.out.empty() && p.err.empty()) << f.format;
    }
}

TEST_F(CliBinaryTest, StandardOutputCarriesTheExportAndTheTexts) {
    for (const char* format : {"png", "jpg", "pcx"}) {
        const std::vector<std::string> args{"export",   dump,   "-o",       "-",
                                            "--format", format, "--verbose"};
        const Result p = RunProgram(args);
        const Result h = RunHere(args);
        EXPECT_EQ(p.status, 0) << format;
        EXPECT_EQ(p.out, h.out) << format;
        EXPECT_EQ(p.err, h.err) << format;
        EXPECT_FALSE(p.out.empty()) << format;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--version"}, {"export"}, {"export", dir + "/missing", "-o", "x.png"}}) {
        const Result p = RunProgram(args);
        const Result h = RunHere(args);
        EXPECT_EQ(p.status, h.status) << args[0];
        EXPECT_EQ(p.out, h.out) << args[0];
        EXPECT_EQ(p.err, h.err) << args[0];
    }
    EXPECT_EQ(RunProgram({"--version"}).out, "memsift-cli " MEMSIFT_VERSION "\n");
}

TEST_F(CliBinaryTest, ANameForWhereAStandardStreamGoesIsWrittenInTheStreamInPlace) {
    // /dev/stdout, /proc/self/fd/2 or the file itself, when the shell sends standard output or
    // error there: the export lands at the stream's place, and what the shell wrote before and
    // after it stays (the file behind the stream is not replaced).
    const std::string pcx = RunHere({"export", dump, "-o", "-", "--format", "pcx"}).out;
    ASSERT_FALSE(pcx.empty());
    const std::string program = MEMSIFT_CLI_PROGRAM;
    const std::string log = dir + "/log";
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        {"stdout", "(echo header; '" + program + "' export '" + dump +
                       "' -o /dev/stdout --format pcx; echo trailer) > '" + log + "'"},
        {"stderr", "echo header > '" + log + "'; '" + program + "' export '" + dump +
                       "' -o /proc/self/fd/2 --format pcx 2>> '" + log + "'; echo trailer >> '" + log + "'"},
        {"the file", "echo header > '" + log + "'; '" + program + "' export '" + dump + "' -o '" + log +
                         "' --format pcx >> '" + log + "'; echo trailer >> '" + log + "'"},
    };
    for (const Case& c : cases) {
        const Result r = RunShell(c.command);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(ReadAll(log), "header\n" + pcx + "trailer\n") << c.name;
    }
}

TEST_F(CliBinaryTest, StandardOutputOpenOnTheDumpIsRefusedBeforeAnythingIsWritten) {
    // `1<> DUMP` opens the dump for standard output without emptying it: an export to "-" or a
    // detection command's results would land over its first bytes.
    const std::string copy = dir + "/own.bin";
    const std::string program = MEMSIFT_CLI_PROGRAM;
    const std::string before = ReadAll(dump);
    for (const std::string& command :
         {"'" + program + "' export '" + copy + "' -o - --format png 1<> '" + copy + "'",
          "'" + program + "' scan '" + copy + "' 1<> '" + copy + "'"}) {
        ASSERT_EQ(std::system(("cp '" + dump + "' '" + copy + "'").c_str()), 0);
        const Result r = RunShell("{ " + command + "; } 2>&1; echo \"status $?\"");
        EXPECT_NE(r.out.find(": standard output is the dump itself; nothing written\nstatus 1\n"), std::string::npos)
            << command << ": " << r.out;
        EXPECT_EQ(ReadAll(copy), before) << command;
    }
}

TEST_F(CliBinaryTest, AThreadTheSystemWillNotGiveLeavesTheWorkToOne) {
    // A user at the limit of their processes gets no second thread: the commands that use both
    // cores do all of the work on one and answer the same (they ended in std::terminate).
    if (geteuid() != 0 || std::system("command -v runuser >/dev/null && command -v prlimit >/dev/null") != 0) {
        GTEST_SKIP() << "needs root, runuser and prlimit to run as another user at a process limit";
    }
    // Big enough for two ranges of the file, with pictures for the palette fit to share out.
    const std::string before = ReadAll(dump);
    std::string big;
    while (big.size() < (size_t{5} << 20)) big += before;
    const std::string shared = dir + "/shared";
    ASSERT_EQ(std::system(("mkdir -m 755 '" + shared + "' && chmod 755 '" + dir + "' && cp '" MEMSIFT_CLI_PROGRAM "' '" +
                           shared + "/memsift-cli'").c_str()),
              0);
    std::ofstream(shared + "/big.bin", std::ios::binary).write(big.data(), std::streamsize(big.size()));
    ASSERT_EQ(std::system(("chmod 644 '" + shared + "/big.bin'").c_str()), 0);
    for (const char* command : {"scan", "palettes"}) {
        const std::string args = std::string(" ") + command + " '" + shared + "/big.bin' --json";
        const Result free = RunShell("'" + shared + "/memsift-cli'" + args);
        const Result limited = RunShell("runuser -u nobody -- env ASAN_OPTIONS=detect_leaks=0 prlimit --nproc=1 '" + shared + "/memsift-cli'" + args);
        EXPECT_EQ(free.status, 0) << command;
        EXPECT_EQ(limited.status, 0) << command;
        EXPECT_FALSE(free.out.empty()) << command;
        EXPECT_EQ(limited.out, free.out) << command;
    }
}

TEST_F(CliBinaryTest, AnOutputThatCannotBeWrittenEndsWithStatus1) {
    const Result version = RunProgram({"--version"}, "/dev/full");
    EXPECT_EQ(version.status, 1);
    EXPECT_EQ(version.err, "memsift-cli: Error writing file:standard output\n");
    const Result exported = RunProgram({"export", dump, "-o", "-", "--format", "png"}, "/dev/full");
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, "memsift-cli: Error writing file:standard output\n");
}

#if MEMSIFT_CLI_FAST_START
// What keeps the start fast, as the linker left it: only the C library is loaded at start-up (not
// libm either: the core is built with -fno-math-errno, so sqrt needs none), and nothing sets up
// the stream library's standard streams (any file including <iostream> would).
TEST_F(CliBinaryTest, StartsWithTheCLibraryAloneAndNoStandardStreams) {
    const Result headers = RunShell("objdump -p '" MEMSIFT_CLI_PROGRAM "' | grep NEEDED");
    for (const char* library : {"libstdc++", "libgcc_s", "libpng", "libjpeg", "libz.", "libm."}) {
        EXPECT_EQ(headers.out.find(library), std::string::npos) << headers.out;
    }
    EXPECT_NE(headers.out.find("libc.so"), std::string::npos) << headers.out;
    const Result symbols =
        RunShell("nm '" MEMSIFT_CLI_PROGRAM "' | grep -c _ZNSt8ios_base4InitC || true");
    EXPECT_EQ(symbols.out, "0\n") << "something in memsift-cli includes <iostream>";
}
#endif

}  // namespace
}  // namespace memsift
