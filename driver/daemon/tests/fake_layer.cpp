// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A device layer over a bench: its cards' registers are the bench's models, its interrupts theirs.
#include "fake_layer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fake_sysfs.h"
#include "portvx.h"
#include "register_files.h"
#include "segment/mapping.h"
#include "segment/segment.h"

namespace portvx::daemon::testing {

namespace {

using detail::BenchLock;
using detail::Segment;

class BenchDevice : public Device {
  public:
    // registerFile: the descriptor clients get for the card, owned by the device.
    BenchDevice(std::shared_ptr<detail::Mapping> mapping, int registerFile, int card,
                bool interrupt)
        : mapping_(std::move(mapping)), registerFile_(registerFile), card_(card) {
        Segment& segment = mapping_->segment();
        BenchLock lock(segment);
        size_ = segment.cards[card].window;
        base_ = segment.cards[card].base;
        seen_ = segment.cards[card].irq.raised;
        if (interrupt) {
            eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            poller_ = std::thread([this] { pollLine(); });
        }
    }
    ~BenchDevice() override {
        stopping_ = true;
        if (poller_.joinable())
            poller_.join();
        if (eventFd_ >= 0)
            close(eventFd_);
        close(registerFile_);
    }

    bool read(uint32_t offset, int width, uint32_t* value) override {
        return accessBenchRegister(mapping_->segment(), card_, offset, width, value, false);
    }
    bool write(uint32_t offset, int width, uint32_t value) override {
        return accessBenchRegister(mapping_->segment(), card_, offset, width, &value, true);
    }
    uint32_t size() const override { return size_; }
    uint32_t ioBase() const override { return base_; }
    int interruptFd() const override { return eventFd_; }
    void acknowledgeInterrupt() override {
        uint64_t count = 0;
        if (::read(eventFd_, &count, sizeof count) < 0)
            count = 0;
    }
    bool unmaskInterrupt() override {
        masked_ = false;
        return true;
    }
    ClientAccess clientAccess() const override {
        ClientAccess access;
        access.kind = AccessKind::FileRegion;
        access.fd = registerFile_;
        return access;
    }
    std::string path() const override { return "vfio-pci"; }

  private:
    // The line: interrupts the bench raised on the card since the last time it fired. Looked at
    // without the bench's lock, as a line has none: a daemon stopped (SIGSTOP) while it held the
    // lock would keep clients from their cards, which on real cards take no lock of the daemon.
    void pollLine() {
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (masked_)
                continue;
            const uint64_t raised =
                std::atomic_ref<uint64_t>(mapping_->segment().cards[card_].irq.raised).load();
            if (raised == seen_)
                continue;
            // Takes over the whole count, so interrupts raised while masked merge into one event:
            // with 5 seen and 7 raised by the time of the unmask, the line fires once and 7
            // becomes the seen count.
            seen_ = raised;
            // Set before the eventfd is signalled. The other way round, the daemon could wake and
            // unmask first, and this store would then leave the line masked with nobody due to
            // unmask it.
            masked_ = true;
            const uint64_t one = 1;
            if (::write(eventFd_, &one, sizeof one) < 0)
                std::perror("bench line");
        }
    }

    std::shared_ptr<detail::Mapping> mapping_;
    int registerFile_;
    int card_;
    uint32_t size_ = 0;
    uint32_t base_ = 0;
    int eventFd_ = -1;
    // Needs no atomic: the constructor sets it before the thread starts, and afterwards only the
    // thread uses it.
    uint64_t seen_ = 0;
    std::atomic<bool> masked_{false};
    std::atomic<bool> stopping_{false};
    std::thread poller_;
};

class BenchLayer : public DeviceLayer {
  public:
    BenchLayer(const std::string& benchName, uint16_t vendor)
        : vendor_(vendor),
          mapping_(detail::Mapping::open(benchName, false, bench::Preset::Empty)),
          registerFiles_(&mapping_->segment()) {}

    // The bench's cards as the kernel would show them in sysfs, read back by the daemon's own
    // scan.
    std::vector<PciFunction> scan() override {
        Segment& segment = mapping_->segment();
        {
            // Held only while the cards are copied into the tree; parsing the files needs no lock.
            BenchLock lock(segment);
            for (uint32_t i = 0; i < segment.cardCount; ++i)
                addFunction(i, segment.cards[i]);
        }
        return scanPci(tree_.sys());
    }

    OpenResult open(const PciFunction& function, int bar, bool wantInterrupt) override {
        const int card = cardAt(static_cast<uint32_t>(function.bars[0].start));
        // A card still held by another process (a member kept its file across a restart), for as
        // long as the file the environment names exists; card 0 alone.
        const char* busyWhile = std::getenv("PORTVX_TEST_BUSY_WHILE");
        if (card == 0 && busyWhile && ::access(busyWhile, F_OK) == 0)
            return {nullptr, PORTVX_ERROR_DEVICE_BUSY,
                    "/dev/vfio/1 is already open in another process"};
        const int fd = registerFiles_.openCard(card);
        if (bar != 0 || fd < 0) {
            if (fd >= 0)
                close(fd);
            return {nullptr, PORTVX_ERROR_NO_DRIVER, "the bench card cannot be opened"};
        }
        return {std::make_unique<BenchDevice>(mapping_, fd, card, wantInterrupt), 0, {}};
    }

  private:
    void addFunction(uint32_t index, const detail::CardState& card) {
        char address[16];
        // Masked to the five bits of a PCI device number: index 0 becomes 0000:00:01.0 and index 9
        // becomes 0000:00:0a.0.
        std::snprintf(address, sizeof address, "0000:00:%02x.0", (index + 1) & 0x1F);
        char vendor[16];
        char device[16];
        std::snprintf(vendor, sizeof vendor, "0x%04x\n", vendor_);
        std::snprintf(device, sizeof device, "0x%04x\n", card.deviceId & 0xFFFF);
        // Starts with default files, so those not replaced below, such as class and irq, keep the
        // tree's defaults.
        fake::Tree::Function function;
        function.address = address;
        function.files["vendor"] = vendor;
        function.files["device"] = device;
        // The base written here is what open() later looks up to find the card again.
        function.files["resource"] = fake::resourceText({{card.base, card.window, fake::kIoFlags}});
        function.driver = "vfio-pci";
        function.iommuGroup = std::to_string(index + 1);
        tree_.add(function);
    }

    int cardAt(uint32_t base) {
        Segment& segment = mapping_->segment();
        BenchLock lock(segment);
        for (uint32_t i = 0; i < segment.cardCount; ++i) {
            if (segment.cards[i].base == base)
                return static_cast<int>(i);
        }
        return -1;
    }

    fake::Tree tree_;
    uint16_t vendor_;
    std::shared_ptr<detail::Mapping> mapping_;
    RegisterFiles registerFiles_;
};

}  // namespace

std::unique_ptr<DeviceLayer> makeBenchLayer(const std::string& benchName, uint16_t vendor) {
    return std::make_unique<BenchLayer>(benchName, vendor);
}

}  // namespace portvx::daemon::testing
