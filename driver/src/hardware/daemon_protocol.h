// What portvxd and a client say on the daemon's socket (SOCK_SEQPACKET). The client sends a
// Hello; the daemon answers with one Welcome carrying, as SCM_RIGHTS, the hardware segment's fd
// and then one fd per card whose access has one, in card order. The connection stays open for
// the client's life: the daemon's end closing tells the client that the daemon went away.
#pragma once

#include <cstdint>

#include "segment/segment.h"

namespace portvx::detail {

constexpr uint32_t kHelloMagic = 0x48585650;    // "PVXH"
constexpr uint32_t kWelcomeMagic = 0x57585650;  // "PVXW"
constexpr uint32_t kProtocolVersion = 1;
constexpr const char* kDefaultDaemonSocket = "/run/portvx/portvxd.sock";

struct Hello {
    uint32_t magic;
    uint32_t version;
};

// How the client reaches a card's registers; the values of daemon::AccessKind.
enum class WireAccess : uint32_t { None = 0, FileRegion = 1, PortIo = 2, BenchCard = 3 };

struct WireCard {
    WireAccess access;
    uint32_t size;  // bytes of register space the access reaches
    uint64_t fileOffset;
    uint32_t port;
    uint32_t benchCard;
};

struct Welcome {
    uint32_t magic;
    uint32_t version;
    uint32_t error;      // nonzero: no cards are served, for this reason (a PORTVX_ERROR_ code)
    uint32_t cardCount;  // cards in the segment; the fds follow the segment's in card order
    WireCard cards[kMaxCards];
    char why[200];  // plain words when error is set
};

// The socket clients connect to: PORTVX_DAEMON_SOCKET, else the default.
const char* daemonSocketPath();

}  // namespace portvx::detail
