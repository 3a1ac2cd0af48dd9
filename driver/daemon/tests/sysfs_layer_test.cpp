// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Opening cards through the sysfs layer, against a fake sysfs and /dev tree: the path each bound
// driver leads to, register access through the resource file, uio interrupts and the errors a
// user must act on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "device.h"
#include "fake_sysfs.h"
#include "portvx.h"

namespace {

using portvx::daemon::AccessKind;
using portvx::daemon::makeSysfsLayer;
using portvx::daemon::OpenResult;
using portvx::daemon::PciFunction;
using portvx::daemon::SysfsLayerOptions;

// Has to equal the address of a default fake::Tree::Function: card() does not set one, while the
// tests put resource0, config and uio under this address.
constexpr const char* kAddress = "0000:00:04.0";

// Every test gets a tree of its own, and the layers it builds have both roots inside that tree, so
// neither the machine's sysfs nor its /dev is involved.
class SysfsLayer : public ::testing::Test {
  protected:
    SysfsLayerOptions options() const {
        SysfsLayerOptions options;
        options.sysfsRoot = tree.sys();
        options.devRoot = tree.dev();
        return options;
    }

    // The card at kAddress with an 8-byte I/O BAR 0, bound to `driver`.
    fake::Tree::Function card(const std::string& driver, const std::string& group = "") {
        fake::Tree::Function function;
        function.driver = driver;
        function.iommuGroup = group;
        return function;
    }

    // Adds the function to the tree and takes it back from a real scan, so open() gets its data in
    // the form the scan produces. A miss is recorded as a failure but does not stop the test,
    // which goes on with an empty PciFunction.
    PciFunction scanned(const fake::Tree::Function& function) {
        tree.add(function);
        for (const PciFunction& found : makeSysfsLayer(options())->scan()) {
            if (found.address == function.address)
                return found;
        }
        ADD_FAILURE() << "the scan did not find " << function.address;
        return {};
    }

    OpenResult open(const fake::Tree::Function& function, bool wantInterrupt = false,
                    SysfsLayerOptions layerOptions = {}) {
        // "/sys" stands for options the caller did not fill in; they are then replaced as a whole.
        // A caller that wants to change one field should start from options(), or its change is
        // lost along with the rest.
        if (layerOptions.sysfsRoot == "/sys")
            layerOptions = options();
        // Opens BAR 0. The layer is not handed on, so a device got this way has to work without
        // the test holding its layer.
        return makeSysfsLayer(layerOptions)->open(scanned(function), 0, wantInterrupt);
    }

    // A register file standing in for the resource file of BAR 0.
    void resourceFile(const std::string& bytes) {
        tree.write(tree.function(kAddress) + "/resource0", bytes, 0600);
    }

    fake::Tree tree;
};

// Counts "." and ".." and the descriptor of the listing itself as well, so a single result means
// little. Compare two calls: the extras are the same in both and cancel out.
int openFds() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (folder != nullptr && ::readdir(folder) != nullptr)
        ++count;
    if (folder != nullptr)
        ::closedir(folder);
    return count;
}

// Runs `body` without root's right to ignore file modes (in a child as nobody when the tests run
// as root) and hands back the error code it returned; nullopt when no such user can be had.
std::optional<uint32_t> asUnprivileged(const std::function<uint32_t()>& body) {
    // Any user but root is already bound by file modes, so the body runs right here.
    if (::geteuid() != 0)
        return body();
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    // The child works on a copy of this process's memory, so just the number sent through the pipe
    // comes back. An EXPECT that fails inside `body` would go unnoticed; the body must express its
    // verdict in its return value.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group has to go first: once the user id is no longer root's, setgid would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const uint32_t error = body();
        const bool sent = ::write(channel[1], &error, sizeof error) == sizeof error;
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    uint32_t error = 0;
    // A child that quits before it writes ends the pipe, because the parent has closed its own
    // write end. The read then gives 0 bytes instead of blocking.
    const bool got = ::read(channel[0], &error, sizeof error) == sizeof error;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 2 (no such user) and 3 (result not sent) both end up as nullopt, which makes the
    // callers skip their test.
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return error;
}

TEST_F(SysfsLayer, TheBoundDriverChoosesThePath) {
    resourceFile(std::string(8, '\0'));
    // The driver alone decides between the first three rows: uio needs no IOMMU group, vfio-pci
    // fails without one, and a foreign driver makes the card busy even though it has a group. With
    // no driver, the reason has to point the user to vfio-pci.
    const struct {
        const char* driver;
        const char* group;
        uint32_t error;
        const char* inWhy;  // for failures: words the reason must hold
    } cases[] = {
        {"uio_pci_generic", "", 0, ""},
        {"vfio-pci", "", PORTVX_ERROR_NO_IOMMU, "IOMMU"},
        {"serial", "5", PORTVX_ERROR_DEVICE_BUSY, "held by driver serial"},
        {"", "5", PORTVX_ERROR_NO_DRIVER, "vfio-pci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        const OpenResult result = open(card(c.driver, c.group));
        EXPECT_EQ(result.error, c.error) << result.why;
        if (c.error == 0) {
            ASSERT_NE(result.device, nullptr);
            // The path a device reports is the name of the driver it went through.
            EXPECT_EQ(result.device->path(), c.driver);
        } else {
            EXPECT_EQ(result.device, nullptr);
            EXPECT_NE(result.why.find(c.inWhy), std::string::npos) << result.why;
        }
    }
}

// Allowing port I/O must not turn the error into a different one for a user who lacks the right to
// use it: the driver is still what is missing, and the reason mentions root as well.
TEST_F(SysfsLayer, NoDriverAndPortIoWithoutRootIsStillNoDriver) {
    SysfsLayerOptions portIo = options();
    portIo.allowPortIo = true;
    // Scanned before the fork, so that a failed scan is reported by the process that runs the
    // test.
    const auto function = scanned(card(""));
    const auto error = asUnprivileged([&] {
        const OpenResult result = makeSysfsLayer(portIo)->open(function, 0, false);
        // 0 stands for success here, so any other outcome is sent as its error plus 1; an open
        // that wrongly succeeds with error 0 comes back as 1.
        return result.error == PORTVX_ERROR_NO_DRIVER &&
                       result.why.find("root") != std::string::npos
                   ? 0u
                   : result.error + 1;
    });
    if (!error)
        GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(*error, 0u);
}

TEST_F(SysfsLayer, RefusesBarsThatAreNoIoPorts) {
    auto function = card("uio_pci_generic");
    function.files["resource"] = fake::resourceText({{0xfe000000, 0x100, fake::kMemoryFlags}});
    const auto layer = makeSysfsLayer(options());
    const PciFunction found = scanned(function);
    // BAR 0 is there but holds memory, which is "not supported"; 6 and -1 name no BAR at all,
    // which is a bad argument. Unlike in chooseIoBar(), -1 does not ask for the first I/O BAR.
    EXPECT_EQ(layer->open(found, 0, false).error, PORTVX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(layer->open(found, 6, false).error, PORTVX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(layer->open(found, -1, false).error, PORTVX_ERROR_BAD_ARGUMENT);
    // The address is changed after the scan, so open() has to check it again itself; it may not
    // count on the function having come from a scan.
    PciFunction planted = found;
    planted.address = "../../../../etc";
    EXPECT_EQ(layer->open(planted, 0, false).error, PORTVX_ERROR_BAD_ARGUMENT);
}

TEST_F(SysfsLayer, ResourceFileRegistersLandAtTheirOffsetWithTheirWidth) {
    // The byte at offset n is 0x10 + n, so a value tells which offsets it was read from.
    const std::string bytes = "\x10\x11\x12\x13\x14\x15\x16\x17";
    resourceFile(bytes);
    const OpenResult result = open(card("uio_pci_generic"));
    ASSERT_NE(result.device, nullptr) << result.why;
    auto& device = *result.device;
    EXPECT_EQ(device.size(), 8u);
    EXPECT_EQ(device.ioBase(), 0xc000u);
    EXPECT_EQ(device.interruptFd(), -1);

    uint32_t value = 0;
    // The lowest offset is the lowest byte: width 2 at offset 2 takes 12 and 13 and gives 0x1312.
    // Offset 3 with width 2 shows that an access need not be aligned.
    const struct {
        uint32_t offset;
        int width;
        uint32_t expected;
    } reads[] = {{0, 1, 0x10}, {7, 1, 0x17}, {2, 2, 0x1312}, {3, 2, 0x1413}, {4, 4, 0x17161514}};
    for (const auto& r : reads) {
        ASSERT_TRUE(device.read(r.offset, r.width, &value)) << r.offset;
        EXPECT_EQ(value, r.expected) << "offset " << r.offset << " width " << r.width;
    }

    // The low digit of each byte names the offset it belongs at: 0xB3B2 written at 2 puts B2 at 2
    // and B3 at 3. Offset 0 is not written and must keep its 0x10.
    ASSERT_TRUE(device.write(1, 1, 0xA1));
    ASSERT_TRUE(device.write(2, 2, 0xB3B2));
    ASSERT_TRUE(device.write(4, 4, 0xC7C6C5C4));
    EXPECT_EQ(tree.read(tree.function(kAddress) + "/resource0"),
              "\x10\xA1\xB2\xB3\xC4\xC5\xC6\xC7");

    // Out of the BAR or of the widths a port has: refused, nothing written.
    const struct {
        uint32_t offset;
        int width;
    } refused[] = {{8, 1}, {7, 2}, {5, 4}, {0, 3}, {0, 8}, {0, 0}, {0xFFFFFFFF, 4}};
    for (const auto& r : refused) {
        EXPECT_FALSE(device.read(r.offset, r.width, &value)) << r.offset << "/" << r.width;
        EXPECT_FALSE(device.write(r.offset, r.width, 0xFFFFFFFF)) << r.offset << "/" << r.width;
    }
    // The file is an ordinary one that a write past its end would make longer, so the size shows
    // that nothing got out.
    EXPECT_EQ(tree.read(tree.function(kAddress) + "/resource0").size(), 8u);

    const auto access = device.clientAccess();
    EXPECT_EQ(access.kind, AccessKind::FileRegion);
    EXPECT_GE(access.fd, 0);
    EXPECT_EQ(access.fileOffset, 0u);
    // Handing out the access for clients must leave the device itself usable.
    EXPECT_TRUE(device.write(0, 1, 0x5A));
    EXPECT_EQ(::fcntl(access.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(SysfsLayer, UioInterruptsArriveOnTheUioNodeAndAreReEnabledInConfigSpace) {
    resourceFile(std::string(8, '\0'));
    // A FIFO behaves enough like a uio node for this: it can be polled, has nothing to read until
    // an event is written, and gives the event up once read.
    ASSERT_EQ(::mkfifo((tree.dev() + "/uio3").c_str(), 0600), 0);
    // The folder's name under uio/ says which node belongs to the card, here uio3 under the /dev
    // root.
    std::filesystem::create_directories(tree.function(kAddress) + "/uio/uio3");
    // Config space with the interrupt left disabled (bit 2 of byte 5) and other bits set.
    std::string config(64, '\0');
    // Bytes 4 and 5 are the PCI command register. Clearing bit 2 of byte 5 turns 0x05 into 0x01;
    // bit 0 of that byte and all of byte 4 must stay as they are.
    config[4] = '\x07';
    config[5] = '\x05';
    const std::string configPath = tree.function(kAddress) + "/config";
    tree.write(configPath, config, 0600);

    const OpenResult result = open(card("uio_pci_generic"), true);
    ASSERT_NE(result.device, nullptr) << result.why;
    auto& device = *result.device;
    EXPECT_EQ(tree.read(configPath)[5], '\x01') << "opening arms the interrupt";
    const int events = device.interruptFd();
    ASSERT_GE(events, 0);
    pollfd ready{events, POLLIN, 0};
    // No event has been written yet, so nothing may be ready.
    EXPECT_EQ(::poll(&ready, 1, 0), 0);

    // Opening a FIFO for writing without blocking fails with ENXIO unless someone has it open for
    // reading, so success also shows that the device holds the node.
    const int kernel = ::open((tree.dev() + "/uio3").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(kernel, 0);
    const uint32_t count = 1;
    ASSERT_EQ(::write(kernel, &count, sizeof count), 4);
    EXPECT_EQ(::poll(&ready, 1, 1000), 1);
    // Acknowledging reads the count from the node; if it were left there, poll would go on
    // reporting the same event.
    device.acknowledgeInterrupt();
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the event count was taken";
    device.acknowledgeInterrupt();  // nothing there: it must not block

    // The kernel disabled the line with the interrupt; unmasking clears just that bit.
    config = tree.read(configPath);
    config[5] = '\x05';
    tree.write(configPath, config, 0600);
    EXPECT_TRUE(device.unmaskInterrupt());
    // The whole file is read back: the neighbouring byte and the length of 64 show that the change
    // was made in place.
    const std::string after = tree.read(configPath);
    EXPECT_EQ(after[5], '\x01');
    EXPECT_EQ(after[4], '\x07');
    EXPECT_EQ(after.size(), 64u);
    ::close(kernel);
}

// An irq of 0 means the card has no line. That is no reason to refuse the open: the device works
// without interrupts, and `why` carries a notice although the open succeeded.
TEST_F(SysfsLayer, UioCardWithoutInterruptLineOpensWithInterruptsOff) {
    resourceFile(std::string(8, '\0'));
    auto function = card("uio_pci_generic");
    function.files["irq"] = "0\n";
    const OpenResult result = open(function, true);
    ASSERT_NE(result.device, nullptr) << result.why;
    EXPECT_EQ(result.device->interruptFd(), -1);
    // With no interrupt there is nothing to unmask, and the caller is told so by false.
    EXPECT_FALSE(result.device->unmaskInterrupt());
    EXPECT_NE(result.why.find("interrupts are off"), std::string::npos) << result.why;
}

TEST_F(SysfsLayer, UioErrorsSayWhatIsWrong) {
    resourceFile(std::string(8, '\0'));
    // uio_pci_generic bound but no uio node for it.
    OpenResult result = open(card("uio_pci_generic"), true);
    // The card has an interrupt line this time, so the missing node is an error and not merely a
    // notice as in the test above.
    EXPECT_EQ(result.error, PORTVX_ERROR_NO_DRIVER);
    EXPECT_NE(result.why.find("uio"), std::string::npos) << result.why;

    // Secure Boot lockdown refuses register writes through sysfs.
    tree.write(tree.sys() + "/kernel/security/lockdown", "none [integrity] confidentiality\n");
    // The brackets mark the mode in force, here integrity. No interrupt is asked for, so the
    // missing uio node plays no part and lockdown alone is what fails the open.
    result = makeSysfsLayer(options())->open(scanned(card("uio_pci_generic")), 0, false);
    EXPECT_EQ(result.error, PORTVX_ERROR_ACCESS_DENIED);
    EXPECT_NE(result.why.find("vfio-pci"), std::string::npos) << result.why;
    // The same words with the brackets moved to "none": the open succeeds, so the layer has to go
    // by the brackets and not by the word "integrity" appearing.
    tree.write(tree.sys() + "/kernel/security/lockdown", "[none] integrity confidentiality\n");
    EXPECT_EQ(makeSysfsLayer(options())->open(scanned(card("uio_pci_generic")), 0, false).error,
              0u);
}

TEST_F(SysfsLayer, FilesTheUserMayNotOpenAreAccessDenied) {
    // Mode 0: refused to any user but root.
    tree.write(tree.dev() + "/vfio/vfio", "", 0666);
    // The container above is open to everyone, so the refusal can come only from the group's node.
    tree.write(tree.dev() + "/vfio/7", "", 0);
    const auto options = this->options();
    auto uio = card("uio_pci_generic");
    // A second address, because both cards are in the tree at the same time.
    uio.address = "0000:00:05.0";
    tree.write(tree.function(uio.address) + "/resource0", std::string(8, '\0'), 0);
    // Both scans run before the child gives up root, so the child tests nothing but the opening.
    const PciFunction throughUio = scanned(uio);
    const PciFunction throughVfio = scanned(card("vfio-pci", "7"));

    // Gives 0 only when both opens were denied and the vfio reason names portvx-setup. A wrong
    // vfio result comes back as its error plus 1, a wrong uio result as its error plus 2, so
    // neither can look like success.
    const auto error = asUnprivileged([&] {
        const auto layer = makeSysfsLayer(options);
        const OpenResult vfio = layer->open(throughVfio, 0, false);
        const OpenResult resource = layer->open(throughUio, 0, false);
        const bool plain = vfio.why.find("portvx-setup") != std::string::npos;
        if (vfio.error != PORTVX_ERROR_ACCESS_DENIED || !plain)
            return vfio.error + 1;
        return resource.error == PORTVX_ERROR_ACCESS_DENIED ? 0u : resource.error + 2;
    });
    if (!error)
        GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(*error, 0u);
}

TEST_F(SysfsLayer, VfioStopsResetsUnlessAllowedAndClosesWhatAFailedOpenOpened) {
    // Regular files stand in for the nodes: the group opens, and the first ioctl fails.
    tree.write(tree.dev() + "/vfio/vfio", "");
    tree.write(tree.dev() + "/vfio/7", "");
    auto function = card("vfio-pci", "7");
    function.files["reset_method"] = "";
    const PciFunction found = scanned(function);
    const std::string resetMethod = tree.function(kAddress) + "/reset_method";

    for (const bool allowResets : {false, true}) {
        SCOPED_TRACE(allowResets ? "resets allowed" : "resets stopped");
        // Emptied for each round, since the round with resets stopped writes to it.
        tree.write(resetMethod, "");
        auto layerOptions = options();
        layerOptions.allowResets = allowResets;
        const auto layer = makeSysfsLayer(layerOptions);
        // Taken when the layer already exists, so whatever the layer itself may hold is not
        // mistaken for a leak of the open.
        const int before = openFds();
        const OpenResult result = layer->open(found, 0, true);
        EXPECT_NE(result.error, 0u);
        EXPECT_EQ(result.device, nullptr);
        EXPECT_FALSE(result.why.empty());
        EXPECT_EQ(openFds(), before) << "a failed open leaves nothing open";
        // Stopping resets shows as a lone newline written to the file, which for the kernel is an
        // empty list of methods. With resets allowed the file must stay untouched.
        EXPECT_EQ(tree.read(resetMethod), allowResets ? "" : "\n");
    }

    // The next open goes through the whole sequence again rather than trusting a half-open group.
    const auto layer = makeSysfsLayer(options());
    // Both opens use the same layer. If it remembered the group from the first failure as ready,
    // the second would get further or fail for another reason.
    const OpenResult first = layer->open(found, 0, false);
    const OpenResult second = layer->open(found, 0, false);
    EXPECT_EQ(first.error, second.error);
    EXPECT_EQ(first.why, second.why);
}

TEST_F(SysfsLayer, VfioGroupNodeErrors) {
    const struct {
        const char* what;
        const char* group;
        // Whether the group's node is created. The container node is left out in every row, and in
        // the last one it is the only thing missing.
        bool node;
        uint32_t error;
    } cases[] = {
        {"no IOMMU group", "", false, PORTVX_ERROR_NO_IOMMU},
        {"group node missing", "9", false, PORTVX_ERROR_NO_DRIVER},
        {"container missing", "7", true, PORTVX_ERROR_NO_DRIVER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.node)
            tree.write(tree.dev() + "/vfio/" + c.group, "");
        const OpenResult result = open(card("vfio-pci", c.group));
        EXPECT_EQ(result.error, c.error) << result.why;
        // Whatever the cause, the reason must name the card by its address, so that a user with
        // several cards knows which one is meant.
        EXPECT_NE(result.why.find(kAddress), std::string::npos) << result.why;
    }
}

TEST_F(SysfsLayer, ADeviceClosesItsFilesWhenItGoes) {
    resourceFile(std::string(8, '\0'));
    ASSERT_EQ(::mkfifo((tree.dev() + "/uio0").c_str(), 0600), 0);
    std::filesystem::create_directories(tree.function(kAddress) + "/uio/uio0");
    // Opening with an interrupt writes to config space to arm it, so the file has to be there.
    tree.write(tree.function(kAddress) + "/config", std::string(64, '\0'), 0600);
    const auto function = scanned(card("uio_pci_generic"));
    const auto layer = makeSysfsLayer(options());
    // Counted after the scan and with the layer in place, so the difference is the device's alone.
    const int before = openFds();
    {
        const OpenResult result = layer->open(function, 0, true);
        ASSERT_NE(result.device, nullptr) << result.why;
        EXPECT_EQ(::fcntl(result.device->interruptFd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // Makes the last check worth something: the device did hold files, so an equal count after
        // the block means it closed them. The block ends the life of `result`, and the device goes
        // with it.
        EXPECT_GT(openFds(), before);
    }
    EXPECT_EQ(openFds(), before);
}

}  // namespace
