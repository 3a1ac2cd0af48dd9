// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of every argument that reaches a path or a command: nothing from outside may change
// which file is opened or what a command does.
#pragma once

#include <stdexcept>
#include <string>

#include "pci.h"
#include "text/user_text.h"

namespace portvxsetup {

// A refused argument or input; its text says which and why.
class Refusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An IOMMU group number: decimal digits only, at most 10.
bool isGroupNumber(const std::string& text);
// A PCI address as the kernel writes it (portvxd's own check).
using portvx::daemon::isPciAddress;
// A user name as the system's tools accept it: letters, digits, '.', '_', '-' (not first), an
// optional trailing '$', at most 32 characters.
bool isUserNameText(const std::string& text);
// A kernel driver name read from a link: no '/', not "." or "..", printable.
bool isDriverName(const std::string& text);

// The text in quotes, control characters escaped and cut to a short length, fit for a message.
using portvx::detail::quoted;

}  // namespace portvxsetup
