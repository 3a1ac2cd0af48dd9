// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Card descriptions as data: one source for the bench's simulated models and for the hardware
// the daemon serves. The built-in descriptions (driver/data/cards.json) are compiled into the
// library (and installed as documentation by portvx-doc); the hardware configuration may add more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portvx/bench_types.h"

namespace portvx::detail {

// One register access of an interrupt's clearing sequence.
struct RegisterStep {
    enum class Action : uint32_t {
        Read,    // read and drop the value
        Write,   // write `value`
        Modify,  // read, keep the bits of `keepMask`, set those of `value`, write back
    };
    Action action = Action::Read;
    uint32_t offset = 0;
    int width = 8;  // 8, 16 or 32
    uint32_t value = 0;
    uint32_t keepMask = 0;
};

struct CardDescription {
    std::vector<uint32_t> deviceIds;  // PCI device IDs (the vendor is configuration)
    std::string name;
    bench::CardKind kind = bench::CardKind::Plain8255;
    uint32_t groups = 1;       // 8255 groups
    uint32_t groupOffset = 0;  // offset of group 0; group g at groupOffset + 4 * g
    uint32_t window = 0x20;    // register window in bytes
    uint32_t cosGroups = 0;    // groups a change-of-state interrupt reports
    bench::TstMode tstMode = bench::TstMode::Free;
    int bar = -1;  // the I/O BAR holding the registers; -1: the first I/O BAR
    // How the card's interrupt source is cleared, in order. Absent: nobody knows, and on hardware
    // the card runs with interrupts off. Present and empty: the source clears itself.
    std::optional<std::vector<RegisterStep>> clearInterrupt;
    // Registers (byte reads) a change-of-state capture takes, in buffer order; empty: Ports A, B
    // and C of each change-of-state group.
    std::vector<uint32_t> captureOffsets;
};

// The descriptions the library was built with, in device ID order of their first ID.
const std::vector<CardDescription>& builtInDescriptions();
// Parses a descriptions document ({"cards": [...]}). Throws bench::Error naming `origin` and the
// place of the fault (card index, field) on anything malformed or out of range.
std::vector<CardDescription> parseDescriptions(std::string_view json, const std::string& origin);
// The first description (in `extra`, then the built-in ones) that lists `deviceId`; null if none.
const CardDescription* findDescription(const std::vector<CardDescription>& extra,
                                       uint32_t deviceId);
// The bench's model of a description (the first device ID, or `deviceId` when given).
bench::CardModel modelOf(const CardDescription& description, uint32_t deviceId);

// The hardware configuration: which cards the daemon claims and how.
struct HardwareConfig {
    std::string path;                 // where it was read from; empty: defaults
    uint16_t vendorId = 0;            // 0: nothing is claimed
    std::vector<uint32_t> deviceIds;  // device IDs claimed under vendorId
    bool allowPortIo = false;         // root only: port I/O with polling for cards without driver
    bool allowResets = false;         // leave vfio-pci's reset on open and close as it is
    std::vector<CardDescription> descriptions;  // extra descriptions, before the built-in ones
};

// PORTVX_CONFIG when set, else /etc/portvx/portvx.conf.
std::string configPath();
// Reads the configuration; a missing file gives the defaults (nothing claimed). Afterwards the
// environment variable PORTVX_CLAIM ("VVVV:DDDD[,DDDD...]", hex), when set, replaces the vendor
// and device IDs. Throws bench::Error with the file name and the fault.
HardwareConfig loadConfig(const std::string& path);
// The same from text (tests); PORTVX_CLAIM is not applied.
HardwareConfig parseConfig(std::string_view json, const std::string& origin);

}  // namespace portvx::detail
