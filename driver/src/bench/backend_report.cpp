// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// What the bench tool's status says of the backend choice.
#include <cstdlib>
#include <string>

#include "hardware/hardware.h"
#include "portvx.h"
#include "portvx/bench.h"

namespace portvx::bench {

namespace {

// Works out which backend the environment selects and puts the reason into words. The requested
// mode decides the path: an invalid mode and a request for the bench are answered without probing
// the hardware, the other modes probe it once and build the report from that result. The cards
// found are added before the choice is made, so a report can list cards although its backend is
// the bench or none.
std::string cardsServed(size_t count) {
    return "portvxd serves " + std::to_string(count) + " card" + (count == 1 ? "" : "s");
}

void addCards(BackendReport& report, const detail::HardwareReport& hardware) {
    for (const auto& card : hardware.cards) {
        report.cards.push_back(
            {card.deviceId, card.base, card.name, card.note, card.accessError, card.interruptsOff});
    }
}

}  // namespace

BackendReport backendReport() {
    BackendReport report;
    const detail::BackendMode mode = detail::requestedBackend();
    if (mode == detail::BackendMode::Invalid) {
        return {"none", detail::invalidBackendText(), PORTVX_ERROR_BAD_BACKEND, {}};
    }
    if (mode == detail::BackendMode::Bench) {
        const char* bench = std::getenv("PORTVX_BENCH");
        report.backend = "bench";
        // An empty PORTVX_BENCH counts as unset; the pointer is tested first because getenv gives
        // null for a missing variable.
        report.why = bench && *bench ? std::string("PORTVX_BENCH names bench ") + bench
                                     : "PORTVX_BACKEND=bench";
        return report;
    }
    const detail::HardwareReport hardware = detail::probeHardware();
    addCards(report, hardware);
    if (mode == detail::BackendMode::Hardware) {
        report.backend = hardware.served ? "hardware" : "none";
        report.why =
            hardware.served
                ? "PORTVX_BACKEND=hardware; " + cardsServed(hardware.cards.size())
                : "PORTVX_BACKEND=hardware, but the hardware is unavailable: " + hardware.why;
        report.error = hardware.served ? 0 : hardware.error;
        return report;
    }
    // As the driver chooses: the hardware wherever a card service is installed.
    std::string where;
    // The question is whether a service is installed, not whether it serves. One that is installed
    // but does not serve gives backend none with its error and does not fall back to the bench.
    if (!detail::cardServiceInstalled(&where)) {
        report.backend = "bench";
        report.why = "PORTVX_BACKEND=auto; no card service is installed (" + where + ")";
        return report;
    }
    report.backend = hardware.served ? "hardware" : "none";
    report.why = "PORTVX_BACKEND=auto; a card service is installed (" + where + "); " +
                 (hardware.served ? cardsServed(hardware.cards.size()) : hardware.why);
    report.error = hardware.served ? 0 : hardware.error;
    return report;
}

}  // namespace portvx::bench
