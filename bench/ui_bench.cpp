// One step of the row scroll bar as the user drags it, on the offscreen platform: the bound action,
// the render, the palette strip and swatch refresh, and the repaint of both canvases.

#include <benchmark/benchmark.h>

#include "app/app_state.h"
#include "app/shell.h"
#include "platform/qt/top_window.h"
#include "platform/ui.h"
#include "view/view_actions.h"

// Qt
#include <QApplication>
#include <QScrollBar>

// std
#include <memory>

namespace {

void BM_RowScrollStep(benchmark::State& state) {
    auto app = std::make_unique<memsift::AppState>();
    memsift::Ui ui;
    ui.SetEventHandler([&](const memsift::Event& e) { memsift::Dispatch(*app, ui, e); });
    memsift::StartUp(*app, ui);
    memsift::LoadDump(*app, ui, BENCH_DEMO_DUMP);
    memsift::RedrawMainView(*app, ui);
    memsift::TopWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* top = dynamic_cast<memsift::TopWindow*>(w)) window = top;
    }
    auto* bar = dynamic_cast<QScrollBar*>(window->client()->childAt(645, 200));
    QWidget* canvas = window->client()->childAt(1, 1);
    QWidget* strip = window->client()->childAt(1, 481);
    bool down = true;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) down = false;
        if (bar->value() <= bar->minimum()) down = true;
        bar->triggerAction(down ? QAbstractSlider::SliderSingleStepAdd
                                : QAbstractSlider::SliderSingleStepSub);
        canvas->repaint();
        strip->repaint();
    }
}
BENCHMARK(BM_RowScrollStep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
