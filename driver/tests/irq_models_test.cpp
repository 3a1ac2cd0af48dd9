// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The time-driven card models: counter lines (generators, measurement, event interrupts),
// watchdog timers and handlers, bench time and reboots.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "portvx.h"
#include "testsupport/segment_layout.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using testsupport::PrivateBench;

// Polls a condition that the bench reaches by itself (time passing); true once it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The condition is tested before the clock, so a thread that wakes late from its sleep
        // still succeeds if the condition holds by then. A condition that already holds returns
        // without sleeping.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

uint32_t block(int line) {
    return 0x100u * static_cast<uint32_t>(line + 1);
}

// ---- counter lines
// --------------------------------------------------------------------------------

struct Measured {
    // All in counter ticks. The period needs 32 bits because it is the sum of two 16-bit sides:
    // 65535 + 65535 = 131070. Member order matters, since measureLine and the case table fill the
    // struct by position.
    uint32_t period, high, low, pwmOther, pwmDuty;
    // Compares all five values, so comparing with Measured{} asks whether the line has measured
    // nothing at all.
    bool operator==(const Measured&) const = default;
};

// Lets gtest print the values when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Measured& m) {
    return out << "period " << m.period << " high " << m.high << " low " << m.low << " pwm "
               << m.pwmOther << "/" << m.pwmDuty;
}

Measured measureLine(int card, int line) {
    const uint32_t b = block(line);
    // Five separate reads, not one snapshot, so the values fit together only while the signal is
    // steady. The period is the one 32-bit read.
    return {RelInPortL(card, b + 0x40), RelInPort(card, b + 0x24), RelInPort(card, b + 0x20),
            RelInPort(card, b + 0x30), RelInPort(card, b + 0x34)};
}

// Waits until the line has measured something, then reads it.
Measured measuredOnceRunning(int card, int line) {
    // A time-out is not reported here: the caller then gets a zero period and its own comparison
    // fails.
    eventually([&] { return RelInPortL(card, block(line) + 0x40) != 0; }, 5s);
    return measureLine(card, line);
}

// What the pulse output window writes for one Port B line.
void sendPulses(int line, int count, bool highGoing, uint16_t active, uint16_t inactive,
                bool automatic) {
    const uint32_t b = block(line);
    // Bit 0x04 selects a high-going pulse; bit 0x02 means no count applies. 256 does not fit the
    // byte-wide count, so it stands for the endless form and leaves the count register alone.
    uint8_t control = highGoing ? 0x04 : 0x00;
    if (count == 256) {
        control |= 0x02;
    } else {
        RelOutPortB(0, b + 0x08, static_cast<uint32_t>(count));
    }
    // The control byte goes before the two sides because writing it stops the line. The inactive
    // side goes last, as that write can start the output by itself.
    RelOutPortB(0, b + 0x10, control);
    RelOutPort(0, b + 0x24, active);
    RelOutPort(0, b + 0x20, inactive);
    if (!automatic)
        RelOutPortL(0, 0x50, 1u << line);
}

struct PulseCase {
    const char* name;
    int count;
    bool highGoing;
    // The active side is the high time of a high-going pulse and the low time of a low-going one.
    // Low-going with 50 active and 150 inactive is therefore expected as high 150, low 50, period
    // 200.
    uint16_t active, inactive;
    bool automatic;
    Measured expected;
};

class PulseLoop : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PulseLoop, PortBGeneratorIsMeasuredOnPortAThroughTheWrapPlug) {
    const PulseCase c = GetParam();
    PrivateBench bench({0x0E57});
    bench->setWrapPlug(0, 0, true);
    sendPulses(9, c.count, c.highGoing, c.active, c.inactive, c.automatic);
    EXPECT_EQ(measuredOnceRunning(0, 1), c.expected);
    EXPECT_EQ(measureLine(0, 9), c.expected);  // the generator's own line
    EXPECT_EQ(measureLine(0, 0), Measured{});  // nothing reaches line 0
}

// The last argument turns each case's name into the test's suffix; gtest wants these unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PulseLoop,
    ::testing::Values(
        PulseCase{"WindowDefaults", 256, false, 125, 125, false, {250, 125, 125, 125, 125}},
        PulseCase{"HighGoingCounted", 10, true, 100, 300, false, {400, 100, 300, 300, 100}},
        PulseCase{"LowGoingAutomatic", 256, false, 50, 150, true, {200, 150, 50, 50, 150}},
        PulseCase{
            "LongestSides", 256, true, 65535, 65535, false, {131070, 65535, 65535, 65535, 65535}}),
    [](const ::testing::TestParamInfo<PulseCase>& info) { return std::string(info.param.name); });

TEST(CounterLines, NothingIsMeasuredWithoutASignal) {
    PrivateBench bench({0x0E57});
    sendPulses(8, 256, false, 125, 125, false);  // no wrap plug: line 0 sees nothing
    EXPECT_EQ(measuredOnceRunning(0, 8).period, 250u);
    EXPECT_EQ(measureLine(0, 0), Measured{});
    // A new control byte stops the line until it is started again.
    RelOutPortB(0, block(8) + 0x10, 0x02);
    EXPECT_EQ(measureLine(0, 8), Measured{});
    // A set-up that sends nothing (no count) leaves the line quiet.
    RelOutPortB(0, block(8) + 0x10, 0x00);
    RelOutPortB(0, block(8) + 0x08, 0);
    RelOutPortL(0, 0x50, 1u << 8);
    // Control 0x00 has no endless bit, so the count of 0 governs and even an explicit start sends
    // nothing.
    EXPECT_FALSE(bench->counterStatus(0).lines[8].generatorRunning);
}

TEST(CounterLines, ABenchSignalIsMeasuredUntilSwitchedOff) {
    PrivateBench bench({0x0E57});
    bench->setSignal(0, 3, 1000, 250);
    // The bench takes period and high time, and the low time follows: 1000 - 250 = 750.
    EXPECT_EQ(measuredOnceRunning(0, 3), (Measured{1000, 250, 750, 750, 250}));
    bench->clearSignal(0, 3);
    EXPECT_EQ(measureLine(0, 3), Measured{});
    // Refused in turn: a line past the last one (23), a high time that fills the period and leaves
    // no low part, and a period of 1 with no high part.
    EXPECT_THROW(bench->setSignal(0, 24, 1000, 250), portvx::bench::Error);
    EXPECT_THROW(bench->setSignal(0, 1, 1000, 1000), portvx::bench::Error);
    EXPECT_THROW(bench->setSignal(0, 1, 1, 0), portvx::bench::Error);
}

TEST(CounterLines, CardRegistersReadBackAsWritten) {
    PrivateBench bench({0x2E50});
    RelOutPortB(0, 0x60, 0xFF);
    // Written as a byte but read as 32 bits, so this also checks that the upper bits stay zero.
    EXPECT_EQ(RelInPortL(0, 0x60), 0xFFu);
    RelOutPortL(0, 0x30, 0xFFFFFFFF);
    EXPECT_EQ(RelInPortL(0, 0x30), 0xFFFFFFFFu);
    RelOutPortL(0, 0x40, 0x00F0000F);
    EXPECT_EQ(RelInPortL(0, 0x40), 0x00F0000Fu);
}

// What the event window's enable buttons write.
void enableEverything(int card) {
    RelOutPortB(card, 0x28, 0xFF);
    RelOutPortL(card, 0x30, 0xFFFFFFFF);
    RelOutPortL(card, 0x40, 0xFFFFFFFF);
    RelOutPortB(card, 0x60, 0xFF);
    for (int line = 0; line < 24; ++line) {
        RelOutPortB(card, block(line) + 0x04, 0x82);
        RelOutPortB(card, block(line) + 0x08, 0x02);
    }
}

struct Gate {
    const char* name;
    std::function<void()> close;
    uint32_t edgesLeft;  // bit 0 rising, bit 1 falling
};

TEST(CounterEvents, EveryEnableGatesTheLineInterrupts) {
    const std::vector<Gate> gates{
        {"none", [] {}, 3},
        {"0x28", [] { RelOutPortB(0, 0x28, 0); }, 0},
        {"0x30", [] { RelOutPortL(0, 0x30, 0); }, 2},
        {"0x40", [] { RelOutPortL(0, 0x40, 0xFFFFFFFB); }, 1},
        {"0x60", [] { RelOutPortB(0, 0x60, 0); }, 0},
        {"+0x04", [] { RelOutPortB(0, block(2) + 0x04, 0x00); }, 0},
        {"+0x08", [] { RelOutPortB(0, block(2) + 0x08, 0x00); }, 0},
    };
    for (const Gate& gate : gates) {
        SCOPED_TRACE(gate.name);
        // A fresh bench per row keeps one closed gate from carrying over into the next.
        PrivateBench bench({0x0E57});
        enableEverything(0);
        gate.close();
        EXPECT_EQ(bench->counterStatus(0).lines[2].interruptingEdges, gate.edgesLeft);
    }
}

TEST(CounterEvents, EdgesOfASignalEndWaits) {
    PrivateBench bench({0x0E57});
    enableEverything(0);
    // 31250 ticks at 1 kHz make a tick 32 ns. With both edges enabled and a high time of half the
    // period, an event falls due every 0.5 ms.
    bench->setSignal(0, 2, 31250, 15625);  // 1 kHz
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForIRQ(0), 1);
        EXPECT_EQ(PortvxGetLastError(), 0u);
    }
    const auto raised = testsupport::recordsOf(bench.traceSinceMark(), Op::BenchIrq);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back().offset, 2u);  // a counter event
}

TEST(CounterEvents, ACountedTrainRaisesOneInterruptPerEnabledEdge) {
    PrivateBench bench({0x0E57});
    enableEverything(0);
    RelOutPortL(0, 0x40, 0);  // rising edges only
    // The count register is also the line's second event set-up byte: 6 has the interrupt bit
    // (0x02). The train starts on its own when its inactive side is written.
    RelOutPortB(0, block(10) + 0x08, 0x06);
    RelOutPortB(0, block(10) + 0x10, 0x04);
    RelOutPort(0, block(10) + 0x24, 100);
    RelOutPort(0, block(10) + 0x20, 100);
    // Six pulses with one enabled edge each give 6 events; with falling edges enabled too there
    // would be 12. The sleep and second check below catch a train that runs on.
    ASSERT_TRUE(eventually([&] { return bench->counterStatus(0).events == 6; }));
    std::this_thread::sleep_for(1ms);  // well past the train (38 us)
    EXPECT_EQ(bench->counterStatus(0).events, 6u);
    const auto card = bench->cards()[0];
    EXPECT_EQ(card.irq.raised, 6u);
    // Every raised interrupt is counted exactly once, as delivered or as undelivered.
    EXPECT_EQ(card.irq.raised, card.irq.delivered + card.irq.undelivered);
}

// ---- watchdog
// ---------------------------------------------------------------------------------------

constexpr double kClock = 2.08333;

// Card 0 has the watchdog; card 1 has none and serves the refusal tests.
class Watchdog : public ::testing::Test {
  protected:
    PrivateBench bench{std::vector<uint32_t>{0x22C0, 0x0C78}};
    // Must stay declared after bench, because members are initialised in declaration order and
    // this one reads from it.
    uint32_t base = bench->cards()[0].base;

    bool runningBit() { return (InPortB(base + 4) & 1) != 0; }
    std::string state() { return bench->watchdogStatus(0).state; }
    void timeOutSoon() { bench->setTimeScale(1000); }  // 2 s pass in 2 ms
};

TEST_F(Watchdog, TimelineStartPetsTimeOut) {
    EXPECT_EQ(WDGInit(0), 1);
    EXPECT_FALSE(runningBit());
    // The result is the duration really set, in whole ticks of 1 / 2.08333, about 0.48 ms. 2000 /
    // 0.48 = 4166.7 rounds to 4167 ticks, or 2000.16 ms; below, 1.0 ms rounds to 2 ticks, or 0.96
    // ms.
    EXPECT_NEAR(WDGSetTimeout(0, 2000.0, kClock), 2000.16, 0.01);
    EXPECT_NEAR(WDGSetResetDuration(0, 1.0, kClock), 0.96, 0.01);
    EXPECT_EQ(WDGStart(0), 1);
    EXPECT_TRUE(runningBit());
    EXPECT_EQ(RelInPortB(0, 4) & 1, 1);
    for (uint64_t pet = 1; pet <= 3; ++pet) {
        EXPECT_EQ(WDGPet(0), 1);
        const auto status = bench->watchdogStatus(0);
        EXPECT_EQ(status.pets, pet);
        EXPECT_GT(status.remainingMs, 1000.0);  // the pet pushed the time-out back
        EXPECT_TRUE(runningBit());
    }
    // The time-out is the card's interrupt: a wait ends with it.
    std::thread speedUp([&] {
        // The main thread is blocked in its wait, so time is sped up from here, and only once that
        // wait is pending. Sooner, the time-out could pass with nobody waiting for it.
        bench->waitForPendingRequest(0, 10s);
        timeOutSoon();
    });
    EXPECT_EQ(WaitForIRQ(0), 1);
    speedUp.join();
    EXPECT_FALSE(runningBit());
    EXPECT_EQ(state(), "timed out");
    // A pet cannot revive it.
    WDGPet(0);
    EXPECT_FALSE(runningBit());
    // The late pet is not counted either.
    EXPECT_EQ(bench->watchdogStatus(0).pets, 3u);
}

TEST_F(Watchdog, StopAndInitLeaveItNotRunning) {
    WDGStart(0);
    EXPECT_EQ(WDGStop(0), 1);
    EXPECT_FALSE(runningBit());
    EXPECT_EQ(state(), "stopped");
    timeOutSoon();
    EXPECT_EQ(state(), "stopped");
    WDGStart(0);
    WDGInit(0);
    // Init on a running watchdog ends in "idle", which differs from the "stopped" that WDGStop
    // leaves.
    EXPECT_EQ(state(), "idle");
}

TEST_F(Watchdog, AHandlerRunsAtTheTimeOutByItself) {
    EXPECT_EQ(WDGSetTimeout(0, 2000.0, kClock) > 0, true);
    // Returns at once and leaves the request pending. A card holds one request at a time, so the
    // second handler is refused and action 3 stays the one carried out.
    EXPECT_EQ(WDGHandleIRQ(0, 3), 1);
    EXPECT_EQ(bench->pendingRequest(0), "watchdog");
    EXPECT_EQ(WDGHandleIRQ(0, 2), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_PENDING);
    WDGStart(0);
    timeOutSoon();
    // pendingRequest does not advance the card: only the handler's own thread can end it.
    ASSERT_TRUE(eventually([&] { return bench->pendingRequest(0) == "none"; }));
    const auto status = bench->watchdogStatus(0);
    EXPECT_EQ(status.state, "timed out");
    EXPECT_EQ(status.actionsTaken, 1u);
    EXPECT_EQ(status.lastAction, 3u);
    EXPECT_TRUE(status.resetSuppressed);
    const auto actions = testsupport::recordsOf(bench.traceSinceMark(), Op::BenchWatchdogAction);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].value, 3u);
    EXPECT_EQ(portvx::bench::watchdogActionText(3), "disable timer, soft restart");
}

TEST_F(Watchdog, AnAbortedHandlerTakesNoAction) {
    EXPECT_EQ(WDGHandleIRQ(0, 4), 1);
    EXPECT_EQ(AbortRequest(0), 1);
    EXPECT_EQ(bench->pendingRequest(0), "none");
    WDGStart(0);
    timeOutSoon();
    // The time-out still happens without a handler; what falls away is the action and the
    // suppressed reset.
    ASSERT_TRUE(eventually([&] { return state() == "timed out"; }));
    EXPECT_EQ(bench->watchdogStatus(0).actionsTaken, 0u);
    EXPECT_FALSE(bench->watchdogStatus(0).resetSuppressed);
}

TEST_F(Watchdog, ReadingsComeFromTheBench) {
    EXPECT_EQ(WDGReadTemp(0), 25.0);
    EXPECT_EQ(WDGReadStatus(0), 0u);
    bench->setWatchdogReadings(0, 41.5, 0x5A);
    EXPECT_EQ(WDGReadTemp(0), 41.5);
    EXPECT_EQ(WDGReadStatus(0), 0x5Au);
    // An empty temperature leaves the earlier 41.5 in place while the status changes.
    bench->setWatchdogReadings(0, std::nullopt, 0x01);
    EXPECT_EQ(WDGReadTemp(0), 41.5);
    // The status is one byte, so 0x100 is refused.
    EXPECT_THROW(bench->setWatchdogReadings(0, 20.0, 0x100), portvx::bench::Error);
}

TEST_F(Watchdog, OtherCardsAndBadArgumentsAreRefused) {
    struct Call {
        const char* name;
        std::function<bool()> refused;
        uint32_t error;
    };
    // Card 1 exists without a watchdog, card 2 does not exist. Each function has its own refusal
    // value: WDGReadStatus uses 0xFFFFFFFF because 0 is a valid status.
    const std::vector<Call> calls{
        {"WDGStart", [] { return WDGStart(1) == 0; }, PORTVX_ERROR_NOT_SUPPORTED},
        {"WDGPet", [] { return WDGPet(1) == 0; }, PORTVX_ERROR_NOT_SUPPORTED},
        {"WDGSetTimeout", [] { return WDGSetTimeout(1, 10, 1) == 0.0; },
         PORTVX_ERROR_NOT_SUPPORTED},
        {"WDGReadStatus", [] { return WDGReadStatus(1) == 0xFFFFFFFFu; },
         PORTVX_ERROR_NOT_SUPPORTED},
        {"WDGHandleIRQ", [] { return WDGHandleIRQ(1, 0) == 0; }, PORTVX_ERROR_NOT_SUPPORTED},
        {"WDGInit bad card", [] { return WDGInit(2) == 0; }, PORTVX_ERROR_BAD_CARD},
        {"negative timeout", [] { return WDGSetTimeout(0, -5, kClock) == 0.0; },
         PORTVX_ERROR_BAD_ARGUMENT},
        {"zero clock", [] { return WDGSetResetDuration(0, 1, 0) == 0.0; },
         PORTVX_ERROR_BAD_ARGUMENT},
        {"unknown action", [] { return WDGHandleIRQ(0, 6) == 0; }, PORTVX_ERROR_BAD_ARGUMENT},
    };
    for (const Call& call : calls) {
        EXPECT_TRUE(call.refused()) << call.name;
        // Read directly after the call, before another driver call can replace the last error.
        EXPECT_EQ(PortvxGetLastError(), call.error) << call.name;
    }
    EXPECT_EQ(bench->pendingRequest(0), "none");
}

TEST_F(Watchdog, AbsurdClocksAndDurationsAreRefused) {
    const double before = WDGSetTimeout(0, 2000.0, kClock);
    struct Absurd {
        double value, clock;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers tiny clocks whose reciprocal is huge or infinite, values that are not finite, a zero
    // duration, a finite duration too large to count in ticks, and a negative clock.
    for (const Absurd& a : {Absurd{1.0, 4.94e-324}, Absurd{1.0, 1e-300}, Absurd{inf, 1.0},
                            Absurd{nan, 1.0}, Absurd{1.0, inf}, Absurd{1.0, nan}, Absurd{0.0, 1.0},
                            Absurd{1e300, 1.0}, Absurd{1.0, -2.0}}) {
        SCOPED_TRACE(std::to_string(a.value) + " at " + std::to_string(a.clock));
        EXPECT_EQ(WDGSetTimeout(0, a.value, a.clock), 0.0);
        EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_ARGUMENT);
        EXPECT_EQ(WDGSetResetDuration(0, a.value, a.clock), 0.0);
        EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_ARGUMENT);
    }
    // Exact equality is intended: refused calls must leave the stored time-out untouched.
    EXPECT_EQ(bench->watchdogStatus(0).timeoutMs, before);
}

TEST_F(Watchdog, AHugeStoredTimeoutNeitherOverflowsNorEndsAWait) {
    // Written straight into the shared segment, because WDGSetTimeout refuses a value like this.
    testsupport::segmentOf(bench).cards[0].model.watchdog.timeoutMs = 1e300;
    ASSERT_EQ(WDGStart(0), 1);
    bench->setTimeScale(1000);
    std::thread stopper([&] {
        bench->waitForPendingRequest(0, 10s);
        // 20 ms at scale 1000 are 20 s of card time, room for a wrongly computed time-out to end
        // the wait before the abort does.
        std::this_thread::sleep_for(20ms);
        AbortRequest(0);
    });
    EXPECT_EQ(WaitForIRQ(0), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_ABORTED);
    stopper.join();
    EXPECT_EQ(state(), "running");
}

// ---- bench time and reboots
// --------------------------------------------------------------------------

TEST(BenchTime, ScaleIsBoundedAndResetByAPreset) {
    PrivateBench bench;
    EXPECT_EQ(bench->timeScale(), 1.0);
    bench->setTimeScale(0.5);
    EXPECT_EQ(bench->timeScale(), 0.5);
    // Zero would stop bench time and is refused, as is 1e6; the watchdog tests rely on 1000 being
    // accepted.
    EXPECT_THROW(bench->setTimeScale(0), portvx::bench::Error);
    EXPECT_THROW(bench->setTimeScale(1e6), portvx::bench::Error);
    bench->reset(portvx::bench::Preset::Lab);
    EXPECT_EQ(bench->timeScale(), 1.0);
}

TEST(Reboot, IsRecordedAndFailsOnRequest) {
    PrivateBench bench;
    EXPECT_EQ(EmergencyReboot(), 1);
    bench->setRebootWorks(false);
    EXPECT_EQ(EmergencyReboot(), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NOT_SUPPORTED);
    // The failed reboot counts and is traced like the successful one, with result 0.
    EXPECT_EQ(bench->rebootRequests(), 2u);
    const auto reboots = testsupport::recordsOf(bench.traceSinceMark(), Op::EmergencyReboot);
    ASSERT_EQ(reboots.size(), 2u);
    EXPECT_EQ(reboots[1].result, 0u);
}

}  // namespace
