// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Putting back what a client holding a card's VFIO device file changed: command bits, message
// interrupts, INTx routing.
#include "card_guard.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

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

// The bits that differ, by name, as "bus mastering on, I/O decoding off".
std::string changedBits(uint16_t found, uint16_t kept) {
    static const std::pair<uint16_t, const char*> kNames[] = {
        {kCommandIo, "I/O decoding"},
        {kCommandMemory, "memory decoding"},
        {kCommandMaster, "bus mastering"},
        {0x0008, "special cycles"},
        {0x0010, "memory write and invalidate"},
        {0x0020, "VGA palette snooping"},
        {0x0040, "parity error response"},
        {0x0080, "stepping"},
        {0x0100, "SERR#"},
        {0x0200, "fast back-to-back"},
        {kCommandIntxDisable, "INTx disable"},
    };
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if ((found & bit) == (kept & bit))
            continue;
        text += (text.empty() ? "" : ", ") + std::string(name) + ((found & bit) ? " on" : " off");
    }
    return text;
}

std::string joined(std::string first, const std::string& second) {
    if (!first.empty() && !second.empty())
        first += "; ";
    return first + second;
}

// A card the daemon runs without interrupts has none on: one a client switched on goes off.
std::string switchInterruptsOff(CardControls& controls) {
    std::string off = controls.disableMessageInterrupts();
    if (!off.empty())
        off += " was switched on, switched off";
    // The loopback works only while INTx is on.
    if (controls.loopback() && controls.switchIntxOff())
        off = joined(off, "INTx was switched on, switched off");
    return off;
}

}  // namespace

CardGuard::CardGuard(CardControls& controls, bool interrupts) {
    uint16_t found = 0;
    if (!controls.readCommand(&found))
        return;
    const uint16_t off = kCommandMemory | kCommandMaster | (interrupts ? kCommandIntxDisable : 0);
    const auto wanted = static_cast<uint16_t>((found & ~off) | kCommandIo);
    if (wanted != found)
        controls.writeCommand(wanted);
    // What the card keeps of it: a bit it does not implement reads back as it is.
    uint16_t kept = wanted;
    controls.readCommand(&kept);
    command_ = static_cast<uint16_t>((kept & kCommandDefined) | kCommandIo);
    if (interrupts)
        command_ = static_cast<uint16_t>(command_ & ~kCommandIntxDisable);
    known_ = true;
}

std::string CardGuard::repairCommand(CardControls& controls) {
    uint16_t command = 0;
    if (!controls.readCommand(&command))
        return {};
    const uint16_t watched = known_ ? kCommandDefined : kCommandIo;
    if ((command & watched) == (command_ & watched))
        return {};
    const auto restored = static_cast<uint16_t>((command & ~watched) | (command_ & watched));
    const std::string what = "the command register read " + hex4(command) + " (" +
                             changedBits(command & watched, command_ & watched) + ")";
    if (!controls.writeCommand(restored))
        return what + " and could not be set back";
    return what + ", set back to " + hex4(restored);
}

std::string CardGuard::repair(CardControls& controls, int eventFd) {
    // The command register first: with INTx disabled there, the loopback signals nothing.
    std::string repaired = repairCommand(controls);
    if (eventFd < 0)
        return joined(repaired, switchInterruptsOff(controls));
    const uint64_t pending = takeCount(eventFd);
    const bool signalled = controls.loopback();
    const uint64_t probed = takeCount(eventFd);
    if (!signalled || probed == 0) {
        bool routed = controls.routeToDaemon();
        if (!routed) {
            // VFIO has one kind of interrupt on at a time: a client that switched INTx off for
            // MSI or MSI-X keeps INTx from being routed back until they are off again.
            const std::string messages = controls.disableMessageInterrupts();
            if (!messages.empty()) {
                repaired = joined(repaired, messages + " was switched on, switched off");
                routed = controls.routeToDaemon();
            }
        }
        repaired = joined(repaired, routed ? "the interrupt was routed elsewhere, routed back"
                                           : "the interrupt is routed elsewhere and could not "
                                             "be routed back");
    }
    // A line a client masked stays masked until someone unmasks it; unmasking a line that is not
    // masked does nothing, and a source still raised signals again, which the loop handles.
    controls.unmask();
    // The loopback's own signal is the one count that is no interrupt.
    putCount(eventFd, pending + (signalled && probed > 0 ? probed - 1 : probed));
    return repaired;
}

}  // namespace portvx::daemon
