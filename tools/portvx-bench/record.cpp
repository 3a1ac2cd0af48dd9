// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The record subcommand: an 8255 group's 24 lines over time, from the start or from a trigger
// with a span before it, written as a Value Change Dump or a sigrok session (one scope per card
// and group, lines A0..A7, B0..B7, C0..C7) that logic-analyser viewers open.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "commands.h"
#include "output_file.h"
#include "recording/line_recording.h"
#include "recording/recorder.h"
#include "recording/timescale.h"

namespace benchtool {

using portvx::bench::Bench;
using portvx::bench::LineRecording;
using portvx::recording::Capture;
using portvx::recording::Recorder;
using portvx::recording::Trigger;

namespace {

struct RecordOptions {
    std::string card;
    std::string group;
    std::string seconds = "10";
    std::string output;
    std::string vcd;
    std::string trigger;
    std::string pre = "0";
    std::string resolution = "0.00001";
};

// A span in seconds, fractions allowed, from min to max; as nanoseconds.
uint64_t parseSeconds(const std::string& what, const std::string& text, double min, double max) {
    std::istringstream in(text);
    double value = 0;
    in >> std::noskipws >> value;
    if (text.empty() || in.fail() || !in.eof() || !(value >= min && value <= max)) {
        std::ostringstream range;
        range << min << " to " << max;
        throw Refusal(what + " " + quote(text) + " is not a number of seconds from " + range.str());
    }
    return static_cast<uint64_t>(std::llround(value * 1e9));
}

std::string secondsText(uint64_t ns) {
    std::ostringstream text;
    text << static_cast<double>(ns) / 1e9 << " s";
    return text.str();
}

// The trigger never came: nothing is written, exit status 4.
[[noreturn]] void noTrigger(const Trigger& trigger, const std::string& why) {
    throw TriggerMissed("the trigger " + quote(trigger.text) + " did not come " + why +
                        ": nothing was written");
}

// Records until the time is up or the user interrupts (as the output counts interrupts): from
// the start, or from the trigger on. Says it records once it does: a change made after the line
// is in the recording.
Capture record(const Bench& bench, int card, int group, const std::optional<Trigger>& trigger,
               uint64_t preNs, uint64_t spanNs, const OutputFile& out, std::ostream& progress) {
    Recorder recorder(bench, card, group, trigger, preNs);
    if (trigger) {
        progress << "waiting up to " << secondsText(spanNs) << " for " << quote(trigger->text)
                 << " on card " << card << " group " << group << " (Ctrl-C ends it)" << std::endl;
    } else {
        progress << "recording card " << card << " group " << group << " for up to "
                 << secondsText(spanNs) << " (Ctrl-C ends it)" << std::endl;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spanNs);
    bool counting = !trigger || recorder.triggered();
    if (trigger && counting)
        progress << "triggered: recording for up to " << secondsText(spanNs) << std::endl;
    // On a terminal: the changes so far, once the recording runs longer than a second.
    std::optional<Progress> progressLine(std::in_place, Progress::terminal(STDERR_FILENO));
    bool last = false;
    while (!last) {
        last = out.interrupted() || std::chrono::steady_clock::now() >= deadline;
        recorder.read();
        if (!counting && recorder.triggered()) {
            counting = true;
            last = false;
            deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spanNs);
            progressLine->update([] { return std::string(); });
            progress << "triggered: recording for up to " << secondsText(spanNs) << std::endl;
        }
        progressLine->update([&] { return std::to_string(recorder.changes()) + " changes"; });
        if (!last)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    progressLine.reset();  // the line is cleared before the closing messages
    Capture capture = recorder.finish();
    if (trigger && !capture.triggerNs)
        noTrigger(*trigger,
                  out.interrupted() ? "before the interrupt" : "in " + secondsText(spanNs));
    return capture;
}

struct Limits {
    uint64_t spanNs;
    uint64_t preNs;
    uint64_t resolutionNs;
};

Limits parseLimits(const RecordOptions& o) {
    Limits limits{};
    limits.spanNs = parseSeconds("--seconds", o.seconds, 0.001, 24 * 3600);
    limits.preNs = parseSeconds("--pre", o.pre, 0, 3600);
    limits.resolutionNs = parseSeconds("--resolution", o.resolution, 1e-9, 1);
    if (limits.preNs > 0 && o.trigger.empty())
        throw Refusal("--pre needs --trigger: a span before the trigger");
    return limits;
}

// The recording from the trigger's pre-trigger span to the end of its own span.
LineRecording aroundTrigger(const Capture& capture, const Limits& limits, std::ostream& progress) {
    const uint64_t at = *capture.triggerNs;
    const uint64_t from = at > limits.preNs ? at - limits.preNs : 0;
    if (from < capture.recording.start.timeNs) {
        progress << "the history held " << secondsText(at - capture.recording.start.timeNs)
                 << " before the trigger of the " << secondsText(limits.preNs) << " asked for\n";
    }
    return portvx::recording::aroundTrigger(capture, limits.preNs, limits.spanNs);
}

void runRecord(const std::string& benchName, const RecordOptions& o) {
    const int card = parseIndex("CARD", o.card);
    const int group = parseIndex("GROUP", o.group);
    const Limits limits = parseLimits(o);
    if (!o.output.empty() && !o.vcd.empty())
        throw Refusal("--output and --vcd both name the file: give one");
    const std::string option = o.vcd.empty() ? "--output" : "--vcd";
    const std::string path = o.vcd.empty() ? o.output : o.vcd;
    if (path.empty())
        throw Refusal(option + " '' names no file");
    std::optional<Trigger> trigger;
    if (!o.trigger.empty()) {
        try {
            trigger = Trigger::parse(o.trigger);
        } catch (const portvx::recording::TriggerError& error) {
            throw Refusal(std::string("--trigger: ") + error.what());
        }
    }
    const Bench bench = Bench::open(benchName, false);
    bench.lineLevels(card, group);  // refuses a card or group the bench does not have
    // Opened before the recording, so that a file that cannot be written is refused first.
    OutputFile out(option, path);
    // Progress goes where the recording does not.
    std::ostream& progress = out.isStandardOutput() ? std::cerr : std::cout;
    const Capture capture =
        record(bench, card, group, trigger, limits.preNs, limits.spanNs, out, progress);
    LineRecording r = trigger ? aroundTrigger(capture, limits, progress) : capture.recording;
    const uint64_t resolution = portvx::recording::distinctResolution(r, limits.resolutionNs);
    const uint64_t merged = portvx::recording::quantize(r, resolution);
    // The interrupt that ended the recording asked for the file; another stops the writing.
    out.takeInterrupts();
    try {
        out.write(out.isStandardOutput() ? portvx::bench::valueChangeDump(r)
                                         : portvx::recording::fileFor(path, r));
    } catch (const portvx::recording::FileError& error) {
        throw OutputFailed(error.what());
    }
    out.commit();
    progress << "recorded " << r.changes.size() << " change" << (r.changes.size() == 1 ? "" : "s")
             << (out.isStandardOutput() ? "" : " to " + path) << "\n";
    if (trigger) {
        progress << "the trigger came at " << secondsText(*capture.triggerNs - r.start.timeNs)
                 << " in the file\n";
    }
    progress << "times to " << portvx::recording::unitText(resolution) << " (the file's unit: "
             << portvx::recording::unitText(portvx::recording::fittingTimescaleNs(r)) << ")\n";
    if (merged) {
        progress << merged << " change" << (merged == 1 ? "" : "s")
                 << " at the same nanosecond as the next merged with it\n";
    }
    if (capture.lost) {
        throw OutputFailed(std::to_string(capture.lost) +
                           " changes of this group were lost (the bench's history overwrote "
                           "them before they were read): the recording is incomplete");
    }
}

}  // namespace

void addRecordCommand(CLI::App& app, std::string& benchName) {
    static RecordOptions o;
    auto* rec = app.add_subcommand(
        "record",
        "record an 8255 group's lines over time as a Value Change Dump (.vcd) or a sigrok "
        "session (.sr)");
    rec->add_option("CARD", o.card, "card number")->required();
    rec->add_option("GROUP", o.group, "8255 group of the card")->required();
    rec->add_option("--seconds", o.seconds,
                    "how long to record at most, fractions allowed (default 10; with --trigger: "
                    "from the trigger, which must come within as long; Ctrl-C ends it sooner)");
    rec->add_option("--output", o.output,
                    "the file to write: FILE.sr a sigrok session, any other a VCD ('-': a VCD on "
                    "standard output)");
    rec->add_option("--vcd", o.vcd, "the same as --output");
    rec->add_option("--trigger", o.trigger,
                    "start on an edge (A3=rise, fall, edge), a level (A3=1), a port's value "
                    "(A=80) or a pattern (A0=1,B7=0)");
    rec->add_option("--pre", o.pre,
                    "with --trigger: seconds before the trigger to keep, from the bench's line "
                    "history (default 0)");
    rec->add_option("--resolution", o.resolution,
                    "the coarsest resolution of the times in seconds (default 0.00001, 10 us): "
                    "they are rounded to the coarsest power of ten up to it that keeps every "
                    "change apart");
    rec->callback([&] { runRecord(benchName, o); });
}

}  // namespace benchtool
