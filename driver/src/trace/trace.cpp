// The trace: its clock (the CPU's time-stamp counter where the kernel keeps time with it) and
// its entries.
#include "trace/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <x86intrin.h>

#include "segment/process.h"

namespace portvx::detail {

namespace {

bool kernelClockIsTsc() {
#if defined(__x86_64__)
    FILE* file =
        std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (!file)
        return false;
    char name[32] = {};
    const bool tsc = std::fgets(name, sizeof name, file) && std::strncmp(name, "tsc", 3) == 0;
    std::fclose(file);
    return tsc;
#else
    return false;
#endif
}

bool useTsc() {
    static const bool tsc = kernelClockIsTsc();
    return tsc;
}

}  // namespace

uint64_t traceStamp() {
#if defined(__x86_64__)
    if (useTsc())
        return __rdtsc();
#endif
    return monotonicNs();
}

void anchorTraceClock(Segment& segment) {
    segment.traceClockAnchorNs = monotonicNs();
    segment.traceClockAnchorStamp = traceStamp();
}

TraceClockConverter::TraceClockConverter(const Segment& segment)
    : anchorStamp_(segment.traceClockAnchorStamp),
      anchorNs_(segment.traceClockAnchorNs),
      identity_(!useTsc()) {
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

void traceAppend(Segment& segment, bench::Op op, int width, int32_t card, uint32_t offset,
                 uint32_t value, uint32_t result) {
    const int32_t pid = currentPid();
    const uint64_t seq = segment.traceNext++;
    TraceSlot& slot = segment.trace[seq % kTraceCapacity];
    slot.seq = seq;
    slot.stamp = traceStamp();
    slot.pid = pid;
    slot.op = static_cast<uint16_t>(op);
    slot.width = static_cast<uint16_t>(width);
    slot.card = card;
    slot.offset = offset;
    slot.value = value;
    slot.result = result;
}

}  // namespace portvx::detail
