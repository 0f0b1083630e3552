#include "palette/palette_actions.h"

#include <array>

#include "app/app_state.h"
#include "base/path.h"
#include "finder/finder_actions.h"
#include "palette/palette_file.h"
#include "palette/palette_formats.h"
#include "platform/ui.h"
#include "platform/ui_files.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

// The formats of "Open palette file..." and "Save palette as...", in the order of their filters.
struct PaletteFilter {
    const char* description;
    const char* pattern;
    PaletteFormat format;
    std::optional<PaletteDepth> rawDepth;  // for raw files: the depth their bytes are in
};

constexpr std::array<PaletteFilter, 6> kFormatFilters = {{
    {"Raw 6-bit VGA palette (*.pal)", "*.pal", PaletteFormat::Raw, PaletteDepth::Six},
    {"Raw 8-bit palette (*.pal)", "*.pal", PaletteFormat::Raw, PaletteDepth::Eight},
    {"JASC-PAL (*.pal)", "*.pal", PaletteFormat::Jasc, std::nullopt},
    {"RIFF PAL (*.pal)", "*.pal", PaletteFormat::Riff, std::nullopt},
    {"GIMP palette (*.gpl)", "*.gpl", PaletteFormat::Gimp, std::nullopt},
    {"Adobe colour table (*.act)", "*.act", PaletteFormat::Act, std::nullopt},
}};

// "All palette files" first, then every format: the open dialog's filters.
constexpr const char* kAllPalettes = "All palette files (*.pal *.gpl *.act)|*.pal *.gpl *.act";

std::string FormatFilters() {
    std::string filter;
    for (const PaletteFilter& f : kFormatFilters) {
        if (!filter.empty()) filter += "|";
        filter += std::string(f.description) + "|" + f.pattern;
    }
    return filter;
}

// Shows the palette after its bytes or depth changed: the colour table, an open finder when the
// depth changed (its swatches follow the depth), and the picture.
void ShowPalette(AppState& s, Ui& ui, PaletteDepth before) {
    RebuildColourTable(s.palette, s.depth, s.colours);
    if (s.depth != before && IsFinderOpen(ui)) DrawFinder(s, ui);
    RedrawMainView(s, ui);
}

void LoadPaletteFileAs(AppState& s, Ui& ui, const std::string& path,
                       std::optional<PaletteDepth> rawDepth) {
    const PaletteFileRead read = ReadPaletteFile(*s.files, path);
    if (read.status != PaletteFileStatus::Ok) {
        ui.ErrorBox("Error reading file");
        return;
    }
    const PaletteDepth before = s.depth;
    ApplyDecodedPalette(read.palette, rawDepth, s.palette, s.depth);
    ShowPalette(s, ui, before);
}

}  // namespace

void ResetPalette(AppState& s) {
    // The default is a 6-bit palette: shown at depth 8 it would be four times too dark.
    s.palette = DefaultVgaPalette();
    s.depth = PaletteDepth::Six;
    RebuildColourTable(s.palette, s.depth, s.colours);
}

void LoadPaletteFile(AppState& s, Ui& ui, const std::string& path) {
    LoadPaletteFileAs(s, ui, path, std::nullopt);
}

void OpenPaletteDialog(AppState& s, Ui& ui) {
    const auto answer =
        AskForFile(ui, false, "Please choose file to load", "Palette Data (*.pal)|*.pal");
    if (answer) LoadPaletteFile(s, ui, answer->path);
}

void SavePaletteDialog(AppState& s, Ui& ui) {
    // Note the filter's spelling differs from the open dialog's.
    const auto answer = AskForFile(ui, true, "Please choose file to save", "palette(*.pal)|*.pal");
    if (answer) WriteFileOrReport(ui, EnsureExtension(answer->path, "pal"), s.palette, s.dumpPath);
}

void OpenPaletteFileDialog(AppState& s, Ui& ui) {
    const std::string filter = std::string(kAllPalettes) + "|" + FormatFilters();
    const auto answer = AskForFile(ui, false, "Please choose file to load", filter.c_str());
    if (!answer) return;
    // Filter 0 is "All palette files"; the others follow in kFormatFilters' order.
    const int f = answer->filterIndex - 1;
    const std::optional<PaletteDepth> rawDepth =
        f >= 0 && f < static_cast<int>(kFormatFilters.size()) ? kFormatFilters[f].rawDepth
                                                              : std::nullopt;
    LoadPaletteFileAs(s, ui, answer->path, rawDepth);
}

void SavePaletteAsDialog(AppState& s, Ui& ui) {
    const std::string filter = FormatFilters();
    const auto answer = AskForFile(ui, true, "Please choose file to save", filter.c_str());
    if (!answer) return;
    const int f = answer->filterIndex;
    const PaletteFilter& chosen =
        kFormatFilters[f >= 0 && f < static_cast<int>(kFormatFilters.size()) ? f : 0];
    const std::vector<uint8_t> bytes = EncodePaletteFile(
        s.palette, s.depth, chosen.format, chosen.rawDepth.value_or(PaletteDepth::Six));
    WriteFileOrReport(ui, EnsureExtension(answer->path, PaletteExtension(chosen.format)), bytes,
                      s.dumpPath);
}

void SetPalette(AppState& s, Ui& ui, const PaletteBytes& palette, PaletteDepth depth) {
    const PaletteDepth before = s.depth;
    s.palette = palette;
    s.depth = depth;
    ShowPalette(s, ui, before);
}

void ToggleEightBitPalette(AppState& s, Ui& ui) {
    const PaletteDepth before = s.depth;
    s.depth = before == PaletteDepth::Six ? PaletteDepth::Eight : PaletteDepth::Six;
    ShowPalette(s, ui, before);
}

}  // namespace memsift
