// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The line monitor's account of a flood: every edge the bench made is either read or counted
// lost, exactly, when the line history's ring and the monitor's store both overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::PrivateBench;

constexpr int kParallel = 1;  // lab card 1: a five-group 8255 card

// Toggles B1 `toggles` times while the monitor rests a whole second between its looks at the
// line history (8192 changes): most changes are gone from the ring before it reads them. Odd
// and even counts of lost changes both come out exact.
class LineMonitorFlood : public ::testing::TestWithParam<int> {};

TEST_P(LineMonitorFlood, EveryEdgeIsReadOrCountedLost) {
    const int toggles = GetParam();
    PrivateBench bench;
    RelOutPortB(kParallel, 3, 0x9B);  // all inputs
    bench->drivePins(kParallel, 0, 1, 0x00);
    PortvxMonitor* monitor = PortvxMonitorOpen(kParallel, 0, 1u << 9, 1'000'000, 0);
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(PortvxMonitorSource(monitor, nullptr), PORTVX_MONITOR_LINE_HISTORY);
    for (int i = 0; i < toggles; ++i)
        bench->drivePins(kParallel, 0, 1, i % 2 == 0 ? 0x02 : 0x00, 0x02);
    std::vector<PortvxEdge> edges(65536);
    uint64_t seen = 0, lost = 0;
    uint64_t lastSequence = 0;
    // Reads until the whole flood is accounted for (the monitor looks once a second).
    while (seen + lost < static_cast<uint64_t>(toggles)) {
        uint64_t lostNow = 0;
        const int32_t got = PortvxMonitorRead(monitor, edges.data(), 65536, 5000, &lostNow);
        ASSERT_GE(got, 0);
        lost += lostNow;
        if (got == 0 && lostNow == 0)
            break;  // nothing more within 5 s: the account below says what is missing
        for (int32_t i = 0; i < got; ++i) {
            EXPECT_EQ(edges[i].line, 9u);
            if (seen + i > 0) {
                EXPECT_GT(edges[i].sequence, lastSequence);
            }
            lastSequence = edges[i].sequence;
        }
        seen += static_cast<uint64_t>(got);
    }
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(seen + lost, static_cast<uint64_t>(toggles));
    PortvxMonitorClose(monitor);
}

INSTANTIATE_TEST_SUITE_P(Toggles, LineMonitorFlood, ::testing::Values(20000, 20001));

}  // namespace
