// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The sysfs device layer: each card opened through vfio-pci or uio_pci_generic, as it is bound.
#include <unistd.h>

#include "device.h"
#include "device_paths.h"
#include "portvx.h"

namespace portvx::daemon {

// Sets only the error and its text, so a caller can return a refusal in one statement.
OpenResult openFailure(uint32_t error, std::string why) {
    OpenResult result;
    result.error = error;
    result.why = std::move(why);
    return result;
}

// The range check comes first, and && keeps an offset outside the region from reaching the file,
// where it could land in whatever follows. fileOffset_ then turns the register offset into a file
// position.
bool FileRegionDevice::read(uint32_t offset, int width, uint32_t* value) {
    return files::registerFits(offset, width, size_) &&
           files::readRegister(region_.get(), fileOffset_ + offset, width, value);
}

bool FileRegionDevice::write(uint32_t offset, int width, uint32_t value) {
    return files::registerFits(offset, width, size_) &&
           files::writeRegister(region_.get(), fileOffset_ + offset, width, value);
}

ClientAccess FileRegionDevice::clientAccess() const {
    ClientAccess access;
    access.kind = AccessKind::FileRegion;
    // region_ keeps the descriptor; the number given out is good only while region_ holds it open.
    access.fd = region_.get();
    access.fileOffset = fileOffset_;
    access.port = ioBase_;
    return access;
}

namespace {

// Port I/O space ends at 64 KiB; no I/O BAR is larger.
constexpr uint64_t kIoSpace = 0x10000;

// Chooses how to open a card by the driver bound to it, after checking the address and the BAR
// that the chosen path relies on.
class SysfsLayer : public DeviceLayer {
  public:
    explicit SysfsLayer(const SysfsLayerOptions& options) : options_(options) {}

    std::vector<PciFunction> scan() override { return scanPci(options_.sysfsRoot); }

    OpenResult open(const PciFunction& function, int bar, bool wantInterrupt) override {
        // The address becomes part of sysfs paths further on, so its form is checked before
        // anything uses it.
        if (!isPciAddress(function.address))
            return openFailure(PORTVX_ERROR_BAD_ARGUMENT,
                               "\"" + function.address + "\" is not a PCI address.");
        // Guards the index into the six-element array below, and the one openPortIo uses without a
        // check of its own.
        if (bar < 0 || bar > 5)
            return openFailure(PORTVX_ERROR_BAD_ARGUMENT, "BAR " + std::to_string(bar) +
                                                              " does not exist: a PCI function " +
                                                              "has BARs 0 to 5.");
        const PciBar& chosen = function.bars[static_cast<size_t>(bar)];
        // Size 0 marks a BAR that is not there.
        if (!chosen.io || chosen.size == 0 || chosen.size > kIoSpace)
            return openFailure(PORTVX_ERROR_NOT_SUPPORTED,
                               "BAR " + std::to_string(bar) + " of " + function.address +
                                   " is not an I/O port range; check the card description's " +
                                   "\"bar\".");
        const OpenRequest request{options_, function, bar, wantInterrupt};
        // The name comes from `function` and the driver link is not read again, so the caller's
        // scan must be as recent as the binding.
        if (function.driver == "vfio-pci")
            return vfio_.open(request);
        if (function.driver == "uio_pci_generic")
            return openUio(request);
        // Tested before port I/O, so that the daemon never drives ports another driver is using.
        if (!function.driver.empty())
            return openFailure(PORTVX_ERROR_DEVICE_BUSY,
                               function.address + " is held by driver " + function.driver +
                                   ": run portvx-setup as root to hand it to vfio-pci.");
        // The last resort, reached only with no driver bound: it needs both the configuration's
        // permission and an effective user of root.
        if (options_.allowPortIo && ::geteuid() == 0)
            return openPortIo(request);
        return openFailure(PORTVX_ERROR_NO_DRIVER, noDriverWords(function));
    }

  private:
    // With allowPortIo set, open gets here only when the daemon is not root, which is why the
    // longer text can name that as the reason.
    std::string noDriverWords(const PciFunction& function) const {
        std::string words = "No driver is bound to " + function.address +
                            ": run portvx-setup as root to bind it to vfio-pci";
        if (options_.allowPortIo)
            return words + " (port I/O is allowed in the configuration, but only a daemon " +
                   "running as root may use it).";
        return words + ".";
    }

    // A copy, so the layer does not depend on the lifetime of what makeSysfsLayer was given.
    SysfsLayerOptions options_;
    // Kept as a member, so all vfio-pci opens of this layer go through the same object.
    VfioPath vfio_;
};

}  // namespace

std::unique_ptr<DeviceLayer> makeSysfsLayer(const SysfsLayerOptions& options) {
    return std::make_unique<SysfsLayer>(options);
}

}  // namespace portvx::daemon
