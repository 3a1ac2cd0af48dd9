// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Argument parsing and printing shared by the bench tool's subcommands.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "portvx/bench.h"

namespace benchtool {

// A refused argument; its text names the argument.
class Refusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the command printed or wrote could not be written (a full device): exit code 1, not a
// refusal.
class OutputFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A recording's trigger did not come within its time: nothing was written, exit status 4.
class TriggerMissed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The user's text in quotes for a message: control characters escaped, a long text cut, so
// that a message stays one short line.
std::string quote(const std::string& text);
// The user's text in a listing (a card name, a note): control characters escaped, so that a
// name cannot drive the terminal or forge a line; "" for an empty text.
std::string printable(const std::string& text);
// A message made fit to print: one line, control characters escaped, at most a few hundred
// characters.
std::string oneLine(const std::string& message);

// Hex with or without 0x; refuses anything else or a value above `limit`.
uint32_t parseHex(const std::string& what, const std::string& text, uint32_t limit);
// A non-negative decimal index.
int parseIndex(const std::string& what, const std::string& text);
// A decimal whole number from min to max.
uint32_t parseWhole(const std::string& what, const std::string& text, uint32_t min, uint32_t max);
int parsePort(const std::string& text);  // A, B or C
bool parseOnOff(const std::string& what, const std::string& text, const char* on, const char* off);
portvx::bench::Preset parsePreset(const std::string& text);
void checkWidth(int width);

std::string hexText(uint32_t value, int digits);

// A progress line on standard error for a run that lasts: shown only when standard error is a
// terminal and only after the first second, redrawn at most ten times a second, wiped at the end.
// Nothing at all when not shown, so scripts and pipes see the output alone.
class Progress {
  public:
    explicit Progress(bool shown);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // The line as it stands now; `text` is made only when it is drawn.
    template <typename MakeText>
    void update(MakeText makeText) {
        if (due())
            draw(makeText());
    }
    static bool terminal(int fd);

  private:
    bool due();
    void draw(const std::string& text);

    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};
void printStatus(std::ostream& out, const portvx::bench::Bench& bench);
// The card catalogue as a Markdown table (docs/CARDS.md holds a copy, checked by a test).
void printCatalogue(std::ostream& out);
// One line a bench: name, cards, preset, creator alive or gone, the processes that map it.
void printBenchList(std::ostream& out, const std::vector<portvx::bench::BenchListing>& benches);
void printTraceRecord(std::ostream& out, const portvx::bench::TraceRecord& record);

// Lines of `status` for a card's model state (counters, watchdog).
void printCardExtras(std::ostream& out, const portvx::bench::Bench& bench,
                     const portvx::bench::CardInfo& card);

// The trace subcommand.
void addTraceCommand(CLI::App& app, std::string& benchName);
// The record subcommand.
void addRecordCommand(CLI::App& app, std::string& benchName);

// Subcommands for interrupts, signals, the watchdog, time and reboots.
void addInterruptCommands(CLI::App& app, std::string& benchName);

}  // namespace benchtool
