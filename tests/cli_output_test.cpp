// CliOutput: text, integers, raw bytes and a made-on-demand stream reach a descriptor in the order
// written, buffered or not, and failed writes are reported.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_output.h"

namespace memsift {
namespace {

// A temporary file open for writing, read back whole at any time.
class FileFd {
  public:
    FileFd() {
        char pattern[] = "/tmp/memsift-out-XXXXXX";
        fd = mkstemp(pattern);
        path = pattern;
    }
    ~FileFd() {
        close(fd);
        unlink(path.c_str());
    }
    std::string Contents() const {
        std::string text;
        char chunk[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd, chunk, sizeof chunk, at);
            if (n <= 0) break;
            text.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }

    int fd = -1;
    std::string path;
};

// Writes the same mix of text, characters, integers, stream output and raw bytes to any output.
void WriteMix(CliOutput& out) {
    const std::vector<uint8_t> bytes{0, 'b', 0xFF};
    out << "text " << std::string("string ") << 'c' << ' ';
    out << std::numeric_limits<int64_t>::min() << ' ' << std::numeric_limits<uint64_t>::max() << ' '
        << int16_t{-7} << ' ' << size_t{42} << ' ';
    out.stream() << 3.5 << " via the stream ";
    out << "after ";
    EXPECT_TRUE(out.Write(bytes));
    out << " end\n";
}

// What WriteMix writes, made with the stream library alone.
std::string ExpectedMix() {
    std::ostringstream e;
    e << "text string c " << std::numeric_limits<int64_t>::min() << ' '
      << std::numeric_limits<uint64_t>::max() << " -7 42 3.5 via the stream after ";
    e << std::string("\0b\xFF", 3) << " end\n";
    return e.str();
}

TEST(CliOutputTest, EveryKindOfWriteArrivesInOrderOnAStream) {
    std::ostringstream stream;
    CliOutput out(stream);
    WriteMix(out);
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(stream.str(), ExpectedMix());
}

TEST(CliOutputTest, EveryKindOfWriteArrivesInOrderOnADescriptor) {
    for (const bool buffered : {true, false}) {
        FileFd file;
        {
            CliOutput out(file.fd, buffered);
            WriteMix(out);
        }  // destruction flushes
        EXPECT_EQ(file.Contents(), ExpectedMix()) << "buffered " << buffered;
    }
}

TEST(CliOutputTest, BufferedTextWaitsForFlushUnbufferedTextDoesNot) {
    FileFd buffered;
    FileFd unbuffered;
    CliOutput b(buffered.fd, true);
    CliOutput u(unbuffered.fd, false);
    b << "held " << 1;
    u << "sent " << 1;
    u.stream() << "too";
    EXPECT_EQ(buffered.Contents(), "");
    EXPECT_EQ(unbuffered.Contents(), "sent 1too");
    // Raw bytes take what was buffered ahead of them; a flush of the stream flushes the buffer.
    EXPECT_TRUE(b.Write(std::vector<uint8_t>{'!'}));
    EXPECT_EQ(buffered.Contents(), "held 1!");
    b << "more";
    b.stream() << std::flush;
    EXPECT_EQ(buffered.Contents(), "held 1!more");
}

TEST(CliOutputTest, LongTextGoesOutWithoutAFlush) {
    FileFd file;
    CliOutput out(file.fd, true);
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) out << line;
    // 200,000 bytes do not wait in memory for the end of the run; the rest follows on flush.
    EXPECT_GE(file.Contents().size(), 200u * 1000 / 2);
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(file.Contents().size(), 200u * 1000);
}

TEST(CliOutputTest, OnlyADescriptorOnATerminalIsATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(CliOutput(terminal, false).IsTerminal());
    FileFd file;
    EXPECT_FALSE(CliOutput(file.fd, false).IsTerminal());
    std::ostringstream stream;
    EXPECT_FALSE(CliOutput(stream).IsTerminal());
    close(terminal);
    close(master);
}

TEST(CliOutputTest, AFailedWriteIsReported) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    {
        CliOutput out(full, true);
        out << "text";
        EXPECT_FALSE(out.Flush());
        EXPECT_FALSE(out.Write(std::vector<uint8_t>{1, 2}));
    }
    {
        CliOutput out(full, true);
        EXPECT_FALSE(out.Write(std::vector<uint8_t>{1, 2}));
    }
    close(full);

    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    CliOutput out(broken);
    EXPECT_FALSE(out.Write(std::vector<uint8_t>{1}));
    EXPECT_FALSE(out.Flush());
}

}  // namespace
}  // namespace memsift
