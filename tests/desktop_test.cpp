// The windows on a desktop with a window manager (run under tests/desktop/with_desktop.sh): what
// only happens when windows really are activated, focused and stacked. Activation moves the focus
// into and out of fields, menus and dialogs take the keyboard, and key releases reach whatever has
// the focus by then. None of it may change a palette byte or raise a field's events.

#define QTEST_QPA_MOUSE_HANDLING

#include "palette/palette_editor.h"
#include "support/window_fixture.h"

// Qt
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

using namespace memsift;
using namespace memsift::testing_support;

namespace {

// Renders of the main view, counted through the after-render step every render ends with.
int gRenders = 0;
void CountRender(AppState& s, Ui& ui) {
    ++gRenders;
    RefreshPaletteEditor(s, ui);
}

}  // namespace

class DesktopTest : public WindowFixture {
    Q_OBJECT

    // Activates a window as a click on it or Alt+Tab does, and waits until the window manager did.
    static bool Activate(QWidget* w) {
        w->activateWindow();
        w->raise();
        return QTest::qWaitForWindowActive(w);
    }
    // Presses and releases a key in a window as the keyboard does: each goes to whatever has the
    // focus when it arrives, so a Tab's release lands on the control the press moved to.
    static void Key(QWidget* top, Qt::Key key) {
        QTest::keyClick(top->windowHandle(), key);
        QCoreApplication::processEvents();
    }
    // Presses Escape in the modal dialog or popup menu that `find` returns, as soon as it is shown
    // (looking for it for up to ten seconds).
    static void EscapeWhenShown(std::function<QWidget*()> find, bool* pressed, int tries = 500) {
        QTimer::singleShot(20, [find, pressed, tries] {
            QWidget* w = find();
            if (w == nullptr || !w->isVisible()) {
                if (tries > 0) EscapeWhenShown(find, pressed, tries - 1);
                return;
            }
            QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
            *pressed = true;
        });
    }
    PaletteBytes PaletteFile(const QString& name, int mul) {
        PaletteBytes p{};
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * mul) % 64);
        Drop({WriteFile(dir, name, std::vector<uint8_t>(p.begin(), p.end()))});
        return p;
    }

private slots:
    void windowsOpenWithTheFocusOnThemselves() {
        QVERIFY(Activate(Main()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Main()));
        OpenTheFinder();
        QVERIFY(QTest::qWaitForWindowActive(Finder()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Finder()));
        // Tab from the window itself enters its first control.
        Key(Finder(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(FinderField()));
    }

    void openingOrReactivatingTheFinderKeepsThePalette() {
        const std::vector<uint8_t> dump = Pattern(5000, 7);
        Drop({WriteFile(dir, QStringLiteral("d.bin"), dump)});
        const PaletteBytes loaded = PaletteFile(QStringLiteral("p.pal"), 5);
        QVERIFY(Activate(Main()));
        OpenTheFinder();
        QVERIFY(QTest::qWaitForWindowActive(Finder()));
        QCoreApplication::processEvents();
        QVERIFY(state->palette == loaded);
        // The user's own click into the field catches, from the dump's first byte.
        QTest::mouseClick(FinderField(), Qt::LeftButton);
        QVERIFY(std::equal(state->palette.begin(), state->palette.end(), dump.begin()));
        // With the focus left in the field, switching windows away and back catches nothing.
        const PaletteBytes again = PaletteFile(QStringLiteral("q.pal"), 3);
        QVERIFY(Activate(Main()));
        QVERIFY(Activate(Finder()));
        QVERIFY(Activate(Main()));
        QVERIFY(Activate(Finder()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(FinderField()));
        QVERIFY(state->palette == again);
        // A click on the spin's arrow in the inactive finder only moves the spin.
        QVERIFY(Activate(Main()));
        QTest::mouseClick(SpinArrow(true), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(ui->Position(ControlId::FinderSpin), 1);
        QVERIFY(state->palette == again);
    }

    void activationRendersNothingThroughTheViewsFields() {
        LoadPattern(64000);
        state->afterRender = CountRender;
        QVERIFY(Activate(Main()));
        gRenders = 0;
        QTest::mouseClick(OffsetField(), Qt::LeftButton);  // the user's focus: one render
        QCOMPARE(gRenders, 1);
        OpenTheFinder();
        QVERIFY(QTest::qWaitForWindowActive(Finder()));
        QVERIFY(Activate(Main()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(OffsetField()));
        QVERIFY(Activate(Finder()));
        QCOMPARE(gRenders, 1);
        // Tab out of the field is the field's own event again.
        QVERIFY(Activate(Main()));
        Key(Main(), Qt::Key_Tab);
        QCOMPARE(gRenders, 2);
    }

    void onlyKeysThatMoveASliderStoreItsPosition() {
        Drop({WriteFile(dir, QStringLiteral("hot.pal"), {0xC8, 0x64, 0x46})});
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:200"));
        QVERIFY(Activate(Main()));
        QTest::mouseClick(WidthField(), Qt::LeftButton);
        for (int i = 0; i < 6; ++i) Key(Main(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Slider(0)));
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:200"));
        Key(Main(), Qt::Key_Escape);
        QCOMPARE(state->palette[0], 200);
        // Alt+Right steps the view whichever control has the focus; its key's release is no step
        // of the slider.
        const std::string offset = ui->Text(ControlId::OffsetField);
        QTest::keyClick(Main()->windowHandle(), Qt::Key_Right, Qt::AltModifier);
        QCoreApplication::processEvents();
        QVERIFY(ui->Text(ControlId::OffsetField) != offset);
        QCOMPARE(state->palette[0], 200);
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:200"));
        // A key that moves the slider stores where it stands, clamped to 63.
        Key(Main(), Qt::Key_Right);
        QCOMPARE(state->palette[0], 63);
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:63"));
        QCOMPARE(state->palette[1], 100);
    }

    void escapeInADialogOrMenuLeavesTheFinderOpen() {
        QVERIFY(Activate(Main()));
        OpenTheFinder();
        Type(FinderField(), QStringLiteral("12"));
        QVERIFY(QTest::qWaitForWindowActive(Finder()));
        ui->SetDialogHook({});
        ui->SetErrorBoxHook({});
        const auto modal = [] { return QApplication::activeModalWidget(); };

        bool pressed = false;
        EscapeWhenShown(modal, &pressed);
        MenuAction(QStringLiteral("Open binary..."))->trigger();  // the real file dialog
        QVERIFY(pressed);
        QVERIFY(ui->IsWindowOpen(WindowId::Finder));

        pressed = false;
        QDir(dir.path()).mkdir(QStringLiteral("taken.bin"));
        ui->SetDialogHook([this](const FileDialogRequest&) {
            return FileDialogAnswer{dir.filePath(QStringLiteral("taken.bin")).toStdString(), 0};
        });
        EscapeWhenShown(modal, &pressed);
        MenuAction(QStringLiteral("Save 320x200 binary dump..."))->trigger();  // the real error box
        QVERIFY(pressed);
        QVERIFY(ui->IsWindowOpen(WindowId::Finder));

        pressed = false;
        QVERIFY(Activate(Main()));
        auto* bar = Main()->findChild<QMenuBar*>();
        EscapeWhenShown([] { return QApplication::activePopupWidget(); }, &pressed);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(bar->actions().front()).center());
        QTRY_VERIFY_WITH_TIMEOUT(pressed, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 5000);
        QVERIFY(ui->IsWindowOpen(WindowId::Finder));
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("12"));

        // Escape in the main window itself closes the finder.
        QVERIFY(Activate(Main()));
        Key(Main(), Qt::Key_Escape);
        QVERIFY(!ui->IsWindowOpen(WindowId::Finder));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
