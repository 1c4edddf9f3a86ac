// The side drawer from the menu button's click to its first painted frame, in a 1280x800 window:
// built and opened for the first time, and opened again as every later time.
#include "screens/settings/DrawerPanel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
// Opens the drawer and turns the loop until it has painted; the nanoseconds from open() to paint.
qint64 openUntilPainted(DrawerPanel& drawer) {
    qint64 took = -1;
    auto link = QObject::connect(&drawer, &DrawerPanel::painted, [&took](qint64 ns) { took = ns; });
    drawer.open();
    while (took < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(link);
    return took;
}
} // namespace

static void BM_DrawerFirstOpenToPaint(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        auto* drawer = new DrawerPanel(window.get());
        openUntilPainted(*drawer);
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DrawerFirstOpenToPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

static void BM_DrawerReopenToPaint(benchmark::State& state) {
    QWidget window;
    window.resize(1280, 800);
    window.show();
    auto* drawer = new DrawerPanel(&window);
    openUntilPainted(*drawer);
    drawer->close();
    for (auto _ : state) {
        const qint64 ns = openUntilPainted(*drawer);
        state.SetIterationTime(double(ns) / 1e9);
        drawer->close();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DrawerReopenToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
