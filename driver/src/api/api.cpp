// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The C API, libportvx's alone: each operation hands over to the driver's operation of the same
// name, inside guardedEntry, which keeps every exception on this side of the C boundary.
#include "portvx.h"

#include "api/backend.h"
#include "api/entry_guard.h"
#include "api/last_error.h"
#include "api/line_monitor.h"
#include "portvx/bench_types.h"

using portvx::bench::Op;
namespace detail = portvx::detail;
using detail::guardedEntry;

namespace {

// The failure results of the entry points, as portvx.h documents them.
constexpr int32_t kFailed = 0;
// The same value as a byte register that reads all ones, and as the all-ones result the driver
// gives for a refused 8-bit read, so only the last error tells a failure from data.
constexpr uint16_t kByteFailed = 0xFF;
constexpr uint16_t kWordFailed = 0xFFFF;
constexpr uint32_t kLongFailed = 0xFFFFFFFFu;
constexpr double kValueFailed = 0.0;

}  // namespace

extern "C" {

// Reads a thread-local and nothing else: it cannot throw, and must not change the last error.
uint32_t PortvxGetLastError(void) {
    return detail::lastError();
}

// A null name is refused before any attach is tried. A failed call leaves the present backend in
// service, because the new bench is opened before the old attachment is replaced.
int32_t PortvxUseBench(const char* name) {
    return guardedEntry("PortvxUseBench", kFailed, [&] {
        const bool attached = name != nullptr && detail::attachDriverBench(name);
        // attachDriverBench reports only through its result, so the last error is set here for
        // both outcomes.
        detail::setLastError(attached ? PORTVX_ERROR_SUCCESS : PORTVX_ERROR_NO_BENCH);
        return attached ? 1 : 0;
    });
}

// Returns 0 when nothing was attached, with the last error still set to success. Afterwards calls
// fail with PORTVX_ERROR_NO_BENCH instead of choosing a backend anew, until PortvxUseBench
// succeeds.
int32_t PortvxDetachBench(void) {
    return guardedEntry("PortvxDetachBench", kFailed, [] {
        const bool wasAttached = detail::detachDriverBench();
        detail::setLastError(PORTVX_ERROR_SUCCESS);
        return wasAttached ? 1 : 0;
    });
}

// 0 means either no cards or no driver; the last error tells which. This is also the call that
// notices a bench made anew under the same name.
int32_t GetNumCards(void) {
    return guardedEntry("GetNumCards", kFailed, [] { return detail::getNumCards(); });
}

// nameSize goes both ways: room in name on entry, full length plus the terminator on success. With
// room for 4, a 5-character name is cut to 3 characters and a terminator, and nameSize becomes 6.
// Null pointers are skipped.
int32_t QueryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize,
                      char* name) {
    return guardedEntry("QueryCardInfo", kFailed, [&] {
        return detail::queryCardInfo(card, deviceId, base, nameSize, name);
    });
}

// The result is 16 bits wide for a byte read because a missing driver answers
// PORTVX_DRIVER_ABSENT, which no byte can equal.
uint16_t InPortB(uint32_t port) {
    return guardedEntry("InPortB", kByteFailed, [&] { return detail::inPortB(port); });
}
uint16_t RelInPortB(int32_t card, uint32_t offset) {
    return guardedEntry("RelInPortB", kByteFailed,
                        [&] { return static_cast<uint16_t>(detail::relIn<8>(card, offset)); });
}
uint16_t RelInPort(int32_t card, uint32_t offset) {
    return guardedEntry("RelInPort", kWordFailed,
                        [&] { return static_cast<uint16_t>(detail::relIn<16>(card, offset)); });
}
uint32_t RelInPortL(int32_t card, uint32_t offset) {
    return guardedEntry("RelInPortL", kLongFailed, [&] { return detail::relIn<32>(card, offset); });
}
// Bits above the register's width are dropped before the write: 0x1234 goes out as 0x34 here.
int32_t RelOutPortB(int32_t card, uint32_t offset, uint32_t value) {
    return guardedEntry("RelOutPortB", kFailed,
                        [&] { return detail::relOut<8>(card, offset, value); });
}
int32_t RelOutPort(int32_t card, uint32_t offset, uint32_t value) {
    return guardedEntry("RelOutPort", kFailed,
                        [&] { return detail::relOut<16>(card, offset, value); });
}
int32_t RelOutPortL(int32_t card, uint32_t offset, uint32_t value) {
    return guardedEntry("RelOutPortL", kFailed,
                        [&] { return detail::relOut<32>(card, offset, value); });
}

// Blocks until an interrupt (1) or another end such as an abort (0, with the reason in the last
// error).
int32_t WaitForIRQ(int32_t card) {
    return guardedEntry("WaitForIRQ", kFailed, [&] { return detail::waitForIrq(card); });
}
// The buffer needs 3 bytes per group, so 6 for two groups, and is filled only when an interrupt
// ends the wait. A null buffer, zero groups or more than the card supports is refused.
int32_t COSWaitForIRQ(int32_t card, uint32_t groupCount, uint8_t* buffer) {
    return guardedEntry("COSWaitForIRQ", kFailed,
                        [&] { return detail::cosWaitForIrq(card, groupCount, buffer); });
}
int32_t AbortRequest(int32_t card) {
    return guardedEntry("AbortRequest", kFailed, [&] { return detail::abortRequest(card); });
}

// The Op passed on selects the command and also labels its trace entry, so it must match the entry
// point. Cards of another kind fail with PORTVX_ERROR_NOT_SUPPORTED.
int32_t WDGInit(int32_t card) {
    return guardedEntry("WDGInit", kFailed,
                        [&] { return detail::watchdogCommand(card, Op::WDGInit); });
}
int32_t WDGStart(int32_t card) {
    return guardedEntry("WDGStart", kFailed,
                        [&] { return detail::watchdogCommand(card, Op::WDGStart); });
}
int32_t WDGStop(int32_t card) {
    return guardedEntry("WDGStop", kFailed,
                        [&] { return detail::watchdogCommand(card, Op::WDGStop); });
}
int32_t WDGPet(int32_t card) {
    return guardedEntry("WDGPet", kFailed,
                        [&] { return detail::watchdogCommand(card, Op::WDGPet); });
}
// Returns the value actually set, which may differ from the one asked for.
double WDGSetTimeout(int32_t card, double timeoutMs, double clock) {
    return guardedEntry("WDGSetTimeout", kValueFailed, [&] {
        return detail::watchdogSet(card, Op::WDGSetTimeout, timeoutMs, clock);
    });
}
double WDGSetResetDuration(int32_t card, double duration, double clock) {
    return guardedEntry("WDGSetResetDuration", kValueFailed, [&] {
        return detail::watchdogSet(card, Op::WDGSetResetDuration, duration, clock);
    });
}
double WDGReadTemp(int32_t card) {
    return guardedEntry("WDGReadTemp", kValueFailed,
                        [&] { return detail::watchdogReadTemp(card); });
}
uint32_t WDGReadStatus(int32_t card) {
    return guardedEntry("WDGReadStatus", kLongFailed,
                        [&] { return detail::watchdogReadStatus(card); });
}
// Returns once the request is taken and its handler thread started; 1 does not mean that an
// interrupt came. Actions 0 to 5 are accepted.
int32_t WDGHandleIRQ(int32_t card, uint32_t action) {
    return guardedEntry("WDGHandleIRQ", kFailed,
                        [&] { return detail::watchdogHandleIrq(card, action); });
}
int32_t EmergencyReboot(void) {
    return guardedEntry("EmergencyReboot", kFailed, [] { return detail::emergencyReboot(); });
}

int32_t PortvxGetBackend(char* why, uint32_t size) {
    return guardedEntry("PortvxGetBackend", int32_t{PORTVX_BACKEND_NONE},
                        [&] { return detail::getBackend(why, size); });
}
// Fails with -1 because 0 is a valid answer: a card without groups.
int32_t PortvxCardGroups(int32_t card, uint32_t* firstOffset) {
    return guardedEntry("PortvxCardGroups", int32_t{-1},
                        [&] { return detail::cardGroups(card, firstOffset); });
}
int32_t PortvxCardInterrupts(int32_t card, uint32_t* cosGroups) {
    return guardedEntry("PortvxCardInterrupts", int32_t{-1},
                        [&] { return detail::cardInterrupts(card, cosGroups); });
}

PortvxMonitor* PortvxMonitorOpen(int32_t card, uint32_t group, uint32_t lineMask, uint32_t periodUs,
                                 int32_t preferPolling) {
    return guardedEntry("PortvxMonitorOpen", static_cast<PortvxMonitor*>(nullptr), [&] {
        return detail::openMonitor(card, group, lineMask, periodUs, preferPolling != 0);
    });
}
int32_t PortvxMonitorSource(const PortvxMonitor* monitor, uint32_t* levels) {
    return guardedEntry("PortvxMonitorSource", kFailed,
                        [&] { return detail::monitorSource(monitor, levels); });
}
int32_t PortvxMonitorRead(PortvxMonitor* monitor, PortvxEdge* edges, uint32_t capacity,
                          int32_t timeoutMs, uint64_t* lost) {
    return guardedEntry("PortvxMonitorRead", int32_t{-1}, [&] {
        return detail::readMonitor(monitor, edges, capacity, timeoutMs, lost);
    });
}
int32_t PortvxMonitorWake(PortvxMonitor* monitor) {
    return guardedEntry("PortvxMonitorWake", kFailed, [&] { return detail::wakeMonitor(monitor); });
}
void PortvxMonitorClose(PortvxMonitor* monitor) {
    // guardedEntry is given a result to pass back, so this void function supplies a dummy 0 and
    // ignores it.
    guardedEntry("PortvxMonitorClose", 0, [&] {
        detail::closeMonitor(monitor);
        return 0;
    });
}

}  // extern "C"
