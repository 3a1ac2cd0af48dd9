// The trace of every driver call and bench action, a ring in the segment.
#pragma once

#include <cstdint>

#include "portvx/bench_types.h"
#include "segment/segment.h"

namespace portvx::detail {

// The trace's clock: the CPU's time-stamp counter where the kernel keeps time with it (a few
// nanoseconds to read, shared by every process), else the monotonic clock.
uint64_t traceStamp();
void anchorTraceClock(Segment& segment);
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

// Appends one entry; the caller holds the lock.
void traceAppend(Segment& segment, bench::Op op, int width, int32_t card, uint32_t offset,
                 uint32_t value, uint32_t result);

}  // namespace portvx::detail
