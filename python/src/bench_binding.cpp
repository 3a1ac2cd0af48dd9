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

#include "errors.h"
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
        .def("raise_irq", &BenchHandle::raiseIrq)
        .def("add_card", &BenchHandle::addCard)
        .def("driver_present", &BenchHandle::driverPresent)
        .def("pending", &BenchHandle::pending)
        .def("wait_pending", &BenchHandle::waitPending)
        .def("peek", &BenchHandle::peek)
        .def("status_json", &BenchHandle::statusJson)
        .def("trace", &BenchHandle::trace);
}

}  // namespace pyportvx
