// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Interrupt detection: generic counting, change-of-state data, reports for a card that is not
// selected, a second wait on a busy card, and aborts during a wait, with nothing pending and
// during a flood of interrupts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <limits>

#include "MainUnit.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using testsupport::waitUntil;
using watchbench::TMainForm;

// The tests click the detect and abort buttons while a bench raises interrupts. A click starts a
// worker that leaves a request pending on the card; an interrupt completes it, the worker reports
// through the GUI thread into CardData, and only then does it wait again. Reports therefore need a
// running event loop, which waitUntil provides, and an interrupt needs a pending request to
// complete. The texts below are compared with whole logs, CRLF line ends included.
const QString DetectingGeneric =
    "Detecting generic IRQs; generate IRQs to see this sample count them. Press \"Abort IRQ "
    "Detect\" to cancel when done.\r\n\r\n";
const QString DetectingCOS =
    "Detecting COS IRQs; change the input data to see the COS data update. Press \"Abort IRQ "
    "Detect\" to cancel when done.\r\n\r\n";
// Logged by the click itself; the next text follows when the worker's wait has ended.
const QString Aborting = "Aborting IRQ detection...\r\n\r\n";
const QString Aborted = "IRQ request aborted.\r\n\r\n";
// This text ends with the whole of Aborted, so endsWith(Aborted) cannot tell a refused request
// from an aborted one. Compare the full log where that matters.
const QString Pending =
    "Error: this card already has a pending IRQ request. IRQ request aborted.\r\n\r\n";

// Cards: a generic one, a change-of-state card of two groups, a watchdog card.
class WatchBenchDetectTest : public ::testing::Test {
  protected:
    // Declared before the form so that it is built first and destroyed last: the form needs the
    // bench from its constructor to its destructor.
    testsupport::PrivateBench bench{{0x1234, 0x0E60, 0x22C0}};
    TMainForm form;

    void Detect(int card, QPushButton* button) {
        // The buttons act on the selected card, so the selection has to come before the click.
        form.CardCombo->setCurrentIndex(card);
        button->click();
        // A failed assertion leaves only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(bench->waitForPendingRequest(card, 5s));
    }
    // One interrupt taken by the pending wait, once the worker waits again: the event loop runs
    // meanwhile, since the worker waits again only after its report has run.
    void RaiseTaken(int card) {
        ASSERT_TRUE(waitUntil([&] { return bench->pendingRequest(card) != "none"; }));
        ASSERT_TRUE(bench->raiseInterrupt(card));
    }
    QString Shown() const { return form.LogMemo->toPlainText(); }
};

TEST_F(WatchBenchDetectTest, GenericWaitsCountEveryInterrupt) {
    Detect(0, form.GenIRQButton);
    EXPECT_EQ(form.CardData[0].Log, watchbench::GenericHelpText + DetectingGeneric);
    EXPECT_EQ(form.GenIRQLabel->text(), "");
    RaiseTaken(0);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "1 IRQ(s) detected"; }));
    RaiseTaken(0);
    // This call first waits until the worker is waiting again, so the two interrupts cannot merge
    // into one and the count goes from 1 to 3.
    RaiseTaken(0);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "3 IRQ(s) detected"; }));
    // Three waits completed by interrupts and the one now pending.
    EXPECT_EQ(testsupport::recordsOf(bench.traceSinceMark(), Op::WaitForIRQ).size(), 4u);
}

TEST_F(WatchBenchDetectTest, ChangeOfStateWaitsShowEachGroupsBytesAndCountNothing) {
    Detect(1, form.COSIRQButton);
    EXPECT_EQ(form.COSDataLabel->text(), "  00 00 00  00 00 00");
    const auto waits = testsupport::recordsOf(bench.traceSinceMark(), Op::COSWaitForIRQ);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].value, 2u);  // the group count

    // The arguments are card, group, byte and value. Bytes that were never driven read FF, so only
    // the last byte of the second group differs.
    bench->drivePins(1, 1, 2, 0x3C);
    ASSERT_TRUE(waitUntil([&] { return form.COSDataLabel->text() == "  FF FF FF  FF FF 3C"; }));
    // Without a pending wait the next change would have nothing to complete.
    ASSERT_TRUE(bench->waitForPendingRequest(1, 5s));
    bench->drivePins(1, 0, 0, 0x01);
    // The pins keep their level, so the 3C driven earlier is still reported.
    ASSERT_TRUE(waitUntil([&] { return form.COSDataLabel->text() == "  01 FF FF  FF FF 3C"; }));
    EXPECT_EQ(form.CardData[1].IRQCount, 0u);
    EXPECT_EQ(form.GenIRQLabel->text(), "");
    EXPECT_EQ(form.CardData[1].Log, watchbench::COSHelpText + DetectingCOS);
}

TEST_F(WatchBenchDetectTest, AGenericWaitOnAChangeOfStateCardCountsItsInterrupts) {
    Detect(1, form.GenIRQButton);
    bench->drivePins(1, 0, 1, 0x00);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "1 IRQ(s) detected"; }));
    // The generic wait counts the interrupt but brings no data, so the bytes keep their initial
    // zeros.
    EXPECT_EQ(form.COSDataLabel->text(), "  00 00 00  00 00 00");
}

TEST_F(WatchBenchDetectTest, ReportsForAnUnselectedCardShowWhenItIsSelected) {
    Detect(0, form.GenIRQButton);
    Detect(1, form.COSIRQButton);
    form.CardCombo->setCurrentIndex(2);
    RaiseTaken(0);
    bench->drivePins(1, 0, 0, 0x42);
    // The records are checked because the labels belong to card 2, which is selected.
    ASSERT_TRUE(waitUntil(
        [&] { return form.CardData[0].IRQCount == 1 && form.CardData[1].COSData[0][0] == 0x42; }));
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    // The driver call is made directly, since the abort button would act on card 2. That is also
    // why the log checked below holds Aborted without Aborting.
    AbortRequest(0);
    ASSERT_TRUE(waitUntil([&] { return form.CardData[0].Log.endsWith(Aborted); }));
    EXPECT_EQ(Shown(), QString(watchbench::WatchdogHelpText).replace("\r\n", "\n"));
    EXPECT_EQ(form.GenIRQLabel->text(), "");

    form.CardCombo->setCurrentIndex(0);
    EXPECT_EQ(
        Shown(),
        QString(watchbench::GenericHelpText + DetectingGeneric + Aborted).replace("\r\n", "\n"));
    EXPECT_EQ(form.GenIRQLabel->text(), "1 IRQ(s) detected");
    form.CardCombo->setCurrentIndex(1);
    EXPECT_EQ(form.COSDataLabel->text(), "  42 FF FF  FF FF FF");
    EXPECT_EQ(form.GenIRQLabel->text(), "");
}

TEST_F(WatchBenchDetectTest, ASecondDetectOnABusyCardIsRefusedWhileTheFirstWaitGoesOn) {
    Detect(0, form.GenIRQButton);
    form.GenIRQButton->click();
    // The second click starts a second worker, which is refused and ends; the count falls back to
    // the first one.
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 1; }));
    EXPECT_EQ(form.CardData[0].Log,
              watchbench::GenericHelpText + DetectingGeneric + DetectingGeneric + Pending);
    // The refusal must not have disturbed the request that was there first.
    EXPECT_EQ(bench->pendingRequest(0), "irq");
    RaiseTaken(0);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "1 IRQ(s) detected"; }));
}

TEST_F(WatchBenchDetectTest, AbortDuringAWaitLogsBothMessagesAndReleasesTheWorker) {
    Detect(1, form.COSIRQButton);
    form.AbortButton->click();
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 0; }));
    EXPECT_EQ(form.CardData[1].Log, watchbench::COSHelpText + DetectingCOS + Aborting + Aborted);
    EXPECT_EQ(Shown(), QString(form.CardData[1].Log).replace("\r\n", "\n"));
    EXPECT_EQ(bench->pendingRequest(1), "none");

    // With no request left, the click logs a different text and no Aborting message.
    form.AbortButton->click();
    EXPECT_TRUE(form.CardData[1].Log.endsWith("No IRQ request to abort.\r\n\r\n"));
}

TEST_F(WatchBenchDetectTest, AbortStopsOnlyTheSelectedCardsWorker) {
    Detect(0, form.GenIRQButton);
    Detect(1, form.GenIRQButton);
    // The last Detect left card 1 selected, so card 0 must keep both its worker and its log.
    form.AbortButton->click();
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 1; }));
    EXPECT_EQ(bench->pendingRequest(0), "irq");
    EXPECT_EQ(bench->pendingRequest(1), "none");
    EXPECT_EQ(form.CardData[0].Log, watchbench::GenericHelpText + DetectingGeneric);
}

TEST_F(WatchBenchDetectTest, AbortInAFloodOfInterruptsAlwaysEndsTheWait) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The rounds share one card and its log keeps growing, so each round compares only what it
        // adds.
        const QString before = form.CardData[0].Log;
        Detect(0, form.GenIRQButton);
        {
            testsupport::InterruptRaiser flood(bench.name(), 0);
            // Taken afresh because the count is not assumed to start at zero in each round. Five
            // further interrupts show that the flood is reaching the worker.
            const uint32_t counted = form.CardData[0].IRQCount;
            ASSERT_TRUE(waitUntil([&] { return form.CardData[0].IRQCount >= counted + 5; }));
            // The worker is most often between two waits or inside its report here, where an
            // abort alone finds nothing pending.
            form.AbortButton->click();
            ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 0; }));
        }
        // One click leaves exactly one pair of messages, whatever point the worker had reached.
        EXPECT_EQ(form.CardData[0].Log, before + DetectingGeneric + Aborting + Aborted);
        EXPECT_EQ(bench->pendingRequest(0), "none");
    }
}

TEST_F(WatchBenchDetectTest, TheCountStaysAtItsMaximumInsteadOfWrappingToNothing) {
    // One below the maximum: the first interrupt brings the count to 4294967295 and the second
    // must leave it there. Wrapping to 0 would also empty the label, since a count of zero shows
    // no text.
    form.CardData[0].IRQCount = std::numeric_limits<uint32_t>::max() - 1;
    Detect(0, form.GenIRQButton);
    RaiseTaken(0);
    RaiseTaken(0);
    // Waiting again: both reports have run. The label follows within a display pass.
    ASSERT_TRUE(waitUntil([&] { return bench->pendingRequest(0) == "irq"; }));
    EXPECT_EQ(form.CardData[0].IRQCount, std::numeric_limits<uint32_t>::max());
    EXPECT_TRUE(
        waitUntil([&] { return form.GenIRQLabel->text() == "4294967295 IRQ(s) detected"; }));
}

TEST_F(WatchBenchDetectTest, ALongLogGrowsInTheMemoAsItDoesInTheRecord) {
    for (int i = 0; i < 2000; ++i)
        form.AddToLog(0, "A line that makes the log long: " + QString::number(i));
    Detect(0, form.GenIRQButton);
    RaiseTaken(0);
    ASSERT_TRUE(waitUntil([&] { return form.CardData[0].IRQCount == 1; }));
    form.AbortButton->click();
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 0; }));
    // After 2000 lines and the messages of a detect and an abort, the memo must still match the
    // record from its first character to its last.
    EXPECT_EQ(Shown(), QString(form.CardData[0].Log).replace("\r\n", "\n"));
    EXPECT_EQ(form.LogMemo->textCursor().position(),
              form.LogMemo->document()->characterCount() - 1);
}

}  // namespace
