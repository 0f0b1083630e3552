#include "platform/qt/top_window.h"

// own
#include "platform/qt/qt_text.h"

// Qt
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

// std
#include <algorithm>

namespace memsift {

TopWindow::TopWindow(int clientW, int clientH)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      client_(new QWidget(this)) {
    setFixedSize(clientW, clientH);
    client_->setGeometry(0, 0, clientW, clientH);
    // The window itself holds the keyboard focus until the user clicks or tabs into a control:
    // otherwise activating it would focus its first field and raise that field's events.
    setFocus(Qt::OtherFocusReason);
}

void TopWindow::AttachMenuBar(QMenuBar* bar) {
    const int barHeight = bar->sizeHint().height();
    bar->setGeometry(0, 0, width(), barHeight);
    client_->setGeometry(0, barHeight, width(), height() - barHeight);
}

void TopWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (onClose) onClose();
}

bool TopWindow::focusNextPrevChild(bool next) {
    const auto n = static_cast<int>(tabChain.size());
    if (n == 0) return false;
    const auto at = std::find(tabChain.begin(), tabChain.end(), focusWidget());
    int start = at == tabChain.end() ? (next ? -1 : n) : static_cast<int>(at - tabChain.begin());
    for (int step = 1; step <= n; ++step) {
        const int i = ((start + (next ? step : -step)) % n + n) % n;
        QWidget* w = tabChain[static_cast<size_t>(i)];
        if (w->isEnabled() && w->isVisible()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

namespace {

// Whether a drag brings files that we may copy: a drag that only offers to move them is refused,
// so the source never deletes a file because we took it.
bool CopiesFiles(const QDropEvent* event) {
    return event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction) != 0;
}

}  // namespace

void TopWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (CopiesFiles(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void TopWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (CopiesFiles(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void TopWindow::dropEvent(QDropEvent* event) {
    if (!CopiesFiles(event)) return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths.push_back(FromQString(url.toLocalFile()));
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (!paths.empty() && onFilesDropped) onFilesDropped(std::move(paths));
}

}  // namespace memsift
