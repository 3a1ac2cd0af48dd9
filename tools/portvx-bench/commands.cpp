// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Argument parsing and printing shared by the bench tool's subcommands.
#include "commands.h"
#include "status_json.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iomanip>

#include "portvx.h"
#include "portvx/registers.h"
#include "text/user_text.h"

namespace benchtool {

using portvx::bench::Bench;
using portvx::bench::CardKind;

namespace {

constexpr size_t kQuotedCharacters = 40;
constexpr size_t kMessageCharacters = 300;

}  // namespace

std::string quote(const std::string& text) {
    return portvx::detail::quoted(text, kQuotedCharacters);
}

std::string printable(const std::string& text) {
    // npos is passed as the limit, so a listing keeps the whole name; oneLine passes 300 instead.
    return text.empty() ? "\"\"" : portvx::detail::quoteForMessage(text, std::string::npos);
}

std::string oneLine(const std::string& message) {
    std::string line = message;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return portvx::detail::quoteForMessage(line, kMessageCharacters);
}

uint32_t parseWhole(const std::string& what, const std::string& text, uint32_t min, uint32_t max) {
    // Ten digits are enough for 4294967295, and at most 9999999999 reaches stoull, which fits 64
    // bits, so it cannot throw; the range test then refuses what is too big. Signs and spaces are
    // refused here.
    const bool digits = !text.empty() && text.size() <= 10 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const uint64_t value = digits ? std::stoull(text) : 0;
    if (!digits || value < min || value > max) {
        throw Refusal(what + " " + quote(text) + " is not a whole number from " +
                      std::to_string(min) + " to " + std::to_string(max));
    }
    return static_cast<uint32_t>(value);
}

uint32_t parseHex(const std::string& what, const std::string& text, uint32_t limit) {
    std::string digits = text;
    // The prefix is dropped only when something follows it, so a bare "0x" stays whole and is
    // refused at its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    uint64_t value = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            valid = false;
            break;
        }
        // Each digit shifts the value by four bits: "1F" gives 1, then 16 + 15 = 31.
        value = value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(c) - 'A' + 10);
        // Testing after each digit stops a long text before the value can overflow 64 bits, while
        // any number of leading zeros is accepted.
        if (value > limit) {
            valid = false;
            break;
        }
    }
    if (!valid) {
        throw Refusal(what + " " + quote(text) + " is not a hexadecimal number up to 0x" +
                      hexText(limit, 1));
    }
    return static_cast<uint32_t>(value);
}

int parseIndex(const std::string& what, const std::string& text) {
    // Six digits reach at most 999999, so stoi cannot overflow an int.
    bool valid = !text.empty() && text.size() <= 6;
    for (char c : text)
        valid = valid && std::isdigit(static_cast<unsigned char>(c));
    if (!valid)
        throw Refusal(what + " " + quote(text) + " is not a number from 0");
    return std::stoi(text);
}

int parsePort(const std::string& text) {
    if (text == "A" || text == "a")
        return 0;
    if (text == "B" || text == "b")
        return 1;
    if (text == "C" || text == "c")
        return 2;
    throw Refusal("PORT " + quote(text) + " is not A, B or C");
}

bool parseOnOff(const std::string& what, const std::string& text, const char* on, const char* off) {
    if (text == on)
        return true;
    if (text == off)
        return false;
    throw Refusal(what + " " + quote(text) + " is not " + on + " or " + off);
}

portvx::bench::Preset parsePreset(const std::string& text) {
    if (const auto preset = portvx::bench::presetFromName(text))
        return *preset;
    throw Refusal("--preset " + quote(text) + " is not lab, empty, no-driver or rack");
}

void checkWidth(int width) {
    if (width != 8 && width != 16 && width != 32) {
        throw Refusal("--width " + std::to_string(width) + " is not 8, 16 or 32");
    }
}

std::string hexText(uint32_t value, int digits) {
    char text[16];
    // The width is a minimum: 5 with two digits prints 05, and 0x300 with two prints 300 in full.
    // A 32-bit value needs at most eight hex digits, well within the buffer.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// last_ can be copied from start_ because start_ is declared before it and so is initialised
// first.
Progress::Progress(bool shown)
    : shown_(shown), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() {
    // Returns to the line's start and erases it, but only if something was drawn, so a quiet run
    // writes no escape codes.
    if (drawn_)
        std::fputs("\r\033[K", stderr);
}

bool Progress::terminal(int fd) {
    return ::isatty(fd) == 1;
}

bool Progress::due() {
    using namespace std::chrono_literals;
    if (!shown_)
        return false;
    const auto now = std::chrono::steady_clock::now();
    // Updates at 0.5, 1.0, 1.05 and 1.1 seconds give no, yes, no, yes. last_ counts only once a
    // line has been drawn, so the first draw waits for the full second alone.
    if (now - start_ < 1s || (drawn_ && now - last_ < 100ms))
        return false;
    // The time is noted here and not in draw, so a true answer must be followed by a draw.
    last_ = now;
    return true;
}

void Progress::draw(const std::string& text) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

namespace {

// A driver's last-error code as the status shows it: in decimal, as --query-error takes it, then
// in hex with its name: "536870922 (0x2000000A, PORTVX_ERROR_ACCESS_DENIED)".
std::string errorCodeText(uint32_t code) {
    return std::to_string(code) + " (0x" + hexText(code, 1) + ", " + PortvxErrorName(code) + ")";
}

const char* direction(uint8_t control, uint8_t inputBit) {
    // A set bit means input. The space after "in" keeps the columns level with "out".
    return (control & inputBit) ? "in " : "out";
}

void printGroup(std::ostream& out, size_t index, const portvx::bench::GroupStatus& g) {
    out << "  group " << index << " @+" << hexText(g.offset, 2) << ": control "
        << hexText(g.control, 2);
    if (g.mode != g.control)
        out << " (mode " << hexText(g.mode, 2) << ")";
    out << "  A " << direction(g.mode, PORTVX_8255_PORT_A_INPUT) << " " << hexText(g.pins[0], 2)
        << "  B " << direction(g.mode, PORTVX_8255_PORT_B_INPUT) << " " << hexText(g.pins[1], 2)
        << "  C hi " << direction(g.mode, PORTVX_8255_PORT_C_HIGH_INPUT) << " lo "
        << direction(g.mode, PORTVX_8255_PORT_C_LOW_INPUT) << " " << hexText(g.pins[2], 2);
    for (int p = 0; p < 3; ++p) {
        if (g.drivenMask[p]) {
            out << "  driven " << static_cast<char>('A' + p) << "/" << hexText(g.drivenMask[p], 2);
        }
    }
    if (g.wrapPlug)
        out << "  wrap plug";
    for (int p = 0; p < 3; ++p) {
        if (g.stuckMask[p]) {
            out << "  stuck " << static_cast<char>('A' + p) << "/" << hexText(g.stuckMask[p], 2)
                << "=" << hexText(g.stuckValue[p], 2);
        }
    }
    if (g.portCPlug)
        out << "  Port C plug";
    for (const auto& [a, b] : g.shorts)
        out << "  short " << Bench::lineName(a) << "-" << Bench::lineName(b);
    out << "\n";
}

}  // namespace

void printBenchList(std::ostream& out, const std::vector<portvx::bench::BenchListing>& benches) {
    if (benches.empty())
        out << "no benches\n";
    for (const auto& bench : benches) {
        out << bench.name << ": ";
        if (!bench.problem.empty()) {
            out << printable(bench.problem);
        } else {
            out << bench.cards << (bench.cards == 1 ? " card" : " cards") << ", preset "
                << portvx::bench::presetName(bench.preset);
        }
        if (bench.creatorPid > 0) {
            out << ", creator " << bench.creatorPid << (bench.creatorAlive ? " alive" : " gone");
        }
        if (!bench.usersKnown) {
            out << ", users unknown";
        } else if (!bench.users.empty()) {
            out << ", in use by";
            for (const int32_t pid : bench.users)
                out << " " << pid;
        }
        out << "\n";
    }
}

// Which backend the programs started in this environment would take, and why.
void printBackend(std::ostream& out) {
    const portvx::bench::BackendReport report = portvx::bench::backendReport();
    out << "backend: " << report.backend << " (" << printable(report.why) << ")\n";
    for (size_t i = 0; i < report.cards.size(); ++i) {
        const auto& card = report.cards[i];
        out << "hardware card " << i << ": " << hexText(card.deviceId, 4) << " "
            << printable(card.name) << ", base " << hexText(card.base, 3) << ", "
            << printable(card.note);
        if (card.accessError)
            out << " (" << errorCodeText(card.accessError) << ")";
        out << "\n";
    }
}

void printStatus(std::ostream& out, const Bench& bench) {
    // The backend first: on real cards the bench below is not what programs get.
    printBackend(out);
    const auto cards = bench.cards();
    out << "bench " << bench.name() << ": kernel driver "
        << (bench.driverPresent() ? "present" : "absent") << ", " << cards.size() << " card"
        << (cards.size() == 1 ? "" : "s") << "\n";
    out << "preset: " << portvx::bench::presetName(bench.preset()) << "\n";
    for (const auto& card : cards) {
        out << "card " << card.index << ": " << hexText(card.deviceId, 4) << " "
            << printable(card.name) << ", base " << hexText(card.base, 3) << ", window "
            << hexText(card.window, 1) << ", " << kindName(card.kind);
        if (card.cosGroups)
            out << ", change-of-state groups " << card.cosGroups;
        if (card.tstMode == portvx::bench::TstMode::Forced)
            out << ", TST mode forced";
        if (card.queryError)
            out << ", QueryCardInfo fails with " << errorCodeText(card.queryError);
        out << "\n";
        for (size_t g = 0; g < card.groups.size(); ++g)
            printGroup(out, g, card.groups[g]);
        out << "  irq: pending " << card.irq.pending;
        if (card.irq.pending != "none")
            out << " (pid " << card.irq.ownerPid << ")";
        out << ", raised " << card.irq.raised << ", delivered " << card.irq.delivered
            << ", undelivered " << card.irq.undelivered << "\n";
        printCardExtras(out, bench, card);
    }
}

void printCatalogue(std::ostream& out) {
    out << "| Device ID | Model | Kind | Groups | Group 0 at | Change-of-state groups | TST mode "
           "| Window |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    for (const auto& model : portvx::bench::catalogue()) {
        out << "| " << hexText(model.deviceId, 4) << " | " << model.name << " | "
            << kindName(model.kind) << " | " << model.groups << " | 0x"
            << hexText(model.groupOffset, 2) << " | " << model.cosGroups << " | "
            << (model.tstMode == portvx::bench::TstMode::Forced ? "forced" : "free") << " | 0x"
            << hexText(model.window, 1) << " |\n";
    }
}

void printTraceRecord(std::ostream& out, const portvx::bench::TraceRecord& r) {
    // Nanoseconds become seconds with six decimals: 1500000000 prints as 1.500000.
    out << "#" << r.seq << " " << std::fixed << std::setprecision(6)
        << static_cast<double>(r.timeNs) / 1e9 << " pid " << r.pid << " " << opName(r.op);
    // The card is left out when its number is negative, as card 0 is a valid index.
    if (r.card >= 0)
        out << " card " << r.card;
    out << " offset 0x" << hexText(r.offset, 1) << " value 0x" << hexText(r.value, 1)
        << " result 0x" << hexText(r.result, 1);
    if (r.width)
        out << " (" << r.width << "-bit)";
    out << "\n";
}

}  // namespace benchtool
