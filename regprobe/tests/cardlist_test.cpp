// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The window, the card list, the per-card help texts and the no-cards state.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace {

using regprobe::TMainForm;

// The logs separate lines with \r\n, but QPlainTextEdit returns its text with \n alone, so an
// expected log is converted before it is compared with the memo.
QString Displayed(const QString& log) {
    QString text = log;
    return text.replace("\r\n", "\n");
}

// Pins down what the form design supplies: title, size, captions, the edits that the label
// shortcuts lead to, and the object names by which findChild finds the controls.
TEST(RegProbeCardListTest, WindowIsDesignedAsPortvxSample) {
    testsupport::PrivateBench bench{{0x0E60}};
    TMainForm form;
    EXPECT_EQ(form.windowTitle(), "PORTVX Sample");
    EXPECT_EQ(form.size(), QSize(608, 412));
    EXPECT_FALSE(form.CardCombo->isEditable());
    EXPECT_EQ(form.IRQGroup->title(), "IRQs");
    EXPECT_EQ(form.RegisterGroup->title(), " Register (Hex)");
    EXPECT_EQ(form.IRQButton->text(), "Detect IRQs");
    EXPECT_EQ(form.AbortButton->text(), "Abort IRQ Detect");
    EXPECT_EQ(form.Label1->text(), "&Offset:");
    EXPECT_EQ(form.Label1->buddy(), form.OffsetEdit);
    EXPECT_EQ(form.Label2->text(), "&Data:");
    EXPECT_EQ(form.Label2->buddy(), form.DataEdit);
    for (const char* name : {"CardCombo", "ControlPanel", "IRQGroup", "IRQButton", "GenIRQLabel",
                             "COSDataLabel", "AbortButton", "RegisterGroup", "OffsetEdit",
                             "DataEdit", "Read32Button", "Write8Button", "LogMemo"}) {
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    }
}

TEST(RegProbeCardListTest, ListsEachCardWithItsBaseAndHelpText) {
    testsupport::PrivateBench bench{{0x0E60, 0x1234}};
    const auto cards = bench->cards();
    TMainForm form;
    ASSERT_EQ(form.CardCombo->count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(form.CardCombo->itemText(i),
                  QString::fromStdString(cards[i].name) +
                      " [base address:" + regprobe::HexText(cards[i].base, 3) + " (hex)]");
        EXPECT_EQ(form.CardData[i].Base, cards[i].base);
    }
    EXPECT_EQ(form.CardCombo->currentIndex(), 0);
    EXPECT_EQ(form.CardData[0].COSBytes, 6u);
    EXPECT_EQ(form.CardData[0].Log, regprobe::COSHelpText);
    EXPECT_EQ(form.CardData[1].COSBytes, 0u);
    EXPECT_EQ(form.CardData[1].Log, regprobe::GenericHelpText);
    EXPECT_EQ(form.LogMemo->toPlainText(), Displayed(regprobe::COSHelpText));
    EXPECT_EQ(form.LogMemo->textCursor().position(),
              form.LogMemo->document()->characterCount() - 1);
    EXPECT_FALSE(form.IRQGroup->isHidden());
    EXPECT_EQ(form.COSDataLabel->text(), "  00  00  00  00  00  00");
    // Drawn one group to a line: a group's three bytes are never broken over two lines.
    EXPECT_EQ(form.COSDataLabel->property("shownText").toString(), "  00  00  00\n  00  00  00");
    EXPECT_EQ(form.GenIRQLabel->text(), "");

    form.CardCombo->setCurrentIndex(1);
    EXPECT_TRUE(form.IRQGroup->isHidden());
    EXPECT_EQ(form.LogMemo->toPlainText(), Displayed(regprobe::GenericHelpText));
}

// Covers each size in the table and three IDs that are not in it. 0x0105 lies between the listed
// 0x0104 and 0x0107, so a lookup by range instead of by exact ID would fail here.
TEST(RegProbeCardListTest, ChangeOfStateBytesFollowTheDeviceId) {
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {0x0101, 1},  {0x0109, 1}, {0x0107, 2}, {0x0100, 3}, {0xF051, 3},
        {0x0E57, 3},  {0x0E61, 6}, {0xF044, 6}, {0x0E6A, 9}, {0x0E71, 12},
        {0x0E79, 15}, {0x0C78, 0}, {0x22C0, 0}, {0x0105, 0}};
    for (const auto& [deviceId, bytes] : sizes) {
        EXPECT_EQ(regprobe::COSBytesFor(deviceId), bytes) << std::hex << deviceId;
    }
}

TEST(RegProbeCardListTest, AFailedQueryListsAnErrorItemAndAZeroRecord) {
    testsupport::PrivateBench bench{{0x0E60, 0x0E60}};
    // Must come before the form is built, because the constructor queries the cards.
    bench->setQueryError(1, 0x20000001u);
    TMainForm form;
    EXPECT_TRUE(form.CardCombo->itemText(1).startsWith("Error getting data: "));
    // The base is still 0 after the failed query and is padded to three digits.
    EXPECT_TRUE(form.CardCombo->itemText(1).endsWith(" [000]"));
    EXPECT_EQ(form.CardData[1].COSBytes, 0u);
    // Not even the generic help is stored, since AddCard returns before it fills the record.
    EXPECT_EQ(form.CardData[1].Log, "");
    form.CardCombo->setCurrentIndex(1);
    EXPECT_TRUE(form.IRQGroup->isHidden());
    EXPECT_EQ(form.LogMemo->toPlainText(), "");
}

TEST(RegProbeCardListTest, WithoutCardsShowsTheTextAndDisablesEveryControl) {
    testsupport::PrivateBench bench{std::vector<uint32_t>{}};
    TMainForm form;
    EXPECT_EQ(form.CardCombo->count(), 0);
    // Exact equality also shows that no driver reason was appended below the text in this case.
    EXPECT_EQ(form.LogMemo->toPlainText(), regprobe::NoCardsText);
    EXPECT_TRUE(form.IRQGroup->isHidden());
    EXPECT_FALSE(form.RegisterGroup->isHidden());
    EXPECT_TRUE(form.RegisterGroup->isEnabled());
    // Searches at every depth, while ShowNoCards disables only the groups' direct children, so a
    // control nested deeper in the design would be caught here.
    for (QWidget* control : form.ControlPanel->findChildren<QWidget*>()) {
        if (control == form.IRQGroup || control == form.RegisterGroup)
            continue;
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // An offset typed into the disabled edit does not bring the buttons back.
    form.OffsetEdit->setText("4");
    EXPECT_FALSE(form.Read8Button->isEnabled());
    EXPECT_FALSE(form.Write32Button->isEnabled());
}

TEST(RegProbeCardListTest, HexParsingAcceptsDigitsOnlyUpTo32Bits) {
    EXPECT_EQ(regprobe::ParseHex("0"), 0u);
    // The limit applies to the value and not to the length: leading zeros are accepted, while
    // 0x100000000, one above the maximum, is refused below.
    EXPECT_EQ(regprobe::ParseHex("00000000000ffffffff"), 0xFFFFFFFFu);
    EXPECT_EQ(regprobe::ParseHex("aBcD"), 0xABCDu);
    EXPECT_EQ(regprobe::ParseHex("100000000"), std::nullopt);
    EXPECT_EQ(regprobe::ParseHex(QString::fromUtf8("\xef\xbc\x91")), std::nullopt);  // fullwidth 1
}

}  // namespace
