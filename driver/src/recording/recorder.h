// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Recording a group's lines as they change, from the start or from a trigger with a span before
// it taken from the bench's line history: one recorder for the bench tool and for Python.
#pragma once

#include <cstdint>
#include <optional>

#include "portvx/bench.h"
#include "recording/line_recording.h"

namespace portvx::recording {

struct Capture {
    LineRecording recording;
    std::optional<uint64_t> triggerNs;  // the bench time the trigger came, if it came
    uint64_t lost = 0;  // the group's own changes the history overwrote before they were read
};

// Reads a group's changes from the line history as the caller asks (between waits of its own):
// it starts at the group's levels now, and with a trigger and a span before it, from what the
// history still holds of the group from before now.
class Recorder {
  public:
    Recorder(const bench::Bench& bench, int card, int group, const std::optional<Trigger>& trigger,
             uint64_t preNs);

    // Reads what came since; changes up to `endSeq` only, when given.
    void read(std::optional<uint64_t> endSeq = {});
    bool triggered() const { return capture_.triggerNs.has_value(); }
    size_t changes() const { return capture_.recording.changes.size(); }
    // The last read, up to the group's levels now; the group's own losses from its change
    // counts (other groups' losses in the shared history are not this group's).
    Capture finish();

  private:
    const bench::Bench& bench_;
    int card_, group_;
    std::optional<Trigger> trigger_;
    bench::LineLevels start_;
    Levels before_{};
    uint64_t next_ = 0;
    uint64_t liveChanges_ = 0;
    Capture capture_;
};

// The part of a triggered capture from `preNs` before the trigger to `spanNs` after it (from
// the capture's start when the history held less before the trigger).
LineRecording aroundTrigger(const Capture& capture, uint64_t preNs, uint64_t spanNs);

}  // namespace portvx::recording
