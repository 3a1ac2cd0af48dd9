// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Subcommands for interrupts, counter signals, watchdogs, bench time and reboots.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands.h"

namespace benchtool {

using portvx::bench::Bench;
using portvx::bench::CardKind;

namespace {

// parseIndex already refuses a negative number, so LINE needs testing against this upper end
// alone.
constexpr int kMaxLine = 23;
constexpr uint32_t kMaxCount = 1000000;
constexpr double kMaxRate = 1e6;

// One instance serves all the subcommands here. Values are kept as text, not numbers, so the
// callbacks can parse them and refuse a bad one with their own message; the defaults of count and
// rate stand when the option is not given.
struct Options {
    std::string card, line, count = "1", rate = "max", period, active, temp, status, factor, state;
    bool paced = false;
    bool off = false;
    bool expire = false;
};

// A plain decimal number (sign, digits, one point, exponent); refuses hex, inf and nan.
double parseDecimal(const std::string& what, const std::string& text, double min, double max) {
    // Letters other than e are shut out here, which is what refuses 0x10, inf and nan before
    // strtod could accept them.
    const bool plain =
        !text.empty() && text.find_first_not_of("0123456789.+-eE") == std::string::npos;
    char* end = nullptr;
    const double value = plain ? std::strtod(text.c_str(), &end) : 0.0;
    // strtod must also use up the whole text: "1-2" passes the character test but stops after the
    // 1. "1e999" becomes infinity and is refused as not finite.
    if (!plain || end != text.c_str() + text.size() || !std::isfinite(value) || value < min ||
        value > max) {
        std::ostringstream range;
        range << what << " " << quote(text) << " is not a number from " << min << " to " << max;
        throw Refusal(range.str());
    }
    return value;
}

// The card's record; refuses a card that does not exist or is not of `kind`.
portvx::bench::CardInfo cardOf(const Bench& bench, const std::string& text,
                               std::optional<CardKind> kind = {}, const char* kindText = "") {
    const int index = parseIndex("CARD", text);
    const auto cards = bench.cards();
    if (static_cast<size_t>(index) >= cards.size()) {
        throw Refusal("CARD " + quote(text) + " does not exist (the bench has " +
                      std::to_string(cards.size()) + " cards)");
    }
    // Without a kind any card is accepted, as the irq command does; kindText is used only in the
    // message and must be given along with kind.
    if (kind && cards[index].kind != *kind) {
        throw Refusal("CARD " + quote(text) + " is not " + kindText);
    }
    return cards[index];
}

// ---- irq
// --------------------------------------------------------------------------------------------

void raiseInterrupts(Bench& bench, int card, uint32_t count, double rate, bool paced) {
    using Clock = std::chrono::steady_clock;
    // Made first: its second is up no later than the interrupt scheduled a second in.
    std::optional<Progress> progress(std::in_place, Progress::terminal(STDERR_FILENO));
    const auto start = Clock::now();
    // A rate of 0 stands for no waiting and must not reach the division; the zero interval is then
    // never used.
    const auto interval = std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.0);
    uint32_t delivered = 0;
    uint32_t unpaced = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (rate > 0) {
            // Each time is counted from start, not from the previous interrupt, so delays do not
            // add up: at 4 per second the interrupts are due at 0, 250, 500 and 750 ms. One that
            // is already late is raised without sleeping.
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(interval * i));
        }
        // Called before the interrupt is raised, so i is the number already raised; the text is
        // built only when a redraw is due.
        progress->update([&] {
            return "card " + std::to_string(card) + ": " + std::to_string(i) + " of " +
                   std::to_string(count) + " interrupts raised";
        });
        // A wait that times out is counted, but the interrupt is still raised, so the number
        // raised stays equal to count.
        if (paced && !bench.waitForPendingRequest(card, std::chrono::seconds(1)))
            ++unpaced;
        if (bench.raiseInterrupt(card))
            ++delivered;
    }
    progress.reset();  // the summary takes the progress line's place
    std::cout << "card " << card << ": raised " << count << " interrupt" << (count == 1 ? "" : "s")
              << ", " << delivered << " delivered, " << count - delivered << " undelivered\n";
    if (unpaced) {
        std::cout << unpaced << " found no pending request within a second\n";
    }
}

void addIrqCommand(CLI::App& app, std::string& benchName, Options& o) {
    auto* irq = app.add_subcommand("irq", "raise interrupts on a card");
    irq->add_option("CARD", o.card)->required();
    irq->add_option("--count", o.count, "interrupts to raise (default 1)");
    irq->add_option("--rate", o.rate, "interrupts per second, or max (default)");
    irq->add_flag("--paced", o.paced, "before each, wait up to a second for a pending request");
    irq->callback([&] {
        const uint32_t count = parseWhole("--count", o.count, 1, kMaxCount);
        const double rate = o.rate == "max" ? 0.0 : parseDecimal("--rate", o.rate, 0.001, kMaxRate);
        Bench bench = Bench::open(benchName, false);
        const int card = cardOf(bench, o.card).index;
        raiseInterrupts(bench, card, count, rate, o.paced);
    });
}

// ---- signal
// ------------------------------------------------------------------------------------------

void addSignalCommand(CLI::App& app, std::string& benchName, Options& o) {
    auto* signal = app.add_subcommand("signal", "feed a pulse signal into a counter card's line");
    signal->add_option("CARD", o.card)->required();
    signal->add_option("LINE", o.line, "0 to 23")->required();
    signal->add_option("--period", o.period, "period in ticks of 31.25 MHz");
    signal->add_option("--active", o.active, "high side in ticks, below the period");
    signal->add_flag("--off", o.off, "remove the signal");
    signal->callback([&o, &benchName, signal] {
        const int line = parseIndex("LINE", o.line);
        if (line > kMaxLine)
            throw Refusal("LINE " + quote(o.line) + " is not a line 0 to 23");
        uint32_t period = 0, active = 0;
        if (o.off) {
            if (signal->count("--period") || signal->count("--active")) {
                throw Refusal("--off takes no --period or --active");
            }
        } else {
            if (!signal->count("--period"))
                throw Refusal("--period is required (or --off)");
            if (!signal->count("--active"))
                throw Refusal("--active is required (or --off)");
            period = parseWhole("--period", o.period, 2, 0xFFFFFFFFu);
            active = parseWhole("--active", o.active, 1, 0xFFFFFFFFu);
            if (active >= period) {
                throw Refusal("--active " + quote(o.active) + " is not below the period " +
                              o.period);
            }
        }
        Bench bench = Bench::open(benchName, false);
        const int card = cardOf(bench, o.card, CardKind::Counter, "a counter card").index;
        if (o.off) {
            bench.clearSignal(card, line);
            std::cout << "card " << card << " line " << line << ": signal off\n";
        } else {
            bench.setSignal(card, line, period, active);
            std::cout << "card " << card << " line " << line << ": signal period " << period
                      << " ticks, active " << active << " ticks\n";
        }
    });
}

// ---- watchdog
// ------------------------------------------------------------------------------------------

void printWatchdog(std::ostream& out, const portvx::bench::WatchdogStatus& w) {
    out << "  watchdog: " << w.state;
    if (w.state == "running")
        out << ", " << w.remainingMs << " ms left";
    out << "; timeout " << w.timeoutMs << " ms, reset duration " << w.resetDuration << ", pets "
        << w.pets << "\n";
    out << "  watchdog readings: temp " << w.temperature << ", status " << hexText(w.statusByte, 2)
        << "\n";
    out << "  watchdog handler: ";
    // With no action taken there is no last action to name, so the line ends here.
    if (w.actionsTaken == 0) {
        out << "no action taken\n";
        return;
    }
    out << w.actionsTaken << " run, last action " << w.lastAction << " ("
        << portvx::bench::watchdogActionText(w.lastAction) << ")";
    if (w.resetSuppressed)
        out << ", reset pulse held back";
    out << "\n";
}

void addWatchdogCommand(CLI::App& app, std::string& benchName, Options& o) {
    auto* watchdog = app.add_subcommand(
        "watchdog", "set a watchdog card's temperature and status, or time it out now; show it");
    watchdog->add_option("CARD", o.card)->required();
    watchdog->add_option("--temp", o.temp, "what WDGReadTemp returns, degrees Celsius");
    watchdog->add_option("--status", o.status, "what WDGReadStatus returns, hex byte");
    watchdog->add_flag("--expire", o.expire, "the running timer times out now");
    // An option given with an empty value is refused like any bad value, not taken as absent.
    watchdog->callback([&o, &benchName, watchdog] {
        std::optional<double> temperature;
        std::optional<uint32_t> status;
        if (watchdog->count("--temp"))
            temperature = parseDecimal("--temp", o.temp, -273.15, 1000);
        if (watchdog->count("--status"))
            status = parseHex("--status", o.status, 0xFF);
        Bench bench = Bench::open(benchName, false);
        const auto card = cardOf(bench, o.card, CardKind::Watchdog, "a watchdog card");
        if (o.expire) {
            const std::string state = bench.watchdogStatus(card.index).state;
            if (state != "running") {
                throw Refusal("--expire: the watchdog of card " + o.card + " is " + state +
                              ", not running");
            }
            bench.expireWatchdog(card.index);
        }
        if (temperature || status)
            bench.setWatchdogReadings(card.index, temperature, status);
        std::cout << "card " << card.index << ": " << hexText(card.deviceId, 4) << " "
                  << printable(card.name) << "\n";
        printWatchdog(std::cout, bench.watchdogStatus(card.index));
    });
}

// ---- time-scale, reboot
// --------------------------------------------------------------------------------

void addTimeAndRebootCommands(CLI::App& app, std::string& benchName, Options& o) {
    auto* scale = app.add_subcommand("time-scale", "show or set how fast bench time runs");
    scale->add_option("FACTOR", o.factor, "0.001 to 1000; 10 runs bench time ten times as fast");
    scale->callback([&o, &benchName, scale] {
        const bool set = scale->count("FACTOR") > 0;
        const double factor = set ? parseDecimal("FACTOR", o.factor, 0.001, 1000) : 0.0;
        Bench bench = Bench::open(benchName, false);
        if (set)
            bench.setTimeScale(factor);
        std::cout << "time scale " << bench.timeScale() << "\n";
    });

    auto* reboot = app.add_subcommand("reboot", "show or set what EmergencyReboot returns");
    reboot->add_option("STATE", o.state, "works (nonzero) or fails (0)");
    reboot->callback([&o, &benchName, reboot] {
        const bool set = reboot->count("STATE") > 0;
        const bool works = set && parseOnOff("STATE", o.state, "works", "fails");
        Bench bench = Bench::open(benchName, false);
        if (set)
            bench.setRebootWorks(works);
        std::cout << "reboot " << (bench.rebootWorks() ? "works" : "fails") << ", "
                  << bench.rebootRequests() << " requested\n";
    });
}

void printCounter(std::ostream& out, const portvx::bench::CounterStatus& counter) {
    out << "  counter: " << counter.events << " line events raised interrupts\n";
    for (const auto& l : counter.lines) {
        // A line with no generator, no signal and no measured period has nothing to tell and is
        // skipped, which keeps an idle card to its one counter line.
        const bool shown = l.generatorRunning || l.signalOn || l.measuredPeriod;
        if (!shown)
            continue;
        out << "  line " << l.line << ":";
        if (l.generatorRunning) {
            out << " generator ";
            // A pulse count of 0 stands for a generator without an end.
            if (l.generatorPulses) {
                out << l.generatorPulses << " pulses";
            } else {
                out << "continuous";
            }
            out << " " << (l.generatorHighGoing ? "high-going" : "low-going") << " active "
                << l.generatorActive << " inactive " << l.generatorInactive << " (" << l.pulsesSent
                << " sent);";
        }
        if (l.signalOn) {
            out << " signal period " << l.signalPeriod << " active " << l.signalActive << ";";
        }
        out << " measured period " << l.measuredPeriod << " high " << l.measuredHigh << " low "
            << l.measuredLow;
        if (l.interruptingEdges) {
            // Bit 0 is the rising edge and bit 1 the falling edge: 1 prints "rising edges", 3
            // prints "rising falling edges".
            out << "; interrupts on " << ((l.interruptingEdges & 1) ? "rising " : "")
                << ((l.interruptingEdges & 2) ? "falling " : "") << "edges";
        }
        out << "\n";
    }
}

}  // namespace

void addInterruptCommands(CLI::App& app, std::string& benchName) {
    // The parsed texts outlive every callback: CLI11 runs them inside app.parse.
    static Options options;
    // The four calls share one options object and bind references to it and to benchName, which is
    // read only when a callback runs and so must live until parsing is done.
    addIrqCommand(app, benchName, options);
    addSignalCommand(app, benchName, options);
    addWatchdogCommand(app, benchName, options);
    addTimeAndRebootCommands(app, benchName, options);
}

void printCardExtras(std::ostream& out, const Bench& bench, const portvx::bench::CardInfo& card) {
    if (card.kind == CardKind::Counter)
        printCounter(out, bench.counterStatus(card.index));
    if (card.kind == CardKind::Watchdog)
        printWatchdog(out, bench.watchdogStatus(card.index));
}

}  // namespace benchtool
