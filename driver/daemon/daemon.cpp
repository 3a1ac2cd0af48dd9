// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvxd's core: the cards it owns, the hardware segment, its clients and the card interrupts.
#include "daemon.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "hardware/daemon_protocol.h"
#include "models/models.h"
#include "portvx.h"
#include "portvx/bench_types.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment_lock.h"
#include "trace/trace.h"

namespace portvx::daemon {

using detail::BenchLock;
using detail::CardDescription;
using detail::RegisterStep;
using detail::Segment;

namespace {

constexpr size_t kMaxClients = 1024;
// Every lock the daemon takes on the segment (SegmentLock, but for the fresh one it fills) gives
// up after this: a member of the group can set the lock word and leave it set.
constexpr std::chrono::milliseconds kLockTimeout{500};
// How often the segment is looked at, late hellos dropped and a paused accept tried again.
constexpr int64_t kTickNs = 250'000'000;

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

pid_t peerProcess(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.pid
                                                                               : 0;
}

uid_t peerCredentialUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

// The part of a card's record the daemon alone writes: everything before the group states.
constexpr size_t kPublishedBytes = offsetof(detail::CardState, groups);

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
    // The processes the card's file was handed to that may still hold it (a process keeps the
    // file past its connection if it wants); the guard names them when it repairs the card.
    std::set<pid_t> handedTo;
};

Daemon::Daemon(DaemonOptions options, DeviceLayer& layer)
    : options_(std::move(options)), layer_(layer) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (options_.socketPath.empty())
        options_.socketPath = detail::kDefaultDaemonSocket;
    if (!options_.peerUser)
        options_.peerUser = peerCredentialUser;
}

Daemon::~Daemon() {
    shutDown();
}

void Daemon::start() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    tickFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (stopFd_ < 0 || epollFd_ < 0 || tickFd_ < 0)
        throw std::runtime_error("cannot set up the event loop: " + errnoText());
    const itimerspec every{{0, kTickNs}, {0, kTickNs}};
    timerfd_settime(tickFd_, 0, &every, nullptr);
    openCards();
    StartPhase opening = StartPhase::Opening;
    if (!startPhase_.compare_exchange_strong(opening, StartPhase::Publishing))
        throw std::runtime_error("stopped while starting");
    publishSegment();
    listen();
    watch(stopFd_);
    watch(tickFd_);
    for (const auto& card : cards_) {
        if (card->interrupts)
            watch(card->device->interruptFd());
    }
    started_ = true;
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

namespace {

// A clearing or capture step the card's reachable window (its description's, clipped to the BAR)
// does not hold: the source would never be cleared, so the card runs without interrupts.
std::string stepOutsideWindow(const CardDescription& description, uint32_t window) {
    const auto what = [window](const char* kind, uint32_t offset) {
        return std::string(kind) + " at " + hex4(offset) + " is outside the " + hex4(window) +
               " bytes of the card's window and BAR";
    };
    for (const RegisterStep& step : *description.clearInterrupt) {
        const auto bytes = static_cast<uint32_t>(step.width / 8);
        if (step.offset >= window || bytes > window - step.offset)
            return what("a clearing step", step.offset);
    }
    for (uint32_t offset : description.captureOffsets) {
        if (offset >= window)
            return what("a capture", offset);
    }
    return {};
}

}  // namespace

std::string Daemon::stepOutside(const Card& card) const {
    return card.description && card.description->clearInterrupt
               ? stepOutsideWindow(*card.description, card.window)
               : std::string();
}

void Daemon::openCard(const PciFunction& function) {
    auto card = std::make_unique<Card>();
    card->function = function;
    card->description = detail::findDescription(options_.config.descriptions, function.device);
    const int bar = chooseIoBar(function, card->description ? card->description->bar : -1);
    if (bar < 0) {
        card->error = PORTVX_ERROR_NO_DRIVER;
        card->note = "no I/O BAR to reach the registers through";
    } else {
        OpenResult opened = layer_.open(function, bar, wantsInterrupt(*card));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.busyRetryMs);
        // Clients of an earlier daemon drop their card fds once they see it retired; a card
        // still busy after that is tried again on every tick (openBusyCards).
        while (!opened.device && opened.error == PORTVX_ERROR_DEVICE_BUSY &&
               std::chrono::steady_clock::now() < deadline && !stopRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            opened = layer_.open(function, bar, wantsInterrupt(*card));
        }
        takeDevice(*card, std::move(opened));
    }
    logLine(function.address + " " + hex4(function.device) + ": " + card->note);
    cards_.push_back(std::move(card));
}

bool Daemon::wantsInterrupt(const Card& card) {
    return card.description && card.description->clearInterrupt && card.function.irq != 0;
}

// The card's device as the layer opened it (or why not), with what follows from it: the window,
// interrupts, the note.
void Daemon::takeDevice(Card& card, OpenResult opened) {
    const bool clearingKnown = card.description && card.description->clearInterrupt;
    const bool wantInterrupt = wantsInterrupt(card);
    card.device = std::move(opened.device);
    card.error = card.device ? 0 : opened.error;
    card.note = card.device ? "via " + card.device->path() : opened.why;
    const std::string openNote = card.device ? opened.why : "";  // what an open that worked says
    const auto& function = card.function;
    if (card.device) {
        const uint32_t described =
            card.description ? card.description->window : card.device->size();
        card.window = std::min({described, card.device->size(), detail::kMaxWindow});
        card.interrupts = wantInterrupt && card.device->interruptFd() >= 0;
        const std::string outside = card.interrupts ? stepOutside(card) : std::string();
        if (!outside.empty()) {
            card.interrupts = false;
            card.note += "; interrupts off: " + outside;
        } else if (!card.interrupts) {
            card.note += !card.description   ? "; interrupts off: no description of this card"
                         : !clearingKnown    ? "; interrupts off: how this model's interrupt is "
                                               "cleared is not known"
                         : function.irq == 0 ? "; interrupts off: the card has no interrupt line"
                         : openNote.empty()  ? "; interrupts off: this path has none"
                                             : "; interrupts off";
        }
        if (!openNote.empty())
            card.note += " (" + openNote + ")";
    }
    if (card.description && card.description->cosGroups != 0) {
        card.captureOffsets = card.description->captureOffsets;
        if (card.captureOffsets.empty()) {
            for (uint32_t g = 0; g < card.description->cosGroups; ++g)
                for (uint32_t port = 0; port < 3; ++port)
                    card.captureOffsets.push_back(card.description->groupOffset + 4 * g + port);
        }
    }
}

void Daemon::publishSegment() {
    const detail::HardwareSegment made = detail::createHardwareSegment();
    segment_ = made.segment;
    segmentFd_ = made.fd;
    BenchLock lock(*segment_);
    published_.clear();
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
        const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
        published_.emplace_back(bytes, bytes + kPublishedBytes);
    }
    segment_->cardCount = static_cast<uint32_t>(cards_.size());
    segment_->driverPresent = 1;
    mutexKind_ = segment_->mutex.__data.__kind;
}

// Why the segment can no longer be trusted (its lock held too long, a header or a card record
// that is not what this daemon wrote); empty while it is sound.
std::string Daemon::segmentDefect() {
    SegmentLock lock(*segment_, kLockTimeout);
    return lock.held() ? defectUnderLock() : lock.failure();
}

std::string Daemon::defectUnderLock() const {
    const Segment& segment = *segment_;
    if (segment.magic.load() != detail::kMagic || segment.version != detail::kLayoutVersion ||
        segment.size != sizeof(Segment) || segment.hardware != 1 ||
        segment.daemonPid != detail::currentPid() || segment.retired.load() != 0 ||
        segment.driverPresent != 1 || segment.cardCount != cards_.size() ||
        segment.mutex.__data.__kind != mutexKind_) {
        return "its header was overwritten";
    }
    for (size_t i = 0; i < published_.size(); ++i) {
        if (std::memcmp(&segment.cards[i], published_[i].data(), kPublishedBytes) != 0)
            return "the record of card " + std::to_string(i) + " was overwritten";
    }
    return {};
}

// The damaged segment is left to those who hold it, marked retired, and every connection is
// closed, so each client attaches anew and gets the fresh one; the daemon never looks at the
// old one again.
void Daemon::replaceDamagedSegment(const std::string& why) {
    logLine("the shared segment was damaged (" + why + "); a fresh one is published");
    dropAllClients();
    abandonSegment();
    publishSegment();
}

// Without its lock: only plain stores and wake-ups, nothing read from it.
void Daemon::abandonSegment() {
    if (!segment_)
        return;
    segment_->driverPresent = 0;
    segment_->retired.store(1, std::memory_order_release);
    for (size_t i = 0; i < cards_.size(); ++i)
        detail::wakeCard(*segment_, static_cast<int>(i));
    detail::unmapSegment(segment_);
    close(segmentFd_);
    segment_ = nullptr;
    segmentFd_ = -1;
}

namespace {

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Only a socket nobody listens on any more is replaced, never another kind of file, and never
// the socket of a daemon still serving.
void removeStaleSocket(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (!S_ISSOCK(info.st_mode))
        throw std::runtime_error(path + " exists and is not a socket; refused");
    const sockaddr_un address = socketAddress(path);
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool served = probe >= 0 && (connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                               sizeof address) == 0 ||
                                       errno == EAGAIN);
    if (probe >= 0)
        close(probe);
    if (served)
        throw std::runtime_error("another portvxd serves " + path + "; refused");
    unlink(path.c_str());
}

}  // namespace

void Daemon::listen() {
    if (options_.listenFd >= 0) {
        // The service manager's socket: it made it, owns its name and keeps it across restarts.
        listenFd_ = options_.listenFd;
        const int flags = fcntl(listenFd_, F_GETFL);
        fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK);
        fcntl(listenFd_, F_SETFD, FD_CLOEXEC);
        watch(listenFd_);
        return;
    }
    const std::string& path = options_.socketPath;
    removeStaleSocket(path);
    bindInPlace(path);
    watch(listenFd_);
}

// The socket is made under a temporary name, with its mode from the start (the umask of the bind)
// and its group, listened on, and only then renamed to its path: a client never finds it refusing
// connections or with another mode. Nothing here follows a link another user may have put in the
// socket's folder.
void Daemon::bindInPlace(const std::string& path) {
    const std::string draft = path + ".new";
    const sockaddr_un address = socketAddress(draft);
    const int gid = groupId(options_.group);
    const mode_t mode = gid >= 0 ? 0660 : 0600;
    unlink(draft.c_str());
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("cannot listen on " + path + ": " + errnoText());
    const mode_t previousMask = umask(0777 & ~mode);
    const int bound = bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(previousMask);
    if (bound != 0)
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(bindError));
    if ((gid >= 0 && lchown(draft.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) ||
        ::listen(listenFd_, 64) != 0 || rename(draft.c_str(), path.c_str()) != 0) {
        const std::string why = errnoText();
        unlink(draft.c_str());
        throw std::runtime_error("cannot set up " + path + ": " + why);
    }
    ownsSocketPath_ = true;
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
                acceptClients();
                continue;
            }
            if (fd == tickFd_) {
                tick();
                continue;
            }
            bool handled = false;
            for (size_t c = 0; c < cards_.size() && !handled; ++c) {
                if (cards_[c]->interrupts && cards_[c]->device->interruptFd() == fd) {
                    handleInterrupt(c);
                    handled = true;
                }
            }
            if (!handled && clients_.count(fd) != 0)
                serveClient(fd);
        }
    }
}

bool Daemon::abandonStart() {
    StartPhase opening = StartPhase::Opening;
    return startPhase_.compare_exchange_strong(opening, StartPhase::Abandoned);
}

void Daemon::stop() {
    stopRequested_.store(true);
    const uint64_t one = 1;
    if (stopFd_ >= 0 && write(stopFd_, &one, sizeof one) < 0)
        logLine("cannot signal the stop: " + errnoText());
}

// The segment and the cards are looked at, hellos that did not come in time are given up, a
// paused accept is tried again.
void Daemon::tick() {
    uint64_t expirations = 0;
    if (read(tickFd_, &expirations, sizeof expirations) < 0 && errno == EAGAIN)
        return;
    const std::string defect = segmentDefect();
    if (!defect.empty())
        replaceDamagedSegment(defect);
    openBusyCards();
    repairCards();
    const uint64_t now = detail::monotonicNs();
    std::vector<int> late;
    for (const auto& [fd, client] : clients_) {
        if (client.helloDeadlineNs != 0 && now > client.helloDeadlineNs)
            late.push_back(fd);
    }
    for (int fd : late)
        dropClient(fd);
    resumeAccepting();
}

// A card another process still held when the daemon started (a member that kept its file across
// a restart) is opened once it is let go. The clients attached meanwhile were told it is busy:
// a fresh segment that serves it is published and every client attaches anew.
void Daemon::openBusyCards() {
    bool opened = false;
    for (const auto& held : cards_) {
        Card& card = *held;
        if (card.device || card.error != PORTVX_ERROR_DEVICE_BUSY)
            continue;
        const int bar = chooseIoBar(card.function, card.description ? card.description->bar : -1);
        OpenResult result = layer_.open(card.function, bar, wantsInterrupt(card));
        if (!result.device && result.error == PORTVX_ERROR_DEVICE_BUSY)
            continue;
        takeDevice(card, std::move(result));
        logLine(card.function.address + " " + hex4(card.function.device) +
                ": no longer held elsewhere: " + card.note);
        if (card.interrupts)
            watch(card.device->interruptFd());
        opened = true;
    }
    if (!opened)
        return;
    logLine("a fresh segment is published with the cards opened");
    dropAllClients();
    abandonSegment();
    publishSegment();
}

// A client that uses a card holds its device file, so it can switch off what the daemon relies
// on: put back what was changed, and say so.
void Daemon::repairCards() {
    for (const auto& card : cards_) {
        if (!card->device)
            continue;
        const std::string repaired = card->device->repair();
        if (!repaired.empty())
            logLine(card->function.address + ": a client changed the card (" + holdersOf(*card) +
                    "): " + repaired);
    }
}

// Who can have made the change: the processes handed the card's file that are still there.
std::string Daemon::holdersOf(Card& card) {
    std::vector<pid_t> gone;
    std::string pids;
    for (pid_t pid : card.handedTo) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            gone.push_back(pid);
            continue;
        }
        pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    }
    for (pid_t pid : gone)
        card.handedTo.erase(pid);
    if (!pids.empty())
        return (card.handedTo.size() == 1 ? "held by pid " : "held by pids ") + pids;
    // A member that made its change and ended before the tick: the last of them is named.
    if (!gone.empty())
        return "handed to pid " + std::to_string(gone.back()) + ", which has ended";
    return "held by no process it was handed to";
}

void Daemon::acceptClients() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors or memory: the socket would keep reporting the same waiting
            // connection, so accepting pauses until a client leaves or the next tick.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            return;
        }
        shortageLogged_ = false;
        const uid_t uid = options_.peerUser(fd);
        size_t& ofUser = connectionsByUser_[uid];
        if (clients_.size() >= kMaxClients || ofUser >= options_.connectionsPerUser) {
            refuseConnection(fd, ofUser >= options_.connectionsPerUser);
            continue;
        }
        ++ofUser;
        const auto deadline = static_cast<uint64_t>(options_.helloDeadlineMs) * 1'000'000;
        clients_[fd] = Client{uid, peerProcess(fd), detail::monotonicNs() + deadline};
        watch(fd);
    }
}

void Daemon::pauseAccepting() {
    if (acceptPaused_)
        return;
    const std::string why = errnoText();
    if (epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr) != 0)
        return;
    acceptPaused_ = true;
    if (!shortageLogged_)
        logLine("out of descriptors (" + why + "): accepting paused until clients leave");
    shortageLogged_ = true;
}

void Daemon::resumeAccepting() {
    if (!acceptPaused_)
        return;
    acceptPaused_ = false;
    watch(listenFd_);
}

void Daemon::dropClient(int fd) {
    const auto found = clients_.find(fd);
    if (found == clients_.end())
        return;
    auto ofUser = connectionsByUser_.find(found->second.uid);
    if (ofUser != connectionsByUser_.end() && --ofUser->second == 0)
        connectionsByUser_.erase(ofUser);
    clients_.erase(found);
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    resumeAccepting();
}

void Daemon::dropAllClients() {
    while (!clients_.empty())
        dropClient(clients_.begin()->first);
}

namespace {

// One message with its fds (none: an empty list), never waiting: a client that does not read
// what it is sent fills its socket, and the send then fails instead of wedging the daemon.
bool sendWithFds(int socket, const void* data, size_t size, const std::vector<int>& fds) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (detail::kMaxCards + 1))] = {};
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    return sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

static_assert(detail::kMaxCards <= 32, "Client::cardsHanded has a bit per card");

}  // namespace

// A client says hello once and gets the segment; after that it asks for each card it uses, and
// the connection tells each side that the other is still there. Anything else closes the
// connection.
void Daemon::serveClient(int fd) {
    // One byte more than any message, so that a longer one is seen as such, not cut to fit.
    unsigned char message[std::max(sizeof(detail::Hello), sizeof(detail::OpenCard)) + 1];
    const ssize_t received = recv(fd, message, sizeof message, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    Client& client = clients_[fd];
    const bool welcomed = client.helloDeadlineNs == 0;
    uint32_t magic = 0;
    if (received >= static_cast<ssize_t>(sizeof magic))
        std::memcpy(&magic, message, sizeof magic);
    if (!welcomed && received == sizeof(detail::Hello) && magic == detail::kHelloMagic) {
        detail::Hello hello{};
        std::memcpy(&hello, message, sizeof hello);
        if (hello.version == detail::kProtocolVersion)
            welcome(fd, client);
        else
            refuseVersion(fd, hello.version);
    } else if (welcomed && received == sizeof(detail::OpenCard) &&
               magic == detail::kOpenCardMagic) {
        detail::OpenCard request{};
        std::memcpy(&request, message, sizeof request);
        grantCard(fd, client, request.card);
    } else {
        dropClient(fd);
    }
}

// The segment and how each card is reached; the card fds are asked for one by one.
void Daemon::welcome(int fd, Client& client) {
    client.helloDeadlineNs = 0;
    detail::Welcome welcome{};
    welcome.magic = detail::kWelcomeMagic;
    welcome.version = detail::kProtocolVersion;
    welcome.cardCount = static_cast<uint32_t>(cards_.size());
    for (size_t i = 0; i < cards_.size(); ++i) {
        const Card& card = *cards_[i];
        detail::WireCard& wire = welcome.cards[i];
        if (!card.device)
            continue;
        const ClientAccess access = card.device->clientAccess();
        if (access.kind != AccessKind::PortIo && access.fd < 0)
            continue;
        wire.access = static_cast<detail::WireAccess>(access.kind);
        wire.size = card.window;
        wire.fileOffset = access.fileOffset;
        wire.port = access.port;
    }
    if (!sendWithFds(fd, &welcome, sizeof welcome, {segmentFd_}))
        dropClient(fd);
}

// Said in the client's own version, whose Welcome has this layout too, so it can show why.
void Daemon::refuseVersion(int fd, uint32_t version) {
    detail::Welcome refusal{};
    refusal.magic = detail::kWelcomeMagic;
    refusal.version = version;
    refusal.error = PORTVX_ERROR_NO_DRIVER;
    std::snprintf(refusal.why, sizeof refusal.why,
                  "portvxd speaks protocol %u and this program's driver protocol %u: install the "
                  "libportvx that came with portvxd",
                  detail::kProtocolVersion, version);
    sendWithFds(fd, &refusal, sizeof refusal, {});
    dropClient(fd);
}

// Said before any hello, in the Welcome's layout every version shares, so that the client
// reads why it is not served instead of a closed connection. Never waits: a connection over the
// limit costs the daemon one send and one close.
void Daemon::refuseConnection(int fd, bool userAtLimit) const {
    detail::Welcome refusal{};
    refusal.magic = detail::kWelcomeMagic;
    refusal.version = detail::kProtocolVersion;
    refusal.error = PORTVX_ERROR_ACCESS_DENIED;
    if (userAtLimit) {
        std::snprintf(refusal.why, sizeof refusal.why,
                      "this user already has %zu connections to portvxd, the most one user may "
                      "have: end some of its programs",
                      options_.connectionsPerUser);
    } else {
        std::snprintf(refusal.why, sizeof refusal.why,
                      "portvxd already serves %zu connections, the most it takes: try again later",
                      kMaxClients);
    }
    sendWithFds(fd, &refusal, sizeof refusal, {});
    close(fd);
}

detail::CardAnswer Daemon::answerFor(const Client& client, uint32_t card, int* cardFd) const {
    *cardFd = -1;
    if (card >= cards_.size())
        return detail::CardAnswer::NoSuchCard;
    const Card& served = *cards_[card];
    if (!served.device)
        return detail::CardAnswer::NotServed;
    const ClientAccess access = served.device->clientAccess();
    if (access.kind == AccessKind::PortIo || access.fd < 0)
        return detail::CardAnswer::NotServed;
    if (client.cardsHanded & (1u << card))
        return detail::CardAnswer::AlreadyHanded;
    *cardFd = access.fd;
    return detail::CardAnswer::Granted;
}

// A grant that cannot go out with its fd (the kernel limits the fds in flight from this user)
// is answered "try later", which keeps the client's connection: closing it would make that
// client give up the whole segment. A client whose socket is full is not reading: it is closed.
void Daemon::grantCard(int fd, Client& client, uint32_t card) {
    int cardFd = -1;
    detail::CardGrant grant{detail::kCardGrantMagic, card, answerFor(client, card, &cardFd)};
    std::vector<int> fds;
    if (cardFd >= 0)
        fds.push_back(cardFd);
    if (sendWithFds(fd, &grant, sizeof grant, fds)) {
        if (cardFd >= 0) {
            client.cardsHanded |= 1u << card;
            if (client.pid > 0)
                cards_[card]->handedTo.insert(client.pid);
        }
        return;
    }
    grant.answer = detail::CardAnswer::TryLater;
    if (cardFd < 0 || errno == EAGAIN || !sendWithFds(fd, &grant, sizeof grant, {}))
        dropClient(fd);
}

namespace {

// One step of a clearing sequence through the device, traced as the daemon's own access when
// there is a sound segment to trace into. Steps outside the window never get here (the card then
// runs with interrupts off); the check stays as the device's bound.
void runStep(Segment* segment, int card, Device& device, const RegisterStep& step,
             uint32_t window) {
    const auto bytes = static_cast<uint32_t>(step.width / 8);
    if (step.offset > window || bytes > window - step.offset)
        return;
    uint32_t value = 0;
    if (step.action != RegisterStep::Action::Write) {
        device.read(step.offset, static_cast<int>(bytes), &value);
        if (segment)
            detail::traceAppend(*segment, detail::readOpOf(step.width), step.width, card,
                                step.offset, 0, value);
    }
    if (step.action == RegisterStep::Action::Read)
        return;
    const uint32_t written = step.action == RegisterStep::Action::Write
                                 ? step.value
                                 : (value & step.keepMask) | step.value;
    const bool ok = device.write(step.offset, static_cast<int>(bytes), written);
    if (segment)
        detail::traceAppend(*segment, detail::writeOpOf(step.width), step.width, card, step.offset,
                            written, ok);
}

}  // namespace

void Daemon::clearSource(Card& card, int cardNumber, Segment* traceTo) {
    for (const RegisterStep& step : *card.description->clearInterrupt)
        runStep(traceTo, cardNumber, *card.device, step, card.window);
}

// Capture, clear the source, unmask, then hand the interrupt over as the bench does: unmasking
// while the source still holds the line would signal again. A segment whose lock is not given
// back in time, or that is no longer what this daemon wrote, still has the card's source cleared
// and is replaced; the interrupt is lost with it.
void Daemon::handleInterrupt(size_t index) {
    Card& card = *cards_[index];
    Device& device = *card.device;
    device.acknowledgeInterrupt();
    const int cardNumber = static_cast<int>(index);
    SegmentLock lock(*segment_, kLockTimeout);
    const std::string defect = lock.held() ? defectUnderLock() : lock.failure();
    if (!defect.empty()) {
        if (lock.held())
            lock.unlock();
        clearSource(card, cardNumber, nullptr);
        device.unmaskInterrupt();
        replaceDamagedSegment(defect);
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
    clearSource(card, cardNumber, segment_);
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

// Every pending wait ends (no driver), clients are told by the connection closing; the cards close
// with their devices. A socket the service manager passed stays for the next daemon.
void Daemon::shutDown() {
    if (segment_) {
        SegmentLock lock(*segment_, kLockTimeout);
        if (lock.held() && defectUnderLock().empty())
            detail::retireSegment(*segment_);
    }
    abandonSegment();
    for (const auto& [fd, client] : clients_)
        close(fd);
    clients_.clear();
    connectionsByUser_.clear();
    if (listenFd_ >= 0) {
        close(listenFd_);
        if (ownsSocketPath_)
            unlink(options_.socketPath.c_str());
        listenFd_ = -1;
    }
    cards_.clear();
    for (int* fd : {&epollFd_, &stopFd_, &tickFd_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

}  // namespace portvx::daemon
