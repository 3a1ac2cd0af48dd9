// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What a client holding a card's VFIO device file can undo behind the daemon's back, and how the
// daemon puts it back: the command register's bits it relies on (I/O decoding on, INTx not
// disabled) and the routing of INTx to the daemon's own eventfd (a client may route it to an
// eventfd of its own, mask the line, or switch INTx off). The kernel does not say where INTx is
// routed, so the routing is probed: a loopback trigger signals whatever eventfd INTx is routed
// to, and when the daemon's does not count it, the routing was taken.
#pragma once

#include <cstdint>
#include <string>

namespace portvx::daemon {

constexpr uint16_t kCommandIo = 0x0001;
constexpr uint16_t kCommandIntxDisable = 0x0400;

// The card's side of a repair; VFIO ioctls and config-space access on the real layer.
class CardControls {
  public:
    virtual ~CardControls() = default;
    virtual bool readCommand(uint16_t* value) = 0;
    virtual bool writeCommand(uint16_t value) = 0;
    // Signals the eventfd INTx is routed to, as an interrupt would. False when INTx is off.
    virtual bool loopback() = 0;
    virtual bool routeToDaemon() = 0;
    virtual bool unmask() = 0;
};

// Puts back what was changed; `eventFd` is the daemon's INTx eventfd (-1: the card runs without
// interrupts). An interrupt that came before or during the probe stays counted in the eventfd,
// so the daemon's loop still handles it. Returns what was repaired, in plain words; empty when
// nothing was changed.
std::string repairCard(CardControls& controls, int eventFd);

}  // namespace portvx::daemon
