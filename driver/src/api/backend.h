// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver's operations behind the C API. Each attaches on first use (the bench, or real cards
// through portvxd: see card_access.h), runs under the segment's lock and leaves one trace entry.
#pragma once

#include <cstdint>
#include <vector>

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
// PortvxGetBackend: attaches as any call does, then names the backend and why.
int32_t getBackend(char* why, uint32_t size);
// PortvxCardGroups and PortvxCardInterrupts, from the card's record (its description).
int32_t cardGroups(int32_t card, uint32_t* firstOffset);
int32_t cardInterrupts(int32_t card, uint32_t* cosGroups);

// What a line monitor needs of a group when it opens: where the group's ports are, its levels
// now and, on the bench, where the line history ends and the bench's time.
struct GroupSnapshot {
    uint32_t groupOffset = 0;
    uint32_t cosGroups = 0;    // the card's change-of-state groups, 0 with interrupts off
    bool lineHistory = false;  // the bench records every change of the group's levels
    uint8_t levels[3] = {};    // Port A, B, C as a program reads them
    uint64_t historyEnd = 0;   // lineHistory: the place of the next change in the card's ring
    uint64_t benchNs = 0;      // lineHistory: the bench's time now
    // lineHistory: the edges each line (A0..C7) ever recorded, wrapping
    // (LineRing::groupEdges).
    uint32_t lineEdges[24] = {};
};
// False with the last error set for a bad card or a group it does not have.
bool groupSnapshot(int32_t card, uint32_t group, GroupSnapshot* snapshot);

// One recorded change of a group's levels.
struct GroupChange {
    uint64_t benchNs;
    uint8_t levels[3];
};
// The changes of the group recorded from *since on, oldest first, appended to `changes`; *since
// moves past them, *lost grows by the changes the history no longer held (of every group);
// `lineEdges`, when given, takes the group's 24 edge counts as they are at the end (as
// GroupSnapshot::lineEdges). False with the last error when the bench is not usable.
bool groupChanges(int32_t card, uint32_t group, uint64_t* since, std::vector<GroupChange>* changes,
                  uint64_t* lost, uint32_t* lineEdges = nullptr);

}  // namespace portvx::detail
