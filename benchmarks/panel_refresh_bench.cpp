// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The cost of the bench panel for a program polling the bench: the register access rate of a
// polling thread while the panel follows the same bench (20 refreshes a second, every card and
// the live trace), against the rate without the panel, in alternating rounds of one run.
// Prints the medians and their ratio, and what one refresh costs the panel itself.
// Run: build/bin/panel_refresh_bench [rounds] [round ms] [lab|rack]
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PanelWindow.h"
#include "portvx.h"
#include "testsupport/benchsupport.h"

namespace {

constexpr int kCard = 1;  // the lab's parallel card

// Register reads per second of a thread polling Port A for `roundMs`, while the event loop of
// this thread runs (and with it the panel when it follows the bench).
double pollRate(int roundMs) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::thread poller([&] {
        uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            RelInPortB(kCard, 0);
            ++n;
        }
        reads = n;
    });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < roundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = true;
    poller.join();
    return static_cast<double>(reads.load()) * 1000.0 / static_cast<double>(timer.elapsed());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int roundMs = argc > 2 ? std::max(50, std::atoi(argv[2])) : 500;

    const bool rack = argc > 3 && std::string(argv[3]) == "rack";
    // This process's driver attached; the rack: 16 cards of five groups, the most to show.
    testsupport::PrivateBench bench(rack ? portvx::bench::Preset::Rack
                                         : portvx::bench::Preset::Lab);
    RelOutPortB(kCard, 3, 0x9B);
    panel::PanelWindow window(QString::fromStdString(bench.name()));
    window.show();

    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) {
        window.setFollowing(false);
        without.push_back(pollRate(roundMs));
        window.setFollowing(true);
        with.push_back(pollRate(roundMs));
    }
    window.setFollowing(false);
    std::vector<double> refreshUs;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer timer;
        timer.start();
        window.refresh();
        refreshUs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    const double a = median(without), b = median(with);
    std::printf("%s bench, rounds %d x %d ms\n", rack ? "rack" : "lab", rounds, roundMs);
    std::printf("without panel: median %.0f reads/s\n", a);
    std::printf("with panel:    median %.0f reads/s\n", b);
    std::printf("ratio with/without: %.3f (%.1f %% slower)\n", b / a, (1.0 - b / a) * 100.0);
    std::printf("one refresh (snapshot, controls, trace): median %.0f us\n", median(refreshUs));
    return 0;
}
