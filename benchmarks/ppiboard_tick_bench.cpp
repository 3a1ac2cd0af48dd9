// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// One refresh pass of PpiBoard's main window (Timer1Timer) and the paint it causes, against the
// same number of bare RelInPortL calls, on a full rack (16 cards of five groups: 80 group frames,
// 1,920 lamps) and on the lab preset.
//
// Worst case: between two ticks the bench flips every pin of every group, so every lamp changes
// and repaints. Besides the lamps drawn, the paint events the lamps' widgets receive are counted
// (`paint_events_all_change`): what the window system's repaint costs per widget. A steady tick
// (nothing changed, nothing to paint) is measured beside it. Ticks and bare reads alternate in
// rounds of the same run, so that a machine whose load changes from second to second weighs on both
// alike.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "MainUnit.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

#include "qt_bench_main.h"

namespace {

using portvx::bench::Op;
using portvx::bench::Preset;
using Clock = std::chrono::steady_clock;

constexpr int kSamplesPerRound = 10;

testsupport::PrivateBench* privateBench = nullptr;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// CPU time of this thread: on a loaded machine the wall time also counts the waits for a core.
double threadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Counts the paint events of the widgets that draw lamps: the lamp boxes, or a group's lamp
// board where one widget draws them all.
class LampPaintCounter : public QObject {
  public:
    int64_t count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint &&
            (watched->inherits("ppiboard::TPaintBox") || watched->inherits("ppiboard::TLampBoard")))
            ++count;
        return false;
    }
};

// The window on a fresh bench of the preset, sized to its cards, with its timer stopped so that
// the benchmark makes every tick. Every lamp counts its paints.
class Board {
  public:
    explicit Board(Preset preset) {
        privateBench->bench().reset(preset);
        // A screen that shows every card: every lamp that changes is painted.
        ppiboard::AvailableScreenArea = [](const QWidget*) { return QRect(0, 0, 100000, 4000); };
        form_ = std::make_unique<ppiboard::TForm1>();
        form_->show();
        testsupport::waitUntil([] { return ppiboard::SavedFormHeight != 0; });
        form_->Timer1->stop();
        for (ppiboard::TOne8255CardFrame* card : form_->CardFrames) {
            for (ppiboard::TOne8255Frame* frame : card->GroupFrames) {
                groups_.emplace_back(frame->Group8255->CardNum, frame->Group8255->Group);
                for (ppiboard::TPaintBox* lamp : frame->Lamps()) {
                    lamp->OnPaint = [this, frame](ppiboard::TPaintBox* box) {
                        ++paints_;
                        frame->bitPaint(box);
                    };
                }
            }
        }
        testsupport::processEventsFor(std::chrono::milliseconds(50));
        QCoreApplication::instance()->installEventFilter(&paintEvents_);
    }

    size_t groups() const { return groups_.size(); }

    // Drives every pin of every group the other way (untimed).
    void flipPins() {
        high_ = !high_;
        for (const auto& [card, group] : groups_) {
            for (int port = 0; port < 3; ++port)
                privateBench->bench().drivePins(card, group, port, high_ ? 0xFF : 0x00);
        }
    }

    // Drives one pin of every group the other way (untimed): one lamp a group changes.
    void flipOnePinPerGroup() {
        oneHigh_ = !oneHigh_;
        for (const auto& [card, group] : groups_)
            privateBench->bench().drivePins(card, group, 0, oneHigh_ ? 0x01 : 0x00, 0x01);
    }

    struct Tick {
        double micros;
        double cpuMicros;
        int64_t paints;
        int64_t paintEvents;
    };
    // One tick and the paint it causes.
    Tick tick() {
        const int64_t before = paints_;
        const int64_t eventsBefore = paintEvents_.count;
        const double cpuStart = threadCpuMicroseconds();
        const auto start = Clock::now();
        form_->Timer1Timer();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
        return {microsecondsSince(start), threadCpuMicroseconds() - cpuStart, paints_ - before,
                paintEvents_.count - eventsBefore};
    }

    // The tick's register reads alone, as bare driver calls.
    double bareReads() const {
        const auto start = Clock::now();
        uint32_t sink = 0;
        for (const auto& [card, group] : groups_)
            sink ^= RelInPortL(card, 4u * group);
        benchmark::DoNotOptimize(sink);
        return microsecondsSince(start);
    }

    // Whether one tick makes exactly one 32-bit read per group and no other driver call.
    bool oneReadPerGroup() {
        const uint64_t mark = privateBench->bench().traceEnd();
        form_->Timer1Timer();
        form_->Timer1->stop();
        const auto trace = privateBench->bench().trace(mark);
        if (trace.size() != groups_.size())
            return false;
        for (size_t i = 0; i < trace.size(); ++i) {
            const auto& [card, group] = groups_[i];
            if (trace[i].op != Op::RelInPortL || trace[i].card != card ||
                trace[i].offset != 4u * group) {
                return false;
            }
        }
        return true;
    }

    ~Board() {
        QCoreApplication::instance()->removeEventFilter(&paintEvents_);
        form_.reset();
    }

  private:
    std::unique_ptr<ppiboard::TForm1> form_;
    std::vector<std::pair<int, int>> groups_;
    int64_t paints_ = 0;
    LampPaintCounter paintEvents_;
    bool high_ = true;
    bool oneHigh_ = true;
};

void runTicks(benchmark::State& state, Preset preset) {
    Board board(preset);
    if (!board.oneReadPerGroup()) {
        state.SkipWithError("a tick made other driver calls than one RelInPortL per group");
        return;
    }
    std::vector<double> changing, changingCpu, oneLampPerGroup, steady, bare;
    int64_t fewestPaints = -1;
    int64_t mostPaintEvents = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSamplesPerRound; ++i) {
            board.flipPins();
            const Board::Tick tick = board.tick();
            changing.push_back(tick.micros);
            changingCpu.push_back(tick.cpuMicros);
            fewestPaints = fewestPaints < 0 ? tick.paints : std::min(fewestPaints, tick.paints);
            mostPaintEvents = std::max(mostPaintEvents, tick.paintEvents);
        }
        for (int i = 0; i < kSamplesPerRound; ++i) {
            board.flipOnePinPerGroup();
            oneLampPerGroup.push_back(board.tick().micros);
        }
        for (int i = 0; i < kSamplesPerRound; ++i)
            steady.push_back(board.tick().micros);
        for (int i = 0; i < kSamplesPerRound; ++i)
            bare.push_back(board.bareReads());
    }
    const double bareMedian = median(bare);
    state.counters["groups"] = static_cast<double>(board.groups());
    state.counters["lamps_painted_min"] = static_cast<double>(fewestPaints);
    state.counters["paint_events_all_change"] = static_cast<double>(mostPaintEvents);
    state.counters["tick_all_change_ms"] = median(changing) / 1000;
    state.counters["tick_all_change_cpu_ms"] = median(changingCpu) / 1000;
    state.counters["tick_one_lamp_a_group_ms"] = median(oneLampPerGroup) / 1000;
    state.counters["tick_steady_ms"] = median(steady) / 1000;
    state.counters["bare_reads_us"] = bareMedian;
    state.counters["tick_of_bare"] = bareMedian > 0 ? median(changing) / bareMedian : 0;
    state.counters["one_lamp_of_bare"] = bareMedian > 0 ? median(oneLampPerGroup) / bareMedian : 0;
    state.counters["steady_of_bare"] = bareMedian > 0 ? median(steady) / bareMedian : 0;
    if (fewestPaints < static_cast<int64_t>(board.groups()) * 24)
        state.SkipWithError("a tick did not repaint every changed lamp");
}

void BM_TickRack(benchmark::State& state) {
    runTicks(state, Preset::Rack);
}

void BM_TickLab(benchmark::State& state) {
    runTicks(state, Preset::Lab);
}

BENCHMARK(BM_TickRack)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickLab)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWindowBenchmarks(argc, argv, privateBench);
}
