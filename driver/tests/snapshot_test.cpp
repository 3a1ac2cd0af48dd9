// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench read whole under one lock for a live view, and the last card taken off a bench.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::CardKind;
using testsupport::PrivateBench;

TEST(Snapshot, AgreesWithTheSingleReadsAndCarriesEachKindsStatus) {
    PrivateBench bench;  // lab: a counter, 8255, change-of-state, watchdog and another card
    RelOutPortB(1, 3, 0x80);
    RelOutPortB(1, 0, 0xA5);
    bench->setWrapPlug(1, 2, true);
    // The driver is hidden only after the register writes, which go through it. The bench's own
    // calls below keep working without it.
    bench->setDriverPresent(false);
    bench->setTimeScale(2.0);

    const portvx::bench::Snapshot snap = bench->snapshot();
    EXPECT_FALSE(snap.driverPresent);
    EXPECT_DOUBLE_EQ(snap.timeScale, 2.0);
    // No driver call is made between the two reads, so the trace cannot have grown.
    EXPECT_EQ(snap.traceEnd, bench->traceEnd());
    const auto cards = bench->cards();
    ASSERT_EQ(snap.cards.size(), cards.size());
    // Both lists run parallel to the cards: each has one entry per card, left empty where the card
    // is of another kind. One index therefore serves all three.
    ASSERT_EQ(snap.counters.size(), cards.size());
    ASSERT_EQ(snap.watchdogs.size(), cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snap.cards[i].deviceId, cards[i].deviceId);
        EXPECT_EQ(snap.cards[i].groups.size(), cards[i].groups.size());
        EXPECT_EQ(snap.counters[i].has_value(), cards[i].kind == CardKind::Counter);
        EXPECT_EQ(snap.watchdogs[i].has_value(), cards[i].kind == CardKind::Watchdog);
    }
    EXPECT_EQ(snap.cards[1].groups[0].latch[0], 0xA5);
    EXPECT_TRUE(snap.cards[1].groups[2].wrapPlug);
    EXPECT_EQ(snap.counters[0]->lines.size(), 24u);
    EXPECT_EQ(snap.watchdogs[3]->state, bench->watchdogStatus(3).state);
}

TEST(RemoveLastCard, TakesTheLastCardOffAndEndsAWaitOnIt) {
    PrivateBench bench;
    const int last = static_cast<int>(bench->cards().size()) - 1;
    // The wait blocks until something ends it, so it needs its own thread.
    auto wait = std::async(std::launch::async, [last] { return WaitForIRQ(last); });
    // Without this, the card could be gone before the wait began, and the call would fail for a
    // missing card instead of being ended by the removal.
    ASSERT_TRUE(bench->waitForPendingRequest(last, std::chrono::seconds(5)));

    EXPECT_EQ(bench->removeLastCard(), last);
    // The time limit comes before get(), which would block without end if the removal failed to
    // wake the waiter.
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(bench->cards().size(), static_cast<size_t>(last));
    EXPECT_EQ(GetNumCards(), last);

    // The slot is free for the next card, with nothing left over from the old one.
    EXPECT_EQ(bench->addCard(0x0C50), last);
    EXPECT_EQ(bench->cards()[static_cast<size_t>(last)].irq.pending, "none");
}

TEST(RemoveLastCard, AnEmptyBenchIsRefused) {
    PrivateBench bench(portvx::bench::Preset::Empty);
    EXPECT_THROW(bench->removeLastCard(), portvx::bench::Error);
}

}  // namespace
