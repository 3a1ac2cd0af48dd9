// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What portvx-setup reads of the machine: the claim of the configuration, the PCI functions and
// IOMMU groups in sysfs, the user and group database. Every path starts at a root that tests
// replace with a tree of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pci.h"

namespace portvxsetup {

struct Paths {
    std::string sysfs = "/sys";  // PCI functions, IOMMU groups, drivers
    std::string etc = "/etc";    // configuration, user database, rules and modules-load files
    std::string root = "/";      // everything else: /dev/vfio, /run

    // Whether every path is the machine's own (then changing it needs root).
    bool isRealMachine() const { return sysfs == "/sys" && etc == "/etc" && root == "/"; }
    std::string underRoot(const std::string& absolute) const;
    std::string pciDevice(const std::string& address) const;
    // PORTVX_CONFIG when set, else <etc>/portvx/portvx.conf.
    std::string configFile() const;
    // PORTVX_DAEMON_SOCKET when set, else <root>/run/portvx/portvxd.sock.
    std::string daemonSocket() const;
    std::string udevRules() const { return etc + "/udev/rules.d/70-portvx.rules"; }
    std::string modulesLoad() const { return etc + "/modules-load.d/portvx.conf"; }
};

// The vendor and device IDs the configuration claims.
struct Claim {
    std::string source;  // the file, or PORTVX_CLAIM
    uint16_t vendor = 0;
    std::vector<uint16_t> devices;
    bool allowResets = false;
    bool portIo = false;  // "portIo": portvxd reaches cards without a driver by port I/O

    bool empty() const { return vendor == 0 || devices.empty(); }
    bool claims(uint16_t vendorId, uint16_t deviceId) const;
};

// Reads the configuration (a missing file claims nothing), then PORTVX_CLAIM
// ("VVVV:DDDD[,DDDD...]", hex) replaces the vendor and devices. Throws Refusal naming the file
// and the fault.
Claim loadClaim(const Paths& paths);

// A PCI function as portvxd reads it from sysfs; the driver and IOMMU group names are empty
// unless they are fit for a path.
using PciFunction = portvx::daemon::PciFunction;

// One function; nothing when the address is not there or its IDs cannot be read.
std::optional<PciFunction> readPciFunction(const Paths& paths, const std::string& address);
// Every function under <sysfs>/bus/pci/devices, in address order.
std::vector<PciFunction> scanPci(const Paths& paths);
// The functions the claim names.
std::vector<PciFunction> claimedFunctions(const Paths& paths, const Claim& claim);
// The PCI addresses of an IOMMU group, in order.
std::vector<std::string> groupMembers(const Paths& paths, const std::string& group);
// The number of IOMMU groups the kernel made (0: no IOMMU).
size_t iommuGroupCount(const Paths& paths);
// The text of a sysfs attribute; nothing when it cannot be read.
std::optional<std::string> readAttribute(const std::string& path);

// The user and group database: the system's (NSS) for /etc, else the files of the tree.
struct UserEntry {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};
struct GroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};
std::optional<UserEntry> findUser(const Paths& paths, const std::string& name);
std::optional<UserEntry> findUserById(const Paths& paths, uid_t uid);
std::optional<GroupEntry> findGroup(const Paths& paths, const std::string& name);
// Whether the user is in the group, as a member or by its primary group.
bool userInGroup(const UserEntry& user, const GroupEntry& group);

std::string hex4(uint16_t value);  // "1b36"

}  // namespace portvxsetup
