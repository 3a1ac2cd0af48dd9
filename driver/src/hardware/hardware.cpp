// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The client side of the hardware backend. portvxd owns the cards; a client receives the hardware
// segment over the daemon's socket, asks for a card's access (its fd) the first time it uses the
// card, and then reaches the registers itself, every access checked against the card's window and
// the access's own size.
#include "hardware/hardware.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/card_access.h"
#include "hardware/daemon_protocol.h"
#include "hardware/register_file.h"
#include "portvx.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"

namespace portvx::detail {

const char* daemonSocketPath() {
    const char* path = std::getenv("PORTVX_DAEMON_SOCKET");
    return path && *path ? path : kDefaultDaemonSocket;
}

BackendMode requestedBackend() {
    const char* mode = std::getenv("PORTVX_BACKEND");
    if (!mode || !*mode || std::strcmp(mode, "auto") == 0) {
        // Naming a bench is choosing the bench.
        const char* bench = std::getenv("PORTVX_BENCH");
        return bench && *bench ? BackendMode::Bench : BackendMode::Auto;
    }
    if (std::strcmp(mode, "bench") == 0)
        return BackendMode::Bench;
    if (std::strcmp(mode, "hardware") == 0)
        return BackendMode::Hardware;
    return BackendMode::Invalid;
}

std::string invalidBackendText() {
    const char* mode = std::getenv("PORTVX_BACKEND");
    return std::string("PORTVX_BACKEND=") + (mode ? mode : "") +
           " names no backend: it must be auto, bench or hardware";
}

namespace {

// Where systemd looks for units, in its own order.
std::vector<std::string> unitDirectories() {
    const char* path = std::getenv("SYSTEMD_UNIT_PATH");
    if (!path || !*path)
        return {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                "/usr/lib/systemd/system", "/lib/systemd/system"};
    std::vector<std::string> directories;
    std::string rest = path;
    for (size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1))
        directories.push_back(rest.substr(0, colon));
    directories.push_back(rest);
    return directories;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool cardServiceInstalled(std::string* where) {
    const std::string socket = daemonSocketPath();
    if (exists(socket)) {
        *where = "its socket " + socket + " exists";
        return true;
    }
    for (const std::string& directory : unitDirectories()) {
        for (const char* unit : {"/portvxd.service", "/portvxd.socket"}) {
            if (!directory.empty() && exists(directory + unit)) {
                *where = "its unit " + directory + unit + " is installed";
                return true;
            }
        }
    }
    *where = "no socket " + socket + " and no portvxd unit";
    return false;
}

void retireSegment(Segment& segment) {
    if (segment.retired.load(std::memory_order_acquire))
        return;
    segment.driverPresent = 0;
    endRequestsWithoutDriver(segment);
    segment.retired.store(1, std::memory_order_release);
}

namespace {

constexpr uint64_t kLivenessIntervalNs = 5'000'000;
constexpr int kWelcomeTimeoutMs = 3000;
constexpr int kCardAnswerTimeoutMs = 3000;
// A card whose access could not be had for now (no answer in time, the daemon short of fds in
// flight) is asked for again on a call this long after.
constexpr uint64_t kAskAgainNs = 200'000'000;
// Taking the segment's lock to settle a card's access: as every call on real cards does.
constexpr std::chrono::milliseconds kSettleLockTimeout{1000};
// A daemon whose queue of connections is full (someone opened many and left them) makes connect
// wait: it gives up after this.
constexpr timeval kConnectTimeout{3, 0};

enum class Opening { NotAsked, Open, Refused };

// A card's access in this process. Changed under the segment's lock; `opening` is also read by
// the thread about to ask for the card, which holds Attachment::requests.
struct CardChannel {
    WireAccess kind = WireAccess::None;
    std::atomic<Opening> opening{Opening::Refused};
    uint32_t error = PORTVX_ERROR_NO_DRIVER;  // Refused: the last error of calls on the card
    uint64_t askAgainNs = 0;                  // Refused for now: asked for again from then (else 0)
    int fd = -1;
    uint64_t fileOffset = 0;
    uint32_t size = 0;
    uint32_t port = 0;

    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        kind = WireAccess::None;
        opening.store(Opening::Refused);
        error = PORTVX_ERROR_NO_DRIVER;
        askAgainNs = 0;
    }
};

std::array<int, kMaxCards> noFds() {
    std::array<int, kMaxCards> fds;
    fds.fill(-1);
    return fds;
}

// Guards every change of a card fd's number (open, close), which is otherwise made under the
// segment's lock: the watcher (below) must never touch a number that was closed and handed to
// another file meanwhile, and it cannot wait for a lock a member may hold.
std::mutex cardFdsMutex;

// One connection to the daemon and what came with it. Never freed: a thread may still hold the
// segment pointer; its fds are closed once the daemon is gone (under the segment's lock, which
// every register access holds). A watcher thread makes its card fds harmless the moment the
// connection ends (see watchConnection).
struct Attachment {
    Segment* segment = nullptr;  // at segmentAddress once attached
    int socket = -1;
    int segmentFd = -1;
    uint32_t cardCount = 0;
    std::array<CardChannel, kMaxCards> cards{};
    std::atomic<bool> closed{false};
    std::atomic<uint64_t> lastCheckNs{0};
    // One request to the daemon at a time; held while `socket` is closed, and guards `granted`.
    std::mutex requests;
    // Card fds that came in answer to an earlier request, kept until their card is opened.
    std::array<int, kMaxCards> granted = noFds();
    // The watcher's own copy of the connection, which it closes when it ends.
    int watchedSocket = -1;
};

std::mutex attachmentsMutex;
std::atomic<Attachment*> current{nullptr};
// Every attachment's segment is mapped at this one address, each over the one before: a process
// that attaches again and again (its daemon restarted) keeps one mapping, and a thread still
// inside a call on the old segment finds a sound segment there, never an unmapped page. Guarded
// by attachmentsMutex.
Segment* segmentAddress = nullptr;
// Every attachment ever made, never freed (see Attachment); guarded by attachmentsMutex.
std::vector<Attachment*>& attachments() {
    static auto* all = new std::vector<Attachment*>;
    return *all;
}

Attachment* attachmentOf(const Segment& segment) {
    Attachment* attachment = current.load(std::memory_order_acquire);
    return attachment && attachment->segment == &segment ? attachment : nullptr;
}

void closeAccesses(Attachment& attachment) {
    std::lock_guard numbers(cardFdsMutex);
    for (CardChannel& card : attachment.cards)
        card.close();
    attachment.closed = true;
}

// Everything an attachment holds but its mapping: its card accesses, its connection.
void releaseFds(Attachment& attachment) {
    std::lock_guard requests(attachment.requests);
    if (!attachment.closed)
        closeAccesses(attachment);
    {
        std::lock_guard numbers(cardFdsMutex);
        for (int& fd : attachment.granted) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }
    // The connection ends for the watcher's copy too, which wakes it up and lets it end.
    if (attachment.socket >= 0)
        shutdown(attachment.socket, SHUT_RDWR);
    for (int* fd : {&attachment.socket, &attachment.segmentFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Puts the new attachment's segment where the earlier ones were; false when it cannot be mapped
// there (it then stays where it is).
bool moveToSegmentAddress(Attachment& attachment) {
    if (!segmentAddress) {
        segmentAddress = attachment.segment;
        return true;
    }
    void* placed = mmap(segmentAddress, sizeof(Segment), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, attachment.segmentFd, 0);
    if (placed == MAP_FAILED)
        return false;
    unmapSegment(attachment.segment);
    attachment.segment = segmentAddress;
    return true;
}

struct Failure {
    uint32_t error;
    std::string why;
};

int connectDaemon(Failure* failure) {
    const std::string path = daemonSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *failure = {PORTVX_ERROR_NO_DRIVER, "the daemon socket path is too long: " + path};
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failure = {PORTVX_ERROR_NO_DRIVER, std::string("no socket: ") + std::strerror(errno)};
        return -1;
    }
    // A Unix socket's connect waits at most its send timeout.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kConnectTimeout, sizeof kConnectTimeout);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    const int error = errno;
    close(fd);
    if (error == EACCES || error == EPERM) {
        *failure = {PORTVX_ERROR_ACCESS_DENIED,
                    "not allowed to reach portvxd at " + path +
                        ": the user must be in group portvx (portvx-setup adds it; log in again)"};
    } else if (error == EAGAIN || error == EINPROGRESS) {
        *failure = {PORTVX_ERROR_NO_DRIVER, "portvxd at " + path + " takes no connection now"};
    } else {
        *failure = {PORTVX_ERROR_NO_DRIVER,
                    "no portvxd serves " + path + " (" + std::strerror(error) + ")"};
    }
    return -1;
}

// The user the card service runs as (portvxd.service's User=); -1 when there is none.
uid_t serviceUser() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwnam_r("portvxd", &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return static_cast<uid_t>(-1);
    return found->pw_uid;
}

// Only a daemon run by root, by the service's own user or by this very user may hand us a
// segment to map.
bool peerTrusted(int fd, Failure* failure) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        (credentials.uid != 0 && credentials.uid != geteuid() &&
         credentials.uid != serviceUser())) {
        *failure = {PORTVX_ERROR_NO_DRIVER, std::string("the process at ") + daemonSocketPath() +
                                                " runs as another user; refused"};
        return false;
    }
    return true;
}

// One message from the daemon into `buffer`, the descriptors it carried appended to `fds`
// (close-on-exec), its flags in *flags; recvmsg's result.
ssize_t receiveWithFds(int socket, void* buffer, size_t size, int options, std::vector<int>* fds,
                       int* flags) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxCards + 1))] = {};
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(socket, &message, options | MSG_CMSG_CLOEXEC);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int handed = -1;
            std::memcpy(&handed, CMSG_DATA(header) + i * sizeof(int), sizeof handed);
            fds->push_back(handed);
        }
    }
    *flags = message.msg_flags;
    return received;
}

bool receiveWelcome(int fd, Welcome* welcome, std::vector<int>* fds, Failure* failure) {
    const Hello hello{kHelloMagic, kProtocolVersion};
    // A connection the daemon refuses (too many of this user's) is answered before any hello
    // and closed: the hello then fails, and the refusal waits to be read.
    const bool said = send(fd, &hello, sizeof hello, MSG_NOSIGNAL) == sizeof hello;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, said ? kWelcomeTimeoutMs : 0) != 1) {
        *failure = {PORTVX_ERROR_NO_DRIVER,
                    said ? "portvxd did not answer" : "portvxd closed the connection"};
        return false;
    }
    int flags = 0;
    ssize_t received = receiveWithFds(fd, welcome, sizeof *welcome, 0, fds, &flags);
    // A daemon that closes a connection with our hello unread (a refusal) resets it: the reset
    // is reported once, ahead of the refusal still queued.
    if (received < 0 && errno == ECONNRESET)
        received = receiveWithFds(fd, welcome, sizeof *welcome, MSG_DONTWAIT, fds, &flags);
    if (received <= 0 && !said) {
        *failure = {PORTVX_ERROR_NO_DRIVER, "portvxd closed the connection"};
        return false;
    }
    if (received == 0) {
        *failure = {PORTVX_ERROR_NO_DRIVER,
                    "portvxd closed the connection without a welcome (one of another protocol "
                    "version than this driver's " +
                        std::to_string(kProtocolVersion) + "?)"};
        return false;
    }
    if (received != sizeof *welcome || (flags & (MSG_TRUNC | MSG_CTRUNC)) ||
        welcome->magic != kWelcomeMagic || welcome->cardCount > kMaxCards) {
        *failure = {PORTVX_ERROR_NO_DRIVER, "portvxd answered something this driver cannot read"};
        return false;
    }
    welcome->why[sizeof welcome->why - 1] = '\0';
    if (welcome->error != 0) {
        *failure = {welcome->error, welcome->why};
        return false;
    }
    if (welcome->version != kProtocolVersion) {
        *failure = {PORTVX_ERROR_NO_DRIVER,
                    "portvxd speaks protocol " + std::to_string(welcome->version) +
                        " and this driver protocol " + std::to_string(kProtocolVersion) +
                        ": install the libportvx that came with portvxd"};
        return false;
    }
    return true;
}

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds)
        close(fd);
}

void refuse(CardChannel& access, uint32_t error) {
    access.error = error;
    access.opening.store(Opening::Refused);
}

// Sets up one card's access from the Welcome: a card reached through an fd is asked for when it
// is first used; one that cannot be reached here is refused with its error.
void setUpAccess(CardChannel& access, const WireCard& wire) {
    access.kind = wire.access;
    access.fileOffset = wire.fileOffset;
    access.size = wire.size;
    access.port = wire.port;
    switch (wire.access) {
        case WireAccess::FileRegion:
            access.opening.store(Opening::NotAsked);
            break;
        case WireAccess::PortIo:
#if defined(__x86_64__) || defined(__i386__)
            if (wire.port > 0xFFFF || wire.size > 0x10000 - wire.port ||
                ioperm(wire.port, wire.size, 1) != 0)
                refuse(access, PORTVX_ERROR_ACCESS_DENIED);
            else
                access.opening.store(Opening::Open);
#else
            refuse(access, PORTVX_ERROR_NOT_SUPPORTED);
#endif
            break;
        default:
            refuse(access, PORTVX_ERROR_NO_DRIVER);
            break;
    }
}

// The card's fd as portvxd granted it, taken over by the access.
void openAccess(CardChannel& access, int fd) {
    std::lock_guard numbers(cardFdsMutex);
    access.fd = fd;
    access.opening.store(Opening::Open);
}

// A card fd made harmless where it is: the number stays this process's (a thread inside a register
// access still uses it, and it is closed later under the segment's lock as ever), but it names
// /dev/null from now on, so the card's device file is let go at once and a kept copy of it holds
// nothing that keeps the next daemon from the card.
void disarm(int fd, int harmless) {
    if (fd >= 0 && dup3(harmless, fd, O_CLOEXEC) < 0)
        close(fd);  // cannot happen with two valid numbers; never leave the card open
}

// The daemon going away, seen the moment it happens rather than at the next call: a process that
// sits idle holding a card's file would otherwise keep the card from the next daemon. Runs on a
// thread of its own for each attachment until the connection ends (the daemon went away, or the
// attachment was released: then its cards are closed already).
void watchConnection(Attachment* attachment) {
    // Only the end is asked for: an answer waiting to be read is its caller's.
    pollfd ended{attachment->watchedSocket, POLLRDHUP, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    const int harmless = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        std::lock_guard numbers(cardFdsMutex);
        if (harmless >= 0 && !attachment->closed) {
            for (CardChannel& card : attachment->cards)
                disarm(card.fd, harmless);
            for (int fd : attachment->granted)
                disarm(fd, harmless);
        }
    }
    if (harmless >= 0)
        close(harmless);
    close(attachment->watchedSocket);
}

// False when no watcher could be started; the attachment then lets go of its cards at the next
// call, as before. Only for an attachment that is never freed.
bool startWatcher(Attachment& attachment) {
    attachment.watchedSocket = fcntl(attachment.socket, F_DUPFD_CLOEXEC, 0);
    if (attachment.watchedSocket < 0)
        return false;
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        // The watcher blocks in poll: the least stack will do.
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        started = pthread_create(
                      &thread, &attributes,
                      [](void* watched) -> void* {
                          watchConnection(static_cast<Attachment*>(watched));
                          return nullptr;
                      },
                      &attachment) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        close(attachment.watchedSocket);
        attachment.watchedSocket = -1;
    }
    return started;
}

Attachment* attach(Failure* failure) {
    const int socket = connectDaemon(failure);
    if (socket < 0)
        return nullptr;
    Welcome welcome{};
    std::vector<int> fds;
    if (!peerTrusted(socket, failure) || !receiveWelcome(socket, &welcome, &fds, failure)) {
        closeAll(fds);
        close(socket);
        return nullptr;
    }
    std::string why;
    Segment* segment = fds.size() == 1 ? mapSegmentFd(fds[0], &why) : nullptr;
    if (!segment || !segment->hardware || !cardCountSound(*segment) ||
        segment->cardCount != welcome.cardCount) {
        if (segment)
            unmapSegment(segment);
        closeAll(fds);
        close(socket);
        *failure = {PORTVX_ERROR_NO_DRIVER, "portvxd handed over a segment this driver refuses"};
        return nullptr;
    }
    auto* attachment = new Attachment;
    attachment->segment = segment;
    attachment->socket = socket;
    attachment->segmentFd = fds[0];
    attachment->cardCount = welcome.cardCount;
    for (uint32_t i = 0; i < welcome.cardCount; ++i)
        setUpAccess(attachment->cards[i], welcome.cards[i]);
    return attachment;
}

bool portAccess(const CardChannel& access, uint32_t offset, int width, uint32_t* value,
                bool write) {
#if defined(__x86_64__) || defined(__i386__)
    // The kernel grants ports per thread: each thread that reaches the card asks for them once.
    thread_local const CardChannel* granted[kMaxCards] = {};
    const CardChannel** slot = std::find(std::begin(granted), std::end(granted), &access);
    if (slot == std::end(granted)) {
        if (ioperm(access.port, access.size, 1) != 0)
            return false;
        slot = std::find(std::begin(granted), std::end(granted), nullptr);
        if (slot != std::end(granted))
            *slot = &access;
    }
    const auto port = static_cast<uint16_t>(access.port + offset);
    if (write) {
        if (width == 8)
            outb(static_cast<uint8_t>(*value), port);
        else if (width == 16)
            outw(static_cast<uint16_t>(*value), port);
        else
            outl(*value, port);
    } else {
        *value = width == 8 ? inb(port) : width == 16 ? inw(port) : inl(port);
    }
    return true;
#else
    (void)access, (void)offset, (void)width, (void)value, (void)write;
    return false;
#endif
}

bool cardAccess(Segment& segment, int card, uint32_t offset, int width, uint32_t* value, bool write,
                uint32_t* error) {
    Attachment* attachment = attachmentOf(segment);
    *error = PORTVX_ERROR_NO_DRIVER;
    if (!attachment || attachment->closed || card < 0 ||
        static_cast<uint32_t>(card) >= attachment->cardCount) {
        return false;
    }
    CardChannel& access = attachment->cards[card];
    if (access.opening.load() != Opening::Open) {
        *error = access.error;
        return false;
    }
    // The window was checked by the caller; the access's own reach is checked here, so a segment
    // that says more than the daemon handed over cannot send an access past it.
    const auto bytes = static_cast<uint32_t>(width / 8);
    if (offset > access.size || bytes > access.size - offset) {
        *error = PORTVX_ERROR_BAD_OFFSET;
        return false;
    }
    switch (access.kind) {
        case WireAccess::FileRegion: {
            const uint64_t at = access.fileOffset + offset;
            const bool done = write ? writeRegisterFile(access.fd, at, width / 8, *value)
                                    : readRegisterFile(access.fd, at, width / 8, value);
            if (!done)
                *error = errno == EBUSY ? PORTVX_ERROR_DEVICE_BUSY : PORTVX_ERROR_NO_DRIVER;
            return done;
        }
        case WireAccess::PortIo:
            return portAccess(access, offset, width, value, write);
        default:
            return false;
    }
}

// The daemon is gone: what it would have done on its way out, done by the first client to see it.
void retire(Segment& segment, Attachment* attachment) {
    retireSegment(segment);
    if (attachment && !attachment->closed)
        closeAccesses(*attachment);
}

bool daemonConnectionOpen(int socket) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, 0) == 0)
        return true;
    if (ready.revents & (POLLHUP | POLLERR | POLLNVAL))
        return false;
    char byte;
    return recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK) != 0;
}

}  // namespace

HardwareAttach attachHardware() {
    Failure failure{};
    Attachment* attachment = attach(&failure);
    if (!attachment)
        return {nullptr, 0, failure.error, failure.why};
    std::lock_guard lock(attachmentsMutex);
    if (!moveToSegmentAddress(*attachment)) {
        releaseFds(*attachment);
        unmapSegment(attachment->segment);
        delete attachment;
        return {nullptr, 0, PORTVX_ERROR_NO_DRIVER, "cannot map portvxd's segment"};
    }
    // The mapping holds the segment; the fd is not needed any more.
    close(attachment->segmentFd);
    attachment->segmentFd = -1;
    startWatcher(*attachment);
    current.store(attachment, std::memory_order_release);
    // The earlier attachments' connections and card accesses are of daemons gone or segments
    // retired: let go of them (the record itself stays, see Attachment).
    for (Attachment* earlier : attachments())
        releaseFds(*earlier);
    attachments().push_back(attachment);
    return {attachment->segment, attachment->cardCount, 0, {}};
}

void hardwareLockTimedOut(Segment& segment) {
    std::lock_guard guard(attachmentsMutex);
    Attachment* attachment = current.load();
    if (!attachment || attachment->segment != &segment || daemonConnectionOpen(attachment->socket))
        return;
    releaseFds(*attachment);
    current.store(nullptr, std::memory_order_release);
}

bool hardwareAttached(const Segment& segment) {
    const Attachment* attachment = current.load(std::memory_order_acquire);
    return attachment && attachment->segment == &segment;
}

void releaseHardware(Segment* segment) {
    std::lock_guard guard(attachmentsMutex);
    Attachment* attachment = current.load();
    if (!attachment || attachment->segment != segment)
        return;
    releaseFds(*attachment);
    current.store(nullptr, std::memory_order_release);
    // The segment stays mapped and the record allocated: another thread may still look at them.
}

namespace {

bool hardwareRead(Segment& segment, int card, uint32_t offset, int width, uint32_t* value,
                  uint32_t* error) {
    return cardAccess(segment, card, offset, width, value, false, error);
}

bool hardwareWrite(Segment& segment, int card, uint32_t offset, int width, uint32_t value,
                   uint32_t* error) {
    return cardAccess(segment, card, offset, width, &value, true, error);
}

}  // namespace

bool hardwareServed(Segment& segment, bool now) {
    if (segment.retired.load(std::memory_order_acquire)) {
        retire(segment, attachmentOf(segment));
        return false;
    }
    Attachment* attachment = attachmentOf(segment);
    if (!attachment) {
        // Another attachment replaced this one: its fds are no longer this process's to use.
        return segment.driverPresent != 0 && processAlive(segment.daemonPid, segment.daemonStart);
    }
    const uint64_t nowNs = monotonicNs();
    if (!now &&
        nowNs - attachment->lastCheckNs.load(std::memory_order_relaxed) < kLivenessIntervalNs) {
        return true;
    }
    attachment->lastCheckNs.store(nowNs, std::memory_order_relaxed);
    if (daemonConnectionOpen(attachment->socket))
        return true;
    retire(segment, attachment);
    return false;
}

namespace {

// A wait on real cards sleeps in short spells, so that it notices a daemon that died.
constexpr uint64_t kWaitSpellNs = 250'000'000;

CardChannel* channelOf(Segment& segment, int card) {
    Attachment* attachment = attachmentOf(segment);
    if (!attachment || attachment->closed || card < 0 ||
        static_cast<uint32_t>(card) >= attachment->cardCount)
        return nullptr;
    return &attachment->cards[card];
}

bool dueForAsking(const CardChannel& access) {
    const Opening opening = access.opening.load();
    return opening == Opening::NotAsked || (opening == Opening::Refused && access.askAgainNs != 0 &&
                                            monotonicNs() >= access.askAgainNs);
}

// A card the daemon could not open, or whose access this process could not have.
uint32_t openingError(Segment& segment, int card) {
    if (segment.cards[card].accessError != 0)
        return segment.cards[card].accessError;
    const CardChannel* access = channelOf(segment, card);
    if (!access)
        return PORTVX_ERROR_NO_DRIVER;
    return access->opening.load() == Opening::Refused && !dueForAsking(*access) ? access->error : 0;
}

bool needsOpening(Segment& segment, int card) {
    const CardChannel* access = channelOf(segment, card);
    return access && dueForAsking(*access);
}

struct Answer {
    CardAnswer answer;
    int fd;  // Granted: the card's fd, else -1
};

// One message from the daemon: false once the connection delivers nothing more. A message that
// is no readable answer about one of the cards comes back with magic 0, its fds closed.
bool receiveGrant(int socket, uint32_t cardCount, CardGrant* grant, int* fd) {
    std::vector<int> fds;
    int flags = 0;
    const ssize_t received =
        receiveWithFds(socket, grant, sizeof *grant, MSG_DONTWAIT, &fds, &flags);
    if (received <= 0) {
        const bool tryAgain = received < 0 && (errno == EAGAIN || errno == EINTR);
        closeAll(fds);
        return tryAgain;
    }
    const size_t fdsDue = grant->answer == CardAnswer::Granted ? 1 : 0;
    if (received != sizeof *grant || (flags & (MSG_TRUNC | MSG_CTRUNC)) ||
        grant->magic != kCardGrantMagic || grant->card >= cardCount || fds.size() != fdsDue) {
        closeAll(fds);
        grant->magic = 0;
        return true;
    }
    *fd = fds.empty() ? -1 : fds[0];
    return true;
}

// A card fd kept for a later call (one at most per card: another is closed).
void keepGranted(Attachment& attachment, uint32_t card, int fd) {
    std::lock_guard numbers(cardFdsMutex);
    if (attachment.granted[card] < 0)
        attachment.granted[card] = fd;
    else
        close(fd);
}

int takeGranted(Attachment& attachment, int card) {
    std::lock_guard numbers(cardFdsMutex);
    return std::exchange(attachment.granted[card], -1);
}

// Answers from the daemon until the one about `card` or the end of `timeoutMs`. A card fd that
// comes for another card first (the answer to a request that ran out of time) is kept for it.
std::optional<Answer> answerAbout(Attachment& attachment, int card, int timeoutMs) {
    const uint64_t deadline = monotonicNs() + static_cast<uint64_t>(timeoutMs) * 1'000'000;
    for (;;) {
        const uint64_t now = monotonicNs();
        const auto left = static_cast<int>(now >= deadline ? 0 : (deadline - now) / 1'000'000 + 1);
        pollfd ready{attachment.socket, POLLIN, 0};
        if (poll(&ready, 1, left) != 1)
            return std::nullopt;
        CardGrant grant{};
        int fd = -1;
        if (!receiveGrant(attachment.socket, attachment.cardCount, &grant, &fd))
            return std::nullopt;
        if (grant.magic == 0)
            continue;
        if (grant.card == static_cast<uint32_t>(card))
            return Answer{grant.answer, fd};
        if (fd >= 0)
            keepGranted(attachment, grant.card, fd);
    }
}

// The daemon's answer about the card: a fd kept from earlier, an answer to an earlier request
// that came late, or the answer to a request sent now. Requests held.
std::optional<Answer> askForCard(Attachment& attachment, int card) {
    if (const int kept = takeGranted(attachment, card); kept >= 0)
        return Answer{CardAnswer::Granted, kept};
    if (std::optional<Answer> late = answerAbout(attachment, card, 0))
        return late;
    const OpenCard request{kOpenCardMagic, static_cast<uint32_t>(card)};
    if (send(attachment.socket, &request, sizeof request, MSG_NOSIGNAL) != sizeof request)
        return std::nullopt;
    return answerAbout(attachment, card, kCardAnswerTimeoutMs);
}

// Takes the answer into the card's access, under the segment's lock as every change of it. Without
// the lock in time, a granted fd is kept for the next call. No answer, or "try later": the card
// is refused for now.
void settleCard(Segment& segment, Attachment& attachment, int card,
                const std::optional<Answer>& answer) {
    const int fd = answer && answer->answer == CardAnswer::Granted ? answer->fd : -1;
    BenchLock lock(segment, kSettleLockTimeout);
    if (!lock.held()) {
        if (fd >= 0)
            keepGranted(attachment, static_cast<uint32_t>(card), fd);
        return;
    }
    CardChannel& access = attachment.cards[card];
    if (attachment.closed || !dueForAsking(access)) {
        if (fd >= 0)
            close(fd);
        return;
    }
    if (fd >= 0) {
        openAccess(access, fd);
    } else if (!answer || answer->answer == CardAnswer::TryLater) {
        refuse(access, PORTVX_ERROR_NO_DRIVER);
        access.askAgainNs = monotonicNs() + kAskAgainNs;
    } else {
        refuse(access, answer->answer == CardAnswer::NoSuchCard ? PORTVX_ERROR_BAD_CARD
                                                                : PORTVX_ERROR_NO_DRIVER);
        access.askAgainNs = 0;
    }
}

// Lock not held: portvxd answers from its event loop, which may be waiting for the lock.
void openCard(Segment& segment, int card) {
    Attachment* attachment = attachmentOf(segment);
    if (!attachment || card < 0 || static_cast<uint32_t>(card) >= attachment->cardCount)
        return;
    std::lock_guard requests(attachment->requests);
    if (attachment->socket < 0 || attachment->cards[card].opening.load() == Opening::Open)
        return;
    settleCard(segment, *attachment, card, askForCard(*attachment, card));
}

uint64_t nextDaemonLookNs(Segment&, int) {
    return monotonicNs() + kWaitSpellNs;
}

}  // namespace

const CardAccess& realCards() {
    static const CardAccess access{
        .attend = [](Segment& segment) { hardwareServed(segment); },
        .prepare = openingError,
        .needsOpening = needsOpening,
        .open = openCard,
        .read = hardwareRead,
        .write = hardwareWrite,
        .nextLookNs = nextDaemonLookNs,
        .woke = [](Segment& segment, int) { hardwareServed(segment, true); },
        .probeReadsUnusableCards = false,
        .watchdogs = false,
    };
    return access;
}

HardwareReport probeHardware() {
    HardwareReport report;
    Failure failure{};
    const int socket = connectDaemon(&failure);
    Welcome welcome{};
    std::vector<int> fds;
    if (socket < 0 || !peerTrusted(socket, &failure) ||
        !receiveWelcome(socket, &welcome, &fds, &failure)) {
        closeAll(fds);
        if (socket >= 0)
            close(socket);
        report.error = failure.error;
        report.why = failure.why;
        return report;
    }
    std::string why;
    Segment* segment = fds.empty() ? nullptr : mapSegmentFd(fds[0], &why);
    if (segment) {
        BenchLock lock(*segment, std::nothrow);
        if (lock.held() && cardCountSound(*segment) && segment->hardware) {
            report.served = true;
            for (uint32_t i = 0; i < segment->cardCount; ++i) {
                const CardState& card = segment->cards[i];
                if (!cardSound(card))
                    continue;
                report.cards.push_back({card.deviceId, card.base, cardName(card),
                                        std::string(card.note, strnlen(card.note, kNoteBytes)),
                                        card.accessError, card.interruptsOff != 0});
            }
        }
        if (lock.held())
            lock.unlock();
        unmapSegment(segment);
    }
    if (!report.served) {
        report.error = PORTVX_ERROR_NO_DRIVER;
        report.why = "portvxd handed over a segment this driver refuses";
    }
    closeAll(fds);
    close(socket);
    return report;
}

}  // namespace portvx::detail
