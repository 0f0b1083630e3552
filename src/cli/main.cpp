// memsift-cli: headless extraction for scripts; see RunCli.

#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

// The scans hand each range of a dump to a fresh reader and scanner, which allocate and free
// buffers of a few MiB; by default the allocator gives such blocks back to the system at once and
// every range then pays page faults and zeroing for new ones (about a third of a palette scan's
// time). These sizes keep them in the heap for reuse; memory still does not grow with the file.
constexpr int kKeepBlocksBelow = 64 << 20;
constexpr int kTrimAbove = 256 << 20;

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, kKeepBlocksBelow);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return memsift::RunCli(args, std::cout, std::cerr);
}
