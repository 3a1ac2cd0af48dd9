// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The bench clock, change-of-state detection, and the models as this process's cards (benchCards).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "api/card_access.h"
#include "models/models.h"
#include "portvx.h"
#include "portvx/bench_types.h"
#include "portvx/registers.h"
#include "requests/requests.h"
#include "segment/process.h"
#include "segment/segment.h"
#include "trace/trace.h"

namespace portvx::detail {

// ---- bench time --------------------------------------------------------------------------------

namespace {

double scaleOf(const Segment& segment) {
    const double scale = segment.timeScale;
    // NaN fails both comparisons, so it falls back to 1.0 just like a scale out of range.
    return scale >= kMinTimeScale && scale <= kMaxTimeScale ? scale : 1.0;
}

}  // namespace

uint64_t saturatingNs(long double ns) {
    constexpr long double kMax = 18446744073709551615.0L;
    if (!(ns > 0))
        return 0;  // also NaN
    // The clamp comes before the cast because converting a floating-point value beyond the range
    // of uint64_t is undefined.
    return ns >= kMax ? UINT64_MAX : static_cast<uint64_t>(ns);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    // Tested before adding, since the sum itself would wrap; UINT64_MAX - a cannot.
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Bench time runs along a line through the anchor pair. With anchors real 1000 and bench 5000 and
// a scale of 2, real 1300 gives 5000 + 300 * 2 = 5600. A real time before the anchor gives the
// anchor's bench time, which keeps the unsigned subtraction from wrapping.
uint64_t benchTimeNs(const Segment& segment, uint64_t realNs) {
    if (realNs <= segment.timeAnchorRealNs)
        return segment.timeAnchorBenchNs;
    const long double elapsed = static_cast<long double>(realNs - segment.timeAnchorRealNs);
    return saturatingAdd(segment.timeAnchorBenchNs, saturatingNs(elapsed * scaleOf(segment)));
}

uint64_t benchNowNs(const Segment& segment) {
    return benchTimeNs(segment, monotonicNs());
}

namespace {

// A segment's time base as this thread last used it, its scale in fixed point (32 fractional
// bits): long-double arithmetic only when the base changes.
struct FixedTimeBase {
    const Segment* segment = nullptr;
    uint64_t anchorRealNs = 0;
    uint64_t anchorBenchNs = 0;
    double scale = 0;
    uint64_t scaleFixed = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local FixedTimeBase fixedTimeBase;

[[gnu::noinline]] const FixedTimeBase& fixTimeBase(const Segment& segment) {
    FixedTimeBase& base = fixedTimeBase;
    base.segment = &segment;
    base.anchorRealNs = segment.timeAnchorRealNs;
    base.anchorBenchNs = segment.timeAnchorBenchNs;
    base.scale = segment.timeScale;
    base.scaleFixed =
        saturatingNs(std::round(static_cast<long double>(scaleOf(segment)) * 0x1p32L));
    return base;
}

}  // namespace

uint64_t benchStampNs(const Segment& segment) {
    return benchTimeFixedNs(segment, estimatedMonotonicNs());
}

uint64_t benchTimeFixedNs(const Segment& segment, uint64_t realNs) {
    const FixedTimeBase* base = &fixedTimeBase;
    if (base->segment != &segment || base->anchorRealNs != segment.timeAnchorRealNs ||
        base->anchorBenchNs != segment.timeAnchorBenchNs || base->scale != segment.timeScale)
        base = &fixTimeBase(segment);
    if (realNs <= base->anchorRealNs)
        return base->anchorBenchNs;
    const auto scaled =
        (static_cast<unsigned __int128>(realNs - base->anchorRealNs) * base->scaleFixed) >> 32;
    return saturatingAdd(base->anchorBenchNs,
                         scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled));
}

uint64_t realTimeNs(const Segment& segment, uint64_t benchNs) {
    if (benchNs <= segment.timeAnchorBenchNs)
        return segment.timeAnchorRealNs;
    const long double elapsed = static_cast<long double>(benchNs - segment.timeAnchorBenchNs);
    // Rounded up so that a sleeper does not wake short of its deadline: at scale 3, 100 bench ns
    // are 33.3 real ns; after 33 only 99 would have passed, after 34 it is 102.
    return saturatingAdd(segment.timeAnchorRealNs,
                         saturatingNs(std::ceil(elapsed / scaleOf(segment))));
}

void setBenchTimeScale(Segment& segment, double scale) {
    const uint64_t now = monotonicNs();
    // Taken with the old anchors and scale, before they are overwritten; bench time then continues
    // from here at the new rate without a jump.
    const uint64_t bench = benchTimeNs(segment, now);
    segment.timeAnchorRealNs = now;
    segment.timeAnchorBenchNs = bench;
    segment.timeScale = scale;
    // Real wake times worked out under the old scale no longer match their bench deadlines.
    wakeAllCards(segment);
}

// ---- change of state ---------------------------------------------------------------------------

void checkChangeOfStateGroups(Segment& segment, int card) {
    if (segment.cards[card].cosGroups != 0)
        checkChangeOfState(segment, card);
}

void checkChangeOfState(Segment& segment, int card) {
    CardState& c = segment.cards[card];
    const uint32_t groups = std::min(c.cosGroups, c.groupCount);
    bool changed = false;
    for (uint32_t g = 0; g < groups; ++g) {
        for (int p = 0; p < 3; ++p) {
            // Kept inverted, so a card record zeroed by initCard stands for a previous reading of
            // 0xFF on every port.
            uint8_t& seen = c.model.cosReadingInverted[3 * g + p];
            const uint8_t now = readGroupPort(c, static_cast<int>(g), p);
            const uint8_t before = static_cast<uint8_t>(~seen);
            // Only bits that the current control byte makes inputs count as a change; a differing
            // output bit is ignored.
            if ((now ^ before) &
                portvx_8255_input_bits(c.groups[g].control, static_cast<unsigned>(p)))
                changed = true;
            // Stored even when nothing counted, so a later change of direction compares with the
            // latest level.
            seen = static_cast<uint8_t>(~now);
        }
    }
    // Raised after the scan, so several changed ports give one call.
    if (changed)
        raiseCardInterrupts(segment, card, 1, IrqSource::ChangeOfState);
}

// ---- the bench as this process's cards ---------------------------------------------------------

namespace {

uint32_t prepareModel(Segment& segment, int card) {
    advanceCard(segment, card);
    return PORTVX_ERROR_SUCCESS;
}

bool readModel(Segment& segment, int card, uint32_t offset, int width, uint32_t* value,
               uint32_t* /*error*/) {
    *value = readRegister(segment, card, offset, width, true);
    return true;
}

bool writeModel(Segment& segment, int card, uint32_t offset, int width, uint32_t value,
                uint32_t* /*error*/) {
    writeRegister(segment, card, offset, width, value);
    return true;
}

uint64_t nextModelEventNs(Segment& segment, int card) {
    const uint64_t deadline = modelDeadlineNs(segment, card);
    // 0 means no deadline and must skip the conversion, which would turn it into the anchor's real
    // time.
    return deadline ? realTimeNs(segment, deadline) : 0;
}

}  // namespace

const CardAccess& benchCards() {
    static const CardAccess access{
        .attend = [](Segment&) {},
        .prepare = prepareModel,
        .needsOpening = nullptr,
        .open = nullptr,
        .read = readModel,
        .write = writeModel,
        .nextLookNs = nextModelEventNs,
        .woke = advanceCard,
        .probeReadsUnusableCards = true,
        .watchdogs = true,
    };
    return access;
}

}  // namespace portvx::detail
