// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The interrupt request slot of each card: waits, aborts and interrupt delivery.
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/card_access.h"
#include "api/last_error.h"
#include "models/models.h"
#include "portvx.h"
#include "portvx/bench_types.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"
#include "trace/trace.h"

namespace portvx::detail {

// ---- futex -------------------------------------------------------------------------------------

void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs) {
    timespec deadline{};
    timespec* timeout = nullptr;
    if (deadlineNs != 0) {
        deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000u);
        deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000u);
        timeout = &deadline;
    }
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline. EINTR, EAGAIN and ETIMEDOUT
    // all send the caller back to look at the slot again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET, expected, timeout,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
            0);
}

namespace {

// A thread that may run on one CPU only would spin the CPU away from the thread it waits for.
bool mayRunOnSeveralCpus() {
    thread_local const bool several = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    }();
    return several;
}

bool sleepOnCardFor(Segment& segment, int card, uint64_t deadlineNs, BenchLock& lock,
                    uint64_t spinNs) {
    // A wake-up owed by a holder that died before it let go reaches nobody until another process
    // takes the lock: the sleeper looks again after this long at the latest.
    constexpr uint64_t kLookAgainNs = 100'000'000;
    const uint64_t lookAgain = monotonicNs() + kLookAgainNs;
    if (deadlineNs == 0 || deadlineNs > lookAgain)
        deadlineNs = lookAgain;
    IrqState& irq = segment.cards[card].irq;
    const uint32_t seen = irq.wakeSeq.load(std::memory_order_acquire);
    // A preset clears every sleeper count: one counted before it must not uncount itself after
    // it, or a sleeper counted since would miss its wake-up.
    const uint64_t preset = segment.presetsApplied;
    irq.sleepers += 1;
    lock.unlock();
    const auto moved = [&irq, seen] { return irq.wakeSeq.load(std::memory_order_acquire) != seen; };
    if (spinNs == 0 || !spinUntil(spinNs, moved))
        futexWait(irq.wakeSeq, seen, deadlineNs);
    if (!lock.lock())
        return false;
    if (segment.presetsApplied == preset && irq.sleepers != 0)
        irq.sleepers -= 1;
    return true;
}

}  // namespace

bool sleepOnCardUntil(Segment& segment, int card, uint64_t deadlineNs, BenchLock& lock) {
    return sleepOnCardFor(segment, card, deadlineNs, lock, 0);
}

namespace {

// How long this thread looks at a card's word before it sleeps: as long as the look pays (the
// other side answered within it), halved down to nothing after each look that did not (a raiser
// paced slower than the hand-off would burn a CPU per card). A look is tried again now and then.
struct SpinBudget {
    static constexpr uint64_t kMaxNs = 200'000;
    static constexpr uint64_t kMinNs = 2'000;
    uint64_t ns = kMaxNs;
    uint32_t sleptSince = 0;  // sleeps without a look since the budget ran out
};
thread_local SpinBudget spinBudgets[kMaxCards];

}  // namespace

bool spinThenSleepOnCardUntil(Segment& segment, int card, uint64_t deadlineNs, BenchLock& lock) {
    if (!mayRunOnSeveralCpus() || card < 0 || card >= kMaxCards)
        return sleepOnCardFor(segment, card, deadlineNs, lock, 0);
    SpinBudget& budget = spinBudgets[card];
    if (budget.ns < SpinBudget::kMinNs && ++budget.sleptSince % 64 != 0)
        return sleepOnCardFor(segment, card, deadlineNs, lock, 0);
    const uint64_t spinNs = std::max(budget.ns, SpinBudget::kMinNs);
    const uint64_t start = monotonicNs();
    const uint32_t seen = segment.cards[card].irq.wakeSeq.load(std::memory_order_acquire);
    const bool slept = sleepOnCardFor(segment, card, deadlineNs, lock, spinNs);
    // Answered within the look: the budget grows back; else it halves.
    const bool answeredInTime =
        segment.cards[card].irq.wakeSeq.load(std::memory_order_acquire) != seen &&
        monotonicNs() - start < spinNs;
    budget.ns = answeredInTime ? SpinBudget::kMaxNs : budget.ns / 2;
    budget.sleptSince = 0;
    return slept;
}

bool sleepOnCard(Segment& segment, int card, BenchLock& lock) {
    const uint64_t deadline = modelDeadlineNs(segment, card);
    return sleepOnCardUntil(segment, card, deadline ? realTimeNs(segment, deadline) : 0, lock);
}

// ---- the slot ----------------------------------------------------------------------------------

namespace {

// What /proc/<pid>/stat says of a process: its state letter and start time; false when it
// cannot be read.
struct ProcessStat {
    char state = '?';
    uint64_t start = 0;
};

bool readProcessStat(int32_t pid, ProcessStat* stat) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[1024] = {};
    const ssize_t length = read(fd, line, sizeof line - 1);
    close(fd);
    if (length <= 0)
        return false;
    line[length] = '\0';
    // "pid (command) S ppid ...": the command may hold spaces and parentheses, the state follows
    // the last ')'; the start time is the 20th field after the state.
    const char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ')
        return false;
    stat->state = close[2];
    const char* field = close + 2;
    for (int i = 0; i < 19 && field; ++i) {
        field = std::strchr(field, ' ');
        if (field)
            ++field;
    }
    stat->start = field ? std::strtoull(field, nullptr, 10) : 0;
    return true;
}

void freeSlot(IrqState& irq) {
    irq.pending = RequestKind::None;
    irq.outcome = RequestOutcome::Waiting;
    irq.ownerPid = 0;
    irq.ownerStart = 0;
    irq.ownerToken = 0;
    irq.cosGroups = 0;
    irq.watchdogAction = 0;
    irq.ownerHoldsWaiterLock = 0;
}

IrqState& slotOf(Segment& segment, int card) {
    return segment.cards[card].irq;
}

}  // namespace

uint64_t processStartTime(int32_t pid) {
    ProcessStat stat;
    return readProcessStat(pid, &stat) ? stat.start : 0;
}

uint64_t currentStartTime() {
    static std::atomic<int32_t> readFor{0};
    static std::atomic<uint64_t> start{0};
    const int32_t pid = currentPid();
    if (readFor.load(std::memory_order_acquire) != pid) {
        start.store(processStartTime(pid), std::memory_order_relaxed);
        readFor.store(pid, std::memory_order_release);
    }
    return start.load(std::memory_order_relaxed);
}

bool processAlive(int32_t pid, uint64_t start, uint64_t token) {
    if (pid <= 0)
        return false;
    if (pid == currentPid())
        return (token == 0 || token == currentOwnerToken()) &&
               (start == 0 || start == currentStartTime());
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    ProcessStat stat;
    if (!readProcessStat(pid, &stat))
        return true;  // nothing more to tell: count it alive
    if (stat.state == 'Z' || stat.state == 'X')
        return false;
    // The pid went to another process after the owner ended.
    return start == 0 || stat.start == 0 || stat.start == start;
}

void wakeCard(Segment& segment, int card) {
    IrqState& irq = slotOf(segment, card);
    irq.wakeSeq.fetch_add(1, std::memory_order_release);
    if (irq.sleepers != 0 && !BenchLock::wakeAfterUnlock(segment, card))
        futexWakeAll(irq.wakeSeq);
}

void wakeAllCards(Segment& segment) {
    for (uint32_t i = 0; i < cardLimit(segment); ++i)
        wakeCard(segment, static_cast<int>(i));
}

namespace {

// Takes a waiter lock with a trylock; one whose holder died is taken and made consistent.
bool tryTakeWaiterLock(pthread_mutex_t& lock) {
    if (!sharedMutexSound(lock))
        return false;
    int error = pthread_mutex_trylock(&lock);
    if (error == EOWNERDEAD) {
        error = pthread_mutex_consistent(&lock);
        if (error != 0)
            pthread_mutex_unlock(&lock);
    }
    return error == 0;
}

// Gives back a waiter lock as it was right after it was taken: bytes written into it meanwhile
// by another process are put back first.
void giveBackWaiterLock(pthread_mutex_t& lock, const pthread_mutex_t& heldBytes) {
    if (std::memcmp(&lock, &heldBytes, sizeof lock) != 0)
        std::memcpy(static_cast<void*>(&lock), &heldBytes, sizeof lock);
    pthread_mutex_unlock(&lock);
}

enum class WaiterLockState { Held, OwnerDied, Unknown };

// The waiter lock this thread holds for its wait, if any, and that wait's request once it has
// one (0 before).
struct HeldHere {
    const pthread_mutex_t* lock = nullptr;
    uint64_t requestId = 0;
};
thread_local HeldHere heldHere;

// A look at the waiter lock of a card whose owner should hold it: a trylock that finds it held
// is a load and a failed compare-and-swap; one whose holder died (the kernel marked it) takes it
// and gives it back consistent.
WaiterLockState lookAtWaiterLock(pthread_mutex_t& waiterLock, uint64_t requestId) {
    if (!sharedMutexSound(waiterLock))
        return WaiterLockState::Unknown;
    const int error = pthread_mutex_trylock(&waiterLock);
    // This thread holds it: for the request in the slot (an interrupt its own wait raised), or
    // for a wait it is beginning, which found an earlier request there whose owner gave the lock
    // up without ending it: that owner died.
    if (error == EBUSY && &waiterLock == heldHere.lock)
        return requestId == heldHere.requestId ? WaiterLockState::Held : WaiterLockState::OwnerDied;
    if (error == EBUSY)
        return WaiterLockState::Held;
    if (error != 0 && error != EOWNERDEAD)
        return WaiterLockState::Unknown;
    if (error == EOWNERDEAD)
        pthread_mutex_consistent(&waiterLock);
    pthread_mutex_t heldBytes;
    std::memcpy(static_cast<void*>(&heldBytes), &waiterLock, sizeof heldBytes);
    giveBackWaiterLock(waiterLock, heldBytes);
    // Free although its owner should hold it (a damaged slot): ask the process table instead.
    return error == EOWNERDEAD ? WaiterLockState::OwnerDied : WaiterLockState::Unknown;
}

bool ownerAlive(Segment& segment, int card) {
    const IrqState& irq = slotOf(segment, card);
    if (irq.ownerHoldsWaiterLock) {
        switch (lookAtWaiterLock(segment.waiterLocks[card], irq.requestId)) {
            case WaiterLockState::Held:
                return true;
            case WaiterLockState::OwnerDied:
                return false;
            case WaiterLockState::Unknown:
                break;
        }
    }
    return processAlive(irq.ownerPid, irq.ownerStart, irq.ownerToken);
}

}  // namespace

WaiterLockHold::WaiterLockHold(Segment& segment, int card) {
    if (card < 0 || card >= kMaxCards)
        return;
    pthread_mutex_t& lock = segment.waiterLocks[card];
    if (!tryTakeWaiterLock(lock))
        return;
    std::memcpy(static_cast<void*>(&heldBytes_), &lock, sizeof heldBytes_);
    lock_ = &lock;
    heldHere = {lock_, 0};
}

WaiterLockHold::~WaiterLockHold() {
    if (!lock_)
        return;
    heldHere = {};
    giveBackWaiterLock(*lock_, heldBytes_);
}

void markOwnerHoldsWaiterLock(Segment& segment, int card) {
    IrqState& irq = slotOf(segment, card);
    irq.ownerHoldsWaiterLock = 1;
    heldHere.requestId = irq.requestId;
}

bool releaseDeadRequest(Segment& segment, int card) {
    IrqState& irq = slotOf(segment, card);
    if (irq.pending == RequestKind::None || ownerAlive(segment, card))
        return false;
    if (irq.lockPromised) {
        irq.lockPromised = 0;  // a dead waiter does not come for the lock
        BenchLock::promiseKept(segment, card);
    }
    freeSlot(irq);
    wakeCard(segment, card);
    return true;
}

uint64_t beginRequest(Segment& segment, int card, RequestKind kind, uint32_t cosGroups,
                      uint32_t watchdogAction) {
    IrqState& irq = slotOf(segment, card);
    if (irq.pending != RequestKind::None && !releaseDeadRequest(segment, card)) {
        setLastError(PORTVX_ERROR_PENDING);
        return 0;
    }
    irq.pending = kind;
    irq.outcome = RequestOutcome::Waiting;
    irq.ownerPid = currentPid();
    irq.ownerStart = currentStartTime();
    irq.ownerToken = currentOwnerToken();
    irq.cosGroups = cosGroups;
    irq.watchdogAction = watchdogAction;
    irq.requestId = ++segment.nextRequestId;
    // Whoever waits for a request to become pending learns of it now.
    wakeCard(segment, card);
    setLastError(PORTVX_ERROR_SUCCESS);
    return irq.requestId;
}

namespace {

// The owner of request `id` has the lock: a promise of it made by an interrupt is kept.
void keepLockPromise(Segment& segment, int card, uint64_t id) {
    IrqState& irq = slotOf(segment, card);
    if (irq.requestId != id || !irq.lockPromised)
        return;
    irq.lockPromised = 0;
    BenchLock::promiseKept(segment, card);
}

}  // namespace

WaitResult awaitRequest(Segment& segment, int card, uint64_t id, BenchLock& lock,
                        const CardAccess& cards) {
    WaitResult result;
    for (;;) {
        keepLockPromise(segment, card, id);
        const bool sameCard = static_cast<uint32_t>(card) < segment.cardCount &&
                              cardCountSound(segment) && cardSound(segment.cards[card]) &&
                              slotOf(segment, card).requestId == id &&
                              slotOf(segment, card).pending != RequestKind::None;
        if (!sameCard) {
            result.gone = true;
            return result;
        }
        IrqState& irq = slotOf(segment, card);
        if (irq.outcome != RequestOutcome::Waiting)
            break;
        if (!sleepOnCardUntil(segment, card, cards.nextLookNs(segment, card), lock)) {
            result.lockLost = true;
            return result;
        }
        // Nothing reaches a wait on a bench whose name leads elsewhere now: it ends itself (a
        // sleeper looks again every 100 ms at the latest).
        if (irq.outcome == RequestOutcome::Waiting && Mapping::replacedAt(segment)) {
            freeSlot(irq);
            result.benchGone = true;
            return result;
        }
        if (static_cast<uint32_t>(card) < segment.cardCount && cardSound(segment.cards[card]))
            cards.woke(segment, card);
    }
    IrqState& irq = slotOf(segment, card);
    result.outcome = irq.outcome;
    std::memcpy(result.cosData, irq.cosData, sizeof result.cosData);
    freeSlot(irq);
    wakeCard(segment, card);
    return result;
}

int32_t abortCardRequest(Segment& segment, int card) {
    IrqState& irq = slotOf(segment, card);
    if (releaseDeadRequest(segment, card)) {
        setLastError(PORTVX_ERROR_OWNER_DIED);
        return 0;
    }
    setLastError(PORTVX_ERROR_SUCCESS);
    // A wait that already has its interrupt is no longer pending: it returns that interrupt.
    if (irq.pending == RequestKind::None || irq.outcome != RequestOutcome::Waiting)
        return 0;
    if (irq.pending == RequestKind::Watchdog) {
        freeSlot(irq);  // nobody collects a handler's outcome
    } else {
        irq.outcome = RequestOutcome::Aborted;
    }
    wakeCard(segment, card);
    return 1;
}

void readChangeOfState(const CardState& card, uint8_t* data) {
    const uint32_t groups = std::min(card.cosGroups, card.groupCount);
    for (uint32_t g = 0; g < groups; ++g) {
        for (int p = 0; p < 3; ++p) {
            data[3 * g + p] = readGroupPort(card, static_cast<int>(g), p);
        }
    }
}

void endRequestsWithoutDriver(Segment& segment) {
    for (uint32_t card = 0; card < cardLimit(segment); ++card) {
        IrqState& irq = slotOf(segment, static_cast<int>(card));
        if (irq.pending == RequestKind::None || irq.outcome != RequestOutcome::Waiting)
            continue;
        if (irq.pending == RequestKind::Watchdog) {
            freeSlot(irq);  // dropped: nobody collects a handler's outcome
        } else {
            irq.outcome = RequestOutcome::NoDriver;
        }
        wakeCard(segment, static_cast<int>(card));
    }
}

uint32_t raiseCardInterrupts(Segment& segment, int card, uint64_t count, IrqSource source) {
    return raiseCapturedInterrupt(segment, card, count, source, nullptr);
}

uint32_t raiseCapturedInterrupt(Segment& segment, int card, uint64_t count, IrqSource source,
                                const uint8_t* captured) {
    if (count == 0)
        return 0;
    // An interrupt cannot reach a waiter that has died: it goes undelivered, and the slot is free.
    releaseDeadRequest(segment, card);
    IrqState& irq = slotOf(segment, card);
    irq.raised += count;
    const bool taken = irq.pending != RequestKind::None && irq.outcome == RequestOutcome::Waiting;
    const uint32_t delivered = taken ? 1 : 0;
    irq.delivered += delivered;
    irq.undelivered += count - delivered;
    traceAppend(segment, bench::Op::BenchIrq, 0, card, static_cast<uint32_t>(source), delivered,
                static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
    if (!taken)
        return 0;
    switch (irq.pending) {
        case RequestKind::Watchdog:
            takeWatchdogAction(segment, card, irq.watchdogAction);
            freeSlot(irq);
            break;
        case RequestKind::Cos:
            std::memset(irq.cosData, 0, sizeof irq.cosData);
            if (captured)
                std::memcpy(irq.cosData, captured, sizeof irq.cosData);
            else
                readChangeOfState(segment.cards[card], irq.cosData);
            irq.outcome = RequestOutcome::Interrupt;
            break;
        default:
            irq.outcome = RequestOutcome::Interrupt;
            break;
    }
    // The woken waiter goes first at the lock: a raiser looping on it cannot starve it.
    if (irq.pending != RequestKind::None && irq.ownerHoldsWaiterLock && !irq.lockPromised) {
        irq.lockPromised = 1;
        BenchLock::promiseToWaiter(segment, card);
    }
    wakeCard(segment, card);
    return 1;
}

const char* waitingRequestName(const IrqState& irq) {
    if (irq.outcome != RequestOutcome::Waiting)
        return "none";
    switch (irq.pending) {
        case RequestKind::Irq:
            return "irq";
        case RequestKind::Cos:
            return "cos";
        case RequestKind::Watchdog:
            return "watchdog";
        default:
            return "none";
    }
}

}  // namespace portvx::detail
