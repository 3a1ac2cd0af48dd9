// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Watchdog cards: the timer, its time-out interrupt, handler actions, temperature and status.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "api/last_error.h"
#include "models/models.h"
#include "portvx.h"
#include "portvx/bench_types.h"
#include "portvx/registers.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/segment.h"
#include "trace/trace.h"

namespace portvx::detail {

namespace {

constexpr double kDefaultTimeoutMs = 1000.0;
constexpr double kDefaultResetDuration = 1.0;
constexpr double kDefaultTemperature = 25.0;
constexpr uint32_t kDisableTimer = 1;

WatchdogState& stateOf(Segment& segment, int card) {
    return segment.cards[card].model.watchdog;
}

// A timeout that is zero, negative or NaN fails the comparison and falls back to 1000 ms, so a
// timer started before any timeout was set still gets a usable deadline.
double timeoutMsOf(const WatchdogState& state) {
    return state.timeoutMs > 0 ? state.timeoutMs : kDefaultTimeoutMs;
}

// One millisecond is 1e6 ns, so the default 1000.0 ms gives 1,000,000,000 ns.
uint64_t timeoutNsOf(const WatchdogState& state) {
    return saturatingNs(std::round(static_cast<long double>(timeoutMsOf(state)) * 1e6L));
}

}  // namespace

bool watchdogRead(Segment& segment, int card, uint32_t offset, int width, bool, uint32_t* value) {
    const uint32_t bytes = static_cast<uint32_t>(width / 8);
    if (PORTVX_WATCHDOG_STATUS < offset || PORTVX_WATCHDOG_STATUS >= offset + bytes)
        return false;
    const CardState& c = segment.cards[card];
    const bool running = c.model.watchdog.phase == WatchdogPhase::Running;
    uint32_t result = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t byte = offset + i == PORTVX_WATCHDOG_STATUS
                                  ? (running ? PORTVX_WATCHDOG_RUNNING : 0u)
                                  : c.regs[offset + i];
        result |= byte << (8 * i);
    }
    *value = result;
    return true;
}

void watchdogAdvance(Segment& segment, int card, uint64_t nowNs) {
    WatchdogState& state = stateOf(segment, card);
    if (state.phase != WatchdogPhase::Running)
        return;
    // nowNs is monotonic time while the deadline is bench time, so it is converted before the
    // comparison.
    if (benchTimeNs(segment, nowNs) < state.deadlineNs)
        return;
    // The state is settled before the interrupt is raised: an action taken during the raise must
    // find TimedOut, and clearing resetSuppressed afterwards would wipe out what that action set.
    state.phase = WatchdogPhase::TimedOut;
    // Keeps the moment the timer was due, not the moment it was noticed: a deadline of 5000 seen
    // at 7000 records 5000.
    state.timedOutNs = state.deadlineNs;
    state.resetSuppressed = 0;
    raiseCardInterrupts(segment, card, 1, IrqSource::Watchdog);
}

uint64_t watchdogDeadlineNs(Segment& segment, int card) {
    const WatchdogState& state = stateOf(segment, card);
    return state.phase == WatchdogPhase::Running ? state.deadlineNs : 0;
}

void takeWatchdogAction(Segment& segment, int card, uint32_t action) {
    WatchdogState& state = stateOf(segment, card);
    state.lastAction = action;
    state.actionsTaken += 1;
    // The action is a bit mask; bits other than this one are recorded but change no state here.
    if (action & kDisableTimer) {
        // Before its time-out the timer stops; after it, the reset pulse is held back.
        if (state.phase == WatchdogPhase::Running)
            state.phase = WatchdogPhase::Stopped;
        state.resetSuppressed = 1;
    }
    traceAppend(segment, bench::Op::BenchWatchdogAction, 0, card, 0, action, state.actionsTaken);
}

// ---- the handler thread ------------------------------------------------------------------------

namespace {

// Allocated by startWatchdogHandlerThread and owned by runHandler once the thread runs. The
// request id tells this handler's request from a later one on the same card.
struct HandlerJob {
    Segment* segment;
    int card;
    uint64_t requestId;
};

// Looks at the card afresh each time, since the shared segment may change while the lock is
// released for sleeping. The cast turns a negative index into a huge one, which fails the range
// check.
bool handlerPending(const Segment& segment, const HandlerJob& job) {
    if (static_cast<uint32_t>(job.card) >= segment.cardCount || !cardCountSound(segment) ||
        !cardSound(segment.cards[job.card]))
        return false;
    const IrqState& irq = segment.cards[job.card].irq;
    return irq.requestId == job.requestId && irq.pending == RequestKind::Watchdog;
}

// Sleeps until the watchdog's time-out and lets the bench run the handler then; ends when the
// handler has run or was cancelled.
void* runHandler(void* argument) {
    const std::unique_ptr<HandlerJob> job(static_cast<HandlerJob*>(argument));
    Segment& segment = *job->segment;
    // Its card's lock alone: what the handler reads and changes is its card's (the card count it
    // checks changes only under every card's lock), and a holder of another card's lock stopped
    // must not keep the handler from running at the time-out.
    BenchLock lock(segment, OneCard{job->card});
    if (!lock.held())
        return nullptr;
    while (handlerPending(segment, *job)) {
        advanceCard(segment, job->card);
        if (!handlerPending(segment, *job))
            break;
        if (!sleepOnCard(segment, job->card, lock))
            break;
    }
    return nullptr;
}

}  // namespace

bool startWatchdogHandlerThread(Segment& segment, int card, uint64_t requestId) {
    auto* job = new HandlerJob{&segment, card, requestId};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins this thread, so it is detached to release its own resources at the end.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const bool started = pthread_create(&thread, &attributes, runHandler, job) == 0;
    pthread_attr_destroy(&attributes);
    // No thread took ownership of the job, so it is freed here.
    if (!started)
        delete job;
    return started;
}

// ---- driver operations -------------------------------------------------------------------------

int32_t watchdogCommandLocked(Segment& segment, int card, bench::Op op) {
    WatchdogState& state = stateOf(segment, card);
    const uint64_t now = benchNowNs(segment);
    switch (op) {
        case bench::Op::WDGInit:
            state.phase = WatchdogPhase::Idle;
            state.timeoutMs = kDefaultTimeoutMs;
            state.resetDuration = kDefaultResetDuration;
            state.pets = 0;
            break;
        // Starts from any phase, and starting a running timer gives it a full timeout again.
        case bench::Op::WDGStart:
            state.phase = WatchdogPhase::Running;
            state.deadlineNs = saturatingAdd(now, timeoutNsOf(state));
            break;
        case bench::Op::WDGStop:
            if (state.phase != WatchdogPhase::Idle)
                state.phase = WatchdogPhase::Stopped;
            break;
        case bench::Op::WDGPet:
            // A timed-out or stopped timer stays as it is.
            if (state.phase == WatchdogPhase::Running) {
                // Counts from now rather than extending the old deadline: a pet at 400 ms with a
                // 1000 ms timeout moves the deadline to 1400 ms.
                state.deadlineNs = saturatingAdd(now, timeoutNsOf(state));
                state.pets += 1;
            }
            break;
        default:
            return 0;
    }
    // Sleepers compute their deadline anew.
    wakeCard(segment, card);
    return 1;
}

double watchdogSetLocked(Segment& segment, int card, bench::Op op, double value, double clock) {
    // Arguments and results alike: about 11.6 days in ms, far inside the bench clock's range.
    constexpr double kLimit = 1e9;
    const bool valid = std::isfinite(value) && std::isfinite(clock) && value > 0 && clock > 0 &&
                       value <= kLimit && clock <= kLimit;
    // The card counts whole periods of its clock: 16 bits for the timeout, 8 for the reset.
    const double maxTicks = op == bench::Op::WDGSetTimeout ? 65535.0 : 255.0;
    // Rounds to whole ticks, at least one, so a valid setting never becomes 0, the failure result.
    // A value of 10.3 at clock 2 gives 20.6, then 21 ticks, or 10.5; a reset of 200 at clock 2 is
    // cut from 400 to 255 ticks, or 127.5.
    const double ticks = valid ? std::clamp(std::round(value * clock), 1.0, maxTicks) : 0.0;
    // A tiny clock makes even one tick last beyond any time the bench can keep.
    const double actual = valid ? ticks / clock : 0.0;
    // A value of 1 at clock 1e-10 still takes one tick, which lasts 1e10 and is refused. A refusal
    // leaves the earlier setting in place.
    if (!valid || !std::isfinite(actual) || actual > kLimit) {
        setLastError(PORTVX_ERROR_BAD_ARGUMENT);
        return 0.0;
    }
    WatchdogState& state = stateOf(segment, card);
    if (op == bench::Op::WDGSetTimeout) {
        // A deadline already running is not moved; the new timeout counts from the next WDGStart
        // or WDGPet.
        state.timeoutMs = actual;
    } else {
        state.resetDuration = actual;
    }
    setLastError(PORTVX_ERROR_SUCCESS);
    return actual;
}

// Until settingsValid is set, the card reports 25.0 instead of the stored temperature.
double watchdogTemperature(const Segment& segment, int card) {
    const WatchdogState& state = segment.cards[card].model.watchdog;
    return state.settingsValid ? state.temperature : kDefaultTemperature;
}

uint32_t watchdogStatusByte(const Segment& segment, int card) {
    const WatchdogState& state = segment.cards[card].model.watchdog;
    return state.settingsValid ? state.statusByte : 0;
}

}  // namespace portvx::detail
