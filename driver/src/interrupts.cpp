// The interrupt request slot of each card: waits, aborts and interrupt delivery.
#include "internal.h"

namespace portvx::bench {

bool Bench::raiseInterrupt(int) { throw Error("interrupts are not simulated yet"); }

bool Bench::waitForPendingRequest(int, std::chrono::milliseconds) const {
    throw Error("interrupts are not simulated yet");
}

std::string Bench::pendingRequest(int) const { return "none"; }

}  // namespace portvx::bench
