// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// What a segment says about itself is checked before it is used: another process, or a damaged
// segment, may have written anything into it.
#include <cstdio>
#include <cstring>
#include <string>

#include "portvx/bench_types.h"
#include "segment/checks.h"
#include "segment/segment.h"

namespace portvx::detail {

namespace {

// The longest text, 0xFFFFFFFF, takes 10 characters and a terminator, so 16 bytes hold any value.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// A generator's sides come from its 16-bit registers and are never 0 (a set-up with a side of 0
// sends nothing); a signal is active for part of its period. Anything else is damage, and a
// period of 0 would be divided by.
constexpr uint32_t kMaxSideTicks = 0xFFFF;

// A stopped generator passes whatever its sides hold. For a running one both ends of the range are
// allowed: 1 and 0xFFFF pass, 0 and 0x10000 fail.
bool generatorSound(const PulseGenerator& g) {
    return !g.running || (g.activeTicks >= 1 && g.activeTicks <= kMaxSideTicks &&
                          g.inactiveTicks >= 1 && g.inactiveTicks <= kMaxSideTicks);
}

// Being active for the whole period is allowed, so 5 of 5 ticks passes and 6 of 5 fails. A signal
// that is off is not looked at.
bool signalSound(const BenchSignal& s) {
    return !s.on || (s.periodTicks != 0 && s.activeTicks <= s.periodTicks);
}

// The first counter line whose generator or signal is damaged; -1 when none is.
int damagedCounterLine(const CardState& card) {
    // Other kinds leave here before model.counter is read as counter state.
    if (card.kind != static_cast<uint32_t>(bench::CardKind::Counter))
        return -1;
    const CounterState& counter = card.model.counter;
    for (int line = 0; line < kCounterLines; ++line) {
        if (!generatorSound(counter.generators[line]) || !signalSound(counter.signals[line]))
            return line;
    }
    return -1;
}

// Expects a line that damagedCounterLine returned: once the generator passes, the signal must be
// the damaged part and is reported without another test. If both are damaged, only the generator
// is named.
std::string counterLineDefect(const CardState& card, int line) {
    const PulseGenerator& g = card.model.counter.generators[line];
    if (!generatorSound(g)) {
        return "its line " + std::to_string(line) + " pulse generator has sides of " +
               std::to_string(g.activeTicks) + " and " + std::to_string(g.inactiveTicks) + " ticks";
    }
    const BenchSignal& s = card.model.counter.signals[line];
    return "its line " + std::to_string(line) + " signal is active " +
           std::to_string(s.activeTicks) + " of a period of " + std::to_string(s.periodTicks) +
           " ticks";
}

// What is wrong with a group's faults, or "": a stuck level outside its stuck lines, a plug
// flag other than 0 or 1, more shorts than there is room for, or a short of a line that is none
// or of a line with itself.
std::string groupFaultDefect(const GroupState& group, uint32_t index) {
    const std::string what = "its group " + std::to_string(index) + " ";
    for (int port = 0; port < 3; ++port) {
        if (group.stuckValue[port] & ~group.stuckMask[port])
            return what + "has port " + std::string(1, static_cast<char>('A' + port)) +
                   " stuck at " + hex(group.stuckValue[port]) + " outside its stuck lines " +
                   hex(group.stuckMask[port]);
    }
    if (group.portCPlug > 1)
        return what + "has a Port C plug flag of " + std::to_string(group.portCPlug);
    if (group.shortCount > kMaxShorts)
        return what + "has " + std::to_string(group.shortCount) + " shorts, above " +
               std::to_string(kMaxShorts);
    for (int i = 0; i < group.shortCount; ++i) {
        const uint8_t a = group.shorts[i][0], b = group.shorts[i][1];
        if (a >= kGroupLines || b >= kGroupLines || a == b)
            return what + "has a short between lines " + std::to_string(a) + " and " +
                   std::to_string(b);
    }
    return "";
}

std::string faultDefect(const CardState& card) {
    for (uint32_t g = 0; g < card.groupCount && g < static_cast<uint32_t>(kMaxGroups); ++g) {
        std::string defect = groupFaultDefect(card.groups[g], g);
        if (!defect.empty())
            return defect;
    }
    return "";
}

}  // namespace

bool groupFaultsSound(const CardState& card) {
    return faultDefect(card).empty();
}

bool counterLinesSound(const CardState& card) {
    return damagedCounterLine(card) < 0;
}

// A damaged count of 20 gives 16, so a walk such as wakeAllCards still reaches each slot and stays
// inside the cards array; a sound count of 3 gives 3.
uint32_t cardLimit(const Segment& segment) {
    return cardCountSound(segment) ? segment.cardCount : static_cast<uint32_t>(kMaxCards);
}

std::string cardDefect(const CardState& card, int index) {
    const std::string what = "card " + std::to_string(index) + " of the bench segment is damaged: ";
    if (card.window > kMaxWindow)
        return what + "its window " + hex(card.window) + " is above " + hex(kMaxWindow);
    if (card.groupCount > static_cast<uint32_t>(kMaxGroups))
        return what + "its 8255 groups " + std::to_string(card.groupCount) + " are above " +
               std::to_string(kMaxGroups);
    if (card.cosGroups > static_cast<uint32_t>(kMaxGroups))
        return what + "its change-of-state groups " + std::to_string(card.cosGroups) +
               " are above " + std::to_string(kMaxGroups);
    if (card.kind > kLastCardKind)
        return what + "its kind " + std::to_string(card.kind) + " is unknown";
    if (const int line = damagedCounterLine(card); line >= 0)
        return what + counterLineDefect(card, line);
    if (std::string defect = faultDefect(card); !defect.empty())
        return what + defect;
    return "";
}

std::string segmentDefect(const Segment& segment) {
    // The count comes first because it bounds the loop below: 17 would read past the 16 card
    // records.
    if (!cardCountSound(segment)) {
        return "the bench segment is damaged: its card count " + std::to_string(segment.cardCount) +
               " is above " + std::to_string(kMaxCards);
    }
    for (uint32_t i = 0; i < segment.cardCount; ++i) {
        std::string defect = cardDefect(segment.cards[i], static_cast<int>(i));
        if (!defect.empty())
            return defect;
    }
    return "";
}

// A name that fills its field without a terminator comes back as all 64 bytes.
std::string cardName(const CardState& card) {
    return std::string(card.name, strnlen(card.name, sizeof card.name));
}

void checkSegmentSound(const Segment& segment) {
    const std::string defect = segmentDefect(segment);
    if (!defect.empty())
        throw bench::Error(defect + "; reset or remove the bench");
}

uint32_t checkedCardCount(const Segment& segment) {
    // segmentDefect tests the count before any card, so the message here is the one about the
    // count.
    if (!cardCountSound(segment))
        throw bench::Error(segmentDefect(segment) + "; reset or remove the bench");
    return segment.cardCount;
}

// Checks the count, then the index against it, then that one card; damage in other cards does not
// stop the call. The reference points into the segment itself, not to a copy.
const CardState& checkedCard(const Segment& segment, int index) {
    const uint32_t count = checkedCardCount(segment);
    if (index < 0 || static_cast<uint32_t>(index) >= count) {
        throw bench::Error("card " + std::to_string(index) + " does not exist (the bench has " +
                           std::to_string(count) + " cards)");
    }
    const CardState& card = segment.cards[index];
    if (!cardSound(card))
        throw bench::Error(cardDefect(card, index) + "; reset or remove the bench");
    return card;
}

// The cast to const picks the other overload; without it this function would call itself without
// end. Casting const away again is allowed because the caller passed a segment it may write.
CardState& checkedCard(Segment& segment, int index) {
    return const_cast<CardState&>(checkedCard(static_cast<const Segment&>(segment), index));
}

}  // namespace portvx::detail
