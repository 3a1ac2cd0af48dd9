// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Closing or deleting the window while workers wait, take interrupts and report: every worker
// ends and is released before the window goes, and no wait is left pending on a card.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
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
using regprobe::TMainForm;

constexpr int CardCount = 3;

class RegProbeCloseTest : public ::testing::Test {
  protected:
    testsupport::PrivateBench bench{{0x0E50, 0x0E60, 0x0101}};

    void StartAllWaits(TMainForm& form) {
        for (int card = 0; card < CardCount; ++card) {
            form.CardCombo->setCurrentIndex(card);
            form.IRQButton->click();
            ASSERT_TRUE(bench->waitForPendingRequest(card, 5s));
        }
    }

    void ExpectNoWaitLeft() {
        for (int card = 0; card < CardCount; ++card) {
            EXPECT_EQ(bench->pendingRequest(card), "none") << "card " << card;
        }
    }

    // Flips every card's inputs over and over, so that the workers keep taking interrupts and
    // reporting them while the window goes.
    class InputStorm {
      public:
        explicit InputStorm(portvx::bench::Bench& bench)
            : thread_([this, &bench] {
                  for (uint8_t level = 0; !stop_.load(); ++level) {
                      for (int card = 0; card < CardCount; ++card)
                          bench.drivePins(card, 0, 0, level);
                  }
              }) {}
        ~InputStorm() {
            stop_.store(true);
            thread_.join();
        }

      private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
};

TEST_F(RegProbeCloseTest, ClosingDuringWaitsEndsAndReleasesEveryWorker) {
    TMainForm form;
    StartAllWaits(form);
    form.close();
    EXPECT_EQ(form.ThreadCount(), 0u);
    ExpectNoWaitLeft();
    for (int card = 0; card < CardCount; ++card) {
        EXPECT_TRUE(form.CardData[card].Log.endsWith("IRQ request aborted.\r\n\r\n")) << card;
    }
}

TEST_F(RegProbeCloseTest, ClosingOrDeletingDuringReportsRepeatedlyLeavesNothingBehind) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto form = std::make_unique<TMainForm>();
        StartAllWaits(*form);
        {
            InputStorm storm(bench.bench());
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return form->CardData[0].IRQCount >= 3 && form->CardData[1].IRQCount >= 3;
            }));
            // Every other round the window is deleted without a close, as at program end.
            if (round % 2 == 0) {
                form->close();
                EXPECT_EQ(form->ThreadCount(), 0u);
            }
            form.reset();
        }
        ExpectNoWaitLeft();
    }
}

TEST_F(RegProbeCloseTest, DeletingWhileAWorkerWaitsInsideItsReport) {
    for (bool closeFirst : {true, false}) {
        auto form = std::make_unique<TMainForm>();
        StartAllWaits(*form);
        bench.mark();
        bench->drivePins(0, 0, 0, closeFirst ? 0x42 : 0x24);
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
        ExpectNoWaitLeft();
    }
}

// A wait that no abort can end (the kernel driver gone while it was pending) must not hold the
// close: the close gives up on it after a few seconds, and the worker never reports into the
// window that is gone.
TEST_F(RegProbeCloseTest, ClosingFinishesWhenTheKernelDriverGoesDuringAWait) {
    auto form = std::make_unique<TMainForm>();
    form->IRQButton->click();
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    bench->setDriverPresent(false);
    form->close();
    EXPECT_EQ(form->ThreadCount(), 0u);
    form.reset();
    // The driver back and an interrupt: the wait left behind ends now, and its reports would
    // reach the destroyed window here.
    bench->setDriverPresent(true);
    bench->raiseInterrupt(0);
    testsupport::processEventsFor(100ms);
}

// Waits that no abort can end (each worker blocked where the driver would be, with no request for
// an abort to find): the close gives up on them within its bound, the window goes, and when the
// waits return later, as if interrupts had come, nothing reports into it and the buffers they
// write into are still there.
TEST_F(RegProbeCloseTest, ClosingWhileWaitsCannotEndAbandonsTheWorkers) {
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "closed, then deleted" : "deleted");
        auto form = std::make_unique<TMainForm>();
        testsupport::heldwaits::hold();
        for (int card = 0; card < CardCount; ++card) {
            form->CardCombo->setCurrentIndex(card);
            form->IRQButton->click();
        }
        ASSERT_TRUE(testsupport::heldwaits::waitUntilBlocked(CardCount, 10s));
        if (closeFirst) {
            form->close();
            EXPECT_EQ(form->ThreadCount(), 0u);
        }
        form.reset();
        testsupport::heldwaits::release();
        ASSERT_TRUE(testsupport::heldwaits::waitUntilBlockedThreadsEnded(10s));
        testsupport::processEventsFor(50ms);
        ExpectNoWaitLeft();
    }
}

}  // namespace
