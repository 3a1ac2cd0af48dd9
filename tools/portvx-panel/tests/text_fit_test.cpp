// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every text of the bench panel fits its control, on the lab and rack benches and with a long
// and a UTF-8 card name.
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "CardSection.h"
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

// The texts each refresh sets, at their longest, on both presets: every card's interrupt line
// with a waiting owner and the widest counts, a counter card's event count, a running watchdog's
// state with its longest last action.
TEST(TextFitOnUpdate, EveryCardsLongestStatusShowsWhole) {
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    for (const NamesCase names : {NamesCase::Lab, NamesCase::Rack}) {
        SCOPED_TRACE(testsupport::namesCaseName(names));
        const auto bench = testsupport::benchForNames(names, {});
        panel::PanelWindow window(QString::fromStdString(bench->name()));
        window.show();
        window.refresh();
        for (QTimer* timer : window.findChildren<QTimer*>())
            timer->stop();  // the bench's own values would come back
        const auto cards = (*bench)->cards();
        const auto sections = window.findChildren<panel::CardSection*>();
        ASSERT_EQ(sections.size(), static_cast<qsizetype>(cards.size()));
        uint32_t action = 0;  // the one with the longest text
        for (uint32_t other = 1; other <= 5; ++other) {
            if (portvx::bench::watchdogActionText(other).size() >
                portvx::bench::watchdogActionText(action).size())
                action = other;
        }
        for (size_t c = 0; c < cards.size(); ++c) {
            portvx::bench::CardInfo info = cards[c];
            info.irq = {"watchdog", 4194304, most, most, most};
            portvx::bench::CounterStatus counter;
            portvx::bench::WatchdogStatus watchdog;
            if (sections[static_cast<int>(c)]->counterView()) {
                counter = (*bench)->counterStatus(static_cast<int>(c));
                counter.events = most;
            }
            if (sections[static_cast<int>(c)]->watchdogView()) {
                watchdog = {"running", 65535.0, 65535.0,     65535.0, most,
                            -273.15,   0xFF,    0xFFFFFFFFu, action,  true};
            }
            sections[static_cast<int>(c)]->display(info, &counter, &watchdog);
        }
        // Each nested layout takes the new sizes in a round of its own.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        EXPECT_TRUE(testsupport::allTextsFit(&window)) << "last action " << action;
    }
}

INSTANTIATE_TEST_SUITE_P(Benches, TextFit, testsupport::allNamesCases(),
                         testsupport::namesCaseTestName);

}  // namespace
