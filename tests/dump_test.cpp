#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "view/dump.h"

namespace memsift {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/memsift-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file system whose files look regular and of a chosen size, and whose reads fail or come
// short: the paths a real file cannot reach when tests run as root.
class FakeReader : public FileReader {
public:
    uint64_t size = 10;
    std::optional<size_t> readResult;  // nothing: the read fails
    FileStat Stat(const std::string&) const override { return {FileKind::Regular, size}; }
    std::optional<size_t> ReadAt(const std::string&, uint64_t, uint8_t* dst, size_t capacity) const override {
        if (readResult) {
            for (size_t i = 0; i < std::min(*readResult, capacity); ++i) dst[i] = 0x5A;
        }
        return readResult;
    }
};

TEST(ReadDumpFileTest, ReadsANormalFileWhole) {
    TempDir dir;
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const LoadedDump d = ReadDumpFile(SystemFileReader(), dir.File("dump.bin", bytes));
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    ASSERT_EQ(d.size, 100000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), d.bytes.data()));
}

TEST(ReadDumpFileTest, LargeFileGoesThroughTheHugePageBuffer) {
    TempDir dir;
    std::vector<uint8_t> bytes((size_t{5} << 20) + 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const LoadedDump d = ReadDumpFile(SystemFileReader(), dir.File("big.bin", bytes));
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    ASSERT_EQ(static_cast<size_t>(d.size), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), d.bytes.data()));
}

TEST(ReadDumpFileTest, EmptyFileIsALoadedEmptyDump) {
    TempDir dir;
    const LoadedDump d = ReadDumpFile(SystemFileReader(), dir.File("empty.bin", {}));
    EXPECT_EQ(d.status, LoadStatus::Loaded);
    EXPECT_EQ(d.size, 0);
}

TEST(ReadDumpFileTest, MissingFolderFifo) {
    TempDir dir;
    EXPECT_EQ(ReadDumpFile(SystemFileReader(), dir.path() + "/nothing").status, LoadStatus::Missing);
    EXPECT_EQ(ReadDumpFile(SystemFileReader(), dir.path()).status, LoadStatus::Folder);
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadDumpFile(SystemFileReader(), fifo).status, LoadStatus::Unreadable);
}

// Run as an unprivileged user, since root may read everything: a file without read permission and
// one in a folder that may not be entered are denied, not missing.
TEST(ReadDumpFileTest, WhatWeMayNotReadIsDeniedNotMissing) {
    TempDir dir;
    const testing_support::TestUser user = testing_support::UnprivilegedUser();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string closed = dir.path() + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    const std::string inside = dir.File("closed/in.bin", {1, 2, 3});
    const std::string secret = dir.File("secret.bin", {1, 2, 3});
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    if (!user.droppedFromRoot) {
        ASSERT_EQ(chmod(closed.c_str(), 0), 0);  // the suite's own folder: close it to itself
    }
    for (const std::string& path : {inside, secret, dir.path() + "/closed/none.bin"}) {
        const int status = testing_support::RunAsUser(
            user, [&] { return static_cast<int>(ReadDumpFile(SystemFileReader(), path).status); });
        if (status == testing_support::kCouldNotDrop) GTEST_SKIP() << "could not become user nobody";
        EXPECT_EQ(status, static_cast<int>(LoadStatus::Denied)) << path;
    }
    chmod(closed.c_str(), 0700);
}

TEST(ReadDumpFileTest, AReadThatFailsIsUnreadable) {
    FakeReader files;
    files.readResult = std::nullopt;
    const LoadedDump d = ReadDumpFile(files, "any");
    EXPECT_EQ(d.status, LoadStatus::Unreadable);
    EXPECT_EQ(d.size, 0);
}

TEST(ReadDumpFileTest, AFileThatShrankGivesWhatWasRead) {
    FakeReader files;
    files.size = 100;
    files.readResult = 60;
    const LoadedDump d = ReadDumpFile(files, "any");
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    EXPECT_EQ(d.size, 60);
    EXPECT_EQ(d.bytes.data()[59], 0x5A);
}

TEST(ReadDumpFileTest, TwoGibibytesAndMoreAreTooLarge) {
    FakeReader files;
    files.readResult = 0;
    files.size = uint64_t{1} << 31;
    EXPECT_EQ(ReadDumpFile(files, "any").status, LoadStatus::TooLarge);
    files.size = uint64_t{1} << 32;  // the low 32 bits would read as an empty file
    EXPECT_EQ(ReadDumpFile(files, "any").status, LoadStatus::TooLarge);
    files.size = (uint64_t{1} << 32) + 5;
    EXPECT_EQ(ReadDumpFile(files, "any").status, LoadStatus::TooLarge);
}

TEST(ReadDumpPartsTest, ReadsTheRunsAtTheirPositionsOnly) {
    TempDir dir;
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::string path = dir.File("d.bin", bytes);
    // A run in the middle, and one that starts before position 0 and wraps onto it.
    const LoadedDump d = ReadDumpParts(SystemFileReader(), path, {{5000, 3000}, {-100, 300}});
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    ASSERT_EQ(d.size, 1 << 20);
    for (int p = 5000; p < 8000; ++p) ASSERT_EQ(d.bytes.data()[p], bytes[p]) << p;
    for (int p = 0; p < 200; ++p) ASSERT_EQ(d.bytes.data()[p], bytes[p]) << p;
    EXPECT_EQ(d.bytes.data()[200], 0);   // not asked for, not read
    EXPECT_EQ(d.bytes.data()[8000], 0);
    // Runs past the end and far outside are clipped; a run near 2^31 reads nothing.
    const LoadedDump e =
        ReadDumpParts(SystemFileReader(), path, {{(1 << 20) - 10, 1000}, {INT32_MAX - 5, 100}});
    ASSERT_EQ(e.status, LoadStatus::Loaded);
    EXPECT_EQ(e.bytes.data()[(1 << 20) - 1], bytes.back());
    EXPECT_EQ(ReadDumpParts(SystemFileReader(), dir.path() + "/none", {{0, 10}}).status,
              LoadStatus::Missing);
}

TEST(ReadDumpPartsTest, AFileThatShrankEndsWhereTheReadEnded) {
    FakeReader files;
    files.size = 1000;
    files.readResult = 40;
    const LoadedDump d = ReadDumpParts(files, "any", {{100, 200}});
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    EXPECT_EQ(d.size, 140);
    files.readResult = std::nullopt;
    EXPECT_EQ(ReadDumpParts(files, "any", {{100, 200}}).status, LoadStatus::Unreadable);
}

// Returns a "Vm...:" figure of this process in KiB (VmRSS now, VmHWM its peak), or -1.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Returns the resident KiB of the one mapping that holds address p, from /proc/self/smaps, or -1.
long ResidentKiBOfMappingAt(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t lo = 0;
        uintptr_t hi = 0;
        // A mapping's first line starts "lo-hi "; its fields ("Rss:   1234 kB") never do.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &lo, &hi) == 2) {
            inside = lo <= at && at < hi;
            continue;
        }
        if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

// Whether this build counts memory of its own beside the program's: AddressSanitizer keeps one
// shadow byte for every eight bytes written, which the process's peak includes.
constexpr bool kSanitizerCountsShadow =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

constexpr long kBigDumpBytes = 512L << 20;

// Makes a 512 MiB sparse file whose first byte is 1: making it costs nothing, reading it still
// fills every page of the dump.
std::string SparseDump(const TempDir& dir) {
    const std::string path = dir.File("big.bin", {1});
    EXPECT_EQ(truncate(path.c_str(), kBigDumpBytes), 0);
    return path;
}

// The dump's bytes live in the one block the loader made for them, resident in full: whatever the
// build, the huge-page setting or the allocator, the loaded dump is that block.
TEST(ReadDumpFileTest, TheDumpIsOneResidentBlockOfItsSize) {
    TempDir dir;
    const LoadedDump d = ReadDumpFile(SystemFileReader(), SparseDump(dir));
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    ASSERT_EQ(d.size, kBigDumpBytes);
    EXPECT_EQ(d.bytes.data()[0], 1);
    EXPECT_EQ(d.bytes.data()[kBigDumpBytes - 1], 0);
    const long resident = ResidentKiBOfMappingAt(d.bytes.data());
    const long last = ResidentKiBOfMappingAt(d.bytes.data() + kBigDumpBytes - 1);
    EXPECT_EQ(resident, last) << "the first and last byte lie in one mapping";
    EXPECT_GE(resident, kBigDumpBytes >> 10);
    EXPECT_LE(resident, (kBigDumpBytes >> 10) + 2 * 1024);  // rounded up to one 2 MiB page at most
}

// Loading N bytes takes N bytes and a constant more: no second copy, no temporary buffer. The peak
// is measured from a reset, so tests run before this one in the same process do not count.
TEST(ReadDumpFileTest, PeakMemoryOfA512MiBDumpIsItsSize) {
    if (kSanitizerCountsShadow) {
        GTEST_SKIP() << "the peak includes AddressSanitizer's shadow of the dump (an eighth of it); "
                        "TheDumpIsOneResidentBlockOfItsSize holds in this build";
    }
    TempDir dir;
    const std::string path = SparseDump(dir);
    std::ofstream resetPeak("/proc/self/clear_refs");
    if (!(resetPeak << "5" << std::flush)) {
        GTEST_SKIP() << "this kernel cannot reset the peak memory figure (/proc/self/clear_refs)";
    }
    const long before = StatusKiB("VmRSS:");
    const LoadedDump d = ReadDumpFile(SystemFileReader(), path);
    const long peak = StatusKiB("VmHWM:");
    ASSERT_EQ(d.status, LoadStatus::Loaded);
    ASSERT_EQ(d.size, kBigDumpBytes);
    const long grewKiB = peak - before;
    std::printf("peak memory of loading a 512 MiB dump: %ld KiB over %ld KiB before (dump: %ld KiB)\n",
                grewKiB, before, kBigDumpBytes >> 10);
    EXPECT_GE(grewKiB, (kBigDumpBytes >> 10) - 1024);  // the dump really is in memory
    // And nothing else of its size: the slack covers the block's rounding to a 2 MiB page and a few
    // heap pages that the system may back with huge pages.
    EXPECT_LE(grewKiB, (kBigDumpBytes >> 10) + 8 * 1024);
}

struct RangeCase {
    int32_t size;
    int32_t maximum;
    int32_t page;
};

TEST(RowScrollRangeTest, RowsOf320AndPagesOf400Rows) {
    const RangeCase cases[] = {
        {0, 0, 0},
        {319, 0, 0},
        {320, 1, 0},
        {64000, 200, 0},
        {400 * 320 - 1, 399, 0},
        {400 * 320, 400, 1},
        {262144, 819, 2},
        {INT32_MAX, INT32_MAX / 320, INT32_MAX / 320 / 400},
    };
    for (const RangeCase& c : cases) {
        const RowScrollRange r = RowScrollRangeFor(c.size);
        EXPECT_EQ(r.maximum, c.maximum) << c.size;
        EXPECT_EQ(r.page, c.page) << c.size;
    }
}

}  // namespace
}  // namespace memsift
