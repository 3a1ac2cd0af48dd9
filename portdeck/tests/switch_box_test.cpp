// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The switch box against a private bench: its design, direction changes, output switches, closing.
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "SampleGlobals.h"
#include "SwitchBoxUnit.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace portdeck {
namespace {

using portvx::bench::Op;
using testsupport::Access;
using testsupport::PrivateBench;
using testsupport::writesTo;

constexpr int kCard = 1;  // the second card, so that a call on card 0 would show

// A switch box on card 1 of a private bench, owned by a stand-in main window.
class SwitchBox : public ::testing::Test {
  protected:
    void SetUp() override { CardNum = kCard; }
    void TearDown() override {
        // The window goes first, while CardNum still names its card.
        owner.reset();
        CardNum = -1;
    }
    void Open(uint8_t control = 0x9B) {
        bench->poke(kCard, 3, control, 8);
        // Marked before the window is made, so Writes() also covers what its constructor does.
        bench.mark();
        owner = std::make_unique<QWidget>();
        SwitchBoxForm = new TSwitchBoxForm(owner.get());
        form = SwitchBoxForm;
        // isVisible() is false for every child of an unshown window, so Switchable() depends on
        // this.
        form->show();
    }
    std::vector<Access> Writes() { return writesTo(bench.traceSinceMark(), kCard); }
    std::vector<Access> WritesToOtherCards() { return writesTo(bench.traceSinceMark(), 0); }
    uint8_t Control() { return static_cast<uint8_t>(bench->peek(kCard, 3, 8)); }
    // Which of a port's bits show their switch buttons.
    std::vector<bool> Switchable(int port) const {
        std::vector<bool> shown;
        for (const TBitRow& row : form->BitRows[port]) {
            // The two buttons of a bit must agree; the result can then follow one of them.
            EXPECT_EQ(row.HighButton->isVisible(), row.LowButton->isVisible());
            shown.push_back(row.HighButton->isVisible());
        }
        return shown;
    }

    PrivateBench bench{{0x0E57, 0x2E50}};
    std::unique_ptr<QWidget> owner;
    // Not owned: the window is a child of owner, and this pointer dangles once the window is
    // deleted.
    TSwitchBoxForm* form = nullptr;
};

const std::vector<bool> kAll(8, true);
const std::vector<bool> kNone(8, false);

TEST_F(SwitchBox, BuildsTheDesignedWindowWithClonedBitColumns) {
    Open();
    EXPECT_EQ(form->windowTitle(), "Basic DIO Switch Box");
    EXPECT_EQ(form->size(), QSize(344, 336));
    EXPECT_EQ(form->PortAGroup->geometry(), QRect(0, 0, 344, 104));
    EXPECT_EQ(form->PortBGroup->geometry(), QRect(0, 104, 344, 104));
    EXPECT_EQ(form->PortCGroup->geometry(), QRect(0, 208, 344, 128));
    // Designed at top 8, over Port C's title band and frame line: moved below them, where the
    // box's first row goes.
    const int innerTop =
        common::ToolWindow::kGroupBoxContentsTop + common::groupBoxContentsShift(form->PortCGroup);
    EXPECT_EQ(form->PortCHiGroup->geometry(), QRect(80, innerTop, 128, 40));
    EXPECT_EQ(form->PortCLoGroup->geometry(), QRect(208, innerTop, 128, 40));
    EXPECT_EQ(form->ReadTime->interval(), 100);
    EXPECT_TRUE(form->ReadTime->isActive());
    EXPECT_EQ(form->UpdateCount, 0);

    // The rows keep their designed places below the style's group box title.
    const int shift = common::groupBoxContentsShift(form->PortAGroup);
    const int firstTop[3] = {32 + shift, 32 + shift, 56 + shift};
    for (int port = 0; port < 3; ++port) {
        for (int n = 0; n < 8; ++n) {
            SCOPED_TRACE(testing::Message() << "port " << port << " bit " << n);
            const TBitRow& row = form->BitRows[port][n];
            const int left = 304 - 32 * n;
            EXPECT_EQ(row.HighButton->geometry(), QRect(left, firstTop[port] + 16, 32, 16));
            EXPECT_EQ(row.StateLabel->geometry(), QRect(left, firstTop[port] + 32, 32, 16));
            EXPECT_EQ(row.LowButton->geometry(), QRect(left, firstTop[port] + 48, 32, 16));
            EXPECT_EQ(row.HighButton->text(), "1");
            EXPECT_EQ(row.LowButton->text(), "0");
            EXPECT_EQ(platform::tag(row.HighButton), port * 8 + n);
            EXPECT_EQ(platform::tag(row.LowButton), port * 8 + n);
            EXPECT_EQ(row.StateLabel->parentWidget(), row.HighButton->parentWidget());
            auto* bitLabel = row.HighButton->parentWidget()->childAt(left + 16, firstTop[port] + 8);
            ASSERT_NE(qobject_cast<QLabel*>(bitLabel), nullptr);
            EXPECT_EQ(static_cast<QLabel*>(bitLabel)->text(), QString::number(n));
        }
    }
}

TEST_F(SwitchBox, ShowsTheDirectionsReadAtCreationAndWritesNothing) {
    Open(0x91);  // Port A and the lower half of Port C input
    EXPECT_TRUE(form->InputRadioA->isChecked());
    EXPECT_TRUE(form->OutputRadioB->isChecked());
    EXPECT_TRUE(form->InputRadioCLo->isChecked());
    EXPECT_TRUE(form->OutputRadioCHi->isChecked());
    EXPECT_EQ(Switchable(0), kNone);
    EXPECT_EQ(Switchable(1), kAll);
    // Entries run from bit 0 up, so the four false ones are the lower half, the input.
    EXPECT_EQ(Switchable(2),
              (std::vector<bool>{false, false, false, false, true, true, true, true}));
    EXPECT_EQ(form->PortData[3], 0x91);
    // Still empty because no timer tick has run since the window was made.
    EXPECT_EQ(form->BitRows[0][0].StateLabel->text(), "");
    EXPECT_TRUE(Writes().empty());
}

TEST_F(SwitchBox, AUserDirectionChangeWritesOneControlByteWithAllFourDirections) {
    Open(0x9B);
    QTest::mouseClick(form->OutputRadioB, Qt::LeftButton);
    // 0x9B is 1001 1011; clearing bit 1 for Port B gives 0x99, with the other directions
    // unchanged.
    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 3, 0x99}}));
    EXPECT_EQ(Switchable(1), kAll);
    EXPECT_EQ(Switchable(0), kNone);

    bench.mark();
    QTest::mouseClick(form->OutputRadioB, Qt::LeftButton);  // already checked
    form->OutputRadioB->click();
    EXPECT_TRUE(Writes().empty());

    form->OutputRadioCLo->click();
    // Builds on the previous change: 0x99 with bit 0 cleared is 0x98, so Port B stays an output.
    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 3, 0x98}}));
    EXPECT_EQ(Switchable(2),
              (std::vector<bool>{true, true, true, true, false, false, false, false}));
    EXPECT_EQ(Control(), 0x98);
    EXPECT_TRUE(WritesToOtherCards().empty());
}

TEST_F(SwitchBox, FollowsAControlByteChangedElsewhereWithinOneTickWithoutWritingBack) {
    Open(0x9B);
    // With the timer stopped, the direct call below is the only tick.
    form->ReadTime->stop();
    bench->poke(kCard, 3, 0x88, 8);  // all outputs but the upper half of Port C
    form->ReadTimeTimer();
    EXPECT_TRUE(form->OutputRadioA->isChecked());
    EXPECT_TRUE(form->OutputRadioB->isChecked());
    EXPECT_TRUE(form->OutputRadioCLo->isChecked());
    EXPECT_TRUE(form->InputRadioCHi->isChecked());
    EXPECT_EQ(Switchable(0), kAll);
    EXPECT_EQ(Switchable(2),
              (std::vector<bool>{true, true, true, true, false, false, false, false}));
    EXPECT_EQ(form->UpdateCount, 0);
    // Radio buttons moved by a tick must not count as a user's choice, or the window would write
    // the byte back.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(SwitchBox, SwitchesOnlyOutputBitsAndTheStateRowShowsThemAtTheNextTick) {
    Open(0x82);  // Port B input, the rest output
    form->ReadTimeTimer();
    bench.mark();
    // QAbstractButton::click() also acts on a hidden button unless it is disabled, so hiding alone
    // would not prevent a write.
    form->BitRows[1][3].HighButton->click();  // hidden, and input: nothing happens
    form->BitRows[1][3].LowButton->click();
    EXPECT_TRUE(Writes().empty());

    form->BitRows[0][5].HighButton->click();
    form->BitRows[2][7].HighButton->click();
    form->BitRows[2][0].HighButton->click();
    form->BitRows[2][7].LowButton->click();
    // Each click writes the port's whole byte and keeps its other bits: Port C goes 0x80, then
    // 0x81 with bit 0 added, then 0x01 with bit 7 cleared.
    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 0, 0x20},
                                             {Op::RelOutPortB, 2, 0x80},
                                             {Op::RelOutPortB, 2, 0x81},
                                             {Op::RelOutPortB, 2, 0x01}}));
    // Left to the running timer, so this also shows that ticks arrive by themselves.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return form->BitRows[0][5].StateLabel->text() == "1" &&
               form->BitRows[2][0].StateLabel->text() == "1";
    }));
    EXPECT_EQ(form->BitRows[0][4].StateLabel->text(), "0");
    EXPECT_EQ(form->BitRows[2][7].StateLabel->text(), "0");
    EXPECT_EQ(form->BitRows[1][3].StateLabel->text(), "1");  // input pins float high
}

TEST_F(SwitchBox, ClosingEmptiesTheReferenceAndWritesNothing) {
    Open(0x80);
    // A QPointer turns null when its object is deleted, where form would dangle.
    QPointer<TSwitchBoxForm> window = form;
    bench.mark();
    form->close();
    // Emptied by the time close() returns; the deletion itself may come later, hence the wait
    // below.
    EXPECT_EQ(SwitchBoxForm, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(SwitchBox, DestroyedWithItsOwnerItEmptiesTheReference) {
    Open();
    // Nothing calls close() here: the window dies as a child of owner, so destruction alone must
    // empty the reference.
    owner.reset();
    EXPECT_EQ(SwitchBoxForm, nullptr);
}

// By keyboard alone: arrows only move along the bit buttons of a port (never onto its direction
// radios, so nothing is written), Space and Enter on a bit button write what a click writes, and
// Tab goes through each port's controls in the order they lie before it reaches the next port.
TEST_F(SwitchBox, ArrowsWriteNothingAndSpaceOrEnterWriteWhatAClickWrites) {
    Open(0x80);  // every port an output
    form->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->isActiveWindow(); }));
    QPushButton* b0 = form->BitRows[1][0].HighButton;
    b0->setFocus();
    bench.mark();
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Up, Qt::Key_Up, Qt::Key_Right,
                              Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_FALSE(qobject_cast<QRadioButton*>(QApplication::focusWidget()))
            << QApplication::focusWidget()->objectName().toStdString();
    }
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Control(), 0x80);

    // The other direction of a port is reached by an arrow, which checks nothing; Space checks
    // it and writes the one control byte.
    QRadioButton* checked = form->OutputRadioA;
    QRadioButton* other = form->InputRadioA;
    checked->setFocus(Qt::TabFocusReason);
    bench.mark();
    QTest::keyClick(checked, other->x() < checked->x() ? Qt::Key_Left : Qt::Key_Right);
    ASSERT_EQ(QApplication::focusWidget(), other);
    EXPECT_TRUE(checked->isChecked());
    EXPECT_TRUE(Writes().empty());
    QTest::keyClick(other, Qt::Key_Space);
    EXPECT_TRUE(other->isChecked());
    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 3, 0x90}}));
    QTest::keyClick(other, other->x() < checked->x() ? Qt::Key_Right : Qt::Key_Left);
    QTest::keyClick(checked, Qt::Key_Space);
    ASSERT_TRUE(checked->isChecked());

    QPushButton* a5 = form->BitRows[0][5].HighButton;
    bench.mark();
    a5->click();
    const std::vector<Access> clicked = Writes();
    ASSERT_FALSE(clicked.empty());
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        form->BitRows[0][5].LowButton->click();
        a5->setFocus();
        bench.mark();
        QTest::keyClick(a5, key);
        EXPECT_EQ(Writes(), clicked) << key;
    }

    // The Tab chain: every control of Port A before any of Port B, Port A's bits in the order
    // they lie.
    std::vector<QWidget*> chain;
    form->InputRadioA->setFocus();
    for (int step = 0; step < 200 && chain.size() < 200; ++step) {
        chain.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == chain.front())
            break;
    }
    const auto at = [&](const QWidget* w) {
        return std::find(chain.begin(), chain.end(), w) - chain.begin();
    };
    std::vector<QWidget*> portA;
    for (const TBitRow& row : form->BitRows[0])
        portA.push_back(row.HighButton);
    std::sort(portA.begin(), portA.end(),
              [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    // Port B's box begins with its pair of direction radios (Tab takes one of them).
    const QWidget* portB =
        at(form->InputRadioB) < at(form->OutputRadioB) ? form->InputRadioB : form->OutputRadioB;
    for (size_t n = 1; n < portA.size(); ++n) {
        EXPECT_LT(at(portA[n - 1]), at(portA[n])) << "as they lie from the left, " << n;
        EXPECT_LT(at(portA[n]), at(portB)) << n;
    }
    EXPECT_LT(at(portB), static_cast<long>(chain.size()));
}

}  // namespace
}  // namespace portdeck
