// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Putting back what a client holding a card's VFIO device file changed: command bits, INTx routing.
#include "card_guard.h"

#include <unistd.h>

#include <cstdio>

namespace portvx::daemon {

namespace {

std::string hex4(uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The count of a non-blocking eventfd, which it resets; 0 when nothing was signalled.
uint64_t takeCount(int eventFd) {
    uint64_t count = 0;
    return ::read(eventFd, &count, sizeof count) == sizeof count ? count : 0;
}

void putCount(int eventFd, uint64_t count) {
    if (count > 0 && ::write(eventFd, &count, sizeof count) != sizeof count)
        std::perror("portvxd: interrupt count");
}

std::string repairCommand(CardControls& controls, bool interrupts) {
    const uint16_t watched = kCommandIo | (interrupts ? kCommandIntxDisable : 0);
    uint16_t command = 0;
    if (!controls.readCommand(&command) || (command & watched) == kCommandIo)
        return {};
    const auto restored = static_cast<uint16_t>((command & ~watched) | kCommandIo);
    if (!controls.writeCommand(restored))
        return "the command register reads " + hex4(command) + " and could not be set back";
    return "the command register read " + hex4(command) + ", set back to " + hex4(restored);
}

std::string repairRouting(CardControls& controls, int eventFd) {
    const uint64_t pending = takeCount(eventFd);
    const bool signalled = controls.loopback();
    const uint64_t probed = takeCount(eventFd);
    std::string repaired;
    if (!signalled || probed == 0) {
        repaired = controls.routeToDaemon() ? "the interrupt was routed elsewhere, routed back"
                                            : "the interrupt is routed elsewhere and could not "
                                              "be routed back";
    }
    // A line a client masked stays masked until someone unmasks it; unmasking a line that is not
    // masked does nothing, and a source still raised signals again, which the loop handles.
    controls.unmask();
    // The loopback's own signal is the one count that is no interrupt.
    putCount(eventFd, pending + (signalled && probed > 0 ? probed - 1 : probed));
    return repaired;
}

}  // namespace

std::string repairCard(CardControls& controls, int eventFd) {
    // The command register first: with INTx disabled there, the loopback signals nothing.
    std::string repaired = repairCommand(controls, eventFd >= 0);
    if (eventFd < 0)
        return repaired;
    const std::string routing = repairRouting(controls, eventFd);
    if (!repaired.empty() && !routing.empty())
        repaired += "; ";
    return repaired + routing;
}

}  // namespace portvx::daemon
