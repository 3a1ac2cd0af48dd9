// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Change-of-state detection: the worker's waits, its reports into the card's record and log,
// aborts, and a second wait on a busy card.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <string>
#include <thread>

#include "MainUnit.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using regprobe::TMainForm;
using testsupport::waitUntil;

// Logged at the click on the detect button, before it is known whether the wait is accepted: a
// refused second click still adds this text to the log.
const QString Detecting =
    "Detecting COS IRQs; change the input data to see the COS data update, and the IRQs count. "
    "Click \"Abort IRQ Detect\" to cancel when done.\r\n\r\n";
// The refusal message for a busy card ends in these same words, so a check with endsWith(Aborted)
// can't tell the two endings apart; comparing the whole log can.
const QString Aborted = "IRQ request aborted.\r\n\r\n";

class RegProbeCOSTest : public ::testing::Test {
  protected:
    // An ASSERT needs a function returning void, and its failure leaves this helper but not the
    // calling test.
    void StartWait(TMainForm& form, int card) {
        form.CardCombo->setCurrentIndex(card);
        form.IRQButton->click();
        // The click merely starts the worker. Going on before its request is pending would let an
        // input change or an abort run ahead of the wait it is meant to end.
        ASSERT_TRUE(bench().waitForPendingRequest(card, 5s));
    }
    // Drives Port A of group 0 to a new level; the card takes it as a change of state.
    void ChangeInputs(int card, uint8_t portA) { bench().drivePins(card, 0, 0, portA); }

    virtual portvx::bench::Bench& bench() = 0;
};

class RegProbeOneCardTest : public RegProbeCOSTest {
  protected:
    // StartWait and ChangeInputs reach the fixture's own bench through this override.
    portvx::bench::Bench& bench() override { return benchOwner.bench(); }
    // Declared before the form, so the simulated card exists when the form is constructed and is
    // still there while the form is destroyed.
    testsupport::PrivateBench benchOwner{{0x0E50}};  // 3 bytes: one group
    TMainForm form;
};

TEST_F(RegProbeOneCardTest, ShowsZeroBytesThenCountsAndShowsEachInterrupt) {
    EXPECT_EQ(form.COSDataLabel->text(), "  00  00  00");
    EXPECT_EQ(form.GenIRQLabel->text(), "");

    StartWait(form, 0);
    EXPECT_TRUE(form.CardData[0].Log.endsWith(Detecting));
    // Drives one port of the three; the other two bytes turn from the initial 00 to FF, which
    // shows that the label now holds a real reading.
    ChangeInputs(0, 0x12);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "1 IRQ(s) detected"; }));
    // Checked without a wait of its own: the bytes must already be in place when the count
    // appears.
    EXPECT_EQ(form.COSDataLabel->text(), "  12  FF  FF");

    // The worker waits again after each report.
    ASSERT_TRUE(bench().waitForPendingRequest(0, 5s));
    ChangeInputs(0, 0x34);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "2 IRQ(s) detected"; }));
    EXPECT_EQ(form.COSDataLabel->text(), "  34  FF  FF");
}

TEST_F(RegProbeOneCardTest, AbortDuringAWaitLogsBothMessagesAndReleasesTheWorker) {
    StartWait(form, 0);
    form.AbortButton->click();
    // The worker writes its last message as it ends, so the log is compared once no thread is
    // left.
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 0; }));
    EXPECT_EQ(form.CardData[0].Log,
              regprobe::COSHelpText + Detecting + "Aborting IRQ detection...\r\n\r\n" + Aborted);
    // QPlainTextEdit returns its lines separated by a bare newline, while the record keeps CR LF.
    // The log is copied first because replace() changes the string it is called on.
    EXPECT_EQ(form.LogMemo->toPlainText(), QString(form.CardData[0].Log).replace("\r\n", "\n"));
    EXPECT_EQ(bench().pendingRequest(0), "none");

    // With the worker gone, the same button takes the other path and reports that there is nothing
    // to abort.
    form.AbortButton->click();
    EXPECT_TRUE(form.CardData[0].Log.endsWith("No IRQ request to abort.\r\n\r\n"));
}

// Raises interrupts on a card as fast as the bench takes them, on a bench handle of its own.
class InterruptFlood {
  public:
    InterruptFlood(const std::string& benchName, int card)
        : bench_(portvx::bench::Bench::open(benchName, false)), thread_([this, card] {
              while (!stop_.load())
                  bench_.raiseInterrupt(card);
          }) {}
    // The flag must be set before the join, or the loop would run on and join() would never
    // return. Joining here also ends the use of bench_ before that member is destroyed.
    ~InterruptFlood() {
        stop_.store(true);
        thread_.join();
    }

  private:
    portvx::bench::Bench bench_;
    std::atomic<bool> stop_{false};
    // Declared last because members are initialized in declaration order: the thread uses bench_
    // and stop_ from its first pass.
    std::thread thread_;
};

// Under a flood the worker spends most of its time in its reports, between two waits, where the
// driver's abort finds nothing pending: the abort still ends this window's worker every time.
TEST_F(RegProbeOneCardTest, AbortDuringAFloodOfInterruptsEndsTheWorkerEveryTime) {
    // A local of the test body, so the flood has stopped before the fixture's form and bench are
    // destroyed. It runs on across the rounds.
    InterruptFlood flood(benchOwner.name(), 0);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Rounds share one card record, so progress is measured from the count at the start: with
        // 7 left from before, the abort comes at 10 or later.
        const uint32_t before = form.CardData[0].IRQCount;
        form.IRQButton->click();
        ASSERT_TRUE(waitUntil([&] { return form.CardData[0].IRQCount >= before + 3; }));
        form.AbortButton->click();
        ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 0; }));
        // The log grows from round to round, hence the check of its end. Detecting directly
        // followed by the abort text also shows that the reports between them logged nothing.
        EXPECT_TRUE(form.CardData[0].Log.endsWith(Detecting + "Aborting IRQ detection...\r\n\r\n" +
                                                  Aborted));
    }
}

TEST_F(RegProbeOneCardTest, ASecondDetectIsRefusedWhileTheFirstWaitGoesOn) {
    StartWait(form, 0);
    form.IRQButton->click();
    // One thread, not none: the refused request's worker must go while the first one stays.
    ASSERT_TRUE(waitUntil([&] { return form.ThreadCount() == 1; }));
    EXPECT_EQ(
        form.CardData[0].Log,
        regprobe::COSHelpText + Detecting + Detecting +
            "Error: this card already has a pending IRQ request. IRQ request aborted.\r\n\r\n");

    // The refusal must leave the first request pending; the input change below then proves that it
    // can still be completed.
    EXPECT_EQ(bench().pendingRequest(0), "cos");
    // Undriven inputs read FF, so 00 is a change. The label would show 00 for this port either
    // way, which is why the count is awaited.
    ChangeInputs(0, 0x00);
    ASSERT_TRUE(waitUntil([&] { return form.GenIRQLabel->text() == "1 IRQ(s) detected"; }));
}

TEST(RegProbeSmallCardTest, OneByteCardWaitsOnOneGroupAndKeepsOneByte) {
    testsupport::PrivateBench bench{{0x0101}};
    TMainForm form;
    EXPECT_EQ(form.COSDataLabel->text(), "  00");
    form.IRQButton->click();
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    const auto waits = testsupport::recordsOf(bench.traceSinceMark(), Op::COSWaitForIRQ);
    // Stops the test here if the count is wrong, before waits[0] is used.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].value, 1u);  // the group count

    bench->drivePins(0, 0, 0, 0x5A);
    ASSERT_TRUE(waitUntil([&] { return form.COSDataLabel->text() == "  5A"; }));
    // Compares the record as well as the label: the card's data is the single byte 5A, without the
    // FF bytes of a full group.
    EXPECT_EQ(form.CardData[0].COSData, regprobe::TCOSData{0x5A});
}

TEST(RegProbeSmallCardTest, FiveGroupCardWaitsOnFiveGroupsAndShowsFifteenBytes) {
    testsupport::PrivateBench bench{{0x0E79}};
    TMainForm form;
    form.IRQButton->click();
    ASSERT_TRUE(bench->waitForPendingRequest(0, 5s));
    // at() throws if no wait was traced, which fails the test rather than reading past the end.
    EXPECT_EQ(testsupport::recordsOf(bench.traceSinceMark(), Op::COSWaitForIRQ).at(0).value, 5u);
    // Group 4, port 2 is the last byte of the card: 4 * 3 + 2 = 14, so fourteen FF bytes come
    // before C3.
    bench->drivePins(0, 4, 2, 0xC3);
    ASSERT_TRUE(waitUntil([&] { return form.CardData[0].IRQCount == 1; }));
    EXPECT_EQ(form.COSDataLabel->text(), QString("  FF").repeated(14) + "  C3");
}

class RegProbeTwoCardTest : public RegProbeCOSTest {
  protected:
    portvx::bench::Bench& bench() override { return benchOwner.bench(); }
    // The cards differ in size, three bytes and six, so the length of the data label tells which
    // card it shows.
    testsupport::PrivateBench benchOwner{{0x0E50, 0x0E60}};
    TMainForm form;
};

TEST_F(RegProbeTwoCardTest, ReportsForAnUnselectedCardShowWhenItIsSelected) {
    StartWait(form, 0);
    form.CardCombo->setCurrentIndex(1);
    ChangeInputs(0, 0x77);
    // Card 1 is selected, so the labels can't signal the report; card 0's record is watched
    // instead.
    ASSERT_TRUE(waitUntil([&] { return form.CardData[0].IRQCount == 1; }));
    // The worker must be waiting again before the abort, since a driver abort between two waits
    // finds nothing pending.
    ASSERT_TRUE(bench().waitForPendingRequest(0, 5s));
    // Calls the driver directly rather than clicking the form's abort button, as the form has the
    // other card selected.
    AbortRequest(0);
    ASSERT_TRUE(waitUntil([&] { return form.CardData[0].Log.endsWith(Aborted); }));

    // Card 1's view must be untouched by card 0's report and abort: the help text alone, no count,
    // and six zero bytes.
    EXPECT_EQ(form.LogMemo->toPlainText(), QString(regprobe::COSHelpText).replace("\r\n", "\n"));
    EXPECT_EQ(form.GenIRQLabel->text(), "");
    EXPECT_EQ(form.COSDataLabel->text(), "  00  00  00  00  00  00");

    // Selecting the card must bring up its log, count and data from the record, as no further
    // report will come to refresh them.
    form.CardCombo->setCurrentIndex(0);
    EXPECT_TRUE(form.LogMemo->toPlainText().endsWith("IRQ request aborted.\n\n"));
    EXPECT_EQ(form.GenIRQLabel->text(), "1 IRQ(s) detected");
    EXPECT_EQ(form.COSDataLabel->text(), "  77  FF  FF");
}

}  // namespace
