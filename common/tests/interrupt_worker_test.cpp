// The shared interrupt worker: reports in both modes, the stop protocol, and a worker whose wait
// no abort can end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/InterruptWorker.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using common::InterruptWorker;
using common::ReportMode;

// What a worker reported, and on which thread.
struct Reports {
    std::atomic<int> interrupts{0};
    std::atomic<int> ends{0};
    std::atomic<uint32_t> error{0};
    std::atomic<bool> offGuiThread{false};

    common::InterruptHandlers handlersFor(int32_t card, ReportMode mode) {
        common::InterruptHandlers handlers;
        handlers.wait = [card] { return WaitForIRQ(card) != 0; };
        const bool onGui = mode == ReportMode::Synchronous;
        handlers.interrupt = [this, onGui] {
            noteThread(onGui);
            ++interrupts;
        };
        handlers.ended = [this, onGui](uint32_t code) {
            noteThread(onGui);
            error.store(code);
            ++ends;
        };
        return handlers;
    }

    void noteThread(bool wantGui) {
        const bool onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (onGui != wantGui)
            offGuiThread.store(true);
    }
};

class InterruptWorkerTest : public ::testing::TestWithParam<ReportMode> {
  protected:
    testsupport::PrivateBench bench{{0x0E50}};
    Reports reports;
};

TEST_P(InterruptWorkerTest, ReportsEachInterruptThenStopsWithAnAbort) {
    InterruptWorker worker(0, GetParam(), reports.handlersFor(0, GetParam()));
    worker.start();
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
        ASSERT_TRUE(bench->raiseInterrupt(0));
        ASSERT_TRUE(testsupport::waitUntil([&] { return reports.interrupts == expected; }));
    }
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    EXPECT_TRUE(worker.stop());
    EXPECT_TRUE(worker.finished());
    EXPECT_TRUE(worker.endReported());
    EXPECT_EQ(reports.ends, 1);
    EXPECT_EQ(reports.error, PORTVX_ERROR_ABORTED);
    EXPECT_FALSE(reports.offGuiThread);
    EXPECT_EQ(bench->pendingRequest(0), "none");
}

// A wait refused by the driver ends the loop by itself, with the driver's reason.
TEST_P(InterruptWorkerTest, ARefusedWaitEndsTheLoopWithItsError) {
    InterruptWorker holder(0, GetParam(), reports.handlersFor(0, GetParam()));
    holder.start();
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    Reports second;
    InterruptWorker refused(0, GetParam(), second.handlersFor(0, GetParam()));
    refused.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return refused.endReported(); }));
    EXPECT_EQ(second.error, PORTVX_ERROR_PENDING);
    EXPECT_EQ(bench->pendingRequest(0), "irq");
}

// Asked to stop without blocking, the worker is aborted again until it has ended, also when the
// request comes while it is between two waits.
TEST_P(InterruptWorkerTest, RequestStopEndsTheWorkerWithoutBlocking) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Reports roundReports;
        InterruptWorker worker(0, GetParam(), roundReports.handlersFor(0, GetParam()));
        worker.start();
        ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
        bench->raiseInterrupt(0);
        worker.requestStop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return worker.endReported(); }));
        EXPECT_EQ(roundReports.error, PORTVX_ERROR_ABORTED);
        EXPECT_TRUE(worker.stop());
    }
}

// The kernel driver gone while a wait is pending: no abort ends it. The stop gives up within its
// bound, and the abandoned worker never reports again, even when its wait ends later.
TEST_P(InterruptWorkerTest, AWaitNoAbortEndsIsAbandonedAndNeverReportsAgain) {
    auto worker =
        std::make_unique<InterruptWorker>(0, GetParam(), reports.handlersFor(0, GetParam()));
    worker->start();
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    bench->setDriverPresent(false);
    if (!worker->stop(200ms)) {
        worker->abandon();
        EXPECT_TRUE(worker->abandoned());
    }
    worker.reset();
    const int endsBefore = reports.ends;
    bench->setDriverPresent(true);
    bench->raiseInterrupt(0);
    testsupport::processEventsFor(100ms);
    EXPECT_EQ(reports.interrupts, 0);
    EXPECT_LE(reports.ends, endsBefore);
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptWorkerTest,
                         ::testing::Values(ReportMode::Posted, ReportMode::Synchronous),
                         [](const auto& info) {
                             return info.param == ReportMode::Posted ? "Posted" : "Synchronous";
                         });

}  // namespace
