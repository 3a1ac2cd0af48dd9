// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// An 8255 group's lines by name (A0-A7, B0-B7, C0-C7, numbered 0-23 as the driver's line
// monitor numbers them) and where the group's registers are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace portvxcli {

// The line's number, 0 to 23; Refused for a name that is none.
uint32_t lineNumber(const std::string& name);
std::string lineName(uint32_t line);
// The lines named, in the order given; every line when none is named. Refused for a name given
// twice.
std::vector<uint32_t> linesNamed(const std::vector<std::string>& names);

// The register offset of the group's Port A; Refused for a group the card does not have.
uint32_t groupBase(int32_t card, uint32_t group);

}  // namespace portvxcli
