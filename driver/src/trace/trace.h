// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The trace of every driver call and bench action, a ring in the segment.
#pragma once

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cstdint>
#include <vector>

#include "portvx/bench_types.h"
#include "segment/process.h"
#include "segment/segment.h"

namespace portvx::detail {

// Whether the trace stamps with the CPU's time-stamp counter: where the CPU says it runs at one
// rate whatever the power state (an invariant counter), decided alike in every process of the
// machine. Else the trace stamps with the monotonic clock.
bool traceClockIsTsc();

// The trace's clock: the time-stamp counter (a few nanoseconds to read, also where the kernel
// keeps time with another clock, whose reading may cost a system call), else the monotonic clock.
[[gnu::always_inline]] inline uint64_t traceStamp() {
#if defined(__x86_64__)
    static const bool tsc = traceClockIsTsc();
    if (tsc)
        return __rdtsc();
#endif
    return monotonicNs();
}
void anchorTraceClock(Segment& segment);

// The monotonic clock estimated from the time-stamp counter where the trace stamps with it: a
// few nanoseconds instead of a clock_gettime (a system call where the kernel keeps time with a
// clock other than the counter). Each thread measures the counter's rate against the monotonic
// clock over all its life so far and reads the monotonic clock again after a sixteenth of that
// (at most every 100 ms): the estimate stays within a microsecond or so of the clock, but may go
// back by as much from one reading to the next.
struct TscCalibration {
    uint64_t firstTsc = 0;  // this thread's first reading of the pair; 0: none yet
    uint64_t firstNs = 0;
    uint64_t baseTsc = 0;  // the last reading of the pair, extrapolated from
    uint64_t baseNs = 0;
    uint64_t nsPerTick = 0;   // fixed point, 32 fractional bits
    uint64_t validTicks = 0;  // after baseTsc the pair is read again; 0: every time
};
extern __attribute__((tls_model("initial-exec"))) thread_local TscCalibration tscCalibration;
uint64_t recalibratedMonotonicNs(uint64_t tsc);

// The estimate at a reading of the trace clock (traceStamp): where that is the monotonic clock,
// the reading itself.
[[gnu::always_inline]] inline uint64_t estimatedMonotonicNsAt(uint64_t stamp) {
#if defined(__x86_64__)
    static const bool tsc = traceClockIsTsc();
    if (tsc) {
        const TscCalibration& c = tscCalibration;
        const uint64_t since = stamp - c.baseTsc;
        if (since < c.validTicks) {
            return c.baseNs + static_cast<uint64_t>(
                                  (static_cast<unsigned __int128>(since) * c.nsPerTick) >> 32);
        }
        return recalibratedMonotonicNs(stamp);
    }
#endif
    return stamp;
}

// One reading of the trace clock for all a register access stamps (its trace entry, its line
// changes, its model's advance), taken once the card's lock is held: a reading costs as much as
// the rest of a write. 0: no access under way in this thread (see CallStamp).
extern __attribute__((tls_model("initial-exec"))) thread_local uint64_t callStamp;

class CallStamp {
  public:
    [[gnu::always_inline]] CallStamp() { callStamp = traceStamp(); }
    [[gnu::always_inline]] ~CallStamp() { callStamp = 0; }
    CallStamp(const CallStamp&) = delete;
    CallStamp& operator=(const CallStamp&) = delete;
};

[[gnu::always_inline]] inline uint64_t stampOfCall() {
    const uint64_t stamp = callStamp;
    return stamp != 0 ? stamp : traceStamp();
}

[[gnu::always_inline]] inline uint64_t estimatedMonotonicNs() {
    return estimatedMonotonicNsAt(stampOfCall());
}
// Converts a bench's trace stamps to monotonic nanoseconds, by the clocks' ratio as of now.
class TraceClockConverter {
  public:
    explicit TraceClockConverter(const Segment& segment);
    uint64_t toNs(uint64_t stamp) const;

  private:
    uint64_t anchorStamp_;
    uint64_t anchorNs_;
    long double nsPerStamp_ = 1.0L;
    bool identity_;
};

// The trace's operation of a register access of `width` bits.
inline bench::Op readOpOf(int width) {
    return width == 8    ? bench::Op::RelInPortB
           : width == 16 ? bench::Op::RelInPort
                         : bench::Op::RelInPortL;
}
inline bench::Op writeOpOf(int width) {
    return width == 8    ? bench::Op::RelOutPortB
           : width == 16 ? bench::Op::RelOutPort
                         : bench::Op::RelOutPortL;
}

// The ring of a card's entries, or that of entries on no card (a number that is no card's).
[[gnu::always_inline]] inline TraceRing& traceRingOf(Segment& segment, int32_t card) {
    return segment.traceRings[card >= 0 && card < kMaxCards ? card : kNoCardTraceRing];
}

// Appends one entry to its card's ring; the caller holds that card's lock (the bench mutex for no
// card; a hardware segment's calls all hold it), so that a reader holding every lock sees the
// entry complete. Inline: every driver call makes one, writing only its card's cache lines.
[[gnu::always_inline]] inline void traceAppend(Segment& segment, bench::Op op, int width,
                                               int32_t card, uint32_t offset, uint32_t value,
                                               uint32_t result) {
    TraceRing& ring = traceRingOf(segment, card);
    const uint64_t place = ring.next;
    TraceSlot& slot = ring.slots[place % kTraceCapacity];
    slot.place = place;
    slot.stamp = stampOfCall();
    slot.pid = currentPid();
    slot.op = static_cast<uint16_t>(op);
    slot.width = static_cast<uint16_t>(width);
    slot.card = card;
    slot.offset = offset;
    slot.value = value;
    slot.result = result;
    ring.next = place + 1;
}

// With every lock held: gives the entries appended since the last such call their numbers on the
// whole bench, in the order of their stamps (each ring's own order kept), and returns the number
// the next entry will get. An entry overwritten before it was numbered leaves its number unused.
uint64_t numberTrace(Segment& segment);
uint64_t numberLineHistory(Segment& segment);

// The entries numbered since..end-1 still held, in the order of their numbers (every lock held,
// after numberTrace): `lost` is how many of those numbers have no entry (overwritten or damaged).
std::vector<const TraceSlot*> traceSince(const Segment& segment, uint64_t since, uint64_t end,
                                         uint64_t* lost);
std::vector<const LineChangeSlot*> lineHistorySince(const Segment& segment, uint64_t since,
                                                    uint64_t end, uint64_t* lost);

}  // namespace portvx::detail
