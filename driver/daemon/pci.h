// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What sysfs says of the PCI functions of the machine, read under a root that tests replace with
// a tree of their own: the one reading of portvxd and portvx-setup, so that both see the same
// functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portvx::daemon {

struct PciBar {
    uint64_t start = 0;
    uint64_t size = 0;  // 0: no BAR
    bool io = false;    // an I/O-space BAR (flag 0x100 in the resource file)
};

struct PciFunction {
    std::string address;  // "0000:00:04.0"
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint16_t subsystemVendor = 0;
    uint16_t subsystemDevice = 0;
    uint32_t classCode = 0;
    std::array<PciBar, 6> bars{};
    uint32_t irq = 0;        // 0: no INTx
    std::string driver;      // basename of the driver link; empty: none bound
    std::string iommuGroup;  // basename of the iommu_group link; empty: none
};

// A PCI address as the kernel writes it: "DDDD:BB:DD.F" in lower-case hex, a domain of 4 to 8
// digits (wider behind some host bridges), device 00-1f, function 0-7.
bool isPciAddress(std::string_view name);

// Every function under <sysfsRoot>/bus/pci/devices (sysfsRoot: "/sys" on a real machine), in
// address order. Entries that cannot be read are skipped; nothing read is trusted beyond its
// format.
std::vector<PciFunction> scanPci(const std::string& sysfsRoot);
// One function; nothing when the address is not one, is not there, or cannot be read.
std::optional<PciFunction> readPciFunction(const std::string& sysfsRoot,
                                           const std::string& address);
// The PCI addresses among the entries of a folder (a bus's devices, an IOMMU group's), in order.
std::vector<std::string> pciAddressesIn(const std::string& folder);

// The index of the I/O BAR to use: `wanted` when it is an I/O BAR, else with -1 the first I/O
// BAR; -1 when there is none.
int chooseIoBar(const PciFunction& function, int wanted);

}  // namespace portvx::daemon
