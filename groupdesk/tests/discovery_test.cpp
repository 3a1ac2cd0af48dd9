// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: which cards get which group buttons, the log, the timer, and the card number
// and offset that each button hands to its group window.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "GroupUnit.h"
#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace groupdesk {
namespace {

using portvx::bench::Op;
using testsupport::Access;
using testsupport::PrivateBench;
using testsupport::writesTo;

// Runs the real main window against a private bench of simulated cards and compares its buttons,
// log, timer and TSTModes with what each set of cards should give. A test first adds cards, then
// calls Open(), which marks the access trace and builds the window; discovery happens in that
// constructor, so later cards would go unnoticed. The parameterised tests repeat this for a table
// of device IDs and for awkward card names. The three texts below are compared with the log as a
// whole, so an extra line fails a test.
const QString kNoCards =
    "No cards found. A card may not be installed (check with portvx-bench status, or for real "
    "cards with lspci -nn, that it shows up without an error), or it may be installed using a "
    "driver other than PORTVX.sys.";
const QString kNoCompatible =
    "No compatible card found.\n"
    "The sample program might not have been updated for your specific device ID.";
const QString kButtonsReady =
    "Each group on each card detected has a button to the right. Click a group button to start "
    "controlling that group.";

// A main window on its own bench; the cards are added before the window is made.
class Discovery : public ::testing::Test {
  protected:
    // The window goes while the bench still exists, which stops its timer and empties the
    // program-wide lists before the next test.
    void TearDown() override { main.reset(); }
    void AddCard(uint32_t deviceId, std::optional<std::string> name = {}) {
        bench->addCard(deviceId, std::move(name));
    }
    void Open() {
        bench.mark();
        main = std::make_unique<TMainForm>();
        main->show();
    }
    QStringList Captions() const {
        QStringList captions;
        for (const TGroupButton& group : main->GroupButtons)
            captions << group.Button->text();
        return captions;
    }
    // Reads the name back from the bench, so that tests need not assume what a card added without
    // a name is called.
    QString Name(int card) { return QString::fromStdString(bench->cards()[card].name); }

    // The bench starts without cards and is declared before the window, so it also outlives it
    // when the fixture is destroyed.
    PrivateBench bench{std::vector<uint32_t>{}};
    std::unique_ptr<TMainForm> main;
};

TEST_F(Discovery, BuildsTheDesignedWindow) {
    AddCard(0x0C50);
    Open();
    EXPECT_EQ(main->windowTitle(), "DIO Sample");
    EXPECT_EQ(main->size(), QSize(488, 395));
    EXPECT_EQ(main->LogMemo->width(), 192);
    EXPECT_EQ(main->LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(main->Label1->text(), "Digital I/O Sample");
    EXPECT_EQ(main->Label5->text(), "Select A DIO Group");
    EXPECT_TRUE(main->GroupButtonPanel->isAncestorOf(main->GroupButtons.at(0).Button));
    EXPECT_EQ(main->ReadTime->interval(), 1);
    EXPECT_EQ(main->ReadTime->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(main->ReadTime->isActive());
    EXPECT_EQ(main->LogMemo->toPlainText(), kButtonsReady);
    ASSERT_TRUE(LowBitmap && HighBitmap);
    EXPECT_EQ(LowBitmap->size(), QSize(24, 24));
    EXPECT_EQ(HighBitmap->size(), QSize(24, 24));
    // Both pictures have the same size, so the comparison of their pixels is what shows that 0 and
    // 1 can be told apart.
    EXPECT_NE(LowBitmap->toImage(), HighBitmap->toImage());
}

struct DeviceCase {
    uint32_t deviceId;
    int groups;
    uint16_t firstOffset;
    int32_t tstMode;
};

class DeviceTable : public Discovery, public ::testing::WithParamInterface<DeviceCase> {};

// Checks one card at a time, so the tags start at 0 and TSTModes has exactly one entry, even for a
// device without groups. Such a device must leave the timer off and log the incompatible text.
TEST_P(DeviceTable, GivesOneButtonPerGroup) {
    const DeviceCase& device = GetParam();
    AddCard(device.deviceId);
    Open();
    QStringList expected;
    for (int g = 0; g < device.groups; ++g)
        expected << GroupCaption(Name(0), 0, g, static_cast<uint16_t>(device.firstOffset + 4 * g));
    EXPECT_EQ(Captions(), expected);
    for (size_t tag = 0; tag < main->GroupButtons.size(); ++tag) {
        EXPECT_EQ(platform::tag(main->GroupButtons[tag].Button), static_cast<int>(tag));
        EXPECT_EQ(main->GroupButtons[tag].BaseOffset, device.firstOffset + 4 * tag);
    }
    EXPECT_EQ(TSTModes, std::vector<int32_t>{device.tstMode});
    EXPECT_EQ(main->ReadTime->isActive(), device.groups > 0);
    EXPECT_EQ(main->LogMemo->toPlainText(), device.groups > 0 ? kButtonsReady : kNoCompatible);
}

// The family cases follow bits 5 to 3: 0x0C50 has code 2 and one group, 0x0C78 code 7 and five,
// 0x0C58 code 3 and none. 0x0E79 differs in bit 9, which the family mask ignores, so it also gets
// five. The last three cases cover groups that do not start at offset 0.
INSTANTIATE_TEST_SUITE_P(
    Cards, DeviceTable,
    ::testing::Values(DeviceCase{0x0C40, 6, 0x00, 0},
                      DeviceCase{0x0C69, 4, 0x00, 0},  // table, not family
                      DeviceCase{0x0C50, 1, 0x00, 0}, DeviceCase{0x0C78, 5, 0x00, 0},
                      DeviceCase{0x0E79, 5, 0x00, 0}, DeviceCase{0x0C58, 0, 0x00, 0},
                      DeviceCase{0x22C0, 0, 0x00, 0},  // outside the family
                      DeviceCase{0x6CA0, 1, 0x20, 2}, DeviceCase{0xECAA, 1, 0x10, 0},
                      DeviceCase{0xECE9, 1, 0x14, 0}),
    [](const auto& info) {
        // Names each case by its device ID in hex, so a failure reads as 6CA0 and not as an index.
        return QString::number(info.param.deviceId, 16).toUpper().toStdString();
    });

TEST(GroupCaption, NamesCardGroupAndOffsetInHex) {
    EXPECT_EQ(GroupCaption("DIO", 0, 5, 0x14), "DIO @0 Group 5, Base + 14h");
    EXPECT_EQ(GroupCaption("DIO", 12, 0, 0x00), "DIO @12 Group 0, Base + 0h");
}

// The first card takes tags 0 to 3, so the second card's only group gets tag 4, while its own
// group number and offset start again at 0.
TEST_F(Discovery, ASecondCardCountsTheTagsOn) {
    AddCard(0x0C69);
    AddCard(0x0C50);
    Open();
    ASSERT_EQ(main->GroupButtons.size(), 5u);
    const TGroupButton& last = main->GroupButtons[4];
    EXPECT_EQ(platform::tag(last.Button), 4);
    EXPECT_EQ(last.Button->text(), Name(1) + " @1 Group 0, Base + 0h");
    EXPECT_EQ(last.CardNum, 1);
}

TEST_F(Discovery, SkipsACardWhoseQueryFailsWithoutAWord) {
    AddCard(0x0C50);
    AddCard(0x0C50);
    // Card 0 is still counted but its query fails. Card 1 must keep its number, because driver
    // calls use it, and TSTModes must keep a place for both.
    bench->setQueryError(0, 31);
    Open();
    EXPECT_EQ(Captions(), QStringList{GroupCaption(Name(1), 1, 0, 0)});
    EXPECT_EQ(TSTModes.size(), 2u);
    EXPECT_EQ(main->LogMemo->toPlainText(), kButtonsReady);
}

TEST_F(Discovery, NoCardLogsOneLineAndLeavesTheTimerOff) {
    Open();
    EXPECT_EQ(main->LogMemo->toPlainText(), kNoCards);
    EXPECT_TRUE(main->GroupButtons.empty());
    EXPECT_TRUE(TSTModes.empty());
    EXPECT_FALSE(main->ReadTime->isActive());
}

// A card is present on the bench, but without the driver none is counted. The exact comparison
// also shows that no reason line follows the message here.
TEST_F(Discovery, NoKernelDriverCountsAsNoCard) {
    AddCard(0x0C50);
    bench->setDriverPresent(false);
    Open();
    EXPECT_EQ(main->LogMemo->toPlainText(), kNoCards);
    EXPECT_FALSE(main->ReadTime->isActive());
}

// A card name may hold "@", digits, spaces and "Base + ": the group window still serves the card
// and group that the button was made for. Card 3 is in TST mode for good, so a window taken to
// card 3 would show it.
class NamedCard : public Discovery, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedCard, OpensItsOwnGroupWhateverTheName) {
    AddCard(0x0C78, GetParam());
    AddCard(0x0C50);
    AddCard(0x0C50);
    AddCard(0x6CA0);
    Open();
    // Five groups of card 0 and one each of cards 1 to 3 make eight buttons; index 1 is group 1 of
    // card 0, at offset 4.
    ASSERT_EQ(main->GroupButtons.size(), 8u);
    QPushButton* group1 = main->GroupButtons[1].Button;
    EXPECT_EQ(group1->text(), QString(GetParam()) + " @0 Group 1, Base + 4h");

    // Drops the accesses made during discovery, so the trace holds just what the two clicks cause.
    bench.mark();
    QTest::mouseClick(group1, Qt::LeftButton);
    ASSERT_EQ(GroupForms.size(), 1u);
    TGroupForm* form = GroupForms[0];
    EXPECT_EQ(form->CardNum, 0);
    EXPECT_EQ(form->BaseOffset, 4);
    EXPECT_EQ(form->windowTitle(), group1->text());
    EXPECT_FALSE(form->TSTModeCheck->isChecked());
    EXPECT_TRUE(form->TSTModeCheck->isEnabled());
    QTest::mouseClick(form->OutButtonB, Qt::LeftButton);

    const auto trace = bench.traceSinceMark();
    // Opening writes 0x9B, all inputs, to the control register at 4 + 3 = 7. The Port B button
    // clears bit 1, giving 0x99, and the three ports are then written with their last read values,
    // 0xFF for lines that nothing drives.
    EXPECT_THAT(
        writesTo(trace, 0),
        ::testing::ElementsAre(Access{Op::RelOutPortB, 7, 0x9B}, Access{Op::RelOutPortB, 7, 0x99},
                               Access{Op::RelOutPortB, 4, 0xFF}, Access{Op::RelOutPortB, 5, 0xFF},
                               Access{Op::RelOutPortB, 6, 0xFF}));
    for (int other = 1; other < 4; ++other)
        EXPECT_TRUE(writesTo(trace, other).empty()) << "card " << other;
}

// "@3" names a card that exists and "@9" one that does not, while the "Base + " names imitate the
// caption's own offset. Code that took the card or offset from the text would go astray on these.
INSTANTIATE_TEST_SUITE_P(Names, NamedCard,
                         ::testing::Values("Rack@3 DIO", "Rack@9 DIO", "X@3 Base + 7h",
                                           "Bay @ front", "@", "Base + 1Fh"));

// However much the painted text is shortened, text() must still hold all 63 letters and the group
// part.
TEST_F(Discovery, ShowsALongNameWhole) {
    const std::string longName(63, 'N');
    AddCard(0x0C50, longName);
    Open();
    EXPECT_EQ(Captions(), QStringList{GroupCaption(QString::fromStdString(longName), 0, 0, 0)});
}

// The name ends at the first zero byte inside the buffer, whatever size the driver reported.
TEST(CardNameOf, EndsAtTheFirstZeroInsideTheBuffer) {
    std::array<char, kNameBufferSize> buffer{};
    EXPECT_EQ(CardNameOf(buffer), "");

    // The 13 bytes are "DIO", the zero and the nine characters of "left over"; what follows the
    // zero must not reach the name.
    std::memcpy(buffer.data(), "DIO\0left over", 13);
    EXPECT_EQ(CardNameOf(buffer), "DIO");

    buffer.fill('x');  // a name that filled the buffer without its zero
    // Without a zero the name is cut at the buffer's end, so all 256 characters count and nothing
    // beyond them is read.
    EXPECT_EQ(CardNameOf(buffer), QString(kNameBufferSize, 'x'));
}

}  // namespace
}  // namespace groupdesk
