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
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();

    auto state = std::make_unique<memsift::AppState>();
    memsift::Ui ui;
    ui.SetEventHandler([&](const memsift::Event& e) { memsift::Dispatch(*state, ui, e); });
    if (!memsift::StartUp(*state, ui)) return 0;
    if (args.size() > 1) {
        const QByteArray path = args.at(1).toLocal8Bit();
        memsift::LoadDump(*state, ui, std::string(path.constData(), static_cast<size_t>(path.size())));
        memsift::RedrawMainView(*state, ui);
    }
    ui.Run();
    return 0;
}
