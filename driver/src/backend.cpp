// The virtual bench as the driver's backend: every C API call lands here, runs under the bench
// lock and leaves one trace entry.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "hardware.h"
#include "requests.h"

namespace portvx::detail {
namespace {

using bench::Op;

constexpr uint32_t kSpeakerPort = 0x61;
// inPortB returns this for any port while the segment has no driver; that test comes first, so not
// even the speaker port gets its usual answer.
constexpr uint16_t kNoDriverProbe = 0xAA55;
constexpr uint16_t kSpeakerPortValue = 0x0030;

// Guards openFailed, hardwareRefusalPrinted, lastHardwareAttemptNs and the mappings list. The
// attached pointer is atomic because driverSegment reads it without this mutex.
std::mutex attachMutex;
std::atomic<Segment*> attached{nullptr};
// Once set, openDefault stops trying and returns null until attachDriverBench succeeds. A failed
// hardware attempt does not set it, so hardware is tried again.
bool openFailed = false;
// Why no backend could be opened: the last error of calls until one is.
std::atomic<uint32_t> openError{PORTVX_ERROR_NO_BENCH};
bool hardwareRefusalPrinted = false;
uint64_t lastHardwareAttemptNs = 0;
// 200 ms in nanoseconds: after an attempt at t = 1.00 s, a call at 1.15 s is not allowed another,
// one at 1.20 s is.
constexpr uint64_t kReattachIntervalNs = 200'000'000;
// Replaced mappings stay mapped: a thread may still be inside a call on them.
// Never destroyed either: a thread may still sleep in a wait while the process exits.
std::vector<std::unique_ptr<Mapping>>& mappings() {
    // The list holds owning pointers, so when the vector grows only the pointers move and the
    // segment addresses already published stay valid.
    static auto* all = new std::vector<std::unique_ptr<Mapping>>;
    return *all;
}

void openBench() {
    try {
        mappings().push_back(Mapping::open(bench::Bench::defaultName(), true, bench::Preset::Lab));
        // The mapping is put in the list before its segment is published, so the pointer other
        // threads see already has an owner. If open throws, neither step happens and attached
        // keeps its value.
        attached.store(&mappings().back()->segment());
    } catch (const bench::Error& error) {
        openFailed = true;
        std::fprintf(stderr, "portvx: %s\n", error.what());
    }
}

// The hardware was asked for: served cards, or a line on stderr once per process saying why not.
// Attempts are spaced, so that a program started before the daemon finds it when it comes.
void openHardware() {
    const uint64_t now = monotonicNs();
    // Zero means no attempt has been made yet, so the first call goes through at once. Returning
    // early leaves attached and openError as the last attempt left them.
    if (lastHardwareAttemptNs != 0 && now - lastHardwareAttemptNs < kReattachIntervalNs)
        return;
    lastHardwareAttemptNs = now;
    const HardwareAttach hardware = attachHardware();
    if (hardware.segment) {
        // The release store pairs with the acquire load in driverSegment: a thread that sees the
        // pointer also sees what was written before it was published.
        attached.store(hardware.segment, std::memory_order_release);
        return;
    }
    // Kept for later calls, because those that fall inside the retry interval make no attempt of
    // their own and still need a last error to report.
    openError.store(hardware.error ? hardware.error : PORTVX_ERROR_NO_DRIVER);
    if (!hardwareRefusalPrinted) {
        hardwareRefusalPrinted = true;
        std::fprintf(stderr, "portvx: the hardware backend is unavailable: %s\n",
                     hardware.why.c_str());
    }
}

// Auto: the hardware when portvxd serves cards, the bench otherwise.
void openAuto() {
    // Being attached is not enough here: a daemon that serves no cards leaves the process on the
    // bench. openHardware, used when hardware was asked for, accepts a segment with no cards.
    const HardwareAttach hardware = attachHardware();
    if (hardware.segment && hardware.cardCount > 0) {
        attached.store(hardware.segment, std::memory_order_release);
        return;
    }
    // An attachment without cards is given back before the bench is opened, since its pointer was
    // not published and nothing else would release it.
    if (hardware.segment)
        releaseHardware(hardware.segment);
    openBench();
}

// Slow path of driverSegment, which opens a backend under attachMutex. Retired hardware that
// cannot be replaced yet is returned again, so null means that nothing was ever attached or that
// an earlier failure is final.
Segment* openDefault() {
    std::lock_guard lock(attachMutex);
    // Read again under the mutex: while this thread waited for it, another may have attached a
    // segment, and opening a second one would split the process between two.
    Segment* segment = attached.load();
    if (segment && !(segment->hardware && segment->retired.load(std::memory_order_acquire)))
        return segment;
    if (openFailed)
        return nullptr;
    switch (requestedBackend()) {
        case BackendMode::Invalid:
            openFailed = true;
            std::fprintf(stderr, "portvx: PORTVX_BACKEND must be auto, bench or hardware\n");
            break;
        case BackendMode::Bench:
            openBench();
            break;
        case BackendMode::Hardware:
            openHardware();
            break;
        case BackendMode::Auto:
            // A segment that is not null at this point can only be retired hardware, as a usable
            // one was returned above.
            if (segment)
                openHardware();  // the daemon went away: this process stays with the hardware
            else
                openAuto();
            break;
    }
    return attached.load();
}

uint32_t allOnes(int width) {
    // Shifting a 32-bit value by 32 is undefined, so that width has its own case. For the others,
    // width 8 gives 256 - 1 = 0xFF and width 16 gives 0xFFFF.
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

std::atomic<bool> damageReported{false};

// A bench whose lock cannot be taken or whose counts are damaged is no usable bench: the call
// fails with PORTVX_ERROR_NO_BENCH, and the reason is printed once.
bool refuseDamaged(const std::string& reason) {
    setLastError(PORTVX_ERROR_NO_BENCH);
    // exchange returns the old value and sets the flag in one step, so of several threads refused
    // together just one prints. The last error above is set on every refusal.
    if (!damageReported.exchange(true))
        std::fprintf(stderr, "portvx: %s; calls on it are refused\n", reason.c_str());
    return false;
}

// Checks the lock and the card count; sets the last error when refused.
bool benchUsable(const BenchLock& lock, Segment& segment) {
    // The order matters: the segment may be read only with the lock held, and the card count must
    // be sound before anything uses it as a bound for the cards array.
    if (!lock.held())
        return refuseDamaged(BenchLock::failureText(lock.error()));
    if (!cardCountSound(segment))
        return refuseDamaged(segmentDefect(segment));
    if (segment.hardware)
        hardwareServed(segment);
    return true;
}

// Checks the driver and the card number with the lock held; sets the last error when refused.
// A card of real hardware that could not be opened still answers QueryCardInfo (identityOnly).
bool cardUsable(Segment& segment, int32_t card, bool identityOnly = false) {
    // On refusal the last error is set, but on success this function sets none, so the caller or
    // the operation that follows has to record the outcome.
    if (!segment.driverPresent) {
        setLastError(PORTVX_ERROR_NO_DRIVER);
        return false;
    }
    // Must precede any indexing of cards. With cardCount 4, cards 0 to 3 pass, while -1 and 4 are
    // refused.
    if (card < 0 || static_cast<uint32_t>(card) >= segment.cardCount) {
        setLastError(PORTVX_ERROR_BAD_CARD);
        return false;
    }
    // The card's own fields are checked before its kind selects the model hooks below.
    if (!cardSound(segment.cards[card]))
        return refuseDamaged(cardDefect(segment.cards[card], card));
    if (segment.hardware) {
        // The stored code becomes the caller's last error unchanged. queryCardInfo passes
        // identityOnly and so gets past it.
        if (segment.cards[card].accessError != 0 && !identityOnly) {
            setLastError(segment.cards[card].accessError);
            return false;
        }
        return true;
    }
    const ModelHooks& hooks = hooksFor(static_cast<bench::CardKind>(segment.cards[card].kind));
    // The model moves on only when a call looks at it, so it is brought up to the present before
    // the caller reads or changes its state. A kind without this hook has nothing to bring
    // forward.
    if (hooks.advance)
        hooks.advance(segment, card, monotonicNs());
    return true;
}

// A register access on a usable card inside its window: the model on a bench, the card itself on
// the hardware. Sets the last error.
bool readCard(Segment& segment, int card, uint32_t offset, int width, uint32_t* value) {
    // The caller must already have checked the card and that the access fits its window. A bench
    // access has no failure path here; a hardware access that fails reports its code through
    // error.
    uint32_t error = PORTVX_ERROR_SUCCESS;
    bool ok = true;
    if (segment.hardware)
        ok = hardwareRead(segment, card, offset, width, value, &error);
    else
        *value = readRegister(segment, card, offset, width, true);
    setLastError(ok ? PORTVX_ERROR_SUCCESS : error);
    return ok;
}

bool writeCard(Segment& segment, int card, uint32_t offset, int width, uint32_t value) {
    uint32_t error = PORTVX_ERROR_SUCCESS;
    bool ok = true;
    if (segment.hardware)
        ok = hardwareWrite(segment, card, offset, width, value, &error);
    else
        writeRegister(segment, card, offset, width, value);
    setLastError(ok ? PORTVX_ERROR_SUCCESS : error);
    return ok;
}

int32_t getNumCards() {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    // Without a driver the answer is 0 even if the segment lists cards, and the last error tells
    // this apart from a bench that has none.
    const int32_t count = segment->driverPresent ? static_cast<int32_t>(segment->cardCount) : 0;
    setLastError(segment->driverPresent ? PORTVX_ERROR_SUCCESS : PORTVX_ERROR_NO_DRIVER);
    // Card -1 marks a trace entry that belongs to no single card.
    traceAppend(*segment, Op::GetNumCards, 0, -1, 0, 0, static_cast<uint32_t>(count));
    return count;
}

void copyName(const char* source, uint32_t* nameSize, char* name) {
    const auto length = static_cast<uint32_t>(std::strlen(source));
    // A size of 0 must not reach the subtraction below, where it would wrap to a huge count. For a
    // 5-character name and a size of 4, 3 characters and the terminator are written.
    if (nameSize && name && *nameSize > 0) {
        const uint32_t copied = std::min(length, *nameSize - 1);
        std::memcpy(name, source, copied);
        name[copied] = '\0';
    }
    // The size needed, terminator included, is reported even when no buffer was given or the name
    // was cut short: 6 for a 5-character name. A caller can therefore ask for the size first.
    if (nameSize)
        *nameSize = length + 1;
}

int32_t queryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize,
                      char* name) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    bool ok = cardUsable(*segment, card, true);
    // A second, separate refusal that applies to this query alone; the output arguments are then
    // left untouched. The call is still traced, with result 0.
    if (ok && segment->cards[card].queryError != 0) {
        setLastError(segment->cards[card].queryError);
        ok = false;
    }
    if (ok) {
        const CardState& state = segment->cards[card];
        if (deviceId)
            *deviceId = state.deviceId;
        if (base)
            *base = state.base;
        copyName(cardName(state).c_str(), nameSize, name);
        setLastError(PORTVX_ERROR_SUCCESS);
    }
    traceAppend(*segment, Op::QueryCardInfo, 0, card, 0, 0, ok);
    return ok;
}

uint16_t inPortB(uint32_t port) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0xFF;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0xFF;
    uint16_t value = 0xFF;
    if (!segment->driverPresent) {
        value = kNoDriverProbe;
        setLastError(PORTVX_ERROR_NO_DRIVER);
    } else if (port == kSpeakerPort) {
        value = kSpeakerPortValue;
        setLastError(PORTVX_ERROR_SUCCESS);
    } else {
        // The answer if no card's window holds the port. A matching card replaces it through
        // readCard or cardUsable.
        setLastError(PORTVX_ERROR_BAD_PORT);
        for (uint32_t i = 0; i < segment->cardCount; ++i) {
            const CardState& card = segment->cards[i];
            if (!cardSound(card)) {
                refuseDamaged(cardDefect(card, static_cast<int>(i)));
                break;
            }
            // Comparing the distance from the base avoids computing base + window, which could
            // wrap. The first test keeps the subtraction from going below zero. With base 0x300
            // and window 16, port 0x30F is inside (15) and 0x310 is not (16).
            if (port >= card.base && port - card.base < card.window) {
                if (cardUsable(*segment, static_cast<int32_t>(i))) {
                    uint32_t read = 0xFF;
                    if (readCard(*segment, static_cast<int>(i), port - card.base, 8, &read))
                        value = static_cast<uint16_t>(read);
                } else if (!segment->hardware) {
                    value = static_cast<uint16_t>(
                        readRegister(*segment, static_cast<int>(i), port - card.base, 8, true));
                    setLastError(PORTVX_ERROR_SUCCESS);
                }
                // The first card whose window holds the port decides, whether or not its read
                // succeeded.
                break;
            }
        }
    }
    traceAppend(*segment, Op::InPortB, 8, -1, port, 0, value);
    return value;
}

uint32_t relIn(int32_t card, uint32_t offset, int width) {
    Segment* segment = driverSegment();
    if (!segment)
        return allOnes(width);
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return allOnes(width);
    // A refused or failed read returns all ones, which a register may also hold, so only the last
    // error tells the two apart.
    uint32_t value = allOnes(width);
    if (cardUsable(*segment, card)) {
        if (accessFits(segment->cards[card], offset, width)) {
            uint32_t read = 0;
            if (readCard(*segment, card, offset, width, &read))
                value = read;
        } else {
            setLastError(PORTVX_ERROR_BAD_OFFSET);
        }
    }
    traceAppend(*segment, readOpOf(width), width, card, offset, 0, value);
    return value;
}

int32_t relOut(int32_t card, uint32_t offset, uint32_t value, int width) {
    // Done before anything else so that the card and the trace see the same value: an 8-bit write
    // of 0x1234 is handled as 0x34.
    value &= allOnes(width);
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    int32_t ok = 0;
    if (cardUsable(*segment, card)) {
        if (accessFits(segment->cards[card], offset, width)) {
            ok = writeCard(*segment, card, offset, width, value) ? 1 : 0;
        } else {
            setLastError(PORTVX_ERROR_BAD_OFFSET);
        }
    }
    traceAppend(*segment, writeOpOf(width), width, card, offset, value, static_cast<uint32_t>(ok));
    return ok;
}

// Why a change-of-state wait cannot be taken, or 0.
uint32_t cosRefusal(const CardState& card, uint32_t groups, const uint8_t* buffer) {
    // Support is checked before arguments, so a card that cannot do this wait answers
    // NOT_SUPPORTED even when the buffer is null.
    if (card.cosGroups == 0 || card.interruptsOff)
        return PORTVX_ERROR_NOT_SUPPORTED;
    // With cosGroups 4, groups 1 to 4 pass. The null check here is what lets waitForRequest copy
    // into the buffer later without testing it.
    if (!buffer || groups == 0 || groups > card.cosGroups)
        return PORTVX_ERROR_BAD_ARGUMENT;
    return 0;
}

// The last error of a wait that has ended.
uint32_t waitError(const WaitResult& result) {
    // Tested first because the outcome of a wait whose card is gone is not to be relied on.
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

// A blocking wait: takes the card's request slot, sleeps until an interrupt or an abort ends
// it, frees the slot and copies the change-of-state data, if any, after the lock is released.
int32_t waitForRequest(Op op, int32_t card, RequestKind kind, uint32_t groups, uint8_t* buffer) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    // Stays 0 unless a request was begun, so every refusal leads to the same trace entry and
    // return below.
    uint64_t id = 0;
    if (cardUsable(*segment, card)) {
        const CardState& state = segment->cards[card];
        const uint32_t refusal = kind == RequestKind::Cos ? cosRefusal(state, groups, buffer)
                                 : state.interruptsOff    ? PORTVX_ERROR_NOT_SUPPORTED
                                                          : 0;
        if (refusal) {
            setLastError(refusal);
        } else {
            id = beginRequest(*segment, card, kind, groups, 0);
        }
    }
    // Written before sleeping, so the trace shows the wait's start even if it never ends. A wait
    // that ends with the lock held adds a BenchWaitDone entry.
    traceAppend(*segment, op, 0, card, 0, groups, id != 0);
    if (id == 0)
        return 0;
    const WaitResult result = awaitRequest(*segment, card, id, lock);
    // Without the lock the segment must not be touched, so this path leaves before the closing
    // trace entry.
    if (result.lockLost)
        return refuseDamaged(BenchLock::failureText(lock.error()));
    const bool interrupted = !result.gone && result.outcome == RequestOutcome::Interrupt;
    const uint32_t error = waitError(result);
    traceAppend(*segment, Op::BenchWaitDone, 0, card, static_cast<uint32_t>(kind), interrupted,
                error);
    // The caller's buffer is written only after the lock is released, so a fault or delay in that
    // memory cannot hold up other users of the segment. The data comes from the local result, not
    // from shared memory.
    lock.unlock();
    // Three bytes per group: 2 groups copy 6 bytes. The buffer is left unwritten if the wait was
    // aborted or failed.
    if (interrupted && kind == RequestKind::Cos)
        std::memcpy(buffer, result.cosData, 3 * groups);
    setLastError(error);
    return interrupted ? 1 : 0;
}

int32_t waitForIrq(int32_t card) {
    return waitForRequest(Op::WaitForIRQ, card, RequestKind::Irq, 0, nullptr);
}

int32_t cosWaitForIrq(int32_t card, uint32_t groups, uint8_t* buffer) {
    return waitForRequest(Op::COSWaitForIRQ, card, RequestKind::Cos, groups, buffer);
}

int32_t abortRequest(int32_t card) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    int32_t cancelled = 0;
    if (cardUsable(*segment, card))
        cancelled = abortCardRequest(*segment, card);
    traceAppend(*segment, Op::AbortRequest, 0, card, 0, 0, static_cast<uint32_t>(cancelled));
    return cancelled;
}

// Checks that the card is usable and a watchdog card; sets the last error when it is not.
bool watchdogUsable(Segment& segment, int32_t card) {
    // Success is recorded here, before the operation itself runs, so a later step that refuses
    // must set its own error, as watchdogHandleIrq does for a bad action.
    if (!cardUsable(segment, card))
        return false;
    // The bench's watchdog model is no real card's: on the hardware nobody knows its registers.
    if (segment.hardware ||
        static_cast<bench::CardKind>(segment.cards[card].kind) != bench::CardKind::Watchdog) {
        setLastError(PORTVX_ERROR_NOT_SUPPORTED);
        return false;
    }
    setLastError(PORTVX_ERROR_SUCCESS);
    return true;
}

uint32_t traceDouble(double value) {
    // Trace fields hold 32 bits. The range is tested before converting, as NaN, infinite or
    // negative values have no valid result: 2.5 is traced as 3, and -1.0 as 0xFFFFFFFF.
    return std::isfinite(value) && value >= 0 && value < 4294967295.0
               ? static_cast<uint32_t>(std::llround(value))
               : 0xFFFFFFFFu;
}

int32_t watchdogCommand(int32_t card, Op op) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    int32_t done = 0;
    if (watchdogUsable(*segment, card))
        done = watchdogCommandLocked(*segment, card, op);
    traceAppend(*segment, op, 0, card, 0, 0, static_cast<uint32_t>(done));
    return done;
}

double watchdogSet(int32_t card, Op op, double value, double clock) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0.0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0.0;
    double actual = 0.0;
    if (watchdogUsable(*segment, card))
        actual = watchdogSetLocked(*segment, card, op, value, clock);
    // The trace keeps both the requested and the actual value, each rounded to a whole number; the
    // caller gets the unrounded one.
    traceAppend(*segment, op, 0, card, 0, traceDouble(value), traceDouble(actual));
    return actual;
}

double watchdogReadTemp(int32_t card) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0.0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0.0;
    double temperature = 0.0;
    if (watchdogUsable(*segment, card))
        temperature = watchdogTemperature(*segment, card);
    traceAppend(*segment, Op::WDGReadTemp, 0, card, 0, 0, traceDouble(temperature));
    return temperature;
}

uint32_t watchdogReadStatus(int32_t card) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0xFFFFFFFFu;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0xFFFFFFFFu;
    uint32_t status = 0xFFFFFFFFu;
    if (watchdogUsable(*segment, card))
        status = watchdogStatusByte(*segment, card);
    traceAppend(*segment, Op::WDGReadStatus, 0, card, 0, 0, status);
    return status;
}

// Actions a handler knows: 1 disables the timer, plus 2 (soft) or 4 (mostly soft) restart.
bool validAction(uint32_t action) {
    // Accepts 0 to 5: 3 is 2 + 1 and 5 is 4 + 1. A 6 or 7 would ask for both kinds of restart and
    // is refused.
    return action <= 5 && (action & 6) != 6;
}

int32_t watchdogHandleIrq(int32_t card, uint32_t action) {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    uint64_t id = 0;
    if (watchdogUsable(*segment, card)) {
        if (!validAction(action)) {
            setLastError(PORTVX_ERROR_BAD_ARGUMENT);
        } else {
            id = beginRequest(*segment, card, RequestKind::Watchdog, 0, action);
        }
    }
    // The thread is started only for a request that was really begun, and is given its id. Unlike
    // waitForRequest, this call returns without awaiting the request's end.
    if (id != 0)
        startWatchdogHandlerThread(*segment, card, id);
    traceAppend(*segment, Op::WDGHandleIRQ, 0, card, 0, action, id != 0);
    return id != 0;
}

int32_t emergencyReboot() {
    Segment* segment = driverSegment();
    if (!segment)
        return 0;
    BenchLock lock(*segment, std::nothrow);
    if (!benchUsable(lock, *segment))
        return 0;
    // Only recorded: the bench never restarts this computer.
    segment->rebootRequests += 1;
    // The request has been counted by now, even if no driver is present or the reboot is set not
    // to work; the trace entry carries the running count.
    const int32_t works = segment->driverPresent && segment->rebootWorks ? 1 : 0;
    setLastError(works                    ? PORTVX_ERROR_SUCCESS
                 : segment->driverPresent ? PORTVX_ERROR_NOT_SUPPORTED
                                          : PORTVX_ERROR_NO_DRIVER);
    traceAppend(*segment, Op::EmergencyReboot, 0, -1, 0, segment->rebootRequests,
                static_cast<uint32_t>(works));
    return works;
}

}  // namespace

Segment* driverSegment() {
    // Fast path taken by every operation without the mutex. Hardware marked retired falls through
    // to openDefault, which looks for a replacement.
    Segment* segment = attached.load(std::memory_order_acquire);
    if (segment && !(segment->hardware && segment->retired.load(std::memory_order_acquire)))
        return segment;
    segment = openDefault();
    // Only a null segment sets the last error here; callers return their failure value at once,
    // without a trace entry, as there is no segment to write it to.
    if (!segment)
        setLastError(openError.load());
    return segment;
}

bool attachDriverBench(const std::string& name) {
    // Opened before the mutex is taken, so a failure changes nothing and a slow open does not
    // block other threads attaching.
    std::unique_ptr<Mapping> mapping;
    try {
        mapping = Mapping::open(name, false, bench::Preset::Lab);
    } catch (const bench::Error& error) {
        std::fprintf(stderr, "portvx: %s\n", error.what());
        return false;
    }
    std::lock_guard lock(attachMutex);
    mappings().push_back(std::move(mapping));
    attached.store(&mappings().back()->segment(), std::memory_order_release);
    // Lifts an earlier final failure. Calls already running stay on the segment they fetched, and
    // later ones use the new bench.
    openFailed = false;
    return true;
}

const Backend& benchBackend() {
    // Filled by position, so the order must match the fields of Backend. Some neighbours share a
    // signature, such as watchdogSet's int32_t relatives waitForIrq and abortRequest, and swapping
    // those would still compile.
    static const Backend backend{
        getNumCards,      queryCardInfo,      inPortB,           relIn,           relOut,
        waitForIrq,       cosWaitForIrq,      abortRequest,      watchdogCommand, watchdogSet,
        watchdogReadTemp, watchdogReadStatus, watchdogHandleIrq, emergencyReboot,
    };
    return backend;
}

}  // namespace portvx::detail
