// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What the portvx subcommands share: their options, how they fail, how they parse numbers and
// name the backend.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace portvxcli {

// Exit codes, as the gpiod tools have them.
constexpr int kFailed = 1;
constexpr int kRefused = 2;

// The command cannot be done as asked (a bad argument, an input line to drive): exit 2.
class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The card or the driver failed: exit 1.
class Failed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// A failure the driver has already put on stderr in its one line: exit 1, nothing more said.
class SaidAlready : public Failed {
  public:
    using Failed::Failed;
};

struct Options {
    std::string backend;  // empty: as the environment says
    std::string bench;    // empty: as the environment says
    bool json = false;
    std::string card, group, offset, value;
    std::vector<std::string> lines;
    int width = 8;
    bool output = false;
    long count = 0;       // 0: without end
    double timeout = 0;   // seconds; 0: without end
    double periodMs = 1;  // monitor: the polling period
    bool poll = false;    // monitor: polling even where a better source serves
};

using Json = nlohmann::ordered_json;

// Numbers as the user gives them: a card or group in decimal, an offset or value in hex (with or
// without 0x, as RegProbe takes them). Refused when they are not numbers or above `max`.
int32_t parseCard(const std::string& text);
uint32_t parseDecimal(const std::string& what, const std::string& text, uint32_t max);
uint32_t parseHex(const std::string& what, const std::string& text, uint32_t max);
std::string hex(uint32_t value, int digits);

// Makes the driver take the backend and bench the options name; done before any other call.
void chooseBackend(const Options& options);

// The backend the driver took, and why: printed first by every subcommand.
struct Backend {
    int32_t kind;
    std::string name;  // "bench", "hardware" or "none"
    std::string why;
    uint32_t error;  // with none: why calls fail
};
Backend backend();
void printBackend(const Backend& taken);  // the text form's first line
void addBackend(Json& object, const Backend& taken);

// Throws Failed with the driver's last error, after `what`.
[[noreturn]] void failWithLastError(const std::string& what);

// A card number that the driver knows, else Failed (exit 1): a card missing is a failure of the
// station, not of the command line.
void requireCard(int32_t card);

}  // namespace portvxcli
