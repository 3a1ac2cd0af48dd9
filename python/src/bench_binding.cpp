// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The bench API for portvx.bench: benches by name, pins, wrap plugs, interrupts, status, trace.
#include "bench_binding.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <thread>

#include "errors.h"
#include "files/user_file.h"
#include "portvx.h"
#include "portvx/bench.h"
#include "recording/line_recording.h"
#include "recording/recorder.h"
#include "status_json.h"

namespace py = pybind11;
using portvx::bench::Bench;
using portvx::bench::Preset;

namespace pyportvx {
namespace {

// An unknown name raises ValueError in Python; repr() quotes the text, so blanks or control
// characters in it can be seen. Needs the GIL, as it makes Python objects.
Preset presetOf(const std::string& text) {
    if (const auto preset = portvx::bench::presetFromName(text))
        return *preset;
    throw py::value_error("preset " + py::repr(py::str(text)).cast<std::string>() +
                          " is not 'lab', 'empty', 'no-driver' or 'rack'");
}

// One bench by name, opened on first use (and created from the lab preset then, as the driver
// would create it).
class BenchHandle {
  public:
    // Checks the name but opens nothing: making a handle neither creates a bench nor needs one to
    // exist. The first call that goes through bench() opens it.
    explicit BenchHandle(std::string name) : name_(std::move(name)) {
        if (!Bench::isValidName(name_))
            throw py::value_error("bench name " + py::repr(py::str(name_)).cast<std::string>() +
                                  " is not 1-64 characters of A-Z a-z 0-9 . _ -");
    }
    const std::string& name() const { return name_; }

    // Returns true if this call made the bench, false if it was there already and has been reset;
    // either way it ends up laid out as the preset asks. The preset is checked first, so a wrong
    // name changes nothing.
    bool create(const std::string& preset) {
        const Preset chosen = presetOf(preset);
        bench_ = std::make_shared<Bench>(Bench::open(name_, true, chosen));
        if (bench_->created())
            return true;
        bench_->reset(chosen);
        return false;
    }
    void reset(const std::string& preset) { bench().reset(presetOf(preset)); }
    // Lets go of the handle's own share before the name is removed. A later call through bench()
    // opens the name again, creating a lab bench if there is none; a thread still waiting on the
    // old bench keeps it alive through its own copy.
    bool remove() {
        bench_.reset();
        return Bench::remove(name_);
    }
    // Asks by name without opening, because going through bench() would create the bench and so
    // change the answer.
    bool exists() const { return Bench::exists(name_); }
    void attachDriver() { bench().attachDriver(); }

    void pins(int card, int group, int port, uint8_t value, uint8_t mask) {
        bench().drivePins(card, group, port, value, mask);
    }
    void release(int card, int group, int port, uint8_t mask) {
        bench().releasePins(card, group, port, mask);
    }
    void wrap(int card, int group, bool on) { bench().setWrapPlug(card, group, on); }
    void stick(int card, int group, int line, std::optional<bool> level) {
        bench().stick(card, group, line, level);
    }
    void portCPlug(int card, int group, bool on) { bench().setPortCPlug(card, group, on); }
    void shortLines(int card, int group, int lineA, int lineB, bool on) {
        bench().shortLines(card, group, lineA, lineB, on);
    }
    // Returns how many of the interrupts were delivered, which can be fewer than count; a count of
    // 0 or less raises none and gives 0.
    int raiseIrq(int card, int count) {
        int delivered = 0;
        for (int i = 0; i < count; ++i)
            delivered += bench().raiseInterrupt(card) ? 1 : 0;
        return delivered;
    }
    int addCard(uint32_t deviceId, std::optional<std::string> name, std::optional<uint32_t> base,
                std::optional<uint32_t> groups, std::optional<uint32_t> groupOffset,
                uint32_t queryError) {
        portvx::bench::CardOptions options;
        options.name = std::move(name);
        options.base = base;
        options.groups = groups;
        options.groupOffset = groupOffset;
        options.queryError = queryError;
        return bench().addCard(deviceId, options);
    }
    int removeLastCard() { return bench().removeLastCard(); }
    void control(int card, int group, uint8_t value) {
        bench().setControlReadback(card, group, value);
    }
    void poke(int card, uint32_t offset, uint32_t value, int width) {
        bench().poke(card, offset, value, width);
    }
    // Interrupts as `portvx-bench irq` raises them: `rate` a second (0: at once), each after
    // waiting up to a second for a pending request when paced. (delivered, unpaced).
    py::tuple raiseIrqs(int card, uint32_t count, double rate, bool paced) {
        bench();  // opened here, kept by `opened` while the GIL is given up
        // Keeps the Bench alive for the whole loop: once the GIL is free, remove() or create() on
        // another thread may replace bench_.
        const std::shared_ptr<Bench> opened = bench_;
        uint32_t delivered = 0;
        uint32_t unpaced = 0;
        {
            // Nothing in this block may touch a Python object. It ends before the result tuple is
            // made, which needs the GIL again.
            py::gil_scoped_release release;
            // A rate of 4 gives 250 ms. A rate of 0 or less gives 0 and avoids the division.
            const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.0));
            auto next = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < count; ++i) {
                // The first interrupt goes out at once. next moves on by the fixed interval and
                // not from the present time, so one late interrupt does not shift the rest: at 4 a
                // second they are due at 0, 250 and 500 ms.
                if (rate > 0 && i > 0) {
                    next += interval;
                    std::this_thread::sleep_until(next);
                }
                // A wait that runs out is counted as unpaced, but the interrupt is raised all the
                // same.
                if (paced && !opened->waitForPendingRequest(card, std::chrono::seconds(1)))
                    ++unpaced;
                if (opened->raiseInterrupt(card))
                    ++delivered;
            }
        }
        return py::make_tuple(delivered, unpaced);
    }
    void signal(int card, int line, std::optional<uint32_t> period,
                std::optional<uint32_t> active) {
        // Without a period the signal is cleared and active is ignored. With a period but no
        // active, half the period is used, rounded down: 5 gives 2.
        if (!period) {
            bench().clearSignal(card, line);
            return;
        }
        bench().setSignal(card, line, *period, active.value_or(*period / 2));
    }
    void expireWatchdog(int card) { bench().expireWatchdog(card); }
    void watchdogReadings(int card, std::optional<double> temperature,
                          std::optional<uint32_t> status) {
        bench().setWatchdogReadings(card, temperature, status);
    }
    // None just reads the factor, a number sets it first; in both cases the value is read back
    // from the bench.
    double timeScale(std::optional<double> factor) {
        if (factor)
            bench().setTimeScale(*factor);
        return bench().timeScale();
    }
    py::tuple reboot(std::optional<bool> works) {
        if (works)
            bench().setRebootWorks(*works);
        return py::make_tuple(bench().rebootWorks(), bench().rebootRequests());
    }
    void queryError(int card, uint32_t code) { bench().setQueryError(card, code); }
    std::vector<portvx::bench::TraceRecord> traceSince(uint64_t since, std::optional<int32_t> card,
                                                       bool reads, bool writes) {
        portvx::bench::TraceFilter filter;
        filter.card = card;
        filter.reads = reads;
        filter.writes = writes;
        return bench().readTrace(since, filter).records;
    }
    uint64_t traceEnd() { return bench().traceEnd(); }
    py::tuple lineLevelsTuple(int card, int group) {
        const portvx::bench::LineLevels levels = bench().lineLevels(card, group);
        return py::make_tuple(levels.levels[0], levels.levels[1], levels.levels[2]);
    }
    // The line history: ([(seq, time_ns, card, group, (A, B, C))...], lost, next).
    py::tuple lineHistory(uint64_t since, std::optional<int> card, std::optional<int> group) {
        const portvx::bench::LineHistoryRead read = bench().readLineHistory(since, card, group);
        py::list changes;
        for (const portvx::bench::LineChange& c : read.changes)
            changes.append(py::make_tuple(c.seq, c.timeNs, c.card, c.group,
                                          py::make_tuple(c.levels[0], c.levels[1], c.levels[2])));
        return py::make_tuple(changes, read.lost, read.next);
    }
    // A group's lines for `seconds`, or from a trigger for `seconds` after it (waited without the
    // GIL, Ctrl-C ends it early), as `portvx-bench record` records them: (start levels,
    // [(time_ns from the start, (A, B, C))...], the group's own lost changes, end time from the
    // start, VCD text, the trigger's time from the start or None, the times' resolution).
    py::tuple record(int card, int group, double seconds, const std::optional<std::string>& trigger,
                     double pre, double resolution, const std::optional<std::string>& path);
    void driverPresent(bool on) { bench().setDriverPresent(on); }
    std::string pending(int card) { return bench().pendingRequest(card); }
    bool waitPending(int card, double timeoutSeconds) {
        // std::clamp() would pass NaN through, as its comparisons are false, and converting NaN to
        // an integer is undefined.
        if (std::isnan(timeoutSeconds))
            throw py::value_error("timeout is not a number");
        // Another thread may remove the bench while this one waits without the GIL.
        bench();
        const std::shared_ptr<Bench> opened = bench_;
        // Negative timeouts become 0 and huge or infinite ones 1e12 ms, which fits the 64-bit cast
        // below. 2.5 s gives 2500 ms; parts of a millisecond are cut off.
        const double ms = std::clamp(timeoutSeconds * 1000, 0.0, 1e12);
        // Declared after `opened` and so destroyed before it: the GIL is held again by the time
        // this share of the bench is given up.
        py::gil_scoped_release release;
        return opened->waitForPendingRequest(card,
                                             std::chrono::milliseconds(static_cast<int64_t>(ms)));
    }
    uint32_t peek(int card, uint32_t offset, int width) {
        return bench().peek(card, offset, width);
    }
    std::string statusJson();
    // Reads the newest entries: with traceEnd() at 100 and last at 10, reading starts from 90.
    // When last reaches or exceeds the end, it starts from 0, since the unsigned subtraction would
    // wrap around.
    std::vector<portvx::bench::TraceRecord> trace(uint64_t last) {
        Bench& opened = bench();
        const uint64_t end = opened.traceEnd();
        return opened.readTrace(end > last ? end - last : 0).records;
    }

  private:
    // Opens the bench on first need and keeps it. The reference holds until create() or remove()
    // replaces bench_, so a method that gives up the GIL copies the shared_ptr first.
    Bench& bench() {
        if (!bench_)
            bench_ = std::make_shared<Bench>(Bench::open(name_, true, Preset::Lab));
        return *bench_;
    }

    std::string name_;
    std::shared_ptr<Bench> bench_;
};

// A span in seconds from `min` to `max`, as nanoseconds.
uint64_t secondsToNs(const char* what, double seconds, double min, double max) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(seconds >= min && seconds <= max)) {
        std::ostringstream message;
        message << "Bench.record: " << what << " " << seconds << " is not in " << min << "-" << max
                << " seconds";
        throw py::value_error(message.str());
    }
    // Rounds to the nearest nanosecond instead of cutting off, as most decimal fractions are not
    // exact in binary: 1.5 becomes 1500000000. The longest span record() allows, 86400 s, is
    // 8.64e13 and fits.
    return static_cast<uint64_t>(std::llround(seconds * 1e9));
}

std::optional<portvx::recording::Trigger> parseTrigger(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    try {
        return portvx::recording::Trigger::parse(*text);
    } catch (const portvx::recording::TriggerError& error) {
        throw py::value_error(std::string("Bench.record: trigger: ") + error.what());
    }
}

std::string secondsText(uint64_t ns) {
    std::ostringstream text;
    text << static_cast<double>(ns) / 1e9 << " s";
    return text.str();
}

// The file the user named, opened before the recording so that one that cannot be written is
// refused first, as the bench tool does.
std::unique_ptr<portvx::files::UserFile> openUserFile(const std::optional<std::string>& path) {
    std::unique_ptr<portvx::files::UserFile> file;
    try {
        if (path)
            file = std::make_unique<portvx::files::UserFile>(*path);
    } catch (const portvx::files::FileError& error) {
        throw py::value_error("Bench.record: " + std::string(error.what()));
    }
    return file;
}

// Waits until `deadline` or, for the recorder, 2 ms, without the GIL; a signal raises.
void restUntil(std::chrono::steady_clock::time_point deadline) {
    // One short sleep, not the whole wait: the loop in record() reads the recorder between calls.
    // The inner scope ends, and with it the GIL is taken back, before PyErr_CheckSignals(), which
    // needs it. Past the deadline there is no sleep, but signals are still checked.
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline) {
        py::gil_scoped_release release;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(2)));
    }
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

py::tuple BenchHandle::record(int card, int group, double seconds,
                              const std::optional<std::string>& triggerText, double pre,
                              double resolution, const std::optional<std::string>& path) {
    // The numbers and the trigger are checked before a bench is opened or a file touched. A
    // resolution of 0 is refused, as its range begins at one nanosecond.
    const uint64_t spanNs = secondsToNs("seconds", seconds, 0, 86400);
    const uint64_t preNs = secondsToNs("pre", pre, 0, 3600);
    const uint64_t maxResolutionNs = secondsToNs("resolution", resolution, 1e-9, 1);
    const std::optional<portvx::recording::Trigger> trigger = parseTrigger(triggerText);
    if (preNs > 0 && !trigger)
        throw py::value_error("Bench.record: pre needs a trigger: a span before the trigger");
    // This also opens the bench, so that bench_ is set when it is copied below. It comes before
    // openUserFile(), so a wrong card or group is refused without touching the file.
    bench().lineLevels(card, group);  // refuses a card or group the bench does not have
    const std::unique_ptr<portvx::files::UserFile> file = openUserFile(path);
    // Another thread may remove the bench while this one waits without the GIL.
    const std::shared_ptr<Bench> opened = bench_;
    portvx::recording::Recorder recorder(*opened, card, group, trigger, preNs);
    const auto spanFromNow = [spanNs] {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(spanNs);
    };
    // Without a trigger this is the end of the recording. With one it is first the limit for the
    // trigger to come, and is set anew once the trigger is seen: with seconds at 5 and a trigger
    // after 3, the loop ends after about 8.
    auto deadline = spanFromNow();
    bool counting = !trigger || recorder.triggered();
    for (bool last = false; !last;) {
        // Decided before the read, so that one more read follows the moment the deadline passed;
        // the other way round, changes just before the deadline could be missed.
        last = std::chrono::steady_clock::now() >= deadline;
        recorder.read();
        // A trigger found by the read after the deadline still counts: last is taken back and a
        // full span follows.
        if (!counting && recorder.triggered()) {
            counting = true;
            last = false;
            deadline = spanFromNow();
        }
        if (!last)
            restUntil(deadline);
    }
    const portvx::recording::Capture capture = recorder.finish();
    // Leaves before write() and commit() are reached. The time in the message is spanNs, because
    // the wait for the trigger had that same length.
    if (trigger && !capture.triggerNs) {
        PyErr_SetString(
            PyExc_TimeoutError,
            ("Bench.record: the trigger " + py::repr(py::str(trigger->text)).cast<std::string>() +
             " did not come in " + secondsText(spanNs) + ": nothing was written")
                .c_str());
        throw py::error_already_set();
    }
    // The loop polls, so it can run somewhat past the span. With a trigger, the capture is reduced
    // to the part around it, given by preNs and spanNs.
    portvx::bench::LineRecording r =
        trigger ? portvx::recording::aroundTrigger(capture, preNs, spanNs) : capture.recording;
    // Both steps come before the file, the VCD text and the list of changes are made, so that the
    // three share the same times. The resolution used goes back to the caller, since it is worked
    // out from the recording and not simply the one asked for.
    const uint64_t resolutionNs = portvx::recording::distinctResolution(r, maxResolutionNs);
    portvx::recording::quantize(r, resolutionNs);
    if (file) {
        // A failure in building the contents, in write() or in commit() ends as OSError, and the
        // caller gets no recording back.
        try {
            file->write(portvx::recording::fileFor(*path, r));
            file->commit();
        } catch (const std::runtime_error& error) {  // files::FileError, recording::FileError
            PyErr_SetString(PyExc_OSError, ("Bench.record: " + std::string(error.what())).c_str());
            throw py::error_already_set();
        }
    }
    // The bench gives clock readings; Python gets nanoseconds from the start of the recording. A
    // start at 5000 and a change at 5200 give 200.
    py::list changes;
    for (const portvx::bench::LineChange& c : r.changes)
        changes.append(py::make_tuple(c.timeNs - r.start.timeNs,
                                      py::make_tuple(c.levels[0], c.levels[1], c.levels[2])));
    const auto& l = r.start.levels;
    py::object triggerNs = py::none();
    if (capture.triggerNs)
        triggerNs = py::int_(*capture.triggerNs - r.start.timeNs);
    return py::make_tuple(py::make_tuple(l[0], l[1], l[2]), changes, r.lost,
                          r.endNs - r.start.timeNs, portvx::bench::valueChangeDump(r), triggerNs,
                          resolutionNs);
}

// The bench tool's `status --json`, as text: bench.py parses it, so that Bench.status() and the
// tool give the same content from one implementation.
std::string BenchHandle::statusJson() {
    return benchtool::jsonText(benchtool::statusJson(bench()));
}

}  // namespace

// TraceRecord is registered before BenchHandle, whose trace methods return lists of it, so that
// pybind11 can put its Python name into their signatures.
void registerBench(py::module_& m) {
    using portvx::bench::TraceRecord;
    py::class_<TraceRecord>(m, "TraceRecord", "One entry of the bench's trace of driver calls.")
        .def_readonly("seq", &TraceRecord::seq, "Sequence number, rising by one per entry.")
        .def_property_readonly(
            "time", [](const TraceRecord& r) { return static_cast<double>(r.timeNs) / 1e9; },
            "Monotonic clock time in seconds.")
        .def_readonly("time_ns", &TraceRecord::timeNs, "Monotonic clock time in nanoseconds.")
        .def_readonly("pid", &TraceRecord::pid, "Process that made the call.")
        .def_property_readonly(
            "op", [](const TraceRecord& r) { return std::string(portvx::bench::opName(r.op)); },
            "The call or bench action, e.g. 'RelOutPortB' or 'bench-irq'.")
        .def_readonly("width", &TraceRecord::width, "Bits of a register access, else 0.")
        .def_readonly("card", &TraceRecord::card, "Card number, -1 for none.")
        .def_readonly("offset", &TraceRecord::offset, "Register offset or port.")
        .def_readonly("value", &TraceRecord::value, "Value written or read.")
        .def_readonly("result", &TraceRecord::result, "Result of the call.")
        .def("__repr__", [](const TraceRecord& r) {
            return "TraceRecord(seq=" + std::to_string(r.seq) + ", pid=" + std::to_string(r.pid) +
                   ", op='" + portvx::bench::opName(r.op) + "', card=" + std::to_string(r.card) +
                   ", offset=" + std::to_string(r.offset) + ", value=" + std::to_string(r.value) +
                   ", result=" + std::to_string(r.result) + ")";
        });

    m.def("default_bench_name", &Bench::defaultName);
    m.def("line_from_name", &Bench::lineFromName);
    m.def("list_benches", [] {
        py::list benches;
        for (const portvx::bench::BenchListing& b : portvx::bench::listBenches()) {
            benches.append(py::make_tuple(b.name, b.cards, portvx::bench::presetName(b.preset),
                                          b.creatorPid, b.creatorAlive, b.users, b.usersKnown,
                                          b.problem));
        }
        return benches;
    });
    m.def("prune", &portvx::bench::pruneBenches, py::arg("only") = std::vector<std::string>{});
    m.def("catalogue_json", [] { return benchtool::jsonText(benchtool::catalogueJson()); });
    m.def("detach", [] { return PortvxDetachBench() != 0; });
    // Undelivered interrupts of a card of the bench the driver uses; None off the bench.
    m.def("missed_irqs", [](int card) -> std::optional<uint64_t> {
        char why[512] = {};
        if (PortvxGetBackend(why, sizeof why) != PORTVX_BACKEND_BENCH)
            return std::nullopt;
        const std::string text(why);
        // Takes the bench name out of a text such as "bench demo: x": the prefix is 6 long and ":
        // " is found at 10, so the name is the 4 characters from 6. A valid name holds neither
        // colon nor blank, so the first ": " ends it. A text of another form gives None.
        const std::string prefix = "bench ";
        const auto end = text.find(": ");
        if (text.rfind(prefix, 0) != 0 || end == std::string::npos)
            return std::nullopt;
        // The false keeps this query from creating a bench. The bench is opened by the name the
        // driver reports, independently of BenchHandle objects.
        const Bench opened = Bench::open(text.substr(prefix.size(), end - prefix.size()), false);
        const auto cards = opened.cards();
        // A number out of range raises DriverError instead of returning None, because None already
        // means that the driver is not on a bench.
        if (card < 0 || static_cast<std::size_t>(card) >= cards.size())
            throw DriverError(PORTVX_ERROR_BAD_CARD,
                              "Card.missed_irqs: card " + std::to_string(card) + " is gone");
        return cards[static_cast<std::size_t>(card)].irq.undelivered;
    });
    // A device ID the catalogue does not know has no groups anyone described.
    m.def("model_groups", [](uint32_t deviceId) {
        for (const portvx::bench::CardModel& model : portvx::bench::catalogue()) {
            if (model.deviceId == deviceId)
                return py::make_tuple(model.groups, model.groupOffset);
        }
        return py::make_tuple(0u, 0u);
    });

    // Methods bound without py::arg take their arguments by position, so their order in
    // BenchHandle is part of the Python interface. None reaches the std::optional parameters
    // through pybind11/stl.h.
    py::class_<BenchHandle>(m, "BenchHandle")
        .def(py::init<std::string>(), py::arg("name"))
        .def_property_readonly("name", &BenchHandle::name)
        .def("create", &BenchHandle::create, py::arg("preset"))
        .def("reset", &BenchHandle::reset, py::arg("preset"))
        .def("remove", &BenchHandle::remove)
        .def("exists", &BenchHandle::exists)
        .def("attach_driver", &BenchHandle::attachDriver)
        .def("pins", &BenchHandle::pins)
        .def("release", &BenchHandle::release)
        .def("wrap", &BenchHandle::wrap)
        .def("stick", &BenchHandle::stick)
        .def("port_c_plug", &BenchHandle::portCPlug)
        .def("short", &BenchHandle::shortLines)
        .def("raise_irq", &BenchHandle::raiseIrq)
        .def("add_card", &BenchHandle::addCard)
        .def("remove_last_card", &BenchHandle::removeLastCard)
        .def("control", &BenchHandle::control)
        .def("poke", &BenchHandle::poke)
        .def("raise_irqs", &BenchHandle::raiseIrqs)
        .def("signal", &BenchHandle::signal)
        .def("expire_watchdog", &BenchHandle::expireWatchdog)
        .def("watchdog_readings", &BenchHandle::watchdogReadings)
        .def("time_scale", &BenchHandle::timeScale)
        .def("reboot", &BenchHandle::reboot)
        .def("query_error", &BenchHandle::queryError)
        .def("trace_since", &BenchHandle::traceSince)
        .def("trace_end", &BenchHandle::traceEnd)
        .def("line_history", &BenchHandle::lineHistory)
        .def("line_levels",
             [](BenchHandle& h, int card, int group) { return h.lineLevelsTuple(card, group); })
        .def("record", &BenchHandle::record, py::arg("card"), py::arg("group"), py::arg("seconds"),
             py::arg("trigger"), py::arg("pre"), py::arg("resolution"), py::arg("path"))
        .def("driver_present", &BenchHandle::driverPresent)
        .def("pending", &BenchHandle::pending)
        .def("wait_pending", &BenchHandle::waitPending)
        .def("peek", &BenchHandle::peek)
        .def("status_json", &BenchHandle::statusJson)
        .def("trace", &BenchHandle::trace);
}

}  // namespace pyportvx
