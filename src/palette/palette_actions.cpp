#include "palette/palette_actions.h"

#include "app/app_state.h"
#include "palette/palette_file.h"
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

}  // namespace memsift
