// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench's faults on an 8255 group: a stuck line, the Port C plug and a short, each in both
// directions, with and without a plug, as a program reads them, plus their refusals, their
// status, the line history they leave and their end at a reset.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "portvx.h"
#include "portvx/registers.h"
#include "segment/segment.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::Bench;
using portvx::bench::Op;
using testsupport::PrivateBench;

// Lab card 1: a five-group 8255 card, group 0 at offset 0.
constexpr int kParallel = 1;
constexpr uint32_t kControl = 3;

int line(const char* name) {
    return Bench::lineFromName(name);
}

// One case: the mode, what the program writes to A, B and C, the faults, what A, B, C read.
struct FaultCase {
    const char* what;
    uint8_t mode;
    uint8_t write[3];
    bool wrapPlug;
    bool portCPlug;
    std::optional<std::pair<const char*, bool>> stuck;
    std::optional<std::pair<const char*, const char*>> shorted;
    uint8_t read[3];
};

// Modes: 0x82 A out, B in, C out; 0x90 A in, B out, C out; 0x80 all out; 0x9B all in;
// 0x81 C upper out, C lower in; 0x88 C upper in, C lower out.
const FaultCase kCases[] = {
    // A stuck line: read back on an output, seen on an input, passed on by the wrap plug.
    {"stuck output, no plug",
     0x80,
     {0x00, 0x00, 0x00},
     false,
     false,
     {{"A3", true}},
     {},
     {0x08, 0x00, 0x00}},
    {"stuck output low beats its latch",
     0x80,
     {0xFF, 0xFF, 0xFF},
     false,
     false,
     {{"B7", false}},
     {},
     {0xFF, 0x7F, 0xFF}},
    {"stuck input, no plug",
     0x9B,
     {0, 0, 0},
     false,
     false,
     {{"B3", false}},
     {},
     {0xFF, 0xF7, 0xFF}},
    {"stuck output through the wrap plug",
     0x82,
     {0x00, 0, 0},
     true,
     false,
     {{"A3", true}},
     {},
     {0x08, 0x08, 0x00}},
    {"stuck input behind the wrap plug",
     0x82,
     {0xFF, 0, 0},
     true,
     false,
     {{"B3", false}},
     {},
     {0xFF, 0xF7, 0x00}},
    {"stuck output, wrap plug the other way",
     0x90,
     {0, 0x00, 0},
     true,
     false,
     {{"B3", true}},
     {},
     {0x08, 0x08, 0x00}},
    {"stuck C line, outputs",
     0x80,
     {0, 0, 0x00},
     false,
     false,
     {{"C6", true}},
     {},
     {0x00, 0x00, 0x40}},
    // The Port C plug wires C0..C3 to C4..C7, either way round.
    {"Port C plug, upper to lower", 0x81, {0, 0, 0x50}, false, true, {}, {}, {0, 0, 0x55}},
    {"Port C plug, lower to upper", 0x88, {0, 0, 0x0A}, false, true, {}, {}, {0, 0, 0xAA}},
    {"no Port C plug: the lower inputs float",
     0x81,
     {0, 0, 0x50},
     false,
     false,
     {},
     {},
     {0, 0, 0x5F}},
    {"Port C plug passes a stuck line",
     0x81,
     {0, 0, 0x00},
     false,
     true,
     {{"C5", true}},
     {},
     {0, 0, 0x22}},
    {"Port C plug, both halves inputs float",
     0x9B,
     {0, 0, 0},
     false,
     true,
     {},
     {},
     {0xFF, 0xFF, 0xFF}},
    // Shorts: a low wins, a driven line beats a floating one, a stuck line holds both.
    {"short of two inputs behind the wrap plug",
     0x82,
     {0x04, 0, 0},
     true,
     false,
     {},
     {{"B2", "B3"}},
     {0x04, 0x00, 0x00}},
    {"short of two outputs: a low wins on both",
     0x80,
     {0x04, 0, 0},
     false,
     false,
     {},
     {{"A2", "A3"}},
     {0x00, 0x00, 0x00}},
    {"short of two outputs, both high",
     0x80,
     {0x0C, 0, 0},
     false,
     false,
     {},
     {{"A2", "A3"}},
     {0x0C, 0x00, 0x00}},
    {"short of an output and an input: the input follows",
     0x82,
     {0x00, 0, 0},
     false,
     false,
     {},
     {{"A0", "B0"}},
     {0x00, 0xFE, 0x00}},
    {"short of a floating input and a high output",
     0x82,
     {0x01, 0, 0},
     false,
     false,
     {},
     {{"A0", "B5"}},
     {0x01, 0xFF, 0x00}},
    {"short seen through the wrap plug",
     0x90,
     {0, 0x04, 0},
     true,
     false,
     {},
     {{"B2", "B3"}},
     {0x00, 0x00, 0x00}},
    {"short with a stuck line",
     0x80,
     {0x00, 0, 0},
     false,
     false,
     {{"A2", true}},
     {{"A2", "A3"}},
     {0x0C, 0x00, 0x00}},
    {"short across ports and the Port C plug",
     0x81,
     {0, 0x00, 0xF0},
     false,
     true,
     {},
     {{"B1", "C6"}},
     {0, 0x00, 0xBB}},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, ReadAsTheElectricalRuleSays) {
    const FaultCase& c = GetParam();
    PrivateBench bench;
    RelOutPortB(kParallel, kControl, c.mode);
    bench->setWrapPlug(kParallel, 0, c.wrapPlug);
    bench->setPortCPlug(kParallel, 0, c.portCPlug);
    if (c.stuck)
        bench->stick(kParallel, 0, line(c.stuck->first), c.stuck->second);
    if (c.shorted)
        bench->shortLines(kParallel, 0, line(c.shorted->first), line(c.shorted->second));
    for (uint32_t port = 0; port < 3; ++port)
        RelOutPortB(kParallel, port, c.write[port]);
    for (uint32_t port = 0; port < 3; ++port)
        EXPECT_EQ(RelInPortB(kParallel, port), c.read[port])
            << c.what << ": port " << static_cast<char>('A' + port);
    // The line history holds what the program reads.
    const auto levels = bench->lineLevels(kParallel, 0).levels;
    EXPECT_EQ(levels[0], c.read[0]) << c.what;
    EXPECT_EQ(levels[1], c.read[1]) << c.what;
    EXPECT_EQ(levels[2], c.read[2]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(FaultDirectionPlug, Faults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Faults, FreeingAndPartingGiveTheLinesBack) {
    PrivateBench bench;
    RelOutPortB(kParallel, kControl, 0x80);
    bench->stick(kParallel, 0, line("A3"), true);
    bench->shortLines(kParallel, 0, line("A0"), line("A1"));
    RelOutPortB(kParallel, 0, 0x02);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0x08);
    bench->stick(kParallel, 0, line("A3"), std::nullopt);
    bench->shortLines(kParallel, 0, line("A1"), line("A0"), false);  // either order
    EXPECT_EQ(RelInPortB(kParallel, 0), 0x02);
    const auto group = bench->cards()[kParallel].groups[0];
    EXPECT_EQ(group.stuckMask[0], 0);
    EXPECT_TRUE(group.shorts.empty());
}

TEST(Faults, StatusShowsThemAndAResetClearsThem) {
    PrivateBench bench;
    bench->stick(kParallel, 2, line("B3"), true);
    bench->stick(kParallel, 2, line("C0"), false);
    bench->setPortCPlug(kParallel, 2, true);
    bench->shortLines(kParallel, 2, line("B3"), line("B2"));
    auto group = bench->cards()[kParallel].groups[2];
    EXPECT_EQ(group.stuckMask[1], 0x08);
    EXPECT_EQ(group.stuckValue[1], 0x08);
    EXPECT_EQ(group.stuckMask[2], 0x01);
    EXPECT_EQ(group.stuckValue[2], 0x00);
    EXPECT_TRUE(group.portCPlug);
    ASSERT_EQ(group.shorts.size(), 1u);
    EXPECT_EQ(group.shorts[0], std::make_pair(line("B2"), line("B3")));

    bench->reset(portvx::bench::Preset::Lab);
    group = bench->cards()[kParallel].groups[2];
    EXPECT_EQ(group.stuckMask[1] | group.stuckMask[2], 0);
    EXPECT_FALSE(group.portCPlug);
    EXPECT_TRUE(group.shorts.empty());
    EXPECT_EQ(RelInPortB(kParallel, 9), 0xFF);
}

TEST(Faults, Refusals) {
    PrivateBench bench;
    using portvx::bench::Error;
    EXPECT_THROW(bench->stick(kParallel, 0, 24, true), Error);
    EXPECT_THROW(bench->stick(kParallel, 0, -1, true), Error);
    EXPECT_THROW(bench->stick(kParallel, 5, 0, true), Error);  // the card has groups 0..4
    EXPECT_THROW(bench->setPortCPlug(3, 0, true), Error);      // the watchdog has no group
    EXPECT_THROW(bench->shortLines(kParallel, 0, 4, 4), Error);
    for (int i = 0; i < portvx::detail::kMaxShorts; ++i)
        bench->shortLines(kParallel, 0, i, i + 8);
    bench->shortLines(kParallel, 0, 0, 8);  // again: nothing new
    EXPECT_THROW(bench->shortLines(kParallel, 0, 20, 21), Error);
    EXPECT_THROW(Bench::lineFromName("D0"), Error);
    EXPECT_THROW(Bench::lineFromName("A8"), Error);
    EXPECT_EQ(Bench::lineName(Bench::lineFromName("C7")), "C7");
}

TEST(Faults, EachIsTracedAndItsLevelChangesGoToTheLineHistory) {
    PrivateBench bench;
    RelOutPortB(kParallel, kControl, 0x80);
    RelOutPortB(kParallel, 1, 0x00);
    const uint64_t traceFrom = bench->traceEnd();
    const uint64_t historyFrom = bench->lineLevels(kParallel, 0).historyEnd;
    bench->stick(kParallel, 0, line("B3"), true);
    bench->stick(kParallel, 0, line("B3"), std::nullopt);
    bench->setPortCPlug(kParallel, 0, true);  // C all outputs: no level changes
    bench->shortLines(kParallel, 0, line("B2"), line("B3"));
    const auto trace = bench->trace(traceFrom);
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].op, Op::BenchStick);
    EXPECT_EQ(trace[0].value, 0x10000u | 0x100u | 11u);
    EXPECT_EQ(trace[1].value, 11u);
    EXPECT_EQ(trace[2].op, Op::BenchPortCPlug);
    EXPECT_EQ(trace[3].op, Op::BenchShort);
    EXPECT_EQ(trace[3].value, 0x10000u | (11u << 8) | 10u);
    const auto history = bench->readLineHistory(historyFrom, kParallel, 0).changes;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].levels[1], 0x08);
    EXPECT_EQ(history[1].levels[1], 0x00);
}

TEST(Faults, DamagedFaultFieldsAreRefused) {
    PrivateBench bench;
    auto* segment = static_cast<portvx::detail::Segment*>(bench->rawSegment().data);
    auto& group = segment->cards[kParallel].groups[0];
    group.shortCount = 1;
    group.shorts[0][0] = 30;
    group.shorts[0][1] = 2;
    EXPECT_EQ(RelInPortB(kParallel, 0), 0xFF);  // the model never shifts by a bad line
    EXPECT_THROW(bench->cards(), portvx::bench::Error);
    group.shorts[0][0] = 2;  // a line with itself
    EXPECT_THROW(bench->cards(), portvx::bench::Error);
    group.shortCount = 0;
    group.stuckValue[1] = 0x01;  // outside the stuck lines
    EXPECT_THROW(bench->cards(), portvx::bench::Error);
    group.stuckValue[1] = 0;
    group.portCPlug = 7;
    EXPECT_THROW(bench->cards(), portvx::bench::Error);
    group.portCPlug = 0;
    EXPECT_NO_THROW(bench->cards());
}

}  // namespace
