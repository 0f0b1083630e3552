// memsift-cli: the window's exports without a window. Every byte comes from the same core code the
// window uses (renderer, encoders, file commit); only the settings come from the command line.

#include "cli/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/number.h"
#include "base/path.h"
#include "cli/cli_common.h"
#include "cli/detect_commands.h"
#include "export/pcx_writer.h"
#include "export/picture_export.h"
#include "finder/finder_grid.h"
#include "palette/palette.h"
#include "palette/palette_file.h"
#include "palette/palette_formats.h"
#include "platform/file_writer.h"
#include "view/dump.h"
#include "view/renderer.h"

namespace memsift {

namespace {

constexpr const char* kVersion = "memsift-cli " MEMSIFT_VERSION;

// What an option takes: a flag, a checked number, or a name.
enum class ValueKind { Flag, Number, Text };

struct OptionSpec {
    const char* name;
    ValueKind kind;
    const char* valueName;
    const char* help;
    int64_t minimum = 0;  // for numbers with a range
    int64_t maximum = 0;
    bool ranged = false;
    bool powerOfTwo = false;  // within the range, only powers of two (the zooms 1, 2, 4)
};

// The one table behind parsing, range checks, messages and the usage text.
const OptionSpec kOptions[] = {
    {"-o", ValueKind::Text, "OUT", "the file to write (required); - writes to standard output"},
    {"--width", ValueKind::Number, "N", "row width in bytes, 1..640 (default 320)", 1, 640, true},
    {"--offset", ValueKind::Number, "N", "start offset (default 0)"},
    {"--row", ValueKind::Number, "N", "row scroll position: adds N times the width (default 0)", 0,
     INT32_MAX, true},
    {"--zoom", ValueKind::Number, "1|2|4", "magnification (default 1)", 1, 4, true, true},
    {"--whole", ValueKind::Flag, "", "the whole 640 x 400 view at zoom times its size, not 320 x 200"},
    {"--palette", ValueKind::Text, "FILE",
     "palette file: raw .pal, JASC-PAL, RIFF PAL, GIMP .gpl or Adobe .act (default: the VGA "
     "palette)"},
    {"--palette-at", ValueKind::Number, "N", "take 768 palette bytes from the dump at N"},
    {"--depth", ValueKind::Text, "6|8",
     "palette depth: raw bytes are taken at it, other palettes converted to it (default: 6, or 8 "
     "for an 8-bit palette file)"},
    {"--format", ValueKind::Text, "FMT",
     "pcx, bmp, png, png8 (indexed), jpg, bin; palettes: pal (raw), jasc, riff, gpl, act "
     "(default: OUT's extension)"},
    {"--verbose", ValueKind::Flag, "", "say what was written"},
};

std::string Usage() {
    std::ostringstream u;
    u << "usage: memsift-cli export DUMP -o OUT [options]\n"
         "       memsift-cli --help | --version\n\n"
         "Writes what the Memsift window would export for the same settings, byte for byte.\n"
         "Numbers read as the window's fields read them: decimal, $hex, %binary, with a sign.\n"
         "A word after -- is DUMP, even one that starts with a dash; put -- last.\n\n"
         "options:\n";
    for (const OptionSpec& o : kOptions) {
        std::string left = std::string(o.name) + (o.valueName[0] != '\0' ? " " : "") + o.valueName;
        left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
        u << "  " << left << o.help << "\n";
    }
    u << DetectUsage();
    return u.str();
}

}  // namespace

std::string Shown(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& o : kOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// The palette output formats by name; "pal" is the raw one. OUT's extension names pal, gpl and act.
struct PaletteFormatName {
    const char* name;
    PaletteFormat format;
};
constexpr PaletteFormatName kPaletteFormats[] = {
    {"pal", PaletteFormat::Raw},  {"jasc", PaletteFormat::Jasc}, {"riff", PaletteFormat::Riff},
    {"gpl", PaletteFormat::Gimp}, {"act", PaletteFormat::Act},
};

std::optional<PaletteFormat> PaletteFormatNamed(const std::string& name) {
    for (const PaletteFormatName& f : kPaletteFormats) {
        if (name == f.name) return f.format;
    }
    return std::nullopt;
}

// Returns the format a name stands for ("png", "JPEG", "bin", "gpl", ...): pcx, bmp, png, png8,
// jpg, bin or a palette format's name; nothing for any other name.
std::optional<std::string> FormatNamed(const std::string& name) {
    const std::string lower = ToLowerAscii(name);
    if (lower == "bin" || lower == "png8" || PaletteFormatNamed(lower)) return lower;
    if (const auto picture = PictureFormatFromExtension(lower)) return PictureExtension(*picture);
    return std::nullopt;
}

// Returns the format a file's extension names, as FormatNamed does; png8, jasc and riff name
// formats but no extension (their files end in .png and .pal).
std::optional<std::string> FormatOfExtension(const std::string& ext) {
    const std::optional<std::string> f = FormatNamed(ext);
    if (f && (*f == "png8" || *f == "jasc" || *f == "riff")) return std::nullopt;
    return f;
}

// Returns the extension a format's files get: png8 makes .png, jasc and riff make .pal.
std::string FormatExtension(const std::string& format) {
    if (format == "png8") return "png";
    if (const auto palette = PaletteFormatNamed(format)) return PaletteExtension(*palette);
    return format;
}

// Thrown by the parser only: a usage problem, said in one line.
struct UsageError {
    std::string message;
};

void Apply(CliSettings& s, const OptionSpec& o, const std::string& value) {
    const std::string name = o.name;
    if (o.kind == ValueKind::Number) {
        if (std::string problem = NumberProblem(name, value); !problem.empty()) throw UsageError{std::move(problem)};
        const int64_t n = ParseNumber(value);
        // Widths, rows and zooms are 32-bit in the window: their low 32 bits count.
        const int64_t checked = o.ranged ? Low32(n) : n;
        const bool inRange = checked >= o.minimum && checked <= o.maximum &&
                             (!o.powerOfTwo || (checked & (checked - 1)) == 0);
        if (o.ranged && !inRange) {
            throw UsageError{name + " " + Shown(value) + ": must be " +
                             (o.powerOfTwo ? std::string(o.valueName)
                                           : Decimal(o.minimum) + ".." + Decimal(o.maximum))};
        }
        if (name == "--width") s.width = static_cast<int32_t>(checked);
        if (name == "--offset") s.offset = n;
        if (name == "--row") s.row = static_cast<int32_t>(checked);
        if (name == "--zoom") s.zoom = static_cast<int32_t>(checked);
        if (name == "--palette-at") s.paletteAt = n;
        return;
    }
    if (name == "-o") s.out = value;
    if (name == "--palette") {
        if (value.empty()) throw UsageError{"an empty --palette name"};
        s.paletteFile = value;
    }
    if (name == "--format") {
        const std::optional<std::string> f = FormatNamed(value);
        if (!f) {
            throw UsageError{"--format " + Shown(value) + ": must be pcx, bmp, png, png8, jpg, " +
                             "bin, pal, jasc, riff, gpl or act"};
        }
        s.format = *f;
    }
    if (name == "--depth") {
        if (value != "6" && value != "8") {
            throw UsageError{"--depth " + Shown(value) + ": must be 6|8"};
        }
        s.depth = value == "8" ? PaletteDepth::Eight : PaletteDepth::Six;
    }
}

CliSettings Parse(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"no command: use 'memsift-cli export DUMP -o OUT'"};
    if (args[0] != "export") throw UsageError{"unknown command: " + Shown(args[0])};
    CliSettings s;
    bool seenDump = false;
    // After "--" every word is the DUMP's name, even one that starts with "-".
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* o = optionsEnded ? nullptr : FindOption(a);
        if (o == nullptr) {
            if (!optionsEnded && a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + Shown(a)};
            if (seenDump) throw UsageError{"more than one DUMP: " + Shown(a)};
            if (a.empty()) throw UsageError{"an empty DUMP name"};
            s.dump = a;
            seenDump = true;
            continue;
        }
        if (o->kind == ValueKind::Flag) {
            if (a == "--whole") s.whole = true;
            if (a == "--verbose") s.verbose = true;
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        Apply(s, *o, args[++i]);
    }
    if (!seenDump) throw UsageError{"no DUMP given"};
    if (s.out.empty()) throw UsageError{"no output given: -o OUT"};
    if (s.paletteFile && s.paletteAt) throw UsageError{"--palette and --palette-at exclude each other"};
    if (s.format.empty()) {
        const std::optional<std::string> f = FormatOfExtension(Extension(s.out));
        if (!f) throw UsageError{"cannot tell the format of " + Shown(s.out) + ": name it with --format"};
        s.format = *f;
    }
    return s;
}

}  // namespace

std::string NumberProblem(std::string_view option, std::string_view value) {
    const std::string named = std::string(option) + " " + (value.empty() ? std::string("\"\"") : Shown(value));
    if (!IsWholeNumber(value)) return named + ": not a number (decimal digits, or $ and hex digits, or % and binary digits)";
    if (!FitsIn64Bits(value)) return named + ": too large (more than 64 bits)";
    return {};
}

const char* LoadProblem(LoadStatus status) {
    switch (status) {
        case LoadStatus::Missing:
            return "no such file";
        case LoadStatus::Folder:
            return "is a folder";
        case LoadStatus::Unreadable:
            return "cannot be read";
        case LoadStatus::Denied:
            return "permission denied";
        case LoadStatus::TooLarge:
            return "is 2 GiB or larger";
        case LoadStatus::Loaded:
            break;
    }
    return "";
}

const char* PaletteFileProblem(const std::string& path, PaletteFileStatus status) {
    if (status == PaletteFileStatus::Unreadable) {
        switch (SystemFileReader().Stat(path).kind) {
            case FileKind::Missing:
                return LoadProblem(LoadStatus::Missing);
            case FileKind::Folder:
                return LoadProblem(LoadStatus::Folder);
            case FileKind::Denied:
                return LoadProblem(LoadStatus::Denied);
            case FileKind::Regular:
            case FileKind::Other:
                break;
        }
    }
    return PaletteFileStatusText(status);
}

namespace {

// Where an export goes: standard output, standard error, or a file.
struct Output {
    bool toStdout = false;
    bool toStderr = false;
    std::string name;  // the file, when neither
};

// Returns where "-o OUT" writes a file of the format, or the problem in a message. OUT is the file
// written, as a command line user means it: "-" is standard output, an existing name (a file, a
// device, a FIFO, a link) is written as it is, and so is a new name with a known extension; only a
// new name without one gets the format's extension appended, as the window's save dialog does. A
// folder is no file to write.
std::variant<Output, std::string> OutputFor(const std::string& out, const std::string& format) {
    if (out == "-") return Output{true, false, {}};
    struct stat st {};
    if (stat(out.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Shown(out) + ": is a folder";
        return Output{false, false, out};
    }
    // A link that leads nowhere (dangling, or a loop) is an existing name all the same: CommitFile
    // creates its target or refuses it; a file beside it with another name is never written.
    if (lstat(out.c_str(), &st) == 0) return Output{false, false, out};
    if (out.back() == '/') return Shown(out) + ": names a folder, not a file";
    if (FormatOfExtension(Extension(out))) return Output{false, false, out};
    return Output{false, false, out + "." + FormatExtension(format)};
}

}  // namespace

std::variant<CliSettings, std::string> ParseCliArgs(const std::vector<std::string>& args) {
    try {
        return Parse(args);
    } catch (const UsageError& e) {
        return e.message;
    }
}

int RunCli(const std::vector<std::string>& args, CliOutput& out, CliOutput& err) {
    // `memsift-cli --help`, and `memsift-cli COMMAND --help` as people type it.
    const bool helpAsked = (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) ||
                           (args.size() == 2 && (args[0] == "export" || IsDetectCommand(args[0])) &&
                            (args[1] == "--help" || args[1] == "-h"));
    if (helpAsked) {
        out << Usage();
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << kVersion << "\n";
        return 0;
    }
    if (!args.empty() && IsDetectCommand(args[0])) {
        return RunDetectCommand(args, out.stream(), err.stream(), err.IsTerminal(),
                                [&out](const std::string& path) { return out.Reaches(path); });
    }
    std::variant<CliSettings, std::string> parsed = ParseCliArgs(args);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        err << "memsift-cli: " << *problem << " (see memsift-cli --help)\n";
        return 2;
    }
    const CliSettings& s = std::get<CliSettings>(parsed);
    const std::variant<Output, std::string> where = OutputFor(s.out, s.format);
    if (const auto* problem = std::get_if<std::string>(&where)) {
        err << "memsift-cli: " << *problem << "\n";
        return 1;
    }
    Output output = std::get<Output>(where);
    // The dump is the user's data: an export never replaces it, whatever name leads to it, nor
    // writes over it through standard output opened on it (`-o - 1<> DUMP`).
    if (!output.toStdout && NamesSameFile(output.name, s.dump)) {
        err << "memsift-cli: " << Shown(output.name) << ": is the dump itself; nothing written\n";
        return 1;
    }
    if (output.toStdout && out.Reaches(s.dump)) {
        err << "memsift-cli: " << Shown(s.dump) << ": standard output is the dump itself; nothing written\n";
        return 1;
    }
    // A name that leads where standard output or error already goes (/dev/stdout, or the file the
    // shell sent it to) is written through that open descriptor at its place, as "-o -" is:
    // replacing the file behind it would lose what was written there before, and what follows.
    if (!output.toStdout && out.Reaches(output.name)) output.toStdout = true;
    if (!output.toStdout && err.Reaches(output.name)) output.toStderr = true;

    // Only the bytes an export can look at are read: one view and the palette's 768 bytes. A dump
    // of any size then costs what a small one does.
    const int32_t base = ViewBase(s.offset, s.row, s.width);
    const int32_t paletteAt = s.paletteAt ? Low32(*s.paletteAt) : 0;
    const LoadedDump loaded = ReadDumpParts(
        SystemFileReader(), s.dump,
        {PositionRun{base, int64_t{StripCount(s.width)} * kViewRows * s.width},
         PositionRun{paletteAt, s.paletteAt ? kPaletteBytes : 0}});
    if (loaded.status != LoadStatus::Loaded) {
        err << "memsift-cli: " << Shown(s.dump) << ": " << LoadProblem(loaded.status) << "\n";
        return 1;
    }
    const DumpBytes dump{loaded.bytes.data(), loaded.size};

    // The default palette is 6-bit; a raw file and the dump's bytes are taken at --depth; a file in
    // an 8-bit format brings depth 8; --depth then converts whatever differs.
    PaletteBytes palette = DefaultVgaPalette();
    PaletteDepth depth = PaletteDepth::Six;
    if (s.paletteFile) {
        const PaletteFileRead read = ReadPaletteFile(SystemFileReader(), *s.paletteFile);
        if (read.status != PaletteFileStatus::Ok) {
            err << "memsift-cli: " << Shown(*s.paletteFile) << ": "
                << PaletteFileProblem(*s.paletteFile, read.status) << "\n";
            return 1;
        }
        ApplyDecodedPalette(read.palette, s.depth, palette, depth);
    }
    if (s.paletteAt) {
        CatchPaletteAt(dump, paletteAt, palette);
        depth = s.depth.value_or(PaletteDepth::Six);
    }
    if (s.depth && *s.depth != depth) {
        palette = ConvertPaletteDepth(palette, depth, *s.depth);
        depth = *s.depth;
    }
    ColourTable colours{};
    RebuildColourTable(palette, depth, colours);

    const ViewLayout layout{s.width, s.zoom, base};
    std::optional<std::vector<uint8_t>> bytes;
    if (const auto paletteFormat = PaletteFormatNamed(s.format)) {
        // A raw file holds the bytes as they are, at the palette's depth.
        bytes = EncodePaletteFile(palette, depth, *paletteFormat, depth);
    } else if (s.format == "pcx") {
        bytes = EncodePcx(dump, layout.base, layout.width, palette, depth);
    } else if (s.format == "png8") {
        bytes = EncodeIndexedExport(dump, layout, s.whole, colours);
    } else {
        const bool raw = s.format == "bin";
        // The raw block is the render's capture alone: an empty target fills it and draws nothing.
        const ImageSize size = raw ? ImageSize{0, 0} : ExportImageSize(s.whole, s.zoom);
        Raster image(size.width, size.height, kBlack);
        Capture capture{};
        RenderDump(dump, layout, colours, image, capture);
        if (raw) {
            bytes.emplace(capture.begin(), capture.end());
        } else {
            bytes = EncodePicture(*PictureFormatFromExtension(s.format), image);
        }
    }
    const std::string shownName = output.toStdout   ? "standard output"
                                  : output.toStderr ? "standard error"
                                                    : Shown(output.name);
    WriteStatus status = WriteStatus::CannotCreate;
    if (bytes) {
        if (output.toStdout || output.toStderr) {
            status = (output.toStdout ? out : err).Write(*bytes) ? WriteStatus::Ok : WriteStatus::CannotWrite;
        } else {
            status = CommitFile(output.name, *bytes);
        }
    }
    if (status != WriteStatus::Ok) {
        err << "memsift-cli: " << WriteStatusText(status) << shownName << "\n";
        return 1;
    }
    if (s.verbose) err << "memsift-cli: wrote " << shownName << " (" << bytes->size() << " bytes)\n";
    return 0;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CliOutput o(out);
    CliOutput e(err);
    return RunCli(args, o, e);
}

}  // namespace memsift
