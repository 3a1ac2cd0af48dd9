// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording of a group's lines made ready for a file: its times on a resolution, a span of it,
// triggers that start a capture, and the files logic-analyser programs open (VCD, sigrok
// session).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "portvx/bench_types.h"

namespace portvx::recording {

using bench::LineChange;
using bench::LineRecording;
using Levels = std::array<uint8_t, 3>;

// A trigger text that means nothing; the message says what was expected.
class TriggerError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// What starts a capture: conditions joined by commas, all of which must hold at one moment.
// "A3=rise" (or fall, edge: the line changes so), "A3=1" (a level), "A=80" (a port's value in
// hex), "A0=1,B7=0" (a pattern); at most one edge.
struct Trigger {
    struct Level {
        int port = 0;
        uint8_t mask = 0;   // the lines of the port that must hold ...
        uint8_t value = 0;  // ... these levels
    };
    enum class Edge { None, Rise, Fall, Either };
    std::vector<Level> levels;
    Edge edge = Edge::None;
    int edgeLine = 0;  // A0 = 0 ... C7 = 23
    std::string text;  // as the user wrote it

    static Trigger parse(const std::string& text);
    // Whether the trigger fires on going from `before` to `after` (for a trigger without an
    // edge: whether its levels hold at `after`).
    bool firesAt(const Levels& before, const Levels& after) const;
    // Whether it fires on the levels a recording starts from (a trigger without an edge only).
    bool firesOnStart(const Levels& levels) const;
};

// The bench time at which the trigger first fires in the recording: at its start or at one of
// its changes.
std::optional<uint64_t> findTrigger(const Trigger& trigger, const LineRecording& recording);

// The levels at a bench time (before the start: the start's levels).
Levels levelsAt(const LineRecording& recording, uint64_t timeNs);

// The part of the recording from `fromNs` to `toNs`: it starts from the levels at `fromNs`.
LineRecording span(const LineRecording& recording, uint64_t fromNs, uint64_t toNs);

// Puts every time (from the start) on a multiple of `resolutionNs`; changes that then share a
// moment become one, the last levels of that moment. Returns how many were merged so.
uint64_t quantize(LineRecording& recording, uint64_t resolutionNs);

// The coarsest of 1 ns, 10 ns ... at most `maxNs` at which quantize() keeps every change apart
// (none shares a moment with another or with the start): rounding then loses nothing.
uint64_t distinctResolution(const LineRecording& recording, uint64_t maxNs);

// The coarsest of 1, 10, 100 ns ... 100 s that keeps every change's time from the start exact.
uint64_t fittingTimescaleNs(const LineRecording& recording);

// A file that cannot be made of the recording (too many samples, libzip refused).
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The recording as a sigrok session (.sr: a zip of `version`, `metadata` and `logic-1-N`), one
// sample of the 24 lines (A0 the lowest bit) per fitting timescale unit from the start to the
// end. Refuses a recording that would take more than `maxSamples` samples.
std::string sigrokSession(const LineRecording& recording, uint64_t maxSamples = 200'000'000);

// The file formats, by the name's extension: ".sr" a sigrok session, else a Value Change Dump.
bool isSigrokSessionName(const std::string& path);
std::string fileFor(const std::string& path, const LineRecording& recording);

}  // namespace portvx::recording
