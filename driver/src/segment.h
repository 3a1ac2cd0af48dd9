// The layout of a bench segment. Every process of the user maps the same bytes, so everything
// here is plain data: no pointers, no std:: containers, fixed sizes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "portvx/bench.h"

namespace portvx::detail {

constexpr uint32_t kMagic = 0x42585650;  // "PVXB"
// Raise on every change of the layout below: older segments are then refused, never misread.
constexpr uint32_t kLayoutVersion = 1;

constexpr int kMaxCards = 16;
constexpr int kMaxGroups = 8;
constexpr uint32_t kMaxWindow = 0x2000;
constexpr int kTraceCapacity = 16384;
constexpr int kNameBytes = 64;

struct GroupState {
    uint8_t latch[3];        // output latches of Port A, B, C
    uint8_t control;         // the last mode-set byte; reads back as written
    uint8_t drivenMask[3];   // pins driven by the bench, per port
    uint8_t drivenValue[3];  // their levels
    uint8_t wrapPlug;        // Port A pins connected to Port B pins
    uint8_t reserved[3];
};

enum class RequestKind : uint32_t { None = 0, Irq = 1, Cos = 2, Watchdog = 3 };
enum class RequestOutcome : uint32_t { Waiting = 0, Interrupt = 1, Aborted = 2, OwnerDied = 3 };

// One card's interrupt request slot. A waiter sleeps on `wakeSeq` with a futex, so a waiter
// that dies leaves nothing behind that another process could block on.
struct IrqState {
    std::atomic<uint32_t> wakeSeq;  // futex word: bumped on every outcome change
    RequestKind pending;
    RequestOutcome outcome;
    int32_t ownerPid;
    uint32_t cosGroups;      // groups the pending change-of-state wait asked for
    uint32_t watchdogAction; // action of a pending watchdog handler
    uint64_t requestId;      // distinguishes successive requests
    uint8_t cosData[3 * kMaxGroups];
    uint64_t raised;
    uint64_t delivered;
    uint64_t undelivered;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// Model state of counter and watchdog cards; reserved here so that their models need no
// change of the card record's size.
struct ModelState {
    uint8_t bytes[2048];
};

struct CardState {
    uint32_t deviceId;
    uint32_t base;
    uint32_t window;       // bytes of register space from the base
    uint32_t kind;         // CardKind
    uint32_t groupCount;   // 8255 groups
    uint32_t groupOffset;  // offset of group 0; group g at groupOffset + 4 * g
    uint32_t cosGroups;    // groups a change-of-state card reports (0: none)
    uint32_t queryError;   // nonzero: QueryCardInfo of this card fails with this last error
    char name[kNameBytes];
    GroupState groups[kMaxGroups];
    IrqState irq;
    ModelState model;
    uint8_t regs[kMaxWindow];  // registers without a model behind them read back as written
};

struct TraceSlot {
    uint64_t seq;
    uint64_t timeNs;
    int32_t pid;
    uint16_t op;
    uint16_t width;
    int32_t card;
    uint32_t offset;
    uint32_t value;
    uint32_t result;
};

struct Segment {
    std::atomic<uint32_t> magic;  // written last by the creator: a segment is ready once it is set
    uint32_t version;
    uint64_t size;
    pthread_mutex_t mutex;  // robust and process-shared; guards everything below
    uint32_t driverPresent;
    uint32_t cardCount;
    uint32_t rebootWorks;
    uint32_t rebootRequests;
    double timeScale;
    uint64_t traceNext;  // sequence number of the next trace entry; entry n is in slot n % capacity
    CardState cards[kMaxCards];
    TraceSlot trace[kTraceCapacity];
};

}  // namespace portvx::detail
