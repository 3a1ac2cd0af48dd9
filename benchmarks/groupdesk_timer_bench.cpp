// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What GroupDesk's 1 ms level timer costs with 24 group windows open on four six-group cards and
// idle inputs: CPU time of the process over wall time, and timer ticks per second, against a
// bare precise 1 ms QTimer with an empty slot (and 36 of them, the cost of 36 bare timers) in
// the same run.
//
// The kinds are measured in alternating rounds of one second each, so that a machine whose load
// changes from second to second weighs on all alike; the figures are the medians of the rounds.
// The windows exist in every round; only the timer that runs differs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "GroupUnit.h"
#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRound = 1000ms;
constexpr double kTargetCpuShare = 0.10;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Round {
    double cpuShare = 0;  // CPU seconds per wall second
    double ticksPerSecond = 0;
};

// Runs the event loop for one round while `start` has started the timers; `stop` stops them.
template <class Start, class Stop>
Round measure(const int64_t& ticks, Start start, Stop stop) {
    const int64_t ticksBefore = ticks;
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = Clock::now();
    start();
    QEventLoop loop;
    QTimer::singleShot(kRound, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    stop();
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    return {(processCpuSeconds() - cpuBefore) / wall,
            static_cast<double>(ticks - ticksBefore) / wall};
}

class BareTimers {
  public:
    explicit BareTimers(int count) {
        for (int i = 0; i < count; ++i) {
            auto timer = std::make_unique<QTimer>();
            timer->setInterval(1);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, [this] { ++ticks; });
            timers_.push_back(std::move(timer));
        }
    }
    void start() {
        for (auto& timer : timers_)
            timer->start();
    }
    void stop() {
        for (auto& timer : timers_)
            timer->stop();
    }
    int64_t ticks = 0;

  private:
    std::vector<std::unique_ptr<QTimer>> timers_;
};

void BM_GroupTimerAgainstBareTimer(benchmark::State& state) {
    testsupport::PrivateBench bench({0x0C40, 0x0C40, 0x0C40, 0x0C40});
    auto main = std::make_unique<groupdesk::TMainForm>();
    main->show();
    main->ReadTime->stop();
    for (const groupdesk::TGroupButton& group : main->GroupButtons)
        group.Button->click();
    if (groupdesk::GroupForms.size() != 24) {
        state.SkipWithError("expected 24 group windows");
        return;
    }
    int64_t groupTicks = 0;
    QObject::connect(main->ReadTime, &QTimer::timeout, [&groupTicks] { ++groupTicks; });
    BareTimers bare(1);
    BareTimers floor(36);
    const uint64_t traceBefore = bench->traceEnd();

    std::vector<double> bareCpu, bareTicks, floorCpu, groupCpu, groupTicksPerS;
    for (auto _ : state) {
        const Round b = measure(
            bare.ticks, [&] { bare.start(); }, [&] { bare.stop(); });
        const Round f = measure(
            floor.ticks, [&] { floor.start(); }, [&] { floor.stop(); });
        const Round g = measure(
            groupTicks, [&] { main->ReadTime->start(); }, [&] { main->ReadTime->stop(); });
        bareCpu.push_back(b.cpuShare);
        bareTicks.push_back(b.ticksPerSecond);
        floorCpu.push_back(f.cpuShare);
        groupCpu.push_back(g.cpuShare);
        groupTicksPerS.push_back(g.ticksPerSecond);
    }
    // Idle inputs: the timer reads, and nothing but reads reaches the cards.
    uint64_t writes = 0;
    for (const auto& record : bench->trace(traceBefore)) {
        if (record.op == portvx::bench::Op::RelOutPortB)
            ++writes;
    }
    main.reset();

    const double groupShare = median(groupCpu);
    state.counters["bare_cpu_pct"] = 100 * median(bareCpu);
    state.counters["bare_ticks_per_s"] = median(bareTicks);
    state.counters["bare36_cpu_pct"] = 100 * median(floorCpu);
    state.counters["groupdesk_cpu_pct"] = 100 * groupShare;
    state.counters["groupdesk_ticks_per_s"] = median(groupTicksPerS);
    state.counters["groupdesk_of_bare"] = groupShare / std::max(median(bareCpu), 1e-9);
    state.counters["target_met"] = groupShare <= kTargetCpuShare ? 1 : 0;
    if (writes != 0)
        state.SkipWithError("the idle timer wrote to a card");
}

BENCHMARK(BM_GroupTimerAgainstBareTimer)->Iterations(5)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
