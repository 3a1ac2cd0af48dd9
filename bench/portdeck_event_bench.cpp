// How fast the event window counts interrupts through its worker and the posted-message path,
// against the driver's own hand-off rate to a bare waiting thread. A raiser thread raises an
// interrupt whenever a wait is pending, as fast as the card takes them.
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
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Bench;

// Both benchmarks use the one private bench that main creates, and the order matters: the first
// leaves driverRate, by which the second divides the window's rate. In each, an InterruptRaiser
// raises only after seeing a pending request, so the load follows the speed of the waiting side.
// Rates come from count differences over slices of kSlice, which keeps start-up and shutdown out
// of them.
constexpr auto kSlice = 200ms;

// Points to a local of main and is null before that, so an InterruptRaiser can be built only once
// main has set it.
testsupport::PrivateBench* privateBench = nullptr;
// The bare hand-off rate of this run, for the window's ratio.
double driverRate = 0;

class InterruptRaiser {
  public:
    InterruptRaiser()
        : bench_(Bench::open(privateBench->name(), false)), thread_([this] { run(); }) {}
    ~InterruptRaiser() { stop(); }
    // May run twice, explicitly and again from the destructor; joinable() makes the second call
    // harmless. Once it returns, delivered() no longer changes.
    void stop() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    int64_t delivered() const { return delivered_.load(); }

  private:
    void run() {
        while (!stop_.load()) {
            // The 10 ms limit bounds how long a stop goes unnoticed when no wait is pending; only
            // raises that report success are counted.
            if (bench_.waitForPendingRequest(0, 10ms) && bench_.raiseInterrupt(0))
                ++delivered_;
        }
    }
    Bench bench_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> delivered_{0};
    // Declared last because members are initialised in declaration order: run() uses bench_ and
    // both atomics at once.
    std::thread thread_;
};

// A thread that does nothing but wait for the card's interrupts.
class BareWaiter {
  public:
    BareWaiter() : thread_([this] { run(); }) {}
    ~BareWaiter() {
        stop_.store(true);
        // Repeats the abort, since one that lands between the stop_ test and WaitForIRQ would
        // leave the thread blocked.
        while (!ended_.load()) {
            AbortRequest(0);
            std::this_thread::sleep_for(1ms);
        }
        thread_.join();
    }
    int64_t completed() const { return completed_.load(); }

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

void runEventLoopFor(std::chrono::milliseconds duration) {
    // Timers and posted events of this thread are handled only while an event loop runs, so a
    // plain sleep here would freeze the window.
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_DriverHandOffToBareThread(benchmark::State& state) {
    BareWaiter waiter;
    InterruptRaiser raiser;
    int64_t counted = 0;
    double seconds = 0;
    for (auto _ : state) {
        const int64_t before = waiter.completed();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kSlice);
        // Adds the time really spent, as a sleep may overrun its 200 ms.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        counted += waiter.completed() - before;
    }
    raiser.stop();
    driverRate = static_cast<double>(counted) / seconds;
    state.counters["interrupts_per_s"] = driverRate;
}

void BM_EventWindowCountsInterrupts(benchmark::State& state) {
    portdeck::CardNum = 0;
    auto owner = std::make_unique<QWidget>();
    portdeck::EventForm = new portdeck::TEventForm(owner.get());
    portdeck::TEventForm* form = portdeck::EventForm;
    form->show();
    // The check at the end asks for 30 ticks per measured second, so at least 60 over ten slices
    // of 200 ms.
    int64_t fadeTicks = 0;
    QObject::connect(form->FlashTime, &QTimer::timeout, form, [&fadeTicks] { ++fadeTicks; });

    // The count is a global that may not start at zero, so the final comparison works from this
    // baseline.
    const int32_t startCount = portdeck::IRQCount;
    InterruptRaiser raiser;
    form->Button1->click();
    int64_t counted = 0;
    double seconds = 0;
    for (auto _ : state) {
        const int32_t before = portdeck::IRQCount;
        const auto start = std::chrono::steady_clock::now();
        runEventLoopFor(kSlice);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        counted += portdeck::IRQCount - before;
    }
    raiser.stop();
    form->Button2->click();
    // Compared only after the raiser has ended, when its total is fixed: from a baseline of 0,
    // 5000 delivered needs a count of 5000 and a label reading "5000".
    const bool settled = testsupport::waitUntil([&] {
        return portdeck::IRQCount - startCount == raiser.delivered() &&
               form->IRQLabel->text() == QString::number(portdeck::IRQCount);
    });
    const double rate = static_cast<double>(counted) / seconds;
    state.counters["interrupts_per_s"] = rate;
    state.counters["fade_ticks_per_s"] = static_cast<double>(fadeTicks) / seconds;
    // Left out when the driver benchmark was filtered away and driverRate is still 0.
    if (driverRate > 0)
        state.counters["of_driver_rate"] = rate / driverRate;
    owner.reset();
    if (!settled)
        state.SkipWithError("the count shown differs from the waits completed");
    // At 15 ms a tick, about 66 ticks a second; far fewer means the flood starves the timer.
    if (fadeTicks < static_cast<int64_t>(seconds * 30))
        state.SkipWithError("the fade timer stopped ticking under the interrupt flood");
}

BENCHMARK(BM_DriverHandOffToBareThread)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventWindowCountsInterrupts)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed; a value
    // already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::PrivateBench bench;
    privateBench = &bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
