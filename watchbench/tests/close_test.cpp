// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Closing or deleting the window while workers wait, take interrupts and report, and while a
// watchdog handler is pending: every worker ends and is released before the window goes, and no
// request is left pending on a card.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "MainUnit.h"
#include "testsupport/heldwaits.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using watchbench::TMainForm;

// A generic card, two change-of-state cards and a watchdog card.
constexpr int CardCount = 4;
constexpr int WatchdogCard = 3;

class WatchBenchCloseTest : public ::testing::Test {
  protected:
    testsupport::PrivateBench bench{{0x1234, 0x0E50, 0x0E60, 0x22C0}};

    // A generic wait on cards 0 and 3, change-of-state waits on 1 and 2.
    void StartAllWaits(TMainForm& form) {
        for (int card = 0; card < CardCount; ++card) {
            form.CardCombo->setCurrentIndex(card);
            if (card == 1 || card == 2) {
                form.COSIRQButton->click();
            } else {
                form.GenIRQButton->click();
            }
            ASSERT_TRUE(bench->waitForPendingRequest(card, 5s));
        }
    }

    void ExpectNothingLeft() {
        for (int card = 0; card < CardCount; ++card)
            EXPECT_EQ(bench->pendingRequest(card), "none") << "card " << card;
    }

    // Raises interrupts on every card over and over, so that the workers keep taking them and
    // reporting while the window goes.
    class InterruptStorm {
      public:
        explicit InterruptStorm(portvx::bench::Bench& bench)
            : thread_([this, &bench] {
                  for (uint8_t level = 0; !stop_.load(); ++level) {
                      bench.raiseInterrupt(0);
                      bench.drivePins(1, 0, 0, level);
                      bench.drivePins(2, 1, 1, level);
                      bench.raiseInterrupt(WatchdogCard);
                  }
              }) {}
        ~InterruptStorm() {
            stop_.store(true);
            thread_.join();
        }

      private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
};

TEST_F(WatchBenchCloseTest, ClosingDuringWaitsEndsAndReleasesEveryWorker) {
    TMainForm form;
    StartAllWaits(form);
    form.close();
    EXPECT_EQ(form.ThreadCount(), 0u);
    ExpectNothingLeft();
    for (int card = 0; card < CardCount; ++card)
        EXPECT_TRUE(form.CardData[card].Log.endsWith("IRQ request aborted.\r\n\r\n")) << card;
}

TEST_F(WatchBenchCloseTest, ClosingOrDeletingDuringReportsRepeatedlyLeavesNothingBehind) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto form = std::make_unique<TMainForm>();
        StartAllWaits(*form);
        {
            InterruptStorm storm(bench.bench());
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return form->CardData[0].IRQCount >= 3 && form->CardData[3].IRQCount >= 3 &&
                       form->CardData[1].COSData[0][0] != 0;
            }));
            // Every other round the window is deleted without a close, as at program end.
            if (round % 2 == 0) {
                form->close();
                EXPECT_EQ(form->ThreadCount(), 0u);
            }
            form.reset();
        }
        ExpectNothingLeft();
    }
}

TEST_F(WatchBenchCloseTest, DeletingWhileAWorkerWaitsInsideItsReport) {
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst);
        auto form = std::make_unique<TMainForm>();
        StartAllWaits(*form);
        bench.mark();
        bench->raiseInterrupt(0);
        // The worker has its interrupt and now blocks until the GUI thread runs its report; no
        // events are processed here, so the report is still outstanding when the window goes.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (testsupport::recordsOf(bench.traceSinceMark(), Op::BenchWaitDone).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        if (closeFirst)
            form->close();
        form.reset();
        ExpectNothingLeft();
    }
}

TEST_F(WatchBenchCloseTest, ClosingOrDeletingDropsAPendingWatchdogHandler) {
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst);
        auto form = std::make_unique<TMainForm>();
        form->CardCombo->setCurrentIndex(WatchdogCard);
        form->WDGIRQButton->click();
        ASSERT_EQ(bench->pendingRequest(WatchdogCard), "watchdog");
        form->CardCombo->setCurrentIndex(1);
        form->COSIRQButton->click();
        ASSERT_TRUE(bench->waitForPendingRequest(1, 5s));
        if (closeFirst)
            form->close();
        form.reset();
        ExpectNothingLeft();
        EXPECT_EQ(bench->watchdogStatus(WatchdogCard).actionsTaken, 0u);
    }
}

// Waits that no abort can end (each worker blocked where the driver would be, with no request for
// an abort to find): the close gives up on them within its bound, the window goes, and when the
// waits return later, as if interrupts had come, nothing reports into it and the buffers they
// write into are still there.
TEST_F(WatchBenchCloseTest, ClosingWhileWaitsCannotEndAbandonsTheWorkers) {
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "closed, then deleted" : "deleted");
        auto form = std::make_unique<TMainForm>();
        testsupport::heldwaits::hold();
        for (int card = 0; card < 3; ++card) {
            form->CardCombo->setCurrentIndex(card);
            if (card == 0)
                form->GenIRQButton->click();
            else
                form->COSIRQButton->click();
        }
        ASSERT_TRUE(testsupport::heldwaits::waitUntilBlocked(3, 10s));
        if (closeFirst) {
            form->close();
            EXPECT_EQ(form->ThreadCount(), 0u);
        }
        form.reset();
        testsupport::heldwaits::release();
        ASSERT_TRUE(testsupport::heldwaits::waitUntilBlockedThreadsEnded(10s));
        testsupport::processEventsFor(50ms);
        ExpectNothingLeft();
    }
}

}  // namespace
