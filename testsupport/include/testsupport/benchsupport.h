// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers for the virtual bench, without Qt: a private bench per test, trace filters and
// an interrupt raiser.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "portvx/bench.h"

namespace testsupport {

// A bench of its own for one test, removed again at the end; the driver of this process is
// attached to it, so the code under test talks to it through portvx.h.
class PrivateBench {
  public:
    explicit PrivateBench(portvx::bench::Preset preset = portvx::bench::Preset::Lab);
    // An empty bench with exactly these device IDs as cards 0, 1, ...
    explicit PrivateBench(const std::vector<uint32_t>& deviceIds);
    ~PrivateBench();
    PrivateBench(const PrivateBench&) = delete;
    PrivateBench& operator=(const PrivateBench&) = delete;

    portvx::bench::Bench& bench() { return bench_; }
    portvx::bench::Bench* operator->() { return &bench_; }
    const std::string& name() const { return bench_.name(); }

    // Trace entries since the last mark() (or since creation).
    std::vector<portvx::bench::TraceRecord> traceSinceMark() const;
    void mark();

  private:
    portvx::bench::Bench bench_;
    uint64_t mark_ = 0;
};

// A register access as the trace shows it, for comparing whole sequences.
struct Access {
    portvx::bench::Op op;
    uint32_t offset;
    uint32_t value;
    bool operator==(const Access&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Access& access);

// The register writes (RelOutPort*) to a card among the records, in order.
std::vector<Access> writesTo(const std::vector<portvx::bench::TraceRecord>& records, int card);
// The register reads (RelInPort*) of a card among the records, in order.
std::vector<Access> readsOf(const std::vector<portvx::bench::TraceRecord>& records, int card);
std::vector<portvx::bench::TraceRecord> recordsOf(
    const std::vector<portvx::bench::TraceRecord>& records, portvx::bench::Op op);

// Raises an interrupt on a card whenever a request is pending there, on a bench handle of its
// own, until stopped: every interrupt reaches a waiter, none goes undelivered.
class InterruptRaiser {
  public:
    InterruptRaiser(const std::string& benchName, int card,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(1));
    ~InterruptRaiser();
    InterruptRaiser(const InterruptRaiser&) = delete;
    InterruptRaiser& operator=(const InterruptRaiser&) = delete;
    void stop();
    int64_t delivered() const { return delivered_.load(); }

  private:
    void run();
    portvx::bench::Bench bench_;
    int card_;
    std::chrono::milliseconds poll_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> delivered_{0};
    std::thread thread_;
};

}  // namespace testsupport
