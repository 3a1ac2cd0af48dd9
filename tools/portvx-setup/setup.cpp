// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The modes of portvx-setup: the one-time setup, the check and the helpers the udev rules run.
#include "setup.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "actions.h"
#include "models/descriptions.h"
#include "validate.h"

#ifndef PORTVX_SETUP_PROGRAM
// This path is written into the udev rules and compared again by checkRules, so a build that sets
// another path makes rules installed with the old one count as out of date.
#define PORTVX_SETUP_PROGRAM "/usr/sbin/portvx-setup"
#endif

namespace portvxsetup {

namespace fs = std::filesystem;

namespace {

const char* const kGroup = "portvx";
const char* const kServiceUser = "portvxd";
const char* const kVfioDriver = "vfio-pci";
const char* const kNoIommuAdvice =
    "turn on VT-d (Intel) or AMD-Vi (AMD) in the firmware setup and boot with intel_iommu=on "
    "(Intel; AMD's is on by default), e.g. in GRUB_CMDLINE_LINUX of /etc/default/grub, then "
    "update-grub and a reboot";

const char* const kPortIoWay =
    "portvxd reaches the claimed cards by port I/O (\"portIo\": true: root, polling only)";

std::string claimText(const Claim& claim) {
    std::string devices;
    for (const uint16_t device : claim.devices)
        devices += (devices.empty() ? "" : ",") + hex4(device);
    return "vendor " + hex4(claim.vendor) + ", devices " + devices;
}

std::string cardText(const PciFunction& card) {
    return "card " + card.address + " (" + hex4(card.vendor) + ":" + hex4(card.device) + ")";
}

// For two leading blanks, then "flr bus" and a newline, first is 2 and the last kept character is
// at 8, so 8 - 2 + 1 = 7 characters remain. Text of blanks alone gives an empty string, which
// checkResets reads as no reset method left.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The claimed card at a checked address; nothing (and a message) when it is not one.
std::optional<PciFunction> claimedCard(const Paths& paths, const std::string& address,
                                       std::ostream& err) {
    const auto card = readPciFunction(paths, address);
    const Claim claim = loadClaim(paths);
    if (!card || !claim.claims(card->vendor, card->device)) {
        err << "portvx-setup: " << address << " is not a claimed card\n";
        return std::nullopt;
    }
    return card;
}

// The kernel shows reset_method (5.15 on) and reset only for a function that has a way to be
// reset: with neither, there is no reset to stop; reset alone is an older kernel.
bool hasNoResetMethod(const Paths& paths, const PciFunction& card) {
    const std::string device = paths.pciDevice(card.address);
    return !exists(device + "/reset_method") && !exists(device + "/reset");
}

// True means there is nothing left to stop: the card has no way to be reset, or the write reported
// success. The order of the tests matters, as a missing reset_method is a failure only when the
// older reset attribute shows that resets exist.
bool stopResetsOf(const Paths& paths, const PciFunction& card, Actions& actions,
                  std::ostream& err) {
    const std::string attribute = paths.pciDevice(card.address) + "/reset_method";
    if (hasNoResetMethod(paths, card))
        return true;
    if (!exists(attribute)) {
        err << "portvx-setup: " << cardText(card)
            << ": this kernel cannot stop vfio-pci's resets (no reset_method)\n";
        return false;
    }
    // The kernel takes an empty line here as an empty list of methods, which turns the function's
    // resets off; checkResets later sees the attribute read back empty.
    return actions.writeAttribute(attribute, "\n");
}

// Moves a card to vfio-pci in the order the kernel needs: name the only driver that may match,
// release the present one, then ask for a new match. With the override written last, the probe
// could hand the card back to its usual driver. card.driver is the state read earlier, so the
// caller should pass a recent reading.
void bindCard(const Paths& paths, const PciFunction& card, Actions& actions) {
    actions.writeAttribute(paths.pciDevice(card.address) + "/driver_override", kVfioDriver);
    // A card already held by vfio-pci keeps its binding, as unbinding could take it from a running
    // service. The override is still written, so that a later probe picks vfio-pci again.
    if (card.driver == kVfioDriver)
        return;
    if (!card.driver.empty())
        actions.writeAttribute(paths.sysfs + "/bus/pci/drivers/" + card.driver + "/unbind",
                               card.address);
    actions.writeAttribute(paths.sysfs + "/bus/pci/drivers_probe", card.address);
}

// Prints the card's IOMMU group and who else is in it; false when it has none.
bool describeGroup(const Paths& paths, const PciFunction& card, bool portIo, std::ostream& out) {
    if (card.iommuGroup.empty()) {
        out << cardText(card) << " has no IOMMU group, so vfio-pci cannot take it: "
            << (portIo ? kPortIoWay : kNoIommuAdvice) << "\n";
        return false;
    }
    out << cardText(card) << ": IOMMU group " << card.iommuGroup << ", driver "
        << (card.driver.empty() ? "none" : card.driver) << "\n";
    for (const std::string& member : groupMembers(paths, card.iommuGroup)) {
        if (member == card.address)
            continue;
        const auto other = readPciFunction(paths, member);
        const std::string driver = other && !other->driver.empty() ? other->driver : "none";
        out << "  shares the group with " << member << " (driver " << driver
            << "): the group is usable only when every device in it is bound to vfio-pci "
               "or to no driver\n";
    }
    return true;
}

std::string userToAdd(const Options& options) {
    if (!options.user.empty())
        return options.user;
    const char* sudoUser = std::getenv("SUDO_USER");
    return sudoUser && std::string(sudoUser) != "root" ? sudoUser : "";
}

// The named user, refused unless it is a valid user of the database.
UserEntry validUser(const Paths& paths, const std::string& name) {
    const auto user = findUser(paths, name);
    if (!user)
        throw Refusal("no such user " + quoted(name));
    return *user;
}

// The group is looked up again after runSetup's groupadd, which in a dry run made nothing; a
// missing group then simply leads on to printing usermod.
void setupUser(const Paths& paths, const std::optional<UserEntry>& user, Actions& actions,
               std::ostream& out) {
    if (!user) {
        out << "no user given (--user NAME): add users with usermod -aG portvx NAME\n";
        return;
    }
    const auto group = findGroup(paths, kGroup);
    if (group && userInGroup(*user, *group)) {
        out << "user " << user->name << " is in group portvx already\n";
        return;
    }
    if (actions.run({"usermod", "-aG", kGroup, user->name}))
        out << user->name << " reaches the cards after logging in again\n";
}

void startService(const Paths& paths, Actions& actions, std::ostream& out) {
    if (!isDirectory(paths.underRoot("/run/systemd/system"))) {
        out << "systemd is not running here: start portvxd as root yourself (portvxd(8))\n";
        return;
    }
    actions.run({"systemctl", "daemon-reload"});
    actions.run({"systemctl", "enable", "portvxd.service"});
    // A restart, so that a running service takes the new claim and bindings.
    actions.run({"systemctl", "restart", "portvxd.service"});
}

// Collects the verdict of a check while printing it. ready_ starts true, the first missing() turns
// it false and nothing turns it back, so runCheck can go through its tests and ask for the result
// at the end; candidate() is a hint and leaves it alone.
class Checker {
  public:
    explicit Checker(std::ostream& out) : out_(out) {}
    void ok(const std::string& text) { out_ << "ok: " << text << "\n"; }
    void missing(const std::string& text) {
        out_ << "missing: " << text << "\n";
        ready_ = false;
    }
    void candidate(const std::string& text) { out_ << "candidate: " << text << "\n"; }
    bool ready() const { return ready_; }

  private:
    std::ostream& out_;
    bool ready_ = true;
};

// Under sudo this is the person behind it, not root; without a name it is the real user ID of the
// process. An empty result can mean an unknown name or an unlisted ID, and checkUser calls
// userToAdd again to tell which.
std::optional<UserEntry> userToCheck(const Options& options) {
    if (std::string name = userToAdd(options); !name.empty())
        return findUser(options.paths, name);
    return findUserById(options.paths, getuid());
}

void checkUser(const Options& options, const std::optional<GroupEntry>& group, Checker& check) {
    if (!group) {
        check.missing("group portvx does not exist: run portvx-setup as root");
        return;
    }
    const auto user = userToCheck(options);
    if (!user) {
        const std::string name = userToAdd(options);
        check.missing(name.empty() ? "this user (uid " + std::to_string(getuid()) +
                                         ") is not in the user database"
                                   : "no such user " + quoted(name));
        return;
    }
    if (!userInGroup(*user, *group)) {
        check.missing("user " + user->name + " is not in group portvx: run portvx-setup --user " +
                      user->name + " as root");
        return;
    }
    // This process's own groups were fixed at login.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    // The first call only asks for the count, the second fills the list. The extra element keeps
    // the size above zero, as a size of zero would again ask for the count. With 3 groups: room
    // for 4, 3 filled, cut to 3; a failing call gives -1, which max turns into 0.
    groups.resize(static_cast<size_t>(
        std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    // The effective group is tested on its own because getgroups need not list it.
    const bool inSession = getegid() == group->gid ||
                           std::find(groups.begin(), groups.end(), group->gid) != groups.end();
    // The process can only speak for itself: under sudo, for another user or on a test tree its
    // own groups say nothing about the login in question, and the answer of the database stands.
    if (options.paths.isRealMachine() && user->uid == getuid() && !inSession) {
        check.missing("user " + user->name +
                      " is in group portvx, but this login predates it: log out and in again");
        return;
    }
    check.ok("user " + user->name + " is in group portvx");
}

// The node is the card service's alone: a member of group portvx who could open it would hold
// the card beside (or before) the service.
void checkGroupNode(const Options& options, const PciFunction& card, Checker& check) {
    const std::string node = options.paths.underRoot("/dev/vfio/" + card.iommuGroup);
    struct stat info {};
    if (::stat(node.c_str(), &info) != 0) {
        check.missing(node + " does not exist (the card is not bound to vfio-pci)");
        return;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    const auto service = findUser(options.paths, kServiceUser);
    if (!service) {
        check.missing(std::string("user ") + kServiceUser +
                      " does not exist: install portvx-daemon again (its sysusers.d entry makes "
                      "it)");
    } else if (info.st_uid != service->uid) {
        check.missing(node + " belongs to user " + std::to_string(info.st_uid) + ", not " +
                      kServiceUser + ": run portvx-setup as root (it installs the udev rule)");
    } else if ((info.st_mode & 0077) != 0 || (info.st_mode & 0600) != 0600) {
        // Reached for bits granted to group or others, as in 0660 (0660 & 0077 = 0060), and for an
        // owner lacking read or write, as in 0400 (0400 & 0600 = 0400).
        check.missing(node + " has mode " + mode + ", not 0600 (" + kServiceUser +
                      " alone): run portvx-setup as root");
    } else {
        check.ok(node + " belongs to " + kServiceUser + ", mode " + mode);
    }
}

void checkResets(const Options& options, const PciFunction& card, Checker& check) {
    const auto method = readAttribute(options.paths.pciDevice(card.address) + "/reset_method");
    // An attribute that cannot be read has two readings: with neither reset file present no reset
    // can happen, and any other case is reported as a kernel that cannot stop them. A readable one
    // names the methods still in use, and blank text means they were cleared.
    if (!method && hasNoResetMethod(options.paths, card))
        check.ok(cardText(card) + " has no reset method: vfio-pci cannot reset it");
    else if (!method)
        check.missing(cardText(card) + ": this kernel cannot stop vfio-pci's resets");
    else if (!trimmed(*method).empty())
        check.missing(cardText(card) + " is reset on every first open and last close (" +
                      trimmed(*method) + "): run portvx-setup as root");
    else
        check.ok("resets of " + cardText(card) + " are stopped");
}

// Without an IOMMU group vfio-pci cannot take the card; with "portIo" the service reaches it
// by port I/O instead, as long as no other driver holds its ports.
void checkPortIoCard(const PciFunction& card, Checker& check) {
    if (card.driver.empty())
        check.ok(cardText(card) + " has no driver and no IOMMU group: " + kPortIoWay);
    else
        check.missing(cardText(card) + " is bound to " + card.driver +
                      ", which holds its ports: port I/O needs the card without a driver (echo " +
                      card.address + " > /sys/bus/pci/drivers/" + card.driver + "/unbind)");
}

// Port I/O is refused by a kernel in lockdown (Debian's, under Secure Boot) as /dev/port and
// ioperm are.
void checkLockdown(const Options& options, Checker& check) {
    const auto lockdown = readAttribute(options.paths.sysfs + "/kernel/security/lockdown");
    const std::string mode = lockdown ? trimmed(*lockdown) : "";
    // The kernel lists the modes and puts the active one in brackets. For "none [integrity]
    // confidentiality" open is 5 and close is 15, so the 15 - 5 - 1 = 9 characters from 6 on give
    // integrity. Text without brackets leaves chosen empty, which counts as not locked down.
    const size_t open = mode.find('['), close = mode.find(']');
    const std::string chosen =
        open != std::string::npos && close > open ? mode.substr(open + 1, close - open - 1) : "";
    if (chosen.empty() || chosen == "none")
        check.ok("the kernel is not locked down: port I/O is allowed");
    else
        check.missing("the kernel is locked down (" + chosen +
                      "), which refuses port I/O: turn off Secure Boot, or bind the cards to "
                      "vfio-pci on a machine with an IOMMU");
}

// The tests stop at the first result that makes the rest pointless: without a group there is no
// node, and without vfio-pci the node cannot be judged. portIo replaces the VFIO path only for a
// card without a group; one that has a group still needs vfio-pci.
void checkCard(const Options& options, const Claim& claim, const PciFunction& card,
               Checker& check) {
    check.ok(cardText(card) + " found");
    if (card.iommuGroup.empty() && claim.portIo) {
        checkPortIoCard(card, check);
        return;
    }
    if (card.iommuGroup.empty()) {
        check.missing(cardText(card) + " has no IOMMU group: " + kNoIommuAdvice);
        return;
    }
    if (card.driver != kVfioDriver) {
        check.missing(cardText(card) + " is bound to " +
                      (card.driver.empty() ? std::string("no driver") : card.driver) +
                      ", not vfio-pci: run portvx-setup as root");
        return;
    }
    check.ok(cardText(card) + " is bound to vfio-pci, IOMMU group " + card.iommuGroup);
    checkGroupNode(options, card, check);
    if (!claim.allowResets)
        checkResets(options, card, check);
}

const char* const kNotInGroup = "you are not in group portvx";

void notAllowed(const std::string& path, Checker& check) {
    check.missing("portvxd's socket " + path + " cannot be reached: " + kNotInGroup +
                  " (sudo portvx-setup --user $USER adds you; then log in again)");
}

void checkService(const Options& options, Checker& check) {
    const std::string path = options.paths.daemonSocket();
    struct stat info {};
    // errno is looked at straight after the stat it belongs to. A directory on the way that the
    // user may not search gives EACCES, which points to group membership and not to a stopped
    // service, so it is told apart before the general test below.
    if (::stat(path.c_str(), &info) != 0 && (errno == EACCES || errno == EPERM)) {
        notAllowed(path, check);
        return;
    }
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        check.missing("portvxd is not running (no socket " + path +
                      "): sudo systemctl start portvxd; journalctl -u portvxd says why it ended");
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array and the copy below includes the terminator, so the longest path
    // that fits is one byte shorter than the array: 107 characters for Linux's 108 bytes.
    if (path.size() >= sizeof address.sun_path) {
        check.missing("the socket path " + path + " is too long");
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // A socket file can outlive its service, so only a connection proves that someone listens. The
    // socket type must be the one the service listens with, else connect fails even though it
    // runs.
    const int result =
        fd < 0 ? -1 : ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before close, which may overwrite errno and with it the reason given below.
    const int cause = errno;
    if (fd >= 0)
        ::close(fd);
    if (result == 0)
        check.ok("portvxd is running (" + path + ")");
    else if (cause == EACCES || cause == EPERM)
        notAllowed(path, check);
    else
        check.missing("portvxd is not running (" + path + ": " + std::strerror(cause) + ")");
}

// The installed file must equal what runSetup would write now, byte for byte. So a changed claim,
// a changed allowResets, another program path or an edit by hand shows as out of date.
void checkRules(const Options& options, const Claim& claim, Checker& check) {
    const auto installed = readAttribute(options.paths.udevRules());
    if (installed && *installed == udevRules(claim, PORTVX_SETUP_PROGRAM))
        check.ok("udev rules for the claimed cards are installed");
    else
        check.missing("udev rules for the claimed cards (" + options.paths.udevRules() + ") are " +
                      (installed ? "out of date" : "not installed") + ": run portvx-setup as root");
}

}  // namespace

// Builds one rule per claimed device and one for the group nodes, so two devices give three rules.
// In udev syntax == tests, = assigns and += appends, so a slip between them turns a test into a
// change. %k is the kernel's name of the device: the PCI address in the first rules, the group
// number in the last.
std::string udevRules(const Claim& claim, const std::string& setupProgram) {
    std::string rules =
        "# Written by portvx-setup from the claim of /etc/portvx/portvx.conf: run it again after\n"
        "# changing the claim. Claimed cards go to vfio-pci before the drivers of rules 80 and\n"
        "# later load; vfio-pci's resets on open and close are stopped.\n";
    for (const uint16_t device : claim.devices) {
        rules += "ACTION==\"add\", SUBSYSTEM==\"pci\", ATTR{vendor}==\"0x" + hex4(claim.vendor) +
                 "\", ATTR{device}==\"0x" + hex4(device) + "\", ATTR{driver_override}=\"" +
                 kVfioDriver + "\"";
        // RUN programs start in the order they were added, so the resets are stopped before the
        // helper binds the card and it can be opened through vfio-pci.
        if (!claim.allowResets)
            rules += ", RUN+=\"" + setupProgram + " --no-reset %k\"";
        rules += ", RUN+=\"" + setupProgram + " --bind %k\"\n";
    }
    // PROGRAM matches only when the helper exits with 0, so nodes of other groups keep their usual
    // owner. The pattern [0-9]* leaves out /dev/vfio/vfio, the container node that VFIO users
    // share.
    rules +=
        "# The VFIO group nodes of IOMMU groups holding a claimed card belong to the card "
        "service alone.\n"
        "SUBSYSTEM==\"vfio\", KERNEL==\"[0-9]*\", PROGRAM=\"" +
        setupProgram +
        " --is-portvx-group %k\", OWNER=\"portvxd\", GROUP=\"root\", MODE=\"0600\"\n";
    return rules;
}

// Refusals come first, then changes: the user name and the claim are checked before Actions
// exists, so a bad argument leaves the machine as it was. A dry run or a tree of other paths needs
// no root.
int runSetup(const Options& options, std::ostream& out, std::ostream& err) {
    const Paths& paths = options.paths;
    if (!options.dryRun && paths.isRealMachine() && geteuid() != 0) {
        err << "portvx-setup: changing this machine needs root (sudo portvx-setup); "
               "portvx-setup --check says what is missing\n";
        return kNotReady;
    }
    const std::string userName = userToAdd(options);
    const std::optional<UserEntry> user =
        userName.empty() ? std::nullopt : std::optional(validUser(paths, userName));
    const Claim claim = loadClaim(paths);
    if (claim.empty()) {
        err << "portvx-setup: nothing is claimed: set \"vendor\" and \"devices\" in "
            << claim.source << " (portvx-setup(8)), then run portvx-setup again\n";
        return kNotReady;
    }
    out << "claimed: " << claimText(claim) << " (" << claim.source << ")\n";
    if (iommuGroupCount(paths) == 0)
        out << "this machine has no IOMMU: " << (claim.portIo ? kPortIoWay : kNoIommuAdvice)
            << "\n";
    const std::vector<PciFunction> cards = claimedFunctions(paths, claim);
    if (cards.empty())
        out << "no claimed card is present now; the udev rules take it when it appears\n";
    std::vector<PciFunction> usable;
    for (const PciFunction& card : cards)
        if (describeGroup(paths, card, claim.portIo, out))
            usable.push_back(card);

    Actions actions(options.dryRun, out, err);
    actions.writeFile(paths.modulesLoad(), "vfio-pci\n");
    actions.writeFile(paths.udevRules(), udevRules(claim, PORTVX_SETUP_PROGRAM));
    // usermod -aG fails for a group that does not exist, so groupadd has to precede setupUser.
    if (!findGroup(paths, kGroup))
        actions.run({"groupadd", "--system", kGroup});
    setupUser(paths, user, actions, out);
    // The directory is there once the driver is registered, whether loaded as a module or built
    // in. bindCard needs it, as drivers_probe would otherwise find no driver matching the
    // override.
    if (!isDirectory(paths.sysfs + "/bus/pci/drivers/vfio-pci"))
        actions.run({"modprobe", kVfioDriver});
    // udev is told of the new file before any card is moved, so group nodes that appear through
    // bindCard can get their owner from the rules at once.
    const bool udevRunning = exists(paths.underRoot("/run/udev/control"));
    if (udevRunning)
        actions.run({"udevadm", "control", "--reload"});
    for (const PciFunction& card : usable) {
        if (!claim.allowResets)
            stopResetsOf(paths, card, actions, err);
        bindCard(paths, card, actions);
    }
    // Group nodes made before the rules were there get their owner now.
    if (udevRunning && !usable.empty())
        actions.run({"udevadm", "trigger", "--action=add", "--subsystem-match=vfio"});
    startService(paths, actions, out);

    // No failed step returns early above; the failures are gathered and judged once, so one stuck
    // card does not keep the others from being set up.
    if (actions.failed()) {
        err << "portvx-setup: some steps failed (above); portvx-setup --check says what is "
               "missing\n";
        return kNotReady;
    }
    out << (options.dryRun ? "dry run: nothing was changed\n"
                           : "done: portvx-setup --check says whether all is ready\n");
    return kOk;
}

// The PCI functions whose device IDs the card catalogue knows, with the vendor ID each has: what
// an owner would claim.
void listCandidates(const Options& options, Checker& check) {
    // The lookup goes by the device ID alone, and the vendor ID is printed as found. These lines
    // are hints and leave the verdict as it is.
    for (const PciFunction& function : scanPci(options.paths)) {
        const portvx::detail::CardDescription* description =
            portvx::detail::findDescription({}, function.device);
        if (!description)
            continue;
        check.candidate(cardText(function) + " has the device ID of " + description->name +
                        ": to claim it, \"vendor\": \"0x" + hex4(function.vendor) +
                        "\", \"devices\": [\"0x" + hex4(function.device) + "\"]");
    }
}

// Every requirement is looked at, also after one is found missing: the owner learns all there
// is to do at once.
int runCheck(const Options& options, std::ostream& out) {
    Checker check(out);
    // When loadClaim throws, this stays as built: empty and with portIo false. The tests of rules
    // and cards are then skipped, while the IOMMU, the user, the candidates and the service are
    // still looked at.
    Claim claim;
    try {
        claim = loadClaim(options.paths);
        if (claim.empty()) {
            check.missing("nothing is claimed: set \"vendor\" and \"devices\" in " + claim.source +
                          " or PORTVX_CLAIM=VVVV:DDDD");
        } else {
            check.ok("claimed: " + claimText(claim) + " (" + claim.source + ")");
        }
    } catch (const Refusal& refusal) {
        check.missing(std::string("a usable configuration: ") + refusal.what());
    }
    if (const size_t groups = iommuGroupCount(options.paths); groups > 0)
        check.ok("the IOMMU is on (" + std::to_string(groups) + " groups)");
    else if (claim.portIo)
        check.ok(std::string("no IOMMU, and none is needed: ") + kPortIoWay);
    else
        check.missing("no IOMMU: " + std::string(kNoIommuAdvice));
    if (claim.portIo)
        checkLockdown(options, check);
    if (!claim.empty())
        checkRules(options, claim, check);
    const auto group = findGroup(options.paths, kGroup);
    checkUser(options, group, check);
    const std::vector<PciFunction> cards =
        claim.empty() ? std::vector<PciFunction>{} : claimedFunctions(options.paths, claim);
    if (!claim.empty() && cards.empty())
        check.missing("no claimed card (" + claimText(claim) + ") is in this machine");
    if (cards.empty())
        listCandidates(options, check);
    for (const PciFunction& card : cards)
        checkCard(options, claim, card, check);
    checkService(options, check);
    return check.ready() ? kOk : kNotReady;
}

// Answers the PROGRAM of the vfio rule. One claimed member is enough, since the node stands for
// the whole group, and a member that cannot be read is passed over. kNotReady here just means that
// the group holds no claimed card.
int isPortvxGroup(const Paths& paths, const std::string& group) {
    if (!isGroupNumber(group))
        return kRefused;
    const Claim claim = loadClaim(paths);
    for (const std::string& member : groupMembers(paths, group))
        if (const auto function = readPciFunction(paths, member))
            if (claim.claims(function->vendor, function->device))
                return kOk;
    return kNotReady;
}

// The claimed card at an address a udev rule passed; none, with the exit status, otherwise.
std::optional<PciFunction> claimedCardArgument(const Paths& paths, const std::string& address,
                                               std::ostream& err, int* status) {
    // The form is checked before the address is looked up in sysfs. A malformed address gives
    // kRefused, a well-formed one that is not a claimed card gives kNotReady.
    if (!isPciAddress(address)) {
        err << "portvx-setup: " << quoted(address)
            << " is not a PCI address (dddd:bb:dd.f, lowercase hex)\n";
        *status = kRefused;
        return std::nullopt;
    }
    auto card = claimedCard(paths, address, err);
    *status = card ? kOk : kNotReady;
    return card;
}

int stopResets(const Paths& paths, const std::string& address, std::ostream& out,
               std::ostream& err) {
    int status = kOk;
    const auto card = claimedCardArgument(paths, address, err, &status);
    if (!card)
        return status;
    Actions actions(false, out, err);
    return stopResetsOf(paths, *card, actions, err) ? kOk : kNotReady;
}

int bindToVfio(const Paths& paths, const std::string& address, std::ostream& out,
               std::ostream& err) {
    int status = kOk;
    const auto card = claimedCardArgument(paths, address, err, &status);
    if (!card)
        return status;
    Actions actions(false, out, err);
    bindCard(paths, *card, actions);
    // bindCard returns nothing, so the outcome of its writes is read from actions. A card already
    // on vfio-pci gets only its override written, so a repeated event leaves the binding alone.
    return actions.failed() ? kNotReady : kOk;
}

}  // namespace portvxsetup
