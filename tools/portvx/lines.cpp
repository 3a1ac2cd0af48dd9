// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx get and set: an 8255 group's lines by name, with the 8255's rules for directions.
#include "lines.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "commands.h"
#include "portvx.h"

namespace portvxcli {

// Reads and sets the lines of an 8255 group by name. Names become numbers from 0 to 23, where the
// number divided by 8 gives the port and the remainder gives the bit; the name and offset helpers
// at the top are also declared for other code. getLines reads the three ports and picks bits out
// of them. setLines first checks every setting against the control word, then changes directions
// if it may, and last writes each port concerned once. That order matters, since a change of
// direction resets the outputs.
uint32_t lineNumber(const std::string& name) {
    if (name.size() == 2) {
        // Lower-case names work too. The cast to unsigned char is needed because toupper is
        // undefined for negative char values.
        const char port = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        // For example, "c5" has port C, so it becomes 2 * 8 + 5 = 21. Anything else, such as "A8",
        // "D0" or a name of another length, falls through to the refusal.
        if (port >= 'A' && port <= 'C' && name[1] >= '0' && name[1] <= '7')
            return static_cast<uint32_t>(port - 'A') * 8 + static_cast<uint32_t>(name[1] - '0');
    }
    throw Refused("'" + name + "' is no line: lines are A0-A7, B0-B7 and C0-C7");
}

// The reverse of lineNumber: 21 / 8 is 2, so port C, and 21 % 8 is 5, which gives "C5". The line
// must be below 24.
std::string lineName(uint32_t line) {
    return std::string(1, static_cast<char>('A' + line / 8)) + std::to_string(line % 8);
}

std::vector<uint32_t> linesNamed(const std::vector<std::string>& names) {
    std::vector<uint32_t> lines;
    for (const std::string& name : names) {
        const uint32_t line = lineNumber(name);
        // Compares numbers and not texts, so "a0" and "A0" count as the same line.
        if (std::find(lines.begin(), lines.end(), line) != lines.end())
            throw Refused("line " + lineName(line) + " is named twice");
        lines.push_back(line);
    }
    // No names means the whole group. This serves get; settingsOf refuses an empty list before it
    // comes here.
    if (names.empty()) {
        for (uint32_t line = 0; line < 24; ++line)
            lines.push_back(line);
    }
    return lines;
}

uint32_t groupBase(int32_t card, uint32_t group) {
    uint32_t firstOffset = 0;
    const int32_t groups = PortvxCardGroups(card, &firstOffset);
    // This test must come before the cast below, which would turn a negative result into a huge
    // count and let any group through.
    if (groups < 0)
        failWithLastError("card " + std::to_string(card) + " cannot be asked for its groups");
    if (group >= static_cast<uint32_t>(groups)) {
        throw Refused("card " + std::to_string(card) + " has no group " + std::to_string(group) +
                      (groups == 0 ? std::string(": it has no 8255 groups")
                                   : " (groups 0 to " + std::to_string(groups - 1) + ")"));
    }
    // Each group takes four registers, Ports A, B and C and then control, one group after another.
    // With a first offset of 0, group 2 starts at 8.
    return firstOffset + 4 * group;
}

namespace {

constexpr uint32_t kControl = 3;  // the control register, after Port A, B, C
// Bit 7 marks a control word as one that sets modes and directions. Without it the 8255 takes the
// write as a command to set or reset a single bit of Port C.
constexpr uint8_t kModeSet = 0x80;

// The 8255 in mode 0: which control-word bit makes a line's port (or half of Port C) an input.
uint8_t inputBitOf(uint32_t line) {
    switch (line / 8) {
        case 0:
            return 0x10;  // Port A
        case 1:
            return 0x02;  // Port B
        default:
            return line % 8 >= 4 ? 0x08 : 0x01;  // Port C upper, lower
    }
}

// Splits the lines just as inputBitOf does, so each name stands for one direction bit. The two
// must stay in step.
std::string portNameOf(uint32_t line) {
    if (line / 8 < 2)
        return std::string("port ") + static_cast<char>('A' + line / 8);
    return line % 8 >= 4 ? "port C upper" : "port C lower";
}

// The value read cannot show a failure, so the last error is checked after each read.
uint8_t readPort(int32_t card, uint32_t offset) {
    const uint16_t value = RelInPortB(card, offset);
    if (PortvxGetLastError() != PORTVX_ERROR_SUCCESS)
        failWithLastError("reading card " + std::to_string(card) + " at " + hex(offset, 2));
    return static_cast<uint8_t>(value);
}

void writePort(int32_t card, uint32_t offset, uint8_t value) {
    if (!RelOutPortB(card, offset, value))
        failWithLastError("writing card " + std::to_string(card) + " at " + hex(offset, 2));
}

struct Setting {
    uint32_t line;
    bool level;
};

std::vector<Setting> settingsOf(const std::vector<std::string>& texts) {
    if (texts.empty())
        throw Refused("set needs at least one LINE=0|1");
    std::vector<Setting> settings;
    std::vector<std::string> names;
    for (const std::string& text : texts) {
        // Splits at the first '='. A text with no '=', with nothing after it, or with more than
        // one digit there, such as "A0=10", is refused below.
        const size_t equals = text.find('=');
        const std::string level = equals == std::string::npos ? "" : text.substr(equals + 1);
        if (level != "0" && level != "1")
            throw Refused("'" + text + "' must be LINE=0 or LINE=1");
        names.push_back(text.substr(0, equals));
        // The line number is filled in later, once linesNamed has checked all the names together
        // for duplicates.
        settings.push_back({0, level == "1"});
    }
    const std::vector<uint32_t> lines = linesNamed(names);
    // The indexes match because linesNamed keeps the order and gives one number for each name.
    for (size_t i = 0; i < settings.size(); ++i)
        settings[i].line = lines[i];
    return settings;
}

// The control word with every port of the settings an output; refused, without --output, when
// one of them is an input.
uint8_t controlFor(const std::vector<Setting>& settings, uint8_t control, bool makeOutputs,
                   std::vector<std::string>* madeOutputs) {
    // Starts from the current word, so the ports that are not named keep their direction. For
    // example, 0x9B has every port an input; setting A0 with --output clears 0x10 and gives 0x8B.
    uint8_t wanted = control | kModeSet;
    for (const Setting& setting : settings) {
        const uint8_t input = inputBitOf(setting.line);
        // Already an output, either on the card or through an earlier setting. So A0 and A1
        // together report port A only once.
        if (!(wanted & input))
            continue;
        if (!makeOutputs) {
            throw Refused("line " + lineName(setting.line) + " is an input (" +
                          portNameOf(setting.line) + "); --output makes its port an output first");
        }
        wanted = static_cast<uint8_t>(wanted & ~input);
        madeOutputs->push_back(portNameOf(setting.line));
    }
    return wanted;
}

}  // namespace

void getLines(const Options& options) {
    const int32_t card = parseCard(options.card);
    const uint32_t group = parseDecimal("GROUP", options.group, 7);
    const std::vector<uint32_t> lines = linesNamed(options.lines);
    const Backend taken = backend();
    if (!options.json)
        printBackend(taken);
    requireCard(card);
    const uint32_t base = groupBase(card, group);
    uint8_t ports[3];
    // Reads each port once, even those not asked for, so lines of the same port come from the same
    // moment.
    for (uint32_t port = 0; port < 3; ++port)
        ports[port] = readPort(card, base + port);
    Json levels = Json::object();
    std::string text;
    for (uint32_t line : lines) {
        const int level = (ports[line / 8] >> (line % 8)) & 1;
        levels[lineName(line)] = level;
        text += (text.empty() ? "" : " ") + lineName(line) + "=" + std::to_string(level);
    }
    if (options.json) {
        Json got;
        addBackend(got, taken);
        got["card"] = card;
        got["group"] = group;
        got["lines"] = levels;
        std::cout << got.dump() << "\n";
        return;
    }
    std::cout << text << "\n";
}

void setLines(const Options& options) {
    const int32_t card = parseCard(options.card);
    const uint32_t group = parseDecimal("GROUP", options.group, 7);
    const std::vector<Setting> settings = settingsOf(options.lines);
    const Backend taken = backend();
    if (!options.json)
        printBackend(taken);
    requireCard(card);
    const uint32_t base = groupBase(card, group);
    // Every check before the first write: a refused command leaves the card as it was.
    const uint8_t control = readPort(card, base + kControl);
    std::vector<std::string> madeOutputs;
    const uint8_t wanted = controlFor(settings, control, options.output, &madeOutputs);
    // The control register is written only if a direction really changes, because that write
    // resets the group's outputs.
    if (!madeOutputs.empty()) {
        writePort(card, base + kControl, wanted);
        if (!options.json) {
            std::cout << "made an output: " << madeOutputs.front();
            for (size_t i = 1; i < madeOutputs.size(); ++i)
                std::cout << ", " << madeOutputs[i];
            std::cout << "; as on any 8255, the direction change reset every output of group "
                      << group << " to 0\n";
        }
    }
    std::map<uint32_t, uint8_t> latches;  // by port
    for (const Setting& setting : settings) {
        const uint32_t port = setting.line / 8;
        // The port is read on its first use only, so later settings add to the earlier ones, and
        // its other lines keep their level. The read must follow the direction change to pick up
        // the levels after the reset.
        if (!latches.count(port))
            latches[port] = readPort(card, base + port);
        // With port A at 0x05, A1=1 gives 0x07, and A0=0 after that gives 0x06.
        const auto bit = static_cast<uint8_t>(1u << (setting.line % 8));
        latches[port] =
            static_cast<uint8_t>(setting.level ? latches[port] | bit : latches[port] & ~bit);
    }
    // One write for each port, from A to C, so lines of the same port change together while those
    // of different ports do not.
    for (const auto& [port, latch] : latches)
        writePort(card, base + port, latch);
    if (options.json) {
        Json set;
        addBackend(set, taken);
        set["card"] = card;
        set["group"] = group;
        set["madeOutputs"] = madeOutputs;
        set["outputsReset"] = !madeOutputs.empty();
        Json lines = Json::object();
        // These are the levels asked for, not levels read back from the card.
        for (const Setting& setting : settings)
            lines[lineName(setting.line)] = setting.level ? 1 : 0;
        set["lines"] = lines;
        std::cout << set.dump() << "\n";
    }
}

}  // namespace portvxcli
