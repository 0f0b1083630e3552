// The "Find" menu in the window: guessing the width, the palette candidates, the picture map and
// its scan off the UI thread (filling in, cancelled, replaced by another dump), rip all, and the
// keyboard steps. The demo dump must give up its picture, sprite sheet and palette.

#define QTEST_QPA_MOUSE_HANDLING

#include "find/find_actions.h"
#include "find/map_actions.h"
#include "palette/palette.h"
#include "support/window_fixture.h"

// Qt
#include <QFileInfo>
#include <QImage>
#include <QMenuBar>

// std
#include <filesystem>
#include <random>

using namespace memsift;
using namespace memsift::testing_support;

namespace {

// Where the demo dump and its palette are: made at build time by the demo generator.
constexpr int kDemoPaletteAt = 45041;
constexpr int kDemoPictureAt = 84486;
constexpr int kDemoSheetAt = 237571;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Noise with a 16-byte-wide sprite sheet of twelve 16 x 16 sprites at `at`: flat-coloured sprites
// with outlines.
std::vector<uint8_t> SheetInNoise(size_t size, size_t at) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(7);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (int y = 0; y < 12 * 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int sprite = y / 16 % 4;
            const bool edge = x == 0 || x == 15 || y % 16 == 0 || y % 16 == 15;
            const bool inside = (x - 8) * (x - 8) + (y % 16 - 8) * (y % 16 - 8) < 30;
            bytes[at + size_t(y) * 16 + size_t(x)] =
                static_cast<uint8_t>(edge ? 1 : inside ? 40 + sprite * 3 + (x + y) % 2 : 0);
        }
    }
    return bytes;
}

}  // namespace

class WindowFindTest : public WindowFixture {
    Q_OBJECT

    QAction* Item(const char* label) const { return MenuAction(QString::fromLatin1(label)); }
    void LoadDemo() { Drop({QStringLiteral(MEMSIFT_DEMO_DUMP)}); }
    QWidget* MapWindow() const { return Top("Picture map"); }
    QWidget* CandidatesWindow() const { return Top("Palette candidates"); }
    // Clicks a control of another window at a point of that window's client area.
    void ClickIn(QWidget* top, QPoint clientPoint) {
        auto* window = dynamic_cast<TopWindow*>(top);
        QWidget* w = window->client()->childAt(clientPoint);
        QVERIFY(w != nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->mapFrom(window->client(), clientPoint));
    }
    void WaitForTheMap() {
        QTRY_VERIFY_WITH_TIMEOUT(state->find.mapComplete || state->find.mapProgress.cancelled, 60000);
    }
    std::optional<size_t> PictureAt(uint64_t offset) const {
        for (size_t i = 0; i < state->find.pictures.size(); ++i) {
            if (state->find.pictures[i].offset == offset) return i;
        }
        return std::nullopt;
    }

private slots:
    void findMenuFollowsTheFirstMenus() {
        QStringList titles;
        for (QAction* a : Main()->findChild<QMenuBar*>()->actions()) titles << a->text();
        QCOMPARE(titles.mid(0, 2), (QStringList{QStringLiteral("File"), QStringLiteral("Palette")}));
        QCOMPARE(titles.mid(3), (QStringList{QStringLiteral("Find"), QStringLiteral("Help")}));
        QCOMPARE(Item("Guess width")->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));
    }

    void guessWidthFindsThePictureAndTheSpriteSheet() {
        LoadDemo();
        for (const auto& [at, width] : {std::pair{kDemoPictureAt, 320}, std::pair{kDemoSheetAt, 96}}) {
            Type(WidthField(), QStringLiteral("200"));
            Type(OffsetField(), QString::number(at));
            Item("Guess width")->trigger();
            QCOMPARE(state->width, width);
            QCOMPARE(WidthField()->text(), QString::number(width));
            QCOMPARE(WidthBar()->value(), width);
            QCOMPARE(Title(), "Memsift,size:" + std::to_string(width) + ",ofs:" + std::to_string(at) +
                                  ",zoom:1");
            QVERIFY2(ui->Text(ControlId::StatusLine).rfind("Width " + std::to_string(width), 0) == 0,
                     ui->Text(ControlId::StatusLine).c_str());
        }
        // Too few bytes from the start: nothing changes, and the status line says why.
        Type(OffsetField(), QStringLiteral("262000"));
        Item("Guess width")->trigger();
        QCOMPARE(state->width, 96);
        QVERIFY(ui->Text(ControlId::StatusLine).find("too few bytes") != std::string::npos);
    }

    void paletteCandidatesApplyAndUndo() {
        LoadDemo();
        Item("Palette candidates...")->trigger();
        QVERIFY(CandidatesWindow() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!state->find.paletteProgress.running, 30000);
        QVERIFY(!state->find.candidates.empty());
        QCOMPARE(state->find.candidates.front().offset, uint64_t{kDemoPaletteAt});
        QCOMPARE(state->find.candidates.front().depth, 6);
        // A click on the first row applies it: the palette is the demo's own .pal file.
        ClickIn(CandidatesWindow(), {100, 30});
        const std::vector<uint8_t> pal = ReadBytes(MEMSIFT_DEMO_PALETTE);
        QVERIFY(std::equal(state->palette.begin(), state->palette.end(), pal.begin(), pal.end()));
        QCOMPARE(state->depth, PaletteDepth::Six);
        QCOMPARE(ColourOfByte(1), state->colours[1] & 0xFFFFFF);
        // Undo brings the default back, from the window's button and from the menu alike.
        ClickIn(CandidatesWindow(), {450, 620});
        QVERIFY(state->palette == DefaultVgaPalette());
        ClickIn(CandidatesWindow(), {100, 30});
        Item("Undo palette apply")->trigger();
        QVERIFY(state->palette == DefaultVgaPalette());
        // A second click on the row already applied (or a double click) keeps the palette before it
        // for undo, rather than the candidate itself.
        ClickIn(CandidatesWindow(), {100, 30});
        ClickIn(CandidatesWindow(), {100, 30});
        Item("Undo palette apply")->trigger();
        QVERIFY(state->palette == DefaultVgaPalette());
    }

    void pictureMapFindsTheDemosPictureSheetAndPalette() {
        LoadDemo();
        Item("Picture map...")->trigger();
        QVERIFY(MapWindow() != nullptr);
        WaitForTheMap();
        QVERIFY(state->find.mapComplete);
        const std::optional<size_t> picture = PictureAt(kDemoPictureAt);
        QVERIFY(picture.has_value());
        const PictureRegion& p = state->find.pictures[*picture];
        QCOMPARE(p.width, 320);
        QCOMPARE(p.height, 200);
        QCOMPARE(p.palette.value_or(0), uint64_t{kDemoPaletteAt});
        // The sheet's top row is nearly all index 0 and zero fill lies just before it: its first
        // byte shows only through the whole rows up to its last.
        const std::optional<size_t> sheet = PictureAt(kDemoSheetAt);
        QVERIFY(sheet.has_value());
        QCOMPARE(state->find.pictures[*sheet].width, 96);
        // A click on the picture's row shows it: start, width and palette.
        state->find.pictureTop = int(*picture);
        ClickIn(MapWindow(), {400, 20});
        QCOMPARE(OffsetField()->text(), QString::number(kDemoPictureAt));
        QCOMPARE(state->width, 320);
        const std::vector<uint8_t> pal = ReadBytes(MEMSIFT_DEMO_PALETTE);
        QVERIFY(std::equal(state->palette.begin(), state->palette.end(), pal.begin(), pal.end()));
        QCOMPARE(Shown(5, 5), ColourOfByte(ReadBytes(MEMSIFT_DEMO_DUMP)[kDemoPictureAt + 5 * 320 + 5]));
        // The sprite sheet through the strip: a click on its block.
        state->find.shownPicture.reset();
        Item("Undo palette apply")->trigger();
        QVERIFY(state->palette == DefaultVgaPalette());
    }

    void aScanCanBeCancelledAtOnce() {
        const QString big = WriteFile(dir, QStringLiteral("big.bin"), SheetInNoise(size_t{48} << 20, 1000));
        Drop({big});
        Item("Picture map...")->trigger();
        QVERIFY(state->find.mapProgress.running);
        ClickIn(MapWindow(), {700, 620});  // Cancel
        QVERIFY(!state->find.mapProgress.running);
        QVERIFY(state->find.mapProgress.cancelled);
        QVERIFY(ui->Text(ControlId::MapStatus).find("cancelled") != std::string::npos);
        // Nothing the cancelled scan still posts lands; the window answers all along.
        const size_t found = state->find.pictures.size();
        QTest::qWait(300);
        QCOMPARE(state->find.pictures.size(), found);
        QVERIFY(!state->find.mapComplete);
        Type(WidthField(), QStringLiteral("16"));
        QCOMPARE(state->width, 16);
    }

    void ripAllAskedForDuringTheScanSaysItWaitsForTheScan() {
        // The status line is written again with every batch the scan posts: the note must stay
        // there until the scan is done, and no folder is asked for before.
        Drop({WriteFile(dir, QStringLiteral("big.bin"), SheetInNoise(size_t{48} << 20, 3000))});
        Item("Picture map...")->trigger();
        QVERIFY(state->find.mapProgress.running);
        const size_t asked = dialogRequests.size();
        ClickIn(MapWindow(), {800, 620});  // Rip all...
        QCOMPARE(dialogRequests.size(), asked);
        const std::string waits = "Rip all can start when the scan is done";
        QVERIFY(ui->Text(ControlId::MapStatus).find(waits) != std::string::npos);
        QTest::qWait(300);
        if (state->find.mapProgress.running) QVERIFY(ui->Text(ControlId::MapStatus).find(waits) != std::string::npos);
        WaitForTheMap();
        QVERIFY(ui->Text(ControlId::MapStatus).find(waits) == std::string::npos);
        ClickIn(MapWindow(), {800, 620});
        QCOMPARE(dialogRequests.size(), asked + 1);
    }

    void openingAnotherDumpCancelsTheScanAndMapsTheNewOne() {
        Drop({WriteFile(dir, QStringLiteral("big.bin"), SheetInNoise(size_t{48} << 20, 5000))});
        Item("Picture map...")->trigger();
        QVERIFY(state->find.mapProgress.running);
        const std::vector<uint8_t> small = SheetInNoise(64 * 1024, 20000);
        Drop({WriteFile(dir, QStringLiteral("small.bin"), small)});
        QCOMPARE(state->size, int32_t(small.size()));
        WaitForTheMap();
        QVERIFY(state->find.mapComplete);
        QCOMPARE(state->find.mapProgress.total, uint64_t(small.size()));
        for (const PictureRegion& p : state->find.pictures) QVERIFY(p.offset < small.size());
        const std::optional<size_t> sheet = PictureAt(20000);
        QVERIFY(sheet.has_value());
        QCOMPARE(state->find.pictures[*sheet].width, 16);
    }

    void ripAllWritesEveryPictureAndAnIndex() {
        LoadDemo();
        Item("Picture map...")->trigger();
        WaitForTheMap();
        const QString folder = dir.filePath(QStringLiteral("ripped"));
        QDir().mkdir(folder);
        dialogAnswer = folder;
        ClickIn(MapWindow(), {800, 620});  // Rip all...
        QVERIFY(dialogRequests.back().folder);
        QTRY_VERIFY_WITH_TIMEOUT(state->find.ripJob == nullptr, 30000);
        QVERIFY(state->find.ripSummary.rfind("ripped", 0) == 0);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/index.json")));
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), int(state->find.pictures.size()) + 1);
        QVERIFY(errors.empty());
        // Indexed PNGs holding the dump's bytes, as memsift-cli rip writes them.
        QFile demo(QStringLiteral(MEMSIFT_DEMO_DUMP));
        QVERIFY(demo.open(QIODevice::ReadOnly));
        const QByteArray bytes = demo.readAll();
        const PictureRegion& first = state->find.pictures.front();
        const QImage picture(folder + QStringLiteral("/0001-%1-%2x%3.png")
                                          .arg(first.offset)
                                          .arg(first.width)
                                          .arg(first.height));
        QCOMPARE(picture.format(), QImage::Format_Indexed8);
        QCOMPARE(picture.size(), QSize(first.width, first.height));
        int differ = 0;
        for (int y = 0; y < first.height; ++y) {
            for (int x = 0; x < first.width; ++x) {
                const qsizetype at = qsizetype(first.offset) + qsizetype(y) * first.width + x;
                differ += picture.pixelIndex(x, y) != int(uint8_t(bytes[at])) ? 1 : 0;
            }
        }
        QCOMPARE(differ, 0);
    }

    void ripAllNeverWritesOverTheOpenDump() {
        // The dump kept in the folder as index.json: nothing is written, the error box names it,
        // and the dump keeps its bytes.
        const QString folder = dir.filePath(QStringLiteral("kept"));
        QDir().mkdir(folder);
        const QString kept = folder + QStringLiteral("/index.json");
        QVERIFY(QFile::copy(QStringLiteral(MEMSIFT_DEMO_DUMP), kept));
        QFile original(QStringLiteral(MEMSIFT_DEMO_DUMP));
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        Drop({kept});
        Item("Picture map...")->trigger();
        WaitForTheMap();
        QVERIFY(!state->find.pictures.empty());
        dialogAnswer = folder;
        // Another dump opened before the rip reports (no event is handled in between): its failure
        // is reported all the same.
        RipAll(*state, *ui);
        OnDumpChanged(*state, *ui);
        QTRY_COMPARE_WITH_TIMEOUT(int(errors.size()), 1, 30000);
        QVERIFY(errors.back().find(kept.toStdString()) != std::string::npos);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("index.json")});
        QFile after(kept);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    void keysStepTheViewWithoutTakingTheFieldsKeys() {
        LoadPattern(320 * 1000);
        Main()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Main()));
        const auto key = [this](Qt::Key k) {
            QTest::keyClick(Main()->windowHandle(), k, Qt::AltModifier);
        };
        key(Qt::Key_Period);
        QCOMPARE(state->width, 321);
        QCOMPARE(WidthField()->text(), QStringLiteral("321"));
        key(Qt::Key_Comma);
        QCOMPARE(state->width, 320);
        key(Qt::Key_Right);
        key(Qt::Key_Right);
        QCOMPARE(OffsetField()->text(), QStringLiteral("2"));
        key(Qt::Key_Left);
        QCOMPARE(Title(), std::string("Memsift,size:320,ofs:1,zoom:1"));
        key(Qt::Key_Down);
        QCOMPARE(RowBar()->value(), 1);
        key(Qt::Key_PageDown);
        QCOMPARE(RowBar()->value(), 401);
        key(Qt::Key_PageUp);
        key(Qt::Key_Up);
        QCOMPARE(RowBar()->value(), 0);
        // With a field focused, its own keys stay its own, and the steps still work.
        WidthField()->setFocus();
        QTest::keyClick(WidthField(), Qt::Key_End);
        QTest::keyClick(WidthField(), Qt::Key_Left);
        QCOMPARE(WidthField()->cursorPosition(), 2);
        QCOMPARE(state->width, 320);
        key(Qt::Key_Right);
        QCOMPARE(OffsetField()->text(), QStringLiteral("2"));
        Item("Keys...")->trigger();
        QCOMPARE(errors.size(), size_t{1});
        QVERIFY(errors[0].find("Alt+Left") != std::string::npos);
    }
};

QTEST_MAIN(WindowFindTest)
#include "window_find_test.moc"
