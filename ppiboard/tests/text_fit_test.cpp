// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of PpiBoard's window fits its control, on the lab and rack benches and with a long
// and a UTF-8 card name: the group captions, the direction buttons, the card names.
#include <gtest/gtest.h>

#include "MainUnit.h"
#include "testsupport/testsupport.h"

namespace ppiboard {
namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, TheWindowShowsItsTextsWhole) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x0C78, 0x0C50});
    TForm1 form;
    form.show();
    ASSERT_TRUE(testsupport::waitUntil([] { return SavedFormHeight != 0; }));
    EXPECT_TRUE(testsupport::allTextsFit(&form));
    EXPECT_TRUE(testsupport::tabLeavesEveryMemo(&form));
    ASSERT_FALSE(form.CardFrames.empty());
    const TOne8255CardFrame* card = form.CardFrames.front();
    if (GetParam() == NamesCase::LongName || GetParam() == NamesCase::Utf8Name) {
        const QString name =
            QString::fromStdString(GetParam() == NamesCase::LongName ? testsupport::longCardName()
                                                                     : testsupport::utf8CardName());
        EXPECT_EQ(card->NameText, name);
        const QString description = card->ACardDescriptionLabel->text();
        EXPECT_TRUE(description.contains(name) ||
                    card->ACardDescriptionLabel->toolTip().contains(name));
    }
    for (const TOne8255Frame* group : card->GroupFrames)
        EXPECT_EQ(group->lGroupCaption->text(), "Group #" + QString::number(platform::tag(group)));
}

// On the test screen (1366x768) at every scale: the window lies inside the available area,
// every control of it in reach.
TEST(ScreenFit, TheWindowFitsTheScreenWithEveryControlInReach) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0C78, 0x0C50, 0x0C78});
    TForm1 form;
    form.show();
    ASSERT_TRUE(testsupport::waitUntil([] { return SavedFormHeight != 0; }));
    EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&form));
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
}  // namespace ppiboard
