// The interrupt request slot of each card: waits, aborts and interrupt delivery.
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "requests.h"

namespace portvx::detail {

// ---- futex -------------------------------------------------------------------------------------

void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs) {
    // A deadline of 0 leaves the timeout null, so the wait has no time limit. Otherwise it is
    // split into seconds and the rest, so 1500000000 becomes 1 s and 500000000 ns. The kernel
    // sleeps only while the word still equals `expected`, so a wake that came after the caller
    // read the word ends the call at once.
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

// Everyone is woken because sleepers on one word wait for different things, one for an outcome and
// another for a request to become pending. Waking a single one could pick a sleeper that has
// nothing to do.
void futexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
            0);
}

// Call with the lock held; it is held again on return. The sequence is read and the sleeper
// counted before unlocking, so a wakeCard in the gap either changes the word or sees a sleeper to
// wake. It sleeps once and may return for no reason, so the caller must look at the slot again.
void sleepOnCard(Segment& segment, int card, BenchLock& lock) {
    IrqState& irq = segment.cards[card].irq;
    const uint32_t seen = irq.wakeSeq.load(std::memory_order_acquire);
    const uint64_t deadline = modelDeadlineNs(segment, card);
    irq.sleepers += 1;
    lock.unlock();
    futexWait(irq.wakeSeq, seen, deadline ? realTimeNs(segment, deadline) : 0);
    lock.lock();
    // Others can change the shared slot while the lock is released, so the count is tested rather
    // than taken below zero.
    if (irq.sleepers != 0)
        irq.sleepers -= 1;
}

// ---- the slot ----------------------------------------------------------------------------------

namespace {

// A process that has exited but was not yet reaped still answers kill(pid, 0), hence this second
// look. For "12 (a) b) Z 1" the last ')' is followed by a space and 'Z', which gives true. A stat
// file that cannot be opened counts as not a zombie.
bool isZombie(int32_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[512] = {};
    const size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    // "pid (command) S ...": the command may hold spaces and parentheses, the state follows
    // the last ')'.
    const char* close = std::strrchr(line, ')');
    return close && (close[1] == ' ') && (close[2] == 'Z' || close[2] == 'X');
}

// requestId stays as it is, so an id handed out earlier cannot match the next request. Sleepers
// are not woken here; the callers do that once the slot is in its final state.
void freeSlot(IrqState& irq) {
    irq.pending = RequestKind::None;
    irq.outcome = RequestOutcome::Waiting;
    irq.ownerPid = 0;
    irq.cosGroups = 0;
    irq.watchdogAction = 0;
}

IrqState& slotOf(Segment& segment, int card) {
    return segment.cards[card].irq;
}

}  // namespace

// Values of 0 and below are refused first, since kill would take them as process groups. Only
// ESRCH means dead: a process we may not signal fails with EPERM but does exist.
bool processAlive(int32_t pid) {
    if (pid <= 0)
        return false;
    if (pid == currentPid())
        return true;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    return !isZombie(pid);
}

// The sequence must change before the futex call, or a woken sleeper could find the old value and
// sleep again. With no sleepers counted the system call is skipped, which is why sleepers register
// before they unlock.
void wakeCard(Segment& segment, int card) {
    IrqState& irq = slotOf(segment, card);
    irq.wakeSeq.fetch_add(1, std::memory_order_release);
    if (irq.sleepers != 0)
        futexWakeAll(irq.wakeSeq);
}

void wakeAllCards(Segment& segment) {
    for (uint32_t i = 0; i < segment.cardCount; ++i)
        wakeCard(segment, static_cast<int>(i));
}

// Returns true only when it freed a slot whose owner is gone. An empty slot and a living owner
// both give false, so callers must still look at `pending`.
bool releaseDeadRequest(Segment& segment, int card) {
    IrqState& irq = slotOf(segment, card);
    if (irq.pending == RequestKind::None || processAlive(irq.ownerPid))
        return false;
    freeSlot(irq);
    wakeCard(segment, card);
    return true;
}

// A card holds one request at a time. A slot left by a dead process is taken over; a living owner
// makes this return 0 with PORTVX_ERROR_PENDING. Otherwise the new id is returned, which the
// caller passes to awaitRequest.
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
    irq.cosGroups = cosGroups;
    irq.watchdogAction = watchdogAction;
    irq.requestId += 1;
    // Whoever waits for a request to become pending learns of it now.
    wakeCard(segment, card);
    setLastError(PORTVX_ERROR_SUCCESS);
    return irq.requestId;
}

WaitResult awaitRequest(Segment& segment, int card, uint64_t id, BenchLock& lock) {
    WaitResult result;
    for (;;) {
        // Checked on every pass, because the lock was released during the sleep: the card may be
        // gone, or its slot freed and given to another request with a higher id.
        const bool sameCard = static_cast<uint32_t>(card) < segment.cardCount &&
                              slotOf(segment, card).requestId == id &&
                              slotOf(segment, card).pending != RequestKind::None;
        if (!sameCard) {
            result.gone = true;
            return result;
        }
        IrqState& irq = slotOf(segment, card);
        if (irq.outcome != RequestOutcome::Waiting)
            break;
        sleepOnCard(segment, card, lock);
        // A sleep that ended at the model's deadline was not ended by a delivery. Advancing the
        // card lets the time that passed raise its interrupts, and the next pass sees the outcome.
        if (static_cast<uint32_t>(card) < segment.cardCount)
            advanceCard(segment, card);
    }
    IrqState& irq = slotOf(segment, card);
    result.outcome = irq.outcome;
    // Copied before the slot is freed and while the lock is held, since a later Cos request may
    // overwrite these bytes.
    std::memcpy(result.cosData, irq.cosData, sizeof result.cosData);
    freeSlot(irq);
    wakeCard(segment, card);
    return result;
}

// Returns 1 when a waiting request was aborted, else 0. An Irq or Cos slot stays occupied with the
// outcome Aborted until awaitRequest collects and frees it.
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

// Three bytes per group, so port 1 of group 2 lands in data[7]. The caller's buffer must hold
// three bytes for each group read.
void readChangeOfState(const CardState& card, uint8_t* data) {
    const uint32_t groups = std::min(card.cosGroups, card.groupCount);
    for (uint32_t g = 0; g < groups; ++g) {
        for (int p = 0; p < 3; ++p) {
            data[3 * g + p] = readGroupPort(card, static_cast<int>(g), p);
        }
    }
}

uint32_t raiseCardInterrupts(Segment& segment, int card, uint64_t count, IrqSource source) {
    if (count == 0)
        return 0;
    IrqState& irq = slotOf(segment, card);
    irq.raised += count;
    // One request takes one interrupt, however many arrive. With a count of 5 and a waiting
    // request, 1 is delivered and 4 are undelivered; without one, all 5 are undelivered.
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
            // The action must run before freeSlot, which sets watchdogAction to 0.
            takeWatchdogAction(segment, card, irq.watchdogAction);
            freeSlot(irq);
            break;
        case RequestKind::Cos:
            // Cleared first, so groups that are not read report 0 instead of bytes from an earlier
            // request.
            std::memset(irq.cosData, 0, sizeof irq.cosData);
            readChangeOfState(segment.cards[card], irq.cosData);
            irq.outcome = RequestOutcome::Interrupt;
            break;
        default:
            irq.outcome = RequestOutcome::Interrupt;
            break;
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

namespace portvx::bench {

namespace {

void checkCard(const detail::Segment& segment, int card) {
    if (card < 0 || static_cast<uint32_t>(card) >= segment.cardCount) {
        throw Error("card " + std::to_string(card) + " does not exist (the bench has " +
                    std::to_string(segment.cardCount) + " cards)");
    }
}

}  // namespace

bool Bench::raiseInterrupt(int card) {
    detail::Segment& s = segment();
    detail::BenchLock lock(s);
    checkCard(s, card);
    // Interrupts already due from the card's model come first. One of them may take the waiting
    // request, and then this call finds none and returns false.
    detail::advanceCard(s, card);
    return detail::raiseCardInterrupts(s, card, 1, detail::IrqSource::Bench) != 0;
}

bool Bench::waitForPendingRequest(int card, std::chrono::milliseconds timeout) const {
    detail::Segment& s = segment();
    // A negative timeout counts as 0, and 250 ms adds 250000000 ns. The slot is looked at before
    // the clock, so even a timeout of 0 gets one look.
    const uint64_t deadline =
        detail::monotonicNs() +
        static_cast<uint64_t>(std::max<int64_t>(0, timeout.count())) * 1000000u;
    detail::BenchLock lock(s);
    for (;;) {
        checkCard(s, card);
        detail::releaseDeadRequest(s, card);
        detail::IrqState& irq = s.cards[card].irq;
        if (irq.pending != detail::RequestKind::None &&
            irq.outcome == detail::RequestOutcome::Waiting) {
            return true;
        }
        if (detail::monotonicNs() >= deadline)
            return false;
        // The same order as in sleepOnCard, but with the caller's own deadline instead of the card
        // model's.
        const uint32_t seen = irq.wakeSeq.load(std::memory_order_acquire);
        irq.sleepers += 1;
        lock.unlock();
        detail::futexWait(irq.wakeSeq, seen, deadline);
        lock.lock();
        if (irq.sleepers != 0)
            irq.sleepers -= 1;
    }
}

std::string Bench::pendingRequest(int card) const {
    detail::Segment& s = segment();
    detail::BenchLock lock(s);
    checkCard(s, card);
    // Without this, a request whose owner has died would still be reported as waiting.
    detail::releaseDeadRequest(s, card);
    return detail::waitingRequestName(s.cards[card].irq);
}

}  // namespace portvx::bench
