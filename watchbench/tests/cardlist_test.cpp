// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The window, the card list with each card's kind, help text and group boxes, the failed-query
// item and the no-cards state.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "MainUnit.h"
#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::Op;
using watchbench::TCardKind;
using watchbench::TMainForm;

// Each test builds a private bench with chosen device ids before the form, because the form reads
// its cards while it is constructed. The tests then work the real widgets and compare them with
// the form's CardData records, the bench's own card list and its trace of driver calls. One index
// names the same card in the bench, the combo box and CardData. Logs are stored with CRLF line
// ends but the memo returns plain LF, so comparisons with a stored log go through this conversion
// first.
QString Displayed(const QString& log) {
    return QString(log).replace("\r\n", "\n");
}

TEST(WatchBenchCardListTest, WindowIsDesignedAsPortvxSample) {
    testsupport::PrivateBench bench{{0x22C0}};
    TMainForm form;
    EXPECT_EQ(form.windowTitle(), "PORTVX Sample");
    EXPECT_EQ(form.size(), QSize(608, 412));
    EXPECT_FALSE(form.CardCombo->isEditable());
    EXPECT_EQ(form.GenGroup->title(), "Generic");
    EXPECT_EQ(form.COSGroup->title(), "Change-Of-State");
    EXPECT_EQ(form.WDGGroup->title(), "Watchdog");
    const std::pair<QAbstractButton*, const char*> captions[] = {
        {form.GenIRQButton, "Detect Generic IRQs"},
        {form.AbortButton, "Abort IRQ Detect"},
        {form.COSIRQButton, "Detect COS IRQs"},
        {form.WDGIRQButton, "Handle Watchdog IRQ"},
        {form.MostlySoftRestartRadio, "\"Mostly Soft\" Restart"},
        {form.SoftRestartRadio, "\"Soft\" Restart"},
        {form.NoRestartRadio, "Do Not Restart"},
        {form.DisableWDGCheck, "Disable Watchdog Timer"},
        {form.GoWDGButton, "Test Watchdog Timing"},
        {form.CancelWDGButton, "Cancel Watchdog Timing"},
        {form.TempButton, "Read Temp"},
        {form.StatusButton, "Read Status"},
        {form.RebootButton, "Reboot"},
    };
    for (const auto& [button, caption] : captions) {
        EXPECT_EQ(button->text(), caption);
        // findChild returns the first button it meets with that name, so this fails if two of the
        // buttons share a name or one lies outside the window.
        EXPECT_EQ(form.findChild<QAbstractButton*>(button->objectName()), button);
    }
    EXPECT_TRUE(form.SoftRestartRadio->isChecked());
    EXPECT_FALSE(form.DisableWDGCheck->isChecked());
    for (QLabel* label : {form.GenIRQLabel, form.COSDataLabel, form.TempLabel, form.StatusLabel}) {
        EXPECT_EQ(label->text(), "");
        // Only the bottom bit is tested; the horizontal alignment is left free.
        EXPECT_TRUE(label->alignment() & Qt::AlignBottom);
    }
    EXPECT_FALSE(form.WDGTime->isActive());
    // This is the idle setting. Starting a timing test raises the interval to 1000 and the wait
    // for the time-out brings it back to 100.
    EXPECT_EQ(form.WDGTime->interval(), 100);
    EXPECT_EQ(form.WDGTimeHandler(), &TMainForm::WDGPetTimer);
}

TEST(WatchBenchCardListTest, DeviceIdsSortCardsIntoKinds) {
    // The number is the count of change-of-state groups and the flag marks a watchdog card. The
    // last six rows, with ids 0 and 0xFFFF among them, must fall through to a plain generic card.
    const std::pair<uint32_t, TCardKind> kinds[] = {
        {0x0E50, {1, false}}, {0x0E53, {1, false}}, {0x0E54, {1, false}}, {0x0E56, {1, false}},
        {0x0E57, {1, false}}, {0xF051, {1, false}}, {0x0E60, {2, false}}, {0x0E61, {2, false}},
        {0x7007, {2, false}}, {0xF044, {2, false}}, {0x0E6A, {3, false}}, {0x0E71, {4, false}},
        {0x0E79, {5, false}}, {0x22C0, {0, true}},  {0x25C0, {0, true}},  {0x2FC0, {0, true}},
        {0x2FC1, {0, true}},  {0x0100, {0, false}}, {0x0101, {0, false}}, {0x0C78, {0, false}},
        {0x2E50, {0, false}}, {0xFFFF, {0, false}}, {0x0000, {0, false}},
    };
    for (const auto& [deviceId, kind] : kinds) {
        EXPECT_EQ(watchbench::CardKindFor(deviceId), kind) << std::hex << deviceId;
    }
}

// One row for each card on the bench, in bench order, so that a row's position is also the card's
// index.
struct ListedCard {
    uint32_t deviceId;
    int32_t cosGroups;
    bool watchdog;
    const char* helpText;
    // The whole expected label, or null where the row leaves the label unchecked.
    const char* cosLabel;
};

TEST(WatchBenchCardListTest, EachCardShowsTheGroupBoxesAndHelpTextOfItsKind) {
    const ListedCard listed[] = {
        {0x0E50, 1, false, watchbench::COSHelpText, "  00 00 00"},
        {0x0E60, 2, false, watchbench::COSHelpText, "  00 00 00  00 00 00"},
        {0x0E6A, 3, false, watchbench::COSHelpText, "  00 00 00  00 00 00  00 00 00"},
        {0x0E71, 4, false, watchbench::COSHelpText, nullptr},
        {0x0E79, 5, false, watchbench::COSHelpText, nullptr},
        {0x22C0, 0, true, watchbench::WatchdogHelpText, nullptr},
        {0x2FC1, 0, true, watchbench::WatchdogHelpText, nullptr},
        {0x0100, 0, false, watchbench::GenericHelpText, nullptr},
        {0x1234, 0, false, watchbench::GenericHelpText, nullptr},
    };
    std::vector<uint32_t> deviceIds;
    for (const ListedCard& card : listed)
        deviceIds.push_back(card.deviceId);
    testsupport::PrivateBench bench{deviceIds};
    // Name and base come from the bench itself, so the expected item texts below do not depend on
    // what the form read.
    const auto cards = bench->cards();
    TMainForm form;

    // Each watchdog card is initialised once, at once; no other card is.
    const auto inits = testsupport::recordsOf(bench.traceSinceMark(), Op::WDGInit);
    // An assertion, because the next two lines index the result. Rows 5 and 6, ids 0x22C0 and
    // 0x2FC1, are the watchdog cards.
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[0].card, 5);
    EXPECT_EQ(inits[1].card, 6);

    ASSERT_EQ(form.CardCombo->count(), static_cast<int>(std::size(listed)));
    EXPECT_EQ(form.CardCombo->currentIndex(), 0);
    for (int i = 0; i < form.CardCombo->count(); ++i) {
        SCOPED_TRACE(i);
        const ListedCard& card = listed[i];
        // The base follows the name without a space, padded to at least three hex digits, so a
        // base of 0x7 would read [007].
        EXPECT_EQ(form.CardCombo->itemText(i), QString::fromStdString(cards[i].name) + "[" +
                                                   watchbench::HexText(cards[i].base, 3) + "]");
        const watchbench::TCardData& data = form.CardData[i];
        EXPECT_EQ(data.Base, cards[i].base);
        EXPECT_EQ(data.COSGroups, card.cosGroups);
        EXPECT_EQ(data.IsWatchdog, card.watchdog);
        // One entry for each group, and none on a generic or watchdog card.
        EXPECT_EQ(data.COSData.size(), static_cast<size_t>(card.cosGroups));
        EXPECT_EQ(data.Log, card.helpText);

        // For card 0 the index does not change and Qt emits no currentIndexChanged, so the first
        // pass checks what the form showed by itself after construction.
        form.CardCombo->setCurrentIndex(i);
        // The form is never shown, so isVisible would be false for every group box. isHidden tells
        // whether the box itself was hidden.
        EXPECT_FALSE(form.GenGroup->isHidden());
        EXPECT_EQ(form.COSGroup->isHidden(), card.cosGroups == 0);
        EXPECT_EQ(form.WDGGroup->isHidden(), !card.watchdog);
        EXPECT_EQ(form.LogMemo->toPlainText(), Displayed(card.helpText));
        // characterCount includes the final paragraph separator, so the end of the text is one
        // less: a memo holding "ab" counts 3 and ends at position 2. The cursor must be there for
        // the newest message to be in view.
        EXPECT_EQ(form.LogMemo->textCursor().position(),
                  form.LogMemo->document()->characterCount() - 1);
        EXPECT_EQ(form.GenIRQLabel->text(), "");
        if (card.cosLabel) {
            // Two spaces stand before each group and one between its bytes, so the two groups of
            // 0x0E60 give "  00 00 00  00 00 00".
            EXPECT_EQ(form.COSDataLabel->text(), card.cosLabel);
        }
    }
}

TEST(WatchBenchCardListTest, AFailedQueryListsAnEmptyNameAndAZeroGenericRecord) {
    // A watchdog id and a change-of-state id, so a kind worked out in spite of the failed query
    // would show up below.
    testsupport::PrivateBench bench{{0x22C0, 0x0E60}};
    bench->setQueryError(0, PORTVX_ERROR_BAD_CARD);
    bench->setQueryError(1, PORTVX_ERROR_BAD_CARD);
    TMainForm form;
    // The driver writes nothing on failure: no leftover bytes reach the item.
    EXPECT_EQ(form.CardCombo->itemText(0), "Error getting data: [000]");
    EXPECT_EQ(form.CardCombo->itemText(1), "Error getting data: [000]");
    // The 0x22C0 card would be initialised if its query had worked.
    EXPECT_TRUE(testsupport::recordsOf(bench.traceSinceMark(), Op::WDGInit).empty());
    for (const watchbench::TCardData& data : form.CardData) {
        EXPECT_EQ(data.Base, 0u);
        EXPECT_EQ(data.COSGroups, 0);
        EXPECT_FALSE(data.IsWatchdog);
        // Not even the generic help text is logged, which sets this record apart from that of a
        // real generic card.
        EXPECT_EQ(data.Log, "");
    }
    EXPECT_TRUE(form.COSGroup->isHidden());
    EXPECT_TRUE(form.WDGGroup->isHidden());
    EXPECT_EQ(form.LogMemo->toPlainText(), "");
}

TEST(WatchBenchCardListTest, WithoutCardsShowsTheTextAndDisablesEveryControl) {
    // An empty bench with a driver and a bench without one must look the same; only the warning
    // box differs.
    for (bool driverPresent : {true, false}) {
        SCOPED_TRACE(driverPresent);
        testsupport::PrivateBench bench{std::vector<uint32_t>{}};
        bench->setDriverPresent(driverPresent);
        // The recorder has to exist before the form, whose constructor raises the warning. Cancel
        // still leaves a usable window to check.
        testsupport::MessageBoxRecorder boxes(platform::Answer::Cancel);
        TMainForm form;
        EXPECT_EQ(form.CardCombo->count(), 0);
        EXPECT_EQ(form.CardCombo->currentIndex(), -1);
        EXPECT_EQ(form.LogMemo->toPlainText(), watchbench::NoCardsText);
        for (QGroupBox* group : {form.GenGroup, form.COSGroup, form.WDGGroup}) {
            EXPECT_TRUE(group->isHidden());
            // Hiding a group does not disable what is in it, so the controls are checked one by
            // one. findChildren also descends into nested widgets.
            for (QWidget* control : group->findChildren<QWidget*>())
                EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        }
        if (driverPresent) {
            EXPECT_TRUE(boxes.boxes().empty());
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, watchbench::NoDriverText);
            EXPECT_EQ(boxes.boxes()[0].caption, "Warning");
            EXPECT_EQ(boxes.boxes()[0].buttons, platform::Buttons::OkCancel);
        }
    }
}

TEST(WatchBenchCardListTest, TemperatureAndStatusShowUntilTheNextRefresh) {
    testsupport::PrivateBench bench{{0x22C0, 0x25C0}};
    bench->setWatchdogReadings(0, 36.6, 0x5);
    bench->setWatchdogReadings(1, 25.0, 0xA3);
    TMainForm form;
    form.TempButton->click();
    form.StatusButton->click();
    // The form writes the number with the system locale's decimal point, so the expected text is
    // built the same way.
    EXPECT_EQ(form.TempLabel->text(),
              QString("36.6").replace('.', QLocale::system().decimalPoint()));
    EXPECT_EQ(form.StatusLabel->text(), "05");
    // A message for the selected card refreshes the display and empties both.
    form.AddToLog(0, "Something.");
    EXPECT_EQ(form.TempLabel->text(), "");
    EXPECT_EQ(form.StatusLabel->text(), "");

    form.CardCombo->setCurrentIndex(1);
    form.TempButton->click();
    form.StatusButton->click();
    EXPECT_EQ(form.TempLabel->text(), "25");
    EXPECT_EQ(form.StatusLabel->text(), "A3");
    // The readings belong to the window and not to a card: returning to card 0 does not bring back
    // its 36.6 or 05.
    form.CardCombo->setCurrentIndex(0);
    EXPECT_EQ(form.TempLabel->text(), "");
    EXPECT_EQ(form.StatusLabel->text(), "");
}

TEST(WatchBenchCardListTest, NumbersAreShownWithoutGroupingOrTrailingZeros) {
    EXPECT_EQ(watchbench::FloatText(25.0), "25");
    const QString point = QLocale::system().decimalPoint();
    EXPECT_EQ(watchbench::FloatText(1234.5), "1234" + point + "5");
    // As a double the sum is 0.30000000000000004, so the text has to be rounded to fewer digits to
    // read 0.3.
    EXPECT_EQ(watchbench::FloatText(0.1 + 0.2), "0" + point + "3");
    EXPECT_EQ(watchbench::HexText(0x7, 2), "07");
    // The width is a minimum: 0x7 is padded to 07, while 0x1FF keeps its three digits.
    EXPECT_EQ(watchbench::HexText(0x1FF, 2), "1FF");
}

TEST(WatchBenchCardListTest, RebootLogsWhetherTheDriverTookIt) {
    testsupport::PrivateBench bench{{0x1234, 0x22C0}};
    TMainForm form;
    form.CardCombo->setCurrentIndex(1);
    form.RebootButton->click();
    EXPECT_TRUE(form.CardData[1].Log.endsWith("Rebooting...\r\n\r\n"));
    bench->setRebootWorks(false);
    form.RebootButton->click();
    EXPECT_TRUE(form.CardData[1].Log.endsWith("Reboot failed.\r\n\r\n"));
    // The refused request reached the driver too, so two clicks make two requests.
    EXPECT_EQ(bench->rebootRequests(), 2u);
    EXPECT_EQ(form.CardData[0].Log, watchbench::GenericHelpText);
}

TEST(WatchBenchCardListTest, TheMemoShowsTheLogAfterTheUserHasTypedIntoIt) {
    testsupport::PrivateBench bench{{0x1234, 0x0E50}};
    TMainForm form;
    form.AddToLog(0, "One.");
    // The text goes in at the cursor. A form that only appended new messages to the memo would
    // keep it, so the next message must bring the memo back to the stored log.
    form.LogMemo->insertPlainText("typed by the user");
    form.AddToLog(0, "Two.");
    EXPECT_EQ(form.LogMemo->toPlainText(), Displayed(form.CardData[0].Log));
    form.CardCombo->setCurrentIndex(1);
    // Card 1 is selected now, so this message goes into card 0's record alone and appears when
    // card 0 is selected again.
    form.AddToLog(0, "Three.");
    form.CardCombo->setCurrentIndex(0);
    EXPECT_EQ(form.LogMemo->toPlainText(), Displayed(form.CardData[0].Log));
    EXPECT_TRUE(form.LogMemo->toPlainText().endsWith("Three.\n\n"));
}

}  // namespace
