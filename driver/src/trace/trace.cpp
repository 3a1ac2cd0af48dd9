// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The trace's clock (the CPU's time-stamp counter where it runs at a constant rate) and the
// conversion of its stamps; the entries are appended inline (trace.h).
#include "trace/trace.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdint>

#include "segment/process.h"

namespace portvx::detail {

namespace {

bool cpuHasInvariantTsc() {
#if defined(__x86_64__)
    // CPUID leaf 0x80000007, EDX bit 8: the counter runs at a constant rate in every power
    // state. The kernel's choice of clock source is no guide: it may change while the bench
    // lives (a virtual machine's kernel marks the counter unstable under load and goes over to
    // its paravirtual clock), and every process writing a bench's trace must stamp alike.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

}  // namespace

bool traceClockIsTsc() {
    // Asked once: in a virtual machine CPUID is a trip to the hypervisor.
    static const bool tsc = cpuHasInvariantTsc();
    return tsc;
}

void anchorTraceClock(Segment& segment) {
    segment.traceClockAnchorNs = monotonicNs();
    segment.traceClockAnchorStamp = traceStamp();
}

__attribute__((tls_model("initial-exec"))) thread_local TscCalibration tscCalibration;

uint64_t recalibratedMonotonicNs([[maybe_unused]] uint64_t tsc) {
#if defined(__x86_64__)
    // The pair read closest together of a few: a thread preempted between the two readings would
    // skew the rate.
    uint64_t pairTsc = 0, pairNs = 0, closest = UINT64_MAX;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t before = __rdtsc();
        const uint64_t ns = monotonicNs();
        const uint64_t after = __rdtsc();
        if (after - before < closest) {
            closest = after - before;
            pairTsc = before + (after - before) / 2;
            pairNs = ns;
        }
        constexpr uint64_t kCloseTicks = 2000;  // a microsecond or less: read without a break
        if (closest < kCloseTicks)
            break;
    }
    TscCalibration& c = tscCalibration;
    if (c.firstTsc == 0 || pairTsc <= c.firstTsc || pairNs <= c.firstNs) {
        c = TscCalibration{pairTsc, pairNs, pairTsc, pairNs, 0, 0};
        return pairNs;
    }
    // Measured over less than a millisecond the rate is too rough to extrapolate from.
    constexpr uint64_t kMinSpanNs = 1'000'000;
    constexpr uint64_t kMaxValidNs = 100'000'000;
    const uint64_t spanTicks = pairTsc - c.firstTsc;
    const uint64_t spanNs = pairNs - c.firstNs;
    c.baseTsc = pairTsc;
    c.baseNs = pairNs;
    if (spanNs < kMinSpanNs) {
        c.validTicks = 0;
        return pairNs;
    }
    c.nsPerTick = static_cast<uint64_t>((static_cast<unsigned __int128>(spanNs) << 32) / spanTicks);
    const uint64_t ticksPerMaxValid =
        static_cast<uint64_t>((static_cast<unsigned __int128>(kMaxValidNs) * spanTicks) / spanNs);
    c.validTicks = std::min(spanTicks / 16, ticksPerMaxValid);
    return pairNs;
#else
    return monotonicNs();
#endif
}

TraceClockConverter::TraceClockConverter(const Segment& segment)
    : anchorStamp_(segment.traceClockAnchorStamp),
      anchorNs_(segment.traceClockAnchorNs),
      identity_(!traceClockIsTsc()) {
    if (identity_)
        return;
    const uint64_t nowNs = monotonicNs();
    const uint64_t stampSpan = traceStamp() - anchorStamp_;
    if (stampSpan != 0)
        nsPerStamp_ = static_cast<long double>(nowNs - anchorNs_) / stampSpan;
}

uint64_t TraceClockConverter::toNs(uint64_t stamp) const {
    if (identity_)
        return stamp;
    const auto sinceAnchor = static_cast<long double>(static_cast<int64_t>(stamp - anchorStamp_));
    // Anchors from a damaged segment may give any ratio: keep the product in range.
    const long double ns = std::clamp(sinceAnchor * nsPerStamp_, -9.2e18L, 9.2e18L);
    return anchorNs_ + static_cast<uint64_t>(static_cast<int64_t>(ns == ns ? ns : 0.0L));
}

}  // namespace portvx::detail
