#pragma once

// The real main window, made afresh for each test, with its dialogs and error box answered by the
// test: what the window test programs share.

#include "app/app_state.h"
#include "app/shell.h"
#include "platform/qt/top_window.h"
#include "platform/ui.h"

// Qt
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

// std
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace memsift::testing_support {

// Dumps whose reads fail, or which claim to be 3 GiB: what a real file cannot show a root user.
class FailingReader : public FileReader {
public:
    uint64_t size = 1000;
    FileStat Stat(const std::string&) const override { return {FileKind::Regular, size}; }
    std::optional<size_t> ReadAt(const std::string&, uint64_t, uint8_t*, size_t) const override {
        return std::nullopt;
    }
};

inline std::vector<uint8_t> Pattern(size_t n, int mul) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * mul + i / 320);
    return bytes;
}

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const std::vector<uint8_t>& bytes) {
    const QString path = dir.filePath(name);
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Starts the main window before each test and tears it down after; helpers find the windows and
// controls as a user sees them.
class WindowFixture : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<AppState> state;
    std::unique_ptr<Ui> ui;
    QTemporaryDir dir;
    QString startDir;
    std::vector<FileDialogRequest> dialogRequests;
    QString dialogAnswer;
    int dialogFilter = 0;
    std::vector<std::string> errors;

    TopWindow* Top(const char* titleStart) const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* top = dynamic_cast<TopWindow*>(w);
            if (top != nullptr && top->isVisible() &&
                top->windowTitle().startsWith(QLatin1String(titleStart))) {
                return top;
            }
        }
        return nullptr;
    }
    TopWindow* Main() const { return Top("Memsift"); }
    TopWindow* Finder() const { return Top("Palette finder"); }
    QAction* MenuAction(const QString& label) const {
        for (QAction* a : Main()->findChildren<QAction*>()) {
            if (a->text() == label) return a;
        }
        return nullptr;
    }
    // Picture pixel (x, y) as shown on screen, as a colour value.
    ColourValue Shown(int x, int y) const {
        QWidget* canvas = Main()->client()->childAt(1, 1);
        const QRgb p = canvas->grab().toImage().pixel(x, y);
        return qRed(p) | (qGreen(p) << 8) | (qBlue(p) << 16);
    }
    ColourValue ColourOfByte(uint8_t b) const { return state->colours[b] & 0xFFFFFF; }
    void Drop(const QStringList& paths) {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime->setUrls(urls);
        // As a real drag: the window must take the drag on entering before it gets the drop.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction | Qt::MoveAction, mime,
                              Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(Main(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton,
                        Qt::ShiftModifier);
        QApplication::sendEvent(Main(), &drop);
        QVERIFY(drop.isAccepted());
        delete mime;
    }
    QWidget* At(int x, int y) const { return Main()->client()->childAt(x, y); }
    QLineEdit* WidthField() const { return dynamic_cast<QLineEdit*>(At(85, 425)); }
    QLineEdit* OffsetField() const { return dynamic_cast<QLineEdit*>(At(245, 425)); }
    QScrollBar* WidthBar() const { return dynamic_cast<QScrollBar*>(At(300, 405)); }
    QScrollBar* RowBar() const { return dynamic_cast<QScrollBar*>(At(645, 200)); }
    QWidget* Canvas() const { return At(1, 1); }
    QWidget* Strip() const { return At(1, 481); }
    QSlider* Slider(int c) const { return dynamic_cast<QSlider*>(At(60 + 128 * c, 525)); }
    std::string Title() const { return ui->Title(WindowId::Main); }
    // Palette strip pixel (x, y) as shown.
    ColourValue StripShown(int x, int y) const {
        const QRgb p = Strip()->grab().toImage().pixel(x, y);
        return qRed(p) | (qGreen(p) << 8) | (qBlue(p) << 16);
    }
    // Replaces a field's text as a user would: select all, then type.
    void Type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
    void Paste(QLineEdit* field, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    // Moves the mouse over the canvas as a pointer that comes in from outside: the first move
    // only enters.
    void Hover(QWidget* w, QPoint at) {
        QEnterEvent enter(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
        QApplication::sendEvent(w, &enter);
        MoveTo(w, at);
    }
    void MoveTo(QWidget* w, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, w->mapTo(w->window(), at), w->mapToGlobal(at),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    void Click(QWidget* w, QPoint at) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    }
    std::vector<uint8_t> LoadPattern(size_t n) {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
        Drop({WriteFile(dir, QStringLiteral("pattern.bin"), bytes)});
        return bytes;
    }

    void Open(const QString& path) {
        dialogAnswer = path;
        MenuAction(QStringLiteral("Open binary..."))->trigger();
    }
    QLineEdit* FinderField() const { return dynamic_cast<QLineEdit*>(Finder()->client()->childAt(5, 645)); }
    QToolButton* SpinArrow(bool up) const {
        return dynamic_cast<QToolButton*>(Finder()->client()->childAt(99, up ? 643 : 657));
    }
    void OpenTheFinder() {
        MenuAction(QStringLiteral("Find palette..."))->trigger();
        QVERIFY(Finder() != nullptr);
    }
    // Drags files over a window's client point and drops them there, through the window as the
    // window system delivers drags: the control under the point or the first of its parents that
    // takes drops gets them. Returns whether the drop was taken, and as which action.
    std::pair<bool, Qt::DropAction> DropOn(TopWindow* top, QPoint clientPoint, const QStringList& paths,
                                           Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        mime.setText(paths.join(QLatin1Char('\n')));  // file managers offer the paths as text too
        const QPointF at = top->client()->mapTo(top, clientPoint);
        QDragEnterEvent enter(at.toPoint(), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(top->windowHandle(), &enter);
        QDragMoveEvent move(at.toPoint(), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(top->windowHandle(), &move);
        if (!enter.isAccepted() || !move.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(top->windowHandle(), &leave);
            return {false, Qt::IgnoreAction};
        }
        QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(top->windowHandle(), &drop);
        return {drop.isAccepted(), drop.dropAction()};
    }


private slots:
    void init() {
        startDir = QDir::currentPath();
        state = std::make_unique<AppState>();
        ui = std::make_unique<Ui>();
        ui->SetEventHandler([this](const Event& e) { Dispatch(*state, *ui, e); });
        dialogRequests.clear();
        errors.clear();
        dialogFilter = 0;
        ui->SetDialogHook([this](const FileDialogRequest& r) {
            dialogRequests.push_back(r);
            return FileDialogAnswer{dialogAnswer.toStdString(), dialogFilter};
        });
        ui->SetErrorBoxHook([this](const std::string& text) { errors.push_back(text); });
        QVERIFY(StartUp(*state, *ui));
    }

    void cleanup() {
        ui.reset();
        state.reset();
        QDir::setCurrent(startDir);
    }

};

}  // namespace memsift::testing_support
