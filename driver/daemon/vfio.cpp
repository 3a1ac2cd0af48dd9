// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// vfio-pci with the group/container interface: the only VFIO path of kernels without no-IOMMU
// mode or iommufd.
#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "card_guard.h"
#include "device_paths.h"
#include "portvx.h"

namespace portvx::daemon {

// Opens a PCI card bound to vfio-pci: its IOMMU group joins a shared container, the group yields a
// device fd, and VfioDevice wraps that fd. VfioPath::open drives the steps in that order, then
// finishOpen looks up the regions, probes the ports and arms INTx. The State behind it is shared
// by the path and its devices, and its mutex guards the container and the user count of each
// group; functions named ...Locked expect the caller to hold it. Teardown runs the other way:
// device fd, eventfd, group, container. VfioControls lends the same device fd to CardGuard, at
// construction and on repair().
struct VfioPath::State {
    std::mutex mutex;
    UniqueFd container;  // open while any group is
    // VFIO_SET_IOMMU is issued once per container, so this flag must fall back to false whenever
    // the container is closed; otherwise a new container would be used without an IOMMU.
    bool iommuSet = false;
    struct Group {
        UniqueFd fd;
        // Cards of this group that are open, plus one that VfioPath::open is still opening. Two
        // functions of one card often share a group, hence a count rather than a flag.
        int users = 0;
    };
    // Keyed by the group number as text, the same string that names the node under /dev/vfio.
    std::map<std::string, Group> groups;

    // A card of `group` is gone (or never came): the last one closes the group, and with the
    // last group the container (the kernel drops its IOMMU then).
    void releaseLocked(const std::string& group) {
        // An unknown group is ignored. Otherwise one user is taken off: with two cards open, the
        // first release goes from 2 to 1 and returns, the second reaches 0 and erases the entry,
        // whose UniqueFd closes the group.
        const auto found = groups.find(group);
        if (found == groups.end() || --found->second.users > 0)
            return;
        groups.erase(found);
        // The container goes after the group fd, and only when no other group is still attached to
        // it.
        if (groups.empty()) {
            container.reset();
            iommuSet = false;
        }
    }
};

namespace {

// Both flags must be present, so the checks compare the masked value with the whole mask; a test
// for non-zero would accept a read-only region.
constexpr uint32_t kRegionReadWrite = VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE;
// AUTOMASKED means the kernel masks the line each time it signals the eventfd, which is why each
// interrupt has to be followed by unmaskInterrupt() before the next can arrive.
constexpr uint32_t kIntxNeeded = VFIO_IRQ_INFO_EVENTFD | VFIO_IRQ_INFO_AUTOMASKED;

// VFIO_DEVICE_SET_IRQS on an index; `eventfd` >= 0 adds the one eventfd of a trigger.
int setIrqs(int device, uint32_t index, uint32_t flags, uint32_t count, int eventfd) {
    // vfio_irq_set ends in a flexible data array, so the buffer reserves room behind the header
    // for one 32-bit fd and is aligned for the header that is laid over it.
    alignas(vfio_irq_set) unsigned char buffer[sizeof(vfio_irq_set) + sizeof(int32_t)] = {};
    auto* set = reinterpret_cast<vfio_irq_set*>(buffer);
    // argsz tells the kernel how many bytes are valid: the header alone for DATA_NONE requests,
    // the header plus 4 once an eventfd is appended below.
    set->argsz = sizeof(vfio_irq_set);
    set->flags = flags;
    set->index = index;
    set->start = 0;
    set->count = count;
    if (eventfd >= 0) {
        // The kernel reads eventfds as 32-bit integers, copied in by bytes right after the header.
        const int32_t fd = eventfd;
        set->argsz += sizeof fd;
        std::memcpy(buffer + sizeof(vfio_irq_set), &fd, sizeof fd);
    }
    return ::ioctl(device, VFIO_DEVICE_SET_IRQS, set);
}

// The flags pair a data type with an action. TRIGGER with an eventfd connects it, TRIGGER with
// DATA_NONE and count 1 fires the interrupt from software, and TRIGGER with DATA_NONE and count 0
// switches the index off. UNMASK with count 1 lets the line through again.
int setIntx(int device, uint32_t flags, uint32_t count, int eventfd) {
    return setIrqs(device, VFIO_PCI_INTX_IRQ_INDEX, flags, count, eventfd);
}

// Offset within configuration space; the position on the device fd is this plus the offset VFIO
// reports for the configuration region.
constexpr uint64_t kCommandRegister = 0x04;

// The card's command register and INTx through the device fd every client holds too.
class VfioControls : public CardControls {
  public:
    VfioControls(int device, uint64_t configOffset, int trigger)
        : device_(device), configOffset_(configOffset), trigger_(trigger) {}

    // A transfer of anything but the full 2 bytes counts as failure, so a caller must not use
    // *value after false.
    bool readCommand(uint16_t* value) override {
        return ::pread(device_, value, sizeof *value,
                       static_cast<off_t>(configOffset_ + kCommandRegister)) == sizeof *value;
    }
    bool writeCommand(uint16_t value) override {
        return ::pwrite(device_, &value, sizeof value,
                        static_cast<off_t>(configOffset_ + kCommandRegister)) == sizeof value;
    }
    // Signals whatever eventfd is connected to INTx without the card raising its line; it fails
    // when INTx is not switched on.
    bool loopback() override {
        return setIntx(device_, VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 1, -1) == 0;
    }
    // Connects the daemon's own eventfd, replacing one that another holder of the device fd may
    // have set on INTx.
    bool routeToDaemon() override {
        return setIntx(device_, VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, 1,
                       trigger_) == 0;
    }
    bool unmask() override {
        return setIntx(device_, VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, 1, -1) == 0;
    }
    // Count 0 disconnects the eventfd and disables INTx; routeToDaemon() is what turns it on
    // again.
    bool switchIntxOff() override {
        return setIntx(device_, VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 0, -1) == 0;
    }
    // VFIO switches an index off only while it is the one on, so success says it was on.
    std::string disableMessageInterrupts() override {
        // Builds the list of what was switched off: "MSI", "MSI-X", "MSI and MSI-X" when both
        // calls succeed, or empty when neither was on.
        std::string off;
        constexpr uint32_t kOff = VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER;
        if (setIrqs(device_, VFIO_PCI_MSI_IRQ_INDEX, kOff, 0, -1) == 0)
            off = "MSI";
        if (setIrqs(device_, VFIO_PCI_MSIX_IRQ_INDEX, kOff, 0, -1) == 0)
            off += off.empty() ? "MSI-X" : " and MSI-X";
        return off;
    }

  private:
    // Both descriptors are borrowed from the VfioDevice that builds this object and are not closed
    // here, so it must not outlive them.
    int device_;
    uint64_t configOffset_;
    int trigger_;
};

class VfioDevice : public FileRegionDevice {
  public:
    // Takes over a device fd whose group user is already counted; from here on the destructor
    // gives that user back. A valid trigger has already been connected to INTx by armIntx.
    VfioDevice(std::shared_ptr<VfioPath::State> state, std::string group, UniqueFd device,
               uint64_t regionOffset, uint32_t size, uint32_t ioBase, UniqueFd trigger,
               uint64_t configOffset)
        : FileRegionDevice(std::move(device), regionOffset, size, ioBase),
          state_(std::move(state)),
          group_(std::move(group)),
          trigger_(std::move(trigger)),
          configOffset_(configOffset) {
        // The guard is set in the body because controls() reads region_, configOffset_ and
        // trigger_, which have to be initialised first.
        VfioControls card = controls();
        guard_ = CardGuard(card, trigger_.valid());
    }

    // Locks the shared mutex, which is not recursive, so a VfioDevice must not be destroyed by a
    // thread that holds it. VfioPath::open respects this by creating the device as its last step
    // that could fail.
    ~VfioDevice() override {
        // Clients may still hold the device fd, which keeps the device open: take the eventfd
        // out of the kernel's hands before it closes.
        if (trigger_.valid())
            setIntx(region_.get(), VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 0, -1);
        // The daemon's device fd is closed before the group is released, since the group and
        // container may be closed by that release.
        region_.reset();
        trigger_.reset();
        std::lock_guard lock(state_->mutex);
        state_->releaseLocked(group_);
    }

    int interruptFd() const override { return trigger_.get(); }

    // Reading an eventfd returns its 8-byte counter and sets it to zero, so three signals since
    // the last read are cleared by one call. The eventfd is non-blocking: with nothing pending the
    // read fails at once and the result is ignored. The line itself stays masked until
    // unmaskInterrupt().
    void acknowledgeInterrupt() override {
        uint64_t count = 0;
        if (trigger_.valid()) [[maybe_unused]]
            const ssize_t got = ::read(trigger_.get(), &count, sizeof count);
    }

    // INTx is level-triggered, so the cause has to be cleared in the card's registers first;
    // otherwise the line is still asserted and the interrupt fires again immediately. False
    // without a trigger, where there is nothing to unmask.
    bool unmaskInterrupt() override {
        return trigger_.valid() &&
               setIntx(region_.get(), VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, 1, -1) ==
                   0;
    }

    std::string path() const override { return "vfio-pci"; }

    // Works on the live descriptors through a fresh VfioControls, while guard_ persists between
    // calls.
    std::string repair() override {
        VfioControls card = controls();
        return guard_.repair(card, trigger_.get());
    }

  private:
    VfioControls controls() { return VfioControls(region_.get(), configOffset_, trigger_.get()); }

    // Shared ownership keeps the mutex and the group table alive for the destructor even if the
    // VfioPath is gone by then.
    std::shared_ptr<VfioPath::State> state_;
    std::string group_;
    UniqueFd trigger_;
    uint64_t configOffset_;
    CardGuard guard_;
};

// Stops vfio-pci from resetting the card on its first open and last close. A note for the log
// when that failed; empty when it worked or the card has no reset to stop.
std::string stopResets(const OpenRequest& request) {
    // A lone newline written to reset_method clears the kernel's list of reset methods for the
    // function. ENOENT means the function has no such file, hence nothing to stop.
    const std::string file = request.functionFolder() + "/reset_method";
    const int error = files::writeText(file, "\n");
    if (error == 0 || error == ENOENT)
        return {};
    // The service, not root, may not write it; the udev rule stopped the resets already.
    const auto methods = files::readText(file);
    // A failed write is harmless if the list is already empty: a file holding just "\n" yields
    // npos and no note, while "flr bus\n" finds a letter at position 0 and goes on to the warning.
    if (methods && methods->find_first_not_of(" \n") == std::string::npos)
        return {};
    return "Resets of " + request.function.address +
           " could not be stopped (reset_method: " + files::errorText(error) +
           "), so vfio-pci may reset the card when it is first opened " +
           "and last closed; run portvx-setup as root to stop them.";
}

std::string groupNode(const OpenRequest& request) {
    return request.options.devRoot + "/vfio/" + request.function.iommuGroup;
}

// Takes the error as a value because the string building below may change errno. EBUSY has its own
// case since a VFIO group node can be open only once at a time.
OpenResult groupOpenFailure(const OpenRequest& request, int error) {
    const std::string node = groupNode(request);
    const std::string reason = " (" + files::errorText(error) + ")";
    if (error == EACCES || error == EPERM)
        return openFailure(PORTVX_ERROR_ACCESS_DENIED,
                           "No permission to open " + node + reason +
                               ": run portvx-setup as root once, so that the group node " +
                               "belongs to group portvx.");
    if (error == EBUSY)
        return openFailure(PORTVX_ERROR_DEVICE_BUSY,
                           node + " is already open in another process (another portvxd or a " +
                               "virtual machine): stop that process, then try again.");
    return openFailure(PORTVX_ERROR_NO_DRIVER,
                       "Cannot open " + node + reason + " for " + request.function.address +
                           ": check that vfio-pci is loaded and bound to the card " +
                           "(portvx-setup --check).");
}

// Shared ending for failures that come down to a missing or unusable IOMMU; `what` is a clause
// without final punctuation, as the colon follows it.
OpenResult noIommu(const std::string& what) {
    return openFailure(PORTVX_ERROR_NO_IOMMU,
                       what + ": turn on VT-d (or AMD-Vi) in the firmware, boot with " +
                           "intel_iommu=on, and run portvx-setup --check.");
}

// Opens the container on first use and checks what it offers.
OpenResult openContainerLocked(VfioPath::State& state, const OpenRequest& request) {
    // One container serves all groups, so later groups reuse it without repeating the checks.
    if (state.container.valid())
        return {};
    const std::string node = request.options.devRoot + "/vfio/vfio";
    const std::string& address = request.function.address;
    UniqueFd container(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!container.valid()) {
        // Saved before the messages are put together, as allocation and further calls may
        // overwrite errno.
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return openFailure(
                PORTVX_ERROR_ACCESS_DENIED,
                "No permission to open " + node + " for " + address + ": run portvxd as root.");
        return openFailure(PORTVX_ERROR_NO_DRIVER,
                           "Cannot open " + node + " (" + files::errorText(error) + ") for " +
                               address +
                               ": load the vfio-pci module (portvx-setup does this at boot).");
    }
    const int version = ::ioctl(container.get(), VFIO_GET_API_VERSION);
    if (version < 0)
        return openFailure(PORTVX_ERROR_NO_DRIVER,
                           node + " is not a VFIO container (" + files::errorText(errno) +
                               "), so " + address +
                               " cannot be opened: check that the vfio module is loaded.");
    // VFIO_API_VERSION comes from the header at build time, the other number from the running
    // kernel; the ioctl structures are only known to match when the two agree.
    if (version != VFIO_API_VERSION)
        return openFailure(PORTVX_ERROR_NOT_SUPPORTED,
                           "The kernel's VFIO interface has version " + std::to_string(version) +
                               ", not the one portvxd was built for: update portvx.");
    // The ioctl answers 0 for an unsupported extension and a negative value on error, so both
    // count as missing.
    if (::ioctl(container.get(), VFIO_CHECK_EXTENSION, VFIO_TYPE1v2_IOMMU) <= 0)
        return noIommu("The kernel offers VFIO no type-1 IOMMU for " + address);
    // Stored only once every check has passed; on the earlier returns the local UniqueFd closes
    // the node and State is unchanged.
    state.container = std::move(container);
    return {};
}

// Opens the card's IOMMU group, or counts one more user of it when it is open.
OpenResult acquireGroupLocked(VfioPath::State& state, const OpenRequest& request) {
    const std::string& name = request.function.iommuGroup;
    // A second open of the same group node would fail with EBUSY, even from this process, so
    // another card of the group shares the fd. Every success here must be matched by one
    // releaseLocked().
    if (const auto open = state.groups.find(name); open != state.groups.end()) {
        ++open->second.users;
        return {};
    }
    UniqueFd group(::open(groupNode(request).c_str(), O_RDWR | O_CLOEXEC));
    if (!group.valid())
        return groupOpenFailure(request, errno);
    // Nothing to undo when this fails: the container was not stored, and the local group fd closes
    // by itself.
    if (OpenResult failed = openContainerLocked(state, request); failed.error != 0)
        return failed;
    // From here a failure leaves the container without groups: close it again.
    auto giveUp = [&](OpenResult failed) {
        // The group leaves the container before the container may be closed. If other groups are
        // open, the container stays for them. Callers build the failure before this runs, so these
        // closes cannot disturb the errno it reports.
        group.reset();
        if (state.groups.empty()) {
            state.container.reset();
            state.iommuSet = false;
        }
        return failed;
    };
    vfio_group_status status{};
    status.argsz = sizeof status;
    if (::ioctl(group.get(), VFIO_GROUP_GET_STATUS, &status) != 0)
        return giveUp(openFailure(
            PORTVX_ERROR_NO_DRIVER,
            groupNode(request) + " is not a VFIO group (" + files::errorText(errno) + ")."));
    // A group is viable when none of its devices is held by a driver outside VFIO. The kernel
    // refuses to attach a non-viable group, so it is checked first to name the real cause.
    if ((status.flags & VFIO_GROUP_FLAGS_VIABLE) == 0)
        return giveUp(openFailure(
            PORTVX_ERROR_NO_IOMMU,
            "IOMMU group " + name + " of " + request.function.address +
                " is not usable: other devices of the group are still held by their drivers. " +
                "Bind every device listed in /sys/kernel/iommu_groups/" + name +
                "/devices to vfio-pci, or move the card to another slot."));
    // The ioctl takes a pointer to a 32-bit fd, not the fd itself.
    const int32_t containerFd = state.container.get();
    if (::ioctl(group.get(), VFIO_GROUP_SET_CONTAINER, &containerFd) != 0)
        return giveUp(noIommu("IOMMU group " + name + " could not join the VFIO container (" +
                              files::errorText(errno) + ")"));
    // The IOMMU type can be set only after a group has joined, and once per container. A later
    // group is attached to the existing IOMMU by VFIO_GROUP_SET_CONTAINER itself.
    if (!state.iommuSet) {
        if (::ioctl(state.container.get(), VFIO_SET_IOMMU, VFIO_TYPE1v2_IOMMU) != 0)
            return giveUp(noIommu("The type-1 IOMMU could not be set up for group " + name + " (" +
                                  files::errorText(errno) + ")"));
        state.iommuSet = true;
    }
    // Recorded only after the last step that can fail, with the card now being opened as its first
    // user.
    state.groups[name] = VfioPath::State::Group{std::move(group), 1};
    return {};
}

struct Interrupt {
    UniqueFd trigger;
    std::string note;
    OpenResult failure;
};

// Arms INTx with an eventfd; a card without an interrupt pin opens without one.
Interrupt armIntx(int device, const OpenRequest& request) {
    Interrupt armed;
    vfio_irq_info info{};
    info.argsz = sizeof info;
    info.index = VFIO_PCI_INTX_IRQ_INDEX;
    // A card without an interrupt pin reports count 0. A line without eventfd delivery or
    // automatic masking is treated the same way, as the unmask cycle depends on both.
    if (::ioctl(device, VFIO_DEVICE_GET_IRQ_INFO, &info) != 0 || info.count < 1 ||
        (info.flags & kIntxNeeded) != kIntxNeeded) {
        armed.note = request.function.address +
                     " has no interrupt line VFIO can deliver, so its interrupts are off.";
        return armed;
    }
    // Non-blocking, so that acknowledgeInterrupt() cannot hang when no signal is pending.
    armed.trigger.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!armed.trigger.valid()) {
        armed.failure = openFailure(PORTVX_ERROR_NOT_SUPPORTED,
                                    "No eventfd for the interrupt of " + request.function.address +
                                        " (" + files::errorText(errno) + ").");
        return armed;
    }
    if (setIntx(device, VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, 1,
                armed.trigger.get()) != 0) {
        // Kept before the reset, because closing the eventfd may change errno and the choice
        // between the two failures below depends on it.
        const int error = errno;
        armed.trigger.reset();
        const std::string what = "The interrupt of " + request.function.address +
                                 " could not be armed (" + files::errorText(error) + ")";
        // A card that cannot mask INTx itself needs its line to itself.
        armed.failure =
            error == EBUSY
                ? openFailure(PORTVX_ERROR_DEVICE_BUSY,
                              what + ": its line is shared with another device and the card " +
                                  "cannot mask it; move the card to another slot, or describe " +
                                  "it without interrupts.")
                : openFailure(PORTVX_ERROR_NOT_SUPPORTED,
                              what + ": describe the card without interrupts to use it polled.");
    }
    return armed;
}

// Avoids a stray space: with either side empty the other is returned unchanged.
std::string joined(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty())
        return first + second;
    return first + " " + second;
}

// The register region, the first access and the interrupt of an opened device fd.
OpenResult finishOpen(const std::shared_ptr<VfioPath::State>& state, UniqueFd device,
                      const OpenRequest& request) {
    const std::string& address = request.function.address;
    vfio_region_info region{};
    region.argsz = sizeof region;
    region.index = static_cast<uint32_t>(request.bar);
    // I/O port space is 64 KiB, so a region above 0x10000 cannot be a port BAR. The limit also
    // makes the narrowing of the 64-bit size to uint32_t below lossless.
    if (::ioctl(device.get(), VFIO_DEVICE_GET_REGION_INFO, &region) != 0 ||
        (region.flags & kRegionReadWrite) != kRegionReadWrite || region.size == 0 ||
        region.size > 0x10000)
        return openFailure(PORTVX_ERROR_NOT_SUPPORTED,
                           "VFIO offers no readable and writable I/O region for BAR " +
                               std::to_string(request.bar) + " of " + address +
                               "; check the card description's \"bar\".");
    const auto size = static_cast<uint32_t>(region.size);
    // VFIO claims the I/O ports on the first access, which fails while another driver holds
    // them: find that out now rather than on the first register a tool touches.
    uint32_t ignored = 0;
    // Reads one byte at offset 0 of the BAR; the value does not matter, only whether the access
    // succeeds.
    if (!files::readRegister(device.get(), region.offset, 1, &ignored)) {
        const int error = errno;
        if (error == EBUSY)
            return openFailure(PORTVX_ERROR_DEVICE_BUSY,
                               "The I/O ports of " + address +
                                   " are held by another driver (see /proc/ioports): unload "
                                   "that driver, then try again.");
        return openFailure(
            PORTVX_ERROR_NO_DRIVER,
            "The registers of " + address + " cannot be read (" + files::errorText(error) + ").");
    }
    // Only the offset of this region is used; VfioControls adds the command register's position to
    // it.
    vfio_region_info config{};
    config.argsz = sizeof config;
    config.index = VFIO_PCI_CONFIG_REGION_INDEX;
    if (::ioctl(device.get(), VFIO_DEVICE_GET_REGION_INFO, &config) != 0)
        return openFailure(PORTVX_ERROR_NOT_SUPPORTED, "VFIO offers no configuration space of " +
                                                           address + " (" +
                                                           files::errorText(errno) + ").");
    Interrupt interrupt;
    // Armed before the VfioDevice exists, because its constructor tells the guard whether there is
    // a trigger. On failure the device fd, owned by this function, closes on return.
    if (request.wantInterrupt) {
        interrupt = armIntx(device.get(), request);
        if (interrupt.failure.error != 0)
            return std::move(interrupt.failure);
    }
    OpenResult opened;
    // The offset within the device fd comes from VFIO, while barStart() supplies the port address
    // of the BAR.
    opened.device = std::make_unique<VfioDevice>(
        state, request.function.iommuGroup, std::move(device), region.offset, size,
        request.barStart(), std::move(interrupt.trigger), config.offset);
    // On success this carries a remark rather than an error, for instance that interrupts are off.
    opened.why = interrupt.note;
    return opened;
}

}  // namespace

VfioPath::VfioPath() : state_(std::make_shared<State>()) {}

OpenResult VfioPath::open(const OpenRequest& request) {
    const PciFunction& function = request.function;
    // The group number becomes part of a path, so anything but digits is turned away before a node
    // is opened.
    if (!files::isDecimal(function.iommuGroup))
        return noIommu(function.address + " has no IOMMU group, so vfio-pci cannot reach it");
    // Has to come before the group and device are opened, since vfio-pci may reset the card on
    // that first open. The note is only passed on when the open succeeds.
    std::string note = request.options.allowResets ? std::string() : stopResets(request);

    // Held to the end, so another open or a closing device cannot change the user counts or close
    // the container between these steps.
    std::lock_guard lock(state_->mutex);
    if (OpenResult failed = acquireGroupLocked(*state_, request); failed.error != 0)
        return failed;
    // Borrowed from the table; the user just counted and the held lock keep it open.
    const int group = state_->groups.at(function.iommuGroup).fd.get();
    OpenResult result;
    {
        // VFIO looks the device up in the group by its PCI address and returns a new fd. The inner
        // scope makes sure a failed device fd is closed before the group is released below.
        UniqueFd device(::ioctl(group, VFIO_GROUP_GET_DEVICE_FD, function.address.c_str()));
        if (!device.valid()) {
            const int error = errno;
            result = openFailure(
                error == EBUSY ? PORTVX_ERROR_DEVICE_BUSY : PORTVX_ERROR_NO_DRIVER,
                "VFIO would not open " + function.address + " (" + files::errorText(error) +
                    (error == EBUSY ? "): another process uses it; stop that process."
                                    : "): check that it is bound to vfio-pci."));
        } else {
            ::fcntl(device.get(), F_SETFD, FD_CLOEXEC);
            result = finishOpen(state_, std::move(device), request);
        }
    }
    // Gives back the user acquireGroupLocked counted. On success the VfioDevice destructor does
    // this instead, so each count is returned exactly once.
    if (result.device == nullptr) {
        state_->releaseLocked(function.iommuGroup);
        return result;
    }
    result.why = joined(note, result.why);
    return result;
}

}  // namespace portvx::daemon
