// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of the bench panel fits its control, on the lab and rack benches and with a long
// and a UTF-8 card name.
#include <gtest/gtest.h>

#include "PanelWindow.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::NamesCase;

class TextFit : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TextFit, TheWindowShowsItsTextsWhole) {
    const auto bench = testsupport::benchForNames(GetParam(), {0x0C78, 0x0E57, 0x22C0});
    panel::PanelWindow window(QString::fromStdString(bench->name()));
    window.show();
    window.refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(testsupport::allTextsFit(&window));
}

// On the test screen (1366x768) at every scale: the window lies inside the available area,
// every control of it in reach.
TEST(ScreenFit, TheWindowFitsTheScreenWithEveryControlInReach) {
    testsupport::PrivateBench bench(std::vector<uint32_t>{0x0C78, 0x0E57, 0x22C0});
    panel::PanelWindow window(QString::fromStdString(bench->name()));
    window.show();
    window.refresh();
    EXPECT_TRUE(testsupport::fitsScreenWithEveryControlInReach(&window));
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
