// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The C API, libportvx's alone: each operation hands over to the driver's operation of the same
// name.
#include "portvx.h"

#include "api/backend.h"
#include "api/last_error.h"
#include "portvx/bench_types.h"

using portvx::bench::Op;
namespace detail = portvx::detail;

extern "C" {

uint32_t PortvxGetLastError(void) {
    return portvx::detail::lastError();
}

int32_t PortvxUseBench(const char* name) {
    const bool attached = name != nullptr && portvx::detail::attachDriverBench(name);
    portvx::detail::setLastError(attached ? PORTVX_ERROR_SUCCESS : PORTVX_ERROR_NO_BENCH);
    return attached ? 1 : 0;
}

int32_t GetNumCards(void) {
    return detail::getNumCards();
}

int32_t QueryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize,
                      char* name) {
    return detail::queryCardInfo(card, deviceId, base, nameSize, name);
}

uint16_t InPortB(uint32_t port) {
    return detail::inPortB(port);
}
uint16_t RelInPortB(int32_t card, uint32_t offset) {
    return static_cast<uint16_t>(detail::relIn<8>(card, offset));
}
uint16_t RelInPort(int32_t card, uint32_t offset) {
    return static_cast<uint16_t>(detail::relIn<16>(card, offset));
}
uint32_t RelInPortL(int32_t card, uint32_t offset) {
    return detail::relIn<32>(card, offset);
}
int32_t RelOutPortB(int32_t card, uint32_t offset, uint32_t value) {
    return detail::relOut<8>(card, offset, value);
}
int32_t RelOutPort(int32_t card, uint32_t offset, uint32_t value) {
    return detail::relOut<16>(card, offset, value);
}
int32_t RelOutPortL(int32_t card, uint32_t offset, uint32_t value) {
    return detail::relOut<32>(card, offset, value);
}

int32_t WaitForIRQ(int32_t card) {
    return detail::waitForIrq(card);
}
int32_t COSWaitForIRQ(int32_t card, uint32_t groupCount, uint8_t* buffer) {
    return detail::cosWaitForIrq(card, groupCount, buffer);
}
int32_t AbortRequest(int32_t card) {
    return detail::abortRequest(card);
}

int32_t WDGInit(int32_t card) {
    return detail::watchdogCommand(card, Op::WDGInit);
}
int32_t WDGStart(int32_t card) {
    return detail::watchdogCommand(card, Op::WDGStart);
}
int32_t WDGStop(int32_t card) {
    return detail::watchdogCommand(card, Op::WDGStop);
}
int32_t WDGPet(int32_t card) {
    return detail::watchdogCommand(card, Op::WDGPet);
}
double WDGSetTimeout(int32_t card, double timeoutMs, double clock) {
    return detail::watchdogSet(card, Op::WDGSetTimeout, timeoutMs, clock);
}
double WDGSetResetDuration(int32_t card, double duration, double clock) {
    return detail::watchdogSet(card, Op::WDGSetResetDuration, duration, clock);
}
double WDGReadTemp(int32_t card) {
    return detail::watchdogReadTemp(card);
}
uint32_t WDGReadStatus(int32_t card) {
    return detail::watchdogReadStatus(card);
}
int32_t WDGHandleIRQ(int32_t card, uint32_t action) {
    return detail::watchdogHandleIrq(card, action);
}
int32_t EmergencyReboot(void) {
    return detail::emergencyReboot();
}

}  // extern "C"
