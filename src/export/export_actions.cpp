#include "export/export_actions.h"

#include <optional>
#include <vector>

#include "app/app_state.h"
#include "base/number.h"
#include "base/path.h"
#include "export/pcx_writer.h"
#include "export/picture_export.h"
#include "platform/file_writer.h"
#include "platform/ui.h"
#include "view/view_actions.h"

namespace memsift {

namespace {

void Report(Ui& ui, WriteStatus status, const std::string& name) {
    if (status != WriteStatus::Ok) ui.ErrorBox(WriteStatusText(status) + name);
}

}  // namespace

void SavePicture(AppState& s, Ui& ui) {
    FileDialogRequest request;
    request.saveStyle = true;
    request.title = "Please choose file to save";
    request.filter = "PCX (*.pcx)|*.pcx|BMP (*.bmp)|*.bmp|PNG (*.png)|*.png|JPG (*.jpg)|*.jpg";
    const FileDialogAnswer answer = ui.FileDialog(request);
    if (answer.path.empty()) return;
    const auto format = static_cast<PictureFormat>(answer.filterIndex >= 0 && answer.filterIndex <= 3
                                                       ? answer.filterIndex
                                                       : 0);
    const std::string name = EnsureExtension(answer.path, PictureExtension(format));

    if (format == PictureFormat::Pcx) {
        // The dump bytes themselves: no render, whatever the zoom and the check box.
        const int32_t base = ViewBase(ParseNumber(ui.Text(ControlId::OffsetField)),
                                      ui.Position(ControlId::RowScroll), s.width);
        Report(ui, CommitFile(name, EncodePcx(s.dump(), base, s.width, s.palette)), name);
        return;
    }
    const ImageSize size = ExportImageSize(ui.Checked(ControlId::SaveWholeView), s.zoom);
    Raster image(size.width, size.height, kBlack);
    RenderView(s, ui, image);
    const std::optional<std::vector<uint8_t>> bytes = EncodePicture(format, image);
    Report(ui, bytes ? CommitFile(name, *bytes) : WriteStatus::CannotCreate, name);
}

void SaveRawDump(AppState& s, Ui& ui) {
    RedrawMainView(s, ui);
    FileDialogRequest request;
    request.saveStyle = true;
    request.title = "Please choose file to save";
    request.filter = "binary(*.bin)|*.bin";
    const FileDialogAnswer answer = ui.FileDialog(request);
    if (answer.path.empty()) return;
    const std::string name = EnsureExtension(answer.path, "bin");
    Report(ui, CommitFile(name, s.capture), name);
}

}  // namespace memsift
