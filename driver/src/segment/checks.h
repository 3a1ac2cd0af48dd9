// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Soundness of what a segment says about itself.
#pragma once

#include <cstdint>
#include <string>

#include "models/models.h"
#include "segment/segment.h"

namespace portvx::detail {

// Another process (or a damaged segment) may have written anything: every count, window and
// index is checked against the layout's bounds before it is used.

// The kinds are the rows of the kind table.
constexpr auto kLastCardKind = static_cast<uint32_t>(kKindCount - 1);

inline bool cardCountSound(const Segment& segment) {
    return segment.cardCount <= static_cast<uint32_t>(kMaxCards);
}
// A counter card's running pulse generators and bench signals.
bool counterLinesSound(const CardState& card);
// A card's faults (stuck lines, the Port C plug, shorts). Left out of cardSound, which every
// call checks: the faults' model guards its own bounds, so damage there is never misread, only
// refused by the bench's calls that check the whole segment.
bool groupFaultsSound(const CardState& card);
// Inline: every call on a card checks it.
[[gnu::always_inline]] inline bool cardSound(const CardState& card) {
    return card.window <= kMaxWindow && card.groupCount <= static_cast<uint32_t>(kMaxGroups) &&
           card.cosGroups <= static_cast<uint32_t>(kMaxGroups) && card.kind <= kLastCardKind &&
           (card.kind != static_cast<uint32_t>(bench::CardKind::Counter) ||
            counterLinesSound(card));
}
// Cards to look at when walking the segment whatever it says: at most kMaxCards.
uint32_t cardLimit(const Segment& segment);
// What is wrong, for a message; empty when sound. The card count, then every card.
std::string segmentDefect(const Segment& segment);
std::string cardDefect(const CardState& card, int index);
// The card's name, never read past its field.
std::string cardName(const CardState& card);
// For the bench API: the card, or bench::Error when it does not exist or is damaged (as is a
// damaged card count).
CardState& checkedCard(Segment& segment, int index);
const CardState& checkedCard(const Segment& segment, int index);
uint32_t checkedCardCount(const Segment& segment);
// bench::Error when the card count or any card is damaged.
void checkSegmentSound(const Segment& segment);

}  // namespace portvx::detail
