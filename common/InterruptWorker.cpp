// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The shared interrupt worker: its wait loop, its reports in either mode and its stop protocol.
#include "InterruptWorker.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "portvx.h"

namespace common {

namespace {
// How long the owner gives a stopping worker before it aborts its wait again: the worker may
// have marked itself waiting a moment before its request reached the driver, where an abort
// finds nothing.
constexpr std::chrono::milliseconds kAbortRetry{2};
}  // namespace

struct InterruptWorker::State {
    State(int32_t cardNumber, ReportMode reportMode, InterruptHandlers workerHandlers)
        : card(cardNumber), mode(reportMode), handlers(std::move(workerHandlers)) {}

    const int32_t card;
    const ReportMode mode;
    const InterruptHandlers handlers;
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> endReported{false};
    // Written by the GUI thread only; a synchronous report checks it on the GUI thread.
    std::atomic<bool> abandoned{false};
    std::mutex endMutex;
    std::condition_variable endCondition;
    bool finished = false;  // guarded by endMutex

    bool isFinished() {
        std::lock_guard lock(endMutex);
        return finished;
    }

    void markFinished() {
        std::lock_guard lock(endMutex);
        finished = true;
        endCondition.notify_all();
    }

    void waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(endMutex);
        endCondition.wait_for(lock, limit, [this] { return finished; });
    }

    // Aborts the card's wait while this worker waits; a worker between two waits sees its stop
    // flag before the next one.
    void abortIfWaiting() {
        if (waiting.load())
            AbortRequest(card);
    }

    void report(const std::function<void()>& handler) {
        if (!handler || abandoned.load())
            return;
        if (mode == ReportMode::Posted) {
            handler();
            return;
        }
        platform::runOnGuiThread([&] {
            if (!abandoned.load())
                handler();
        });
    }

    void reportEnd(uint32_t error) {
        const auto ended = [this, error] {
            if (handlers.ended && !abandoned.load())
                handlers.ended(error);
            endReported.store(true);
        };
        if (abandoned.load())
            return;
        if (mode == ReportMode::Posted) {
            ended();
            return;
        }
        platform::runOnGuiThread(ended);
    }

    // The last-error code that ended the loop.
    uint32_t waitForInterrupts() {
        while (true) {
            waiting.store(true);
            // Checked after `waiting` is set: a stop that came earlier is seen here, and one
            // that comes later finds the worker waiting and aborts the wait.
            if (stop.load()) {
                waiting.store(false);
                return PORTVX_ERROR_ABORTED;
            }
            const bool interrupted = handlers.wait();
            const uint32_t error = platform::lastError();
            waiting.store(false);
            if (!interrupted)
                return error;
            report(handlers.interrupt);
            // Stopped between two waits: the loop was cut short, which is an abort rather than
            // the success of the last wait.
            if (stop.load())
                return PORTVX_ERROR_ABORTED;
        }
    }

    static void run(const std::shared_ptr<State>& state) {
        if (state->handlers.starting)
            state->handlers.starting();
        state->reportEnd(state->waitForInterrupts());
        state->markFinished();
    }
};

namespace {

// Repeats the abort of a stopping worker's wait from the GUI thread's event loop until the
// worker has ended, without blocking the GUI thread.
void scheduleAbortRetry(const std::weak_ptr<InterruptWorker::State>& weak) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return;
    QTimer::singleShot(kAbortRetry, application, [weak] {
        const std::shared_ptr<InterruptWorker::State> state = weak.lock();
        if (!state || state->isFinished() || state->abandoned.load())
            return;
        state->abortIfWaiting();
        scheduleAbortRetry(weak);
    });
}

}  // namespace

InterruptWorker::InterruptWorker(int32_t card, ReportMode mode, InterruptHandlers handlers)
    : state_(std::make_shared<State>(card, mode, std::move(handlers))) {}

InterruptWorker::~InterruptWorker() {
    if (!thread_.joinable())
        return;
    if (!stop())
        abandon();
}

void InterruptWorker::start() {
    if (thread_.joinable() || state_->isFinished())
        return;
    thread_ = std::thread([state = state_] { State::run(state); });
}

void InterruptWorker::requestStop() {
    state_->stop.store(true);
    if (!thread_.joinable() || state_->isFinished())
        return;
    state_->abortIfWaiting();
    scheduleAbortRetry(state_);
}

bool InterruptWorker::waiting() const {
    return state_->waiting.load();
}

bool InterruptWorker::finished() const {
    return state_->isFinished();
}

bool InterruptWorker::endReported() const {
    return state_->endReported.load();
}

bool InterruptWorker::abandoned() const {
    return state_->abandoned.load();
}

bool InterruptWorker::stop(std::chrono::milliseconds limit) {
    InterruptWorker* self = this;
    return stopAll(std::span<InterruptWorker* const>(&self, 1), limit);
}

bool InterruptWorker::stopAll(std::span<InterruptWorker* const> workers,
                              std::chrono::milliseconds limit) {
    for (InterruptWorker* worker : workers)
        worker->state_->stop.store(true);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        State* running = nullptr;
        for (InterruptWorker* worker : workers) {
            if (!worker->thread_.joinable() || worker->state_->isFinished())
                continue;
            running = worker->state_.get();
            worker->state_->abortIfWaiting();
        }
        if (!running)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A worker in the middle of a synchronous report finishes it, then sees its stop flag.
        platform::processPendingCalls();
        running->waitForEnd(kAbortRetry);
    }
    for (InterruptWorker* worker : workers)
        worker->join();
    return true;
}

void InterruptWorker::join() {
    platform::waitForThread(thread_);
}

void InterruptWorker::abandon() {
    state_->stop.store(true);
    state_->abandoned.store(true);
    if (thread_.joinable())
        thread_.detach();
}

void keepUntilProcessEnd(const void* object) {
    static std::mutex mutex;
    // Never freed: what it holds must outlive every thread, also during the process's exit.
    static auto* kept = new std::vector<const void*>;
    std::lock_guard lock(mutex);
    kept->push_back(object);
}

}  // namespace common
