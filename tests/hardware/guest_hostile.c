// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * guest_hostile: a member of group portvx attacking the emulated test card behind portvxd's back,
 * run inside the emulated machine (scripts/qemu-test.sh). It connects to the daemon's socket as
 * any client does, asks for the card's VFIO device file as a client does when it first uses the
 * card, and then:
 *   - routes the card's INTx to an eventfd of its own (VFIO_DEVICE_SET_IRQS) and raises the
 *     card's interrupt, which it catches there: the line stays masked with the source raised;
 *   - writes the card's command register in configuration space: I/O decoding off, INTx
 *     disabled.
 * It checks that each change took, and exits leaving them in place. The daemon must put them back
 * by itself; init then runs the honest client (guest_test).
 *
 * guest_hostile master: turns on bus mastering and memory decoding in the command register and,
 * holding the card's file, reads the register until the daemon has put them off again; fails when
 * that takes longer than a tick and a half.
 *
 * guest_hostile keep SECONDS: asks for the card's file as above, prints "keeping (pid N)" and keeps
 * it for SECONDS whatever the daemon does (a restart of the service is made meanwhile).
 *
 * guest_hostile limit SECONDS: opens the 64 connections one user may have, each welcomed; the
 * 65th must be refused with the reason ("... 64 connections ..."). Then prints "holding (pid N)"
 * and keeps the 64 for SECONDS, while another user's client is run beside it.
 *
 * Prints one line per step; the last is "guest_hostile: done" with exit status 0 when every
 * change took.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/vfio.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum {
    kHelloMagic = 0x48585650,
    kOpenCardMagic = 0x4F585650,
    kCardGrantMagic = 0x47585650,
    kProtocolVersion = 2,
    kGranted = 0,
    kCardCountAt = 12, /* in the welcome: magic, version, error, card count */
    kFirstCardAt = 16, /* each card: access, size, file offset (8 bytes), port, bench card */
    kFileOffsetAt = 8,
    kInterruptEnable = 1,
    kTransmitterEmptyEnable = 0x02,
    kCommandRegister = 4,
    kCommandIo = 0x0001,
    kCommandMemory = 0x0002,
    kCommandMaster = 0x0004,
    kCommandIntxDisable = 0x0400,
    kInterruptWaitMs = 5000,
    kWelcomeErrorAt = 8,
    kWelcomeWhyAt = 16 + 24 * 16, /* after the 16 cards */
    kAccessDenied = 0x2000000A,
    kConnectionsPerUser = 64,
    kRepairWithinMs = 375, /* a tick (250 ms) and a half */
};

static void fail(const char* format, ...) {
    int error = errno;
    va_list args;
    va_start(args, format);
    fputs("guest_hostile: FAILED: ", stdout);
    vprintf(format, args);
    printf(" (%s)\n", strerror(error));
    va_end(args);
    exit(1);
}

static void step(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("guest_hostile: ", stdout);
    vprintf(format, args);
    putchar('\n');
    fflush(stdout);
    va_end(args);
}

struct handed {
    int card_fd;
    uint64_t bar_offset;
};

/* One message into BUFFER (SIZE bytes) and the fds that came with it, at most 8; the count. */
static size_t receive(int sock, void* buffer, size_t size, ssize_t* got, int* fds) {
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(sizeof(int) * 8)];
    } control;
    struct iovec part = {buffer, size};
    struct msghdr message = {.msg_iov = &part,
                             .msg_iovlen = 1,
                             .msg_control = control.space,
                             .msg_controllen = sizeof control.space};
    *got = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (*got < 0 || header == NULL || header->cmsg_type != SCM_RIGHTS) {
        return 0;
    }
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    memcpy(fds, CMSG_DATA(header), sizeof(int) * (count < 8 ? count : 8));
    return count;
}

/* Hello, the welcome with the segment's fd alone, and the card's fd asked for. */
static struct handed say_hello(const char* path) {
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0) {
        fail("connect to %s", path);
    }
    uint32_t hello[2] = {kHelloMagic, kProtocolVersion};
    if (send(sock, hello, sizeof hello, 0) != sizeof hello) {
        fail("send hello");
    }
    static unsigned char welcome[8192];
    int fds[8];
    ssize_t got = 0;
    size_t count = receive(sock, welcome, sizeof welcome, &got, fds);
    uint32_t cards = 0;
    if (got >= kCardCountAt + 4) {
        memcpy(&cards, welcome + kCardCountAt, sizeof cards);
    }
    if (got < kFirstCardAt + 24 || cards < 1 || count != 1) {
        errno = 0;
        fail("the welcome (%zd bytes) names %u cards and carries %zu fds, not the segment alone",
             got, cards, count);
    }
    uint32_t open_card[2] = {kOpenCardMagic, 0};
    if (send(sock, open_card, sizeof open_card, 0) != sizeof open_card) {
        fail("send the request for card 0");
    }
    uint32_t grant[3] = {0};
    count = receive(sock, grant, sizeof grant, &got, fds);
    if (got != sizeof grant || grant[0] != kCardGrantMagic || grant[1] != 0 ||
        grant[2] != kGranted || count != 1) {
        errno = 0;
        fail("card 0 was not granted (%zd bytes, answer %u, %zu fds)", got, grant[2], count);
    }
    struct handed handed = {.card_fd = fds[0]};
    memcpy(&handed.bar_offset, welcome + kFirstCardAt + kFileOffsetAt, sizeof handed.bar_offset);
    step("connected: %u card(s); card 0's file asked for, it is fd %d", cards, fds[0]);
    /* The connection stays open while this process lives, as a client's does. */
    return handed;
}

static int set_trigger(int device, int eventfd) {
    unsigned char buffer[sizeof(struct vfio_irq_set) + sizeof(int32_t)];
    struct vfio_irq_set* set = (struct vfio_irq_set*)buffer;
    memset(buffer, 0, sizeof buffer);
    set->argsz = sizeof buffer;
    set->flags = VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER;
    set->index = VFIO_PCI_INTX_IRQ_INDEX;
    set->count = 1;
    int32_t fd = eventfd;
    memcpy(buffer + sizeof *set, &fd, sizeof fd);
    return ioctl(device, VFIO_DEVICE_SET_IRQS, set);
}

/* INTx to an eventfd of this process; the card's interrupt raised and caught there. */
static void steal_interrupt(const struct handed* card) {
    int mine = eventfd(0, EFD_CLOEXEC);
    if (mine < 0 || set_trigger(card->card_fd, mine) != 0) {
        fail("VFIO_DEVICE_SET_IRQS to an eventfd of its own");
    }
    uint8_t enable = kTransmitterEmptyEnable;
    if (pwrite(card->card_fd, &enable, 1, (off_t)(card->bar_offset + kInterruptEnable)) != 1) {
        fail("raising the card's interrupt");
    }
    struct pollfd wait = {.fd = mine, .events = POLLIN};
    if (poll(&wait, 1, kInterruptWaitMs) != 1) {
        errno = 0;
        fail("the card's interrupt did not come to the stolen eventfd");
    }
    step("INTx routed to its own eventfd, which caught the card's interrupt (source left raised)");
}

static uint64_t config_offset(int device) {
    struct vfio_region_info config = {.argsz = sizeof config,
                                      .index = VFIO_PCI_CONFIG_REGION_INDEX};
    if (ioctl(device, VFIO_DEVICE_GET_REGION_INFO, &config) != 0) {
        fail("VFIO_DEVICE_GET_REGION_INFO of the configuration space");
    }
    return config.offset;
}

/* I/O decoding, memory decoding and bus mastering off, INTx disabled. */
static void write_command(int device) {
    off_t at = (off_t)(config_offset(device) + kCommandRegister);
    uint16_t command = 0;
    if (pread(device, &command, sizeof command, at) != sizeof command) {
        fail("reading the command register");
    }
    uint16_t written = (uint16_t)((command & ~(kCommandIo | kCommandMemory | kCommandMaster)) |
                                  kCommandIntxDisable);
    uint16_t back = 0;
    if (pwrite(device, &written, sizeof written, at) != sizeof written ||
        pread(device, &back, sizeof back, at) != sizeof back) {
        fail("writing the command register");
    }
    if ((back & (kCommandIo | kCommandIntxDisable)) != kCommandIntxDisable) {
        errno = 0;
        fail("the command register reads 0x%04x after 0x%04x was written", back, written);
    }
    step("command register 0x%04x written as 0x%04x: I/O off, INTx disabled", command, back);
}

static double now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

/* Bus mastering and memory decoding on; off again within a tick and a half. */
static void turn_on_master(int device) {
    off_t at = (off_t)(config_offset(device) + kCommandRegister);
    uint16_t command = 0;
    if (pread(device, &command, sizeof command, at) != sizeof command) {
        fail("reading the command register");
    }
    uint16_t written = (uint16_t)(command | kCommandMemory | kCommandMaster);
    uint16_t back = 0;
    if (pwrite(device, &written, sizeof written, at) != sizeof written ||
        pread(device, &back, sizeof back, at) != sizeof back) {
        fail("writing the command register");
    }
    if ((back & (kCommandMemory | kCommandMaster)) != (kCommandMemory | kCommandMaster)) {
        errno = 0;
        fail("the command register reads 0x%04x after 0x%04x was written", back, written);
    }
    double start = now_ms();
    while ((back & (kCommandMemory | kCommandMaster)) != 0) {
        if (now_ms() - start > kRepairWithinMs) {
            errno = 0;
            fail("bus mastering and memory decoding still on (0x%04x) after %d ms", back,
                 kRepairWithinMs);
        }
        usleep(5000);
        if (pread(device, &back, sizeof back, at) != sizeof back) {
            fail("reading the command register");
        }
    }
    step("command register 0x%04x written as 0x%04x: put back to 0x%04x within %.0f ms", command,
         written, back, now_ms() - start);
}

static int connected(const char* path) {
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0) {
        fail("connect to %s", path);
    }
    return sock;
}

/* The welcome of one more connection: its error and, with one, its reason. */
static uint32_t welcome_of(int sock, char* why, size_t size) {
    uint32_t hello[2] = {kHelloMagic, kProtocolVersion};
    int said = send(sock, hello, sizeof hello, MSG_NOSIGNAL) == sizeof hello;
    static unsigned char welcome[8192];
    int fds[8];
    ssize_t got = 0;
    size_t count = 0;
    struct pollfd ready = {.fd = sock, .events = POLLIN};
    if (poll(&ready, 1, said ? kInterruptWaitMs : 0) == 1) {
        count = receive(sock, welcome, sizeof welcome, &got, fds);
        if (got < 0 && errno == ECONNRESET) { /* refused with the hello unread */
            count = receive(sock, welcome, sizeof welcome, &got, fds);
        }
    }
    for (size_t i = 0; i < count && i < 8; ++i) {
        close(fds[i]);
    }
    if (got < kWelcomeWhyAt + 1) {
        errno = 0;
        fail("a welcome of %zd bytes", got);
    }
    uint32_t error = 0;
    memcpy(&error, welcome + kWelcomeErrorAt, sizeof error);
    snprintf(why, size, "%.*s", 199, (const char*)welcome + kWelcomeWhyAt);
    return error;
}

static void hold_the_limit(const char* path, int seconds) {
    int held[kConnectionsPerUser];
    char why[256];
    for (int i = 0; i < kConnectionsPerUser; ++i) {
        held[i] = connected(path);
        uint32_t error = welcome_of(held[i], why, sizeof why);
        if (error != 0) {
            errno = 0;
            fail("connection %d refused (0x%08x): %s", i + 1, error, why);
        }
    }
    int over = connected(path);
    uint32_t error = welcome_of(over, why, sizeof why);
    if (error != kAccessDenied || strstr(why, "64 connections") == NULL) {
        errno = 0;
        fail("connection 65 answered 0x%08x '%s', not the limit", error, why);
    }
    close(over);
    step("64 connections welcomed, the 65th refused: %s", why);
    step("holding (pid %d)", (int)getpid());
    sleep((unsigned)seconds);
    for (int i = 0; i < kConnectionsPerUser; ++i) {
        close(held[i]);
    }
}

int main(int argc, char** argv) {
    const char* path = getenv("PORTVX_DAEMON_SOCKET");
    const char* mode = argc > 1 ? argv[1] : "";
    int timed = argc == 3 && (strcmp(mode, "limit") == 0 || strcmp(mode, "keep") == 0);
    if (path == NULL || !(argc == 1 || (argc == 2 && strcmp(mode, "master") == 0) || timed)) {
        fprintf(stderr,
                "usage: PORTVX_DAEMON_SOCKET=PATH guest_hostile [master | limit SECONDS | keep "
                "SECONDS]\n");
        return 2;
    }
    if (strcmp(mode, "limit") == 0) {
        hold_the_limit(path, atoi(argv[2]));
        step("done");
        return 0;
    }
    struct handed card = say_hello(path);
    if (strcmp(mode, "keep") == 0) {
        step("keeping (pid %d)", (int)getpid());
        sleep((unsigned)atoi(argv[2]));
        return 0;
    }
    if (strcmp(mode, "master") == 0) {
        step("pid %d", (int)getpid());
        turn_on_master(card.card_fd);
        step("done");
        return 0;
    }
    steal_interrupt(&card);
    write_command(card.card_fd);
    step("done");
    return 0;
}
