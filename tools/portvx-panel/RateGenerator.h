// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Raises interrupts on one card at a steady rate, from a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace panel {

// The thread keeps time on the steady clock and raises what is due at each wake-up, so the rate
// holds on average whatever the window does meanwhile (a refresh, a resize, a slow paint).
class RateGenerator {
  public:
    RateGenerator(std::string benchName, int card);
    ~RateGenerator();
    RateGenerator(const RateGenerator&) = delete;
    RateGenerator& operator=(const RateGenerator&) = delete;

    // Starts raising `perSecond` interrupts a second (from now), or changes the rate of a run.
    void start(int perSecond);
    void stop();
    bool running() const { return running_.load(); }
    // Interrupts raised since the generator was made.
    uint64_t raised() const { return raised_.load(); }
    // Why the thread stopped on its own (the bench or the card went away), or an empty text.
    std::string error() const;

  private:
    void run(std::stop_token stop, int perSecond);
    bool sleepUntil(std::stop_token& stop, std::chrono::steady_clock::time_point when);

    std::string benchName_;
    int card_;
    std::jthread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> raised_{0};
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::string error_;
};

}  // namespace panel
