// Watchdog cards: timer, time-out, handler actions, temperature and status.
#include "requests.h"

namespace portvx::detail {

bool watchdogRead(Segment&, int, uint32_t, int, bool, uint32_t*) {
    return false;
}
void watchdogAdvance(Segment&, int, uint64_t) {}
uint64_t watchdogDeadlineNs(Segment&, int) {
    return 0;
}
void takeWatchdogAction(Segment& segment, int card, uint32_t action) {
    traceAppend(segment, bench::Op::BenchWatchdogAction, 0, card, 0, action, 0);
}
bool startWatchdogHandlerThread(Segment&, int, uint64_t) {
    return false;
}

}  // namespace portvx::detail
