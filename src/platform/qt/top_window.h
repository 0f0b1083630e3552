#pragma once

// Qt
#include <QWidget>

// std
#include <functional>
#include <string>
#include <vector>

class QMenuBar;

namespace memsift {

// A top-level window with a close button only and a fixed outer size. Controls live on client(),
// below the menu bar when there is one. The close button only reports (onClose): the application
// decides what closing means. Tab and Shift+Tab walk tabChain, wrapping, over the enabled and
// visible entries. The window starts with the focus on itself, not on a control. Files dropped
// anywhere on it (once AcceptFileDrops is called) are taken as a copy, never a move.
class TopWindow : public QWidget {
public:
    TopWindow(int clientW, int clientH);

    QWidget* client() { return client_; }
    // Attaches the bar at the top; the window keeps its size, so the client area shrinks.
    void AttachMenuBar(QMenuBar* bar);
    void AcceptFileDrops() { setAcceptDrops(true); }

    std::vector<QWidget*> tabChain;
    std::function<void()> onClose;
    std::function<void(std::vector<std::string>)> onFilesDropped;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* client_;
};

}  // namespace memsift
