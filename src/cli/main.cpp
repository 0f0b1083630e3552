// memsift-cli: headless extraction for scripts; see RunCli.
//
// Standard output and error are written through CliOutput, not std::cout and std::cerr: nothing
// here may include <iostream>, whose start-up object sets up the stream library in every run.

#include <unistd.h>

#include <malloc.h>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_output.h"
#include "platform/file_writer.h"

// The scans hand each range of a dump to a fresh reader and scanner, which allocate and free
// buffers of a few MiB; by default the allocator gives such blocks back to the system at once and
// every range then pays page faults and zeroing for new ones (about a third of a palette scan's
// time). These sizes keep them in the heap for reuse; memory still does not grow with the file.
constexpr int kKeepBlocksBelow = 64 << 20;
constexpr int kTrimAbove = 256 << 20;

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, kKeepBlocksBelow);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
    memsift::RemoveTemporaryFilesOnSignals();
    const std::vector<std::string> args(argv + 1, argv + argc);
    memsift::CliOutput out(STDOUT_FILENO, true);
    memsift::CliOutput err(STDERR_FILENO, false);
    const int status = memsift::RunCli(args, out, err);
    if (!out.Flush() && status == 0) {
        err << "memsift-cli: Error writing file:standard output\n";
        return 1;
    }
    return status;
}
