// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The trace's clock (the CPU's time-stamp counter where it runs at a constant rate) and the
// conversion of its stamps; the merge of the cards' trace and line-history rings into one order
// on the whole bench (the entries are appended inline, trace.h).
#include "trace/trace.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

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
__attribute__((tls_model("initial-exec"))) thread_local uint64_t callStamp;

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

namespace {

template <typename Ring>
constexpr uint64_t capacityOf() {
    return sizeof(Ring::slots) / sizeof(Ring::slots[0]);
}

// The oldest place a ring still holds.
template <typename Ring>
uint64_t oldestPlace(const Ring& ring) {
    constexpr uint64_t capacity = capacityOf<Ring>();
    return ring.next > capacity ? ring.next - capacity : 0;
}

// A k-way merge of the rings' unnumbered entries by key (ties to the lower ring): each ring's
// entries keep their order, the whole takes that of the keys.
template <typename Ring, size_t N, typename Key>
uint64_t numberRings(Ring (&rings)[N], uint64_t& numbered, Key key) {
    constexpr uint64_t capacity = capacityOf<Ring>();
    uint64_t from[N];
    for (size_t r = 0; r < N; ++r) {
        const Ring& ring = rings[r];
        uint64_t start = std::min(ring.numbered, ring.next);  // a damaged count: nothing pending
        if (start < oldestPlace(ring)) {
            numbered += oldestPlace(ring) - start;  // overwritten unnumbered: numbers of no entry
            start = oldestPlace(ring);
        }
        from[r] = start;
    }
    for (;;) {
        size_t best = N;
        uint64_t bestKey = 0;
        for (size_t r = 0; r < N; ++r) {
            if (from[r] >= rings[r].next)
                continue;
            const uint64_t k = key(rings[r].slots[from[r] % capacity]);
            if (best == N || k < bestKey) {
                best = r;
                bestKey = k;
            }
        }
        if (best == N)
            break;
        rings[best].slots[from[best] % capacity].seq = numbered++;
        ++from[best];
    }
    for (Ring& ring : rings)
        ring.numbered = ring.next;
    return numbered;
}

// The slots of numbers since..end-1, in their order; a ring's numbers rise with its places, so
// each ring is entered by a binary search.
template <typename Slot, typename Ring, size_t N>
std::vector<const Slot*> slotsSince(const Ring (&rings)[N], uint64_t since, uint64_t end,
                                    uint64_t* lost) {
    constexpr uint64_t capacity = capacityOf<Ring>();
    std::vector<const Slot*> found;
    for (const Ring& ring : rings) {
        uint64_t low = oldestPlace(ring), high = ring.next;
        while (low < high) {
            const uint64_t middle = low + (high - low) / 2;
            if (ring.slots[middle % capacity].seq < since)
                low = middle + 1;
            else
                high = middle;
        }
        for (uint64_t place = low; place < ring.next; ++place) {
            const Slot& slot = ring.slots[place % capacity];
            if (slot.place == place && slot.seq >= since && slot.seq < end)
                found.push_back(&slot);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Slot* a, const Slot* b) { return a->seq < b->seq; });
    // A damaged segment may hold one number twice: one entry per number.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Slot* a, const Slot* b) { return a->seq == b->seq; }),
                found.end());
    const uint64_t wanted = end > since ? end - since : 0;
    *lost = wanted - std::min<uint64_t>(wanted, found.size());
    return found;
}

}  // namespace

uint64_t numberTrace(Segment& segment) {
    return numberRings(segment.traceRings, segment.traceNumbered,
                       [](const TraceSlot& slot) { return slot.stamp; });
}

uint64_t numberLineHistory(Segment& segment) {
    return numberRings(segment.lineRings, segment.lineHistoryNumbered,
                       [](const LineChangeSlot& slot) { return slot.benchNs; });
}

std::vector<const TraceSlot*> traceSince(const Segment& segment, uint64_t since, uint64_t end,
                                         uint64_t* lost) {
    return slotsSince<TraceSlot>(segment.traceRings, since, end, lost);
}

std::vector<const LineChangeSlot*> lineHistorySince(const Segment& segment, uint64_t since,
                                                    uint64_t end, uint64_t* lost) {
    return slotsSince<LineChangeSlot>(segment.lineRings, since, end, lost);
}

}  // namespace portvx::detail
