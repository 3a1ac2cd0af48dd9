// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What the bench's controls change: a control register's read-back, pins driven under a mask,
// a watchdog that times out now, and a trace reader told of the entries it lost.
#include <gtest/gtest.h>

#include <algorithm>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::Op;
using portvx::bench::TraceFilter;
using testsupport::PrivateBench;

// Lab cards: 1 is a five-group 8255 card, 3 a watchdog.
constexpr int kParallel = 1;
constexpr int kWatchdog = 3;

TEST(ControlReadback, ReadsBackWithoutChangingDirectionsOrLatchesUntilTheNextModeSet) {
    PrivateBench bench;
    RelOutPortB(kParallel, 7, 0x80);  // group 1: all outputs
    RelOutPortB(kParallel, 4, 0x5A);
    bench->setControlReadback(kParallel, 1, 0x00);
    EXPECT_EQ(RelInPortB(kParallel, 7), 0x00);
    EXPECT_EQ(RelInPortL(kParallel, 4), 0x0000005Au);  // latch kept, still an output
    const auto group = bench->cards()[kParallel].groups[1];
    EXPECT_EQ(group.control, 0x00);
    EXPECT_EQ(group.mode, 0x80);

    RelOutPortB(kParallel, 7, 0x01);  // a Port C bit set leaves the read-back alone
    EXPECT_EQ(RelInPortB(kParallel, 7), 0x00);
    EXPECT_EQ(RelInPortB(kParallel, 6), 0x01);
    RelOutPortB(kParallel, 7, 0x9B);  // a mode set is read back again
    EXPECT_EQ(RelInPortB(kParallel, 7), 0x9B);

    EXPECT_THROW(bench->setControlReadback(kParallel, 5, 0x91), portvx::bench::Error);
    EXPECT_THROW(bench->setControlReadback(kWatchdog, 0, 0x91), portvx::bench::Error);
}

TEST(DrivenPins, AMaskDrivesOnlyItsPinsAndTheRestKeepTheirDrive) {
    PrivateBench bench;
    bench->setWrapPlug(kParallel, 0, true);
    RelOutPortB(kParallel, 3, 0x82);  // A out, B in: the wrap plug drives B
    RelOutPortB(kParallel, 0, 0xFF);
    bench->drivePins(kParallel, 0, 1, 0x00, 0x08);  // ground B3
    EXPECT_EQ(RelInPortB(kParallel, 1), 0xF7);
    bench->drivePins(kParallel, 0, 1, 0x00, 0x20);  // and B5
    EXPECT_EQ(RelInPortB(kParallel, 1), 0xD7);
    const uint64_t beforeRelease = bench->traceEnd();
    bench->releasePins(kParallel, 0, 1, 0x08);
    EXPECT_EQ(RelInPortB(kParallel, 1), 0xDF);
    EXPECT_EQ(bench->cards()[kParallel].groups[0].drivenMask[1], 0x20);
    const auto pins = bench->trace(beforeRelease);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].op, Op::BenchPins);
    EXPECT_EQ(pins[0].value, 0x00u);   // the driven levels
    EXPECT_EQ(pins[0].result, 0x20u);  // the pins still driven
}

TEST(WatchdogExpiry, ARunningTimerTimesOutNowAndItsHandlerRuns) {
    PrivateBench bench;
    WDGSetTimeout(kWatchdog, 60000.0, 2.08333);
    WDGStart(kWatchdog);
    WDGHandleIRQ(kWatchdog, 1);
    ASSERT_TRUE(bench->waitForPendingRequest(kWatchdog, std::chrono::seconds(5)));
    bench->expireWatchdog(kWatchdog);
    const auto status = bench->watchdogStatus(kWatchdog);
    EXPECT_EQ(status.state, "timed out");
    EXPECT_EQ(status.actionsTaken, 1u);
    EXPECT_TRUE(status.resetSuppressed);
    EXPECT_EQ(bench->cards()[kWatchdog].irq.delivered, 1u);
    EXPECT_THROW(bench->expireWatchdog(kWatchdog), portvx::bench::Error);  // not running now
    EXPECT_THROW(bench->expireWatchdog(kParallel), portvx::bench::Error);
}

TEST(TraceLoss, AReaderWhoseEntriesWereOverwrittenIsToldHowMany) {
    PrivateBench bench;
    const uint64_t mark = bench->traceEnd();
    constexpr uint64_t kCalls = 20000;
    for (uint64_t i = 0; i < kCalls; ++i)
        RelInPortB(kParallel, 0);
    const auto read = bench->readTrace(mark);
    EXPECT_EQ(read.lost, kCalls - 16384);
    EXPECT_EQ(read.records.size(), 16384u);
    EXPECT_EQ(read.records.front().seq, mark + read.lost);
    EXPECT_EQ(read.next, mark + kCalls);
    EXPECT_EQ(bench->readTrace(read.next).lost, 0u);  // caught up
}

TEST(TraceFilters, CardReadsAndWrites) {
    PrivateBench bench;
    const uint64_t mark = bench->traceEnd();
    RelOutPortB(kParallel, 3, 0x80);
    RelInPortB(kParallel, 0);
    RelInPortB(4, 0x20);
    bench->poke(4, 0x23, 0x9B, 8);
    GetNumCards();
    auto ops = [&](const TraceFilter& filter) {
        std::vector<Op> seen;
        for (const auto& r : bench->readTrace(mark, filter).records)
            seen.push_back(r.op);
        return seen;
    };
    EXPECT_EQ(ops({.card = kParallel}), (std::vector{Op::RelOutPortB, Op::RelInPortB}));
    EXPECT_EQ(ops({.reads = true}), (std::vector{Op::RelInPortB, Op::RelInPortB}));
    EXPECT_EQ(ops({.writes = true}), (std::vector{Op::RelOutPortB, Op::BenchPoke}));
    EXPECT_EQ(ops({.card = 4, .reads = true, .writes = true}),
              (std::vector{Op::RelInPortB, Op::BenchPoke}));
    EXPECT_EQ(ops({}).size(), 5u);
}

}  // namespace
