// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What a client holding a card's VFIO device file can undo behind the daemon's back, and how the
// daemon puts it back: every defined bit of the command register (the daemon keeps I/O decoding
// on, memory decoding, bus mastering and INTx-disable off, every other bit as it found the card),
// message interrupts (MSI, MSI-X) a client switched on, and the routing of INTx to the daemon's
// own eventfd (a client may route it to an eventfd of its own, mask the line, or switch INTx
// off). The kernel does not say where INTx is routed, so the routing is probed: a loopback
// trigger signals whatever eventfd INTx is routed to, and when the daemon's does not count it,
// the routing was taken. Nor does it list the ioeventfds a client registered: those the guard
// cannot see (they end when the last holder of the device file closes it).
#pragma once

#include <cstdint>
#include <string>

namespace portvx::daemon {

constexpr uint16_t kCommandIo = 0x0001;
constexpr uint16_t kCommandMemory = 0x0002;
constexpr uint16_t kCommandMaster = 0x0004;
constexpr uint16_t kCommandIntxDisable = 0x0400;
// The bits PCI defines (I/O .. INTx-disable); the others are reserved.
constexpr uint16_t kCommandDefined = 0x07FF;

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
    // Takes INTx's eventfd out of the kernel's hands (a card the daemon runs without interrupts).
    virtual bool switchIntxOff() = 0;
    // Switches MSI and MSI-X off; says which of them were on ("" when neither was).
    virtual std::string disableMessageInterrupts() = 0;
};

// The command register as the daemon keeps a card: taken when the card is opened, before any
// client holds its file, and put back whenever a client changed it.
class CardGuard {
  public:
    CardGuard() = default;  // watches I/O decoding alone
    // Sets the card's command register as the daemon keeps it; `interrupts`: INTx is the
    // daemon's (then INTx-disable is kept off too).
    CardGuard(CardControls& controls, bool interrupts);

    // Puts back what was changed; `eventFd` is the daemon's INTx eventfd (-1: the card runs
    // without interrupts). An interrupt that came before or during the probe stays counted in the
    // eventfd, so the daemon's loop still handles it. Returns what was repaired, in plain words;
    // empty when nothing was changed.
    std::string repair(CardControls& controls, int eventFd);

    uint16_t command() const { return command_; }

  private:
    std::string repairCommand(CardControls& controls);

    uint16_t command_ = kCommandIo;  // its defined bits as the daemon keeps them
    bool known_ = false;             // false: the register could not be read at open
};

}  // namespace portvx::daemon
