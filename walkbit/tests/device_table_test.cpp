// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WalkBit's start: card 0 named from the device table, its groups listed, the missing driver.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <map>
#include <set>

#include "window_fixture.h"

namespace walkbit {
namespace {

using testsupport::MessageBoxRecorder;
using testsupport::PrivateBench;

// The memo's text from the designer file, compared exactly: the blanks at the line ends and the
// empty last line count. Lines the program adds follow after these.
const QStringList kStartLines = {
    "This sample outputs a walking bit on Port A of the selected group. It then ",
    "reads back the value from Port A.  This should be identical to the output ",
    "value due to on-chip readback. It also displays the Input from Port B.  If a ",
    "wrap plug is installed, Port B should read the same value.  Otherwise, ",
    "ground individual bits on Port B to see them show zeroes on the display.",
    "",
};
// Written out here rather than shared with the program, so a changed wording there fails the
// tests.
const QStringList kNotFoundLines = {
    "No PCI Card Found.",
    "The sample program might not have been updated for your specific device ID.",
};
const QStringList kSixGroups = {
    "Group 0 Base Offset 0",  "Group 1 Base Offset 4",  "Group 2 Base Offset 8",
    "Group 3 Base Offset 12", "Group 4 Base Offset 16", "Group 5 Base Offset 20",
};

// One start of the window: the cards on the bench, whether the query of card 0 fails, and what the
// window must then show.
struct StartCase {
    const char* what;
    // In card order; the first is card 0, the only one the window asks about.
    std::vector<uint32_t> deviceIds;
    bool queryFails;
    QString cardName;
    QStringList entries;  // empty: the not-found start
    uint16_t baseOffset;
    bool tstForced;
};

// Covers each way a start can go: standard groups, a single entry with its own offset, a forced
// TST mode, a row reached by its second ID, and three roads to "No Card Found.". In "only card 0
// counts" the ID 0x0C55 is in no row, and the known 0x0C40 behind it must not be used instead.
const StartCase kStartCases[] = {
    {"six groups", {0x0C40}, false, "KDX-144 Parallel Digital I/O Card", kSixGroups, 0, false},
    {"analog output, group 0 at 0x20, TST forced",
     {0x6CB0},
     false,
     "KDA-16B Digital to Analog Output Card",
     {"Group 0 Base Offset 20"},
     0x20,
     true},
    {"analog I/O, listed as 20, group 0 at 0x14",
     {0xECE9},
     false,
     "KAI-32 Analog I/O Card with Digital",
     {"Group 0 Base Offset 20"},
     0x14,
     false},
    {"analog I/O, group 0 at 0x10",
     {0xECA9},
     false,
     "KAI-16 Analog I/O Card with Digital",
     {"Group 0 Base Offset 10"},
     0x10,
     false},
    {"second ID of a shared row",
     {0x2C70},
     false,
     "KDX-96X Parallel Digital I/O Card",
     kSixGroups.mid(0, 4),
     0,
     false},
    {"only card 0 counts", {0x0C55, 0x0C40}, false, "No Card Found.", {}, 0, false},
    {"no card at all", {}, false, "No Card Found.", {}, 0, false},
    {"card 0 cannot be queried", {0x0C40}, true, "No Card Found.", {}, 0, false},
};

TEST_F(WalkBitWindow, StartNamesCardZeroAndListsItsGroups) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.what);
        // A fresh recorder for each case, so a box from one start cannot be counted in the next.
        MessageBoxRecorder boxes;
        Start(c.deviceIds, [&](PrivateBench& bench) {
            // Makes the query of card 0 fail although its ID is in the table, so QueryDeviceId has
            // to return 0.
            if (c.queryFails)
                bench->setQueryError(0, 31);
        });
        // The empty entry list stands for the not-found start and decides what the checks below
        // expect of the selection, the visible controls and the memo.
        const bool found = !c.entries.isEmpty();
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(form->CardName->text(), c.cardName);
        // The label must have grown to its text; a narrower one would cut the name.
        EXPECT_GE(form->CardName->width(), form->CardName->sizeHint().width()) << "cut";
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(form->AddressList->currentIndex(), found ? 0 : -1);
        // For single-entry cards this shows that the offset comes from the row and not from the
        // label: "Group 0 Base Offset 20" must give 0x20 in one case and 0x14 in the other.
        EXPECT_EQ(BaseOffset, c.baseOffset);
        EXPECT_EQ(CardNum, 0);
        // Forced means both ticked and locked; other cards start with the box clear and free to
        // change.
        EXPECT_EQ(form->CheckBoxTSTMode->isChecked(), c.tstForced);
        EXPECT_EQ(form->CheckBoxTSTMode->isEnabled(), !c.tstForced);
        EXPECT_EQ(form->Label1->isVisible(), found);
        EXPECT_EQ(form->AddressList->isVisible(), found);
        // A no-cards text would stand first; the not-found lines replace every earlier line.
        EXPECT_EQ(MemoLines(), found ? kStartLines : kNotFoundLines);
        // Opening the window may read but must not write to any port; only a run does that.
        EXPECT_TRUE(Writes().empty());
        // Ends this case's window before the next Start. GoogleTest calls TearDown once more after
        // the test body, so the fixture has to bear a second call.
        TearDown();
    }
}

TEST_F(WalkBitWindow, MissingDriverWarnsAndTheStartGoesOnWhateverTheAnswer) {
    // Both buttons must lead to the same start, since ProbeDriver ignores the answer.
    for (const platform::Answer answer : {platform::Answer::Ok, platform::Answer::Cancel}) {
        MessageBoxRecorder boxes(answer);
        Start({0x0C40}, [](PrivateBench& bench) { bench->setDriverPresent(false); });
        // An assertion that ends the test, because front() on an empty list would be undefined.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        const platform::MessageBoxRequest& box = boxes.boxes().front();
        // The text is spelled out instead of using DriverWarningText, so the check does not simply
        // compare the constant with itself.
        EXPECT_EQ(box.text,
                  " PORTVX.SYS not detected.\r\nPlease check the driver with portvx-bench status "
                  "(for real cards: portvx-setup --check) and re-run this sample.\r\nEnsure "
                  "that a board is installed properly.");
        EXPECT_EQ(box.caption, "Warning");
        EXPECT_EQ(box.buttons, platform::Buttons::OkCancel);
        // The bench does hold a card, but without the driver none is counted.
        EXPECT_EQ(NumCards, 0);
        EXPECT_EQ(form->CardName->text(), "No Card Found.");
        EXPECT_EQ(MemoLines(), kNotFoundLines);
        EXPECT_FALSE(form->AddressList->isVisible());
        EXPECT_EQ(BaseOffset, 0);
        // The start is not cut short: the run button can still be pressed.
        EXPECT_TRUE(form->BeginSample->isEnabled());
        TearDown();
    }
}

TEST_F(WalkBitWindow, TheWindowAsDesigned) {
    Start({0x0C40});
    EXPECT_EQ(form->windowTitle(), "Windows 8255 Test/Sample");
    EXPECT_EQ(form->size(), QSize(409, 277));
    // Equal limits mean the user cannot resize the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    // The two blanks after "Windows" belong to the text; the window title has only one.
    EXPECT_EQ(form->TitleLabel->text(), "Windows  8255 Sample");
    EXPECT_EQ(form->Label1->text(), "Please select a port to use:");
    EXPECT_FALSE(form->AddressList->isEditable());
    for (QLabel* panel : {form->PortAOut, form->PortAIn, form->PortBIn})
        EXPECT_EQ(panel->text(), "00000000");
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->BeginSample->text(), "Perform I/O");
    EXPECT_EQ(form->CheckBoxTSTMode->text(), "Board is in TST Mode");
    EXPECT_EQ(form->ExitButton->text(), "EXIT PROGRAM");
    EXPECT_FALSE(form->ExitButton->icon().isNull());
    EXPECT_EQ(form->RunTimer->interval(), 100);
    // No run begins by itself; the timer waits for the button.
    EXPECT_FALSE(form->RunTimer->isActive());
}

TEST_F(WalkBitWindow, ThePickedGroupIsLoggedAndBecomesTheBaseOffset) {
    Start({0x0C40});
    // The last of the six positions, whose offset is 20; position 2 below gives 8. Going down
    // after going up shows that the offset is replaced, not added to.
    Pick(5);
    EXPECT_EQ(BaseOffset, 20);
    Pick(2);
    EXPECT_EQ(BaseOffset, 8);
    const QStringList picked = {"New Port Selected: Group 5 Base Offset 20",
                                "New Port Selected: Group 2 Base Offset 8"};
    // The picks are appended in order and the introduction stays above them.
    EXPECT_EQ(MemoLines(), kStartLines + picked);

    // Only the user's pick counts: a selection made by code changes nothing.
    form->AddressList->setCurrentIndex(4);
    // Position 4 would have given 16; the offset of the last pick must remain.
    EXPECT_EQ(BaseOffset, 8);
    EXPECT_EQ(MemoLines().size(), kStartLines.size() + 2);
    // Picking a group only stores its offset; the card is written to once a run starts.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(WalkBitWindow, ExitClosesTheWindow) {
    Start({0x0C40});
    Click(form->ExitButton);
    EXPECT_FALSE(form->isVisible());
}

// Walks the whole table and gathers the IDs by display name, so that a doubled ID or an unplanned
// shared name shows up.
TEST(WalkBitDeviceTable, EveryRowHasItsOwnNameButTheSharedOnes) {
    std::map<QString, std::set<uint32_t>> idsByName;
    std::set<uint32_t> ids;
    int rows = 0;
    for (const DeviceRow* row = DeviceRowsBegin(); row != DeviceRowsEnd(); ++row, ++rows) {
        const QString name = DisplayName(*row);
        EXPECT_TRUE(name.endsWith(QString(" ") + row->tail)) << name.toStdString();
        // Compares addresses, not contents: FindDevice returns the first match, so an ID repeated
        // in a later row would lead to the earlier row and fail here.
        EXPECT_EQ(FindDevice(row->deviceId), row);
        ids.insert(row->deviceId);
        idsByName[name].insert(row->deviceId);
        if (row->alsoDeviceId != 0) {
            EXPECT_EQ(FindDevice(row->alsoDeviceId), row);
            ids.insert(row->alsoDeviceId);
        }
        const int entries = static_cast<int>(GroupEntries(*row).size());
        // At least one entry, so a known card always has a group to select, and at most six, the
        // size of GroupOffsets.
        EXPECT_TRUE(entries >= 1 && entries <= 6) << name.toStdString();
    }
    EXPECT_EQ(rows, 43);
    // One more than the rows, because only the KDX-96X row serves a second ID. A row added to the
    // table changes both counts.
    EXPECT_EQ(ids.size(), 44u);
    for (const auto& [name, served] : idsByName) {
        // A name with several IDs is allowed for one set only, the three cards that share
        // "KDX-24CS".
        if (served.size() > 1) {
            EXPECT_EQ(served, (std::set<uint32_t>{0x0100, 0x0C57, 0x0E57})) << name.toStdString();
        }
    }
    // 0 stands in most rows as "no second ID" and must still find nothing.
    EXPECT_EQ(FindDevice(0), nullptr);
    EXPECT_EQ(FindDevice(0x0C55), nullptr);
}

}  // namespace
}  // namespace walkbit
