#pragma once

#include <string>
#include <vector>

namespace memsift {

// What memsift's command line asks for, read from the arguments Qt left (its own options, such
// as -platform NAME, are taken out before).
struct CommandLine {
    bool help = false;     // --help or -h: print the usage and end
    bool version = false;  // --version: print the version and end
    // Files to open: none, one (a dump, or a palette file named by its extension), or a dump and
    // the palette file to show it with.
    std::vector<std::string> files;
    std::string problem;  // bad usage, in one line; empty when there is none
};

// Reads the arguments (without the program name). "--" ends the options: every argument after it
// is a file, so "memsift -- --help" opens a file named --help. --help and --version count wherever
// they stand before "--", whatever else is wrong.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints.
[[nodiscard]] std::string UsageText();

// The line --version prints: "memsift" and the version, with a newline.
[[nodiscard]] std::string VersionText();

}  // namespace memsift
