#include "bench_binding.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "errors.h"
#include "portvx/bench.h"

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

const char* kindName(portvx::bench::CardKind kind) {
    switch (kind) {
        case portvx::bench::CardKind::Plain8255:
            return "8255";
        case portvx::bench::CardKind::Counter:
            return "counter";
        case portvx::bench::CardKind::ChangeOfState:
            return "change-of-state";
        case portvx::bench::CardKind::Watchdog:
            return "watchdog";
    }
    return "unknown";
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
    int raiseIrq(int card, int count) {
        int delivered = 0;
        for (int i = 0; i < count; ++i)
            delivered += bench().raiseInterrupt(card) ? 1 : 0;
        return delivered;
    }
    int addCard(uint32_t deviceId, std::optional<std::string> name, std::optional<uint32_t> base) {
        return bench().addCard(deviceId, std::move(name), base);
    }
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
    py::dict status();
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

py::list bytesList(const uint8_t (&bytes)[3]) {
    py::list list;
    for (uint8_t b : bytes)
        list.append(b);
    return list;
}

py::dict groupDict(const portvx::bench::GroupStatus& g) {
    py::dict d;
    d["offset"] = g.offset;
    d["control"] = g.control;
    d["mode"] = g.mode;
    d["latch"] = bytesList(g.latch);
    d["pins"] = bytesList(g.pins);
    d["driven_mask"] = bytesList(g.drivenMask);
    d["wrap_plug"] = g.wrapPlug;
    return d;
}

py::dict cardDict(const portvx::bench::CardInfo& card) {
    py::dict d;
    d["number"] = card.index;
    d["device_id"] = card.deviceId;
    d["base"] = card.base;
    d["window"] = card.window;
    d["name"] = decodedText(card.name);
    d["kind"] = kindName(card.kind);
    d["cos_groups"] = card.cosGroups;
    d["tst_mode_forced"] = card.tstMode == portvx::bench::TstMode::Forced;
    d["query_error"] = card.queryError;
    py::list groups;
    for (const auto& group : card.groups)
        groups.append(groupDict(group));
    d["groups"] = groups;
    py::dict irq;
    irq["pending"] = card.irq.pending;
    irq["owner_pid"] = card.irq.ownerPid;
    irq["raised"] = card.irq.raised;
    irq["delivered"] = card.irq.delivered;
    irq["undelivered"] = card.irq.undelivered;
    d["irq"] = irq;
    return d;
}

py::dict backendDict() {
    const portvx::bench::BackendReport report = portvx::bench::backendReport();
    py::dict d;
    d["backend"] = report.backend;
    d["why"] = decodedText(report.why);
    d["error"] = report.error;
    py::list cards;
    for (const auto& card : report.cards) {
        py::dict c;
        c["device_id"] = card.deviceId;
        c["base"] = card.base;
        c["name"] = decodedText(card.name);
        c["note"] = decodedText(card.note);
        c["access_error"] = card.accessError;
        c["interrupts_off"] = card.interruptsOff;
        cards.append(c);
    }
    d["cards"] = cards;
    return d;
}

py::dict BenchHandle::status() {
    Bench& opened = bench();
    const portvx::bench::Snapshot snapshot = opened.snapshot();
    py::dict d;
    d["name"] = name_;
    d["preset"] = portvx::bench::presetName(snapshot.preset);
    d["driver_present"] = snapshot.driverPresent;
    d["time_scale"] = snapshot.timeScale;
    d["reboot_works"] = snapshot.rebootWorks;
    d["reboot_requests"] = snapshot.rebootRequests;
    d["trace_end"] = snapshot.traceEnd;
    py::list cards;
    py::dict pending;
    for (const auto& card : snapshot.cards) {
        cards.append(cardDict(card));
        if (card.irq.pending != "none")
            pending[py::int_(card.index)] = card.irq.pending;
    }
    d["cards"] = cards;
    d["pending"] = pending;
    d["backend"] = backendDict();
    return d;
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
    m.def("model_groups", [](uint32_t deviceId) {
        const portvx::bench::CardModel model = portvx::bench::modelFor(deviceId);
        return py::make_tuple(model.groups, model.groupOffset);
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
        .def("raise_irq", &BenchHandle::raiseIrq)
        .def("add_card", &BenchHandle::addCard)
        .def("driver_present", &BenchHandle::driverPresent)
        .def("pending", &BenchHandle::pending)
        .def("wait_pending", &BenchHandle::waitPending)
        .def("peek", &BenchHandle::peek)
        .def("status", &BenchHandle::status)
        .def("trace", &BenchHandle::trace);
}

}  // namespace pyportvx
