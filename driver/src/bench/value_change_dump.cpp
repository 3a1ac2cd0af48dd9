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

namespace portvx::bench {

namespace {

// VCD identifiers: one printable character per line, from '!' on.
char lineId(int port, int bit) {
    return static_cast<char>('!' + port * 8 + bit);
}

std::string header(const LineRecording& r) {
    const std::time_t now = std::time(nullptr);
    char date[64] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::string text = std::string("$date ") + date +
                       " $end\n$version portvx bench line history $end\n$timescale 1 ns $end\n";
    text += "$scope module card" + std::to_string(r.card) + " $end\n$scope module group" +
            std::to_string(r.group) + " $end\n";
    for (int port = 0; port < 3; ++port) {
        for (int bit = 0; bit < 8; ++bit) {
            text += std::string("$var wire 1 ") + lineId(port, bit) + " " +
                    static_cast<char>('A' + port) + std::to_string(bit) + " $end\n";
        }
    }
    text += "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
    if (r.lost) {
        text += "$comment " + std::to_string(r.lost) +
                " changes lost: overwritten before they were read $end\n";
    }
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

std::string timeMark(uint64_t ns, uint64_t startNs) {
    return "#" + std::to_string(ns > startNs ? ns - startNs : 0) + "\n";
}

}  // namespace

std::string valueChangeDump(const LineRecording& r) {
    std::string text = header(r);
    text += "#0\n$dumpvars\n";
    appendLevels(text, r.start.levels, r.start.levels, true);
    text += "$end\n";
    std::array<uint8_t, 3> levels = r.start.levels;
    for (const LineChange& change : r.changes) {
        text += timeMark(change.timeNs, r.start.timeNs);
        appendLevels(text, change.levels, levels, false);
        levels = change.levels;
    }
    // The end, a nanosecond on, so that viewers show the last levels for as long as they held.
    text += timeMark(std::max(r.endNs, r.start.timeNs) + 1, r.start.timeNs);
    return text;
}

}  // namespace portvx::bench
