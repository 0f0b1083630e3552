/*
 * Runs the save commands: each asks for a file name, builds the bytes in memory and passes them to
 * WriteFileOrReport along with the dump's path. A cancelled dialog returns before anything is
 * encoded or written. PCX and indexed PNG are encoded from the dump bytes, the other pictures from
 * a fresh render, and the raw dump from the capture in AppState.
 */
#include "export/export_actions.h"

#include <optional>
#include <vector>

#include "app/app_state.h"
#include "base/number.h"
#include "base/path.h"
#include "export/pcx_writer.h"
#include "export/picture_export.h"
#include "platform/ui_files.h"
#include "platform/ui.h"
#include "view/view_actions.h"

namespace memsift {

void SavePicture(AppState& s, Ui& ui) {
    const auto answer =
        AskForFile(ui, true, "Please choose file to save",
                   "PCX (*.pcx)|*.pcx|BMP (*.bmp)|*.bmp|PNG (*.png)|*.png|JPG (*.jpg)|*.jpg");
    if (!answer) return;
    const int f = answer->filterIndex;
    // The filter index is used directly as a PictureFormat, so the filter string above must keep
    // the enum's order: 3 gives Jpeg, while -1 or 4 falls back to 0, Pcx.
    const auto format = static_cast<PictureFormat>(f >= 0 && f <= 3 ? f : 0);
    const std::string name = EnsureExtension(answer->path, PictureExtension(format));

    if (format == PictureFormat::Pcx) {
        // The dump bytes themselves: no render, whatever the zoom and the check box.
        const int32_t base = ViewBase(ParseNumber(ui.Text(ControlId::OffsetField)),
                                      ui.Position(ControlId::RowScroll), s.width);
        WriteFileOrReport(ui, name, EncodePcx(s.dump(), base, s.width, s.palette, s.depth),
                          s.dumpPath);
        return;
    }
    const ImageSize size = ExportImageSize(ui.Checked(ControlId::SaveWholeView), s.zoom);
    Raster image(size.width, size.height, kBlack);
    RenderView(s, ui, image);
    const std::optional<std::vector<uint8_t>> bytes = EncodePicture(format, image);
    // The span only views `bytes`, which must therefore outlive this call. A failed encode travels
    // on as nullopt instead of an empty file.
    WriteFileOrReport(ui, name, bytes ? std::optional<std::span<const uint8_t>>(*bytes) : std::nullopt,
                      s.dumpPath);
}

void SaveIndexedPng(AppState& s, Ui& ui) {
    const auto answer =
        AskForFile(ui, true, "Please choose file to save", "Indexed PNG (*.png)|*.png");
    if (!answer) return;
    // The base comes from the offset field and row scroll, as for PCX, but here the zoom counts
    // too.
    const ViewLayout layout{s.width, s.zoom,
                            ViewBase(ParseNumber(ui.Text(ControlId::OffsetField)),
                                     ui.Position(ControlId::RowScroll), s.width)};
    const std::optional<std::vector<uint8_t>> bytes =
        EncodeIndexedExport(s.dump(), layout, ui.Checked(ControlId::SaveWholeView), s.colours);
    WriteFileOrReport(ui, EnsureExtension(answer->path, "png"),
                      bytes ? std::optional<std::span<const uint8_t>>(*bytes) : std::nullopt,
                      s.dumpPath);
}

void SaveRawDump(AppState& s, Ui& ui) {
    RedrawMainView(s, ui);  // refills the capture from the view as it is now
    const auto answer = AskForFile(ui, true, "Please choose file to save", "binary(*.bin)|*.bin");
    if (answer) WriteFileOrReport(ui, EnsureExtension(answer->path, "bin"), s.capture, s.dumpPath);
}

}  // namespace memsift
