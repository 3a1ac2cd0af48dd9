// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of GroupDesk's windows fits its control, on the lab and rack benches and with a
// long and a UTF-8 card name; a caption too wide for its button gives up the card name first.
#include <QPushButton>

#include <gtest/gtest.h>

#include "GroupUnit.h"
#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace groupdesk {
namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, EveryWindowShowsItsTextsWhole) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x0C78, 0x6CA0});
    {
        TMainForm main;
        main.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(testsupport::allTextsFit(&main));
        EXPECT_TRUE(testsupport::tabLeavesEveryMemo(&main));
        ASSERT_FALSE(main.GroupButtons.empty());
        for (const TGroupButton& group : main.GroupButtons) {
            const QString shown = group.Button->property("shownText").toString();
            SCOPED_TRACE(shown.toStdString());
            // "Group g, Base + Xh" always shows whole.
            const QString caption = group.Button->text();
            EXPECT_TRUE(shown.endsWith(caption.mid(caption.lastIndexOf(" Group ") + 1)));
        }
        // The first and the last group's windows.
        for (const TGroupButton* group : {&main.GroupButtons.front(), &main.GroupButtons.back()}) {
            group->Button->click();
            QCoreApplication::processEvents();
        }
        for (TGroupForm* form : GroupForms) {
            SCOPED_TRACE(form->windowTitle().toStdString());
            EXPECT_TRUE(testsupport::allTextsFit(form));
        }
    }
    GroupForms.clear();
}

// On the test screen (1366x768) at every scale: the main window and a group window lie inside
// the available area, every control of them in reach.
TEST(ScreenFit, EveryWindowFitsTheScreenWithEveryControlInReach) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0C78, 0x6CA0});
    {
        TMainForm main;
        main.show();
        EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&main));
        ASSERT_FALSE(main.GroupButtons.empty());
        main.GroupButtons.back().Button->click();
        QCoreApplication::processEvents();
        for (TGroupForm* form : GroupForms) {
            SCOPED_TRACE(form->windowTitle().toStdString());
            EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(form));
        }
    }
    GroupForms.clear();
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
}  // namespace groupdesk
