// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The timing view's model against a known history: axis labels, pan and zoom spans, edge
// snapping and stepping, bus values and the cursor readout.
#include <gtest/gtest.h>

#include <vector>

#include "TimingModel.h"

namespace {

using panel::Bus;
using panel::TimingModel;

constexpr uint64_t kT0 = 1'000'000'000;
constexpr uint64_t kMs = 1'000'000;

// Levels 0 at kT0; A0 up at 1 ms, down at 2 ms; A1 up at 3 ms; B0 up at 5 ms; now at 10 ms. A
// thousand pixels of 10 µs: the whole history on screen, following the bench.
TimingModel knownHistory() {
    TimingModel model;
    portvx::bench::LineLevels start;
    start.timeNs = kT0;
    model.restart(start);
    const auto change = [](uint64_t at, uint8_t a, uint8_t b) {
        return portvx::bench::LineChange{0, kT0 + at, 0, 0, {a, b, 0}};
    };
    model.append({change(1 * kMs, 1, 0), change(2 * kMs, 0, 0), change(3 * kMs, 2, 0),
                  change(5 * kMs, 2, 1)},
                 kT0 + 10 * kMs);
    model.setWidth(1000);
    model.setNsPerPixel(10'000);
    return model;
}

std::vector<QString> labels(const TimingModel& model, size_t count) {
    std::vector<QString> out;
    for (const TimingModel::Tick& tick : model.ticks(100)) {
        if (out.size() < count)
            out.push_back(tick.label);
    }
    return out;
}

TEST(TimingModel, TheAxisCountsFromTheFirstCursorOrTheTriggerWithUnits) {
    TimingModel model = knownHistory();
    EXPECT_EQ(model.leftNs(), kT0);
    EXPECT_EQ(labels(model, 3), (std::vector<QString>{"0", "+1 ms", "+2 ms"}));
    EXPECT_DOUBLE_EQ(model.xAt(model.ticks(100)[1].timeNs), 100.0);
    model.setTrigger(kT0 + 2 * kMs);
    EXPECT_EQ(labels(model, 3), (std::vector<QString>{"-2 ms", "-1 ms", "0"}));
    model.setCursor(0, kT0 + 3 * kMs);  // the first cursor before the trigger
    EXPECT_EQ(labels(model, 4), (std::vector<QString>{"-3 ms", "-2 ms", "-1 ms", "0"}));
    // Finer steps take decimals of the unit of the largest label, not a smaller unit ...
    model.zoom(0.2, 300);
    EXPECT_EQ(labels(model, 2), (std::vector<QString>{"-0.6 ms", "-0.4 ms"}));
    // ... until every label is below a millisecond.
    model.zoom(0.5, 300);
    EXPECT_EQ(labels(model, 2), (std::vector<QString>{"-300 µs", "-200 µs"}));
}

TEST(TimingModel, PanAndZoomKeepTheSpanInTheHistory) {
    TimingModel model = knownHistory();
    EXPECT_TRUE(model.following());
    model.pan(-100);  // a drag to the right: a millisecond back
    EXPECT_FALSE(model.following());
    EXPECT_EQ(model.rightNs(), kT0 + 9 * kMs);
    model.append({}, kT0 + 12 * kMs);  // the bench goes on; the view stays
    EXPECT_EQ(model.rightNs(), kT0 + 9 * kMs);
    model.pan(1e6);  // up to now: following again
    EXPECT_TRUE(model.following());
    EXPECT_EQ(model.rightNs(), kT0 + 12 * kMs);

    model.zoom(0.5, 250);  // the wheel at pixel 250 keeps its time there
    const uint64_t before = kT0 + 12 * kMs - 750 * 10'000;
    EXPECT_EQ(model.nsPerPixel(), 5'000);
    EXPECT_EQ(model.timeAt(250), before);
    EXPECT_FALSE(model.following());

    model.zoomToFit();
    EXPECT_EQ(model.rightNs(), kT0 + 12 * kMs);
    EXPECT_LE(model.leftNs(), kT0);
    EXPECT_GE(model.leftNs(), kT0 - 20'000);
    model.pan(-1e9);  // never before the first sample
    EXPECT_GE(model.rightNs(), kT0);
}

TEST(TimingModel, CursorsSnapToTheNearestEdgeAndStepFromEdgeToEdge) {
    const TimingModel model = knownHistory();
    constexpr uint32_t all = 0xFFFFFF, a1 = 1u << 1, b0 = 1u << 8;
    EXPECT_EQ(model.nearestEdge(kT0 + 2 * kMs + 30'000, all, 8), kT0 + 2 * kMs);
    EXPECT_EQ(model.nearestEdge(kT0 + 2 * kMs - 30'000, all, 8), kT0 + 2 * kMs);
    EXPECT_EQ(model.nearestEdge(kT0 + 2'500'000, all, 8), std::nullopt);  // 50 px from both
    EXPECT_EQ(model.nextEdge(kT0 + 2 * kMs, all, true), kT0 + 3 * kMs);
    EXPECT_EQ(model.nextEdge(kT0, a1, true), kT0 + 3 * kMs);  // A0's edges are not A1's
    EXPECT_EQ(model.nextEdge(kT0, b0, true), kT0 + 5 * kMs);
    EXPECT_EQ(model.nextEdge(kT0 + 3 * kMs, all, false), kT0 + 2 * kMs);
    EXPECT_EQ(model.nextEdge(kT0 + 1 * kMs, all, false), std::nullopt);
    EXPECT_EQ(model.nextEdge(kT0 + 5 * kMs, all, true), std::nullopt);
}

TEST(TimingModel, BusesShowTheirLinesAsHex) {
    const TimingModel model = knownHistory();
    struct Case {
        const char* bus;
        uint64_t at;
        const char* text;
    };
    const Case cases[] = {{"A", 3 * kMs, "02"},    {"a", 1 * kMs, "01"},
                          {"A0-A3", 3 * kMs, "2"}, {"A1-B0", 6 * kMs, "81"},
                          {"B", 6 * kMs, "01"},    {"A0-C7", 6 * kMs, "000102"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        const std::optional<Bus> bus = Bus::parse(QString::fromLatin1(c.bus));
        ASSERT_TRUE(bus);
        EXPECT_EQ(bus->text(model.levelsAt(kT0 + c.at)), QString::fromLatin1(c.text));
    }
    for (const char* refused : {"D", "A3-A0", "A0-", "A8-B1", "AB", ""})
        EXPECT_FALSE(Bus::parse(QString::fromLatin1(refused))) << refused;
}

TEST(TimingModel, TheReadoutGivesEachCursorTheTimeBetweenThemAndTheFrequency) {
    TimingModel model = knownHistory();
    model.setCursor(0, kT0 + 1 * kMs);
    model.setCursor(1, kT0 + 3 * kMs);
    EXPECT_EQ(model.readout(), QStringLiteral("C1 +1.000 ms   C2 +3.000 ms   Δ 2.000 ms   1/Δ "
                                              "500.000 Hz"));
    model.setTrigger(kT0 + 2 * kMs);  // times from the trigger
    EXPECT_EQ(model.readout(), QStringLiteral("C1 -1.000 ms   C2 +1.000 ms   Δ 2.000 ms   1/Δ "
                                              "500.000 Hz"));
    EXPECT_EQ(TimingModel::timeText(750), QStringLiteral("750 ns"));
    EXPECT_EQ(TimingModel::timeText(12'500), QStringLiteral("12.500 µs"));
    EXPECT_EQ(TimingModel::timeText(-1'000'000'000), QStringLiteral("-1.000000 s"));
    EXPECT_EQ(TimingModel::frequencyText(2.5e6), QStringLiteral("2.500 MHz"));
}

}  // namespace
