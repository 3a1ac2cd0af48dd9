// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver's operations behind the C API. Each attaches on first use (the bench, or real cards
// through portvxd: see card_access.h), runs under the segment's lock and leaves one trace entry.
#pragma once

#include <cstdint>

#include "portvx/bench_types.h"

namespace portvx::detail {

int32_t getNumCards();
int32_t queryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base, uint32_t* nameSize,
                      char* name);
uint16_t inPortB(uint32_t port);
// Width: 8, 16 or 32 bits.
template <int Width>
uint32_t relIn(int32_t card, uint32_t offset);
template <int Width>
int32_t relOut(int32_t card, uint32_t offset, uint32_t value);
int32_t waitForIrq(int32_t card);
int32_t cosWaitForIrq(int32_t card, uint32_t groups, uint8_t* buffer);
int32_t abortRequest(int32_t card);
int32_t watchdogCommand(int32_t card, bench::Op op);  // WDGInit, Start, Stop, Pet
double watchdogSet(int32_t card, bench::Op op, double value, double clock);
double watchdogReadTemp(int32_t card);
uint32_t watchdogReadStatus(int32_t card);
int32_t watchdogHandleIrq(int32_t card, uint32_t action);
int32_t emergencyReboot();

}  // namespace portvx::detail
