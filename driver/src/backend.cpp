// The virtual bench as the driver's backend: every C API call lands here, runs under the bench
// lock and leaves one trace entry.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "requests.h"

namespace portvx::detail {
namespace {

using bench::Op;

constexpr uint32_t kSpeakerPort = 0x61;
constexpr uint16_t kNoDriverProbe = 0xAA55;
constexpr uint16_t kSpeakerPortValue = 0x0030;

std::mutex attachMutex;
std::atomic<Segment*> attached{nullptr};
bool openFailed = false;
// Replaced mappings stay mapped: a thread may still be inside a call on them.
// Never destroyed either: a thread may still sleep in a wait while the process exits.
std::vector<std::unique_ptr<Mapping>>& mappings() {
    static auto* all = new std::vector<std::unique_ptr<Mapping>>;
    return *all;
}

Segment* openDefault() {
    std::lock_guard lock(attachMutex);
    if (Segment* segment = attached.load()) return segment;
    if (openFailed) return nullptr;
    try {
        mappings().push_back(Mapping::open(bench::Bench::defaultName(), true, bench::Preset::Lab));
        attached.store(&mappings().back()->segment());
    } catch (const bench::Error& error) {
        openFailed = true;
        std::fprintf(stderr, "portvx: %s\n", error.what());
    }
    return attached.load();
}

uint32_t allOnes(int width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

Op readOp(int width) {
    return width == 8 ? Op::RelInPortB : width == 16 ? Op::RelInPort : Op::RelInPortL;
}
Op writeOp(int width) {
    return width == 8 ? Op::RelOutPortB : width == 16 ? Op::RelOutPort : Op::RelOutPortL;
}

// Checks the driver and the card number with the lock held; sets the last error when refused.
bool cardUsable(Segment& segment, int32_t card) {
    if (!segment.driverPresent) {
        setLastError(PORTVX_ERROR_NO_DRIVER);
        return false;
    }
    if (card < 0 || static_cast<uint32_t>(card) >= segment.cardCount) {
        setLastError(PORTVX_ERROR_BAD_CARD);
        return false;
    }
    const ModelHooks& hooks = hooksFor(static_cast<bench::CardKind>(segment.cards[card].kind));
    if (hooks.advance) hooks.advance(segment, card, monotonicNs());
    return true;
}

int32_t getNumCards() {
    Segment* segment = driverSegment();
    if (!segment) return 0;
    BenchLock lock(*segment);
    const int32_t count = segment->driverPresent ? static_cast<int32_t>(segment->cardCount) : 0;
    setLastError(segment->driverPresent ? PORTVX_ERROR_SUCCESS : PORTVX_ERROR_NO_DRIVER);
    traceAppend(*segment, Op::GetNumCards, 0, -1, 0, 0, static_cast<uint32_t>(count));
    return count;
}

void copyName(const char* source, uint32_t* nameSize, char* name) {
    const auto length = static_cast<uint32_t>(std::strlen(source));
    if (nameSize && name && *nameSize > 0) {
        const uint32_t copied = std::min(length, *nameSize - 1);
        std::memcpy(name, source, copied);
        name[copied] = '\0';
    }
    if (nameSize) *nameSize = length + 1;
}

int32_t queryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize,
                      char* name) {
    Segment* segment = driverSegment();
    if (!segment) return 0;
    BenchLock lock(*segment);
    bool ok = cardUsable(*segment, card);
    if (ok && segment->cards[card].queryError != 0) {
        setLastError(segment->cards[card].queryError);
        ok = false;
    }
    if (ok) {
        const CardState& state = segment->cards[card];
        if (deviceId) *deviceId = state.deviceId;
        if (base) *base = state.base;
        copyName(state.name, nameSize, name);
        setLastError(PORTVX_ERROR_SUCCESS);
    }
    traceAppend(*segment, Op::QueryCardInfo, 0, card, 0, 0, ok);
    return ok;
}

uint16_t inPortB(uint32_t port) {
    Segment* segment = driverSegment();
    if (!segment) return 0xFF;
    BenchLock lock(*segment);
    uint16_t value = 0xFF;
    if (!segment->driverPresent) {
        value = kNoDriverProbe;
        setLastError(PORTVX_ERROR_NO_DRIVER);
    } else if (port == kSpeakerPort) {
        value = kSpeakerPortValue;
        setLastError(PORTVX_ERROR_SUCCESS);
    } else {
        setLastError(PORTVX_ERROR_BAD_PORT);
        for (uint32_t i = 0; i < segment->cardCount; ++i) {
            const CardState& card = segment->cards[i];
            if (port >= card.base && port - card.base < card.window) {
                cardUsable(*segment, static_cast<int32_t>(i));
                value = static_cast<uint16_t>(
                    readRegister(*segment, static_cast<int>(i), port - card.base, 8, true));
                setLastError(PORTVX_ERROR_SUCCESS);
                break;
            }
        }
    }
    traceAppend(*segment, Op::InPortB, 8, -1, port, 0, value);
    return value;
}

uint32_t relIn(int32_t card, uint32_t offset, int width) {
    Segment* segment = driverSegment();
    if (!segment) return allOnes(width);
    BenchLock lock(*segment);
    uint32_t value = allOnes(width);
    if (cardUsable(*segment, card)) {
        if (accessFits(segment->cards[card], offset, width)) {
            value = readRegister(*segment, card, offset, width, true);
            setLastError(PORTVX_ERROR_SUCCESS);
        } else {
            setLastError(PORTVX_ERROR_BAD_OFFSET);
        }
    }
    traceAppend(*segment, readOp(width), width, card, offset, 0, value);
    return value;
}

int32_t relOut(int32_t card, uint32_t offset, uint32_t value, int width) {
    value &= allOnes(width);
    Segment* segment = driverSegment();
    if (!segment) return 0;
    BenchLock lock(*segment);
    int32_t ok = 0;
    if (cardUsable(*segment, card)) {
        if (accessFits(segment->cards[card], offset, width)) {
            writeRegister(*segment, card, offset, width, value);
            setLastError(PORTVX_ERROR_SUCCESS);
            ok = 1;
        } else {
            setLastError(PORTVX_ERROR_BAD_OFFSET);
        }
    }
    traceAppend(*segment, writeOp(width), width, card, offset, value, static_cast<uint32_t>(ok));
    return ok;
}

// Operations whose card models are not part of the bench yet: they refuse at once.
int32_t refuse(Op op, int32_t card, uint32_t value = 0) {
    Segment* segment = driverSegment();
    if (!segment) return 0;
    BenchLock lock(*segment);
    if (cardUsable(*segment, card)) setLastError(PORTVX_ERROR_NOT_SUPPORTED);
    traceAppend(*segment, op, 0, card, 0, value, 0);
    return 0;
}

// Why a change-of-state wait cannot be taken, or 0.
uint32_t cosRefusal(const CardState& card, uint32_t groups, const uint8_t* buffer) {
    if (card.cosGroups == 0) return PORTVX_ERROR_NOT_SUPPORTED;
    if (!buffer || groups == 0 || groups > card.cosGroups) return PORTVX_ERROR_BAD_ARGUMENT;
    return 0;
}

// A blocking wait: takes the card's request slot, sleeps until an interrupt or an abort ends
// it, frees the slot and copies the change-of-state data, if any, after the lock is released.
int32_t waitForRequest(Op op, int32_t card, RequestKind kind, uint32_t groups, uint8_t* buffer) {
    Segment* segment = driverSegment();
    if (!segment) return 0;
    SegmentLock lock(*segment);
    uint64_t id = 0;
    if (cardUsable(*segment, card)) {
        const uint32_t refusal =
            kind == RequestKind::Cos ? cosRefusal(segment->cards[card], groups, buffer) : 0;
        if (refusal) {
            setLastError(refusal);
        } else {
            id = beginRequest(*segment, card, kind, groups, 0);
        }
    }
    traceAppend(*segment, op, 0, card, 0, groups, id != 0);
    if (id == 0) return 0;
    const WaitResult result = awaitRequest(*segment, card, id, lock);
    const bool interrupted = !result.gone && result.outcome == RequestOutcome::Interrupt;
    const uint32_t error = result.gone                                        ? PORTVX_ERROR_BAD_CARD
                           : result.outcome == RequestOutcome::Aborted ? PORTVX_ERROR_ABORTED
                                                                       : PORTVX_ERROR_SUCCESS;
    traceAppend(*segment, Op::BenchWaitDone, 0, card, static_cast<uint32_t>(kind), interrupted,
                error);
    lock.unlock();
    if (interrupted && kind == RequestKind::Cos) std::memcpy(buffer, result.cosData, 3 * groups);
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
    if (!segment) return 0;
    BenchLock lock(*segment);
    int32_t cancelled = 0;
    if (cardUsable(*segment, card)) cancelled = abortCardRequest(*segment, card);
    traceAppend(*segment, Op::AbortRequest, 0, card, 0, 0, static_cast<uint32_t>(cancelled));
    return cancelled;
}

int32_t watchdogCommand(int32_t card, Op op) { return refuse(op, card); }
double watchdogSet(int32_t card, Op op, double, double) {
    refuse(op, card);
    return 0.0;
}
double watchdogReadTemp(int32_t card) {
    refuse(Op::WDGReadTemp, card);
    return 0.0;
}
uint32_t watchdogReadStatus(int32_t card) {
    refuse(Op::WDGReadStatus, card);
    return 0xFFFFFFFFu;
}
int32_t watchdogHandleIrq(int32_t card, uint32_t action) {
    return refuse(Op::WDGHandleIRQ, card, action);
}
int32_t emergencyReboot() {
    Segment* segment = driverSegment();
    if (!segment) return 0;
    BenchLock lock(*segment);
    setLastError(PORTVX_ERROR_NOT_SUPPORTED);
    traceAppend(*segment, Op::EmergencyReboot, 0, -1, 0, 0, 0);
    return 0;
}

}  // namespace

Segment* driverSegment() {
    Segment* segment = attached.load(std::memory_order_acquire);
    if (segment) return segment;
    segment = openDefault();
    if (!segment) setLastError(PORTVX_ERROR_NO_BENCH);
    return segment;
}

void attachDriverBench(const std::string& name) {
    auto mapping = Mapping::open(name, false, bench::Preset::Lab);
    std::lock_guard lock(attachMutex);
    mappings().push_back(std::move(mapping));
    attached.store(&mappings().back()->segment(), std::memory_order_release);
    openFailed = false;
}

const Backend& benchBackend() {
    static const Backend backend{
        getNumCards,     queryCardInfo,      inPortB,           relIn,
        relOut,          waitForIrq,         cosWaitForIrq,     abortRequest,
        watchdogCommand, watchdogSet,        watchdogReadTemp,  watchdogReadStatus,
        watchdogHandleIrq, emergencyReboot,
    };
    return backend;
}

}  // namespace portvx::detail
