#include "palette/palette_actions.h"

#include "app/app_state.h"
#include "base/path.h"
#include "palette/palette_file.h"
#include "platform/file_writer.h"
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
    FileDialogRequest request;
    request.title = "Please choose file to load";
    request.filter = "Palette Data (*.pal)|*.pal";
    const FileDialogAnswer answer = ui.FileDialog(request);
    if (!answer.path.empty()) LoadPaletteFile(s, ui, answer.path);
}

void SavePaletteDialog(AppState& s, Ui& ui) {
    FileDialogRequest request;
    request.saveStyle = true;
    request.title = "Please choose file to save";
    request.filter = "palette(*.pal)|*.pal";
    const FileDialogAnswer answer = ui.FileDialog(request);
    if (answer.path.empty()) return;
    const std::string name = EnsureExtension(answer.path, "pal");
    const WriteStatus status = CommitFile(name, s.palette);
    if (status != WriteStatus::Ok) ui.ErrorBox(WriteStatusText(status) + name);
}

}  // namespace memsift
