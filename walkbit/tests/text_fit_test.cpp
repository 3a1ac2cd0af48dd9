// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of WalkBit's window fits its control, on the lab and rack benches and with a long
// and a UTF-8 card name; the status memo keeps clear of its box's frame and shows each line it
// adds.
#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace walkbit {
namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, TheWindowShowsItsTextsWhole) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x0C78});
    TMainFrm form;
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(testsupport::allTextsFit(&form));
    EXPECT_TRUE(testsupport::tabLeavesEveryMemo(&form));
    // The memo lies inside the Status box, below its title.
    EXPECT_GE(form.Memo1->y(), form.StatusGroup->contentsRect().top());
    EXPECT_LE(form.Memo1->geometry().bottom(), form.StatusGroup->height() - 1);
}

// On the test screen (1366x768) at every scale: the window lies inside the available area,
// every control of it in reach.
TEST(ScreenFit, TheWindowFitsTheScreenWithEveryControlInReach) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0C78});
    TMainFrm form;
    form.show();
    EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&form));
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

// The texts the handlers set, on both presets and on a bench without a card for it: the card
// name or "No Card Found.", the run button's "Stop I/O" and "Perform I/O", and every port value
// of a walk through the eight bits, for every port group.
TEST(TextFitOnUpdate, EveryTextAHandlerSetsShowsWhole) {
    for (const NamesCase names : {NamesCase::Lab, NamesCase::Rack, NamesCase::LongName}) {
        const auto bench = testsupport::benchForNames(names, {});
        TMainFrm form;
        form.show();
        QCoreApplication::processEvents();
        SCOPED_TRACE(testsupport::namesCaseName(names));
        EXPECT_TRUE(testsupport::allTextsFit(&form));
        for (int pick = 0; pick < form.AddressList->count(); ++pick) {
            form.AddressList->setCurrentIndex(pick);
            emit form.AddressList->activated(pick);
            form.BeginSample->click();
            for (int bit = 0; bit < 8; ++bit) {
                form.RunTimerTimer();
                QCoreApplication::processEvents();
                EXPECT_TRUE(testsupport::allTextsFit(&form)) << "group " << pick << ", bit " << bit;
            }
            form.BeginSample->click();
            QCoreApplication::processEvents();
            EXPECT_TRUE(testsupport::allTextsFit(&form));
        }
    }
}

TEST(StatusMemo, EveryLineItAddsComesIntoSight) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0C78});
    TMainFrm form;
    form.show();
    QCoreApplication::processEvents();
    ASSERT_GT(form.AddressList->count(), 1);
    for (int pick : {1, 0, 1}) {
        form.AddressList->setCurrentIndex(pick);
        emit form.AddressList->activated(pick);  // as the user's choice
        QCoreApplication::processEvents();
        QScrollBar* bar = form.Memo1->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(form.Memo1->toPlainText().endsWith("New Port Selected: " +
                                                       form.AddressList->itemText(pick)));
    }
}

}  // namespace
}  // namespace walkbit
