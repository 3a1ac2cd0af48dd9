// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The bench library's own part of the bench API: what reaches libportvx, which the core (also
// linked into portvxd and portvx-setup, which have no C API) must not call.
#include "portvx.h"
#include "portvx/bench.h"

namespace portvx::bench {

void Bench::attachDriver() const {
    // The process's driver is libportvx's, reached through its C API.
    if (!PortvxUseBench(name().c_str()))
        throw Error("bench '" + name() + "': the driver of this process cannot open it");
}

}  // namespace portvx::bench
