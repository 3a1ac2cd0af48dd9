// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of WatchBench's window fits its control for every card, on the lab and rack
// benches and with a long and a UTF-8 card name, and the count label has room for large counts.
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace watchbench {
namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, TheWindowShowsItsTextsWholeForEveryCard) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x22C0, 0x0E57, 0x0C78});
    TMainForm form;
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(testsupport::allTextsFitForEveryCard(&form, form.CardCombo));
    EXPECT_TRUE(testsupport::tabLeavesEveryMemo(&form));
    form.GenIRQLabel->setText("1135830 IRQ(s) detected");
    EXPECT_TRUE(testsupport::allTextsFit(&form));
}

// On the test screen (1366x768) at every scale: the window lies inside the available area,
// every control of it in reach.
TEST(ScreenFit, TheWindowFitsTheScreenWithEveryControlInReach) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x22C0, 0x0E57, 0x0C78});
    TMainForm form;
    form.show();
    EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&form));
}

// The texts the handlers set, at their longest, for every card of both presets: the widest
// interrupt count, every change-of-state group's data at FF, a temperature of 15 significant
// digits and the status byte.
TEST(TextFitOnUpdate, TheLongestCountsDataAndReadingsShowWhole) {
    for (const NamesCase names : {NamesCase::Lab, NamesCase::Rack}) {
        const auto bench = testsupport::benchForNames(names, {});
        TMainForm form;
        form.show();
        QCoreApplication::processEvents();
        ASSERT_GT(form.CardCombo->count(), 0);
        for (int card = 0; card < form.CardCombo->count(); ++card) {
            SCOPED_TRACE(std::string(testsupport::namesCaseName(names)) + ", card " +
                         std::to_string(card));
            TCardData& data = form.CardData[static_cast<size_t>(card)];
            data.IRQCount = 0xFFFFFFFFu;
            data.COSData.assign(static_cast<size_t>(data.COSGroups), {0xFF, 0xFF, 0xFF});
            form.CardCombo->setCurrentIndex(card);
            form.CardComboChange();
            if (data.IsWatchdog) {
                (*bench)->setWatchdogReadings(card, -273.123456789012, 0xFF);
                form.TempButton->click();
                form.StatusButton->click();
            }
            QCoreApplication::processEvents();
            EXPECT_TRUE(testsupport::allTextsFit(&form));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
}  // namespace watchbench
