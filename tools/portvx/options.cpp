// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The portvx subcommands' shared parts: numbers, the backend, failures.
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "portvx.h"

namespace portvxcli {

namespace {

// Digits only, in the base, and at most `max`.
bool parseUnsigned(std::string text, int base, uint32_t max, uint32_t* value) {
    if (base == 16 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0))
        text.erase(0, 2);
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text) {
        const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                      : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!digit)
            return false;
    }
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, base);
    if (parsed > max)
        return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

int32_t parseCard(const std::string& text) {
    return static_cast<int32_t>(parseDecimal("CARD", text, 0x7FFFFFFF));
}

uint32_t parseDecimal(const std::string& what, const std::string& text, uint32_t max) {
    uint32_t value = 0;
    if (!parseUnsigned(text, 10, max, &value))
        throw Refused(what + " must be a number from 0 to " + std::to_string(max) + ", not '" +
                      text + "'");
    return value;
}

uint32_t parseHex(const std::string& what, const std::string& text, uint32_t max) {
    uint32_t value = 0;
    if (!parseUnsigned(text, 16, max, &value))
        throw Refused(what + " must be hexadecimal from 0 to " + hex(max, 0) + ", not '" + text +
                      "'");
    return value;
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

void chooseBackend(const Options& options) {
    if (!options.backend.empty())
        setenv("PORTVX_BACKEND", options.backend.c_str(), 1);
    if (!options.bench.empty()) {
        if (!options.backend.empty() && options.backend != "bench")
            throw Refused("--bench names a bench, but --backend " + options.backend +
                          " asks for another backend");
        // Only an existing bench: the driver's own first use may create the default one, this
        // command never creates the one it was asked about.
        // The driver says on stderr why it cannot open it: that is the error's one line.
        if (!PortvxUseBench(options.bench.c_str()))
            throw SaidAlready("no bench " + options.bench);
    }
}

Backend backend() {
    char why[512] = {};
    const int32_t kind = PortvxGetBackend(why, sizeof why);
    const uint32_t error = PortvxGetLastError();
    const char* name = kind == PORTVX_BACKEND_BENCH      ? "bench"
                       : kind == PORTVX_BACKEND_HARDWARE ? "hardware"
                                                         : "none";
    return {kind, name, why, kind == PORTVX_BACKEND_NONE ? error : 0};
}

void printBackend(const Backend& taken) {
    // Flushed: a command that waits shows it before its first event.
    std::cout << "backend: " << taken.name << " (" << taken.why << ")" << std::endl;
}

void addBackend(Json& object, const Backend& taken) {
    object["backend"] = taken.name;
    object["why"] = taken.why;
    if (taken.kind == PORTVX_BACKEND_NONE)
        object["error"] = PortvxErrorName(taken.error);
}

void failWithLastError(const std::string& what) {
    const uint32_t error = PortvxGetLastError();
    throw Failed(what + ": " + PortvxErrorName(error) + " (" + PortvxErrorText(error) + ")");
}

void requireCard(int32_t card) {
    const int32_t cards = GetNumCards();
    if (card >= cards) {
        throw Failed("there is no card " + std::to_string(card) + " (" +
                     (cards == 1 ? std::string("1 card") : std::to_string(cards) + " cards") + ")");
    }
}

}  // namespace portvxcli
