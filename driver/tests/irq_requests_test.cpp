// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Interrupt requests: waits and aborts, requests held by other processes, dead waiters, and the
// change-of-state data a wait delivers.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "testsupport/segment_layout.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using portvx::bench::Bench;
using portvx::bench::Op;
using testsupport::PrivateBench;

// ---- a waiter in another process --------------------------------------------------------------

constexpr const char* kChildVariable = "PORTVX_IRQ_TEST_WAITER";
constexpr const char* kRaiserVariable = "PORTVX_IRQ_TEST_RAISER";

// Waits once on the card: exit code 0 after an interrupt, 1 when aborted, 2 otherwise.
[[noreturn]] void waitOnceAndExit(int card) {
    const int32_t result = WaitForIRQ(card);
    const uint32_t error = PortvxGetLastError();
    _exit(result ? 0 : error == PORTVX_ERROR_ABORTED ? 1 : 2);
}

// A child started by this test binary with kChildVariable = "BENCH CARD [thread]" waits once on
// the card and exits as waitOnceAndExit says; with "thread" the wait runs on a second thread and
// the main thread ends first (the process lives on, its leader a zombie). With kRaiserVariable =
// "BENCH CARD COUNT" it raises COUNT interrupts on the card as fast as it can and exits. Both run
// before gtest starts.
[[maybe_unused]] const int childRun = [] {
    if (const char* spec = std::getenv(kRaiserVariable)) {
        std::istringstream words(spec);
        std::string bench;
        int card = 0;
        uint64_t count = 0;
        words >> bench >> card >> count;
        Bench raiser = Bench::open(bench, false);
        for (uint64_t i = 0; i < count; ++i)
            raiser.raiseInterrupt(card);
        _exit(0);
    }
    const char* spec = std::getenv(kChildVariable);
    if (!spec)
        return 0;
    std::istringstream words(spec);
    std::string bench, mode;
    int card = 0;
    words >> bench >> card >> mode;
    Bench::open(bench, false).attachDriver();
    if (mode != "thread")
        waitOnceAndExit(card);
    static int waitCard = card;
    pthread_t thread{};
    pthread_create(
        &thread, nullptr, [](void*) -> void* { waitOnceAndExit(waitCard); }, nullptr);
    // The main thread alone ends, without unwinding anything: the process lives on in the other.
    syscall(SYS_exit, 0);
    return 0;
}();

pid_t startChild(const std::string& variable) {
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char path[] = "/proc/self/exe";
    char* arguments[] = {path, nullptr};
    // A process group of its own: tests stop some of these children (SIGSTOP), and in an orphaned
    // group (the shell of a job went away) the kernel sends every member SIGHUP and SIGCONT
    // whenever a stopped member is in it, which would end the stopped child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path, nullptr, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

pid_t startWaiterProcess(const std::string& bench, int card, const std::string& mode = "") {
    return startChild(std::string(kChildVariable) + "=" + bench + " " + std::to_string(card) + " " +
                      mode);
}

pid_t startRaiserProcess(const std::string& bench, int card, uint64_t count) {
    return startChild(std::string(kRaiserVariable) + "=" + bench + " " + std::to_string(card) +
                      " " + std::to_string(count));
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code, or -1 when the child has not ended within the timeout (it is then killed).
int exitCodeWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            exitCodeOf(pid);
            return -1;
        }
        std::this_thread::sleep_for(1ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- a waiter on a thread of this process ------------------------------------------------------

struct WaitEnd {
    int32_t result = -1;
    uint32_t error = 0;
};
using CosWaitEnd = WaitEnd;

class Waiter {
  public:
    void start(int card) {
        thread_ = std::thread([this, card] {
            end_.result = WaitForIRQ(card);
            end_.error = PortvxGetLastError();
            done_.store(true);
        });
    }
    WaitEnd finish() {
        thread_.join();
        return end_;
    }
    // The end of the wait, or nothing when it has not ended within the timeout (the thread then
    // still waits: the caller must end it before the waiter goes).
    std::optional<WaitEnd> finishWithin(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done_.load()) {
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        return finish();
    }
    ~Waiter() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::thread thread_;
    WaitEnd end_;
    std::atomic<bool> done_{false};
};

// ---- waits and aborts as a table ----------------------------------------------------------------

enum class Step { StartWait, Raise, Abort, WaitHere, Finish };

struct Action {
    Step step;
    int32_t result;  // expected: Raise delivered (1/0), Abort's result, a wait's result
    uint32_t error;  // expected last error of Abort, WaitHere, Finish
};

struct Script {
    const char* name;
    std::vector<Action> actions;
};

class WaitsAndAborts : public ::testing::TestWithParam<Script> {};

TEST_P(WaitsAndAborts, EndAsExpected) {
    PrivateBench bench({0x0C78});
    Waiter waiter;
    int index = 0;
    for (const Action& action : GetParam().actions) {
        SCOPED_TRACE("action " + std::to_string(index++));
        switch (action.step) {
            case Step::StartWait:
                waiter.start(0);
                ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
                EXPECT_EQ(bench->pendingRequest(0), "irq");
                break;
            case Step::Raise:
                EXPECT_EQ(bench->raiseInterrupt(0), action.result != 0);
                break;
            case Step::Abort:
                EXPECT_EQ(AbortRequest(0), action.result);
                EXPECT_EQ(PortvxGetLastError(), action.error);
                break;
            case Step::WaitHere:
                EXPECT_EQ(WaitForIRQ(0), action.result);
                EXPECT_EQ(PortvxGetLastError(), action.error);
                break;
            case Step::Finish: {
                const WaitEnd end = waiter.finish();
                EXPECT_EQ(end.result, action.result);
                EXPECT_EQ(end.error, action.error);
                EXPECT_EQ(bench->pendingRequest(0), "none");
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitsAndAborts,
    ::testing::Values(Script{"WaitThenInterrupt",
                             {{Step::StartWait, 0, 0}, {Step::Raise, 1, 0}, {Step::Finish, 1, 0}}},
                      Script{
                          "WaitThenAbort",
                          {{Step::StartWait, 0, 0}, {Step::Abort, 1, 0}, {Step::Finish, 0, 995}}},
                      Script{"SecondWaitFails",
                             {{Step::StartWait, 0, 0},
                              {Step::WaitHere, 0, PORTVX_ERROR_PENDING},
                              {Step::Raise, 1, 0},
                              {Step::Finish, 1, 0}}},
                      Script{"AbortWithNothingPending", {{Step::Abort, 0, 0}, {Step::Raise, 0, 0}}},
                      Script{"AbortBetweenTwoWaitsIsNotKept",
                             {{Step::StartWait, 0, 0},
                              {Step::Raise, 1, 0},
                              {Step::Finish, 1, 0},
                              {Step::Abort, 0, 0},
                              {Step::StartWait, 0, 0},
                              {Step::Raise, 1, 0},
                              {Step::Finish, 1, 0}}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(Interrupts, CountRaisedDeliveredAndUndeliveredAndTraceTheWait) {
    PrivateBench bench({0x0C78, 0x0C78});
    EXPECT_FALSE(bench->raiseInterrupt(1));
    Waiter waiter;
    waiter.start(1);
    ASSERT_TRUE(bench->waitForPendingRequest(1, 10s));
    EXPECT_TRUE(bench->raiseInterrupt(1));
    EXPECT_EQ(waiter.finish().result, 1);
    EXPECT_FALSE(bench->raiseInterrupt(1));

    const auto cards = bench->cards();
    EXPECT_EQ(cards[1].irq.raised, 3u);
    EXPECT_EQ(cards[1].irq.delivered, 1u);
    EXPECT_EQ(cards[1].irq.undelivered, 2u);
    EXPECT_EQ(cards[0].irq.raised, 0u);

    const auto done = testsupport::recordsOf(bench.traceSinceMark(), Op::BenchWaitDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].card, 1);
    EXPECT_EQ(done[0].value, 1u);
    EXPECT_EQ(done[0].result, 0u);
}

TEST(Interrupts, AResetOfTheBenchEndsASleepingWait) {
    PrivateBench bench({0x0C78});
    Waiter waiter;
    waiter.start(0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    bench->reset(portvx::bench::Preset::Lab);
    const WaitEnd end = waiter.finish();
    EXPECT_EQ(end.result, 0);
    EXPECT_EQ(end.error, PORTVX_ERROR_BAD_CARD);
    EXPECT_EQ(bench->pendingRequest(0), "none");
}

TEST(Interrupts, MakingTheDriverAbsentEndsEveryPendingRequest) {
    PrivateBench bench({0x0C78, 0x0100, 0x22C0});
    Waiter waiter;
    waiter.start(0);
    CosWaitEnd cosEnd;
    uint8_t data[3] = {};
    std::thread cosWaiter([&] {
        cosEnd.result = COSWaitForIRQ(1, 1, data);
        cosEnd.error = PortvxGetLastError();
    });
    ASSERT_EQ(WDGHandleIRQ(2, 1), 1);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    ASSERT_TRUE(bench->waitForPendingRequest(1, 10s));

    bench->setDriverPresent(false);
    const auto end = waiter.finishWithin(10s);
    if (!end) {
        bench->setDriverPresent(true);
        AbortRequest(0);
        AbortRequest(1);
    }
    cosWaiter.join();
    ASSERT_TRUE(end) << "the wait did not end";
    EXPECT_EQ(end->result, 0);
    EXPECT_EQ(end->error, PORTVX_ERROR_NO_DRIVER);
    EXPECT_EQ(cosEnd.result, 0);
    EXPECT_EQ(cosEnd.error, PORTVX_ERROR_NO_DRIVER);
    bench->setDriverPresent(true);
    for (int card = 0; card < 3; ++card)
        EXPECT_EQ(bench->pendingRequest(card), "none") << card;
    EXPECT_EQ(bench->watchdogStatus(2).actionsTaken, 0u);
}

TEST(Interrupts, BadCardsAreRefusedAtOnce) {
    PrivateBench bench({0x0C78});
    EXPECT_EQ(WaitForIRQ(1), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_CARD);
    EXPECT_EQ(AbortRequest(-1), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_CARD);
    EXPECT_THROW(bench->raiseInterrupt(1), portvx::bench::Error);
}

// ---- other processes ---------------------------------------------------------------------------

TEST(Interrupts, ARequestHeldByAnotherProcessBlocksUntilAborted) {
    PrivateBench bench({0x0C78});
    const pid_t child = startWaiterProcess(bench.name(), 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 20s));
    EXPECT_EQ(bench->cards()[0].irq.ownerPid, child);

    EXPECT_EQ(WaitForIRQ(0), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_PENDING);
    EXPECT_EQ(AbortRequest(0), 1);
    EXPECT_EQ(exitCodeOf(child), 1);
}

TEST(Interrupts, AnInterruptReachesAWaiterInAnotherProcess) {
    PrivateBench bench({0x0C78});
    const pid_t child = startWaiterProcess(bench.name(), 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 20s));
    EXPECT_TRUE(bench->raiseInterrupt(0));
    EXPECT_EQ(exitCodeOf(child), 0);
}

TEST(Interrupts, AKilledWaitersRequestIsReleased) {
    for (const bool reaped : {false, true}) {
        SCOPED_TRACE(reaped ? "reaped" : "zombie");
        PrivateBench bench({0x0C78});
        const pid_t child = startWaiterProcess(bench.name(), 0);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(bench->waitForPendingRequest(0, 20s));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        siginfo_t info{};
        // Wait for its death but leave it a zombie until the end.
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
        if (reaped)
            exitCodeOf(child);

        EXPECT_EQ(bench->pendingRequest(0), "none");
        Waiter waiter;
        waiter.start(0);
        ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
        EXPECT_EQ(AbortRequest(0), 1);
        EXPECT_EQ(waiter.finish().error, PORTVX_ERROR_ABORTED);
        if (!reaped)
            exitCodeOf(child);
    }
}

// A raiser that dies holding the bench lock after it delivered an interrupt, before its wake-up
// went out (a raiser wakes the waiter only once it lets go of the lock): the waiter still
// collects the interrupt.
TEST(Interrupts, AWaiterCollectsAnInterruptWhoseRaiserDiedHoldingTheLock) {
    PrivateBench bench({0x0C78});
    Waiter waiter;
    waiter.start(0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    const pid_t raiser = fork();
    ASSERT_GE(raiser, 0);
    if (raiser == 0) {
        auto& segment = testsupport::segmentOf(bench);
        pthread_mutex_lock(&segment.mutex);
        auto& irq = segment.cards[0].irq;
        irq.raised += 1;
        irq.delivered += 1;
        irq.outcome = portvx::detail::RequestOutcome::Interrupt;
        irq.wakeSeq.fetch_add(1);
        _exit(0);
    }
    EXPECT_EQ(exitCodeOf(raiser), 0);
    const auto end = waiter.finishWithin(20s);
    if (!end) {
        AbortRequest(0);
        FAIL() << "the waiter slept on";
    }
    EXPECT_EQ(end->result, 1);
    EXPECT_EQ(end->error, PORTVX_ERROR_SUCCESS);
    EXPECT_EQ(bench->pendingRequest(0), "none");
}

TEST(Interrupts, AbortMeetingADeadOwnerReleasesItsRequest) {
    PrivateBench bench({0x0C78});
    const pid_t child = startWaiterProcess(bench.name(), 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 20s));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    exitCodeOf(child);
    EXPECT_EQ(AbortRequest(0), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_OWNER_DIED);
    EXPECT_EQ(AbortRequest(0), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
}

TEST(Interrupts, AStaleWaitEndedByAResetTouchesNoLaterWait) {
    PrivateBench bench;
    const pid_t stale = startWaiterProcess(bench.name(), 1);
    ASSERT_GT(stale, 0);
    ASSERT_TRUE(bench->waitForPendingRequest(1, 20s));
    // The stale waiter stands still while the reset wakes it and a new wait begins.
    ASSERT_EQ(kill(stale, SIGSTOP), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(stale), &info, WSTOPPED), 0);
    bench->reset(portvx::bench::Preset::Lab);
    Waiter waiter;
    waiter.start(1);
    ASSERT_TRUE(bench->waitForPendingRequest(1, 10s));
    ASSERT_EQ(kill(stale, SIGCONT), 0);

    // The reset ended the stale wait, as it does.
    EXPECT_EQ(exitCodeWithin(stale, 10s), 2);
    EXPECT_EQ(bench->pendingRequest(1), "irq");
    EXPECT_TRUE(bench->raiseInterrupt(1));
    const auto end = waiter.finishWithin(10s);
    if (!end)
        AbortRequest(1);
    ASSERT_TRUE(end) << "the new wait missed its interrupt";
    EXPECT_EQ(end->result, 1);
    EXPECT_EQ(end->error, 0u);
    EXPECT_EQ(bench->pendingRequest(1), "none");
}

// A waiter process killed and reaped: its request stays in the slot for the next one to find.
pid_t deadWaiter(PrivateBench& bench, int card) {
    const pid_t child = startWaiterProcess(bench.name(), card);
    if (child <= 0 || !bench->waitForPendingRequest(card, 20s))
        return -1;
    kill(child, SIGKILL);
    exitCodeOf(child);
    return child;
}

TEST(Interrupts, AnInterruptForADeadWaiterIsUndeliveredAndFreesTheSlot) {
    PrivateBench bench({0x0C78});
    ASSERT_GT(deadWaiter(bench, 0), 0);
    EXPECT_FALSE(bench->raiseInterrupt(0));
    const auto irq = bench->cards()[0].irq;
    EXPECT_EQ(irq.delivered, 0u);
    EXPECT_EQ(irq.undelivered, 1u);
    EXPECT_EQ(irq.pending, "none");
    EXPECT_EQ(testsupport::segmentOf(bench).cards[0].irq.pending,
              portvx::detail::RequestKind::None);
}

// What becomes of a waiter process while a raise meets its request.
enum class Fate { Killed, Stopped, ExitedNormally, ThreadOfALiveProcess };

struct LivenessCase {
    const char* name;
    Fate fate;
    bool delivered;  // the raise that meets the request delivers it
};

class WaiterLiveness : public ::testing::TestWithParam<LivenessCase> {};

// The state letter of /proc/<pid>/stat, '?' when it cannot be read.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// A waiter's owner is known alive or dead by its waiter lock: a killed one's request is freed by
// the next raise and counted undelivered; a stopped one, or one whose main thread has ended (the
// process table shows a zombie leader), is never taken for dead.
TEST_P(WaiterLiveness, ARaiseTellsALiveWaiterFromADeadOne) {
    const LivenessCase& c = GetParam();
    PrivateBench bench({0x0C78});
    const pid_t child =
        startWaiterProcess(bench.name(), 0, c.fate == Fate::ThreadOfALiveProcess ? "thread" : "");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 20s));
    EXPECT_EQ(testsupport::segmentOf(bench).cards[0].irq.ownerHoldsWaiterLock, 1u);
    switch (c.fate) {
        case Fate::Killed:
            ASSERT_EQ(kill(child, SIGKILL), 0);
            exitCodeOf(child);
            break;
        case Fate::Stopped: {
            ASSERT_EQ(kill(child, SIGSTOP), 0);
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED), 0);
            break;
        }
        case Fate::ThreadOfALiveProcess:
            while (processState(child) != 'Z')
                std::this_thread::sleep_for(1ms);
            break;
        case Fate::ExitedNormally:
            break;
    }
    EXPECT_EQ(bench->raiseInterrupt(0), c.delivered);
    if (c.fate == Fate::Stopped) {
        ASSERT_EQ(kill(child, SIGCONT), 0);
    }
    if (c.fate != Fate::Killed) {
        EXPECT_EQ(exitCodeWithin(child, 20s), 0);
    }
    if (c.fate == Fate::ExitedNormally) {
        EXPECT_FALSE(bench->raiseInterrupt(0));  // its request ended with its call
    }

    const auto irq = bench->cards()[0].irq;
    EXPECT_EQ(irq.delivered, c.fate == Fate::Killed ? 0u : 1u);
    EXPECT_EQ(irq.undelivered,
              c.fate == Fate::Stopped || c.fate == Fate::ThreadOfALiveProcess ? 0u : 1u);
    EXPECT_EQ(irq.pending, "none");
    // The card takes a new wait, and its owner holds the waiter lock again.
    Waiter waiter;
    waiter.start(0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    EXPECT_EQ(testsupport::segmentOf(bench).cards[0].irq.ownerHoldsWaiterLock, 1u);
    EXPECT_TRUE(bench->raiseInterrupt(0));
    EXPECT_EQ(waiter.finish().result, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fates, WaiterLiveness,
    ::testing::Values(LivenessCase{"KilledMidWait", Fate::Killed, false},
                      LivenessCase{"StoppedMidWait", Fate::Stopped, true},
                      LivenessCase{"ExitedNormally", Fate::ExitedNormally, true},
                      LivenessCase{"ThreadOfALiveProcess", Fate::ThreadOfALiveProcess, true}),
    [](const ::testing::TestParamInfo<LivenessCase>& info) { return info.param.name; });

// A card's waiter lock is a mutex in memory every process of the bench writes. Damaged before a
// wait or while a waiter holds it, it costs the wait its quick liveness look, never the process:
// a damaged type word made glibc abort, damaged list links made the holder's unlock write
// through them.
enum class LockDamage { TypeWordBeforeTheWait, ListLinksMidWait, EveryByteMidWait };

struct WaiterLockDamageCase {
    const char* name;
    LockDamage damage;
};

class DamagedWaiterLock : public ::testing::TestWithParam<WaiterLockDamageCase> {};

void damageWaiterLock(pthread_mutex_t& lock, LockDamage damage) {
    switch (damage) {
        case LockDamage::TypeWordBeforeTheWait:
            lock.__data.__kind = 0xC0;  // process-shared and priority-protected, ceiling 0
            break;
        case LockDamage::ListLinksMidWait:
            lock.__data.__list.__next = reinterpret_cast<__pthread_list_t*>(0x10);
            lock.__data.__list.__prev = reinterpret_cast<__pthread_list_t*>(0x10);
            break;
        case LockDamage::EveryByteMidWait:
            std::memset(static_cast<void*>(&lock), 0xFF, sizeof lock);
            break;
    }
}

TEST_P(DamagedWaiterLock, CostsTheWaitNothingButItsQuickLook) {
    const WaiterLockDamageCase& c = GetParam();
    PrivateBench bench({0x0C78});
    pthread_mutex_t& lock = testsupport::segmentOf(bench).waiterLocks[0];
    const bool beforeTheWait = c.damage == LockDamage::TypeWordBeforeTheWait;
    if (beforeTheWait)
        damageWaiterLock(lock, c.damage);
    Waiter waiter;
    waiter.start(0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    EXPECT_EQ(testsupport::segmentOf(bench).cards[0].irq.ownerHoldsWaiterLock,
              beforeTheWait ? 0u : 1u);
    if (!beforeTheWait)
        damageWaiterLock(lock, c.damage);
    EXPECT_TRUE(bench->raiseInterrupt(0));
    EXPECT_EQ(waiter.finish().result, 1);

    // The holder put back what it held: the next waiter holds the lock again.
    Waiter next;
    next.start(0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    EXPECT_EQ(testsupport::segmentOf(bench).cards[0].irq.ownerHoldsWaiterLock,
              beforeTheWait ? 0u : 1u);
    EXPECT_TRUE(bench->raiseInterrupt(0));
    EXPECT_EQ(next.finish().result, 1);
    EXPECT_EQ(bench->cards()[0].irq.delivered, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedWaiterLock,
    ::testing::Values(WaiterLockDamageCase{"TypeWordBeforeTheWait",
                                           LockDamage::TypeWordBeforeTheWait},
                      WaiterLockDamageCase{"ListLinksMidWait", LockDamage::ListLinksMidWait},
                      WaiterLockDamageCase{"EveryByteMidWait", LockDamage::EveryByteMidWait}),
    [](const ::testing::TestParamInfo<WaiterLockDamageCase>& info) { return info.param.name; });

// A raiser in another process taking the bench lock in a tight loop does not starve a thread
// that waits in a loop: a woken waiter is let in first, so it completes waits all along. The
// floor is generous (one completed wait per thousand raises); starved, a waiter completed about
// one per three thousand.
TEST(Interrupts, AFloodOfRaisesFromAnotherProcessDoesNotStarveAWaiter) {
    constexpr uint64_t kRaises = 200000;
    constexpr uint64_t kRaisesPerWaitAtMost = 1000;
    PrivateBench bench({0x0C78});
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> completed{0};
    std::thread waiter([&] {
        while (!stop.load() && WaitForIRQ(0))
            completed.fetch_add(1);
        ended = true;
    });
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    const pid_t raiser = startRaiserProcess(bench.name(), 0, kRaises);
    ASSERT_GT(raiser, 0);
    EXPECT_EQ(exitCodeOf(raiser), 0);
    stop = true;
    while (!ended.load())
        AbortRequest(0);  // an abort is not kept: repeated until the loop has seen the stop
    waiter.join();

    const auto irq = bench->cards()[0].irq;
    EXPECT_EQ(irq.raised, kRaises);
    EXPECT_EQ(irq.raised, irq.delivered + irq.undelivered);
    EXPECT_EQ(irq.delivered, completed.load());
    EXPECT_GE(completed.load() * kRaisesPerWaitAtMost, kRaises)
        << completed.load() << " waits completed during " << kRaises << " raises";
}

struct OwnerIdentity {
    int32_t ownerPid = 0;
    uint64_t ownerStart = 0;
    uint64_t ownerToken = 0;
};

OwnerIdentity identityOf(const portvx::detail::IrqState& irq) {
    return {irq.ownerPid, irq.ownerStart, irq.ownerToken};
}

// This process's owner identity, as a request of its own records it.
OwnerIdentity ownIdentity(PrivateBench& bench, int card) {
    Waiter waiter;
    waiter.start(card);
    EXPECT_TRUE(bench->waitForPendingRequest(card, 10s));
    const OwnerIdentity identity = identityOf(testsupport::segmentOf(bench).cards[card].irq);
    EXPECT_EQ(AbortRequest(card), 1);
    EXPECT_EQ(waiter.finish().error, PORTVX_ERROR_ABORTED);
    return identity;
}

// The dead waiter's request planted on a live process, this one: with the dead waiter's start
// time (a child started within the same clock tick as its parent shares it) and with this
// process's own start time. Only the token tells them apart, and it always does.
TEST(Interrupts, AReusedOwnerPidDoesNotHoldTheCard) {
    for (const bool ownStartTime : {false, true}) {
        SCOPED_TRACE(ownStartTime ? "own start time" : "the dead waiter's start time");
        PrivateBench bench({0x0C78, 0x0C78});
        const auto self = ownIdentity(bench, 1);
        ASSERT_EQ(self.ownerPid, getpid());
        ASSERT_NE(self.ownerToken, 0u);
        ASSERT_GT(deadWaiter(bench, 0), 0);
        auto& irq = testsupport::segmentOf(bench).cards[0].irq;
        irq.ownerPid = getpid();
        if (ownStartTime)
            irq.ownerStart = self.ownerStart;
        ASSERT_NE(irq.ownerToken, self.ownerToken);

        EXPECT_EQ(bench->pendingRequest(0), "none");
        EXPECT_EQ(AbortRequest(0), 0);
        Waiter waiter;
        waiter.start(0);
        ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
        EXPECT_EQ(bench->cards()[0].irq.ownerPid, getpid());
        EXPECT_EQ(AbortRequest(0), 1);
        EXPECT_EQ(waiter.finish().error, PORTVX_ERROR_ABORTED);
    }
}

// A child of a fork (no exec) is a process of its own: its request carries its own pid and
// token, and the parent's request does not pass for the child's after the fork.
TEST(Interrupts, AForkedChildHasAnIdentityOfItsOwn) {
    PrivateBench bench({0x0C78, 0x0C78});
    const auto parent = ownIdentity(bench, 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(WaitForIRQ(0) == 0 && PortvxGetLastError() == PORTVX_ERROR_ABORTED ? 1 : 2);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    const auto childRequest = identityOf(testsupport::segmentOf(bench).cards[0].irq);
    EXPECT_EQ(childRequest.ownerPid, child);
    EXPECT_NE(childRequest.ownerToken, 0u);
    EXPECT_NE(childRequest.ownerToken, parent.ownerToken);
    EXPECT_EQ(AbortRequest(0), 1);
    EXPECT_EQ(exitCodeOf(child), 1);
    EXPECT_EQ(ownIdentity(bench, 1).ownerToken, parent.ownerToken);
}

// ---- change of state
// -----------------------------------------------------------------------------

struct CosCard {
    uint32_t deviceId;
    uint32_t groups;
};

class ChangeOfStateData : public ::testing::TestWithParam<CosCard> {};

// Waits on a thread with `groups` and a buffer with guard bytes behind it; returns the buffer.
std::vector<uint8_t> cosWaitWhile(PrivateBench& bench, uint32_t groups,
                                  const std::function<void()>& cause, CosWaitEnd* end) {
    constexpr uint8_t kGuard = 0xEE;
    std::vector<uint8_t> buffer(3 * groups + 8, kGuard);
    std::thread waiter([&] {
        end->result = COSWaitForIRQ(0, groups, buffer.data());
        end->error = PortvxGetLastError();
    });
    EXPECT_TRUE(bench->waitForPendingRequest(0, 10s));
    EXPECT_EQ(bench->pendingRequest(0), "cos");
    cause();
    waiter.join();
    for (size_t i = 3 * groups; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kGuard) << i;
    buffer.resize(3 * groups);
    return buffer;
}

TEST_P(ChangeOfStateData, APinChangeDeliversThreeBytesAGroup) {
    const CosCard card = GetParam();
    PrivateBench bench({card.deviceId});
    ASSERT_EQ(bench->cards()[0].cosGroups, card.groups);
    // Port B of every group an output, so the data shows the latches.
    for (uint32_t g = 0; g < card.groups; ++g) {
        ASSERT_TRUE(RelOutPortB(0, 4 * g + 3, 0x99));
        ASSERT_TRUE(RelOutPortB(0, 4 * g + 1, 0x10 + g));
    }
    const uint32_t last = card.groups - 1;
    CosWaitEnd end;
    const auto data = cosWaitWhile(
        bench, card.groups,
        [&] { bench->drivePins(0, static_cast<int>(last), 0, static_cast<uint8_t>(0xA0 + last)); },
        &end);
    EXPECT_EQ(end.result, 1);
    EXPECT_EQ(end.error, 0u);
    std::vector<uint8_t> expected;
    for (uint32_t g = 0; g < card.groups; ++g) {
        expected.push_back(g == last ? static_cast<uint8_t>(0xA0 + last) : 0xFF);
        expected.push_back(static_cast<uint8_t>(0x10 + g));
        expected.push_back(0xFF);
    }
    EXPECT_EQ(data, expected);
}

TEST_P(ChangeOfStateData, AWaitForFewerGroupsGetsOnlyThose) {
    const CosCard card = GetParam();
    PrivateBench bench({card.deviceId});
    CosWaitEnd end;
    const auto data = cosWaitWhile(
        bench, 1, [&] { bench->drivePins(0, 0, 2, 0x0F); }, &end);
    EXPECT_EQ(end.result, 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xFF, 0x0F}));
}

INSTANTIATE_TEST_SUITE_P(OneToFiveGroups, ChangeOfStateData,
                         ::testing::Values(CosCard{0x0100, 1}, CosCard{0x0E60, 2},
                                           CosCard{0x0E6A, 3}, CosCard{0x0E71, 4},
                                           CosCard{0x0E79, 5}));

TEST(ChangeOfState, OnlyAChangeOfAnInputRaisesAnInterrupt) {
    PrivateBench bench({0x0E60});
    bench->drivePins(0, 1, 0, 0x12);
    bench->drivePins(0, 1, 0, 0x12);       // no change
    ASSERT_TRUE(RelOutPortB(0, 3, 0x89));  // group 0: A and B outputs, C input
    ASSERT_TRUE(RelOutPortB(0, 0, 0x55));  // an output: no interrupt
    bench->releasePins(0, 1, 0);
    const auto cards = bench->cards();
    EXPECT_EQ(cards[0].irq.raised, 2u);
    EXPECT_EQ(cards[0].irq.undelivered, 2u);
}

TEST(ChangeOfState, AWrapPlugCarriesAnOutputChangeToTheInputs) {
    PrivateBench bench({0x0100});
    ASSERT_TRUE(RelOutPortB(0, 3, 0x90));  // A input, B output
    bench->setWrapPlug(0, 0, true);        // B (latch 0) now drives A: a change
    CosWaitEnd end;
    const auto data = cosWaitWhile(
        bench, 1, [] { RelOutPortB(0, 1, 0x3C); }, &end);
    EXPECT_EQ(end.result, 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x3C, 0x3C, 0x00}));
    EXPECT_EQ(bench->cards()[0].irq.raised, 2u);
}

TEST(ChangeOfState, BadArgumentsAndCardsWithoutChangeOfStateAreRefused) {
    PrivateBench bench({0x0E60, 0x0C78});
    uint8_t buffer[9] = {};
    struct Case {
        int card;
        uint32_t groups;
        uint8_t* buffer;
        uint32_t error;
    };
    for (const Case& c : {Case{0, 0, buffer, PORTVX_ERROR_BAD_ARGUMENT},
                          Case{0, 1, nullptr, PORTVX_ERROR_BAD_ARGUMENT},
                          Case{0, 3, buffer, PORTVX_ERROR_BAD_ARGUMENT},
                          Case{1, 1, buffer, PORTVX_ERROR_NOT_SUPPORTED},
                          Case{2, 1, buffer, PORTVX_ERROR_BAD_CARD}}) {
        EXPECT_EQ(COSWaitForIRQ(c.card, c.groups, c.buffer), 0);
        EXPECT_EQ(PortvxGetLastError(), c.error) << c.card << " " << c.groups;
    }
    for (uint8_t byte : buffer)
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(bench->pendingRequest(0), "none");
}

TEST(ChangeOfState, AGenericWaitTakesAChangeOfStateInterrupt) {
    PrivateBench bench({0x0E57});
    Waiter waiter;
    waiter.start(0);
    ASSERT_TRUE(bench->waitForPendingRequest(0, 10s));
    bench->drivePins(0, 0, 0, 0x01);
    EXPECT_EQ(waiter.finish().result, 1);
}

}  // namespace
