// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The register model as the tools see it through portvx.h.
#include <gtest/gtest.h>

#include <time.h>
#include <cstring>
#include <string>
#include <thread>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::Preset;
using testsupport::PrivateBench;

// Lab card 1 is a five-group parallel card at base 0xD000; card 4 has its group at +0x20.
constexpr int kParallel = 1;
constexpr int kTestMode = 4;

// The bench is a member, so each test gets a newly built one: latches, pin levels and wrap plugs
// left by one test cannot reach the next.
class Registers : public ::testing::Test {
  protected:
    PrivateBench bench;
};

struct ControlCase {
    const char* what;
    uint8_t control;
    uint8_t readA, readB, readC;  // after writing 0x55 to every port, pins floating high
};

// A port part set as input reads its pins, which float high, while an output part reads back its
// latch. With 0x88 the upper half of Port C is input and the lower half output, so after writing
// 0x55 it reads F from the pins and 5 from the latch: 0xF5. With 0x81 the halves swap and it reads
// 0x5F.
TEST_F(Registers, ControlByteSetsDirectionsAndPortsReadLatchOrPins) {
    const ControlCase cases[] = {
        {"all outputs", 0x80, 0x55, 0x55, 0x55},   {"all inputs", 0x9B, 0xFF, 0xFF, 0xFF},
        {"A input", 0x90, 0xFF, 0x55, 0x55},       {"B input", 0x82, 0x55, 0xFF, 0x55},
        {"C upper input", 0x88, 0x55, 0x55, 0xF5}, {"C lower input", 0x81, 0x55, 0x55, 0x5F},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The control byte has to go first, because a mode set clears the output latches and would
        // wipe a 0x55 written before it. It also resets what the previous row left, as all rows
        // share one bench.
        RelOutPortB(kParallel, 3, c.control);
        for (uint32_t port = 0; port < 3; ++port)
            RelOutPortB(kParallel, port, 0x55);
        EXPECT_EQ(RelInPortB(kParallel, 3), c.control);
        EXPECT_EQ(RelInPortB(kParallel, 0), c.readA);
        EXPECT_EQ(RelInPortB(kParallel, 1), c.readB);
        EXPECT_EQ(RelInPortB(kParallel, 2), c.readC);
    }
}

TEST_F(Registers, ModeSetClearsOutputLatches) {
    RelOutPortB(kParallel, 3, 0x80);
    RelOutPortB(kParallel, 0, 0xA5);
    RelOutPortB(kParallel, 2, 0x3C);
    // The same byte as before, so no direction changes: the zeros read below come from the mode
    // set itself. The ports are still outputs, so the reads show the latches and not the pins.
    RelOutPortB(kParallel, 3, 0x80);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0x00);
    EXPECT_EQ(RelInPortB(kParallel, 2), 0x00);
}

// A byte with bit 7 clear written to the control register is a bit command: bits 3 to 1 choose the
// Port C bit and bit 0 is its new value. From 0xF0, 0x03 sets bit 1 and gives 0xF2, then 0x0E
// clears bit 7 and gives 0x72. The control register still reads the last mode byte.
TEST_F(Registers, PortCBitSetResetChangesOneBitAndKeepsTheModeByte) {
    RelOutPortB(kParallel, 3, 0x80);
    RelOutPortB(kParallel, 2, 0xF0);
    RelOutPortB(kParallel, 3, 0x03);  // set bit 1
    RelOutPortB(kParallel, 3, 0x0E);  // clear bit 7
    EXPECT_EQ(RelInPortB(kParallel, 2), 0x72);
    EXPECT_EQ(RelInPortB(kParallel, 3), 0x80);
}

// Wide accesses are little-endian: the lowest offset holds the lowest byte. Writing 0x3412 at 0
// puts 0x12 in Port A and 0x34 in Port B; with 0x56 in Port C and control byte 0x80, the 32-bit
// read gives 0x80563412.
TEST_F(Registers, WideAccessesCoverConsecutiveByteRegisters) {
    RelOutPortB(kParallel, 3, 0x80);
    RelOutPort(kParallel, 0, 0x3412);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0x12);
    EXPECT_EQ(RelInPortB(kParallel, 1), 0x34);
    RelOutPortB(kParallel, 2, 0x56);
    EXPECT_EQ(RelInPortL(kParallel, 0), 0x80563412u);
    EXPECT_EQ(RelInPort(kParallel, 2), 0x8056);
    // Group 1 starts at +4 and is all inputs.
    EXPECT_EQ(RelInPortL(kParallel, 4), 0x9BFFFFFFu);
}

TEST_F(Registers, PinsFloatHighUnlessDrivenAndOutputsIgnoreThem) {
    bench->drivePins(kParallel, 0, 0, 0x0F);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0x0F);
    // The last argument is a mask of the lines to drive. Only the upper four are pulled low here;
    // the lower four keep floating high, hence 0x0F.
    bench->drivePins(kParallel, 0, 2, 0x00, 0xF0);
    EXPECT_EQ(RelInPortB(kParallel, 2), 0x0F);
    RelOutPortB(kParallel, 3, 0x80);
    RelOutPortB(kParallel, 0, 0xAA);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0xAA);
    // Port A was driven to 0x0F earlier, so without this release it would read 0x0F again once it
    // is an input.
    bench->releasePins(kParallel, 0, 0);
    RelOutPortB(kParallel, 3, 0x9B);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0xFF);
}

// The plug works in both directions: whichever of the two ports is the output is seen on the pins
// of the other.
TEST_F(Registers, WrapPlugConnectsPortAToPortB) {
    bench->setWrapPlug(kParallel, 0, true);
    RelOutPortB(kParallel, 3, 0x82);  // A out, B in
    RelOutPortB(kParallel, 0, 0x5A);
    EXPECT_EQ(RelInPortB(kParallel, 1), 0x5A);
    RelOutPortB(kParallel, 3, 0x90);  // A in, B out
    RelOutPortB(kParallel, 1, 0xC3);
    EXPECT_EQ(RelInPortB(kParallel, 0), 0xC3);
    // Group 1 has no plug.
    RelOutPortB(kParallel, 7, 0x82);
    RelOutPortB(kParallel, 4, 0x5A);
    EXPECT_EQ(RelInPortB(kParallel, 5), 0xFF);
}

TEST_F(Registers, GroupAtAnOffsetAndPlainRegistersBelowIt) {
    RelOutPortB(kTestMode, 0x23, 0x80);
    RelOutPortB(kTestMode, 0x20, 0x11);
    EXPECT_EQ(RelInPortB(kTestMode, 0x20), 0x11);
    // On the parallel card offset 3 is a control register, where 0x42 would be taken as a bit
    // command and not read back. Here it is plain storage, and the group's own control byte at
    // 0x23 stays 0x80.
    RelOutPortB(kTestMode, 0x03, 0x42);  // a plain register reads back as written
    EXPECT_EQ(RelInPortB(kTestMode, 0x03), 0x42);
    EXPECT_EQ(RelInPortB(kTestMode, 0x23), 0x80);
}

TEST_F(Registers, BadCardsAndOffsetsReadAllOnesAndChangeNothing) {
    RelOutPortB(kParallel, 3, 0x80);
    RelOutPortB(kParallel, 0, 0x12);
    struct BadCase {
        const char* what;
        int32_t card;
        uint32_t offset;
        uint32_t error;
    };
    const BadCase cases[] = {
        {"negative card", -1, 0, PORTVX_ERROR_BAD_CARD},
        {"card past the end", 5, 0, PORTVX_ERROR_BAD_CARD},
        {"offset past the window", kParallel, 0x20, PORTVX_ERROR_BAD_OFFSET},
        {"huge offset", kParallel, 0xFFFFFFFF, PORTVX_ERROR_BAD_OFFSET},
    };
    // A refused read returns all ones in the width of the access, which floating inputs can give
    // too, so only the last-error code tells the two apart. The offset 0xFFFFFFFF also covers
    // wrap-around: adding a width of 4 in 32 bits would give 3, which lies inside the window.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RelInPortB(c.card, c.offset), 0xFF);
        EXPECT_EQ(PortvxGetLastError(), c.error);
        EXPECT_EQ(RelInPort(c.card, c.offset), 0xFFFF);
        EXPECT_EQ(RelInPortL(c.card, c.offset), 0xFFFFFFFFu);
        EXPECT_EQ(RelOutPortL(c.card, c.offset, 0), 0);
        EXPECT_EQ(PortvxGetLastError(), c.error);
    }
    // A 32-bit access that starts inside the window but runs past it is refused whole.
    EXPECT_EQ(RelInPortL(kParallel, 0x1E), 0xFFFFFFFFu);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_OFFSET);
    // Port A still holds 0x12, so none of the refused writes reached it, and this good read sets
    // the last error back to success.
    EXPECT_EQ(RelInPortB(kParallel, 0), 0x12);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
}

TEST_F(Registers, AbsolutePortsMapIntoCardWindows) {
    RelOutPortB(kParallel, 3, 0x80);
    RelOutPortB(kParallel, 1, 0x77);
    // Card 1 has its base at 0xD000, so port 0xD001 is its offset 1, Port B.
    EXPECT_EQ(InPortB(0xD001), 0x77);
    EXPECT_EQ(InPortB(0x61) & 0xFF00, 0);
    EXPECT_EQ(InPortB(0x0300), 0xFF);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_PORT);
}

TEST(Driver, AbsentKernelDriverHidesTheCards) {
    PrivateBench bench(Preset::NoDriver);
    // 0xAA55 does not fit in a byte, so it cannot be confused with a value read from a port.
    EXPECT_EQ(InPortB(0x61), 0xAA55);
    EXPECT_EQ(GetNumCards(), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_DRIVER);
    bench->setDriverPresent(true);
    EXPECT_NE(InPortB(0x61), 0xAA55);
}

TEST(Driver, LabPresetListsItsCardsInOrder) {
    PrivateBench bench;
    ASSERT_EQ(GetNumCards(), 5);
    const uint32_t expected[] = {0x0E57, 0x0C78, 0x0E60, 0x22C0, 0x6CA0};
    uint32_t previousEnd = 0;
    for (int card = 0; card < 5; ++card) {
        uint32_t id = 0, base = 0;
        ASSERT_NE(QueryCardInfo(card, &id, &base, nullptr, nullptr), 0);
        EXPECT_EQ(id, expected[card]);
        // previousEnd holds the base of the card before, so this only tells neighbouring bases
        // apart (and the first from zero). The pairwise loop below compares whole windows.
        EXPECT_NE(base, previousEnd);
        previousEnd = base;
    }
    const auto cards = bench->cards();
    for (size_t i = 0; i < cards.size(); ++i) {
        for (size_t j = i + 1; j < cards.size(); ++j) {
            // Windows are half-open ranges, from base up to but not including base + window, so
            // two that merely touch do not overlap.
            const bool overlap = cards[i].base < cards[j].base + cards[j].window &&
                                 cards[j].base < cards[i].base + cards[i].window;
            EXPECT_FALSE(overlap) << "cards " << i << " and " << j;
        }
    }
}

// The size is in and out: the caller passes the room it has and gets back the room the full name
// needs, 10 characters plus the terminator, even when the name was cut. With room for 10, nine
// characters and the terminator are stored.
TEST(Driver, QueryCardInfoNameBuffers) {
    PrivateBench bench(std::vector<uint32_t>{});
    bench->addCard(0x0C78, std::string("ABCDEFGHIJ"));
    struct NameCase {
        const char* what;
        uint32_t size;
        const char* expected;
    };
    const NameCase cases[] = {
        {"roomy buffer", 256, "ABCDEFGHIJ"},
        {"exact fit", 11, "ABCDEFGHIJ"},
        {"one short", 10, "ABCDEFGHI"},
        {"one byte", 1, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[300];
        // The fill makes a stray write visible: buffer[c.size] must still be '#'. The array is
        // larger than the largest size passed, 256, so that index stays in range.
        std::memset(buffer, '#', sizeof buffer);
        uint32_t size = c.size;
        ASSERT_NE(QueryCardInfo(0, nullptr, nullptr, &size, buffer), 0);
        EXPECT_EQ(size, 11u);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "written past the buffer";
    }
    // With no room at all not even a terminator is written, yet the call succeeds and reports the
    // 11 bytes needed.
    uint32_t size = 0;
    char untouched = '#';
    ASSERT_NE(QueryCardInfo(0, nullptr, nullptr, &size, &untouched), 0);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(size, 11u);
    EXPECT_NE(QueryCardInfo(0, nullptr, nullptr, nullptr, nullptr), 0);
    uint32_t id = 7;
    EXPECT_EQ(QueryCardInfo(1, &id, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_CARD);
    EXPECT_EQ(id, 7u);
}

TEST(Driver, EveryCallIsTraced) {
    PrivateBench bench;
    RelOutPortB(1, 3, 0x80);
    RelInPortL(1, 0);
    // There is no card 9: a refused call is traced as well, with the card number as passed and the
    // all-ones result.
    RelInPortB(9, 0);
    const auto records = bench.traceSinceMark();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].op, portvx::bench::Op::RelOutPortB);
    EXPECT_EQ(records[0].value, 0x80u);
    EXPECT_EQ(records[1].op, portvx::bench::Op::RelInPortL);
    EXPECT_EQ(records[1].result, 0x80000000u);  // all outputs, latches cleared
    EXPECT_EQ(records[1].width, 32);
    EXPECT_EQ(records[2].card, 9);
    EXPECT_EQ(records[2].result, 0xFFu);
    EXPECT_LT(records[0].seq, records[1].seq);
}

TEST(Driver, PeekHasNoSideEffectsAndIsNotTraced) {
    PrivateBench bench;
    RelOutPortB(1, 3, 0x80);
    RelOutPortB(1, 0, 0x42);
    // Moves the mark past the two writes above, so that an empty trace afterwards speaks for the
    // peek alone.
    bench.mark();
    EXPECT_EQ(bench->peek(1, 0, 32), 0x800000'42u);
    EXPECT_TRUE(bench.traceSinceMark().empty());
    // Unlike the driver calls, peek reports a bad offset or a width such as 12 by throwing.
    EXPECT_THROW(bench->peek(1, 0x20, 8), portvx::bench::Error);
    EXPECT_THROW(bench->peek(1, 0, 12), portvx::bench::Error);
}

}  // namespace

namespace {

TEST(Driver, TraceTimesFollowTheMonotonicClock) {
    PrivateBench bench;
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    RelInPortB(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RelInPortB(1, 0);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto records = bench.traceSinceMark();
    ASSERT_EQ(records.size(), 2u);
    const auto ns = [](const timespec& t) { return uint64_t(t.tv_sec) * 1000000000u + t.tv_nsec; };
    // A millisecond of slack for the conversion of the trace clock.
    EXPECT_GE(records[0].timeNs + 1000000, ns(before));
    EXPECT_LE(records[1].timeNs, ns(after) + 1000000);
    // The sleep lasts at least 20 ms; the bound of 19 ms leaves one for clock conversion.
    EXPECT_GE(records[1].timeNs - records[0].timeNs, 19000000u);
}

}  // namespace
