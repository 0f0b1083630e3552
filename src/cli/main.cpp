// memsift-cli: headless extraction for scripts; see RunCli.
//
// Standard output and error are written through CliOutput, not std::cout and std::cerr: nothing
// here may include <iostream>, whose start-up object sets up the stream library in every run.

#include <unistd.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_output.h"

int main(int argc, char** argv) {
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
