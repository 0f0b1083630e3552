#include "palette/palette_actions.h"

#include "app/app_state.h"
#include "base/path.h"
#include "palette/palette_file.h"
#include "platform/ui_files.h"
#include "platform/ui.h"
#include "view/view_actions.h"

namespace memsift {

void ResetPalette(AppState& s) {
    s.palette = DefaultVgaPalette();
    RebuildColourTable(s.palette, s.colours);
}

void LoadPaletteFile(AppState& s, Ui& ui, const std::string& path) {
    if (!ReadPaletteFile(*s.files, path, s.palette)) {
        ui.ErrorBox("Error reading file");
        return;
    }
    RebuildColourTable(s.palette, s.colours);
    RedrawMainView(s, ui);
}

void OpenPaletteDialog(AppState& s, Ui& ui) {
    const auto answer = AskForFile(ui, false, "Please choose file to load", "Palette Data (*.pal)|*.pal");
    if (answer) LoadPaletteFile(s, ui, answer->path);
}

void SavePaletteDialog(AppState& s, Ui& ui) {
    // Note the filter's spelling differs from the open dialog's.
    const auto answer = AskForFile(ui, true, "Please choose file to save", "palette(*.pal)|*.pal");
    if (answer) WriteFileOrReport(ui, EnsureExtension(answer->path, "pal"), s.palette, s.dumpPath);
}

}  // namespace memsift
