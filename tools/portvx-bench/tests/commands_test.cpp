// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool run as a user runs it: each subcommand once, and its refusals.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "portvx.h"
#include "testsupport/segment_layout.h"
#include "testsupport/testsupport.h"
#include "tool_run.h"

namespace {

using testsupport::PrivateBench;

// The fixture gives each test its own bench, on which the tool's process and the library calls of
// the test both work. That is why a poke by the tool can be read back with RelInPortB, and a
// RelOutPortB made here turns up in the tool's trace.
class BenchTool : public ::testing::Test {
  protected:
    PrivateBench bench;
    ToolRun run(const std::string& arguments) { return runTool(bench.name(), arguments); }
};

TEST_F(BenchTool, StatusShowsCardsGroupsAndRequests) {
    const ToolRun status = run("status");
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("kernel driver present, 5 cards"), std::string::npos);
    EXPECT_NE(status.out.find("card 1: 0C78"), std::string::npos);
    // Offsets are printed in hex: group 4 starts at 4 * 4 = 16 = 0x10. 9B is what the control
    // register of an untouched group reads, the same value ResetCreateAndRemove finds after a
    // reset.
    EXPECT_NE(status.out.find("group 4 @+10: control 9B"), std::string::npos);
    EXPECT_NE(status.out.find("irq: pending none"), std::string::npos);
}

TEST_F(BenchTool, PokePeekPinsWrapAndDriverReachTheDriver) {
    // Offset 3 is the control register of group 0, and 82 makes Port A an output and Port B an
    // input, which the later steps rely on. Values are read as hex, with or without a 0x prefix.
    EXPECT_EQ(run("poke 1 3 82").exitCode, 0);
    EXPECT_EQ(run("poke 1 0x0 5a").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 0), 0x5A);
    // The lowest offset is the lowest byte: 5A from Port A, FF from the undriven Port B, 00 from
    // Port C and 82 from the control register, together 8200FF5A.
    EXPECT_EQ(run("peek 1 0 --width 32").out, "8200FF5A\n");
    EXPECT_EQ(run("wrap 1 0 on").exitCode, 0);
    // The wrap plug carries Port A's output over to Port B, so B now reads the 5A poked into A.
    EXPECT_EQ(RelInPortB(1, 1), 0x5A);
    EXPECT_EQ(run("wrap 1 0 off").exitCode, 0);
    EXPECT_EQ(run("pins 1 0 B 3c").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 1), 0x3C);
    EXPECT_EQ(run("pins 1 0 B off").exitCode, 0);
    // A released input goes back to reading high on all eight lines, not to the last value driven.
    EXPECT_EQ(RelInPortB(1, 1), 0xFF);
    EXPECT_EQ(run("driver absent").exitCode, 0);
    EXPECT_EQ(GetNumCards(), 0);
    EXPECT_EQ(run("driver present").exitCode, 0);
    // The new card gets number 5 because the five cards of the preset, 0 to 4, are there again
    // once the driver is back.
    EXPECT_EQ(run("add-card 0E57 --name Extra --base 9000").out, "added card 5\n");
    uint32_t base = 0;
    ASSERT_NE(QueryCardInfo(5, nullptr, &base, nullptr, nullptr), 0);
    EXPECT_EQ(base, 0x9000u);
}

TEST_F(BenchTool, TraceShowsTheLastCalls) {
    RelOutPortB(1, 3, 0x80);
    RelInPortB(1, 0);
    // The last two entries are the two calls above only as long as running the tool adds no
    // entries of its own in front of the listing.
    const ToolRun trace = run("trace --last 2");
    ASSERT_EQ(trace.exitCode, 0);
    EXPECT_NE(trace.out.find("RelOutPortB card 1 offset 0x3 value 0x80"), std::string::npos);
    EXPECT_NE(trace.out.find("RelInPortB card 1 offset 0x0"), std::string::npos);
}

TEST_F(BenchTool, ResetCreateAndRemove) {
    RelOutPortB(1, 3, 0x80);
    EXPECT_EQ(run("reset --preset empty").exitCode, 0);
    EXPECT_EQ(GetNumCards(), 0);
    // A plain reset does not keep the empty preset: card 1 is there again, and its control
    // register reads 9B in place of the 80 written at the start.
    EXPECT_EQ(run("reset").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 3), 0x9B);
    EXPECT_EQ(run("create").exitCode, 2);  // it exists already

    // The name is built on this test's own bench name, so it does not clash with another run's.
    // The fixture does not know this second bench, so the test has to remove it itself.
    const std::string other = bench.name() + "-other";
    EXPECT_EQ(runTool(other, "create --preset no-driver").exitCode, 0);
    EXPECT_NE(runTool(other, "status").out.find("kernel driver absent, 0 cards"),
              std::string::npos);
    EXPECT_EQ(runTool(other, "remove").exitCode, 0);
    EXPECT_EQ(runTool(other, "remove").exitCode, 2);
}

TEST_F(BenchTool, RefusalsNameTheArgumentAndChangeNothing) {
    RelOutPortB(1, 3, 0x80);
    RelOutPortB(1, 0, 0x11);
    const uint64_t traceBefore = bench->traceEnd();
    struct Refused {
        const char* arguments;
        const char* named;
    };
    // Numbers such as VALUE, OFFSET and DEVICE_ID are hex: 1ff is over a byte and 10000 is over 16
    // bits. The command line goes through a shell, so '' reaches the tool as an empty argument,
    // which must be refused and not taken as 0.
    const Refused cases[] = {
        {"poke 1 0 1ff", "VALUE '1ff'"},
        {"poke 1 40 1", "outside the register window"},
        {"poke 9 0 1", "card 9"},
        {"poke 1 0 1 --width 12", "--width 12"},
        {"peek x 0", "CARD 'x'"},
        {"pins 1 0 D 1", "PORT 'D'"},
        {"pins 1 7 A 1", "no group 7"},
        {"wrap 1 0 maybe", "STATE 'maybe'"},
        {"driver gone", "STATE 'gone'"},
        {"reset --preset huge", "--preset 'huge'"},
        {"add-card 10000", "DEVICE_ID '10000'"},
        {"add-card 0C78 --base D000", "overlaps"},
        {"frobnicate", "frobnicate"},
        {"add-card 0C78 --base ''", "--base ''"},
        {"trace --last -1", "--last '-1'"},
        {"trace --last 1e999", "--last '1e999'"},
        {"trace --last ''", "--last ''"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(c.named), std::string::npos) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    // This comparison has to come before the RelInPortB below, which adds a trace entry itself.
    EXPECT_EQ(bench->traceEnd(), traceBefore);
    EXPECT_EQ(RelInPortB(1, 0), 0x11);
    EXPECT_EQ(GetNumCards(), 5);
    EXPECT_EQ(runTool("bad/name", "status").exitCode, 2);
}

TEST_F(BenchTool, AMessageQuotesTheUsersTextOnOneLineAndCut) {
    const std::string longText(5000, 'x');
    // The shell's printf turns these into real control characters: a newline within the PORT
    // argument, and in the last row an escape sequence that would clear a terminal's screen.
    for (const std::string& arguments :
         {std::string("pins 1 0 \"$(printf 'A\\nB')\" 1"), "peek 1 " + longText,
          "poke 1 0 " + longText, "frobnicate" + longText,
          std::string("peek \"$(printf '\\033[2J')\" 0")}) {
        SCOPED_TRACE(arguments.substr(0, 40));
        const ToolRun refused = run(arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        // The bound is far below the 5000 characters of longText, so the message can only pass if
        // the quoted text was cut.
        EXPECT_LT(refused.err.size(), 300u) << refused.err;
        EXPECT_EQ(refused.err.find('\033'), std::string::npos) << refused.err;
    }
    // The newline must be shown as the two characters backslash and n, which keeps the message on
    // one line and still tells the user what was typed.
    EXPECT_NE(run("pins 1 0 \"$(printf 'A\\nB')\" 1").err.find("PORT 'A\\nB'"), std::string::npos);
}

TEST_F(BenchTool, AFifoAtTheBenchPathIsRefusedAtOnce) {
    const std::string name = bench.name() + "-fifo";
    // This has to be the very path the tool derives from the bench name and the effective user.
    // With any other path, create would find nothing in its way.
    const std::string path = "/dev/shm/portvx." + std::to_string(geteuid()) + "." + name;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (const char* command : {"create", "status", "reset"}) {
        SCOPED_TRACE(command);
        // Opening a FIFO can block until somebody opens its other end, and nobody does so here. A
        // tool that waited would hang.
        const ToolRun refused = runTool(name, command, 10);
        EXPECT_EQ(refused.exitCode, 2) << "blocked or accepted";
        EXPECT_NE(refused.err.find("not a regular file"), std::string::npos) << refused.err;
    }
    unlink(path.c_str());
}

TEST_F(BenchTool, ACorruptCardCountIsRefusedByStatus) {
    // The count is written straight into the shared segment, past the library, because this is a
    // state that no command produces.
    testsupport::segmentOf(bench).cardCount = 1000;
    const ToolRun status = run("status");
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_NE(status.err.find("card count 1000"), std::string::npos) << status.err;
    // The true count goes back in before the fixture is destroyed. The checks above are EXPECT and
    // not ASSERT, so this line is reached even when one of them fails.
    testsupport::segmentOf(bench).cardCount = 5;
}

TEST_F(BenchTool, EverySubcommandHasHelp) {
    for (const char* sub : {"status", "create", "remove", "reset", "add-card", "pins", "wrap",
                            "driver", "peek", "poke", "trace"}) {
        SCOPED_TRACE(sub);
        const ToolRun help = run(std::string(sub) + " --help");
        // Help that was asked for is a success on standard output, in contrast to a usage error,
        // which exits with 2 and writes to standard error.
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("Usage"), std::string::npos);
    }
}

}  // namespace
