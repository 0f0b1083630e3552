// One step of the row scroll bar as the user drags it, on the offscreen platform: the bound action,
// the render, the palette strip and swatch refresh, and the repaint of both canvases.

#include <benchmark/benchmark.h>

#include "app/app_state.h"
#include "app/shell.h"
#include "find/map_actions.h"
#include "platform/qt/top_window.h"
#include "platform/ui.h"
#include "view/view_actions.h"

// Qt
#include <QApplication>
#include <QScrollBar>

// std
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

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

// The same step while the picture map scans a 1 GiB dump (the demo dump over and over) on its own
// thread, with the map window open and drawing what the scan posts. Each iteration is a step and
// the events that came in meanwhile, as the event loop runs them; p99_ms and max_ms tell the slow
// ones (on a 2-core machine the scan and the window share the cores).
void BM_RowScrollStepWhileAMapScans(benchmark::State& state) {
    auto app = std::make_unique<memsift::AppState>();
    memsift::Ui ui;
    ui.SetEventHandler([&](const memsift::Event& e) { memsift::Dispatch(*app, ui, e); });
    memsift::StartUp(*app, ui);
    memsift::LoadDump(*app, ui, BENCH_DEMO_DUMP);
    const std::shared_ptr<const memsift::ByteBuffer> demo = app->data;
    const size_t demoSize = size_t(app->size);
    constexpr size_t kDump = size_t{1} << 30;
    auto big = std::make_shared<memsift::ByteBuffer>(kDump);
    for (size_t at = 0; at < kDump; at += demoSize) {
        std::memcpy(big->data() + at, demo->data(), std::min(demoSize, kDump - at));
    }
    app->data = big;
    app->size = int32_t(kDump - 1);
    const memsift::RowScrollRange range = memsift::RowScrollRangeFor(app->size);
    ui.SetScrollRange(memsift::ControlId::RowScroll, 0, range.maximum, range.page);
    memsift::OpenPictureMap(*app, ui);
    memsift::RedrawMainView(*app, ui);
    memsift::TopWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* top = dynamic_cast<memsift::TopWindow*>(w);
        if (top != nullptr && top->windowTitle().startsWith(QStringLiteral("Memsift"))) window = top;
    }
    auto* bar = dynamic_cast<QScrollBar*>(window->client()->childAt(645, 200));
    QWidget* canvas = window->client()->childAt(1, 1);
    QWidget* strip = window->client()->childAt(1, 481);
    std::vector<double> steps;
    int restarts = 0;
    for (auto _ : state) {
        if (!app->find.mapProgress.running) {
            memsift::StartMapScan(*app, ui);  // keep a scan running throughout
            ++restarts;
        }
        const auto start = std::chrono::steady_clock::now();
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        canvas->repaint();
        strip->repaint();
        QCoreApplication::processEvents();
        steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(steps.begin(), steps.end());
    state.counters["p50_ms"] = steps[steps.size() / 2];
    state.counters["p99_ms"] = steps[steps.size() * 99 / 100];
    state.counters["max_ms"] = steps.back();
    state.counters["scanned_MB"] = double(app->find.mapProgress.done) / 1e6;
    state.counters["restarts"] = restarts;
}
BENCHMARK(BM_RowScrollStepWhileAMapScans)->Unit(benchmark::kMicrosecond)->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
