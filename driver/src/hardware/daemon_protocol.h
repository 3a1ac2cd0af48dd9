// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// What portvxd and a client say on the daemon's socket (SOCK_SEQPACKET). The client sends a
// Hello; the daemon answers with one Welcome carrying, as SCM_RIGHTS, the hardware segment's fd
// and how each card is reached, but no card's fd. The first time the client uses a card it sends
// an OpenCard for it, and the daemon answers with a CardGrant carrying that one card's fd, or why
// not: a connection gets each card's fd once at most, so a client holds only the cards it uses.
// The connection stays open for the client's life: the daemon's end closing tells the client
// that the daemon went away.
//
// A Hello of another version is answered with a Welcome that carries the client's version, an
// error and the reason in words, and the connection is closed: the Welcome's layout is the same
// in every version, so a client of any version can say why it was refused.
#pragma once

#include <cstdint>

#include "segment/segment.h"

namespace portvx::detail {

constexpr uint32_t kHelloMagic = 0x48585650;      // "PVXH"
constexpr uint32_t kWelcomeMagic = 0x57585650;    // "PVXW"
constexpr uint32_t kOpenCardMagic = 0x4F585650;   // "PVXO"
constexpr uint32_t kCardGrantMagic = 0x47585650;  // "PVXG"
// 1: every card's fd came with the Welcome. 2: each card's fd is asked for with OpenCard.
constexpr uint32_t kProtocolVersion = 2;
constexpr const char* kDefaultDaemonSocket = "/run/portvx/portvxd.sock";

struct Hello {
    uint32_t magic;
    uint32_t version;
};

// How the client reaches a card's registers; the values of daemon::AccessKind.
enum class WireAccess : uint32_t { None = 0, FileRegion = 1, PortIo = 2 };

struct WireCard {
    WireAccess access;
    uint32_t size;  // bytes of register space the access reaches
    uint64_t fileOffset;
    uint32_t port;
    uint32_t reserved;  // 0; keeps the Welcome's layout the same in every version
};

struct Welcome {
    uint32_t magic;
    uint32_t version;
    uint32_t error;      // nonzero: no cards are served, for this reason (a PORTVX_ERROR_ code)
    uint32_t cardCount;  // cards in the segment; FileRegion ones are asked for
    WireCard cards[kMaxCards];
    char why[200];  // plain words when error is set
};

// Only after the Welcome, for a card whose access is FileRegion.
struct OpenCard {
    uint32_t magic;
    uint32_t card;
};

enum class CardAnswer : uint32_t {
    Granted = 0,        // the card's fd comes with the answer
    NoSuchCard = 1,     // the card number is not below the Welcome's count
    NotServed = 2,      // the card has no fd to hand (not opened by the daemon, port I/O)
    AlreadyHanded = 3,  // this connection got the card's fd before
    TryLater = 4,       // the fd could not be sent now (the daemon's descriptors in flight)
};

struct CardGrant {
    uint32_t magic;
    uint32_t card;
    CardAnswer answer;
};

// The socket clients connect to: PORTVX_DAEMON_SOCKET, else the default.
const char* daemonSocketPath();

}  // namespace portvx::detail
