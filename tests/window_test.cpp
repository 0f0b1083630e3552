// The real main window: start-up state, opening a dump through the dialog seam and by
// dropping it, the error paths of loading, Tab order, and the two ways the run ends.

// Mouse events go through the window as the window system would deliver them: a double click is
// two presses and releases, the second press also reported as a double click.
#define QTEST_QPA_MOUSE_HANDLING

#include "app/app_state.h"
#include "app/shell.h"
#include "cli/cli.h"
#include "export/pcx_writer.h"
#include "finder/finder_actions.h"
#include "platform/qt/top_window.h"
#include "platform/ui.h"
#include "view/view_actions.h"

// Qt
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QDropEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

// std
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "support/window_fixture.h"

using namespace memsift;
using namespace memsift::testing_support;

// Drives the real main window and palette finder with clicks, keys, drops and menu actions, then
// checks the result as texts and positions read through ui, as fields of state, and as drawn
// pixels or saved bytes. Menu commands take their file from dialogAnswer and dialogFilter, so both
// must be set before the action is triggered, and reported failures collect in errors. Many
// widgets are looked up by their position in the client area, so moving a control in the layout
// breaks these lookups. Tests count on the start values (width 320, offset 0, zoom 1, no errors)
// without setting them. Expected colours are worked out from the dump's own bytes, by the strip,
// width, offset and zoom in force.
class WindowTest : public WindowFixture {
    Q_OBJECT

private slots:
    void startState() {
        QCOMPARE(ui->Title(WindowId::Main), std::string("Memsift,size:320,ofs:0,zoom:1"));
        TopWindow* w = Main();
        QVERIFY(w != nullptr);
        QCOMPARE(w->size(), QSize(660, 600));
        // Equal minimum and maximum sizes are what makes the window impossible to resize, and the
        // fixed client coordinates used throughout depend on that.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        const int bar = w->findChild<QMenuBar*>()->height();
        // The menu bar takes its height out of the 600 pixels, so the client area is shorter than
        // the window by that amount, which varies with the style and font.
        QCOMPARE(w->client()->geometry(), QRect(0, bar, 660, 600 - bar));
        QCOMPARE(ui->Text(ControlId::WidthField), std::string("320"));
        QCOMPARE(ui->Text(ControlId::OffsetField), std::string("000"));
        QCOMPARE(ui->Text(ControlId::Readout), std::string("x:0,y:0,col=0"));
        QVERIFY(ui->Checked(ControlId::ZoomX1));
        QVERIFY(!ui->Checked(ControlId::ZoomX2));
        QVERIFY(!ui->Checked(ControlId::SaveWholeView));
        QCOMPARE(ui->Position(ControlId::WidthScroll), 320);
        QCOMPARE(ui->Position(ControlId::RowScroll), 0);
        auto* rows = dynamic_cast<QScrollBar*>(w->client()->childAt(645, 200));
        QVERIFY(rows != nullptr);
        // This is the range the bar is created with, before any load. It does not describe an
        // empty dump: dropping a folder, which also gives size 0, brings the maximum to 0.
        QCOMPARE(rows->maximum(), 481);
        for (const char* label : {"Open binary...", "Save picture...", "Save 320x200 binary dump...",
                                  "Quit", "Find palette...", "Open palette...", "Reset palette",
                                  "Save palette..."}) {
            QAction* a = MenuAction(QString::fromLatin1(label));
            QVERIFY2(a != nullptr, label);
            QVERIFY(a->isEnabled());
            QVERIFY(a->shortcut().isEmpty());
        }
        // The empty dump shows black, and the default palette is in place.
        QCOMPARE(Shown(0, 0), kBlack);
        QCOMPARE(Shown(639, 399), kBlack);
        // Colours are packed with red in the low byte and blue in bits 16 to 23, so 170 * 65536 is
        // entry 1 as a pure blue of 170.
        QCOMPARE(state->colours[1], 170 * 65536);
    }

    // Follows one open from the dialog request to the pixels. The dump is 450 rows of 320 bytes,
    // so at zoom 1 it fills the first strip of 400 rows and 50 rows of the second. The current
    // folder also moves to the folder of the opened file.
    void openThroughTheDialog() {
        const std::vector<uint8_t> bytes = Pattern(320 * 450, 13);
        const QString path = WriteFile(dir, QStringLiteral("dump.bin"), bytes);
        Open(path);
        // One menu action must ask exactly once; the request's flags and texts are checked field
        // by field because the dialog is set up from them.
        QCOMPARE(dialogRequests.size(), size_t{1});
        QVERIFY(dialogRequests[0].saveStyle);
        QCOMPARE(dialogRequests[0].title, std::string("Please choose file to open"));
        QCOMPARE(dialogRequests[0].filter, std::string("Any(*.*)|*.*"));
        QCOMPARE(state->size, 320 * 450);
        QCOMPARE(QDir::currentPath(), QDir(dir.path()).canonicalPath());
        QCOMPARE(ui->Title(WindowId::Main), std::string("Memsift,size:320,ofs:0,zoom:1"));
        // Strip 0 holds rows 0..399, strip 1 the rest: 50 rows, then black.
        for (const auto& [x, y, p] : {std::tuple{0, 0, 0}, {319, 0, 319}, {7, 399, 399 * 320 + 7},
                                     {320, 0, 400 * 320}, {639, 49, 449 * 320 + 319}}) {
            // p is the dump index expected at pixel (x, y). For example (639, 49) is column 319 of
            // strip 1 and row 400 + 49 = 449, so p = 449 * 320 + 319 = 143999, the very last byte
            // of the dump.
            QCOMPARE(Shown(x, y), ColourOfByte(bytes[p]));
        }
        QCOMPARE(Shown(320, 50), kBlack);
        // The capture is a 320 x 200 byte image of the view, so its last row starts at 199 * 320.
        // At width 320, offset 0 and zoom 1 it matches the dump index for index.
        QCOMPARE(state->capture[199 * 320 + 5], bytes[199 * 320 + 5]);
        auto* rows = dynamic_cast<QScrollBar*>(Main()->client()->childAt(645, 200));
        QCOMPARE(rows->maximum(), 450);
    }

    // An empty answer stands for a cancelled dialog. The second request must still be counted,
    // which proves that the dialog was asked and that the 1000 bytes stayed because of the answer.
    void cancelledDialogChangesNothing() {
        const QString path = WriteFile(dir, QStringLiteral("a.bin"), Pattern(1000, 3));
        Open(path);
        Open(QString());
        QCOMPARE(dialogRequests.size(), size_t{2});
        QCOMPARE(state->size, 1000);
    }

    // The two files differ in size, so 5000 tells which one was loaded. Pixel (10, 2) is byte 650
    // of the first file, while (10, 20) would be byte 6410, past its end, and so is black.
    void dropTakesTheFirstFile() {
        const std::vector<uint8_t> first = Pattern(5000, 7);
        const QString a = WriteFile(dir, QStringLiteral("first.bin"), first);
        const QString b = WriteFile(dir, QStringLiteral("second.bin"), Pattern(9000, 5));
        Drop({a, b});
        QCOMPARE(state->size, 5000);
        QCOMPARE(Shown(10, 2), ColourOfByte(first[2 * 320 + 10]));
        QCOMPARE(Shown(10, 20), kBlack);
    }

    // A file dropped on any control of the main window loads, as a copy; none pastes its path.
    void dropsOnEveryControlLoadTheFileAsACopy() {
        // The name is printed when a drop is refused, so a failure in the loop tells which control
        // it was.
        struct Spot {
            const char* what;
            QPoint at;
        };
        const Spot spots[] = {
            {"picture", {100, 100}},     {"width label", {5, 425}},  {"width field", {85, 425}},
            {"offset field", {245, 425}}, {"zoom frame", {325, 426}}, {"x2", {370, 445}},
            {"check box", {15, 465}},    {"width bar", {300, 405}},  {"row bar", {645, 200}},
            {"strip", {100, 485}},       {"red slider", {60, 525}},  {"blue label", {260, 545}},
            {"swatch", {400, 530}},      {"readout", {15, 445}},
        };
        // Each spot gets a file of its own size, 100 bytes for the first and 113 for the last. The
        // size in state therefore proves that this very drop was loaded and not an earlier one.
        int n = 100;
        for (const Spot& spot : spots) {
            const QString path = WriteFile(dir, QStringLiteral("drop%1.bin").arg(n), Pattern(n, 1));
            const auto [taken, action] = DropOn(Main(), spot.at, {path});
            QVERIFY2(taken, spot.what);
            QCOMPARE(action, Qt::CopyAction);
            QCOMPARE(state->size, n);
            ++n;
        }
        // Had a field handled the drop as text, the path would show here; the loads themselves
        // leave both fields at their start texts.
        QCOMPARE(WidthField()->text(), QStringLiteral("320"));
        QCOMPARE(OffsetField()->text(), QStringLiteral("000"));
        // A drag that offers only to move the file is refused: the source keeps its file.
        const QString moved = WriteFile(dir, QStringLiteral("moved.bin"), Pattern(7, 1));
        QCOMPARE(DropOn(Main(), {85, 425}, {moved}, Qt::MoveAction).first, false);
        // n was raised once more after the last spot, so n - 1 is the size of the last accepted
        // file. A load of moved.bin would have given 7.
        QCOMPARE(state->size, n - 1);
    }

    // The finder takes no drops, on its fields either.
    void theFinderTakesNoDrops() {
        OpenTheFinder();
        const QString path = WriteFile(dir, QStringLiteral("x.bin"), Pattern(50, 1));
        // The points cover the finder's lower controls, the swatch grid and the area beside them.
        // A drop must be refused at each, and neither the dump nor the field texts may change.
        for (const QPoint at : {QPoint(5, 645), QPoint(70, 645), QPoint(100, 100), QPoint(300, 670)}) {
            QCOMPARE(DropOn(Finder(), at, {path}).first, false);
        }
        QCOMPARE(state->size, 0);
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("000"));
        QCOMPARE(ui->Text(ControlId::FinderSpin), std::string());
    }

    // A dropped file's extension decides whether it becomes the palette or the dump. The first
    // drop is all zero bytes, so the whole picture is drawn in entry 0 and shows at once what
    // happens to that entry.
    void droppedPalFileLoadsAsPalette() {
        const std::vector<uint8_t> bytes(64000, 0);
        Drop({WriteFile(dir, QStringLiteral("zeros.bin"), bytes)});
        QCOMPARE(Shown(5, 5), kBlack);
        // Three bytes change entry 0 only; the extension is matched whatever its case.
        Drop({WriteFile(dir, QStringLiteral("Picture.PAL"), {63, 0, 42})});
        QCOMPARE(state->size, 64000);
        // The three file bytes replace the start of the palette and the rest stays: byte 3, the
        // red of entry 1, still has its default 0, and byte 5, its blue, still has 42.
        QCOMPARE(state->palette[0], 63);
        QCOMPARE(state->palette[3], 0);
        QCOMPARE(state->palette[5], 42);
        // Palette components run from 0 to 63 and are scaled to 0 to 255 for display: 63 becomes
        // 255 and 42 becomes 170. Entry 0 is therefore full red with 170 of blue.
        QCOMPARE(Shown(5, 5), ColourValue{255 + 170 * 65536});
        // ".pal" alone has no extension: it loads as a dump.
        Drop({WriteFile(dir, QStringLiteral(".pal"), {1, 2, 3, 4})});
        QCOMPARE(state->size, 4);
    }

    // A folder counts as a dump of no bytes, not as an error. The 900 rows loaded first give the
    // row bar a range that must then fall to 0, unlike the case of a missing file, where the old
    // range is kept.
    void droppedFolderGivesAnEmptyDump() {
        Drop({WriteFile(dir, QStringLiteral("d.bin"), Pattern(320 * 900, 1))});
        QCOMPARE(ui->Position(ControlId::RowScroll), 0);
        Drop({dir.path()});
        QCOMPARE(state->size, 0);
        auto* rows = dynamic_cast<QScrollBar*>(Main()->client()->childAt(645, 200));
        QCOMPARE(rows->maximum(), 0);
        QCOMPARE(Shown(0, 0), kBlack);
    }

    // A path that does not exist raises no error box. The dump becomes empty and the picture
    // black, but the row bar goes on with the 900 rows of the dump before it.
    void missingFileEmptiesTheViewAndKeepsTheScrollBar() {
        Drop({WriteFile(dir, QStringLiteral("d.bin"), Pattern(320 * 900, 1))});
        Open(dir.filePath(QStringLiteral("gone.bin")));
        QCOMPARE(state->size, 0);
        QVERIFY(errors.empty());
        auto* rows = dynamic_cast<QScrollBar*>(Main()->client()->childAt(645, 200));
        // 900 rows with a page of 2: the thumb stops at 900 - 2 + 1.
        QCOMPARE(rows->maximum(), 900 - 2 + 1);
        QCOMPARE(Shown(0, 0), kBlack);
    }

    // When the file is there but reading it fails, the load must give up before it touches the old
    // dump. Size, pixels and row range are all compared, since a half-done load could change just
    // one of them.
    void unreadableFileIsReportedAndThePreviousDumpStays() {
        const std::vector<uint8_t> bytes = Pattern(320 * 600, 11);
        Drop({WriteFile(dir, QStringLiteral("good.bin"), bytes)});
        const ColourValue before = Shown(33, 44);
        FailingReader failing;
        // The state holds only a pointer to this local reader, so the last statement points it
        // back at the system reader.
        state->files = &failing;
        Open(dir.filePath(QStringLiteral("good.bin")));
        QCOMPARE(errors, std::vector<std::string>{"Error reading file"});
        QCOMPARE(state->size, 320 * 600);
        QCOMPARE(Shown(33, 44), before);
        // Also ties the remembered colour to the file: pixel (33, 44) is byte 44 * 320 + 33 =
        // 14113. Without this, two equal but wrong colours would pass.
        QCOMPARE(before, ColourOfByte(bytes[44 * 320 + 33]));
        auto* rows = dynamic_cast<QScrollBar*>(Main()->client()->childAt(645, 200));
        QCOMPARE(rows->maximum(), 600);
        state->files = &SystemFileReader();
    }

    void deniedFileIsReportedAndThePreviousDumpStays() {
        Drop({WriteFile(dir, QStringLiteral("good.bin"), Pattern(777, 1))});
        // Only Stat is overridden, because a Denied kind is enough to have the load refused. The
        // path opened below therefore need not exist on the machine that runs the test.
        struct DeniedReader : FileReader {
            FileStat Stat(const std::string&) const override { return {FileKind::Denied, 0}; }
        } denied;
        state->files = &denied;
        Open(QStringLiteral("/root/closed/in.bin"));
        QCOMPARE(errors, std::vector<std::string>{"Error reading file"});
        QCOMPARE(state->size, 777);
        state->files = &SystemFileReader();
    }

    // A save must not overwrite the file the view was loaded from, whether it is named directly or
    // reached through a symbolic link. Both attempts are reported with the name the user chose,
    // not with the link's target.
    void savesNeverReplaceTheOpenDump() {
        const std::vector<uint8_t> bytes = Pattern(70000, 3);
        const QString dump = WriteFile(dir, QStringLiteral("game.bin"), bytes);
        Drop({dump});
        QVERIFY(QFile::link(dump, dir.filePath(QStringLiteral("link.pal"))));
        SaveAs("Save 320x200 binary dump...", QStringLiteral("game.bin"));
        SaveAs("Save palette...", QStringLiteral("link.pal"));
        QCOMPARE(errors, (std::vector<std::string>{"Error creating file:" + dump.toStdString(),
                                                   "Error creating file:" +
                                                       dir.filePath(QStringLiteral("link.pal")).toStdString()}));
        // Checks both halves of the refusal: the dump's 70000 bytes are unchanged, and the link
        // was not swapped for a regular file.
        QCOMPARE(Saved(QStringLiteral("game.bin")), bytes);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("link.pal"))).isSymLink());
        // Any other name is written as usual.
        errors.clear();
        SaveAs("Save 320x200 binary dump...", QStringLiteral("other.bin"));
        QVERIFY(errors.empty());
        // A binary dump is always one 320 x 200 capture, hence 64000 bytes, though the open dump
        // has 70000.
        QCOMPARE(Saved(QStringLiteral("other.bin")).size(), size_t{64000});
    }

    void fileOf3GiBIsTooLarge() {
        Drop({WriteFile(dir, QStringLiteral("good.bin"), Pattern(777, 1))});
        FailingReader huge;
        huge.size = uint64_t{3} << 30;
        state->files = &huge;
        Drop({QStringLiteral("/data/huge.bin")});
        QCOMPARE(errors, std::vector<std::string>{"File too large:/data/huge.bin"});
        QCOMPARE(state->size, 777);
        state->files = &SystemFileReader();
    }

    // Runs unusual files through the real reader, one after the other. The order matters: the
    // 5000-byte pattern must survive the pipe and the huge file, and errors keeps growing, so the
    // last count covers all the drops.
    void hostileFilesAreRefusedOrShownSafely() {
        // A FIFO would block a read until a writer came: refused with the box, view unchanged.
        const std::vector<uint8_t> bytes = LoadPattern(5000);
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QVERIFY(mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        Drop({fifo});
        QCOMPARE(errors, std::vector<std::string>{"Error reading file"});
        QCOMPARE(state->size, 5000);
        QCOMPARE(Shown(3, 0), ColourOfByte(bytes[3]));
        // A sparse file of 3 GiB: refused by its size before anything is read or allocated.
        const QString huge = dir.filePath(QStringLiteral("huge.bin"));
        {
            // Extending the file with resize writes no data, so it takes hardly any disk space
            // where sparse files are supported. The inner block closes the file before it is
            // dropped.
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64{3} << 30));
        }
        Drop({huge});
        QCOMPARE(errors.back(), "File too large:" + huge.toStdString());
        QCOMPARE(state->size, 5000);
        QFile::remove(huge);
        // Odd names load like any other.
        for (const QString& name : {QStringLiteral("with space.bin"), QStringLiteral("ünïcødé ☺.bin"),
                                    QStringLiteral("noextension"), QStringLiteral("one byte")}) {
            // The 321 bytes go one byte into a second row of 320. The one-byte file comes last in
            // the list, so that the black pixel checked after the loop belongs to it.
            const std::vector<uint8_t> content = name == QLatin1String("one byte")
                                                     ? std::vector<uint8_t>{7}
                                                     : std::vector<uint8_t>(321, 9);
            Drop({WriteFile(dir, name, content)});
            QCOMPARE(state->size, static_cast<int32_t>(content.size()));
            QCOMPARE(Shown(0, 0), ColourOfByte(content[0]));
        }
        QCOMPARE(Shown(1, 0), kBlack);  // the one-byte dump ends after its byte
        // One error came from the pipe and one from the huge file, so none of the oddly named
        // files added any.
        QCOMPARE(errors.size(), size_t{2});
    }

    // The target name is already a folder. The save must fail with the full path in its message
    // and leave the folder in place.
    void savingOntoAFolderIsReported() {
        QDir(dir.path()).mkdir(QStringLiteral("taken.pal"));
        SaveAs("Save palette...", QStringLiteral("taken.pal"));
        QCOMPARE(errors, std::vector<std::string>{"Error creating file:" +
                                                  dir.filePath(QStringLiteral("taken.pal")).toStdString()});
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken.pal"))).isDir());
    }

    // Loading changes the current folder to that of the file. If that happened before the read,
    // "sub/rel.bin" would be looked up inside sub itself and not be found.
    void relativePathIsReadBeforeTheFolderChanges() {
        QDir::setCurrent(dir.path());
        QDir().mkdir(QStringLiteral("sub"));
        WriteFile(dir, QStringLiteral("sub/rel.bin"), Pattern(321, 1));
        LoadDump(*state, *ui, "sub/rel.bin");
        QCOMPARE(state->size, 321);
        QCOMPARE(QDir::currentPath(), QDir(dir.filePath(QStringLiteral("sub"))).canonicalPath());
    }

    void numericFieldTakesTypedDigitsOnly() {
        auto* field = dynamic_cast<QLineEdit*>(Main()->client()->childAt(85, 425));
        QVERIFY(field != nullptr);
        field->clear();
        // Letters, "$" and "-" are dropped key by key, which leaves 123. Only typing is filtered
        // this way: a hexadecimal text such as "$100" can still be pasted into a field.
        QTest::keyClicks(field, QStringLiteral("1a$2-3"));
        QCOMPARE(field->text(), QStringLiteral("123"));
    }

    void tabWalksTheControlsInCreationOrder() {
        TopWindow* w = Main();
        w->activateWindow();
        // Qt reports a focus widget only for the active window, so the key events below would have
        // no target before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QWidget* client = w->client();
        // These points are the complete ring of tab stops. Each zoom button is a stop of its own,
        // and the two scroll bars are not in the ring, since the walk never lands on them.
        const std::vector<QPoint> order = {
            {85, 425},  {245, 425},  // width, offset
            {330, 445}, {370, 445}, {410, 445},  // x1, x2, x4
            {15, 465},  // check box
            {60, 525},  {190, 525}, {320, 525},  // red, green, blue
        };
        client->childAt(order[0])->setFocus(Qt::OtherFocusReason);
        // Runs one step past the last stop: with 9 stops, i = 9 gives index 9 % 9 = 0, so the
        // final Tab has to wrap to the width field. The Backtab that follows must wrap the other
        // way.
        for (size_t i = 1; i <= order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), client->childAt(order[i % order.size()]));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), client->childAt(order.back()));
    }

    // The real dialogs list each filter as written, and the filter chosen there decides the format.
    void fileDialogsShowTheFiltersAsWritten() {
        LoadPattern(64000);
        // An empty hook takes away the fixture's ready-made answers, so the menu actions below
        // open real file dialogs.
        ui->SetDialogHook({});
        struct Seen {
            QStringList shown;
            QStringList patterns;
        } seen;
        // Answers the next dialog once it is up: reads what its filter list shows, then picks the
        // filter `choose` and the name, or cancels when the name is empty.
        const auto answer = [&](int choose, const QString& name) {
            // The timer has to be set before the action is triggered, because trigger() does not
            // return while the modal dialog is up. choose and name are copied into the inner
            // lambda, as answer has already returned when it runs.
            QTimer::singleShot(0, [&, choose, name] {
                auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(d != nullptr);
                // This is the object name of the filter list in Qt's own file dialog, so the
                // lookup depends on that dialog being used in place of a native one.
                auto* list = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                QVERIFY(list != nullptr);
                seen = {};
                for (int i = 0; i < list->count(); ++i) seen.shown << list->itemText(i);
                seen.patterns = d->nameFilters();
                if (name.isEmpty()) {
                    d->reject();
                    return;
                }
                list->setCurrentIndex(choose);
                d->selectFile(dir.filePath(name));
                // accept is protected in QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(d, "accept");
            });
        };
        answer(0, {});
        MenuAction(QStringLiteral("Open binary..."))->trigger();
        QCOMPARE(seen.shown, QStringList{QStringLiteral("Any(*.*)")});
        // The text shown and the pattern applied are separate things. The list reads "Any(*.*)",
        // which as a pattern would leave out names without a dot, so the dialog itself is given
        // "*".
        QCOMPARE(seen.patterns, QStringList{QStringLiteral("Any (*)")});  // every file, dots or not
        answer(0, {});
        MenuAction(QStringLiteral("Open palette..."))->trigger();
        QCOMPARE(seen.shown, QStringList{QStringLiteral("Palette Data (*.pal)")});
        answer(0, {});
        MenuAction(QStringLiteral("Save palette..."))->trigger();
        QCOMPARE(seen.shown, QStringList{QStringLiteral("palette(*.pal)")});
        answer(0, {});
        MenuAction(QStringLiteral("Save 320x200 binary dump..."))->trigger();
        QCOMPARE(seen.shown, QStringList{QStringLiteral("binary(*.bin)")});
        answer(2, QStringLiteral("chosen"));
        MenuAction(QStringLiteral("Save picture..."))->trigger();
        QCOMPARE(seen.shown, (QStringList{QStringLiteral("PCX (*.pcx)"), QStringLiteral("BMP (*.bmp)"),
                                          QStringLiteral("PNG (*.png)"), QStringLiteral("JPG (*.jpg)")}));
        // The typed name had no extension. Index 2 of the filter list is PNG, and that choice
        // alone supplies both the ".png" and the format.
        QVERIFY(IsPng(Saved(QStringLiteral("chosen.png"))));
    }

    // Both ways are tried on the same window in turn, so the event loop must be able to start
    // again after the first run has ended.
    void quitEndsTheRunAsTheCloseButtonDoes() {
        for (const bool viaMenu : {true, false}) {
            bool stuck = false;
            // The action is queued, not called directly, so that it arrives once Run() is already
            // processing events.
            QTimer::singleShot(0, [&] {
                if (viaMenu) {
                    MenuAction(QStringLiteral("Quit"))->trigger();
                } else {
                    Main()->close();
                }
            });
            QTimer::singleShot(5000, [&] {
                stuck = true;
                QCoreApplication::quit();
            });
            ui->Run();
            QVERIFY(!stuck);
        }
    }

    // Export and palette files.

    std::vector<uint8_t> Saved(const QString& name) const {
        // Reads a file from the test folder as raw bytes; a file that cannot be opened gives an
        // empty vector, not a failure. Helpers like this can stand among the private slots because
        // Qt Test runs only slots that return void and take no arguments. A helper of that shape
        // would be run as a test.
        std::ifstream in(dir.filePath(name).toStdString(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Leaves the answer for the dialog hook, then triggers the menu entry. The save is done when
    // this returns, so callers can look at the file or at errors directly. filter counts from 0 in
    // the order of the dialog's list; for pictures 0 is PCX, 1 BMP, 2 PNG and 3 JPG.
    void SaveAs(const char* menu, const QString& name, int filter = 0) {
        dialogAnswer = dir.filePath(name);
        dialogFilter = filter;
        MenuAction(QString::fromLatin1(menu))->trigger();
    }
    // A PNG signature has the letters "PNG" from its second byte on; two of them are enough to
    // tell the formats apart here. The size check comes first, so an empty result from Saved is
    // simply false.
    static bool IsPng(const std::vector<uint8_t>& b) { return b.size() > 8 && b[1] == 'P' && b[2] == 'N'; }
    // The width is stored with its high byte first at byte 16, after the 8-byte signature and the
    // length and type of the header chunk. For 2560 the bytes are 0, 0, 10, 0, and 10 << 8 is
    // 2560. The vector must hold at least 24 bytes for this and PngHeight.
    static int PngWidth(const std::vector<uint8_t>& b) { return b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19]; }
    static int PngHeight(const std::vector<uint8_t>& b) { return b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23]; }

    // The chosen filter decides the format, and the extension is added unless the name already
    // ends in it, in any case. So "shot.PNG" is kept, while "shot.bmp" under the PNG filter
    // becomes "shot.bmp.png" and no "shot.bmp" appears.
    void savePictureNamesFollowTheFilter() {
        LoadPattern(64000);
        SaveAs("Save picture...", QStringLiteral("shot"), 2);
        QCOMPARE(dialogRequests.back().title, std::string("Please choose file to save"));
        QCOMPARE(dialogRequests.back().filter,
                 std::string("PCX (*.pcx)|*.pcx|BMP (*.bmp)|*.bmp|PNG (*.png)|*.png|JPG (*.jpg)|*.jpg"));
        QVERIFY(dialogRequests.back().saveStyle);
        QVERIFY(IsPng(Saved(QStringLiteral("shot.png"))));
        SaveAs("Save picture...", QStringLiteral("shot.PNG"), 2);
        QVERIFY(IsPng(Saved(QStringLiteral("shot.PNG"))));
        SaveAs("Save picture...", QStringLiteral("shot.bmp"), 2);
        QVERIFY(IsPng(Saved(QStringLiteral("shot.bmp.png"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("shot.bmp"))));
        SaveAs("Save picture...", QStringLiteral("shot"), 3);
        const std::vector<uint8_t> jpg = Saved(QStringLiteral("shot.jpg"));
        // FF D8 is the marker that opens every JPEG file.
        QVERIFY(jpg.size() > 100 && jpg[0] == 0xFF && jpg[1] == 0xD8);
        QVERIFY(errors.empty());
    }

    // The PCX export takes its bytes from the dump, not from the drawn picture. Offset 17 plus one
    // row step of 100 bytes makes it start at byte 117, and the file must equal what EncodePcx
    // gives for that start and width.
    void pcxIsTheDumpBytesAtTheViewsStart() {
        const std::vector<uint8_t> bytes = LoadPattern(320 * 700);
        Paste(WidthField(), QStringLiteral("100"));
        Paste(OffsetField(), QStringLiteral("17"));
        RowBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        Click(At(410, 445), QPoint(5, 10));  // zoom 4 changes nothing in a PCX
        SaveAs("Save picture...", QStringLiteral("pic"), 0);
        const std::vector<uint8_t> expected =
            EncodePcx(DumpBytes{bytes.data(), static_cast<int32_t>(bytes.size())}, 17 + 100, 100,
                      state->palette);
        QVERIFY(Saved(QStringLiteral("pic.pcx")) == expected);
    }

    void bmpCornerAtZoom2ShowsBytesAs2x2Boxes() {
        const std::vector<uint8_t> bytes = LoadPattern(200000);
        Click(At(370, 445), QPoint(5, 10));
        SaveAs("Save picture...", QStringLiteral("corner"), 1);
        const std::vector<uint8_t> bmp = Saved(QStringLiteral("corner.bmp"));
        // The file is a 54-byte header and 200 rows of 320 pixels at 3 bytes each: 54 + 200 * 960
        // = 192054. As 960 is a multiple of 4, the rows need no padding.
        QCOMPARE(bmp.size(), size_t{192054});
        for (const auto& [x, y] : {std::pair{0, 0}, {1, 1}, {2, 0}, {319, 199}, {318, 57}, {101, 151}}) {
            // BMP rows run from bottom to top, hence 199 - y. The last corner, (319, 199), is in
            // the first stored row at 54 + 957 = 1011 and shows dump byte 99 * 320 + 159 = 31839,
            // since zoom 2 halves both coordinates.
            const uint8_t* p = &bmp[54 + (199 - y) * 960 + 3 * x];
            const ColourValue c = ColourOfByte(bytes[(y / 2) * 320 + x / 2]);
            // A BMP pixel is stored as blue, green, red, while ColourValue has red in its low
            // byte, so the three bytes are put together in reverse.
            QCOMPARE(p[2] | p[1] << 8 | p[0] << 16, c);
        }
        // The export rendered the view, as every render does: title and capture follow.
        QCOMPARE(Title(), std::string("Memsift,size:320,ofs:0,zoom:2"));
    }

    void wholeViewAtZoom4Is2560x1600() {
        LoadPattern(5000);
        Click(At(410, 445), QPoint(5, 10));
        // Ticks the box for saving the whole view. The picture then grows from the 320 x 200
        // corner to the full 640 x 400 area times the zoom, here 4.
        Click(At(15, 465), QPoint(5, 10));
        QVERIFY(ui->Checked(ControlId::SaveWholeView));
        SaveAs("Save picture...", QStringLiteral("whole"), 2);
        const std::vector<uint8_t> png = Saved(QStringLiteral("whole.png"));
        QVERIFY(IsPng(png));
        QCOMPARE(PngWidth(png), 2560);
        QCOMPARE(PngHeight(png), 1600);
    }

    void rawDumpIsTheCaptureOfTheView() {
        const std::vector<uint8_t> bytes = LoadPattern(200000);
        Paste(WidthField(), QStringLiteral("100"));
        Click(At(410, 445), QPoint(5, 10));
        SaveAs("Save 320x200 binary dump...", QStringLiteral("raw"));
        QCOMPARE(dialogRequests.back().filter, std::string("binary(*.bin)|*.bin"));
        const std::vector<uint8_t> raw = Saved(QStringLiteral("raw.bin"));
        QCOMPARE(raw.size(), size_t{64000});
        for (int row : {0, 1, 199}) {
            for (int m = 0; m < 320; ++m) {
                // Each capture row holds one dump row of 100 bytes and then zeros up to column
                // 319. Row 199 thus starts with dump byte 19900. The zoom of 4 set above must not
                // change any of this, because the capture holds unscaled bytes.
                QCOMPARE(raw[row * 320 + m], m < 100 ? bytes[row * 100 + m] : uint8_t{0});
            }
        }
    }

    void paletteSavesAndLoadsBack() {
        PaletteBytes custom{};
        for (size_t i = 0; i < custom.size(); ++i) custom[i] = static_cast<uint8_t>(i % 64);
        // This is the blue of entry 1. Loading and saving must carry the byte through unchanged;
        // any limiting to 63 is left to display and editing.
        custom[5] = 200;  // bytes above 63 are kept
        std::vector<uint8_t> file(custom.begin(), custom.end());
        Drop({WriteFile(dir, QStringLiteral("in.pal"), file)});
        SaveAs("Save palette...", QStringLiteral("colors"));
        QCOMPARE(dialogRequests.back().filter, std::string("palette(*.pal)|*.pal"));
        QCOMPARE(Saved(QStringLiteral("colors.pal")), file);
        SaveAs("Save palette...", QStringLiteral("COLORS.PAL"));
        QCOMPARE(Saved(QStringLiteral("COLORS.PAL")), file);
        // Puts the default palette back first, so that the comparison at the end can only succeed
        // if the file was really loaded.
        MenuAction(QStringLiteral("Reset palette"))->trigger();
        dialogAnswer = dir.filePath(QStringLiteral("colors.pal"));
        MenuAction(QStringLiteral("Open palette..."))->trigger();
        QCOMPARE(dialogRequests.back().title, std::string("Please choose file to load"));
        QCOMPARE(dialogRequests.back().filter, std::string("Palette Data (*.pal)|*.pal"));
        QVERIFY(!dialogRequests.back().saveStyle);
        QVERIFY(state->palette == custom);
        QVERIFY(errors.empty());
    }

    // Tries each save format on a folder that does not exist, then a palette save on a device that
    // is full. The folder listing taken beforehand must match afterwards, so that no partial or
    // temporary file stays behind.
    void failedSavesAreReportedAndLeaveNothing() {
        LoadPattern(1000);
        const auto files = [this] {
            // Hidden and system entries are included because a leftover temporary file could be
            // hidden, and because the link to a device made below would not be listed without
            // QDir::System.
            return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs |
                                              QDir::NoDotAndDotDot);
        };
        const QStringList before = files();
        const QString missing = dir.filePath(QStringLiteral("no/such/folder/x"));
        struct Save {
            const char* menu;
            int filter;
            const char* ext;
        };
        for (const Save& save : {Save{"Save picture...", 0, ".pcx"}, Save{"Save picture...", 1, ".bmp"},
                                 Save{"Save picture...", 2, ".png"}, Save{"Save picture...", 3, ".jpg"},
                                 Save{"Save 320x200 binary dump...", 0, ".bin"},
                                 Save{"Save palette...", 0, ".pal"}}) {
            errors.clear();
            dialogAnswer = missing;
            dialogFilter = save.filter;
            MenuAction(QString::fromLatin1(save.menu))->trigger();
            // The reported name already carries the extension for the chosen format, although the
            // dialog's answer had none.
            QCOMPARE(errors, std::vector<std::string>{"Error creating file:" + missing.toStdString() + save.ext});
        }
        // A disk that fills up while writing: a link to /dev/full.
        const QString full = dir.filePath(QStringLiteral("full.pal"));
        // Opening /dev/full works but writing to it fails for lack of space, so this reaches the
        // writing error, not the creating one. The link must still be a link afterwards.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), full));
        errors.clear();
        SaveAs("Save palette...", QStringLiteral("full.pal"));
        QCOMPARE(errors, std::vector<std::string>{"Error writing file:" + full.toStdString()});
        QVERIFY(QFileInfo(full).isSymLink());
        QStringList expected = QStringList(before) << QStringLiteral("full.pal");
        // Both lists are sorted the same way before they are compared, since the order of a folder
        // listing differs from plain string order.
        expected.sort();
        QStringList after = files();
        after.sort();
        QCOMPARE(after, expected);
    }

    // As a dump, a folder loads as empty; as a palette it is an error. The first palette differs
    // from the default, so the comparisons would also notice a fall back to the default colours.
    void unreadablePaletteFileLeavesThePaletteAsItWas() {
        Drop({WriteFile(dir, QStringLiteral("one.pal"), {10, 20, 30})});
        const PaletteBytes before = state->palette;
        QDir(dir.path()).mkdir(QStringLiteral("folder.pal"));
        Drop({dir.filePath(QStringLiteral("folder.pal"))});
        QCOMPARE(errors, std::vector<std::string>{"Error reading file"});
        QVERIFY(state->palette == before);
        FailingReader failing;
        state->files = &failing;
        Drop({dir.filePath(QStringLiteral("one.pal"))});
        QCOMPARE(errors.size(), size_t{2});
        QVERIFY(state->palette == before);
        state->files = &SystemFileReader();
    }

    // Each row names one export format and whether the whole-view box is ticked. The test below
    // runs once per row, and the format doubles as the extension of both files.
    void cliWritesTheWindowsBytes_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("whole");
        QTest::newRow("pcx") << QStringLiteral("pcx") << false;
        QTest::newRow("bmp corner") << QStringLiteral("bmp") << false;
        QTest::newRow("bmp whole") << QStringLiteral("bmp") << true;
        QTest::newRow("png whole") << QStringLiteral("png") << true;
        QTest::newRow("jpg corner") << QStringLiteral("jpg") << false;
        QTest::newRow("raw dump") << QStringLiteral("bin") << false;
        QTest::newRow("palette") << QStringLiteral("pal") << false;
    }
    // Makes the same settings twice, once by hand in the window and once as command-line options,
    // and requires identical files. The view starts at 17 + 2 * 100 = 217, as "$11" is 17 and the
    // row bar is stepped twice at width 100.
    void cliWritesTheWindowsBytes() {
        QFETCH(QString, format);
        QFETCH(bool, whole);
        // One set of settings, made in the window by hand and given to the CLI as options.
        const std::vector<uint8_t> bytes = LoadPattern(300000);
        const QString dumpPath = dir.filePath(QStringLiteral("pattern.bin"));
        Paste(WidthField(), QStringLiteral("100"));
        Paste(OffsetField(), QStringLiteral("$11"));
        RowBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        RowBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        Click(At(370, 445), QPoint(5, 10));  // zoom 2
        if (whole) Click(At(15, 465), QPoint(5, 10));
        OpenTheFinder();
        Type(FinderField(), QStringLiteral("1234"));  // the palette from the dump at 1234
        const QString windowName = QStringLiteral("window.") + format;
        if (format == QLatin1String("bin")) {
            SaveAs("Save 320x200 binary dump...", windowName);
        } else if (format == QLatin1String("pal")) {
            SaveAs("Save palette...", windowName);
        } else {
            // The position in this list is also the filter index of the picture dialog, so the two
            // orders must stay the same.
            const int filter = QStringList{QStringLiteral("pcx"), QStringLiteral("bmp"),
                                           QStringLiteral("png"), QStringLiteral("jpg")}
                                   .indexOf(format);
            SaveAs("Save picture...", windowName, filter);
        }
        QVERIFY(errors.empty());

        // The list starts with the command itself; no program name comes before it.
        std::vector<std::string> args = {"export", dumpPath.toStdString(), "-o",
                                         dir.filePath(QStringLiteral("cli.") + format).toStdString(),
                                         "--width", "100", "--offset", "$11", "--row", "2",
                                         "--zoom", "2", "--palette-at", "1234"};
        if (whole) args.emplace_back("--whole");
        std::ostringstream out;
        std::ostringstream err;
        QCOMPARE(RunCli(args, out, err), 0);
        QCOMPARE(err.str(), std::string());
        const std::vector<uint8_t> fromWindow = Saved(windowName);
        // Saved returns an empty vector for a missing file, and two missing files would compare as
        // equal. The smallest export here, the 768-byte palette, still passes this limit.
        QVERIFY(fromWindow.size() > 700);
        QVERIFY(Saved(QStringLiteral("cli.") + format) == fromWindow);
    }

    // Palette finder.

    QWidget* Grid() const { return Finder()->client()->childAt(1, 1); }
    std::string FinderTitle() const { return ui->Title(WindowId::Finder); }
    ColourValue GridPixel(int x, int y) const { return ui->CanvasRaster(ControlId::FinderCanvas).ColourAt(x, y); }
    // A crossed swatch: black with red diagonals.
    bool Crossed(int n) const {
        // Swatches are 10 x 10 pixels, 64 in a row, so number 4095 starts at (630, 630). The
        // center and two upper corner points must be red, which is 255 in the low byte, and a
        // point off both diagonals must be black.
        const int x = 10 * (n % 64);
        const int y = 10 * (n / 64);
        return GridPixel(x + 5, y + 5) == 255 && GridPixel(x + 2, y + 2) == 255 &&
               GridPixel(x + 8, y + 2) == 255 && GridPixel(x + 1, y + 5) == kBlack;
    }
    // Gives the colour a swatch should have for the three bytes at a. The caller must make sure
    // that a + 2 is inside the vector, as nothing is checked here.
    ColourValue Triplet(const std::vector<uint8_t>& b, size_t a) const {
        // As drawn: bits 0..23.
        return PackColour(ComponentScale(b[a]), ComponentScale(b[a + 1]), ComponentScale(b[a + 2])) &
               0xFFFFFF;
    }

    void finderOpensBesideTheMainWindow() {
        OpenTheFinder();
        QVERIFY(!MenuAction(QStringLiteral("Find palette..."))->isEnabled());
        QCOMPARE(Finder()->size(), QSize(660, 700));
        // The finder opens to the right of the main window: 660 pixels for its width and 20 for a
        // gap.
        QCOMPARE(Finder()->frameGeometry().topLeft(), Main()->frameGeometry().topLeft() + QPoint(680, 0));
        QCOMPARE(FinderTitle(), std::string("Palette finder,disp:0"));
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("000"));
        // The spin's text stays empty until it is first stepped, even though its position is
        // already 0.
        QCOMPARE(ui->Text(ControlId::FinderSpin), std::string());
        QCOMPARE(ui->Position(ControlId::FinderSpin), 0);
        QVERIFY(ui->Text(ControlId::FinderHelp).find("use right click to catch") != std::string::npos);
        // The empty dump: every swatch crossed.
        QVERIFY(Crossed(0));
        QVERIFY(Crossed(4095));
    }

    // Swatch n stands for address a = d + 3 * n, with d the displacement in the title. It shows a
    // colour only if a is not negative and a + 3 is less than the dump's size. For 100 bytes, a =
    // 96 passes with 99, while a = 97 gives 100 and is crossed.
    void finderCrossesWhatIsNotACompleteTripletBeforeTheLastOne() {
        std::vector<uint8_t> bytes(100);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2 + 1);
        Drop({WriteFile(dir, QStringLiteral("hundred.bin"), bytes)});
        OpenTheFinder();
        // d = 0: swatches 0..32 (a = 0..96) show colours, 33 (a = 99) is crossed.
        QCOMPARE(GridPixel(4, 4), Triplet(bytes, 0));
        QCOMPARE(GridPixel(320 + 4, 4), Triplet(bytes, 96));
        QCOMPARE(GridPixel(329, 4), kWhite);  // the tenth column keeps the canvas' white
        QCOMPARE(GridPixel(324, 9), kWhite);
        QVERIFY(Crossed(33));
        QVERIFY(Crossed(64));
        // d = 1 by the spin: swatch 32 (a = 97) is crossed now, though bytes 97..99 are there.
        SpinArrow(true)->click();
        QCOMPARE(FinderTitle(), std::string("Palette finder,disp:1"));
        QCOMPARE(ui->Text(ControlId::FinderSpin), std::string("1"));
        QVERIFY(!Crossed(31));
        QVERIFY(Crossed(32));
        // Down to -3, and no further: the first swatch is crossed.
        for (const char* expected : {"0", "-1", "-2", "-3", "-3"}) {
            SpinArrow(false)->click();
            QCOMPARE(ui->Text(ControlId::FinderSpin), std::string(expected));
        }
        QCOMPARE(FinderTitle(), std::string("Palette finder,disp:-3"));
        QVERIFY(Crossed(0));
        // At displacement -3 swatch 1 has address 0, so the first colour of the dump has moved one
        // cell to the right.
        QCOMPARE(GridPixel(14, 4), Triplet(bytes, 0));
        // The spin never takes the palette by itself.
        QVERIFY(state->palette == DefaultVgaPalette());
        // From -3, eight steps up would reach 5; the spin stops at 3.
        for (int i = 0; i < 8; ++i) SpinArrow(true)->click();
        QCOMPARE(ui->Text(ControlId::FinderSpin), std::string("3"));
    }

    void finderCrossesEverySwatchOfATinyDump() {
        Drop({WriteFile(dir, QStringLiteral("three.bin"), {1, 2, 3})});
        OpenTheFinder();
        // Even swatch 0 is crossed, since 0 + 3 is not less than 3. The step of 97 checks 43
        // swatches spread over different columns and rows instead of all 4096.
        for (int n = 0; n < 4096; n += 97) QVERIFY(Crossed(n));
    }

    // A click adds three times the swatch number to the field and takes the 768 palette bytes from
    // the field plus the spin. Row 2, column 5 is swatch 133, so the field becomes 399 and, with
    // the spin at 1, the palette starts at byte 400.
    void finderClickMovesTheFieldAndCatches() {
        std::vector<uint8_t> bytes(3000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 61);
        Drop({WriteFile(dir, QStringLiteral("pal.bin"), bytes)});
        OpenTheFinder();
        SpinArrow(true)->click();
        QTest::mouseClick(Grid(), Qt::LeftButton, Qt::NoModifier, QPoint(55, 25));  // row 2, col 5
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("399"));
        QCOMPARE(FinderTitle(), std::string("Palette finder,disp:400"));
        for (int i = 0; i < 768; ++i) QCOMPARE(state->palette[i], bytes[400 + i]);
        QCOMPARE(state->colours[0], Triplet(bytes, 400));
        // The strip shows the caught palette at once.
        QCOMPARE(StripShown(15, 5), Triplet(bytes, 403));
        // A double click advances twice.
        ui->SetText(ControlId::FinderField, "0");
        // Swatch 1 adds 3 for each press, so the field goes from 0 to 3 to 6. With the spin still
        // at 1 the palette starts at byte 7.
        QTest::mouseDClick(Grid(), Qt::LeftButton, Qt::NoModifier, QPoint(15, 5));  // swatch 1
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("6"));
        QCOMPARE(state->palette[0], bytes[7]);
    }

    // The right button catches just as the left one does: swatch 2 moves the field to 6, and the
    // spin at 0 adds nothing.
    void rightClickCatchesAsTheHelpLineSays() {
        std::vector<uint8_t> bytes(2000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 64);
        Drop({WriteFile(dir, QStringLiteral("pal.bin"), bytes)});
        OpenTheFinder();
        QTest::mouseClick(Grid(), Qt::RightButton, Qt::NoModifier, QPoint(25, 5));  // swatch 2
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("6"));
        QCOMPARE(state->palette[0], bytes[6]);
    }

    // The same 768 bytes are loaded once as a palette file and once as a dump whose first swatch
    // is clicked. Palette and colour table must agree both times; the reset in between removes the
    // result of the first way.
    void catchingAt0EqualsLoadingThePalFile() {
        std::vector<uint8_t> pal(768);
        for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>((i * 5) % 64);
        Drop({WriteFile(dir, QStringLiteral("p.pal"), pal)});
        const PaletteBytes fromFile = state->palette;
        const ColourTable coloursFromFile = state->colours;
        MenuAction(QStringLiteral("Reset palette"))->trigger();
        Drop({WriteFile(dir, QStringLiteral("p.bin"), pal)});
        OpenTheFinder();
        QTest::mouseClick(Grid(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QVERIFY(state->palette == fromFile);
        QVERIFY(state->colours == coloursFromFile);
    }

    void typingInTheFieldCatchesOnEveryEdit() {
        std::vector<uint8_t> bytes(500);
        // The values run from 1 to 50 and are never 0, so a 0 in the palette can only come from
        // reading past the end of the dump.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 50 + 1);
        Drop({WriteFile(dir, QStringLiteral("b.bin"), bytes)});
        OpenTheFinder();
        Type(FinderField(), QStringLiteral("12"));
        QCOMPARE(FinderTitle(), std::string("Palette finder,disp:12"));
        QCOMPARE(state->palette[0], bytes[12]);
        QCOMPARE(state->palette[767], 0);  // 12 + 767 is past the end
    }

    // Escape is sent to the main window but closes only the finder. The spin and field are changed
    // first so that reopening has something to reset, and the menu entry must be usable again
    // after either way of closing.
    void escapeAndTheCloseButtonCloseTheFinder() {
        OpenTheFinder();
        SpinArrow(true)->click();
        Type(FinderField(), QStringLiteral("55"));
        QTest::keyClick(Main()->windowHandle(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(!ui->IsWindowOpen(WindowId::Finder));
        QVERIFY(MenuAction(QStringLiteral("Find palette..."))->isEnabled());
        // Reopening starts again at "000" and 0.
        OpenTheFinder();
        QCOMPARE(ui->Text(ControlId::FinderField), std::string("000"));
        QCOMPARE(ui->Position(ControlId::FinderSpin), 0);
        Finder()->close();
        QCoreApplication::processEvents();
        QVERIFY(!ui->IsWindowOpen(WindowId::Finder));
        QVERIFY(MenuAction(QStringLiteral("Find palette..."))->isEnabled());
        QVERIFY(Main()->isVisible());
    }

    // A drop redraws an open finder at once. Opening through the menu leaves the old swatches on
    // show until the finder is next used, here by one step of the spin. Each dump has one repeated
    // value, so the expected colour is the same at any displacement.
    void droppedDumpRedrawsAnOpenFinderButOpenBinaryDoesNot() {
        OpenTheFinder();
        QVERIFY(Crossed(0));
        Drop({WriteFile(dir, QStringLiteral("a.bin"), std::vector<uint8_t>(600, 42))});
        QCOMPARE(GridPixel(4, 4), Triplet(std::vector<uint8_t>(3, 42), 0));
        Open(WriteFile(dir, QStringLiteral("b.bin"), std::vector<uint8_t>(600, 21)));
        QCOMPARE(GridPixel(4, 4), Triplet(std::vector<uint8_t>(3, 42), 0));
        SpinArrow(true)->click();
        QCOMPARE(GridPixel(4, 4), Triplet(std::vector<uint8_t>(3, 21), 0));
    }

    // An open finder must not keep the event loop alive once the main window is closed. The second
    // timer ends a run that would otherwise never return and records that it had to.
    void closingTheMainWindowEndsTheRunWithTheFinderOpen() {
        OpenTheFinder();
        bool stuck = false;
        QTimer::singleShot(0, [&] { Main()->close(); });
        QTimer::singleShot(5000, [&] {
            stuck = true;
            QCoreApplication::quit();
        });
        ui->Run();
        QVERIFY(!stuck);
    }

    // View controls.

    void typingWidthGoesThroughEachDigit() {
        // The dump holds seven strips of 400 rows at width 64, one more than is drawn. The black
        // at x = 384 thus comes from the limit on strips and not from the end of the data.
        const std::vector<uint8_t> bytes = LoadPattern(400 * 64 * 7);
        WidthField()->setFocus();
        // Selects the old text so that the first digit replaces it. The width then really becomes
        // 6 before it becomes 64, with the bar and title following at each key.
        QTest::keyClick(WidthField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(WidthField(), Qt::Key_6);
        QCOMPARE(state->width, 6);
        QCOMPARE(Title(), std::string("Memsift,size:6,ofs:0,zoom:1"));
        QCOMPARE(WidthBar()->value(), 6);
        QTest::keyClick(WidthField(), Qt::Key_4);
        QCOMPARE(state->width, 64);
        QCOMPARE(WidthBar()->value(), 64);
        QCOMPARE(WidthField()->text(), QStringLiteral("64"));
        // Six strips of 64: strip 5 starts at x 320 with byte 5 * 400 * 64; x 384 on is black.
        QCOMPARE(Shown(5 * 64 + 3, 2), ColourOfByte(bytes[5 * 400 * 64 + 2 * 64 + 3]));
        QCOMPARE(Shown(6 * 64, 2), kBlack);
    }

    // Widths from 1 to 640 are taken. In the other rows the expected 320 is the start width, which
    // means that the text was ignored.
    void widthOutOfRangeIsIgnored_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("2^32 + 1 keeps its low 32 bits") << QStringLiteral("4294967297") << 1;
        QTest::newRow("hex") << QStringLiteral("$80") << 128;
        QTest::newRow("0") << QStringLiteral("0") << 320;
        QTest::newRow("641") << QStringLiteral("641") << 320;
        QTest::newRow("640") << QStringLiteral("640") << 640;
        QTest::newRow("empty") << QString() << 320;
        QTest::newRow("not a number") << QStringLiteral("abc") << 320;
    }
    void widthOutOfRangeIsIgnored() {
        QFETCH(QString, text);
        QFETCH(int, width);
        // Pasting enters the text as a single edit. Typed key by key, "641" would pass through 6
        // and 64 and leave 64 as the width.
        Paste(WidthField(), text);
        QCOMPARE(state->width, width);
        QCOMPARE(WidthBar()->value(), width);
        QCOMPARE(WidthField()->text(), text);  // an ignored text stays in the field
    }

    // "$100" is hexadecimal, so the view starts at byte 256. Both fields accept this form, but
    // only by pasting, as typing takes digits only.
    void pastedHexOffsetStartsTheView() {
        const std::vector<uint8_t> bytes = LoadPattern(100000);
        Paste(OffsetField(), QStringLiteral("$100"));
        QCOMPARE(Title(), std::string("Memsift,size:320,ofs:256,zoom:1"));
        QCOMPARE(Shown(0, 0), ColourOfByte(bytes[256]));
        // Typing goes into the view digit by digit.
        Type(OffsetField(), QStringLiteral("12"));
        QCOMPARE(Title(), std::string("Memsift,size:320,ofs:12,zoom:1"));
        QCOMPARE(Shown(0, 0), ColourOfByte(bytes[12]));
    }

    void widthBarStepsAndDragsUpdateTheField() {
        WidthBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(state->width, 321);
        QCOMPARE(WidthField()->text(), QStringLiteral("321"));
        QCOMPARE(Title(), std::string("Memsift,size:321,ofs:0,zoom:1"));
        // Simulates a drag by holding the slider down. Every position on the way must reach the
        // width and the field, not just the one where it is let go.
        WidthBar()->setSliderDown(true);
        for (int w : {300, 200, 100}) {
            WidthBar()->setSliderPosition(w);
            QCOMPARE(state->width, w);
            QCOMPARE(WidthField()->text(), QString::number(w));
        }
        WidthBar()->setSliderDown(false);
        QCOMPARE(Title(), std::string("Memsift,size:100,ofs:0,zoom:1"));
    }

    // A step that cannot move the bar (it is at its end) still notifies, and so does the end of
    // the scroll action: the field is rewritten from the bar.
    void arrowClickAtTheEndOfTheBarStillNotifies() {
        // First brings the bar to its maximum, then puts a text in the field that no longer agrees
        // with it. If the field changes back to 640, the bar must have notified without moving.
        Type(WidthField(), QStringLiteral("640"));
        Type(WidthField(), QStringLiteral("0"));  // out of range: ignored, the text stays
        QCOMPARE(state->width, 640);
        QCOMPARE(WidthField()->text(), QStringLiteral("0"));
        QStyleOptionSlider opt;
        // initFrom copies only general widget properties, so orientation, range and value are
        // filled in by hand; the style needs them to place the arrow button.
        opt.initFrom(WidthBar());
        opt.orientation = Qt::Horizontal;
        opt.minimum = WidthBar()->minimum();
        opt.maximum = WidthBar()->maximum();
        opt.sliderPosition = opt.sliderValue = WidthBar()->value();
        const QRect arrow = WidthBar()->style()->subControlRect(QStyle::CC_ScrollBar, &opt,
                                                                 QStyle::SC_ScrollBarAddLine, WidthBar());
        QVERIFY(arrow.isValid());
        QTest::mouseClick(WidthBar(), Qt::LeftButton, Qt::NoModifier, arrow.center());
        QCOMPARE(WidthField()->text(), QStringLiteral("640"));
        QCOMPARE(state->width, 640);
    }

    // The row bar counts rows of the current width, so at width 100 two steps move the start to
    // byte 200 and position 50 moves it to 5000.
    void rowBarScrollsByWidthSizedRows() {
        const std::vector<uint8_t> bytes = LoadPattern(320 * 2000);
        Paste(WidthField(), QStringLiteral("100"));
        RowBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        RowBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(Title(), std::string("Memsift,size:100,ofs:200,zoom:1"));
        QCOMPARE(Shown(0, 0), ColourOfByte(bytes[200]));
        RowBar()->setSliderDown(true);
        RowBar()->setSliderPosition(50);
        QCOMPARE(Title(), std::string("Memsift,size:100,ofs:5000,zoom:1"));
        RowBar()->setSliderDown(false);
        QCOMPARE(Shown(1, 0), ColourOfByte(bytes[5001]));
    }

    // Each dump byte becomes a square of zoom x zoom pixels. At zoom 2 pixel (15, 7) and at zoom 4
    // pixel (31, 12) both fall on column 7, row 3, which is byte 967.
    void zoomButtonsMagnify() {
        const std::vector<uint8_t> bytes = LoadPattern(200000);
        Click(At(370, 445), QPoint(5, 10));
        QCOMPARE(state->zoom, 2);
        QVERIFY(ui->Checked(ControlId::ZoomX2));
        QVERIFY(!ui->Checked(ControlId::ZoomX1));
        QCOMPARE(Title(), std::string("Memsift,size:320,ofs:0,zoom:2"));
        QCOMPARE(Shown(2 * 7 + 1, 2 * 3 + 1), ColourOfByte(bytes[3 * 320 + 7]));
        Click(At(410, 445), QPoint(5, 10));
        QCOMPARE(state->zoom, 4);
        QCOMPARE(Shown(4 * 7 + 3, 4 * 3), ColourOfByte(bytes[3 * 320 + 7]));
        Click(At(330, 445), QPoint(5, 10));
        QCOMPARE(state->zoom, 1);
        QCOMPARE(Title(), std::string("Memsift,size:320,ofs:0,zoom:1"));
    }

    // Readout.

    void readoutSkipsTheEnteringMove() {
        const std::vector<uint8_t> bytes = LoadPattern(200000);
        // The move that brings the mouse into the canvas leaves the readout alone; only the next
        // one updates it, even at the same point.
        Hover(Canvas(), QPoint(12, 7));
        QCOMPARE(ui->Text(ControlId::Readout), std::string("x:0,y:0,col=0"));
        MoveTo(Canvas(), QPoint(12, 7));
        QCOMPARE(ui->Text(ControlId::Readout), "x:12,y:7,col=" + std::to_string(bytes[7 * 320 + 12]));
    }

    void readoutDividesByTheZoom() {
        const std::vector<uint8_t> bytes = LoadPattern(200000);
        Click(At(370, 445), QPoint(5, 10));
        Hover(Canvas(), QPoint(101, 51));
        MoveTo(Canvas(), QPoint(101, 51));
        // The division drops the remainder: (101, 51) at zoom 2 gives x 50 and y 25, which is byte
        // 25 * 320 + 50 = 8050.
        QCOMPARE(ui->Text(ControlId::Readout), "x:50,y:25,col=" + std::to_string(bytes[25 * 320 + 50]));
    }

    // The readout steps 320 bytes for each line whatever the width, so with width 160 the point
    // (10, 1) reads byte 1000 + 330, not 1000 + 170. An address past the end, such as 199990 +
    // 330, reads as 0.
    void readoutStepsRowsOf320WhateverTheWidth() {
        const std::vector<uint8_t> bytes = LoadPattern(200000);
        Paste(WidthField(), QStringLiteral("160"));
        Paste(OffsetField(), QStringLiteral("1000"));
        Hover(Canvas(), QPoint(10, 1));
        MoveTo(Canvas(), QPoint(10, 1));
        QCOMPARE(ui->Text(ControlId::Readout), "x:10,y:1,col=" + std::to_string(bytes[1000 + 330]));
        Paste(OffsetField(), QStringLiteral("199990"));
        MoveTo(Canvas(), QPoint(10, 1));
        QCOMPARE(ui->Text(ControlId::Readout), std::string("x:10,y:1,col=0"));
    }

    // Palette strip and colour editor.

    void editorStartState() {
        // Cell 0 is black with its border inverted to white; cell 1 is blue 170.
        QCOMPARE(StripShown(0, 0), kWhite);
        QCOMPARE(StripShown(9, 9), kWhite);
        QCOMPARE(StripShown(5, 0), kWhite);
        QCOMPARE(StripShown(1, 1), kBlack);
        QCOMPARE(StripShown(10, 0), ColourValue{170 << 16});
        QCOMPARE(StripShown(635, 35), kBlack);
        const Raster& swatch = ui->CanvasRaster(ControlId::Swatch);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 128; ++x) QCOMPARE(swatch.ColourAt(x, y), kBlack);
        }
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:0"));
        QCOMPARE(ui->Text(ControlId::GreenLabel), std::string("Green:0"));
        QCOMPARE(ui->Text(ControlId::BlueLabel), std::string("Blue:0"));
        for (int c = 0; c < 3; ++c) QCOMPARE(Slider(c)->value(), 0);
    }

    // The entry is 64 times the row plus the column of the cell. Pixel (635, 35) is row 3, column
    // 63, so entry 255, and (155, 15) is row 1, column 15, so entry 79 with its red at palette
    // byte 237.
    void stripClickSelectsTheEntryUnderTheMouse() {
        Click(Strip(), QPoint(635, 35));
        QCOMPARE(state->selected, 255);
        QCOMPARE(StripShown(630, 30), kWhite);  // the ring moved
        QCOMPARE(StripShown(0, 0), kBlack);
        Click(Strip(), QPoint(155, 15));  // row 1, column 15
        QCOMPARE(state->selected, 64 + 15);
        QCOMPARE(ui->Text(ControlId::RedLabel), "Red:" + std::to_string(DefaultVgaPalette()[3 * 79]));
    }

    // The swatch is filled with the entry's colour except for a black box in the upper left
    // corner, just the size of the number, in which the digits have the entry's colour again.
    void swatchShowsTheNumberInTheEntrysColourOnBlack() {
        Click(Strip(), QPoint(155, 5));  // entry 15, white
        const Raster& swatch = ui->CanvasRaster(ControlId::Swatch);
        const TextMask digits = ui->RenderText("15");
        QVERIFY(digits.width > 0 && digits.width < 128 && digits.height > 0 && digits.height < 40);
        int ink = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 128; ++x) {
                const bool inBox = x < digits.width && y < digits.height;
                const bool glyph = inBox && digits.ink[y * digits.width + x] != 0;
                QCOMPARE(swatch.ColourAt(x, y), glyph || !inBox ? kWhite : kBlack);
                ink += glyph;
            }
        }
        // Guards against an empty text mask, with which the loop above would pass without any
        // digit being drawn.
        QVERIFY(ink > 10);  // the digits are really there
    }

    // The picture consists of byte 1 throughout, so a change to entry 1 must show anywhere in it.
    // The End key sends the red slider to its maximum of 63, which is displayed as 255.
    void sliderRecoloursThePictureAtOnce() {
        const std::vector<uint8_t> bytes(64000, 1);
        Drop({WriteFile(dir, QStringLiteral("ones.bin"), bytes)});
        Click(Strip(), QPoint(15, 5));  // entry 1
        QCOMPARE(Shown(100, 100), ColourValue{170 << 16});
        Slider(0)->setFocus();
        QTest::keyClick(Slider(0), Qt::Key_End);
        QCOMPARE(state->palette[3], 63);
        QCOMPARE(Shown(100, 100), ColourValue{255 | (170 << 16)});
        QCOMPARE(StripShown(15, 5), ColourValue{255 | (170 << 16)});
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:63"));
        // One step down with the arrow key is one more render.
        QTest::keyClick(Slider(0), Qt::Key_Left);
        QCOMPARE(state->palette[3], 62);
        QCOMPARE(Shown(100, 100), ColourValue{ComponentScale(62) | (170 << 16)});
        // "Reset palette" brings the default back everywhere.
        MenuAction(QStringLiteral("Reset palette"))->trigger();
        QCOMPARE(state->palette[3], 0);
        QCOMPARE(Shown(100, 100), ColourValue{170 << 16});
        // The reset has to move the editor's slider back too, not just the palette.
        QCOMPARE(Slider(0)->value(), 0);
    }

    // A stored 200 stays in the palette and in the label, while the slider can only show its
    // maximum of 63. Clicking the knob without moving it still notifies, and the slider's 63 then
    // replaces the 200.
    void storedByteAbove63ShowsClampedAndAKnobClickStores63() {
        std::vector<uint8_t> pal(18, 0);
        // Entries are three bytes each, so byte 15 is the red of entry 5, the last of the six
        // entries in this 18-byte file.
        pal[15] = 200;  // entry 5 red
        Drop({WriteFile(dir, QStringLiteral("hot.pal"), pal)});
        Click(Strip(), QPoint(55, 5));
        QCOMPARE(state->selected, 5);
        QCOMPARE(Slider(0)->value(), 63);
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:200"));
        QStyleOptionSlider opt;
        opt.initFrom(Slider(0));
        opt.orientation = Qt::Horizontal;
        opt.minimum = Slider(0)->minimum();
        opt.maximum = Slider(0)->maximum();
        opt.sliderPosition = opt.sliderValue = Slider(0)->value();
        // Asks the style where the knob is. A click anywhere else could move the slider, and the
        // test needs a click that leaves the value at 63.
        const QRect knob = Slider(0)->style()->subControlRect(QStyle::CC_Slider, &opt,
                                                               QStyle::SC_SliderHandle, Slider(0));
        QTest::mouseClick(Slider(0), Qt::LeftButton, Qt::NoModifier, knob.center());
        QCOMPARE(Slider(0)->value(), 63);
        QCOMPARE(state->palette[15], 63);
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:63"));
    }
};

// The class with Q_OBJECT is declared in a source file, so the output of moc is included at the
// end, where the class is already complete.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
