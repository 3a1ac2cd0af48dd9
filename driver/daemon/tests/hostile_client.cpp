// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A member of the daemon's group turned against it, for the daemon tests: connects as any client
// does, takes the segment the daemon hands over and does to it what one command says, printing
// what came of it.
//   lockword TID   sets the segment lock's word to TID and leaves
//   hold           takes the lock, prints "held" and waits to be killed
//   exit-holding   takes the lock and exits
//   truncate       tries to shrink and to grow the segment
//   scribble SEED  writes random bytes over the whole segment
// Or it speaks the protocol wrongly and prints what the daemon answered:
//   hello VERSION  a Hello of that version: the Welcome's version, error, fds and reason
//   early-open     an OpenCard before the Hello
//   ask CARD...    after the Welcome, an OpenCard for each card in turn, each answer read
//   garbage SIZE   after the Welcome, a message of SIZE bytes that begins as an OpenCard
//   flood CARD     after the Welcome, OpenCards for the card without reading the answers, until
//                  the daemon closes the connection; then the answers and fds that came
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hardware/daemon_protocol.h"
#include "segment/segment.h"

namespace {

using portvx::detail::Segment;

namespace protocol = portvx::detail;

int connectToDaemon() {
    const std::string path = protocol::daemonSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // Never blocked for good by a daemon that stopped reading.
    const timeval limit{5, 0};
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

// One message and the fds that came with it; -1 when the connection ended, 0 when nothing came
// within 5 s.
ssize_t receive(int fd, void* data, size_t size, std::vector<int>* fds) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1)
        return 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (protocol::kMaxCards + 1))] = {};
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    // A peer that closed with messages of ours unread is reported first, once; what it sent
    // before is still there to read.
    if (received < 0 && errno == ECONNRESET)
        received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (received <= 0)
        return -1;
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
    return received;
}

bool sayHello(int fd, uint32_t version, protocol::Welcome* welcome, std::vector<int>* fds) {
    const protocol::Hello hello{protocol::kHelloMagic, version};
    return send(fd, &hello, sizeof hello, MSG_NOSIGNAL) == sizeof hello &&
           receive(fd, welcome, sizeof *welcome, fds) == sizeof *welcome;
}

// A connection that has the Welcome; -1 on failure.
int welcomed() {
    const int fd = connectToDaemon();
    protocol::Welcome welcome{};
    std::vector<int> fds;
    return fd >= 0 && sayHello(fd, protocol::kProtocolVersion, &welcome, &fds) ? fd : -1;
}

// The segment's fd from the daemon at PORTVX_DAEMON_SOCKET; -1 on failure.
int receiveSegment() {
    const int fd = connectToDaemon();
    protocol::Welcome welcome{};
    std::vector<int> fds;
    if (fd < 0 || !sayHello(fd, protocol::kProtocolVersion, &welcome, &fds) || fds.empty())
        return -1;
    return fds[0];
}

std::string answerName(protocol::CardAnswer answer) {
    switch (answer) {
        case protocol::CardAnswer::Granted:
            return "granted";
        case protocol::CardAnswer::NoSuchCard:
            return "no-such-card";
        case protocol::CardAnswer::NotServed:
            return "not-served";
        case protocol::CardAnswer::AlreadyHanded:
            return "already-handed";
        case protocol::CardAnswer::TryLater:
            return "try-later";
    }
    return "answer " + std::to_string(static_cast<uint32_t>(answer));
}

// What the daemon did next on the connection: "closed", "silent" (nothing within 5 s), or the
// answer that came, with the number of its fds.
std::string nextAnswer(int fd) {
    protocol::CardGrant grant{};
    std::vector<int> fds;
    const ssize_t received = receive(fd, &grant, sizeof grant, &fds);
    if (received < 0)
        return "closed";
    if (received == 0)
        return "silent";
    if (received != sizeof grant || grant.magic != protocol::kCardGrantMagic)
        return "unreadable";
    for (int handed : fds)
        close(handed);
    return answerName(grant.answer) + " card " + std::to_string(grant.card) + " fds " +
           std::to_string(fds.size());
}

bool askFor(int fd, uint32_t card) {
    const protocol::OpenCard request{protocol::kOpenCardMagic, card};
    return send(fd, &request, sizeof request, MSG_NOSIGNAL) == sizeof request;
}

int helloOfVersion(uint32_t version) {
    const int fd = connectToDaemon();
    protocol::Welcome welcome{};
    std::vector<int> fds;
    if (fd < 0 || !sayHello(fd, version, &welcome, &fds)) {
        std::printf("no welcome\n");
        return 1;
    }
    welcome.why[sizeof welcome.why - 1] = '\0';
    std::printf("version %u error %u fds %zu: %s; then %s\n", welcome.version, welcome.error,
                fds.size(), welcome.why, nextAnswer(fd).c_str());
    return 0;
}

int openEarly() {
    const int fd = connectToDaemon();
    if (fd < 0 || !askFor(fd, 0))
        return 1;
    std::printf("%s\n", nextAnswer(fd).c_str());
    return 0;
}

int askInTurn(int argc, char** argv) {
    const int fd = welcomed();
    if (fd < 0)
        return 1;
    std::string said;
    for (int i = 2; i < argc; ++i) {
        const auto card = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0));
        said += (said.empty() ? "" : "; ") + (askFor(fd, card) ? nextAnswer(fd) : "unsent");
    }
    std::printf("%s\n", said.c_str());
    return 0;
}

int sendGarbage(size_t size) {
    const int fd = welcomed();
    if (fd < 0)
        return 1;
    std::vector<unsigned char> message(size);
    const protocol::OpenCard request{protocol::kOpenCardMagic, 0};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&request);
    std::copy_n(bytes, std::min(size, sizeof request), message.begin());
    if (send(fd, message.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        return 1;
    std::printf("%s\n", nextAnswer(fd).c_str());
    return 0;
}

int flood(uint32_t card) {
    const int fd = welcomed();
    if (fd < 0)
        return 1;
    size_t sent = 0;
    while (sent < 100000 && askFor(fd, card))
        ++sent;
    size_t fds = 0;
    for (;;) {
        protocol::CardGrant grant{};
        std::vector<int> handed;
        const ssize_t received = receive(fd, &grant, sizeof grant, &handed);
        if (received <= 0) {
            std::printf("%s with %zu fds\n", received < 0 ? "closed" : "silent", fds);
            return 0;
        }
        fds += handed.size();
        for (int handedFd : handed)
            close(handedFd);
    }
}

int truncateSegment(int fd) {
    const int shrunk = ftruncate(fd, 4096);
    const int shrinkError = errno;
    const int grown = ftruncate(fd, 64 << 20);
    const int growError = errno;
    std::printf("shrink %s, grow %s\n", shrunk == 0 ? "done" : std::strerror(shrinkError),
                grown == 0 ? "done" : std::strerror(growError));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    const auto argument = [&] { return argc == 3 ? std::strtoul(argv[2], nullptr, 0) : 0ul; };
    if (command == "hello" && argc == 3)
        return helloOfVersion(static_cast<uint32_t>(argument()));
    if (command == "early-open")
        return openEarly();
    if (command == "ask" && argc >= 3)
        return askInTurn(argc, argv);
    if (command == "garbage" && argc == 3)
        return sendGarbage(argument());
    if (command == "flood" && argc == 3)
        return flood(static_cast<uint32_t>(argument()));
    const int fd = receiveSegment();
    if (fd < 0) {
        std::printf("no segment\n");
        return 1;
    }
    if (command == "truncate")
        return truncateSegment(fd);
    void* address = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return 1;
    auto* segment = static_cast<Segment*>(address);
    if (command == "lockword" && argc == 3) {
        // The first word of a glibc mutex is its futex word: the owner's thread id.
        const auto tid = static_cast<int>(std::strtol(argv[2], nullptr, 10));
        std::memcpy(&segment->mutex, &tid, sizeof tid);
        std::printf("set\n");
    } else if (command == "hold" || command == "exit-holding") {
        if (pthread_mutex_lock(&segment->mutex) != 0)
            return 1;
        std::printf("held\n");
        std::fflush(stdout);
        if (command == "hold")
            pause();
    } else if (command == "scribble" && argc == 3) {
        std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
        auto* bytes = static_cast<unsigned char*>(address);
        for (size_t i = 0; i < sizeof(Segment); ++i)
            bytes[i] = static_cast<unsigned char>(random());
        std::printf("scribbled\n");
    } else {
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
