// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// An opened card as the daemon holds it, and the layer that finds and opens cards. The real layer
// reaches cards through vfio-pci, uio_pci_generic with the sysfs resource file, or port I/O; tests
// put a fake one in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pci.h"

namespace portvx::daemon {

// How a client process reaches a card's registers itself.
enum class AccessKind : uint32_t {
    FileRegion = 1,  // pread/pwrite of 1, 2 or 4 bytes at fileOffset + register on the fd
    PortIo = 2,      // in/out instructions at port + register (root, after ioperm)
};

struct ClientAccess {
    AccessKind kind = AccessKind::FileRegion;
    int fd = -1;  // owned by the Device; -1 for PortIo
    uint64_t fileOffset = 0;
    uint32_t port = 0;
};

class Device {
  public:
    virtual ~Device() = default;
    // Register access of `width` bytes (1, 2 or 4, as one pread/pwrite or in/out); the caller has
    // checked offset and width against size(). False on failure.
    virtual bool read(uint32_t offset, int width, uint32_t* value) = 0;
    virtual bool write(uint32_t offset, int width, uint32_t value) = 0;
    virtual uint32_t size() const = 0;    // bytes of the register BAR
    virtual uint32_t ioBase() const = 0;  // the BAR's port address
    // Readable once an interrupt came; the line then stays masked until unmaskInterrupt().
    // -1: the card has no interrupt path.
    virtual int interruptFd() const = 0;
    // Takes what made interruptFd() readable (an eventfd count, a uio event count).
    virtual void acknowledgeInterrupt() = 0;
    virtual bool unmaskInterrupt() = 0;
    virtual ClientAccess clientAccess() const = 0;
    // Puts back what a client holding the card's device file changed that the daemon relies on
    // (see card_guard.h); says what it repaired, empty when nothing was changed.
    virtual std::string repair() { return {}; }
    // "vfio-pci", "uio_pci_generic", "port I/O" (shown by the bench tool's status).
    virtual std::string path() const = 0;
};

struct OpenResult {
    std::unique_ptr<Device> device;  // null on failure
    uint32_t error = 0;              // a PORTVX_ERROR_ code on failure
    std::string why;                 // plain words, for status and the log
};

class DeviceLayer {
  public:
    virtual ~DeviceLayer() = default;
    virtual std::vector<PciFunction> scan() = 0;
    // Opens the function's registers at `bar` and, when wantInterrupt, arms its INTx.
    virtual OpenResult open(const PciFunction& function, int bar, bool wantInterrupt) = 0;
};

struct SysfsLayerOptions {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    bool allowPortIo = false;  // used only when the daemon runs as root
    bool allowResets = false;  // else a newline goes to reset_method before vfio opens a card
};
std::unique_ptr<DeviceLayer> makeSysfsLayer(const SysfsLayerOptions& options);

}  // namespace portvx::daemon
