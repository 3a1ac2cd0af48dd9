// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording of a group's lines as a Value Change Dump, the text format logic-analyser viewers
// read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "portvx/bench.h"
#include "recording/timescale.h"

namespace portvx::bench {

namespace {

// VCD identifiers: one printable character per line, from '!' on.
char lineId(int port, int bit) {
    return static_cast<char>('!' + port * 8 + bit);
}

std::string header(const LineRecording& r, uint64_t unitNs) {
    const std::time_t now = std::time(nullptr);
    char date[64] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::string text =
        std::string("$date ") + date + " $end\n$version portvx bench line history $end\n";
    // Before the definitions: sigrok's import takes no comment after them.
    if (r.lost) {
        text += "$comment " + std::to_string(r.lost) +
                " changes lost: overwritten before they were read $end\n";
    }
    text += "$timescale " + recording::unitText(unitNs) + " $end\n";
    text += "$scope module card" + std::to_string(r.card) + " $end\n$scope module group" +
            std::to_string(r.group) + " $end\n";
    for (int port = 0; port < 3; ++port) {
        for (int bit = 0; bit < 8; ++bit) {
            text += std::string("$var wire 1 ") + lineId(port, bit) + " " +
                    static_cast<char>('A' + port) + std::to_string(bit) + " $end\n";
        }
    }
    text += "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
    return text;
}

// The lines whose level differs from `before` (all of them when `all`).
void appendLevels(std::string& text, const std::array<uint8_t, 3>& levels,
                  const std::array<uint8_t, 3>& before, bool all) {
    for (size_t port = 0; port < 3; ++port) {
        for (int bit = 0; bit < 8; ++bit) {
            const auto mask = static_cast<uint8_t>(1u << bit);
            if (!all && !((levels[port] ^ before[port]) & mask))
                continue;
            text += (levels[port] & mask) ? '1' : '0';
            text += lineId(static_cast<int>(port), bit);
            text += '\n';
        }
    }
}

std::string timeMark(uint64_t ns, uint64_t startNs, uint64_t unitNs) {
    return "#" + std::to_string((ns > startNs ? ns - startNs : 0) / unitNs) + "\n";
}

}  // namespace

std::string valueChangeDump(const LineRecording& r) {
    // Every change's time is a whole number of units (recording::fittingUnitNs).
    const uint64_t unit = recording::fittingUnitNs(r);
    std::string text = header(r, unit);
    text += "#0\n$dumpvars\n";
    appendLevels(text, r.start.levels, r.start.levels, true);
    text += "$end\n";
    std::array<uint8_t, 3> levels = r.start.levels;
    for (const LineChange& change : r.changes) {
        text += timeMark(change.timeNs, r.start.timeNs, unit);
        appendLevels(text, change.levels, levels, false);
        levels = change.levels;
    }
    text += "#" + std::to_string(recording::endInUnits(r, unit)) + "\n";
    return text;
}

}  // namespace portvx::bench
