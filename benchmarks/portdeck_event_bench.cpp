// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// How fast the event window counts interrupts through its worker and the posted-message path,
// against the driver's own hand-off rate to a bare waiting thread. A raiser thread raises an
// interrupt whenever a wait is pending, as fast as the card takes them.
//
// The two are measured in alternating slices of the same run, so that a machine whose load
// changes from second to second weighs on both alike.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "EventUnit.h"
#include "SampleGlobals.h"
#include "platform/platform.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

#include "qt_bench_main.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Bench;
using Clock = std::chrono::steady_clock;

constexpr auto kSlice = 100ms;

testsupport::PrivateBench* privateBench = nullptr;

// A thread that does nothing but wait for the card's interrupts, at a chosen priority.
class BareWaiter {
  public:
    explicit BareWaiter(bool lowestPriority)
        : lowestPriority_(lowestPriority), thread_([this] { run(); }) {}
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
        if (lowestPriority_)
            platform::setCurrentThreadPriorityLowest();
        while (!stop_.load() && WaitForIRQ(0) != 0)
            ++completed_;
        ended_.store(true);
    }
    const bool lowestPriority_;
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

// One slice of a bare waiter; returns the waits it completed.
int64_t bareSlice(bool lowestPriority, Tally& tally) {
    BareWaiter waiter(lowestPriority);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kSlice);
    const int64_t completed = waiter.finish();
    tally.seconds += secondsSince(start);
    tally.interrupts += completed;
    return completed;
}

// One slice of the window counting, with its event loop running, from "Detect IRQs" to
// "Abort Detect".
void windowSlice(portdeck::TEventForm& form, Tally& tally) {
    const int32_t before = portdeck::IRQCount;
    const auto start = Clock::now();
    form.Button1->click();
    QEventLoop loop;
    QTimer::singleShot(kSlice, &loop, &QEventLoop::quit);
    loop.exec();
    form.Button2->click();
    tally.seconds += secondsSince(start);
    // Counts of the slice still on their way to the window land in the next slice's tally,
    // which the final check settles.
    tally.interrupts += portdeck::IRQCount - before;
}

void BM_EventWindowAgainstDriverHandOff(benchmark::State& state) {
    portdeck::CardNum = 0;
    auto owner = std::make_unique<QWidget>();
    portdeck::EventForm = new portdeck::TEventForm(owner.get());
    portdeck::TEventForm& form = *portdeck::EventForm;
    form.show();
    int64_t fadeTicks = 0;
    QObject::connect(form.FlashTime, &QTimer::timeout, &form, [&fadeTicks] { ++fadeTicks; });

    const int32_t startCount = portdeck::IRQCount;
    int64_t bareCompleted = 0;
    Tally bare, bareLowest, window;
    testsupport::InterruptRaiser raiser(privateBench->name(), 0, 10ms);
    for (auto _ : state) {
        bareCompleted += bareSlice(false, bare);
        bareCompleted += bareSlice(true, bareLowest);
        windowSlice(form, window);
    }
    raiser.stop();
    const bool settled = testsupport::waitUntil([&] {
        return portdeck::IRQCount - startCount + bareCompleted == raiser.delivered() &&
               form.IRQLabel->text() == QString::number(portdeck::IRQCount);
    });
    window.interrupts = portdeck::IRQCount - startCount;

    state.counters["driver_per_s"] = bare.rate();
    state.counters["driver_lowest_prio_per_s"] = bareLowest.rate();
    state.counters["window_per_s"] = window.rate();
    state.counters["window_of_driver"] = bare.rate() > 0 ? window.rate() / bare.rate() : 0;
    state.counters["window_of_lowest_prio"] =
        bareLowest.rate() > 0 ? window.rate() / bareLowest.rate() : 0;
    state.counters["fade_ticks_per_s"] = static_cast<double>(fadeTicks) / window.seconds;
    owner.reset();
    if (!settled) {
        state.SkipWithError("the count shown differs from the waits completed");
    } else if (fadeTicks < static_cast<int64_t>(window.seconds * 30)) {
        // At 15 ms a tick, about 66 ticks a second; far fewer means the flood starves the timer.
        state.SkipWithError("the fade timer stopped ticking under the interrupt flood");
    }
}

BENCHMARK(BM_EventWindowAgainstDriverHandOff)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWindowBenchmarks(argc, argv, privateBench);
}
