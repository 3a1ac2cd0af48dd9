// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench's status and the card catalogue as the JSON the bench tool and Python print.
#include "status_json.h"

namespace benchtool {

// Keys in the order the schema lists them, which reads better than sorted.
using json = nlohmann::ordered_json;

namespace {

// The reference to an array of exactly three fixes the size at compile time. The bytes come out as
// JSON numbers, not as hex text: {0x80, 0x00, 0x0F} becomes [128, 0, 15].
json threeBytes(const uint8_t (&bytes)[3]) {
    return json::array({bytes[0], bytes[1], bytes[2]});
}

// [["B2", "B3"], ...]
json shortsJson(const portvx::bench::GroupStatus& g) {
    // Made an array explicitly: a default-constructed value would print as null, but a group
    // without shorts has to print as [].
    json shorts = json::array();
    // A braced list of two strings, pushed onto an array, becomes a nested two-element array. The
    // same push onto a JSON object would add a key and its value instead.
    for (const auto& [a, b] : g.shorts)
        shorts.push_back({portvx::bench::Bench::lineName(a), portvx::bench::Bench::lineName(b)});
    return shorts;
}

json groupJson(const portvx::bench::GroupStatus& g) {
    // The library turns a braced list into an object only if every element is a pair that starts
    // with a string. One entry that breaks this pattern turns the whole result into an array, so a
    // new entry must keep the key and value form.
    return {{"offset", g.offset},
            {"control", g.control},
            {"mode", g.mode},
            {"latch", threeBytes(g.latch)},
            {"pins", threeBytes(g.pins)},
            {"driven_mask", threeBytes(g.drivenMask)},
            {"wrap_plug", g.wrapPlug},
            {"stuck_mask", threeBytes(g.stuckMask)},
            {"stuck_value", threeBytes(g.stuckValue)},
            {"port_c_plug", g.portCPlug},
            {"shorts", shortsJson(g)}};
}

json counterJson(const portvx::bench::CounterStatus& counter) {
    json lines = json::array();
    for (const auto& l : counter.lines) {
        // Each line becomes one object, in the order of counter.lines. Its number is kept in
        // "line", so a reader need not rely on the position in the array.
        lines.push_back({{"line", l.line},
                         {"generator_running", l.generatorRunning},
                         {"generator_pulses", l.generatorPulses},
                         {"generator_high_going", l.generatorHighGoing},
                         {"generator_active", l.generatorActive},
                         {"generator_inactive", l.generatorInactive},
                         {"pulses_sent", l.pulsesSent},
                         {"signal_on", l.signalOn},
                         {"signal_period", l.signalPeriod},
                         {"signal_active", l.signalActive},
                         {"measured_period", l.measuredPeriod},
                         {"measured_high", l.measuredHigh},
                         {"measured_low", l.measuredLow},
                         {"interrupting_edges", l.interruptingEdges}});
    }
    return {{"events", counter.events}, {"lines", lines}};
}

// Values are copied without conversion; the two times in milliseconds carry their unit in the key.
json watchdogJson(const portvx::bench::WatchdogStatus& w) {
    return {{"state", w.state},
            {"timeout_ms", w.timeoutMs},
            {"reset_duration", w.resetDuration},
            {"remaining_ms", w.remainingMs},
            {"pets", w.pets},
            {"temperature", w.temperature},
            {"status_byte", w.statusByte},
            {"actions_taken", w.actionsTaken},
            {"last_action", w.lastAction},
            {"reset_suppressed", w.resetSuppressed}};
}

// Builds the part common to every kind of card. The "counter" and "watchdog" keys are present from
// the start as null, so a reader can rely on both existing; statusJson() replaces the null where
// the snapshot has such a part. Assigning to an existing key keeps its place, so the key order is
// the same for all cards.
json cardJson(const portvx::bench::CardInfo& card) {
    json groups = json::array();
    for (const auto& group : card.groups)
        groups.push_back(groupJson(group));
    return {{"number", card.index},
            {"device_id", card.deviceId},
            {"base", card.base},
            {"window", card.window},
            {"name", card.name},
            {"kind", kindName(card.kind)},
            {"cos_groups", card.cosGroups},
            {"tst_mode_forced", card.tstMode == portvx::bench::TstMode::Forced},
            {"query_error", card.queryError},
            {"groups", groups},
            {"irq",
             {{"pending", card.irq.pending},
              {"owner_pid", card.irq.ownerPid},
              {"raised", card.irq.raised},
              {"delivered", card.irq.delivered},
              {"undelivered", card.irq.undelivered}}},
            {"counter", nullptr},
            {"watchdog", nullptr}};
}

json backendJson() {
    // The report comes from a call of its own that takes no bench, so it is not part of the
    // snapshot that statusJson() reads.
    const portvx::bench::BackendReport report = portvx::bench::backendReport();
    json cards = json::array();
    for (const auto& card : report.cards) {
        cards.push_back({{"device_id", card.deviceId},
                         {"base", card.base},
                         {"name", card.name},
                         {"note", card.note},
                         {"access_error", card.accessError},
                         {"interrupts_off", card.interruptsOff}});
    }
    return {{"backend", report.backend},
            {"why", report.why},
            {"error", report.error},
            {"cards", cards}};
}

}  // namespace

json statusJson(const portvx::bench::Bench& bench) {
    // Cards, counters, watchdogs and the driver's state are all taken from this one copy, so that
    // they agree with each other. Calling snapshot() again further down could mix two states of
    // the bench.
    const portvx::bench::Snapshot snapshot = bench.snapshot();
    json cards = json::array();
    // An explicit object, so that a bench with nothing pending prints {} and not null.
    json pending = json::object();
    for (size_t i = 0; i < snapshot.cards.size(); ++i) {
        const auto& card = snapshot.cards[i];
        json entry = cardJson(card);
        // Counters and watchdogs run parallel to the cards by position. An index past the end or
        // an empty element means that the card has no such part, and its key stays null; the size
        // check must come before the element is read.
        if (i < snapshot.counters.size() && snapshot.counters[i])
            entry["counter"] = counterJson(*snapshot.counters[i]);
        if (i < snapshot.watchdogs.size() && snapshot.watchdogs[i])
            entry["watchdog"] = watchdogJson(*snapshot.watchdogs[i]);
        cards.push_back(std::move(entry));
        // Keys of a JSON object are strings, so card 2 appears under "2". Cards whose value is
        // "none" are left out, though their own "irq" entry still shows it. This reads card, since
        // entry has been moved from by now.
        if (card.irq.pending != "none")
            pending[std::to_string(card.index)] = card.irq.pending;
    }
    return {{"schema", kStatusSchema},
            {"name", bench.name()},
            // The preset the bench was last created or reset from.
            {"preset", portvx::bench::presetName(bench.preset())},
            {"driver_present", snapshot.driverPresent},
            {"time_scale", snapshot.timeScale},
            {"reboot_works", snapshot.rebootWorks},
            {"reboot_requests", snapshot.rebootRequests},
            {"trace_end", snapshot.traceEnd},
            {"cards", cards},
            {"pending", pending},
            {"backend", backendJson()}};
}

// Models keep the order in which catalogue() yields them. The document carries the same schema
// number as the status, so raising kStatusSchema changes both.
json catalogueJson() {
    json models = json::array();
    for (const auto& model : portvx::bench::catalogue()) {
        models.push_back({{"device_id", model.deviceId},
                          {"name", model.name},
                          {"kind", kindName(model.kind)},
                          {"groups", model.groups},
                          {"group_offset", model.groupOffset},
                          {"cos_groups", model.cosGroups},
                          {"tst_mode_forced", model.tstMode == portvx::bench::TstMode::Forced},
                          {"window", model.window}});
    }
    return {{"schema", kStatusSchema}, {"models", models}};
}

std::string jsonText(const json& json) {
    return json.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace benchtool
