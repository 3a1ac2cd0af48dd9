// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool's control, pins --mask, watchdog --expire and trace options, run as a user runs
// them: what each changes in status and trace, and its refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "portvx.h"
#include "testsupport/testsupport.h"
#include "tool_run.h"

namespace {

using portvx::bench::Op;
using testsupport::PrivateBench;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file that cannot be opened gives an empty string and no error, so a check that some text is
// absent proves something only once the file is known to have been written.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The lab preset: 1 is a five-group 8255 card, 3 a watchdog.
class ControlCommands : public ::testing::Test {
  protected:
    PrivateBench bench;
    ToolRun run(const std::string& arguments) { return runTool(bench.name(), arguments); }
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the name, so TearDown removes the file after each; where none was written, unlink just
    // fails and the result is ignored.
    std::string csvPath = "/tmp/portvx-bench-test-" + std::to_string(getpid()) + ".csv";
    void TearDown() override { unlink(csvPath.c_str()); }
};

TEST_F(ControlCommands, ControlSetsTheReadBackOnly) {
    RelOutPortB(1, 3, 0x80);
    RelOutPortB(1, 0, 0x33);
    // Marking the end of the trace here makes trace(mark) start with the first entry the tool
    // caused, which is why entry 0 can be checked below without a search.
    const uint64_t mark = bench->traceEnd();
    ASSERT_EQ(run("control 1 0 91").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 3), 0x91);
    EXPECT_EQ(RelInPortB(1, 0), 0x33);  // the latch stays, Port A stays an output
    const ToolRun status = run("status");
    // 91 has the 8255's bit for Port A as an input set. That status still shows mode 80 and "A out
    // 33" proves that only the value read back was changed, not the direction of the ports.
    EXPECT_TRUE(contains(status.out, "group 0 @+00: control 91 (mode 80)  A out 33")) << status.out;
    const auto trace = bench->trace(mark);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace[0].op, Op::BenchControl);
    // Offset 3 is the control register of group 0, so the trace names the register whose reading
    // was changed.
    EXPECT_EQ(trace[0].offset, 3u);
    EXPECT_EQ(trace[0].value, 0x91u);
}

TEST_F(ControlCommands, PinsUnderAMaskGroundOnePinWhileTheWrapPlugDrivesTheRest) {
    // 82 makes Port A an output and Port B an input. With A at FF, the plug alone would bring FF
    // to Port B.
    RelOutPortB(1, 3, 0x82);
    RelOutPortB(1, 0, 0xFF);
    ASSERT_EQ(run("wrap 1 0 on").exitCode, 0);
    ASSERT_EQ(run("pins 1 0 B 00 --mask 08").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 1), 0xF7);
    const ToolRun status = run("status");
    EXPECT_TRUE(contains(status.out, "B in  F7")) << status.out;
    EXPECT_TRUE(contains(status.out, "driven B/08  wrap plug")) << status.out;
    ASSERT_EQ(run("pins 1 0 B off --mask 08").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 1), 0xFF);
}

TEST_F(ControlCommands, WatchdogExpireTimesOutARunningTimerNow) {
    // The timeout is 60000 ms, so the timer cannot run out on its own while the test lasts. A
    // timed-out state can only come from --expire.
    WDGSetTimeout(3, 60000.0, 2.08333);
    WDGStart(3);
    const ToolRun expired = run("watchdog 3 --expire");
    ASSERT_EQ(expired.exitCode, 0) << expired.err;
    EXPECT_TRUE(contains(expired.out, "watchdog: timed out")) << expired.out;
    EXPECT_EQ(InPortB(0xD204) & 1, 0);  // the running bit is clear
    // Running out raises the card's interrupt, but no thread waits for it: it counts as raised and
    // not as delivered.
    EXPECT_TRUE(contains(run("status").out, "irq: pending none, raised 1, delivered 0")) << "";
    const ToolRun trace = run("trace --card 3 --last 2");
    EXPECT_TRUE(contains(trace.out, "bench-expire card 3")) << trace.out;
    EXPECT_TRUE(contains(trace.out, "bench-irq card 3 offset 0x3")) << trace.out;
}

TEST_F(ControlCommands, TraceFiltersByCardAndByReadsOrWrites) {
    RelOutPortB(1, 3, 0x80);
    RelInPortB(1, 0);
    RelInPortB(4, 0x20);
    const ToolRun card = run("trace --card 1 --last 5");
    ASSERT_EQ(card.exitCode, 0) << card.err;
    EXPECT_TRUE(contains(card.out, "RelOutPortB card 1")) << card.out;
    EXPECT_FALSE(contains(card.out, "card 4")) << card.out;
    const ToolRun writes = run("trace --writes --last 5");
    EXPECT_TRUE(contains(writes.out, "RelOutPortB card 1")) << writes.out;
    EXPECT_FALSE(contains(writes.out, "RelInPortB")) << writes.out;
    const ToolRun reads = run("trace --reads --last 1");
    // With --last 1 and no header line in the text form, one entry means one line end.
    EXPECT_EQ(std::count(reads.out.begin(), reads.out.end(), '\n'), 1) << reads.out;
    EXPECT_TRUE(contains(reads.out, "RelInPortB card 4 offset 0x20")) << reads.out;
}

TEST_F(ControlCommands, TraceCsvKeepsTheEntriesInAFile) {
    RelOutPortB(1, 3, 0x80);
    RelInPortB(1, 0);
    const ToolRun csv = run("trace --card 1 --csv " + csvPath);
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // The two entries are the two calls made above on card 1.
    EXPECT_EQ(csv.out, "wrote 2 entries to " + csvPath + "\n");
    const std::string text = readFile(csvPath);
    std::istringstream lines(text);
    std::string header, write, read;
    std::getline(lines, header);
    std::getline(lines, write);
    std::getline(lines, read);
    EXPECT_EQ(header, "sequence,time,process,operation,card,offset,value,result");
    // The columns up to here are process, operation, card, offset, value and result. The process
    // is this test's and not the tool's, because the call was made here.
    EXPECT_TRUE(contains(write, "," + std::to_string(getpid()) + ",RelOutPortB,1,0x3,0x80,0x1"))
        << write;
    EXPECT_TRUE(contains(read, ",RelInPortB,1,0x0,0x0,0x0")) << read;
    struct stat info {};
    ASSERT_EQ(stat(csvPath.c_str(), &info), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The file gets the usual rights of a new file: with a umask of 022, 0666 becomes 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // Named again, the file is replaced, not appended to; "-" writes to standard output.
    ASSERT_EQ(run("trace --card 4 --csv " + csvPath).exitCode, 0);
    EXPECT_FALSE(contains(readFile(csvPath), "RelOutPortB")) << readFile(csvPath);
    // The newest of the two calls is a read, yet --last 1 still finds the write. The filter
    // therefore comes first, and --last counts only what is left.
    const ToolRun out = run("trace --writes --last 1 --csv -");
    EXPECT_TRUE(contains(out.out, "sequence,time,process")) << out.out;
    EXPECT_TRUE(contains(out.out, ",RelOutPortB,1,0x3,0x80,0x1\n")) << out.out;
}

TEST_F(ControlCommands, TraceSaysHowManyEntriesItAskedForWereLost) {
    // The trace holds 16384 entries, so of 20000 reads the oldest 20000 - 16384 = 3616 have been
    // overwritten by the time the tool asks for them.
    for (int i = 0; i < 20000; ++i)
        RelInPortB(1, 0);
    const ToolRun trace = run("trace --last 20000");
    ASSERT_EQ(trace.exitCode, 0) << trace.err;
    EXPECT_TRUE(contains(trace.out, "3616 trace entries lost: overwritten before they were read"))
        << trace.out.substr(trace.out.size() - 200);
    // One line for each entry that is still there, plus the line that reports the loss.
    EXPECT_EQ(std::count(trace.out.begin(), trace.out.end(), '\n'), 16384 + 1);
    EXPECT_FALSE(contains(run("trace --last 16384").out, "lost"));
}

struct Refused {
    const char* arguments;
    const char* named;
};

TEST_F(ControlCommands, RefusalsNameTheArgumentAndChangeNothing) {
    RelOutPortB(1, 3, 0x80);
    RelOutPortB(1, 0, 0x11);
    // The directory is never created, so the file cannot be opened for writing.
    const std::string missingDir = csvPath + ".d/trace.csv";
    // The rows are std::string and not const char* because one of them is put together from
    // missingDir at run time.
    const std::string cases[][2] = {
        {"control 1 0 100", "BYTE '100'"},
        {"control 1 0 zz", "BYTE 'zz'"},
        {"control 1 7 91", "no group 7"},
        {"control 9 0 91", "card 9"},
        {"control 3 0 91", "no group 0"},
        {"pins 1 0 B 00 --mask 0", "--mask '0'"},
        {"pins 1 0 B 00 --mask 1ff", "--mask '1ff'"},
        {"watchdog 3 --expire", "not running"},
        {"watchdog 1 --expire", "CARD '1' is not a watchdog card"},
        {"trace --card x", "--card 'x'"},
        {"trace --csv " + missingDir, "--csv '" + missingDir + "': cannot write"},
        {"trace --csv /", "--csv '/': cannot write"},
    };
    const uint64_t traceEnd = bench->traceEnd();
    for (const auto& [arguments, named] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun refused = run(arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_TRUE(contains(refused.err, named)) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    // Compared before the two reads below, as each RelInPortB adds an entry to the trace.
    EXPECT_EQ(bench->traceEnd(), traceEnd);
    EXPECT_EQ(RelInPortB(1, 3), 0x80);
    EXPECT_EQ(RelInPortB(1, 0), 0x11);
    // Index 1 is Port B, the port both refused pins commands name. A mask of 0 means that no line
    // of it is driven from outside.
    EXPECT_EQ(bench->cards()[1].groups[0].drivenMask[1], 0);
    EXPECT_EQ(bench->watchdogStatus(3).state, "idle");
}

}  // namespace

namespace {

TEST_F(ControlCommands, FaultsChangeWhatTheCardReadsShowInStatusAndEndAtAReset) {
    RelOutPortB(1, 3, 0x82);  // A out, B in, C out
    ASSERT_EQ(run("wrap 1 0 on").exitCode, 0);
    // Port A drives all lines low, so any line that reads high from here on comes from a fault.
    RelOutPortB(1, 0, 0x00);
    ASSERT_EQ(run("stick 1 0 A3 1").exitCode, 0);
    EXPECT_EQ(RelInPortB(1, 0), 0x08);  // a stuck output reads back stuck
    EXPECT_EQ(RelInPortB(1, 1), 0x08);  // and the wrap plug passes it on
    ASSERT_EQ(run("short 1 0 B5 B6").exitCode, 0);
    ASSERT_EQ(run("port-c-plug 1 0 on").exitCode, 0);
    const ToolRun status = run("status");
    EXPECT_TRUE(contains(status.out, "wrap plug  stuck A/08=08  Port C plug  short B5-B6"))
        << status.out;
    const ToolRun json = run("status --json");
    EXPECT_TRUE(contains(json.out, "\"port_c_plug\": true")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"B6\"")) << json.out;
    RelOutPortB(1, 0, 0x20);
    EXPECT_EQ(RelInPortB(1, 1), 0x08);  // B5 high, B6 low: the short reads low on both
    // The lines are given in the opposite order from the one used to make the short: B6 B5 and B5
    // B6 mean the same pair.
    ASSERT_EQ(run("short 1 0 B6 B5 --off").exitCode, 0);
    ASSERT_EQ(run("stick 1 0 A3 free").exitCode, 0);
    // With the short and the stuck line gone, the plug passes on just the 20 that was written to
    // Port A.
    EXPECT_EQ(RelInPortB(1, 1), 0x20);
    // A new fault is set so that the reset has a stuck line to clear besides the Port C plug,
    // which is still in.
    ASSERT_EQ(run("stick 1 0 C0 0").exitCode, 0);
    ASSERT_EQ(run("reset").exitCode, 0);
    const ToolRun after = run("status");
    EXPECT_FALSE(contains(after.out, "stuck")) << after.out;
    EXPECT_FALSE(contains(after.out, "Port C plug")) << after.out;
}

TEST_F(ControlCommands, FaultRefusalsNameTheWrongArgument) {
    const struct {
        const char* arguments;
        const char* says;
    } refusals[] = {
        {"stick 1 0 D0 1", "LINE 'D0' is not a line"},
        {"stick 1 0 A8 1", "LINE 'A8' is not a line"},
        {"stick 1 0 A1 2", "LEVEL"},
        {"stick 1 9 A1 1", "has no group 9"},
        {"short 1 0 A1 A1", "LINE_A and LINE_B are both A1"},
        {"short 1 0 A1", "LINE_B is missing"},
        {"port-c-plug 1 0 maybe", "STATE"},
    };
    for (const auto& refusal : refusals) {
        const ToolRun done = run(refusal.arguments);
        EXPECT_EQ(done.exitCode, 2) << refusal.arguments;
        EXPECT_TRUE(contains(done.err, refusal.says)) << refusal.arguments << ": " << done.err;
    }
}

}  // namespace
