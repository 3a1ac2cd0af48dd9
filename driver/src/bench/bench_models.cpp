// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The C++ bench API of the request slots and the time-driven models: interrupts and pending
// requests, bench time, counter signals, watchdog readings and reboots.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/models.h"
#include "portvx/bench.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"
#include "trace/trace.h"

namespace portvx::bench {

using detail::BenchLock;
using detail::Segment;

namespace {

// Checks the card number first, then the kind, which the segment stores as a plain number. `what`
// completes the message, as in "card 2 is not a counter card". Callers hold the segment's lock.
const detail::CardState& cardOfKind(const Segment& segment, int card, CardKind kind,
                                    const char* what) {
    const detail::CardState& c = detail::checkedCard(segment, card);
    if (static_cast<CardKind>(c.kind) != kind) {
        throw Error("card " + std::to_string(card) + " is not " + what);
    }
    return c;
}

// Needs nothing from the segment, so setSignal and clearSignal call it before they take the lock.
void checkLine(int line) {
    if (line < 0 || line >= detail::kCounterLines) {
        throw Error("line " + std::to_string(line) + " is not a line 0 to 23");
    }
}

void checkCard(const Segment& segment, int card) {
    detail::checkedCard(segment, card);
}

// Any value but the three named ones reads as "idle". watchdogStatusLocked, at the end of the
// file, uses these words too.
const char* phaseName(detail::WatchdogPhase phase) {
    switch (phase) {
        case detail::WatchdogPhase::Running:
            return "running";
        case detail::WatchdogPhase::TimedOut:
            return "timed out";
        case detail::WatchdogPhase::Stopped:
            return "stopped";
        default:
            return "idle";
    }
}

}  // namespace

// The action is a set of bits, named from the lowest up: 5 gives "disable timer, mostly soft
// restart". Bits above the lowest three are ignored, so 8 alone gives "none".
std::string watchdogActionText(uint32_t action) {
    std::string text;
    auto add = [&](const char* part) { text += text.empty() ? part : std::string(", ") + part; };
    if (action & 1)
        add("disable timer");
    if (action & 2)
        add("soft restart");
    if (action & 4)
        add("mostly soft restart");
    return text.empty() ? "none" : text;
}

bool Bench::raiseInterrupt(int card) {
    detail::Segment& s = segment();
    detail::BenchCardLock lock(s, card);
    checkCard(s, card);
    detail::advanceCard(s, card);
    return detail::raiseCardInterrupts(s, card, 1, detail::IrqSource::Bench) != 0;
}

bool Bench::waitForPendingRequest(int card, std::chrono::milliseconds timeout) const {
    detail::Segment& s = segment();
    const uint64_t deadline =
        detail::monotonicNs() +
        static_cast<uint64_t>(std::max<int64_t>(0, timeout.count())) * 1000000u;
    detail::BenchCardLock lock(s, card);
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
        if (!detail::spinThenSleepOnCardUntil(s, card, deadline, lock))
            throw Error(lock.failure());
    }
}

std::string Bench::pendingRequest(int card) const {
    detail::Segment& s = segment();
    detail::BenchCardLock lock(s, card);
    checkCard(s, card);
    detail::releaseDeadRequest(s, card);
    return detail::waitingRequestName(s.cards[card].irq);
}

void Bench::setTimeScale(double factor) {
    // NaN would pass both range comparisons, since each is false for it; the finite test is what
    // stops it.
    if (!std::isfinite(factor) || factor < detail::kMinTimeScale ||
        factor > detail::kMaxTimeScale) {
        throw Error("time scale must be from 0.001 to 1000");
    }
    BenchLock lock(segment());
    // Must come before the loop, which takes its bound from the segment itself.
    detail::checkSegmentSound(segment());
    // Time so far counts at the old scale.
    for (uint32_t i = 0; i < segment().cardCount; ++i) {
        detail::advanceCard(segment(), static_cast<int>(i));
    }
    detail::setBenchTimeScale(segment(), factor);
}

double Bench::timeScale() const {
    BenchLock lock(segment());
    return segment().timeScale;
}

void Bench::setSignal(int card, int line, uint32_t periodTicks, uint32_t activeTicks) {
    checkLine(line);
    if (periodTicks < 2)
        throw Error("the period must be at least 2 ticks");
    if (activeTicks < 1 || activeTicks >= periodTicks) {
        throw Error("the active side must be from 1 tick to the period less 1");
    }
    detail::BenchCardLock lock(segment(), card);
    cardOfKind(segment(), card, CardKind::Counter, "a counter card");
    detail::setCounterSignal(segment(), card, line, periodTicks, activeTicks);
}

void Bench::clearSignal(int card, int line) {
    checkLine(line);
    detail::BenchCardLock lock(segment(), card);
    cardOfKind(segment(), card, CardKind::Counter, "a counter card");
    detail::setCounterSignal(segment(), card, line, 0, 0);
}

CounterStatus Bench::counterStatus(int card) const {
    detail::BenchCardLock lock(segment(), card);
    cardOfKind(segment(), card, CardKind::Counter, "a counter card");
    return detail::counterStatusLocked(segment(), card);
}

WatchdogStatus Bench::watchdogStatus(int card) const {
    detail::BenchCardLock lock(segment(), card);
    cardOfKind(segment(), card, CardKind::Watchdog, "a watchdog card");
    return detail::watchdogStatusLocked(segment(), card);
}

void Bench::expireWatchdog(int card) {
    detail::BenchCardLock lock(segment(), card);
    cardOfKind(segment(), card, CardKind::Watchdog, "a watchdog card");
    detail::advanceCard(segment(), card);
    detail::WatchdogState& state = segment().cards[card].model.watchdog;
    if (state.phase != detail::WatchdogPhase::Running) {
        throw Error("card " + std::to_string(card) + ": the watchdog is " + phaseName(state.phase) +
                    ", not running");
    }
    detail::traceAppend(segment(), Op::BenchWatchdogExpire, 0, card, 0, 0, 0);
    // The deadline is now: bringing the card up to date times it out, raises its interrupt and
    // wakes whoever sleeps on the card.
    state.deadlineNs = detail::benchNowNs(segment());
    detail::advanceCard(segment(), card);
}

void Bench::setWatchdogReadings(int card, std::optional<double> temperature,
                                std::optional<uint32_t> statusByte) {
    if (temperature && !std::isfinite(*temperature))
        throw Error("temperature must be a number");
    if (statusByte && *statusByte > 0xFF)
        throw Error("status must be a byte (00 to FF)");
    detail::BenchCardLock lock(segment(), card);
    cardOfKind(segment(), card, CardKind::Watchdog, "a watchdog card");
    detail::WatchdogState& state = segment().cards[card].model.watchdog;
    const double oldTemperature = detail::watchdogTemperature(segment(), card);
    const uint32_t oldStatus = detail::watchdogStatusByte(segment(), card);
    state.temperature = temperature.value_or(oldTemperature);
    state.statusByte = statusByte.value_or(oldStatus);
    state.settingsValid = 1;
}

// One setting for the whole segment, not for a single card.
void Bench::setRebootWorks(bool works) {
    BenchLock lock(segment());
    segment().rebootWorks = works ? 1 : 0;
}

bool Bench::rebootWorks() const {
    BenchLock lock(segment());
    return segment().rebootWorks != 0;
}

uint32_t Bench::rebootRequests() const {
    BenchLock lock(segment());
    return segment().rebootRequests;
}

}  // namespace portvx::bench

namespace portvx::detail {

// The caller holds the lock and has checked the card's kind. Advancing first brings the event
// count and the line states up to date; lines are added in order, so an index into `lines` is the
// line number.
bench::CounterStatus counterStatusLocked(Segment& segment, int card) {
    detail::advanceCard(segment, card);
    bench::CounterStatus status;
    status.events = detail::counterEvents(segment, card);
    for (int line = 0; line < detail::kCounterLines; ++line) {
        status.lines.push_back(detail::counterLineStatus(segment, card, line));
    }
    return status;
}

// The caller holds the lock and has checked that this is a watchdog card, as nothing here does.
bench::WatchdogStatus watchdogStatusLocked(Segment& segment, int card) {
    detail::advanceCard(segment, card);
    const detail::WatchdogState& state = segment.cards[card].model.watchdog;
    bench::WatchdogStatus status;
    status.state = bench::phaseName(state.phase);
    // A timeout or reset duration that is not above zero is reported as 1000 ms or 1.0.
    status.timeoutMs = state.timeoutMs > 0 ? state.timeoutMs : 1000.0;
    status.resetDuration = state.resetDuration > 0 ? state.resetDuration : 1.0;
    // In other phases the deadline has no meaning, and remainingMs keeps its initial value.
    if (state.phase == detail::WatchdogPhase::Running) {
        const uint64_t now = detail::benchNowNs(segment);
        // The times are unsigned, so a deadline already passed must give 0 rather than wrap round.
        // Otherwise 2,500,000 ns left gives 2.5 ms, counted in bench time.
        status.remainingMs =
            state.deadlineNs > now ? static_cast<double>(state.deadlineNs - now) / 1e6 : 0.0;
    }
    status.pets = state.pets;
    status.temperature = detail::watchdogTemperature(segment, card);
    status.statusByte = detail::watchdogStatusByte(segment, card);
    status.actionsTaken = state.actionsTaken;
    status.lastAction = state.lastAction;
    status.resetSuppressed = state.resetSuppressed != 0;
    return status;
}

}  // namespace portvx::detail
