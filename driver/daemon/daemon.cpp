#include "daemon.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "hardware/daemon_protocol.h"
#include "models/models.h"
#include "portvx.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "trace/trace.h"

namespace portvx::daemon {

using detail::BenchLock;
using detail::CardDescription;
using detail::RegisterStep;
using detail::Segment;

namespace {

constexpr size_t kMaxClients = 1024;

std::string errnoText() {
    return std::strerror(errno);
}

void logLine(const std::string& line) {
    std::fprintf(stderr, "portvxd: %s\n", line.c_str());
}

std::string hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

int groupId(const std::string& name) {
    if (name.empty())
        return -1;
    const group* entry = getgrnam(name.c_str());
    return entry ? static_cast<int>(entry->gr_gid) : -1;
}

}  // namespace

struct Daemon::Card {
    PciFunction function;
    std::unique_ptr<Device> device;
    const CardDescription* description = nullptr;
    uint32_t window = 0;
    uint32_t error = 0;
    bool interrupts = false;
    std::string note;
    std::vector<uint32_t> captureOffsets;
};

Daemon::Daemon(DaemonOptions options, DeviceLayer& layer)
    : options_(std::move(options)), layer_(layer) {
    if (options_.socketPath.empty())
        options_.socketPath = detail::kDefaultDaemonSocket;
    if (options_.segmentPath.empty())
        options_.segmentPath = detail::kDefaultHardwareSegment;
}

Daemon::~Daemon() {
    shutDown();
}

void Daemon::start() {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (stopFd_ < 0 || epollFd_ < 0)
        throw std::runtime_error("cannot set up the event loop: " + errnoText());
    retireEarlierSegment();
    openCards();
    publishSegment();
    listen();
    watch(stopFd_);
    for (const auto& card : cards_) {
        if (card->interrupts)
            watch(card->device->interruptFd());
    }
    started_ = true;
}

// Clients of an earlier daemon may still sleep in its segment or hold its card fds (which keeps
// a vfio group open): ending its requests and marking it retired sends them to this daemon.
void Daemon::retireEarlierSegment() {
    const int fd = open(options_.segmentPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    std::string why;
    Segment* old = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
        old = detail::mapSegmentFd(fd, &why);
    close(fd);
    if (!old)
        return;
    if (old->hardware) {
        BenchLock lock(*old, std::nothrow);
        if (lock.held()) {
            detail::retireSegment(*old);
            logLine("retired the segment of an earlier daemon (pid " +
                    std::to_string(old->daemonPid) + ")");
        }
    }
    detail::unmapSegment(old);
}

void Daemon::openCards() {
    const detail::HardwareConfig& config = options_.config;
    if (config.vendorId == 0 || config.deviceIds.empty()) {
        logLine("no cards are claimed (" +
                (config.path.empty() ? std::string("no configuration") : config.path) + ")");
        return;
    }
    std::vector<PciFunction> functions = layer_.scan();
    std::sort(functions.begin(), functions.end(),
              [](const PciFunction& a, const PciFunction& b) { return a.address < b.address; });
    for (const PciFunction& function : functions) {
        const bool claimed = function.vendor == config.vendorId &&
                             std::find(config.deviceIds.begin(), config.deviceIds.end(),
                                       function.device) != config.deviceIds.end();
        if (!claimed)
            continue;
        if (cards_.size() == static_cast<size_t>(detail::kMaxCards)) {
            logLine("more than " + std::to_string(detail::kMaxCards) + " cards; " +
                    function.address + " and later ones are left out");
            break;
        }
        openCard(function);
    }
}

void Daemon::openCard(const PciFunction& function) {
    auto card = std::make_unique<Card>();
    card->function = function;
    card->description = detail::findDescription(options_.config.descriptions, function.device);
    const int bar = chooseIoBar(function, card->description ? card->description->bar : -1);
    const bool clearingKnown = card->description && card->description->clearInterrupt;
    const bool wantInterrupt = clearingKnown && function.irq != 0;
    std::string openNote;  // what an open that worked still has to say
    if (bar < 0) {
        card->error = PORTVX_ERROR_NO_DRIVER;
        card->note = "no I/O BAR to reach the registers through";
    } else {
        OpenResult opened = layer_.open(function, bar, wantInterrupt);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.busyRetryMs);
        // Clients of an earlier daemon drop their card fds once they see it retired.
        while (!opened.device && opened.error == PORTVX_ERROR_DEVICE_BUSY &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            opened = layer_.open(function, bar, wantInterrupt);
        }
        card->device = std::move(opened.device);
        card->error = card->device ? 0 : opened.error;
        card->note = card->device ? "via " + card->device->path() : opened.why;
        openNote = card->device ? opened.why : "";
    }
    if (card->device) {
        const uint32_t described =
            card->description ? card->description->window : card->device->size();
        card->window = std::min({described, card->device->size(), detail::kMaxWindow});
        card->interrupts = wantInterrupt && card->device->interruptFd() >= 0;
        if (!card->interrupts) {
            card->note += !card->description  ? "; interrupts off: no description of this card"
                          : !clearingKnown    ? "; interrupts off: how this model's interrupt is "
                                                "cleared is not known"
                          : function.irq == 0 ? "; interrupts off: the card has no interrupt line"
                          : openNote.empty()  ? "; interrupts off: this path has none"
                                              : "; interrupts off";
        }
        if (!openNote.empty())
            card->note += " (" + openNote + ")";
    }
    if (card->description && card->description->cosGroups != 0) {
        card->captureOffsets = card->description->captureOffsets;
        if (card->captureOffsets.empty()) {
            for (uint32_t g = 0; g < card->description->cosGroups; ++g)
                for (uint32_t port = 0; port < 3; ++port)
                    card->captureOffsets.push_back(card->description->groupOffset + 4 * g + port);
        }
    }
    logLine(function.address + " " + hex4(function.device) + ": " + card->note);
    cards_.push_back(std::move(card));
}

void Daemon::publishSegment() {
    detail::HardwareSegment made =
        detail::createHardwareSegment(options_.segmentPath, groupId(options_.group));
    segment_ = made.segment;
    segmentFd_ = made.fd;
    BenchLock lock(*segment_);
    for (size_t i = 0; i < cards_.size(); ++i) {
        const Card& card = *cards_[i];
        detail::CardState& state = segment_->cards[i];
        const CardDescription* description = card.description;
        state.deviceId = card.function.device;
        const int bar = chooseIoBar(card.function, description ? description->bar : -1);
        state.base = bar >= 0 ? static_cast<uint32_t>(card.function.bars[bar].start) : 0;
        state.window = card.window;
        if (description) {
            state.kind = static_cast<uint32_t>(description->kind);
            // Only the groups the reachable window holds.
            uint32_t groups = std::min<uint32_t>(description->groups, detail::kMaxGroups);
            while (groups > 0 && description->groupOffset + 4 * groups > state.window)
                --groups;
            state.groupCount = groups;
            state.groupOffset = description->groupOffset;
            state.cosGroups = std::min(description->cosGroups, groups);
            state.tstMode = static_cast<uint32_t>(description->tstMode);
        }
        const std::string name =
            description ? description->name : "Unknown card " + hex4(card.function.device);
        std::snprintf(state.name, sizeof state.name, "%s", name.c_str());
        std::snprintf(state.note, sizeof state.note, "%s: %s", card.function.address.c_str(),
                      card.note.c_str());
        state.accessError = card.error;
        state.interruptsOff = card.interrupts ? 0 : 1;
    }
    segment_->cardCount = static_cast<uint32_t>(cards_.size());
    segment_->driverPresent = 1;
}

void Daemon::listen() {
    const std::string& path = options_.socketPath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Only a socket left by an earlier daemon is replaced, never another kind of file.
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            throw std::runtime_error(path + " exists and is not a socket; refused");
        unlink(path.c_str());
    }
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot listen on " + path + ": " + errnoText());
    }
    const int gid = groupId(options_.group);
    const mode_t mode = gid >= 0 ? 0660 : 0600;
    if ((gid >= 0 && chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) ||
        chmod(path.c_str(), mode) != 0 || ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("cannot set up " + path + ": " + errnoText());
    }
    watch(listenFd_);
}

void Daemon::watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
        throw std::runtime_error("cannot watch a descriptor: " + errnoText());
}

void Daemon::run() {
    if (!started_)
        return;
    epoll_event events[32];
    for (;;) {
        const int count = epoll_wait(epollFd_, events, 32, -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::runtime_error("event loop: " + errnoText());
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stopFd_)
                return;
            if (fd == listenFd_) {
                acceptClient();
                continue;
            }
            bool handled = false;
            for (size_t c = 0; c < cards_.size() && !handled; ++c) {
                if (cards_[c]->interrupts && cards_[c]->device->interruptFd() == fd) {
                    handleInterrupt(c);
                    handled = true;
                }
            }
            if (!handled)
                serveClient(fd);
        }
    }
}

void Daemon::stop() {
    const uint64_t one = 1;
    if (stopFd_ >= 0 && write(stopFd_, &one, sizeof one) < 0)
        logLine("cannot signal the stop: " + errnoText());
}

void Daemon::acceptClient() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (clients_.size() >= kMaxClients) {
        close(fd);
        return;
    }
    clients_.push_back(fd);
    watch(fd);
}

void Daemon::dropClient(int fd) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
}

// A client says hello once and gets the segment and the card accesses; after that the connection
// only tells each side that the other is still there.
void Daemon::serveClient(int fd) {
    detail::Hello hello{};
    const ssize_t received = recv(fd, &hello, sizeof hello, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (received != sizeof hello || hello.magic != detail::kHelloMagic ||
        hello.version != detail::kProtocolVersion) {
        dropClient(fd);
        return;
    }
    detail::Welcome welcome{};
    welcome.magic = detail::kWelcomeMagic;
    welcome.version = detail::kProtocolVersion;
    welcome.cardCount = static_cast<uint32_t>(cards_.size());
    std::vector<int> fds{segmentFd_};
    for (size_t i = 0; i < cards_.size(); ++i) {
        const Card& card = *cards_[i];
        detail::WireCard& wire = welcome.cards[i];
        if (!card.device)
            continue;
        const ClientAccess access = card.device->clientAccess();
        wire.access = static_cast<detail::WireAccess>(access.kind);
        wire.size = card.window;
        wire.fileOffset = access.fileOffset;
        wire.port = access.port;
        wire.benchCard = access.benchCard;
        if (access.kind != AccessKind::PortIo) {
            if (access.fd < 0) {
                wire.access = detail::WireAccess::None;
                continue;
            }
            fds.push_back(access.fd);
        }
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (detail::kMaxCards + 1))] = {};
    iovec part{&welcome, sizeof welcome};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    if (sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof welcome)
        dropClient(fd);
}

namespace {

// One step of a clearing sequence through the device, traced as the daemon's own access.
void runStep(Segment& segment, int card, Device& device, const RegisterStep& step,
             uint32_t window) {
    const auto bytes = static_cast<uint32_t>(step.width / 8);
    if (step.offset > window || bytes > window - step.offset)
        return;
    uint32_t value = 0;
    if (step.action != RegisterStep::Action::Write) {
        device.read(step.offset, static_cast<int>(bytes), &value);
        detail::traceAppend(segment, detail::readOpOf(step.width), step.width, card, step.offset, 0,
                            value);
    }
    if (step.action == RegisterStep::Action::Read)
        return;
    const uint32_t written = step.action == RegisterStep::Action::Write
                                 ? step.value
                                 : (value & step.keepMask) | step.value;
    const bool ok = device.write(step.offset, static_cast<int>(bytes), written);
    detail::traceAppend(segment, detail::writeOpOf(step.width), step.width, card, step.offset,
                        written, ok);
}

}  // namespace

// Capture, clear the source, unmask, then hand the interrupt over as the bench does: unmasking
// while the source still holds the line would signal again.
void Daemon::handleInterrupt(size_t index) {
    Card& card = *cards_[index];
    Device& device = *card.device;
    device.acknowledgeInterrupt();
    const int cardNumber = static_cast<int>(index);
    BenchLock lock(*segment_, std::nothrow);
    if (!lock.held()) {
        device.unmaskInterrupt();
        return;
    }
    uint8_t captured[3 * detail::kMaxGroups] = {};
    for (size_t k = 0; k < card.captureOffsets.size() && k < sizeof captured; ++k) {
        uint32_t value = 0;
        if (card.captureOffsets[k] < card.window)
            device.read(card.captureOffsets[k], 1, &value);
        captured[k] = static_cast<uint8_t>(value);
        detail::traceAppend(*segment_, bench::Op::RelInPortB, 8, cardNumber, card.captureOffsets[k],
                            0, value);
    }
    for (const RegisterStep& step : *card.description->clearInterrupt)
        runStep(*segment_, cardNumber, device, step, card.window);
    device.unmaskInterrupt();
    detail::raiseCapturedInterrupt(*segment_, cardNumber, 1, detail::IrqSource::Hardware,
                                   card.captureOffsets.empty() ? nullptr : captured);
}

std::vector<Daemon::CardReport> Daemon::cards() const {
    std::vector<CardReport> reports;
    for (const auto& card : cards_) {
        reports.push_back({card->function.address, card->function.device,
                           card->description ? card->description->name : "", card->note,
                           card->error});
    }
    return reports;
}

// Every pending wait ends (no driver), clients are told by the connection closing, and the names
// go; the cards close with their devices.
void Daemon::shutDown() {
    if (segment_) {
        BenchLock lock(*segment_, std::nothrow);
        if (lock.held())
            detail::retireSegment(*segment_);
    }
    for (int fd : clients_)
        close(fd);
    clients_.clear();
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(options_.socketPath.c_str());
        listenFd_ = -1;
    }
    if (segment_) {
        // The name goes only while it is still this daemon's segment.
        struct stat named {};
        struct stat own {};
        if (stat(options_.segmentPath.c_str(), &named) == 0 && fstat(segmentFd_, &own) == 0 &&
            named.st_ino == own.st_ino && named.st_dev == own.st_dev) {
            unlink(options_.segmentPath.c_str());
        }
        detail::unmapSegment(segment_);
        close(segmentFd_);
        segment_ = nullptr;
    }
    cards_.clear();
    if (epollFd_ >= 0)
        close(epollFd_);
    if (stopFd_ >= 0)
        close(stopFd_);
    epollFd_ = stopFd_ = -1;
}

}  // namespace portvx::daemon
