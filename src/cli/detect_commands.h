#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace memsift {

// Says whether a command name is one of the detection commands: width, palettes, scan, rip.
[[nodiscard]] bool IsDetectCommand(std::string_view name);

// Runs a detection command (args[0] is its name) and returns the exit status as RunCli does: 0
// done, 1 a file could not be read or written, 2 bad usage. Results go to out (a table, or one JSON
// object with --json); messages to err, and a progress bar too when err is the terminal's stderr.
// `outIsFile`, when given, says whether out is written straight into the file at a path: a dump
// that is that file is refused before anything is written.
int RunDetectCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     bool errIsTerminal = false,
                     const std::function<bool(const std::string&)>& outIsFile = nullptr);

// Returns the usage lines of the detection commands, for memsift-cli --help.
[[nodiscard]] std::string DetectUsage();

}  // namespace memsift
