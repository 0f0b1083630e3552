// The real main window, offscreen: the menu items added after the first ones (palette files in
// every format, the 8-bit palette, the indexed PNG), and that the first ones stay as they were.

#include "app/app_state.h"
#include "app/shell.h"
#include "cli/cli.h"
#include "export/pcx_writer.h"
#include "palette/palette_formats.h"
#include "platform/qt/top_window.h"
#include "platform/ui.h"
#include "support/indexed_png_reader.h"
#include "support/palette_sweeps.h"
#include "support/window_fixture.h"

// Qt
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// std
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

using namespace memsift;
using namespace memsift::testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

using sweeps::EightBitSweep;
using sweeps::SixBitSweep;

// The filters of "Open palette file..." (0 is every palette file) and "Save palette as...".
enum OpenFilter { kOpenAll = 0, kOpenRaw6 = 1, kOpenRaw8 = 2 };
// These numbers are positions in the filter list of "Save palette as...", so they must follow the
// order of that string. The list has no entry for all files, which puts each format one lower than
// when opening: raw 6-bit is 1 in OpenFilter but 0 here.
enum SaveFilter { kSaveRaw6 = 0, kSaveRaw8, kSaveJasc, kSaveRiff, kSaveGimp, kSaveAct };

}  // namespace

// QtTest runs each private slot as a test, and one with a `_data` twin once for each row that twin
// adds. The tests put the dialog's answer in place, trigger a menu item, then compare the state,
// the pixels shown and the files written. The using lines keep the fixture's own Drop and
// MenuAction in reach, since the overloads declared here would otherwise hide them.
class WindowFormatsTest : public WindowFixture {
    Q_OBJECT

private:
    using WindowFixture::Drop;
    using WindowFixture::MenuAction;
    QAction* MenuAction(const char* label) const { return MenuAction(QString::fromLatin1(label)); }
    // Runs a menu item with the dialog answering name (in the test folder) and filter.
    void Choose(const char* menu, const QString& name, int filter = 0) {
        // An empty name stands for a cancelled dialog. It is passed on as an empty string because
        // joining it to the folder would give a path, which is an answer.
        dialogAnswer = name.isEmpty() ? QString() : dir.filePath(name);
        // The answer and the filter stay set after the call, so a test that triggers an item
        // without Choose gets whatever was set last.
        dialogFilter = filter;
        QAction* a = MenuAction(menu);
        // A failed check returns from this helper before the null pointer is used, but not from
        // the test that called it, which goes on with the failure recorded.
        QVERIFY2(a != nullptr, menu);
        a->trigger();
    }
    QString WriteFile(const QString& name, const Bytes& bytes) const {
        // The qualified name reaches the free function of the fixture; unqualified, the lookup
        // would stop at this two-argument member and not compile.
        return testing_support::WriteFile(dir, name, bytes);
    }
    Bytes Saved(const QString& name) const {
        // Binary mode keeps the CR LF pairs of the text formats as they are. A file that can't be
        // opened reads as no bytes at all, so a save that wrote nothing shows up later as a failed
        // size or content check.
        std::ifstream in(dir.filePath(name).toStdString(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Drop(const QString& path) { Drop(QStringList{path}); }
    ColourValue FinderShown(int x, int y) const {
        // The point is relative to the child widget found near the client area's top left corner,
        // not to the finder window. Grabbing renders the widget afresh, so a change of depth is
        // seen without reopening the finder.
        const QRgb p = Finder()->client()->childAt(1, 1)->grab().toImage().pixel(x, y);
        // QRgb holds red in the high byte and ColourValue holds it in the low one, so the channels
        // are put together again: (3, 4, 5) becomes 3 + 1024 + 327680 = 328707.
        return qRed(p) | (qGreen(p) << 8) | (qBlue(p) << 16);
    }
    // A dump whose byte p is p mod 256 (so the picture shows every palette entry), dropped.
    Bytes LoadRamp(size_t n) {
        // With rows of 320 pixels, pixel x of the top row shows entry x for x below 256:
        // Shown(200, 0) reads entry 200. Past 255 the cast wraps and the ramp starts again.
        Bytes bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
        Drop(WriteFile(QStringLiteral("ramp.bin"), bytes));
        return bytes;
    }
    // This reads the check mark of the menu item, not the state. The tests compare both, so that a
    // mark out of step with state->depth is caught.
    bool EightBit() const { return MenuAction("8-bit palette")->isChecked(); }

private slots:
    void firstItemsKeepTheirOrderAndNewOnesFollow() {
        QStringList titles;
        for (QAction* a : Main()->findChild<QMenuBar*>()->actions()) titles << a->text();
        QCOMPARE(titles, (QStringList{QStringLiteral("File"), QStringLiteral("Palette"),
                                      QStringLiteral("Export"), QStringLiteral("Find"),
                                      QStringLiteral("Help")}));
        // The lambda below clears this flag and nothing sets it again, so it gathers the answer
        // over all the menus asked for.
        bool plain = true;  // no item has a shortcut, every one is enabled
        const auto items = [&](int menu) {
            QStringList labels;
            // The index counts along the menu bar: 0 is File, 1 Palette and 2 Export. Find is not
            // asked for, as its "Guess width" has a shortcut and would clear the flag.
            for (QAction* a : Main()->findChild<QMenuBar*>()->actions()[menu]->menu()->actions()) {
                labels << (a->isSeparator() ? QStringLiteral("-") : a->text());
                if (!a->isSeparator()) plain = plain && a->shortcut().isEmpty() && a->isEnabled();
            }
            return labels;
        };
        QCOMPARE(items(0),
                 (QStringList{QStringLiteral("Open binary..."), QStringLiteral("Save picture..."),
                              QStringLiteral("-"), QStringLiteral("Save 320x200 binary dump..."),
                              QStringLiteral("-"), QStringLiteral("Quit")}));
        QCOMPARE(
            items(1),
            (QStringList{QStringLiteral("Find palette..."), QStringLiteral("-"),
                         QStringLiteral("Open palette..."), QStringLiteral("Reset palette"),
                         QStringLiteral("Save palette..."), QStringLiteral("-"),
                         QStringLiteral("Open palette file..."),
                         QStringLiteral("Save palette as..."), QStringLiteral("8-bit palette")}));
        QCOMPARE(items(2), QStringList{QStringLiteral("Save indexed PNG...")});
        // This has to come after the three calls of items(), which are what fill the flag in.
        QVERIFY(plain);
        QVERIFY(MenuAction("8-bit palette")->isCheckable());
        QVERIFY(!MenuAction("Open palette...")->isCheckable());
        QVERIFY(!EightBit());
        QCOMPARE(state->depth, PaletteDepth::Six);
        // 63 is the highest value of 6 bits; at 8 bits the maximum is 255.
        QCOMPARE(Slider(0)->maximum(), 63);
    }

    void indexedPngIsTheDumpBytesWhereThePictureShowsThem() {
        Bytes bytes(200000);
        // The second term keeps rows apart. With i * 13 alone each row of 320 would be the one
        // above plus 4160, which is 64 modulo 256, and the picture would repeat every four rows; a
        // picture read from the wrong row could then still match.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 512);
        Drop(WriteFile(QStringLiteral("dump.bin"), bytes));
        QTest::mouseClick(At(370, 445), Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));  // zoom 2
        QCOMPARE(state->zoom, 2);
        // The name is given without an extension and the file is read back as corner.png, so the
        // save has to add it. Further down, whole.png already has one and must not get a second.
        Choose("Save indexed PNG...", QStringLiteral("corner"));
        QCOMPARE(dialogRequests.back().title, std::string("Please choose file to save"));
        QCOMPARE(dialogRequests.back().filter, std::string("Indexed PNG (*.png)|*.png"));
        QVERIFY(dialogRequests.back().saveStyle);
        QVERIFY(errors.empty());
        const std::optional<model::IndexedPng> png =
            model::ReadIndexedPng(Saved(QStringLiteral("corner.png")));
        // The reader returns an optional, and this check ends the test before an empty one is
        // dereferenced.
        QVERIFY(png);
        QCOMPARE(png->width, 320);
        QCOMPARE(png->height, 200);
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                // At zoom 2 each dump byte covers 2 x 2 pixels, so the 320 x 200 file holds the
                // top left 160 x 100 bytes of the view. Its last pixel (319, 199) is byte 99 * 320
                // + 159 = 31839.
                if (png->indices[y * 320 + x] != bytes[(y / 2) * 320 + x / 2]) {
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
        for (int i = 0; i < 256; ++i) {
            // PLTE stores red, green, blue in that order, and they are packed with red lowest to
            // match ColourValue. The mask drops the top byte of the state's colour, which is no
            // part of the comparison.
            QCOMPARE(png->plte[3 * i] | png->plte[3 * i + 1] << 8 | png->plte[3 * i + 2] << 16,
                     state->colours[i] & 0xFFFFFF);
        }
        // The whole view at zoom 2, by the check box, as "Save picture..." does.
        QTest::mouseClick(At(15, 465), Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
        QVERIFY(ui->Checked(ControlId::SaveWholeView));
        Choose("Save indexed PNG...", QStringLiteral("whole.png"));
        const std::optional<model::IndexedPng> whole =
            model::ReadIndexedPng(Saved(QStringLiteral("whole.png")));
        QVERIFY(whole);
        // Halved by the zoom, this is 640 columns by 400 rows of the dump: two strips of 320 side
        // by side. The sample below is at row 6, column 648. Half of 6 is row 3 of the strip, and
        // (648 - 640) / 2 is column 4, which gives byte 403 * 320 + 4 = 128964, well inside the
        // 200000 loaded.
        QCOMPARE(whole->width, 1280);
        QCOMPARE(whole->height, 800);
        // Strip 1 starts 400 rows into the dump, at x = 320 * 2.
        QCOMPARE(whole->indices[static_cast<size_t>(6) * 1280 + 640 + 8],
                 bytes[(400 + 3) * 320 + 4]);
    }

    void indexedPngOfTheWindowIsTheClisFile() {
        Bytes bytes(300000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 320);
        const QString dump = WriteFile(QStringLiteral("pattern.bin"), bytes);
        Drop(dump);
        Bytes pal(768);
        // Many of these values lie above 63, such as entry 10 with 90, 93, 96. Read at the wrong
        // depth they give other colours, so a palette depth that one side ignored would make the
        // files differ.
        for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>(i * 3);
        const QString palPath = WriteFile(QStringLiteral("p.pal"), pal);
        Drop(palPath);
        // A raw palette file says nothing of its depth and dropping one keeps the current depth,
        // so it is switched here to agree with `--depth 8` on the command line below.
        MenuAction("8-bit palette")->trigger();
        QTest::mouseClick(At(410, 445), Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));  // zoom 4
        Choose("Save indexed PNG...", QStringLiteral("window.png"));
        std::ostringstream out;
        std::ostringstream err;
        QCOMPARE(RunCli({"export", dump.toStdString(), "-o",
                         dir.filePath(QStringLiteral("cli.png")).toStdString(), "--format", "png8",
                         "--zoom", "4", "--palette", palPath.toStdString(), "--depth", "8"},
                        out, err),
                 0);
        QCOMPARE(err.str(), std::string());
        const Bytes fromWindow = Saved(QStringLiteral("window.png"));
        // Two files that were never written would both read as empty and compare equal. A PNG with
        // a full palette has 768 bytes of PLTE data alone, and its signature and chunk headers
        // take it past 800.
        QVERIFY(fromWindow.size() > 800);
        // The comparison is byte for byte, so the two ways of exporting must agree on the chunks
        // and the compression too, not only on the pixels.
        QVERIFY(Saved(QStringLiteral("cli.png")) == fromWindow);
    }

    void eightBitPaletteShowsTheBytesAsTheyAre() {
        LoadRamp(64000);
        const int pageStep = Slider(0)->pageStep();  // a range change keeps it
        QCOMPARE(Shown(15, 0), ColourValue{0xFFFFFF});  // entry 15 is (63, 63, 63)
        MenuAction("8-bit palette")->trigger();
        QVERIFY(EightBit());
        QCOMPARE(state->depth, PaletteDepth::Eight);
        QVERIFY(state->palette == DefaultVgaPalette());  // the bytes stay
        // The same three bytes of 63, no longer scaled up to 255, now show as the dark grey
        // 0x3F3F3F.
        QCOMPARE(Shown(15, 0), ColourValue{63 + 63 * 256 + 63 * 65536});
        QCOMPARE(Slider(0)->maximum(), 255);
        QCOMPARE(Slider(0)->pageStep(), pageStep);
        // A slider now sets every 8-bit value, and nothing carries.
        QTest::mouseClick(At(5, 485), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));  // entry 0
        QCOMPARE(state->selected, 0);
        Slider(0)->setValue(200);
        // Slider 0 is red, the first byte of the selected entry. Entry 0 starts out black, so the
        // pixel below is the red value alone.
        QCOMPARE(state->palette[0], 200);
        QCOMPARE(Shown(0, 0), ColourValue{200});
        QCOMPARE(ui->Text(ControlId::RedLabel), std::string("Red:200"));
        // Back to 6 bits: the same bytes scaled, the slider at 63 for the byte 200.
        MenuAction("8-bit palette")->trigger();
        QVERIFY(!EightBit());
        QCOMPARE(state->depth, PaletteDepth::Six);
        QCOMPARE(Slider(0)->maximum(), 63);
        QCOMPARE(Slider(0)->value(), 63);
        // Lowering the maximum makes the slider clamp itself from 200 to 63 and announce a change.
        // That value must not be written back, or switching the depth to and fro would lose the
        // byte.
        QCOMPARE(state->palette[0], 200);
        QCOMPARE(Shown(15, 0), ColourValue{0xFFFFFF});
        // Reset palette is the 6-bit default again, whatever the depth was.
        MenuAction("8-bit palette")->trigger();
        MenuAction("Reset palette")->trigger();
        QVERIFY(!EightBit());
        QCOMPARE(state->depth, PaletteDepth::Six);
        // White here needs both halves of the reset: with the default bytes restored but the depth
        // left at 8, this pixel would be 0x3F3F3F.
        QCOMPARE(Shown(15, 0), ColourValue{0xFFFFFF});
    }

    void finderAndPcxFollowTheDepth() {
        const Bytes bytes = LoadRamp(70000);
        MenuAction("Find palette...")->trigger();
        QVERIFY(Finder() != nullptr);
        // Swatch 1 is the triplet (3, 4, 5).
        QCOMPARE(FinderShown(14, 4), EntryColour(3, 4, 5, PaletteDepth::Six));
        MenuAction("8-bit palette")->trigger();
        QCOMPARE(FinderShown(14, 4), ColourValue{3 + 4 * 256 + 5 * 65536});
        Choose("Save picture...", QStringLiteral("p.pcx"), 0);
        const Bytes pcx = Saved(QStringLiteral("p.pcx"));
        // A 256-colour PCX ends in a marker byte and 768 palette bytes, 769 in all. The size is
        // checked first because the next line steps back 768 bytes from the end.
        QVERIFY(pcx.size() > 769);
        // At 8 bits the palette goes into the file unscaled; had the save still taken it for
        // 6-bit, the 63s would be written larger.
        QVERIFY(std::equal(pcx.end() - 768, pcx.end(), DefaultVgaPalette().begin()));
    }

    void everyFormatLoads_data() {
        // The columns are declared before any row. Each row streams its values in this order and
        // with these exact types, and the test fetches them by these names.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");  // the palette's depth in the file
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");  // of "Open palette file..."
        // The two raw rows have the same format and file name. A raw file is bare bytes, so only
        // the filter chosen in the dialog tells the depths apart.
        QTest::newRow("raw 6-bit")
            << int(PaletteFormat::Raw) << 6 << QStringLiteral("a.pal") << int(kOpenRaw6);
        QTest::newRow("raw 8-bit")
            << int(PaletteFormat::Raw) << 8 << QStringLiteral("a.pal") << int(kOpenRaw8);
        // JASC and RIFF files share the .pal extension with raw ones and are opened here under the
        // filter for all palette files, so they have to be told apart by their content.
        QTest::newRow("jasc") << int(PaletteFormat::Jasc) << 8 << QStringLiteral("a.pal")
                              << int(kOpenAll);
        QTest::newRow("riff") << int(PaletteFormat::Riff) << 8 << QStringLiteral("a.pal")
                              << int(kOpenAll);
        QTest::newRow("gimp") << int(PaletteFormat::Gimp) << 8 << QStringLiteral("a.gpl")
                              << int(kOpenAll);
        QTest::newRow("act") << int(PaletteFormat::Act) << 8 << QStringLiteral("a.act")
                             << int(kOpenAll);
    }
    void everyFormatLoads() {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(QString, name);
        QFETCH(int, filter);
        const PaletteDepth d = depth == 8 ? PaletteDepth::Eight : PaletteDepth::Six;
        const PaletteBytes expected = d == PaletteDepth::Eight ? EightBitSweep() : SixBitSweep();
        const QString path =
            WriteFile(name, EncodePalette(expected, static_cast<PaletteFormat>(format)));
        LoadRamp(64000);
        // Through "Open palette file...", starting from the other depth.
        if (d == PaletteDepth::Six) MenuAction("8-bit palette")->trigger();
        Choose("Open palette file...", name, filter);
        QCOMPARE(dialogRequests.back().title, std::string("Please choose file to load"));
        QVERIFY(!dialogRequests.back().saveStyle);
        // The string is pairs of label and pattern, and the dialog's filter number counts the
        // pairs. A pair added or moved must be matched in OpenFilter.
        QCOMPARE(
            dialogRequests.back().filter,
            std::string("All palette files (*.pal *.gpl *.act)|*.pal *.gpl *.act|"
                        "Raw 6-bit VGA palette (*.pal)|*.pal|Raw 8-bit palette (*.pal)|*.pal|"
                        "JASC-PAL (*.pal)|*.pal|RIFF PAL (*.pal)|*.pal|GIMP palette (*.gpl)|*.gpl|"
                        "Adobe colour table (*.act)|*.act"));
        QVERIFY(errors.empty());
        QVERIFY(state->palette == expected);
        QCOMPARE(state->depth, d);
        QCOMPARE(EightBit(), d == PaletteDepth::Eight);
        // Entry 200 starts at byte 3 * 200 = 600.
        QCOMPARE(Shown(200, 0),
                 EntryColour(expected[600], expected[601], expected[602], d) & 0xFFFFFF);
        // Dropped, and through "Open palette...": the same palette (a raw file keeps the depth).
        for (const bool drop : {true, false}) {
            MenuAction("Reset palette")->trigger();
            // Neither route of this loop names a depth, so for a raw 8-bit file it must be set
            // beforehand. The other 8-bit formats start from 6 bits after the reset and have to
            // switch the depth themselves.
            if (d == PaletteDepth::Eight && format == int(PaletteFormat::Raw)) {
                MenuAction("8-bit palette")->trigger();
            }
            if (drop) {
                Drop(path);
            } else {
                Choose("Open palette...", name);
            }
            QVERIFY(errors.empty());
            QVERIFY(state->palette == expected);
            QCOMPARE(state->depth, d);
        }
    }

    void everyFormatSaves_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("fileDepth");
        QTest::addColumn<QString>("written");
        // The last column is the file expected on disk. The test answers the dialog with a bare
        // "x", so the extension in it comes from the filter chosen.
        QTest::newRow("raw 6-bit")
            << int(kSaveRaw6) << int(PaletteFormat::Raw) << 6 << QStringLiteral("x.pal");
        QTest::newRow("raw 8-bit")
            << int(kSaveRaw8) << int(PaletteFormat::Raw) << 8 << QStringLiteral("x.pal");
        QTest::newRow("jasc") << int(kSaveJasc) << int(PaletteFormat::Jasc) << 8
                              << QStringLiteral("x.pal");
        QTest::newRow("riff") << int(kSaveRiff) << int(PaletteFormat::Riff) << 8
                              << QStringLiteral("x.pal");
        QTest::newRow("gimp") << int(kSaveGimp) << int(PaletteFormat::Gimp) << 8
                              << QStringLiteral("x.gpl");
        QTest::newRow("act") << int(kSaveAct) << int(PaletteFormat::Act) << 8
                             << QStringLiteral("x.act");
    }
    void everyFormatSaves() {
        QFETCH(int, filter);
        QFETCH(int, format);
        QFETCH(int, fileDepth);
        QFETCH(QString, written);
        LoadRamp(64000);
        for (const PaletteDepth shown : {PaletteDepth::Six, PaletteDepth::Eight}) {
            const PaletteBytes palette =
                shown == PaletteDepth::Eight ? EightBitSweep() : SixBitSweep();
            MenuAction("Reset palette")->trigger();
            if (shown == PaletteDepth::Eight) MenuAction("8-bit palette")->trigger();
            // This must come after the reset, which would overwrite the bytes; the depth switch
            // leaves them alone. Setting the state directly leaves the widgets as they were, which
            // is enough here because the save is compared with the state's palette.
            state->palette = palette;  // as the sliders would leave it
            Choose("Save palette as...", QStringLiteral("x"), filter);
            QCOMPARE(dialogRequests.back().filter,
                     std::string(
                         "Raw 6-bit VGA palette (*.pal)|*.pal|Raw 8-bit palette (*.pal)|*.pal|"
                         "JASC-PAL (*.pal)|*.pal|RIFF PAL (*.pal)|*.pal|GIMP palette (*.gpl)|*.gpl|"
                         "Adobe colour table (*.act)|*.act"));
            QVERIFY(dialogRequests.back().saveStyle);
            QVERIFY(errors.empty());
            const PaletteDepth d = fileDepth == 8 ? PaletteDepth::Eight : PaletteDepth::Six;
            // The palette shown is converted to the depth of the file before it is encoded, so
            // each format is tried both with and without a conversion.
            const PaletteBytes inFile = ConvertPaletteDepth(palette, shown, d);
            QVERIFY(Saved(written) == EncodePalette(inFile, static_cast<PaletteFormat>(format)));
            // Read back, it shows as it did (a 6-bit palette through an 8-bit file, and back).
            MenuAction("Reset palette")->trigger();
            // The raw 8-bit filter is also used for the JASC, RIFF, GIMP and ACT files. They must
            // still load as what they are, whatever raw filter is chosen.
            Choose("Open palette file...", written,
                   d == PaletteDepth::Eight ? kOpenRaw8 : kOpenRaw6);
            QVERIFY(errors.empty());
            QCOMPARE(state->depth, d);
            QVERIFY(state->palette == inFile);
            // An 8-bit palette in a 6-bit file is the one pairing with no way back, as 256 levels
            // fall onto 64. For it, only the comparison with the converted palette above applies.
            if (shown == d) {
                QVERIFY(state->palette == palette);
            } else if (shown == PaletteDepth::Six) {
                // A 6-bit palette survives an 8-bit file.
                QVERIFY(ConvertPaletteDepth(state->palette, d, shown) == palette);
            }
        }
    }

    void malformedFilesAreReportedAndChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // The file has the right heading, but 300 does not fit a colour byte.
        QTest::newRow("bad number")
            << QStringLiteral("bad.gpl") << QByteArray("GIMP Palette\n1 2 300\n");
        // The header announces two colours and only one follows.
        QTest::newRow("count lies")
            << QStringLiteral("bad.pal") << QByteArray("JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n");
        // The length is given because the text holds zero bytes; without it the array would end
        // after the \x10. The size field promises 16 bytes, but only the four of "PAL " follow.
        QTest::newRow("truncated riff")
            << QStringLiteral("bad.pal") << QByteArray("RIFF\x10\0\0\0PAL ", 12);
        // A colour table of 256 entries needs 768 bytes, so this one stops short.
        QTest::newRow("act of 700 bytes") << QStringLiteral("bad.act") << QByteArray(700, '\1');
        // The header announces 256 colours and about 1.4 million lines follow, so this row also
        // shows that a huge text file is turned down without holding up the test.
        QByteArray big("JASC-PAL\r\n0100\r\n256\r\n");
        while (big.size() < 10'000'000) big += "1 2 3\r\n";
        QTest::newRow("10 MB of text") << QStringLiteral("big.pal") << big;
    }
    void malformedFilesAreReportedAndChangeNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString path = WriteFile(name, Bytes(content.begin(), content.end()));
        LoadRamp(64000);
        const PaletteBytes six = SixBitSweep();
        // A valid palette is loaded first so that "unchanged" differs from the default: a failed
        // load that fell back to the default palette would be noticed.
        Drop(WriteFile(QStringLiteral("six.pal"), Bytes(six.begin(), six.end())));
        const PaletteBytes before = state->palette;
        const ColourValue shownBefore = Shown(100, 0);
        Drop(path);
        Choose("Open palette file...", name, kOpenAll);
        Choose("Open palette...", name);
        // One error for each of the three routes: the drop and the two menu items. The extra
        // parentheses keep the comma from splitting the macro's arguments.
        QCOMPARE(errors, (std::vector<std::string>(3, "Error reading file")));
        QVERIFY(state->palette == before);
        QCOMPARE(state->depth, PaletteDepth::Six);
        QCOMPARE(Shown(100, 0), shownBefore);
    }

    void failedSavesAreReported() {
        // The folders in this path don't exist, so creating the file fails.
        const QString missing = dir.filePath(QStringLiteral("no/such/folder/x"));
        dialogAnswer = missing;
        dialogFilter = kSaveGimp;
        MenuAction("Save palette as...")->trigger();
        // The filter would otherwise stay at the GIMP position, which the PNG dialog, with its
        // single filter, does not have.
        dialogFilter = 0;
        MenuAction("Save indexed PNG...")->trigger();
        // The message names the full path that was tried, with the extension already added: .gpl
        // from the filter, .png for the picture.
        QCOMPARE(errors, (std::vector<std::string>{
                             "Error creating file:" + missing.toStdString() + ".gpl",
                             "Error creating file:" + missing.toStdString() + ".png"}));
        // A cancelled dialog does nothing.
        Choose("Save palette as...", QString());
        Choose("Open palette file...", QString());
        Choose("Save indexed PNG...", QString());
        // The count is still that of the two failed saves, so a cancelled dialog reports no error
        // either.
        QCOMPARE(errors.size(), size_t{2});
    }
};

// This supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(WindowFormatsTest)
#include "window_formats_test.moc"
