// A member of the daemon's group turned against it, for the daemon tests: connects as any client
// does, takes the segment the daemon hands over and does to it what one command says, printing
// what came of it.
//   lockword TID   sets the segment lock's word to TID and leaves
//   hold           takes the lock, prints "held" and waits to be killed
//   exit-holding   takes the lock and exits
//   truncate       tries to shrink and to grow the segment
//   scribble SEED  writes random bytes over the whole segment
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "hardware/daemon_protocol.h"
#include "segment/segment.h"

namespace {

using portvx::detail::Segment;

// The segment's fd from the daemon at PORTVX_DAEMON_SOCKET; -1 on failure.
int receiveSegment() {
    const std::string path = portvx::detail::daemonSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    const portvx::detail::Hello hello{portvx::detail::kHelloMagic,
                                      portvx::detail::kProtocolVersion};
    if (send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello)
        return -1;
    portvx::detail::Welcome welcome{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (portvx::detail::kMaxCards + 1))] = {};
    iovec part{&welcome, sizeof welcome};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(fd, &message, MSG_CMSG_CLOEXEC) != sizeof welcome)
        return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int segmentFd = -1;
    std::memcpy(&segmentFd, CMSG_DATA(header), sizeof segmentFd);
    return segmentFd;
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
