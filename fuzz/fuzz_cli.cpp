// memsift-cli's argument handling on any argument list: parsing never crashes and only passes
// settings it checked; a full run on a small dump ends with status 0, 1 or 2. Paths stay inside a
// private folder: DUMP, -o and --palette are always ours.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fuzz_common.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/memsift-fuzz-cli-XXXXXX";
        const std::string f = mkdtemp(pattern);
        std::ofstream(f + "/dump.bin", std::ios::binary) << std::string(70000, '\x2a');
        std::ofstream(f + "/p.pal", std::ios::binary) << std::string(10, '\x3f');
        // Gone when the run ends normally; a crash leaves it for looking at. The command is kept
        // in plain characters: the string `folder` is destroyed before atexit handlers run.
        static char removeCommand[64];
        std::snprintf(removeCommand, sizeof removeCommand, "rm -rf '%s'", f.c_str());
        std::atexit([] { [[maybe_unused]] const int ignored = std::system(removeCommand); });
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Arguments are separated by NUL bytes.
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    const auto parsed = memsift::ParseCliArgs(args);
    if (const auto* s = std::get_if<memsift::CliSettings>(&parsed)) {
        FUZZ_CHECK(s->width >= 1 && s->width <= 640);
        FUZZ_CHECK(s->zoom == 1 || s->zoom == 2 || s->zoom == 4);
        FUZZ_CHECK(s->row >= 0);
        FUZZ_CHECK(!s->dump.empty() && !s->out.empty());
        FUZZ_CHECK(!(s->paletteFile && s->paletteAt));
        const std::string f = s->format;
        FUZZ_CHECK(f == "pcx" || f == "bmp" || f == "png" || f == "png8" || f == "jpg" || f == "bin" ||
                   f == "pal" || f == "jasc" || f == "riff" || f == "gpl" || f == "act");
    } else {
        const std::string& problem = std::get<std::string>(parsed);
        FUZZ_CHECK(!problem.empty() && problem.find('\n') == std::string::npos);
    }

    // The same options on our own files, run for real. Free names (DUMP) and the values of -o and
    // --palette are replaced; --whole at zoom 4 stays (2560 x 1600 is the largest picture).
    std::vector<std::string> safe = {"export", Folder() + "/dump.bin", "-o", Folder() + "/out"};
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--palette") {
            ++i;
            if (a == "--palette") {
                safe.push_back(a);
                safe.push_back(Folder() + "/p.pal");
            }
            continue;
        }
        if (a.empty() || a[0] != '-') continue;
        safe.push_back(a);
        if (i + 1 < args.size() && a != "--whole" && a != "--verbose") safe.push_back(args[++i]);
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = memsift::RunCli(safe, out, err);
    FUZZ_CHECK(status == 0 || status == 1 || status == 2);
    FUZZ_CHECK(status == 0 || !err.str().empty());
    return 0;
}
