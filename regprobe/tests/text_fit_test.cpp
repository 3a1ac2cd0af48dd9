// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of RegProbe's window fits its control for every card, on the lab and rack
// benches and with a long and a UTF-8 card name, and the count label has room for large counts.
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace regprobe {
namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, TheWindowShowsItsTextsWholeForEveryCard) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x0E57, 0x0100, 0x0C78});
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
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0E57, 0x0100, 0x0C78});
    TMainForm form;
    form.show();
    EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&form));
}

// The texts the handlers set, at their longest, for every card of both presets: the widest
// interrupt count and every change-of-state byte at FF.
TEST(TextFitOnUpdate, TheLongestCountAndDataShowWhole) {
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
            data.COSData.assign(data.COSBytes, 0xFF);
            form.CardCombo->setCurrentIndex(card);
            form.CardComboChange();
            QCoreApplication::processEvents();
            EXPECT_TRUE(testsupport::allTextsFit(&form));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
}  // namespace regprobe
