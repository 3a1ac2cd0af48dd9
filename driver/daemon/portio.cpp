// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Port I/O for a card no driver holds: root only, polling only, x86 only.
#include <cerrno>
#include <utility>
#include <vector>

#include "device_paths.h"
#include "portvx.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Both this macro and the sys/io.h include depend on the x86 test, so code calling ioperm, inb or
// outb must stay in the matching branch below.
#define PORTVX_HAVE_PORT_IO 1
#endif

namespace portvx::daemon {

#ifdef PORTVX_HAVE_PORT_IO

namespace {

// The first number past the last port, 0xFFFF. openPortIo holds every range below it, which keeps
// later port numbers within 16 bits.
constexpr uint32_t kIoSpace = 0x10000;

// ioperm grants ports to the calling thread only (threads started later inherit them), and the
// daemon reaches registers from several threads: each asks once for each range.
bool grantedToThisThread(uint32_t base, uint32_t size) {
    // A range matches only when base and length are both equal, and entries last as long as the
    // thread.
    thread_local std::vector<std::pair<uint32_t, uint32_t>> granted;
    for (const auto& [start, length] : granted) {
        if (start == base && length == size)
            return true;
    }
    // A refusal is not recorded, so the next access on this thread asks again.
    if (::ioperm(base, size, 1) != 0)
        return false;
    granted.emplace_back(base, size);
    return true;
}

// Register access by offset from base_. read and write first check that the access fits the range,
// then that the calling thread has been granted it, because an x86 port instruction without the
// grant faults instead of returning an error.
class PortIoDevice : public Device {
  public:
    PortIoDevice(uint32_t base, uint32_t size) : base_(base), size_(size) {}

    bool read(uint32_t offset, int width, uint32_t* value) override {
        if (!files::registerFits(offset, width, size_) || !grantedToThisThread(base_, size_))
            return false;
        // The cast loses nothing, since openPortIo bounds the range and registerFits the offset.
        // Base 0xC000, size 0x20, offset 0x1C and width 4 give port 0xC01C and touch nothing past
        // 0xC01F.
        const auto port = static_cast<unsigned short>(base_ + offset);
        *value = width == 1 ? ::inb(port) : width == 2 ? ::inw(port) : ::inl(port);
        // Port instructions report no failure: true means the read was issued, not that a card
        // answered.
        return true;
    }

    bool write(uint32_t offset, int width, uint32_t value) override {
        if (!files::registerFits(offset, width, size_) || !grantedToThisThread(base_, size_))
            return false;
        const auto port = static_cast<unsigned short>(base_ + offset);
        // Only widths 1, 2 and 4 get here, so the last branch is 4. Narrow writes drop the upper
        // bits: 0x1234 at width 1 sends 0x34.
        if (width == 1)
            ::outb(static_cast<unsigned char>(value), port);
        else if (width == 2)
            ::outw(static_cast<unsigned short>(value), port);
        else
            ::outl(value, port);
        return true;
    }

    uint32_t size() const override { return size_; }
    uint32_t ioBase() const override { return base_; }
    int interruptFd() const override { return -1; }
    void acknowledgeInterrupt() override {}
    bool unmaskInterrupt() override { return false; }
    std::string path() const override { return "port I/O"; }

    ClientAccess clientAccess() const override {
        ClientAccess access;
        access.kind = AccessKind::PortIo;
        // The client gets a port number and no descriptor. The ioperm grant of a daemon thread
        // does not reach another process.
        access.port = base_;
        return access;
    }

  private:
    uint32_t base_;
    uint32_t size_;
};

// Without a driver nobody may have turned on the card's decoding of its ports.
std::string enableDecoding(const OpenRequest& request) {
    const std::string enable = request.functionFolder() + "/enable";
    // An unreadable or empty file counts as nothing to do. Only the first character is compared,
    // as sysfs text usually ends in a newline.
    const auto state = files::readText(enable);
    if (!state || state->empty() || (*state)[0] != '0')
        return {};
    // A failure here becomes a warning in the result, and the open still goes on.
    const int error = files::writeText(enable, "1");
    if (error == 0)
        return {};
    return "Could not turn on the port decoding of " + request.function.address + " (" +
           files::errorText(error) + "); its registers may read all ones.";
}

}  // namespace

// The bar index is used unchecked, so the caller must have limited it to 0 to 5, as
// SysfsLayer::open does.
OpenResult openPortIo(const OpenRequest& request) {
    const uint64_t start = request.function.bars[request.bar].start;
    const uint64_t size = request.function.bars[request.bar].size;
    // Subtracting avoids a start + size that could wrap, and the first test keeps the difference
    // positive. Start 0xFFE0 leaves room for 0x20 ports: size 0x20 passes, 0x40 does not.
    if (start >= kIoSpace || size > kIoSpace - start)
        return openFailure(PORTVX_ERROR_NOT_SUPPORTED,
                           "The ports of " + request.function.address +
                               " lie outside the port space: bind the card to vfio-pci.");
    const auto base = static_cast<uint32_t>(start);
    const auto length = static_cast<uint32_t>(size);
    // Asking now makes a refusal show at open instead of at the first register access. This grant
    // is not entered in the thread's list, so the first access here asks once more.
    if (::ioperm(base, length, 1) != 0) {
        // Saved before the string building below can change errno.
        const int error = errno;
        return openFailure(error == EPERM || error == EACCES ? PORTVX_ERROR_ACCESS_DENIED
                                                             : PORTVX_ERROR_NOT_SUPPORTED,
                           "Port I/O to " + request.function.address + " was refused (" +
                               files::errorText(error) +
                               "): it needs root with CAP_SYS_RAWIO and no kernel lockdown; "
                               "bind the card to vfio-pci instead (portvx-setup).");
    }
    OpenResult opened;
    // Done after ioperm succeeded, so a refused open leaves the card's enable state alone. From
    // here on `why` carries warnings, not a failure.
    opened.why = enableDecoding(request);
    if (request.wantInterrupt)
        opened.why = (opened.why.empty() ? "" : opened.why + " ") +
                     "Port I/O has no interrupts: waits on " + request.function.address +
                     " are off.";
    opened.device = std::make_unique<PortIoDevice>(base, length);
    return opened;
}

#else

OpenResult openPortIo(const OpenRequest& request) {
    return openFailure(PORTVX_ERROR_NOT_SUPPORTED, "Port I/O exists on x86 machines only: bind " +
                                                       request.function.address +
                                                       " to vfio-pci (portvx-setup).");
}

#endif

}  // namespace portvx::daemon
