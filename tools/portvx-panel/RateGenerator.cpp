// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Raising interrupts on one card at a steady rate, from a thread of its own.
#include "RateGenerator.h"

#include <algorithm>

#include "portvx/bench.h"

namespace panel {

using Clock = std::chrono::steady_clock;

RateGenerator::RateGenerator(std::string benchName, int card)
    : benchName_(std::move(benchName)), card_(card) {}

RateGenerator::~RateGenerator() {
    stop();
}

void RateGenerator::start(int perSecond) {
    stop();
    {
        const std::lock_guard lock(mutex_);
        error_.clear();
    }
    // Set before the thread exists: a run that fails at once clears the flag itself, and setting
    // it afterwards would undo that.
    running_ = true;
    thread_ = std::jthread([this, perSecond](std::stop_token stop) { run(stop, perSecond); });
}

void RateGenerator::stop() {
    // A thread that ended on its own is still joinable, so it is joined here too.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    running_ = false;
}

std::string RateGenerator::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

// False when asked to stop meanwhile.
bool RateGenerator::sleepUntil(std::stop_token& stop, Clock::time_point when) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, stop, when, [] { return false; });
}

void RateGenerator::run(std::stop_token stop, int perSecond) {
    try {
        portvx::bench::Bench bench = portvx::bench::Bench::open(benchName_, false);
        const auto rate = static_cast<uint64_t>(std::max(perSecond, 1));
        // At most a second's worth is raised at once: after the process was stopped or the
        // machine suspended, the count starts again from now instead of bursting.
        const uint64_t catchUpLimit = rate;
        Clock::time_point origin = Clock::now();
        uint64_t done = 0;
        while (!stop.stop_requested()) {
            const auto elapsed = Clock::now() - origin;
            // Counted from the origin, not from the last wake-up, so late wake-ups don't add up.
            uint64_t due =
                static_cast<uint64_t>(std::chrono::duration<double>(elapsed).count() * rate);
            if (due > done + catchUpLimit) {
                origin = Clock::now();
                done = 0;
                due = 0;
            }
            for (; done < due && !stop.stop_requested(); ++done) {
                bench.raiseInterrupt(card_);
                raised_.fetch_add(1, std::memory_order_relaxed);
            }
            // At 100 a second with 5 done, the next is due 60 ms after the origin.
            const auto next = origin + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>((done + 1.0) / rate));
            if (!sleepUntil(stop, next))
                break;
        }
    } catch (const std::exception& e) {
        const std::lock_guard lock(mutex_);
        error_ = e.what();
    }
    running_ = false;
}

}  // namespace panel
