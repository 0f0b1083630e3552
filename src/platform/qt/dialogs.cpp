#include "platform/qt/dialogs.h"

// own
#include "platform/qt/qt_text.h"

// Qt
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace memsift {

namespace {

// The descriptions of "desc|pattern|desc|pattern", as written: what the dialog's list shows.
QStringList Descriptions(std::string_view filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
    return out;
}

// Turns "desc|pattern|desc|pattern" into Qt's "desc (pattern)" entries, which is how Qt learns the
// patterns. A description that already names its pattern in parentheses loses them, so the pattern
// shows once. "*.*" means every file, also one without a dot, so it becomes "*".
QStringList QtFilters(std::string_view filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        QString pattern = parts[i + 1];
        const qsizetype paren = description.lastIndexOf(QLatin1Char('('));
        if (paren > 0 && description.endsWith(QLatin1Char(')'))) {
            description = description.left(paren).trimmed();
        }
        if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        out << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out;
}

}  // namespace

FileDialogAnswer RunFileDialog(QWidget* parent, const FileDialogRequest& request) {
    QFileDialog dialog(parent, ToQString(request.title), QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setAcceptMode(request.saveStyle ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // the folder must exist, the file need not
    if (request.folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    }
    // The list shows each description as written ("palette(*.pal)", "Any(*.*)"), while Qt filters
    // by the patterns it parsed; with the details hidden, the chosen filter is told by its index.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = QtFilters(request.filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    if (auto* list = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        const QStringList shown = Descriptions(request.filter);
        for (int i = 0; i < list->count() && i < shown.size(); ++i) list->setItemText(i, shown[i]);
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    FileDialogAnswer answer;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return answer;
    }
    answer.path = FromQString(dialog.selectedFiles().front());
    answer.filterIndex = static_cast<int>(
        std::max<qsizetype>(filters.indexOf(dialog.selectedNameFilter()), 0));
    return answer;
}

void RunInfoBox(QWidget* parent, std::string_view title, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, ToQString(title), ToQString(text), QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void RunErrorBox(QWidget* parent, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error!"), ToQString(text),
                    QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace memsift
