// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The interrupt thread under load: many start/abort and open/close cycles while another thread
// raises interrupts as fast as the card takes them. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "EventUnit.h"
#include "SampleGlobals.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using namespace std::chrono_literals;
using portvx::bench::Bench;

constexpr int kCycles = 1000;

using testsupport::InterruptRaiser;

class EventStressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CardNum = 0;
        IRQCount = 0;
        owner_ = std::make_unique<QWidget>();
    }
    void TearDown() override { owner_.reset(); }

    TEventForm* openForm() {
        EventForm = new TEventForm(owner_.get());
        EventForm->show();
        return EventForm;
    }

    // Varies where the stop lands: before the worker's first wait, while it waits, right after
    // an interrupt was handed over (often between two waits), or wherever the event loop leaves it.
    void letTheWorkerRun(int cycle, const InterruptRaiser& raiser) {
        switch (cycle % 4) {
            case 0:
                bench_->waitForPendingRequest(0, 1s);
                break;
            case 1: {
                const int64_t before = raiser.delivered();
                ASSERT_TRUE(testsupport::waitUntil([&] { return raiser.delivered() > before; }));
                break;
            }
            case 2:
                QCoreApplication::processEvents();
                break;
            default:
                break;
        }
    }

    testsupport::PrivateBench bench_;
    std::unique_ptr<QWidget> owner_;
};

TEST_F(EventStressTest, StartAndAbortCyclesCountEveryDeliveredInterrupt) {
    TEventForm* form = openForm();
    InterruptRaiser raiser(bench_.name(), 0);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        form->Button1->click();
        ASSERT_NO_FATAL_FAILURE(letTheWorkerRun(cycle, raiser));
        form->Button2->click();
        ASSERT_EQ(IRQThread, nullptr);
    }
    raiser.stop();
    EXPECT_GE(raiser.delivered(), kCycles / 4);
    EXPECT_EQ(bench_->pendingRequest(0), "none");
    // Every worker has ended, so all its counts are posted: none may be lost.
    EXPECT_TRUE(testsupport::waitUntil([&] { return IRQCount == raiser.delivered(); }));
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return form->IRQLabel->text() == QString::number(IRQCount) &&
               form->IRQThreadStatusLabel->text() == "Aborted";
    }));
}

TEST_F(EventStressTest, OpenAndCloseCyclesWhileWaitingLeaveNothingBehind) {
    InterruptRaiser raiser(bench_.name(), 0);
    std::vector<QPointer<TEventForm>> closed;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        TEventForm* form = openForm();
        form->Button1->click();
        ASSERT_NO_FATAL_FAILURE(letTheWorkerRun(cycle, raiser));
        closed.emplace_back(form);
        form->close();
        ASSERT_EQ(EventForm, nullptr);
        ASSERT_EQ(IRQThread, nullptr);
    }
    raiser.stop();
    EXPECT_GE(raiser.delivered(), kCycles / 4);
    EXPECT_EQ(bench_->pendingRequest(0), "none");
    EXPECT_TRUE(testsupport::waitUntil([&] {
        for (const auto& form : closed) {
            if (!form.isNull())
                return false;
        }
        return true;
    }));
    // Counts posted to a window that was already gone are dropped, never delivered elsewhere.
    EXPECT_LE(IRQCount, raiser.delivered());
}

}  // namespace
}  // namespace portdeck
