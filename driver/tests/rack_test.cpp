// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A bench of many cards used by many processes at once: a lock holder stopped, asleep or killed
// inside each lock, a reset while processes hammer their cards, a flood of one card's trace, a
// wait whose bench is removed.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "testsupport/segment_layout.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Bench;
using portvx::bench::Error;
using portvx::bench::Preset;
using portvx::detail::Segment;
using testsupport::PrivateBench;

std::string probe(const std::string& bench, const std::string& arguments) {
    const std::string command =
        "PORTVX_BENCH='" + bench + "' " + PORTVX_PROBE + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::array<char, 256> line{};
    std::string output = fgets(line.data(), line.size(), pipe) ? line.data() : "";
    pclose(pipe);
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// The locks a holder can be stopped or killed in, as the driver takes them.
enum class Held { BenchMutex, Card1, WholeBench, WholeBenchInAPreset };

void takeLocks(Segment& segment, Held held) {
    if (held != Held::Card1)
        pthread_mutex_lock(&segment.mutex);
    if (held == Held::Card1) {
        pthread_mutex_lock(&segment.cardLocks[1].mutex);
    } else if (held != Held::BenchMutex) {
        for (portvx::detail::CardLock& card : segment.cardLocks)
            pthread_mutex_lock(&card.mutex);
    }
    if (held == Held::WholeBenchInAPreset) {
        // A reset to the lab preset, stopped with no card placed yet.
        segment.presetUnderway = static_cast<uint32_t>(Preset::Lab) + 1;
        segment.cardCount = 0;
    }
}

void giveLocksBack(Segment& segment, Held held) {
    if (held == Held::Card1) {
        pthread_mutex_unlock(&segment.cardLocks[1].mutex);
        return;
    }
    if (held != Held::BenchMutex) {
        for (portvx::detail::CardLock& card : segment.cardLocks)
            pthread_mutex_unlock(&card.mutex);
    }
    pthread_mutex_unlock(&segment.mutex);
}

// A child that takes the locks and stops itself holding them; continued, it gives them back and
// exits 0. It runs in a process group of its own: in an orphaned group (the shell of a job went
// away) the kernel would send the stopped child SIGHUP and SIGCONT whenever another member ends.
pid_t startStoppedHolder(PrivateBench& bench, Held held) {
    Segment& segment = testsupport::segmentOf(bench);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        takeLocks(segment, held);
        raise(SIGSTOP);
        giveLocksBack(segment, held);
        _exit(0);
    }
    if (child < 0)
        return -1;
    setpgid(child, child);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED) != 0)
        return -1;
    return child;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string probeResult(uint32_t value, uint32_t error) {
    return std::to_string(value) + " " + std::to_string(error);
}

TEST(Rack, AStoppedHolderOfOneCardBlocksNoOtherCardAndItsOwnOnlyBriefly) {
    PrivateBench bench;
    RelOutPortB(1, 3, 0x80);  // every port an output
    RelOutPortB(1, 0, 0x5A);
    const pid_t holder = startStoppedHolder(bench, Held::Card1);
    ASSERT_GT(holder, 0);

    // Calls on card 2, here and in another process, go through.
    EXPECT_EQ(RelInPortB(2, 0), RelInPortB(2, 0));
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
    EXPECT_EQ(probe(bench.name(), "out8 2 1 0x11"), probeResult(1, PORTVX_ERROR_SUCCESS));
    EXPECT_EQ(GetNumCards(), 5);

    // Calls on card 1 give up, here and in another process, and say who holds the lock.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RelInPortB(1, 0), 0xFF);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_LOCK_HELD);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the call waited for the holder";
    EXPECT_EQ(RelOutPortB(1, 0, 0x00), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_LOCK_HELD);
    EXPECT_EQ(probe(bench.name(), "in8 1 0"), probeResult(0xFF, PORTVX_ERROR_LOCK_HELD));
    try {
        bench->cards();
        ADD_FAILURE() << "the whole bench was read past a held lock";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("process " + std::to_string(holder)),
                  std::string::npos)
            << error.what();
    }

    ASSERT_EQ(kill(holder, SIGCONT), 0);
    EXPECT_EQ(exitCodeOf(holder), 0);
    EXPECT_EQ(RelInPortB(1, 0), 0x5A);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
    EXPECT_EQ(bench->cards().size(), 5u);
}

// The handler thread of a watchdog card takes that card's lock alone: a holder of another card's
// lock stopped cannot make it give up before the time-out it sleeps until.
TEST(Rack, AWatchdogHandlerRunsAtItsTimeOutWhileAnotherCardIsHeldStopped) {
    constexpr int kWatchdog = 3;  // the lab's watchdog card
    PrivateBench bench;
    ASSERT_GT(WDGSetTimeout(kWatchdog, 300.0, 2.08333), 0.0);
    ASSERT_EQ(WDGHandleIRQ(kWatchdog, 1), 1);
    ASSERT_EQ(WDGStart(kWatchdog), 1);
    const pid_t holder = startStoppedHolder(bench, Held::Card1);
    ASSERT_GT(holder, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (bench->pendingRequest(kWatchdog) != "none" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string pending = bench->pendingRequest(kWatchdog);
    const portvx::bench::WatchdogStatus status = bench->watchdogStatus(kWatchdog);
    ASSERT_EQ(kill(holder, SIGCONT), 0);
    EXPECT_EQ(exitCodeOf(holder), 0);
    EXPECT_EQ(pending, "none") << "the handler gave up";
    EXPECT_EQ(status.state, "timed out");
    EXPECT_EQ(status.actionsTaken, 1u);
}

TEST(Rack, AStoppedHolderOfTheBenchMutexLeavesTheCardsFree) {
    PrivateBench bench;
    const pid_t holder = startStoppedHolder(bench, Held::BenchMutex);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(RelOutPortB(1, 3, 0x80), 1);
    EXPECT_EQ(RelOutPortB(1, 0, 0x33), 1);
    EXPECT_EQ(RelInPortB(1, 0), 0x33);
    EXPECT_EQ(GetNumCards(), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_LOCK_HELD);
    ASSERT_EQ(kill(holder, SIGCONT), 0);
    EXPECT_EQ(exitCodeOf(holder), 0);
    EXPECT_EQ(GetNumCards(), 5);
}

struct KilledHolder {
    const char* name;
    Held held;
};

class KilledInsideALock : public ::testing::TestWithParam<KilledHolder> {};

// A holder killed inside any lock leaves every lock usable, and a preset it was applying is
// applied anew by whichever locker comes first (here: a call on one card).
TEST_P(KilledInsideALock, LeavesTheBenchWhole) {
    PrivateBench bench;
    const pid_t holder = startStoppedHolder(bench, GetParam().held);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    exitCodeOf(holder);
    EXPECT_EQ(RelOutPortB(1, 3, 0x80), 1);
    EXPECT_EQ(RelInPortB(1, 3), 0x80);
    EXPECT_EQ(GetNumCards(), 5);
    EXPECT_EQ(bench->cards().size(), 5u);
    EXPECT_EQ(probe(bench.name(), "in8 1 3"), probeResult(0x80, PORTVX_ERROR_SUCCESS));
    bench->reset(Preset::Lab);
    EXPECT_EQ(RelInPortB(1, 3), 0x9B);  // the lab's card 1 after a reset: every port an input
}

INSTANTIATE_TEST_SUITE_P(
    Rack, KilledInsideALock,
    ::testing::Values(KilledHolder{"BenchMutex", Held::BenchMutex},
                      KilledHolder{"CardLock", Held::Card1},
                      KilledHolder{"WholeBench", Held::WholeBench},
                      KilledHolder{"WholeBenchInAPreset", Held::WholeBenchInAPreset}),
    [](const ::testing::TestParamInfo<KilledHolder>& info) { return info.param.name; });

// A child hammering one card: exit 0 when every call succeeded.
pid_t startHammer(int card, int rounds) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        if (card == 1 && RelOutPortB(card, 0, static_cast<uint32_t>(i) & 0xFF) != 1)
            ++failures;
        RelInPortB(card, 0);
        if (PortvxGetLastError() != PORTVX_ERROR_SUCCESS)
            ++failures;
    }
    _exit(failures == 0 ? 0 : 1);
}

// A child that writes 0, 1, 2 ... (the low byte) to Port B of the card; exits 0 when every write
// went through.
pid_t startWriter(int card, int writes) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    int failures = 0;
    for (int i = 0; i < writes; ++i) {
        if (RelOutPortB(card, 1, static_cast<uint32_t>(i) & 0xFF) != 1)
            ++failures;
    }
    _exit(failures == 0 ? 0 : 1);
}

TEST(Rack, AResetWhileProcessesHammerTheirCardsLeavesAConsistentBench) {
    PrivateBench bench;
    std::vector<pid_t> hammers;
    for (int card : {0, 1, 2, 3})
        hammers.push_back(startHammer(card, 20000));
    for (int i = 0; i < 40; ++i) {
        bench->reset(Preset::Lab);
        EXPECT_EQ(bench->cards().size(), 5u);
    }
    for (pid_t hammer : hammers)
        EXPECT_EQ(exitCodeOf(hammer), 0) << "a call failed while the bench was reset";
    EXPECT_EQ(bench->cards().size(), 5u);
    // The trace kept is complete and in order: no slot skipped or written twice.
    const portvx::bench::TraceRead read = bench->readTrace(0);
    ASSERT_FALSE(read.records.empty());
    for (size_t i = 1; i < read.records.size(); ++i)
        ASSERT_EQ(read.records[i].seq, read.records[i - 1].seq + 1) << "at " << i;
    EXPECT_EQ(read.records.back().seq + 1, read.next);
}

// Writes stamp their line changes from each process's own estimate of the clock: the stamps of
// one card stay in order whichever process wrote, and within the bench time read around them.
TEST(Rack, LineChangesOfTwoProcessesOnOneCardAreStampedInOrderAndOnTime) {
    PrivateBench bench;
    RelOutPortB(1, 3, 0x80);  // every port an output
    const portvx::bench::LineLevels before = bench->lineLevels(1, 0);
    std::vector<pid_t> writers;
    for (uint32_t first : {0u, 1u}) {
        const pid_t child = fork();
        if (child == 0) {
            int failures = 0;
            for (uint32_t i = 0; i < 3000; ++i) {
                if (RelOutPortB(1, 0, (2 * i + first) & 0xFF) != 1)
                    ++failures;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(child);
    }
    for (pid_t writer : writers)
        EXPECT_EQ(exitCodeOf(writer), 0);
    const portvx::bench::LineLevels after = bench->lineLevels(1, 0);
    const portvx::bench::LineHistoryRead read = bench->readLineHistory(before.historyEnd, 1, 0);
    ASSERT_GT(read.changes.size(), 1000u);
    constexpr uint64_t kSlackNs = 1'000'000;
    EXPECT_GE(read.changes.front().timeNs + kSlackNs, before.timeNs);
    EXPECT_LE(read.changes.back().timeNs, after.timeNs + kSlackNs);
    for (size_t i = 1; i < read.changes.size(); ++i)
        ASSERT_GE(read.changes[i].timeNs, read.changes[i - 1].timeNs) << "at " << i;
}

// Each card keeps its own trace: a process flooding one card overwrites only that card's entries,
// and a reader of the whole bench gets every other card's complete, in each card's order, merged
// into one sequence in the order of their times, with the flooded card's overwritten ones lost.
TEST(Rack, AFloodOnOneCardLeavesTheTraceOfAnotherComplete) {
    PrivateBench bench;
    const uint64_t mark = bench->traceEnd();
    constexpr int kSteady = 1000;
    constexpr int kFlood = 3 * portvx::detail::kTraceCapacity;
    const pid_t steady = startWriter(2, kSteady);
    const pid_t flood = startWriter(3, kFlood);
    EXPECT_EQ(exitCodeOf(steady), 0);
    EXPECT_EQ(exitCodeOf(flood), 0);

    const portvx::bench::TraceRead read = bench->readTrace(mark);
    std::vector<uint32_t> steadyValues;
    size_t flooded = 0;
    for (size_t i = 0; i < read.records.size(); ++i) {
        const portvx::bench::TraceRecord& record = read.records[i];
        if (i > 0) {
            ASSERT_GT(record.seq, read.records[i - 1].seq) << "at " << i;
            ASSERT_GE(record.timeNs, read.records[i - 1].timeNs) << "at " << i;
        }
        if (record.card == 2)
            steadyValues.push_back(record.value);
        flooded += record.card == 3 ? 1 : 0;
    }
    ASSERT_EQ(steadyValues.size(), static_cast<size_t>(kSteady));
    for (int i = 0; i < kSteady; ++i)
        ASSERT_EQ(steadyValues[static_cast<size_t>(i)], static_cast<uint32_t>(i) & 0xFF) << i;
    EXPECT_EQ(flooded, static_cast<size_t>(portvx::detail::kTraceCapacity));
    EXPECT_EQ(read.lost, static_cast<uint64_t>(kFlood - portvx::detail::kTraceCapacity));
    EXPECT_EQ(read.next, mark + kSteady + kFlood);
    // Read again from where it ended: nothing, nothing lost.
    const portvx::bench::TraceRead again = bench->readTrace(read.next);
    EXPECT_TRUE(again.records.empty());
    EXPECT_EQ(again.lost, 0u);
}

// Nothing of the bench sleeps while it holds a card's lock: a holder asleep in the kernel is
// hung, and the card's other clients give up on it in a tenth of a second, not the second a
// runnable holder gets; the holder killed, the lock is whole again.
TEST(Rack, AHolderAsleepUnderACardLockIsGivenUpOnSoon) {
    PrivateBench bench;
    Segment& segment = testsupport::segmentOf(bench);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        pthread_mutex_lock(&segment.cardLocks[1].mutex);
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RelInPortB(1, 0), 0xFF);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_LOCK_HELD);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the call waited for the holder";
    EXPECT_EQ(RelInPortB(2, 0), RelInPortB(2, 0));
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    EXPECT_EQ(exitCodeOf(holder), 128 + SIGKILL);
    RelInPortB(1, 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
}

enum class AfterRemoval { Nothing, MadeAnew };

class AWaitOnARemovedBench : public ::testing::TestWithParam<AfterRemoval> {};

TEST_P(AWaitOnARemovedBench, EndsWithNoBench) {
    PrivateBench bench;
    std::promise<std::pair<int32_t, uint32_t>> ended;
    std::thread waiter([&ended] {
        const int32_t result = WaitForIRQ(1);
        ended.set_value({result, PortvxGetLastError()});
    });
    ASSERT_TRUE(bench->waitForPendingRequest(1, 10s));
    Bench::remove(bench.name());
    if (GetParam() == AfterRemoval::MadeAnew)
        Bench::open(bench.name());
    std::future<std::pair<int32_t, uint32_t>> end = ended.get_future();
    const bool done = end.wait_for(10s) == std::future_status::ready;
    if (!done)
        AbortRequest(1);
    waiter.join();
    ASSERT_TRUE(done) << "the wait slept on";
    EXPECT_EQ(end.get(), std::make_pair(0, PORTVX_ERROR_NO_BENCH));
}

INSTANTIATE_TEST_SUITE_P(Rack, AWaitOnARemovedBench,
                         ::testing::Values(AfterRemoval::Nothing, AfterRemoval::MadeAnew),
                         [](const ::testing::TestParamInfo<AfterRemoval>& info) {
                             return info.param == AfterRemoval::Nothing ? "Removed"
                                                                        : "RemovedAndMadeAnew";
                         });

}  // namespace
