// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The three ways the sysfs layer opens a card, and the register access through a file that the
// vfio-pci and uio_pci_generic paths share.
#pragma once

#include <memory>
#include <string>

#include "device.h"
#include "sysfs_files.h"

namespace portvx::daemon {

struct OpenRequest {
    const SysfsLayerOptions& options;
    const PciFunction& function;
    int bar;
    bool wantInterrupt;

    std::string functionFolder() const {
        return options.sysfsRoot + "/bus/pci/devices/" + function.address;
    }
    uint32_t barSize() const { return static_cast<uint32_t>(function.bars[bar].size); }
    uint32_t barStart() const { return static_cast<uint32_t>(function.bars[bar].start); }
};

OpenResult openFailure(uint32_t error, std::string why);

// Registers reached with pread/pwrite of 1, 2 or 4 bytes at fileOffset + register.
class FileRegionDevice : public Device {
  public:
    FileRegionDevice(UniqueFd region, uint64_t fileOffset, uint32_t size, uint32_t ioBase)
        : region_(std::move(region)), fileOffset_(fileOffset), size_(size), ioBase_(ioBase) {}

    bool read(uint32_t offset, int width, uint32_t* value) override;
    bool write(uint32_t offset, int width, uint32_t value) override;
    uint32_t size() const override { return size_; }
    uint32_t ioBase() const override { return ioBase_; }
    ClientAccess clientAccess() const override;

  protected:
    UniqueFd region_;

  private:
    uint64_t fileOffset_;
    uint32_t size_;
    uint32_t ioBase_;
};

// vfio-pci: one container for every card, each IOMMU group opened once and closed with its last
// card.
class VfioPath {
  public:
    VfioPath();
    OpenResult open(const OpenRequest& request);

    struct State;  // shared with the opened devices, which may outlive the layer

  private:
    std::shared_ptr<State> state_;
};

// uio_pci_generic: registers through the sysfs resource file, interrupts from /dev/uioN.
OpenResult openUio(const OpenRequest& request);

// No driver: in/out instructions after ioperm (root only, no interrupts).
OpenResult openPortIo(const OpenRequest& request);

}  // namespace portvx::daemon
