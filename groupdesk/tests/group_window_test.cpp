// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The group window: opening and reopening, directions, TST mode, bit clicks and the levels the
// timer keeps current.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GroupUnit.h"
#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace groupdesk {
namespace {

using portvx::bench::Op;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::Access;
using testsupport::PrivateBench;
using testsupport::writesTo;

// Three different values, so that a mix-up of ports shows. As one 24-bit number with Port A lowest
// they are 0x563412.
constexpr uint8_t kPinsA = 0x12, kPinsB = 0x34, kPinsC = 0x56;

// Cards 0 and 1 with five groups each (tags 0-4 and 5-9), card 2 always in TST mode (tag 10).
class GroupWindow : public ::testing::Test {
  protected:
    // The mark comes after the window is built, so traces leave out what start-up did.
    void SetUp() override {
        main = std::make_unique<TMainForm>();
        main->show();
        bench.mark();
    }
    void TearDown() override { main.reset(); }

    // Clicks the group button with this tag and returns its window.
    TGroupForm* Open(int tag) {
        // Goes through a real mouse click, so the button's own connection and tag lookup are
        // tested as well. A tag without a button makes at() throw.
        QTest::mouseClick(main->GroupButtons.at(static_cast<size_t>(tag)).Button, Qt::LeftButton);
        for (TGroupForm* form : GroupForms) {
            if (platform::tag(form) == tag)
                return form;
        }
        ADD_FAILURE() << "no window for tag " << tag;
        return nullptr;
    }
    // Call this before opening the window when a test expects these levels from the first reading
    // on. Ports 0, 1 and 2 are A, B and C.
    void DrivePins(int card, int group) {
        bench->drivePins(card, group, 0, kPinsA);
        bench->drivePins(card, group, 1, kPinsB);
        bench->drivePins(card, group, 2, kPinsC);
    }
    // The group's writes since the last mark: control first, then the three ports.
    static std::vector<Access> DirectionWrites(uint32_t group, uint8_t control,
                                               std::vector<uint8_t> ports) {
        // For a group at 4 this gives register 7 first, then 4, 5 and 6. The group argument is a
        // register offset, not a group number.
        std::vector<Access> writes{{Op::RelOutPortB, group + 3, control}};
        for (uint32_t p = 0; p < 3; ++p)
            writes.push_back({Op::RelOutPortB, group + p, ports[p]});
        return writes;
    }
    // The box answers clicks on its square and its text, not on the rest of its width.
    static void ClickCheck(QCheckBox* check) {
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
    }
    // Copies of a QPixmap share their cache key until one is changed, so equal keys mean that the
    // label was given this very picture.
    static bool Shows(const QLabel* image, const QPixmap& picture) {
        return image->pixmap().cacheKey() == picture.cacheKey();
    }
    // Which of the window's 24 images show the picture of a bit at 1; the rest must show that
    // of a bit at 0.
    static uint32_t HighImages(const TGroupForm& form) {
        uint32_t high = 0;
        for (size_t bit = 0; bit < 24; ++bit) {
            if (Shows(form.BitImages[bit], *HighBitmap))
                high |= 1u << bit;
            else
                EXPECT_TRUE(Shows(form.BitImages[bit], *LowBitmap)) << "bit " << bit;
        }
        return high;
    }
    // Reading the trace does not move the mark, so a test can ask for several cards after one
    // action.
    std::vector<Access> Writes(int card) { return writesTo(bench.traceSinceMark(), card); }

    // The IDs give 5, 5 and 1 groups, which makes eleven buttons. The bench is declared first so
    // that it outlives the window.
    PrivateBench bench{{0x0C78, 0x0C78, 0x6CA0}};
    std::unique_ptr<TMainForm> main;
};

// Tag 2 is group 2 of card 0, so its registers start at 4 * 2 = 8. The pins are driven beforehand
// because the window takes its first reading while opening.
TEST_F(GroupWindow, OpensWithTheDesignedControls) {
    DrivePins(0, 2);
    TGroupForm* form = Open(2);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), main->GroupButtons[2].Button->text());
    EXPECT_EQ(form->size(), QSize(616, 128));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(form->parentWidget(), main.get());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->TSTModeCheck->text(), "This Card Is In TST Mode");
    EXPECT_EQ(form->Label2->text(), "Port A");
    EXPECT_EQ(form->Label3->text(), "Port B");
    EXPECT_EQ(form->Label4->text(), "Port C Low");
    EXPECT_EQ(form->Label6->text(), "Port C High");
    EXPECT_EQ(form->BitLabelA7->text(), "7");
    EXPECT_EQ(form->BitLabelC4->text(), "4");
    // Array index, object name and tag must agree, since a click is turned into a port and bit by
    // the tag, while painting goes by the index.
    for (size_t bit = 0; bit < 24; ++bit) {
        EXPECT_EQ(form->BitImages[bit]->objectName(), QString("LevelImage%1").arg(bit));
        EXPECT_EQ(platform::tag(form->BitImages[bit]), static_cast<int>(bit));
        EXPECT_EQ(form->BitImages[bit]->size(), QSize(24, 24));
    }
    // Left to right: bit 7 down to 0 of Port A, then B, then Port C's low and high halves.
    EXPECT_LT(form->LevelImage7->x(), form->LevelImage0->x());
    EXPECT_LT(form->LevelImage0->x(), form->LevelImage15->x());
    EXPECT_LT(form->LevelImage8->x(), form->LevelImage19->x());
    EXPECT_LT(form->LevelImage16->x(), form->LevelImage23->x());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(form->OutButtons[i]->text(), "Output");
        EXPECT_FALSE(form->OutButtons[i]->isChecked());
        EXPECT_EQ(platform::tag(form->OutButtons[i]), static_cast<int>(i));
    }
    EXPECT_EQ(form->CardNum, 0);
    EXPECT_EQ(form->BaseOffset, 8);
    // The control register is the fourth of the group, at 11, and 0x9B makes all ports inputs.
    EXPECT_EQ(bench->peek(0, 8 + 3, 8), 0x9Bu);
    EXPECT_EQ(HighImages(*form), kPinsA | kPinsB << 8 | kPinsC << 16);
}

// Port A is made an output first, so that a repeated opening write would show: control must still
// be 0x8B at the end, not back at 0x9B. Both ways are tried, with the window still visible and
// after closing it.
TEST_F(GroupWindow, ReopeningShowsTheSameWindowAsItWasAndWritesNothing) {
    TGroupForm* form = Open(1);
    QTest::mouseClick(form->OutButtonA, Qt::LeftButton);
    bench.mark();
    EXPECT_EQ(Open(1), form);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Open(1), form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->OutButtonA->isChecked());
    EXPECT_EQ(GroupForms.size(), 1u);
    EXPECT_TRUE(Writes(0).empty());
    EXPECT_EQ(bench->peek(0, 4 + 3, 8), 0x8Bu);
}

TEST_F(GroupWindow, OpeningWritesAllInputsOnce) {
    Open(1);
    Open(1);
    // One write for two openings: the second click only brings the existing window forward.
    EXPECT_THAT(Writes(0), ElementsAre(Access{Op::RelOutPortB, 7, 0x9B}));
}

struct DirectionCase {
    std::vector<int> clicks;  // indexes into OutButtons, in order
    uint8_t control;
};

class Directions : public GroupWindow, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(Directions, WriteTheControlByteThenThePortsAsLastRead) {
    DrivePins(0, 1);
    TGroupForm* form = Open(1);
    for (int button : GetParam().clicks) {
        // Marked before each click, so the check below covers the last click of the sequence only.
        bench.mark();
        QTest::mouseClick(form->OutButtons[static_cast<size_t>(button)], Qt::LeftButton);
    }
    // The ports must be written back with the levels read earlier, not with zeros, and nothing may
    // reach card 1.
    EXPECT_EQ(Writes(0), DirectionWrites(4, GetParam().control, {kPinsA, kPinsB, kPinsC}));
    EXPECT_TRUE(Writes(1).empty());
    EXPECT_EQ(HighImages(*form), kPinsA | kPinsB << 8 | kPinsC << 16);
}

// Each pressed button clears one bit of 0x9B: A takes 0x10, B 0x02, C low 0x01 and C high 0x08. A
// with C high therefore gives 0x83, and all four leave 0x80.
INSTANTIATE_TEST_SUITE_P(Buttons, Directions,
                         ::testing::Values(DirectionCase{{0, 0}, 0x9B},  // A down and up again
                                           DirectionCase{{0}, 0x8B}, DirectionCase{{1}, 0x99},
                                           DirectionCase{{2}, 0x9A}, DirectionCase{{3}, 0x93},
                                           DirectionCase{{0, 3}, 0x83},
                                           DirectionCase{{0, 1, 2, 3}, 0x80}));

// Ticking the box changes no direction, yet it repeats the whole sequence for the current one and
// adds the control byte without its top bit: 0x9B, the ports, then 0x1B. The direction click
// afterwards must end the same way, with 0x19.
TEST_F(GroupWindow, TSTModeEndsEveryDirectionChangeWithTheBitCommand) {
    DrivePins(0, 1);
    TGroupForm* form = Open(1);
    bench.mark();
    ClickCheck(form->TSTModeCheck);
    std::vector<Access> expected = DirectionWrites(4, 0x9B, {kPinsA, kPinsB, kPinsC});
    expected.push_back({Op::RelOutPortB, 7, 0x1B});
    EXPECT_EQ(Writes(0), expected);

    bench.mark();
    QTest::mouseClick(form->OutButtonB, Qt::LeftButton);
    expected = DirectionWrites(4, 0x99, {kPinsA, kPinsB, kPinsC});
    expected.push_back({Op::RelOutPortB, 7, 0x19});
    EXPECT_EQ(Writes(0), expected);
    EXPECT_EQ(TSTModes, (std::vector<int32_t>{1, 0, 2}));
}

// Tags 0 and 3 are two groups of card 0, tag 5 is on card 1 and tag 10 on card 2. Only the second
// window shares the card, so it alone has to follow the switch.
TEST_F(GroupWindow, TSTSwitchTicksTheCardsOtherWindowsWithoutWritingToThem) {
    TGroupForm* first = Open(0);
    TGroupForm* second = Open(3);
    TGroupForm* otherCard = Open(5);
    TGroupForm* alwaysTST = Open(10);
    // Closed on purpose: a hidden window must get the new tick as well.
    second->close();
    EXPECT_TRUE(alwaysTST->TSTModeCheck->isChecked());
    EXPECT_FALSE(alwaysTST->TSTModeCheck->isEnabled());
    bench.mark();

    ClickCheck(first->TSTModeCheck);
    EXPECT_TRUE(second->TSTModeCheck->isChecked());
    EXPECT_TRUE(second->TSTModeCheck->isEnabled());
    EXPECT_FALSE(otherCard->TSTModeCheck->isChecked());
    EXPECT_TRUE(alwaysTST->TSTModeCheck->isChecked());
    for (const Access& write : Writes(0))
        EXPECT_LT(write.offset, 4u) << write;  // group 0 only
    EXPECT_TRUE(Writes(1).empty());
    EXPECT_TRUE(Writes(2).empty());

    // The other window applies the card's TST mode at its own next direction change.
    bench.mark();
    // This window's group starts at 12, so its control register is 15. Port A as output gives
    // 0x8B, and the TST write that follows is 0x0B.
    QTest::mouseClick(second->OutButtonA, Qt::LeftButton);
    EXPECT_EQ(Writes(0).back(), (Access{Op::RelOutPortB, 15, 0x0B}));

    // Switching off from the other window must work in the opposite direction too. The sequence
    // now ends with the ports, and Port A stays an output.
    bench.mark();
    ClickCheck(second->TSTModeCheck);
    EXPECT_FALSE(first->TSTModeCheck->isChecked());
    EXPECT_EQ(Writes(0), DirectionWrites(12, 0x8B, {0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(TSTModes, (std::vector<int32_t>{0, 0, 2}));
}

TEST_F(GroupWindow, AlwaysTSTCardCannotBeSwitchedOff) {
    TGroupForm* form = Open(10);
    EXPECT_EQ(form->BaseOffset, 0x20);
    bench.mark();
    form->TSTModeCheck->click();  // disabled: only code can reach it
    EXPECT_EQ(TSTModes[2], 2);
    QTest::mouseClick(form->OutButtonA, Qt::LeftButton);
    // The box is ticked from the start, so the extra write comes without the user having switched
    // anything: 0x8B, the ports, then 0x0B at 0x23.
    std::vector<Access> expected = DirectionWrites(0x20, 0x8B, {0xFF, 0xFF, 0xFF});
    expected.push_back({Op::RelOutPortB, 0x23, 0x0B});
    EXPECT_EQ(Writes(2), expected);
}

TEST_F(GroupWindow, ClickingABitImageWritesItsPort) {
    // Port A is held at 0, so its outputs start from 0x00 and the toggle of bit 3 below must write
    // exactly 0x08.
    bench->drivePins(0, 1, 0, 0x00);
    TGroupForm* form = Open(1);
    QTest::mouseClick(form->OutButtonA, Qt::LeftButton);
    bench.mark();
    QTest::mouseClick(form->LevelImage3, Qt::LeftButton);
    EXPECT_THAT(Writes(0), ElementsAre(Access{Op::RelOutPortB, 4, 0x08}));
    EXPECT_EQ(HighImages(*form) & 0xFF, 0x08u);

    bench.mark();
    QTest::mouseClick(form->LevelImage20, Qt::LeftButton);  // Port C bit 4, an input
    // Picture 20 is port 2, bit 4, at offset 4 + 2. The last reading was 0xFF, and toggling 0x10
    // in it gives 0xEF.
    EXPECT_THAT(Writes(0), ElementsAre(Access{Op::RelOutPortB, 6, 0xEF}));
    EXPECT_EQ(HighImages(*form) >> 16, 0xFFu);  // the input level shows again

    bench.mark();
    // Other mouse buttons are swallowed by the event filter and must not toggle anything.
    QTest::mouseClick(form->LevelImage3, Qt::RightButton);
    EXPECT_TRUE(Writes(0).empty());
}

// By keyboard: a bit picture takes the focus by Tab, Space or Enter on it writes what a click
// writes, an arrow writes nothing, and Escape closes (hides) the group window.
TEST_F(GroupWindow, ABitPictureIsPressedByKeyboardAndEscapeClosesTheWindow) {
    bench->drivePins(0, 1, 0, 0x00);
    TGroupForm* form = Open(1);
    QTest::mouseClick(form->OutButtonA, Qt::LeftButton);
    form->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->isActiveWindow(); }));
    EXPECT_TRUE(form->LevelImage3->focusPolicy() & Qt::TabFocus);
    // The picture with the focus shows it.
    form->LevelImage4->setFocus(Qt::TabFocusReason);
    const QImage unfocused = form->LevelImage3->grab().toImage();
    form->LevelImage3->setFocus(Qt::TabFocusReason);
    EXPECT_NE(form->LevelImage3->grab().toImage(), unfocused);
    bench.mark();
    QTest::mouseClick(form->LevelImage3, Qt::LeftButton);
    const std::vector<Access> clicked = Writes(0);
    ASSERT_EQ(clicked.size(), 1u);
    QTest::mouseClick(form->LevelImage3, Qt::LeftButton);  // back as it was
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        form->LevelImage3->setFocus(Qt::TabFocusReason);
        bench.mark();
        QTest::keyClick(form->LevelImage3, key);
        EXPECT_EQ(Writes(0), clicked) << key;
        QTest::mouseClick(form->LevelImage3, Qt::LeftButton);
    }
    bench.mark();
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
        QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_TRUE(Writes(0).empty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(Writes(0).empty());
}

// Opening has already used up the full redraw, so from here on the timer paints only bits that
// differ from the last reading. Both windows are on card 0, one of them closed, and both must be
// kept current.
TEST_F(GroupWindow, TimerRepaintsOnlyTheChangedBitsOfOpenAndClosedWindows) {
    TGroupForm* open = Open(0);
    TGroupForm* closed = Open(1);
    closed->close();
    // A picture of neither level marks every image the refresh leaves alone.
    QPixmap untouched(24, 24);
    untouched.fill(Qt::blue);
    for (TGroupForm* form : {open, closed}) {
        for (QLabel* image : form->BitImages)
            image->setPixmap(untouched);
    }
    bench->drivePins(0, 0, 1, 0x00, 0x05);  // Port B bits 0 and 2 of group 0
    bench->drivePins(0, 1, 2, 0x00, 0x80);  // Port C bit 7 of group 1
    // Waiting for picture 10 covers picture 8 too, because both bits change in one call and a
    // refresh paints the lower bit first.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return Shows(open->LevelImage10, *LowBitmap) && Shows(closed->LevelImage23, *LowBitmap);
    }));
    for (size_t bit = 0; bit < 24; ++bit) {
        // Port B starts at picture 8, so its bits 0 and 2 are pictures 8 and 10; Port C bit 7 is
        // 16 + 7 = 23.
        const bool openChanged = bit == 8 || bit == 10;
        EXPECT_EQ(Shows(open->BitImages[bit], untouched), !openChanged) << "bit " << bit;
        EXPECT_EQ(Shows(closed->BitImages[bit], untouched), bit != 23) << "bit " << bit;
    }
}

}  // namespace
}  // namespace groupdesk
