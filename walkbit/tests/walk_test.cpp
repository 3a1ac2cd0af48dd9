// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WalkBit's walking-bit test: the ticks' writes and reads, stopping, wrap plugs, groups, TST cards.
#include <QLabel>
#include <QTimer>

#include "window_fixture.h"

namespace walkbit {
namespace {

using namespace std::chrono_literals;
using testsupport::PrivateBench;

// Drives the window through its button and list on a private bench, then compares its labels and
// the bench's trace of port accesses with exact expected values. Most tests call Start, click
// BeginSample and step the run with Ticks, so the number of ticks is known; one leaves the ticks
// to the real timer. Writes and Reads cover the trace since the last mark, so the place of mark
// decides which accesses a test must list. Start resets the walk to its first bit, while stopping
// and starting again within a test does not.
constexpr portvx::bench::Op kOut = portvx::bench::Op::RelOutPortB;
constexpr portvx::bench::Op kIn = portvx::bench::Op::RelInPortB;

// Ticks of the run, one after another, without waiting for the timer.
void Ticks(TMainFrm& form, int count) {
    for (int i = 0; i < count; ++i)
        form.RunTimerTimer();
}

std::vector<uint32_t> Offsets(const std::vector<testsupport::Access>& accesses) {
    std::vector<uint32_t> offsets;
    for (const testsupport::Access& access : accesses)
        offsets.push_back(access.offset);
    return offsets;
}

TEST_F(WalkBitWindow, NineTicksWalkTheBitAndReadBothPorts) {
    Start({0x0C40});
    Click(form->BeginSample);
    EXPECT_EQ(form->BeginSample->text(), "Stop I/O");
    EXPECT_TRUE(form->RunTimer->isActive());

    std::vector<Access> writes{{kOut, 3, 0x82}};
    std::vector<Access> reads;
    const QStringList shown = {"00000001", "00000010", "00000100", "00001000", "00010000",
                               "00100000", "01000000", "10000000", "00000001"};
    for (int tick = 0; tick < 9; ++tick) {
        SCOPED_TRACE(tick);
        Ticks(*form, 1);
        // The ninth tick has 8 % 8 = 0 and expects 0x01 again, which checks the step from 0x80
        // back to the first bit.
        const uint32_t bit = 1u << (tick % 8);
        writes.push_back({kOut, 0, bit});
        // Port A reads back its output latch; Port B's open pins float high.
        reads.push_back({kIn, 0, bit});
        reads.push_back({kIn, 1, 0xFF});
        EXPECT_EQ(form->PortAOut->text(), shown[tick]);
        EXPECT_EQ(form->PortAIn->text(), shown[tick]);
        EXPECT_EQ(form->PortBIn->text(), "11111111");
    }
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(Reads(), reads);
}

TEST_F(WalkBitWindow, StopTouchesNothingAndTheNextRunGoesOnWithTheNextBit) {
    Start({0x0C40});
    Click(form->BeginSample);
    Ticks(*form, 3);
    bench->mark();
    Click(form->BeginSample);
    EXPECT_EQ(form->BeginSample->text(), "Perform I/O");
    EXPECT_FALSE(form->RunTimer->isActive());
    EXPECT_TRUE(bench->traceSinceMark().empty());
    EXPECT_EQ(form->PortAOut->text(), "00000100");
    EXPECT_EQ((*bench)->peek(0, 0, 8), 0x04u);

    Click(form->BeginSample);
    EXPECT_EQ(Writes(), (std::vector<Access>{{kOut, 3, 0x82}}));
    Ticks(*form, 1);
    // Three ticks ended on 0x04, so the first tick of the new run writes 0x08 and not 0x01.
    EXPECT_EQ(Writes(), (std::vector<Access>{{kOut, 3, 0x82}, {kOut, 0, 0x08}}));
    EXPECT_EQ(form->PortAOut->text(), "00001000");
}

TEST_F(WalkBitWindow, TheTimerRunsTheTicksUntilStopped) {
    Start({0x0C40});
    Click(form->BeginSample);
    // Three writes are the control byte and two bits. ASSERT ends the test on a timeout, as the
    // range up to begin() + 3 below needs three elements.
    ASSERT_TRUE(testsupport::waitUntil([&] { return Writes().size() >= 3; }));
    Click(form->BeginSample);
    // The timer may have ticked more than twice by now, so only the first three writes are fixed
    // and the label is checked against the last one.
    const std::vector<Access> writes = Writes();
    EXPECT_EQ(std::vector<Access>(writes.begin(), writes.begin() + 3),
              (std::vector<Access>{{kOut, 3, 0x82}, {kOut, 0, 0x01}, {kOut, 0, 0x02}}));
    EXPECT_EQ(form->PortAOut->text(), BinaryText(writes.back().value));

    bench->mark();
    testsupport::processEventsFor(350ms);
    EXPECT_TRUE(bench->traceSinceMark().empty());
}

TEST_F(WalkBitWindow, WithTheWrapPlugPortBReadsWhatPortAWrites) {
    struct Case {
        uint32_t deviceId;
        int pick;  // -1: the entry selected at start
        int group;
    };
    const Case cases[] = {{0x0C40, -1, 0}, {0x0C40, 5, 5}, {0x6CB0, -1, 0}, {0xECE9, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.deviceId << " group " << c.group);
        Start({c.deviceId}, [&](PrivateBench& bench) { bench->setWrapPlug(0, c.group, true); });
        if (c.pick >= 0)
            Pick(c.pick);
        Click(form->BeginSample);
        for (int tick = 0; tick < 8; ++tick) {
            Ticks(*form, 1);
            EXPECT_EQ(form->PortAIn->text(), form->PortAOut->text()) << tick;
            EXPECT_EQ(form->PortBIn->text(), form->PortAOut->text()) << tick;
        }
        // Start replaces the bench before the form, so without this call the old window would
        // still exist while its bench is destroyed. The fixture's own TearDown then finds both
        // pointers empty.
        TearDown();
    }
}

TEST_F(WalkBitWindow, APortBPinHeldLowShowsZeroInItsPlace) {
    Start({0x0C40}, [](PrivateBench& bench) { bench->drivePins(0, 0, 1, 0x00, 0x08); });
    Click(form->BeginSample);
    for (int tick = 0; tick < 8; ++tick) {
        SCOPED_TRACE(tick);
        Ticks(*form, 1);
        EXPECT_EQ(form->PortAIn->text(), form->PortAOut->text());
        EXPECT_EQ(form->PortBIn->text(), "11110111");
    }
}

TEST_F(WalkBitWindow, ATSTCardGetsTheClearCommandAfterTheControlByteOnEveryStart) {
    Start({0x6CB0});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        bench->mark();
        Click(form->BeginSample);
        Ticks(*form, 1);
        Click(form->BeginSample);
        // The mark at the top of each pass limits the list to one run. The walk goes on across
        // runs, so the bit is 0x01 in the first and 0x02 in the second.
        EXPECT_EQ(Writes(), (std::vector<Access>{
                                {kOut, 0x23, 0x82}, {kOut, 0x23, 0x02}, {kOut, 0x20, 1u << run}}));
        EXPECT_EQ(Offsets(Reads()), (std::vector<uint32_t>{0x20, 0x21}));
    }
}

TEST_F(WalkBitWindow, ARunOnGroupTwoAddressesItsRegisters) {
    Start({0x0C40});
    Pick(2);
    bench->mark();
    Click(form->BeginSample);
    Ticks(*form, 1);
    // Group 2 starts at offset 2 * 4 = 8, and its control register is at 8 + 3 = 11.
    EXPECT_EQ(Writes(), (std::vector<Access>{{kOut, 11, 0x82}, {kOut, 8, 0x01}}));
    EXPECT_EQ(Offsets(Reads()), (std::vector<uint32_t>{8, 9}));
}

TEST_F(WalkBitWindow, PickingAnotherGroupWhileRunningMovesTheWalkAtOnce) {
    Start({0x0C40});
    Click(form->BeginSample);
    Ticks(*form, 1);
    Pick(1);
    bench->mark();
    Ticks(*form, 1);
    // The new group's control register stays as it was: this run never set it.
    EXPECT_EQ(Writes(), (std::vector<Access>{{kOut, 4, 0x02}}));
    EXPECT_EQ(Offsets(Reads()), (std::vector<uint32_t>{4, 5}));
}

TEST_F(WalkBitWindow, WithoutAKnownCardARunStillAddressesCardZeroAtOffsetZero) {
    for (const std::vector<uint32_t>& ids : {std::vector<uint32_t>{}, {0x0C55}}) {
        SCOPED_TRACE(ids.size());
        Start(ids);
        Click(form->BeginSample);
        Ticks(*form, 1);
        EXPECT_EQ(Writes(), (std::vector<Access>{{kOut, 3, 0x82}, {kOut, 0, 0x01}}));
        EXPECT_EQ(Offsets(Reads()), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(form->PortAOut->text(), "00000001");
        TearDown();
    }
}

TEST(WalkBitBinaryText, ShowsTheLowByteMostSignificantBitFirst) {
    // 0x01 and 0x80 fix the bit order, which 0xA5 cannot do as it reads the same both ways. 0xAA55
    // shows that bits above the low byte are dropped.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x00, "00000000"}, {0x01, "00000001"}, {0x80, "10000000"},
        {0xA5, "10100101"}, {0xFF, "11111111"}, {0xAA55, "01010101"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(BinaryText(value), text) << value;
}

}  // namespace
}  // namespace walkbit
