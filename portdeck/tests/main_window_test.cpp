// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// PortDeck's main window: card selection, unserved and failing cards, and its tool windows' lives.
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "EventUnit.h"
#include "MainUnit.h"
#include "PulseInUnit.h"
#include "PulseOutUnit.h"
#include "SampleGlobals.h"
#include "SwitchBoxUnit.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using namespace std::chrono_literals;
using testsupport::PrivateBench;

// A main window on a private bench, shown as the user sees it.
class MainWindow : public ::testing::Test {
  protected:
    // Builds the bench first, lets the test alter it through the hook, and then constructs the
    // window. The order matters because the card list and the first selection are expected to be
    // right as soon as this returns, so a failing card has to be set up before the form exists. An
    // empty hook is skipped.
    void Start(const std::vector<uint32_t>& deviceIds,
               const std::function<void(PrivateBench&)>& prepare = {}) {
        bench = std::make_unique<PrivateBench>(deviceIds);
        if (prepare)
            prepare(*bench);
        form = std::make_unique<TMainForm>();
        form->show();
    }
    // The window goes before the bench it works on. Tests that have already reset the form pass
    // through here too, since resetting an empty unique_ptr does nothing.
    void TearDown() override {
        form.reset();
        bench.reset();
    }

    QString CardName(int card) { return QString::fromStdString((*bench)->cards()[card].name); }
    QWidget* Page() const { return form->MainPages->currentWidget(); }
    QStringList Items() const {
        QStringList texts;
        for (QAbstractButton* item : form->CardRadioItems->buttons())
            texts << item->text();
        return texts;
    }
    // Sends a mouse click to the middle of the tab instead of setting the current page, so the
    // window may refuse the change as it would for a user. Callers compare Page() afterwards to
    // learn whether the click went through.
    void ClickTab(QWidget* page) {
        QTabBar* bar = form->MainPages->tabBar();
        const int index = form->MainPages->indexOf(page);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    // The ids in the button group are the card numbers, so no search by text is needed.
    void ClickCard(int card) { form->CardRadioItems->button(card)->click(); }
    // Gathers the header in the order number, name, served remark, device ID, so that one
    // comparison covers all four labels.
    QStringList Header() const {
        return {form->CardNumLabel->text(), form->CardNameLabel->text(),
                form->ForThisSampleLabel->text(), form->CardDIDLabel->text()};
    }

    std::unique_ptr<PrivateBench> bench;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainWindow, SelectsTheFirstServedCardAndShowsTheFunctions) {
    // 0E58 is the device this program does not serve, so the selection passes over card 0 and
    // lands on card 1, although card 2 would do as well.
    Start({0x0E58, 0x2E50, 0x0E57});
    EXPECT_EQ(form->windowTitle(), "Main");
    EXPECT_EQ(form->size(), QSize(200, 411));
    EXPECT_EQ(Items(),
              (QStringList{"[0] " + CardName(0) + " [0E58]", "[1] " + CardName(1) + " [2E50]",
                           "[2] " + CardName(2) + " [0E57]"}));
    EXPECT_EQ(CardNum, 1);
    EXPECT_EQ(form->CardRadioItems->checkedId(), 1);
    EXPECT_EQ(Page(), form->FunctionSheet);
    // The third text is empty for a served card; an unserved one shows its remark there. The
    // device ID is four upper-case hex digits without a prefix.
    EXPECT_EQ(Header(),
              (QStringList{"CardNum\r\n1", "Name\r\n" + CardName(1), "", "DeviceID\r\n2E50"}));
    ASSERT_EQ(CardData.size(), 3u);
    EXPECT_FALSE(CardData[0].ForThisSample);
    EXPECT_TRUE(CardData[1].ForThisSample);
    EXPECT_TRUE(CardData[2].ForThisSample);
    EXPECT_EQ(CardData[2].DeviceID, 0x0E57u);
}

TEST_F(MainWindow, AnUnservedCardCanBeSelectedButTheFunctionsCannotBeReached) {
    Start({0x0E57, 0x0E58});
    // Card 0 is served, so the window starts on the functions page and the test has to go to the
    // selection page first.
    ClickTab(form->SelSheet);
    ASSERT_EQ(Page(), form->SelSheet);

    ClickCard(1);
    EXPECT_EQ(CardNum, 1);
    EXPECT_EQ(Header(), (QStringList{"CardNum\r\n1", "Name\r\n" + CardName(1),
                                     "Not For This Sample", "DeviceID\r\n0E58"}));
    ClickTab(form->FunctionSheet);
    EXPECT_EQ(Page(), form->SelSheet);
    // The arrow key on the tab bar and Ctrl+Tab on the tab widget are other ways to change pages,
    // and both must be refused just like the mouse click.
    QTest::keyClick(form->MainPages->tabBar(), Qt::Key_Right);
    QTest::keyClick(form->MainPages, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Page(), form->SelSheet);

    // Selecting a served card again lifts the refusal, which shows that it depends on the current
    // card and not on an earlier failed try.
    ClickCard(0);
    EXPECT_EQ(form->ForThisSampleLabel->text(), "");
    ClickTab(form->FunctionSheet);
    EXPECT_EQ(Page(), form->FunctionSheet);
}

TEST_F(MainWindow, WithoutCardsNothingIsSelectedAndTheSelectionCannotBeLeft) {
    Start({});
    // With no card the number is -1, so it must not be used as an index into CardData.
    EXPECT_EQ(CardNum, -1);
    EXPECT_TRUE(CardData.empty());
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(Page(), form->SelSheet);
    EXPECT_EQ(Header(), (QStringList{"", "<No Card Selected>", "", ""}));
    ClickTab(form->FunctionSheet);
    EXPECT_EQ(Page(), form->SelSheet);
}

TEST_F(MainWindow, ACardWhoseQueryFailsIsListedWithTheErrorAndNeverServed) {
    // The error has to be in place before the window queries the cards, hence the hook. Card 0
    // would otherwise be the first choice, as 0E57 is a served device.
    Start({0x0E57, 0x2E50}, [](PrivateBench& b) { b->setQueryError(0, 31); });
    EXPECT_EQ(Items(), (QStringList{"[0] <Error 31 Querying>", "[1] " + CardName(1) + " [2E50]"}));
    EXPECT_EQ(CardNum, 1);

    ClickTab(form->SelSheet);
    ClickCard(0);
    // A failed query leaves no device ID, so the header shows 0000, and the error text stands in
    // for the name.
    EXPECT_EQ(Header(), (QStringList{"CardNum\r\n0", "Name\r\n<Error 31 Querying>",
                                     "Not For This Sample", "DeviceID\r\n0000"}));
    ClickTab(form->FunctionSheet);
    EXPECT_EQ(Page(), form->SelSheet);
}

TEST_F(MainWindow, ToolWindowsAreSingleOwnedAndClosedWhenTheFunctionsAreLeft) {
    Start({0x0E57, 0x2E50});
    form->SwitchBoxButton->click();
    form->PulseInButton->click();
    form->PulseOutButton->click();
    form->EventCountButton->click();
    // QPointers follow the objects themselves, so the end of the test can tell when each window is
    // really destroyed, apart from the globals being cleared.
    const QPointer<QWidget> windows[] = {SwitchBoxForm.data(), PulseInForm.data(),
                                         PulseOutForm.data(), EventForm.data()};
    for (const QPointer<QWidget>& window : windows) {
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        // A parent and the window flag together make a separate top-level window that the main
        // window still owns and destroys.
        EXPECT_EQ(window->parentWidget(), form.get());
        EXPECT_TRUE(window->isWindow());
    }
    form->SwitchBoxButton->click();
    // A second click must reuse the open window: same address, and still one child of that type.
    EXPECT_EQ(SwitchBoxForm, windows[0]);
    EXPECT_EQ(form->findChildren<TSwitchBoxForm*>().size(), 1);

    ClickTab(form->SelSheet);
    EXPECT_EQ(Page(), form->SelSheet);
    // The globals are null as soon as the page has changed, while the objects may live a little
    // longer. That is why their destruction is waited for below instead of being checked at once.
    EXPECT_EQ(SwitchBoxForm, nullptr);
    EXPECT_EQ(PulseInForm, nullptr);
    EXPECT_EQ(PulseOutForm, nullptr);
    EXPECT_EQ(EventForm, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return std::none_of(std::begin(windows), std::end(windows),
                            [](const QPointer<QWidget>& w) { return !w.isNull(); });
    }));
}

TEST_F(MainWindow, ToolWindowsReopenedAfterSelectingTheSecondCardWorkOnIt) {
    Start({0x0E57, 0x2E50});
    form->SwitchBoxButton->click();
    form->EventCountButton->click();
    ClickTab(form->SelSheet);
    ClickCard(1);
    ClickTab(form->FunctionSheet);
    ASSERT_EQ(Page(), form->FunctionSheet);
    EXPECT_EQ(CardNum, 1);

    // Marked after the windows of card 0 were closed and card 1 was chosen, so the trace holds
    // just what the reopened windows do.
    bench->mark();
    form->SwitchBoxButton->click();
    form->PulseInButton->click();
    form->PulseOutButton->click();
    form->EventCountButton->click();
    // Long enough for the pulse input window's 100 ms timer to poll about twice, so a window still
    // tied to card 0 would show up in the trace.
    testsupport::processEventsFor(250ms);
    const auto trace = bench->traceSinceMark();
    EXPECT_FALSE(testsupport::readsOf(trace, 1).empty());
    EXPECT_TRUE(testsupport::readsOf(trace, 0).empty());
    EXPECT_TRUE(testsupport::writesTo(trace, 0).empty());
}

TEST_F(MainWindow, ClosingTheProgramWithToolWindowsOpenFreesThemWithoutTheirCloseHandlers) {
    Start({0x0E57});
    form->SwitchBoxButton->click();
    form->PulseInButton->click();
    form->PulseOutButton->click();
    form->EventCountButton->click();
    bench->mark();
    form.reset();
    EXPECT_EQ(SwitchBoxForm, nullptr);
    EXPECT_EQ(PulseInForm, nullptr);
    EXPECT_EQ(PulseOutForm, nullptr);
    EXPECT_EQ(EventForm, nullptr);
    // Runs the event loop briefly after the windows are gone, so that a timer or queued call left
    // behind would still fire within this test.
    testsupport::processEventsFor(50ms);
}

TEST_F(MainWindow, ClosingTheMainWindowEndsTheProgramWhileToolWindowsAreOpen) {
    Start({0x0E57});
    form->SwitchBoxButton->click();
    form->EventCountButton->click();
    // Queued with a zero delay because the close has to happen inside exec(), which is what must
    // return.
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    // Turns a hang into a failure: after 5 seconds exec() returns 1 instead of the expected 0. Qt
    // does not count windows with a parent when it decides whether the last one was closed, so the
    // open tool windows must not hold the program.
    QTimer hang;  // the program would not end
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    hang.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    form.reset();
    EXPECT_EQ(SwitchBoxForm, nullptr);
    EXPECT_EQ(EventForm, nullptr);
}

// By keyboard alone: from the page tabs to the Functions page, Tab to its first button, Space
// opens the switch box, Escape closes it again, and Enter on a button opens its window too.
TEST_F(MainWindow, TheFunctionsAreOpenedAndClosedByKeyboardAlone) {
    Start({0x0E57});
    form->activateWindow();
    // Keyboard focus belongs to the active window, and activation may arrive later through the
    // window system, so it is waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->isActiveWindow(); }));
    QTabBar* bar = form->MainPages->tabBar();
    bar->setFocus(Qt::TabFocusReason);
    // The window opens on the functions page for a served card, so the bar is put back to the
    // first tab to give the Right key somewhere to go.
    bar->setCurrentIndex(0);
    QTest::keyClick(bar, Qt::Key_Right);
    ASSERT_EQ(Page(), form->MainPages->widget(1));
    QTest::keyClick(bar, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->SwitchBoxButton);
    QTest::keyClick(form->SwitchBoxButton, Qt::Key_Space);
    ASSERT_TRUE(testsupport::waitUntil([] { return SwitchBoxForm && SwitchBoxForm->isVisible(); }));
    QWidget* box = SwitchBoxForm;
    ASSERT_TRUE(testsupport::waitUntil([&] { return box->isActiveWindow(); }));
    // The key goes to whichever widget has the focus, as real typing would, and to the window
    // itself when nothing has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box,
                    Qt::Key_Escape);
    // Deferred deletions normally wait for the event loop, so they are carried out here. The raw
    // pointer taken above must not be used from this point on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(SwitchBoxForm, nullptr);

    // The closed switch box had the activation, so the main window needs it back before a button
    // can take the focus.
    form->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->isActiveWindow(); }));
    form->PulseOutButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->PulseOutButton, Qt::Key_Return);
    EXPECT_TRUE(testsupport::waitUntil([] { return PulseOutForm && PulseOutForm->isVisible(); }));
}

}  // namespace
}  // namespace portdeck
