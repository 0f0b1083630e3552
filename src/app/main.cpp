// memsift [DUMP]: the window; DUMP, when given, is opened at start-up as "Open binary..." would.

#include "app/app_state.h"
#include "app/shell.h"
#include "platform/ui.h"
#include "view/view_actions.h"

// Qt
#include <QApplication>

// std
#include <memory>

int main(int argc, char** argv) {
    // QApplication takes its own options (-platform, ...) out of argv; what is left is ours. The
    // path is used byte for byte, as the file system names it.
    QApplication app(argc, argv);

    auto state = std::make_unique<memsift::AppState>();
    memsift::Ui ui;
    ui.SetEventHandler([&](const memsift::Event& e) { memsift::Dispatch(*state, ui, e); });
    if (!memsift::StartUp(*state, ui)) return 0;
    if (argc > 1) {
        memsift::LoadDump(*state, ui, argv[1]);
        memsift::RedrawMainView(*state, ui);
    }
    ui.Run();
    return 0;
}
