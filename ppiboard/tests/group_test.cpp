// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The 8255 group object and its frame: directions read back and re-programmed without losing
// output levels, single bits, the lamps and the direction buttons.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

#include "An8255Frame.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace ppiboard {
namespace {

using portvx::bench::Op;
using testsupport::Access;
using testsupport::PrivateBench;
using testsupport::readsOf;
using testsupport::writesTo;

constexpr int kCard = 1;  // the second card, so that an access to card 0 would show
constexpr uint32_t kOneGroupDio = 0x0C50;

// Group frames on card 1 of a private bench, each in a window of its own.
class GroupFrame : public ::testing::Test {
  protected:
    // Makes the frame of group 0 of a card as the bench holds it now.
    TOne8255Frame& Make(int card = kCard) {
        bench.mark();
        windows.push_back(std::make_unique<QWidget>());
        auto* frame = new TOne8255Frame(windows.back().get(), static_cast<uint8_t>(card), 0);
        windows.back()->show();
        return *frame;
    }
    // Programs group 0's directions as another program left them (every latch 0), then makes
    // its frame.
    TOne8255Frame& Open(uint8_t control) {
        bench->poke(kCard, 3, control, 8);
        return Make();
    }
    uint8_t Peek(uint32_t offset) { return static_cast<uint8_t>(bench->peek(kCard, offset, 8)); }
    std::vector<Access> Writes() { return writesTo(bench.traceSinceMark(), kCard); }
    std::vector<Access> Reads() { return readsOf(bench.traceSinceMark(), kCard); }

    PrivateBench bench{{kOneGroupDio, kOneGroupDio}};
    std::vector<std::unique_ptr<QWidget>> windows;
};

TEST(GroupModelTest, ControlByteOfEachDirectionMask) {
    EXPECT_EQ(ControlByteOf(0x0), 0x9B);
    EXPECT_EQ(ControlByteOf(0xF), 0x80);
    EXPECT_EQ(ControlByteOf(0x1), 0x8B);  // Port A output
    EXPECT_EQ(ControlByteOf(0x2), 0x99);  // Port B output
    EXPECT_EQ(ControlByteOf(0x4), 0x9A);  // Port C lower half output
    EXPECT_EQ(ControlByteOf(0x8), 0x93);  // Port C upper half output
}

// The directions read back become the group's, the buttons show them, the same directions are
// programmed again in mode 0, and the output levels survive the re-programming: nothing is
// written to Port A before the levels have been read.
TEST_F(GroupFrame, StartKeepsTheDirectionsAndTheOutputLevelsReadBack) {
    struct Case {
        uint8_t control;
        int card;  // card 2 has no 8255 behind its registers: they keep any byte
        std::array<bool, 4> outputs;
        uint8_t written;
    };
    const Case cases[] = {
        {0xFF, 1, {false, false, false, false}, 0x9B},
        {0x00, 2, {true, true, true, true}, 0x80},
        {0x91, 1, {false, true, false, true}, 0x91},
        {0xC0, 1, {true, true, true, true}, 0x80},  // mode bits other than mode 0 are dropped
    };
    portvx::bench::CardOptions noGroups;
    noGroups.groups = 0;
    ASSERT_EQ(bench->addCard(kOneGroupDio, noGroups), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << int(c.control));
        bench->poke(c.card, 3, c.control, 8);
        bench->poke(c.card, 0, 0x5A, 8);
        bench->poke(c.card, 1, 0xA5, 8);
        const uint32_t levels = bench->peek(c.card, 0, 32) & 0xFFFFFF;

        TOne8255Frame& frame = Make(c.card);
        EXPECT_EQ(frame.Group8255->Outputs, c.outputs);
        EXPECT_EQ(frame.Group8255->Data->FirstRegByte, 0x80);
        for (int port = 0; port < 4; ++port) {
            const auto [output, input] = frame.DirectionButtons(port);
            EXPECT_EQ(output->isChecked(), c.outputs[port]) << "port " << port;
            EXPECT_EQ(input->isChecked(), !c.outputs[port]) << "port " << port;
        }
        const auto trace = bench.traceSinceMark();
        EXPECT_EQ(readsOf(trace, c.card),
                  (std::vector<Access>{{Op::RelInPortB, 3, c.control},
                                       {Op::RelInPortL, 0, levels | c.control << 24}}));
        EXPECT_EQ(writesTo(trace, c.card),
                  (std::vector<Access>{{Op::RelOutPortB, 3, c.written},
                                       {Op::RelOutPort, 0, levels & 0xFFFF},
                                       {Op::RelOutPortB, 2, levels >> 16}}));
        EXPECT_EQ(bench->peek(c.card, 0, 32) & 0xFFFFFF, levels);
        if (c.outputs[kPortA]) {
            EXPECT_EQ(bench->peek(c.card, 0, 8), 0x5Au);
        }
    }
}

TEST_F(GroupFrame, ABitIsOneReadAndOneWriteOfItsPortWithTheOtherBitsAsRead) {
    TOne8255Frame& frame = Open(0x89);  // A and B outputs, C inputs
    bench->poke(kCard, 1, 0x81, 8);
    bench->drivePins(kCard, 0, 2, 0x3C);

    struct Case {
        int bit;
        bool high;
        uint32_t port;
        uint8_t read;
        uint8_t written;
    };
    const Case cases[] = {
        {9, true, 1, 0x81, 0x83},    // Port B bit 1
        {19, false, 2, 0x3C, 0x34},  // Port C bit 3: both halves read and written
        {22, true, 2, 0x3C, 0x7C},   // an input port is written too, with the pins as read
        {16, true, 2, 0x3C, 0x3D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        bench.mark();
        if (c.high)
            frame.Group8255->SetBit(c.bit);
        else
            frame.Group8255->ClearBit(c.bit);
        EXPECT_EQ(Reads(), (std::vector<Access>{{Op::RelInPortB, c.port, c.read}}));
        EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, c.port, c.written}}));
    }
}

TEST_F(GroupFrame, ClickingOneAndZeroDrivesTheLineAndTheLampFollowsAtTheRefresh) {
    TOne8255Frame& frame = Open(0x89);  // Ports A and B outputs, Port C inputs
    bench.mark();
    QTest::mouseClick(frame.SetBitButton9, Qt::LeftButton);
    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 1, 0x02}}));
    EXPECT_EQ(frame.Group8255->Data->Reading & (1u << 9), 0u);  // no redraw before the refresh

    frame.RefreshBits();
    EXPECT_EQ(frame.Group8255->Data->Reading & (1u << 9), 1u << 9);
    QTest::mouseClick(frame.ClearBitButton9, Qt::LeftButton);
    frame.RefreshBits();
    EXPECT_EQ(frame.Group8255->Data->Reading & (1u << 9), 0u);

    // An input pin driven low reads 0 whatever "1" wrote.
    bench->drivePins(kCard, 0, 2, 0x00);
    QTest::mouseClick(frame.SetBitButton16, Qt::LeftButton);
    frame.RefreshBits();
    EXPECT_EQ(frame.Group8255->Data->Reading >> 16, 0u);
}

// By keyboard: the bit buttons take the focus by Tab, an arrow only moves it among them (never
// onto a direction button) and writes nothing, Space or Enter writes what a click writes.
TEST_F(GroupFrame, ArrowsMoveAmongTheBitButtonsAndSpaceWritesWhatAClickWrites) {
    TOne8255Frame& frame = Open(0x89);  // Ports A and B outputs, Port C inputs
    QWidget* window = frame.window();
    window->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(frame.SetBitButton9->focusPolicy() & Qt::TabFocus);
    bench.mark();
    QTest::mouseClick(frame.SetBitButton9, Qt::LeftButton);
    const std::vector<Access> clicked = Writes();
    ASSERT_EQ(clicked.size(), 1u);
    QTest::mouseClick(frame.ClearBitButton9, Qt::LeftButton);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Enter}) {
        frame.SetBitButton9->setFocus();
        bench.mark();
        QTest::keyClick(frame.SetBitButton9, key);
        EXPECT_EQ(Writes(), clicked) << key;
        QTest::mouseClick(frame.ClearBitButton9, Qt::LeftButton);
    }
    frame.SetBitButton15->setFocus();
    bench.mark();
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right,
                              Qt::Key_Right, Qt::Key_Up, Qt::Key_Left, Qt::Key_Left}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        const QString name = QApplication::focusWidget()->objectName();
        EXPECT_TRUE(name.startsWith("SetBitButton") || name.startsWith("ClearBitButton"))
            << name.toStdString();
    }
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(QApplication::focusWidget(), frame.SetBitButton14);  // up one row, back left
}

TEST_F(GroupFrame, ABitSetSinceTheLastRefreshSurvivesADirectionChange) {
    TOne8255Frame& frame = Open(0x90);  // Port A input, the rest outputs
    frame.RefreshBits();
    QTest::mouseClick(frame.SetBitButton11, Qt::LeftButton);  // Port B bit 3
    QTest::mouseClick(frame.SetBitButton21, Qt::LeftButton);  // Port C bit 5
    bench.mark();
    QTest::mouseClick(frame.OutputButtonA, Qt::LeftButton);

    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 3, 0x80},
                                             {Op::RelOutPort, 0, 0x08FF},
                                             {Op::RelOutPortB, 2, 0x20}}));
    EXPECT_EQ(Peek(0), 0xFF);  // Port A now drives what its pins showed
    EXPECT_EQ(Peek(1), 0x08);
    EXPECT_EQ(Peek(2), 0x20);
}

TEST_F(GroupFrame, EveryDirectionClickRewritesTheControlByteAndTheLevels) {
    TOne8255Frame& frame = Open(0x9B);
    bench->drivePins(kCard, 0, 2, 0x81);
    bench.mark();
    QTest::mouseClick(frame.OutputButtonCHi, Qt::LeftButton);
    QTest::mouseClick(frame.InputButtonA, Qt::LeftButton);  // already down
    EXPECT_TRUE(frame.OutputButtonCHi->isChecked());
    EXPECT_FALSE(frame.InputButtonCHi->isChecked());
    EXPECT_EQ(Writes(), (std::vector<Access>{{Op::RelOutPortB, 3, 0x93},
                                             {Op::RelOutPort, 0, 0xFFFF},
                                             {Op::RelOutPortB, 2, 0x81},
                                             {Op::RelOutPortB, 3, 0x93},
                                             {Op::RelOutPort, 0, 0xFFFF},
                                             {Op::RelOutPortB, 2, 0x81}}));
    EXPECT_EQ(frame.Group8255->Outputs, (std::array<bool, 4>{false, false, false, true}));
}

TEST_F(GroupFrame, ARefreshIsOneReadOfTheGroupWithoutTheControlByte) {
    TOne8255Frame& frame = Open(0x9B);
    bench->drivePins(kCard, 0, 1, 0x12);
    bench.mark();
    frame.RefreshBits();
    EXPECT_EQ(Reads(), (std::vector<Access>{{Op::RelInPortL, 0, 0x9BFF12FF}}));
    EXPECT_EQ(frame.Group8255->Data->Reading, 0x00FF12FFu);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(GroupFrame, IsBuiltAsDesignedWithItsBitNumbersInTheTags) {
    TOne8255Frame& frame = Open(0x9B);
    EXPECT_EQ(frame.size(), QSize(355, 367));
    EXPECT_EQ(frame.lGroupCaption->text(), "Group #0");
    EXPECT_TRUE(frame.lGroupCaption->font().bold());
    EXPECT_EQ(frame.PortAPanel->geometry(), QRect(4, 48, 169, 185));
    EXPECT_EQ(frame.PortBPanel->geometry(), QRect(180, 48, 169, 185));
    EXPECT_EQ(frame.PortCLoPanel->geometry(), QRect(4, 240, 169, 121));
    EXPECT_EQ(frame.PortCHiPanel->geometry(), QRect(180, 240, 169, 121));

    const QStringList pins = {"47", "45", "43", "41", "39", "37", "35", "33",
                              "31", "29", "27", "25", "23", "21", "19", "17",
                              "15", "13", "11", "9",  "7",  "5",  "3",  "1"};
    for (int bit = 0; bit < 24; ++bit) {
        SCOPED_TRACE(bit);
        const QString n = QString::number(bit);
        auto* set = frame.findChild<QPushButton*>("SetBitButton" + n);
        auto* clear = frame.findChild<QPushButton*>("ClearBitButton" + n);
        auto* label = frame.findChild<QLabel*>("BitLabel" + n);
        ASSERT_TRUE(set && clear && label);
        TPaintBox* lamp = frame.Lamps()[bit];
        const int row = bit < 16 ? bit % 8 : (bit - 16) % 4;
        EXPECT_EQ(set->geometry(), QRect(8, 16 + 16 * row, 17, 17));
        EXPECT_EQ(lamp->geometry(), QRect(37, 16 + 16 * row, 17, 17));
        EXPECT_EQ(clear->geometry(), QRect(64, 16 + 16 * row, 17, 17));
        EXPECT_EQ(set->text(), "1");
        EXPECT_EQ(clear->text(), "0");
        for (QObject* control : {static_cast<QObject*>(set), static_cast<QObject*>(clear),
                                 static_cast<QObject*>(lamp)}) {
            EXPECT_EQ(platform::tag(control), bit);
        }
        EXPECT_EQ(label->text(),
                  QString("Bit %1 / Pin %2").arg(bit % 8, 2, 10, QChar('0')).arg(pins[bit]));
    }
    const char* panels[] = {"PortAPanel", "PortBPanel", "PortCLoPanel", "PortCHiPanel"};
    for (int port = 0; port < 4; ++port) {
        const auto [output, input] = frame.DirectionButtons(port);
        EXPECT_EQ(output->text(), "Set as Output");
        EXPECT_EQ(input->text(), "Set As Input");
        EXPECT_EQ(platform::tag(output), port);
        EXPECT_EQ(platform::tag(input), port);
        EXPECT_EQ(output->parent()->objectName(), panels[port]);
        ASSERT_NE(output->group(), nullptr);
        EXPECT_EQ(output->group(), input->group());
        EXPECT_TRUE(output->group()->exclusive());
        EXPECT_EQ(output->y(), port < 2 ? 152 : 88);
    }
}

// Where the lamp's fill shows: inside the outline, clear of the text.
QRgb LampFill(TPaintBox* lamp) {
    return lamp->grab().toImage().pixel(3, 8);
}

TEST_F(GroupFrame, LampsShowTheLastReadingAndRepaintWithoutTouchingTheCard) {
    const QRgb green = qRgb(0x00, 0x80, 0x00);
    TOne8255Frame& frame = Open(0x9B);
    EXPECT_EQ(LampFill(frame.Lamps()[8]), green);  // the levels read at start

    bench->drivePins(kCard, 0, 1, 0x00);
    frame.RefreshBits();
    bench.mark();
    EXPECT_NE(LampFill(frame.Lamps()[8]), green);
    EXPECT_EQ(LampFill(frame.Lamps()[0]), green);
    EXPECT_EQ(LampFill(frame.Lamps()[23]), green);
    EXPECT_TRUE(bench.traceSinceMark().empty());

    // Without a group object (while the frame goes) a lamp is drawn off.
    frame.Group8255.reset();
    EXPECT_NE(LampFill(frame.Lamps()[0]), green);
}

// The lamps keep a picture of each look: a new palette of the frame reaches the lamps drawn next.
TEST_F(GroupFrame, LampsTakeTheFramesNewPalette) {
    TOne8255Frame& frame = Open(0x9B);
    const QPoint corner = frame.LampBoard()->LampRect(8).topLeft();  // outside the lamp's outline
    EXPECT_EQ(frame.grab().toImage().pixelColor(corner), frame.palette().color(QPalette::Window));

    QPalette changed = frame.palette();
    changed.setColor(QPalette::Window, QColor(0x20, 0x40, 0x60));
    frame.setPalette(changed);
    EXPECT_EQ(frame.grab().toImage().pixel(corner), qRgb(0x20, 0x40, 0x60));
}

// A refresh asks exactly the lamps whose bit differs from what they show to repaint, also when
// the reading changed in between by a direction click.
TEST_F(GroupFrame, ARefreshRepaintsTheLampsThatShowAnotherBit) {
    TOne8255Frame& frame = Open(0x9B);
    testsupport::processEventsFor(std::chrono::milliseconds(20));
    std::array<int, 24> paints{};
    // Lamp 9's top row lies under lamp 8's bottom row, so it is repainted with it.
    auto paintsBesideLamp9 = [&paints] {
        std::array<int, 24> counted = paints;
        counted[9] = 0;
        return counted;
    };
    for (int bit = 0; bit < 24; ++bit) {
        TPaintBox* lamp = frame.Lamps()[bit];
        lamp->OnPaint = [&frame, &paints, bit](TPaintBox* box) {
            ++paints[bit];
            frame.bitPaint(box);
        };
    }
    bench->drivePins(kCard, 0, 1, 0xFE);
    frame.RefreshBits();
    testsupport::processEventsFor(std::chrono::milliseconds(20));
    std::array<int, 24> expected{};
    expected[8] = 1;
    EXPECT_EQ(paintsBesideLamp9(), expected);

    frame.RefreshBits();  // nothing changed
    testsupport::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(paintsBesideLamp9(), expected);

    // The pin goes high again and a direction click reads it before the refresh does.
    bench->drivePins(kCard, 0, 1, 0xFF);
    frame.InputButtonB->click();
    frame.RefreshBits();
    testsupport::processEventsFor(std::chrono::milliseconds(20));
    expected[8] = 2;
    EXPECT_EQ(paintsBesideLamp9(), expected);
}

}  // namespace
}  // namespace ppiboard
