// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The recorder of a group's lines: the live reads, the trigger, the pre-trigger span from the
// history and the group's own losses.
#include "recording/recorder.h"

#include <algorithm>
#include <vector>

namespace portvx::recording {

using bench::LineChange;
using bench::LineLevels;

namespace {

// What the history still holds of the group from before `now`: the recording starts from the
// group's oldest change there, or, when it has none there, from the oldest moment the history
// covers (the levels held since).
LineRecording fromHistory(const bench::Bench& bench, int card, int group, const LineLevels& now) {
    LineRecording r;
    r.card = card;
    r.group = group;
    r.start = now;
    const bench::LineHistoryRead all = bench.readLineHistory(0);
    if (!all.changes.empty() && all.changes.front().seq < now.historyEnd)
        r.start.timeNs = std::min(now.timeNs, all.changes.front().timeNs);
    std::vector<LineChange> own;
    for (const LineChange& change : all.changes) {
        if (change.card == card && change.group == group && change.seq < now.historyEnd)
            own.push_back(change);
    }
    if (!own.empty()) {
        r.start.levels = own.front().levels;
        r.start.timeNs = own.front().timeNs;
        r.changes.assign(own.begin() + 1, own.end());
    }
    return r;
}

}  // namespace

Recorder::Recorder(const bench::Bench& bench, int card, int group,
                   const std::optional<Trigger>& trigger, uint64_t preNs)
    : bench_(bench), card_(card), group_(group), trigger_(trigger) {
    start_ = bench.lineLevels(card, group);
    if (trigger && preNs > 0) {
        capture_.recording = fromHistory(bench, card, group, start_);
    } else {
        capture_.recording.card = card;
        capture_.recording.group = group;
        capture_.recording.start = start_;
    }
    before_ = start_.levels;
    next_ = start_.historyEnd;
    if (trigger_ && trigger_->firesOnStart(start_.levels))
        capture_.triggerNs = start_.timeNs;
}

void Recorder::read(std::optional<uint64_t> endSeq) {
    const bench::LineHistoryRead read = bench_.readLineHistory(next_, card_, group_);
    next_ = read.next;
    for (const LineChange& change : read.changes) {
        if (endSeq && change.seq >= *endSeq)
            break;
        if (trigger_ && !capture_.triggerNs && trigger_->firesAt(before_, change.levels))
            capture_.triggerNs = change.timeNs;
        before_ = change.levels;
        capture_.recording.changes.push_back(change);
        ++liveChanges_;
    }
}

Capture Recorder::finish() {
    const LineLevels end = bench_.lineLevels(card_, group_);
    read(end.historyEnd);
    capture_.recording.endNs = end.timeNs;
    const uint64_t made = end.groupChanges - start_.groupChanges;
    capture_.lost = made > liveChanges_ ? made - liveChanges_ : 0;
    capture_.recording.lost = capture_.lost;
    return std::move(capture_);
}

LineRecording aroundTrigger(const Capture& capture, uint64_t preNs, uint64_t spanNs) {
    const uint64_t at = capture.triggerNs.value_or(capture.recording.start.timeNs);
    const uint64_t from = at > preNs ? at - preNs : 0;
    return span(capture.recording, from, at + spanNs);
}

}  // namespace portvx::recording
