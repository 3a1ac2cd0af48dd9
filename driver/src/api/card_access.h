// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// How this process reaches the cards of the segment its driver works on: the bench's card
// models, or real cards through portvxd. One of the two is chosen when the process attaches, and
// kept in process memory beside the segment, so nothing written into shared memory can switch a
// process from one to the other. Request slots, waits, aborts and the trace are the segment's
// and the same for both.
#pragma once

#include <cstdint>

#include "segment/segment.h"

namespace portvx::detail {

struct CardAccess {
    // At the start of every driver call, lock held: real cards notice a daemon that has gone.
    void (*attend)(Segment& segment);
    // Before an operation on a card that exists and is sound: the bench brings the card's model
    // up to now. Returns 0, or the last error that refuses every call on the card but
    // QueryCardInfo (a real card that could not be opened).
    uint32_t (*prepare)(Segment& segment, int card);
    // Lock held, after prepare: a real card this process has not opened yet (or may ask for
    // again). Null: every card is open (the bench).
    bool (*needsOpening)(Segment& segment, int card);
    // Lock not held, for portvxd answers from its event loop, which may itself be waiting for
    // the lock: real cards ask it for the card's access. Afterwards the card does not need
    // opening again in this call (it is open or refused).
    void (*open)(Segment& segment, int card);
    // A register access inside the card's window. False when the card cannot be reached, *error
    // then holding the last error to set.
    bool (*read)(Segment& segment, int card, uint32_t offset, int width, uint32_t* value,
                 uint32_t* error);
    bool (*write)(Segment& segment, int card, uint32_t offset, int width, uint32_t value,
                  uint32_t* error);
    // The monotonic instant by which a waiter on the card wakes to look again (0: only when
    // woken): the bench's next model event, or the next look at the daemon.
    uint64_t (*nextLookNs)(Segment& segment, int card);
    // A waiter that woke: the bench brings the model up to now, real cards look at the daemon.
    void (*woke)(Segment& segment, int card);
    // InPortB on a card that cannot be used still reads the bench's model of it.
    bool probeReadsUnusableCards;
    // The bench models watchdog cards; the registers of a real one are not known.
    bool watchdogs;
};

// Thrown, lock held, by a call that finds its card needing opening: the call lets go of its
// locks, opens the card and runs again from the start. Nothing is changed or traced before.
struct CardToOpen {
    int card;
};

const CardAccess& benchCards();
const CardAccess& realCards();

}  // namespace portvx::detail
