// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Line monitors for Python: a read waits without the GIL in short slices, so that Ctrl-C and
// a timeout end it; close waits for a running read, as PortvxMonitorClose requires. And
// read_many: many register reads in one call from Python, paced without the GIL.
#include "edges.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "errors.h"
#include "portvx.h"

namespace py = pybind11;

namespace pyportvx {
namespace {

using Clock = std::chrono::steady_clock;

// How long one slice of a read waits before it looks for Ctrl-C.
constexpr int32_t kSliceMs = 50;

// (line, rising, time_ns, seq) of one edge.
using EdgeTuple = std::tuple<uint32_t, bool, uint64_t, uint64_t>;

// One open line monitor of a card group, with the handle, its reader and its closer kept in step
// through two flags. read marks itself running under the mutex, waits in slices without holding
// it, then clears the mark, while wake and close can step in from other threads. close may free
// the handle only once no read is marked as running, so every way out of a read has to pass
// through finishRead.
class Monitor {
  public:
    Monitor(int32_t card, uint32_t group, uint32_t lineMask, uint32_t periodUs, bool poll)
        : card_(card), group_(group) {
        monitor_ = PortvxMonitorOpen(card, group, lineMask, periodUs, poll ? 1 : 0);
        if (!monitor_)
            throwLastError("Group.wait_edges: PortvxMonitorOpen of card " + std::to_string(card) +
                           " group " + std::to_string(group));
        // Source and levels are taken once, at open, and later reads leave them as they are. If
        // the open failed, the constructor has already thrown, so the destructor never runs on a
        // null open.
        source_ = PortvxMonitorSource(monitor_, &levels_);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor() { close(); }

    int32_t source() const { return source_; }
    uint32_t levels() const { return levels_; }
    bool closed() const { return monitor_ == nullptr; }

    // Up to `capacity` edges, waiting up to `timeout` seconds (None: without end) for the
    // first; and the edges lost since the last read.
    std::tuple<std::vector<EdgeTuple>, uint64_t> read(uint32_t capacity,
                                                      std::optional<double> timeout) {
        // Checked before the vector below is sized, so the allocation is bounded and a zero-length
        // buffer never reaches the driver.
        if (capacity == 0 || capacity > 65536)
            throw DriverError(
                PORTVX_ERROR_BAD_ARGUMENT,
                "Group.wait_edges: max_events " + std::to_string(capacity) + " is not in 1-65536");
        const auto deadline = deadlineOf(timeout);
        std::vector<PortvxEdge> edges(capacity);
        uint64_t lost = 0;
        int32_t got = 0;
        {
            // The closed check and the mark share one lock: close either sees reading_ and waits,
            // or has finished and this read is refused. The lock ends before the waiting starts,
            // since wake and close need it meanwhile.
            std::unique_lock lock(mutex_);
            if (!monitor_)
                throw DriverError(PORTVX_ERROR_BAD_ARGUMENT,
                                  "Group.wait_edges: the monitor is closed");
            reading_ = true;
        }
        got = readSlices(edges, deadline, lost);
        // From here close may free the handle, so what follows uses only the local buffer and the
        // error code. finishRead makes no driver call, which leaves the thread's last error intact
        // for the throw below.
        finishRead();
        if (got < 0)
            throwLastError("Group.wait_edges: PortvxMonitorRead of card " + std::to_string(card_) +
                           " group " + std::to_string(group_));
        std::vector<EdgeTuple> taken;
        taken.reserve(static_cast<std::size_t>(got));
        for (int32_t i = 0; i < got; ++i)
            taken.emplace_back(edges[i].line, edges[i].rising != 0, edges[i].timeNs,
                               edges[i].sequence);
        return {std::move(taken), lost};
    }

    // The flag stays set until a read that found no edges consumes it, so a wake sent between two
    // reads is not lost.
    void wake() {
        std::lock_guard lock(mutex_);
        woken_ = true;
        if (monitor_)
            PortvxMonitorWake(monitor_);
    }

    // A second close finds the null handle and returns. Otherwise the order matters: wake the
    // reader, wait until it has left, then free the handle and clear it.
    void close() {
        std::unique_lock lock(mutex_);
        if (!monitor_)
            return;
        woken_ = true;
        PortvxMonitorWake(monitor_);
        {
            // The reader needs the GIL back after each slice before it can reach finishRead, and
            // holding it here would block both threads. The wait also gives up mutex_, which
            // finishRead takes.
            py::gil_scoped_release release;
            idle_.wait(lock, [this] { return !reading_; });
        }
        PortvxMonitorClose(monitor_);
        monitor_ = nullptr;
    }

  private:
    static std::optional<Clock::time_point> deadlineOf(std::optional<double> timeout) {
        if (!timeout)
            return std::nullopt;
        // NaN passes through clamp unchanged, and converting it to a clock duration has no defined
        // result.
        if (std::isnan(*timeout))
            throw DriverError(PORTVX_ERROR_BAD_ARGUMENT,
                              "Group.wait_edges: timeout is not a number");
        // A negative timeout becomes 0 and an infinite one becomes 365 days, which still fits the
        // clock's integer duration.
        const double seconds = std::clamp(*timeout, 0.0, 365.0 * 24 * 3600);
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Returns the edge count, a negative driver failure, or 0 for a timeout or a wake. With a
    // timeout of 0.12 s the slices ask for about 50, 50 and 20 ms.
    int32_t readSlices(std::vector<PortvxEdge>& edges, std::optional<Clock::time_point> deadline,
                       uint64_t& lost) {
        for (;;) {
            int32_t sliceMs = kSliceMs;
            if (deadline) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                // A deadline already past gives a slice of 0 ms, so a timeout of 0 still asks the
                // driver once for edges that are waiting.
                sliceMs = static_cast<int32_t>(std::clamp<int64_t>(left.count(), 0, kSliceMs));
            }
            uint64_t sliceLost = 0;
            int32_t got = 0;
            {
                py::gil_scoped_release release;
                got = PortvxMonitorRead(monitor_, edges.data(), static_cast<uint32_t>(edges.size()),
                                        sliceMs, &sliceLost);
            }
            // Summed over the slices, because a slice without edges may still report a loss.
            lost += sliceLost;
            if (got != 0)
                return got;
            // Runs Python's pending signal handlers, which needs the GIL. The throw skips the
            // finishRead in read, so the mark is cleared here first; otherwise close would wait
            // forever.
            if (PyErr_CheckSignals() != 0) {
                finishRead();
                throw py::error_already_set();
            }
            std::lock_guard lock(mutex_);
            if (woken_) {
                woken_ = false;  // a wake ends one read, the current or the next
                return 0;
            }
            // Tested after the slice, against the clock: the remaining time is cut to whole
            // milliseconds, so a slice can end just before the deadline and the loop goes round
            // again.
            if (deadline && Clock::now() >= *deadline)
                return 0;
        }
    }

    void finishRead() {
        std::lock_guard lock(mutex_);
        reading_ = false;
        idle_.notify_all();
    }

    int32_t card_;
    uint32_t group_;
    PortvxMonitor* monitor_ = nullptr;
    int32_t source_ = 0;
    uint32_t levels_ = 0;
    // Held for the flags and the handle's life cycle, not across PortvxMonitorRead.
    std::mutex mutex_;
    std::condition_variable idle_;
    bool reading_ = false;
    bool woken_ = false;
};

uint32_t readOnce(int32_t card, uint32_t offset, int width) {
    switch (width) {
        case 8:
            return RelInPortB(card, offset) & 0xFFu;
        case 16:
            return RelInPort(card, offset);
        default:
            return RelInPortL(card, offset);
    }
}

// `count` reads of one register, `period` seconds apart (None: back to back), without the GIL;
// stops at the first failure, which it raises.
py::bytes readMany(int32_t card, uint32_t offset, uint32_t count, int width,
                   std::optional<double> period) {
    // 1, 2 or 4 bytes for widths 8, 16 and 32; the result is count times this long, without
    // separators.
    const std::size_t bytesEach = static_cast<std::size_t>(width / 8);
    std::string buffer(count * bytesEach, '\0');
    const auto step = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(period.value_or(0.0)));
    // Equal to count means that no read failed. A count of 0 skips the loop and returns empty
    // bytes.
    uint32_t failedAt = count;
    uint32_t error = PORTVX_ERROR_SUCCESS;
    {
        py::gil_scoped_release release;
        auto next = Clock::now();
        for (uint32_t i = 0; i < count; ++i) {
            if (period && i > 0) {
                // Advances the schedule rather than the current time, so delays do not add up:
                // with a period of 0.01 s the fourth read is due 30 ms after the start. After a
                // long delay the overdue reads follow at once until the schedule is caught up.
                next += step;
                std::this_thread::sleep_until(next);
            }
            const uint32_t value = readOnce(card, offset, width);
            // A register may hold any value, so only the last error tells a failed read from a
            // good one.
            error = PortvxGetLastError();
            if (error != PORTVX_ERROR_SUCCESS) {
                failedAt = i;
                break;
            }
            // Low byte first, whatever the host's byte order: 0x1234 at width 16 is stored as
            // 0x34, 0x12.
            for (std::size_t b = 0; b < bytesEach; ++b)
                buffer[i * bytesEach + b] = static_cast<char>((value >> (8 * b)) & 0xFFu);
        }
    }
    // Raised only after the GIL is back, since this calls Python. The values read before the
    // failure are dropped.
    if (failedAt < count) {
        PyObject* errors = PyImport_ImportModule("portvx.errors");
        if (!errors)
            throw py::error_already_set();
        py::module_ module = py::reinterpret_steal<py::module_>(errors);
        module.attr("_access_failed")("Card.read_many", card, offset, width, error);
        throw DriverError(error, "Card.read_many");  // not reached: _access_failed raises
    }
    return py::bytes(buffer);
}

}  // namespace

// read is bound without a GIL guard because it checks signals and may throw Python errors; it
// releases the GIL itself around each driver wait.
void registerEdges(py::module_& m) {
    py::class_<Monitor>(m, "Monitor")
        .def(py::init<int32_t, uint32_t, uint32_t, uint32_t, bool>(), py::arg("card"),
             py::arg("group"), py::arg("line_mask"), py::arg("period_us"), py::arg("poll"))
        .def_property_readonly("source", &Monitor::source)
        .def_property_readonly("levels", &Monitor::levels)
        .def_property_readonly("closed", &Monitor::closed)
        .def("read", &Monitor::read, py::arg("capacity"), py::arg("timeout"))
        .def("wake", &Monitor::wake)
        .def("close", &Monitor::close);
    m.attr("MONITOR_LINE_HISTORY") = PORTVX_MONITOR_LINE_HISTORY;
    m.attr("MONITOR_CHANGE_OF_STATE") = PORTVX_MONITOR_CHANGE_OF_STATE;
    m.attr("MONITOR_POLLING") = PORTVX_MONITOR_POLLING;
    m.def("read_many", &readMany, py::arg("card"), py::arg("offset"), py::arg("count"),
          py::arg("width"), py::arg("period"));
}

}  // namespace pyportvx
