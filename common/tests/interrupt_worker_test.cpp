// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The shared interrupt worker: reports in both modes, the stop protocol, and a worker whose wait
// no abort can end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// A wait that cannot end: the handler blocks on a latch the test holds, with no request in the
// driver for an abort to find. The stop gives up within its bound, the worker is abandoned, and
// when the latch opens after the owner is gone, the wait's interrupt and the loop's end are
// reported nowhere. The worker thread's end is waited for, so the check covers everything it
// did after the latch.
class WaitLatch {
  public:
    bool wait() {
        noteThreadEnd.latch = this;
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return true;  // as if an interrupt had come: the worker would report it
    }
    bool waitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitUntilThreadEnded() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return threadEnded_; });
    }

  private:
    // Destroyed when the thread that waited ends, after its worker loop has returned.
    struct ThreadEndNotice {
        WaitLatch* latch = nullptr;
        ~ThreadEndNotice() {
            if (!latch)
                return;
            std::lock_guard lock(latch->mutex_);
            latch->threadEnded_ = true;
            latch->changed_.notify_all();
        }
    };
    static thread_local ThreadEndNotice noteThreadEnd;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
    bool threadEnded_ = false;
};
thread_local WaitLatch::ThreadEndNotice WaitLatch::noteThreadEnd;

TEST_P(InterruptWorkerTest, AWaitThatCannotEndIsAbandonedAndNeverReports) {
    WaitLatch latch;
    common::InterruptHandlers handlers = reports.handlersFor(0, GetParam());
    handlers.wait = [&latch] { return latch.wait(); };
    auto worker = std::make_unique<InterruptWorker>(0, GetParam(), std::move(handlers));
    worker->start();
    ASSERT_TRUE(latch.waitUntilEntered());

    EXPECT_FALSE(worker->stop(100ms));
    EXPECT_FALSE(worker->finished());
    worker->abandon();
    EXPECT_TRUE(worker->abandoned());
    worker.reset();

    latch.open();
    ASSERT_TRUE(latch.waitUntilThreadEnded());
    EXPECT_EQ(reports.interrupts, 0);
    EXPECT_EQ(reports.ends, 0);
}

// The owner's destructor does the same by itself: bounded stop, then abandon.
TEST_P(InterruptWorkerTest, DestroyingAWorkerWhoseWaitCannotEndReturns) {
    WaitLatch latch;
    common::InterruptHandlers handlers = reports.handlersFor(0, GetParam());
    handlers.wait = [&latch] { return latch.wait(); };
    {
        InterruptWorker worker(0, GetParam(), std::move(handlers));
        worker.start();
        ASSERT_TRUE(latch.waitUntilEntered());
    }
    latch.open();
    ASSERT_TRUE(latch.waitUntilThreadEnded());
    EXPECT_EQ(reports.interrupts, 0);
    EXPECT_EQ(reports.ends, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptWorkerTest,
                         ::testing::Values(ReportMode::Posted, ReportMode::Synchronous),
                         [](const auto& info) {
                             return info.param == ReportMode::Posted ? "Posted" : "Synchronous";
                         });

}  // namespace
