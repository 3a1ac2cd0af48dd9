// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's own layout of a bench segment, for the tests that look inside one or damage it on
// purpose. The bench API keeps it to itself (its users see the bench's bytes only); these tests
// include driver/src for it.
#pragma once

#include <stdexcept>

#include "portvx/bench.h"
#include "segment/segment.h"
#include "testsupport/benchsupport.h"

namespace testsupport {

// The segment the bench maps in this process, as the driver lays it out.
inline portvx::detail::Segment& segmentOf(const portvx::bench::Bench& bench) {
    const portvx::bench::Bench::RawSegment raw = bench.rawSegment();
    if (raw.data == nullptr || raw.size < sizeof(portvx::detail::Segment))
        throw std::logic_error("the bench's segment is smaller than the driver's layout");
    return *static_cast<portvx::detail::Segment*>(raw.data);
}
inline portvx::detail::Segment& segmentOf(PrivateBench& bench) {
    return segmentOf(bench.bench());
}

}  // namespace testsupport
