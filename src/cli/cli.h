#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_output.h"
#include "palette/palette.h"

namespace memsift {

// What an export command asks for, checked: width 1..640, zoom 1, 2 or 4, row >= 0, a format
// among pcx, bmp, png, png8, jpg, bin, pal, jasc, riff, gpl and act, a DUMP and an OUT.
struct CliSettings {
    std::string dump;
    std::string out;
    int32_t width = 320;
    int64_t offset = 0;
    int32_t row = 0;
    int32_t zoom = 1;
    bool whole = false;
    std::optional<std::string> paletteFile;
    std::optional<int64_t> paletteAt;
    std::optional<PaletteDepth> depth;  // --depth: the palette's depth, converted to when needed
    std::string format;
    bool verbose = false;
};

// Reads "export DUMP -o OUT [options]" (without the program name). Returns the settings, or the
// problem in one line.
[[nodiscard]] std::variant<CliSettings, std::string> ParseCliArgs(const std::vector<std::string>& args);

// Runs memsift-cli with its arguments (without the program name), writing its help, its version and
// exports to standard output ("-o -") to out, and every message to err. Returns the exit status:
// 0 done, 1 a file could not be read or written, 2 bad usage.
int RunCli(const std::vector<std::string>& args, CliOutput& out, CliOutput& err);

// The same, writing to two streams.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace memsift
