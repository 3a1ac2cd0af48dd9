// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Blocking driver calls from Python: run on a worker thread, waited for without the GIL.
#include "waits.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "portvx.h"

namespace py = pybind11;

namespace pyportvx {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting thread looks for Ctrl-C: short enough to feel immediate.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
// How long an aborting thread gives the wait to end before it aborts again.
constexpr auto kAbortRetry = std::chrono::milliseconds(5);

struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int32_t result = 0;
    uint32_t lastError = 0;
};

// Waits without the GIL until the call has ended or `until` has come; true when it ended.
bool waitForEnd(Shared& shared, Clock::time_point until) {
    py::gil_scoped_release release;
    std::unique_lock lock(shared.mutex);
    return shared.ended.wait_until(lock, until, [&] { return shared.done; });
}

void abortUntilEnded(int32_t card, Shared& shared) {
    py::gil_scoped_release release;
    std::unique_lock lock(shared.mutex);
    while (!shared.done) {
        lock.unlock();
        AbortRequest(card);
        lock.lock();
        shared.ended.wait_for(lock, kAbortRetry, [&] { return shared.done; });
    }
}

std::optional<Clock::time_point> deadlineOf(std::optional<double> timeoutSeconds) {
    if (!timeoutSeconds)
        return std::nullopt;
    if (std::isnan(*timeoutSeconds))
        throw py::value_error("timeout is not a number");
    const double seconds = *timeoutSeconds < 0 ? 0 : *timeoutSeconds;
    // Beyond a year the timeout is as good as none, and the sum cannot overflow.
    if (seconds > 365.0 * 24 * 3600)
        return std::nullopt;
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Ends and joins the worker on every way out, also when the thread is unwound because the
// interpreter shuts down under a daemon thread that waits: the worker uses the caller's buffer.
class WorkerGuard {
  public:
    WorkerGuard(int32_t card, std::shared_ptr<Shared> shared, std::thread worker)
        : card_(card), shared_(std::move(shared)), worker_(std::move(worker)) {}
    WorkerGuard(const WorkerGuard&) = delete;
    WorkerGuard& operator=(const WorkerGuard&) = delete;
    ~WorkerGuard() {
        if (!worker_.joinable())
            return;
        std::unique_lock lock(shared_->mutex);
        while (!shared_->done) {
            lock.unlock();
            AbortRequest(card_);
            lock.lock();
            shared_->ended.wait_for(lock, kAbortRetry, [&] { return shared_->done; });
        }
        lock.unlock();
        worker_.join();
    }
    void join() {
        py::gil_scoped_release release;
        worker_.join();
    }

  private:
    int32_t card_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace

WaitOutcome runBlocking(int32_t card, const std::function<int32_t()>& call,
                        std::optional<double> timeoutSeconds) {
    const auto deadline = deadlineOf(timeoutSeconds);
    auto shared = std::make_shared<Shared>();
    WorkerGuard worker(card, shared, std::thread([shared, call] {
                           const int32_t result = call();
                           const uint32_t lastError = PortvxGetLastError();
                           std::lock_guard lock(shared->mutex);
                           shared->result = result;
                           shared->lastError = lastError;
                           shared->done = true;
                           shared->ended.notify_all();
                       }));

    WaitOutcome outcome;
    for (;;) {
        auto until = Clock::now() + kSignalPoll;
        if (deadline && *deadline < until)
            until = *deadline;
        if (waitForEnd(*shared, until))
            break;
        if (PyErr_CheckSignals() != 0) {
            outcome.interrupted = true;
            abortUntilEnded(card, *shared);
            break;
        }
        if (deadline && Clock::now() >= *deadline) {
            outcome.timedOut = true;
            abortUntilEnded(card, *shared);
            break;
        }
    }
    worker.join();
    outcome.result = shared->result;
    outcome.lastError = shared->lastError;
    return outcome;
}

}  // namespace pyportvx
