// Interrupt requests, bench time and the time-driven card models (counter, change-of-state,
// watchdog). Unless a function says otherwise, the caller holds the bench lock.
#pragma once

#include <cstdint>

#include "internal.h"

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

// ---- bench time --------------------------------------------------------------------------------

// Nanoseconds from a count that may be out of range (a huge timeout, a damaged segment):
// saturates at 0 and UINT64_MAX, NaN gives 0.
uint64_t saturatingNs(long double ns);
uint64_t saturatingAdd(uint64_t a, uint64_t b);

// Nanoseconds on the bench clock: the monotonic clock times the bench time scale.
uint64_t benchTimeNs(const Segment& segment, uint64_t realNs);
uint64_t benchNowNs(const Segment& segment);
// The monotonic instant at which the bench clock reaches benchNs.
uint64_t realTimeNs(const Segment& segment, uint64_t benchNs);
// Changes the scale from now on; the bench clock stays continuous. Wakes every sleeper so that
// deadlines are computed anew.
void setBenchTimeScale(Segment& segment, double scale);

constexpr double kMinTimeScale = 0.001;
constexpr double kMaxTimeScale = 1000.0;

// ---- the request slot --------------------------------------------------------------------------

// Where an interrupt came from; kept in the trace entry of the interrupt (offset field).
enum class IrqSource : uint32_t {
    Bench = 0,
    ChangeOfState = 1,
    CounterEvent = 2,
    Watchdog = 3,
    Hardware = 4  // a real card's interrupt, taken by portvxd
};

// False once the process that had this pid, start time and token (0: not known) has ended, also
// while it is a zombie and after its pid went to another process. Within this process the
// token must match too; another process's token cannot be read, so there the start time decides.
bool processAlive(int32_t pid, uint64_t start, uint64_t token = 0);

// Bumps the card's futex word and wakes every sleeper on it.
void wakeCard(Segment& segment, int card);
void wakeAllCards(Segment& segment);

// Frees the slot when its owner has died; true when it did.
bool releaseDeadRequest(Segment& segment, int card);

// Takes the slot for a new request; returns its id, or 0 with last error PORTVX_ERROR_PENDING
// when a live request holds it.
uint64_t beginRequest(Segment& segment, int card, RequestKind kind, uint32_t cosGroups,
                      uint32_t watchdogAction);

// How a wait ended.
struct WaitResult {
    RequestOutcome outcome = RequestOutcome::Aborted;
    bool gone = false;      // the card was set up anew (bench reset) while the wait slept
    bool lockLost = false;  // the bench lock could not be taken back: nothing is held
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

// ---- card models -------------------------------------------------------------------------------

// Brings the card's time-driven state up to now.
void advanceCard(Segment& segment, int card);
// Bench time of the next moment the card's model may raise an interrupt; 0: none coming.
uint64_t modelDeadlineNs(Segment& segment, int card);

// Change-of-state: raises an interrupt when an input of a change-of-state group has changed
// since the last check.
void checkChangeOfState(Segment& segment, int card);
// Copies what the change-of-state groups read now, 3 bytes a group, into `data`.
void readChangeOfState(const CardState& card, uint8_t* data);

// Counter cards.
bool counterRead(Segment& segment, int card, uint32_t offset, int width, bool sideEffects,
                 uint32_t* value);
bool counterWrite(Segment& segment, int card, uint32_t offset, int width, uint32_t value);
void counterAdvance(Segment& segment, int card, uint64_t nowNs);
uint64_t counterDeadlineNs(Segment& segment, int card);
// A bench signal on a line; periodTicks 0 switches it off.
void setCounterSignal(Segment& segment, int card, int line, uint32_t periodTicks,
                      uint32_t activeTicks);
bench::LineStatus counterLineStatus(const Segment& segment, int card, int line);
uint64_t counterEvents(const Segment& segment, int card);
// A counter or watchdog card as the bench API reports it; the caller holds the bench lock.
bench::CounterStatus counterStatusLocked(Segment& segment, int card);
bench::WatchdogStatus watchdogStatusLocked(Segment& segment, int card);

// Watchdog cards.
bool watchdogRead(Segment& segment, int card, uint32_t offset, int width, bool sideEffects,
                  uint32_t* value);
void watchdogAdvance(Segment& segment, int card, uint64_t nowNs);
uint64_t watchdogDeadlineNs(Segment& segment, int card);
// A handler takes the watchdog's interrupt: records and applies `action`.
void takeWatchdogAction(Segment& segment, int card, uint32_t action);
// Starts, in this process, the thread that lets a pending handler run at its time-out even
// while no driver call comes. Returns false when no thread could be started (the handler then
// runs at the next access to the card).
bool startWatchdogHandlerThread(Segment& segment, int card, uint64_t requestId);
// WDGInit, WDGStart, WDGStop, WDGPet on a watchdog card; 1 when done.
int32_t watchdogCommandLocked(Segment& segment, int card, bench::Op op);
// WDGSetTimeout, WDGSetResetDuration: the value actually set, or 0 with
// PORTVX_ERROR_BAD_ARGUMENT. Sets the last error.
double watchdogSetLocked(Segment& segment, int card, bench::Op op, double value, double clock);
double watchdogTemperature(const Segment& segment, int card);
uint32_t watchdogStatusByte(const Segment& segment, int card);

}  // namespace portvx::detail
