// Counter cards: per-line pulse generators, pulse measurement and line event interrupts.
#include "requests.h"

namespace portvx::detail {

bool counterRead(Segment&, int, uint32_t, int, bool, uint32_t*) {
    return false;
}
bool counterWrite(Segment&, int, uint32_t, int, uint32_t) {
    return false;
}
void counterAdvance(Segment&, int, uint64_t) {}
uint64_t counterDeadlineNs(Segment&, int) {
    return 0;
}

}  // namespace portvx::detail
