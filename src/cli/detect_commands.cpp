// memsift-cli width, palettes, scan and rip: the detection core over a file of any size, read in
// chunks on two threads.

#include "cli/detect_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "base/json_writer.h"
#include "base/number.h"
#include "cli/cli_common.h"
#include "detect/byte_source.h"
#include "detect/palette_copies.h"
#include "detect/palette_scan.h"
#include "detect/picture_map.h"
#include "detect/two_threads.h"
#include "detect/width_guess.h"
#include "export/rip.h"
#include "palette/palette.h"
#include "palette/palette_file.h"
#include "platform/file_reader.h"

namespace memsift {

namespace {

// Each command is its own bit, so DetectOption::commands can hold a set of them: kWidth |
// kPalettes is 3, and Parse tests membership with &.
enum Command : unsigned { kWidth = 1, kPalettes = 2, kScan = 4, kRip = 8 };

// One row per command: Parse and IsDetectCommand match on name, and DetectUsage prints synopsis.
struct CommandSpec {
    const char* name;
    Command id;
    const char* synopsis;
};

// A row added here is accepted by IsDetectCommand and listed in the usage at once, but
// RunDetectCommand's switch needs a case for it too, or the command ends with status 0 having done
// nothing.
const CommandSpec kCommands[] = {
    {"width", kWidth, "width DUMP [--offset N] [--length N] [--top K] [--json]"},
    {"palettes", kPalettes, "palettes DUMP [--top K] [--json]"},
    {"scan", kScan, "scan DUMP [--json]"},
    {"rip", kRip, "rip DUMP -o FOLDER [--format png8|png|pcx|bmp] [--palette FILE | --palette-at N]"},
};

// Decides how Parse reads an option: a Flag stands alone, while Number and Text take the next
// word. Only a Number goes through the range check.
enum class Kind { Flag, Number, Text };

// One option as Parse and DetectUsage see it. minimum and maximum are inclusive and are read for
// Kind::Number only; an empty valueName marks an option without a value in the usage.
struct DetectOption {
    const char* name;
    Kind kind;
    const char* valueName;
    const char* help;
    unsigned commands;  // the commands that take it
    int64_t minimum = 0;
    int64_t maximum = 0;
};

// The help text of --length states this value as 65536, and the two have to change together.
constexpr size_t kDefaultLength = 64 * 1024;
// 16777216 bytes. RunWidth reads its region into memory in one piece, so this also bounds that
// allocation.
constexpr int64_t kMaxLength = int64_t{16} << 20;
// The help text of --top repeats this number. It also caps the palettes in scan's JSON, since scan
// does not take --top.
constexpr int kDefaultTop = 10;

// The one table behind the detection commands' parsing, range checks, messages and usage.
const DetectOption kDetectOptions[] = {
    {"--offset", Kind::Number, "N", "width: first byte of the region (default 0)", kWidth, 0, INT64_MAX},
    {"--length", Kind::Number, "N", "width: bytes to look at (default 65536)", kWidth, 1, kMaxLength},
    {"--top", Kind::Number, "K", "width, palettes: candidates to list (default 10)", kWidth | kPalettes, 1, 100000},
    {"--json", Kind::Flag, "", "width, palettes, scan: one JSON object on stdout", kWidth | kPalettes | kScan},
    {"-o", Kind::Text, "FOLDER", "rip: the folder to write into (made if missing)", kRip},
    {"--format", Kind::Text, "FMT", "rip: png8 (indexed PNG), png, pcx or bmp (default png8)", kRip},
    {"--palette", Kind::Text, "FILE", "rip: palette file for pictures the map gives none", kRip},
    {"--palette-at", Kind::Number, "N", "rip: take that palette from the dump at N", kRip, 0, INT64_MAX},
};

// Thrown by Parse and caught in RunDetectCommand, which adds the program's name and the hint at
// --help and returns 2.
struct UsageError {
    std::string message;
};

// The parsed command line. Parse refuses options the command does not take, so their fields keep
// the defaults given here.
struct DetectSettings {
    Command command = kWidth;
    std::string dump;
    uint64_t offset = 0;
    size_t length = kDefaultLength;
    size_t top = kDefaultTop;
    bool json = false;
    std::string folder;
    RipFormat format = RipFormat::Png8;
    std::optional<std::string> paletteFile;
    std::optional<uint64_t> paletteAt;
};

// Reads the words in one pass, then makes the checks that need the whole line. args[0] must exist
// and be a name IsDetectCommand accepts: an unknown one would leave the command at kWidth. When an
// option is repeated, the last value wins.
DetectSettings Parse(const std::vector<std::string>& args) {
    DetectSettings s;
    for (const CommandSpec& c : kCommands) {
        if (args[0] == c.name) s.command = c.id;
    }
    const std::string& cmd = args[0];
    bool seenDump = false;
    // After "--" every word is the DUMP's name, even one that starts with "-".
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        const DetectOption* o = nullptr;
        for (const DetectOption& d : kDetectOptions) {
            // Once "--" has been seen nothing matches here, so a later "--json" falls through to
            // the DUMP branch below.
            if (a == d.name && !optionsEnded) o = &d;
        }
        if (o == nullptr) {
            // A lone "-" is not taken for an option: its size is 1, so it becomes the DUMP's name.
            if (!optionsEnded && a.size() > 1 && a[0] == '-') throw UsageError{"unknown option: " + Shown(a)};
            if (seenDump) throw UsageError{"more than one DUMP: " + Shown(a)};
            if (a.empty()) throw UsageError{"an empty DUMP name"};
            s.dump = a;
            seenDump = true;
            continue;
        }
        // Tested before the value is read, so "scan DUMP --top x" complains about --top itself:
        // its set is 3, scan is 4, and 3 & 4 is 0.
        if ((o->commands & s.command) == 0) throw UsageError{cmd + " does not take " + a};
        if (o->kind == Kind::Flag) {
            // The name is not looked at because --json is the only Flag in the table. A second
            // flag would need a comparison here.
            s.json = true;
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        // The next word is the value whatever it looks like: "-o --json" names a folder called
        // "--json", and "--" in this place does not end the options.
        const std::string& value = args[++i];
        if (o->kind == Kind::Number) {
            // An empty answer means the text is a number, so ParseNumber sees only words that
            // passed this check.
            if (std::string problem = NumberProblem(a, value); !problem.empty()) throw UsageError{std::move(problem)};
            const int64_t n = ParseNumber(value);
            // Both ends are allowed. As no minimum in the table is negative, the casts to unsigned
            // types below keep the value.
            if (n < o->minimum || n > o->maximum) {
                throw UsageError{a + " " + Shown(value) + ": must be " + Decimal(o->minimum) + ".." +
                                 Decimal(o->maximum)};
            }
            // A std::string makes the comparisons below compare characters; two const char* would
            // compare addresses.
            const std::string name = o->name;
            if (name == "--offset") s.offset = uint64_t(n);
            if (name == "--length") s.length = size_t(n);
            if (name == "--top") s.top = size_t(n);
            if (name == "--palette-at") s.paletteAt = uint64_t(n);
            continue;
        }
        const std::string name = o->name;
        if (name == "-o") s.folder = value;
        if (name == "--palette") {
            if (value.empty()) throw UsageError{"an empty --palette name"};
            s.paletteFile = value;
        }
        if (name == "--format") {
            const std::optional<RipFormat> f = RipFormatNamed(value);
            if (!f) throw UsageError{"--format " + Shown(value) + ": must be png8, png, pcx or bmp"};
            s.format = *f;
        }
    }
    if (!seenDump) throw UsageError{"no DUMP given"};
    // An empty value, as in -o "", ends up here as well, because an empty folder is what marks the
    // option as not given.
    if (s.command == kRip && s.folder.empty()) throw UsageError{"no output folder given: -o FOLDER"};
    // RunRip relies on this: at most one of its two palette blocks then runs.
    if (s.paletteFile && s.paletteAt) throw UsageError{"--palette and --palette-at exclude each other"};
    return s;
}

// A one-line progress bar with the rate, redrawn at most ten times a second from any thread.
class ProgressBar {
public:
    // Keeps a reference to err, which must outlive the bar. The rate is measured from this moment.
    ProgressBar(std::ostream& err, bool enabled, uint64_t total)
        : err_(err), enabled_(enabled), total_(total), started_(std::chrono::steady_clock::now()) {}

    // Records that worker `slot` (0 or 1) has done `done` bytes of the range it is on.
    void Report(size_t slot, uint64_t done) {
        // Relaxed order is enough, since the count is used for display only and no other data
        // depends on it.
        done_[slot].store(done, std::memory_order_relaxed);
        if (!enabled_) return;
        // A worker that finds the other one drawing skips its turn instead of waiting; its count
        // is already stored and shows up in the next draw.
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        Draw(now);
    }
    // Records that a worker finished a range of `bytes` (its slot starts again from 0).
    void Finished(size_t slot, uint64_t bytes) {
        // The slot is cleared before the total grows. A draw between the two steps shows the range
        // missing for a moment; in the other order it could count the range twice.
        done_[slot].store(0, std::memory_order_relaxed);
        finished_ += bytes;
    }
    void Finish() {
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // Blanks the line and puts the cursor back at its start. 72 columns cover what Draw
        // writes: 39 characters up to the rate, then the rate and " MB/s".
        err_ << "\r" << std::string(72, ' ') << "\r" << std::flush;
    }

private:
    // The caller holds mutex_, which keeps two lines from mixing in err_.
    void Draw(std::chrono::steady_clock::time_point now) {
        const uint64_t done = finished_.load() + done_[0].load() + done_[1].load();
        const double seconds = std::chrono::duration<double>(now - started_).count();
        // An empty file counts as finished, which avoids dividing by zero.
        const double share = total_ == 0 ? 1.0 : double(done) / double(total_);
        constexpr int kBar = 30;
        // With 3 MB of 12 MB done the share is 0.25, giving 7 marks, 23 blanks and 25%. The clamp
        // keeps both counts from going negative, which as a size_t would ask for an enormous
        // string.
        const int filled = std::clamp(int(share * kBar), 0, kBar);
        char line[128];
        std::snprintf(line, sizeof line, "\r[%s%s] %3d%%  %.1f MB/s", std::string(size_t(filled), '#').c_str(),
                      std::string(size_t(kBar - filled), ' ').c_str(), int(share * 100),
                      seconds > 0 ? double(done) / seconds / 1e6 : 0.0);
        err_ << line << std::flush;
    }

    std::ostream& err_;
    bool enabled_;
    uint64_t total_;
    std::chrono::steady_clock::time_point started_;
    // Guarded by mutex_, as is writing to err_; the counters below are atomic because the workers
    // update them without the lock.
    std::chrono::steady_clock::time_point lastDraw_{};
    // Bytes done in the range each worker is on now, one slot per worker, so the bar serves two
    // workers at most.
    std::atomic<uint64_t> done_[2] = {0, 0};
    std::atomic<uint64_t> finished_{0};
    std::mutex mutex_;
};

// Splits [0, size) into ranges at multiples of the map's block (every scan cuts there the same
// way), several per core so that both cores stay busy when the work lies in one part of the file.
std::vector<ScanRange> SplitForCores(uint64_t size) {
    constexpr uint64_t kPiece = uint64_t{2} << 20;
    constexpr uint64_t kMinPiece = uint64_t{256} << 10;
    // One piece for each 2 MiB, from 1 to 512. A 7 MiB file gives 3, which the step below makes 4;
    // a 300 KiB file stays at 1, being under two minimum pieces. Past 1 GiB the pieces grow
    // instead: 4 GiB gives 512 of 8 MiB.
    uint64_t pieces = std::max<uint64_t>(1, std::min<uint64_t>(size / kPiece, 512));
    // An odd count leaves one core idle for the last piece: a file of three pieces takes the time
    // of two on one core.
    if (pieces % 2 == 1 && size >= 2 * kMinPiece) ++pieces;
    std::vector<ScanRange> ranges;
    uint64_t at = 0;
    for (uint64_t i = 1; i <= pieces; ++i) {
        // Inner cuts are rounded down to a block boundary, while the last piece ends at size
        // itself so that the tail is not lost.
        const uint64_t end = i == pieces ? size : size * i / pieces / kMapBlockBytes * kMapBlockBytes;
        // Rounding can put two cuts at the same place; the empty range is dropped. Each range
        // starts where the last one ended, so there are no gaps or overlaps.
        if (end > at) ranges.push_back({at, end});
        at = std::max(at, end);
    }
    // An empty file still gets one empty range, so the work runs once and its callers have a
    // result to look at.
    if (ranges.empty()) ranges.push_back({0, size});
    return ranges;
}

// Runs work(range, control) for every range on two threads, each taking the next range left, and
// returns the results in range order (so the same file gives the same results however the
// threads run).
template <typename Result, typename Work>
std::vector<Result> OnCores(const std::vector<ScanRange>& ranges, ProgressBar& bar, Work work) {
    // Sized before the threads start: each worker writes only the elements it claimed, so the
    // vector needs no lock. Result has to be default-constructible.
    std::vector<Result> results(ranges.size());
    std::atomic<size_t> next{0};
    auto run = [&](size_t t) {
        // next++ hands out each index once. With four ranges the workers begin on 0 and 1, and
        // whichever is done first takes 2. Each stops when its index is past the end.
        for (size_t i = next++; i < ranges.size(); i = next++) {
            ScanControl control;
            // t picks the worker's slot in the bar. The callback's second argument is not used,
            // because the bar measures against the whole file.
            control.progress = [&bar, t](uint64_t done, uint64_t) { bar.Report(t, done); };
            results[i] = work(ranges[i], control);
            bar.Finished(t, ranges[i].end - ranges[i].begin);
        }
    };
    OnTwoThreads(ranges.size() > 1, run);
    // Clears the bar before the caller prints its results, which may go to the same terminal.
    bar.Finish();
    return results;
}

// Writes rows of cells with every column as wide as its widest cell; the last column is left
// as it is (the reasons).
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return;
    // The first row sets the number of columns, so no later row may have more cells than the
    // header.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& r : rows) {
        for (size_t c = 0; c + 1 < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());
    }
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            if (c + 1 < r.size()) {
                // Cells are padded on the left, which lines numbers up by their last digit: under
                // "width", 320 is written with two spaces before it.
                line += std::string(widths[c] - r[c].size(), ' ') + r[c] + "  ";
            } else {
                line += r[c];
            }
        }
        out << line << "\n";
    }
}

std::string PaletteText(const std::optional<uint64_t>& offset) {
    return offset ? std::to_string(*offset) : "-";
}

// Returns 0, or -1 when the read failed, which RunDetectCommand turns into the message and status
// 1. An offset at or past the end is no error: the guess is then made over an empty region.
int RunWidth(const DetectSettings& s, const FileSource& source, std::ostream& out) {
    std::vector<uint8_t> region;
    if (s.offset < source.Size()) {
        // Cut to what the file holds: offset 90000 in a 100000-byte file gives 10000 bytes, not
        // the default 65536. The test above keeps the subtraction from wrapping.
        region.resize(size_t(std::min<uint64_t>(s.length, source.Size() - s.offset)));
        const int64_t got = source.Read(s.offset, region);
        if (got < 0) return -1;
        // A short read leaves zeros at the end of the buffer; they are cut off so that they are
        // not analysed as data.
        region.resize(size_t(got));
    }
    WidthAnalyzer analyzer;
    const WidthGuess g = analyzer.Guess(region, s.offset);
    const size_t top = std::min(s.top, g.ranked.size());
    if (s.json) {
        JsonWriter j;
        // "start" is written whether or not a seam was found, and "seam" tells the reader which
        // case it is. The text output prints the start only when a seam moved it away from the
        // offset.
        j.BeginObject()
            .Key("offset").Uint(s.offset)
            .Key("analysed").Uint(g.analysedBytes)
            .Key("phase").Int(g.phase)
            .Key("start").Uint(g.proposedStart)
            .Key("seam").Bool(g.seamFound)
            .Key("reason").String(g.reason)
            .Key("candidates").BeginArray();
        for (size_t i = 0; i < top; ++i) {
            j.BeginObject()
                .Key("width").Int(g.ranked[i].width)
                .Key("score").Score(g.ranked[i].score)
                .Key("reason").String(WidthCandidateReason(g, i))
                .EndObject();
        }
        j.EndArray().EndObject();
        out << j.text() << "\n";
        return 0;
    }
    out << "region " << s.offset << " + " << region.size() << " bytes (" << g.analysedBytes
        << " analysed): " << g.reason << "\n";
    if (g.seamFound && g.proposedStart != s.offset) {
        out << "rows start at " << g.proposedStart << "\n";
    }
    std::vector<std::vector<std::string>> rows = {{"rank", "width", "score", "reason"}};
    for (size_t i = 0; i < top; ++i) {
        rows.push_back({std::to_string(i + 1), std::to_string(g.ranked[i].width),
                        Fixed(g.ranked[i].score, 3), WidthCandidateReason(g, i)});
    }
    PrintTable(out, rows);
    return 0;
}

// Writes one candidate as an object into an array the caller has opened. RunPalettes and RunScan
// share it, so a changed key changes the output of both commands.
void WritePaletteJson(JsonWriter& j, const PaletteCandidate& c) {
    // A layout holds 256 entries, so a table of 768 bytes gives entry_bytes 3 and one of 1024
    // bytes gives 4.
    j.BeginObject()
        .Key("offset").Uint(c.offset)
        .Key("depth").Int(c.depth)
        .Key("entry_bytes").Int(int(PaletteLayoutBytes(c.layout) / 256));
    // Red-first and blue-first 1024-byte tables cannot be told apart: the guess is given, but not
    // as the layout.
    if (c.orderKnown) {
        j.Key("layout").String(PaletteLayoutName(c.layout));
    } else {
        j.Key("likely_layout").String(PaletteLayoutName(c.layout));
    }
    j.Key("score").Score(c.score)
        .Key("copies").BeginArray();
    for (const uint64_t o : c.copies) j.Uint(o);
    j.EndArray().Key("fades").BeginArray();
    for (const uint64_t o : c.fades) j.Uint(o);
    j.EndArray().Key("table").BeginArray();
    for (const uint64_t o : c.table) j.Uint(o);
    j.EndArray().Key("reason").String(c.reason).EndObject();
}

int RunPalettes(const DetectSettings& s, const FileSource& source, std::ostream& out, ProgressBar& bar) {
    // What one range yields. The flag travels with the hits because each range is scanned on a
    // worker thread and is judged only after both are done.
    struct Found {
        std::vector<PaletteHit> hits;
        bool failed = false;
    };
    std::vector<Found> parts =
        OnCores<Found>(SplitForCores(source.Size()), bar, [&](ScanRange range, const ScanControl& control) {
            Found f;
            // Made anew for each range, so the two threads share no scanner.
            PaletteScanner scanner;
            f.hits = scanner.Scan(source, range, control, &f.failed);
            return f;
        });
    std::vector<PaletteHit> hits;
    for (Found& f : parts) {
        // One unreadable range fails the whole command instead of giving a list with a hole in it.
        // Otherwise the hits are joined in file order, as OnCores keeps the order of the ranges.
        if (f.failed) return -1;
        hits.insert(hits.end(), f.hits.begin(), f.hits.end());
    }
    bool failed = false;
    // Works on the joined hits of all ranges, and has to come before RankPalettes, which takes the
    // vector over by move.
    PlaceByCopies(source, hits, failed);
    if (failed) return -1;
    const std::vector<PaletteCandidate> candidates = RankPalettes(std::move(hits));
    const size_t top = std::min(s.top, candidates.size());
    // With --json an empty result is still an object with an empty array; the "no palette found"
    // line is for the table only.
    if (s.json) {
        JsonWriter j;
        j.BeginObject().Key("candidates").BeginArray();
        for (size_t i = 0; i < top; ++i) WritePaletteJson(j, candidates[i]);
        j.EndArray().EndObject();
        out << j.text() << "\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {{"rank", "offset", "depth", "layout", "score", "reason"}};
    for (size_t i = 0; i < top; ++i) {
        const PaletteCandidate& c = candidates[i];
        rows.push_back({std::to_string(i + 1), std::to_string(c.offset), std::to_string(c.depth),
                        PaletteLayoutName(c.layout), Fixed(c.score, 3), c.reason});
    }
    if (candidates.empty()) out << "no palette found\n";
    else PrintTable(out, rows);
    return 0;
}

// Scans the whole source for the map on both cores.
std::optional<PictureMap> MapOnCores(const FileSource& source, ProgressBar& bar) {
    std::vector<MapPart> parts = OnCores<MapPart>(
        SplitForCores(source.Size()), bar,
        [&](ScanRange range, const ScanControl& control) { return ScanMapRange(source, range, control); });
    // Joins the ranges' parts into one map, on this thread. A failed map becomes nullopt, which
    // both callers pass on as -1.
    PictureMap map = FinishMap(source, std::move(parts));
    if (map.failed) return std::nullopt;
    return map;
}

int RunScan(const DetectSettings& s, const FileSource& source, std::ostream& out, ProgressBar& bar) {
    const std::optional<PictureMap> map = MapOnCores(source, bar);
    if (!map) return -1;
    if (s.json) {
        JsonWriter j;
        j.BeginObject().Key("pictures").BeginArray();
        for (const PictureRegion& p : map->pictures) {
            j.BeginObject()
                .Key("offset").Uint(p.offset)
                .Key("width").Int(p.width)
                .Key("height").Int(p.height)
                .Key("palette").OptionalUint(p.palette)
                .Key("score").Score(p.score)
                .Key("palette_fit").Score(p.paletteFit)
                .Key("reason").String(p.reason)
                .EndObject();
        }
        j.EndArray().Key("palettes").BeginArray();
        // At most ten palettes, and in the JSON only: the table below lists just the pictures,
        // each with its palette's offset or "-".
        for (size_t i = 0; i < std::min<size_t>(map->palettes.size(), kDefaultTop); ++i) {
            WritePaletteJson(j, map->palettes[i]);
        }
        j.EndArray().EndObject();
        out << j.text() << "\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {{"offset", "width", "height", "palette", "score", "reason"}};
    for (const PictureRegion& p : map->pictures) {
        rows.push_back({std::to_string(p.offset), std::to_string(p.width), std::to_string(p.height),
                        PaletteText(p.palette), Fixed(p.score, 3), p.reason});
    }
    if (map->pictures.empty()) out << "no picture found\n";
    else PrintTable(out, rows);
    return 0;
}

// Palette and folder are settled before the scan, so a wrong argument shows at once and not after
// a long read. Statuses 1 and 2 come with their message already written; -1 leaves the message to
// RunDetectCommand.
int RunRip(const DetectSettings& s, const FileSource& source, std::ostream& out, std::ostream& err,
           ProgressBar& bar) {
    // The fallback palette: the one given (a file of any palette format, or 768 bytes of the dump
    // taken as 6-bit, as export takes them), else the default.
    AppliedPalette fallback;
    fallback.rgb = DefaultVgaPalette();
    RipPaletteSource fallbackSource = RipPaletteSource::Default;
    if (s.paletteFile) {
        const PaletteFileRead read = ReadPaletteFile(SystemFileReader(), *s.paletteFile);
        if (read.status != PaletteFileStatus::Ok) {
            err << "memsift-cli: " << Shown(*s.paletteFile) << ": "
                << PaletteFileProblem(*s.paletteFile, read.status) << "\n";
            return 1;
        }
        ApplyDecodedPalette(read.palette, std::nullopt, fallback.rgb, fallback.depth);
        fallbackSource = RipPaletteSource::Given;
    }
    if (s.paletteAt) {
        // Past the dump's last byte there is no palette to take: every picture ripped with it
        // would be black.
        if (*s.paletteAt >= source.Size()) {
            err << "memsift-cli: --palette-at " << *s.paletteAt << ": past the end of " << Shown(s.dump) << " ("
                << source.Size() << " bytes)\n";
            return 2;
        }
        // Zeroed first because the read may stop at the end of the dump: with N 100 bytes before
        // it, 33 whole colours are read and the default palette does not show through in the rest.
        fallback.rgb.fill(0);
        const int64_t got = source.Read(*s.paletteAt, fallback.rgb);
        if (got < 0) return -1;
        fallback.depth = PaletteDepth::Six;
        fallbackSource = RipPaletteSource::Given;
    }
    struct stat st {};
    bool made = false;
    // A stat that fails for another reason than a missing folder also leads to mkdir, whose errno
    // then supplies the words of the message. stat follows links, so a link to a folder is
    // accepted.
    if (stat(s.folder.c_str(), &st) != 0) {
        if (mkdir(s.folder.c_str(), 0777) != 0) {
            // Only the last folder of the path is made: a mistyped path makes no chain of folders.
            const char* why = errno == ENOENT ? "the folder it goes in does not exist"
                              : errno == EACCES || errno == EPERM ? "permission denied"
                              : errno == EROFS ? "read-only file system"
                              : errno == ENOSPC ? "no space left"
                                                : "the system refused";
            err << "memsift-cli: cannot make the folder " << Shown(s.folder) << ": " << why << "\n";
            return 1;
        }
        // Remembered so that unmake never removes a folder that was there before the run.
        made = true;
    } else if (!S_ISDIR(st.st_mode)) {
        err << "memsift-cli: " << Shown(s.folder) << ": is not a folder\n";
        return 1;
    }
    // A folder made here that a failed rip left empty goes again (rmdir removes only an empty one).
    auto unmake = [&] {
        // The result is ignored on purpose: a folder that already holds files stays, and the
        // message is about the failure that led here.
        if (made) rmdir(s.folder.c_str());
    };
    const std::optional<PictureMap> map = MapOnCores(source, bar);
    if (!map) {
        unmake();
        return -1;
    }
    const RipResult r = RipPictures(source, *map, s.folder, s.format, fallback, fallbackSource, s.dump);
    if (r.readFailed || r.status != WriteStatus::Ok) unmake();
    // The order of these tests picks the message: a failed read is reported about the dump by the
    // caller, and the dump being its own target is named before the general write errors.
    if (r.readFailed) return -1;
    if (r.replacesKept) {
        err << "memsift-cli: " << Shown(r.failedPath) << ": is the dump itself; nothing written\n";
        return 1;
    }
    if (r.status != WriteStatus::Ok) {
        err << "memsift-cli: " << WriteStatusText(r.status) << Shown(r.failedPath) << "\n";
        return 1;
    }
    out << "wrote " << r.written.size() << " picture" << (r.written.size() == 1 ? "" : "s")
        << " and index.json to " << Shown(s.folder) << "\n";
    return 0;
}

}  // namespace

// Compares whole names, so "scans" is not a command. Parse counts on this having been asked first.
bool IsDetectCommand(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (name == c.name) return true;
    }
    return false;
}

// Built from the tables Parse uses, so an option added there shows up in the help without a change
// here.
std::string DetectUsage() {
    std::ostringstream u;
    u << "\nFinding pictures and palettes by themselves (files of any size, on every core):\n";
    for (const CommandSpec& c : kCommands) u << "       memsift-cli " << c.synopsis << "\n";
    u << "\noptions of these commands:\n";
    for (const DetectOption& o : kDetectOptions) {
        std::string left = std::string(o.name) + (o.valueName[0] != '\0' ? " " : "") + o.valueName;
        // Pads to 22 columns, or to two spaces past a longer text, so the resize never cuts:
        // "--palette-at N" has 14 characters and gets 8 blanks.
        left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
        u << "  " << left << o.help << "\n";
    }
    return u.str();
}

// Parses, checks the dump, then runs one command and turns its result into the exit status. Every
// refusal before the switch leaves out untouched.
int RunDetectCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     bool errIsTerminal, const std::function<bool(const std::string&)>& outIsFile) {
    DetectSettings s;
    try {
        s = Parse(args);
    } catch (const UsageError& e) {
        err << "memsift-cli: " << e.message << " (see memsift-cli --help)\n";
        return 2;
    }
    // The same checks and words as export: a folder, a FIFO or a device is refused before any
    // read (a FIFO would block), and an empty file is an empty dump.
    const FileReader& files = SystemFileReader();
    const FileStat st = files.Stat(s.dump);
    // Loaded stands for "nothing wrong so far"; only a regular file leaves it as it is.
    LoadStatus problem = LoadStatus::Loaded;
    switch (st.kind) {
        case FileKind::Missing:
            problem = LoadStatus::Missing;
            break;
        case FileKind::Denied:
            problem = LoadStatus::Denied;
            break;
        case FileKind::Folder:
            problem = LoadStatus::Folder;
            break;
        case FileKind::Other:
            problem = LoadStatus::Unreadable;
            break;
        case FileKind::Regular:
            break;
    }
    if (problem != LoadStatus::Loaded) {
        err << "memsift-cli: " << Shown(s.dump) << ": " << LoadProblem(problem) << "\n";
        return 1;
    }
    // Standard output opened on the dump itself (`1<> DUMP`) would write the results over it.
    if (outIsFile && outIsFile(s.dump)) {
        err << "memsift-cli: " << Shown(s.dump) << ": standard output is the dump itself; nothing written\n";
        return 1;
    }
    // The size found by Stat is the one every range is cut from. A file that gets shorter later is
    // told apart at the end through Shrank.
    const FileSource source(files, s.dump, st.size);
    // Only a person watching a terminal gets a progress bar (a script's captured stderr gets none).
    ProgressBar bar(err, errIsTerminal && s.command != kWidth, st.size);
    int status = 0;
    switch (s.command) {
        case kWidth:
            status = RunWidth(s, source, out);
            break;
        case kPalettes:
            status = RunPalettes(s, source, out, bar);
            break;
        case kScan:
            status = RunScan(s, source, out, bar);
            break;
        case kRip:
            status = RunRip(s, source, out, err, bar);
            break;
    }
    // Negative values are internal and never become the exit status: here they turn into a message
    // about the dump and status 1.
    if (status < 0) {
        err << "memsift-cli: " << Shown(s.dump) << ": "
            << (source.Shrank() ? "became shorter while it was read" : LoadProblem(LoadStatus::Unreadable)) << "\n";
        return 1;
    }
    return status;
}

}  // namespace memsift
