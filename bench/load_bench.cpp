// Loading a 1 GiB dump from the page cache beside two baselines that read the same file with
// read() into a fresh buffer: plain, and advised for huge pages. Set MEMSIFT_BENCH_FILE to use
// another file; by default one is made once in /tmp.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_reader.h"
#include "view/dump.h"

namespace memsift {
namespace {

// Measures how fast one file gets into memory by three routes. Each benchmark asks BenchFile() for
// the path before its loop, so making the file stays out of the timing. The baselines allocate and
// free their buffer in every iteration, so faulting in its pages counts as part of the read.
constexpr size_t kFileSize = size_t{1} << 30;

const std::string& BenchFile() {
    static const std::string path = [] {
        if (const char* env = std::getenv("MEMSIFT_BENCH_FILE")) return std::string(env);
        const std::string p = "/tmp/memsift-bench-1gib.bin";
        const FileStat st = SystemFileReader().Stat(p);
        // A file of exactly the right size is reused; one cut short by an interrupted run has
        // another size and is written again.
        if (st.kind != FileKind::Regular || st.size != kFileSize) {
            const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            std::vector<uint8_t> chunk(size_t{1} << 20);
            // The shift moves the pattern on by one every 512 bytes: byte 0 is 0, byte 512 is 1.
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
            for (size_t done = 0; done < kFileSize; done += chunk.size()) {
                // Also catches a failed open, since writing to descriptor -1 fails.
                if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
            }
            close(fd);
        }
        return p;
    }();
    return path;
}

// Loops because read() may return less than asked for. End of file or an error ends it early, and
// the result is the count actually read; dst must have room for n bytes.
size_t ReadAll(const std::string& path, uint8_t* dst, size_t n) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = read(fd, dst + done, n - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return done;
}

void BM_ReadBaseline(benchmark::State& state) {
    const std::string& path = BenchFile();
    const size_t n = SystemFileReader().Stat(path).size;
    for (auto _ : state) {
        // Plain new leaves the bytes unset; std::make_unique would zero them and touch every page
        // before the read.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[n]);
        benchmark::DoNotOptimize(ReadAll(path, buffer.get(), n));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadHugePageBaseline(benchmark::State& state) {
    const std::string& path = BenchFile();
    const size_t n = SystemFileReader().Stat(path).size;
    constexpr size_t kHuge = size_t{2} << 20;
    // aligned_alloc wants a multiple of the alignment: 1 GiB stays 512 huge pages, one byte more
    // takes 513.
    const size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
    for (auto _ : state) {
        void* p = std::aligned_alloc(kHuge, rounded);
        // Comes before the read, whose first touch of the pages decides their size.
        madvise(p, rounded, MADV_HUGEPAGE);
        benchmark::DoNotOptimize(ReadAll(path, static_cast<uint8_t*>(p), n));
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReadHugePageBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDump(benchmark::State& state) {
    const std::string& path = BenchFile();
    int64_t bytes = 0;
    for (auto _ : state) {
        LoadedDump d = ReadDumpFile(SystemFileReader(), path);
        if (d.status != LoadStatus::Loaded) state.SkipWithError("load failed");
        // Counts what each load reports, where the baselines count the file's size.
        bytes += d.size;
        benchmark::DoNotOptimize(d.bytes.data());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LoadDump)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace memsift
