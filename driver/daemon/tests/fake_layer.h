// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A device layer whose cards are the cards of a bench: their registers are the bench's models,
// and a card's interrupt line is the bench raising an interrupt on it (level-like: it fires once,
// then stays masked until the daemon unmasks it, and fires again for interrupts raised since).
// Clients reach the registers through files served for the bench's cards (register_files.h), as
// they reach a real card's through its vfio region.
#pragma once

#include <memory>
#include <string>

#include "device.h"

namespace portvx::daemon::testing {

// Every card of bench `benchName` as a PCI function of `vendor` bound to vfio-pci, at
// 0000:00:<card + 1>.0 with its registers as I/O BAR 0 at its bench base, written into a fake
// sysfs tree that the daemon's own scan reads.
std::unique_ptr<DeviceLayer> makeBenchLayer(const std::string& benchName, uint16_t vendor);

}  // namespace portvx::daemon::testing
