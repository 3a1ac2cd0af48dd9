// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual bench as the driver's backend: every C API call lands here, runs under the bench
// lock and leaves one trace entry.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/backend.h"
#include "api/card_access.h"
#include "api/last_error.h"
#include "hardware/hardware.h"
#include "models/models.h"
#include "portvx.h"
#include "portvx/bench_types.h"
#include "portvx/registers.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"
#include "trace/trace.h"

namespace portvx::detail {
namespace {

using bench::Op;

// What the probe port reads while the kernel driver is there (the PC speaker's control port).
constexpr uint16_t kProbePortValue = 0x0030;

// What this process's driver works on: a segment and the way to its cards, chosen together when
// the process attaches.
struct Attachment {
    Segment* segment;
    const CardAccess* cards;
    const Mapping* bench;  // the bench's mapping; null on real cards
};

std::mutex attachMutex;
std::atomic<const Attachment*> attached{nullptr};
// PORTVX_BACKEND names no backend: nothing is tried again, the environment stays as it is.
bool backendInvalid = false;
// Why no backend could be opened: the last error of calls until one is.
std::atomic<uint32_t> openError{PORTVX_ERROR_NO_BENCH};
// What PortvxGetBackend says: the backend in use and why, or why there is none.
std::string backendWhy = "the driver has not chosen a backend yet";  // guarded by attachMutex
// The program detached the driver (PortvxDetachBench): no backend until it attaches one again.
bool detachedByProgram = false;  // guarded by attachMutex
bool hardwareRefusalPrinted = false;
bool benchRefusalPrinted = false;
uint64_t lastHardwareAttemptNs = 0;
uint64_t lastBenchAttemptNs = 0;
constexpr uint64_t kReattachIntervalNs = 200'000'000;

// Attempts to attach are spaced, never given up: a passing shortage (of descriptors, say) does
// not keep the driver off for good, a bench the user creates again is found, and calls in
// between fail at once instead of retrying each time.
bool attemptDue(uint64_t& lastAttemptNs) {
    const uint64_t now = monotonicNs();
    if (lastAttemptNs != 0 && now - lastAttemptNs < kReattachIntervalNs)
        return false;
    lastAttemptNs = now;
    return true;
}
// Replaced mappings stay mapped: a thread may still be inside a call on them.
// Never destroyed either: a thread may still sleep in a wait while the process exits.
std::vector<std::unique_ptr<Mapping>>& mappings() {
    static auto* all = new std::vector<std::unique_ptr<Mapping>>;
    return *all;
}

// Kept for the same reason as the mappings.
void attach(Segment* segment, const CardAccess& cards, const Mapping* bench = nullptr) {
    static auto* all = new std::vector<std::unique_ptr<Attachment>>;
    all->push_back(std::make_unique<Attachment>(Attachment{segment, &cards, bench}));
    attached.store(all->back().get(), std::memory_order_release);
}

void attachBench(std::unique_ptr<Mapping> mapping, const std::string& reason) {
    backendWhy = "bench " + mapping->name() + ": " + reason;
    mappings().push_back(std::move(mapping));
    attach(&mappings().back()->segment(), benchCards(), mappings().back().get());
}

uint64_t lastReplacementCheckNs = 0;

// A bench the user removed and made anew under the same name: the driver goes on with the new
// one. Looked at when a program counts the cards (as it does when it starts or refreshes its
// list), at most every 200 ms, never on the register path.
void followReplacedBench() {
    const Attachment* attachment = attached.load(std::memory_order_acquire);
    if (!attachment || !attachment->bench)
        return;
    std::lock_guard lock(attachMutex);
    if (!attemptDue(lastReplacementCheckNs) || !attachment->bench->replaced())
        return;
    try {
        attachBench(Mapping::open(attachment->bench->name(), false, bench::Preset::Lab),
                    backendWhy.substr(backendWhy.find(": ") + 2));
    } catch (const bench::Error&) {
        // Removed and not made again (yet): the driver stays on the segment it has.
    }
}

// The attachment still in service: a hardware segment the daemon retired is not.
const Attachment* currentAttachment() {
    const Attachment* attachment = attached.load(std::memory_order_acquire);
    if (attachment && attachment->cards == &realCards() &&
        (attachment->segment->retired.load(std::memory_order_acquire) ||
         !hardwareAttached(*attachment->segment)))
        return nullptr;
    return attachment;
}

// The reason a bench is refused is printed once per process, not on every attempt.
void openBench(const std::string& reason) {
    try {
        attachBench(Mapping::open(defaultBenchName(), true, bench::Preset::Lab), reason);
    } catch (const bench::Error& error) {
        openError.store(PORTVX_ERROR_NO_BENCH);
        backendWhy = reason + ", but " + error.what();
        if (!benchRefusalPrinted) {
            benchRefusalPrinted = true;
            std::fprintf(stderr, "portvx: %s\n", error.what());
        }
    }
}

// The hardware was asked for: served cards, or a line on stderr once per process saying why not.
// Attempts are spaced, so that a program started before the daemon finds it when it comes.
void openHardware(const std::string& reason) {
    if (!attemptDue(lastHardwareAttemptNs))
        return;
    const HardwareAttach hardware = attachHardware();
    if (hardware.segment) {
        backendWhy = reason + "; portvxd serves " + std::to_string(hardware.cardCount) +
                     (hardware.cardCount == 1 ? " card" : " cards");
        attach(hardware.segment, realCards());
        return;
    }
    openError.store(hardware.error ? hardware.error : PORTVX_ERROR_NO_DRIVER);
    backendWhy = reason + ", but the hardware is unavailable: " + hardware.why;
    if (!hardwareRefusalPrinted) {
        hardwareRefusalPrinted = true;
        std::fprintf(stderr, "portvx: the hardware backend is unavailable: %s\n",
                     hardware.why.c_str());
    }
}

// Auto: the hardware wherever a card service is installed, whether it runs and serves cards or
// not (a station whose card is missing must never pass its tests on the bench); the bench only
// on a machine without one.
void openAuto() {
    std::string where;
    if (cardServiceInstalled(&where)) {
        openHardware("PORTVX_BACKEND=auto and a card service is installed (" + where + ")");
        return;
    }
    if (attemptDue(lastBenchAttemptNs))
        openBench("PORTVX_BACKEND=auto and no card service is installed (" + where + ")");
}

// Why the bench was asked for by name.
std::string benchReason() {
    const char* bench = std::getenv("PORTVX_BENCH");
    return bench && *bench ? std::string("PORTVX_BENCH names bench ") + bench
                           : std::string("PORTVX_BACKEND=bench");
}

const Attachment* openDefault() {
    std::lock_guard lock(attachMutex);
    const Attachment* previous = attached.load();
    if (const Attachment* current = currentAttachment())
        return current;
    if (backendInvalid || detachedByProgram)
        return nullptr;
    switch (requestedBackend()) {
        case BackendMode::Invalid:
            backendInvalid = true;
            openError.store(PORTVX_ERROR_BAD_BACKEND);
            backendWhy = invalidBackendText();
            std::fprintf(stderr, "portvx: %s\n", backendWhy.c_str());
            break;
        case BackendMode::Bench:
            if (attemptDue(lastBenchAttemptNs))
                openBench(benchReason());
            break;
        case BackendMode::Hardware:
            openHardware("PORTVX_BACKEND=hardware");
            break;
        case BackendMode::Auto:
            if (previous)  // the daemon went away: this process stays with the hardware
                openHardware("PORTVX_BACKEND=auto and portvxd served this program before");
            else
                openAuto();
            break;
    }
    return currentAttachment();
}

const Attachment* driverAttachment() {
    if (const Attachment* attachment = currentAttachment())
        return attachment;
    const Attachment* attachment = openDefault();
    if (!attachment)
        setLastError(openError.load());
    return attachment;
}

uint32_t allOnes(int width) {
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

std::atomic<bool> damageReported{false};

// A bench whose lock cannot be taken or whose counts are damaged is no usable bench: the call
// fails with PORTVX_ERROR_NO_BENCH, and the reason is printed once.
bool refuseDamaged(const std::string& reason) {
    setLastError(PORTVX_ERROR_NO_BENCH);
    if (!damageReported.exchange(true))
        std::fprintf(stderr, "portvx: %s; calls on it are refused\n", reason.c_str());
    return false;
}

// portvxd's segment is shared with every member of its group, one of whom may hold its lock and
// never let go: a call gives up after this, and portvxd replaces such a segment.
constexpr std::chrono::milliseconds kHardwareLockTimeout{1000};

void refuseUnanswered(int error) {
    setLastError(PORTVX_ERROR_NO_DRIVER);
    if (!damageReported.exchange(true)) {
        std::fprintf(stderr, "portvx: the lock of portvxd's segment cannot be taken (%s)\n",
                     std::strerror(error));
    }
}

// A bench lock held by a stopped or hung process: the call fails with PORTVX_ERROR_LOCK_HELD,
// and who holds it is printed, once per holder.
bool refuseHeld(const BenchLock& lock) {
    static std::atomic<int32_t> reportedHolder{0};
    setLastError(PORTVX_ERROR_LOCK_HELD);
    if (reportedHolder.exchange(lock.holderPid()) != lock.holderPid() || lock.holderPid() == 0)
        std::fprintf(stderr, "portvx: %s\n", lock.failure().c_str());
    return false;
}

// A bench lock that could not be taken: held by a stopped process, or damaged.
bool refuseLock(const BenchLock& lock) {
    if (lock.error() == ETIMEDOUT)
        return refuseHeld(lock);
    return refuseDamaged(BenchLock::failureText(lock.error()));
}

// Which locks a driver call takes on the bench: its card's (a card number), the bench mutex
// alone, or the whole bench (see BenchLock). On real cards every call takes the segment's lock.
constexpr int kBenchMutexOnly = -1;
constexpr int kWholeBench = -2;

// What a driver call works with once the attached segment is locked and sound.
struct Call {
    Segment& segment;
    const CardAccess& cards;
    BenchLock& lock;
    bool holdsWaiterLock = false;
};

// Runs `body(Call&)` on the attachment's segment with its lock held and its card count checked.
// When its lock or counts are refused, returns `fallback` with the last error set.
// A wait takes the lock as a waiter: first in line, before lockers that come later.
// A wait on card `waiterCard` also holds that card's waiter lock, taken before the bench lock
// and given back after it (see WaiterLockHold).
template <typename Result, typename Body>
Result withLocked(const Attachment& attachment, Result fallback, Body& body, LockTurn turn,
                  int waiterCard, int lockScope) {
    Segment& segment = *attachment.segment;
    std::optional<WaiterLockHold> waiterLock;
    if (waiterCard >= 0)
        waiterLock.emplace(segment, waiterCard);
    std::optional<BenchLock> taken;
    if (attachment.cards == &realCards())
        taken.emplace(segment, kHardwareLockTimeout, turn);
    else if (lockScope >= 0)
        taken.emplace(segment, OneCard{lockScope}, turn);
    else if (lockScope == kBenchMutexOnly)
        taken.emplace(segment, NoCard{});
    else
        taken.emplace(segment, std::nothrow, turn);
    BenchLock& lock = *taken;
    if (!lock.held()) {
        if (attachment.cards == &realCards()) {
            refuseUnanswered(lock.error());
            hardwareLockTimedOut(segment);
        } else
            refuseLock(lock);
        return fallback;
    }
    if (!cardCountSound(segment)) {
        refuseDamaged(segmentDefect(segment));
        return fallback;
    }
    attachment.cards->attend(segment);
    Call call{segment, *attachment.cards, lock, waiterLock && waiterLock->held()};
    return body(call);
}

// The card's opening settles in one round; one more covers an attachment replaced in between.
constexpr int kOpeningRounds = 3;

// Runs `body(Call&)` on the attached segment (see withLocked); without a segment, returns
// `fallback` with the last error set. A call on a card this process has not opened yet runs
// again once the card is opened, which happens without any lock held.
template <typename Result, typename Body>
Result withAttached(Result fallback, Body&& body, int lockScope = kWholeBench,
                    LockTurn turn = LockTurn::Normal, int waiterCard = -1) {
    for (int round = 0; round < kOpeningRounds; ++round) {
        const Attachment* attachment = driverAttachment();
        if (!attachment)
            return fallback;
        try {
            return withLocked(*attachment, fallback, body, turn, waiterCard, lockScope);
        } catch (const CardToOpen& pending) {
            attachment->cards->open(*attachment->segment, pending.card);
        }
    }
    setLastError(PORTVX_ERROR_NO_DRIVER);
    return fallback;
}

// The bench's segment when this process works on the bench (and has attached), else null.
[[gnu::always_inline]] inline Segment* benchSegment() {
    const Attachment* attachment = attached.load(std::memory_order_acquire);
    return attachment && attachment->cards == &benchCards() ? attachment->segment : nullptr;
}

// With the bench lock held: whether a register access passes every check of the general way
// (withAttached, cardUsable, accessFits), so that the bench way (relIn, relOut) can go on
// without that way's indirections. When it does not, the general way decides what the call
// gives.
[[gnu::always_inline]] inline bool benchAccessAllowed(const Segment& segment, int32_t card,
                                                      uint32_t offset, int width) {
    if (!cardCountSound(segment) || !segment.driverPresent || card < 0 ||
        static_cast<uint32_t>(card) >= segment.cardCount)
        return false;
    const CardState& state = segment.cards[card];
    return cardSound(state) && accessFits(state, offset, width);
}

// Checks the driver and the card number with the lock held; sets the last error when refused.
// A card of real hardware that could not be opened still answers QueryCardInfo (identityOnly),
// which does not open it either. Throws CardToOpen for a real card not opened yet.
bool cardUsable(Call& call, int32_t card, bool identityOnly = false) {
    Segment& segment = call.segment;
    if (!segment.driverPresent) {
        setLastError(PORTVX_ERROR_NO_DRIVER);
        return false;
    }
    if (card < 0 || static_cast<uint32_t>(card) >= segment.cardCount) {
        setLastError(PORTVX_ERROR_BAD_CARD);
        return false;
    }
    if (!cardSound(segment.cards[card]))
        return refuseDamaged(cardDefect(segment.cards[card], card));
    const uint32_t refusal = call.cards.prepare(segment, card);
    if (identityOnly)
        return true;
    if (refusal != PORTVX_ERROR_SUCCESS) {
        setLastError(refusal);
        return false;
    }
    if (call.cards.needsOpening && call.cards.needsOpening(segment, card))
        throw CardToOpen{card};
    return true;
}

// A register access on a usable card inside its window. Sets the last error.
bool readCard(Call& call, int card, uint32_t offset, int width, uint32_t* value) {
    uint32_t error = PORTVX_ERROR_SUCCESS;
    const bool ok = call.cards.read(call.segment, card, offset, width, value, &error);
    setLastError(ok ? PORTVX_ERROR_SUCCESS : error);
    return ok;
}

bool writeCard(Call& call, int card, uint32_t offset, int width, uint32_t value) {
    uint32_t error = PORTVX_ERROR_SUCCESS;
    const bool ok = call.cards.write(call.segment, card, offset, width, value, &error);
    setLastError(ok ? PORTVX_ERROR_SUCCESS : error);
    return ok;
}

void copyName(const char* source, uint32_t* nameSize, char* name) {
    const auto length = static_cast<uint32_t>(std::strlen(source));
    if (nameSize && name && *nameSize > 0) {
        const uint32_t copied = std::min(length, *nameSize - 1);
        std::memcpy(name, source, copied);
        name[copied] = '\0';
    }
    if (nameSize)
        *nameSize = length + 1;
}

// InPortB on a port inside a card's window.
uint16_t probeCard(Call& call, int card, uint32_t offset) {
    if (cardUsable(call, card)) {
        uint32_t read = 0xFF;
        return readCard(call, card, offset, 8, &read) ? static_cast<uint16_t>(read) : 0xFF;
    }
    if (!call.cards.probeReadsUnusableCards)
        return 0xFF;
    setLastError(PORTVX_ERROR_SUCCESS);
    return static_cast<uint16_t>(readRegister(call.segment, card, offset, 8, true));
}

// InPortB on a port that no card's window holds, or one that a card's does.
uint16_t probePort(Call& call, uint32_t port) {
    if (port == PORTVX_DRIVER_PROBE_PORT) {
        setLastError(PORTVX_ERROR_SUCCESS);
        return kProbePortValue;
    }
    setLastError(PORTVX_ERROR_BAD_PORT);
    for (uint32_t i = 0; i < call.segment.cardCount; ++i) {
        const CardState& card = call.segment.cards[i];
        if (!cardSound(card)) {
            refuseDamaged(cardDefect(card, static_cast<int>(i)));
            return 0xFF;
        }
        if (port >= card.base && port - card.base < card.window)
            return probeCard(call, static_cast<int>(i), port - card.base);
    }
    return 0xFF;
}

// Why a change-of-state wait cannot be taken, or 0.
uint32_t cosRefusal(const CardState& card, uint32_t groups, const uint8_t* buffer) {
    if (card.cosGroups == 0 || card.interruptsOff)
        return PORTVX_ERROR_NOT_SUPPORTED;
    if (!buffer || groups == 0 || groups > card.cosGroups)
        return PORTVX_ERROR_BAD_ARGUMENT;
    return 0;
}

// The last error of a wait that has ended.
uint32_t waitError(const WaitResult& result) {
    if (result.gone)
        return PORTVX_ERROR_BAD_CARD;
    switch (result.outcome) {
        case RequestOutcome::Interrupt:
            return PORTVX_ERROR_SUCCESS;
        case RequestOutcome::Aborted:
            return PORTVX_ERROR_ABORTED;
        case RequestOutcome::NoDriver:
            return PORTVX_ERROR_NO_DRIVER;
        default:
            return PORTVX_ERROR_BAD_CARD;  // only a damaged slot holds anything else
    }
}

// Takes the card's request slot for a wait; 0 with the last error set when refused.
uint64_t beginWait(Call& call, int32_t card, RequestKind kind, uint32_t groups,
                   const uint8_t* buffer) {
    if (!cardUsable(call, card))
        return 0;
    const CardState& state = call.segment.cards[card];
    const uint32_t refusal = kind == RequestKind::Cos ? cosRefusal(state, groups, buffer)
                             : state.interruptsOff    ? PORTVX_ERROR_NOT_SUPPORTED
                                                      : 0;
    if (refusal) {
        setLastError(refusal);
        return 0;
    }
    return beginRequest(call.segment, card, kind, groups, 0);
}

// The end of a wait whose slot is free again: its trace entry and its result.
int32_t endWait(Call& call, int32_t card, RequestKind kind, uint32_t groups, uint8_t* buffer,
                const WaitResult& result) {
    if (result.lockLost)
        return static_cast<int>(refuseLock(call.lock));
    if (result.benchGone) {
        call.lock.unlock();
        setLastError(PORTVX_ERROR_NO_BENCH);
        return 0;
    }
    const bool interrupted = !result.gone && result.outcome == RequestOutcome::Interrupt;
    const uint32_t error = waitError(result);
    traceAppend(call.segment, Op::BenchWaitDone, 0, card, static_cast<uint32_t>(kind), interrupted,
                error);
    call.lock.unlock();
    if (interrupted && kind == RequestKind::Cos)
        std::memcpy(buffer, result.cosData, 3 * groups);
    setLastError(error);
    return interrupted ? 1 : 0;
}

// A blocking wait: takes the card's request slot and the card's waiter lock, sleeps until an
// interrupt or an abort ends it, frees both and copies the change-of-state data, if any, after
// the bench lock is released.
int32_t waitForRequest(Op op, int32_t card, RequestKind kind, uint32_t groups, uint8_t* buffer) {
    return withAttached(
        0,
        [&](Call& call) {
            const uint64_t id = beginWait(call, card, kind, groups, buffer);
            traceAppend(call.segment, op, 0, card, 0, groups, id != 0);
            if (id == 0)
                return 0;
            if (call.holdsWaiterLock)
                markOwnerHoldsWaiterLock(call.segment, card);
            const WaitResult result = awaitRequest(call.segment, card, id, call.lock, call.cards);
            return endWait(call, card, kind, groups, buffer, result);
        },
        card, LockTurn::Waiter, card);
}

// Checks that the card is usable and a watchdog card; sets the last error when it is not.
bool watchdogUsable(Call& call, int32_t card) {
    if (!cardUsable(call, card))
        return false;
    if (!call.cards.watchdogs ||
        static_cast<bench::CardKind>(call.segment.cards[card].kind) != bench::CardKind::Watchdog) {
        setLastError(PORTVX_ERROR_NOT_SUPPORTED);
        return false;
    }
    setLastError(PORTVX_ERROR_SUCCESS);
    return true;
}

uint32_t traceDouble(double value) {
    return std::isfinite(value) && value >= 0 && value < 4294967295.0
               ? static_cast<uint32_t>(std::llround(value))
               : 0xFFFFFFFFu;
}

// Actions a handler knows: 1 disables the timer, plus 2 (soft) or 4 (mostly soft) restart.
bool validAction(uint32_t action) {
    return action <= 5 && (action & 6) != 6;
}

// The register accesses that the bench way (relIn, relOut) leaves to the general one.
[[gnu::noinline]] uint32_t relInGenerally(int32_t card, uint32_t offset, int width) {
    return withAttached(
        allOnes(width),
        [&](Call& call) {
            uint32_t value = allOnes(width);
            if (cardUsable(call, card)) {
                uint32_t read = 0;
                if (!accessFits(call.segment.cards[card], offset, width))
                    setLastError(PORTVX_ERROR_BAD_OFFSET);
                else if (readCard(call, card, offset, width, &read))
                    value = read;
            }
            traceAppend(call.segment, readOpOf(width), width, card, offset, 0, value);
            return value;
        },
        card);
}

[[gnu::noinline]] int32_t relOutGenerally(int32_t card, uint32_t offset, uint32_t value,
                                          int width) {
    return withAttached(
        0,
        [&](Call& call) {
            int32_t ok = 0;
            if (cardUsable(call, card)) {
                if (!accessFits(call.segment.cards[card], offset, width))
                    setLastError(PORTVX_ERROR_BAD_OFFSET);
                else
                    ok = writeCard(call, card, offset, width, value) ? 1 : 0;
            }
            traceAppend(call.segment, writeOpOf(width), width, card, offset, value,
                        static_cast<uint32_t>(ok));
            return ok;
        },
        card);
}

}  // namespace

// ---- the driver's operations -------------------------------------------------------------------

int32_t getNumCards() {
    followReplacedBench();
    return withAttached(
        0,
        [](Call& call) {
            const Segment& segment = call.segment;
            const int32_t count =
                segment.driverPresent ? static_cast<int32_t>(segment.cardCount) : 0;
            setLastError(segment.driverPresent ? PORTVX_ERROR_SUCCESS : PORTVX_ERROR_NO_DRIVER);
            traceAppend(call.segment, Op::GetNumCards, 0, -1, 0, 0, static_cast<uint32_t>(count));
            return count;
        },
        kBenchMutexOnly);
}

int32_t queryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize,
                      char* name) {
    return withAttached(
        0,
        [&](Call& call) {
            bool ok = cardUsable(call, card, true);
            if (ok && call.segment.cards[card].queryError != 0) {
                setLastError(call.segment.cards[card].queryError);
                ok = false;
            }
            if (ok) {
                const CardState& state = call.segment.cards[card];
                if (deviceId)
                    *deviceId = state.deviceId;
                if (base)
                    *base = state.base;
                copyName(cardName(state).c_str(), nameSize, name);
                setLastError(PORTVX_ERROR_SUCCESS);
            }
            traceAppend(call.segment, Op::QueryCardInfo, 0, card, 0, 0, ok);
            return static_cast<int32_t>(ok);
        },
        card);
}

uint16_t inPortB(uint32_t port) {
    return withAttached(static_cast<uint16_t>(0xFF), [&](Call& call) {
        uint16_t value = PORTVX_DRIVER_ABSENT;
        if (call.segment.driverPresent)
            value = probePort(call, port);
        else
            setLastError(PORTVX_ERROR_NO_DRIVER);
        traceAppend(call.segment, Op::InPortB, 8, -1, port, 0, value);
        return value;
    });
}

// Register accesses are what programs' polling loops make: on the bench, one that the checks
// let through goes straight to the card's model; anything else (no bench attached yet, real
// cards, a refusal) takes the general way, which decides it.
template <int Width>
uint32_t relIn(int32_t card, uint32_t offset) {
    if (Segment* segment = benchSegment()) {
        BenchLock lock(*segment, OneCard{card});
        if (lock.held() && benchAccessAllowed(*segment, card, offset, Width)) {
            const CallStamp stamp;
            advanceCard(*segment, card);
            const uint32_t value = readRegister(*segment, card, offset, Width, true);
            traceAppend(*segment, readOpOf(Width), Width, card, offset, 0, value);
            lock.unlock();
            setLastError(PORTVX_ERROR_SUCCESS);
            return value;
        }
    }
    return relInGenerally(card, offset, Width);
}
template uint32_t relIn<8>(int32_t card, uint32_t offset);
template uint32_t relIn<16>(int32_t card, uint32_t offset);
template uint32_t relIn<32>(int32_t card, uint32_t offset);

template <int Width>
int32_t relOut(int32_t card, uint32_t offset, uint32_t value) {
    value &= allOnes(Width);
    if (Segment* segment = benchSegment()) {
        BenchLock lock(*segment, OneCard{card});
        if (lock.held() && benchAccessAllowed(*segment, card, offset, Width)) {
            const CallStamp stamp;
            advanceCard(*segment, card);
            writeRegister(*segment, card, offset, Width, value);
            traceAppend(*segment, writeOpOf(Width), Width, card, offset, value, 1);
            lock.unlock();
            setLastError(PORTVX_ERROR_SUCCESS);
            return 1;
        }
    }
    return relOutGenerally(card, offset, value, Width);
}
template int32_t relOut<8>(int32_t card, uint32_t offset, uint32_t value);
template int32_t relOut<16>(int32_t card, uint32_t offset, uint32_t value);
template int32_t relOut<32>(int32_t card, uint32_t offset, uint32_t value);

int32_t waitForIrq(int32_t card) {
    return waitForRequest(Op::WaitForIRQ, card, RequestKind::Irq, 0, nullptr);
}

int32_t cosWaitForIrq(int32_t card, uint32_t groups, uint8_t* buffer) {
    return waitForRequest(Op::COSWaitForIRQ, card, RequestKind::Cos, groups, buffer);
}

int32_t abortRequest(int32_t card) {
    return withAttached(
        0,
        [&](Call& call) {
            const int32_t cancelled =
                cardUsable(call, card) ? abortCardRequest(call.segment, card) : 0;
            traceAppend(call.segment, Op::AbortRequest, 0, card, 0, 0,
                        static_cast<uint32_t>(cancelled));
            return cancelled;
        },
        card);
}

int32_t watchdogCommand(int32_t card, Op op) {
    return withAttached(
        0,
        [&](Call& call) {
            const int32_t done =
                watchdogUsable(call, card) ? watchdogCommandLocked(call.segment, card, op) : 0;
            traceAppend(call.segment, op, 0, card, 0, 0, static_cast<uint32_t>(done));
            return done;
        },
        card);
}

double watchdogSet(int32_t card, Op op, double value, double clock) {
    return withAttached(
        0.0,
        [&](Call& call) {
            const double actual = watchdogUsable(call, card)
                                      ? watchdogSetLocked(call.segment, card, op, value, clock)
                                      : 0.0;
            traceAppend(call.segment, op, 0, card, 0, traceDouble(value), traceDouble(actual));
            return actual;
        },
        card);
}

double watchdogReadTemp(int32_t card) {
    return withAttached(
        0.0,
        [&](Call& call) {
            const double temperature =
                watchdogUsable(call, card) ? watchdogTemperature(call.segment, card) : 0.0;
            traceAppend(call.segment, Op::WDGReadTemp, 0, card, 0, 0, traceDouble(temperature));
            return temperature;
        },
        card);
}

uint32_t watchdogReadStatus(int32_t card) {
    return withAttached(
        0xFFFFFFFFu,
        [&](Call& call) {
            const uint32_t status =
                watchdogUsable(call, card) ? watchdogStatusByte(call.segment, card) : 0xFFFFFFFFu;
            traceAppend(call.segment, Op::WDGReadStatus, 0, card, 0, 0, status);
            return status;
        },
        card);
}

int32_t watchdogHandleIrq(int32_t card, uint32_t action) {
    return withAttached(
        0,
        [&](Call& call) {
            uint64_t id = 0;
            if (watchdogUsable(call, card)) {
                if (!validAction(action))
                    setLastError(PORTVX_ERROR_BAD_ARGUMENT);
                else
                    id = beginRequest(call.segment, card, RequestKind::Watchdog, 0, action);
            }
            if (id != 0)
                startWatchdogHandlerThread(call.segment, card, id);
            traceAppend(call.segment, Op::WDGHandleIRQ, 0, card, 0, action, id != 0);
            return static_cast<int32_t>(id != 0);
        },
        card);
}

int32_t emergencyReboot() {
    return withAttached(
        0,
        [](Call& call) {
            Segment& segment = call.segment;
            // Only recorded: the bench never restarts this computer.
            segment.rebootRequests += 1;
            const int32_t works = segment.driverPresent && segment.rebootWorks ? 1 : 0;
            setLastError(works                   ? PORTVX_ERROR_SUCCESS
                         : segment.driverPresent ? PORTVX_ERROR_NOT_SUPPORTED
                                                 : PORTVX_ERROR_NO_DRIVER);
            traceAppend(segment, Op::EmergencyReboot, 0, -1, 0, segment.rebootRequests,
                        static_cast<uint32_t>(works));
            return works;
        },
        kBenchMutexOnly);
}

bool attachDriverBench(const std::string& name) {
    std::unique_ptr<Mapping> mapping;
    try {
        mapping = Mapping::open(name, false, bench::Preset::Lab);
    } catch (const bench::Error& error) {
        std::fprintf(stderr, "portvx: %s\n", error.what());
        return false;
    }
    std::lock_guard lock(attachMutex);
    attachBench(std::move(mapping), "the program chose it");
    backendInvalid = false;
    detachedByProgram = false;
    return true;
}

bool detachDriverBench() {
    std::lock_guard lock(attachMutex);
    const Attachment* attachment = attached.load(std::memory_order_acquire);
    const bool wasAttached = attachment != nullptr;
    const std::string left =
        attachment && attachment->bench ? "bench " + attachment->bench->name() : "its backend";
    // The attachment stays allocated (as on every change): a thread may still be inside a call.
    attached.store(nullptr, std::memory_order_release);
    detachedByProgram = true;
    openError.store(PORTVX_ERROR_NO_BENCH);
    backendWhy = "the program detached the driver from " + left +
                 "; calls fail until it attaches a bench again (PortvxUseBench)";
    return wasAttached;
}

int32_t getBackend(char* why, uint32_t size) {
    const Attachment* attachment = driverAttachment();
    std::string text;
    {
        std::lock_guard lock(attachMutex);
        text = backendWhy;
    }
    if (why && size > 0) {
        const size_t copied = std::min<size_t>(text.size(), size - 1);
        std::memcpy(why, text.data(), copied);
        why[copied] = '\0';
    }
    if (!attachment)
        return PORTVX_BACKEND_NONE;  // driverAttachment set the last error
    setLastError(PORTVX_ERROR_SUCCESS);
    return attachment->cards == &realCards() ? PORTVX_BACKEND_HARDWARE : PORTVX_BACKEND_BENCH;
}

int32_t cardGroups(int32_t card, uint32_t* firstOffset) {
    return withAttached(-1, [&](Call& call) {
        if (!cardUsable(call, card, true))
            return -1;
        const CardState& state = call.segment.cards[card];
        if (firstOffset)
            *firstOffset = state.groupCount > 0 ? state.groupOffset : 0;
        setLastError(PORTVX_ERROR_SUCCESS);
        return static_cast<int32_t>(state.groupCount);
    });
}

bool groupSnapshot(int32_t card, uint32_t group, GroupSnapshot* snapshot) {
    return withAttached(
        false,
        [&](Call& call) {
            if (!cardUsable(call, card, true))
                return false;
            const CardState& state = call.segment.cards[card];
            if (group >= state.groupCount || group >= static_cast<uint32_t>(kMaxGroups)) {
                setLastError(PORTVX_ERROR_BAD_ARGUMENT);
                return false;
            }
            snapshot->groupOffset = state.groupOffset;
            snapshot->cosGroups = state.interruptsOff ? 0 : state.cosGroups;
            snapshot->lineHistory = &call.cards == &benchCards();
            for (int port = 0; port < 3; ++port)
                snapshot->levels[port] = readGroupPort(state, static_cast<int>(group), port);
            snapshot->historyEnd = call.segment.lineRings[card].next;
            snapshot->benchNs = benchNowNs(call.segment);
            std::copy_n(call.segment.lineRings[card].groupEdges[group], kGroupLines,
                        snapshot->lineEdges);
            setLastError(PORTVX_ERROR_SUCCESS);
            return true;
        },
        card);
}

bool groupChanges(int32_t card, uint32_t group, uint64_t* since, std::vector<GroupChange>* changes,
                  uint64_t* lost, uint32_t* lineEdges) {
    return withAttached(
        false,
        [&](Call& call) {
            if (!cardUsable(call, card, true))
                return false;
            const LineRing& ring = call.segment.lineRings[card];
            constexpr uint64_t capacity = kLineHistoryCapacity;
            const uint64_t end = ring.next;
            const uint64_t oldest = end > capacity ? end - capacity : 0;
            if (*since < oldest)
                *lost += oldest - *since;
            for (uint64_t place = std::max(*since, oldest); place < end; ++place) {
                const LineChangeSlot& slot = ring.slots[place % capacity];
                if (slot.place != place) {
                    ++*lost;  // a slot that does not hold the change its place promises
                    continue;
                }
                if (slot.group == group)
                    changes->push_back(
                        {slot.benchNs, {slot.levels[0], slot.levels[1], slot.levels[2]}});
            }
            *since = std::max(*since, end);
            if (lineEdges && group < static_cast<uint32_t>(kMaxGroups))
                std::copy_n(ring.groupEdges[group], kGroupLines, lineEdges);
            setLastError(PORTVX_ERROR_SUCCESS);
            return true;
        },
        card);
}

int32_t cardInterrupts(int32_t card, uint32_t* cosGroups) {
    return withAttached(-1, [&](Call& call) {
        if (!cardUsable(call, card, true))
            return -1;
        const CardState& state = call.segment.cards[card];
        const bool usable = state.interruptsOff == 0;
        if (cosGroups)
            *cosGroups = usable ? state.cosGroups : 0;
        setLastError(PORTVX_ERROR_SUCCESS);
        return usable ? 1 : 0;
    });
}

}  // namespace portvx::detail
