// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool's interrupt, signal, watchdog, time-scale and reboot subcommands, run as a user
// runs them, and their refusals.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include "portvx.h"
#include "testsupport/testsupport.h"
#include "tool_run.h"

namespace {

using testsupport::PrivateBench;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lab preset: 0 counter, 1 plain, 2 change-of-state, 3 watchdog, 4 plain.
class IrqCommands : public ::testing::Test {
  protected:
    PrivateBench bench;
    ToolRun run(const std::string& arguments) { return runTool(bench.name(), arguments); }
};

TEST_F(IrqCommands, PacedInterruptsAllReachAWaiter) {
    int completed = 0;
    // The thread waits three times in a row and adds up what WaitForIRQ returns, 1 for a wait that
    // an interrupt completed. The main thread reads the sum only after join, so the plain int
    // needs no lock.
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i)
            completed += WaitForIRQ(2);
    });
    // With --paced, an interrupt is raised only when a request is there to take it. Otherwise one
    // could fall between two waits and be lost, and the thread would stay in its last wait and
    // never be joined.
    const ToolRun irq = run("irq 2 --count 3 --paced");
    waiter.join();
    ASSERT_EQ(irq.exitCode, 0) << irq.err;
    EXPECT_TRUE(contains(irq.out, "card 2: raised 3 interrupts, 3 delivered, 0 undelivered"))
        << irq.out;
    EXPECT_EQ(completed, 3);
}

TEST_F(IrqCommands, InterruptsWithoutAWaiterGoUndeliveredAndStatusCountsThem) {
    // At 2000 a second the four interrupts are over in a few milliseconds. Nobody waits on card 1,
    // so none is delivered.
    const ToolRun irq = run("irq 1 --count 4 --rate 2000");
    ASSERT_EQ(irq.exitCode, 0) << irq.err;
    EXPECT_TRUE(contains(irq.out, "0 delivered, 4 undelivered")) << irq.out;
    const ToolRun status = run("status");
    EXPECT_TRUE(contains(status.out, "irq: pending none, raised 4, delivered 0, undelivered 4"))
        << status.out;
}

TEST_F(IrqCommands, ASignalIsMeasuredAndShownUntilSwitchedOff) {
    ASSERT_EQ(run("signal 0 5 --period 1000 --active 250").exitCode, 0);
    // The signal is checked through the card's registers as a program would read them: the period
    // as a 32-bit value and the active time as a 16-bit one.
    EXPECT_EQ(RelInPortL(0, 0x600 + 0x40), 1000u);
    EXPECT_EQ(RelInPort(0, 0x600 + 0x24), 250u);
    const ToolRun status = run("status");
    // The first pair is what was asked for, the rest is what the card measures: low is 1000 - 250
    // = 750.
    EXPECT_TRUE(contains(status.out,
                         "line 5: signal period 1000 active 250; measured period 1000 high 250 "
                         "low 750"))
        << status.out;
    ASSERT_EQ(run("signal 0 5 --off").exitCode, 0);
    // Once the signal is off, the period register reads 0 and does not keep the last measurement.
    EXPECT_EQ(RelInPortL(0, 0x640), 0u);
}

TEST_F(IrqCommands, StatusShowsRunningGeneratorsAndTheWatchdog) {
    // The generator is started by register writes and not by a tool command, so status has to work
    // out its description from what a driver's user left in the registers.
    RelOutPortB(0, 0x910, 0x02);
    RelOutPort(0, 0x924, 125);
    RelOutPort(0, 0x920, 125);
    RelOutPortL(0, 0x50, 0x100);
    WDGSetTimeout(3, 2000.0, 2.08333);
    WDGStart(3);
    const ToolRun status = run("status");
    EXPECT_TRUE(contains(status.out, "line 8: generator continuous low-going active 125 inactive"))
        << status.out;
    EXPECT_TRUE(contains(status.out, "watchdog: running")) << status.out;
    // The time set was 2000.0, while status gives the timeout the card really runs with, 2000.16.
    EXPECT_TRUE(contains(status.out, "timeout 2000.16 ms")) << status.out;
}

TEST_F(IrqCommands, WatchdogReadingsReachTheDriver) {
    const ToolRun watchdog = run("watchdog 3 --temp 41.5 --status 5a");
    ASSERT_EQ(watchdog.exitCode, 0) << watchdog.err;
    EXPECT_TRUE(contains(watchdog.out, "watchdog: idle")) << watchdog.out;
    EXPECT_TRUE(contains(watchdog.out, "temp 41.5, status 5A")) << watchdog.out;
    // 41.5 has an exact binary form, so comparing it with == is sound. The status byte was given
    // as hex, 5a.
    EXPECT_EQ(WDGReadTemp(3), 41.5);
    EXPECT_EQ(WDGReadStatus(3), 0x5Au);
}

TEST_F(IrqCommands, TimeScaleAndRebootAreSetAndShown) {
    const ToolRun scale = run("time-scale 10");
    ASSERT_EQ(scale.exitCode, 0) << scale.err;
    EXPECT_EQ(bench->timeScale(), 10.0);
    // Without an argument, time-scale and reboot only show the present setting.
    EXPECT_TRUE(contains(run("time-scale").out, "time scale 10"));

    ASSERT_EQ(run("reboot fails").exitCode, 0);
    // The setting decides what EmergencyReboot returns, 0 or 1. The refused call is counted too,
    // as "1 requested" shows.
    EXPECT_EQ(EmergencyReboot(), 0);
    EXPECT_TRUE(contains(run("reboot").out, "reboot fails, 1 requested"));
    ASSERT_EQ(run("reboot works").exitCode, 0);
    EXPECT_EQ(EmergencyReboot(), 1);
}

struct Refused {
    const char* arguments;
    const char* named;  // the argument the message names
};

TEST_F(IrqCommands, RefusalsNameTheArgumentAndChangeNothing) {
    // The rows sit at the edges of what is allowed: 24 is the first line number past 0 to 23, an
    // active time of 10 leaves nothing of a period of 10, and status 100 is hex and so over a
    // byte. nan is refused as a factor although common number parsers accept it, and '' arrives as
    // an empty argument.
    const Refused cases[] = {
        {"irq 9", "CARD '9'"},
        {"irq x", "CARD 'x'"},
        {"irq 0 --count 0", "--count '0'"},
        {"irq 0 --count 2x", "--count '2x'"},
        {"irq 0 --rate fast", "--rate 'fast'"},
        {"irq 0 --rate 0", "--rate '0'"},
        {"signal 1 0 --period 10 --active 5", "CARD '1' is not a counter card"},
        {"signal 0 24 --period 10 --active 5", "LINE '24'"},
        {"signal 0 1 --period 10 --active 10", "--active '10'"},
        {"signal 0 1 --period 1 --active 1", "--period '1'"},
        {"signal 0 1 --active 5", "--period"},
        {"signal 0 1 --off --period 10", "--off"},
        {"watchdog 0", "CARD '0' is not a watchdog card"},
        {"watchdog 3 --status 100", "--status '100'"},
        {"watchdog 3 --temp hot", "--temp 'hot'"},
        {"watchdog 3 --temp 0x10", "--temp '0x10'"},
        {"time-scale 0", "FACTOR '0'"},
        {"time-scale 1e9", "FACTOR '1e9'"},
        {"time-scale nan", "FACTOR 'nan'"},
        {"reboot maybe", "STATE 'maybe'"},
        {"watchdog 3 --temp ''", "--temp ''"},
        {"watchdog 3 --status ''", "--status ''"},
        {"time-scale ''", "FACTOR ''"},
        {"reboot ''", "STATE ''"},
        {"irq 0 --count ''", "--count ''"},
        {"irq 0 --rate ''", "--rate ''"},
        {"signal 0 1 --period '' --active 5", "--period ''"},
    };
    const uint64_t traceEnd = bench->traceEnd();
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_TRUE(contains(refused.err, c.named)) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    EXPECT_EQ(bench->traceEnd(), traceEnd);
    // From here on the checks compare with the values of a fresh bench: a factor of 1, a reboot
    // that works and 25.0 degrees.
    EXPECT_EQ(bench->timeScale(), 1.0);
    EXPECT_TRUE(bench->rebootWorks());
    EXPECT_EQ(WDGReadTemp(3), 25.0);
    EXPECT_EQ(bench->counterStatus(0).lines[1].signalOn, false);
}

}  // namespace
