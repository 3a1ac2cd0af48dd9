// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The layout of a bench segment. Every process of the user maps the same bytes, so everything
// here is plain data: no pointers, no std:: containers, fixed sizes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace portvx::detail {

constexpr uint32_t kMagic = 0x42585650;  // "PVXB"
// Raise on every change of the layout below: older segments are then refused, never misread.
constexpr uint32_t kLayoutVersion = 15;

constexpr int kMaxCards = 16;
constexpr int kMaxGroups = 8;
constexpr uint32_t kMaxWindow = 0x2000;
// The trace is a ring per card and one for calls on no card, the line history a ring per card:
// calls on different cards write no cache line in common. These are the entries each ring keeps.
constexpr int kTraceCapacity = 16384;
constexpr int kTraceRings = kMaxCards + 1;
constexpr int kNoCardTraceRing = kMaxCards;
constexpr int kLineHistoryCapacity = 8192;
constexpr int kNameBytes = 64;
constexpr int kNoteBytes = 160;
// Segment::preset of a bench whose cards were added or removed by hand since its preset.
constexpr uint32_t kHandBuiltPreset = 4;
// Shorts the bench can put on one 8255 group at once.
constexpr int kMaxShorts = 4;
// A group's lines: A0..A7 are 0..7, B0..B7 8..15, C0..C7 16..23.
constexpr int kGroupLines = 24;

struct GroupState {
    uint8_t latch[3];        // output latches of Port A, B, C
    uint8_t control;         // the last mode-set byte; reads back as written
    uint8_t drivenMask[3];   // pins driven by the bench, per port
    uint8_t drivenValue[3];  // their levels
    uint8_t wrapPlug;        // Port A pins connected to Port B pins
    uint8_t readbackSet;     // the bench set what the control register reads back ...
    uint8_t readback;        // ... to this, until the next mode set; directions stay `control`
    uint8_t reserved;
    // Faults (see faultedPortLevels in models.cpp): lines stuck at a level whatever their
    // direction, Port C's lower half wired to its upper half, and pairs of shorted lines.
    uint8_t stuckMask[3];
    uint8_t stuckValue[3];  // only the bits of stuckMask are ever set
    uint8_t portCPlug;
    uint8_t shortCount;             // the first shortCount pairs of `shorts` are in place
    uint8_t shorts[kMaxShorts][2];  // line numbers (0..23), two different ones a pair
};

enum class RequestKind : uint32_t { None = 0, Irq = 1, Cos = 2, Watchdog = 3 };
// NoDriver: the kernel driver went away and completed the request without an interrupt.
enum class RequestOutcome : uint32_t { Waiting = 0, Interrupt = 1, Aborted = 2, NoDriver = 3 };

// One card's interrupt request slot. A waiter sleeps on `wakeSeq` with a futex, so a waiter
// that dies leaves nothing behind that another process could block on. A request holds the slot
// from the call that made it until that call returns (a watchdog handler: until it has run or
// was cancelled), so its outcome cannot be overwritten before its caller has taken it.
struct IrqState {
    std::atomic<uint32_t> wakeSeq;  // futex word: bumped on every change of the slot
    RequestKind pending;
    RequestOutcome outcome;
    int32_t ownerPid;
    uint32_t cosGroups;       // groups the pending change-of-state wait asked for
    uint32_t watchdogAction;  // action of a pending watchdog handler
    // The owner holds its card's waiter lock (Segment::waiterLocks) until its request ends, so
    // whether it lives is one look at that lock; else its pid, start time and token tell.
    uint32_t ownerHoldsWaiterLock;
    uint64_t ownerStart;  // the owner's start time (clock ticks after boot): a reused pid differs
    uint64_t ownerToken;  // the owner's currentOwnerToken(): tells it from a pid reused at once
    uint64_t requestId;   // unique on the bench, also across resets (Segment::nextRequestId)
    uint8_t cosData[3 * kMaxGroups];
    uint64_t raised;
    uint64_t delivered;
    uint64_t undelivered;
    uint32_t sleepers;  // threads asleep (or about to be) on wakeSeq; a wake is skipped without
    // The interrupt that ended the request counted its owner among Segment::waitersForLock, so
    // that the next lockers let it in first; the owner uncounts itself once it has the lock.
    uint32_t lockPromised;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint64_t>::is_always_lock_free);

constexpr int kCounterLines = 24;

// A line's pulse generator as it was started: the registers are copied at the start, so a new
// set-up written while a train runs takes effect only with the next start.
struct PulseGenerator {
    uint64_t startNs;    // bench time of the start
    uint32_t running;    // started and not stopped (a finished counted train stays "running")
    uint32_t count;      // pulses; 0 = continuous
    uint32_t highGoing;  // active side high; else low
    uint32_t activeTicks;
    uint32_t inactiveTicks;
    uint32_t reserved;
};

// A signal the bench feeds into a line from outside: high for activeTicks of every period.
struct BenchSignal {
    uint64_t startNs;
    uint32_t on;
    uint32_t periodTicks;
    uint32_t activeTicks;
    uint32_t reserved;
};

struct CounterState {
    uint64_t advancedNs;  // bench time up to which edges have been turned into interrupts
    PulseGenerator generators[kCounterLines];
    BenchSignal signals[kCounterLines];
    uint64_t events;  // line events that raised an interrupt, since the card was set up
};

enum class WatchdogPhase : uint32_t { Idle = 0, Running = 1, TimedOut = 2, Stopped = 3 };

struct WatchdogState {
    WatchdogPhase phase;
    uint32_t timeoutTicks;  // in units of the clock constant last given
    double timeoutMs;       // as set, after rounding to whole ticks
    double resetDuration;
    uint64_t deadlineNs;  // bench time of the time-out while running
    uint64_t timedOutNs;  // bench time of the last time-out
    uint64_t pets;
    double temperature;        // bench-set; read by WDGReadTemp
    uint32_t statusByte;       // bench-set; read by WDGReadStatus
    uint32_t settingsValid;    // temperature and status were given a value (else the defaults)
    uint32_t lastAction;       // action of the last handler that ran
    uint32_t actionsTaken;     // handlers that ran
    uint32_t resetSuppressed;  // the last time-out's reset pulse was suppressed by a handler
    uint32_t reserved;
};

// Model state of counter, change-of-state and watchdog cards. Everything starts as zeros (the
// card record is cleared when a card is set up), so each field is chosen to mean "fresh" at 0.
struct ModelState {
    // What the ports of the change-of-state groups read at the last check, inverted: a fresh
    // card's inputs all float high, which the zeros of a fresh record then stand for.
    uint8_t cosReadingInverted[3 * kMaxGroups];
    uint8_t reserved[8];
    union {
        CounterState counter;
        WatchdogState watchdog;
    };
};
static_assert(sizeof(ModelState) <= 2048);

struct CardState {
    uint32_t deviceId;
    uint32_t base;
    uint32_t window;       // bytes of register space from the base
    uint32_t kind;         // CardKind
    uint32_t groupCount;   // 8255 groups
    uint32_t groupOffset;  // offset of group 0; group g at groupOffset + 4 * g
    uint32_t cosGroups;    // groups a change-of-state card reports (0: none)
    uint32_t queryError;   // nonzero: QueryCardInfo of this card fails with this last error
    uint32_t tstMode;      // bench::TstMode
    uint32_t reserved;
    // Real cards (a hardware segment) only: every call but QueryCardInfo fails with accessError
    // when it is nonzero (the card could not be opened); waits fail when interruptsOff; the note
    // says how the card is reached and why, for status.
    uint32_t accessError;
    uint32_t interruptsOff;
    char note[kNoteBytes];
    char name[kNameBytes];
    GroupState groups[kMaxGroups];
    IrqState irq;
    ModelState model;
    uint64_t lastLineChangeNs;  // bench time of its last line change: the next is no earlier
    uint8_t regs[kMaxWindow];   // registers without a model behind them read back as written
};

struct TraceSlot {
    uint64_t place;  // its number in its ring: a slot holding another is damaged
    uint64_t seq;    // on the whole bench; given when a reader of the whole bench merges the rings
    uint64_t stamp;  // trace clock; see TraceClockConverter
    int32_t pid;
    uint16_t op;
    uint16_t width;
    int32_t card;
    uint32_t offset;
    uint32_t value;
    uint32_t result;
};

// One change of what a program reads on an 8255 group's lines (outputs: the latch, inputs: the
// pins), on the bench clock.
struct LineChangeSlot {
    uint64_t place;  // as TraceSlot's
    uint64_t seq;
    uint64_t benchNs;
    uint16_t card;
    uint16_t group;
    uint8_t levels[3];  // Port A, B, C
    uint8_t reserved;
};

// A card's trace (or that of the calls on no card), written under its lock: entry n of the ring is
// in slot n % capacity. A number on the whole bench, in the order of the stamps, is given to the
// entries by the next reader of the whole bench, which holds every lock (see numberTrace): one
// that was overwritten before is a number without an entry, which its readers count as lost.
// Alone on its cache lines, as every ring.
struct alignas(64) TraceRing {
    uint64_t next;      // entries ever appended
    uint64_t numbered;  // of them, those given their number on the whole bench
    TraceSlot slots[kTraceCapacity];
};

// A card's line history, numbered on the whole bench as the trace (merged by bench time).
struct alignas(64) LineRing {
    uint64_t next;
    uint64_t numbered;
    // Per group, the levels recorded last (byte 3 set once there are any), so that only changes
    // are recorded, and the changes it ever recorded (never reset): a reader of one group tells
    // its own losses from those of the card's other groups.
    uint8_t last[kMaxGroups][4];
    uint64_t groupChanges[kMaxGroups];
    // Per group and line, the edges it ever recorded (never reset, wrapping): a line monitor that
    // missed changes in the ring still counts its lost edges exactly.
    uint32_t groupEdges[kMaxGroups][kGroupLines];
    LineChangeSlot slots[kLineHistoryCapacity];
};

// One card's lock: robust and process-shared, it guards the card's record (CardState) and its
// lines' last recorded levels. Calls on different cards take different locks; what concerns the
// whole bench takes the bench mutex and then every card's lock in order (see BenchLock). Alone on
// its cache lines: lockers of different cards never share one.
struct alignas(64) CardLock {
    pthread_mutex_t mutex;
    // Lockers that other lockers let in first (see Segment::waitersForLock), for this card.
    std::atomic<uint32_t> waitersForLock;
};

struct Segment {
    std::atomic<uint32_t> magic;  // written last by the creator: a segment is ready once it is set
    uint32_t version;
    uint64_t size;
    // Robust and process-shared; guards what is not a card's: the card count, the driver's
    // presence, the clock, the reboot mode. A bench of the models: held with every card's lock
    // by whatever changes those (a preset, add-card) or reads the whole bench (status, the
    // trace), alone by calls on no card. A hardware segment: held alone by every call (portvxd
    // takes it too), its card locks unused.
    pthread_mutex_t mutex;
    uint32_t driverPresent;
    uint32_t cardCount;
    uint32_t rebootWorks;
    uint32_t rebootRequests;
    double timeScale;
    // Bench time runs at timeScale from this pair of monotonic instants: bench = anchorBench +
    // (real - anchorReal) * timeScale; a change of the scale moves the anchors.
    uint64_t timeAnchorRealNs;
    uint64_t timeAnchorBenchNs;
    // The trace clock's reading and the monotonic time at the bench's creation: trace stamps are
    // converted to monotonic time by the ratio of the two clocks since then.
    uint64_t traceClockAnchorStamp;
    uint64_t traceClockAnchorNs;
    // Kept across presets: request ids never repeat, and a sleeper counted before a preset
    // (which clears every count) does not uncount itself after it. Holders of different card
    // locks take ids at once: an atomic word.
    std::atomic<uint64_t> nextRequestId;
    uint64_t presetsApplied;
    // The preset the bench was last put to (bench::Preset), and the one being applied now, plus
    // one (0: none). A locker that finds the lock's holder died with a preset under way applies
    // that preset anew, so a killed reset leaves the new bench complete, never a part of it.
    uint32_t preset;  // or kHandBuiltPreset
    uint32_t presetUnderway;
    // A hardware segment is published by portvxd for the real cards it serves: registers are
    // reached through the card access each client received from the daemon, never the models.
    uint32_t hardware;
    // Set when the daemon that published it went away: clients attach to the daemon anew.
    std::atomic<uint32_t> retired;
    int32_t daemonPid;
    // Waiters blocked on `mutex` to begin a wait, and woken waiters on their way to collect
    // their interrupt (IrqState::lockPromised): other lockers let them in first (see BenchLock),
    // so a flood of raises cannot starve them.
    std::atomic<uint32_t> waitersForLock;
    uint64_t daemonStart;
    // The process that created the bench, and its start time: `portvx-bench list` tells whether
    // it lives, and `prune` removes a bench only once it is gone.
    int32_t creatorPid;
    uint64_t creatorStart;
    // One per card, robust and process-shared, never touched by a preset: the thread that waits
    // on the card holds it while it waits, so the kernel marks it when the waiter dies.
    pthread_mutex_t waiterLocks[kMaxCards];
    CardLock cardLocks[kMaxCards];
    CardState cards[kMaxCards];
    // Numbers on the whole bench given so far to trace entries and line changes (see TraceRing).
    uint64_t traceNumbered;
    uint64_t lineHistoryNumbered;
    TraceRing traceRings[kTraceRings];
    LineRing lineRings[kMaxCards];
};

}  // namespace portvx::detail
