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
#include <string>

#include <thread>

#include "errors.h"
#include "portvx.h"
#include "portvx/bench.h"
#include "status_json.h"

namespace py = pybind11;
using portvx::bench::Bench;
using portvx::bench::Preset;

namespace pyportvx {
namespace {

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
    explicit BenchHandle(std::string name) : name_(std::move(name)) {
        if (!Bench::isValidName(name_))
            throw py::value_error("bench name " + py::repr(py::str(name_)).cast<std::string>() +
                                  " is not 1-64 characters of A-Z a-z 0-9 . _ -");
    }
    const std::string& name() const { return name_; }

    bool create(const std::string& preset) {
        const Preset chosen = presetOf(preset);
        bench_ = std::make_shared<Bench>(Bench::open(name_, true, chosen));
        if (bench_->created())
            return true;
        bench_->reset(chosen);
        return false;
    }
    void reset(const std::string& preset) { bench().reset(presetOf(preset)); }
    bool remove() {
        bench_.reset();
        return Bench::remove(name_);
    }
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
        const std::shared_ptr<Bench> opened = bench_;
        uint32_t delivered = 0;
        uint32_t unpaced = 0;
        {
            py::gil_scoped_release release;
            const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.0));
            auto next = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < count; ++i) {
                if (rate > 0 && i > 0) {
                    next += interval;
                    std::this_thread::sleep_until(next);
                }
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
    // A group's lines for `seconds` (waited without the GIL, Ctrl-C ends it early): (start
    // levels, [(time_ns from the start, (A, B, C))...], lost, end time from the start, VCD text).
    py::tuple record(int card, int group, double seconds);
    void driverPresent(bool on) { bench().setDriverPresent(on); }
    std::string pending(int card) { return bench().pendingRequest(card); }
    bool waitPending(int card, double timeoutSeconds) {
        if (std::isnan(timeoutSeconds))
            throw py::value_error("timeout is not a number");
        // Another thread may remove the bench while this one waits without the GIL.
        bench();
        const std::shared_ptr<Bench> opened = bench_;
        const double ms = std::clamp(timeoutSeconds * 1000, 0.0, 1e12);
        py::gil_scoped_release release;
        return opened->waitForPendingRequest(card,
                                             std::chrono::milliseconds(static_cast<int64_t>(ms)));
    }
    uint32_t peek(int card, uint32_t offset, int width) {
        return bench().peek(card, offset, width);
    }
    std::string statusJson();
    std::vector<portvx::bench::TraceRecord> trace(uint64_t last) {
        Bench& opened = bench();
        const uint64_t end = opened.traceEnd();
        return opened.readTrace(end > last ? end - last : 0).records;
    }

  private:
    Bench& bench() {
        if (!bench_)
            bench_ = std::make_shared<Bench>(Bench::open(name_, true, Preset::Lab));
        return *bench_;
    }

    std::string name_;
    std::shared_ptr<Bench> bench_;
};

py::tuple BenchHandle::record(int card, int group, double seconds) {
    if (!(seconds >= 0 && seconds <= 86400))
        throw py::value_error("Bench.record: seconds is not in 0-86400");
    portvx::bench::LineRecording recording;
    recording.card = card;
    recording.group = group;
    recording.start = bench().lineLevels(card, group);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        {
            py::gil_scoped_release release;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                until - now, std::chrono::milliseconds(50)));
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
    const portvx::bench::LineHistoryRead read =
        bench().readLineHistory(recording.start.historyEnd, card, group);
    recording.changes = read.changes;
    recording.lost = read.lost;
    recording.endNs = bench().lineLevels(card, group).timeNs;
    py::list changes;
    for (const portvx::bench::LineChange& c : recording.changes)
        changes.append(py::make_tuple(c.timeNs - recording.start.timeNs,
                                      py::make_tuple(c.levels[0], c.levels[1], c.levels[2])));
    const auto& l = recording.start.levels;
    return py::make_tuple(py::make_tuple(l[0], l[1], l[2]), changes, recording.lost,
                          recording.endNs - recording.start.timeNs,
                          portvx::bench::valueChangeDump(recording));
}

// The bench tool's `status --json`, as text: bench.py parses it, so that Bench.status() and the
// tool give the same content from one implementation.
std::string BenchHandle::statusJson() {
    return benchtool::jsonText(benchtool::statusJson(bench()));
}

}  // namespace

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
    m.def("prune", &portvx::bench::pruneBenches);
    m.def("catalogue_json", [] { return benchtool::jsonText(benchtool::catalogueJson()); });
    m.def("detach", [] { return PortvxDetachBench() != 0; });
    // Undelivered interrupts of a card of the bench the driver uses; None off the bench.
    m.def("missed_irqs", [](int card) -> std::optional<uint64_t> {
        char why[512] = {};
        if (PortvxGetBackend(why, sizeof why) != PORTVX_BACKEND_BENCH)
            return std::nullopt;
        const std::string text(why);
        const std::string prefix = "bench ";
        const auto end = text.find(": ");
        if (text.rfind(prefix, 0) != 0 || end == std::string::npos)
            return std::nullopt;
        const Bench opened = Bench::open(text.substr(prefix.size(), end - prefix.size()), false);
        const auto cards = opened.cards();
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
        .def("record", &BenchHandle::record)
        .def("driver_present", &BenchHandle::driverPresent)
        .def("pending", &BenchHandle::pending)
        .def("wait_pending", &BenchHandle::waitPending)
        .def("peek", &BenchHandle::peek)
        .def("status_json", &BenchHandle::statusJson)
        .def("trace", &BenchHandle::trace);
}

}  // namespace pyportvx
