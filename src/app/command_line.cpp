/*
 * Sorts the program's arguments into flags and file names in one pass, and supplies the help and
 * version texts. Nothing here prints or exits: bad usage comes back as a line in problem, and the
 * caller decides what to do about it.
 */
#include "app/command_line.h"

namespace memsift {

namespace {

// The most files the command line takes: a dump and its palette.
constexpr size_t kMostFiles = 2;

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool options = true;
    for (const std::string& a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            line.help = true;
        } else if (options && a == "--version") {
            line.version = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            // The first unknown option is the one reported, and the loop goes on so that a later
            // --help is still seen. A lone "-" or an empty argument is too short to be an option
            // and is taken as a file name.
            if (line.problem.empty()) line.problem = "unknown option: " + a;
        } else {
            line.files.push_back(a);
        }
    }
    // An unknown option found earlier keeps its message. With three files a, b and c the message
    // names c, the first one too many.
    if (line.problem.empty() && line.files.size() > kMostFiles) {
        line.problem = "more than a dump and a palette: " + line.files[kMostFiles];
    }
    return line;
}

std::string UsageText() {
    return "usage: memsift [DUMP [PALETTE]]\n"
           "       memsift PALETTE\n"
           "       memsift --help | --version\n"
           "\n"
           "Opens the Memsift window, which finds 8-bit indexed pictures in raw binary dumps.\n"
           "DUMP opens at start-up as \"Open binary...\" would open it; PALETTE, a palette file\n"
           "(raw .pal, JASC-PAL, RIFF PAL, GIMP .gpl or Adobe .act), then loads over the palette.\n"
           "A file named alone whose name ends in .pal, .gpl or .act loads as the palette, as\n"
           "dropping it on the window does. \"--\" ends the options: memsift -- --help opens a\n"
           "file named --help. Qt's own options (-platform NAME, -style NAME, ...) are taken too.\n"
           "\n"
           "options:\n"
           "  -h, --help   print this text and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Exit status: 0, or 2 for bad usage. memsift-cli(1) writes the same exports from "
           "scripts.\n";
}

std::string VersionText() { return "memsift " MEMSIFT_VERSION "\n"; }

}  // namespace memsift
