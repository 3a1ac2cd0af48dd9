// What sysfs says of the PCI functions of the machine, read under a root that tests replace with
// a tree of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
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

// Every function under <sysfsRoot>/bus/pci/devices (sysfsRoot: "/sys" on a real machine).
// Entries that cannot be read are skipped; nothing read is trusted beyond its format.
std::vector<PciFunction> scanPci(const std::string& sysfsRoot);

// The index of the I/O BAR to use: `wanted` when it is an I/O BAR, else with -1 the first I/O
// BAR; -1 when there is none.
int chooseIoBar(const PciFunction& function, int wanted);

}  // namespace portvx::daemon
