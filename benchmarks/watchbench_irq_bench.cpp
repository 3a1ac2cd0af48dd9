// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// How fast the main window counts generic interrupts through its worker's synchronous reports,
// each followed by a refresh of the display, with a long log (100 KB) and with a fresh one,
// against the driver's own hand-off rate to a bare waiting thread. A raiser thread raises an
// interrupt whenever a wait is pending, as fast as the card takes them.
//
// The three are measured in alternating slices of the same run, so that a machine whose load
// changes from second to second weighs on all alike.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "MainUnit.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

#include "qt_bench_main.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSlice = 100ms;
constexpr qsizetype kLongLog = 100 * 1024;

testsupport::PrivateBench* privateBench = nullptr;

// A thread that does nothing but wait for the card's interrupts.
class BareWaiter {
  public:
    BareWaiter() : thread_([this] { run(); }) {}
    ~BareWaiter() { finish(); }
    // Stops the waiter and returns the waits it completed.
    int64_t finish() {
        stop_.store(true);
        while (!ended_.load()) {
            AbortRequest(0);
            std::this_thread::sleep_for(1ms);
        }
        if (thread_.joinable())
            thread_.join();
        return completed_.load();
    }

  private:
    void run() {
        while (!stop_.load() && WaitForIRQ(0) != 0)
            ++completed_;
        ended_.store(true);
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int64_t> completed_{0};
    std::thread thread_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Tally {
    int64_t interrupts = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? static_cast<double>(interrupts) / seconds : 0; }
};

int64_t bareSlice(Tally& tally) {
    BareWaiter waiter;
    const auto start = Clock::now();
    std::this_thread::sleep_for(kSlice);
    const int64_t completed = waiter.finish();
    tally.seconds += secondsSince(start);
    tally.interrupts += completed;
    return completed;
}

// One slice of a window counting, with its event loop running, from "Detect Generic IRQs" to
// "Abort IRQ Detect" and the worker's end.
void windowSlice(watchbench::TMainForm& form, Tally& tally) {
    const uint32_t before = form.CardData[0].IRQCount;
    const auto start = Clock::now();
    form.GenIRQButton->click();
    QEventLoop loop;
    QTimer::singleShot(kSlice, &loop, &QEventLoop::quit);
    loop.exec();
    form.AbortButton->click();
    testsupport::waitUntil([&form] { return form.ThreadCount() == 0; });
    tally.seconds += secondsSince(start);
    tally.interrupts += form.CardData[0].IRQCount - before;
}

// Brings the window's log back to its help text, as at start.
void freshLog(watchbench::TMainForm& form) {
    form.CardData[0].Log = watchbench::GenericHelpText;
    form.CardComboChange();
}

void longLog(watchbench::TMainForm& form) {
    for (int line = 0; form.CardData[0].Log.size() < kLongLog; ++line)
        form.AddToLog(0, "An earlier message of this card's log, number " + QString::number(line));
}

bool shows(const watchbench::TMainForm& form) {
    const uint32_t count = form.CardData[0].IRQCount;
    return form.GenIRQLabel->text() == QString::number(count) + " IRQ(s) detected" &&
           form.ThreadCount() == 0;
}

void BM_WindowCountingWithALongLog(benchmark::State& state) {
    watchbench::TMainForm fresh;
    watchbench::TMainForm long_;
    fresh.show();
    long_.show();
    longLog(long_);
    const qsizetype longStart = long_.CardData[0].Log.size();

    int64_t bareCompleted = 0;
    Tally bare, freshTally, longTally;
    testsupport::InterruptRaiser raiser(privateBench->name(), 0, 10ms);
    bool longFirst = false;
    for (auto _ : state) {
        bareCompleted += bareSlice(bare);
        freshLog(fresh);
        // Each window goes first every other round, so that neither always follows the bare
        // waiter's slice.
        if (longFirst)
            windowSlice(long_, longTally);
        windowSlice(fresh, freshTally);
        if (!longFirst)
            windowSlice(long_, longTally);
        longFirst = !longFirst;
    }
    raiser.stop();
    const int64_t counted = static_cast<int64_t>(fresh.CardData[0].IRQCount) +
                            static_cast<int64_t>(long_.CardData[0].IRQCount);
    const bool settled =
        counted + bareCompleted == raiser.delivered() && shows(fresh) && shows(long_);

    state.counters["driver_per_s"] = bare.rate();
    state.counters["fresh_log_per_s"] = freshTally.rate();
    state.counters["long_log_per_s"] = longTally.rate();
    state.counters["long_of_fresh"] =
        freshTally.rate() > 0 ? longTally.rate() / freshTally.rate() : 0;
    state.counters["long_of_driver"] = bare.rate() > 0 ? longTally.rate() / bare.rate() : 0;
    state.counters["fresh_of_driver"] = bare.rate() > 0 ? freshTally.rate() / bare.rate() : 0;
    state.counters["long_log_kb"] = static_cast<double>(long_.CardData[0].Log.size()) / 1024.0;
    state.counters["long_log_kb_start"] = static_cast<double>(longStart) / 1024.0;
    if (!settled)
        state.SkipWithError("the count shown differs from the waits completed");
}

BENCHMARK(BM_WindowCountingWithALongLog)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What one report costs the GUI thread in a flood, without the hand-over: the count and the event
// loop's pass; the refresh and its repaint come once a display pass.
void BM_CountAndRefresh(benchmark::State& state) {
    watchbench::TMainForm form;
    form.show();
    if (state.range(0) != 0)
        longLog(form);
    for (auto _ : state) {
        form.CountIRQ(0);
        QCoreApplication::processEvents();
    }
    state.counters["log_kb"] = static_cast<double>(form.CardData[0].Log.size()) / 1024.0;
}

BENCHMARK(BM_CountAndRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The reference for the above: setting the whole log text again on every report, which the
// refresh no longer does.
void BM_SetWholeLogText(benchmark::State& state) {
    watchbench::TMainForm form;
    form.show();
    longLog(form);
    for (auto _ : state) {
        form.LogMemo->setPlainText(form.CardData[0].Log);
        form.LogMemo->moveCursor(QTextCursor::End);
        form.LogMemo->ensureCursorVisible();
        QCoreApplication::processEvents();
    }
}

BENCHMARK(BM_SetWholeLogText)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return runWindowBenchmarks(argc, argv, privateBench, {0x1234});
}
