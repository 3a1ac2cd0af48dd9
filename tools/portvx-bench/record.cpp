// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The record subcommand: an 8255 group's 24 lines over time, written as a Value Change Dump
// (one scope per card and group, lines A0..A7, B0..B7, C0..C7) that logic-analyser viewers open.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "commands.h"
#include "output_file.h"

namespace benchtool {

using portvx::bench::Bench;

namespace {

struct RecordOptions {
    std::string card;
    std::string group;
    std::string seconds = "10";
    std::string vcd;
};

// Reads the group's changes until the time is up or the user interrupts (as the output counts
// interrupts). Says it records once it does: a change made after the line is in the recording.
portvx::bench::LineRecording record(const Bench& bench, int card, int group, uint32_t seconds,
                                    const OutputFile& out, std::ostream& progress) {
    portvx::bench::LineRecording r;
    r.card = card;
    r.group = group;
    r.start = bench.lineLevels(card, group);
    progress << "recording card " << card << " group " << group << " for up to " << seconds
             << " s (Ctrl-C ends it)" << std::endl;
    uint64_t next = r.start.historyEnd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // On a terminal: the changes so far, once the recording runs longer than a second.
    std::optional<Progress> progressLine(std::in_place, Progress::terminal(STDERR_FILENO));
    bool last = false;
    while (!last) {
        last = out.interrupted() || std::chrono::steady_clock::now() >= deadline;
        const portvx::bench::LineHistoryRead read = bench.readLineHistory(next, card, group);
        r.changes.insert(r.changes.end(), read.changes.begin(), read.changes.end());
        r.lost += read.lost;
        next = read.next;
        progressLine->update([&] { return std::to_string(r.changes.size()) + " changes"; });
        if (!last)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    progressLine.reset();  // the line is cleared before the closing messages
    r.endNs = bench.lineLevels(card, group).timeNs;
    return r;
}

void runRecord(const std::string& benchName, const RecordOptions& o) {
    const int card = parseIndex("CARD", o.card);
    const int group = parseIndex("GROUP", o.group);
    const uint32_t seconds = parseWhole("--seconds", o.seconds, 1, 24 * 3600);
    if (o.vcd.empty())
        throw Refusal("--vcd '' names no file");
    const Bench bench = Bench::open(benchName, false);
    bench.lineLevels(card, group);  // refuses a card or group the bench does not have
    // Opened before the recording, so that a file that cannot be written is refused first.
    OutputFile out("--vcd", o.vcd);
    // Progress goes where the recording does not.
    std::ostream& progress = out.isStandardOutput() ? std::cerr : std::cout;
    const portvx::bench::LineRecording r = record(bench, card, group, seconds, out, progress);
    // The interrupt that ended the recording asked for the file; another stops the writing.
    out.takeInterrupts();
    out.write(portvx::bench::valueChangeDump(r));
    out.commit();
    progress << "recorded " << r.changes.size() << " change" << (r.changes.size() == 1 ? "" : "s")
             << (out.isStandardOutput() ? "" : " to " + o.vcd) << "\n";
    if (r.lost) {
        throw OutputFailed(std::to_string(r.lost) +
                           " line changes were lost (the bench's history overwrote them before "
                           "they were read): the recording is incomplete");
    }
}

}  // namespace

void addRecordCommand(CLI::App& app, std::string& benchName) {
    static RecordOptions o;
    auto* rec = app.add_subcommand(
        "record", "record an 8255 group's lines over time as a Value Change Dump (VCD)");
    rec->add_option("CARD", o.card, "card number")->required();
    rec->add_option("GROUP", o.group, "8255 group of the card")->required();
    rec->add_option("--seconds", o.seconds,
                    "how long to record at most (default 10; Ctrl-C "
                    "ends it sooner)");
    rec->add_option("--vcd", o.vcd, "the file to write ('-': standard output)")->required();
    rec->callback([&] { runRecord(benchName, o); });
}

}  // namespace benchtool
