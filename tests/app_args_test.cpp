// memsift's command line: reading it, the files it opens in the real main window (offscreen), and
// the program itself answering --help and --version without any display.

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/shell.h"
#include "palette/palette_actions.h"
#include "palette/palette_formats.h"
#include "platform/ui.h"

// Qt
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

// std
#include <initializer_list>
#include <string>
#include <vector>

#include "support/window_fixture.h"

using namespace memsift;
using namespace memsift::testing_support;

namespace {

// The strings as a QStringList (the project builds without implicit conversions from char*).
QStringList Strings(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* s : list) out << QString::fromUtf8(s);
    return out;
}

std::vector<std::string> ToStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

// An 8-bit palette touching every component value: entry i is (i, 255 - i, 7i mod 256).
PaletteBytes EightBitSweep() {
    // The sums run in int and the casts keep the low 8 bits: entry 100 is (100, 155, 188), as 700
    // mod 256 is 188. Since i and 255 - i cannot both be below 128, every entry has a component
    // that does not fit in 6 bits.
    PaletteBytes p{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        p[3 * i] = static_cast<uint8_t>(i);
        p[3 * i + 1] = static_cast<uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<uint8_t>(7 * i);
    }
    return p;
}

// A 6-bit palette: entry i is (i mod 64, 63 - i mod 64, 5i mod 64).
PaletteBytes SixBitSweep() {
    // No value exceeds 63, so all of them fit in 6 bits. Entry 100 is (36, 27, 52), the same as
    // entry 36, because the sequence repeats every 64 entries.
    PaletteBytes p{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        p[3 * i] = static_cast<uint8_t>(i % 64);
        p[3 * i + 1] = static_cast<uint8_t>(63 - i % 64);
        p[3 * i + 2] = static_cast<uint8_t>(5 * i % 64);
    }
    return p;
}

std::vector<uint8_t> Bytes(const PaletteBytes& p) { return {p.begin(), p.end()}; }

}  // namespace

// Qt Test runs each private slot as a test, so helpers such as RunProgram stay outside that
// section. A slot ending in _data fills the table for the slot of the same name, which then runs
// once per row. Most tests call OpenCommandLineFiles in this process and look at the fixture's
// state; the last two pairs start the real program and judge its exit status and output.
class AppArgsTest : public WindowFixture {
    Q_OBJECT

    // Runs the built memsift with an environment that offers no display at all.
    struct Ran {
        // Stays -1 when the program does not start, does not finish in time or crashes, so it
        // cannot be mistaken for the 0 or 2 the tests expect.
        int status = -1;
        QString out;
        QString err;
    };
    static Ran RunProgram(const QStringList& args, bool offscreen) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, since a value inherited from the test's own run, such as
        // offscreen, would let the program start its window system and hide a needless dependence
        // on a display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(QLatin1String(name));
        }
        if (offscreen) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MEMSIFT_PROGRAM), args);
        Ran r;
        // A program that opens its window instead of exiting would run on for good, so it gets one
        // minute. The wait after the kill lets the process end before p is destroyed.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // An exit code means something only after a normal exit; a crash is turned into -1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

  private slots:
    void parseCommandLine_data() {
        // The column names and types must match the QFETCH calls in the test, and each row must
        // supply its values in this order.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("problem");
        const QStringList none;
        QTest::newRow("nothing") << none << false << false << none << QString();
        QTest::newRow("a dump") << Strings({"d.bin"}) << false << false << Strings({"d.bin"})
                                << QString();
        QTest::newRow("a dump and a palette") << Strings({"d.bin", "p.gpl"}) << false << false
                                              << Strings({"d.bin", "p.gpl"}) << QString();
        QTest::newRow("--help") << Strings({"--help"}) << true << false << none << QString();
        QTest::newRow("-h") << Strings({"-h"}) << true << false << none << QString();
        QTest::newRow("--version") << Strings({"--version"}) << false << true << none << QString();
        // Reading goes on past the bad option: --help is still seen, and the file and the problem
        // are both kept beside it.
        QTest::newRow("--help after a file and a bad option")
            << Strings({"d.bin", "--bogus", "--help"}) << true << false << Strings({"d.bin"})
            << QStringLiteral("unknown option: --bogus");
        // After -- nothing counts as an option any more, so the help flag stays false.
        QTest::newRow("-- makes --help a file")
            << Strings({"--", "--help"}) << false << false << Strings({"--help"}) << QString();
        QTest::newRow("-- makes -x a file, after a dump")
            << Strings({"d.bin", "--", "-x"}) << false << false << Strings({"d.bin", "-x"})
            << QString();
        QTest::newRow("- alone is a file")
            << Strings({"-"}) << false << false << Strings({"-"}) << QString();
        QTest::newRow("unknown short option")
            << Strings({"-q"}) << false << false << none << QStringLiteral("unknown option: -q");
        // Two unknown options, but the problem keeps the first.
        QTest::newRow("unknown long option, first one named")
            << Strings({"--colour", "--size"}) << false << false << none
            << QStringLiteral("unknown option: --colour");
        // The surplus file stays in the list, and the problem names the third one, not the first.
        QTest::newRow("three files")
            << Strings({"a", "b", "c"}) << false << false << Strings({"a", "b", "c"})
            << QStringLiteral("more than a dump and a palette: c");
    }
    void parseCommandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, help);
        QFETCH(bool, version);
        QFETCH(QStringList, files);
        QFETCH(QString, problem);
        // Parsing only fills the struct; it neither prints nor exits, so flags, files and problem
        // can be checked side by side.
        const CommandLine line = ParseCommandLine(ToStd(args));
        QCOMPARE(line.help, help);
        QCOMPARE(line.version, version);
        QCOMPARE(line.files, ToStd(files));
        QCOMPARE(line.problem, problem.toStdString());
    }

    void aDumpNamedAloneOpens() {
        const std::vector<uint8_t> bytes = Pattern(320 * 250, 3);
        OpenCommandLineFiles(*state, *ui,
                             {WriteFile(dir, QStringLiteral("dump.bin"), bytes).toStdString()});
        QCOMPARE(state->size, 320 * 250);
        // With rows of 320 bytes, column 7 of row 5 is byte 5 * 320 + 7 = 1607.
        QCOMPARE(Shown(7, 5), ColourOfByte(bytes[5 * 320 + 7]));
        QVERIFY(errors.empty());
    }

    // A palette file named alone loads as dropping it loads it, by its extension in any case.
    void aPaletteFileNamedAloneLoadsAsDroppingIt_data() {
        QTest::addColumn<QString>("name");
        // Carried as an int, which Qt Test can store without registering a type, and cast back to
        // PaletteFormat in the test.
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("eightBit");
        // The one row with 6-bit values; the other formats are written and expected back with
        // 8-bit values.
        QTest::newRow("raw .pal") << QStringLiteral("colours.pal") << int(PaletteFormat::Raw)
                                  << false;
        QTest::newRow("JASC-PAL .PAL")
            << QStringLiteral("COLOURS.PAL") << int(PaletteFormat::Jasc) << true;
        QTest::newRow("GIMP .gpl")
            << QStringLiteral("colours.gpl") << int(PaletteFormat::Gimp) << true;
        QTest::newRow("GIMP .Gpl")
            << QStringLiteral("colours.Gpl") << int(PaletteFormat::Gimp) << true;
        QTest::newRow("Adobe .act")
            << QStringLiteral("colours.act") << int(PaletteFormat::Act) << true;
    }
    void aPaletteFileNamedAloneLoadsAsDroppingIt() {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(bool, eightBit);
        // The sweeps differ in range, so the depth check below tells whether the load settled on
        // the right one.
        const PaletteBytes values = eightBit ? EightBitSweep() : SixBitSweep();
        const QString path = WriteFile(dir, name, EncodePalette(values, PaletteFormat(format)));

        OpenCommandLineFiles(*state, *ui, {path.toStdString()});
        QVERIFY(errors.empty());
        QCOMPARE(state->size, 0);  // no dump was opened
        QCOMPARE(Bytes(state->palette), Bytes(values));
        QCOMPARE(state->depth, eightBit ? PaletteDepth::Eight : PaletteDepth::Six);
        // Only the low 24 bits are kept, here and in the comparison after the drop, so the top
        // byte does not matter.
        const ColourValue shownEntry5 = state->colours[5] & 0xFFFFFF;

        // Without this reset the checks after the drop would pass on what the first load left
        // behind, even if the drop did nothing.
        ResetPalette(*state);
        QCOMPARE(state->palette, DefaultVgaPalette());
        Drop({path});
        QCOMPARE(Bytes(state->palette), Bytes(values));
        QCOMPARE(state->colours[5] & 0xFFFFFF, shownEntry5);
    }

    // The second file is the palette whatever its name; the first is the dump whatever its name.
    void aDumpAndAPaletteOpenTogether_data() {
        QTest::addColumn<QString>("dumpName");
        QTest::addColumn<QString>("paletteName");
        QTest::newRow("dump.bin, colours.gpl")
            << QStringLiteral("dump.bin") << QStringLiteral("colours.gpl");
        // Both extensions point the wrong way, so choosing by extension would swap the two files.
        // Only their order on the command line can give the right result.
        QTest::newRow("a dump named .pal, a palette named .bin")
            << QStringLiteral("dump.pal") << QStringLiteral("colours.bin");
        QTest::newRow("a palette named .txt")
            << QStringLiteral("dump.dat") << QStringLiteral("colours.txt");
    }
    void aDumpAndAPaletteOpenTogether() {
        QFETCH(QString, dumpName);
        QFETCH(QString, paletteName);
        const std::vector<uint8_t> bytes = Pattern(320 * 210, 1);
        const QString dumpPath = WriteFile(dir, dumpName, bytes);
        // JASC content goes under each of the names, .gpl, .bin and .txt, so the format has to be
        // found from the content and not from the extension.
        const QString palettePath =
            WriteFile(dir, paletteName, EncodePalette(EightBitSweep(), PaletteFormat::Jasc));

        OpenCommandLineFiles(*state, *ui, {dumpPath.toStdString(), palettePath.toStdString()});
        QVERIFY(errors.empty());
        QCOMPARE(state->size, 320 * 210);
        QCOMPARE(Bytes(state->palette), Bytes(EightBitSweep()));
        QCOMPARE(state->depth, PaletteDepth::Eight);
        // The picture shows in the palette's colours: byte b is entry b, (b, 255 - b, 7b).
        const uint8_t b = bytes[9 * 320 + 11];
        // Red is in the low byte, green in the next and blue above it. The remainder is taken
        // before the shift, so for b = 100 this is 0xBC9B64: blue 188, green 155, red 100.
        const ColourValue expected = b | ((255 - b) << 8) | ((7 * b) % 256 << 16);
        QCOMPARE(Shown(11, 9), expected);
    }

    // Relative names are the command line's, read from the folder memsift was started in, though
    // opening the dump moves the current folder to the dump's.
    void relativeDumpAndPaletteNamesInOtherFolders() {
        // The folders are siblings, so a palette name read after the move into dumps would mean
        // dumps/palettes/p.gpl, which does not exist.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dumps")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("palettes")));
        const std::vector<uint8_t> bytes = Pattern(320 * 210, 1);
        WriteFile(dir, QStringLiteral("dumps/d.bin"), bytes);
        WriteFile(dir, QStringLiteral("palettes/p.gpl"),
                  EncodePalette(EightBitSweep(), PaletteFormat::Gimp));
        // Stands for the folder the program was started in; both names below are relative to it.
        QVERIFY(QDir::setCurrent(dir.path()));

        OpenCommandLineFiles(*state, *ui, {"dumps/d.bin", "palettes/p.gpl"});
        QVERIFY(errors.empty());
        QCOMPARE(state->size, 320 * 210);
        QCOMPARE(Bytes(state->palette), Bytes(EightBitSweep()));
        QCOMPARE(state->depth, PaletteDepth::Eight);
    }

    void aMissingPaletteIsReportedAndTheDumpStays() {
        const QString dumpPath = WriteFile(dir, QStringLiteral("dump.bin"), Pattern(5000, 1));
        // filePath only joins the names and creates nothing, so none.pal is really missing. The
        // dump comes first and is already open when the palette fails.
        OpenCommandLineFiles(
            *state, *ui,
            {dumpPath.toStdString(), dir.filePath(QStringLiteral("none.pal")).toStdString()});
        QCOMPARE(state->size, 5000);
        // Exactly one report: the dump loaded without a complaint, and the palette's failure is
        // told once.
        QCOMPARE(errors.size(), size_t{1});
        QCOMPARE(state->palette, DefaultVgaPalette());
    }

    // The program as built, with no display to connect to.
    void helpAndVersionNeedNoDisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("printed");
        // The expected text comes from the same function in this process, so a change of wording
        // needs no change here.
        QTest::newRow("--help") << Strings({"--help"}) << QString::fromStdString(UsageText());
        QTest::newRow("-h after a file")
            << Strings({"d.bin", "-h"}) << QString::fromStdString(UsageText());
        QTest::newRow("--version")
            << Strings({"--version"}) << QString::fromStdString(VersionText());
        // Qt's option and its value must both be passed over; taken as the program's own,
        // -platform would be an unknown option.
        QTest::newRow("--version after Qt's own option")
            << Strings({"-platform", "offscreen", "--version"})
            << QString::fromStdString(VersionText());
    }
    void helpAndVersionNeedNoDisplay() {
        QFETCH(QStringList, args);
        QFETCH(QString, printed);
        // Runs without any platform set, so the answer has to come before Qt looks for a display.
        // The empty error output also rules out a warning on the way.
        const Ran r = RunProgram(args, false);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, printed);
        QCOMPARE(r.err, QString());
    }

    // Bad usage is told once Qt has taken its own options, so the program needs a platform here.
    // Qt may say something of its own first; the last line is ours.
    void badUsageEndsWithStatus2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown option")
            << Strings({"--bogus"})
            << QStringLiteral("memsift: unknown option: --bogus (see memsift --help)\n");
        QTest::newRow("three files")
            << Strings({"a", "b", "c"})
            << QStringLiteral("memsift: more than a dump and a palette: c (see memsift --help)\n");
    }
    void badUsageEndsWithStatus2() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        // Offscreen, because here Qt must start before the problem is reported; without a platform
        // it would end the program first.
        const Ran r = RunProgram(args, true);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.endsWith(says), qPrintable(r.err));
        // endsWith alone would accept the message glued to the end of another line. This demands
        // that it is the whole output or starts right after a line break.
        QVERIFY(r.err == says || r.err.endsWith(QLatin1Char('\n') + says));
        QCOMPARE(r.out, QString());
    }
};

QTEST_MAIN(AppArgsTest)
#include "app_args_test.moc"
