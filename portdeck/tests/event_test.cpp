// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The event counting window: its register writes, and the interrupt thread's count and status
// as the window shows them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EventUnit.h"
#include "MainUnit.h"
#include "SampleGlobals.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using portvx::bench::TraceRecord;
using testsupport::Access;

// Drives the event counting window against a private bench and checks both what reaches the card
// and what the user sees. Register accesses are checked through the bench trace, which callsOn
// reduces to this process's driver calls on one card. Count and status are mostly polled from the
// labels with a timeout, because the interrupt worker reports them asynchronously. An interrupt is
// raised once the bench shows a pending wait, and the wait must be gone after an abort, a close or
// a destruction. CardNum and IRQCount are globals that outlive a window, so the fixture sets them
// before opening one.
constexpr auto kPendingTimeout = 10s;
constexpr auto kGuiTimeout = 10s;

// Names the accepted operations one by one, so other kinds of trace record stay out of the
// comparisons.
bool isDriverCall(Op op) {
    switch (op) {
        case Op::RelInPortB:
        case Op::RelInPort:
        case Op::RelInPortL:
        case Op::RelOutPortB:
        case Op::RelOutPort:
        case Op::RelOutPortL:
        case Op::AbortRequest:
        case Op::WaitForIRQ:
            return true;
        default:
            return false;
    }
}

bool isWrite(Op op) {
    return op == Op::RelOutPortB || op == Op::RelOutPort || op == Op::RelOutPortL;
}
bool isRegisterAccess(Op op) {
    // Relies on the read operations standing together in Op, from RelInPortB to RelInPortL.
    return isWrite(op) || (op >= Op::RelInPortB && op <= Op::RelInPortL);
}

// Every driver call this process made on the card, with the value of writes only.
std::vector<Access> callsOn(const std::vector<TraceRecord>& records, int card) {
    std::vector<Access> calls;
    for (const TraceRecord& record : records) {
        // The process check matters once a test forks: the child's wait is traced under its own
        // pid and must not count as a call of the window.
        if (record.card != card || record.pid != getpid() || !isDriverCall(record.op))
            continue;
        // Offsets of abort and wait calls and values of reads are set to 0, so the expected lists
        // need not know them: a read of 0x30 compares equal to {RelInPortL, 0x30, 0} whatever the
        // card returned.
        calls.push_back({record.op, isRegisterAccess(record.op) ? record.offset : 0,
                         isWrite(record.op) ? record.value : 0});
    }
    return calls;
}

// Gives 48 writes, two for each of the 24 lines, with both bytes of a line before the next line
// starts. The comparison is by position, so a window that wrote all first bytes and then all
// second bytes would fail.
std::vector<Access> perBitWrites(uint8_t first, uint8_t second) {
    std::vector<Access> writes;
    for (int line = 0; line < 24; ++line) {
        writes.push_back({Op::RelOutPortB, PORTVX_COUNTER_LINE_BLOCK(line) + 0x04, first});
        writes.push_back({Op::RelOutPortB, PORTVX_COUNTER_LINE_BLOCK(line) + 0x08, second});
    }
    return writes;
}

class EventWindowTest : public ::testing::Test {
  protected:
    // The globals are set before the window exists, so a count left by an earlier test cannot
    // shift the expected numbers.
    void SetUp() override {
        CardNum = 0;
        IRQCount = 0;
        owner_ = std::make_unique<QWidget>();
        openForm();
    }

    void TearDown() override {
        // Deletes a window that is still open as the owner's child. The two checks after it thus
        // make each test of this fixture also prove that no worker or window reference is left.
        owner_.reset();
        EXPECT_EQ(EventForm, nullptr);
        EXPECT_EQ(IRQThread, nullptr);
    }

    TEventForm* openForm() {
        EventForm = new TEventForm(owner_.get());
        EventForm->show();
        // A QPointer turns null when the window is deleted, which lets a test watch for the end of
        // a closed window.
        form_ = EventForm;
        return EventForm;
    }

    // Must not be called once the window is gone, as it dereferences the pointer unchecked.
    TEventForm& form() { return *form_; }
    QString status() { return form().IRQThreadStatusLabel->text(); }
    QString count() { return form().IRQLabel->text(); }

    // Gives false after the timeout instead of failing, so the caller decides whether the test can
    // go on.
    bool statusBecomes(const QString& text) {
        return testsupport::waitUntil([&] { return status() == text; }, kGuiTimeout);
    }
    bool countBecomes(const QString& text) {
        return testsupport::waitUntil([&] { return count() == text; }, kGuiTimeout);
    }

    // Raises one interrupt once the window's worker waits for it, so that none goes undelivered.
    void deliverInterrupt() {
        ASSERT_TRUE(bench_->waitForPendingRequest(0, kPendingTimeout));
        ASSERT_TRUE(bench_->raiseInterrupt(0));
    }

    void startDetecting() {
        form().Button1->click();
        // The thread object exists as soon as the click returns, while the status text comes later
        // and has to be waited for.
        ASSERT_NE(IRQThread, nullptr);
        ASSERT_TRUE(statusBecomes("Waiting For IRQs"));
    }

    // Declared before owner_ and therefore destroyed after it, so the bench outlives the windows
    // that use it.
    testsupport::PrivateBench bench_;
    std::unique_ptr<QWidget> owner_;
    QPointer<TEventForm> form_;
};

// ---- register writes ------------------------------------------------------------------------

TEST_F(EventWindowTest, PerBitEnableWritesBothSetUpBytesOfEveryLineInOrder) {
    form().EnableButtonBit->click();
    EXPECT_EQ(callsOn(bench_.traceSinceMark(), 0), perBitWrites(0x82, 0x02));
}

TEST_F(EventWindowTest, BurstWritesThreeBytesToBase28AboutAMillisecondApart) {
    form().BurstButton28->click();
    const auto records = bench_.traceSinceMark();
    EXPECT_EQ(callsOn(records, 0), (std::vector<Access>{{Op::RelOutPortB, 0x28, 0xFF},
                                                        {Op::RelOutPortB, 0x28, 0x00},
                                                        {Op::RelOutPortB, 0x28, 0x00}}));
    const auto writes = testsupport::recordsOf(records, Op::RelOutPortB);
    ASSERT_EQ(writes.size(), 3u);
    for (size_t i = 1; i < writes.size(); ++i) {
        // The lower bound allows a little less than the nominal millisecond, and the upper one is
        // wide so that a busy machine does not fail the test.
        const auto gap = std::chrono::nanoseconds(writes[i].timeNs - writes[i - 1].timeNs);
        EXPECT_GE(gap, 900us);
        EXPECT_LT(gap, 1s);
    }
    EXPECT_EQ(form().focusWidget(), form().BurstButton28);
}

TEST_F(EventWindowTest, EachButtonMakesItsDriverCallsOnce) {
    struct Case {
        const char* button;
        std::vector<Access> calls;
    };
    // Each entry is the complete list of calls one click may make; an extra access fails just like
    // an absent one. The empty list says that the button touches no register at all.
    const std::vector<Case> cases = {
        {"EnableButton28", {{Op::RelOutPortB, 0x28, 0xFF}}},
        {"DisableButton28", {{Op::RelOutPortB, 0x28, 0x00}}},
        {"EnableButton30", {{Op::RelOutPortL, 0x30, 0xFFFFFFFF}}},
        {"DisableButton30", {{Op::RelOutPortL, 0x30, 0}}},
        {"ReadButton30", {{Op::RelInPortL, 0x30, 0}}},
        {"EnableButton40", {{Op::RelOutPortL, 0x40, 0xFFFFFFFF}}},
        {"DisableButton40", {{Op::RelOutPortL, 0x40, 0}}},
        {"ReadButton40", {{Op::RelInPortL, 0x40, 0}}},
        {"EnableButton60", {{Op::RelOutPortB, 0x60, 0xFF}}},
        {"DisableButton60", {{Op::RelOutPortB, 0x60, 0x00}}},
        {"ReadButton60", {{Op::RelInPortL, 0x60, 0}}},
        {"DisableButtonBit", perBitWrites(0x00, 0x00)},
        {"ReadButtonBit", {}},
        // With no interrupt thread, "Abort Detect" cancels whatever waits on the card.
        {"Button2", {{Op::AbortRequest, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Found by object name, so renaming a button in the form needs the same change in this
        // table.
        auto* button = form().findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        // Starts the trace afresh for each button; otherwise the calls of the earlier ones would
        // be compared too.
        bench_.mark();
        button->click();
        EXPECT_EQ(callsOn(bench_.traceSinceMark(), 0), c.calls);
    }
}

TEST_F(EventWindowTest, Base28ButtonsTakeTheFocusBeforeWriting) {
    for (QPushButton* button :
         {form().EnableButton28, form().DisableButton28, form().BurstButton28}) {
        // Moves the focus away first, so that a button cannot pass with focus left from before. A
        // click made from code does not move the focus by itself, so it has to come from the
        // handler.
        form().Button1->setFocus();
        button->click();
        EXPECT_EQ(form().focusWidget(), button) << button->objectName().toStdString();
    }
}

// ---- status and count -----------------------------------------------------------------------

TEST_F(EventWindowTest, StatusMessagesShowWaitingAbortedOrTheErrorInHex) {
    struct Case {
        platform::WParam wParam;
        platform::LParam lParam;
        const char* shown;
    };
    // wParam 1 means waiting; with 0, lParam is an error code. 995 has a text of its own, and
    // other codes appear in upper case hex without a prefix, so 255 reads "Error FF".
    const Case cases[] = {{1, 0, "Waiting For IRQs"},
                          {0, 995, "Aborted"},
                          {0, 1, "Error 1"},
                          {0, 255, "Error FF"},
                          {0, 0x20000001, "Error 20000001"}};
    for (const Case& c : cases) {
        platform::WindowMessage message(WM_IRQSTATUS, c.wParam, c.lParam);
        // Preset to a value the handler must replace, so the 0 checked below proves that it
        // answered the message.
        message.result = -1;
        form().IRQStatusMsg(message);
        EXPECT_EQ(status(), c.shown);
        EXPECT_EQ(message.result, 0);
    }
}

TEST_F(EventWindowTest, EachInterruptFlashesTheCountWhiteThenFadesToBlack) {
    const QColor blue(0, 0, 255);
    const auto background = [&] { return form().IRQLabel->palette().color(QPalette::Window); };
    const auto text = [&] { return form().IRQLabel->palette().color(QPalette::WindowText); };
    // The handlers are called directly here, so the fade is stepped by hand and does not depend on
    // timer speed.
    platform::WindowMessage message(WM_IRQCOUNT, 0, 0);
    form().IRQCountMsg(message);
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(background(), QColor(Qt::white));
    EXPECT_EQ(text(), blue);
    EXPECT_TRUE(form().FlashTime->isActive());
    EXPECT_EQ(form().FlashTime->interval(), 15);

    // The grey level halves from 255, rounding down: 127, 63 and so on to 0 at the eighth step.
    // The timer still runs at that point; the ninth step finds 0 and stops it.
    for (int level : {127, 63, 31, 15, 7, 3, 1, 0}) {
        form().FlashTimeTimer();
        EXPECT_EQ(background(), QColor(level, level, level));
        EXPECT_EQ(text(), blue);
        EXPECT_TRUE(form().FlashTime->isActive());
    }
    form().FlashTimeTimer();
    EXPECT_FALSE(form().FlashTime->isActive());
    EXPECT_EQ(background(), QColor(Qt::black));

    // An interrupt in the middle of a fade starts it again from white.
    form().IRQCountMsg(message);
    form().FlashTimeTimer();
    form().IRQCountMsg(message);
    // One interrupt before the fade and two after it; restarting the flash does not disturb the
    // count.
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(background(), QColor(Qt::white));
    // The timer's tag holds the current grey level, so 255 means that the fade starts over.
    EXPECT_EQ(platform::tag(form().FlashTime), 255);
}

TEST_F(EventWindowTest, CountsInterruptsAndGoesOnCountingAfterAbort) {
    EXPECT_EQ(count(), "");
    EXPECT_EQ(status(), "");
    startDetecting();
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(deliverInterrupt());
    ASSERT_TRUE(countBecomes("3"));

    form().Button2->click();
    // Checked without waiting: the click returns only after the worker is gone and its wait on the
    // card is withdrawn.
    EXPECT_EQ(IRQThread, nullptr);
    EXPECT_EQ(bench_->pendingRequest(0), "none");
    // Polled, unlike the thread check, because the worker's last status reaches the label as a
    // message.
    ASSERT_TRUE(statusBecomes("Aborted"));
    EXPECT_EQ(count(), "3");

    startDetecting();
    ASSERT_NO_FATAL_FAILURE(deliverInterrupt());
    // IRQCount is not reset by a new start, so the fourth interrupt overall shows as 4.
    EXPECT_TRUE(countBecomes("4"));
}

TEST_F(EventWindowTest, ClosingWhileWaitingStopsTheThreadAndTheCountSurvivesReopening) {
    startDetecting();
    ASSERT_NO_FATAL_FAILURE(deliverInterrupt());
    ASSERT_NO_FATAL_FAILURE(deliverInterrupt());
    ASSERT_TRUE(countBecomes("2"));
    // After two interrupts the worker has to be back in its wait, so that closing really meets a
    // waiting thread.
    ASSERT_TRUE(bench_->waitForPendingRequest(0, kPendingTimeout));

    // Kept apart from form_, which openForm points at the new window further down.
    QPointer<TEventForm> closed = form_;
    closed->close();
    EXPECT_EQ(EventForm, nullptr);
    EXPECT_EQ(IRQThread, nullptr);
    EXPECT_EQ(bench_->pendingRequest(0), "none");
    // The window is freed some time after close() returns, so its end is awaited rather than
    // checked at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return closed.isNull(); }, kGuiTimeout));

    openForm();
    // A new window starts with empty labels although IRQCount is still 2; the number appears with
    // the next interrupt, as 3.
    EXPECT_EQ(count(), "");
    EXPECT_EQ(status(), "");
    startDetecting();
    EXPECT_EQ(count(), "");
    ASSERT_NO_FATAL_FAILURE(deliverInterrupt());
    EXPECT_TRUE(countBecomes("3"));
}

TEST_F(EventWindowTest, DestroyedWithTheMainWindowWhileWaitingEndsTheWorker) {
    startDetecting();
    ASSERT_TRUE(bench_->waitForPendingRequest(0, kPendingTimeout));
    // Deletes the window as a child, with no close event, so its destruction alone has to stop the
    // worker. Nothing is polled afterwards: all of it must be done when reset() returns.
    owner_.reset();
    EXPECT_EQ(EventForm, nullptr);
    EXPECT_EQ(IRQThread, nullptr);
    EXPECT_EQ(bench_->pendingRequest(0), "none");
}

// The other waiter is a forked child: a process of its own, as another program would be.
TEST_F(EventWindowTest, AWaitHeldByAnotherProgramShowsError1UntilAbortDetect) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int32_t interrupted = WaitForIRQ(0);
        // _exit ends the child without running the test framework's or Qt's cleanup, which belongs
        // to the parent. The exit code is 0 only if the wait ended by being aborted, which the
        // parent checks below.
        _exit(interrupted == 0 && PortvxGetLastError() == PORTVX_ERROR_ABORTED ? 0 : 1);
    }
    // The child has to hold the wait before the window asks for one; in the other order the child
    // would be the one refused.
    ASSERT_TRUE(bench_->waitForPendingRequest(0, kPendingTimeout));

    form().Button1->click();
    ASSERT_TRUE(statusBecomes("Error 1"));
    // The ended thread stays until "Abort Detect" frees it; until then "Detect IRQs" does nothing.
    const TIRQThread* ended = IRQThread.get();
    ASSERT_NE(ended, nullptr);
    form().Button1->click();
    EXPECT_EQ(IRQThread.get(), ended);

    // Set after the refused wait, so the empty list expected below covers just the click that
    // frees the thread.
    bench_.mark();
    form().Button2->click();
    EXPECT_EQ(IRQThread, nullptr);
    // Freeing a thread that no longer waits leaves the other program's wait alone.
    EXPECT_EQ(callsOn(bench_.traceSinceMark(), 0), std::vector<Access>{});
    // The child's wait is still pending, which shows that freeing the ended thread sent no abort
    // to the card.
    EXPECT_EQ(bench_->pendingRequest(0), "irq");

    // A second "Abort Detect", with no thread, cancels the other program's wait.
    form().Button2->click();
    int childStatus = 0;
    // Blocks until the child ends, which it does once its wait is cancelled; this also reaps the
    // process.
    ASSERT_EQ(waitpid(child, &childStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);
    EXPECT_EQ(status(), "Error 1");
}

// Closing the main window ends the program without closing its tool windows: the event window
// is destroyed with it and must not leave its worker running.
TEST(EventWindowProgramEndTest, MainWindowDestroyedWhileWaitingEndsTheWorker) {
    // Made before the main window, whose creation looks for cards and is expected to select card
    // 0. The fixture is not used because it would set CardNum itself and open an event window of
    // its own.
    testsupport::PrivateBench bench;
    auto mainForm = std::make_unique<TMainForm>();
    ASSERT_EQ(CardNum, 0);
    mainForm->EventCountButton->click();
    ASSERT_NE(EventForm, nullptr);
    EventForm->Button1->click();
    ASSERT_TRUE(bench->waitForPendingRequest(0, kPendingTimeout));

    // The event window goes down as part of the main window, while its worker is still waiting on
    // the card.
    mainForm.reset();
    EXPECT_EQ(EventForm, nullptr);
    EXPECT_EQ(IRQThread, nullptr);
    EXPECT_EQ(bench->pendingRequest(0), "none");
}

}  // namespace
}  // namespace portdeck
