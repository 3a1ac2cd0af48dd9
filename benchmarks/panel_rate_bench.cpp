// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench panel's interrupt rate: what a section's rate generator raises in a second against
// what was asked, at 100, 1,000 and 10,000 a second (medians of five runs; 1.0 is exact); and
// how long the panel takes to close on a rack bench, against a minimal window's close in the same
// run. Run: build/bin/panel_rate_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QWidget>

#include "PanelWindow.h"
#include "RateGenerator.h"
#include "qt_bench_main.h"
#include "testsupport/benchsupport.h"

namespace {

void BM_RateKept(benchmark::State& state) {
    const auto asked = static_cast<int>(state.range(0));
    testsupport::PrivateBench bench({0x0C50});
    for (auto _ : state) {
        panel::RateGenerator generator(bench.name(), 0);
        const uint64_t before = bench->cards()[0].irq.raised;
        const auto start = std::chrono::steady_clock::now();
        generator.start(asked);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        generator.stop();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto raised = static_cast<double>(bench->cards()[0].irq.raised - before);
        state.counters["achieved_per_asked"] = raised / seconds / asked;
    }
}
BENCHMARK(BM_RateKept)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

testsupport::PrivateBench* bench = nullptr;

// The time from closing a shown window to its destruction's end, in milliseconds.
template <class Make>
double closeMs(Make make) {
    auto* window = make();
    window->show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    window->close();
    delete window;
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void BM_PanelClosesOnARackBench(benchmark::State& state) {
    bench->bench().reset(portvx::bench::Preset::Rack);
    for (auto _ : state) {
        const double panel =
            closeMs([] { return new panel::PanelWindow(QString::fromStdString(bench->name())); });
        const double minimal = closeMs([] { return new QWidget; });
        state.counters["panel_close_ms"] = panel;
        state.counters["minimal_window_close_ms"] = minimal;
    }
}
BENCHMARK(BM_PanelClosesOnARackBench)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWindowBenchmarks(argc, argv, bench);
}
