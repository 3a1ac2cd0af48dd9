// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Triggers, spans and resolutions of a group's line recording, and the choice of its file's
// format.
#include "recording/line_recording.h"

#include <algorithm>
#include <cctype>

#include "portvx/bench.h"
#include "recording/timescale.h"

namespace portvx::recording {

namespace {

bool lineLevel(const Levels& levels, int line) {
    return (levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

uint8_t parsePortValue(const std::string& item, const std::string& value) {
    size_t used = 0;
    unsigned long v = 0;
    // stoul throws both on text without a hex digit and on a number too large for it; both end as
    // used = 0, so the caller sees one kind of error, TriggerError.
    try {
        v = std::stoul(value, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoul stops at the first character that is no hex digit, so comparing `used` with the length
    // refuses "8G", which would otherwise pass as 8.
    if (used == 0 || used != value.size() || v > 0xFF)
        throw TriggerError("'" + item + "': a port's value is a hex byte, as in A=80");
    return static_cast<uint8_t>(v);
}

void addLevel(Trigger& t, const std::string& item, int port, uint8_t mask, uint8_t value) {
    for (const Trigger::Level& level : t.levels) {
        if (level.port == port && (level.mask & mask) &&
            ((level.value ^ value) & level.mask & mask))
            throw TriggerError("'" + item + "' asks for a level another condition excludes");
    }
    t.levels.push_back({port, mask, value});
}

void parseItem(Trigger& t, const std::string& item) {
    const auto equals = item.find('=');
    const std::string name = upper(trimmed(item.substr(0, equals)));
    const std::string value =
        upper(trimmed(equals == std::string::npos ? "" : item.substr(equals + 1)));
    // The size is tested before name[0], so an empty name ends in the error below. That covers
    // empty text and a comma at the end, since parse() hands over an empty item for them.
    const bool port = name.size() == 1 && name[0] >= 'A' && name[0] <= 'C';
    const bool line =
        name.size() == 2 && name[0] >= 'A' && name[0] <= 'C' && name[1] >= '0' && name[1] <= '7';
    if (equals == std::string::npos || (!port && !line) || value.empty()) {
        throw TriggerError("'" + item +
                           "': write a line's edge or level (A3=rise, A3=fall, A3=edge, A3=1), a "
                           "port's value (A=80) or a pattern (A0=1,B7=0)");
    }
    const int portIndex = name[0] - 'A';
    if (port) {
        addLevel(t, item, portIndex, 0xFF, parsePortValue(item, value));
        return;
    }
    const int bit = name[1] - '0';
    const auto mask = static_cast<uint8_t>(1u << bit);
    if (value == "0" || value == "1") {
        // The value holds no bit outside its mask; levelsHold() compares the masked levels with it
        // directly and could never match otherwise.
        addLevel(t, item, portIndex, mask, value == "1" ? mask : 0);
        return;
    }
    const Trigger::Edge edge = value == "RISE"   ? Trigger::Edge::Rise
                               : value == "FALL" ? Trigger::Edge::Fall
                               : value == "EDGE" ? Trigger::Edge::Either
                                                 : Trigger::Edge::None;
    if (edge == Trigger::Edge::None)
        throw TriggerError("'" + item + "': a line is 0, 1, rise, fall or edge");
    // Just one edge fits in `edge` and `edgeLine`, so a second would overwrite the first. The
    // message quotes t.text, which parse() sets before the first item.
    if (t.edge != Trigger::Edge::None)
        throw TriggerError("'" + t.text + "' names more than one edge");
    t.edge = edge;
    t.edgeLine = portIndex * 8 + bit;
}

// True for a trigger without levels, which lets a plain "A3=rise" go on to its edge test in
// firesAt().
bool levelsHold(const Trigger& t, const Levels& levels) {
    return std::all_of(t.levels.begin(), t.levels.end(), [&](const Trigger::Level& level) {
        return (levels[static_cast<size_t>(level.port)] & level.mask) == level.value;
    });
}

}  // namespace

Trigger Trigger::parse(const std::string& text) {
    Trigger t;
    t.text = text;
    size_t from = 0;
    while (true) {
        const size_t comma = text.find(',', from);
        parseItem(t,
                  text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return t;
}

bool Trigger::firesAt(const Levels& before, const Levels& after) const {
    // Levels are tested after the change, so with "A3=rise,B0=1" B0 may go high in the same change
    // as A3.
    if (!levelsHold(*this, after))
        return false;
    // Without an edge, the trigger fires on the change that makes the levels hold, not on later
    // changes of other lines while they still hold.
    if (edge == Edge::None)
        return !levelsHold(*this, before);
    const bool was = lineLevel(before, edgeLine), is = lineLevel(after, edgeLine);
    return was != is && (edge == Edge::Either || is == (edge == Edge::Rise));
}

bool Trigger::firesOnStart(const Levels& levels) const {
    return edge == Edge::None && levelsHold(*this, levels);
}

std::optional<uint64_t> findTrigger(const Trigger& trigger, const LineRecording& r) {
    // The start has no levels before it to compare with, so it is tested apart from the changes.
    if (trigger.firesOnStart(r.start.levels))
        return r.start.timeNs;
    Levels before = r.start.levels;
    for (const LineChange& change : r.changes) {
        if (trigger.firesAt(before, change.levels))
            return change.timeNs;
        before = change.levels;
    }
    return std::nullopt;
}

Levels levelsAt(const LineRecording& r, uint64_t timeNs) {
    // Finds the first change later than timeNs; the one before it gives the levels. A change
    // exactly at timeNs therefore counts already, and of several at one time the last wins. The
    // changes must be in time order.
    const auto after =
        std::upper_bound(r.changes.begin(), r.changes.end(), timeNs,
                         [](uint64_t t, const LineChange& change) { return t < change.timeNs; });
    return after == r.changes.begin() ? r.start.levels : std::prev(after)->levels;
}

LineRecording span(const LineRecording& r, uint64_t fromNs, uint64_t toNs) {
    // Copying the whole recording carries over its card, group and loss count; the changes, start
    // and end are then replaced.
    LineRecording part = r;
    part.changes.clear();
    part.start.timeNs = std::max(fromNs, r.start.timeNs);
    part.start.levels = levelsAt(r, part.start.timeNs);
    part.endNs = std::max(part.start.timeNs, std::min(toNs, r.endNs));
    for (const LineChange& change : r.changes) {
        // A change at the start's own time is left out because levelsAt() has already put it into
        // the start's levels; one at the end is kept.
        if (change.timeNs > part.start.timeNs && change.timeNs <= part.endNs)
            part.changes.push_back(change);
    }
    return part;
}

uint64_t quantize(LineRecording& r, uint64_t resolutionNs) {
    if (resolutionNs <= 1)
        return 0;
    const uint64_t start = r.start.timeNs;
    // Rounds to the nearest multiple counted from the start, halves upward: at 10 ns, 14 goes to
    // 10 and 15 to 20. Rounding keeps the time order, so comparing with kept.back() below finds
    // every shared moment.
    const auto onResolution = [&](uint64_t t) {
        const uint64_t since = t > start ? t - start : 0;
        return start + (since + resolutionNs / 2) / resolutionNs * resolutionNs;
    };
    uint64_t merged = 0;
    std::vector<LineChange> kept;
    kept.reserve(r.changes.size());
    for (LineChange change : r.changes) {
        change.timeNs = onResolution(change.timeNs);
        // A change that rounds onto the start becomes the start's levels, since no change may
        // share the start's moment.
        if (change.timeNs == start) {
            r.start.levels = change.levels;
            ++merged;
        } else if (!kept.empty() && kept.back().timeNs == change.timeNs) {
            kept.back().levels = change.levels;
            ++merged;
        } else {
            kept.push_back(change);
        }
    }
    // A moment whose merged levels are those before it changes nothing.
    std::vector<LineChange> changes;
    changes.reserve(kept.size());
    // Taken after the first loop, which may have replaced the start's levels. With A0 low, a pulse
    // high at 12 and low at 14 becomes one change at 10 that alters nothing; it is dropped here,
    // and both count as merged.
    Levels before = r.start.levels;
    for (const LineChange& change : kept) {
        if (change.levels == before) {
            ++merged;
            continue;
        }
        changes.push_back(change);
        before = change.levels;
    }
    r.changes = std::move(changes);
    const uint64_t end = r.endNs > start ? r.endNs - start : 0;
    // The end is rounded up, so a last change that was rounded up stays inside: at 10 ns, a change
    // at 96 goes to 100 and an end at 97 does too.
    r.endNs = start + (end + resolutionNs - 1) / resolutionNs * resolutionNs;
    return merged;
}

uint64_t distinctResolution(const LineRecording& r, uint64_t maxNs) {
    uint64_t unit = 1;
    // Finds the largest power of ten up to maxNs, 100 for 500. Dividing maxNs instead of
    // multiplying the unit avoids overflow.
    while (unit <= maxNs / 10)
        unit *= 10;
    for (; unit > 1; unit /= 10) {
        uint64_t before = 0;  // the start's moment
        bool apart = true;
        for (const LineChange& change : r.changes) {
            const uint64_t since =
                change.timeNs > r.start.timeNs ? change.timeNs - r.start.timeNs : 0;
            // This must round as quantize() does, or the answer would not hold for it. At 10 ns,
            // changes at 12 and 18 get ticks 1 and 2 and stay apart; a change at 4 gets tick 0,
            // the start's, and the next finer unit is tried.
            const uint64_t tick = (since + unit / 2) / unit;
            if (tick <= before) {
                apart = false;
                break;
            }
            before = tick;
        }
        if (apart)
            return unit;
    }
    return 1;
}

uint64_t fittingTimescaleNs(const LineRecording& r) {
    return fittingUnitNs(r);
}

bool isSigrokSessionName(const std::string& path) {
    // The length test also keeps a bare ".sr" from counting as a session name.
    return path.size() > 3 && upper(path.substr(path.size() - 3)) == ".SR";
}

std::string fileFor(const std::string& path, const LineRecording& r) {
    return isSigrokSessionName(path) ? sigrokSession(r) : bench::valueChangeDump(r);
}

}  // namespace portvx::recording
