// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A line recording made ready for a file: the VCD's unit, triggers, spans and resolutions,
// against recordings built by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portvx/bench.h"
#include "recording/line_recording.h"

namespace {

using portvx::bench::LineChange;
using portvx::bench::LineRecording;
using portvx::recording::Trigger;

constexpr uint64_t kStart = 5'000'000'123;  // an arbitrary bench time

// Port A's levels at `kStart` + each offset.
LineRecording portA(uint8_t start, const std::vector<std::pair<uint64_t, uint8_t>>& changes,
                    uint64_t endOffset) {
    LineRecording r;
    r.start.timeNs = kStart;
    r.start.levels = {start, 0, 0};
    for (const auto& [offset, a] : changes)
        r.changes.push_back(LineChange{0, kStart + offset, 0, 0, {a, 0, 0}});
    r.endNs = kStart + endOffset;
    return r;
}

// A walking bit on Port A, one step a millisecond, A0 at 1 ms.
LineRecording walkingBit() {
    std::vector<std::pair<uint64_t, uint8_t>> steps;
    for (int bit = 0; bit < 8; ++bit)
        steps.emplace_back((bit + 1) * 1'000'000ull, static_cast<uint8_t>(1u << bit));
    return portA(0, steps, 10'000'000);
}

std::string timescaleLine(const std::string& vcd) {
    const auto at = vcd.find("$timescale");
    return vcd.substr(at, vcd.find('\n', at) - at);
}

TEST(LineRecording, TheVcdTakesTheCoarsestUnitThatKeepsEveryTimeExact) {
    struct Case {
        std::vector<uint64_t> offsets;
        const char* timescale;
        const char* lastMark;
    };
    const Case cases[] = {
        {{1'000'000, 2'000'000}, "$timescale 1 ms $end", "#3"},
        {{1'500'000}, "$timescale 100 us $end", "#16"},
        {{1'000'001}, "$timescale 1 ns $end", "#1000002"},
        {{3'000'000'000}, "$timescale 1 s $end", "#4"},
        {{}, "$timescale 1 ms $end", "#3"},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint64_t, uint8_t>> changes;
        uint8_t level = 0;
        for (uint64_t offset : c.offsets)
            changes.emplace_back(offset, level ^= 1);
        const uint64_t end = c.offsets.empty() ? 2'500'000 : c.offsets.back() + 1;
        const std::string vcd = portvx::bench::valueChangeDump(portA(0, changes, end));
        SCOPED_TRACE(vcd);
        EXPECT_EQ(timescaleLine(vcd), c.timescale);
        // The end is a whole unit after the last change, on the unit.
        EXPECT_EQ(vcd.substr(vcd.rfind('#'), std::string::npos), std::string(c.lastMark) + "\n");
    }
}

TEST(LineRecording, TriggersFireWhereTheirConditionsFirstHold) {
    struct Case {
        const char* spec;
        uint64_t offset;  // where it fires; 0: the start
    };
    const Case cases[] = {
        {"A7=rise", 8'000'000},      {"a7=RISE", 8'000'000},
        {"A0=fall", 2'000'000},      {"A3=edge", 4'000'000},
        {"A=80", 8'000'000},         {"A=04", 3'000'000},
        {"A2=1,A7=0", 3'000'000},    {"B7=0", 0},
        {"A1=rise,A=02", 2'000'000}, {"A=0", 0},
    };
    const LineRecording r = walkingBit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const std::optional<uint64_t> at = findTrigger(Trigger::parse(c.spec), r);
        ASSERT_TRUE(at);
        EXPECT_EQ(*at - kStart, c.offset);
    }
    EXPECT_FALSE(findTrigger(Trigger::parse("B0=rise"), r));
    EXPECT_FALSE(findTrigger(Trigger::parse("A0=1,A1=1"), r));
}

TEST(LineRecording, RefusesTriggersThatMeanNothing) {
    for (const char* spec : {"", "A3", "A3=", "D0=1", "A8=1", "A3=up", "A=100", "A=xy",
                             "A3=rise,A4=fall", "A0=1,A0=0", "A=80,A7=0", "A0=1,,A1=1"}) {
        SCOPED_TRACE(spec);
        EXPECT_THROW(Trigger::parse(spec), portvx::recording::TriggerError);
    }
}

TEST(LineRecording, ASpanStartsFromTheLevelsAtItsStart) {
    const LineRecording part =
        portvx::recording::span(walkingBit(), kStart + 3'500'000, kStart + 6'000'000);
    EXPECT_EQ(part.start.timeNs, kStart + 3'500'000);
    EXPECT_EQ(part.start.levels[0], 0x04);
    ASSERT_EQ(part.changes.size(), 3u);  // A3 at 4 ms, A4 at 5 ms, A5 at 6 ms
    EXPECT_EQ(part.changes.front().levels[0], 0x08);
    EXPECT_EQ(part.endNs, kStart + 6'000'000);
}

TEST(LineRecording, TheResolutionKeepsEveryChangeApart) {
    struct Case {
        std::vector<uint64_t> offsets;
        uint64_t resolution;
    };
    const Case cases[] = {
        {{1'000'003, 2'000'004, 2'999'996}, 10'000},  // jitter of a 1 kHz source
        {{1'000'000, 1'000'400}, 100},                // two edges 400 ns apart
        {{3}, 1},                                     // an edge 3 ns after the start
        {{1'000'000, 1'000'001}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint64_t, uint8_t>> changes;
        uint8_t level = 0;
        for (uint64_t offset : c.offsets)
            changes.emplace_back(offset, level ^= 1);
        LineRecording r = portA(0, changes, c.offsets.back() + 10);
        const uint64_t resolution = portvx::recording::distinctResolution(r, 10'000);
        EXPECT_EQ(resolution, c.resolution);
        EXPECT_EQ(portvx::recording::quantize(r, resolution), 0u);
        ASSERT_EQ(r.changes.size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            const uint64_t since = r.changes[i].timeNs - kStart;
            EXPECT_EQ(since % resolution, 0u);
            EXPECT_LE(since > c.offsets[i] ? since - c.offsets[i] : c.offsets[i] - since,
                      resolution / 2);
        }
    }
}

TEST(LineRecording, QuantizeMergesChangesThatShareAMoment) {
    // A glitch within one tick leaves nothing; two changes in one tick leave the last levels.
    LineRecording r =
        portA(0, {{1'000'000, 1}, {1'000'001, 0}, {2'000'000, 1}, {2'000'001, 3}}, 3'000'000);
    EXPECT_EQ(portvx::recording::quantize(r, 1'000), 3u);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].timeNs - kStart, 2'000'000u);
    EXPECT_EQ(r.changes[0].levels[0], 3);
}

}  // namespace
