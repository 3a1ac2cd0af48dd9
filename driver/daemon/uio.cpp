// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// uio_pci_generic: registers through the sysfs resource file of the I/O BAR, interrupts from
// /dev/uioN, re-enabled through the INTx-disable bit of the command register.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "device_paths.h"
#include "portvx.h"

namespace portvx::daemon {

namespace {

// The service runs as its own user, who may reach vfio's nodes (udev hands them over) but not
// uio's nodes or a function's sysfs files, which belong to root.
const std::string kBindToVfio =
    "the service cannot reach a card through uio_pci_generic without root; bind the card to "
    "vfio-pci instead (portvx-setup).";

constexpr uint64_t kCommandHighByte = 5;      // bits 8-15 of the command register
constexpr uint32_t kInterruptDisable = 0x04;  // bit 10 of the command register

class UioDevice : public FileRegionDevice {
  public:
    UioDevice(UniqueFd resource, uint32_t size, uint32_t ioBase, UniqueFd events, UniqueFd config)
        : FileRegionDevice(std::move(resource), 0, size, ioBase),
          events_(std::move(events)),
          config_(std::move(config)) {}

    int interruptFd() const override { return events_.get(); }

    void acknowledgeInterrupt() override {
        uint32_t count = 0;  // uio hands out the event count, 4 bytes
        if (events_.valid()) [[maybe_unused]]
            const ssize_t got = ::read(events_.get(), &count, sizeof count);
    }

    bool unmaskInterrupt() override {
        return events_.valid() && clearInterruptDisable(config_.get());
    }

    std::string path() const override { return "uio_pci_generic"; }

    // Read-modify-write of the one byte: the rest of the command register stays as it is.
    static bool clearInterruptDisable(int config) {
        uint32_t high = 0;
        if (!files::readRegister(config, kCommandHighByte, 1, &high))
            return false;
        if ((high & kInterruptDisable) == 0)
            return true;
        return files::writeRegister(config, kCommandHighByte, 1, high & ~kInterruptDisable);
    }

  private:
    UniqueFd events_;
    UniqueFd config_;
};

bool accessDenied(int error) {
    return error == EACCES || error == EPERM;
}

// Under lockdown (Debian turns it on with Secure Boot) the kernel refuses register and
// configuration writes through sysfs, although the files open.
bool lockedDown(const SysfsLayerOptions& options) {
    const auto text = files::readText(options.sysfsRoot + "/kernel/security/lockdown");
    return text && text->find('[') != std::string::npos &&
           text->find("[none]") == std::string::npos;
}

// "uioN" under the function's uio folder; empty when there is none.
std::string uioName(const OpenRequest& request) {
    const std::string folder = request.functionFolder() + "/uio";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return {};
    std::string name;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view candidate(entry->d_name);
        if (candidate.size() > 3 && candidate.substr(0, 3) == "uio" &&
            files::isDecimal(candidate.substr(3))) {
            name = candidate;
            break;
        }
    }
    ::closedir(listing);
    return name;
}

struct Interrupt {
    UniqueFd events;
    UniqueFd config;
    std::string note;
    OpenResult failure;
};

Interrupt openInterrupt(const OpenRequest& request) {
    Interrupt opened;
    const std::string& address = request.function.address;
    if (request.function.irq == 0) {
        opened.note = address + " has no interrupt line, so its interrupts are off.";
        return opened;
    }
    const std::string name = uioName(request);
    if (name.empty()) {
        opened.failure = openFailure(PORTVX_ERROR_NO_DRIVER,
                                     "uio_pci_generic is bound to " + address +
                                         " but offers no uio device: rebind the driver, or bind "
                                         "the card to vfio-pci (portvx-setup).");
        return opened;
    }
    const std::string node = request.options.devRoot + "/" + name;
    opened.events.reset(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!opened.events.valid()) {
        const int error = errno;
        opened.failure =
            openFailure(accessDenied(error) ? PORTVX_ERROR_ACCESS_DENIED : PORTVX_ERROR_NO_DRIVER,
                        "Cannot open " + node + " (" + files::errorText(error) +
                            ") for the interrupts of " + address + ": " + kBindToVfio);
        return opened;
    }
    const std::string config = request.functionFolder() + "/config";
    opened.config.reset(::open(config.c_str(), O_RDWR | O_CLOEXEC));
    // Arm: a daemon that ended between an interrupt and its unmask left the line disabled.
    if (!opened.config.valid() || !UioDevice::clearInterruptDisable(opened.config.get())) {
        const int error = errno;
        opened.failure =
            openFailure(accessDenied(error) ? PORTVX_ERROR_ACCESS_DENIED : PORTVX_ERROR_NO_DRIVER,
                        "Cannot re-enable the interrupt of " + address + " through " + config +
                            " (" + files::errorText(error) + "): " + kBindToVfio);
    }
    return opened;
}

}  // namespace

OpenResult openUio(const OpenRequest& request) {
    const std::string& address = request.function.address;
    if (lockedDown(request.options))
        return openFailure(PORTVX_ERROR_ACCESS_DENIED,
                           "The kernel is locked down (Secure Boot), so it refuses register "
                           "writes to " +
                               address +
                               " through uio_pci_generic: bind the card to vfio-pci instead "
                               "(portvx-setup).");
    const std::string resource =
        request.functionFolder() + "/resource" + std::to_string(request.bar);
    UniqueFd registers(::open(resource.c_str(), O_RDWR | O_CLOEXEC));
    if (!registers.valid()) {
        const int error = errno;
        if (accessDenied(error))
            return openFailure(PORTVX_ERROR_ACCESS_DENIED, "No permission to open " + resource +
                                                               " (" + files::errorText(error) +
                                                               "): " + kBindToVfio);
        return openFailure(
            PORTVX_ERROR_NO_DRIVER,
            "Cannot open " + resource + " (" + files::errorText(error) + ") for " + address + ".");
    }
    Interrupt interrupt;
    if (request.wantInterrupt) {
        interrupt = openInterrupt(request);
        if (interrupt.failure.error != 0)
            return std::move(interrupt.failure);
    }
    OpenResult opened;
    opened.device =
        std::make_unique<UioDevice>(std::move(registers), request.barSize(), request.barStart(),
                                    std::move(interrupt.events), std::move(interrupt.config));
    opened.why = interrupt.note;
    return opened;
}

}  // namespace portvx::daemon
