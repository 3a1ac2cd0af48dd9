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
