// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The line monitors behind PortvxMonitorOpen, PortvxMonitorSource, PortvxMonitorRead,
// PortvxMonitorWake and PortvxMonitorClose (portvx.h), each setting the last error.
#pragma once

#include <cstdint>

struct PortvxMonitor;
struct PortvxEdge;

namespace portvx::detail {

PortvxMonitor* openMonitor(int32_t card, uint32_t group, uint32_t lineMask, uint32_t periodUs,
                           bool preferPolling);
int32_t monitorSource(const PortvxMonitor* monitor, uint32_t* levels);
int32_t readMonitor(PortvxMonitor* monitor, PortvxEdge* edges, uint32_t capacity, int32_t timeoutMs,
                    uint64_t* lost);
int32_t wakeMonitor(PortvxMonitor* monitor);
void closeMonitor(PortvxMonitor* monitor);

}  // namespace portvx::detail
