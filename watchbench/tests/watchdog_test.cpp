// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The watchdog box: the handler's restart actions, a refused handler, and the timing test with
// its pets, its wait for the time-out, an early time-out, a cancel and a restart.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "MainUnit.h"
#include "platform/platform.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using testsupport::waitUntil;
using watchbench::TMainForm;

// The tests click the watchdog buttons and compare the traced driver calls, the card's log and the
// bench's watchdog state. One form timer serves all cards, with the card under test in its tag: it
// pets on each 1000 ms tick, then changes handler and polls every 100 ms for the time-out. The
// bench's time scale changes the speed of the watchdog but not of the form's timer, so a test
// decides which of the two runs out first.
const QString Started = "Watchdog IRQ handler started, press \"Abort IRQ Detect\" to cancel.";

// Cuts off the help text and splits the rest at blank lines. Each message ends with one, so "A",
// blank line, "B", blank line splits into A, B and an empty last part, which is dropped.
QStringList Messages(const QString& log, const QString& helpText) {
    QStringList messages = log.mid(helpText.size()).split("\r\n\r\n");
    messages.removeLast();  // after the last message's blank line
    return messages;
}

// Two watchdog cards and a change-of-state card.
class WatchBenchWatchdogTest : public ::testing::Test {
  protected:
    testsupport::PrivateBench bench{{0x22C0, 0x2FC0, 0x0E50}};
    TMainForm form;

    // Valid for cards 0 and 1 only, because it cuts off the length of the watchdog help text.
    QStringList MessagesOf(int card) const {
        return Messages(form.CardData[card].Log, watchbench::WatchdogHelpText);
    }
    // Sees only calls made since the last bench.mark(), so a test marks just before the click it
    // wants to examine.
    std::vector<portvx::bench::TraceRecord> Calls(Op op) const {
        return testsupport::recordsOf(bench.traceSinceMark(), op);
    }
};

TEST_F(WatchBenchWatchdogTest, TheRestartChoiceAndTheCheckBoxMakeTheHandlersAction) {
    // The restart choice contributes 0, 2 or 4 and the check box adds 1: "Mostly Soft" with the
    // box checked is 4 + 1 = 5.
    const std::tuple<QRadioButton*, bool, uint32_t> actions[] = {
        {form.SoftRestartRadio, false, 2},       {form.SoftRestartRadio, true, 3},
        {form.MostlySoftRestartRadio, false, 4}, {form.MostlySoftRestartRadio, true, 5},
        {form.NoRestartRadio, false, 0},         {form.NoRestartRadio, true, 1},
    };
    for (const auto& [radio, disable, action] : actions) {
        SCOPED_TRACE(action);
        radio->setChecked(true);
        form.DisableWDGCheck->setChecked(disable);
        bench.mark();
        form.WDGIRQButton->click();
        const auto calls = Calls(Op::WDGHandleIRQ);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].card, 0);
        EXPECT_EQ(calls[0].value, action);
        EXPECT_EQ(calls[0].result, 1u);
        EXPECT_EQ(bench->pendingRequest(0), "watchdog");
        EXPECT_EQ(MessagesOf(0).last(), Started);

        // The pending handler has to go before the next round, which would otherwise be refused on
        // a busy card.
        form.AbortButton->click();
        // The handler has no worker whose end would be reported, so no "IRQ request aborted."
        // follows, and the request is gone as soon as the click returns.
        EXPECT_EQ(MessagesOf(0).last(), "Aborting IRQ detection...");
        EXPECT_EQ(bench->pendingRequest(0), "none");
    }
}

TEST_F(WatchBenchWatchdogTest, AHandlerRefusedOnABusyCardIsLoggedAsRefused) {
    // A generic wait occupies the card; a card holds one request at a time, whatever its kind.
    form.GenIRQButton->click();
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    bench.mark();
    form.WDGIRQButton->click();
    ASSERT_EQ(Calls(Op::WDGHandleIRQ).at(0).result, 0u);
    EXPECT_EQ(MessagesOf(0).last(),
              "Error: this card already has a pending IRQ request. IRQ request aborted.");
    EXPECT_FALSE(form.CardData[0].Log.contains(Started));
    EXPECT_EQ(bench->pendingRequest(0), "irq");

    // A handler already pending refuses a second one the same way.
    form.AbortButton->click();
    // The abort ends the worker only after the click. Its request must be off the card and its
    // last message in the log before the next clicks.
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 0; }));
    form.WDGIRQButton->click();
    form.WDGIRQButton->click();
    EXPECT_EQ(MessagesOf(0).mid(MessagesOf(0).size() - 2),
              QStringList({Started,
                           "Error: this card already has a pending IRQ request. IRQ "
                           "request aborted."}));
}

TEST_F(WatchBenchWatchdogTest, TheTimingTestPetsThreeTimesThenSeesTheTimeOut) {
    // Slowed down a hundredfold, the watchdog cannot time out between the pets.
    bench->setTimeScale(0.01);
    bench.mark();
    form.GoWDGButton->click();
    EXPECT_TRUE(form.WDGTime->isActive());
    // Half of the 2000 ms timeout set below, so each pet comes well before the watchdog runs out.
    EXPECT_EQ(form.WDGTime->interval(), 1000);
    EXPECT_EQ(platform::tag(form.WDGTime), 0);
    EXPECT_EQ(form.WDGTimeHandler(), &TMainForm::WDGPetTimer);
    const auto timeouts = Calls(Op::WDGSetTimeout);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].value, 2000u);
    EXPECT_EQ(Calls(Op::WDGSetResetDuration).at(0).value, 1u);
    EXPECT_NEAR(bench->watchdogStatus(0).timeoutMs, 2000.0, 1.0);
    EXPECT_EQ(Calls(Op::WDGStart).size(), 1u);
    EXPECT_EQ(MessagesOf(0), QStringList({"Watchdog timing started..."}));

    // The form's timer runs in real time at one tick a second, so the three pets alone need about
    // three seconds.
    ASSERT_TRUE(waitUntil([&] { return MessagesOf(0).last() == "Waiting for timeout..."; }, 10s));
    EXPECT_EQ(MessagesOf(0),
              QStringList({"Watchdog timing started...", "Petting watchdog, pet 1 of 3...",
                           "Petting watchdog, pet 2 of 3...", "Petting watchdog, pet 3 of 3...",
                           "Waiting for timeout..."}));
    EXPECT_EQ(Calls(Op::WDGPet).size(), 3u);
    // After the last pet the same timer goes on with another handler and a shorter interval.
    EXPECT_EQ(form.WDGTimeHandler(), &TMainForm::WDGWaitTimer);
    EXPECT_EQ(form.WDGTime->interval(), 100);
    EXPECT_TRUE(form.WDGTime->isActive());

    // Sped up, the rest of the timeout passes at once.
    bench->setTimeScale(1000);
    ASSERT_TRUE(waitUntil([&] { return !form.WDGTime->isActive(); }));
    EXPECT_EQ(MessagesOf(0).last(), "Watchdog timed out.");
    // The five messages above and the time-out itself, so the polling ticks in between logged
    // nothing.
    EXPECT_EQ(MessagesOf(0).size(), 6);
    EXPECT_EQ(bench->watchdogStatus(0).state, "timed out");
    // A watchdog that has timed out is not stopped as well; only the form's timer ends.
    EXPECT_EQ(Calls(Op::WDGStop).size(), 0u);
}

TEST_F(WatchBenchWatchdogTest, AWatchdogThatTimesOutBeforeItsFirstPetEndsTheTest) {
    // At this scale the 2000 ms timeout passes in about 2 ms, long before the first tick at 1000
    // ms.
    bench->setTimeScale(1000);
    bench.mark();
    form.GoWDGButton->click();
    ASSERT_TRUE(waitUntil([&] { return !form.WDGTime->isActive(); }));
    EXPECT_EQ(MessagesOf(0),
              QStringList({"Watchdog timing started...", "Watchdog timed out early!"}));
    EXPECT_TRUE(Calls(Op::WDGPet).empty());
    EXPECT_TRUE(Calls(Op::WDGStop).empty());
}

TEST_F(WatchBenchWatchdogTest, CancelStopsTheSelectedCardAndTheTimer) {
    bench->setTimeScale(0.01);
    form.GoWDGButton->click();
    form.CardCombo->setCurrentIndex(1);
    // Marked after the start, so that the trace holds only what the cancel does.
    bench.mark();
    form.CancelWDGButton->click();
    EXPECT_FALSE(form.WDGTime->isActive());
    const auto stops = Calls(Op::WDGStop);
    ASSERT_EQ(stops.size(), 1u);
    // Cancel goes by the selected card and not by the timer's tag, so card 1 gets the stop
    // although the test was started on card 0.
    EXPECT_EQ(stops[0].card, 1);
    EXPECT_EQ(MessagesOf(1), QStringList({"Watchdog timing cancelled."}));
    EXPECT_EQ(MessagesOf(0), QStringList({"Watchdog timing started..."}));
    // The card under test keeps running, unpetted.
    EXPECT_EQ(bench->watchdogStatus(0).state, "running");
}

TEST_F(WatchBenchWatchdogTest, ASecondTestStartsOverOnTheCardSelectedThen) {
    bench->setTimeScale(0.01);
    form.GoWDGButton->click();
    // Waits for one pet so that the restart has a count other than zero to reset.
    ASSERT_TRUE(waitUntil([&] { return form.CardData[0].PetCount == 1; }, 5s));
    form.GoWDGButton->click();
    EXPECT_EQ(form.CardData[0].PetCount, 0u);
    // Starting again logs no cancel message; the new start simply follows the first pet.
    EXPECT_EQ(MessagesOf(0),
              QStringList({"Watchdog timing started...", "Petting watchdog, pet 1 of 3...",
                           "Watchdog timing started..."}));

    form.CardCombo->setCurrentIndex(1);
    form.GoWDGButton->click();
    // The tag moves to card 1, which takes the only timer away from card 0.
    EXPECT_EQ(platform::tag(form.WDGTime), 1);
    ASSERT_TRUE(waitUntil([&] { return form.CardData[1].PetCount == 1; }, 5s));
    // Card 0 gets no more pets or messages once the timer serves card 1: its count stays 0 and its
    // log keeps the three messages from before.
    EXPECT_EQ(form.CardData[0].PetCount, 0u);
    EXPECT_EQ(MessagesOf(0).size(), 3);
}

}  // namespace
