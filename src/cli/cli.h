#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace memsift {

// Runs memsift-cli with its arguments (without the program name), writing its help and version to
// out and every message to err. Returns the exit status: 0 done, 1 a file could not be read or
// written, 2 bad usage.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace memsift
