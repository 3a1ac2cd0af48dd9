// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The modes of portvx-setup: the one-time setup (root), the check (any user) and the helpers
// the udev rules run.
#pragma once

#include <ostream>
#include <string>

#include "machine.h"

namespace portvxsetup {

// Exit codes.
constexpr int kOk = 0;
constexpr int kNotReady = 1;  // something is missing or failed; also "no" of the udev helper
constexpr int kRefused = 2;   // a refused argument

struct Options {
    Paths paths;
    std::string user;  // empty: $SUDO_USER (setup), or also the caller (check)
    bool dryRun = false;
};

// Prepares the machine for the claimed cards. Prints each action (with a dry run, instead of
// doing it).
int runSetup(const Options& options, std::ostream& out, std::ostream& err);
// Prints one line per requirement, "ok: ..." or "missing: ..."; kOk when nothing is missing.
int runCheck(const Options& options, std::ostream& out);
// kOk when IOMMU group `group` holds a claimed card, else kNotReady.
int isPortvxGroup(const Paths& paths, const std::string& group);
// Stops vfio-pci's resets of a claimed card on open and close (a newline to reset_method).
int stopResets(const Paths& paths, const std::string& address, std::ostream& out,
               std::ostream& err);
// Gives a claimed card to vfio-pci: driver_override, unbinding another driver, a probe.
int bindToVfio(const Paths& paths, const std::string& address, std::ostream& out,
               std::ostream& err);

// The udev rules for a claim; `setupProgram` is the installed path of this tool.
std::string udevRules(const Claim& claim, const std::string& setupProgram);

}  // namespace portvxsetup
