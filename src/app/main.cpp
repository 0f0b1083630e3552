// memsift [DUMP [PALETTE]] | memsift PALETTE | memsift --help | --version: the window; see
// UsageText.

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/shell.h"
#include "platform/file_writer.h"
#include "platform/ui.h"

// Qt
#include <QApplication>
#include <QIcon>

// std
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // --help and --version are answered before Qt starts, so they need no display.
    const memsift::CommandLine early =
        memsift::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (early.help || early.version) {
        std::fputs((early.help ? memsift::UsageText() : memsift::VersionText()).c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

    // QApplication takes its own options (-platform, ...) out of argv; what is left is ours. The
    // paths are used byte for byte, as the file system names them.
    QApplication app(argc, argv);
    // A save or rip cut short by Ctrl-C or a logout leaves no hidden temporary file behind.
    memsift::RemoveTemporaryFilesOnSignals();
    // The names of the desktop entry and the icon that make install and the package put in place:
    // task bars and window managers show the window with them.
    QGuiApplication::setDesktopFileName(QStringLiteral("memsift"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("memsift")));
    const memsift::CommandLine line =
        memsift::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.problem.empty()) {
        std::fprintf(stderr, "memsift: %s (see memsift --help)\n", line.problem.c_str());
        return 2;
    }

    auto state = std::make_unique<memsift::AppState>();
    memsift::Ui ui;
    ui.SetEventHandler([&](const memsift::Event& e) { memsift::Dispatch(*state, ui, e); });
    if (!memsift::StartUp(*state, ui)) return 0;
    memsift::OpenCommandLineFiles(*state, ui, line.files);
    ui.Run();
    return 0;
}
