// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The bench's card models: 8255 groups and plain registers, the table of card kinds (what each
// kind does and is called), the bench clock, and the time-driven models (counter,
// change-of-state, watchdog). Unless a function says otherwise, the caller holds the bench lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "portvx/bench_types.h"
#include "portvx/registers.h"
#include "requests/requests.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"
#include "trace/trace.h"

namespace portvx::detail {

// The bench's catalogue (bench::catalogue) and the model it gives a device ID (bench::modelFor).
std::vector<bench::CardModel> catalogueModels();
bench::CardModel modelForDevice(uint32_t deviceId);

// Sets up a card record from a model; the caller holds the lock.
// A null name gives the card its model's name.
void initCard(CardState& card, const bench::CardModel& model, const char* name, uint32_t base);
void applyPreset(Segment& segment, bench::Preset preset);
// Applies anew a preset whose holder died half way (Segment::presetUnderway); the lock is held.
void finishInterruptedPreset(Segment& segment);
// First free I/O base for a card of `window` bytes whose window ends within the I/O space; none
// when no such base is left.
std::optional<uint32_t> nextFreeBase(const Segment& segment, uint32_t window);

// Register access with the lock held; the offset and width are already checked against the
// window. A read made for display (sideEffects false) never changes the card. Reads are inline
// (below).
void writeRegister(Segment& segment, int card, uint32_t offset, int width, uint32_t value);
// What a port of an 8255 group reads now: latch for output bits, pin level for input bits.
uint8_t readGroupPort(const CardState& card, int group, int port);
inline bool accessFits(const CardState& card, uint32_t offset, int width) {
    const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(width / 8);
    return end <= card.window;
}

// ---- reading 8255 groups and plain registers: inline, as programs poll them in tight loops ----

// What a group's control register reads: the last mode set, unless the bench set it otherwise.
inline uint8_t controlReadback(const GroupState& group) {
    return group.readbackSet ? group.readback : group.control;
}

// Port A's or B's pins (0, 1) with a wrap plug fitted: the other port's outputs drive them.
uint8_t wrapPlugLevels(const GroupState& group, int port);

// Level of a port's pins as the outside world drives them: the bench first, then the wrap plug,
// else the inputs float high.
[[gnu::always_inline]] inline uint8_t pinLevels(const GroupState& group, int port) {
    const uint8_t level = group.wrapPlug && port < 2 ? wrapPlugLevels(group, port) : 0xFF;
    const uint8_t driven = group.drivenMask[port];
    return static_cast<uint8_t>((level & ~driven) | (group.drivenValue[port] & driven));
}

// Whether the bench put a fault on the group: a stuck line, the Port C plug or a short.
[[gnu::always_inline]] inline bool groupHasFaults(const GroupState& group) {
    return (group.stuckMask[0] | group.stuckMask[1] | group.stuckMask[2] | group.portCPlug |
            group.shortCount) != 0;
}

// What the group's lines (A0..A7 in bits 0..7, B in 8..15, C in 16..23) carry with its faults.
uint32_t faultedGroupLevels(const GroupState& group);

// What Port A, B or C (0..2) of a group reads: the latch for output bits, the pins for inputs;
// with a fault, what each line carries (faultedGroupLevels).
[[gnu::always_inline]] inline uint8_t portLevel(const GroupState& group, int port) {
    if (groupHasFaults(group)) [[unlikely]]
        return static_cast<uint8_t>(faultedGroupLevels(group) >> (8 * port));
    const uint8_t inputs = portvx_8255_input_bits(group.control, static_cast<unsigned>(port));
    return static_cast<uint8_t>((group.latch[port] & ~inputs) | (pinLevels(group, port) & inputs));
}

// The group and register (0..3) an offset falls on, if any; the card is sound (cardSound).
[[gnu::always_inline]] inline bool groupRegisterAt(const CardState& card, uint32_t offset,
                                                   int* group, int* reg) {
    if (offset < card.groupOffset)
        return false;
    const uint32_t relative = offset - card.groupOffset;
    if (relative >= 4 * card.groupCount)
        return false;
    *group = static_cast<int>(relative / 4);
    *reg = static_cast<int>(relative % 4);
    return true;
}

// A byte register of a card's own: an 8255 group's, else one that reads back as written. The
// offset is inside the card's window.
[[gnu::always_inline]] inline uint8_t readPlainByte(const CardState& card, uint32_t offset) {
    int group = 0, reg = 0;
    if (!groupRegisterAt(card, offset, &group, &reg))
        return card.regs[offset];
    if (reg == 3)
        return controlReadback(card.groups[group]);
    return portLevel(card.groups[group], reg);
}

// A read of registers that no per-kind hook answers. Wide accesses cover consecutive byte
// registers, lowest address in the lowest byte.
[[gnu::always_inline]] inline uint32_t readPlainRegister(const CardState& card, uint32_t offset,
                                                         int width) {
    uint32_t value = 0;
    for (int i = 0; i < width / 8; ++i)
        value |= static_cast<uint32_t>(readPlainByte(card, offset + i)) << (8 * i);
    return value;
}

// The line history: records the group's levels when they differ from those recorded last.
void recordGroupLines(Segment& segment, int card, int group);
void recordCardLines(Segment& segment, int card);

// Per-kind behaviour beyond the 8255 groups and plain registers. A hook returns true when it
// handled the access. `advance` brings time-driven state up to `now` before any access;
// `deadline` is the bench time of the next moment the model may raise an interrupt (0: none
// coming).
struct ModelHooks {
    bool (*read)(Segment&, int card, uint32_t offset, int width, bool sideEffects,
                 uint32_t* value) = nullptr;
    bool (*write)(Segment&, int card, uint32_t offset, int width, uint32_t value) = nullptr;
    void (*pinsChanged)(Segment&, int card) = nullptr;
    void (*advance)(Segment&, int card, uint64_t nowNs) = nullptr;
    uint64_t (*deadline)(Segment&, int card) = nullptr;
};

// Everything a card kind does or is called: one row of kKindModels (below) per bench::CardKind.
struct KindModel {
    bench::CardKind kind;
    // In cards.json, the bench tool's tables and its JSON (bench::kindName): "change-of-state".
    const char* name;
    // On the bench panel (bench::kindTitle): "change of state".
    const char* title;
    ModelHooks hooks;
};
// The kind's row; null for a value no kind has.
constexpr const KindModel* kindModel(bench::CardKind kind);
// Inline (below): every register access dispatches on the card's kind.
inline const ModelHooks& hooksFor(bench::CardKind kind);

// ---- bench time --------------------------------------------------------------------------------

// Nanoseconds from a count that may be out of range (a huge timeout, a damaged segment):
// saturates at 0 and UINT64_MAX, NaN gives 0.
uint64_t saturatingNs(long double ns);
uint64_t saturatingAdd(uint64_t a, uint64_t b);

// Nanoseconds on the bench clock: the monotonic clock times the bench time scale.
uint64_t benchTimeNs(const Segment& segment, uint64_t realNs);
uint64_t benchNowNs(const Segment& segment);
// benchNowNs without a system call or long-double arithmetic, for the stamps of every write:
// within a microsecond or so of it (see estimatedMonotonicNs), and may go back by as much.
uint64_t benchStampNs(const Segment& segment);
// benchTimeNs of an instant in fixed point (the time base converted once per thread and base).
uint64_t benchTimeFixedNs(const Segment& segment, uint64_t realNs);
// The monotonic instant at which the bench clock reaches benchNs.
uint64_t realTimeNs(const Segment& segment, uint64_t benchNs);
// Changes the scale from now on; the bench clock stays continuous. Wakes every sleeper so that
// deadlines are computed anew.
void setBenchTimeScale(Segment& segment, double scale);

constexpr double kMinTimeScale = 0.001;
constexpr double kMaxTimeScale = 1000.0;

// Brings the card's time-driven state up to now. Inline (below).
[[gnu::always_inline]] inline void advanceCard(Segment& segment, int card);
// Bench time of the next moment the card's model may raise an interrupt; 0: none coming.
inline uint64_t modelDeadlineNs(Segment& segment, int card);

// Change-of-state: raises an interrupt when an input of a change-of-state group has changed
// since the last check.
void checkChangeOfState(Segment& segment, int card);
// The same on any card whose pins may have changed, when it has change-of-state groups.
void checkChangeOfStateGroups(Segment& segment, int card);
// Copies what the change-of-state groups read now, 3 bytes a group, into `data`.
void readChangeOfState(const CardState& card, uint8_t* data);

// Counter cards.
bool counterRead(Segment& segment, int card, uint32_t offset, int width, bool sideEffects,
                 uint32_t* value);
bool counterWrite(Segment& segment, int card, uint32_t offset, int width, uint32_t value);
void counterAdvance(Segment& segment, int card, uint64_t nowNs);
uint64_t counterDeadlineNs(Segment& segment, int card);
// A bench signal on a line; periodTicks 0 switches it off.
void setCounterSignal(Segment& segment, int card, int line, uint32_t periodTicks,
                      uint32_t activeTicks);
bench::LineStatus counterLineStatus(const Segment& segment, int card, int line);
uint64_t counterEvents(const Segment& segment, int card);
// A counter or watchdog card as the bench API reports it; the caller holds the bench lock.
bench::CounterStatus counterStatusLocked(Segment& segment, int card);
bench::WatchdogStatus watchdogStatusLocked(Segment& segment, int card);

// Watchdog cards.
bool watchdogRead(Segment& segment, int card, uint32_t offset, int width, bool sideEffects,
                  uint32_t* value);
void watchdogAdvance(Segment& segment, int card, uint64_t nowNs);
uint64_t watchdogDeadlineNs(Segment& segment, int card);
// A handler takes the watchdog's interrupt: records and applies `action`.
void takeWatchdogAction(Segment& segment, int card, uint32_t action);
// Starts, in this process, the thread that lets a pending handler run at its time-out even
// while no driver call comes. Returns false when no thread could be started (the handler then
// runs at the next access to the card).
bool startWatchdogHandlerThread(Segment& segment, int card, uint64_t requestId);
// WDGInit, WDGStart, WDGStop, WDGPet on a watchdog card; 1 when done.
int32_t watchdogCommandLocked(Segment& segment, int card, bench::Op op);
// WDGSetTimeout, WDGSetResetDuration: the value actually set, or 0 with
// PORTVX_ERROR_BAD_ARGUMENT. Sets the last error.
double watchdogSetLocked(Segment& segment, int card, bench::Op op, double value, double clock);
double watchdogTemperature(const Segment& segment, int card);
uint32_t watchdogStatusByte(const Segment& segment, int card);

// ---- dispatch on the card's kind ---------------------------------------------------------------

// The rows in bench::CardKind order: a kind's value is its row.
inline constexpr KindModel kKindModels[] = {
    {bench::CardKind::Plain8255, "8255", "8255 I/O", {}},
    {bench::CardKind::Counter,
     "counter",
     "counter",
     {.read = counterRead,
      .write = counterWrite,
      .pinsChanged = checkChangeOfStateGroups,
      .advance = counterAdvance,
      .deadline = counterDeadlineNs}},
    {bench::CardKind::ChangeOfState,
     "change-of-state",
     "change of state",
     {.pinsChanged = checkChangeOfStateGroups}},
    // A watchdog card's writes go to its plain registers.
    {bench::CardKind::Watchdog,
     "watchdog",
     "watchdog",
     {.read = watchdogRead, .advance = watchdogAdvance, .deadline = watchdogDeadlineNs}},
};
constexpr size_t kKindCount = std::size(kKindModels);

constexpr bool kindModelsInKindOrder() {
    for (size_t i = 0; i < kKindCount; ++i) {
        if (static_cast<size_t>(kKindModels[i].kind) != i)
            return false;
    }
    return true;
}
static_assert(kindModelsInKindOrder(), "kKindModels lists the kinds in bench::CardKind order");

constexpr const KindModel* kindModel(bench::CardKind kind) {
    const auto row = static_cast<size_t>(kind);
    return row < kKindCount ? &kKindModels[row] : nullptr;
}

inline const ModelHooks& hooksFor(bench::CardKind kind) {
    // A damaged kind (which the segment checks refuse first) gets the plain registers alone.
    static constexpr ModelHooks kNone{};
    const KindModel* model = kindModel(kind);
    return model ? model->hooks : kNone;
}

inline uint64_t modelDeadlineNs(Segment& segment, int card) {
    const ModelHooks& hooks = hooksFor(static_cast<bench::CardKind>(segment.cards[card].kind));
    return hooks.deadline ? hooks.deadline(segment, card) : 0;
}

[[gnu::always_inline]] inline void advanceCard(Segment& segment, int card) {
    const ModelHooks& hooks = hooksFor(static_cast<bench::CardKind>(segment.cards[card].kind));
    // The estimate of the clock: every call on a card with a model of time advances it, and
    // an edge turned into an interrupt a microsecond late is none missed.
    if (hooks.advance)
        hooks.advance(segment, card, estimatedMonotonicNs());
}

[[gnu::always_inline]] inline uint32_t readRegister(Segment& segment, int card, uint32_t offset,
                                                    int width, bool sideEffects) {
    const ModelHooks& hooks = hooksFor(static_cast<bench::CardKind>(segment.cards[card].kind));
    uint32_t value = 0;
    if (hooks.read && hooks.read(segment, card, offset, width, sideEffects, &value))
        return value;
    return readPlainRegister(segment.cards[card], offset, width);
}

}  // namespace portvx::detail
