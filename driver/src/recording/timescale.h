// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The time unit of a recording's files: the coarsest that keeps every change's time exact, so
// that a viewer that samples at the unit (sigrok's imports do) takes no more samples than the
// recording needs. Header-only: the bench library's VCD and the session files share it.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>

#include "portvx/bench_types.h"

namespace portvx::recording {

// 1 ns, 10 ns, 100 ns ... 1 s: the units a VCD's $timescale can name and a sample rate sigrok
// reads back exactly. A recording without changes takes 1 ms: any unit keeps it exact.
inline uint64_t fittingUnitNs(const bench::LineRecording& r) {
    uint64_t common = 0;
    for (const bench::LineChange& change : r.changes) {
        const uint64_t since = change.timeNs > r.start.timeNs ? change.timeNs - r.start.timeNs : 0;
        common = std::gcd(common, since);
    }
    if (common == 0)
        return 1'000'000;
    uint64_t unit = 1;
    while (unit < 1'000'000'000 && common % (unit * 10) == 0)
        unit *= 10;
    return unit;
}

// The recording's end in units from its start: at least one unit after its last change, so that
// a viewer shows the last levels for as long as they held.
inline uint64_t endInUnits(const bench::LineRecording& r, uint64_t unit) {
    const uint64_t end = r.endNs > r.start.timeNs ? r.endNs - r.start.timeNs : 0;
    uint64_t units = (end + unit - 1) / unit;
    if (!r.changes.empty()) {
        const uint64_t last = r.changes.back().timeNs - r.start.timeNs;
        units = std::max(units, last / unit + 1);
    }
    return std::max<uint64_t>(units, 1);
}

// "10 us", as a VCD's $timescale says it.
inline std::string unitText(uint64_t unitNs) {
    static const char* const names[] = {"ns", "us", "ms", "s"};
    int name = 0;
    while (unitNs >= 1000 && name < 3) {
        unitNs /= 1000;
        ++name;
    }
    return std::to_string(unitNs) + " " + names[name];
}

}  // namespace portvx::recording
