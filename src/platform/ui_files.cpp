/*
 * Handles both ends of open and save actions: a cancelled dialog becomes nullopt, and a failed
 * write becomes one error box plus false, so callers only test the result.
 */
#include "platform/ui_files.h"

#include <filesystem>
#include <system_error>

#include "platform/file_writer.h"

namespace memsift {

std::optional<FileDialogAnswer> AskForFile(Ui& ui, bool saveStyle, const char* title,
                                           const char* filter) {
    FileDialogRequest request;
    request.saveStyle = saveStyle;
    request.title = title;
    request.filter = filter;
    FileDialogAnswer answer = ui.FileDialog(request);
    if (answer.path.empty()) return std::nullopt;
    return answer;
}

std::string AbsolutePath(const std::string& path) {
    // Passing ec makes absolute() report failure there instead of throwing a filesystem error.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.string();
}

// Missing bytes and a name matching keep both give CannotCreate before CommitFile is reached; an
// empty but present span is still passed on.
bool WriteFileOrReport(Ui& ui, const std::string& name,
                       std::optional<std::span<const uint8_t>> bytes, const std::string& keep) {
    // No bytes: the encoder failed, so the file could not be made.
    const WriteStatus status = bytes && !NamesSameFile(name, keep) ? CommitFile(name, *bytes)
                                                                   : WriteStatus::CannotCreate;
    if (status != WriteStatus::Ok) ui.ErrorBox(WriteStatusText(status) + name);
    return status == WriteStatus::Ok;
}

}  // namespace memsift
