// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Card catalogue (from the built-in descriptions), presets, the kinds' names, and the register
// model shared by every card: 8255 groups and plain registers. Counter, change-of-state and
// watchdog behaviour hangs off the kind table's hooks (kKindModels).
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "models/descriptions.h"
#include "models/models.h"
#include "portvx/bench.h"
#include "portvx/registers.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/segment.h"

namespace portvx::detail {

namespace {

// Device IDs of the 0x0C40 family carry their group count in bits 5 to 3.
uint32_t familyGroups(uint32_t deviceId) {
    if ((deviceId & 0xFDC0) != 0x0C40)
        return 1;
    constexpr std::array<uint32_t, 8> groupsByCode{0, 0, 1, 0, 2, 3, 4, 5};
    return std::max<uint32_t>(1, groupsByCode[(deviceId >> 3) & 7]);
}

}  // namespace

// One row per device ID of the built-in descriptions (driver/data/cards.json). Where the programs'
// own device tables disagree about a card, its description follows most of them
// (docs/CARDS.md lists the disagreements).
std::vector<bench::CardModel> catalogueModels() {
    std::vector<bench::CardModel> rows;
    for (const CardDescription& description : builtInDescriptions()) {
        for (const uint32_t deviceId : description.deviceIds)
            rows.push_back(modelOf(description, deviceId));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const bench::CardModel& a, const bench::CardModel& b) {
                         return a.deviceId < b.deviceId;
                     });
    return rows;
}

bench::CardModel modelForDevice(uint32_t deviceId) {
    static const std::vector<CardDescription> kNoExtra;
    if (const CardDescription* description = findDescription(kNoExtra, deviceId))
        return modelOf(*description, deviceId);
    const uint32_t groups = familyGroups(deviceId);
    return bench::CardModel{.deviceId = deviceId,
                            .name = "VX-G Generic DIO",
                            .groups = groups,
                            .window = std::max<uint32_t>(0x20, groups * 4)};
}

namespace {

// Cards' I/O windows end within the 16-bit port space.
constexpr uint64_t kIoSpaceEnd = 0x10000;

void writeControl(GroupState& group, uint8_t value) {
    if (value & PORTVX_8255_MODE_SET) {
        // Mode set: new directions, and every output latch cleared, as on the chip.
        group.control = value;
        group.readbackSet = 0;
        std::memset(group.latch, 0, sizeof group.latch);
        return;
    }
    // Single-bit set/reset of Port C; the mode byte read back stays the last mode set.
    const int bit = (value >> 1) & 7;
    if (value & 1) {
        group.latch[2] = static_cast<uint8_t>(group.latch[2] | (1u << bit));
    } else {
        group.latch[2] = static_cast<uint8_t>(group.latch[2] & ~(1u << bit));
    }
}

void writeByte(CardState& card, uint32_t offset, uint8_t value) {
    int group = 0, reg = 0;
    if (!groupRegisterAt(card, offset, &group, &reg)) {
        card.regs[offset] = value;
        return;
    }
    if (reg == 3) {
        writeControl(card.groups[group], value);
    } else {
        card.groups[group].latch[reg] = value;
    }
}

const CardState* cardsEnd(const Segment& segment) {
    return segment.cards + cardLimit(segment);
}

}  // namespace

uint8_t wrapPlugLevels(const GroupState& group, int port) {
    const int other = 1 - port;
    const uint8_t otherOutputs =
        static_cast<uint8_t>(~portvx_8255_input_bits(group.control, static_cast<unsigned>(other)));
    return static_cast<uint8_t>((0xFF & ~otherOutputs) | (group.latch[other] & otherOutputs));
}

namespace {

uint32_t packPorts(const uint8_t bytes[3]) {
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16);
}

bool lineSet(uint32_t lines, int line) {
    return (lines >> line) & 1u;
}

// The line a plug wires `line` to, or -1: the wrap plug joins A_n and B_n, the Port C plug
// C_n and C_n+4 (n = 0..3).
int pluggedPartner(const GroupState& group, int line) {
    if (group.wrapPlug && line < 16)
        return line < 8 ? line + 8 : line - 8;
    if (group.portCPlug && line >= 16)
        return line < 20 ? line + 4 : line - 4;
    return -1;
}

// One round of the group's lines given what they carried in the last (`levels`).
uint32_t nextGroupLevels(const GroupState& group, uint32_t levels, uint32_t inputs,
                         uint32_t driving) {
    const uint32_t stuck = packPorts(group.stuckMask);
    const uint32_t latch = packPorts(group.latch);
    const uint32_t driven = packPorts(group.drivenMask);
    uint32_t next = 0;
    for (int line = 0; line < kGroupLines; ++line) {
        bool level = true;  // an input nothing drives floats high
        const int partner = pluggedPartner(group, line);
        if (lineSet(stuck, line))
            level = lineSet(packPorts(group.stuckValue), line);
        else if (!lineSet(inputs, line))
            level = lineSet(latch, line);
        else if (lineSet(driven, line))
            level = lineSet(packPorts(group.drivenValue), line);
        else if (partner >= 0 && lineSet(driving, partner))
            level = lineSet(levels, partner);
        next |= uint32_t{level} << line;
    }
    for (int i = 0; i < std::min<int>(group.shortCount, kMaxShorts); ++i) {
        const int a = group.shorts[i][0], b = group.shorts[i][1];
        if (a >= kGroupLines || b >= kGroupLines)
            continue;  // refused by the segment checks; never shifted by
        const uint32_t pair = (1u << a) | (1u << b);
        bool level = false;
        if (stuck & pair)  // a stuck line holds the pair at its level
            level = (stuck & pair & packPorts(group.stuckValue)) == (stuck & pair);
        else
            level =
                lineSet(next, a) && lineSet(next, b) && lineSet(levels, a) && lineSet(levels, b);
        next = level ? next | pair : next & ~pair;
    }
    return next;
}

}  // namespace

// The electrical rule: every line carries, in this order of strength, its stuck level, its
// output latch, the bench's drive of an input pin, what a plug brings from the line it wires
// the input to (when that line is an output, stuck, or shorted to one), else the pull-up's high.
// Two shorted lines both carry the AND of what they carry (a low wins: open-collector outputs
// wired together; a driven line beats a floating one, which is high), unless one of them is
// stuck, which holds both. Plugs and shorts may form loops, so the rounds start from all lines
// high and go on until nothing changes: each round can only pull lines low, so at most 25 rounds
// settle any group.
uint32_t faultedGroupLevels(const GroupState& group) {
    uint32_t inputs = 0;
    for (unsigned port = 0; port < 3; ++port)
        inputs |= uint32_t{portvx_8255_input_bits(group.control, port)} << (8 * port);
    uint32_t driving = ~inputs | packPorts(group.stuckMask);
    for (int i = 0; i < std::min<int>(group.shortCount, kMaxShorts); ++i) {
        const int a = group.shorts[i][0], b = group.shorts[i][1];
        if (a < kGroupLines && b < kGroupLines && (lineSet(driving, a) || lineSet(driving, b)))
            driving |= (1u << a) | (1u << b);
    }
    constexpr uint32_t kAllLines = (1u << kGroupLines) - 1;
    uint32_t levels = kAllLines;
    for (int round = 0; round <= kGroupLines; ++round) {
        const uint32_t next = nextGroupLevels(group, levels, inputs, driving);
        if (next == levels)
            break;
        levels = next;
    }
    return levels & kAllLines;
}

uint8_t readGroupPort(const CardState& card, int group, int port) {
    if (port < 0 || port > 2)
        return 0xFF;  // no such port: read as an undriven bus
    return portLevel(card.groups[group], port);
}

void writeRegister(Segment& segment, int card, uint32_t offset, int width, uint32_t value) {
    const ModelHooks& hooks = hooksFor(static_cast<bench::CardKind>(segment.cards[card].kind));
    if (hooks.write && hooks.write(segment, card, offset, width, value))
        return;
    for (int i = 0; i < width / 8; ++i) {
        writeByte(segment.cards[card], offset + i, static_cast<uint8_t>(value >> (8 * i)));
        int group = 0, reg = 0;
        if (groupRegisterAt(segment.cards[card], offset + i, &group, &reg))
            recordGroupLines(segment, card, group);
    }
    // An output latch or a direction may have changed what an input reads (wrap plug).
    if (hooks.pinsChanged)
        hooks.pinsChanged(segment, card);
}

namespace {

// The three ports' levels (Port A in the low byte) as portLevel gives them, with the rule of a
// faulted group worked out once for all three: every write records them.
uint32_t packedGroupLevels(const GroupState& group) {
    if (groupHasFaults(group)) [[unlikely]]
        return faultedGroupLevels(group);
    uint32_t levels = 0;
    for (unsigned port = 0; port < 3; ++port) {
        const uint8_t inputs = portvx_8255_input_bits(group.control, port);
        const auto level = static_cast<uint8_t>(
            (group.latch[port] & ~inputs) | (pinLevels(group, static_cast<int>(port)) & inputs));
        levels |= uint32_t{level} << (8 * port);
    }
    return levels;
}

}  // namespace

void recordGroupLines(Segment& segment, int card, int group) {
    if (card < 0 || card >= kMaxCards || group < 0 || group >= kMaxGroups)
        return;
    const CardState& c = segment.cards[card];
    if (static_cast<uint32_t>(group) >= c.groupCount)
        return;
    LineRing& ring = segment.lineRings[card];
    uint8_t* last = ring.last[group];
    const uint32_t packed = packedGroupLevels(c.groups[group]);
    const uint8_t levels[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                               static_cast<uint8_t>(packed >> 16)};
    if (last[3] && std::memcmp(last, levels, 3) == 0)
        return;
    if (last[3]) {
        // Only the lines that changed: a write changes one or two, and every write pays this.
        for (uint32_t changed = packPorts(last) ^ packPorts(levels); changed != 0;
             changed &= changed - 1)
            ring.groupEdges[group][__builtin_ctz(changed)] += 1;
    }
    std::memcpy(last, levels, 3);
    last[3] = 1;
    ring.groupChanges[group] += 1;
    const uint64_t place = ring.next++;
    LineChangeSlot& slot = ring.slots[place % kLineHistoryCapacity];
    slot.place = place;
    // In order per card, whichever process stamps: each one's estimate of the clock differs a
    // little.
    CardState& stamped = segment.cards[card];
    slot.benchNs = std::max(benchStampNs(segment), stamped.lastLineChangeNs);
    stamped.lastLineChangeNs = slot.benchNs;
    slot.card = static_cast<uint16_t>(card);
    slot.group = static_cast<uint16_t>(group);
    std::memcpy(slot.levels, levels, 3);
    slot.reserved = 0;
}

void recordCardLines(Segment& segment, int card) {
    if (card < 0 || card >= kMaxCards)
        return;
    const auto groups = std::min<uint32_t>(segment.cards[card].groupCount, kMaxGroups);
    for (uint32_t g = 0; g < groups; ++g)
        recordGroupLines(segment, card, static_cast<int>(g));
}

namespace {

// Clears a card record but moves its futex word on instead of zeroing it: a sleeper about to
// sleep with the old value then returns at once instead of sleeping on a value it may meet again.
void clearCard(CardState& card) {
    const uint32_t word = card.irq.wakeSeq.load(std::memory_order_relaxed);
    std::memset(static_cast<void*>(&card), 0, sizeof card);
    card.irq.wakeSeq.store(word + 1, std::memory_order_release);
}

}  // namespace

void initCard(CardState& card, const bench::CardModel& model, const char* name, uint32_t base) {
    clearCard(card);
    card.deviceId = model.deviceId;
    card.base = base;
    card.window = std::min(model.window, kMaxWindow);
    card.kind = static_cast<uint32_t>(model.kind);
    card.groupCount = std::min<uint32_t>(model.groups, kMaxGroups);
    card.groupOffset = model.groupOffset;
    card.cosGroups = std::min<uint32_t>(model.cosGroups, kMaxGroups);
    card.tstMode = static_cast<uint32_t>(model.tstMode);
    std::snprintf(card.name, sizeof card.name, "%s", name ? name : model.name.c_str());
    for (GroupState& group : card.groups)
        group.control = PORTVX_8255_ALL_INPUTS;
}

std::optional<uint32_t> nextFreeBase(const Segment& segment, uint32_t window) {
    // Cards sit from 0xC000 up, each on a boundary of its own window size rounded to 0x100, and
    // end within the I/O space; when that range is full, from 0x1000 up to 0xC000 (below 0x1000
    // are the legacy ports, the driver probe among them).
    const uint32_t step = std::max<uint32_t>(0x100, (window + 0xFF) & ~0xFFu);
    const auto firstFree = [&](uint64_t from, uint64_t end) -> std::optional<uint32_t> {
        for (uint64_t base = from; base + window <= end; base += step) {
            const bool overlaps =
                std::any_of(segment.cards, cardsEnd(segment), [&](const CardState& c) {
                    return base < uint64_t{c.base} + c.window && c.base < base + window;
                });
            if (!overlaps)
                return static_cast<uint32_t>(base);
        }
        return std::nullopt;
    };
    if (const auto base = firstFree(0xC000, kIoSpaceEnd))
        return base;
    return firstFree(0x1000, 0xC000);
}

namespace {

// A test stops a preset half done here, to kill it there (PORTVX_TEST_STOP_IN_PRESET=N: after
// N cards are in place); nothing else sets the variable.
void stopHereForTest(uint32_t cardsPlaced) {
    static const long stopAfter = [] {
        const char* text = std::getenv("PORTVX_TEST_STOP_IN_PRESET");
        return text && *text ? std::strtol(text, nullptr, 10) : -1L;
    }();
    if (stopAfter == static_cast<long>(cardsPlaced))
        raise(SIGSTOP);
}

void placeCard(Segment& segment, uint32_t deviceId, uint32_t base) {
    initCard(segment.cards[segment.cardCount++], modelForDevice(deviceId), nullptr, base);
    stopHereForTest(segment.cardCount);
}

void placePresetCards(Segment& segment, bench::Preset preset) {
    if (preset == bench::Preset::Rack) {
        // Every card of five groups, each kind of five-group card in turn.
        constexpr uint32_t kRack[] = {0x0C78, 0x0C79, 0x0E79};
        for (int i = 0; i < kMaxCards; ++i) {
            const uint32_t deviceId = kRack[i % std::size(kRack)];
            placeCard(segment, deviceId, *nextFreeBase(segment, modelForDevice(deviceId).window));
        }
        return;
    }
    if (preset != bench::Preset::Lab)
        return;
    struct LabCard {
        uint32_t deviceId;
        uint32_t base;
    };
    constexpr LabCard kLab[] = {
        {0x0E57, 0xE000}, {0x0C78, 0xD000}, {0x0E60, 0xD100}, {0x22C0, 0xD200}, {0x6CA0, 0xD300},
    };
    for (const LabCard& lab : kLab)
        placeCard(segment, lab.deviceId, lab.base);
}

}  // namespace

void applyPreset(Segment& segment, bench::Preset preset) {
    // Marked first: a holder killed from here on leaves the preset to the next locker to redo.
    segment.presetUnderway = static_cast<uint32_t>(preset) + 1;
    // Restarting the clock also wakes every sleeper: waits on the old cards then end.
    setBenchTimeScale(segment, 1.0);
    segment.cardCount = 0;
    segment.driverPresent = preset == bench::Preset::NoDriver ? 0 : 1;
    segment.rebootWorks = 1;
    segment.rebootRequests = 0;
    // Every wait on the old cards ends; the sleepers they counted are forgotten with the counts,
    // and so are the lock's promises to their waiters (a waiter still registered for the lock
    // uncounts itself no lower than 0).
    segment.presetsApplied += 1;
    forgetLockWaiters(segment);
    for (CardState& card : segment.cards) {
        clearCard(card);
        futexWakeAll(card.irq.wakeSeq);
    }
    stopHereForTest(0);
    placePresetCards(segment, preset);
    for (uint32_t card = 0; card < segment.cardCount; ++card)
        recordCardLines(segment, static_cast<int>(card));
    segment.preset = static_cast<uint32_t>(preset);
    segment.presetUnderway = 0;
}

void finishInterruptedPreset(Segment& segment) {
    const uint32_t underway = segment.presetUnderway;
    if (underway == 0)
        return;
    if (underway - 1 <= static_cast<uint32_t>(bench::Preset::Rack)) {
        applyPreset(segment, static_cast<bench::Preset>(underway - 1));
    } else {
        // Damage, not a preset: the checks of the card count and cards refuse what is there.
        segment.presetUnderway = 0;
    }
}

}  // namespace portvx::detail

namespace portvx::bench {

const char* kindName(CardKind kind) {
    const detail::KindModel* model = detail::kindModel(kind);
    return model ? model->name : "unknown";
}

const char* kindTitle(CardKind kind) {
    const detail::KindModel* model = detail::kindModel(kind);
    return model ? model->title : "unknown";
}

}  // namespace portvx::bench
