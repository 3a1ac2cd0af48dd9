// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The bench's value types (enums, plain data) and the error its operations throw. The driver's
// core makes and reads them itself, so they live apart from the bench API (portvx/bench.h, which
// includes this header): the core sees them without the Bench class and its operations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// libportvx-bench.so exports the bench API only (version PORTVX_BENCH_1); the driver core it is
// made of stays inside it. It links libportvx.so, whose driver a bench can be attached to.
#define PORTVX_BENCH_API __attribute__((visibility("default")))

namespace portvx::bench {

// A bench could not be opened, created or changed; what() says why in one line.
class PORTVX_BENCH_API Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class CardKind : uint32_t { Plain8255 = 0, Counter = 1, ChangeOfState = 2, Watchdog = 3 };

// Lab: one card of each kind. Rack: 16 cards of five groups each (80 groups), a full bench.
enum class Preset { Lab, Empty, NoDriver, Rack };

// Whether a card's 8255 must run in TST mode: Forced cards cannot leave it.
enum class TstMode : uint32_t { Free = 0, Forced = 1 };

// Traced operations: the driver calls, then what the bench itself did.
enum class Op : uint16_t {
    GetNumCards = 1,
    QueryCardInfo,
    InPortB,
    RelInPortB,
    RelInPort,
    RelInPortL,
    RelOutPortB,
    RelOutPort,
    RelOutPortL,
    WaitForIRQ,
    COSWaitForIRQ,
    AbortRequest,
    WDGInit,
    WDGStart,
    WDGStop,
    WDGPet,
    WDGSetTimeout,
    WDGSetResetDuration,
    WDGReadTemp,
    WDGReadStatus,
    WDGHandleIRQ,
    EmergencyReboot,
    // Bench actions
    BenchPoke = 100,
    BenchPins,
    BenchWrap,
    BenchIrq,
    BenchWaitDone,  // a wait ended: value = 1 interrupt, 0 none; result = last-error code
    BenchWatchdogAction,
    BenchControl,         // the bench set what a control register reads back
    BenchWatchdogExpire,  // the bench made a watchdog time out now
    // A fault on a group (offset: its Port A): stuck line (value: line | level << 8 | 0x10000
    // while stuck), Port C plug (value 1 on, 0 off), short (value: line_a | line_b << 8 |
    // 0x10000 while in place).
    BenchStick,
    BenchPortCPlug,
    BenchShort,
};

struct TraceRecord {
    uint64_t seq = 0;
    uint64_t timeNs = 0;  // monotonic clock
    int32_t pid = 0;
    Op op{};
    int width = 0;  // bits of a register access, else 0
    int32_t card = -1;
    uint32_t offset = 0;
    uint32_t value = 0;
    uint32_t result = 0;
};

// Which entries a trace read returns; without reads or writes, every operation.
struct TraceFilter {
    std::optional<int32_t> card = std::nullopt;
    bool reads = false;
    bool writes = false;
};

struct TraceRead {
    std::vector<TraceRecord> records;  // oldest first
    uint64_t lost = 0;                 // entries asked for that the ring overwrote unread
    uint64_t next = 0;                 // where the next read goes on
};

struct GroupStatus {
    uint32_t offset = 0;  // of Port A from the card's base
    uint8_t control = 0;  // what the control register reads
    uint8_t mode = 0;     // the last mode set: the directions in effect
    uint8_t latch[3] = {};
    uint8_t pins[3] = {};  // what each port reads now
    uint8_t drivenMask[3] = {};
    bool wrapPlug = false;
    // Faults: lines stuck (the mask) at levels (the value), Port C's lower half wired to its
    // upper half, and shorted pairs of lines (0..23: A0..A7, B0..B7, C0..C7).
    uint8_t stuckMask[3] = {};
    uint8_t stuckValue[3] = {};
    bool portCPlug = false;
    std::vector<std::pair<int, int>> shorts;
};

struct IrqStatus {
    std::string pending;  // "none", "irq", "cos", "watchdog"
    int32_t ownerPid = 0;
    uint64_t raised = 0, delivered = 0, undelivered = 0;
};

struct CardInfo {
    int index = 0;
    uint32_t deviceId = 0;
    uint32_t base = 0;
    uint32_t window = 0;
    std::string name;
    CardKind kind = CardKind::Plain8255;
    uint32_t cosGroups = 0;
    TstMode tstMode = TstMode::Free;
    uint32_t queryError = 0;  // nonzero: QueryCardInfo fails with this last-error code
    std::vector<GroupStatus> groups;
    IrqStatus irq;
};

// A simulated card model: a card description (driver/data/cards.json) as the bench runs it.
struct CardModel {
    uint32_t deviceId = 0;
    std::string name;
    CardKind kind = CardKind::Plain8255;
    uint32_t groups = 1;       // 8255 groups
    uint32_t groupOffset = 0;  // offset of group 0; group g at groupOffset + 4 * g
    uint32_t window = 0x20;    // register window in bytes
    uint32_t cosGroups = 0;    // groups a change-of-state interrupt reports
    TstMode tstMode = TstMode::Free;
};

// What add-card may change of a model. A name, even an empty one, replaces the model's name.
struct CardOptions {
    std::optional<std::string> name = std::nullopt;
    std::optional<uint32_t> base = std::nullopt;         // else the first free base from 0xC000
    std::optional<uint32_t> groups = std::nullopt;       // 0 to 8
    std::optional<uint32_t> groupOffset = std::nullopt;  // the window grows to cover the groups
    uint32_t queryError = 0;  // nonzero: QueryCardInfo fails with this last error
};

// A line of a counter card as the bench sees it now. Durations in ticks of 31.25 MHz.
struct LineStatus {
    int line = 0;
    bool generatorRunning = false;  // started (a counted train stays so after its last pulse)
    uint32_t generatorPulses = 0;   // 0: continuous
    bool generatorHighGoing = false;
    uint32_t generatorActive = 0, generatorInactive = 0;
    uint64_t pulsesSent = 0;  // periods begun since the start
    bool signalOn = false;    // a signal fed in by the bench
    uint32_t signalPeriod = 0, signalActive = 0;
    uint32_t measuredPeriod = 0, measuredHigh = 0, measuredLow = 0;  // 0: nothing measured
    uint32_t interruptingEdges = 0;  // bit 0 rising, bit 1 falling edges raise interrupts
};

struct CounterStatus {
    uint64_t events = 0;            // line events that raised an interrupt
    std::vector<LineStatus> lines;  // all 24
};

struct WatchdogStatus {
    std::string state;  // "idle", "running", "timed out", "stopped"
    double timeoutMs = 0, resetDuration = 0;
    double remainingMs = 0;  // bench time left while running
    uint64_t pets = 0;
    double temperature = 0;
    uint32_t statusByte = 0;
    uint32_t actionsTaken = 0;  // handlers that ran
    uint32_t lastAction = 0;
    bool resetSuppressed = false;  // the last time-out's reset pulse was held back by a handler
};

// Which backend the driver takes in this environment (PORTVX_BACKEND, PORTVX_BENCH, a running
// portvxd) and why; with the cards the daemon serves.
struct HardwareCard {
    uint32_t deviceId = 0;
    uint32_t base = 0;
    std::string name;
    std::string note;          // how the card is reached, and why interrupts are off if they are
    uint32_t accessError = 0;  // nonzero: the card could not be opened (a PORTVX_ERROR_ code)
    bool interruptsOff = false;
};
struct BackendReport {
    std::string backend;  // "bench", "hardware" or "none"
    std::string why;
    uint32_t error = 0;  // with "none": the last error calls get
    std::vector<HardwareCard> cards;
};

// A change of what a program reads on an 8255 group's lines: outputs their latch, inputs their
// pins (driven by the bench, a wrap plug, or floating high).
struct LineChange {
    uint64_t seq = 0;
    uint64_t timeNs = 0;  // bench clock
    int card = 0;
    int group = 0;
    std::array<uint8_t, 3> levels{};  // Port A, B, C
};
struct LineHistoryRead {
    std::vector<LineChange> changes;  // oldest first
    uint64_t lost = 0;                // changes asked for that the ring overwrote unread
    uint64_t next = 0;                // where the next read goes on
};
// A group's levels now, with the bench time and the line history's end at the same moment: a
// recording starts from here.
struct LineLevels {
    std::array<uint8_t, 3> levels{};
    uint64_t timeNs = 0;
    uint64_t historyEnd = 0;
    // The changes this group ever recorded: two of these, minus the group's changes read
    // between their history ends, are the group's own losses (other groups share the ring).
    uint64_t groupChanges = 0;
};

// A group's lines from `start` on: what a recording holds.
struct LineRecording {
    int card = 0;
    int group = 0;
    LineLevels start;
    std::vector<LineChange> changes;  // of this card's group, oldest first
    uint64_t lost = 0;                // changes overwritten before they were read
    uint64_t endNs = 0;               // bench time the recording ended
};

// The whole bench at one instant, read under one lock: what a live view shows per refresh.
struct Snapshot {
    bool driverPresent = false;
    double timeScale = 1.0;
    bool rebootWorks = false;
    uint32_t rebootRequests = 0;
    uint64_t traceEnd = 0;
    std::optional<Preset> preset;  // as Bench::preset() tells it
    std::vector<CardInfo> cards;
    // Per card, in card order: a counter card's lines, a watchdog card's timer; else empty.
    std::vector<std::optional<CounterStatus>> counters;
    std::vector<std::optional<WatchdogStatus>> watchdogs;
};

}  // namespace portvx::bench
