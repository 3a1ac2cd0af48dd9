// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Interrupt requests: the futex the waiters sleep on and the request slot of each card. Unless
// a function says otherwise, the caller holds the bench lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "segment/mapping.h"
#include "segment/segment.h"

namespace portvx::detail {

// ---- futex on a word of the segment ------------------------------------------------------------

// Sleeps while the word still holds `expected`, at most until the monotonic instant
// `deadlineNs` (0: no deadline). Shared (not private) futex: the word lives in shared memory.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs);
void futexWakeAll(std::atomic<uint32_t>& word);
// Releases the lock and sleeps until the card's futex word moves or its model's next deadline
// comes; takes the lock back before it returns. False when the lock could not be taken back
// (a damaged segment): the caller then holds nothing and touches the segment no more.
[[nodiscard]] bool sleepOnCard(Segment& segment, int card, BenchLock& lock);
// The same until the monotonic instant deadlineNs (0: none).
[[nodiscard]] bool sleepOnCardUntil(Segment& segment, int card, uint64_t deadlineNs,
                                    BenchLock& lock);
// The same, but looks at the card's word for a short while before it sleeps, when this thread may
// run on more than one CPU. For the bench's side of a hand-off, which stands for a card: a card
// raises without a CPU to wake, and a driver's waiter woken on a halted CPU costs a round trip
// most of its time. A driver call's waiter never spins: a spinning thread uses up the credit
// that lets a woken sleeper in at once, and starves a waiter beside a busy raiser.
[[nodiscard]] bool spinThenSleepOnCardUntil(Segment& segment, int card, uint64_t deadlineNs,
                                            BenchLock& lock);

// ---- the request slot --------------------------------------------------------------------------

// Where an interrupt came from; kept in the trace entry of the interrupt (offset field).
enum class IrqSource : uint32_t {
    Bench = 0,
    ChangeOfState = 1,
    CounterEvent = 2,
    Watchdog = 3,
    Hardware = 4  // a real card's interrupt, taken by portvxd
};

// Bumps the card's futex word and wakes every sleeper on it.
void wakeCard(Segment& segment, int card);
void wakeAllCards(Segment& segment);

// Frees the slot when its owner has died; true when it did. An owner that holds its card's
// waiter lock is known alive or dead by one look at that lock, without a system call; others
// (a watchdog handler) by their pid, start time and token.
bool releaseDeadRequest(Segment& segment, int card);

// The thread that waits on a card holds the card's waiter lock for as long as it waits, so the
// kernel marks the lock when that thread dies. The lock is a robust mutex in memory every process
// of the bench can write, which glibc trusts: it is used only while its type is sound, and it is
// taken before the bench lock and given back after it, so that its list links are the same at
// both ends and the holder can put back the bytes it held (a damaged link would otherwise make
// glibc's unlock write through it). Taking it fails only while a stale waiter of an earlier bench
// still holds it, or when it is damaged; the request's owner is then looked up the slow way.
class WaiterLockHold {
  public:
    WaiterLockHold(Segment& segment, int card);
    ~WaiterLockHold();
    WaiterLockHold(const WaiterLockHold&) = delete;
    WaiterLockHold& operator=(const WaiterLockHold&) = delete;
    bool held() const { return lock_ != nullptr; }

  private:
    pthread_mutex_t* lock_ = nullptr;
    pthread_mutex_t heldBytes_{};
};
// Tells raisers that the owner of the card's new request holds the card's waiter lock.
void markOwnerHoldsWaiterLock(Segment& segment, int card);

// Takes the slot for a new request; returns its id, or 0 with last error PORTVX_ERROR_PENDING
// when a live request holds it.
uint64_t beginRequest(Segment& segment, int card, RequestKind kind, uint32_t cosGroups,
                      uint32_t watchdogAction);

// How a wait ended.
struct WaitResult {
    RequestOutcome outcome = RequestOutcome::Aborted;
    bool gone = false;       // the card was set up anew (bench reset) while the wait slept
    bool lockLost = false;   // the bench lock could not be taken back: nothing is held
    bool benchGone = false;  // the bench was removed (or made anew) while the wait slept
    uint8_t cosData[3 * kMaxGroups] = {};
};
// Sleeps (releasing `lock`) until request `id` has an outcome, then frees the slot. `cards` tells
// when to wake and look again (the bench's next model event, the daemon) and what to do then.
struct CardAccess;
WaitResult awaitRequest(Segment& segment, int card, uint64_t id, BenchLock& lock,
                        const CardAccess& cards);

// Cancels the card's pending request. 1: cancelled; 0: none pending (last error 0), or the
// holder had died and its request was released (PORTVX_ERROR_OWNER_DIED).
int32_t abortCardRequest(Segment& segment, int card);

// The kernel driver went away: every request still waiting ends without an interrupt
// (RequestOutcome::NoDriver; a watchdog handler is dropped).
void endRequestsWithoutDriver(Segment& segment);
// A hardware segment whose daemon is gone or going: its driver is absent, every pending request
// ends as the driver's going ends it, and clients move on to the next daemon. The caller holds
// the lock; a segment already retired stays as it is.
void retireSegment(Segment& segment);

// Raises `count` interrupts at once: the pending request takes the first, the rest are
// undelivered. Returns the number delivered (0 or 1) and leaves one trace entry.
uint32_t raiseCardInterrupts(Segment& segment, int card, uint64_t count, IrqSource source);
// The same with the change-of-state data taken from the card already (3 bytes a group, the whole
// buffer's size); null: read from the bench's model.
uint32_t raiseCapturedInterrupt(Segment& segment, int card, uint64_t count, IrqSource source,
                                const uint8_t* captured);

// The request name shown by the bench: "none" unless a request waits for its interrupt.
const char* waitingRequestName(const IrqState& irq);

}  // namespace portvx::detail
